#pragma once

/// Initialises the sub-libraries in order and starts the timer thread. Returns 1, or 0 after logging the first one
/// that failed; those before it stay initialised. A second call changes nothing.
int vkosal_lib_init();

/// Takes the sub-libraries down, and stops and joins the timer thread. The debug mask stays as it is.
void vkosal_lib_deinit();

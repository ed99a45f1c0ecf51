#pragma once

/// What the source files of the file layer share.

#include "foundation/common/csw/file.h"

struct vkosal_file_status;

namespace csw::base::file {

bool is_ram_path(path_ref path);

/// Stores `code` as the last error and returns -1.
int fail(std::uint32_t code);

/// Both pass on the result of a call, to the OS layer or to the RAM store, and store the cause if it is negative.
int os_result(int result);
int ram_result(int result);

/// What a look at an OS file found, as a `file_state`.
file_state state_of(const vkosal_file_status& status);

} // namespace csw::base::file

#include "foundation/vkosal/library.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/thread.h"
#include "foundation/vkosal/time.h"
#include "foundation/vkosal/timer.h"

#include <iterator>

namespace {

struct sub_library
{
    int (*init)();
    void (*deinit)();
    const char* failure; ///< what `vkosal_lib_init` logs when `init` fails
};

// For the sub-libraries that keep no state.
int nothing_to_init()
{
    return 1;
}

void nothing_to_deinit() {}

/// In the order of initialisation.
constexpr sub_library sub_libraries[] = {
    {vkosal_dbg_lib_init, nothing_to_deinit, "vkosal_lib_init(): Error initializing the debug library"},
    {vkosal_thread_lib_init, vkosal_thread_lib_cleanup, "vkosal_lib_init(): Error initializing the threading library"},
    {nothing_to_init, nothing_to_deinit, "vkosal_lib_init(): Error initializing the networking library"},
    {nothing_to_init, nothing_to_deinit, "vkosal_lib_init(): Error initializing the shared memory library"},
    {vkosal_time_lib_init, vkosal_time_lib_deinit, "vkosal_lib_init(): Error initializing the time library"},
    {vkosal_timer_lib_init, vkosal_timer_lib_deinit, "vkosal_lib_init(): Error initializing the timer library"},
    {nothing_to_init, nothing_to_deinit, "vkosal_lib_init(): Error initializing the file library"},
    {nothing_to_init, nothing_to_deinit, "vkosal_lib_init(): Error initializing the semaphore library"},
    {nothing_to_init, nothing_to_deinit, "vkosal_lib_init(): Error initializing the utilities library"},
};

} // namespace

int vkosal_lib_init()
{
    for (const sub_library& library : sub_libraries) {
        if (library.init() == 0) {
            VKOSAL_PRINT(ERROR, "%s", library.failure);
            return 0;
        }
    }
    return 1;
}

void vkosal_lib_deinit()
{
    for (auto library = std::rbegin(sub_libraries); library != std::rend(sub_libraries); ++library) {
        library->deinit();
    }
}

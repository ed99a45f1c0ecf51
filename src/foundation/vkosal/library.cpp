#include "foundation/vkosal/library.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/thread.h"
#include "foundation/vkosal/time.h"
#include "foundation/vkosal/timer.h"

#include <iterator>

namespace {

struct sub_library
{
    const char* name;
    int (*init)();
    void (*deinit)();
};

// For the sub-libraries that keep no state.
int nothing_to_init()
{
    return 1;
}

void nothing_to_deinit() {}

/// In the order of initialisation.
constexpr sub_library sub_libraries[] = {
    {"debug", vkosal_dbg_lib_init, nothing_to_deinit},
    {"threading", vkosal_thread_lib_init, vkosal_thread_lib_cleanup},
    {"networking", nothing_to_init, nothing_to_deinit},
    {"shared memory", nothing_to_init, nothing_to_deinit},
    {"time", vkosal_time_lib_init, vkosal_time_lib_deinit},
    {"timer", vkosal_timer_lib_init, vkosal_timer_lib_deinit},
    {"file", nothing_to_init, nothing_to_deinit},
    {"semaphore", nothing_to_init, nothing_to_deinit},
    {"utilities", nothing_to_init, nothing_to_deinit},
};

} // namespace

int vkosal_lib_init()
{
    for (const sub_library& library : sub_libraries) {
        if (library.init() == 0) {
            VKOSAL_PRINT(ERROR, "vkosal_lib_init(): Error initializing the %s library", library.name);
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

#include "foundation/vkosal/debug.h"

#include "foundation/platform/android_log.h"

#include <cstdlib>

void vkosal_dbg_set_level(uint32_t level)
{
    uint64_t mask = 0x7FFFFFFF;
    for (uint32_t below = level / 2; below != 0; below /= 2) {
        mask ^= below;
    }
    vkosal_dbg_mask = mask;
}

void vkosal_dbg_print(const char* /*file*/, int /*line*/, uint32_t category, const char* format, ...)
{
    if (!vkosal_dbg_enabled(category)) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    __android_log_vprint(ANDROID_LOG_DEBUG, "vkosal", format, arguments);
    va_end(arguments);
}

void vkosal_dbg_assert(const char* file, int line, bool condition)
{
    if (!condition) {
        vkosal_dbg_print(file, line, VKOSAL_MSG_TYPE_FATAL, "ASSERTION failed, program terminating");
        std::abort();
    }
}

int vkosal_dbg_lib_init()
{
    static std::atomic<bool> initialised{false};
    if (!initialised.exchange(true)) {
        vkosal_dbg_mask = VKOSAL_DBG_MASK_ALL;
    }
    return 1;
}

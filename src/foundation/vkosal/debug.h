#pragma once

#include <atomic>
#include <cstdint>

/// The category of a debug line. A line is written when the process-wide mask has its bit.
enum vkosal_msg_type : uint32_t
{
    VKOSAL_MSG_TYPE_LOW = 1,
    VKOSAL_MSG_TYPE_MED = 2,
    VKOSAL_MSG_TYPE_HIGH = 4,
    VKOSAL_MSG_TYPE_ERROR = 8,
    VKOSAL_MSG_TYPE_FATAL = 16 ///< also every line of the text loggers
};

/// Writes a printf-style line, as in `VKOSAL_PRINT(ERROR, "Error %d creating thread", error)`. The arguments are
/// not evaluated while the category is off. errno is kept.
#define VKOSAL_PRINT(category, ...)                                                                                    \
    (vkosal_dbg_enabled(VKOSAL_MSG_TYPE_##category)                                                                    \
         ? vkosal_dbg_print(__FILE__, __LINE__, VKOSAL_MSG_TYPE_##category, __VA_ARGS__)                               \
         : void())

constexpr uint64_t VKOSAL_DBG_MASK_ALL = 0xFFFFFFFF;

/// The categories that are written. Test programs start with VKOSAL_MSG_TYPE_FATAL alone.
inline std::atomic<uint64_t> vkosal_dbg_mask{VKOSAL_DBG_MASK_ALL};

inline bool vkosal_dbg_enabled(uint32_t category)
{
    return (vkosal_dbg_mask.load(std::memory_order_relaxed) & category) != 0;
}

/// Silences the categories below `level` and enables the rest.
void vkosal_dbg_set_level(uint32_t level);

/// Writes the text to the Android log under the tag "vkosal". `file` and `line` are not printed.
[[gnu::format(printf, 4, 5)]] void vkosal_dbg_print(const char* file, int line, uint32_t category, const char* format,
                                                    ...);

/// Ends the process when `condition` is false.
void vkosal_dbg_assert(const char* file, int line, bool condition);

/// Enables every category, the first time only. Returns 1.
int vkosal_dbg_lib_init();

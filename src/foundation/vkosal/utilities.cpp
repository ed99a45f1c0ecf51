/*
 * Translates open flags and file modes between the layer's values and the platform's, and wraps
 * the platform's random sources. Both directions of a translation share one table or helper, and
 * bits that have no counterpart there are dropped.
 */
#include "foundation/vkosal/utilities.h"

#include "foundation/vkosal/error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Read-only needs no row: it is 0 on both sides and is what remains when no other access flag is
// set.
constexpr struct
{
    uint32_t layer;
    int native;
} open_flags[] = {
    {VKOSAL_O_WRONLY, O_WRONLY}, {VKOSAL_O_RDWR, O_RDWR},         {VKOSAL_O_CREAT, O_CREAT},
    {VKOSAL_O_EXCL, O_EXCL},     {VKOSAL_O_NONBLOCK, O_NONBLOCK},
};

/// Exchanges the read and execute bit of each class, which converts in either direction.
uint32_t convert_permissions(uint32_t mode)
{
    // Owner read and write in the layer, 0300 in octal, become 0100 << 2 | 0200 = 0600.
    return (mode & 0111) << 2 | (mode & 0222) | (mode & 0444) >> 2;
}

/// `to` when `value` has any of the bits `from`.
uint32_t map_bits(uint32_t value, uint32_t from, uint32_t to)
{
    return (value & from) != 0 ? to : 0;
}

} // namespace

int vkosal_open_flags_to_native(uint32_t flags)
{
    uint32_t native = O_RDONLY;
    for (const auto& flag : open_flags) {
        native |= map_bits(flags, flag.layer, flag.native);
    }
    return static_cast<int>(native);
}

uint32_t vkosal_open_flags_from_native(int flags)
{
    uint32_t layer = VKOSAL_O_RDONLY;
    for (const auto& flag : open_flags) {
        layer |= map_bits(flags, flag.native, flag.layer);
    }
    return layer;
}

uint32_t vkosal_mode_to_native(uint32_t mode)
{
    return convert_permissions(mode) | map_bits(mode, VKOSAL_S_IFDIR, S_IFDIR) |
           map_bits(mode, VKOSAL_S_IFREG, S_IFREG) | map_bits(mode, VKOSAL_S_IFLNK, S_IFLNK);
}

uint32_t vkosal_mode_from_native(uint32_t mode)
{
    // A native regular file also yields the link bit, because S_IFREG (0100000) shares a bit with
    // S_IFLNK (0120000) and `map_bits` accepts any overlap.
    return convert_permissions(mode) | map_bits(mode, S_IFDIR, VKOSAL_S_IFDIR) |
           map_bits(mode, S_IFREG, VKOSAL_S_IFREG) | map_bits(mode, S_IFLNK, VKOSAL_S_IFLNK);
}

int vkosal_rand()
{
    return std::rand();
}

void vkosal_srand(unsigned seed)
{
    std::srand(seed);
}

int vkosal_random_bytes(void* buffer, size_t count)
{
    if (buffer == nullptr) {
        return vkosal_fail(VKOSAL_EINVAL);
    }
    std::FILE* source = std::fopen("/dev/urandom", "rb");
    if (source == nullptr) {
        return -1;
    }
    // A count of 0 succeeds; a short read fails, with the bytes read so far left in the buffer.
    const size_t filled = std::fread(buffer, 1, count, source);
    std::fclose(source);
    return filled == count ? 0 : -1;
}

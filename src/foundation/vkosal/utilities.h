#pragma once

#include <cstddef>
#include <cstdint>

enum vkosal_open_flag : uint32_t
{
    VKOSAL_O_RDONLY = 0,
    VKOSAL_O_WRONLY = 2,
    VKOSAL_O_RDWR = 4,
    VKOSAL_O_CREAT = 8,
    VKOSAL_O_EXCL = 16,
    VKOSAL_O_NONBLOCK = 32
};

/// The layer's mode bits. Within each class, read and execute are the other way round than in POSIX.
enum vkosal_mode_bit : uint32_t
{
    VKOSAL_S_IROTH = 0x1,
    VKOSAL_S_IWOTH = 0x2,
    VKOSAL_S_IXOTH = 0x4,
    VKOSAL_S_IRGRP = 0x8,
    VKOSAL_S_IWGRP = 0x10,
    VKOSAL_S_IXGRP = 0x20,
    VKOSAL_S_IRUSR = 0x40,
    VKOSAL_S_IWUSR = 0x80,
    VKOSAL_S_IXUSR = 0x100,
    VKOSAL_S_IRWXO = 0x7,
    VKOSAL_S_IRWXG = 0x38,
    VKOSAL_S_IRWXU = 0x1C0,
    VKOSAL_S_IFDIR = 0x200,
    VKOSAL_S_IFREG = 0x400,
    VKOSAL_S_IFLNK = 0x800 ///< a regular file has this bit too
};

int vkosal_open_flags_to_native(uint32_t flags);
uint32_t vkosal_open_flags_from_native(int flags);

/// The two are inverses for the permission bits only.
uint32_t vkosal_mode_to_native(uint32_t mode);
uint32_t vkosal_mode_from_native(uint32_t mode);

/// The platform's `rand` and `srand`.
int vkosal_rand();
void vkosal_srand(unsigned seed);

/// Fills the buffer from "/dev/urandom". Returns 0, or -1 unless all of it was filled.
int vkosal_random_bytes(void* buffer, size_t count);

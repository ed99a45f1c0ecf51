/*
 * Declares memory mapping with protection and sharing flags of the layer's own.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Bits that may be combined: 6 asks for reading and writing.
enum vkosal_shm_protection : uint32_t
{
    VKOSAL_PROT_EXEC = 1,
    VKOSAL_PROT_READ = 2,
    VKOSAL_PROT_WRITE = 4
};

enum vkosal_shm_flag : uint32_t
{
    VKOSAL_MAP_PRIVATE = 0,
    VKOSAL_MAP_SHARED = 1
};

/// Null on failure.
void* vkosal_shm_map(void* hint, size_t length, uint32_t protection, uint32_t flags, int fd, int64_t offset);

/// Both return 0 or -1.
int vkosal_shm_unmap(void* address, size_t length);
int vkosal_shm_close(int fd);

size_t vkosal_shm_page_size();

/*
 * Maps shared memory by turning the layer's protection and sharing bits into those of mmap, and
 * passes the remaining calls straight to the system.
 */
#include "foundation/vkosal/shared_memory.h"

#include <sys/mman.h>
#include <unistd.h>

void* vkosal_shm_map(void* hint, size_t length, uint32_t protection, uint32_t flags, int fd, int64_t offset)
{
    const int native_protection = ((protection & VKOSAL_PROT_EXEC) ? PROT_EXEC : 0) |
                                  ((protection & VKOSAL_PROT_READ) ? PROT_READ : 0) |
                                  ((protection & VKOSAL_PROT_WRITE) ? PROT_WRITE : 0);
    const int sharing = (flags & VKOSAL_MAP_SHARED) ? MAP_SHARED : MAP_PRIVATE;
    void* const address = mmap(hint, length, native_protection, sharing, fd, offset);
    // MAP_FAILED is not null, so it has to be turned into the null that callers test for.
    return address == MAP_FAILED ? nullptr : address;
}

int vkosal_shm_unmap(void* address, size_t length)
{
    return munmap(address, length);
}

int vkosal_shm_close(int fd)
{
    return close(fd);
}

size_t vkosal_shm_page_size()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

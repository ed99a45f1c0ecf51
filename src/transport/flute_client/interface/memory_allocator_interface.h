#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace fdc::common {

/// The FEC memory pool. Only the delivery client's loop may use it.
class memory_allocator_interface
{
public:
    virtual ~memory_allocator_interface() = default;

    /// Exactly `size` zero bytes at an address of any alignment. Null for a size of 0, and when there is no memory.
    virtual void* allocate(std::size_t size) = 0;

    /// Takes back what `allocate` gave, once. Null is ignored.
    virtual void deallocate(void* pointer) = 0;
};

struct pool_deleter
{
    csw::base::shared_ptr<memory_allocator_interface> pool;

    void operator()(std::uint8_t* block) const { pool->deallocate(block); }
};

/// Owns one allocation, and keeps its pool alive.
using pool_block = std::unique_ptr<std::uint8_t[], pool_deleter>;

/// Empty when the pool refuses, or is missing.
inline pool_block allocate_block(csw::base::shared_ptr<memory_allocator_interface> pool, std::size_t size)
{
    void* const block = pool ? pool->allocate(size) : nullptr;
    return {static_cast<std::uint8_t*>(block), {std::move(pool)}};
}

} // namespace fdc::common

#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/interface/memory_allocator_interface.h"

#include <atomic>
#include <map>
#include <set>
#include <utility>

namespace fdc::common {

/// Serves requests from one block that it reserves at construction, by best fit, and those that do not fit from the
/// system. Giving back a place in the pool that is not handed out disables all further allocation.
class memory_allocator final : public memory_allocator_interface
{
public:
    /// For the allocators constructed from now on.
    static void set_pool_size(std::uint32_t bytes) { _configured_pool_size = bytes; }

    memory_allocator();
    ~memory_allocator() override;

    /// Whether the system granted the pool.
    bool is_allocated() const { return _pool != nullptr; }

    void* allocate(std::size_t size) override;
    void deallocate(void* pointer) override;

private:
    using length_by_start = std::map<std::uint8_t*, std::uint32_t>;
    using by_length = std::set<std::pair<std::uint32_t, std::uint8_t*>>;

    length_by_start::iterator best_fit(std::size_t size);
    void* allocate_from_system(std::size_t size) const;
    bool is_in_pool(const void* pointer) const;
    void take_free_block(length_by_start::iterator block, std::uint32_t size);
    void insert_free_block(std::uint8_t* start, std::uint32_t length);

    static inline std::atomic<std::uint32_t> _configured_pool_size = 524288;

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_mc);
    const std::uint32_t _pool_size = _configured_pool_size;
    const std::unique_ptr<std::uint8_t[]> _pool;
    bool _active = false;
    length_by_start _free;     ///< no two of them touch
    by_length _free_by_length; ///< the same blocks, shortest first and among equals lowest first: the best fit's index
    length_by_start _allocated;
};

} // namespace fdc::common

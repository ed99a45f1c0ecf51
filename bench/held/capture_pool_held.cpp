// The delivery client's memory pool, left in gaps by captures that ended in another order than they began: every
// other block of the pool given back, each gap between two that are held. A page write takes a page that only the
// pool's free tail can hold and gives it back; a small block (an ESI table's, a decoder's) fills the lowest gap and
// goes back to it. Its bound is the 65,536 gaps that the 1 GiB which the FEC processing memory may be holds in pages
// of 8 KiB; the blocks here are smaller, for what a look-up costs is the count of gaps, not their bytes.
#include "bench/held/held.h"
#include "foundation/common/csw/logging/logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "transport/flute_client/capture/memory_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::size_t block = 256;
constexpr std::size_t page = 8192;

struct pool_held
{
    explicit pool_held(std::size_t gaps)
    {
        fdc::common::memory_allocator::set_pool_size(static_cast<std::uint32_t>(2 * gaps * block + 4 * page));
        pool = std::make_unique<fdc::common::memory_allocator>();
        std::vector<void*> blocks;
        for (std::size_t n = 0; n < 2 * gaps; ++n)
            blocks.push_back(pool->allocate(block));
        for (std::size_t n = 0; n < blocks.size(); n += 2)
            pool->deallocate(blocks[n]);
    }

    test::capturing_log quiet{log_tag::fdc_mc, csw::logging::level::none};
    std::unique_ptr<fdc::common::memory_allocator> pool;
};

subject capture_pool_subject()
{
    subject s;
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<pool_held>(entries);
        const auto take_and_give_back = [held](std::size_t size) {
            return [held, size](std::size_t) {
                void* const taken = held->pool->allocate(size);
                benchmark::DoNotOptimize(taken);
                held->pool->deallocate(taken);
            };
        };
        return std::vector<event>{
            {"page_past_the_gaps", false, take_and_give_back(page)},
            {"block_into_a_gap", false, take_and_give_back(block)},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(capture_pool, capture_pool_subject);

} // namespace
} // namespace ozu::bench::held

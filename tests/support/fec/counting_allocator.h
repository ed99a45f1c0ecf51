#pragma once

#include "transport/flute_client/interface/memory_allocator_interface.h"

#include <gtest/gtest.h>

#include <map>

namespace ozu::test {

/// A pool whose every block lies at an odd address and ends where the sanitizers watch. It fails the test when a block
/// comes back twice, or never.
class counting_allocator final : public fdc::common::memory_allocator_interface
{
public:
    ~counting_allocator() override { EXPECT_EQ(_blocks.size(), 0u) << "pool blocks were never given back"; }

    void* allocate(std::size_t size) override
    {
        if (size == 0 || allocations_left == 0)
            return nullptr;
        --allocations_left;
        auto block = std::make_unique<std::uint8_t[]>(size + 1);
        void* const start = block.get() + 1;
        _blocks.emplace(start, std::move(block));
        return start;
    }

    void deallocate(void* pointer) override
    {
        EXPECT_TRUE(!pointer || _blocks.erase(pointer) == 1) << "a block that is not held was given back";
    }

    std::size_t blocks_held() const { return _blocks.size(); }

    /// Lower it to make the pool run dry.
    std::size_t allocations_left = SIZE_MAX;

private:
    std::map<void*, std::unique_ptr<std::uint8_t[]>> _blocks;
};

} // namespace ozu::test

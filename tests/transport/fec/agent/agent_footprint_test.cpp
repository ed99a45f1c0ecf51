#include "tests/support/allocation/allocation_count.h"
#include "tests/transport/fec/agent/agent_fixture.h"
#include "transport/fec/storage/fec_rod_format.h"
#include "transport/flute_client/interface/ff_interface.h"

#include <algorithm>

namespace fdc::fec {
namespace {

class footprint : public agent_fixture
{
protected:
    /// What the agent of a 100-byte file holds, begun but not whole, at each step of its wait: collecting without a
    /// download slot, waiting for repair once its window has ended, and being repaired.
    std::vector<std::size_t> held_while_waiting(bc::fec_scheme scheme, std::uint32_t slots)
    {
        ff::resource_manager::set_max_downloads(slots);
        announce(object_of(scheme, 100, 16, 10));
        const bc::packet_list sent = packets();
        const std::size_t before = ozu::test::bytes_in_use();
        std::vector<std::size_t> held;
        const auto measure = [&](S state) {
            EXPECT_EQ(agent->get_state(), state) << static_cast<int>(scheme);
            held.push_back(ozu::test::bytes_in_use() - before);
        };
        start_agent();
        deliver_batch({sent.front()});
        loop->run();
        measure(S::COLLECT);
        agent->pause(0);
        loop->run();
        measure(S::REPAIRABLE);
        agent->resume(resume_mode::repair);
        loop->run();
        agent->file_repair_request_intiated();
        loop->run();
        measure(S::REPAIRING);
        agent->shutdown();
        agent.reset();
        loop->run();
        ff::resource_manager::set_max_downloads(4);
        return held;
    }
};

TEST_F(footprint, what_a_capture_of_a_small_file_holds_of_its_own_is_the_share_counted_for_it)
{
    // A few bytes of file: what the capture holds is its own, not the file's. The share stays close to what it holds
    // while it waits, so that a bound counted in it bounds the memory and no more.
    for (const auto scheme : {bc::fec_scheme::no_code, bc::fec_scheme::raptor, bc::fec_scheme::raptorq}) {
        const std::vector<std::size_t> held = held_while_waiting(scheme, 0);
        ASSERT_EQ(held.size(), 3u);
        for (const std::size_t bytes : held)
            EXPECT_LE(bytes, ff::capture_own_bytes) << static_cast<int>(scheme);
        EXPECT_GT(*std::max_element(held.begin(), held.end()), ff::capture_own_bytes / 2) << static_cast<int>(scheme);
    }
}

TEST_F(footprint, a_capture_with_a_download_slot_holds_pages_of_its_symbol_file_besides_the_share)
{
    // One of the few that collect at once: the last page of its block, of its ESIs and of its table. It gives them
    // back with its slot when it waits for repair.
    const std::vector<std::size_t> held = held_while_waiting(bc::fec_scheme::raptorq, 4);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_GT(held[0], ff::capture_own_bytes);
    EXPECT_LE(held[0], ff::capture_own_bytes + 4 * rod_page_size);
    EXPECT_LE(held[1], ff::capture_own_bytes);
}

} // namespace
} // namespace fdc::fec

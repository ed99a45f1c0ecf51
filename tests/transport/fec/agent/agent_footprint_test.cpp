#include "tests/support/allocation/allocation_count.h"
#include "tests/transport/fec/agent/agent_fixture.h"
#include "transport/flute_client/interface/ff_interface.h"

namespace fdc::fec {
namespace {

class footprint : public agent_fixture
{};

TEST_F(footprint, what_a_capture_of_a_small_file_holds_of_its_own_is_the_share_counted_for_it)
{
    // A few bytes of file, begun but not whole: what the capture holds is its own, not the file's. The share stays
    // close to it, so that a bound counted in it bounds the memory and no more.
    for (const auto scheme : {bc::fec_scheme::no_code, bc::fec_scheme::raptor, bc::fec_scheme::raptorq}) {
        announce(object_of(scheme, 100, 16, 10));
        const bc::packet_list sent = packets();
        const std::size_t before = ozu::test::bytes_in_use();
        start_agent();
        deliver_batch({sent.front()});
        loop->run();
        const std::size_t held = ozu::test::bytes_in_use() - before;
        EXPECT_EQ(agent->get_state(), S::COLLECT) << static_cast<int>(scheme);
        EXPECT_LE(held, ff::capture_own_bytes) << static_cast<int>(scheme);
        EXPECT_GT(held, ff::capture_own_bytes / 2) << static_cast<int>(scheme);
        agent->shutdown();
        agent.reset();
        loop->run();
    }
}

} // namespace
} // namespace fdc::fec

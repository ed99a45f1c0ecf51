// A notice that lists every activated bearer costs what it lists, not what it lists times what is held.
#include "tests/control/modem_link/link_fixture.h"
#include "tests/support/foundation/thread_time.h"

namespace ozu::test {
namespace {

/// A link, enabled, that holds `count` activated bearers. One lives at a time, as its fixture asks.
class held_notices : public link_fixture
{
public:
    explicit held_notices(std::size_t count)
    {
        enable();
        std::vector<std::uint64_t> held;
        for (; held.size() < count;) {
            const std::uint64_t tmgi = 1000 + held.size();
            activate(tmgi, tmgi_service_type::streaming, static_cast<std::uint32_t>(100 + held.size()));
            held.push_back(tmgi);
        }
        forget();
        all = TmgiList(held.rbegin(), held.rend()); // last first, as a modem may list them
    }

    /// The least processor time of one notice that lists them all, its handling included.
    double seconds_of(bool out_of_service)
    {
        const double seconds = least_thread_seconds(5, [&] {
            if (out_of_service)
                link->oosNotification(TmgiInfo::MCAST_OOS, all);
            else
                link->activeTMGIListNotification(all);
            settle();
            listener.take();
        });
        EXPECT_EQ(link->isTMGI_OOS(all.front()), out_of_service);
        EXPECT_TRUE(link->isTmgiActivated(all.back())) << "every listed bearer stays activated";
        return seconds;
    }

    void TestBody() override {}

    TmgiList all;
};

TEST(held_notices, the_active_list_and_a_multicast_loss_cost_what_they_list)
{
    for (const bool out_of_service : {false, true}) {
        SCOPED_TRACE(out_of_service ? "a multicast loss" : "the active list");
        const auto seconds_beside = [&](std::size_t count) { return held_notices(count).seconds_of(out_of_service); };
        // Thirty-two times the bearers: some 40 times the cost when each record finds itself in a logarithm of the
        // list, some 400 to 1,000 times when each searches the whole list.
        const compared_costs costs = costs_within(
            80, 0.002, [&] { return seconds_beside(128); }, [&] { return seconds_beside(4'096); });
        EXPECT_TRUE(costs.within) << costs << ", for 4,096 bearers and 128";
    }
}

} // namespace
} // namespace ozu::test

// A notice that lists every activated bearer costs what it lists, not what it lists times what is held.
#include "tests/control/modem_link/link_fixture.h"
#include "tests/support/foundation/thread_time.h"

namespace ozu::test {
namespace {

class held_notices : public link_fixture
{
protected:
    /// Activates bearers until `count` are held, and returns them all, last first, as a modem may list them.
    TmgiList hold(std::size_t count)
    {
        for (; held.size() < count;) {
            const std::uint64_t tmgi = 1000 + held.size();
            activate(tmgi, tmgi_service_type::streaming, static_cast<std::uint32_t>(100 + held.size()));
            held.push_back(tmgi);
        }
        forget();
        return TmgiList(held.rbegin(), held.rend());
    }

    /// The least processor time of one notice, its handling included.
    template <typename Notice>
    double seconds_of(Notice&& notice)
    {
        return least_thread_seconds(5, [&] {
            notice();
            settle();
            listener.take();
        });
    }

    TmgiList held;
};

TEST_F(held_notices, the_active_list_and_a_multicast_loss_cost_what_they_list)
{
    enable();
    const auto costs = [&](std::size_t count) {
        const TmgiList all = hold(count);
        const double active = seconds_of([&] { link->activeTMGIListNotification(all); });
        const double out_of_service = seconds_of([&] { link->oosNotification(TmgiInfo::MCAST_OOS, all); });
        EXPECT_TRUE(link->isTMGI_OOS(all.front()));
        EXPECT_TRUE(link->isTmgiActivated(all.back())) << "every listed bearer stays activated";
        return std::make_pair(active, out_of_service);
    };
    const auto [few_active, few_oos] = costs(128);
    const auto [many_active, many_oos] = costs(4'096);
    // Thirty-two times the bearers: some 40 times the cost when each record finds itself in a logarithm of the list,
    // some 400 to 1,000 times when each searches the whole list.
    EXPECT_LT(many_active, 80 * few_active + 0.002) << few_active << " s for 128 bearers, " << many_active << " s";
    EXPECT_LT(many_oos, 80 * few_oos + 0.002) << few_oos << " s for 128 bearers, " << many_oos << " s";
}

} // namespace
} // namespace ozu::test

/*
 * Moves a manual clock through a loss and a return of coverage and checks that a carousel is reset
 * only when more than its interval lies between the changes.
 */
#include "tests/services/file_delivery/manager/fdm_fixture.h"

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

TEST_F(fdm_test, the_first_coverage_change_counts_from_when_init_took_the_coverage)
{
    scheduler->without_carousels.clear();
    scheduler->carousel_intervals[{news, 1}] = 5;
    params.setCarouselFirstFDTArrivalWaitTimeInSeconds(1000);
    // Set before make, whose init takes this as the starting coverage.
    services->coverage = IN_COVERAGE;
    make();
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    carousels(news).startCarouselInterval(news, 1);
    loop->run();

    clock.advance(5s); // not more than one interval since init
    services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, OUT_OF_COVERAGE);
    loop->run();
    EXPECT_THAT(scheduler->carousel_resets, IsEmpty());

    // The 6 s since the loss exceed the interval of 5 s, so the return resets it.
    clock.advance(6s);
    services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, IN_COVERAGE);
    loop->run();
    EXPECT_THAT(scheduler->carousel_resets, ElementsAre(std::pair<std::uint32_t, std::uint32_t>(news, 1)));
}

} // namespace
} // namespace ozu::test

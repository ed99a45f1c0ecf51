// The unicast download's event scheduler, holding the retries and fetches of a day: one event added, one removed, and
// the earliest coming due, against every event that waits. Its bound is a day's worth of events at one a second.
#include "bench/held/held.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/modem_link/manual_clock_time.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_event_scheduler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace ozu::bench::held {
namespace {

class counted_event : public ozu_ucbc_cb_event_callback_interface
{
public:
    void handle_event(const csw::base::shared_ptr<ozu_ucbc_cb_event_data>& /*event*/) override { ++fired; }
    std::size_t fired = 0;
};

struct scheduler_held
{
    test::manual_clock clock;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    ozu_ucbc_event_scheduler scheduler{loop};
    std::shared_ptr<counted_event> callback = std::make_shared<counted_event>();
};

subject event_scheduler_subject()
{
    subject s;
    s.bound = 86'400;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<scheduler_held>();
        held->scheduler.setCoordinatedTimeService(std::make_shared<test::manual_clock_time>(held->clock));
        // One event a second, from a second on; the ids run from 1 in the same order.
        for (std::size_t n = 1; n <= entries; ++n)
            held->scheduler.addNewEvent("unicast_request_retry", static_cast<std::uint32_t>(n),
                                        static_cast<std::uint32_t>(n), held->callback);
        const auto count = static_cast<std::uint32_t>(entries);
        return std::vector<event>{
            {"add_one", false,
             [held, count](std::size_t i) {
                 held->scheduler.addNewEvent("unicast_request_retry", 0, count + 10 + static_cast<std::uint32_t>(i),
                                             held->callback);
             }},
            // From the far end, which the expiries below never reach.
            {"remove_one", false,
             [held, count](std::size_t i) { held->scheduler.removeEvent(count - static_cast<std::uint32_t>(i)); }},
            {"earliest_comes_due", false, [held](std::size_t) { held->clock.advance(std::chrono::seconds(1)); }},
            {"count_waiting", false,
             [held](std::size_t) { benchmark::DoNotOptimize(held->scheduler.pendingEvents()); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(event_scheduler, event_scheduler_subject);

} // namespace
} // namespace ozu::bench::held

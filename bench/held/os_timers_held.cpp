// The OS layer's table of timers, holding the timers that every loop of a day's middleware arms: one armed and
// deleted, one armed again, and one that expires and is told, against every timer that waits. Above it, the base
// library's timers and their manager: one armed, one disarmed, and one that expires on its owner's side.
#include "bench/held/held.h"
#include "foundation/common/csw/timer.h"
#include "foundation/vkosal/timer.h"
#include "tests/support/foundation/manual_clock.h"

#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

namespace ozu::bench::held {
namespace {

void told(std::uint64_t argument)
{
    *reinterpret_cast<bool*>(argument) = true;
}

/// Arms `id` to expire `milliseconds` from now.
void arm(vkosal_timer_t id, std::int64_t milliseconds)
{
    vkosal_timer_value value{};
    value.value.seconds = milliseconds / 1'000;
    value.value.nanoseconds = (milliseconds % 1'000) * 1'000'000;
    vkosal_timer_settime(id, VKOSAL_TIMER_RELATIVE, &value, nullptr);
}

struct timers
{
    ~timers()
    {
        for (const vkosal_timer_t id : ids)
            vkosal_timer_delete(id);
    }

    vkosal_timer_t create()
    {
        vkosal_timer_notification notification;
        notification.function = told;
        notification.argument = reinterpret_cast<std::uint64_t>(&expired);
        vkosal_timer_t id = 0;
        vkosal_timer_create(0, &notification, &id);
        return id;
    }

    std::vector<vkosal_timer_t> ids;
    bool expired = false;
};

subject os_timers_subject()
{
    subject s;
    // No bound of its own: the timers of a day's services, files, repairs and reports, each loop's few and more.
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<timers>();
        // Each waits an hour and more, a millisecond apart.
        for (std::size_t n = 0; n < entries; ++n) {
            held->ids.push_back(held->create());
            arm(held->ids.back(), 3'600'000 + static_cast<std::int64_t>(n));
        }
        return std::vector<event>{
            {"arm_one", false,
             [held](std::size_t i) {
                 const vkosal_timer_t id = held->create();
                 arm(id, 1'800'000 + static_cast<std::int64_t>(i));
                 vkosal_timer_delete(id);
             }},
            {"arm_one_again", false,
             [held](std::size_t i) { arm(held->ids[i % held->ids.size()], 7'200'000 + static_cast<std::int64_t>(i)); }},
            // The wait for it is no processor time: what counts is its arming, its pass and its deletion.
            {"expiry_of_one", false,
             [held](std::size_t) {
                 const vkosal_timer_t id = held->create();
                 held->expired = false;
                 arm(id, 1);
                 const timespec wait{0, 2'000'000};
                 while (!held->expired) {
                     nanosleep(&wait, nullptr);
                     vkosal_timer_fire_expired();
                 }
                 vkosal_timer_delete(id);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(os_timers, os_timers_subject);

struct base_timers : csw::base::timer_callback
{
    void handle_timer_event(csw::base::timer_id /*id*/) override { ++fired; }

    csw::base::timer_id schedule(csw::base::timer& on, std::uint64_t milliseconds)
    {
        csw::base::timer_id id = 0;
        on.schedule(this, id, 0, milliseconds);
        return id;
    }

    ozu::test::manual_clock clock;
    std::vector<std::unique_ptr<csw::base::timer>> held;
    csw::base::timer spare;
    csw::base::timer_id pending = 0;
    std::size_t fired = 0;
};

subject base_timers_subject()
{
    subject s;
    s.bound = 65'536;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<base_timers>();
        // Each waits an hour and more, a millisecond apart; the manager's loop arms them as the clock runs it.
        for (std::size_t n = 0; n < entries; ++n) {
            held->held.push_back(std::make_unique<csw::base::timer>());
            held->schedule(*held->held.back(), 3'600'000 + n);
        }
        held->clock.advance(std::chrono::milliseconds(0));
        return std::vector<event>{
            {"arm_one", false,
             [held](std::size_t i) {
                 held->pending = held->schedule(held->spare, 1'800'000 + i);
                 held->clock.advance(std::chrono::milliseconds(0));
             },
             [held](std::size_t) { held->spare.unscheduleAllPendingTimers(); }},
            {"disarm_one", false,
             [held](std::size_t) {
                 held->spare.unschedule(held->pending);
                 held->clock.advance(std::chrono::milliseconds(0));
             },
             [held](std::size_t i) {
                 held->pending = held->schedule(held->spare, 1'800'000 + i);
                 held->clock.advance(std::chrono::milliseconds(0));
             }},
            {"expiry_of_one", false, [held](std::size_t) { held->clock.advance(std::chrono::milliseconds(1)); },
             [held](std::size_t) {
                 held->schedule(held->spare, 1);
                 held->clock.advance(std::chrono::milliseconds(0));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(base_timers, base_timers_subject);

} // namespace
} // namespace ozu::bench::held

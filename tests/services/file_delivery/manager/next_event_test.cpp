#include "foundation/common/utils/string_constants.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"

#include <algorithm>
#include <random>
#include <vector>

namespace ozu::test {
namespace {

const TempFilePair pair_one{{"t0", 100}, {"t1", 101}};

/// What the owner makes of its manager's next event: due now, and the service that its list of paths names first,
/// or the earliest time with that service.
struct owner_answer
{
    bool due = false;
    std::uint64_t time = 0;
    std::uint32_t service = 0;

    bool operator==(const owner_answer& other) const
    {
        return due == other.due && time == other.time && service == other.service;
    }
};

std::ostream& operator<<(std::ostream& out, const owner_answer& answer)
{
    return out << (answer.due ? "due" : "at ") << answer.time << " of service " << answer.service;
}

/// The owner's list of paths: its services in the order of their first path, each with its paths in order.
using path_list = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;

/// A manager on the app's own files whose requests the owner lists as `listed`, between the fixture's fakes.
class next_event : public fdm_test
{
protected:
    next_event() { make(csw::base::file::MOUNT_DESCRIPTOR); }

    std::uint64_t now() const { return static_cast<std::uint64_t>(clock.now().seconds); }

    void capture(std::uint32_t service, const std::string& path)
    {
        std::uint64_t handle = 0;
        fdm->auto_capture(service, path, handle, 1, {}, false, false, 0);
        handles.emplace_back(handle, std::make_pair(service, path));
        auto at = std::find_if(listed.begin(), listed.end(), [&](const auto& entry) { return entry.first == service; });
        if (at == listed.end())
            at = listed.insert(listed.end(), {service, {}});
        at->second.push_back(path);
        loop->run();
    }

    void cancel(std::size_t which)
    {
        const auto [handle, key] = handles.at(which);
        handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(which));
        fdm->cancel_capture(handle, false);
        loop->run();
        auto at =
            std::find_if(listed.begin(), listed.end(), [&](const auto& entry) { return entry.first == key.first; });
        at->second.erase(std::find(at->second.begin(), at->second.end(), key.second));
        if (at->second.empty())
            listed.erase(at);
    }

    /// Cancels the request that `pick(requests held)` numbers, if one is held.
    template <typename Pick>
    void cancel_one(Pick pick)
    {
        if (!handles.empty())
            cancel(pick(handles.size()));
    }

    /// The monitor of a request for the path, if one still has one.
    std::uint32_t monitor_of(const std::string& path) const
    {
        for (const auto& [handle, monitor] : client->monitors) {
            if (monitor.node == path)
                return handle;
        }
        return 0;
    }

    /// An FDT of the monitor announces one file, of that number and expiry.
    void announce_expiring(std::uint32_t monitor, const std::string& uri, std::uint32_t element, std::uint64_t expiry,
                           const char* content_type = "text/plain")
    {
        element_info file = object(element);
        file._expiry_time.seconds = static_cast<std::int64_t>(expiry);
        client->announce(monitor, file, uri, 5, content_type);
        loop->run();
    }

    /// The oldest file that waits for its pair gets one.
    void answer_oldest()
    {
        if (!pool->requests.empty())
            pool->answer(pair_one);
        loop->run();
    }

    /// The FDT of the oldest file that waits for its pair expires, told through the monitor.
    void expire_oldest_waiting(std::uint32_t monitor)
    {
        if (!monitor || pool->requests.empty())
            return;
        client->monitors.at(monitor).callback->fdt_expired(monitor, pool->requests.front().elementInfo);
        loop->run();
    }

    /// The old answer: each listed path asked in turn, the first due one ending the walk; the earliest time kept with
    /// the first path that has it.
    owner_answer walked()
    {
        owner_answer answer;
        for (const auto& [service, paths] : listed) {
            for (const auto& path : paths) {
                std::uint64_t time = 0;
                if (fdm->fdm_get_next_schedule_event(service, path, time))
                    return {true, 0, service};
                if (time != 0 && (answer.time == 0 || time < answer.time))
                    answer = {false, time, service};
            }
        }
        return answer;
    }

    /// Whether one call answers as the walk does now, which a failure tells with the step.
    bool as_walked(int step)
    {
        const owner_answer walk = walked();
        const owner_answer once = asked_once();
        EXPECT_EQ(once, walk) << "step " << step;
        return once == walk;
    }

    /// The first listed service that `services` names, as the owner takes it.
    std::uint32_t first_listed(const std::vector<std::uint32_t>& services) const
    {
        for (const auto& [service, paths] : listed) {
            if (std::find(services.begin(), services.end(), service) != services.end())
                return service;
        }
        return services.front();
    }

    /// The answer of one call.
    owner_answer asked_once()
    {
        const fdm_next_event next = fdm->next_schedule_event();
        if (!next.due.empty())
            return {true, 0, first_listed(next.due)};
        if (next.time == 0)
            return {};
        return {false, next.time, first_listed(next.at_time)};
    }

    path_list listed;
    std::vector<std::pair<std::uint64_t, std::pair<std::uint32_t, std::string>>> handles;
};

TEST_F(next_event, one_call_answers_as_the_walk_of_every_path_in_each_state)
{
    constexpr std::uint32_t sport = 8;
    const auto same = [&](const char* state) {
        const owner_answer walk = walked();
        EXPECT_EQ(asked_once(), walk) << state;
        return walk;
    };
    EXPECT_EQ(same("no request"), owner_answer{});
    capture(news, "news");
    capture(sport, "sport/a.txt");
    capture(news, "news/b.txt");
    EXPECT_EQ(same("no path has an event"), owner_answer{});

    const std::uint64_t at = now();
    scheduler->set_next_start(sport, "sport/a.txt", at + 300);
    scheduler->set_next_start(news, "news/b.txt", at + 300);
    EXPECT_EQ(same("equal times: the first listed service"), (owner_answer{false, at + 300, news}));
    scheduler->set_next_start(news, "news/b.txt", at + 500);
    EXPECT_EQ(same("the earliest"), (owner_answer{false, at + 300, sport}));

    // A file that waits for its pair, whose FDT expires: the service's recorded expiry, two seconds on.
    client->announce(monitor_of("news"), object(3), "news/c.txt", 5, "text/plain");
    loop->run();
    client->monitors.at(monitor_of("news")).callback->fdt_expired(monitor_of("news"), object(3));
    loop->run();
    EXPECT_EQ(same("a recorded expiry"), (owner_answer{false, at + 2, news}));
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(same("the recorded expiry in the past"), (owner_answer{false, at + 300, sport}));

    // The file in download, whose FDT expires later.
    element_info expiring = object(4);
    expiring._expiry_time.seconds = static_cast<std::int64_t>(at + 100);
    client->announce(monitor_of("news"), expiring, "news/d.txt", 5, "text/plain");
    loop->run();
    while (!pool->requests.empty())
        pool->answer(pair_one);
    loop->run();
    same("a pending expiry");
    clock.advance(std::chrono::seconds(200));
    same("the pending expiry in the past");

    scheduler->set_next_start(sport, "sport/a.txt", now() - 1);
    EXPECT_EQ(same("a next start in the past is due"), (owner_answer{true, 0, sport}));
    scheduler->set_next_start(sport, "sport/a.txt", 0);
    sessions(news).startSession(news, true, 1);
    loop->run();
    EXPECT_EQ(same("a session without file schedule runs"), (owner_answer{true, 0, news}));
}

TEST_F(next_event, one_call_answers_as_the_walk_through_random_requests_expiries_schedules_ends_and_clock_steps)
{
    // Captures, a path captured again (so that its first request hands over to the next), requests by content type,
    // cancels, scheduler starts (some already past), files announced (some envelopes) and their pairs answered, FDT
    // expiries, sessions and files that start and stop, completions, errors, progress notices turned on and off, and
    // the clock stepped on or set back.
    const std::vector<std::uint32_t> services_of{news, 8, 11};
    const std::vector<std::string> paths_of{"a", "a/x.txt", "b", "b/y.txt", "c"};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
        const auto any_monitor = [&] {
            auto at = client->monitors.begin();
            std::advance(at, static_cast<std::ptrdiff_t>(pick(client->monitors.size())));
            return at;
        };
        std::vector<std::uint64_t> typed;
        std::uint32_t element = 1000 * seed;
        for (int step = 0; step < 400; ++step) {
            const std::uint32_t service = services_of[pick(services_of.size())];
            const std::string& path = paths_of[pick(paths_of.size())];
            switch (pick(15)) {
            case 0:
                capture(service, path);
                break;
            case 1:
                cancel_one(pick);
                break;
            case 2:
                // Now and then one that has passed, which the scheduler never gives but a path can be due by.
                scheduler->set_next_start(service, path,
                                          random() % 4 == 0    ? 0
                                          : random() % 10 == 0 ? now() - 1
                                                               : now() + 1 + random() % 40);
                break;
            case 3:
                if (!client->monitors.empty()) {
                    const auto at = any_monitor();
                    ++element;
                    const std::uint64_t expiry = now() - 5 + random() % 30;
                    announce_expiring(at->first, at->second.node + "/f" + std::to_string(element), element, expiry,
                                      random() % 3 == 0 ? envelope_content_type : "text/plain");
                }
                break;
            case 4:
                answer_oldest();
                break;
            case 5:
                if (!client->monitors.empty())
                    expire_oldest_waiting(any_monitor()->first);
                break;
            case 6: {
                // A session or a file of the service starts now and then, and more often ends.
                const auto id = static_cast<std::int32_t>(service);
                const bool starts = random() % 3 == 0;
                if (const auto sessions_of = subscriber_of<FileSessionSchedulerInterface::session_subscriber>(
                        scheduler->session_subscribers, service);
                    sessions_of && step % 2 == 0)
                    starts ? sessions_of->startSession(id, random() % 2 == 0, 1) : sessions_of->stopSession(id);
                else if (const auto files_of = subscriber_of<FileSessionSchedulerInterface::file_subscriber>(
                             scheduler->file_subscribers, service))
                    starts ? files_of->startFile(id, path, "") : files_of->stopFile(id, path);
                loop->run();
                break;
            }
            case 7:
                if (!client->captures.empty()) {
                    client->complete(client->captures.begin()->first, "loc", 5, "text/plain");
                    loop->run();
                }
                break;
            case 8:
                if (!client->captures.empty()) {
                    client->fail(client->captures.begin()->first, fdc::error_code::capture_failed);
                    loop->run();
                }
                break;
            case 9: {
                std::uint64_t handle = 0;
                fdm->auto_capture_content_type(service, envelope_content_type, handle, 1);
                typed.push_back(handle);
                loop->run();
                break;
            }
            case 10:
                if (!handles.empty()) {
                    fdm->update_download_progress_notification(handles[pick(handles.size())].first, random() % 2 == 0);
                    loop->run();
                }
                break;
            case 11: {
                auto back = clock.now();
                back.seconds -= static_cast<std::int64_t>(1 + random() % 4);
                clock.set_system_time(back);
                break;
            }
            default:
                clock.advance(std::chrono::seconds(random() % 3));
                break;
            }
            ASSERT_TRUE(as_walked(step));
        }
        while (!handles.empty())
            cancel(0);
        for (const std::uint64_t handle : typed)
            fdm->cancel_capture(handle, false);
        loop->run();
        ASSERT_EQ(asked_once(), owner_answer{});
    }
}

TEST_F(next_event, a_recorded_expiry_that_a_query_found_past_stays_cleared_when_the_clock_goes_back)
{
    // The walk of every path cleared a recorded expiry once it had passed; the one query must too, or the clock set
    // back gives a spurious wake-up two seconds on.
    capture(news, "news");
    const std::uint64_t at = now();
    client->announce(monitor_of("news"), object(3), "news/c.txt", 5, "text/plain");
    loop->run();
    client->monitors.at(monitor_of("news")).callback->fdt_expired(monitor_of("news"), object(3));
    loop->run();
    ASSERT_EQ(asked_once(), (owner_answer{false, at + 2, news}));
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(asked_once(), owner_answer{});
    auto back = clock.now();
    back.seconds -= 5;
    clock.set_system_time(back);
    EXPECT_EQ(asked_once(), owner_answer{});
    EXPECT_EQ(walked(), owner_answer{});
}

} // namespace
} // namespace ozu::test

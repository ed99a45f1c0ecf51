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

    /// The monitor of a request for the path, if one still has one.
    std::uint32_t monitor_of(const std::string& path) const
    {
        for (const auto& [handle, monitor] : client->monitors) {
            if (monitor.node == path)
                return handle;
        }
        return 0;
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

TEST_F(next_event, one_call_answers_as_the_walk_through_random_requests_expiries_schedules_and_cancels)
{
    std::mt19937 random(45);
    const std::vector<std::uint32_t> services_of{news, 8, 11};
    const std::vector<std::string> paths_of{"a", "a/x.txt", "b", "b/y.txt", "c"};
    std::uint32_t element = 10;
    const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
    for (int step = 0; step < 600; ++step) {
        const std::uint32_t service = services_of[pick(services_of.size())];
        const std::string& path = paths_of[pick(paths_of.size())];
        const auto listed_path = [&] {
            for (const auto& [held, paths] : listed) {
                if (held == service && std::find(paths.begin(), paths.end(), path) != paths.end())
                    return true;
            }
            return false;
        };
        switch (pick(9)) {
        case 0:
            if (!listed_path())
                capture(service, path);
            break;
        case 1:
            if (!handles.empty())
                cancel(pick(handles.size()));
            break;
        case 2:
            // Now and then one that has passed, which the scheduler never gives but a path can be due by.
            scheduler->set_next_start(service, path,
                                      random() % 4 == 0    ? 0
                                      : random() % 10 == 0 ? now() - 1
                                                           : now() + 1 + random() % 40);
            break;
        case 3:
            if (const std::uint32_t monitor = monitor_of(path)) {
                element_info file = object(++element);
                file._expiry_time.seconds = static_cast<std::int64_t>(now() - 5 + random() % 30);
                client->announce(monitor, file, path + "/f" + std::to_string(element), 5, "text/plain");
                loop->run();
            }
            break;
        case 4:
            if (!pool->requests.empty())
                pool->answer(pair_one);
            loop->run();
            break;
        case 5:
            if (const std::uint32_t monitor = monitor_of(path); monitor && !pool->requests.empty()) {
                client->monitors.at(monitor).callback->fdt_expired(monitor, pool->requests.front().elementInfo);
                loop->run();
            }
            break;
        case 6:
        case 7: {
            // A session or a file of the service starts now and then, and more often ends.
            const auto id = static_cast<std::int32_t>(service);
            const bool starts = random() % 4 == 0;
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
        default:
            clock.advance(std::chrono::seconds(random() % 3));
            break;
        }
        const owner_answer walk = walked();
        ASSERT_EQ(asked_once(), walk) << "step " << step;
    }
}

} // namespace
} // namespace ozu::test

// What one event costs against the files that a manager has in download: a new file, a completion, a repair wait and
// the look-ups of one file, beside few files waiting and beside thousands of long URIs that wait, for repair or not.

#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <functional>

namespace ozu::test {
namespace {

/// URIs that share a long folder and differ at their end, as a provider's deep folders name them: a walk that
/// compares them costs the whole folder for each file that waits.
std::string uri_of(std::size_t n)
{
    return "news/" + std::string(1000, 'f') + "/item-" + std::to_string(n) + ".bin";
}

class long_life : public fdm_test
{
protected:
    /// A manager of a session that runs, with `waiting` files in download, each in a file schedule of its own, of
    /// which every tenth waits for repair.
    void fill(std::size_t waiting)
    {
        *client = fake_delivery_client{};
        make();
        fdm->auto_capture(news, "news", handle, 1, {}, true, false, 0);
        sessions(news).startSession(news, false, 1);
        loop->run();
        for (std::size_t n = 0; n < waiting; ++n) {
            start_and_announce(base + n);
            if (n % 10 == 0)
                client->fail(last_capture(), fdc::error_code::repair_pending);
        }
        loop->run();
        next = base + waiting;
        owner->take();
        reception->take();
    }

    void start_and_announce(std::size_t n)
    {
        const auto element = static_cast<std::uint32_t>(100 + n);
        files(news).startFile(news, uri_of(n), "");
        client->announce(monitor(), object(element), uri_of(n), 5, "text/plain");
        loop->run();
    }

    /// A manager on the app's own files whose request of "news" has `waiting` files announced that wait for their
    /// pairs; a ride of "news" on another app's download where `riding`.
    void fill_waiting_for_pairs(std::size_t waiting, bool riding = false)
    {
        *client = fake_delivery_client{};
        pool->requests.clear();
        make(csw::base::file::MOUNT_DESCRIPTOR);
        fdm->auto_capture(news, "news", handle, 1, {}, false, riding, 0);
        sessions(news).startSession(news, false, 1);
        loop->run();
        const std::uint32_t news_monitor = monitor();
        for (std::size_t n = 0; n < waiting; ++n)
            client->announce(news_monitor, object(static_cast<std::uint32_t>(1'000 + n)), uri_of(n), 5, "text/plain");
        loop->run();
    }

    static constexpr std::size_t waiting_events = 32;

    /// Times `events` (`waiting_events` of them, on a manager filled by `fill_waiting_for_pairs`), the cheapest of
    /// three rounds, beside 64 and beside 16,384 files that wait: 256 times the files waiting cost a logarithm more at
    /// most, where a walk of them costs a hundred times as much.
    void expect_a_logarithm_beside_waiting_files(const std::string& name,
                                                 const std::function<double(std::size_t)>& events, bool riding = false)
    {
        const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
        const auto round_of = [&](std::size_t waiting) {
            fill_waiting_for_pairs(waiting, riding);
            const double seconds = events(waiting);
            fdm.reset();
            loop->run();
            return seconds;
        };
        expect_within(
            name, 0.002, [&](std::size_t waiting) { return round_of(waiting); }, 64, 16'384);
    }

    /// Expects `round` beside `many` files to cost three times what it costs beside `few` at most, plus
    /// `floor_seconds`, which a busy machine may add to a cost that does not grow: the cheapest of three rounds of
    /// each, timed in turns, at one of three tries.
    void expect_within(const std::string& name, double floor_seconds, const std::function<double(std::size_t)>& round,
                       std::size_t few, std::size_t many)
    {
        const compared_costs costs = costs_within(
            3, floor_seconds, [&] { return round(few); }, [&] { return round(many); });
        RecordProperty(name + "_few_seconds", std::to_string(costs.smaller));
        RecordProperty(name + "_many_seconds", std::to_string(costs.larger));
        EXPECT_TRUE(costs.within) << name << ": " << costs << ", beside " << many << " and " << few;
    }

    std::uint32_t last_capture() const { return client->captures.rbegin()->first; }

    /// The processor time of `events` runs of `event` on the test's thread, where the manager's loop runs too.
    double seconds_of(std::size_t events, const std::function<void(std::size_t)>& event)
    {
        const double began = thread_processor_seconds();
        for (std::size_t i = 0; i < events; ++i)
            event(i);
        return thread_processor_seconds() - began;
    }

    /// One round on a manager of its own filled with `waiting` files.
    double round_of(std::size_t waiting, std::size_t events, const std::function<void(std::size_t)>& event)
    {
        fill(waiting);
        const double seconds = seconds_of(events, event);
        fdm.reset();
        loop->run();
        // The next manager's files are others, since the element table keeps those completed.
        base = next + events;
        return seconds;
    }

    std::uint64_t handle = 0;
    std::size_t base = 0; ///< the number of the fill's first file
    std::size_t next = 0; ///< the number of the first file after the fill
};

TEST_F(long_life, a_new_file_a_completion_a_repair_wait_and_a_look_up_cost_the_same_beside_thousands_waiting)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    constexpr std::size_t few = 64;
    constexpr std::size_t many = 2048;
    constexpr std::size_t events = 32;

    // Each new file starts its schedule, comes in an FDT, and is completed; every other one waits for repair first.
    const auto new_file_and_completion = [&](std::size_t i) {
        const std::size_t n = next + i;
        start_and_announce(n);
        const std::uint32_t capture = last_capture();
        if (i % 2 == 0) {
            client->fail(capture, fdc::error_code::repair_pending);
            loop->run();
        }
        client->complete(capture, received("c" + std::to_string(n), "hello"), 5, "text/plain");
        loop->run();
    };
    // The app's look-ups of one file that waits, and the end of its schedule, which tells its progress monitor.
    const auto look_ups = [&](std::size_t i) {
        const std::string uri = uri_of(next - 1 - 2 * i); // the latest, which a walk finds last
        EXPECT_TRUE(fdm->is_file_pending(news, uri));
        std::uint64_t time = 0;
        fdm->fdm_get_next_schedule_event(news, uri, time);
        files(news).stopFile(news, uri);
        loop->run();
    };

    for (const auto& [name, event] :
         {std::pair<const char*, std::function<void(std::size_t)>>{"new_file_and_completion", new_file_and_completion},
          {"look_ups", look_ups}}) {
        // Thirty-two times the files held: a logarithm more at most, where a walk costs tens of times as much.
        expect_within(
            name, 0.005, [&](std::size_t waiting) { return round_of(waiting, events, event); }, few, many);
    }
}

TEST_F(long_life, a_cancel_costs_the_files_that_wait_for_its_pairs_not_those_of_other_requests)
{
    // Each event is a request of one more folder with one file waiting for its pair, and its cancel, of which only the
    // cancel is timed.
    expect_a_logarithm_beside_waiting_files("cancel", [&](std::size_t waiting) {
        double seconds = 0;
        for (std::size_t i = 0; i < waiting_events; ++i) {
            std::uint64_t folder = 0;
            fdm->auto_capture(news, "news/extra-" + std::to_string(i), folder, 1, {}, false, false, 0);
            loop->run();
            client->announce(client->monitors.rbegin()->first, object(static_cast<std::uint32_t>(900'000 + i)),
                             "news/extra-" + std::to_string(i) + "/a.bin", 5, "text/plain");
            loop->run();
            const double began = thread_processor_seconds();
            fdm->cancel_capture(folder, false);
            seconds += thread_processor_seconds() - began;
        }
        EXPECT_EQ(pool->requests.size(), waiting + waiting_events);
        return seconds;
    });
}

TEST_F(long_life, a_sessions_start_and_deletion_cost_its_own_rides_not_those_that_wait_in_another_session)
{
    // The app rides on other apps' downloads of news, its files waiting for their pairs. Each event is the start of a
    // session of another service that it rides on, which the ride of one file announced before it joins, and that
    // session's deletion, which ends the ride.
    constexpr std::uint32_t weather = 8;
    expect_a_logarithm_beside_waiting_files(
        "session_start_and_deletion",
        [&](std::size_t waiting) {
            std::uint64_t request = 0;
            fdm->auto_capture(weather, "weather", request, 1, {}, false, true, 0);
            loop->run();
            const std::uint32_t weather_monitor = client->monitors.rbegin()->first;
            double seconds = 0;
            for (std::size_t i = 0; i < waiting_events; ++i) {
                const auto index = static_cast<std::uint32_t>(10 + i);
                const auto element = static_cast<std::uint32_t>(800'000 + i);
                client->announce(weather_monitor, object(element), "weather/a" + std::to_string(i) + ".bin", 5,
                                 "text/plain");
                loop->run();
                const double began = thread_processor_seconds();
                sessions(weather).startSession(weather, false, index);
                loop->run();
                sessions(weather).deleteSession(weather, index);
                loop->run();
                seconds += thread_processor_seconds() - began;
            }
            EXPECT_EQ(pool->requests.size(), waiting + waiting_events);
            return seconds;
        },
        true);
}

TEST_F(long_life, a_sessions_start_and_deletion_cost_its_own_file_schedules_not_those_of_a_session_beside_it)
{
    // Each event is the start of another session of news beside the one whose files are in download, the schedule of
    // a file in it, and its deletion, which withdraws that schedule and leaves the others.
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    expect_within(
        "overlapping_session_start_and_deletion", 0.002,
        [&](std::size_t waiting) {
            return round_of(waiting, waiting_events, [&](std::size_t i) {
                const auto index = static_cast<std::uint32_t>(10 + i);
                sessions(news).startSession(news, false, index);
                loop->run();
                files(news).startFile(news, "news/beside-" + std::to_string(i) + ".bin", "");
                loop->run();
                sessions(news).deleteSession(news, index);
                loop->run();
            });
        },
        64, 16'384);
}

TEST_F(long_life, a_sessions_deletion_costs_as_its_captures_grow_not_as_their_square)
{
    // The event names every capture of the session, each of a file of its own: four times the captures cost four
    // times as much, and at most 2.5 x for each doubling, where a look-up of each capture among those judged before it
    // costs sixteen times.
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    const auto deletion_beside = [&](std::size_t captures) {
        fill(captures);
        const double began = thread_processor_seconds();
        sessions(news).deleteSession(news, 1);
        loop->run();
        const double seconds = thread_processor_seconds() - began;
        EXPECT_GE(client->cancelled.size(), captures) << "the deletion ended every capture of its session";
        fdm.reset();
        loop->run();
        base = next;
        return seconds;
    };
    const compared_costs costs = costs_within(
        2.5 * 2.5, 0.01, [&] { return deletion_beside(8'192); }, [&] { return deletion_beside(32'768); });
    RecordProperty("session_deletion_few_seconds", std::to_string(costs.smaller));
    RecordProperty("session_deletion_many_seconds", std::to_string(costs.larger));
    EXPECT_TRUE(costs.within) << costs << ", of 32,768 captures against 8,192";
}

TEST_F(long_life, an_offer_of_another_apps_download_costs_a_logarithm_of_the_files_that_wait_for_their_pairs)
{
    // Each event is another application's offer of a file of the same long folder that none of them is.
    expect_a_logarithm_beside_waiting_files("offer", [&](std::size_t waiting) {
        const double began = thread_processor_seconds();
        for (std::size_t i = 0; i < waiting_events; ++i) {
            fdCapturefromOtherAppParams offer;
            offer.serviceId = news;
            offer.sourceUri = "news";
            offer.fileUris = {uri_of(20'000 + i)};
            offer.fileSize = 5;
            fdm->captureCompleteOtherApp(offer);
        }
        const double seconds = thread_processor_seconds() - began;
        EXPECT_EQ(pool->requests.size(), waiting);
        return seconds;
    });
}

TEST_F(long_life, a_capture_start_in_its_own_service_costs_the_files_of_its_folder_not_the_service)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    params.setMetEntriesSizeCleanUpThreshold(1u << 20);
    constexpr std::size_t few = 256;
    constexpr std::size_t many = 8'192;
    constexpr std::size_t events = 32;
    // The app's service holds `stored` files of another app and as many already linked to this app; each event is a
    // capture start of the app in that service on a folder of one file of the other app, which it links, and its
    // cancel, of which only the start is timed.
    const auto starts = [&](std::size_t stored) {
        make();
        const auto table = store->table();
        const auto stored_file = [&](const std::string& path, std::uint32_t element, const std::string& app) {
            add_element_params file;
            file.path = path;
            file.eid = object(element);
            file.eid._md5 = "m" + std::to_string(element);
            file.storage_location = "FDRoot/service_7/" + path;
            file.file_size = 5;
            file.download_mode = DOWNLOAD_MODE_FOREGROUND;
            file.service_id = static_cast<std::int32_t>(news);
            file.calculated_md5 = file.eid._md5;
            file.app_instance_id = app;
            table->add_element(file);
        };
        {
            const met_batch writes(table.get());
            for (std::size_t n = 0; n < stored; ++n) {
                stored_file(uri_of(n), static_cast<std::uint32_t>(1'000 + n), "appB");
                stored_file(uri_of(stored + n), static_cast<std::uint32_t>(1'000 + stored + n),
                            owner->get_app_instance_id());
            }
            // The files that the starts link are whole in their places, as only such copies are linked.
            for (std::size_t i = 0; i < events; ++i) {
                const std::string path = "news/extra-" + std::to_string(i) + "/a.bin";
                stored_file(path, static_cast<std::uint32_t>(900'000 + i), "appB");
                write_file(csw::base::file::map_path("FDRoot/service_7/" + path, csw::base::file::MOUNT_INTERNAL),
                           "hello");
            }
        }
        owner->take();
        double seconds = 0;
        for (std::size_t i = 0; i < events; ++i) {
            std::uint64_t folder = 0;
            const double began = thread_processor_seconds();
            fdm->auto_capture(news, "news/extra-" + std::to_string(i), folder, 1, {}, false, false, 0);
            loop->run();
            seconds += thread_processor_seconds() - began;
            fdm->cancel_capture(folder, false);
            loop->run();
        }
        std::size_t told = 0;
        for (const std::string& call : owner->take())
            told += call.rfind("capture_complete ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(told, events) << "each start links the one file of its folder";
        fdm.reset();
        loop->run();
        table->forget_every_element();
        return seconds;
    };
    // 32 times the files held: a logarithm more at most, where a walk of them costs twenty times as much.
    expect_within("capture_start", 0.002, starts, few, many);
}

} // namespace
} // namespace ozu::test

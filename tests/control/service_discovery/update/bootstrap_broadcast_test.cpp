/*
 * Drives the bootstrap capture over broadcast against a fake gateway, `broadcast`, which records
 * each call as one line of text that the tests compare. The fixture lists services and then
 * activates the manager, so its tests begin with a capture already running. Events go in through
 * the callback registered as BOOTSTRAP_BROADCAST_APP, and their work waits on `loop` until it is
 * run. The helpers run the loop at once; tests about waiting work call the callback themselves and
 * choose when the loop runs.
 */
#include "tests/control/service_discovery/update/update_fixture.h"

#include <algorithm>
#include <filesystem>

namespace ozu::test {
namespace {

/// The bootstrap service class has services 3 and 7 when the middleware becomes active.
class bootstrap_broadcast : public update_fixture
{
protected:
    // The list is set before the activation, because the first start already depends on it.
    bootstrap_broadcast()
    {
        broadcast->set_services({3, 7});
        become_active();
    }

    std::string start_of(int service) const
    {
        return csw::base::concat("start BOOTSTRAP_BROADCAST_APP ", service, ' ', params.broadcast_bootstrap_uri,
                                 " 0 0 1 []");
    }
    // Unlike in the start line, the URI stands in brackets here, as the last item.
    std::string stop_of(int service) const
    {
        return csw::base::concat("stop BOOTSTRAP_BROADCAST_APP ", service, " [", params.broadcast_bootstrap_uri, ']');
    }

    /// The calls on the broadcast side since the last look, but for its questions for the service list.
    std::vector<std::string> captures()
    {
        std::vector<std::string> calls = broadcast->take();
        // `rfind(text, 0) == 0` is a test for a prefix. The remaining calls keep their order, on
        // which the `ElementsAre` checks rely.
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](const std::string& call) { return call.rfind("get_fd_services ", 0) == 0; }),
                    calls.end());
        return calls;
    }

    void service_update()
    {
        // The notice carries only the service class, so the manager has to ask for the list and
        // gets what `set_services` set last.
        broadcast->callback_of("BOOTSTRAP_BROADCAST_APP")->service_update_available("BOOTSTRAP_BROADCAST_APP");
        loop->run();
    }

    void deliver(const std::string& path)
    {
        fd_params file;
        file.location = path;
        broadcast->callback_of("BOOTSTRAP_BROADCAST_APP")->file_available(file);
        loop->run();
    }
};

TEST_F(bootstrap_broadcast, registers_and_captures_the_configured_uri_on_the_highest_bootstrap_service)
{
    // The order counts: registration, filter, then the start, on 7 and not on 3.
    EXPECT_THAT(captures(),
                ElementsAre("fd_register BOOTSTRAP_BROADCAST_APP BOOTSTRAP_BROADCAST_APP_WAKEUP 0 1 1 1 []",
                            "filter BOOTSTRAP_BROADCAST_APP " + params.broadcast_service_class, start_of(7)));
    update->shutdown();
    // The capture is stopped before its registration is given up.
    EXPECT_THAT(captures(), ElementsAre(stop_of(7), "fd_deregister BOOTSTRAP_BROADCAST_APP 0"));
}

TEST_F(bootstrap_broadcast, a_delivered_file_reaches_the_update_manager_as_a_copy_of_its_own)
{
    const std::string delivered = received(bundle(), "delivered.txt");
    deliver(delivered);
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    EXPECT_EQ(read_file(delivered), bundle()) << "the gateway's file stays untouched";
    const auto cache = download->cache_calls();
    ASSERT_EQ(cache.size(), 1u);
    // The recorded call ends in a blank and the file's path, so the text after the last blank is
    // the path of the copy.
    const std::string copy = cache[0].substr(cache[0].rfind(' ') + 1);
    // The copy must not share the name under which an HTTP answer is written, or one could
    // overwrite the other.
    EXPECT_NE(copy, internal("service_discovery/sa_bootstrap_temp.txt"));
    EXPECT_FALSE(path_exists(copy));

    // Without this, the service from the first delivery would still be known and hide the refusal
    // of the second.
    sd->deleteAnnouncementFileRecordAndBootStrapFile();
    write_file(delivered, "no bundle");
    deliver(delivered);
    EXPECT_FALSE(sd->isAnnouncementServiceExists());
    EXPECT_THAT(states(), IsEmpty());
    // The copies have "broadcast" in their names, so a search of the folder finds a leftover
    // whatever its number.
    for (const auto& entry : std::filesystem::directory_iterator(internal("service_discovery")))
        EXPECT_EQ(entry.path().filename().string().find("broadcast"), std::string::npos) << "no copy is left";
}

TEST_F(bootstrap_broadcast, a_file_delivered_before_the_stop_and_handled_after_it_is_dropped_with_its_copy)
{
    fd_params file;
    file.location = received(bundle(), "delivered.txt");
    // Not through `deliver`, which would run the loop: the file's work must still be waiting when
    // the stop comes.
    broadcast->callback_of("BOOTSTRAP_BROADCAST_APP")->file_available(file);
    update->shutdown();
    sd->shutdown();
    loop->run();
    EXPECT_FALSE(sd->isAnnouncementServiceExists()) << "nothing stored";
    EXPECT_THAT(download->cache_calls(), IsEmpty());
    EXPECT_TRUE(log.contains("reached the loop after the stop, and is dropped"));
    for (const auto& entry : std::filesystem::directory_iterator(internal("service_discovery")))
        EXPECT_EQ(entry.path().filename().string().find("broadcast"), std::string::npos) << "no copy is left";
}

TEST_F(bootstrap_broadcast, a_waiting_copy_is_not_overwritten_by_the_next_delivery)
{
    // Both arrive before the loop runs.
    fd_params first;
    first.location = received(bundle({file_service("first", 1)}), "first.txt");
    fd_params second;
    second.location = received("no bundle", "second.txt");
    const auto callback = broadcast->callback_of("BOOTSTRAP_BROADCAST_APP");
    // The good file comes first and the bad one second. If they shared one copy, the bad content
    // would replace the good, and no announcement service would result.
    callback->file_available(first);
    callback->file_available(second);
    loop->run();
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    EXPECT_EQ(download->cache_calls().size(), 1u);
}

TEST_F(bootstrap_broadcast, a_restart_deletes_the_copies_that_a_killed_run_left_unprocessed)
{
    // The copies are numbered from 1 in each run, so a later run would replace only some of them.
    const std::vector<std::string> left{internal("service_discovery/sa_bootstrap_broadcast_1.txt"),
                                        internal("service_discovery/sa_bootstrap_broadcast_57.txt")};
    // The numbers 1 and 57 leave a gap, so a deletion that counted up from 1 and ended at the
    // first absent file would miss the second.
    for (const std::string& path : left)
        write_file(path, bundle());
    const std::string other = internal("service_discovery/notes.txt");
    write_file(other, "not a copy");

    restart();
    for (const std::string& path : left)
        EXPECT_FALSE(path_exists(path)) << path;
    EXPECT_TRUE(path_exists(other));
}

TEST_F(bootstrap_broadcast, a_service_update_restarts_stops_or_leaves_the_capture)
{
    // Drops the calls of the activation, so that the next look shows the update's alone.
    captures();
    service_update();
    EXPECT_THAT(captures(), IsEmpty()) << "unchanged";

    // 7 goes and 9 is now the highest: the old capture stops before the new one starts, and 3 is
    // passed over.
    broadcast->set_services({3, 9});
    service_update();
    EXPECT_THAT(captures(), ElementsAre(stop_of(7), start_of(9)));

    broadcast->set_services({});
    service_update();
    EXPECT_THAT(captures(), ElementsAre(stop_of(9)));
    service_update();
    EXPECT_THAT(captures(), IsEmpty()) << "stopped once";

    // 9 was also the last service captured. The stop must have cleared that, or the id would look
    // unchanged and nothing would start.
    broadcast->set_services({9});
    service_update();
    EXPECT_THAT(captures(), ElementsAre(start_of(9))) << "the service's return under the same id";
}

// Uses the plain fixture, as the constructor of `bootstrap_broadcast` would list services before
// the activation.
TEST_F(update_fixture, without_bootstrap_services_no_capture_starts_until_one_appears)
{
    become_active();
    EXPECT_THAT(broadcast->take(), testing::Not(testing::Contains(testing::StartsWith("start "))));
    broadcast->set_services({5});
    broadcast->callback_of("BOOTSTRAP_BROADCAST_APP")->service_update_available("BOOTSTRAP_BROADCAST_APP");
    loop->run();
    // The blank after 5 keeps an id such as 50 from matching.
    EXPECT_THAT(broadcast->take(), testing::Contains(testing::StartsWith("start BOOTSTRAP_BROADCAST_APP 5 ")));
}

} // namespace
} // namespace ozu::test

/*
 * Drives a service discovery manager through announcements, starts, stops and a test clock, then
 * compares what monitors were told, what was stored and which services still have a handle. Three
 * test suites share one fixture under different names: one for starts and stops, one for
 * announcements, one for what time brings. Work told to the manager from outside, such as an ended
 * session, waits on the loop until the loop runs, and many tests stop the manager in that gap.
 * notices() gives the digits of the kinds told since it was last read, so a bare call discards
 * what the set-up caused. A handle of -1 means that the service is not held.
 */
#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/parsers/sd_file_counters.h"
#include "foundation/common/utils/change_log.h"
#include "tests/control/service_discovery/manager/manager_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/process_resources.h"

#include <filesystem>
#include <utility>

namespace ozu::test {
namespace {

using testing::HasSubstr;

// The name of the stored table in the reliable storage. Tests damage, remove or compare it under
// this name, so it must match the one that the manager writes.
constexpr char persist_file[] = "service_discovery_persist.xml";
constexpr char cleanup_event[] = "FileCleanupTimerEvent";
constexpr std::uint8_t failed_parsing = 3;

const service news = file_service("news", 1);
const service tv = dash_service("tv", 2);

// Takes the service by value, so the shared constants such as news keep their own window. Times
// are absolute seconds on the system clock: from 0 until start_time + 10 is open already at the
// start and ends ten seconds on.
service valid_between(service changed, std::uint64_t from, std::uint64_t until)
{
    changed.valid_from = from;
    changed.valid_until = until;
    return changed;
}

service with_procedures(service changed)
{
    // emplace() makes the procedures anew, so any that the service already had are replaced and
    // file repair is the part filled in here.
    changed.procedures.emplace().file_repair.servers = {"http://example.com/repair"};
    return changed;
}

using lifecycle = manager_fixture;
using announcements = manager_fixture;
using timed_events = manager_fixture;

TEST_F(lifecycle, sends_a_first_service_update_even_without_a_side_loaded_file)
{
    // The fixture has a manager running already, and its states would stand before those of the
    // restart. With them cleared, the three expected states are the old manager's shutdown, then
    // the new one's init and start.
    reports.clear();
    EXPECT_EQ(restart(), 9);
    EXPECT_EQ(notices(), "3");
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_SHUT, COMPONENT_INITIALIZED, COMPONENT_STARTED));
    EXPECT_THAT(packets.payloads(13, 2), ElementsAre(HasSubstr(internal("sa_ota.txt"))));
    EXPECT_THAT(packets.payloads(announcement_packet, failed_parsing),
                ElementsAre(HasSubstr("Parsing of side loaded service announcement failed")));
}

TEST_F(lifecycle, finds_its_services_again_and_removes_the_expired_one_at_the_start)
{
    ASSERT_TRUE(announce({valid_between(news, 0, start_time + 10), tv}));
    // The time is now 50 s past the end of news, at start_time + 10, while tv has no such window.
    // The removal must therefore show among the notices of the start that follows.
    clock.set_system_time({start_time + 60, 0});
    notices();

    EXPECT_EQ(restart(), 9);
    EXPECT_EQ(notices(), "34231") << "the expired service goes in the start's one notice of the service list";
    // The handles tell the two apart: news has gone, while tv comes back under the 2 that it had
    // before, so handles outlive a restart.
    EXPECT_EQ(handle_of(news), -1);
    EXPECT_EQ(handle_of(tv), 2);
    EXPECT_TRUE(manager->isThereEventScheduledWithGivenName(sd_service_event_name)) << "the other's event";
}

// A start that applies no announcement plans the stored services as the announcement that it does not take again
// would have: the expired one that no work keeps goes at once, one kept for its reports stays, and the others are told
// as their windows open and end.
TEST_F(lifecycle, a_start_without_an_announcement_plans_the_stored_services)
{
    const service expired = valid_between(file_service("expired", 3), 0, start_time + 10);
    const service kept = valid_between(file_service("kept", 4), 0, start_time + 10);
    const service ending = valid_between(file_service("ending", 5), 0, start_time + 100);
    const service opening = valid_between(file_service("opening", 6), start_time + 200, start_time + 1000);
    // At start_time + 60, where the start falls, the windows of the first two are over since 10,
    // the third has 40 s left until 100, and the fourth opens in 140 s at 200.
    ASSERT_TRUE(announce({expired, kept, ending, opening}));
    // Pending work is listed by handle, and a service has a handle only once it was announced, so
    // this must come after the announcement and before the start that asks for it.
    reporting->pending = {static_cast<std::uint32_t>(handle_of(kept))};
    clock.set_system_time({start_time + 60, 0});
    notices();

    EXPECT_EQ(restart(), 9);
    EXPECT_EQ(notices(), "231") << "one notice of the start, of the removal too";
    EXPECT_EQ(handle_of(expired), -1);
    EXPECT_NE(handle_of(kept), -1) << "its reports are pending";

    // 60 + 41 = 101, one second past the end at 100 and still 99 s before the opening at 200, so
    // the notice below can come from the end alone.
    clock.advance(41s);
    loop->run();
    EXPECT_EQ(handle_of(ending), -1) << "the end of its validity came";
    EXPECT_EQ(notices(), "231");

    // 101 + 100 = 201, one second past the opening at 200. The service had a handle all along;
    // what changes at its opening is that the monitors are told.
    clock.advance(100s);
    loop->run();
    EXPECT_NE(handle_of(opening), -1);
    EXPECT_EQ(notices(), "231") << "its window opened";
}

// Three ways to lose the stored table, each from a fresh announcement: a changed byte and a
// missing file make the start answer 1, unfit versions make it answer 5. In each case the services
// are gone, where a usable table gives 9.
TEST_F(lifecycle, reports_a_database_that_it_cannot_use)
{
    ASSERT_TRUE(announce({news}));
    const std::string path = storage().path_of(persist_file);
    std::string damaged = read_file(path);
    // Flipping the lowest bit of the middle byte keeps the file's length, so the damage has to be
    // found in the content and not by the size.
    damaged[damaged.size() / 2] ^= 1;
    write_file(path, damaged);
    EXPECT_EQ(restart(), 1);
    EXPECT_EQ(handle_of(news), -1);

    // The versions are changed before the announcement, and the file itself stays whole, so the 5
    // comes from the versions and differs from the 1 of damage.
    storage().set_versions("2", "3");
    ASSERT_TRUE(announce({news}));
    EXPECT_EQ(restart(), 5);
    EXPECT_EQ(handle_of(news), -1);

    // Removed between two runs: the handles that others keep are given afresh, as after a damaged one.
    storage().set_versions("2", "2");
    // With the versions equal again, the missing file is the one thing left that can spoil the
    // start.
    ASSERT_TRUE(announce({news}));
    ASSERT_TRUE(storage().remove(persist_file));
    EXPECT_EQ(restart(), 1);
    EXPECT_EQ(handle_of(news), -1);
}

TEST_F(lifecycle, a_side_loaded_announcement_replaces_the_database_at_every_start)
{
    // The file stays in place for both runs, as no start takes it away. That is why the second
    // start has to apply it again over what was announced in between.
    write_file(internal("sa_ota.txt"), multipart(fragments_of({news})));
    for (int run = 0; run < 2; ++run) {
        // tv is announced in each run so that the stored table differs from the file. Without it
        // the second start could pass by loading news from its own table.
        ASSERT_TRUE(announce({tv}));
        notices();
        EXPECT_EQ(restart(), 1);
        EXPECT_EQ(notices(), "233");
        EXPECT_EQ(handle_of(news), 1);
        EXPECT_EQ(handle_of(tv), -1);
    }
}

// A start stopped before its side-loaded announcement ran, on a loop that runs on, or while the loop reads the file,
// applies none of it: the stored services stay, nothing is stored or told, and the next start applies the file.
TEST_F(lifecycle, a_side_loaded_announcement_that_the_stop_comes_before_or_overtakes_stores_nothing)
{
    // The line at which the loop is held as the stop comes; none stops it before the loop runs.
    for (const std::string held_at : {"", "getParsedObjectList entering"}) {
        SCOPED_TRACE(held_at.empty() ? "stopped before the loop runs" : "stopped as the file is read");
        ASSERT_TRUE(announce({tv}));
        write_file(internal("sa_ota.txt"), multipart(fragments_of({news})));
        manager->shutdown();
        // Built by hand and not with restart(), since the stop has to come between start() and the
        // loop's reading of the file.
        manager = std::make_unique<sd_manager>(&components, loop, &reports);
        manager->init();
        manager->start({});
        // Counted after the start and before the stop, so the one line more that is expected below
        // belongs to this run's dropped announcement and not to the run before.
        const std::size_t lines = log.count("after the stop");
        std::pair<std::size_t, std::size_t> written;
        if (held_at.empty()) {
            manager->shutdown();
            // Taken after the shutdown but before the loop runs: what the stop itself writes is
            // not held against the announcement that is still waiting on the loop.
            written = stores_and_notices();
            loop->run();
        } else {
            written = stop_as_the_loop_logs(held_at);
        }
        EXPECT_EQ(stores_and_notices(), written) << "nothing stored or told";
        EXPECT_EQ(handle_of(news), -1);
        EXPECT_EQ(log.count("after the stop"), lines + 1);
        // The file is still there and was not used up by the stopped start, so this full start
        // applies it and replaces tv by news.
        restart();
        EXPECT_EQ(handle_of(news), 1);
        EXPECT_EQ(handle_of(tv), -1);
    }
}

// Follows one flag through four steps: true after a delivered announcement, still true after a
// start from the stored table, false once side-loaded services replaced them, and true again with
// the next delivery.
TEST_F(lifecycle, holds_the_delivered_announcement_but_not_a_side_loaded_one)
{
    ASSERT_TRUE(announce({tv}));
    EXPECT_TRUE(manager->holdsAnnouncement());
    EXPECT_EQ(restart(), 9);
    EXPECT_TRUE(manager->holdsAnnouncement()) << "restored from the stored database";

    // The side-loaded services replace the stored ones: what the air gave before the stop is not held any more.
    write_file(internal("sa_ota.txt"), multipart(fragments_of({news})));
    EXPECT_EQ(restart(), 1);
    // Checked first, so that the false below means services that came from the file and not a
    // manager that holds nothing.
    ASSERT_EQ(handle_of(news), 1);
    EXPECT_FALSE(manager->holdsAnnouncement());
    ASSERT_TRUE(announce({tv}));
    EXPECT_TRUE(manager->holdsAnnouncement());
}

// init() must leave the stored table alone and start() is what replaces it. If init() discarded
// it, a process killed between the two would lose the old services without having the new ones.
TEST_F(lifecycle, keeps_the_stored_services_until_the_side_loaded_announcement_is_applied)
{
    ASSERT_TRUE(announce({tv}));
    const std::int32_t stored = handle_of(tv);
    ASSERT_NE(stored, -1);
    write_file(internal("sa_ota.txt"), multipart(fragments_of({news})));
    manager->shutdown();
    manager = std::make_unique<sd_manager>(&components, loop, &reports);
    manager->init(); // and a kill, before the start applies the side-loaded announcement

    // remove() gives false for a file that does not exist, so this also shows that init() left the
    // file. With it gone, the next start can find tv only in the stored table.
    ASSERT_TRUE(std::filesystem::remove(internal("sa_ota.txt")));
    EXPECT_EQ(restart(), 9);
    // The same handle as before, not just some handle: others keep it across runs.
    EXPECT_EQ(handle_of(tv), stored);
    EXPECT_EQ(handle_of(news), -1);
}

TEST_F(lifecycle, a_side_loaded_announcement_that_fails_still_discards_the_stored_services)
{
    ASSERT_TRUE(announce({tv}));
    write_file(internal("sa_ota.txt"), "no multipart body");
    EXPECT_EQ(restart(), 1);
    EXPECT_EQ(handle_of(tv), -1);

    // Without the file the second start loads the table, and it answers 9. tv is missing there
    // too, so the failed start had discarded the stored services in the storage and not just in
    // memory.
    ASSERT_TRUE(std::filesystem::remove(internal("sa_ota.txt")));
    EXPECT_EQ(restart(), 9);
    EXPECT_EQ(handle_of(tv), -1);
}

/// The MPD and init segment files in service discovery's folder of the reliable storage, by name.
std::set<std::string> numbered_files()
{
    std::vector<std::string> paths;
    csw::base::file::list_directory(csw::base::reliable_data_storage::path_of(getServiceDiscoveryFolderPath()), paths);
    std::set<std::string> names;
    for (const std::string& path : paths) {
        // Cuts the folder off. For a path without a slash rfind() gives npos, and npos + 1 is 0,
        // so the whole path is taken as the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        // Other files may lie in the same folder; only names of the numbered pattern count, or the
        // totals compared by the test would depend on them.
        if (sd_file_counters::is_numbered_file_name(name))
            names.insert(name);
    }
    return names;
}

TEST_F(lifecycle, keeps_only_the_stored_files_that_its_database_names_however_often_it_starts)
{
    // Each start replaces the stored database by the side-loaded announcement's, then by what it loads; a file
    // stored just before a crash, which nothing names, goes at the next start.
    const auto served = [&] {
        std::string uri, path;
        // Reads what a player would be given, by way of the database and not by a guessed file
        // name. A failed lookup gives "none", which differs from the MPD and shows plainly in the
        // failure message.
        return manager->getServiceDescriptionDatabase()->get_mpd(handle_of(tv), uri, path, MPD_VERSION_R9)
                   ? read_file(path)
                   : "none";
    };
    write_file(internal("sa_ota.txt"), multipart(fragments_of({tv})));
    // Whether the start is side-loaded, and whether it finds a file that its database does not name.
    for (const auto& [side_loaded, unnamed] : {std::pair(true, false), std::pair(true, true), std::pair(true, true),
                                               std::pair(false, true), std::pair(false, true)}) {
        SCOPED_TRACE(side_loaded ? "side-loaded" : "loaded");
        if (!side_loaded) {
            std::filesystem::remove(internal("sa_ota.txt"));
            // Planted for the loaded starts alone. In the side-loaded rows nothing is planted, so
            // a file without a name there can only be one that an earlier start stored.
            ASSERT_TRUE(storage().store(getServiceDiscoveryFolderPath() + "mpd_77.mpd", "left by a crash"));
        }
        // Cleared for each start, since the count below is 1 or 0 for a single start.
        log.clear();
        EXPECT_EQ(restart(), side_loaded ? 1 : 9);
        EXPECT_EQ(served(), tv.mpd);
        // One MPD and one init segment. A start that left its predecessor's files would raise this
        // to 4 in the second row and further with each one after.
        EXPECT_EQ(numbered_files().size(), 2U) << testing::PrintToString(numbered_files());
        EXPECT_EQ(log.count("that the service description database does not name"), unnamed ? 1U : 0U);
    }
}

TEST_F(lifecycle, turns_ended_sessions_and_files_into_service_updates)
{
    // Local copies of the subscribers, as they are called again below once the manager has been
    // destroyed. begin() needs a started manager that has subscribed; on an empty map it could not
    // be dereferenced.
    const auto session_subscriber = sessions->session_subscribers.begin()->second.subscriber;
    const auto file_subscriber = sessions->file_subscribers.begin()->second.subscriber;
    session_subscriber->startSession(1, false, 0);
    session_subscriber->stopSession(1);
    session_subscriber->deleteSession(1, 0);
    file_subscriber->hintFile(1, "a");
    file_subscriber->startFile(1, "a", "");
    file_subscriber->stopFile(1, "a");
    file_subscriber->deleteFile(1, "a");
    // Nothing is told from within the subscriber's call: the seven calls wait on the loop. Once it
    // runs, four notices come out, so three of the calls tell nothing.
    EXPECT_EQ(notices(), "");
    loop->run();
    EXPECT_EQ(notices(), "3333");

    // One call is made while the manager lives and one after it is destroyed. Both must come to
    // nothing when the loop runs, so what waits on the loop may not rely on the manager still
    // being there.
    session_subscriber->stopSession(1);
    manager.reset();
    file_subscriber->stopFile(1, "a");
    loop->run();
    EXPECT_EQ(notices(), "");
}

TEST_F(lifecycle, an_ended_session_or_file_window_names_its_own_service_to_every_monitor_in_one_notice)
{
    const auto first = std::make_shared<naming_monitor>();
    const auto second = std::make_shared<naming_monitor>();
    manager->registerMonitor(first);
    manager->registerMonitor(second);
    const auto session_subscriber = sessions->session_subscribers.begin()->second.subscriber;
    const auto file_subscriber = sessions->file_subscribers.begin()->second.subscriber;
    // Three different service numbers, so that a number mixed up between the calls would show in
    // the names below. Each end gives a notice of its own, even though all three run in one turn
    // of the loop.
    session_subscriber->stopSession(4);
    file_subscriber->stopFile(5, "a");
    file_subscriber->deleteFile(6, "a");
    loop->run();
    EXPECT_THAT(first->named, ElementsAre("4 ", "5 ", "6 "));
    EXPECT_EQ(second->named, first->named);
    EXPECT_EQ(second->shared, first->shared); // the one set of services, not a copy for each
    EXPECT_EQ(notices(), "333");
}

/// Below DEBUG the URI of a window's end goes nowhere, so no copy of it waits on the loop, however many windows end.
TEST_F(lifecycle, the_ended_windows_of_a_long_uri_hold_no_copy_of_it_below_debug)
{
    // The level is lowered before the windows end, because the URI is of use only for a DEBUG
    // line.
    log.set_level(log_tag::ozu_sd, csw::logging::level::info);
    const auto file_subscriber = sessions->file_subscribers.begin()->second.subscriber;
    const std::string uri(256 * 1024, 'u');
    // Measured after the URI was made, so the 256 KiB of the test's own string are not counted.
    const std::size_t before = bytes_in_use();
    for (int window = 0; window < 200; ++window)
        file_subscriber->stopFile(1, uri);
    // 200 copies would hold 50 MiB; a post's own record stays far below 1 MiB for all of them.
    EXPECT_LT(bytes_in_use() - before, 1024U * 1024U);
    // Run only after the measurement: the posts must still be waiting on the loop while the memory
    // is counted, or copies held by them would already be freed.
    loop->run();
    // One notice for each window: saving the memory must not merge or lose any of the 200.
    EXPECT_EQ(notices(), std::string(200, '3'));
}

TEST_F(lifecycle, falls_silent_at_shutdown_and_answers_neutrally_after_reset)
{
    // The window ends at 10 s, exactly where the jump below lands. The event is then due but has
    // not run when the manager is shut down.
    ASSERT_TRUE(announce({valid_between(news, 0, start_time + 10)}));
    notices();
    clock.jump(10s); // the service's event is on its way
    manager->shutdown();
    EXPECT_THAT(sessions->session_subscribers, IsEmpty());
    EXPECT_THAT(sessions->file_subscribers, IsEmpty());
    EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(cleanup_event));
    loop->run();
    // The due event met the stop, so the service that ended is still held, and no notice was told
    // of it.
    EXPECT_EQ(handle_of(news), 1);
    EXPECT_EQ(notices(), "");
    // A second shutdown is allowed and does no more than log that the manager is shut already.
    manager->shutdown();
    EXPECT_TRUE(log.contains("already in SHUTDOWN state"));

    manager->reset();
    // After reset() the database is a null pointer and the calls below answer false or 0, so a
    // late caller gets an answer and no crash. Callers must check the pointer before they use it.
    EXPECT_FALSE(manager->getServiceDescriptionDatabase());
    EXPECT_FALSE(announce({news}));
    EXPECT_FALSE(manager->processSdMultipartMime(received_file));
    EXPECT_FALSE(manager->isAnnouncementServiceExists());
    EXPECT_FALSE(manager->deleteFileFromRFS(persist_file));
    EXPECT_EQ(manager->addEventToEventScheduler(std::make_shared<sd_cb_event_data>()), 0u);
}

TEST_F(announcements, tell_the_monitors_in_order_and_only_of_changes)
{
    manager->registerMonitor(std::make_shared<noting_monitor>(notes, "b"));
    const std::uint32_t third = manager->registerMonitor(std::make_shared<noting_monitor>(notes, "c"));
    ASSERT_TRUE(announce({news}));
    // Three monitors are registered, the fixture's and these two, and all three hear of kind 2
    // before any hears of kind 3. A change in the order of kinds or monitors changes this string.
    EXPECT_EQ(notices(), "2b2c23b3c3");
    EXPECT_EQ(handle_of(news), 1);

    EXPECT_TRUE(announce({news}));
    // The same content again changes nothing, so no monitor hears of it, though the announcement
    // itself is taken and answers true.
    EXPECT_EQ(notices(), "");
    EXPECT_TRUE(log.contains("notification type:0"));

    // Deregistering goes by the number that registerMonitor() returned. After it, each of the four
    // kinds appears twice below, for the two monitors left.
    manager->deregisterMonitor(third);
    EXPECT_TRUE(announce({news, with_procedures(tv)}));
    EXPECT_EQ(notices(), "2b23b34b41b1");
    EXPECT_TRUE(log.contains("notification type:1"));
}

TEST_F(announcements, that_are_refused_change_nothing)
{
    // Copies of announcements are kept only with this setting on. With it on, the missing copy at
    // the end is due to the refusal and not to the setting.
    params.setSDEnableAnnouncementStorage(true);
    std::string line_feeds = multipart(fragments_of({news}));
    // Strips each carriage return, so the lines of the multipart body end in bare line feeds,
    // which is enough to have the whole body refused.
    line_feeds.erase(std::remove(line_feeds.begin(), line_feeds.end(), '\r'), line_feeds.end());
    log.clear();

    for (const std::string& content : {line_feeds, std::string(), multipart_of_parts(fragments_of({news}))}) {
        // Each content goes through both ways in, the announcement and the bootstrap one, and both
        // must refuse it.
        EXPECT_FALSE(apply(content));
        EXPECT_FALSE(manager->processSdMultipartMime(received_file));
    }
    EXPECT_FALSE(log.contains("SD_NOTIFY_EVENT"));
    EXPECT_EQ(handle_of(news), -1);
    EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(cleanup_event));
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_ota.txt")));
}

// A player's refusal of an MPD drops its stored file and takes the announcement again; one that reaches the loop
// once the stop has come, whether it was told before the stop or after it, deletes nothing and fetches nothing.
TEST_F(announcements, a_refused_mpd_that_reaches_the_loop_after_the_stop_is_left_as_it_stands)
{
    // The file and the fetch are judged after the loop has run in all three cases. Only "running"
    // ends with the file gone and one fetch; the other two differ in whether the refusal or the
    // shutdown comes first.
    for (const char* when : {"running", "told before the stop", "told after the stop"}) {
        SCOPED_TRACE(when);
        restart();
        std::size_t fetches = 0;
        manager->setAnnouncementDroppedListener([&] { ++fetches; });
        ASSERT_TRUE(announce({tv}));
        // The pointer is held here so that a refusal can still be told after the shutdown, as a
        // player holding the database might do.
        const auto services = manager->getServiceDescriptionDatabase();
        const std::int32_t handle = handle_of(tv);
        std::string uri, path;
        ASSERT_TRUE(services->get_mpd(handle, uri, path, MPD_VERSION_R9));
        // The name under which the MPD is stored, which is what exists() takes. It is read before
        // the refusal, since that may drop the file and the record's use of it.
        const std::string stored = std::dynamic_pointer_cast<sd_serviceDescriptionDatabase>(services)
                                       ->getServiceMapRef()
                                       .find(handle)
                                       ->_mpd->_physical_location;
        const bool running = std::string(when) == "running";
        if (std::string(when) == "told after the stop")
            manager->shutdown();
        services->refuse_mpd(handle, path, MPD_VERSION_R9);
        if (std::string(when) == "told before the stop")
            manager->shutdown();
        loop->run();
        EXPECT_EQ(storage().exists(stored), !running);
        EXPECT_EQ(fetches, running ? 1U : 0U);
    }
}

TEST_F(announcements, apply_around_a_bad_part)
{
    std::vector<fragment> fragments = fragments_of({tv, news});
    // An XML head with an element that is not closed: the part is found in the multipart body but
    // cannot be parsed. The announcement as a whole still answers true and the sound parts are
    // applied.
    fragments.front().body = "<?xml version=\"1.0\"?>\n<broken>";
    EXPECT_TRUE(apply(multipart(fragments)));
    EXPECT_EQ(handle_of(tv), -1);
    EXPECT_EQ(handle_of(news), 1);
    EXPECT_TRUE(log.contains("ERROR-FRAGMENT END"));
}

TEST_F(announcements, are_kept_on_request)
{
    const std::string copy = internal("service_discovery/sa_ota.txt");
    ASSERT_TRUE(announce({news}));
    // Checked before the setting is turned on, so the copy compared below was made by the second
    // announcement.
    EXPECT_FALSE(path_exists(copy));
    params.setSDEnableAnnouncementStorage(true);
    ASSERT_TRUE(announce({news}));
    EXPECT_EQ(read_file(copy), read_file(received_file));
}

TEST_F(announcements, that_cannot_be_persisted_are_taken_notified_and_timed)
{
    // The announcement is written before the limit takes hold, as the limit would cut this file
    // off too.
    received(multipart(fragments_of({valid_between(news, 0, start_time + 10)})));
    {
        // Holds file sizes to 16 bytes until the end of the block, so storing the table fails
        // while the services are taken. The limit is lifted before the clock moves on.
        const file_size_limit full_disk(16);
        EXPECT_TRUE(manager->processMultipartMimeUpdate(received_file));
    }
    EXPECT_EQ(notices(), "23");
    clock.advance(10s);
    EXPECT_EQ(notices(), "231");
    EXPECT_EQ(handle_of(news), -1);
}

TEST_F(announcements, a_bootstrap_file_gives_the_announcement_service_and_plans_nothing)
{
    ASSERT_TRUE(manager->processSdMultipartMime(received(multipart(fragments_of({news})))));
    EXPECT_EQ(notices(), "23");
    EXPECT_TRUE(manager->isAnnouncementServiceExists());
    download_service_description_type session;
    // The announcement service is held under handle 0, apart from the handles of 1 and up that the
    // announced services have in these tests.
    EXPECT_TRUE(manager->getServiceDescriptionDatabase()->get_download_service_description(0, session));
    // Neither the services' event nor the clean-up is planned. An announcement taken in the usual
    // way plans them, so the two ways in must not be joined without care.
    EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(sd_service_event_name));
    EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(cleanup_event));

    const std::string kept = internal("service_discovery/sa_bootstrap.txt");
    write_file(kept, "bootstrap");
    // One call drops both the record in memory and the kept file; either one left behind would let
    // the old bootstrap data live on.
    manager->deleteAnnouncementFileRecordAndBootStrapFile();
    EXPECT_FALSE(manager->isAnnouncementServiceExists());
    EXPECT_FALSE(path_exists(kept));
}

TEST_F(timed_events, open_and_end_a_service_once_however_often_it_was_announced)
{
    const service later = valid_between(news, start_time + 110, start_time + 210);
    ASSERT_TRUE(announce({later}));
    // Announced twice on purpose: the second must renew the planned event and not add one, or the
    // opening and the end would each be told twice.
    ASSERT_TRUE(announce({later}));
    notices();

    // The steps end at 109, 110, 209 and 210 s. The window is 110 to 210, so each edge is tested
    // one second early, where nothing is told, and on the second itself.
    clock.advance(109s);
    EXPECT_EQ(notices(), "");
    clock.advance(1s);
    EXPECT_EQ(notices(), "231");
    clock.advance(99s);
    EXPECT_EQ(notices(), "");
    clock.advance(1s);
    EXPECT_EQ(notices(), "231");
    EXPECT_EQ(handle_of(news), -1);
    EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(sd_service_event_name));
}

TEST_F(timed_events, keep_an_expired_service_for_its_reports_and_its_files_repair)
{
    const service reported = valid_between(dash_service("reported", 1), 0, start_time + 10);
    const service repaired = valid_between(file_service("repaired", 2), 0, start_time + 10);
    const service streamed = valid_between(dash_service("streamed", 3), 0, start_time + 10);
    // The handles follow the order of the list, 1 to 3, and the pending lists below use these
    // numbers.
    ASSERT_TRUE(announce({reported, repaired, streamed}));
    reporting->pending = {1};
    // The streamed service is listed with a pending repair and goes all the same: a repair keeps a
    // file service, while for a DASH service only its reports count.
    repair->pending = {2, 3};
    clock.advance(11s);
    EXPECT_EQ(handle_of(reported), 1);
    EXPECT_EQ(handle_of(repaired), 2);
    EXPECT_EQ(handle_of(streamed), -1);

    reporting->pending = repair->pending = {};
    // The new announcement does not name the kept services, and with no work pending nothing holds
    // them any longer, so they go at once.
    ASSERT_TRUE(announce({tv}));
    EXPECT_EQ(handle_of(reported), -1);
    EXPECT_EQ(handle_of(repaired), -1);
}

TEST_F(timed_events, remove_a_kept_service_once_as_its_last_pending_work_ends)
{
    const service reported = valid_between(file_service("reported", 1), 0, start_time + 10);
    const service repaired = valid_between(file_service("repaired", 2), 0, start_time + 10);
    const service back = valid_between(file_service("back", 3), 0, start_time + 10);
    const service lasting = file_service("lasting", 4);
    ASSERT_TRUE(announce({reported, repaired, back, lasting}));
    // The third has pending reports too and so outlives its end at 10 s. It must still be held
    // when the next announcement makes it valid again.
    reporting->pending = {1, 2, 3};
    repair->pending = {2};
    clock.advance(11s);
    for (const service& kept : {reported, repaired, back})
        ASSERT_NE(handle_of(kept), -1) << kept.id;
    // The third comes back to the announcement, valid again.
    ASSERT_TRUE(announce({reported, repaired, valid_between(back, 0, start_time + 1000), lasting}));
    notices();
    const auto monitor = std::make_shared<naming_monitor>();
    manager->registerMonitor(monitor);
    // Set to 0 after the announcement, which may ask for whole lists. From here on a count above 0
    // would mean that one ended service made the manager fetch everything that is pending.
    reporting->lists = repair->lists = 0;

    // Each row gives the pending work as it stands when the service numbered "ended" is told, then
    // what must follow. In the third row service 2 has left the reports but is still in {2} of the
    // repairs, so it stays; in the fourth that list is empty and it goes.
    const struct
    {
        std::list<std::uint32_t> reporting, repairing;
        std::uint32_t ended;
        const char* notice; ///< the kinds told, and below the services named
        const char* named;
        bool reported_kept, repaired_kept;
        const char* why;
    } steps[] = {
        {{2, 3}, {2}, 1, "231", "1 ", false, true, "the last report of the first has gone"},
        {{2, 3}, {2}, 1, "", nullptr, false, true, "told again: it has gone already"},
        {{3}, {2}, 2, "", nullptr, false, true, "its reports have ended, and a repair remains"},
        {{3}, {}, 2, "231", "2 ", false, false, "its last repair has ended"},
        {{}, {}, 3, "", nullptr, false, false, "valid again: not kept"},
        {{}, {}, 4, "", nullptr, false, false, "valid all along"},
        {{}, {}, 99, "", nullptr, false, false, "no such service"},
    };
    for (const auto& step : steps) {
        reporting->pending = step.reporting;
        repair->pending = step.repairing;
        monitor->named.clear();
        const auto written = stores_and_notices();
        // This only puts the work on the loop. The pending lists are set before it, and the loop
        // runs before anything is compared.
        manager->pendingActivityEnded(step.ended);
        loop->run();
        EXPECT_EQ(notices(), step.notice) << step.why;
        // The same name three times, once for each of the kinds 2, 3 and 1. A row without a name
        // compares the counts of stores and notices instead.
        if (step.named)
            EXPECT_THAT(monitor->named, ElementsAre(step.named, step.named, step.named)) << step.why;
        else
            EXPECT_EQ(stores_and_notices(), written) << step.why << ": nothing stored, nothing told";
        EXPECT_EQ(handle_of(reported) != -1, step.reported_kept) << step.why;
        EXPECT_EQ(handle_of(repaired) != -1, step.repaired_kept) << step.why;
        EXPECT_EQ(handle_of(back), 3) << step.why;
        EXPECT_EQ(handle_of(lasting), 4) << step.why;
    }
    EXPECT_EQ(reporting->lists + repair->lists, 0U) << "the components are asked about the service told alone";

    restart();
    EXPECT_EQ(handle_of(reported), -1) << "and the stored table knows it";
    EXPECT_EQ(handle_of(repaired), -1);
    EXPECT_EQ(handle_of(back), 3);
}

TEST_F(timed_events, drop_the_end_of_pending_work_told_after_the_stop)
{
    ASSERT_TRUE(announce({valid_between(news, 0, start_time + 10)}));
    reporting->pending = {1};
    clock.advance(11s);
    ASSERT_EQ(handle_of(news), 1);
    reporting->pending = {};
    notices();
    // The end is told while the manager still runs, but its turn on the loop comes after the
    // shutdown. It is the moment of running that counts, so it is dropped with one line in the
    // log.
    manager->pendingActivityEnded(1);
    manager->shutdown();
    loop->run();
    EXPECT_EQ(notices(), "");
    EXPECT_EQ(log.count("came after the stop, and is dropped"), 1U);
    EXPECT_EQ(handle_of(news), 1) << "nothing changed after the stop";
}

// A timer that fires once the stop has begun, before the manager is shut, finds the stop: it writes, deletes and tells
// nothing, and plans no timer again.
TEST_F(timed_events, a_timer_that_fires_as_the_stop_runs_writes_nothing)
{
    const std::string unused = internal("service_discovery/mpd_10.mpd");
    // Joins everything that a late timer could change: the table, the change log beside it and the
    // presence of the unused file. One comparison then covers all three.
    const auto stored = [&] {
        return read_file(storage().path_of(persist_file)) + "|" +
               read_file(change_log::folder() + persist_file + ".log") + "|" + (path_exists(unused) ? "unused" : "");
    };
    // The service's end, then the clean-up's tick with an unused file queued.
    std::uint64_t now = start_time;
    // After 11 s only the service's end at 10 s is due, as the clean-up comes at 20 s. In the
    // second round the service lasts 100 s, so after 21 s it is the clean-up alone that fires.
    for (const std::chrono::seconds fired_after : {11s, 21s}) {
        SCOPED_TRACE(fired_after.count());
        restart();
        write_file(unused, "plain copy");
        ASSERT_TRUE(announce({valid_between(news, 0, now + (fired_after < 20s ? 10 : 100))}));
        manager->setUnusedFileList({unused});
        notices();
        const std::string before = stored();
        {
            // The stop is held past its lock, where it clears the events, while the timer fires.
            log_gate gate("clearAllEvents() trying to acquire the lock", log_tag::ozu_sd, true);
            std::thread stopping([this] { manager->shutdown(); });
            // The answer is kept and asserted only after the join. An ASSERT that left the block
            // here would destroy a thread that can still be joined, and that ends the process.
            const bool held = gate.closed();
            clock.advance(fired_after);
            // Follows the test clock by hand, since the second round starts 11 s later and its
            // window must be reckoned from there.
            now += static_cast<std::uint64_t>(fired_after.count());
            loop->run();
            // Compared while the stop is still held, so what the shutdown does after the gate
            // opens cannot hide or cause a difference.
            EXPECT_EQ(stored(), before) << "nothing stored or deleted";
            gate.open();
            stopping.join();
            ASSERT_TRUE(held);
        }
        EXPECT_EQ(notices(), "");
        EXPECT_NE(handle_of(news), -1) << "nothing changed after the stop";
        EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(cleanup_event)) << "no timer after the stop";
    }
}

TEST_F(timed_events, services_that_end_in_one_second_end_together_and_one_kept_for_its_reports_ends_at_a_later_event)
{
    std::vector<service> ending;
    for (std::uint16_t n = 1; n <= 3; ++n)
        ending.push_back(valid_between(file_service("ending" + std::to_string(n), n), 0, start_time + 10));
    const service later = valid_between(file_service("later", 4), start_time + 30, start_time + 100);
    std::vector<service> all = ending;
    all.push_back(later);
    ASSERT_TRUE(announce(all));
    // Set before the three end, so the second of them finds its reports pending and is kept while
    // its neighbours go in the same event.
    reporting->pending = {2};
    notices();
    const std::string table = read_file(csw::base::reliable_data_storage::path_of(persist_file));

    clock.advance(11s);
    EXPECT_EQ(notices(), "231") << "one notice for the three";
    EXPECT_EQ(read_file(csw::base::reliable_data_storage::path_of(persist_file)), table)
        << "the removal is logged beside the table, which is not written whole";
    EXPECT_EQ(handle_of(ending[0]), -1);
    EXPECT_EQ(handle_of(ending[1]), 2) << "its reports are still to be sent";
    EXPECT_EQ(handle_of(ending[2]), -1);

    reporting->pending = {};
    // 11 + 20 = 31, past the opening of the other service at 30 s. That opening is also the first
    // event after the end at 10 s that may look at the kept service again.
    clock.advance(20s);
    EXPECT_EQ(notices(), "231");
    EXPECT_EQ(handle_of(ending[1]), -1) << "the opening of another looks at it again";
    EXPECT_EQ(handle_of(later), 4);
    restart();
    for (const service& ended : ending)
        EXPECT_EQ(handle_of(ended), -1) << ended.id << ": and the stored table knows it";
    EXPECT_EQ(handle_of(later), 4);
}

TEST_F(timed_events, look_again_at_a_few_of_the_services_kept_for_their_reports_and_each_no_sooner_than_20_s_on)
{
    // Each look at a kept service writes a line: many kept cost an event no more than a few looks.
    constexpr std::uint16_t kept = 64;
    std::vector<service> all;
    for (std::uint16_t n = 1; n <= kept; ++n) {
        all.push_back(valid_between(file_service("kept" + std::to_string(n), n), 0, start_time + 10));
        reporting->pending.push_back(n);
    }
    for (const std::uint16_t opening : {15, 35, 45, 66}) {
        // 100 is added to keep these numbers, 115 to 166, apart from the 1 to 64 of the kept
        // services.
        all.push_back(valid_between(file_service("opening" + std::to_string(opening), 100 + opening),
                                    start_time + opening, start_time + 1000));
    }
    ASSERT_TRUE(announce(all));
    notices();
    // Counts the lines written since the last call and clears the log, so each call covers one
    // step of the clock. The first bare call drops the lines of the set-up.
    const auto looks = [&] {
        const std::size_t count = log.count("anyActivityPendingForService --RR/FR activity is pending");
        log.clear();
        return count;
    };
    looks();
    // The components are asked about the services looked at, by their handles, and never for all that they hold.
    const auto asked = [&] {
        EXPECT_EQ(reporting->lists + repair->lists, 0U) << "a whole list asked for";
        // Both components are asked about the same services equally often; std::exchange() then
        // reads the count and sets it to 0 for the next step.
        EXPECT_EQ(repair->asked, reporting->asked);
        repair->asked = 0;
        return std::exchange(reporting->asked, 0);
    };
    reporting->lists = repair->lists = reporting->asked = repair->asked = 0;

    clock.advance(10s);
    EXPECT_EQ(looks(), kept) << "their end";
    EXPECT_EQ(asked(), kept);
    // The openings, from 15 s to 66 s.
    const struct
    {
        std::chrono::seconds after;
        bool reports_pending;
        std::size_t looked;
        const char* why;
    } openings[] = {
        {5s, true, 0, "within 20 s of their end"},
        {20s, true, 8, "the first eight, still kept"},
        {10s, false, 0, "within 20 s of the last question to the components"},
        {21s, false, 8, "the next eight, which go"},
    };
    for (const auto& opening : openings) {
        // Cleared from the third row on. At 45 s the work has ended but no service goes, because
        // none is looked at; the removal waits for the event at 66 s.
        if (!opening.reports_pending)
            reporting->pending.clear();
        clock.advance(opening.after);
        EXPECT_EQ(notices(), "231") << opening.why;
        EXPECT_EQ(looks(), opening.looked) << opening.why;
        EXPECT_EQ(asked(), opening.looked) << opening.why;
    }
    // The first eight were looked at while their reports were pending, and their turn has not come
    // round again. Numbers 9 to 16 had the second look and are the only ones gone.
    for (std::uint16_t n = 1; n <= kept; ++n)
        EXPECT_EQ(handle_of(all[n - 1]) == -1, n > 8 && n <= 16) << n;

    // A whole pass, as an announcement makes, looks at all of them.
    ASSERT_TRUE(announce({all.begin() + kept, all.end()}));
    for (std::uint16_t n = 1; n <= kept; ++n)
        EXPECT_EQ(handle_of(all[n - 1]), -1) << n;
}

TEST_F(timed_events, name_the_services_that_opened_or_ended_in_one_notice_to_every_monitor)
{
    std::vector<service> all;
    for (std::uint16_t n = 1; n <= 3; ++n)
        all.push_back(valid_between(file_service("ending" + std::to_string(n), n), 0, start_time + 10));
    all.push_back(valid_between(file_service("later", 4), start_time + 30, start_time + 100));
    all.push_back(file_service("lasting", 5));
    ASSERT_TRUE(announce(all));
    reporting->pending = {2};
    notices();
    const auto first = std::make_shared<naming_monitor>();
    const auto second = std::make_shared<naming_monitor>();
    manager->registerMonitor(first);
    manager->registerMonitor(second);

    clock.advance(11s);
    EXPECT_EQ(notices(), "231");
    // Number 2 is named although it is kept, since its validity ended as well. The three equal
    // entries are the kinds 2, 3 and 1 of the one event.
    EXPECT_THAT(first->named, ElementsAre("1 2 3 ", "1 2 3 ", "1 2 3 "));
    EXPECT_EQ(first->shared.size(), 1U) << "one set for the notices of one event";

    reporting->pending = {};
    // Only the names are cleared. The sets collected by both monitors stay from the first event
    // on, so the comparison at the end covers both events.
    first->named.clear();
    clock.advance(20s);
    EXPECT_EQ(notices(), "231");
    EXPECT_THAT(first->named, ElementsAre("2 4 ", "2 4 ", "2 4 ")) << "the opening, and the one kept for its reports";
    EXPECT_EQ(second->shared, first->shared);
}

TEST_F(timed_events, the_opening_of_one_service_costs_the_same_among_many_held)
{
    // Counted in allocations, which no machine's speed changes: the event of one service renews that service's event
    // alone, where a pass over every service would make an event for each.
    const auto allocations_of_an_opening = [&](std::uint16_t held) {
        clock.set_system_time({start_time, 0});
        storage().remove(persist_file);
        restart();
        std::vector<service> services;
        // Stops one short of held, as the opening service is the last of them: for 8 there are 7
        // lasting ones and 1 that opens.
        for (std::uint16_t n = 1; n < held; ++n)
            services.push_back(file_service("s" + std::to_string(n), n));
        services.push_back(valid_between(file_service("opening", held), start_time + 10, start_time + 1000));
        EXPECT_TRUE(announce(services));
        notices();
        // Goes to one second before the opening, so earlier work is not counted, and the step
        // after it covers the second of the opening alone.
        clock.advance(9s);
        const std::size_t before = allocations();
        clock.advance(1s);
        const std::size_t spent = allocations() - before;
        EXPECT_EQ(notices(), "231");
        return spent;
    };
    const std::size_t few = allocations_of_an_opening(8);
    const std::size_t many = allocations_of_an_opening(256);
    // 256 services are 32 times 8, so a cost that grew with their number would pass this bound,
    // while twice the small cost and 100 more leave room for chance differences.
    EXPECT_LT(many, 2 * few + 100) << few << " allocations among 8 services, " << many << " among 256";
}

TEST_F(timed_events, notify_a_start_that_falls_in_the_second_of_another_event)
{
    const service opening = valid_between(file_service("opening", 2), start_time + 10, start_time + 100);
    const service ending = valid_between(news, 0, start_time + 10);
    // Both are given pending work, so the ending service stays and no removal can cause the
    // notice. What is told at 10 s then has to come from the opening.
    reporting->pending = {1, 2};
    // Both orders are tried, because the start must be told whether its service comes before or
    // after the other one of the same second.
    for (const auto& services : {std::vector{opening, ending}, std::vector{ending, opening}}) {
        clock.set_system_time({start_time, 0});
        storage().remove(persist_file);
        restart();
        ASSERT_TRUE(announce(services));
        notices();
        clock.advance(11s);
        EXPECT_EQ(notices(), "231");
    }
}

TEST_F(timed_events, delete_ten_unused_files_every_20_seconds_newest_first)
{
    std::vector<std::string> unused;
    for (int number = 10; number < 35; ++number) {
        unused.push_back(internal(csw::base::concat("service_discovery/mpd_", number, ".mpd")));
        // Each file exists twice, in the reliable storage and as a plain copy at the same path,
        // and the clean-up has to delete both.
        ASSERT_TRUE(storage().store(unused.back(), "stored"));
        write_file(unused.back(), "plain copy");
    }
    // The list holds the oldest first, so after a deletion the first entries are the ones left: 15
    // left means that numbers 10 to 24 stand and 25 to 34 are gone.
    const auto expect_oldest = [&](int count) {
        std::vector<std::string> left;
        manager->getUnusedFileList(left);
        EXPECT_EQ(left, std::vector(unused.begin(), unused.begin() + count));
        for (int index = 0; index < 25; ++index) {
            EXPECT_EQ(storage().exists(unused[index]), index < count) << index;
            EXPECT_EQ(path_exists(unused[index]), index < count) << index;
        }
    };

    ASSERT_TRUE(announce({news}));
    clock.advance(5s);
    manager->setUnusedFileList(unused);
    // The announcement deletes ten at once, 25 to 15, and plans the next tick 20 s on, at 25 s. It
    // replaces the tick planned for 20 s by the first announcement.
    ASSERT_TRUE(announce({news}));
    expect_oldest(15);
    // 5 + 19 = 24 s: if the tick of 20 s were still planned, only 5 files would be left here. One
    // second later the renewed tick comes, and the next at 45 s takes the last five.
    clock.advance(19s); // past the tick that the first announcement had planned
    expect_oldest(15);
    clock.advance(1s);
    expect_oldest(5);
    clock.advance(20s);
    expect_oldest(0);

    // At 65 s the tick finds an empty list and still plans the next one, 65 + 20 = 85.
    clock.advance(20s);
    std::uint64_t next = 0;
    EXPECT_TRUE(manager->getScheduleTimeForGivenEvent(cleanup_event, next));
    EXPECT_EQ(next, start_time + 85);
    manager->removeEventFromEventScheduler(cleanup_event);
    EXPECT_FALSE(manager->isThereEventScheduledWithGivenName(cleanup_event));
    EXPECT_EQ(manager->addEventToEventScheduler(nullptr), 0u);
}

TEST_F(timed_events, delete_no_unused_file_outside_their_folder)
{
    const std::string outside = internal("other/victim");
    // The path begins with the right folder and then climbs out to other/climber, so comparing the
    // beginning of the path would not be enough to refuse it.
    const std::string climbing = internal("service_discovery/../other/climber");
    const std::string own = internal("service_discovery/mpd_7.mpd");
    const std::string elsewhere = files.internal_root() + "/elsewhere";
    for (const std::string& path : {outside, internal("other/climber"), own, elsewhere})
        write_file(path, "plain copy");
    ASSERT_TRUE(storage().store(own, "stored"));

    ASSERT_TRUE(announce({news}));
    manager->setUnusedFileList({outside, climbing, own, elsewhere});
    clock.advance(20s);

    std::vector<std::string> left;
    manager->getUnusedFileList(left);
    // The refused paths leave the list as well; kept there, they would come up again at each tick.
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(path_exists(own));
    EXPECT_TRUE(path_exists(outside));
    EXPECT_TRUE(path_exists(internal("other/climber")));
    EXPECT_TRUE(path_exists(elsewhere));
}

// A damaged or edited stored database may name another component's stored item as its unused file or its MPD.
TEST_F(timed_events, delete_no_stored_item_of_another_component)
{
    // Asks the manager anew on each call, since a restart in between gives another database and a
    // held reference would be to the old one.
    const auto database = [this]() -> sd_serviceDescriptionDatabase& {
        return static_cast<sd_serviceDescriptionDatabase&>(*manager->getServiceDescriptionDatabase());
    };
    const std::string victim = "victim_config.xml";
    const std::string own = internal("service_discovery/mpd_9.mpd");
    for (const std::string& name : {victim, own})
        ASSERT_TRUE(storage().store(name, "stored"));

    ASSERT_TRUE(announce({news}));
    manager->setUnusedFileList({victim, own});
    // The unused list was set in memory only. It is written to the table here so that the next
    // start reads the foreign name from there.
    ASSERT_TRUE(database().persistToServiceDescriptionDatabasePersistFile());
    EXPECT_EQ(restart(), 9);
    EXPECT_TRUE(storage().exists(victim));
    EXPECT_FALSE(storage().exists(own));

    const service ending = valid_between(dash_service("ending", 1), 0, start_time + 10);
    ASSERT_TRUE(announce({ending}));
    sd_serviceDescription stored;
    ASSERT_TRUE(database().getServiceDescription(handle_of(ending), stored));
    // Takes whichever of the two MPD records the service has. The reference is to the record's
    // pointer, so the change below is made through it.
    auto& mpd = stored._mpd ? stored._mpd : stored._mpdR12;
    ASSERT_TRUE(mpd);
    mpd->_physical_location = victim; // shared with the stored record
    // The end at 10 s removes the service, and its MPD with it. The name now points to the other
    // component's item, which must stay while the service goes.
    clock.advance(11s);
    EXPECT_EQ(handle_of(ending), -1);
    EXPECT_TRUE(storage().exists(victim));
}

} // namespace
} // namespace ozu::test

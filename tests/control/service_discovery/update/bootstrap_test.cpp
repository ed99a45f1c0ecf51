/*
 * Tests how the manager gets its bootstrap: over HTTP, from a side-loaded file or from broadcast,
 * and what each leaves behind. An activation puts work on `loop`; the fake `download` records the
 * request, and the test then supplies the answer, whose handling waits on the loop as well. A good
 * bundle makes the announcement service known to `sd`, while failures show in the component
 * states, the failed reason and the cache calls. A request id of 0 means that no request is under
 * way, which lets the next trigger ask again.
 */
#include "control/service_discovery/update/sd_bootstrap_http_callback.h"
#include "foundation/vkosal/error.h"
#include "tests/control/service_discovery/update/update_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <algorithm>
#include <filesystem>

namespace ozu::test {
namespace {

using bootstrap = update_fixture;

TEST_F(bootstrap, becoming_active_asks_once_on_the_loop_and_a_good_answer_gives_the_announcement_service)
{
    update->OZUInActiveState();
    EXPECT_THAT(download->requests(), IsEmpty()) << "the request is the loop's work";
    loop->run();
    ASSERT_EQ(download->requests().size(), 1u);
    const auto asked = download->requests()[0];
    EXPECT_EQ(asked.uri, params.bootstrap_uri);
    // This first fetch is not forced, unlike the fetch afresh that follows too many failed
    // captures.
    EXPECT_FALSE(asked.forced);
    EXPECT_EQ(asked.timeout, static_cast<std::int32_t>(params.getHTTPClientTimeout()));
    EXPECT_NE(update->bootstrapRequestId(), 0u);

    // The id is still set from the first request, so a second activation must not send another.
    update->OZUInActiveState();
    loop->run();
    EXPECT_EQ(download->requests().size(), 1u) << "one request at a time";

    download->answer(200, bundle());
    loop->run();
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    EXPECT_EQ(update->bootstrapRequestId(), 0u);
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_bootstrap_temp.txt")));
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_bootstrap.txt"))) << "storage is off";
    // The clock has not moved since the answer, so the plan is exactly one wakeup duration from
    // now.
    EXPECT_EQ(planned_capture(), now() + update->getAnnouncementCaptureWakeupDuration());
    EXPECT_THAT(states(), IsEmpty());
    EXPECT_THAT(packets.sub_packet_ids(3), ElementsAre(0, 1, 2)) << "the answer, its reception and its parsing";
}

TEST_F(bootstrap, a_folder_where_the_stored_database_belongs_is_moved_aside_and_every_start_goes_on)
{
    const std::string stored = csw::base::reliable_data_storage::path_of("service_discovery_persist.xml");
    // Creating the path with a folder inside makes the stored file's own path a folder that is not
    // empty, which a plain remove cannot delete.
    std::filesystem::create_directories(stored + "/inside");
    // The first start moves the folder and logs it once. The second finds a file in its place and
    // must log nothing, hence the expected counts 1 and 0 with the log cleared in between.
    for (int start = 0; start < 2; ++start) {
        restart();
        become_active();
        download->answer(200, bundle());
        loop->run();
        EXPECT_TRUE(sd->isAnnouncementServiceExists()) << start;
        EXPECT_THAT(states(), IsEmpty()) << start;
        EXPECT_EQ(log.count("is moved aside to " + stored + ".aside"), start == 0 ? 1U : 0U);
        log.clear();
    }
    EXPECT_TRUE(path_exists(stored + ".aside/inside"));
    // No answer is given after this restart, so the announcement service can come only from the
    // stored database.
    restart();
    EXPECT_TRUE(sd->isAnnouncementServiceExists()) << "stored again";

    // A second folder in the place, while a file stands aside, is moved aside too.
    std::filesystem::remove_all(stored + ".aside");
    // A plain file now holds the name that the folder is to be moved to.
    write_file(stored + ".aside", "an older one");
    std::filesystem::remove(stored);
    std::filesystem::create_directories(stored + "/again");
    write_file(stored + "/again/x", "x");
    for (int start = 0; start < 2; ++start) {
        restart();
        become_active();
        download->answer(200, bundle());
        loop->run();
        EXPECT_TRUE(sd->isAnnouncementServiceExists()) << start;
        EXPECT_EQ(log.count("can be neither deleted nor moved aside"), 0U) << start;
        log.clear();
    }
    // The path lies inside the folder moved aside, so the older file of that name must have given
    // way to it.
    EXPECT_TRUE(path_exists(stored + ".aside/again"));
    EXPECT_TRUE(std::filesystem::is_regular_file(stored));
    restart();
    EXPECT_TRUE(sd->isAnnouncementServiceExists()) << "stored again after the second folder";

    // Where nothing can be written, the announcement service is kept in memory, with a line.
    sd->deleteAnnouncementFileRecordAndBootStrapFile();
    // The bundle is put in place before the fault is set, so the fault meets only the writes made
    // while the bundle is processed.
    const std::string file = received(bundle());
    csw::base::file::set_write_fault(VKOSAL_EIO);
    // Processing succeeds although storing fails: the failed write costs only the next start its
    // stored copy, and shows as a log line.
    EXPECT_TRUE(sd->processSdMultipartMime(file));
    csw::base::file::set_write_fault(0);
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    EXPECT_EQ(log.count("persistToServiceDescriptionDatabasePersistFile Failed"), 1U);
}

TEST_F(bootstrap, a_processed_file_is_kept_while_announcement_storage_is_on)
{
    params.setSDEnableAnnouncementStorage(true);
    become_active();
    download->answer(200, bundle());
    loop->run();
    EXPECT_EQ(read_file(internal("service_discovery/sa_bootstrap.txt")), bundle());

    update->deleteBootStrapFile();
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_bootstrap.txt")));
    // The second call finds no file and must still run to its end, so the closing log line is
    // counted twice.
    update->deleteBootStrapFile();
    EXPECT_EQ(log.count("deleteBootStrapFile() leaving"), 2u) << "a missing file is no error";
}

// One way for the bootstrap request to fail, and what the manager must make of it.
struct failure_case
{
    const char* name;
    // Run on the fake download after the activation, when the request is already waiting for its
    // outcome.
    std::function<void(fake_unicast_download&)> outcome;
    std::uint32_t reason;
    // True only where a 200 answer came with a body that is refused; the other outcomes bring no
    // body to distrust.
    bool clears_cache;
};

class bootstrap_failure : public update_fixture, public testing::WithParamInterface<failure_case>
{};

TEST_P(bootstrap_failure, fails_the_component_with_its_reason)
{
    ASSERT_TRUE(sd->processSdMultipartMime(received(bundle())));
    // An announcement service that is known already is captured, not asked for: forget it, keep the stored file.
    sd->deleteAnnouncementFileRecordAndBootStrapFile();
    // Stands for the file kept from an earlier bootstrap, to show whether the failure deletes it.
    write_file(internal("service_discovery/sa_bootstrap.txt"), "old");
    become_active();
    GetParam().outcome(*download);
    loop->run();
    // Exactly one state: the failure is reported once.
    EXPECT_THAT(states(), ElementsAre(COMPONENT_FAILED));
    EXPECT_EQ(update->getFailedReason(), GetParam().reason);
    EXPECT_EQ(update->bootstrapRequestId(), 0u);
    EXPECT_FALSE(sd->isAnnouncementServiceExists());
    // For a refused file this test leaves open what becomes of the kept file; for the other
    // reasons it must be gone.
    if (GetParam().reason != bootstrap_file_refused) {
        EXPECT_FALSE(path_exists(internal("service_discovery/sa_bootstrap.txt")));
    }
    EXPECT_EQ(download->cache_calls().size(), GetParam().clears_cache ? 1u : 0u);
}

// 404 and 304 share a reason, since anything but 200 counts as a failure, even "not modified". The
// last lambda turns `name` into the test's suffix, so each name must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    outcomes, bootstrap_failure,
    testing::Values(
        failure_case{"not_found", [](auto& web) { web.answer(404, ""); }, bootstrap_answer_not_200, false},
        failure_case{"not_modified", [](auto& web) { web.answer(304, ""); }, bootstrap_answer_not_200, false},
        failure_case{"not_sent", [](auto& web) { web.not_sent(3); }, bootstrap_request_not_sent, false},
        failure_case{"unparsable", [](auto& web) { web.answer(200, "no bundle"); }, bootstrap_file_refused, true}),
    [](const testing::TestParamInfo<failure_case>& test) { return std::string(test.param.name); });

TEST_F(bootstrap, a_refused_body_clears_the_cached_answer_of_the_bootstrap_uri)
{
    become_active();
    download->answer(200, "no bundle");
    loop->run();
    // The bootstrap is asked for unforced, so a bad answer left in the cache could be handed out
    // again.
    EXPECT_THAT(download->cache_calls(), ElementsAre("clear " + params.bootstrap_uri));
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_bootstrap_temp.txt")));
}

TEST_F(bootstrap, while_roaming_asks_over_any_network_with_the_default_access_point_and_else_fails)
{
    const auto services = std::make_shared<fake_service_manager>();
    services->plmn_roaming = OUT_OF_NETWORK;
    // The service manager is put in place before the activation, which decides on the network as
    // it asks.
    components.service_manager = services;
    params.setNetworkConstraintForADP("LTE");
    become_active();
    ASSERT_EQ(download->requests().size(), 1u);
    // Roaming with the default access point overrides the configured "LTE".
    EXPECT_EQ(download->requests()[0].constraint, "ANY");

    restart();
    params.setSDAccessPointName("sd.operator.example");
    become_active();
    // The count stays at 1: with an access point of its own, the roaming device sends no second
    // request and fails instead.
    EXPECT_EQ(download->requests().size(), 1u);
    EXPECT_THAT(states(), ElementsAre(COMPONENT_FAILED));
    EXPECT_EQ(update->getFailedReason(), bootstrap_request_not_sent);
    EXPECT_EQ(update->bootstrapRequestId(), 0u);
}

TEST_F(bootstrap, an_answer_that_cannot_be_written_lets_the_next_trigger_ask_again)
{
    become_active();
    // A folder where the file should go.
    std::filesystem::create_directories(internal("service_discovery/sa_bootstrap_temp.txt/x"));
    // The answer itself is good, but its file cannot be written over a folder that holds
    // something. That is no failure of the component: no state is reported, the id returns to 0
    // and the next trigger asks again.
    download->answer(200, bundle());
    loop->run();
    EXPECT_THAT(states(), IsEmpty());
    EXPECT_EQ(update->bootstrapRequestId(), 0u);
    update->initiateActionsForCapturingAnnouncementFileCapture();
    EXPECT_EQ(download->requests().size(), 2u);
}

TEST_F(bootstrap, a_request_that_does_not_go_out_lets_the_next_trigger_ask_again)
{
    // The fake refuses the request, and `requests` does not list it: after the second trigger the
    // count is 1, not 2.
    download->accept = false;
    become_active();
    EXPECT_EQ(update->bootstrapRequestId(), 0u);
    download->accept = true;
    update->initiateActionsForCapturingAnnouncementFileCapture();
    EXPECT_EQ(download->requests().size(), 1u);

    // Cleared before the restart, so that the new manager has no URI from the beginning. This too
    // leaves the component's state alone.
    params.bootstrap_uri.clear();
    restart();
    become_active();
    EXPECT_EQ(update->bootstrapRequestId(), 0u) << "nothing can be asked without a URI";
    EXPECT_THAT(states(), IsEmpty());
}

TEST_F(bootstrap, a_side_loaded_file_replaces_the_request_and_stays_for_the_next_activation)
{
    // Side-loaded files lie directly in the internal folder, not in `service_discovery`, where the
    // manager keeps its own.
    const std::string side_loaded = internal("sa_bootstrap.txt");
    write_file(side_loaded, bundle());
    become_active();
    EXPECT_THAT(download->requests(), IsEmpty());
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    EXPECT_EQ(read_file(side_loaded), bundle());
    EXPECT_FALSE(path_exists(internal("service_discovery/sa_bootstrap_temp.txt")));
    EXPECT_TRUE(log.contains("Bootstrap file is already available on the sd card"));

    // With the record gone, the file has to be read again, although it has not changed.
    sd->deleteAnnouncementFileRecordAndBootStrapFile();
    become_active();
    EXPECT_TRUE(sd->isAnnouncementServiceExists()) << "processed again at every activation";
}

// At every activation the side-loaded file is looked at again, but read as a bootstrap only when it is not the one
// taken before: its size, the time it was written and its digest, while the announcement service it gave is known.
TEST_F(bootstrap, an_activation_reads_an_unchanged_side_loaded_file_no_further)
{
    namespace fs = std::filesystem;
    const std::string side_loaded = internal("sa_bootstrap.txt");
    // Both texts are log lines used as probes: `parsed` shows that a bundle was handed to the
    // parser, `taken` that the file was copied for it.
    const std::string parsed = "sd_manager::processSdMultipartMime entering";
    const std::string taken = "handleSideLoadedBootstrapFile() Copying the BootStrap file";
    params.setSDEnableAnnouncementStorage(true);
    write_file(side_loaded, bundle());
    become_active();
    ASSERT_EQ(log.count(parsed), 1u);
    ASSERT_TRUE(sd->isAnnouncementServiceExists());

    // Activates afresh. The planned capture is removed because a pending one would stay, and the
    // clock moves 10 s so that the new plan differs from the old. The log is cleared first, so
    // later counts cover this activation alone.
    const auto again = [&] {
        log.clear();
        sd->removeEventFromEventScheduler("CaptureOnceEvent");
        clock.advance(10s);
        become_active();
    };
    for (int round = 0; round < 3; ++round) {
        again();
        EXPECT_EQ(log.count(parsed), 0u) << round;
        EXPECT_EQ(log.count(taken), 0u) << "not even copied";
        EXPECT_TRUE(log.contains("Bootstrap file is already available on the sd card"));
        EXPECT_TRUE(sd->isAnnouncementServiceExists());
        EXPECT_EQ(planned_capture(), now() + update->getAnnouncementCaptureWakeupDuration()) << "captured as before";
        EXPECT_THAT(download->requests(), IsEmpty());
    }
    // The kept copy goes while the side-loaded file stays the same: the activation must put the
    // copy back without parsing anything.
    fs::remove(internal("service_discovery/sa_bootstrap.txt"));
    again();
    EXPECT_EQ(log.count(parsed), 0u);
    EXPECT_EQ(read_file(internal("service_discovery/sa_bootstrap.txt")), bundle()) << "the stored copy is kept";

    // Each change breaks one condition for skipping the file and leaves the others as they are, so
    // that no check can stand in for another.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"other bytes of the same size, at the same time",
         [&] {
             const auto written = fs::last_write_time(side_loaded);
             std::string content = read_file(side_loaded);
             // Flipping the lowest bit of the middle byte keeps the size. With the old write time
             // restored below, only the digest can tell the files apart.
             content[content.size() / 2] ^= 1;
             write_file(side_loaded, content);
             fs::last_write_time(side_loaded, written);
         }},
        {"the same bytes, written again",
         [&] { fs::last_write_time(side_loaded, fs::last_write_time(side_loaded) + 1s); }},
        {"the announcement record deleted", [&] { sd->deleteAnnouncementFileRecordAndBootStrapFile(); }},
        {"a bootstrap from broadcast between",
         [&] {
             const std::string from_air = internal("service_discovery/from_air.txt");
             write_file(from_air, bundle());
             update->postBroadCastDownloadedBootstrapFile(from_air);
             loop->run();
         }},
    };
    // The first `again` takes the fresh file as the known one, then the change is made. The second
    // `again` clears the log before it activates, so a parse caused by the change itself, as with
    // the one from broadcast, is not counted.
    for (const auto& [name, change] : changes) {
        write_file(side_loaded, bundle());
        again();
        change();
        again();
        EXPECT_EQ(log.count(parsed), 1u) << name;
    }
}

// A small bootstrap and a small announcement take no block of the size that the heap serves apart (128 KiB): once one
// such block is freed, the heap stops giving memory back.
TEST_F(bootstrap, a_small_bootstrap_and_announcement_take_small_blocks)
{
    // 128 shifted left by 10 is 131072 bytes. The comparisons are strict, so a block of exactly
    // this size fails too.
    constexpr std::size_t apart = std::size_t{128} << 10;
    write_file(internal("sa_bootstrap.txt"), bundle());
    start_measuring_blocks();
    become_active();
    EXPECT_LT(stop_measuring_blocks(), apart) << "the first activation";
    ASSERT_TRUE(sd->isAnnouncementServiceExists());

    // The announcement is built and written before the measuring starts, so the test's own blocks
    // are not counted.
    fd_params record;
    record.location = received(bundle({file_service("news", 1), file_service("sport", 2)}));
    start_measuring_blocks();
    // Called directly and not through the loop, so the work of this call falls between start and
    // stop.
    EXPECT_TRUE(update->handleProcessMultipartMimeUpdate(0, "text", record));
    EXPECT_LT(stop_measuring_blocks(), apart) << "the announcement";
}

TEST_F(bootstrap, a_capture_option_queued_before_the_activation_does_not_ask_ahead_of_the_side_loaded_file)
{
    write_file(internal("sa_bootstrap.txt"), bundle());
    // The option comes from another thread and is on the loop before the activation's work.
    update->getAnnouncementFileCaptureOptionObserver()->update(announcementFileCaptureOption::unicast);
    become_active();
    const auto requests = download->requests();
    // Other requests are allowed, since the unicast option may ask for the announcement; only the
    // bootstrap URI must not appear.
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [&](const auto& asked) { return asked.uri == params.bootstrap_uri; }));
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    EXPECT_EQ(update->currentCaptureHandlerName(), "UC");
}

// A side-loaded file takes the place of the request even when it is bad: nothing is fetched
// instead, no failure is reported, and the file is left where it is.
TEST_F(bootstrap, a_bad_side_loaded_file_changes_no_state)
{
    write_file(internal("sa_bootstrap.txt"), "no bundle");
    become_active();
    EXPECT_THAT(download->requests(), IsEmpty());
    EXPECT_THAT(states(), IsEmpty());
    EXPECT_FALSE(sd->isAnnouncementServiceExists());
    EXPECT_TRUE(path_exists(internal("sa_bootstrap.txt")));
}

TEST_F(bootstrap, a_file_from_broadcast_updates_the_cache_and_is_removed_whatever_its_content)
{
    become_active();
    const std::string good = internal("service_discovery/from_air.txt");
    write_file(good, bundle());
    update->postBroadCastDownloadedBootstrapFile(good);
    loop->run();
    EXPECT_TRUE(sd->isAnnouncementServiceExists());
    // The cache is handed the delivered file itself, by its path, so this must happen before the
    // file is removed.
    EXPECT_THAT(download->cache_calls(), ElementsAre("update " + params.bootstrap_uri + ' ' + good));
    EXPECT_FALSE(path_exists(good));

    sd->deleteAnnouncementFileRecordAndBootStrapFile();
    write_file(good, "no bundle");
    update->postBroadCastDownloadedBootstrapFile(good);
    loop->run();
    EXPECT_FALSE(sd->isAnnouncementServiceExists());
    // Still the one call from the good file: refused content from broadcast neither updates nor
    // clears the cached answer. It does not fail the component either, unlike a refused HTTP body.
    EXPECT_EQ(download->cache_calls().size(), 1u);
    EXPECT_THAT(states(), IsEmpty());
    EXPECT_FALSE(path_exists(good));
}

TEST_F(bootstrap, answers_reach_nobody_once_the_manager_has_gone)
{
    become_active();
    // Taken before the teardown, so that the test still holds the callback once the manager is
    // gone.
    const auto request = download->requests().back();
    update->shutdown();
    update->reset();
    // The component table and the fixture each hold the manager, so both must let go before it can
    // be destroyed.
    components.sd_update_manager.reset();
    update.reset();
    // Drops what the stop itself may have reported, leaving only what the late answers cause.
    reports.clear();
    http_response response;
    // With a living manager, a 404 would report COMPONENT_FAILED, so silence here shows that the
    // answer reached nobody.
    response.statusCode = 404;
    request.callback->http_get_response(response, 1);
    request.callback->http_getrequest_notInitiated(1, 1);
    // Runs whatever the two late calls may have put on the loop, so that a report made there would
    // be seen.
    loop->run();
    EXPECT_THAT(reports.reports(), IsEmpty());
}

} // namespace
} // namespace ozu::test

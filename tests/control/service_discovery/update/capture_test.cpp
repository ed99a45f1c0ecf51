#include "control/service_discovery/update/fd_callback_service_discovery.h"
#include "control/service_discovery/update/sd_capture_scheduler.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/error.h"
#include "tests/control/service_discovery/update/update_fixture.h"
#include "tests/support/foundation/file_opens.h"
#include "tests/support/foundation/stored_layout.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

namespace ozu::test {
namespace {

constexpr std::uint32_t wakeup = 900;
constexpr std::uint32_t wait_time = 60;

std::string gzip(const std::string& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string stored_count()
{
    std::string text;
    csw::base::reliable_data_storage::get_instance().retrieve("timeout_counter.txt", text, UINT64_MAX);
    return text;
}

/// Broadcast capture chosen, the announcement service known and the middleware active: the first capture has been
/// asked for and the gateway's calls so far taken.
class capture : public update_fixture
{
protected:
    capture()
    {
        params.setDeviceTypeWakeUpDurationMap({});
        params.setServiceDiscoveryWakeupDuration(wakeup);
        params.setUnicastServiceDiscoveryWakeupDuration(wakeup);
        params.setServiceDiscoveryFileReceiveWaitTime(wait_time);
        EXPECT_TRUE(sd->processSdMultipartMime(received(bundle())));
        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s);
        gateway->take();
        reports.clear();
    }

    std::shared_ptr<fd_callback_interface> callback() { return gateway->callback_of("serviceDiscovery"); }

    fd_params delivered(const std::string& content, const std::string& type = "text")
    {
        fd_params params_of_file;
        params_of_file.location = received(content, "announcement.txt");
        params_of_file.content_type = type;
        return params_of_file;
    }

    bool timeout_planned() { return sd->isThereEventScheduledWithGivenName("CaptureOnceTimeoutEvent"); }

    /// Lets the planned time-out expire, and stops once its handling waits on the loop, before it has run there.
    void expire_time_out()
    {
        for (std::uint32_t second = 0; timeout_planned() && second <= wait_time; ++second) {
            clock.jump(1s);
            while (timeout_planned() && loop->run_one()) {
            }
        }
        ASSERT_FALSE(timeout_planned());
    }
    std::int32_t handle_of(const std::string& name)
    {
        return sd->getServiceDescriptionDatabase()->getServiceHandle("urn:example:" + name);
    }
    /// The announcement of the service alone taken, and its MPD served once: gives the MPD's stored item.
    std::string announced_and_served(const service& streamed)
    {
        callback()->file_available(delivered(bundle({streamed})));
        loop->run();
        EXPECT_EQ(served_mpd(streamed), streamed.mpd);
        return stored_item(".mpd", streamed.mpd);
    }
    /// What `set_read_fault` spares to fail the reads of `stored` alone: every file stored now but that one, and the
    /// note of the files that a start could not read.
    std::vector<std::string> every_file_but(const std::string& stored) const
    {
        std::vector<std::string> spared{std::string("/") + persisted::unreadable_files_note};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(files.root()))
            if (entry.is_regular_file() && entry.path().filename() != std::filesystem::path(stored).filename())
                spared.push_back("/" + entry.path().filename().string());
        return spared;
    }
    /// A start at which every read of a file fails with an I/O error, but those of the files `spared`.
    void start_with_read_faults(const std::vector<std::string>& spared)
    {
        csw::base::file::set_read_fault(VKOSAL_EIO, spared);
        restart();
        csw::base::file::set_read_fault(0);
    }
    /// Where a lookup of the service's MPD puts its plain copy, whether or not it makes one.
    std::string plain_mpd(const service& streamed)
    {
        std::string uri, path;
        const auto services = sd->getServiceDescriptionDatabase();
        services->get_mpd(services->getServiceHandle(streamed.id), uri, path, MPD_VERSION_R9);
        return path;
    }
};

TEST_F(update_fixture, a_capture_over_broadcast_stops_the_last_captures_once_and_plans_its_time_out_and_the_next)
{
    params.setServiceDiscoveryFileReceiveWaitTime(wait_time);
    ASSERT_TRUE(sd->processSdMultipartMime(received(bundle())));
    // No stored database was restored at this start, so what the file delivery marks as received is forgotten first.
    EXPECT_THAT(gateway->take(), ElementsAre("fd_register serviceDiscovery serviceDiscoveryPackageName 0 0 1 0 []",
                                             "delete_file_ext serviceDiscovery 0 []"));
    select(announcementFileCaptureOption::broadcast);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "not active";
    const std::uint64_t started = now();
    become_active();
    EXPECT_THAT(gateway->take(), IsEmpty()) << "after a pause";
    EXPECT_EQ(planned_capture(), started + update->getAnnouncementCaptureWakeupDuration());
    clock.advance(1s);
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"));
    std::uint64_t timeout = 0;
    EXPECT_TRUE(sd->getScheduleTimeForGivenEvent("CaptureOnceTimeoutEvent", timeout));
    EXPECT_EQ(timeout, now() + wait_time);
}

TEST_F(capture, a_delivered_announcement_is_applied_removed_and_followed_by_the_idle_notice)
{
    stored_count();
    const fd_params plain = delivered(bundle({file_service("tv", 2)}));
    callback()->file_available(plain);
    loop->run();
    EXPECT_GE(handle_of("tv"), 0);
    EXPECT_FALSE(path_exists(plain.location));
    EXPECT_THAT(reports.activity(), ElementsAre(false));
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []"));
    EXPECT_FALSE(timeout_planned());
    EXPECT_EQ(stored_count(), "0");

    const fd_params compressed = delivered(gzip(bundle({file_service("radio", 3)})), "application/x-gzip");
    callback()->file_available(compressed);
    loop->run();
    EXPECT_GE(handle_of("radio"), 0);
    EXPECT_FALSE(path_exists(compressed.location));
    EXPECT_FALSE(path_exists(internal("sa_ota_uncompressed.txt")));
}

TEST_F(capture, an_announcement_that_does_not_inflate_or_parse_is_refused_and_still_ends_in_the_idle_notice)
{
    const fd_params not_gzip = delivered(bundle({file_service("tv", 2)}), "application/x-gzip");
    callback()->file_available(not_gzip);
    loop->run();
    EXPECT_LT(handle_of("tv"), 0);
    EXPECT_FALSE(path_exists(not_gzip.location)) << "deleted, as it would fail again";
    EXPECT_TRUE(log.contains("file_uncompress() fails to uncompress file "));

    // Past the limit of what an announcement may inflate to.
    const fd_params bomb = delivered(gzip(std::string((64u << 20) + 1, 'a')), "application/x-gzip");
    callback()->file_available(bomb);
    loop->run();
    EXPECT_FALSE(path_exists(bomb.location)) << "deleted, as one that does not inflate";
    EXPECT_FALSE(path_exists(internal("sa_ota_uncompressed.txt")));

    const fd_params unparsable = delivered("no bundle");
    callback()->file_available(unparsable);
    loop->run();
    EXPECT_FALSE(path_exists(unparsable.location));
    EXPECT_THAT(reports.activity(), ElementsAre(false, false, false));
}

TEST_F(capture, an_announcement_that_does_not_inflate_is_not_taken_again_at_the_next_start)
{
    // The file delivery marks it as received before service discovery sees it; at the next start the capture hears
    // only that, with the file's path.
    const fd_params damaged = delivered(std::string("\x1f\x8b") + "cut short", "application/x-gzip");
    callback()->file_available(damaged);
    loop->run();
    EXPECT_EQ(log.count("file_uncompress() fails to uncompress file "), 1U);
    restart();
    select(announcementFileCaptureOption::broadcast);
    become_active();
    clock.advance(1s);
    gateway->take();
    reports.clear();
    callback()->file_previously_downloaded("serviceDiscovery", 0, "sa.txt", damaged.location);
    loop->run();
    EXPECT_EQ(log.count("file_uncompress() fails to uncompress file "), 1U) << "not inflated again";
    EXPECT_EQ(log.count("was never applied to the service description database"), 0U);
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []"));
    EXPECT_THAT(reports.activity(), ElementsAre(false));
}

TEST_F(capture, a_time_out_stops_the_capture_counts_across_restarts_and_falls_back_on_unicast)
{
    clock.advance(std::chrono::seconds(wait_time));
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []"));
    EXPECT_EQ(stored_count(), "1");
    ASSERT_EQ(download->requests().size(), 1u);
    EXPECT_EQ(download->requests()[0].uri, params.service_discovery_uri);
    EXPECT_TRUE(download->requests()[0].forced);

    restart();
    select(announcementFileCaptureOption::broadcast);
    become_active();
    clock.advance(1s + std::chrono::seconds(wait_time));
    EXPECT_EQ(stored_count(), "2");
}

TEST_F(capture, a_stored_count_that_is_not_a_count_below_the_largest_counts_from_0)
{
    for (const char* stored : {"-5", "-1", "2147483647", "99999999999", "2x", ""}) {
        csw::base::reliable_data_storage::get_instance().store("timeout_counter.txt", stored);
        restart();
        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s + std::chrono::seconds(wait_time));
        EXPECT_EQ(stored_count(), "1") << "stored: " << stored;
    }

    // A damaged file is told as such, at the level of errors, and counts from 0 too.
    csw::base::reliable_data_storage::get_instance().store("timeout_counter.txt", "2");
    const std::string path = csw::base::reliable_data_storage::path_of("timeout_counter.txt");
    ozu::test::write_file(path, ozu::test::read_file(path) + "7");
    const ozu::test::capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    restart();
    select(announcementFileCaptureOption::broadcast);
    become_active();
    clock.advance(1s + std::chrono::seconds(wait_time));
    EXPECT_EQ(stored_count(), "1");
    EXPECT_EQ(log.count("The stored timeout counter timeout_counter.txt is damaged: its MD5 does not match"), 1U);
}

TEST_F(capture, a_stored_count_of_any_version_is_counted_on)
{
    for (const auto& layout : ozu::test::stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        csw::base::reliable_data_storage::get_instance().store("timeout_counter.txt", "1");
        ozu::test::restamp_versions("timeout_counter.txt", layout.minor, layout.major);
        const ozu::test::capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        restart();
        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s + std::chrono::seconds(wait_time));
        EXPECT_EQ(stored_count(), "2");
        EXPECT_EQ(log.count("timeout_counter.txt"), 0U);
    }
}

TEST_F(capture, the_last_allowed_failure_resets_the_count_and_fetches_the_bootstrap_afresh_once)
{
    for (int failures = 1; failures <= 3; ++failures) {
        if (failures > 1) {
            update->initiateAnnouncementFileCapture();
            clock.advance(1s);
        }
        clock.advance(std::chrono::seconds(wait_time));
    }
    EXPECT_EQ(stored_count(), "0");
    const auto failed = packets.payloads(announcement_packet, 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(static_cast<int>(failed[0][failed[0].size() - 9]), 3) << "the retries";
    EXPECT_TRUE(sd->isThereEventScheduledWithGivenName("BootstrapRefetch"));
    const std::size_t fetches = download->requests().size();
    clock.advance(5s);
    ASSERT_EQ(download->requests().size(), fetches + 1);
    EXPECT_EQ(download->requests().back().uri, params.bootstrap_uri);
    EXPECT_TRUE(download->requests().back().forced);
    EXPECT_FALSE(sd->isThereEventScheduledWithGivenName("BootstrapRefetch"));
}

TEST_F(capture, a_time_out_that_waits_for_the_loop_behind_the_file_or_a_new_capture_is_dropped)
{
    params.setServiceDiscoveryNumberOfRetries(1); // a counted failure would fetch the bootstrap afresh
    const auto sd_callback = std::dynamic_pointer_cast<fd_callback_ServiceDiscovery>(callback());
    ASSERT_TRUE(sd_callback);

    // The time-out expires while the file is on its way to the loop.
    expire_time_out();
    callback()->file_available(delivered(bundle({file_service("tv", 2)})));
    loop->run();
    EXPECT_GE(handle_of("tv"), 0);
    EXPECT_EQ(stored_count(), "0");
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []"));
    EXPECT_THAT(download->requests(), IsEmpty());
    EXPECT_FALSE(sd->isThereEventScheduledWithGivenName("BootstrapRefetch"));

    // The next time-out expires just as the capture after it is asked for; that one goes on.
    sd_callback->scheduleTimer();
    expire_time_out();
    sd_callback->removeTheAnnouncementCaptureTimeOutEventTimer();
    sd_callback->scheduleTimer();
    loop->run();
    EXPECT_EQ(stored_count(), "0");
    EXPECT_THAT(download->requests(), IsEmpty());
    EXPECT_TRUE(timeout_planned());

    clock.advance(std::chrono::seconds(wait_time + 1));
    EXPECT_EQ(download->requests().size(), 1U) << "its own time-out ends it";
    EXPECT_TRUE(sd->isThereEventScheduledWithGivenName("BootstrapRefetch"));
}

TEST_F(capture, service_errors_1_100_and_101_end_the_capture_without_counting)
{
    for (const std::uint32_t code : {1u, 100u, 101u}) {
        callback()->service_error("serviceDiscovery", 0, code, "");
        loop->run();
        EXPECT_FALSE(timeout_planned());
        update->initiateAnnouncementFileCapture();
        clock.advance(1s);
    }
    EXPECT_EQ(stored_count(), "");
    EXPECT_EQ(download->requests().size(), 3u);
    callback()->service_error("serviceDiscovery", 0, 1002, "");
    loop->run();
    EXPECT_EQ(stored_count(), "1");
}

TEST_F(capture, an_error_after_the_capture_has_ended_counts_for_nothing)
{
    params.setServiceDiscoveryNumberOfRetries(2); // a second counted failure would fetch the bootstrap afresh

    // The error reaches the loop behind the file: the capture has succeeded.
    callback()->file_available(delivered(bundle({file_service("tv", 2)})));
    callback()->service_error("serviceDiscovery", 0, 1002, "tmgi deactivated");
    loop->run();
    EXPECT_GE(handle_of("tv"), 0);
    EXPECT_EQ(stored_count(), "0");
    EXPECT_THAT(download->requests(), IsEmpty());

    // Two errors of one capture end it once: one failure, one fetch over unicast.
    update->initiateAnnouncementFileCapture();
    clock.advance(1s);
    gateway->take();
    callback()->service_error("serviceDiscovery", 0, 1002, "tmgi deactivated");
    callback()->service_error("serviceDiscovery", 0, 1003, "tmgi activation error");
    loop->run();
    EXPECT_EQ(stored_count(), "1");
    EXPECT_EQ(download->requests().size(), 1u);
    EXPECT_FALSE(sd->isThereEventScheduledWithGivenName("BootstrapRefetch"));
}

TEST_F(capture, an_end_of_the_last_capture_within_the_pause_before_the_next_leaves_the_next_to_start)
{
    // Each ends the capture in progress while the next waits for its pause: an error, or a time-out that expired as
    // the next was asked for and reaches the loop after it.
    const std::pair<std::function<void()>, std::function<void()>> ends[] = {
        {[] {}, [&] { callback()->service_error("serviceDiscovery", 0, 1002, "tmgi deactivated"); }},
        {[] {}, [&] { callback()->service_error("serviceDiscovery", 0, 1, ""); }},
        {[&] { clock.jump(std::chrono::seconds(wait_time)); }, [] {}},
    };
    for (const auto& [before, after] : ends) {
        const std::size_t fetches = download->requests().size();
        before();
        update->initiateAnnouncementFileCapture();
        after();
        loop->run();
        EXPECT_EQ(download->requests().size(), fetches + 1) << "the last capture ends with a fetch over unicast";
        clock.advance(1s);
        EXPECT_THAT(gateway->take(), testing::Contains("capture_once serviceDiscovery 0 [] 1"));
        EXPECT_TRUE(timeout_planned());
    }
}

TEST_F(capture, an_error_of_the_last_capture_that_reaches_the_loop_behind_the_next_start_leaves_the_next_going)
{
    // The gateway tells of an error of the capture in progress just as the pause before the next ends, and the error
    // reaches the loop behind the start of the next.
    const auto tell = [&] { callback()->service_error("serviceDiscovery", 0, 1002, "tmgi deactivated"); };
    const std::size_t fetches = download->requests().size();
    update->initiateAnnouncementFileCapture();
    clock.jump(1s);
    tell();
    loop->run();
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"))
        << "the error stops nothing";
    EXPECT_TRUE(timeout_planned());
    EXPECT_EQ(download->requests().size(), fetches);
    EXPECT_EQ(stored_count(), "");

    // The next capture's own error still ends it.
    tell();
    loop->run();
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []"));
    EXPECT_FALSE(timeout_planned());
    EXPECT_EQ(download->requests().size(), fetches + 1);
    EXPECT_EQ(stored_count(), "1");
}

TEST_F(capture, an_error_told_once_the_next_capture_has_started_ends_it)
{
    // The gateway's thread tells an error of the service once it has taken the start of the next capture, before
    // the call that asked for it has returned to the loop: the error is the next capture's.
    const std::size_t fetches = download->requests().size();
    std::size_t told = 0;
    gateway->after_capture_once = [&] {
        if (told++ == 0)
            callback()->service_error("serviceDiscovery", 0, 1002, "tmgi deactivated");
    };
    update->initiateAnnouncementFileCapture();
    clock.jump(1s);
    loop->run();
    gateway->after_capture_once = nullptr;
    ASSERT_EQ(told, 1U);
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1",
                                             "stop serviceDiscovery 0 []"))
        << "the next capture's own error ends it";
    EXPECT_FALSE(timeout_planned());
    EXPECT_EQ(download->requests().size(), fetches + 1) << "and a fetch over unicast follows at once";
    EXPECT_EQ(stored_count(), "1") << "and counts as a failure";
}

TEST_F(capture, a_start_without_the_stored_database_forgets_the_announcement_received_before_its_first_capture)
{
    const std::string stored = csw::base::reliable_data_storage::path_of("service_discovery_persist.xml");
    const std::string bootstrap_only = read_file(stored);
    callback()->file_available(delivered(bundle({file_service("tv", 2)})));
    loop->run();
    ASSERT_GE(handle_of("tv"), 0);
    const std::string good = read_file(stored);
    const std::string log_of_changes = internal("reliable_data_storage.changes/service_discovery_persist.xml.log");

    // The announcement's marks with the file delivery go only where no database restored its services.
    const std::pair<const char*, std::function<void()>> starts[] = {
        {"restored", [] {}},
        {"damaged", [&] { write_file(stored, good + " "); }},
        {"cut short", [&] { write_file(stored, good.substr(0, good.size() / 2)); }},
        {"removed", [&] { std::filesystem::remove(stored); }},
        {"removed with its log of changes",
         [&] {
             std::filesystem::remove(stored);
             ASSERT_TRUE(std::filesystem::remove(log_of_changes)) << "every whole write begins the log";
         }},
        {"replaced by a folder", [&] { std::filesystem::remove(stored), std::filesystem::create_directory(stored); }},
        {"an older one with the announcement service alone", [&] { write_file(stored, bootstrap_only); }},
        // Last, as the file stays: its services replace the stored ones at every start.
        {"replaced by a side-loaded announcement",
         [&] { write_file(internal("sa_ota.txt"), bundle({file_service("radio", 3)})); }},
    };
    for (const auto& [name, damage] : starts) {
        std::filesystem::remove_all(stored);
        write_file(stored, good);
        damage();
        gateway->take();
        log.clear();
        restart();
        EXPECT_EQ(handle_of("tv") >= 0, &damage == &starts[0].second) << name;
        // As the start registers with the file delivery, before any capture.
        const std::vector<std::string> started = gateway->take();
        const bool forgotten =
            std::find(started.begin(), started.end(), "delete_file_ext serviceDiscovery 0 []") != started.end();
        EXPECT_EQ(forgotten, &damage != &starts[0].second) << name;
        EXPECT_EQ(log.count("the file delivery drops the marks of any announcement file that it received"),
                  forgotten ? 1U : 0U)
            << name;
        if (!sd->isAnnouncementServiceExists()) {
            ASSERT_TRUE(sd->processSdMultipartMime(received(bundle()))) << "the bootstrap, fetched again";
        }
        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s);
        EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"))
            << name;

        // Once a start: the next capture finds them gone.
        update->initiateAnnouncementFileCapture();
        clock.advance(1s);
        EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"));
    }
}

// A start that drops a damaged record of the log of changes may drop what an announcement brought: the announcement's
// marks with the file delivery go with it, so that the next capture takes it again and the services come back. One
// whose log replays whole keeps the marks.
TEST_F(capture, a_start_that_drops_a_damaged_record_of_the_log_takes_the_announcement_again)
{
    callback()->file_available(delivered(bundle({file_service("tv", 2)})));
    loop->run();
    callback()->file_available(delivered(bundle({file_service("tv", 2), file_service("radio", 3)})));
    loop->run();
    ASSERT_GE(handle_of("radio"), 0);
    const std::string log_of_changes = internal("reliable_data_storage.changes/service_discovery_persist.xml.log");
    const std::string stored = csw::base::reliable_data_storage::path_of("service_discovery_persist.xml");
    const std::string table = read_file(stored);
    const std::string changes = read_file(log_of_changes);
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        write_file(stored, table);
        write_file(log_of_changes, cut ? changes.substr(0, changes.size() - 5) : changes);
        gateway->take();
        restart();
        EXPECT_EQ(handle_of("radio") >= 0, !cut);
        const std::vector<std::string> started = gateway->take();
        EXPECT_EQ(std::find(started.begin(), started.end(), "delete_file_ext serviceDiscovery 0 []") != started.end(),
                  cut);
        EXPECT_EQ(log.count("lost records as damaged: the file delivery drops the marks"), cut ? 1U : 0U)
            << "the line says why";
    }
}

TEST_F(capture, an_announcement_taken_while_the_stored_database_is_unread_is_taken_again_after_a_kill)
{
    callback()->file_available(delivered(bundle({file_service("tv", 2)})));
    loop->run();
    ASSERT_GE(handle_of("tv"), 0);
    const std::string stored = csw::base::reliable_data_storage::path_of("service_discovery_persist.xml");
    const std::string table = read_file(stored);
    const std::string newer = bundle({file_service("tv", 2), file_service("radio", 3)});
    const auto capture_started = [&] {
        if (!sd->isAnnouncementServiceExists()) {
            ASSERT_TRUE(sd->processSdMultipartMime(received(bundle()))) << "the bootstrap, fetched again";
        }
        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s);
        EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"));
    };
    const auto forgotten_at_start = [&] {
        const std::vector<std::string> started = gateway->take();
        return std::count(started.begin(), started.end(), "delete_file_ext serviceDiscovery 0 []");
    };
    const auto unread_life_takes_newer = [&] {
        csw::base::file::set_read_fault(VKOSAL_EIO, {"received.txt", "announcement.txt"});
        restart();
        EXPECT_EQ(forgotten_at_start(), 1) << "it holds no announcement";
        capture_started();
        callback()->file_available(delivered(newer));
        loop->run();
        EXPECT_GE(handle_of("radio"), 0);
    };

    // A start that cannot read the stored database takes a newer announcement, which the file delivery marks as
    // received, and is killed while the fault lasts: the table on file lacks radio.
    unread_life_takes_newer();
    update.reset();
    components.sd_update_manager.reset();
    sd.reset();
    components.sd_manager.reset();
    loop->run();
    csw::base::file::set_read_fault(0);
    ASSERT_EQ(read_file(stored), table);

    // The next start reads the table and drops the marks, once, so that the capture takes the announcement again.
    for (const bool forgets : {true, false}) {
        log.clear();
        restart();
        EXPECT_LT(handle_of("radio"), 0);
        EXPECT_EQ(forgotten_at_start(), forgets ? 1 : 0);
        EXPECT_EQ(log.count("The last start could not store the services of the announcement that it took: the file "
                            "delivery drops the marks"),
                  forgets ? 1U : 0U);
        capture_started();
    }
    callback()->file_available(delivered(newer));
    loop->run();
    EXPECT_GE(handle_of("radio"), 0);

    // A table that reads again in that life is written with its services: the next start holds the announcement.
    unread_life_takes_newer();
    csw::base::file::set_read_fault(0);
    clock.advance(std::chrono::seconds(sd_serviceDescriptionDatabase::longest_read_again_wait));
    callback()->file_available(delivered(newer));
    loop->run();
    restart();
    EXPECT_GE(handle_of("radio"), 0);
    EXPECT_EQ(forgotten_at_start(), 0);
}

TEST_F(capture, a_refused_stored_mpd_of_a_held_service_is_deleted_and_its_announcement_taken_again)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string announcement = bundle({tv});
    const auto served = [&] { return served_mpd(tv); };
    callback()->file_available(delivered(announcement));
    loop->run();
    ASSERT_EQ(served(), tv.mpd);
    std::string stored;
    const std::pair<const char*, std::function<void()>> damages[] = {
        {"damaged", [&] { write_file(stored, read_file(stored) + " "); }},
        {"removed", [&] { std::filesystem::remove(stored); }},
    };
    for (const auto& [name, damage] : damages) {
        stored = stored_item(".mpd", tv.mpd);
        ASSERT_FALSE(stored.empty()) << name;
        const std::string copy = plain_mpd(tv);
        ASSERT_EQ(read_file(copy), tv.mpd) << name;
        damage();
        gateway->take();
        log.clear();
        restart();
        // Told once, at the start, and the file delivery's marks go so that the capture takes the announcement again.
        // The drop deletes the stored item alone, as during a life; the plain copy goes once the file is replaced.
        EXPECT_EQ(log.count(" of " + tv.mpd_uri()), 1U) << name;
        EXPECT_TRUE(std::filesystem::exists(copy)) << name;
        EXPECT_EQ(log.count("A stored MPD or init segment of a held service was refused: the file delivery drops the "
                            "marks"),
                  1U)
            << name;
        const std::vector<std::string> started = gateway->take();
        EXPECT_EQ(std::count(started.begin(), started.end(), "delete_file_ext serviceDiscovery 0 []"), 1) << name;
        EXPECT_FALSE(std::filesystem::exists(stored)) << name;
        EXPECT_EQ(served(), "none") << name;

        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s);
        EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"))
            << name;
        callback()->file_available(delivered(announcement));
        loop->run();
        EXPECT_EQ(served(), tv.mpd) << name;
        EXPECT_NE(plain_mpd(tv), copy) << name;
        EXPECT_FALSE(std::filesystem::exists(copy)) << name;

        // The copy stored again is held at the next start, which keeps the marks.
        log.clear();
        restart();
        EXPECT_EQ(served(), tv.mpd) << name;
        const std::vector<std::string> next = gateway->take();
        EXPECT_EQ(std::count(next.begin(), next.end(), "delete_file_ext serviceDiscovery 0 []"), 0) << name;
        EXPECT_EQ(log.count(" of " + tv.mpd_uri()), 0U) << name;
    }
}

TEST_F(capture, a_stored_mpd_or_init_segment_damaged_during_a_life_is_dropped_at_its_first_lookup_and_taken_again)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string announcement = bundle({tv});
    callback()->file_available(delivered(announcement));
    loop->run();
    std::string stored;
    const auto cut = [&] { write_file(stored, read_file(stored).substr(0, read_file(stored).size() / 2)); };
    struct damage
    {
        const char* name;
        std::function<std::string()> lookup;
        const char* extension;
        std::string sound;
        std::string told; ///< the start of the line's reason
        std::function<void()> made;
    };
    const auto mpd = [&] { return served_mpd(tv); };
    const damage damages[] = {
        {"removed", mpd, ".mpd", tv.mpd, tv.mpd_uri() + " is missing:", [&] { std::filesystem::remove(stored); }},
        {"truncated", mpd, ".mpd", tv.mpd, tv.mpd_uri() + " is damaged and is deleted:", cut},
        {"zeroed", mpd, ".mpd", tv.mpd, tv.mpd_uri() + " is damaged and is deleted:",
         [&] { write_file(stored, std::string(read_file(stored).size(), '\0')); }},
        {"replaced by a folder", mpd, ".mpd", tv.mpd, tv.mpd_uri() + " is damaged and is deleted:",
         [&] {
             std::filesystem::remove(stored);
             std::filesystem::create_directory(stored);
         }},
        {"init segment truncated", [&] { return served_init_segment(tv); }, ".is", tv.init_segment,
         tv.init_segment_uri() + " is damaged and is deleted:", cut},
    };
    for (const damage& each : damages) {
        ASSERT_EQ(each.lookup(), each.sound) << each.name;
        stored = stored_item(each.extension, each.sound);
        ASSERT_FALSE(stored.empty()) << each.name;
        each.made();
        gateway->take();
        log.clear();

        // The lookup that finds it refuses it, and service discovery then drops it as a start does: one line, the
        // file and its envelope item gone, the file delivery's marks dropped and the capture asked again.
        EXPECT_EQ(each.lookup(), "none") << each.name;
        loop->run();
        EXPECT_EQ(log.count(each.told + " the announcement is taken again"), 1U) << each.name;
        EXPECT_EQ(log.count("A stored MPD or init segment of a held service was refused: the file delivery drops the "
                            "marks"),
                  1U)
            << each.name;
        EXPECT_THAT(gateway->take(), ElementsAre("delete_file_ext serviceDiscovery 0 []")) << each.name;
        EXPECT_FALSE(std::filesystem::exists(stored)) << each.name;

        // Until the announcement comes again, a lookup fails without a read, a line or another capture.
        EXPECT_EQ(each.lookup(), "none") << each.name;
        loop->run();
        EXPECT_EQ(log.count("the announcement is taken again"), 1U) << each.name;
        EXPECT_THAT(gateway->take(), IsEmpty()) << each.name;

        clock.advance(1s);
        EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []", "capture_once serviceDiscovery 0 [] 1"))
            << each.name;
        callback()->file_available(delivered(announcement));
        loop->run();
        EXPECT_EQ(each.lookup(), each.sound) << each.name;
        EXPECT_EQ(log.count("the announcement is taken again"), 1U) << each.name;
        // The unused files go later; the item that the drop deleted is not deleted again, nor told so.
        clock.advance(30s);
        EXPECT_EQ(log.count("Deletion Failed"), 0U) << each.name;
        EXPECT_EQ(log.count("does not exits"), 0U) << each.name;
    }
}

TEST_F(capture, a_stored_init_segment_dropped_during_a_life_leaves_the_plain_copy_served_until_the_file_is_replaced)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string announcement = bundle({tv});
    callback()->file_available(delivered(announcement));
    loop->run();
    std::list<std::string> uris, paths;
    ASSERT_TRUE(sd->getServiceDescriptionDatabase()->get_init_seg(0, {tv.init_segment_uri()}, uris, paths));
    const std::string served_copy = paths.front(); // what the gateway's store entry of a running service names
    ASSERT_EQ(read_file(served_copy), tv.init_segment);
    const std::string stored = stored_item(".is", tv.init_segment);
    write_file(stored, read_file(stored).substr(0, read_file(stored).size() / 2));

    // Another player starts: its lookup refuses the stored item, which is dropped; the running service's copy stays.
    EXPECT_EQ(served_init_segment(tv), "none");
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_EQ(read_file(served_copy), tv.init_segment);

    // The announcement stores the segment anew under another name, and the copy of the one it replaced goes.
    clock.advance(1s);
    callback()->file_available(delivered(announcement));
    loop->run();
    EXPECT_EQ(served_init_segment(tv), tv.init_segment);
    EXPECT_FALSE(std::filesystem::exists(served_copy));
}

TEST_F(capture, a_stored_mpd_that_cannot_be_read_for_a_passing_cause_fails_those_lookups_alone_told_once_each_time)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string stored = announced_and_served(tv);
    ASSERT_FALSE(stored.empty());
    const std::pair<const char*, std::function<std::unique_ptr<descriptors_taken>()>> causes[] = {
        {"no descriptor free",
         [] {
             auto taken = std::make_unique<descriptors_taken>();
             EXPECT_TRUE(taken->taken());
             return taken;
         }},
        {"an I/O error",
         [] {
             csw::base::file::set_read_fault(VKOSAL_EIO);
             return nullptr;
         }},
    };
    for (const auto& [name, fault] : causes) {
        gateway->take();
        log.clear();
        std::string first, second;
        {
            const auto taken = fault();
            first = served_mpd(tv);
            second = served_mpd(tv);
            csw::base::file::set_read_fault(0);
        }
        EXPECT_EQ(first, "none") << name;
        EXPECT_EQ(second, "none") << name;
        loop->run();
        // One line for the file until a read succeeds; nothing is marked, dropped or captured again.
        EXPECT_EQ(log.count(tv.mpd_uri() + " cannot be read now: it is kept, and the next lookup reads it again"), 1U)
            << name;
        EXPECT_EQ(log.count(" of " + tv.mpd_uri()), 1U) << name;
        EXPECT_THAT(gateway->take(), IsEmpty()) << name;
        EXPECT_TRUE(std::filesystem::exists(stored)) << name;
        EXPECT_EQ(served_mpd(tv), tv.mpd) << name;
        EXPECT_EQ(served_mpd(tv), tv.mpd) << name;
    }
    clock.advance(1s);
    EXPECT_THAT(gateway->take(), IsEmpty());
}

TEST_F(capture, a_stored_mpd_that_fails_with_an_io_error_at_every_lookup_for_seconds_is_dropped_and_taken_again)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string stored = announced_and_served(tv);
    ASSERT_FALSE(stored.empty());
    gateway->take();
    log.clear();
    csw::base::file::set_read_fault(VKOSAL_EIO);
    // However many lookups fail within a second, the file may still be sound.
    for (int lookup = 0; lookup < 5; ++lookup)
        EXPECT_EQ(served_mpd(tv), "none");
    loop->run();
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(stored));
    // A bad block: every read fails, one lookup a minute.
    std::size_t served = 0;
    for (int minute = 0; minute < 30; ++minute) {
        clock.advance(60s);
        served += served_mpd(tv) != "none";
        loop->run();
    }
    const std::vector<std::string> calls = gateway->take();
    csw::base::file::set_read_fault(0);
    EXPECT_EQ(served, 0U);
    EXPECT_EQ(log.count(tv.mpd_uri() + " cannot be read now: it is kept"), 1U);
    EXPECT_EQ(
        log.count(tv.mpd_uri() + " cannot be read whenever it is read and is deleted: the announcement is taken again"),
        1U);
    EXPECT_EQ(log.count(" of " + tv.mpd_uri()), 2U);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "delete_file_ext serviceDiscovery 0 []"), 1);
    EXPECT_FALSE(std::filesystem::exists(stored));

    callback()->file_available(delivered(bundle({tv})));
    loop->run();
    EXPECT_EQ(served_mpd(tv), tv.mpd);
}

TEST_F(capture, a_stored_init_segment_that_cannot_be_served_costs_the_others_nothing_when_every_one_is_asked_for)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const service radio = broadcaster::dash_service("radio", 3);
    callback()->file_available(delivered(bundle({tv, radio})));
    loop->run();
    ASSERT_EQ(served_init_segment(tv), tv.init_segment);
    ASSERT_EQ(served_init_segment(radio), radio.init_segment);
    std::string stored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(files.internal_root()))
        if (entry.is_regular_file() && entry.path().extension() == ".is" &&
            read_file(entry.path().string()) != tv.init_segment &&
            read_file(entry.path().string()).find(tv.init_segment) != std::string::npos)
            stored = entry.path().string();
    ASSERT_FALSE(stored.empty());
    const auto every_one = [this](std::list<std::string>& uris, std::list<std::string>& paths) {
        return sd->getServiceDescriptionDatabase()->get_init_seg(0, {}, uris, paths);
    };

    // Kept to be read again, it fails the call, so that its caller asks again, and the others are handed.
    csw::base::file::set_read_fault(VKOSAL_EIO, every_file_but(stored));
    std::list<std::string> uris, paths;
    const bool whole_while_unreadable = every_one(uris, paths);
    csw::base::file::set_read_fault(0);
    EXPECT_FALSE(whole_while_unreadable);
    EXPECT_THAT(uris, ElementsAre(radio.init_segment_uri()));
    ASSERT_EQ(paths.size(), 1U);
    EXPECT_EQ(read_file(paths.front()), radio.init_segment);
    uris.clear();
    paths.clear();
    EXPECT_TRUE(every_one(uris, paths));
    EXPECT_THAT(uris, ElementsAre(tv.init_segment_uri(), radio.init_segment_uri()));

    // Refused, it is left out without failing the call: it is asked for no more, and its new capture changes the
    // count of the init segments held.
    write_file(stored, read_file(stored).substr(0, read_file(stored).size() / 2));
    for (int call = 0; call < 2; ++call) {
        uris.clear();
        paths.clear();
        EXPECT_TRUE(every_one(uris, paths)) << call;
        EXPECT_THAT(uris, ElementsAre(radio.init_segment_uri())) << call;
        ASSERT_EQ(paths.size(), 1U) << call;
        EXPECT_EQ(read_file(paths.front()), radio.init_segment) << call;
    }
}

TEST_F(capture, a_stored_mpd_that_a_start_cannot_read_for_a_passing_cause_is_kept_with_the_announcement_held)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string stored = announced_and_served(tv);
    ASSERT_FALSE(stored.empty());
    // Every other file reads as it is.
    const std::vector<std::string> spared = every_file_but(stored);
    gateway->take();
    log.clear();
    start_with_read_faults(spared);
    EXPECT_EQ(log.count(tv.mpd_uri() + " cannot be read now: it is kept, and the next lookup reads it again"), 1U);
    EXPECT_EQ(log.count(" of " + tv.mpd_uri()), 1U);
    EXPECT_TRUE(sd->holdsAnnouncement());
    const std::vector<std::string> started = gateway->take();
    EXPECT_EQ(std::count(started.begin(), started.end(), "delete_file_ext serviceDiscovery 0 []"), 0);
    EXPECT_TRUE(std::filesystem::exists(stored));
    EXPECT_EQ(served_mpd(tv), tv.mpd);

    // A start that reads it again forgets, and so does a lookup that reads it; two starts in a row that cannot read it
    // drop it as damaged.
    restart();
    EXPECT_EQ(served_mpd(tv), tv.mpd);
    for (const auto& [dropped, read_after] :
         {std::pair(false, true), std::pair(false, false), std::pair(true, false)}) {
        gateway->take();
        log.clear();
        start_with_read_faults(spared);
        EXPECT_EQ(log.count(tv.mpd_uri() + " cannot be read now: it is kept"), dropped ? 0U : 1U) << dropped;
        EXPECT_EQ(log.count(tv.mpd_uri() +
                            " cannot be read whenever it is read and is deleted: the announcement is taken again"),
                  dropped ? 1U : 0U)
            << dropped;
        EXPECT_EQ(sd->holdsAnnouncement(), !dropped) << dropped;
        const std::vector<std::string> next = gateway->take();
        EXPECT_EQ(std::count(next.begin(), next.end(), "delete_file_ext serviceDiscovery 0 []"), dropped ? 1 : 0)
            << dropped;
        EXPECT_EQ(std::filesystem::exists(stored), !dropped) << dropped;
        if (read_after) {
            EXPECT_EQ(served_mpd(tv), tv.mpd);
        }
    }
}

TEST_F(capture, a_new_mpd_stored_under_the_name_of_one_a_start_could_not_read_is_kept_at_its_first_passing_fault)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string stored = announced_and_served(tv);
    ASSERT_FALSE(stored.empty());
    const std::vector<std::string> spared = every_file_but(stored);
    // One start cannot read the MPD for a passing cause: it is noted.
    start_with_read_faults(spared);
    // The database goes; its files go with it, and the announcement taken again stores a new MPD.
    csw::base::reliable_data_storage::get_instance().remove("service_discovery_persist.xml");
    restart();
    ASSERT_TRUE(sd->processSdMultipartMime(received(bundle())));
    const std::string again = announced_and_served(tv);
    ASSERT_EQ(again, stored) << "the new MPD takes the old one's name";
    // The new MPD fails one read at one start: that is its first, and it is kept.
    gateway->take();
    log.clear();
    start_with_read_faults(spared);
    EXPECT_EQ(log.count(" cannot be read whenever it is read"), 0U);
    EXPECT_TRUE(sd->holdsAnnouncement());
    EXPECT_TRUE(std::filesystem::exists(stored));
}

TEST_F(capture, a_start_drops_no_file_that_the_note_of_the_last_names_otherwise_than_as_its_stored_item_stands)
{
    const service tv = broadcaster::dash_service("tv", 2);
    const std::string stored = announced_and_served(tv);
    ASSERT_FALSE(stored.empty());
    const std::vector<std::string> spared = every_file_but(stored);
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"the note of an older version, of bare names",
         [&] {
             std::string note;
             ASSERT_EQ(storage.retrieve(persisted::unreadable_files_note, note, UINT64_MAX),
                       csw::base::retrieve_result::ok);
             // One line: the stored item's device, inode and change time, and then the file's name.
             ASSERT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;
             std::size_t name = 0;
             for (int blank = 0; blank < 3; ++blank)
                 name = note.find(' ', name) + 1;
             ASSERT_TRUE(storage.store(persisted::unreadable_files_note, note.substr(name)));
         }},
        {"another file put in the stored item's place",
         [&] {
             std::filesystem::copy_file(stored, stored + ".copy");
             std::filesystem::rename(stored + ".copy", stored);
         }},
    };
    for (const auto& [change, make] : changes) {
        start_with_read_faults(spared);
        ASSERT_TRUE(storage.exists(persisted::unreadable_files_note)) << change;
        make();
        log.clear();
        start_with_read_faults(spared);
        EXPECT_EQ(log.count(tv.mpd_uri() + " cannot be read now: it is kept"), 1U) << change;
        EXPECT_EQ(log.count(" cannot be read whenever it is read"), 0U) << change;
        EXPECT_TRUE(sd->holdsAnnouncement()) << change;
        EXPECT_TRUE(std::filesystem::exists(stored)) << change;
        // A start that reads it forgets it.
        restart();
        EXPECT_FALSE(storage.exists(persisted::unreadable_files_note)) << change;
    }
}

TEST_F(capture, a_file_downloaded_before_ends_the_capture_with_the_idle_notice)
{
    callback()->file_previously_downloaded("serviceDiscovery", 0, "sa.txt", "/somewhere");
    loop->run();
    EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []"));
    EXPECT_FALSE(timeout_planned());
    EXPECT_THAT(reports.activity(), ElementsAre(false));
}

TEST_F(capture, an_announcement_marked_as_received_whose_database_write_a_kill_cut_off_is_applied_at_the_next_start)
{
    callback()->file_available(delivered(bundle({file_service("tv", 2)})));
    loop->run();
    ASSERT_GE(handle_of("tv"), 0);

    // The file delivery has put the next announcement in place and marked it as received, and the process was killed
    // before service discovery applied it: the stored database holds the older one. At the next start the capture
    // only hears that the file was received before.
    const std::string newer = bundle({file_service("tv", 2), file_service("radio", 3)});
    for (const auto& [name, content] : {std::pair("plain", newer), std::pair("compressed", gzip(newer))}) {
        const std::string left = received(content, "announcement.txt");
        restart();
        ASSERT_LT(handle_of("radio"), 0) << name;
        select(announcementFileCaptureOption::broadcast);
        become_active();
        clock.advance(1s);
        gateway->take();
        callback()->file_previously_downloaded("serviceDiscovery", 0, "sa.txt", left);
        loop->run();
        EXPECT_GE(handle_of("radio"), 0) << name;
        EXPECT_FALSE(path_exists(left)) << name;
        EXPECT_THAT(gateway->take(), ElementsAre("stop serviceDiscovery 0 []")) << name;
        EXPECT_FALSE(timeout_planned()) << name;
        EXPECT_EQ(log.count("was never applied to the service description database"), 1U) << name;

        restart();
        EXPECT_GE(handle_of("radio"), 0) << name << ": and stored";
        csw::base::reliable_data_storage::get_instance().remove("service_discovery_persist.xml");
        restart();
        ASSERT_TRUE(sd->processSdMultipartMime(received(bundle())));
        callback()->file_available(delivered(bundle({file_service("tv", 2)})));
        loop->run();
        log.clear();
    }
}

TEST_F(capture, options_choose_the_handler_and_a_pending_wakeup_stays_unless_the_duration_is_0)
{
    const std::uint64_t planned = planned_capture();
    ASSERT_NE(planned, 0u);
    select(announcementFileCaptureOption::unicast);
    EXPECT_EQ(update->currentCaptureHandlerName(), "UC");
    EXPECT_EQ(planned_capture(), planned) << "no change";
    select(static_cast<announcementFileCaptureOption>(7));
    EXPECT_EQ(update->currentCaptureHandlerName(), "UC");
    select(announcementFileCaptureOption::none);
    EXPECT_EQ(update->currentCaptureHandlerName(), "UC");
    select(announcementFileCaptureOption::off);
    EXPECT_EQ(update->currentCaptureHandlerName(), "NULL");
    EXPECT_EQ(planned_capture(), planned);

    params.setUnicastServiceDiscoveryWakeupDuration(0);
    select(announcementFileCaptureOption::unicast);
    EXPECT_EQ(planned_capture(), 0u) << "cancelled";
}

TEST_F(capture, a_device_type_of_its_own_beats_the_generic_wakeup_duration)
{
    EXPECT_EQ(update->getAnnouncementCaptureWakeupDuration(), wakeup);
    params.setDeviceTypeWakeUpDurationMap({{params.getDeviceType(), 120}, {"Tablet", 60}});
    EXPECT_EQ(update->getAnnouncementCaptureWakeupDuration(), 120u);
    update->initiateAnnouncementFileCapture();
    EXPECT_EQ(planned_capture(), now() + 120);
}

TEST_F(capture, a_new_handler_captures_at_once_only_when_the_last_capture_is_a_wakeup_old)
{
    const std::uint64_t last = now();
    sd->removeEventFromEventScheduler("CaptureOnceEvent");
    clock.advance(100s);
    gateway->take();
    select(announcementFileCaptureOption::broadcast);
    EXPECT_EQ(planned_capture(), last + wakeup) << "one duration after the last capture";
    sd->removeEventFromEventScheduler("CaptureOnceEvent");
    clock.advance(std::chrono::seconds(wakeup - 100));
    select(announcementFileCaptureOption::broadcast);
    clock.advance(1s);
    EXPECT_THAT(gateway->take(), testing::Contains("capture_once serviceDiscovery 0 [] 1"));
}

TEST_F(capture, the_planned_wakeup_captures_again_unless_the_middleware_is_idle)
{
    clock.advance(std::chrono::seconds(wakeup));
    clock.advance(1s);
    EXPECT_THAT(gateway->take(), testing::Contains("capture_once serviceDiscovery 0 [] 1"));
    ASSERT_NE(planned_capture(), 0u);

    update->OZUInIdleState();
    clock.advance(std::chrono::seconds(wakeup + 1));
    EXPECT_THAT(gateway->take(), testing::Not(testing::Contains("capture_once serviceDiscovery 0 [] 1")));
    EXPECT_EQ(planned_capture(), 0u);
    EXPECT_TRUE(log.contains("SD did not received OZUActiveState - Hence Ignoring"));
}

TEST_F(capture, a_recapture_moves_the_plan_earlier_never_later_and_creates_none)
{
    const std::uint64_t planned = planned_capture();
    const auto trigger = update->getRecaptureAnnouncementFileTriggerObserver();
    trigger->update({planned + 10});
    loop->run();
    EXPECT_EQ(planned_capture(), planned);
    EXPECT_TRUE(log.contains("handleReCaptureOfAnnouncementFileTriggerNotification invoked with " +
                             std::to_string(planned + 10)));
    trigger->update({planned - 10});
    loop->run();
    EXPECT_EQ(planned_capture(), planned - 10);
    sd->removeEventFromEventScheduler("CaptureOnceEvent");
    trigger->update({planned});
    loop->run();
    EXPECT_EQ(planned_capture(), 0u);
}

TEST_F(capture, options_from_another_thread_arrive_on_the_loop_in_order)
{
    const auto observer = update->getAnnouncementFileCaptureOptionObserver();
    std::thread notifier([&] {
        observer->update(announcementFileCaptureOption::unicast);
        observer->update(announcementFileCaptureOption::broadcast);
    });
    notifier.join();
    EXPECT_EQ(update->currentCaptureHandlerName(), "BC");
    loop->run();
    EXPECT_EQ(update->currentCaptureHandlerName(), "BC");
    const auto lines = log.lines();
    const auto last = [&](const std::string& text) {
        return std::find_if(lines.rbegin(), lines.rend(),
                            [&](const auto& line) { return line.find(text) != std::string::npos; })
            .base();
    };
    EXPECT_LT(last("handleAnnouncementFileCaptureOptionNotification() invoked: 3"),
              last("handleAnnouncementFileCaptureOptionNotification() invoked: 2"));
    EXPECT_LT(last("execute() AnnouncementFileCaptureOption invoked with 3"),
              last("handleAnnouncementFileCaptureOptionNotification() invoked: 3"));
}

TEST_F(update_fixture, the_scheduler_keeps_one_capture_event_at_the_last_time_asked)
{
    const auto scheduler = sd_announcementFileCaptureOverBroadCast_scheduler::create(&components);
    std::uint64_t time = 0;
    EXPECT_FALSE(scheduler->checkIfEventScheduled(time));
    scheduler->reScheduleAtGivenTime(now() + 50);
    EXPECT_FALSE(scheduler->checkIfEventScheduled(time)) << "a recapture plans none";
    scheduler->scheduleAtGivenTime(now() + 100);
    scheduler->scheduleAtGivenTime(now() + 200);
    ASSERT_TRUE(scheduler->checkIfEventScheduled(time));
    EXPECT_EQ(time, now() + 200);
    scheduler->scheduleAtGivenTime(now() + 150);
    ASSERT_TRUE(scheduler->checkIfEventScheduled(time));
    EXPECT_EQ(time, now() + 150) << "the last time asked, also when earlier";
    scheduler->removeSchedule();
    EXPECT_FALSE(scheduler->checkIfEventScheduled(time));

    const auto orphan = sd_announcementFileCaptureOverBroadCast_scheduler::create(nullptr);
    orphan->scheduleAtGivenTime(now() + 10);
    EXPECT_FALSE(orphan->checkIfEventScheduled(time));
    EXPECT_TRUE(log.contains("checkIfEventScheduled()  [NIL_POINTER]  theOZUManagerComponentInterfacePointer is nil"));
}

TEST_F(update_fixture, a_capture_is_planned_again_only_for_a_time_no_later_than_the_planned_one)
{
    const auto scheduler = sd_announcementFileCaptureOverBroadCast_scheduler::create(&components);
    const std::uint64_t planned = now() + 100;
    EXPECT_TRUE(scheduler->checkIfEventHasToBeScheduled(planned)) << "none is planned";
    EXPECT_FALSE(scheduler->checkIfEventHasToBeReScheduled(planned)) << "none is planned";

    scheduler->scheduleAtGivenTime(planned);
    for (const std::uint64_t asked : {planned - 1, planned, planned + 1}) {
        const bool earlier = asked <= planned;
        EXPECT_EQ(scheduler->checkIfEventHasToBeScheduled(asked), earlier) << asked;
        EXPECT_EQ(scheduler->checkIfEventHasToBeReScheduled(asked), earlier) << asked;
    }

    const auto orphan = sd_announcementFileCaptureOverBroadCast_scheduler::create(nullptr);
    EXPECT_FALSE(orphan->checkIfEventHasToBeScheduled(planned));
}

// The planned capture and the bootstrap's fetch afresh fire as the managers stop, and their work waits on the loop
// behind the stop: a stopped manager asks the gateway and the download for nothing, and plans no timer again.
TEST_F(capture, a_timer_whose_work_waits_behind_the_stop_asks_for_nothing)
{
    const std::pair<const char*, std::function<void()>> timers[] = {
        {"CaptureOnceEvent", [] {}},
        {"BootstrapRefetch",
         [this] {
             params.setServiceDiscoveryNumberOfRetries(1); // the first failure fetches the bootstrap afresh
             clock.advance(std::chrono::seconds(wait_time));
         }},
    };
    for (const auto& [name, plan] : timers) {
        SCOPED_TRACE(name);
        restart();
        select(announcementFileCaptureOption::broadcast);
        become_active();
        if (std::string(name) != "CaptureOnceEvent") {
            clock.advance(1s);
            plan();
        }
        ASSERT_TRUE(sd->isThereEventScheduledWithGivenName(name));
        const std::size_t fetches = download->requests().size();
        for (int second = 0; sd->isThereEventScheduledWithGivenName(name) && second <= 3600; ++second)
            clock.jump(1s);
        ASSERT_FALSE(sd->isThereEventScheduledWithGivenName(name)) << "fired, its work waiting on the loop";
        update->shutdown();
        sd->shutdown();
        gateway->take();
        loop->run();
        EXPECT_THAT(gateway->take(), IsEmpty());
        EXPECT_EQ(download->requests().size(), fetches);
        for (const char* planned : {"CaptureOnceEvent", "CaptureOnceTimeoutEvent", "BootstrapRefetch"})
            EXPECT_FALSE(sd->isThereEventScheduledWithGivenName(planned)) << planned;
    }
}

} // namespace
} // namespace ozu::test

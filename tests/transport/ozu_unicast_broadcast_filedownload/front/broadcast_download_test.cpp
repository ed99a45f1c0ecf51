/*
 * Drives the component that stands between several local apps and the gateway, where it appears as
 * a single application. Starts and stops of the apps go in through the component and are checked
 * as lines of text that the gateway recorded. Notices travel the other way: a test calls the
 * callback that the component registered at the gateway, runs the manual loop and then reads what
 * each app's own callback recorded. Taking a record also empties it, so an expectation covers what
 * happened since the last take, and a test must drop the lines of its set-up before it checks a
 * later step.
 */
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/utils/file_utils.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/file_delivery/recording_fd_gateway.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The id that the component uses at the gateway. The recorded gateway lines carry it whichever app
// asked, and the tests find the component's callback by it.
constexpr char component_app[] = "unicast_broadcast_client";

/// The gzip form of "<bootstrap/>".
const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x49\xca\xcf\x2f\x29\x2e\x29\x4a\x2c\xd0"
                          "\xb7\x03\x00\xcf\xf7\x55\x23\x0c\x00\x00\x00",
                          32);
// What an app's copy must hold after the gzip bytes were delivered; the stored file keeps those
// bytes.
constexpr char inflated[] = "<bootstrap/>";

/// A file of service 7 as the gateway lists it among those captured.
captured_file_entry captured(const std::string& uri, const std::string& location)
{
    captured_file_entry entry;
    entry.service_id = 7;
    entry.uri = uri;
    entry.storage_location = location;
    return entry;
}

// An unreadable file fails the test with its path but does not end it, so the caller's own
// comparison still runs.
std::string contentOf(const std::string& path)
{
    std::string content;
    EXPECT_TRUE(ozu_utils::loadContentFromGivenFilePathInGivenString(path, content, UINT64_MAX)) << path;
    return content;
}

class BroadcastDownload : public ::testing::Test
{
protected:
    // Done before a test constructs the component, which reaches the gateway through this access
    // object.
    BroadcastDownload() { access.fd_gateway = gateway; }

    // Leaves an initialized component and an empty gateway record: the take drops the registration
    // line that init causes.
    void build()
    {
        component = std::make_unique<ozu_ucbc_unicast_broadcast_fileDownload>(&access, loop, &reports);
        component->init();
        gateway->take();
    }

    // Makes a new callback on each call, even for an id that is already registered, so a test can
    // tell which of two registrations is served.
    csw::base::shared_ptr<recording_fd_app> registered(const std::string& app)
    {
        auto callback = std::make_shared<recording_fd_app>();
        component->fd_register(app, "wakeup", callback, 0, 0, false, false, "");
        return callback;
    }

    void start(const std::string& app, std::uint32_t service, const std::string& path, std::int32_t options = 0)
    {
        component->start_fd_service(app, service, path, options, false, 0, "");
    }

    void stop(const std::string& app, std::uint32_t service, const std::string& path)
    {
        // The tests judge a stop by the gateway's record and by what the apps hear afterwards, not
        // by this result.
        fd_request_result ignored;
        component->stop_fd_service(app, service, path, ignored);
    }

    /// The last caller of service 7's "cfg/a.xml" stops: the capture ends, and no job is left behind to be joined
    /// without a capture.
    void stop_last_caller_of_a_xml(const std::string& app)
    {
        stop(app, 7, "cfg/a.xml");
        EXPECT_THAT(gateway->take(), ElementsAre("stop unicast_broadcast_client 7 [cfg/a.xml]"));
        // The app "appA" must be registered at this point, or the start would be refused and leave
        // no line. The expected line is the same as for a start with options 0, so the caller's
        // options do not show in it.
        start("appA", 7, "cfg/a.xml", 1);
        EXPECT_THAT(gateway->take(), ElementsAre("start unicast_broadcast_client 7 cfg/a.xml 0 0 1 []"));
    }

    /// A file stored by the gateway, as it tells the component of it. Returns its location.
    std::string deliver(std::int32_t service, const std::string& uri, const std::string& content)
    {
        // The counter gives each delivery a file of its own, even for a repeated URI: a first
        // delivery on service 7 is stored as "7_1", the next as "7_2".
        const std::string location = files.path(std::to_string(service) + "_" + std::to_string(++delivered));
        EXPECT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(location, content));
        notify(service, uri, location);
        return location;
    }

    // Sends the notice without writing a file, so a test can announce a missing file or the same
    // location again.
    void notify(std::int32_t service, const std::string& uri, const std::string& location)
    {
        fd_params params;
        params.app_instance_id = component_app;
        params.service_id = service;
        params.uri = uri;
        params.location = location;
        gateway->callback_of(component_app)->file_available(params);
        // Runs what the notice put on the loop, so the apps' records can be checked as soon as
        // this returns.
        loop->run();
    }

    temp_storage storage;
    temp_directory files;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    csw::base::shared_ptr<recording_fd_gateway<>> gateway = std::make_shared<recording_fd_gateway<>>();
    fake_component_access access;
    recording_component_callback reports;
    // Declared after the access object and the reports, to which it holds raw pointers, so that it
    // is destroyed before them.
    std::unique_ptr<ozu_ucbc_unicast_broadcast_fileDownload> component;
    int delivered = 0;
};

TEST_F(BroadcastDownload, RefusesEveryCallBeforeInitAndIsOneGatewayApplicationFromInitToShutdown)
{
    // Constructed by hand rather than with build(), because the calls before init are the point
    // here.
    component = std::make_unique<ozu_ucbc_unicast_broadcast_fileDownload>(&access, loop, &reports);
    auto app = std::make_shared<recording_fd_app>();
    component->fd_register("appA", "wakeup", app, 0, 0, false, false, "");
    start("appA", 7, "cfg/a.xml");
    EXPECT_FALSE(component->set_service_class_filter("appA", {"class"}));
    EXPECT_THAT(gateway->take(), IsEmpty());

    component->init();
    EXPECT_THAT(gateway->take(),
                ElementsAre("fd_register unicast_broadcast_client wakeup_unicast_broadcast_client 0 0 1 1 []"));
    component->start({});
    registered("appA");
    EXPECT_TRUE(component->set_service_class_filter("appA", {"urn:config"}));
    component->setOptInOptOut("appA", 1);
    csw::base::shared_ptr<ServiceListInfo> services;
    gateway->services = std::make_shared<ServiceListInfo>();
    component->get_fd_services("appA", services);
    // Compares the pointers: the app gets the gateway's own list, not one rebuilt for it.
    EXPECT_EQ(services, gateway->services);
    component->shutdown();
    // These lines name the component and not appA, and appA's registration adds no line, so the
    // gateway sees one application.
    EXPECT_THAT(gateway->take(),
                ElementsAre("filter unicast_broadcast_client urn:config", "opt_in unicast_broadcast_client 1",
                            "get_fd_services unicast_broadcast_client", "fd_deregister unicast_broadcast_client 0"));
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT));
}

TEST_F(BroadcastDownload, CallersOfOneServiceAndPathShareOneCaptureAndALateOneGetsWhatWasCaptured)
{
    build();
    auto first = registered("appA");
    auto second = registered("appB");
    auto stranger = std::make_shared<recording_fd_app>();
    // This app id was not registered, so its start leaves no trace at the gateway.
    start("appC", 7, "cfg/a.xml");
    EXPECT_THAT(gateway->take(), IsEmpty());

    start("appA", 7, "cfg/a.xml");
    EXPECT_THAT(gateway->take(), ElementsAre("start unicast_broadcast_client 7 cfg/a.xml 0 0 1 []"));
    const auto location = deliver(7, "cfg/a.xml", gzipped);
    auto files = first->taken_files();
    ASSERT_EQ(files.size(), 1U);
    // The notice was addressed to the component's id; the app receives it under its own.
    EXPECT_EQ(files[0].app_instance_id, "appA");
    EXPECT_EQ(files[0].location, location + "_temp");
    EXPECT_EQ(contentOf(files[0].location), inflated);
    EXPECT_EQ(contentOf(location), gzipped);

    // The two entries differ in letter case alone. The single file told below, with the URI
    // "cfg/a.xml", shows that paths are matched exactly.
    gateway->captured_files = {captured("cfg/A.xml", location), captured("cfg/a.xml", location)};
    // Removes the first app's copy, so the content check for the second app passes only if the
    // join makes a copy again.
    ASSERT_EQ(std::remove(files[0].location.c_str()), 0);
    start("appB", 7, "cfg/a.xml");
    EXPECT_THAT(gateway->take(), ElementsAre("get_captured_files_on_path unicast_broadcast_client 7 [cfg/a.xml]"));
    files = second->taken_files();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].app_instance_id, "appB");
    EXPECT_EQ(files[0].uri, "cfg/a.xml");
    EXPECT_EQ(contentOf(files[0].location), inflated);

    // The second app still holds the job, so the capture goes on and the gateway hears nothing.
    stop("appA", 7, "cfg/a.xml");
    EXPECT_THAT(gateway->take(), IsEmpty());
    // Content that is not gzip must reach the app unchanged.
    deliver(7, "cfg/a.xml", "plain text");
    EXPECT_THAT(first->taken_files(), IsEmpty());
    files = second->taken_files();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(contentOf(files[0].location), "plain text");
    stop_last_caller_of_a_xml("appB");
}

TEST_F(BroadcastDownload, AJoinHandsBackToTheGatewayTheCapturedFilesThatItCouldNotTellOf)
{
    build();
    registered("appA");
    start("appA", 7, "cfg/");
    const auto location = deliver(7, "cfg/a.xml", "a");
    // The copy of the second file fails: the join that took it from the gateway's background cannot tell of it.
    gateway->captured_files = {captured("cfg/a.xml", location), captured("cfg/b.xml", files.path("gone"))};
    gateway->take();
    auto late = registered("appB");
    start("appB", 7, "cfg/");
    // The returned list names b.xml alone: a.xml was told to the app and is therefore not handed
    // back.
    EXPECT_THAT(gateway->take(), ElementsAre("get_captured_files_on_path unicast_broadcast_client 7 [cfg/]",
                                             "return_captured_files unicast_broadcast_client 7 [cfg/b.xml]"));
    EXPECT_THAT(late->take(), ElementsAre("file_available 7 cfg/a.xml"));
}

TEST_F(BroadcastDownload, CallersOfTwoPathsOnOneServiceGetOnlyTheirOwnFilesAndStopOnlyTheirOwnCapture)
{
    build();
    auto config = registered("ConfigupdateOTA");
    auto bootstrap = registered("BOOTSTRAP_BROADCAST_APP");
    // Registered but without a start, to show which notices reach an app that waits for nothing.
    auto idle = registered("appIdle");
    start("ConfigupdateOTA", 7, "cfg/config.xml");
    start("BOOTSTRAP_BROADCAST_APP", 7, "boot/");
    EXPECT_THAT(gateway->take(), ElementsAre("start unicast_broadcast_client 7 cfg/config.xml 0 0 1 []",
                                             "start unicast_broadcast_client 7 boot/ 0 0 1 []"));

    // Both files belong to service 7, so the path decides who hears of them: "boot/" takes in the
    // files below that folder, while "cfg/config.xml" matches its one file.
    const auto configLocation = deliver(7, "cfg/config.xml", "config");
    const auto bootstrapLocation = deliver(7, "boot/sa_bootstrap.txt", "bootstrap");
    EXPECT_THAT(config->take(), ElementsAre("file_available 7 cfg/config.xml"));
    EXPECT_THAT(bootstrap->take(), ElementsAre("file_available 7 boot/sa_bootstrap.txt"));

    // A caller that joins the capture of a folder hears of what was captured in it, as a delivery would tell it.
    gateway->captured_files = {captured("cfg/config.xml", configLocation),
                               captured("boot/sa_bootstrap.txt", bootstrapLocation)};
    auto late = registered("appLate");
    start("appLate", 7, "boot/");
    EXPECT_THAT(gateway->take(), ElementsAre("get_captured_files_on_path unicast_broadcast_client 7 [boot/]"));
    EXPECT_THAT(late->take(), ElementsAre("file_available 7 boot/sa_bootstrap.txt"));
    // The folder's first caller still holds the job, so this sends no stop. The next take of the
    // gateway's record would show one, as it expects the config stop alone.
    stop("appLate", 7, "boot/");

    auto* const notices = gateway->callback_of(component_app).get();
    // The three notices are sent before the loop runs once, so the lists below also check that
    // they arrive in the order sent.
    notices->service_error(component_app, 7, 101, "lost");
    notices->file_unavailable(component_app, 7, "boot/sa_bootstrap.txt");
    notices->service_update_available(component_app);
    loop->run();
    // The error reaches the apps with a job on service 7, the unavailable file the app whose path
    // covers it, and the service update even the idle app.
    EXPECT_THAT(config->take(),
                ElementsAre("service_error ConfigupdateOTA 7 101 lost", "service_update ConfigupdateOTA"));
    EXPECT_THAT(bootstrap->take(), ElementsAre("service_error BOOTSTRAP_BROADCAST_APP 7 101 lost",
                                               "file_unavailable BOOTSTRAP_BROADCAST_APP 7 boot/sa_bootstrap.txt",
                                               "service_update BOOTSTRAP_BROADCAST_APP"));
    EXPECT_THAT(idle->take(), ElementsAre("service_update appIdle"));

    stop("ConfigupdateOTA", 7, "cfg/config.xml");
    EXPECT_THAT(gateway->take(), ElementsAre("stop unicast_broadcast_client 7 [cfg/config.xml]"));
    deliver(7, "boot/sa_bootstrap.txt", "bootstrap");
    EXPECT_THAT(bootstrap->take(), ElementsAre("file_available 7 boot/sa_bootstrap.txt"));
    EXPECT_THAT(config->take(), IsEmpty());
}

TEST_F(BroadcastDownload, ACallerStopsTheJobThatHoldsItAndTheCaptureEndsWithTheLastJobOfItsPath)
{
    build();
    auto first = registered("appA");
    auto second = registered("appB");
    const auto refused = registered("appB"); // a second registration of an id keeps the first callback
    // Different options make two jobs on one path, each with one caller, so what follows can end
    // one job while the path is still in use.
    start("appA", 7, "cfg/a.xml", 0);
    start("appB", 7, "cfg/a.xml", 1);
    gateway->take();

    // The app has no job on this path, so the stop must change nothing, although the app holds
    // another job on the same service.
    stop("appB", 7, "cfg/b.xml");
    // Ends the job with options 0. The job with options 1 still needs the path, so no stop goes to
    // the gateway.
    stop("appA", 7, "cfg/a.xml");
    EXPECT_THAT(gateway->take(), IsEmpty());
    deliver(7, "cfg/a.xml", "text");
    EXPECT_THAT(first->take(), IsEmpty());
    EXPECT_THAT(second->take(), ElementsAre("file_available 7 cfg/a.xml"));
    EXPECT_THAT(refused->take(), IsEmpty());
    stop_last_caller_of_a_xml("appB");
}

// A caller that deregisters is served no longer: its shares end with it, as its stops would end them, and what comes
// for it later is refused with a line and starts nothing.
TEST_F(BroadcastDownload, ADeregisteredCallersSharesEndWithItAndItsLateStopStartsNothing)
{
    build();
    auto first = registered("appA");
    auto second = registered("appB");
    start("appA", 7, "cfg/a.xml");
    // The same app holds two jobs on this folder, which differ in their options.
    start("appA", 7, "boot/");
    start("appA", 7, "boot/", 1);
    start("appB", 7, "cfg/a.xml");
    gateway->take();

    component->fd_deregister("appA", 0);
    // Both folder jobs end, yet one stop is sent, since the capture belongs to the path and not to
    // a job. There is no line for "cfg/a.xml", which appB still holds.
    EXPECT_THAT(gateway->take(), ElementsAre("stop unicast_broadcast_client 7 [boot/]"));
    deliver(7, "cfg/a.xml", "text");
    deliver(7, "boot/sa.txt", "text");
    EXPECT_THAT(first->take(), IsEmpty());
    EXPECT_THAT(second->take(), ElementsAre("file_available 7 cfg/a.xml"));
    {
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        stop("appA", 7, "cfg/a.xml");
        start("appA", 7, "boot/");
        // One line for the refused stop and one for the refused start.
        EXPECT_EQ(log.count("not previously Registered"), 2U);
    }
    EXPECT_THAT(gateway->take(), IsEmpty());

    // It may come back, and then waits as any new caller does.
    auto back = registered("appA");
    // Joins the job that appB kept alive, so the gateway is asked for captured files and not for a
    // new capture.
    start("appA", 7, "cfg/a.xml");
    EXPECT_THAT(gateway->take(), ElementsAre("get_captured_files_on_path unicast_broadcast_client 7 [cfg/a.xml]"));
    // Now the returned app is the one that keeps the capture going, so this deregistration sends
    // no stop.
    component->fd_deregister("appB", 0);
    EXPECT_THAT(gateway->take(), IsEmpty());
    deliver(7, "cfg/a.xml", "text");
    EXPECT_THAT(back->take(), ElementsAre("file_available 7 cfg/a.xml"));
    EXPECT_THAT(second->take(), IsEmpty());
    stop_last_caller_of_a_xml("appA");
}

// A start, a join, a notice and a stop cost the jobs of their own service and path, never every job: beside 2,000 jobs
// of other services they do the work, and so log the lines (a comparison of two requests logs one), that they do
// beside none.
TEST_F(BroadcastDownload, AStartJoinNoticeAndStopCostAsMuchBesideManyJobsOfOtherServicesAsBesideNone)
{
    build();
    auto first = registered("appA");
    auto second = registered("appB");
    // Lives outside the lambda because the extra jobs stay between calls: a later call adds just
    // the ones still lacking.
    std::uint32_t others = 0;
    const auto work_beside = [&](std::uint32_t jobs) {
        // Services from 1000 up and paths below "other/" share nothing with the service 7 work
        // that is measured.
        for (; others < jobs; ++others)
            start("appA", 1000 + others, "other/" + std::to_string(others));
        gateway->take();
        // Capturing starts after the extra jobs exist, so the lines that their own starts log are
        // not counted.
        capturing_log log(log_tag::ozu_sd, csw::logging::level::debug);
        start("appA", 7, "cfg/a.xml");
        start("appB", 7, "cfg/a.xml");
        deliver(7, "cfg/a.xml", "text");
        stop("appA", 7, "cfg/a.xml");
        stop("appB", 7, "cfg/a.xml");
        EXPECT_THAT(first->take(), ElementsAre("file_available 7 cfg/a.xml"));
        EXPECT_THAT(second->take(), ElementsAre("file_available 7 cfg/a.xml"));
        EXPECT_THAT(gateway->take(), ElementsAre("start unicast_broadcast_client 7 cfg/a.xml 0 0 1 []",
                                                 "get_captured_files_on_path unicast_broadcast_client 7 [cfg/a.xml]",
                                                 "stop unicast_broadcast_client 7 [cfg/a.xml]"));
        // The number of log lines stands for the work done, which is steadier than measuring time.
        return log.lines().size();
    };
    const std::size_t alone = work_beside(0);
    const std::size_t crowded = work_beside(2000);
    // Twice the lines leaves room for small differences, while comparing with each of the 2,000
    // other jobs would add a line apiece.
    EXPECT_LE(crowded, 2 * alone) << "beside none " << alone;
}

TEST_F(BroadcastDownload, AFileThatNobodyWaitsForOrThatCannotBeCopiedIsAnnouncedToNobody)
{
    build();
    auto app = registered("appA");
    start("appA", 7, "cfg/a.xml");

    // No job waits on service 9, so not even a copy may be made.
    const auto unwanted = deliver(9, "cfg/a.xml", "text");
    EXPECT_FALSE(ozu_utils::fileExists(unwanted + "_temp"));
    // The right service with a path that nobody asked for, followed by the right path with a file
    // that does not exist.
    deliver(7, "cfg/other.xml", "text");
    notify(7, "cfg/a.xml", files.path("missing"));
    EXPECT_THAT(app->take(), IsEmpty());

    // The copy of an earlier delivery of the same path is replaced.
    const auto location = deliver(7, "cfg/a.xml", "new");
    // The stale copy is longer than the new content on purpose: writing "new" over it without
    // truncating would leave "new and longer".
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(location + "_temp", "old and longer"));
    notify(7, "cfg/a.xml", location);
    EXPECT_EQ(contentOf(location + "_temp"), "new");
    // One for the delivery and one for the repeated notice of the same location; the three notices
    // before them told the app nothing.
    EXPECT_EQ(app->take().size(), 2U);
}

} // namespace
} // namespace ozu::test

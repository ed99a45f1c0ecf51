/*
 * Runs a whole middleware inside the test process and checks what its manager hands out, passes on
 * and stores. A test first installs probes, substitutes or real components and sets the device's
 * answers, then starts the middleware, then drives the manager and reads the evidence from probe
 * notes, captured logs and files. The tests on mount points and the GUID often start the same
 * middleware twice, because what matters there is what survives a stop. Expected ids such as 15
 * are component ids, so a list of them shows who was reached and in which order.
 */
#include "control/modem_link/embms_manager_impl.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/interface/telephony.h"
#include "control/platform_services/kordi_logger.h"
#include "control/service_manager/interface/user_service_interface.h"
#include "foundation/common/csw/observer.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/reception_reporting/reception_reporting.h"
#include "tests/manager/probed_middleware.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/command_output.h"
#include "tests/support/foundation/stored_layout.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

namespace ozu::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using component_access = probed_middleware;

/// Leaves `.guid` holding `text`, without the checked copy that a start stores beside it.
void store_guid_alone(const middleware& ozu, const std::string& text)
{
    // A start prefers an intact checked copy to the file, so with the copy left in place the text
    // written here would not be judged on its own. Removing a copy that does not exist yet is no
    // error, so this also works before the first start.
    write_file(ozu.internal(".guid"), text);
    std::filesystem::remove(ozu.internal("reliable_data_storage/.guid"));
}

/// What a getter hands out, as the component that the map holds.
template <auto getter>
std::shared_ptr<PrylCommonInterface> as_component(ozu_manager& manager)
{
    // The getters return pointers to different interfaces, and the cast brings them to one type
    // that can be compared. A null pointer stays null through it, which the check on an unstarted
    // manager relies on. As a template over the getter, each instance is a plain function that
    // fits the table.
    return std::dynamic_pointer_cast<PrylCommonInterface>((manager.*getter)());
}

// One row of the table: the name appears only in failure messages, the id finds the component in
// the manager's map, and the function calls the getter under test.
struct component_getter
{
    const char* name;
    OZUComponentListEnum id;
    std::shared_ptr<PrylCommonInterface> (*get)(ozu_manager&);
};

// Several getters share an id because one component is handed out through several interfaces. A
// new getter needs only a row here to be covered by both halves of the test below.
constexpr component_getter component_getters[] = {
    {"getBcDashGateway", DASH_GATEWAY_COMPONENT, as_component<&ozu_manager::getBcDashGateway>},
    {"getEmbmsManager", EMBMS_MANAGER_COMPONENT, as_component<&ozu_manager::getEmbmsManager>},
    {"getTelephonyComponent", TELEPHONY_COMPONENT, as_component<&ozu_manager::getTelephonyComponent>},
    {"getTelephony", TELEPHONY_COMPONENT, as_component<&ozu_manager::getTelephony>},
    {"getReceptionReporting", RECEPTION_REPORTING_COMPONENT, as_component<&ozu_manager::getReceptionReporting>},
    {"getReceptionReportingFDMNotificationInterface", RECEPTION_REPORTING_COMPONENT,
     as_component<&ozu_manager::getReceptionReportingFDMNotificationInterface>},
    {"getReceptionReportingCommunicationInterface", RECEPTION_REPORTING_COMPONENT,
     as_component<&ozu_manager::getReceptionReportingCommunicationInterface>},
    {"getConsumptionReporting", CONSUMPTION_REPORTING_COMPONENT, as_component<&ozu_manager::getConsumptionReporting>},
    {"getConsumptionReportingFDMNotificationInterface", CONSUMPTION_REPORTING_COMPONENT,
     as_component<&ozu_manager::getConsumptionReportingFDMNotificationInterface>},
    {"getFdGateway", FD_GATEWAY_COMPONENT, as_component<&ozu_manager::getFdGateway>},
    {"getFdGatewayComponent", FD_GATEWAY_COMPONENT, as_component<&ozu_manager::getFdGatewayComponent>},
    {"getFileRepair", FILE_REPAIR_COMPONENT, as_component<&ozu_manager::getFileRepair>},
    {"getFileRepairCommunicationInterface", FILE_REPAIR_COMPONENT,
     as_component<&ozu_manager::getFileRepairCommunicationInterface>},
    {"getKordiLogger", KORDI_LOGGER_COMPONENT, as_component<&ozu_manager::getKordiLogger>},
};

TEST(component_getters, hand_out_the_component_of_their_id_and_nothing_before_there_is_one)
{
    middleware ozu;
    {
        // This manager never starts, so its getters have no component to return. The block
        // destroys it before the real start, so that the two managers do not live side by side.
        ozu_manager unstarted(nullptr, ozu.params.internalDataPath);
        for (const auto& getter : component_getters)
            EXPECT_FALSE(getter.get(unstarted)) << getter.name;
    }

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    for (const auto& getter : component_getters) {
        const auto component = ozu.manager().getGivenOZUComponent(getter.id);
        ASSERT_TRUE(component) << getter.name;
        // Both sides are pointers to the common interface, so equality means the very same object
        // and not merely one of the same kind.
        EXPECT_EQ(getter.get(ozu.manager()), component) << getter.name;
    }
}

// Reports its own component id as its one started service, so that a list collected from the
// providers tells which gateways were registered and in which order.
struct gateway_probe : probe, UserServiceInterface
{
    using probe::probe;
    void getStartedServices(std::list<std::uint32_t>& ids) override { ids.push_back(getComponentId()); }
};

TEST_F(component_access, the_service_manager_gets_its_filter_and_the_gateways)
{
    use<service_manager_probe>(SERVICE_MANAGER_COMPONENT);
    use<gateway_probe>(DASH_GATEWAY_COMPONENT);
    use<gateway_probe>(FD_GATEWAY_COMPONENT);
    ASSERT_EQ(ozu.start(), state::STARTED);

    const auto& services = component<service_manager_probe>(SERVICE_MANAGER_COMPONENT);
    ASSERT_TRUE(services.hysteresis);
    // The service manager must hold the manager's own filter, not a second one with a state of its
    // own.
    EXPECT_EQ(services.hysteresis, ozu.manager().getHysteresis());
    std::list<std::uint32_t> providers;
    for (const auto& provider : services.providers)
        provider->getStartedServices(providers);
    // The order counts: the DASH gateway, 14, is registered before the file delivery gateway, 15.
    EXPECT_THAT(providers, ElementsAre(14, 15));
}

// Only the file delivery gateway is a gateway_probe here. The component in the DASH gateway's
// place offers no user services, so its missing interface costs one log line and must not end the
// registration before the second gateway.
TEST_F(component_access, a_gateway_without_user_services_is_logged_and_the_other_is_still_handed_over)
{
    use<service_manager_probe>(SERVICE_MANAGER_COMPONENT);
    use<gateway_probe>(FD_GATEWAY_COMPONENT);
    const capturing_log log;
    ozu.set_debug_params(element("LogLevels", "ozu_mgr=2"));
    ASSERT_EQ(ozu.start(), state::STARTED);

    std::list<std::uint32_t> providers;
    for (const auto& provider : component<service_manager_probe>(SERVICE_MANAGER_COMPONENT).providers)
        provider->getStartedServices(providers);
    EXPECT_THAT(providers, ElementsAre(15));
    EXPECT_EQ(log.count("registerUserServiceProvidersInServiceManager() myBCDGWUserServiceInterface is nil "), 1U);
    EXPECT_FALSE(log.contains("myFDGWUserServiceInterface"));
}

TEST_F(component_access, the_download_component_is_handed_out_through_its_unicast_face)
{
    ozu.use_real(FILE_DOWNLOAD_COMPONENT);
    ASSERT_EQ(ozu.start(), state::STARTED);
    const auto download = ozu.manager().get_unicast_broadcast_filedowload();
    ASSERT_TRUE(download);
    // Casting the unicast interface back to the common one shows that it belongs to the component
    // in the map and is not a separate object.
    EXPECT_EQ(std::dynamic_pointer_cast<PrylCommonInterface>(download),
              ozu.manager().getGivenOZUComponent(FILE_DOWNLOAD_COMPONENT));
    EXPECT_NE(download->getMessageID(), 0U);
}

// Takes part both as a component and as an observer of mount points, and notes each update under
// its component id, so that the tests can count and order the notifications.
struct mount_observer : probe, csw::patterns::Observer<std::string>
{
    using probe::probe;
    void update(const std::string& text) override { note("mounts" + text); }
};

TEST_F(component_access, mount_points_get_a_directory_for_the_device_and_are_made_known)
{
    for (const auto id : {FLUTE_CLIENT_COMPONENT, FD_GATEWAY_COMPONENT, SD_UPDATE_MANAGER_COMPONENT})
        use<mount_observer>(id);
    ozu.device->device_id = "D";
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.settle();
    const capturing_binary_logger packets;
    const std::string x = ozu.storage.path("x");
    const std::string y = ozu.storage.path("y");

    // Names and paths are paired by position. The third pair repeats "a" with y, and the first one
    // wins: "a" stays at x/D/ while "b" gets y/D/.
    ozu.manager().updateMountPoints({"a", "b", "a"}, {x, y, y});
    // One name against two paths cannot be paired, so the whole call has no effect: "c" gets no
    // root, and "a" and "b" keep theirs.
    ozu.manager().updateMountPoints({"c"}, {x, y});
    EXPECT_EQ(csw::base::file::get_mount_root("a"), x + "/D/");
    EXPECT_EQ(csw::base::file::get_mount_root("b"), y + "/D/");
    EXPECT_EQ(csw::base::file::get_mount_root("c"), "");
    EXPECT_TRUE(path_exists(x + "/D") && path_exists(y + "/D"));
    // Each observer appears once although there were two calls, so the mismatched call notified
    // nobody. The file delivery gateway, 15, hears of the change first.
    EXPECT_THAT(calls.ids("mounts"), ElementsAre(15, 9, 22));
    EXPECT_EQ(packets.sub_packet_ids(13).size(), 2U);
}

TEST_F(component_access, mount_points_that_come_during_the_start_up_wait_for_the_phones_device_id)
{
    use<mount_observer>(FD_GATEWAY_COMPONENT);
    ozu.device->device_id = "D";
    const std::string x = ozu.storage.path("x");
    const std::string y = ozu.storage.path("y");
    // The script takes the place of the probe's own initialization, so it has to report the
    // initialized state itself. It runs in the middle of the start-up, which is when the two
    // reports must be held back.
    scripts[SD_MANAGER_COMPONENT].init = [&](probe& self) {
        ozu.manager().updateMountPoints({"a"}, {x});
        ozu.manager().updateMountPoints({"b"}, {y});
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.settle();
    // Only the latest report made during the start-up is applied: "b" replaces "a" instead of
    // joining it, and the observer is told once.
    EXPECT_EQ(csw::base::file::get_mount_root("a"), "");
    EXPECT_EQ(csw::base::file::get_mount_root("b"), y + "/D/");
    // Nothing may be created on the card under an id other than the phone's "D", which would be
    // the trace of a report applied too early.
    EXPECT_FALSE(path_exists(y + "/12345"));
    EXPECT_THAT(calls.ids("mounts"), ElementsAre(FD_GATEWAY_COMPONENT));
}

// Mount roots are read through free functions and so are shared by the whole process. They outlive
// a stopped middleware unless the next start clears them.
TEST_F(component_access, a_second_start_in_the_process_knows_no_mount_point_of_the_first_until_it_is_reported)
{
    ozu.device->device_id = "D";
    const std::string x = ozu.storage.path("x");
    const std::string y = ozu.storage.path("y");
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.manager().updateMountPoints({"a"}, {x});
    ASSERT_EQ(csw::base::file::get_mount_root("a"), x + "/D/");
    ozu.stop();

    // The initial text tells an init that never ran from one that saw an empty root.
    std::string seen_at_init = "unset";
    scripts[FD_FILE_STORE_COMPONENT].init = [&](probe& self) {
        // Reading the root inside a component's init shows that the old mounts are gone before the
        // components initialize, not just by the end of the start.
        seen_at_init = csw::base::file::get_mount_root("a");
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(seen_at_init, "");
    EXPECT_EQ(csw::base::file::get_mount_root("a"), "");
    // The lookup by path must forget the old mount as well as the lookup by name, although the
    // directory x/D still exists on disk.
    EXPECT_EQ(csw::base::file::find_mount_for_path(x + "/D/drv/FDRoot/f"), "");
    // The empty name stands for the external storage of the parameters, and has a root without any
    // report.
    EXPECT_EQ(csw::base::file::get_mount_root(""), ozu.params.externalStoragePath);

    ozu.manager().updateMountPoints({"b"}, {y});
    EXPECT_EQ(csw::base::file::get_mount_root("a"), "");
    EXPECT_EQ(csw::base::file::get_mount_root("b"), y + "/D/");
}

// A local HTTP server that opens no socket: starting and stopping only flip a flag, and the port
// is whatever the test sets. That lets the tests change the port between two queries and raise
// server events by hand.
class http_server : public HTTPServer::iHTTPServerController
{
public:
    using iHTTPServerController::iHTTPServerController;

    bool running = false;
    std::uint64_t port = 0;

    bool StartServer() override { return running = true; }
    // The assignment yields false and the negation turns it into true, so the stop clears the flag
    // and reports success in one expression.
    bool StopServer() override { return !(running = false); }
    bool SetProperty(std::uint64_t, std::uint64_t) override { return false; }
    event_callback events = nullptr;

    // Keeps the callback so that a test can raise an event as the server itself would.
    bool RegisterEventCallback(event_callback callback) override
    {
        events = callback;
        return true;
    }

    // Fills in the port for any key but succeeds only for the key 0x10003, so a caller that asks
    // with another key and heeds the result gets no port.
    bool GetProperty(std::uint64_t key, std::uint64_t& value) override
    {
        value = port;
        return key == 0x10003;
    }
};

TEST_F(component_access, the_dash_server_is_asked_for_its_port_each_time_and_a_placeholder_has_none)
{
    ozu.substitute(DASH_HTTP_SERVER_COMPONENT,
                   [](const component_context& context) { return std::make_shared<http_server>(context.reports); });
    ASSERT_EQ(ozu.start(), state::STARTED);
    auto& server = component<http_server>(DASH_HTTP_SERVER_COMPONENT);

    EXPECT_FALSE(server.running) << "the DASH server waits for its first application";
    EXPECT_EQ(ozu.manager().getDASHHTTPServerListeningPort(), 0U);
    ozu.manager().startDASHServer();
    EXPECT_TRUE(server.running);
    // The loop counts in the server's own port, so each pass queries after a change. The manager
    // must answer 4009 and then 4010, and a port remembered from the first query would fail the
    // second pass.
    for (server.port = 4009; server.port < 4011; ++server.port)
        EXPECT_EQ(ozu.manager().getDASHHTTPServerListeningPort(), server.port) << "a restart may bind another port";
    ozu.manager().stopDASHServer();
    EXPECT_FALSE(server.running);

    // The file delivery server was not substituted here, and the component standing in its place
    // yields port 0 instead of an error.
    EXPECT_EQ(ozu.manager().getFDHTTPServerListeningPort(), 0U);
}

TEST_F(component_access, the_file_delivery_server_serves_once_it_has_started)
{
    ozu.substitute(FD_HTTP_SERVER_COMPONENT,
                   [](const component_context& context) { return std::make_shared<http_server>(context.reports); });
    ASSERT_EQ(ozu.start(), state::STARTED);
    auto& server = component<http_server>(FD_HTTP_SERVER_COMPONENT);
    // Unlike the DASH server, this one is running straight after the start, with no further call
    // to the manager.
    EXPECT_TRUE(server.running);
    server.port = 4600;
    EXPECT_EQ(ozu.manager().getFDHTTPServerListeningPort(), 4600U);
}

TEST_F(component_access, a_local_http_server_that_stops_accepting_is_logged_by_the_manager)
{
    for (const auto id : {FD_HTTP_SERVER_COMPONENT, DASH_HTTP_SERVER_COMPONENT})
        ozu.substitute(id,
                       [](const component_context& context) { return std::make_shared<http_server>(context.reports); });
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.manager().startDASHServer();
    for (const auto id : {FD_HTTP_SERVER_COMPONENT, DASH_HTTP_SERVER_COMPONENT}) {
        // The callback was registered by the middleware. It is checked for null before the call,
        // since calling a null one would end the test process instead of failing the test.
        const auto events = component<http_server>(id).events;
        ASSERT_NE(events, nullptr) << id;
        // A new capture in each pass keeps the first server's line from satisfying the check on
        // the second.
        const capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        events(HTTPServer::HTTP_SERVER_EVENT_ACCEPT_ERROR);
        EXPECT_TRUE(log.contains("local HTTP server stopped accepting connections")) << id;
    }
}

TEST_F(component_access, the_file_delivery_store_is_served_over_http_once_provisioned)
{
    ozu.provision(element("FileDownload", R"(<HTTPFileDelivery startingPortNumber="4600" portRange="2"/>)") +
                  carrier_section({{1, 1}}));
    ozu.use_real(FD_FILE_STORE_COMPONENT);
    ozu.use_real(FD_HTTP_SERVER_COMPONENT);
    ASSERT_EQ(ozu.start(), state::STARTED);
    // The provisioned range begins at 4600, and the server is expected on that first port, which
    // therefore has to be free on the test machine.
    EXPECT_EQ(ozu.manager().getFDHTTPServerListeningPort(), 4600U);
    // A 404 for an unknown path is still an answer, so it proves that the server accepts requests.
    // After the stop curl prints 000, its code for having received no HTTP response at all.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' http://127.0.0.1:4600/none"), "404");
    ozu.stop();
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' http://127.0.0.1:4600/none"), "000")
        << "stopped with the middleware";
}

// Stands for the socket server with a fixed port and notes each JSON message under its text. The
// other overrides are empty because the tests here only need the port and the messages.
struct socket_server_probe : probe, adp::ozs_manager_interface
{
    using probe::probe;
    std::uint16_t getPortNumber() override { return 4500; }
    void jniJsonMessageToOzu(const std::string& json) override { note(json); }
    void file_available_to_app(const fd_params& /*params*/) override {}
    void download_failure_to_app(const std::string& /*app*/, const file_download_failure_params& /*failure*/) override
    {}
    void tempFileRequest(const std::string& /*app*/, const TempFileRequestParams& /*request*/) override {}
    void cleanupRequest(const std::string& /*app*/, const CleanupRequestParams& /*request*/) override {}
    std::string getLocalAddressForConnection(const std::string& /*app*/) override { return {}; }
};

TEST_F(component_access, the_application_reaches_the_socket_server_and_the_parameters)
{
    use<socket_server_probe>(SOCKET_SERVER_COMPONENT);
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu_manager& manager = ozu.manager();
    EXPECT_EQ(manager.get_ozi_port(), 4500U);
    manager.jsonMessageToOZU("{}");
    EXPECT_THAT(calls.ids("{}"), ElementsAre(21));

    OzuParamsManager& parameters = *OzuParamsManager::getInstance();
    // Three different values, written to the shared parameters and read back through the manager,
    // so that two getters mixed up with each other would show.
    parameters.setHTTPRetryAttempts(3);
    parameters.setHTTPRetryPeriod(4);
    parameters.setHTTPClientTimeout(5);
    EXPECT_EQ(manager.getHttpRetryAttempts(), 3U);
    EXPECT_EQ(manager.getHttpRetryIntervalFactor(), 4U);
    EXPECT_EQ(manager.getHttpConnectionTimeout(), 5U);
}

TEST_F(component_access, a_missing_guid_is_asked_for_once_a_run_and_never_stored)
{
    write_file(ozu.internal(".guid"), "");
    ozu.device->guid = "ERROR_NO_ID";
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "ERROR_NO_ID");
    ozu.stop();
    // The start and the getter together cost a single request, so a failed answer is remembered
    // for the run. It is not written to the file, which is why the next start asks again and
    // obtains "G".
    EXPECT_EQ(ozu.device->guid_requests, 1);
    EXPECT_THAT(read_file(ozu.internal(".guid")), IsEmpty());

    ozu.device->guid = "G";
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "G");
}

TEST_F(component_access, a_guid_is_stored_only_within_the_bound_that_its_next_start_reads)
{
    // The device's GUID at the 1,024 bytes that the stored file may take, and one byte past them.
    const struct
    {
        std::size_t length;
        bool stored;
    } cases[] = {{1024, true}, {1025, false}};
    // The log levels are set once and hold for the starts of both cases.
    ozu.set_debug_params(element("LogLevels", "ozu_mgr=2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        store_guid_alone(ozu, "");
        // The device counts requests over the whole test, so each case measures from its own
        // starting value.
        const int requests = ozu.device->guid_requests;
        ozu.device->guid = std::string(c.length, 'g');
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        ASSERT_EQ(ozu.start(), state::STARTED);
        // The length limits only the storage: the GUID of 1,025 bytes is still handed out in full
        // during the run.
        EXPECT_EQ(ozu.manager().getGUID(), ozu.device->guid);
        ozu.stop();
        EXPECT_EQ(read_file(ozu.internal(".guid")), c.stored ? ozu.device->guid : "");
        EXPECT_EQ(log.count("is not stored"), c.stored ? 0U : 1U);

        // The next start reads it, or asks the device again.
        ASSERT_EQ(ozu.start(), state::STARTED);
        EXPECT_EQ(ozu.manager().getGUID(), ozu.device->guid);
        ozu.stop();
        // With 1,024 bytes the first start asks and the second reads the file, which makes one
        // request. With 1,025 bytes nothing was stored, so both starts ask, which makes two.
        EXPECT_EQ(ozu.device->guid_requests - requests, c.stored ? 1 : 2);
    }
}

TEST_F(component_access, a_stored_guid_that_is_not_printable_text_is_asked_for_again_and_stored_anew)
{
    // Text counts as printable by its UTF-8 characters, not its bytes: c3 a9 is a whole letter and
    // is kept, c3 alone is a cut sequence, and c2 85 is well formed but encodes a control
    // character. The explicit lengths are needed for the case with a null byte, which would
    // otherwise end the string early.
    const struct
    {
        std::string stored;
        bool kept;
    } cases[] = {
        {"guid-1 ~", true},
        {std::string("guid-1\x13\xff", 8), false},
        {"guid-1\n", false},
        {"guid-\xc3\xa9", true},
        {"guid-\xc3", false},
        {"guid-\xc2\x85", false},
        {std::string("guid\0", 5), false},
    };
    ozu.device->guid = "G";
    ozu.set_debug_params(element("LogLevels", "ozu_mgr=2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store_guid_alone(ozu, c.stored);
        const int requests = ozu.device->guid_requests;
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        ASSERT_EQ(ozu.start(), state::STARTED);
        EXPECT_EQ(ozu.manager().getGUID(), c.kept ? c.stored : "G");
        ozu.stop();
        EXPECT_EQ(read_file(ozu.internal(".guid")), c.kept ? c.stored : "G");
        // A kept GUID costs no request, which shows that it came from the file. A damaged one
        // costs exactly one, and the answer replaces the file.
        EXPECT_EQ(ozu.device->guid_requests - requests, c.kept ? 0 : 1);
        EXPECT_EQ(log.count("is damaged and deleted"), c.kept ? 0U : 1U);
    }

    // Without a GUID from the device, the damaged file is gone all the same.
    store_guid_alone(ozu, "guid\x01");
    // With no GUID to store in its place, the deletion of the damaged file becomes visible by
    // itself.
    ozu.device->guid = "ERROR_NO_ID";
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "ERROR_NO_ID");
    ozu.stop();
    EXPECT_FALSE(std::filesystem::exists(ozu.internal(".guid")));
}

TEST_F(component_access, a_folder_in_place_of_the_guid_is_moved_aside_and_the_guid_stored_once)
{
    // Writing a file below it makes .guid a directory, which can neither be read as a GUID nor be
    // overwritten by one. Its contents must survive under the new name.
    write_file(ozu.internal(".guid/inside"), "kept");
    ozu.device->guid = "G";
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "G");
    ozu.stop();
    EXPECT_EQ(read_file(ozu.internal(".guid")), "G");
    EXPECT_EQ(read_file(ozu.internal(".guid.aside/inside")), "kept");

    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "G");
    ozu.stop();
    // The second start finds an ordinary file and does not ask again, so the count stays at one
    // over both runs.
    EXPECT_EQ(ozu.device->guid_requests, 1);
}

/// A first life that takes `guid` from the device and stores it in `.guid` and its checked copy.
void store_guid_of_a_first_life(middleware& ozu, const std::string& guid)
{
    ozu.device->guid = guid;
    ozu.set_debug_params(element("LogLevels", "ozu_mgr=3"));
    // A failed assertion leaves only this helper, not the test that called it, which then goes on
    // with whatever was stored. The middleware must not be running when this is called.
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ASSERT_EQ(ozu.manager().getGUID(), guid);
    ozu.stop();
}

TEST_F(component_access, a_lost_guid_file_beside_a_damaged_checked_copy_costs_a_line_and_the_device_is_asked_again)
{
    store_guid_of_a_first_life(ozu, "guid-1");
    std::filesystem::remove(ozu.internal(".guid"));
    write_file(ozu.internal("reliable_data_storage/.guid"), std::string(2759, 'x'));
    // A different answer from the device shows where the GUID comes from: "guid-1" could only be a
    // leftover, and "guid-2" only a new request.
    ozu.device->guid = "guid-2";
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "guid-2");
    ozu.stop();
    EXPECT_EQ(log.count("The checked copy " + ozu.internal("reliable_data_storage/.guid") +
                        " of the GUID is damaged and not used, and " + ozu.internal(".guid") +
                        " is missing or cannot be read: the device's GUID is asked for again"),
              1U);
}

TEST_F(component_access, a_checked_copy_of_another_major_version_is_named_and_stored_anew_and_another_minor_is_used)
{
    store_guid_of_a_first_life(ozu, "guid-1");
    // The device would now answer "new", so any request in the loop would show in the GUID as well
    // as in the count.
    ozu.device->guid = "new";
    const std::string copy = ozu.internal("reliable_data_storage/.guid");
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        // Each pass stamps both versions afresh, so it does not depend on whether the pass before
        // kept the copy or rewrote it.
        restamp_versions_at(copy, layout.minor, layout.major);
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::warn);
        ASSERT_EQ(ozu.start(), state::STARTED);
        EXPECT_EQ(ozu.manager().getGUID(), "guid-1");
        ozu.stop();
        EXPECT_EQ(log.count("[WARN] The checked copy " + copy + " of the GUID is of major version " + layout.major +
                            ", and is stored anew from " + ozu.internal(".guid")),
                  layout.dropped ? 1U : 0U);
        EXPECT_EQ(log.count(".guid"), layout.dropped ? 1U : 0U);
        // After the first 33 characters come the minor version, the major version and the GUID,
        // one to a line. A copy with only another minor version is left as it is, with its 7,
        // while one with another major version is rewritten as 2 and 2.
        EXPECT_EQ(read_file(copy).substr(33), layout.dropped ? "2\n2\nguid-1" : "7\n2\nguid-1");
    }
    EXPECT_EQ(ozu.device->guid_requests, 1);
}

TEST_F(component_access, a_guid_file_that_differs_from_its_checked_copy_is_written_anew_from_it)
{
    // An absent value removes the file and an empty string empties it, and both are reported as
    // missing or unreadable. In the other rows the file has content, and the copy wins even over
    // "another-guid", which is printable and could be a GUID by itself.
    const struct
    {
        const char* fault;
        std::optional<std::string> left;
    } cases[] = {
        {"is missing or cannot be read", std::nullopt},
        {"is missing or cannot be read", ""},
        {"differs from its checked copy", "guid-"},
        {"differs from its checked copy", "another-guid"},
        {"is damaged: it holds what is not printable text", "guid-1\x01"},
    };
    store_guid_of_a_first_life(ozu, "guid-1");
    ozu.device->guid = "new";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left.value_or("(removed)"));
        if (c.left)
            write_file(ozu.internal(".guid"), *c.left);
        else
            std::filesystem::remove(ozu.internal(".guid"));
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        ASSERT_EQ(ozu.start(), state::STARTED);
        EXPECT_EQ(ozu.manager().getGUID(), "guid-1");
        ozu.stop();
        EXPECT_EQ(read_file(ozu.internal(".guid")), "guid-1");
        // No draft of the rewritten file may be left behind.
        EXPECT_FALSE(std::filesystem::exists(ozu.internal(".guid.draft")));
        EXPECT_EQ(log.count("The stored GUID " + ozu.internal(".guid") + " " + c.fault +
                            ": the GUID of its checked copy " + ozu.internal("reliable_data_storage/.guid") +
                            " is used and written to it anew"),
                  1U);
        // The line just counted must be the only one that mentions the file, so one fault is not
        // reported twice.
        EXPECT_EQ(log.count(".guid"), 1U);
    }

    // A missing copy is stored anew from the file.
    store_guid_alone(ozu, "guid-1");
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::warn);
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "guid-1");
    ozu.stop();
    EXPECT_EQ(log.count("[WARN] The checked copy " + ozu.internal("reliable_data_storage/.guid") +
                        " of the GUID is missing or damaged, and is stored anew from " + ozu.internal(".guid")),
              1U);
    EXPECT_TRUE(std::filesystem::exists(ozu.internal("reliable_data_storage/.guid")));
    EXPECT_EQ(ozu.device->guid_requests, 1);
}

TEST_F(component_access, the_checked_copy_that_a_change_of_carrier_cleared_is_stored_again_without_a_warning)
{
    ozu.set_debug_params(element("LogLevels", "ozu_mgr=5"));
    ASSERT_EQ(ozu.start(), state::STARTED);
    const std::string guid = ozu.manager().getGUID();
    ozu.stop();

    // The change of carrier empties the storage with the checked copy in it, while .guid lies
    // outside and survives. The copy's absence is therefore expected, and is told at info level
    // instead of as the warning that a lost copy gets.
    ozu.params.simPLMN = "26201"; // another carrier's SIM, whose start empties the storage
    const capturing_log log(log_tag::ozu_mgr, csw::logging::level::info);
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), guid);
    ozu.stop();
    EXPECT_EQ(log.count("[WARN]"), 0U);
    EXPECT_EQ(log.count("The GUID of " + ozu.internal(".guid") + " is stored in its checked copy " +
                        ozu.internal("reliable_data_storage/.guid") +
                        " again, after the change of carrier emptied the storage"),
              1U);
    EXPECT_TRUE(std::filesystem::exists(ozu.internal("reliable_data_storage/.guid")));
    EXPECT_EQ(ozu.device->guid_requests, 1);
}

TEST_F(component_access, random_numbers_are_seeded_from_the_guid_and_the_time)
{
    ozu.device->guid = "abc";
    const std::time_t first = std::time(nullptr);
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.stop();

    // Must be drawn before the loop below reseeds the same generator. It is the first number after
    // the seeding only as long as nothing in the middleware draws one between the start and here.
    const int drawn = std::rand();
    std::vector<int> possible;
    // The exact second of the seeding is unknown, so every second from just before the start to
    // one past the present is tried.
    for (std::time_t second = first; second <= std::time(nullptr) + 1; ++second) {
        // The seed is the GUID's bytes read as one number, "abc" giving 0x616263, combined with
        // the time by exclusive or.
        std::srand(0x616263 ^ static_cast<unsigned>(second));
        possible.push_back(std::rand());
    }
    EXPECT_THAT(possible, testing::Contains(drawn));
}

} // namespace
} // namespace ozu::test

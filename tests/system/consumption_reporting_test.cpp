/*
 * Follows a consumption report from the announcement of a service to the body that a real nginx
 * has received. Each test writes the announcement into the internal folder, starts the middleware,
 * camps for the service and activates it through the service manager. The report then leaves
 * through the middleware's web access, which loopback_exchange connects to the server. The tests
 * compare the recorded requests with the body on the server's disk and check its XML.
 */
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "loopback_http.h"
#include "over_the_air.h"
#include "tests/support/consumption_reporting/xml_check.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/service_manager/recording_service_listener.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace ozu::test {
namespace {

using testing::ElementsAre;

constexpr std::uint32_t tv_handle = 1;
constexpr std::uint64_t tv_tmgi = 0x00002200F110;

TEST(consumption_reporting, a_started_mood_stream_is_reported_to_a_real_server)
{
    // The middleware comes first because the server's folder lies in its storage. Locals are
    // destroyed in reverse order, so the server goes first, and the stop() at the end of the test
    // ends the run while the server is still up.
    middleware ozu;
    // "/moved" redirects to where the server keeps the bodies.
    const report_nginx server(ozu.storage.path("nginx"),
                              csw::base::concat("location = /moved { return 307 ", report_nginx::url, "/report; }"));
    const std::string here = report_nginx::url;
    ozu.web.serve_with(here, &loopback_exchange);

    broadcaster::service tv = mood_stream(tv_tmgi, {here + "/moved"});
    // Asks for the clientId attribute, which is compared with the manager's GUID below.
    tv.procedures->consumption.report_client_id = true;
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ASSERT_TRUE(camp_for_mood(ozu, tv_handle));
    ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();
    // The listener stands for the DASH gateway that starts the stream.
    const auto gateway = std::make_shared<recording_service_listener>();
    ASSERT_TRUE(services.activate(tv_handle, services.addListener(gateway)));
    // Answered, the report's file is gone; nginx has then kept the whole body.
    const std::string folder = csw::base::file::map_path("consumption_report", csw::base::file::MOUNT_INTERNAL);
    // The order of the conditions matters: is_empty() throws for a folder that does not exist, so
    // exists() has to be asked first.
    ASSERT_TRUE(wait_until([&] {
        return server.received().size() == 1 && std::filesystem::exists(folder) && std::filesystem::is_empty(folder);
    }));

    // The server's redirect was followed with the same report.
    const auto posts = ozu.web.requests(here);
    // One report makes two requests, the first to /moved and the second to /report. Status 307
    // demands that the method and body stay the same, hence the comparison of the contents.
    ASSERT_EQ(posts.size(), 2U);
    EXPECT_EQ(posts[0].url, here + "/moved");
    EXPECT_EQ(posts[1].url, here + "/report");
    EXPECT_EQ(posts[1].content, posts[0].content);
    EXPECT_EQ(posts[1].headers.at("Content-Type"), "application/mbms-consumption-report+xml");
    // An entry of received() is the path of a file with the body, not the body itself.
    const std::string body = server.received()[0];
    EXPECT_EQ(read_file(body), posts[1].content);
    EXPECT_EQ(consumption_report_faults(body), "");
    const std::string text = read_file(body);
    EXPECT_NE(text.find("consumptionType=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("serviceId=\"" + tv.id + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("clientId=\"" + ozu.manager().getGUID() + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("<intersection-SAI>\n      <MBMS-SAI>20</MBMS-SAI>"), std::string::npos) << text;
    // The modem link adds SAI 0 to every group; the camped group is not repeated among the others.
    EXPECT_NE(text.find("<intraFreq-SAI>\n      <MBMS-SAI>0</MBMS-SAI>\n      <MBMS-SAI>20</MBMS-SAI>"),
              std::string::npos)
        << text;
    // The pattern runs on to the opening of intersection-SAI, so it also proves that no further
    // SAI follows 21 and that the elements stand in this order.
    EXPECT_NE(
        text.find("<interFreq-SAI>\n      <MBMS-SAI>0</MBMS-SAI>\n      <MBMS-SAI>21</MBMS-SAI>\n    </interFreq-SAI>\n"
                  "    <intersection-SAI>"),
        std::string::npos)
        << text;

    ozu.stop();
}

// A stored GUID damaged into bytes that no XML text may hold is asked for again, so the reports still go.
TEST(consumption_reporting, a_damaged_stored_guid_is_asked_for_again_and_reports_still_go)
{
    middleware ozu;
    const report_nginx server(ozu.storage.path("nginx"), "");
    const std::string here = report_nginx::url;
    ozu.web.serve_with(here, &loopback_exchange);
    broadcaster::service tv = mood_stream(tv_tmgi, {here + "/report"});
    tv.procedures->consumption.report_client_id = true;
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    // The damaged GUID is 8 bytes long: the 6 of guid-1, the control character 0x13, and 0xff,
    // which occurs in no UTF-8 text. It is written before the start, so that the run finds it as
    // its stored GUID.
    write_file(ozu.internal(".guid"), std::string("guid-1\x13\xff", 8));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ASSERT_TRUE(camp_for_mood(ozu, tv_handle));
    ServiceManagerInterface& services = *ozu.manager().getServiceManagerInterface();
    const auto gateway = std::make_shared<recording_service_listener>();
    ASSERT_TRUE(services.activate(tv_handle, services.addListener(gateway)));
    ASSERT_TRUE(wait_until([&] { return server.received().size() == 1; }));
    EXPECT_EQ(consumption_report_faults(server.received()[0]), "");
    // The expected value is whatever GUID the manager now holds, so the report and the manager
    // must agree on the replacement.
    EXPECT_NE(read_file(server.received()[0]).find("clientId=\"" + ozu.manager().getGUID() + "\""), std::string::npos);
    ozu.stop();
}

} // namespace
} // namespace ozu::test

#include "control/service_manager/interface/service_list_info.h"
#include "frontend/ozu_socket_server/messages/get_dash_service_msg.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"
#include "tests/support/ozu_params/fake_params_manager.h"

namespace adp {
namespace {

using test::json;
using test::request;

csw::base::shared_ptr<ozu::sd_mpd> mpd_at(const std::string& location)
{
    auto mpd = csw::base::make_shared<ozu::sd_mpd>();
    mpd->_physical_location = location;
    return mpd;
}

/// Services 0 (discovery), 2 (both MPDs), 3 (no MPD) and 6 (the plain MPD, a name that needs escaping), in the
/// current group of SAIs 30, 10 and 20.
csw::base::shared_ptr<ozu::ServiceListInfo> listed_services()
{
    auto info = csw::base::make_shared<ozu::ServiceListInfo>();
    for (const std::uint32_t handle : {0u, 2u, 3u, 6u}) {
        ozu::UserServiceInfo& service = info->services[handle];
        service.description._serviceId = "s" + std::to_string(handle);
        service.description._fileUriList = {"http://f/" + std::to_string(handle)};
        if (handle != 3)
            service.description._mpd = mpd_at("/mpd/" + std::to_string(handle));
    }
    info->services[2].description._mpdR12 = mpd_at("/mpd/2-r12");
    info->services[6].description._nameLangList = {{"Say \"hi\" \\\n", "eng"}};
    info->currentGroup.serviceAreaIds = {30, 10, 20};
    return info;
}

TEST(GetDashServicesMsg, ListsStreamingServicesWithTheMpdThatTheAppSpeaks)
{
    for (const bool r12 : {false, true}) {
        test::handled<get_dash_services_msg> subject;
        subject.gateway.services = listed_services();
        subject.gateway.r12 = r12;
        const Json::Value reply = subject.answer(request(5));

        EXPECT_EQ(subject.gateway.calls,
                  (std::vector<std::string>{"get_dash_service(app)", "get_app_version_info(app)"}));
        EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":18,"type":"StreamingServices"})"));
        const Json::Value& list = reply["body"]["serviceInfoList"];
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["serviceHandle"], 2);
        EXPECT_EQ(list[0]["mpdUri"], r12 ? "/mpd/2-r12" : "/mpd/2");
        EXPECT_EQ(list[1]["mpdUri"], "/mpd/6");
        EXPECT_EQ(list[1]["serviceName"][0]["name"], "Say \"hi\" \\\n");
        EXPECT_EQ(reply["body"]["groupInfo"]["currentGroup"]["groupName"], "10:20:30");

        // The request, one event a listed service, then the groups.
        EXPECT_EQ(subject.events.sub_packet_ids(7), (std::vector<int>{0, 2, 2, 3}));
    }
}

TEST(GetDashServicesMsg, ListsFileDeliveryServicesForTypeIdEight)
{
    test::handled<get_dash_services_msg> subject;
    subject.gateway.services = listed_services();
    const Json::Value reply = subject.answer(request(8));

    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"get_fd_service(app)"});
    EXPECT_EQ(reply["header"], json(R"({"version":"1.0","typeId":17,"type":"FileDeliveryServices"})"));
    const Json::Value& list = reply["body"]["serviceInfoList"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["serviceHandle"], 3);
    EXPECT_EQ(list[1]["fileUriList"][0]["fileUri"], "http://f/3");
    EXPECT_EQ(subject.events.sub_packet_ids(9), (std::vector<int>{0, 2, 2, 2, 3}));
}

TEST(GetDashServicesMsg, GivesEmptyListsWhenTheGatewayFilledNone)
{
    test::handled<get_dash_services_msg> subject;
    const Json::Value body = subject.answer(request(5))["body"];
    EXPECT_EQ(body["serviceInfoList"], Json::Value(Json::arrayValue));
    EXPECT_EQ(body["groupInfo"]["currentGroup"]["serviceAreaIdList"], Json::Value(Json::arrayValue));
    EXPECT_EQ(body["groupInfo"]["groupList"], Json::Value(Json::arrayValue));
}

TEST(GetDashServicesMsg, NamesAnEmptyCurrentGroupAsConfigured)
{
    for (const bool release9 : {true, false}) {
        ozu::test::fake_params_manager params;
        params.setsendGroupInfoForRel9InJSONResponse(release9);
        for (const std::int32_t typeId : {5, 8}) {
            test::handled<get_dash_services_msg> subject;
            subject.gateway.services = csw::base::make_shared<ozu::ServiceListInfo>();
            EXPECT_EQ(subject.answer(request(typeId))["body"]["groupInfo"]["currentGroup"]["groupName"],
                      release9 ? "RELEASE_9" : "")
                << typeId;
        }
    }
}

TEST(GetDashServicesMsg, FailsWithoutTheGatewayAndAnswersRefusalsInTheStandardForm)
{
    test::handled<get_dash_services_msg> subject;
    subject.gateway.result = false;
    ASSERT_TRUE(subject.unpack(request(5)));
    EXPECT_FALSE(subject.process());
    EXPECT_EQ(subject.gateway.calls, std::vector<std::string>{"get_dash_service(app)"});

    EXPECT_EQ(subject.reply(27)["body"], json(R"({"serviceHandle":0,"errorId":1,"errorMsg":"request error"})"));
    EXPECT_EQ(subject.reply(1000)["body"], json(R"({"serviceHandle":0,"errorId":1000,"errorMsg":"parsing error"})"));
    EXPECT_EQ(subject.reply(1001)["header"]["typeId"], 1001);
    EXPECT_FALSE(subject.message.pack_response(31));

    test::handled<get_dash_services_msg> other;
    EXPECT_FALSE(other.unpack(request(6)));
    EXPECT_TRUE(other.events.packets().empty());
}

} // namespace
} // namespace adp

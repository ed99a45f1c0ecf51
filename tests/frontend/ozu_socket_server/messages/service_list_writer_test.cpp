#include "frontend/ozu_socket_server/messages/service_list_writer.h"
#include "tests/frontend/ozu_socket_server/messages/request_fixture.h"

namespace adp::service_list {
namespace {

Json::Value array_of(std::initializer_list<int> values)
{
    Json::Value array(Json::arrayValue);
    for (const int value : values)
        array.append(value);
    return array;
}

csw::base::shared_ptr<ozu::sd_mpd> mpd_at(const std::string& location)
{
    auto mpd = csw::base::make_shared<ozu::sd_mpd>();
    mpd->_physical_location = location;
    return mpd;
}

ozu::UserServiceInfo service(const std::string& id, ozu::ServiceAvailabilityState availability = ozu::AVAILABLE)
{
    ozu::UserServiceInfo info;
    info.availabilityState = availability;
    info.description._serviceId = id;
    info.description._serviceClass = "class:" + id;
    return info;
}

ozu::UserServiceInfo streaming(const std::string& id, ozu::ServiceAvailabilityState availability = ozu::AVAILABLE)
{
    ozu::UserServiceInfo info = service(id, availability);
    info.description._mpd = mpd_at("/sd/" + id + ".mpd");
    info.description._streamingType = ozu::STREAMING_TYPE_BC_ONLY;
    return info;
}

TEST(ServiceListWriter, WritesTheSmallPiecesAsAppsReadThem)
{
    std::string text;
    populate_service_language_list(text, {"eng", "fra"});
    EXPECT_EQ(text, R"(],"serviceLanguageList":[ {"lang":"eng"},{"lang":"fra"}],)");

    text.clear();
    populate_service_language_list(text, {});
    EXPECT_EQ(text, R"(],"serviceLanguageList":[ ],)");

    text.clear();
    populate_name_lang_list(text, {{"News", "eng"}, {"Infos", "fra"}});
    EXPECT_EQ(text, R"({"lang":"eng","name":"News"},{"lang":"fra","name":"Infos"})");

    text.clear();
    ozu::InfoBinding first;
    first._serviceAreaList = {1, 2};
    ozu::InfoBinding empty;
    ozu::InfoBinding last;
    last._serviceAreaList = {3};
    populate_sai_list(text, {first, empty, last});
    EXPECT_EQ(text, R"(,"serviceAnnouncementServiceAreaIdList":[1,2,3]})");

    text.clear();
    populate_sai_list(text, {});
    populate_file_uri_list(text, {});
    EXPECT_EQ(text, R"(,"serviceAnnouncementServiceAreaIdList":[]},"fileUriList":[])");

    text.clear();
    populate_int_list(text, {7, 4294967295u});
    EXPECT_EQ(text, "7,-1]");

    std::vector<std::uint32_t> sais{310, 4294967295u, 102, 205};
    EXPECT_EQ(make_group_name(sais), "102:205:310:4294967295");
    EXPECT_EQ(sais, (std::vector<std::uint32_t>{102, 205, 310, 4294967295u}));
    std::vector<std::uint32_t> none;
    EXPECT_EQ(make_group_name(none), "");
}

TEST(ServiceListWriter, NamesTheStreamingTypes)
{
    const std::pair<std::int32_t, const char*> cases[] = {
        {1, "BC_ONLY"}, {2, "BC_UC_CONTINUITY"}, {3, "MOOD"}, {7, "UNKNOWN"}, {0, "UNKNOWN"}};
    for (const auto& [type, name] : cases)
        EXPECT_STREQ(streaming_type_name(type), name) << type;
}

TEST(ServiceListWriter, ListsStreamingServicesInHandleOrderWithTheirMpdAndExchangedAvailability)
{
    ozu::ServiceListInfo info;
    info.services[0] = streaming("discovery");
    info.services[9] = streaming("nine", ozu::AVAILABLE_UC);
    info.services[9].description._mpdR12 = mpd_at("/sd/nine-r12.mpd");
    info.services[9].description._streamingType = ozu::STREAMING_TYPE_MOOD;
    info.services[4] = streaming("four", ozu::VALID);
    info.services[4].description._startTime = 0;
    info.services[4].description._stopTime = 0x1'0000'0005;
    info.services[4].description._nameLangList = {{"Four", "eng"}};
    info.services[4].description._serviceLangList = {"eng"};
    info.services[5] = service("no mpd");

    for (const bool r12 : {false, true}) {
        const streaming_reply reply = write_streaming_services("app", "1.10.0", info, r12, false);
        const Json::Value root = test::json(reply.text);
        EXPECT_EQ(root["message"]["appInstanceId"], "app");
        EXPECT_EQ(root["message"]["header"]["version"], "1.10.0");
        EXPECT_EQ(root["message"]["header"]["typeId"], 18);
        EXPECT_EQ(root["message"]["header"]["type"], "StreamingServices");

        const Json::Value& list = root["message"]["body"]["serviceInfoList"];
        ASSERT_EQ(list.size(), 2u);
        const Json::Value& four = list[0];
        EXPECT_EQ(four["serviceHandle"], 4);
        EXPECT_EQ(four["serviceId"], "four");
        EXPECT_EQ(four["serviceClass"], "class:four");
        EXPECT_EQ(four["serviceAvailability"], 2);
        EXPECT_EQ(four["streamingType"], "BC_ONLY");
        EXPECT_EQ(four["mpdUri"], "/sd/four.mpd");
        EXPECT_EQ(four["sessionStartTime"], 0);
        EXPECT_EQ(four["sessionEndTime"], 5);
        EXPECT_EQ(four["serviceName"][0]["name"], "Four");
        EXPECT_EQ(four["serviceName"][0]["lang"], "eng");
        EXPECT_EQ(four["serviceLanguageList"][0]["lang"], "eng");
        EXPECT_TRUE(four["serviceAnnouncementServiceAreaIdList"].isArray());

        const Json::Value& nine = list[1];
        EXPECT_EQ(nine["serviceAvailability"], 1);
        EXPECT_EQ(nine["streamingType"], "MOOD");
        EXPECT_EQ(nine["mpdUri"], r12 ? "/sd/nine-r12.mpd" : "/sd/nine.mpd");
        EXPECT_FALSE(nine.isMember("sessionStartTime"));
        EXPECT_FALSE(nine.isMember("sessionEndTime"));

        ASSERT_EQ(reply.services.size(), 2u);
        EXPECT_EQ(reply.services[0].serviceHandle, 4u);
        EXPECT_EQ(reply.services[0].serviceAvailability, 1u) << "the events get the stored value";
        EXPECT_EQ(reply.services[0].sessionEndTime, 0x1'0000'0005u);
        EXPECT_EQ(reply.services[1].mpdUri, nine["mpdUri"].asString());
    }
}

TEST(ServiceListWriter, ListsFileDeliveryServicesWithTheirFilesAndStoredAvailability)
{
    ozu::ServiceListInfo info;
    info.services[3] = service("three", ozu::VALID);
    info.services[3].description._fileUriList = {"http://a/1", "http://a/2"};
    info.services[3].description._startTime = 100;
    info.services[3].description._stopTime = 200;
    ozu::InfoBinding binding;
    binding._serviceAreaList = {70000, 5};
    info.services[3].description._infoBindingList = {binding};
    info.services[8] = service("eight");

    const fd_reply reply = write_fd_services("app", "v", info, false);
    const Json::Value root = test::json(reply.text);
    EXPECT_EQ(root["message"]["header"]["typeId"], 17);
    EXPECT_EQ(root["message"]["header"]["type"], "FileDeliveryServices");
    const Json::Value& list = root["message"]["body"]["serviceInfoList"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["serviceAvailability"], 1);
    EXPECT_FALSE(list[0].isMember("mpdUri"));
    EXPECT_FALSE(list[0].isMember("streamingType"));
    EXPECT_EQ(list[0]["sessionStartTime"], 100);
    EXPECT_EQ(list[0]["sessionEndTime"], 200);
    ASSERT_EQ(list[0]["fileUriList"].size(), 2u);
    EXPECT_EQ(list[0]["fileUriList"][1]["fileUri"], "http://a/2");
    EXPECT_EQ(list[0]["serviceAnnouncementServiceAreaIdList"], array_of({70000, 5}));
    EXPECT_EQ(list[1]["fileUriList"], Json::Value(Json::arrayValue));
    EXPECT_EQ(list[1]["serviceAnnouncementServiceAreaIdList"], Json::Value(Json::arrayValue));

    ASSERT_EQ(reply.services.size(), 2u);
    EXPECT_EQ(reply.services[0].fileUris, (std::vector<std::string>{"http://a/1", "http://a/2"}));
    EXPECT_EQ(reply.services[0].serviceAvailability, 1u);
}

TEST(ServiceListWriter, WritesTheGroupsSortedAndNamesAnEmptyReleaseNineGroup)
{
    ozu::ServiceListInfo info;
    info.currentGroup.serviceAreaIds = {30, 10, 20};
    info.currentGroup.serviceIds = {2, 1};
    info.groups.push_back({{9, 5}, {4}});
    info.groups.push_back({{}, {}});

    const fd_reply reply = write_fd_services("app", "v", info, true);
    const Json::Value groups = test::json(reply.text)["message"]["body"]["groupInfo"];
    EXPECT_EQ(groups["currentGroup"]["groupName"], "10:20:30");
    EXPECT_EQ(groups["currentGroup"]["serviceAreaIdList"], array_of({10, 20, 30}));
    EXPECT_EQ(groups["currentGroup"]["serviceHandleList"], array_of({2, 1}));
    ASSERT_EQ(groups["groupList"].size(), 2u);
    EXPECT_EQ(groups["groupList"][0]["groupName"], "5:9");
    EXPECT_EQ(groups["groupList"][0]["serviceAreaIdList"], array_of({5, 9}));
    EXPECT_EQ(groups["groupList"][1]["groupName"], "");
    EXPECT_EQ(reply.groups.current.groupName, "10:20:30");
    EXPECT_EQ(reply.groups.current.sais, (std::vector<std::uint32_t>{10, 20, 30}));
    ASSERT_EQ(reply.groups.all.size(), 2u);
    EXPECT_EQ(reply.groups.all[0].sais, (std::vector<std::uint32_t>{5, 9}));

    for (const bool release9 : {true, false}) {
        const streaming_reply empty = write_streaming_services("app", "v", ozu::ServiceListInfo(), false, release9);
        const Json::Value body = test::json(empty.text)["message"]["body"];
        EXPECT_EQ(body["serviceInfoList"], Json::Value(Json::arrayValue));
        EXPECT_EQ(body["groupInfo"]["currentGroup"]["groupName"], release9 ? "RELEASE_9" : "");
        EXPECT_EQ(body["groupInfo"]["currentGroup"]["serviceAreaIdList"], Json::Value(Json::arrayValue));
        EXPECT_EQ(body["groupInfo"]["groupList"], Json::Value(Json::arrayValue));
        EXPECT_EQ(empty.groups.current.groupName, release9 ? "RELEASE_9" : "");
    }

    // A group list of its own keeps the empty current group unnamed.
    ozu::ServiceListInfo grouped;
    grouped.groups.push_back({{1}, {}});
    EXPECT_EQ(test::json(write_fd_services("a", "v", grouped, true)
                             .text)["message"]["body"]["groupInfo"]["currentGroup"]["groupName"],
              "");
}

TEST(ServiceListWriter, CarriesAnyTextAndAnyLengthWholeInValidJson)
{
    const std::string awkward = "Say \"hi\" \\ then\nnext\t\x01 end";
    const std::string long_uri = "http://host/" + std::string(3000, 'u');
    ozu::ServiceListInfo info;
    info.services[1] = streaming(awkward);
    info.services[1].description._nameLangList = {{awkward, awkward}};
    info.services[1].description._serviceLangList = {awkward};
    info.services[1].description._serviceClass = awkward;
    info.services[1].description._mpd = mpd_at(long_uri);
    info.services[1].description._fileUriList = {long_uri};
    for (std::uint32_t sai = 0; sai < 500; ++sai)
        info.currentGroup.serviceAreaIds.push_back(1000 + sai);

    const streaming_reply dash = write_streaming_services(awkward, awkward, info, false, false);
    const Json::Value root = test::json(dash.text);
    EXPECT_EQ(root["message"]["appInstanceId"], awkward);
    EXPECT_EQ(root["message"]["header"]["version"], awkward);
    const Json::Value& entry = root["message"]["body"]["serviceInfoList"][0];
    EXPECT_EQ(entry["serviceId"], awkward);
    EXPECT_EQ(entry["serviceClass"], awkward);
    EXPECT_EQ(entry["serviceName"][0]["name"], awkward);
    EXPECT_EQ(entry["serviceName"][0]["lang"], awkward);
    EXPECT_EQ(entry["serviceLanguageList"][0]["lang"], awkward);
    EXPECT_EQ(entry["mpdUri"], long_uri);
    const Json::Value& current = root["message"]["body"]["groupInfo"]["currentGroup"];
    ASSERT_EQ(current["serviceAreaIdList"].size(), 500u);
    EXPECT_EQ(current["serviceAreaIdList"][499], 1499);
    EXPECT_EQ(current["groupName"].asString().size(), 500u * 5 - 1);

    const fd_reply fd = write_fd_services("app", "v", info, false);
    EXPECT_EQ(test::json(fd.text)["message"]["body"]["serviceInfoList"][0]["fileUriList"][0]["fileUri"], long_uri);
}

} // namespace
} // namespace adp::service_list

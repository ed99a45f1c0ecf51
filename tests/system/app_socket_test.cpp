#include "manager/ozu_manager.h"
#include "over_the_air.h"
#include "socket_app.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr int news_handle = 1;

TEST(AppSocket, AnAppReachesTheRealGatewaysAndItsDepartureIsCleanedUp)
{
    middleware ozu;
    // The app makes the middleware active, which then fetches its bootstrap file.
    const std::string bootstrap = "http://bootstrap.example.com/bootstrap.multipart";
    ozu.provision(
        element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap))));
    ozu.web.serve(bootstrap, {200, multipart(broadcaster::fragments_of({broadcaster::file_service("sd", 9)}))});
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    const auto port = static_cast<std::uint16_t>(ozu.manager().get_ozi_port());
    EXPECT_EQ(port, 5008);
    {
        app_client app(port);
        ASSERT_TRUE(app.connected());
        app.send(app_client::request(37, "app"));
        EXPECT_TRUE(app.receive_type(30));
        app.send(app_client::request(3, "app"));
        EXPECT_TRUE(app.receive_type(30));
        app.send(app_client::request(8, "app"));
        const auto services = app.receive_type(17);
        ASSERT_TRUE(services);
        EXPECT_EQ((*services)["message"]["header"]["type"].asString(), "FileDeliveryServices");
        // While the app stays: an app that leaves at once may send the middleware back to idle before it fetches.
        EXPECT_TRUE(wait_until([&] { return ozu.web.requests(bootstrap).size() == 1; }))
            << ozu.web.requests(bootstrap).size() << " bootstrap requests";
    }
    // The closed connection's teardown deregistered the app, so a new connection may take its id afresh.
    app_client again(port);
    again.send(app_client::request(52, "app"));
    EXPECT_TRUE(again.receive_type(53));
    EXPECT_EQ(ozu.web.requests(bootstrap).size(), 1u);
    ozu.stop();
}

/// A request of an app that is not registered is answered twice, with 1001 and then with its error reply; the app
/// of the tests takes both as that request's answer, so that each later request gets its own.
TEST(AppSocket, ARequestOfAnAppThatIsNotRegisteredIsAnsweredTwiceAndTheNextGetsItsOwnAnswer)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    socket_app app(ozu, "app");
    EXPECT_EQ(app.ask(4, object({{"timeToLive", 0}})), "type 1001");
    EXPECT_EQ(app.ask(3, object({{"timeToLive", 3600}})), "success");
    EXPECT_EQ(app.ask(4, object({{"timeToLive", 0}})), "success -1 4");
    EXPECT_EQ(app.ask(10, object({{"serviceHandle", news_handle}, {"uri", "news"}}), object({{"type", "stopCapture"}})),
              "type 1001");
    EXPECT_EQ(app.ask(3, object({{"timeToLive", 3600}})), "success");
    EXPECT_THAT(app.take(), testing::IsEmpty());
    ozu.stop();
}

/// The worked file capture of the protocol page, against the real gateways: register, list, capture, be told of the
/// file, acknowledge it, stop and leave.
TEST(AppSocket, TheWorkedFileCaptureHoldsAgainstTheRealGateways)
{
    middleware ozu;
    const std::uint64_t now = std::time(nullptr);
    const broadcaster::service news = scheduled_news(now, "today.xml");
    const std::string file = news.base_uri + "today.xml";
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    app_client app(static_cast<std::uint16_t>(ozu.manager().get_ozi_port()));
    ASSERT_TRUE(app.connected());
    const auto body = [](std::initializer_list<std::pair<const char*, Json::Value>> members) {
        Json::Value value(Json::objectValue);
        for (const auto& [key, member] : members)
            value[key] = member;
        return value;
    };

    app.send(app_client::request(3, "news", body({{"timeToLive", 3600}})));
    const auto registered = app.receive();
    ASSERT_TRUE(registered);
    EXPECT_EQ((*registered)["message"]["header"]["typeId"].asInt(), 30);
    EXPECT_FALSE((*registered)["message"].isMember("body"));

    // Until it names the classes it wants, a registered app is shown only the services without a class.
    Json::Value classes(Json::arrayValue);
    classes.append(body({{"serviceClass", news.service_class}}));
    app.send(app_client::request(15, "news", body({{"serviceClassList", classes}})));
    const auto filtered = app.receive();
    ASSERT_TRUE(filtered);
    EXPECT_EQ((*filtered)["message"]["body"]["requestTypeId"].asInt(), 15);

    app.send(app_client::request(8, "news"));
    const auto services = app.receive_type(17);
    ASSERT_TRUE(services);
    const auto& listed = (*services)["message"]["body"]["serviceInfoList"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["serviceId"].asString(), news.id);
    EXPECT_EQ(listed[0]["serviceHandle"].asInt(), news_handle);
    EXPECT_EQ(listed[0]["fileUriList"][0]["fileUri"].asString(), file);
    EXPECT_TRUE((*services)["message"]["body"].isMember("groupInfo"));

    app.send(app_client::request(9, "news",
                                 body({{"serviceHandle", news_handle},
                                       {"uri", news.base_uri},
                                       {"opaqueData", "batch-7"},
                                       {"subscriptionId", 1}})));
    const auto started = app.receive();
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["message"]["header"]["typeId"].asInt(), 30);
    EXPECT_EQ((*started)["message"]["body"]["serviceHandle"].asInt(), news_handle);
    ozu.skip_time(75s);

    broadcaster::flute_session air = text_file_session(news, file, "<news/>");
    air.objects.back().content_type = "application/xml";
    // The app keeps its files in temporary files of its own, which it opens and lends when asked.
    const auto asked = app.receive_type(64);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["message"]["body"]["serviceId"].asString(), news.id);
    ASSERT_TRUE((*asked)["message"]["body"]["usedTempFileUriList"].isArray());
    std::vector<int> lent;
    Json::Value free_list(Json::arrayValue);
    for (const std::string name : {"tmp-1", "tmp-2"}) {
        lent.push_back(::open(ozu.storage.path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        free_list.append(body({{"fileUri", ozu.storage.path(name)}, {"fileDescriptor", lent.back()}}));
    }
    app.send(app_client::request(
        65, "news",
        body({{"serviceId", news.id}, {"freeList", free_list}, {"usedList", Json::Value(Json::arrayValue)}})));
    const auto taken = app.receive();
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)["message"]["header"]["typeId"].asInt(), 30);
    EXPECT_EQ((*taken)["message"]["body"]["serviceHandle"].asString(), news.id);

    std::optional<Json::Value> available;
    ASSERT_TRUE(broadcast_until(news, air, [&] {
        available = app.receive_type(22, 100ms);
        return available.has_value();
    }));
    const auto& told = (*available)["message"]["body"];
    EXPECT_EQ((*available)["message"]["header"]["type"].asString(), "fileAvailable");
    EXPECT_EQ(told["serviceHandle"].asInt(), news_handle);
    EXPECT_EQ(told["serviceId"].asString(), news.id);
    EXPECT_EQ(told["uri"].asString(), file);
    EXPECT_EQ(told["sourceUri"].asString(), news.base_uri);
    EXPECT_EQ(told["contentType"].asString(), "application/xml");
    EXPECT_EQ(told["fileSize"].asUInt64(), 7u);
    EXPECT_EQ(told["opaqueData"].asString(), "batch-7");
    EXPECT_EQ(told["subscriptionId"].asInt(), 1);
    EXPECT_EQ(read_file(told["downloadLocation"].asString()), "<news/>");
    for (const char* member :
         {"downloadHttpUrl", "fileDeleteTime", "md5", "cacheControl", "mode", "tempFileRoot", "undecodedFileUriList"})
        EXPECT_TRUE(told.isMember(member)) << member;

    app.send(app_client::request(
        75, "news",
        body({{"serviceId", news.id}, {"fileUri", file}, {"sourceUri", news.base_uri}, {"result", "SUCCESS"}})));
    const auto acknowledged = app.receive_type(30);
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ((*acknowledged)["message"]["body"]["serviceHandle"].asString(), news.id);
    // The middleware is done with the files it was lent, and closes their descriptors: the app must not.
    EXPECT_TRUE(wait_until([&] {
        return std::all_of(lent.begin(), lent.end(), [](int descriptor) { return ::fcntl(descriptor, F_GETFD) == -1; });
    }));

    app.send(app_client::request(10, "news", body({{"serviceHandle", news_handle}, {"uri", news.base_uri}}),
                                 body({{"type", "stopCapture"}})));
    const auto stopped = app.receive_type(79);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["message"]["body"]["sourceUri"].asString(), news.base_uri);
    EXPECT_EQ((*stopped)["message"]["body"]["status"].asString(), "REQUEST_VALID");

    app.send(app_client::request(4, "news", body({{"timeToLive", 0}})));
    const auto left = app.receive_type(30);
    ASSERT_TRUE(left);
    EXPECT_EQ((*left)["message"]["body"]["serviceHandle"].asInt(), -1);
    EXPECT_EQ((*left)["message"]["body"]["requestTypeId"].asInt(), 4);
    ozu.stop();
}

} // namespace
} // namespace ozu::test

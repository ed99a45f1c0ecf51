#pragma once

#include "foundation/common/csw/mutex.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/ozu_socket_server/fake_facades.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace adp::testing {

/// The socket server as the middleware runs it, over real TCP, with the four gateways' facades faked.
class SocketServer : public ::testing::Test
{
protected:
    SocketServer()
    {
        ozu::test::hand_out(manager, facades);
        manager.message_to_application = [this](const std::string& json) {
            const csw::base::scope_lock lock(_java_mutex);
            _java.push_back(json);
        };
    }

    ~SocketServer() override
    {
        if (server)
            server->shutdown();
    }

    /// Builds, initialises and starts the server; its port is then `port`.
    void start()
    {
        server = std::make_shared<ozs_manager>(&manager, &reports);
        server->init();
        server->start({});
        port = server->getPortNumber();
    }

    std::unique_ptr<ozu::test::app_client> connect()
    {
        auto client = std::make_unique<ozu::test::app_client>(port);
        EXPECT_TRUE(client->connected());
        return client;
    }

    /// Sends the request and returns the typeId of the reply. The information request (52) is answered twice, with
    /// 53 and then 30; both are taken.
    static int ask(ozu::test::app_client& client, int typeId, const std::string& app,
                   const Json::Value& body = Json::Value(), const Json::Value& header = Json::Value())
    {
        client.send(ozu::test::app_client::request(typeId, app, body, header));
        const auto reply = client.receive();
        const int answer = reply ? (*reply)["message"]["header"]["typeId"].asInt() : -1;
        if (typeId == 52 && answer == 53 && !client.receive_type(30))
            return -1;
        return answer;
    }

    /// A connection on which `app` has registered for file delivery.
    std::unique_ptr<ozu::test::app_client> registered(const std::string& app, int typeId = 3)
    {
        auto client = connect();
        Json::Value header;
        if (typeId == 56)
            header["serviceType"] = 3;
        EXPECT_EQ(ask(*client, typeId, app, Json::Value(), header), 30);
        return client;
    }

    /// A connection on which `app` has registered with the DASH, file-delivery and network gateways, so that the
    /// events of each reach it.
    std::unique_ptr<ozu::test::app_client> registered_everywhere(const std::string& app)
    {
        auto client = registered(app, 1);
        EXPECT_EQ(ask(*client, 3, app), 30);
        EXPECT_EQ(ask(*client, 37, app), 30);
        return client;
    }

    /// Waits until the facades have heard `call`.
    bool heard(const std::string& call) const
    {
        return ozu::test::wait_until([&] {
            const auto calls = facades->calls();
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        });
    }

    /// What the facades have heard since their first `before` calls, once they have heard `app` deregister.
    std::vector<std::string> heard_until_deregistered(std::size_t before, const std::string& app = "app") const
    {
        std::vector<std::string> after;
        EXPECT_TRUE(ozu::test::wait_until([&] {
            const auto calls = facades->calls();
            after.assign(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
            return std::count(after.begin(), after.end(), "fd_deregister " + app + " -1") == 1;
        }));
        return after;
    }

    bool never_heard(const std::string& prefix) const
    {
        const auto calls = facades->calls();
        return std::none_of(calls.begin(), calls.end(),
                            [&](const std::string& call) { return call.compare(0, prefix.size(), prefix) == 0; });
    }

    std::vector<std::string> java() const
    {
        const csw::base::scope_lock lock(_java_mutex);
        return _java;
    }

    ozu::test::fake_params_manager params;
    std::shared_ptr<ozu::test::fake_facades> facades = std::make_shared<ozu::test::fake_facades>();
    ozu::test::fake_component_access manager;
    ozu::test::recording_component_callback reports;
    std::shared_ptr<ozs_manager> server;
    std::uint16_t port = 0;

private:
    mutable csw::base::mutex _java_mutex;
    std::vector<std::string> _java;
};

} // namespace adp::testing

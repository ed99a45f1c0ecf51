#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "frontend/ozu_socket_server/messages/base_message.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/ozu_socket_server/fake_ozu_interface.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

namespace adp::test {

/// A request of app "app", version "1.0", as an app writes it. A null body is left out; `header` may add members.
inline Json::Value request(std::int32_t typeId, const Json::Value& body = Json::Value(),
                           Json::Value header = Json::Value(Json::objectValue))
{
    header["typeId"] = typeId;
    if (!header.isMember("version"))
        header["version"] = "1.0";
    Json::Value message;
    message["appInstanceId"] = "app";
    message["header"] = header;
    if (!body.isNull())
        message["body"] = body;
    Json::Value root;
    root["message"] = message;
    return root;
}

/// A JSON value from its text, which the test writes as an app would.
inline Json::Value json(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

/// The "message" of a reply, which must parse; null without a reply.
inline Json::Value reply_of(const csw::base::shared_ptr<std::string>& text)
{
    if (!text)
        return Json::Value();
    Json::Value root;
    EXPECT_TRUE(Json::Reader().parse(*text, root)) << *text;
    return root["message"];
}

/// A message of class `Message` carried through the socket server's steps against a fake gateway.
template <typename Message>
struct handled
{
    Message message;
    testing::fake_ozu_interface gateway;
    ozu::test::capturing_binary_logger events;

    bool unpack(const Json::Value& root) { return message.unpack(root); }
    bool process() { return message.process(gateway); }
    Json::Value reply(std::int32_t code) { return reply_of(message.pack_response(code)); }

    /// Unpacks and processes; the reply of 30 when both succeed, else null.
    Json::Value answer(const Json::Value& root)
    {
        if (!unpack(root) || !process())
            return Json::Value();
        return reply(30);
    }
};

} // namespace adp::test

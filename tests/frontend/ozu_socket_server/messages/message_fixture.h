#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"
#include "frontend/ozu_socket_server/messages/msg_handler.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/ozu_socket_server/fake_ozu_interface.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>

namespace adp::test {

/// A parsed text; a test fails where it is no JSON.
inline Json::Value parsed(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value, false)) << text;
    return value;
}

/// An envelope as an app writes it, around `body` (left out when empty) and with the header's extra members.
inline std::string request(int typeId, const std::string& body, const std::string& header_extra = "",
                           const std::string& app = "app1", const std::string& version = "1.0")
{
    std::string text = R"({"message":{"appInstanceId":")" + app + R"(","header":{"version":")" + version +
                       R"(","typeId":)" + std::to_string(typeId) + header_extra + "}";
    if (!body.empty())
        text += R"(,"body":)" + body;
    return text + "}}";
}

/// Messages as the server meets them: dispatched, carried out against a fake adapter, answered.
class message_test : public ::testing::Test
{
protected:
    /// The object of the text's typeId, empty for none; `unpacked` tells what its `unpack` said.
    csw::base::shared_ptr<base_message> dispatch(const std::string& text)
    {
        csw::base::shared_ptr<base_message> message;
        unpacked = handler.handle_message(parsed(text), message);
        return message;
    }

    /// The reply for `code`, parsed; a test fails where it does not parse.
    static Json::Value answer(base_message& message, std::int32_t code)
    {
        const auto text = message.pack_response(code);
        EXPECT_TRUE(text) << code;
        return text ? parsed(*text) : Json::Value();
    }

    /// The error ids of the service-error events recorded, from the last two bytes of each payload.
    std::vector<int> service_error_codes() const
    {
        std::vector<int> codes;
        for (const std::string& payload : binary.payloads(6, 3)) {
            const auto* tail = reinterpret_cast<const unsigned char*>(payload.data() + payload.size() - 2);
            codes.push_back(tail[0] | tail[1] << 8);
        }
        return codes;
    }

    ozu::test::manual_clock clock;
    ozu::test::capturing_binary_logger binary;
    msg_handler handler;
    testing::fake_ozu_interface gateway;
    bool unpacked = false;
};

} // namespace adp::test

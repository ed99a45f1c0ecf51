#pragma once

#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// An app instance on a connection of its own to the running middleware's socket. What it is told reads as short
/// lines: "handle 855699728 61441" (63, TMGI and handle), "started 61441" (19), "stopped 61441" (20), "stalled 61441
/// 1011" (25, handle and code), "interface lo 1" (61), "sai [10] [10,20] [30]" (62,
/// the current group and every group), "coverage 1" (24), "roaming 2" (43), "level 3 1" (36, level
/// and excess SNR), "available <uri> <downloadLocation>" (22), "files <serviceId> <count>" (64), "success 0 57" (30,
/// with the handle and request type where the body has them), "error" (27); any other as "type" and its typeId.
///
///     socket_app app(ozu, "app");
///     EXPECT_EQ(app.ask(37), "success");
///     EXPECT_THAT(app.take(), ElementsAre("coverage 1"));
class socket_app
{
public:
    socket_app(middleware& ozu, std::string id);

    /// Sends a request and returns its reply: a success, an error, a refusal ("type 1000", "type 1001") or the
    /// answer of a stopped capture ("type 79"); "nothing" when none comes. The error reply that follows a "type 1001"
    /// is taken with it. The notices that come before it are kept for `take`.
    std::string ask(int typeId, const Json::Value& body = Json::Value(), const Json::Value& header = Json::Value());

    /// Lets the middleware settle and returns every notice that has reached the app since the last call.
    std::vector<std::string> take();

    /// The notices that reached the app while it waited for its replies, since the last call; asks for none.
    std::vector<std::string> take_kept();

    /// Closes the connection, whose teardown deregisters the app.
    void close() { _client.close(); }

private:
    /// Takes the error reply that follows a refusal of request `typeId` with 1001, by an information request whose
    /// answer comes after it; throws if that request's own error reply is not among what came.
    void take_the_refusals_error(int typeId);

    /// Asks for the middleware's information and returns what came before its answer: the middleware answers in order,
    /// so everything that it wrote before has come.
    std::vector<std::string> until_informed();

    /// The next message as a line; "nothing" when none comes within the generous limit.
    std::string next();

    middleware& _ozu;
    app_client _client;
    const std::string _id;
    std::vector<std::string> _notices;
};

/// A JSON object of these members.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members);

/// The header members of every group-call request.
Json::Value group_call_header();

/// The body of a group-call start (58) or update (60): "tmgi" or "serviceHandle" by `key`, and the lists.
Json::Value group_call_body(const char* key, std::uint64_t value, const std::vector<std::uint32_t>& sais,
                            const std::vector<std::uint32_t>& frequencies);

} // namespace ozu::test

#pragma once

#include <cstdint>

// The response codes of the app protocol and the standard reply texts. A template's placeholders take, in order, the
// app instance id, the version, the reply's typeId, the service handle and, where given, the error id or the
// request's typeId.

namespace adp::response_code {
inline constexpr std::int32_t success = 30;
inline constexpr std::int32_t request_error = 27;
inline constexpr std::int32_t parse_error = 1000;
inline constexpr std::int32_t not_registered = 1001;
} // namespace adp::response_code

namespace adp::reply_text {

inline constexpr char parse_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" },"body":{"serviceHandle":%d,"errorId":%d,"errorMsg":"parsing error"}}})";
inline constexpr char request_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":%d,"errorId":1,"errorMsg":"request error"}}})";
inline constexpr char not_registered[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":%d,"errorId":%d,"errorMsg":"client not registered"}}})";
inline constexpr char success[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" },"body":{"serviceHandle":%d}}})";
inline constexpr char success_with_request[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" },"body":{"serviceHandle":%d,"requestTypeId":%d                            }}})";

/// What a client gets for a typeId that no class serves.
inline constexpr char not_supported[] =
    R"({"message":{"appInstanceId":"string", "header":{"version":"string","typeId":27,"type":"serviceError" },"body":{"serviceHandle":0,"errorId":1,"errorMsg":"message not supported"}}})";

/// What a client of the middleware's own process gets for a text that the reader refused: nothing of it was taken,
/// so the client closes the descriptors that the text lent.
inline constexpr char not_read[] =
    R"({"message":{"appInstanceId":"string", "header":{"version":"string","typeId":1000,"type":"parseError" },"body":{"serviceHandle":0,"errorId":1000,"errorMsg":"not read"}}})";

} // namespace adp::reply_text

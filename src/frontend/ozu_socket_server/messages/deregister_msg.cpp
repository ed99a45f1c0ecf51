/*
 * Takes an app out of one family of services, with the typeId choosing the family at each step.
 * `unpack` admits the four known typeIds, reads the extra member that some of them carry and
 * records the request; `process` makes the matching gateway call; `pack_response` turns a code
 * into the reply. A flag carries from `unpack` to `process` whether a time to live was given,
 * because 0 is a value that an app can send.
 */
#include "frontend/ozu_socket_server/messages/deregister_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t dash = 2;
constexpr std::int32_t file_delivery = 4;
constexpr std::int32_t network = 38;
constexpr std::int32_t group_call = 57;
constexpr std::int32_t no_time_to_live = -1;

// The request types of the receive events.
constexpr std::uint32_t deregistration = 1;
constexpr std::uint32_t network_deregistration = 3;

constexpr char request_error_reply[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":1,"errorId":1,"errorMsg":"string"}}})";

constexpr char time_to_live_key[] = "timeToLive";
constexpr char service_type_key[] = "serviceType";

/// Absent, null, or an empty array or object.
bool is_empty(const Json::Value& value)
{
    // A text is not empty by this test, not even "", so `unpack` passes it on to the reader, which
    // decides whether it converts.
    return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}

} // namespace

deregister_msg::deregister_msg() : request_message("deregister_msg") {}

bool deregister_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (!read_envelope(received))
        return false;
    if (_typeId != dash && _typeId != file_delivery && _typeId != network && _typeId != group_call)
        return false;

    // Only the conversion is checked here. A group call with service type 5 unpacks, and `process`
    // then refuses it.
    if (_typeId == group_call && !field_reader(received.header)(service_type_key, _serviceType).ok())
        return false;

    if (_typeId == dash || _typeId == file_delivery) {
        // This 0 is what the file-delivery event records when no time is given; `process` later
        // replaces it with -1 for the gateway. A DASH request is refused for a bad time as well,
        // although its gateway call does not take one.
        _timeToLive = 0;
        if (!received.has_body())
            OZU_DEBUG(_logger, "body is not found in JSON message");
        else if (!is_empty(json_read::member(received.body, time_to_live_key))) {
            if (!field_reader(received.body)(time_to_live_key, _timeToLive).ok())
                return false;
            // Set only after a successful read. A time of 0 therefore reaches the gateway as 0,
            // while null, [] or an absent member leads to -1.
            _timeToLiveGiven = true;
        }
    }

    // Recorded after all reads have succeeded and before `process` runs, so the event tells of a
    // request received, not of its outcome. Group call records none here.
    if (_typeId == dash)
        record<StreamingRequestLogEvent>(deregistration, static_cast<std::uint32_t>(_serviceHandle));
    else if (_typeId == file_delivery)
        record<CommonFDReceiveRequestLogEvent>(deregistration, _timeToLive, "", "");
    else if (_typeId == network)
        record<CommonReceiveRequestLogEvent>(network_deregistration, std::vector<std::string>());

    OZU_ERROR(_logger, "deregister client message has been handled\n");
    return true;
}

bool deregister_msg::process(ozu_interface& gateway)
{
    bool done = false;
    switch (_typeId) {
    case dash:
        done = gateway.deregister_dash_service(_appInstanceId);
        break;
    case file_delivery:
        if (!_timeToLiveGiven) {
            OZU_INFO(_logger,
                     "deregister client message has processed  timeToLive is not mentioned . Sending -1 value");
            _timeToLive = no_time_to_live;
        }
        done = gateway.deregister_fd_service(_appInstanceId, _timeToLive);
        break;
    case network:
        done = gateway.deregister_network_service(_appInstanceId);
        break;
    case group_call:
        if (_serviceType != group_call_service_type)
            return false;
        done = gateway.deregister_group_call_service(_appInstanceId);
        break;
    // Not reached for a message that `unpack` accepted, since it lets through just the four types
    // above.
    default:
        return false;
    }

    if (!done) {
        OZU_DEBUG(_logger, "deregister client message fail to process ", excerpt(_appInstanceId));
        return false;
    }
    if (_typeId == file_delivery)
        OZU_INFO(_logger, "deregister client message has processed ", excerpt(_appInstanceId), "with timetoLive ",
                 _timeToLive);
    else
        OZU_INFO(_logger, "deregister client message has processed ", excerpt(_appInstanceId));
    return true;
}

csw::base::shared_ptr<std::string> deregister_msg::pack_response(std::int32_t code)
{
    switch (code) {
    case response_code::success:
        return success_with_request_type(-1);
    case response_code::request_error:
        // The template itself fixes the service handle and the error id at 1, so three values fill
        // its three places.
        return reply(request_error_reply, {_appInstanceId, _version, code});
    case response_code::not_registered:
        return logged(standard_reply(code, _serviceHandle));
    default:
        return standard_reply(code, _serviceHandle);
    }
}

} // namespace adp

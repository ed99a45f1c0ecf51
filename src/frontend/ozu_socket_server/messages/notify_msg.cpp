#include "frontend/ozu_socket_server/messages/notify_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

#include <json/value.h>

namespace adp {

namespace {

enum notice : std::int32_t
{
    started = 19,
    stopped = 20,
    mpd_updated = 21,
    updates_available = 23,
    coverage = 24,
    stalled = 25,
    error = 26,
    initiated = 28,
    download_states_available = 49,
};

constexpr char with_handle[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"%s"},"body":{"serviceHandle":%d}}})";
constexpr char without_body[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"%s"}}})";
constexpr char with_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"%s"},"body":{"serviceHandle":%d,"errorId":%d,"errorMsg":"%s"}}})";
constexpr char with_coverage[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"broadcastCoverage"},"body":{"state":%d,"msg":"%s"}}})";

/// The kind of the streaming notice event: started, stopped, MPD updated, stalled.
constexpr std::uint32_t started_event = 0;
constexpr std::uint32_t stopped_event = 1;
constexpr std::uint32_t mpd_updated_event = 2;
constexpr std::uint32_t stalled_event = 3;

} // namespace

notify_msg::notify_msg()
{
    OZU_SCOPE_TRACE(_logger, "notify_msg");
    // The base's time service is never empty, so its absence has no line here.
    OZU_DEBUG(_logger, "Notify service msg constructor has been called\n");
}

bool notify_msg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (received.header.isNull() || !read_envelope(received))
        return false;
    field_reader body(received.body);
    switch (_typeId) {
    case started:
    case stopped:
    case mpd_updated: {
        std::string type;
        field_reader(received.header)(ozu::json_key::type, type);
        if (type == "startStreamingService" || type == "startCapture") {
            _serviceType = type == "startCapture" ? 1 : 0;
            OZU_DEBUG(_logger, "service_type : ", _serviceType);
        }
        break;
    }
    case updates_available:
    case download_states_available:
        record<ServiceUpdateNotificationLogEvent>();
        return true;
    case coverage:
    case stalled:
    case error:
    case initiated:
        if (_typeId == coverage) {
            body("state", _state)("msg", _msg);
            if (received.has_body())
                record<BroadcastCoverageNotificationLogEvent>(_state != 0 ? 1u : 0u);
        } else {
            body("errorId", _errorId)("errorMsg", _errorMsg);
        }
        break;
    default:
        return false;
    }
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        OZU_DEBUG(_logger, "Unpack the message service_id", _handle);
        return false;
    }
    body(ozu::json_key::service_handle, _handle);
    if (_typeId == error)
        record<ServiceErrorNotificationLogEvent>(static_cast<std::uint32_t>(_handle),
                                                 static_cast<std::uint32_t>(_errorId));
    OZU_DEBUG(_logger, "Unpack the message service_id", _handle);
    return body.ok();
}

bool notify_msg::process(ozu_interface&)
{
    return false;
}

csw::base::shared_ptr<std::string> notify_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success) {
        auto text = standard_reply(code, _handle);
        if (text && code == response_code::not_registered)
            OZU_DEBUG(_logger, "Message: ", excerpt(*text));
        return text;
    }
    OZU_DEBUG(_logger, "service_id : ", _handle, "message_id ", _typeId);
    const auto handle = static_cast<std::uint32_t>(_handle);
    csw::base::shared_ptr<std::string> text;
    switch (_typeId) {
    case started:
        text = reply(with_handle, {_appInstanceId, _version, _typeId, "serviceStarted", _handle});
        record<StreamingNotificationLogEvent>(started_event, handle, 0u);
        break;
    case stopped:
        text = reply(with_handle, {_appInstanceId, _version, _typeId, "serviceStopped", _handle});
        record<StreamingNotificationLogEvent>(stopped_event, handle, 0u);
        break;
    case mpd_updated:
        text = reply(with_handle, {_appInstanceId, _version, _typeId, "mpdUpdated", _handle});
        record<StreamingNotificationLogEvent>(mpd_updated_event, handle, 0u);
        break;
    case updates_available:
        text = reply(without_body, {_appInstanceId, _version, _typeId, "serviceUpdatesAvailable"});
        break;
    case download_states_available:
        text = reply(without_body, {_appInstanceId, _version, _typeId, "fileDownloadStateUpdatesAvailable"});
        break;
    case error:
        text =
            reply(with_error, {_appInstanceId, _version, _typeId, "serviceError", _handle, _errorId, "service error"});
        break;
    case stalled:
        text = reply(with_error,
                     {_appInstanceId, _version, _typeId, "serviceStalled", _handle, _errorId, "service stalled"});
        record<StreamingNotificationLogEvent>(stalled_event, handle, static_cast<std::uint32_t>(_errorId));
        break;
    case initiated:
        text = reply(with_handle, {_appInstanceId, _version, _typeId, "serviceInitiated", _handle});
        break;
    case coverage:
        text = reply(with_coverage, {_appInstanceId, _version, _typeId, _state, _msg});
        break;
    default:
        return {};
    }
    OZU_DEBUG(_logger, "response buffer send out : ", excerpt(*text));
    return text;
}

} // namespace adp

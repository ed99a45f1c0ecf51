/*
 * Turns the server's envelope about a failed delivery into the notice for the app. The base class
 * holds the common path: `unpack` compares the typeId, reads the envelope and gives the body to
 * `read_body`, and `pack_response` calls `notice` for the success code. A subclass adds its type
 * number, its body members and its text. `notice` fills the text from the fields and records an
 * event, so each call records another one.
 */
#include "frontend/ozu_socket_server/messages/fd_failure_notifications.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

#include <json/value.h>

namespace adp {

namespace {

// The places are filled in order, so a change to a text here needs the same change in the value
// list of its `notice`.
constexpr char unavailable[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"fileDownloadFailure" },"body":{"serviceHandle":%d,"uri":"%s"}}})";
// The quotes around two of the numbers make them texts: reason 2 goes out as "2".
constexpr char insufficient[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"insufficientStorage" },"body":{"serviceHandle":%d,"uri":"%s","reasonID":"%d", "mountPoint":"%s", "totalStorageNeeded":"%d"}}})";
constexpr char inaccessible[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"inaccessibleLocation" },"body":{"warningMsg":"%s","mountPoint":"%s"}}})";

} // namespace

fd_failure_notification::fd_failure_notification(std::int32_t typeId) : _ownTypeId(typeId) {}

bool fd_failure_notification::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (received.header.isNull())
        return false;
    const std::optional<std::int32_t> typeId =
        json_read::to_int(json_read::member(received.header, ozu::json_key::type_id));
    if (!typeId)
        return false;
    // A document of another type counts as readable, but nothing is taken from it and the fields
    // keep their values. A missing typeId reads as 0 and ends here as well.
    if (*typeId != _ownTypeId)
        return true;
    // The typeId has already converted, so only the version or the app instance id can fail here.
    // Such a field keeps its former value, and the body is still read.
    read_envelope(received);
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        return false;
    }
    return read_body(received.body);
}

bool fd_failure_notification::process(ozu_interface&)
{
    return false;
}

csw::base::shared_ptr<std::string> fd_failure_notification::pack_response(std::int32_t code)
{
    if (code == response_code::success)
        return notice();
    // Codes unknown to `standard_reply` give an empty pointer.
    return standard_reply(code, _handle);
}

notify_file_unavailable_msg::notify_file_unavailable_msg() : fd_failure_notification(39)
{
    OZU_SCOPE_TRACE(_logger, "notify_file_unavailable_msg");
}

bool notify_file_unavailable_msg::read_body(const Json::Value& body)
{
    return field_reader(body)(ozu::json_key::uri, _fileUri)(ozu::json_key::service_handle, _handle).ok();
}

csw::base::shared_ptr<std::string> notify_file_unavailable_msg::notice()
{
    // The type number is written out rather than taken from `_typeId`, so the header carries 39
    // even if `unpack` has not set that field.
    auto text = reply(unavailable, {_appInstanceId, _version, 39, _handle, _fileUri});
    record<FDFailureNotificationLogEvent>(static_cast<std::uint32_t>(_handle), _fileUri);
    return text;
}

notify_insufficient_storage_msg::notify_insufficient_storage_msg() : fd_failure_notification(45)
{
    OZU_SCOPE_TRACE(_logger, "notify_insufficient_storage_msg");
}

bool notify_insufficient_storage_msg::read_body(const Json::Value& body)
{
    // With both names present, "reasonID" wins. One reader serves both statements below, so its
    // `ok` answers for all five members.
    field_reader read(body);
    // The server's envelope names the reason "reasonID"; "warningId" is its older name.
    read(read.has("reasonID") ? "reasonID" : "warningId", _reasonID);
    read(ozu::json_key::uri, _fileUri)(ozu::json_key::service_handle,
                                       _handle)("mountPoint", _mountPoint)("totalStorageNeeded", _totalStorageNeeded);
    return read.ok();
}

csw::base::shared_ptr<std::string> notify_insufficient_storage_msg::notice()
{
    auto text = reply(insufficient,
                      {_appInstanceId, _version, 45, _handle, _fileUri, _reasonID, _mountPoint, _totalStorageNeeded});
    // The event keeps the low 8 bits of the reason, the notice the whole number: 300 is recorded
    // as 44 and sent as "300".
    record<FDInsufficientStorageLogEvent>(static_cast<std::uint32_t>(_handle), _fileUri,
                                          static_cast<std::uint8_t>(_reasonID), _mountPoint, _totalStorageNeeded);
    return text;
}

notify_inaccessible_location_msg::notify_inaccessible_location_msg() : fd_failure_notification(46)
{
    OZU_SCOPE_TRACE(_logger, "notify_inaccessible_location_msg");
}

bool notify_inaccessible_location_msg::read_body(const Json::Value& body)
{
    // No handle is read from this body, so `_handle` stays 0, and that is what the event and any
    // standard reply carry.
    return field_reader(body)("warningMsg", _warningMsg)("mountPoint", _mountPoint).ok();
}

csw::base::shared_ptr<std::string> notify_inaccessible_location_msg::notice()
{
    auto text = reply(inaccessible, {_appInstanceId, _version, 46, _warningMsg, _mountPoint});
    record<FDInaccessibleLocationLogEvent>(static_cast<std::uint32_t>(_handle), _warningMsg, _mountPoint);
    return text;
}

} // namespace adp

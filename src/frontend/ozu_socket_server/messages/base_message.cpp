/*
 * Supplies what the message classes share: reading the envelope into fields, filling reply texts
 * from those fields, and stamping and recording diagnostic events. The replies and the events take
 * the app instance id from the object, so the envelope has to be read before either is produced.
 * Building some of the standard replies also records an event.
 */
#include "frontend/ozu_socket_server/messages/base_message.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozs_helper.h"

#include <json/value.h>

namespace adp {

// The time service is never empty (a stand-in tells the system time until one is installed): no line for its absence.
base_message::base_message()
    : _coordinatedTimeService(ozu::CoordinatedTimeService::getInstance()),
      _logger(csw::logging::get_logger(ozu::log_tag::ozi_pm))
{}

base_message::~base_message() = default;

ipaddress base_message::getClientIpAddress() const
{
    return ozs_helper::getClientIpAddress(_appInstanceId);
}

bool base_message::read_envelope(const envelope& received)
{
    const std::optional<std::int32_t> typeId =
        json_read::to_int(json_read::member(received.header, ozu::json_key::type_id));
    // A missing typeId reads as 0 and passes; one that does not convert stops here, before any
    // field has changed.
    if (!typeId)
        return false;
    _typeId = *typeId;
    // The result is kept aside so that the app instance id is still read after a bad version. With
    // `version` first in the `&&` below, that read would be skipped.
    const bool version = field_reader(received.header)(ozu::json_key::version, _version).ok();
    return field_reader(received.message)(ozu::json_key::app_instance_id, _appInstanceId).ok() && version;
}

bool base_message::read_own_envelope(const Json::Value& root, std::int32_t typeId)
{
    const envelope received(root);
    // An empty optional is unequal to every number, so a typeId that does not convert is turned
    // down here too, with the fields untouched.
    if (json_read::to_int(json_read::member(received.header, ozu::json_key::type_id)) != typeId)
        return false;
    return read_envelope(received);
}

csw::base::shared_ptr<std::string> base_message::reply(std::string_view format,
                                                       std::initializer_list<template_value> values)
{
    return csw::base::make_shared<std::string>(fill_template(format, values));
}

csw::base::shared_ptr<std::string> base_message::standard_reply(std::int32_t code, std::int64_t serviceHandle)
{
    switch (code) {
    case response_code::parse_error:
        // The event is recorded each time the text is built, so asking twice for the same reply
        // records two events. The event holds the handle as 32 unsigned bits, the reply as given:
        // -1 is recorded as 4294967295 and passed to the reply as -1.
        log_service_error(static_cast<std::uint32_t>(serviceHandle), static_cast<std::uint32_t>(code));
        return reply(reply_text::parse_error, {_appInstanceId, _version, code, serviceHandle, code});
    case response_code::not_registered:
        log_service_error(static_cast<std::uint32_t>(serviceHandle), static_cast<std::uint32_t>(code));
        return reply(reply_text::not_registered, {_appInstanceId, _version, code, serviceHandle, code});
    case response_code::request_error:
        return reply(reply_text::request_error, {_appInstanceId, _version, code, serviceHandle});
    case response_code::success:
        return reply(reply_text::success, {_appInstanceId, _version, code, serviceHandle});
    default:
        // This is an empty pointer, not an empty text, so a caller must test it before reading the
        // reply.
        return {};
    }
}

csw::base::shared_ptr<std::string> base_message::success_with_request_type(std::int64_t serviceHandle) const
{
    return reply(reply_text::success_with_request,
                 {_appInstanceId, _version, response_code::success, serviceHandle, _typeId});
}

event_time event_time_of(const csw::base::time_spec& time)
{
    return {static_cast<std::uint64_t>(time.seconds), static_cast<std::uint64_t>(time.microseconds())};
}

event_time base_message::now() const
{
    if (!_coordinatedTimeService)
        return {};
    return event_time_of(_coordinatedTimeService->getCurrentTime());
}

void base_message::log_service_error(std::uint32_t serviceHandle, std::uint32_t errorCode) const
{
    record<ServiceErrorNotificationLogEvent>(serviceHandle, errorCode);
}

} // namespace adp

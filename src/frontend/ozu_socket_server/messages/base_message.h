#pragma once

#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/csw/time_value.h"
#include "frontend/ozu_socket_server/messages/message_template.h"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

namespace Json {
class Value;
}

namespace ozu {
class CoordinatedTimeServiceInterface;
}

namespace csw::logging {
class logger_iface;
}

namespace adp {

class ozu_interface;
struct envelope;

/// The service type of group calls, which their requests carry in the header.
inline constexpr std::int32_t group_call_service_type = 3;

/// A time stamp of a diagnostic event: seconds, and microseconds within the second.
struct event_time
{
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
};

/// The time stamp of a coordinated time: its whole seconds, and the microseconds within the second.
event_time event_time_of(const csw::base::time_spec& time);

/// One message of the app protocol: a request from an app or from the Java side, or a notification for an app. An
/// object handles one message on its caller's thread, then goes: `unpack` reads the received envelope, `process`
/// carries the request out, and `pack_response` writes the reply or notification text for a response code.
///
/// The fields are the union of what the classes read; each class uses its own and leaves the rest alone.
class base_message
{
public:
    base_message();
    virtual ~base_message();

    base_message(const base_message&) = delete;
    base_message& operator=(const base_message&) = delete;

    /// Reads the whole received document (its root, not its "message"). False when the message cannot be used.
    /// Never throws, whatever the document holds.
    virtual bool unpack(const Json::Value& root) = 0;

    /// The text for a response code of `message_texts.h` (or a notification class's own); empty for a code that the
    /// class does not answer. Every text in it is escaped, so it parses back whatever the message held.
    virtual csw::base::shared_ptr<std::string> pack_response(std::int32_t code) = 0;

    /// Whether `pack_response` writes the reply for `code` already in the styled form that the socket sends (the
    /// long lists, written once whatever their length), so that it goes out as it is; the other replies are read
    /// back and styled on their way.
    virtual bool response_is_styled(std::int32_t /*code*/) const { return false; }

    /// Carries the request out; false when a gateway it needs is missing or the class does not serve its typeId.
    virtual bool process(ozu_interface& gateway) = 0;

    /// Closes the descriptors of this process that a message which is not carried out names, for one whose sender
    /// lets go of them as it sends (it came from the Java side or from a connection of this process). Messages
    /// that name none do nothing.
    virtual void give_up_lent_descriptors() {}

    /// The success reply of a processed request was not sent (its connection failed or its queue refused it, or
    /// took it and dropped it, unwritten or cut short, as the connection closed), or the request came by a path that
    /// is never answered: what the process took for the reply goes back to its gateway, once. Messages that take
    /// nothing do nothing.
    virtual void reply_not_sent(ozu_interface& /*gateway*/) {}
    /// Whether `reply_not_sent` has anything to hand back. Only such a message is kept, with its reply, until the reply
    /// has reached its peer: the others go as soon as their reply is queued.
    virtual bool holds_for_reply() const { return false; }

    /// The peer address of the connection of `_appInstanceId`, "0.0.0.0" when there is none.
    ipaddress getClientIpAddress() const;

    std::int32_t getTypeId() const { return _typeId; }
    const std::string& getAppInstanceId() const { return _appInstanceId; }
    const std::string& getVersion() const { return _version; }
    std::int32_t getServiceHandle() const { return _serviceHandle; }

protected:
    /// Reads "typeId", "version" and "appInstanceId" of the envelope into the fields; a missing one reads as 0 or
    /// empty. False when one does not convert, which leaves it as it was (the others after a bad typeId too).
    bool read_envelope(const envelope& received);

    /// For a server's own message: reads the envelope as `read_envelope` does when its typeId is `typeId`, and
    /// returns whether it was.
    bool read_own_envelope(const Json::Value& root, std::int32_t typeId);

    /// The standard reply of 1000, 27, 1001 or 30 (its plain form) with `serviceHandle`; empty for another code.
    /// 1000 and 1001 record a service-error event.
    csw::base::shared_ptr<std::string> standard_reply(std::int32_t code, std::int64_t serviceHandle);

    /// The reply 30 that names the request's typeId.
    csw::base::shared_ptr<std::string> success_with_request_type(std::int64_t serviceHandle) const;

    /// A reply filled from `format`.
    static csw::base::shared_ptr<std::string> reply(std::string_view format,
                                                    std::initializer_list<template_value> values);

    /// Now, by the coordinated time; zero when the object has no time service.
    event_time now() const;

    /// Records the service-error event of a refused or unreadable request.
    void log_service_error(std::uint32_t serviceHandle, std::uint32_t errorCode) const;

    /// Records an event of the app interface, stamped now and addressed from the app's connection; `values` follow
    /// the app instance id.
    template <typename Event, typename... Values>
    void record(const Values&... values) const
    {
        const event_time time = now();
        csw::logging::log_event(
            Event(time.seconds, time.microseconds, getClientIpAddress(), _appInstanceId, values...));
    }

    std::int32_t _serviceHandle = 0;
    std::int32_t _typeId = 0;
    std::int32_t _serviceType = 0;
    std::string _appInstanceId;
    std::string _version = "string";
    std::int32_t _errorId = 0;
    std::string _errorMsg;
    std::int32_t _state = 0;
    std::int64_t _fileSize = 0;
    std::string _msg;
    std::set<std::string> _serviceClassList;
    std::string _uri;
    std::int32_t _optIn = 0;
    std::string _contentType;
    bool _noCache = false;
    bool _maxStale = false;
    std::uint32_t _expires = 0;
    std::int32_t _timeToLive = 0;
    std::int64_t _periodicity = 0;
    std::int32_t _signalLevel = 0;
    float _excessSNR = 0;
    std::string _wakeupNotificationDestinationId;
    std::string _mountPoint;
    bool _removeFromFileSystemOnly = false;
    std::uint64_t _totalStorageNeeded = 0;
    std::string _warningMsg;
    std::int32_t _reasonID = 0;
    std::int32_t _fileDeleteTime = 0;
    csw::base::shared_ptr<ozu::CoordinatedTimeServiceInterface> _coordinatedTimeService;
    /// The module "ozi_pm".
    const csw::logging::logger_iface* const _logger;
};

} // namespace adp

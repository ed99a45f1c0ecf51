#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>

namespace ozu {

struct sd_cb_event_data;

/// What an event of the scheduler calls when it falls due. The event owns it.
class sd_event_callback
{
public:
    virtual ~sd_event_callback() = default;

    /// Runs on the service discovery manager's loop.
    virtual void handle_event(csw::base::shared_ptr<sd_cb_event_data> event) = 0;
};

/// A named event for the event scheduler of service discovery. Names need not be unique.
struct sd_cb_event_data
{
    sd_cb_event_data() = default;
    sd_cb_event_data(const sd_cb_event_data&) = delete;
    virtual ~sd_cb_event_data() = default;

    /// Leaves this event's callback as it is.
    sd_cb_event_data& operator=(const sd_cb_event_data& other)
    {
        if (this == &other)
            return *this;
        _triggerTime = other._triggerTime;
        _timerId = other._timerId;
        _eventName = other._eventName;
        _eventId = other._eventId;
        return *this;
    }

    std::uint64_t _triggerTime = 0; ///< Seconds since 1970.
    std::uint64_t _timerId = 0;     ///< Written by the scheduler whenever it arms the event.
    std::string _eventName;
    std::uint32_t _eventId = 0;                         ///< Written by the scheduler when it takes the event.
    csw::base::shared_ptr<sd_event_callback> _callback; ///< May be empty.
};

inline constexpr char sd_service_event_name[] = "ServiceEvent";

/// The start or the end of a service's validity.
struct sd_cb_serviceEvent_data : sd_cb_event_data
{
    std::int32_t _serviceIndex = 0; ///< The service's handle.
};

} // namespace ozu

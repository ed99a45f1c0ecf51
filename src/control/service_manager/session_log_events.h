#pragma once

#include "control/service_discovery/interface/download_service_description_type.h"
#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

namespace ozu {

/// A service with its one TMGI and its one FLUTE session, for the modem's diagnostic channel.
class SessionLogEvent : public csw::logging::packet_event
{
protected:
    SessionLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when,
                    const download_service_description_type& service, std::uint64_t tmgi);

private:
    void add_session(const download_session_type& session, std::uint16_t ip_version);
};

class ServiceManagerSessionStartLogEvent : public SessionLogEvent
{
public:
    ServiceManagerSessionStartLogEvent(csw::base::time_spec when, const download_service_description_type& service,
                                       std::uint64_t tmgi);
};

class ServiceManagerSessionStopLogEvent : public SessionLogEvent
{
public:
    ServiceManagerSessionStopLogEvent(csw::base::time_spec when, const download_service_description_type& service,
                                      std::uint64_t tmgi);
};

} // namespace ozu

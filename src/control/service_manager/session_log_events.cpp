#include "control/service_manager/session_log_events.h"

#include "foundation/common/utils/packet_fields.h"

namespace ozu {
namespace {

using csw::base::time_spec;

constexpr std::uint16_t session_packet_id = 0;
constexpr std::uint8_t session_packet_version = 0;
constexpr std::size_t longest_service_id = 0xFFFF;

} // namespace

SessionLogEvent::SessionLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, time_spec when,
                                 const download_service_description_type& service, std::uint64_t tmgi)
    : packet_event(class_name, tag, {session_packet_id, sub_packet, session_packet_version})
{
    _fields = {}; // Unlike other families, this one prints its version before its sub packet id.
    _fields.print({tag, "Packet ID: <", _packetID, "> "})
        .u8("Version: <", _version)
        .u8("Sub packet ID: <", _subPacketID)
        .u64("Time stamp: <", when.seconds, " secs> ")
        .sized_text("Service ID length: <", "Service ID: <", service._sa_serviceid.substr(0, longest_service_id))
        .u64("Service Handle: <", service._service_id)
        .u8("Service Type: <", static_cast<std::uint16_t>(service._serviceType))
        .u8("TMGI Count: <", 1);
    pack_tmgi(_fields.print({"Associated TMGI: <[", tmgi, "]> "}).payload(), tmgi);
    add_session(service._session, static_cast<std::uint16_t>(service._protocol));
}

void SessionLogEvent::add_session(const download_session_type& session, std::uint16_t ip_version)
{
    const ipaddress& address = session.sourceIpPort.get_ipaddress();
    _fields.u16("FLUTE Session Count <", 1).u16("IP Protocol Version: <[", ip_version, "]> ");
    pack_ip_address(_fields.print({"IP Address: <[", address, "]> "}).payload(), address, ip_version);
    _fields.u16("FLUTE TSI: <[", session.tsi, "]> ");
}

ServiceManagerSessionStartLogEvent::ServiceManagerSessionStartLogEvent(time_spec when,
                                                                       const download_service_description_type& service,
                                                                       std::uint64_t tmgi)
    : SessionLogEvent("ServiceManagerSessionStartLogEvent", "[SERVICE_MANAGER_ACTIVATE_TMGI_EVENT]", 0, when, service,
                      tmgi)
{}

ServiceManagerSessionStopLogEvent::ServiceManagerSessionStopLogEvent(time_spec when,
                                                                     const download_service_description_type& service,
                                                                     std::uint64_t tmgi)
    : SessionLogEvent("ServiceManagerSessionStopLogEvent", "[SERVICE_MANAGER_DEACTIVATE_TMGI_EVENT]", 1, when, service,
                      tmgi)
{}

} // namespace ozu

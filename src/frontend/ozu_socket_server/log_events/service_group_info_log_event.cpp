/*
 * Turns a service list into the fields of one diagnostic event. The base constructor takes the
 * tag, the ids and the time stamp; the body then appends the current group, followed by one
 * bracketed entry for each available group. The order of the calls on `_fields` is the order of
 * the record.
 */
#include "frontend/ozu_socket_server/log_events/service_group_info_log_event.h"

namespace adp {
namespace {

constexpr std::uint8_t group_info_sub_packet = 3;

/// Both service lists record sub packet 3, so the file-delivery event carries the streaming tag as well.
std::string_view group_info_tag(std::uint8_t subPacketId)
{
    return subPacketId == group_info_sub_packet ? "[ I1_STREAMING_GROUP_INFO_EVENT ]"
                                                : "[ I1_UNKNOWN_GROUP_INFO_EVENT ]";
}

} // namespace

ServiceGroupInfoLogEvent::ServiceGroupInfoLogEvent(std::uint8_t packetId, std::uint8_t subPacketId,
                                                   std::uint8_t version, std::uint64_t seconds,
                                                   std::uint64_t microseconds, const ipaddress& source,
                                                   const std::string& appInstanceId,
                                                   const sai_group_entry& currentGroup,
                                                   const std::vector<sai_group_entry>& allGroups)
    : I1LogEvent("ServiceGroupInfoLogEvent", group_info_tag(subPacketId), {packetId, subPacketId, version}, seconds,
                 microseconds, source, appInstanceId)
{
    using csw::base::record_writer;
    using csw::logging::fitting;
    // The counts are written as 16 bits. Count and items both come from the list that `fitting`
    // returns, never from the original, so that they agree.
    const auto current_sais = fitting<std::uint16_t>(currentGroup.sais, "SAIs of the current group");
    const auto groups = fitting<std::uint16_t>(allGroups, "available groups");
    _fields.sized_text("Current group name length: <", "Current group name: <", currentGroup.groupName)
        .u16("No of current group SAIs: <", current_sais.size())
        .items("Current group SAIs: <", current_sais, &record_writer::u16)
        .u16("No of all available groups: <", groups.size())
        .print({"All available groups: <"});
    for (const sai_group_entry& group : groups) {
        // Each group has its own count. SAIs 1 and 65537 give a count of 2, and both are recorded
        // as 1.
        const auto sais = fitting<std::uint16_t>(group.sais, "SAIs of a group");
        _fields.print({"["})
            .sized_text("Group name length: <", "> Group name: <", group.groupName, "")
            .u16("> No of SAIs: <", sais.size(), ">")
            .items("", sais, &record_writer::u16, "]");
    }
    // Closes the bracket opened before the loop, also when there are no groups.
    _fields.print({"> "});
}

} // namespace adp

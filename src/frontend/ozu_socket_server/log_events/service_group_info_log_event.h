#pragma once

#include "frontend/ozu_socket_server/log_events/i1_log_event.h"

#include <vector>

namespace adp {

/// A service group and its SAIs.
struct sai_group_entry
{
    std::string groupName;
    std::vector<std::uint32_t> sais;
};

/// The service groups that a service list reply gives an app: packet 9 for file delivery, 7 for streaming, each
/// with sub packet 3. Each SAI is recorded as its low 16 bits.
class ServiceGroupInfoLogEvent : public I1LogEvent
{
public:
    ServiceGroupInfoLogEvent(std::uint8_t packetId, std::uint8_t subPacketId, std::uint8_t version,
                             std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                             const std::string& appInstanceId, const sai_group_entry& currentGroup,
                             const std::vector<sai_group_entry>& allGroups);
};

} // namespace adp

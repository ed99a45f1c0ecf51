#pragma once

#include <cstdint>
#include <string>

namespace csw::logging {

/// Where the payloads of log events go.
class binary_logger_iface
{
public:
    virtual ~binary_logger_iface() = default;

    /// Called on the thread of whoever logs an event, at times under the queue mutex of `log_events`.
    virtual void log_packet(std::uint16_t packet_id, std::string payload) = 0;
};

} // namespace csw::logging

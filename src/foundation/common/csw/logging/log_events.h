#pragma once

#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/logging/binary_logger_iface.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace csw::logging {

/// Writes each event's text to the text log and hands its payload to the binary logger. Any thread may use it.
/// Lock order: the queue mutex, then whatever the binary logger takes in `log_packet`.
class log_events
{
public:
    /// Never null.
    static log_events* get_instance();

    /// Forgets the binary logger and the waiting payloads. Nobody may be logging an event meanwhile.
    static void destroy_instance();

    /// The logger is not owned and must stay alive until null is set and those who log events have stopped.
    /// Without one, the first 25 payloads wait and later ones are lost; those waiting go out before the next packet.
    void set_binary_logger(binary_logger_iface* logger) { _binary_logger = logger; }

    /// Drops the payloads that wait for a binary logger.
    void drop_waiting();

    void log_event(const base_event& event);

    /// See `csw::logging::takes_event`.
    bool takes(bool with_packet, std::int32_t text_level);

private:
    struct packet
    {
        std::uint16_t id;
        std::string payload;
    };

    log_events() = default;

    bool writes_text(bool with_packet, std::int32_t text_level) const;
    void write_text(const base_event& event) const;
    void enqueue(const base_event& event);
    void flush_to(binary_logger_iface& logger);

    const logger_iface* const _events_logger = get_logger(ozu::log_tag::log_events);
    const logger_iface* const _packet_logger = get_logger(ozu::log_tag::kordi_log_events);
    std::atomic<binary_logger_iface*> _binary_logger{nullptr};
    std::recursive_mutex _queue_mutex;
    std::deque<packet> _pending;
};

} // namespace csw::logging

#pragma once

#include "foundation/common/csw/logging/logger.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace csw::logging {

/// A diagnostic event: a text for the text log and, when it has a packet id, a payload for the modem's diagnostic
/// channel. Most events derive from `text_event` or `packet_event`, which implement all of this.
class base_event
{
public:
    /// This and every higher id mean "none": an event without a packet id goes to the text log only.
    static constexpr std::uint8_t no_id = 128;

    virtual ~base_event() = default;

    /// Writes the text form and returns `out`.
    virtual std::ostream& to_string(std::ostream& out) const = 0;

    /// The payload.
    virtual std::string pack() const { return {}; }

    /// What marks each piece of a text form that is too long for one line.
    virtual std::string label() const { return {}; }

    std::uint16_t packet_id() const { return _packetID; }
    std::int32_t text_level() const { return _level; }

protected:
    std::uint16_t _packetID = no_id;
    std::uint8_t _subPacketID = no_id;
    std::int32_t _level = level::event;
    std::uint8_t _version = 0;
};

/// Hands the event to the process-wide `log_events`, which does not keep it. Any thread may call it.
void log_event(const base_event& event);

/// Whether `log_event` would take an event of that kind at all: write its text at `text_level`, or, for one with a
/// packet, hand its payload to the binary logger or keep it for one. Cheap (a lock only while no binary logger is
/// set): ask it before building an event whose fields cost a look-up or a copy.
bool takes_event(bool with_packet, std::int32_t text_level = level::event);

} // namespace csw::logging

/*
 * Registers itself with the event log as its binary logger and keeps each packet it is handed, in
 * order of arrival. Packets may come from any thread, so a mutex guards the list, and the queries
 * filter a copy of it. Two helpers turn events and bytes into text for comparisons.
 */
#include "tests/support/foundation/capturing_binary_logger.h"

#include "foundation/common/csw/logging/log_events.h"

#include <sstream>

namespace ozu::test {
namespace {

using csw::logging::log_events;

// A payload of fewer than two bytes gives -1, which equals no 8-bit id, so `payloads` never
// returns such a packet. The cast keeps bytes from 0x80 up from turning negative and colliding
// with that.
int sub_packet_id_of(const logged_packet& packet)
{
    return packet.payload.size() > 1 ? static_cast<std::uint8_t>(packet.payload[1]) : -1;
}

} // namespace

capturing_binary_logger::capturing_binary_logger()
{
    // Comes before the registration, so that payloads still waiting in the old instance are not
    // delivered to this logger.
    log_events::destroy_instance();
    log_events::get_instance()->set_binary_logger(this);
}

capturing_binary_logger::~capturing_binary_logger()
{
    // Unregisters before `_packets` and `_mutex` are destroyed, as a later event would otherwise
    // be logged into a dead object.
    log_events::get_instance()->set_binary_logger(nullptr);
}

void capturing_binary_logger::log_packet(std::uint16_t packet_id, std::string payload)
{
    const std::lock_guard lock(_mutex);
    _packets.push_back({packet_id, std::move(payload)});
}

std::vector<logged_packet> capturing_binary_logger::packets() const
{
    // The lock covers only the copy; callers then walk their own vector while other threads go on
    // logging.
    const std::lock_guard lock(_mutex);
    return _packets;
}

std::vector<std::string> capturing_binary_logger::payloads(std::uint16_t packet_id, std::uint8_t sub_packet_id) const
{
    std::vector<std::string> found;
    for (const logged_packet& packet : packets()) {
        if (packet.id == packet_id && sub_packet_id_of(packet) == sub_packet_id)
            found.push_back(packet.payload);
    }
    return found;
}

// Short packets are not skipped but appear as -1, so the result has one entry for each packet of
// the family.
std::vector<int> capturing_binary_logger::sub_packet_ids(std::uint16_t packet_id) const
{
    std::vector<int> found;
    for (const logged_packet& packet : packets()) {
        if (packet.id == packet_id)
            found.push_back(sub_packet_id_of(packet));
    }
    return found;
}

void capturing_binary_logger::clear()
{
    const std::lock_guard lock(_mutex);
    _packets.clear();
}

std::string text_of(const csw::logging::base_event& event)
{
    std::ostringstream text;
    event.to_string(text);
    return text.str();
}

std::string hex_of(std::string_view bytes)
{
    std::string text;
    // Without the cast, a byte such as 0xff would be sign-extended where char is signed. The
    // separator is empty only before the first byte.
    for (const char byte : bytes)
        csw::base::append(text, {text.empty() ? "" : " ", csw::base::hex(static_cast<std::uint8_t>(byte), 2)});
    return text;
}

} // namespace ozu::test

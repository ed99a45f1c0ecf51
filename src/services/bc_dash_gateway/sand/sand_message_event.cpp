/*
 * Builds the log packet that reports a written SAND message. The constructor fills the printed
 * text and the binary payload side by side, and pack() later hands over to the base class, so all
 * content is fixed at construction.
 */
#include "services/bc_dash_gateway/sand/sand_message_event.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

constexpr std::uint16_t tsb_packet_id = 8;
constexpr std::uint8_t sand_sub_packet_id = 4;
constexpr std::uint8_t tsb_version = 1;

/// The count is printed between `open_count` and `close_count`.
void add_patterns(csw::logging::event_fields& fields, std::string_view open_count, std::string_view close_count,
                  const std::vector<std::string>& patterns, std::string_view what)
{
    // The count and the loop both use `kept`, so the packed number matches the strings that follow
    // it.
    const auto kept = csw::logging::fitting<std::uint16_t>(patterns, what);
    fields.print({open_count, kept.size(), close_count}).payload().u16(kept.size());
    for (const std::string& pattern : kept) {
        // A pattern "a/b" is printed as " <3, a/b> ".
        fields.print({" <", pattern.size(), ", ", pattern, "> "});
        fields.payload().text16(pattern);
    }
}

} // namespace

SANDMessageEvent::SANDMessageEvent(std::int64_t seconds, std::int64_t /*microseconds*/, std::int64_t service,
                                   std::int32_t sand_type, std::string_view sand_uri,
                                   const std::vector<std::string>& available,
                                   const std::vector<std::string>& unavailable)
    : packet_event(nullptr, "[ SAND_MESSAGE_EVENT ]", {tsb_packet_id, sand_sub_packet_id, tsb_version})
{
    // The order of these calls is the order of the fields in the packet, so moving one changes the
    // layout.
    _fields.u64("Time stamp: <", seconds, " seconds > ")
        .u64("Service handle: <", service)
        .u8("SAND Type: <", sand_type)
        .sized_text("SAND URI Length: <", "SAND message hosting URI: <", sand_uri);
    add_patterns(_fields, "Number of Available basePatterns: <", "> basePatterns list: <", available,
                 "available base patterns");
    // The leading ">" closes the list of available patterns opened by the call above.
    add_patterns(_fields, "> Number of Unavailable basePatterns: <", "> ", unavailable, "unavailable base patterns");
    _fields.print({">"});
}

std::string SANDMessageEvent::pack() const
{
    // Looked up once, at the first call, and kept for later ones.
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_kordi);
    OZU_DEBUG(logger, " SANDMessageEvent::pack() ");
    return packet_event::pack();
}

} // namespace ozu

#pragma once

#include "tools/broadcaster/flute/fdt.h"
#include "tools/broadcaster/flute/lossy_channel.h"

/// Makes the packets of FLUTE sessions (RFC 3926 over RFC 5775 and RFC 5651). It shares no packet code with the
/// receiver, so that it can test that.
///
///     flute_session news;
///     news.objects.push_back({1, "http://example.com/a.bin", sample_content(1 << 20), {fec_scheme::raptorq}});
///     news.air.loss = 0.05;
///
///     multicast_sender sender("239.1.0.1", 5000, 50'000'000);
///     sender.send_fdt(news);
///     sender.send_objects(news);      // or, without a socket: fdt_packets(news), object_packets(news)
namespace ozu::broadcaster {

struct flute_session
{
    std::uint64_t tsi = 1; ///< 48 bits.
    std::vector<object> objects{};
    fdt_options fdt{};
    impairments air{}; ///< For the objects' packets. The FDT goes unharmed.
};

using packet_list = std::vector<std::string>;

packet_list fdt_packets(const flute_session& session);

/// The same for any document, be it no FDT at all.
packet_list fdt_packets(const flute_session& session, const std::string& document);

/// One object after the other, block by block, each block's source symbols before its repair symbols. Only one block
/// is in memory at a time. Throws for an object that cannot be sent.
void emit_objects(const flute_session& session, const packet_sink& sink);

/// All that `emit_objects` emits.
packet_list object_packets(const flute_session& session);

} // namespace ozu::broadcaster

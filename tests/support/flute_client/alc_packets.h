#pragma once

// ALC packets written byte by byte, independently of the receiver.

#include "tests/support/foundation/loopback.h"
#include "transport/flute_client/interface/datagram.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozu::test {

/// An element that is carried on its session's own address.
fdc::el_id element_of(std::uint32_t handle, const fdc::session_id& session, std::vector<std::uint64_t> tois);

/// The bytes of "10 a0 03"; blanks may stand anywhere between them.
std::string bytes_of(std::string_view hex);

std::string big_endian(std::uint64_t value, std::size_t size);

/// An LCT header with a TSI and a TOI of 48 bits each, then the extensions, then the payload.
std::string lct_packet(std::uint64_t tsi, std::uint64_t toi, const std::string& extensions, const std::string& payload,
                       std::uint8_t codepoint = 0);

/// A packet of source block 0.
std::string object_packet(std::uint64_t tsi, std::uint64_t toi, std::uint16_t esi, const std::string& symbols);

std::string ext_fdt_of(std::uint32_t instance_id);
std::string ext_fti_of(std::uint64_t transfer_length, std::uint16_t symbol_length);

/// An FDT instance as packets of one symbol each, in the order of their ESIs.
std::vector<std::string> fdt_packets(std::uint64_t tsi, std::uint32_t instance_id, const std::string& document,
                                     std::uint16_t symbol_length = 1400);

datagram_batch batch_of(const std::vector<std::string>& datagrams);

} // namespace ozu::test

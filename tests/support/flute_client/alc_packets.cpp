/*
 * Assembles ALC packets for tests as plain byte strings. `lct_packet` is the common base:
 * `object_packet` and `fdt_packets` give it a payload ID and symbols, and the latter also the
 * extensions from `ext_fdt_of` and `ext_fti_of`. `batch_of` copies finished packets into the form
 * a receiver takes.
 */
#include "tests/support/flute_client/alc_packets.h"

#include "foundation/common/utils/encoding_utils.h"
#include "foundation/common/utils/text_utils.h"

#include <stdexcept>

namespace ozu::test {

fdc::el_id element_of(std::uint32_t handle, const fdc::session_id& session, std::vector<std::uint64_t> tois)
{
    fdc::el_id element;
    element._handle = handle;
    element._session_address = element._channel = session.address;
    element._tsi = session.tsi;
    element.toi_list = std::move(tois);
    return element;
}

std::string bytes_of(std::string_view hex)
{
    std::string digits(hex);
    ozu_utils::removeWhitespace(digits);
    std::string bytes;
    if (digits.size() % 2 != 0 || !ozu_utils::hexToBytes(digits, bytes))
        throw std::invalid_argument("not hexadecimal: " + digits);
    return bytes;
}

std::string big_endian(std::uint64_t value, std::size_t size)
{
    // Shifts count down from the top byte: 0x0102 in two bytes is shifted by 8, then by 0. Higher
    // bytes that do not fit are dropped, and `size` may be at most 8.
    std::string bytes;
    while (size-- > 0)
        bytes += static_cast<char>(value >> 8 * size);
    return bytes;
}

std::string lct_packet(std::uint64_t tsi, std::uint64_t toi, const std::string& extensions, const std::string& payload,
                       std::uint8_t codepoint)
{
    const std::string fields = big_endian(0, 4) + big_endian(tsi, 6) + big_endian(toi, 6) + extensions;
    // The length byte counts 32-bit words, the first four bytes included: 16 bytes of fields give
    // 1 + 4 = 5, and the 20 bytes of FDT extensions raise it to 10. Extensions must therefore fill
    // whole words.
    return "\x10\xb0" + big_endian(1 + fields.size() / 4, 1) + big_endian(codepoint, 1) + fields + payload;
}

std::string object_packet(std::uint64_t tsi, std::uint64_t toi, std::uint16_t esi, const std::string& symbols)
{
    return lct_packet(tsi, toi, "", big_endian(esi, 4) + symbols);
}

std::string ext_fdt_of(std::uint32_t instance_id)
{
    // The instance ID has the low 20 bits; a larger one would spill into the version bits above.
    return big_endian(0xC0100000 | instance_id, 4);
}

std::string ext_fti_of(std::uint64_t transfer_length, std::uint16_t symbol_length)
{
    return "\x40\x04" + big_endian(transfer_length, 6) + big_endian(symbol_length, 4) + big_endian(65535, 4);
}

std::vector<std::string> fdt_packets(std::uint64_t tsi, std::uint32_t instance_id, const std::string& document,
                                     std::uint16_t symbol_length)
{
    const std::string extensions = ext_fdt_of(instance_id) + ext_fti_of(document.size(), symbol_length);
    std::vector<std::string> packets;
    // `packets.size()` is read before the packet is added, so it is the ESI: 3000 bytes at 1400
    // give ESIs 0, 1 and 2, the last with 200 bytes. An empty document gives no packets;
    // `symbol_length` must not be zero.
    for (std::size_t at = 0; at < document.size(); at += symbol_length)
        packets.push_back(
            lct_packet(tsi, 0, extensions, big_endian(packets.size(), 4) + document.substr(at, symbol_length)));
    return packets;
}

datagram_batch batch_of(const std::vector<std::string>& datagrams)
{
    datagram_batch batch;
    for (const std::string& datagram : datagrams)
        batch.push_back(std::make_shared<std::string>(datagram));
    return batch;
}

} // namespace ozu::test

/*
 * Reads the header of a datagram in place: the pointers it fills in refer to the datagram's own
 * bytes, so those must outlive the header. A least size is checked first, then one cursor moves
 * along the fixed fields, which ties the order of the reads to the order on the wire. What lies
 * between the last fixed field and the payload is then searched twice for extensions, once for
 * each type.
 */
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include "transport/flute_client/receiver/big_endian.h"

#include <utility>

namespace fdc::flute {
namespace {

constexpr std::size_t word_size = 4;
constexpr std::size_t half_word_size = 2;
constexpr std::size_t min_packet_size = 8;

/// From this HET on an extension is one word; below, its second byte counts its words.
constexpr std::uint32_t first_fixed_length_het = 128;

void read_first_word(alc_header& header, std::uint32_t word)
{
    // With the word 0x10A00500, bits(21, 2) shifts down to 0x85 and masks that to 1.
    const auto bits = [word](unsigned lowest, unsigned width) { return word >> lowest & ((1U << width) - 1); };
    header.version = bits(28, 4);
    header.cci_flag = bits(26, 2);
    header.tsi_flag = bits(23, 1);
    header.toi_flag = bits(21, 2);
    header.half_word_flag = bits(20, 1);
    header.sct_flag = bits(19, 1);
    header.ert_flag = bits(18, 1);
    header.close_session_flag = bits(17, 1);
    header.close_object_flag = bits(16, 1);
    header.hdr_len = bits(8, 8);
    header.codepoint = bits(0, 8);
}

template <typename Number>
Number take(const std::uint8_t*& position, std::size_t size = sizeof(Number))
{
    // The cursor moves on while the read uses its old place. A size of 0 moves nothing and gives
    // 0, so an absent TSI or TOI reads as 0.
    return read_big_endian<Number>(std::exchange(position, position + size), size);
}

} // namespace

alc_result parse_alc_packet(alc_header& header, const std::uint8_t* datagram, std::size_t length)
{
    // Cleared before the checks, so that a refused packet leaves no extension of an earlier one in
    // a reused header.
    header.ext_map = {};
    if (!datagram || length < min_packet_size)
        return ALC_BAD_PACKET;
    if (const lct_result parsed = parse_lct_header(header, datagram, length); parsed != LCT_OK)
        return parsed == LCT_WIDE_TOI ? ALC_WIDE_TOI : ALC_BAD_PACKET;
    if (header.ext_begin) {
        collect_header_extensions(header, EXT_FDT, header.ext_map.fdt);
        collect_header_extensions(header, EXT_FTI, header.ext_map.fti);
    }
    return header.toi == 0 ? ALC_FDT_PACKET : ALC_OBJECT_PACKET;
}

lct_result parse_lct_header(alc_header& header, const std::uint8_t* datagram, std::size_t length)
{
    const std::uint8_t* position = datagram;
    read_first_word(header, take<std::uint32_t>(position));

    const std::size_t cci_words = header.cci_flag + 1;
    const std::size_t tsi_size = word_size * header.tsi_flag + half_word_size * header.half_word_flag;
    std::size_t toi_size = word_size * header.toi_flag + half_word_size * header.half_word_flag;
    const std::size_t fixed_size =
        word_size * (1 + cci_words + header.sct_flag + header.ert_flag) + tsi_size + toi_size;
    const std::size_t header_size = word_size * header.hdr_len;
    // Checked before the remaining fields are read: this keeps the cursor within the header and
    // the header within the datagram. With only the TSI and TOI flags at 1, the fixed fields need
    // 4 * 2 + 4 + 4 = 16 bytes, so a HDR_LEN of 5 leaves 4 for extensions.
    if (header_size > length || fixed_size > header_size)
        return LCT_HEADER_TOO_LONG;

    for (std::size_t i = 0; i < cci_words; ++i)
        header.cci[i] = take<std::uint32_t>(position);
    header.tsi = take<std::uint64_t>(position, tsi_size);
    // Of a TOI of more than 64 bits the high ones must be 0: others would fold the object onto another.
    for (; toi_size > sizeof header.toi; --toi_size) {
        // A TOI of 14 bytes has its first 6 checked here, and the other 8 are read as the number.
        if (*position++ != 0)
            return LCT_WIDE_TOI;
    }
    header.toi = take<std::uint64_t>(position, toi_size);
    if (header.sct_flag)
        header.sct = take<std::uint32_t>(position);
    if (header.ert_flag)
        header.ert = take<std::uint32_t>(position);

    header.payload_begin = datagram + header_size;
    header.packet_end = datagram + length;
    header.ext_begin = position < header.payload_begin ? position : nullptr;
    return LCT_OK;
}

lct_result collect_header_extensions(const alc_header& header, std::uint32_t het, header_extension& found)
{
    // Extensions begin on word boundaries, so one that begins within the header has its first word there.
    for (const std::uint8_t* position = header.ext_begin; position && position < header.payload_begin;) {
        const std::uint32_t type = position[0];
        const std::size_t length = type >= first_fixed_length_het ? word_size : word_size * position[1];
        // A length of 0 would keep the loop in place for ever, and one past the start of the
        // payload would hand out bytes that are not the header's.
        if (type == 0 || length == 0 || length > static_cast<std::size_t>(header.payload_begin - position))
            break;
        if (type == het) {
            found = {position, length};
            return LCT_OK;
        }
        position += length;
    }
    return LCT_EXT_NOT_FOUND;
}

} // namespace fdc::flute

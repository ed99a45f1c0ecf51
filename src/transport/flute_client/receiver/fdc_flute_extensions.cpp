/*
 * Decodes the two extensions that the parser has found in a packet's header, by fixed byte offsets
 * from where each begins. An extension that was not found has a null start and gives an empty
 * result.
 */
#include "transport/flute_client/receiver/fdc_flute_extensions.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/receiver/big_endian.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

namespace fdc::flute {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);

constexpr std::uint32_t fdt_instance_id_mask = 0xFFFFF;

} // namespace

std::optional<ext_fti> read_ext_fti(const alc_header& packet)
{
    const header_extension& extension = packet.ext_map.fti;
    if (!extension.begin)
        return std::nullopt;

    const std::uint8_t* const bytes = extension.begin;
    ext_fti fti;
    fti.fti_het = bytes[0];
    fti.fti_hel = bytes[1];
    OZU_DEBUG(logger, "Header extension type : ", fti.fti_het);
    OZU_DEBUG(logger, "Header extension len : ", fti.fti_hel);
    // Checked before the reads below, which end at byte 12 + 4 = 16, the 4 words of the layout.
    // The parser took the extension's length from this same byte.
    if (fti.fti_hel < ext_fti::expected_hel)
        return std::nullopt;

    fti.transfer_length = read_big_endian<std::uint64_t>(bytes + 2, 6);
    fti.fec_instance_id = read_big_endian<std::uint16_t>(bytes + 8);
    fti.encoding_symbol_length = read_big_endian<std::uint16_t>(bytes + 10);
    fti.max_source_block_length = read_big_endian<std::uint32_t>(bytes + 12);
    OZU_DEBUG(logger, "Transfer len  : ", fti.transfer_length);
    OZU_DEBUG(logger, "FEC Instance ID : ", fti.fec_instance_id);
    OZU_DEBUG(logger, "Encoding sym len : ", fti.encoding_symbol_length);
    OZU_DEBUG(logger, "Max source blk len : ", fti.max_source_block_length);
    OZU_DEBUG(logger, "Number of bytes of EXT_FTI : ", extension.length);
    return fti;
}

std::optional<std::uint32_t> read_ext_fdt(const alc_header& packet)
{
    if (!packet.ext_map.fdt.begin)
        return std::nullopt;
    // This type has a fixed length of one word, so the 4 bytes are there. The mask drops the type
    // and the 4 bits below it: 0xC0100007 gives 7.
    return read_big_endian<std::uint32_t>(packet.ext_map.fdt.begin) & fdt_instance_id_mask;
}

} // namespace fdc::flute

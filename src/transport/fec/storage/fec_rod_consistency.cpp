#include "transport/fec/interface/decoder_interface.h"
#include "transport/fec/storage/fec_rod_format.h"
#include "transport/raptor/constants.h"

#include <algorithm>

namespace fdc::fec {

namespace {

class consistency_check
{
public:
    consistency_check(const rod_metadata& metadata, RODReaderInterface& file)
        : _metadata(metadata), _layout(metadata.layout()), _file(file), _taken(metadata[rod_metadata::next_free_page])
    {
        std::fill_n(_taken.begin(), _layout.metadataPages, true);
    }

    /// The data comes first: it ties the ESI count, which bounds the chain, to the length of the file.
    bool block_is_sound(std::uint32_t sbn)
    {
        const std::uint32_t symbols = _metadata[_metadata.esi_count(sbn)];
        if (symbols > _layout.max_symbols(sbn))
            return false;
        for (std::uint32_t sub_block = 0; sub_block < _layout.numSubBlocks; ++sub_block) {
            if (!holds_symbols(sbn, sub_block, symbols) || !claim_data_pages(sbn, sub_block))
                return false;
        }
        const std::optional<esi_chain> chain = esi_chain::read(_metadata, sbn, _file);
        return chain && names_each_symbol_once(sbn, chain->esis) &&
               std::all_of(chain->pages.begin(), chain->pages.end(), [this](auto page) { return claim(page); });
    }

private:
    /// The k-th ESI names the k-th stored symbol, and the decoder takes up each ESI once and only those of its code:
    /// an ESI it would drop would move every later symbol onto the slot of the one before.
    bool names_each_symbol_once(std::uint32_t sbn, std::vector<std::uint32_t> esis) const
    {
        const std::uint32_t limit = esi_limit(sbn);
        if (std::any_of(esis.begin(), esis.end(), [limit](auto esi) { return esi >= limit; }))
            return false;
        std::sort(esis.begin(), esis.end());
        return std::adjacent_find(esis.begin(), esis.end()) == esis.end();
    }

    /// The ESIs that the object's code gives a block: without a code only its source symbols. The writer records
    /// the object's encoding ID.
    std::uint32_t esi_limit(std::uint32_t sbn) const
    {
        switch (_layout.encodingId) {
        case COMPACT_NO_CODE:
            return _layout.source_symbols(sbn);
        case RAPTOR:
            return tu::r10::symbol_id_limit;
        case RAPTOR_Q:
            return tu::rq::symbol_id_limit;
        default:
            return esi_page::largest_esi + 1;
        }
    }

    bool holds_symbols(std::uint32_t sbn, std::uint32_t sub_block, std::uint64_t symbols) const
    {
        const std::uint32_t pages = _metadata[_metadata.page_count(sbn, sub_block)];
        const std::uint32_t fill = _metadata[_metadata.last_page_fill(sbn, sub_block)];
        return pages <= _layout.pagesPerSubBlk && fill <= rod_page_size && (pages == 0) == (fill == 0) &&
               _metadata.stored_length(sbn, sub_block) == symbols * _layout.sub_symbol_size(sub_block);
    }

    /// The sub-blocks of one size take their pages together, so each page follows that of the sub-block before.
    bool claim_data_pages(std::uint32_t sbn, std::uint32_t sub_block)
    {
        const bool leads_group = sub_block == 0 || sub_block == _layout.numLrgSubBlocks;
        for (std::uint32_t index = 0; index < _metadata[_metadata.page_count(sbn, sub_block)]; ++index) {
            const std::uint32_t page = _metadata[_metadata.data_page(sbn, sub_block, index)];
            if (!claim(page) || (!leads_group && page != _metadata[_metadata.data_page(sbn, sub_block - 1, index)] + 1))
                return false;
        }
        return true;
    }

    bool claim(std::uint32_t page)
    {
        if (page >= _taken.size() || _taken[page])
            return false;
        _taken[page] = true;
        return true;
    }

    const rod_metadata& _metadata;
    const rod_layout& _layout;
    RODReaderInterface& _file;
    std::vector<bool> _taken;
};

} // namespace

bool is_consistent(const rod_metadata& metadata, RODReaderInterface& file)
{
    consistency_check check(metadata, file);
    for (std::uint32_t sbn = 0; sbn < metadata.layout().numSrcBlocks; ++sbn) {
        if (!check.block_is_sound(sbn))
            return false;
    }
    return true;
}

} // namespace fdc::fec

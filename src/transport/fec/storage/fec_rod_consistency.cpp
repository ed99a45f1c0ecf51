#include "transport/fec/storage/fec_rod_format.h"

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
        return chain &&
               std::all_of(chain->pages.begin(), chain->pages.end(), [this](auto page) { return claim(page); });
    }

private:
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

/*
 * Stores the symbols of each source block as pages, one chain of pages for the ESIs and separate
 * pages for each sub-block, and reads them back. `init` restores the unfinished pages into memory;
 * then `addEsi` and `writeSymbol` fill them, and pages go out through the writer when they are
 * full or at `flush`. A metadata entry changes only after the pages it describes were written. The
 * queries work from the metadata and the file, except that `getEsiCount` adds the ESIs still in
 * memory. `rod_store` owns the metadata that its blocks share by reference, and checks block
 * numbers before it passes a query on.
 */
#include "transport/fec/storage/fec_rod_common.h"

#include "transport/fec/storage/object_file.h"

#include <algorithm>

namespace fdc::fec {

SourceBlock::SourceBlock(rod_metadata& metadata, RODReaderInterface& reader, std::uint16_t sbn)
    : _metadata(metadata), _reader(reader), _sbn(sbn)
{}

rod_result SourceBlock::init(RODWriterInterface& writer,
                             const csw::base::shared_ptr<common::memory_allocator_interface>& pool)
{
    OZU_DEBUG(storage_logger(), "Entering SourceBlock::init()");
    const rod_layout& layout = _metadata.layout();
    _esdBuffer = common::allocate_block(pool, std::size_t{layout.numSubBlocks} * rod_page_size);
    _esiBuffer = common::allocate_block(pool, rod_page_size);
    if (!_esdBuffer || !_esiBuffer)
        return ROD_NO_MEMORY;

    // Both groups share one buffer with a page for each sub-block. With 3 large and 2 small
    // sub-blocks, the large ones use pages 0 to 2, and the small group has `first` 3 and starts at
    // page 3.
    auto& [large, small] = _groups;
    large = {0, layout.numLrgSubBlocks, layout.lrgSubSymbolSize, _esdBuffer.get()};
    small = {large.count, layout.numSmlSubBlocks, layout.smlSubSymbolSize, large.pages + large.count * rod_page_size};
    _esiPage = esi_page(_esiBuffer.get());

    OZU_DEBUG(storage_logger(), "_nLrgSubBlks: ", large.count);
    if (large.count > 0) {
        if (!initContiguousEsdPages(large))
            return ROD_IO_FAILED;
        OZU_DEBUG(storage_logger(), "after initContiguousEsdPages _nLrgSubBlks: ", large.count,
                  " _startPageNumBoundToContiguousPagesL: ", large.boundPage, " _startContiguousPagesL : ");
    }
    if (!initContiguousEsdPages(small))
        return ROD_IO_FAILED;
    OZU_DEBUG(storage_logger(), "after initContiguousEsdPages: ");
    if (!initEsiPage())
        return ROD_IO_FAILED;
    OZU_DEBUG(storage_logger(), "after initEsiPage: ");
    // Set last: until then `addEsi`, `writeSymbol` and `flush` refuse to work, so a failed `init`
    // leaves nothing half writable.
    _writer = &writer;
    return ROD_OK;
}

/// Reads the group's last pages back, if they have room left.
bool SourceBlock::initContiguousEsdPages(page_group& group)
{
    OZU_DEBUG(storage_logger(), "In initContiguousEsdPages");
    // The first sub-block speaks for its whole group, since page counts and fills advance
    // together.
    const std::uint32_t pages = _metadata[_metadata.page_count(_sbn, group.first)];
    if (pages == 0)
        OZU_DEBUG(storage_logger(), "numberOfPages is 0");
    // A full last page gives 0, so it is not read back and the next symbol starts new pages. A
    // group without pages has fill 0 too, as `is_consistent` demands, and so never reaches `pages
    // - 1` below.
    group.fill = _metadata[_metadata.last_page_fill(_sbn, group.first)] % rod_page_size;
    if (group.fill == 0)
        return true;

    group.boundPage = _metadata[_metadata.data_page(_sbn, group.first, pages - 1)];
    OZU_DEBUG(storage_logger(), "Going to readPage");
    if (!_reader.readPages(group.boundPage, group.count, group.pages))
        return false;
    OZU_DEBUG(storage_logger(), "Completed readPage");
    return true;
}

/// The current ESI page is built anew, as the one in the file may list symbols whose data the metadata lacks.
bool SourceBlock::initEsiPage()
{
    const std::optional<esi_chain> chain = esi_chain::read(_metadata, _sbn, _reader);
    if (!chain)
        return false;
    _esiPageNum = _metadata[_metadata.current_esi_page(_sbn)];
    _esiCountWritten = chain->esis_in_current_page;
    // The current page's ESIs are the last of the chain: of 10 ESIs with 3 in the current page,
    // numbers 8 to 10 are put back. They count as written, so `getEsiCount` does not add them
    // again.
    std::for_each(chain->esis.end() - _esiCountWritten, chain->esis.end(), [this](auto esi) { _esiPage.append(esi); });
    return true;
}

rod_result SourceBlock::addEsi(std::uint32_t esi)
{
    if (!_writer)
        return ROD_BLOCK_NOT_ACTIVE;
    if (esi > esi_page::largest_esi)
        return ROD_BAD_ARGUMENT;
    // This count includes ESIs that are still in memory, so the limit holds between flushes too.
    if (getEsiCount() >= _metadata.layout().max_symbols(_sbn))
        return ROD_BLOCK_FULL;
    // `flush` goes by this flag alone and `writeSymbol` does not set it, which is one reason why
    // `addEsi` has to come first.
    _dirty = true;
    // A full page stays in memory until another ESI needs room or a flush comes. The new ESI then
    // goes into the emptied successor; if the write fails it is not recorded.
    if (_esiPage.full() && !writeEsiPage())
        return ROD_IO_FAILED;
    _esiPage.append(esi);
    return ROD_OK;
}

/// A full page first gets its successor, so that it links to a page that exists.
bool SourceBlock::writeEsiPage()
{
    static constexpr rod_page empty_page{};
    if (_esiPage.esi_count() == 0)
        return true;
    std::uint32_t next = 0;
    if (_esiPage.full() && !_writer->appendPages(next, 1, empty_page.data()))
        return false;
    // The link is part of the page, so it has to be set before the page is written. 0 marks the
    // end of the chain.
    _esiPage.set_next(next);
    if (!(_esiPageNum != 0 ? _writer->writePages(_esiPageNum, 1, _esiBuffer.get())
                           : _writer->appendPages(_esiPageNum, 1, _esiBuffer.get())))
        return false;

    if (_metadata[_metadata.first_esi_page(_sbn)] == 0)
        _metadata.set(_metadata.first_esi_page(_sbn), _esiPageNum);
    // Must run before the page is cleared and `_esiCountWritten` moves on. With 10 in the entry
    // and 5 ESIs in the page, 3 of them counted already, it stores 10 + 5 - 3 = 12; afterwards the
    // page adds nothing until the next ESI.
    _metadata.set(_metadata.esi_count(_sbn), getEsiCount());
    if (next != 0) {
        _esiPage.clear();
        _esiPageNum = next;
    }
    _esiCountWritten = _esiPage.esi_count();
    _metadata.set(_metadata.current_esi_page(_sbn), _esiPageNum);
    return true;
}

rod_result SourceBlock::writeSymbol(const std::uint8_t* symbol)
{
    if (!_writer)
        return ROD_BLOCK_NOT_ACTIVE;
    // A symbol holds its large sub-symbols first, then the small ones. With 2 of 8 bytes and 3 of
    // 4 bytes, the small group starts at byte 16 of 28.
    for (page_group& group : _groups) {
        if (group.count > 0 && !writeSubSymbols(group, symbol))
            return ROD_IO_FAILED;
        symbol += group.count * group.subSymbolSize;
    }
    return ROD_OK;
}

bool SourceBlock::writeSubSymbols(page_group& group, const std::uint8_t* subSymbols)
{
    for (std::uint32_t done = 0; done < group.subSymbolSize;) {
        // A sub-symbol may cross a page boundary. With 10 bytes left and a size of 16, each
        // sub-block gets 10 bytes, the full pages are written, and the other 6 start the next
        // pages. One `fill` serves the group because each sub-block takes the same piece.
        const std::uint32_t piece = std::min(group.subSymbolSize - done, rod_page_size - group.fill);
        for (std::size_t i = 0; i < group.count; ++i)
            std::memcpy(group.pages + i * rod_page_size + group.fill, subSymbols + i * group.subSymbolSize + done,
                        piece);
        done += piece;
        group.fill += piece;
        if (group.fill == rod_page_size && !writeContiguousPages(group))
            return false;
    }
    return true;
}

/// Pages that are not full are rewritten in place until they are.
bool SourceBlock::writeContiguousPages(page_group& group)
{
    if (!(group.boundPage != 0 ? _writer->writePages(group.boundPage, group.count, group.pages)
                               : appendContiguousPages(group)))
        return false;
    for (std::uint32_t i = 0; i < group.count; ++i)
        _metadata.set(_metadata.last_page_fill(_sbn, group.first + i), group.fill);
    // Full pages are done with. Zeroing the buffer keeps old bytes out of the unused end of the
    // next pages, and `boundPage` 0 makes the next write append instead of overwriting the full
    // ones.
    if (group.fill == rod_page_size) {
        std::memset(group.pages, 0, std::size_t{group.count} * rod_page_size);
        group.fill = 0;
        group.boundPage = 0;
    }
    return true;
}

bool SourceBlock::appendContiguousPages(page_group& group)
{
    const std::uint32_t index = _metadata[_metadata.page_count(_sbn, group.first)];
    // The limit is checked before anything is appended, as `index` selects a slot among the
    // `pagesPerSubBlk` of the sub-block.
    if (index >= _metadata.layout().pagesPerSubBlk || !_writer->appendPages(group.boundPage, group.count, group.pages))
        return false;
    // Appended pages follow each other: for 3 sub-blocks placed at page 20, they get pages 20, 21
    // and 22 under the same index. `is_consistent` insists on this order.
    for (std::uint32_t i = 0; i < group.count; ++i) {
        _metadata.set(_metadata.data_page(_sbn, group.first + i, index), group.boundPage + i);
        _metadata.set(_metadata.page_count(_sbn, group.first + i), index + 1);
    }
    return true;
}

rod_result SourceBlock::flush()
{
    if (!_writer)
        return ROD_BLOCK_NOT_ACTIVE;
    if (!std::exchange(_dirty, false))
        return ROD_OK;
    // Data goes out before the ESI page, so the ESI count is not raised for symbols whose data
    // failed to be written.
    for (page_group& group : _groups) {
        if (group.fill > 0 && !writeContiguousPages(group))
            return ROD_IO_FAILED;
    }
    return writeEsiPage() ? ROD_OK : ROD_IO_FAILED;
}

std::uint32_t SourceBlock::getEsiCount() const
{
    return _metadata[_metadata.esi_count(_sbn)] + (_writer ? _esiPage.esi_count() - _esiCountWritten : 0);
}

bool SourceBlock::getEsiList(std::vector<std::uint32_t>& esis, bool sourceOnly) const
{
    // Reads the file, so ESIs added since the last write of the page are missing here though
    // `getEsiCount` includes them. On failure `esis` is left as it was.
    const std::optional<esi_chain> chain = esi_chain::read(_metadata, _sbn, _reader);
    if (!chain)
        return false;
    const std::uint32_t end = sourceOnly ? _metadata.layout().source_symbols(_sbn) : UINT32_MAX;
    std::copy_if(chain->esis.begin(), chain->esis.end(), std::back_inserter(esis),
                 [end](auto esi) { return esi < end; });
    return true;
}

std::uint32_t SourceBlock::getSubBlkLength(std::uint16_t subBlock) const
{
    if (subBlock >= _metadata.layout().numSubBlocks)
        return 0;
    return static_cast<std::uint32_t>(_metadata.stored_length(_sbn, subBlock));
}

std::uint32_t SourceBlock::getSubBlkData(std::uint16_t subBlock, std::uint8_t* dest) const
{
    // `dest` needs room for this many bytes. An empty sub-block returns 0 just as a failure does;
    // `getSubBlkLength` tells them apart.
    const std::uint32_t length = getSubBlkLength(subBlock);
    const std::uint32_t full_pages = length / rod_page_size;
    const auto page_at = [&](std::uint32_t index) { return _metadata[_metadata.data_page(_sbn, subBlock, index)]; };

    // Pages that follow each other in the file take one read.
    for (std::uint32_t index = 0, run = 0; index < full_pages; index += run) {
        const std::uint32_t first = page_at(index);
        run = 1;
        // Pages 7, 8, 9 and 12 take two reads, one of 3 pages and one of 1.
        while (index + run < full_pages && page_at(index + run) == first + run)
            ++run;
        if (!_reader.readPages(first, run, dest + std::size_t{index} * rod_page_size))
            return 0;
    }
    if (const std::uint32_t rest = length % rod_page_size; rest > 0) {
        // Read into a page of its own, because `dest` has room only for the `rest` bytes and not
        // for a whole page.
        rod_page last;
        if (!_reader.readPages(page_at(full_pages), 1, last.data()))
            return 0;
        std::memcpy(dest + (length - rest), last.data(), rest);
    }
    return length;
}

rod_result rod_store::checkMetadata()
{
    if (is_consistent(_metadata, *this))
        return ROD_OK;
    _metadata = {};
    return ROD_IO_FAILED;
}

void rod_store::createSourceBlocks()
{
    _srcBlocks.reserve(getNumberOfSourceBlocks());
    // Each block keeps references to `_metadata` and to this store, so it sees later changes of
    // the metadata. The metadata has to be in place before this call, as it gives the number of
    // blocks.
    for (std::uint16_t sbn = 0; sbn < getNumberOfSourceBlocks(); ++sbn)
        _srcBlocks.push_back(SourceBlock(_metadata, *this, sbn));
}

std::uint32_t rod_store::getEsiCount(std::uint16_t sbn) const
{
    return sbn < _srcBlocks.size() ? _srcBlocks[sbn].getEsiCount() : 0;
}

std::uint32_t rod_store::getSubBlkLength(std::uint16_t sbn, std::uint16_t subBlock) const
{
    return sbn < _srcBlocks.size() ? _srcBlocks[sbn].getSubBlkLength(subBlock) : 0;
}

rod_result rod_store::getEsiList(std::uint16_t sbn, std::vector<std::uint32_t>& esis) const
{
    if (sbn >= _srcBlocks.size())
        return ROD_BAD_ARGUMENT;
    return _srcBlocks[sbn].getEsiList(esis, false) ? ROD_OK : ROD_IO_FAILED;
}

void rod_store::getSourceEsiList(std::uint16_t sbn, std::vector<std::uint32_t>& esis) const
{
    // A chain that cannot be read adds nothing, just like a block without source symbols; only
    // `getEsiList` reports the failure.
    if (sbn < _srcBlocks.size())
        _srcBlocks[sbn].getEsiList(esis, true);
}

} // namespace fdc::fec

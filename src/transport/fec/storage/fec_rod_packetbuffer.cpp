/*
 * Stores arriving symbols in the symbol file and keeps its metadata in step. A symbol passes from
 * its packet to its source block, which puts pages into the file through the private writer
 * functions; these hand out page numbers from the metadata's free page counter. The table reaches
 * the file at configuration and on a flush, after the blocks' pending pages. `_active` governs all
 * writing: the first failure clears it, and nothing here sets it again.
 */
#include "transport/fec/storage/fec_rod_packetbuffer.h"

#include "transport/fec/storage/object_file.h"

namespace fdc::fec {

FECRODPacketBuffer::FECRODPacketBuffer(const el_id& element, FECPacketBufferFileInterface* file,
                                       FECRODPacketBufferResponseInterface* response,
                                       csw::base::shared_ptr<common::memory_allocator_interface> allocator)
    : _id(element._handle), _fileInterface(file), _response(response), _memoryAllocator(std::move(allocator))
{}

rod_result FECRODPacketBuffer::configure(const rod_parameters& object, std::uint16_t bufferOffset)
{
    OZU_STORAGE_LOG(debug, _id, " configure called on ROD packet buffer");
    OZU_STORAGE_LOG(debug, _id, " encodingID: ", object.encodingId, " transferLen: ", object.transferLength,
                    " symbolSz: ", object.symbolSize);
    OZU_STORAGE_LOG(debug, _id, " alignment: ", object.alignment, " offset: ", bufferOffset, " extra: ", object.extra);
    // The header has no field for this offset, so it must be given again when the file is loaded.
    _bufferOffset = bufferOffset;
    const rod_result result = createMetadata(object);
    return conclude(result == ROD_OK ? createSourceBlockContainers() : result);
}

rod_result FECRODPacketBuffer::createMetadata(const rod_parameters& object)
{
    // A new table counts as changed throughout, so the write below puts all of it into the file.
    if (const rod_result result = _metadata.create(object, _memoryAllocator); result != ROD_OK)
        return result;
    logPartition();
    return writeMetadata();
}

void FECRODPacketBuffer::logPartition() const
{
    const rod_layout& parts = layout();
    OZU_STORAGE_LOG(debug, _id, " total symbols: ", parts.totalSymbols, " src: ", parts.numSrcBlocks,
                    " sub: ", parts.numSubBlocks);
    OZU_STORAGE_LOG(debug, _id, " sym large: ", parts.lrgBlockSymbols, " sym small: ", parts.smlBlockSymbols,
                    " large blocks: ", parts.numLrgBlocks, " small blocks: ", parts.numSmlBlocks);
    OZU_STORAGE_LOG(debug, _id, " tl: ", parts.lrgSubSymbolSize / parts.alignment,
                    " ts: ", parts.smlSubSymbolSize / parts.alignment, " large sub blocks: ", parts.numLrgSubBlocks,
                    " small sub blocks: ", parts.numSmlSubBlocks);
    OZU_STORAGE_LOG(debug, _id, " largeSubSym: ", parts.lrgSubSymbolSize, " smallSubSym: ", parts.smlSubSymbolSize);
}

rod_result FECRODPacketBuffer::loadConfiguration(std::uint16_t bufferOffset, std::optional<std::size_t> checked)
{
    OZU_STORAGE_LOG(debug, _id, " load configuration called on ROD packet buffer");
    _bufferOffset = bufferOffset;
    const rod_result result = recreateMetadata(checked);
    if (result != ROD_OK)
        OZU_STORAGE_LOG(error, _id, " recreateMetadata failed! with error code: ", result);
    return conclude(result == ROD_OK ? createSourceBlockContainers() : result);
}

rod_result FECRODPacketBuffer::recreateMetadata(std::optional<std::size_t> checked)
{
    const rod_result result = _metadata.load(*this, _memoryAllocator);
    if (result != ROD_OK)
        return result;
    // The header and the file's length have been checked by `load` in either case; a matching
    // digest saves only the walk through the blocks.
    if (checked && _metadata.digest() == *checked)
        return ROD_OK;
    return checkMetadata();
}

/// A block takes its pages in memory when its first symbol comes, so that the parameters of an object cost nothing
/// before its symbols do.
rod_result FECRODPacketBuffer::createSourceBlockContainers()
{
    createSourceBlocks();
    return ROD_OK;
}

rod_result FECRODPacketBuffer::insertPacket(std::uint16_t sbn, std::uint32_t esi, const ozu::datagram_buffer& packet,
                                            std::uint32_t offset)
{
    if (!_active)
        return ROD_NOT_ACTIVE;
    // Every result but `ROD_OK` stops the buffer for good, even `ROD_BLOCK_FULL` or a bad
    // argument. The offset is widened before the addition, so the sum is not cut to 32 bits.
    return conclude(storeSymbol(sbn, esi, *packet, std::size_t{offset} + _bufferOffset));
}

rod_result FECRODPacketBuffer::storeSymbol(std::uint16_t sbn, std::uint32_t esi, std::string_view packet,
                                           std::size_t offset)
{
    if (sbn >= _srcBlocks.size() || offset + getSymbolSize() > packet.size())
        return ROD_BAD_ARGUMENT;
    SourceBlock& block = _srcBlocks[sbn];
    if (!block.is_writable()) {
        if (const rod_result result = block.init(*this, _memoryAllocator); result != ROD_OK)
            return result;
    }
    // The ESI comes first, and a refused one stores no bytes. Symbols lie in order of arrival
    // without a number of their own, so the place of an ESI in its chain is what tells which
    // symbol it belongs to.
    const rod_result result = block.addEsi(esi);
    return result == ROD_OK ? block.writeSymbol(reinterpret_cast<const std::uint8_t*>(packet.data()) + offset) : result;
}

rod_result FECRODPacketBuffer::flush()
{
    if (!_active) {
        _response->flushFailureIndication(ROD_IO_FAILED);
        return ROD_NOT_ACTIVE;
    }
    if (!_metadata)
        return ROD_OK;
    // Blocks go first because their pending pages may still claim page numbers and change the
    // table. If one of those writes fails, `_active` is cleared and `writeMetadata` writes
    // nothing, so the file keeps the table of the last flush.
    for (SourceBlock& block : _srcBlocks)
        block.flush();
    // A failure here still returns `ROD_OK`, but the next flush returns `ROD_NOT_ACTIVE`.
    conclude(writeMetadata());
    return ROD_OK;
}

/// Only the header's page and those that have changed are written: the table of a large object would otherwise cost
/// as much as its symbols. The header goes first, so that the table never names a page that counts as free.
rod_result FECRODPacketBuffer::writeMetadata()
{
    const auto write = [this](std::uint32_t first, std::uint32_t count) {
        return _fileInterface->writeMetadataPages(first, count, _metadata.page(first));
    };
    const auto [first, count] = _metadata.take_changed_pages();
    // An empty range comes as {0, 0} and still writes page 0, which carries the free page counter.
    // A range of {3, 2} writes page 0 and then pages 3 and 4, while one that begins at 0 includes
    // the header and goes out in one step.
    if (_active && (first == 0 ? write(0, std::max(count, 1U)) : write(0, 1) && write(first, count)))
        return ROD_OK;
    _response->flushFailureIndication(ROD_IO_FAILED);
    return ROD_IO_FAILED;
}

rod_result FECRODPacketBuffer::conclude(rod_result result)
{
    if (result != ROD_OK)
        _active = false;
    return result;
}

bool FECRODPacketBuffer::writePages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data)
{
    if (!_active)
        return false;
    if (first + count <= rod_max_pages && _fileInterface->writePages(first, count, data))
        return true;
    // `conclude` runs before the callback, which thus finds the buffer already stopped. Later
    // writes return early above, so the indication is not repeated.
    _response->writeSymbolFailureIndication(conclude(ROD_IO_FAILED));
    return false;
}

// The counter moves only after the write was accepted, and `first` is left alone on failure. It
// moves in memory only: until the next metadata write the file still counts these pages as free,
// and a buffer loaded from it would use them again.
bool FECRODPacketBuffer::appendPages(std::uint32_t& first, std::uint32_t count, const std::uint8_t* data)
{
    const std::uint32_t free_page = _metadata[rod_metadata::next_free_page];
    if (!writePages(free_page, count, data))
        return false;
    _metadata.set(rod_metadata::next_free_page, free_page + count);
    first = free_page;
    return true;
}

// Does not ask for `_active`, so pages can still be read after a failure has stopped the writing.
bool FECRODPacketBuffer::readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer)
{
    return _fileInterface->readPages(first, count, buffer);
}

bool FECRODPacketBuffer::readMetadata(std::uint32_t length, std::uint8_t* buffer)
{
    return _fileInterface->readPages(length, buffer);
}

} // namespace fdc::fec

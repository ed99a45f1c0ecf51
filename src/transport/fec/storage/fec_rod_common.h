#pragma once

#include "transport/fec/storage/fec_rod_format.h"

namespace fdc::fec {

/// One source block of a symbol file. The k-th ESI that it records names the k-th sub-symbol of each sub-block.
///
/// It keeps the last page of each sub-block and its last ESI page in memory, and writes them when they are full or
/// flushed. Its entry in the metadata describes the file only right after a flush.
class SourceBlock
{
public:
    /// Read-only until `init`. The metadata and the reader must outlive it.
    SourceBlock(rod_metadata& metadata, RODReaderInterface& reader, std::uint16_t sbn);

    /// Makes the block writable, going on from what the metadata says. It stays read-only if that fails.
    rod_result init(RODWriterInterface& writer, const csw::base::shared_ptr<common::memory_allocator_interface>& pool);
    bool is_writable() const { return _writer != nullptr; }

    /// Duplicates are recorded too. `ROD_OK` must be followed by `writeSymbol` with the symbol's bytes.
    rod_result addEsi(std::uint32_t esi);
    rod_result writeSymbol(const std::uint8_t* symbol);

    /// Writes the pages that have changed since the last flush.
    rod_result flush();

    std::uint32_t getEsiCount() const;

    /// Appends the ESIs that are in the file, in the order of recording. False when they cannot be read.
    bool getEsiList(std::vector<std::uint32_t>& esis, bool sourceOnly) const;

    /// The bytes in the file; 0 for a sub-block that does not exist.
    std::uint32_t getSubBlkLength(std::uint16_t subBlock) const;

    /// Copies those bytes and returns their number; 0 on failure.
    std::uint32_t getSubBlkData(std::uint16_t subBlock, std::uint8_t* dest) const;

private:
    /// The sub-blocks of one size. Their last pages fill together and lie back to back, in memory as in the file.
    struct page_group
    {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t subSymbolSize = 0;
        std::uint8_t* pages = nullptr;
        std::uint32_t fill = 0;
        std::uint32_t boundPage = 0; ///< where a flush has put them; 0 while they have no place in the file
    };

    bool initContiguousEsdPages(page_group& group);
    bool initEsiPage();
    bool writeSubSymbols(page_group& group, const std::uint8_t* subSymbols);
    bool writeContiguousPages(page_group& group);
    bool appendContiguousPages(page_group& group);
    bool writeEsiPage();

    rod_metadata& _metadata;
    RODReaderInterface& _reader;
    RODWriterInterface* _writer = nullptr; ///< null while read-only
    const std::uint16_t _sbn;
    bool _dirty = false;

    common::pool_block _esdBuffer;
    std::array<page_group, 2> _groups; ///< the large sub-blocks, maybe none, then the small ones

    common::pool_block _esiBuffer;
    esi_page _esiPage;
    std::uint32_t _esiPageNum = 0;      ///< 0 while it has no place in the file
    std::uint32_t _esiCountWritten = 0; ///< those of its ESIs that the entry counts already
};

/// What the reading and the writing side of a symbol file have in common. Without metadata, and for a block or
/// sub-block that does not exist, the answers are 0 and empty lists. Its file access manager owns it and uses it on
/// its own loop only, so it has no lock.
class rod_store : protected RODReaderInterface
{
public:
    rod_store() = default;
    rod_store(const rod_store&) = delete;
    rod_store& operator=(const rod_store&) = delete;

    std::uint16_t getNumberOfSourceBlocks() const { return static_cast<std::uint16_t>(layout().numSrcBlocks); }
    std::uint16_t getNumberOfSubBlocks() const { return static_cast<std::uint16_t>(layout().numSubBlocks); }
    std::uint8_t getEncodingId() const { return layout().encodingId; }
    std::uint64_t getTransferLength() const { return layout().transferLength; }
    std::uint16_t getSymbolSize() const { return layout().symbolSize; }
    std::uint8_t getAlignment() const { return layout().alignment; }
    const rod_md5& getMd5() const { return layout().md5; }
    const rod_layout& layout() const { return _metadata.layout(); }
    /// For a reader, whether the file was loaded and found consistent.
    bool has_metadata() const { return static_cast<bool>(_metadata); }
    /// Of the metadata as it stands in memory; see `rod_metadata::digest`.
    std::size_t metadata_digest() const { return _metadata.digest(); }

    std::uint32_t getEsiCount(std::uint16_t sbn) const;
    std::uint32_t getSubBlkLength(std::uint16_t sbn, std::uint16_t subBlock) const;

    /// Both append; the second leaves out the repair symbols.
    rod_result getEsiList(std::uint16_t sbn, std::vector<std::uint32_t>& esis) const;
    void getSourceEsiList(std::uint16_t sbn, std::vector<std::uint32_t>& esis) const;

protected:
    /// Refuses loaded metadata that is not consistent, and forgets it.
    rod_result checkMetadata();

    /// One read-only block for each entry of the metadata.
    void createSourceBlocks();

    rod_metadata _metadata;
    std::vector<SourceBlock> _srcBlocks;
};

} // namespace fdc::fec

#pragma once

// The symbol file. It is a sequence of pages, with all numbers little-endian:
//
//     metadata     a header of 117 bytes, then an entry for each source block, then zeros to the end of the page
//       entry      first ESI page, current ESI page, ESI count, then a record for each sub-block
//       record     page count, bytes used in the last page, then a fixed number of slots for its data pages
//     ESI page     next ESI page, ESI count, entry count, then the entries
//     data page    the sub-symbols of one sub-block, back to back in the order of arrival
//
// ESI pages and data pages follow the metadata as they are needed. Page number 0 means "no page". The metadata alone
// says what the file holds: pages may have gone further since it was last written.

#include "transport/flute_client/interface/memory_allocator_interface.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace fdc::fec {

inline constexpr std::uint32_t rod_page_size = 4096;

/// Offsets into the file have 32 bits.
inline constexpr std::uint32_t rod_max_pages = UINT32_MAX / rod_page_size;

using rod_page = std::array<std::uint8_t, rod_page_size>;
using rod_md5 = std::array<std::uint8_t, 16>;

enum rod_result : std::int32_t
{
    ROD_OK = 0,
    ROD_BLOCK_FULL = 1,
    ROD_NOT_ACTIVE = -1024,
    ROD_NO_MEMORY = -1025,
    ROD_IO_FAILED = -1026, ///< also for a file that contradicts itself
    ROD_BAD_ARGUMENT = -1027,
    ROD_BLOCK_NOT_ACTIVE = -1029,
    ROD_WRONG_SIGNATURE = -1032,
    ROD_WRONG_VERSION = -1033,
    ROD_WRONG_BYTE_ORDER = -1034
};

/// Reads a symbol file by pages, for the blocks and the metadata of a `rod_store`.
class RODReaderInterface
{
public:
    virtual ~RODReaderInterface() = default;

    virtual bool readPages(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer) = 0;

    /// The first `length` bytes of the file.
    virtual bool readMetadata(std::uint32_t length, std::uint8_t* buffer) = 0;
};

/// Writes a symbol file by pages, for the blocks of a `rod_store` that are being received.
class RODWriterInterface
{
public:
    virtual ~RODWriterInterface() = default;

    virtual bool writePages(std::uint32_t first, std::uint32_t count, const std::uint8_t* data) = 0;

    /// Writes to the next free pages, and names the first of them.
    virtual bool appendPages(std::uint32_t& first, std::uint32_t count, const std::uint8_t* data) = 0;
};

/// What the header says of the object. All else in it follows from this.
struct rod_parameters
{
    std::uint8_t encodingId = 0;
    std::uint64_t transferLength = 0;
    std::uint16_t symbolSize = 0;
    std::uint8_t alignment = 0;
    std::uint32_t numSrcBlocks = 0;
    std::uint32_t numSubBlocks = 0;
    std::uint32_t extra = 0; ///< the symbols that a block may hold beyond its K
    rod_md5 md5{};
};

/// The partition of RFC 6330. Large blocks and sub-blocks come first; sizes are in bytes.
struct RODBlockPartition
{
    std::uint32_t numLrgBlocks = 0;
    std::uint32_t numSmlBlocks = 0;
    std::uint32_t numLrgSubBlocks = 0;
    std::uint32_t numSmlSubBlocks = 0;
    std::uint32_t totalSymbols = 0;
    std::uint32_t lrgBlockSymbols = 0;
    std::uint32_t smlBlockSymbols = 0;
    std::uint32_t lrgSubSymbolSize = 0;
    std::uint32_t smlSubSymbolSize = 0;
};

RODBlockPartition computeBlockPartition(const rod_parameters& object);

/// The dimensions of one object's file.
struct rod_layout : rod_parameters, RODBlockPartition
{
    /// None when the parameters leave bytes of a symbol in no sub-block, or a size does not fit its field.
    static std::optional<rod_layout> of(const rod_parameters& object);

    std::uint32_t source_symbols(std::uint32_t sbn) const
    {
        return sbn < numLrgBlocks ? lrgBlockSymbols : smlBlockSymbols;
    }
    std::uint32_t max_symbols(std::uint32_t sbn) const { return source_symbols(sbn) + extra; }
    std::uint32_t sub_symbol_size(std::uint32_t sub_block) const
    {
        return sub_block < numLrgSubBlocks ? lrgSubSymbolSize : smlSubSymbolSize;
    }

    std::uint32_t pagesPerSubBlk = 0;
    std::uint32_t subBlockRecordSize = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t tableSize = 0;
    std::uint32_t metadataPages = 0;
};

/// The metadata pages in memory, and which of them differ from the file.
class rod_metadata
{
public:
    /// The place of a 32-bit number in the metadata.
    enum class field : std::uint32_t
    {};

    static constexpr field next_free_page{31};

    struct page_range
    {
        std::uint32_t first;
        std::uint32_t count;
    };

    /// For a new file. All of it counts as changed.
    rod_result create(const rod_parameters& object, csw::base::shared_ptr<common::memory_allocator_interface> pool);

    /// From a file, whose header is checked against itself and the file's length. The table is not checked.
    rod_result load(RODReaderInterface& file, csw::base::shared_ptr<common::memory_allocator_interface> pool);

    explicit operator bool() const { return _pages != nullptr; }

    /// All zeros without metadata.
    const rod_layout& layout() const { return _layout; }

    // The arguments must lie within the layout.
    field first_esi_page(std::uint32_t sbn) const;
    field current_esi_page(std::uint32_t sbn) const;
    field esi_count(std::uint32_t sbn) const;
    field page_count(std::uint32_t sbn, std::uint32_t sub_block) const;
    field last_page_fill(std::uint32_t sbn, std::uint32_t sub_block) const;
    field data_page(std::uint32_t sbn, std::uint32_t sub_block, std::uint32_t index) const;

    std::uint32_t operator[](field place) const;
    void set(field place, std::uint32_t value);

    /// The bytes that a sub-block holds.
    std::uint64_t stored_length(std::uint32_t sbn, std::uint32_t sub_block) const;

    const std::uint8_t* page(std::uint32_t number) const { return &_pages[std::size_t{number} * rod_page_size]; }

    /// The pages that span all changes to the table since the last call; maybe none.
    page_range take_changed_pages();

    /// Of every metadata page as it stands in memory, 0 without metadata. Equal digests stand for equal tables, but
    /// for a chance of one in 2^64. Reads the whole table once.
    std::size_t digest() const;

private:
    field in_entry(std::uint32_t sbn, std::uint32_t offset) const;
    field in_record(std::uint32_t sbn, std::uint32_t sub_block, std::uint32_t offset) const;

    rod_layout _layout;
    common::pool_block _pages;
    std::uint32_t _changed_begin = UINT32_MAX; ///< in bytes, as the next
    std::uint32_t _changed_end = 0;
};

/// A view of one ESI page. An entry is a single ESI, or one end of a run of consecutive ESIs.
class esi_page
{
public:
    static constexpr std::uint32_t entry_slots = (rod_page_size - 12) / 4;
    static constexpr std::uint32_t largest_esi = 0x3FFFFFFF;

    esi_page() = default;
    explicit esi_page(std::uint8_t* bytes) : _bytes(bytes) {}

    std::uint32_t next() const { return word(next_word); }
    std::uint32_t esi_count() const { return word(esi_count_word); }
    bool full() const { return word(entry_count_word) == entry_slots; }

    void set_next(std::uint32_t page) { set_word(next_word, page); }
    void clear() { std::memset(_bytes, 0, rod_page_size); }

    /// A full page has room only for an ESI that lengthens its last run.
    void append(std::uint32_t esi);

    /// Appends the page's first `count` ESIs. False if it does not hold so many, or is malformed up to there.
    bool read(std::uint32_t count, std::vector<std::uint32_t>& esis) const;

private:
    enum : std::uint32_t
    {
        next_word,
        esi_count_word,
        entry_count_word,
        first_entry_word
    };

    std::uint32_t word(std::uint32_t index) const;
    void set_word(std::uint32_t index, std::uint32_t value);

    std::uint8_t* _bytes = nullptr;
};

/// A block's chain of ESI pages, cut back to the count in its entry.
struct esi_chain
{
    /// None when a page cannot be read or the chain is damaged.
    static std::optional<esi_chain> read(const rod_metadata& metadata, std::uint32_t sbn, RODReaderInterface& file);

    std::vector<std::uint32_t> esis;
    std::vector<std::uint32_t> pages;
    std::uint32_t esis_in_current_page = 0;
};

/// Whether the table and the ESI chains of loaded metadata agree with each other, and use each page at most once.
bool is_consistent(const rod_metadata& metadata, RODReaderInterface& file);

} // namespace fdc::fec

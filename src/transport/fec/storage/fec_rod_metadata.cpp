/*
 * Keeps the table of a symbol file in memory as the raw bytes of its metadata pages, and derives
 * every size and offset in it from the object's parameters. A new table is laid out from those
 * parameters; an existing one is accepted only if its header equals the one they would give. After
 * that, numbers are read and written in place through `field` offsets. Writes to the table widen
 * one span of changed bytes, which the owner collects as pages when it writes the metadata out.
 */
#include "foundation/common/csw/record.h"
#include "transport/fec/storage/fec_rod_format.h"
#include "transport/flute_client/interface/fec_arithmetic.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace fdc::fec {

namespace {

using csw::base::record_writer;

// The explicit length keeps the zero byte within the literal from ending the view early.
constexpr std::string_view signature{"\x2B\x80\xE2\xB6\xF8\x75\x11\xE1\x9B\xB6\x00\x1C\xC4\xC1\xC0\xA6", 16};
constexpr std::uint16_t format_version = 2;
constexpr std::uint8_t little_endian = 1;
constexpr std::uint8_t big_endian = 2;
constexpr std::uint8_t host_byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? little_endian : big_endian;

constexpr std::uint32_t preamble_size = 27;
constexpr std::uint32_t header_size = 117;
constexpr std::uint32_t word_size = 4;
constexpr std::uint32_t entry_head_size = 3 * word_size;
constexpr std::uint32_t record_head_size = 2 * word_size;

constexpr std::uint64_t pages_for(std::uint64_t bytes)
{
    return (bytes + rod_page_size - 1) / rod_page_size;
}

// The order and widths here fix the offsets used elsewhere: 16 + 2 + 1 + 4 + 4 + 4 bytes come
// before `next_free_page`, which therefore lies at 31. A change here must be matched in
// `unpack_parameters`, `preamble_size` and `header_size`.
std::string pack_header(const rod_layout& file, std::uint32_t next_free_page)
{
    std::string header;
    record_writer out(header);
    out.bytes(signature).u16(format_version).u8(host_byte_order).u32(rod_page_size).u32(file.metadataPages);
    out.u32(header_size + file.tableSize).u32(next_free_page).u16(file.extra).u32(file.max_symbols(0));
    out.u8(file.encodingId).u64(file.transferLength).u16(file.symbolSize);
    out.u16(file.numSrcBlocks).u16(file.numSubBlocks).u8(file.alignment).u32(file.totalSymbols);
    out.u16(file.lrgSubSymbolSize).u16(file.smlSubSymbolSize).u16(file.numLrgBlocks).u16(file.numSmlBlocks);
    out.u16(file.numLrgSubBlocks).u16(file.numSmlSubBlocks).u16(file.lrgBlockSymbols).u16(file.smlBlockSymbols);
    out.each(file.md5, &record_writer::u8);
    out.u16(file.numSrcBlocks).u16(file.numSubBlocks).u32(file.pagesPerSubBlk).u32(esi_page::entry_slots);
    out.u32(file.entrySize).u32(file.subBlockRecordSize).u32(file.tableSize);
    return header;
}

// Copies the bytes out because most header fields are not aligned. The caller must see to it that
// the header reaches past the field.
template <class Value>
Value field_at(const std::string& header, std::size_t offset)
{
    Value value;
    std::memcpy(&value, header.data() + offset, sizeof value);
    return value;
}

rod_parameters unpack_parameters(const std::string& header)
{
    rod_parameters object;
    object.extra = field_at<std::uint16_t>(header, 35);
    object.encodingId = field_at<std::uint8_t>(header, 41);
    object.transferLength = field_at<std::uint64_t>(header, 42);
    object.symbolSize = field_at<std::uint16_t>(header, 50);
    object.numSrcBlocks = field_at<std::uint16_t>(header, 52);
    object.numSubBlocks = field_at<std::uint16_t>(header, 54);
    object.alignment = field_at<std::uint8_t>(header, 56);
    object.md5 = field_at<rod_md5>(header, 77);
    return object;
}

// The preamble is read and judged by itself first, so that a short file of another kind or version
// gets its own error code instead of failing on the length of a full header.
rod_result read_header(RODReaderInterface& file, std::string& header)
{
    header.resize(header_size);
    auto* const bytes = reinterpret_cast<std::uint8_t*>(header.data());
    if (!file.readMetadata(preamble_size, bytes))
        return ROD_IO_FAILED;
    if (header.compare(0, signature.size(), signature) != 0)
        return ROD_WRONG_SIGNATURE;
    if (field_at<std::uint16_t>(header, 16) != format_version)
        return ROD_WRONG_VERSION;
    if (field_at<std::uint8_t>(header, 18) != little_endian)
        return ROD_WRONG_BYTE_ORDER;
    return file.readMetadata(header_size, bytes) ? ROD_OK : ROD_IO_FAILED;
}

// Later arithmetic relies on these limits. At least one sub-block of at least one aligned unit
// means that `symbolSize` cannot be 0 as a divisor, and the 16-bit and 32-bit bounds keep the
// header fields and the cast of `transferLength` from losing bits.
bool can_be_partitioned(const rod_parameters& object)
{
    const auto is_count = [](std::uint32_t value) { return value > 0 && value <= UINT16_MAX; };
    return is_count(object.numSrcBlocks) && is_count(object.numSubBlocks) && object.extra <= UINT16_MAX &&
           object.transferLength <= UINT32_MAX && object.alignment > 0 && object.symbolSize % object.alignment == 0 &&
           object.numSubBlocks * object.alignment <= object.symbolSize;
}

} // namespace

// A transfer of 10000 bytes in symbols of 1000 gives Kt = 10; three source blocks then hold 4, 3
// and 3 symbols. With an alignment of 4 a symbol has 250 units, which four sub-blocks share as 63,
// 63, 62 and 62, or 252, 252, 248 and 248 bytes.
RODBlockPartition computeBlockPartition(const rod_parameters& object)
{
    const std::uint32_t Kt = ceil_div(static_cast<std::uint32_t>(object.transferLength), object.symbolSize);
    const auto [KL, KS, ZL, ZS] = partition(Kt, object.numSrcBlocks);
    const auto [tl, ts, NL, NS] = partition(floor_div(object.symbolSize, object.alignment), object.numSubBlocks);
    return {ZL, ZS, NL, NS, Kt, KL, KS, tl * object.alignment, ts * object.alignment};
}

std::optional<rod_layout> rod_layout::of(const rod_parameters& object)
{
    if (!can_be_partitioned(object))
        return std::nullopt;
    rod_layout layout{object, computeBlockPartition(object)};
    if (layout.lrgBlockSymbols > UINT16_MAX)
        return std::nullopt;

    // Block 0 and sub-block 0 are the largest, so slots enough for them suffice everywhere and all
    // records can have one size. Say 1000 symbols of 252 bytes: 252000 bytes take 62 pages, a
    // record 8 + 4 * 62 = 256 bytes, an entry with four sub-blocks 12 + 4 * 256 = 1036. Ten blocks
    // and the header make 10477 bytes, or 3 pages.
    const std::uint64_t largest_sub_block =
        (std::uint64_t{layout.source_symbols(0)} + object.extra) * layout.sub_symbol_size(0);
    if (largest_sub_block > UINT32_MAX)
        return std::nullopt;
    const std::uint64_t slots = pages_for(largest_sub_block);
    const std::uint64_t record = record_head_size + word_size * slots;
    const std::uint64_t entry = entry_head_size + record * object.numSubBlocks;
    const std::uint64_t table = entry * object.numSrcBlocks;
    const std::uint64_t pages = pages_for(header_size + table);
    // The 64-bit sums cannot overflow within the limits above, so this one test covers the
    // narrowing casts that follow.
    if (pages * rod_page_size > UINT32_MAX)
        return std::nullopt;

    layout.pagesPerSubBlk = static_cast<std::uint32_t>(slots);
    layout.subBlockRecordSize = static_cast<std::uint32_t>(record);
    layout.entrySize = static_cast<std::uint32_t>(entry);
    layout.tableSize = static_cast<std::uint32_t>(table);
    layout.metadataPages = static_cast<std::uint32_t>(pages);
    return layout;
}

rod_result rod_metadata::create(const rod_parameters& object,
                                csw::base::shared_ptr<common::memory_allocator_interface> pool)
{
    const std::optional<rod_layout> layout = rod_layout::of(object);
    if (!layout)
        return ROD_BAD_ARGUMENT;
    const std::uint32_t size = layout->metadataPages * rod_page_size;
    _pages = common::allocate_block(std::move(pool), size);
    if (!_pages)
        return ROD_NO_MEMORY;
    _layout = *layout;
    std::memcpy(_pages.get(), pack_header(_layout, _layout.metadataPages).data(), header_size);
    _changed_begin = 0;
    _changed_end = size;
    return ROD_OK;
}

// Nothing is stored in the object until every step has succeeded, so a failed load leaves it as it
// was. The loaded table counts as unchanged.
rod_result rod_metadata::load(RODReaderInterface& file, csw::base::shared_ptr<common::memory_allocator_interface> pool)
{
    std::string header;
    if (const rod_result result = read_header(file, header); result != ROD_OK)
        return result;

    // A sound header is exactly the one that its parameters give.
    const std::optional<rod_layout> layout = rod_layout::of(unpack_parameters(header));
    // The one header field that does not follow from the parameters, so it is taken as found and
    // judged below.
    const auto pages_in_use = field_at<std::uint32_t>(header, static_cast<std::size_t>(next_free_page));
    if (!layout || header != pack_header(*layout, pages_in_use))
        return ROD_IO_FAILED;

    // Before anything is sized by the header, the file must prove to be that long.
    rod_page last_page;
    // There is at least one metadata page, so the first test also keeps `pages_in_use - 1` from
    // wrapping.
    if (pages_in_use < layout->metadataPages || pages_in_use > rod_max_pages ||
        !file.readPages(pages_in_use - 1, 1, last_page.data()))
        return ROD_IO_FAILED;

    const std::uint32_t size = layout->metadataPages * rod_page_size;
    common::pool_block pages = common::allocate_block(std::move(pool), size);
    if (!pages)
        return ROD_NO_MEMORY;
    if (!file.readMetadata(size, pages.get()))
        return ROD_IO_FAILED;
    // An application may write to its descriptor between two reads.
    std::memcpy(pages.get(), header.data(), header_size);
    _layout = *layout;
    _pages = std::move(pages);
    return ROD_OK;
}

rod_metadata::field rod_metadata::in_entry(std::uint32_t sbn, std::uint32_t offset) const
{
    return field{header_size + sbn * _layout.entrySize + offset};
}

rod_metadata::field rod_metadata::in_record(std::uint32_t sbn, std::uint32_t sub_block, std::uint32_t offset) const
{
    // With entries of 1036 bytes and records of 256, slot 3 of sub-block 1 in block 2 lies at 117
    // + 2 * 1036 + 12 + 256 + 8 + 3 * 4 = 2477. No index is checked here.
    return in_entry(sbn, entry_head_size + sub_block * _layout.subBlockRecordSize + offset);
}

rod_metadata::field rod_metadata::first_esi_page(std::uint32_t sbn) const
{
    return in_entry(sbn, 0);
}

rod_metadata::field rod_metadata::current_esi_page(std::uint32_t sbn) const
{
    return in_entry(sbn, word_size);
}

rod_metadata::field rod_metadata::esi_count(std::uint32_t sbn) const
{
    return in_entry(sbn, 2 * word_size);
}

rod_metadata::field rod_metadata::page_count(std::uint32_t sbn, std::uint32_t sub_block) const
{
    return in_record(sbn, sub_block, 0);
}

rod_metadata::field rod_metadata::last_page_fill(std::uint32_t sbn, std::uint32_t sub_block) const
{
    return in_record(sbn, sub_block, word_size);
}

rod_metadata::field rod_metadata::data_page(std::uint32_t sbn, std::uint32_t sub_block, std::uint32_t index) const
{
    return in_record(sbn, sub_block, record_head_size + index * word_size);
}

std::uint32_t rod_metadata::operator[](field place) const
{
    std::uint32_t value;
    std::memcpy(&value, &_pages[static_cast<std::uint32_t>(place)], word_size);
    return value;
}

void rod_metadata::set(field place, std::uint32_t value)
{
    const auto offset = static_cast<std::uint32_t>(place);
    std::memcpy(&_pages[offset], &value, word_size);
    // Header changes are left out of the span because the packet buffer writes page 0 with every
    // metadata write.
    if (offset < header_size)
        return;
    _changed_begin = std::min(_changed_begin, offset);
    _changed_end = std::max(_changed_end, offset + word_size);
}

std::uint64_t rod_metadata::stored_length(std::uint32_t sbn, std::uint32_t sub_block) const
{
    const std::uint64_t pages = (*this)[page_count(sbn, sub_block)];
    // All pages but the last are full: three pages with a fill of 100 hold 2 * 4096 + 100 = 8292
    // bytes.
    return pages == 0 ? 0 : (pages - 1) * rod_page_size + (*this)[last_page_fill(sbn, sub_block)];
}

// Covers the header too, so a moved `next_free_page` alone changes the result. `std::hash`
// promises the same value for the same bytes only within one run of the program.
std::size_t rod_metadata::digest() const
{
    if (!_pages)
        return 0;
    const std::string_view table(reinterpret_cast<const char*>(_pages.get()),
                                 std::size_t{_layout.metadataPages} * rod_page_size);
    return std::hash<std::string_view>{}(table);
}

// A change to bytes 5000 to 5003 yields page 1 alone; without changes `first` is huge and `end` is
// 0, which gives the empty range. The span is forgotten at once, so a caller whose write fails
// cannot get it back by asking again.
rod_metadata::page_range rod_metadata::take_changed_pages()
{
    const std::uint32_t first = std::exchange(_changed_begin, UINT32_MAX) / rod_page_size;
    const auto end = static_cast<std::uint32_t>(pages_for(std::exchange(_changed_end, 0)));
    return first < end ? page_range{first, end - first} : page_range{0, 0};
}

} // namespace fdc::fec

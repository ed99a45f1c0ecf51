/*
 * Checks that a stored symbol file is refused when a field of it is wrong, and that layouts whose
 * sizes do not fit are refused before any file is made. The fixture writes one good file through a
 * real manager and keeps its bytes in sound. Each case then changes one place in a copy and loads
 * that copy, so a refusal can be put down to that change alone. Offsets are partly fixed and
 * partly read from the good file, so sound must be filled before the helpers are used.
 */
#include "tests/support/fec/symbol_file_bytes.h"
#include "tests/transport/fec/storage/storage_fixture.h"
#include "transport/fec/storage/fec_rod_format.h"

namespace fdc::fec {
namespace {

using ozu::test::symbol_file_bytes;

class symbol_file_checks : public storage_fixture
{
protected:
    /// Two blocks of two sub-blocks of 512 bytes, whose ESIs in block 0 take two ESI pages.
    symbol_file_checks()
    {
        describe(2 * 1100 * 1024, 1024, 4, 2, 2, 40);
        start_writing();
        // ESIs that follow one another are stored as a run in two entries, so this order avoids
        // runs: 0, 2, ... 1098, then 1100 - 1099 = 1, 3, ... 1099. That makes 1100 single entries,
        // and a page takes 1021.
        for (std::uint32_t esi = 0; esi < 2200; esi += 2)
            write(0, esi < 1100 ? esi : esi - 1099); // the even ESIs, then the odd ones
        // Sixteen symbols give each sub-block 16 * 512 = 8192 bytes, two full pages.
        for (std::uint32_t esi = 0; esi < 16; ++esi)
            write(1, esi);
        toggle();
        // Cleanup keeps the file and gives the manager's buffers back, so that the pool counts
        // further down concern only what a load took.
        retire();
        sound.bytes = ozu::test::read_file(symbol_file());
    }

    rod_result load(const symbol_file_bytes& file)
    {
        symbol_file_bytes copy = file;
        rod_metadata metadata;
        // A load that succeeds is still followed by the walk over pages and ESIs. Both kinds of
        // refusal come out as ROD_IO_FAILED, so the cases do not tell which check caught the
        // damage.
        const rod_result result = metadata.load(copy, pool);
        if (result == ROD_OK && !is_consistent(metadata, copy))
            return ROD_IO_FAILED;
        return result;
    }

    // The header's length; the entry of block 0 follows it directly.
    static constexpr std::size_t entry0 = 117;
    // Word 105 holds the size of one block's entry.
    std::size_t entry1() const { return entry0 + sound.word(105); }
    std::size_t record(std::size_t entry, std::size_t sub_block) const
    {
        // An entry starts with three words: first ESI page, last ESI page and number of ESIs. Then
        // comes one record for each sub-block, of the size in word 109: page count, bytes used in
        // the last page, page numbers.
        return entry + 12 + sub_block * sound.word(109);
    }

    symbol_file_bytes sound;
};

TEST_F(symbol_file_checks, a_sound_file_loads)
{
    ASSERT_EQ(load(sound), ROD_OK);
    rod_metadata metadata;
    ASSERT_EQ(metadata.load(sound, pool), ROD_OK);
    const std::optional<esi_chain> chain = esi_chain::read(metadata, 0, sound);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->pages.size(), 2u);
    // The chain gives the ESIs in the order of arrival, not sorted, since the position of an ESI
    // tells which stored symbol it names.
    EXPECT_EQ(chain->esis, arrived[0]);
}

TEST_F(symbol_file_checks, refuses_a_file_of_another_kind)
{
    const struct
    {
        std::size_t offset;
        char value;
        // Bytes 0 and 15 are the ends of the 16-byte signature, followed by the version at 16 and
        // the byte order at 18.
        rod_result result;
    } cases[] = {{0, 0x2C, ROD_WRONG_SIGNATURE},
                 {15, 0, ROD_WRONG_SIGNATURE},
                 {16, 3, ROD_WRONG_VERSION},
                 {18, 2, ROD_WRONG_BYTE_ORDER}};
    for (const auto& c : cases) {
        symbol_file_bytes file = sound;
        file.bytes[c.offset] = c.value;
        EXPECT_EQ(load(file), c.result) << "byte " << c.offset;
    }
}

TEST_F(symbol_file_checks, refuses_a_file_that_contradicts_itself)
{
    const std::size_t e1 = entry1();
    // An ESI page begins with the number of the next page, its count of ESIs and its count of
    // entries, so the cases below reach these at 0, 4 and 8 from the page's start.
    const std::uint32_t esi_page0 = sound.word(entry0);
    const struct
    {
        const char* damage;
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {
        {"page size", 19, 8192},
        {"metadata pages", 23, 2},
        {"metadata length", 27, 1000},
        {"next free page past the end", 31, sound.word(31) + 1},
        {"next free page within the metadata", 31, 0},
        {"extra", 35, 41},
        {"table rows", 93, 3},
        {"page slots", 97, 5},
        {"entry size", 105, 12},
        {"more ESIs than data", e1 + 8, 17},
        {"more ESIs than a block holds", entry0 + 8, 2000},
        {"more pages than slots", record(e1, 0), 1000},
        {"a fill past the page", record(e1, 0) + 4, 4097},
        {"a data page within the metadata", record(e1, 0) + 8, 0},
        {"a data page past the end", record(e1, 0) + 8, sound.word(31)},
        {"a page used twice", record(e1, 0) + 8, esi_page0},
        {"sub-blocks apart", record(e1, 1) + 8, sound.word(record(e1, 0) + 8) + 2},
        {"no first ESI page", entry0, 0},
        {"an ESI chain that loops", std::size_t{esi_page0} * 4096, esi_page0},
        {"an entry count past the page", std::size_t{sound.word(e1)} * 4096 + 8, 1022},
        {"an ESI page that lists too few", std::size_t{sound.word(e1)} * 4096 + 4, 15},
    };
    for (const auto& c : cases) {
        symbol_file_bytes file = sound;
        file.set_word(c.offset, c.value);
        EXPECT_EQ(load(file), ROD_IO_FAILED) << c.damage;
    }
    symbol_file_bytes cut = sound;
    // One byte less leaves a size that is no multiple of the 4096-byte page.
    cut.bytes.resize(cut.bytes.size() - 1);
    EXPECT_EQ(load(cut), ROD_IO_FAILED) << "cut off";
    // A refused load must not keep a buffer from the pool either.
    EXPECT_EQ(pool->blocks_held(), 0u);
}

/// The k-th ESI names the k-th stored symbol: an ESI that the decoder would not take up shifts every later one.
TEST_F(symbol_file_checks, refuses_an_esi_listed_twice_or_past_the_code)
{
    // Entries start 12 bytes into the page, so 16 is the second one, which holds ESI 2.
    const std::size_t second_esi = std::size_t{sound.word(entry0)} * 4096 + 16; // block 0 lists 0, 2, 4, ...
    const struct
    {
        const char* name;
        std::uint8_t encoding;
        std::uint32_t esi;
        rod_result result;
    } cases[] = {
        {"a duplicate", 6, 0, ROD_IO_FAILED},
        {"the largest RaptorQ ESI", 6, 16777214, ROD_OK},
        {"past RaptorQ's ESIs", 6, 16777215, ROD_IO_FAILED},
        {"the largest Raptor ESI", 1, 65534, ROD_OK},
        {"past Raptor's ESIs", 1, 65535, ROD_IO_FAILED},
        {"a duplicate of Raptor", 1, 0, ROD_IO_FAILED},
        {"a source symbol without a code", 0, 2, ROD_OK},
        {"a repair symbol without a code", 0, 1100, ROD_IO_FAILED},
    };
    for (const auto& c : cases) {
        symbol_file_bytes file = sound;
        // Byte 41 holds the encoding, which decides the range of ESIs. With encoding 0 only the
        // source symbols 0 to 1099 exist, so 1100 is the first one refused.
        file.bytes[41] = static_cast<char>(c.encoding);
        file.set_word(second_esi, c.esi);
        EXPECT_EQ(load(file), c.result) << c.name;
    }
    EXPECT_EQ(pool->blocks_held(), 0u);
}

TEST_F(symbol_file_checks, refuses_layouts_whose_sizes_do_not_fit)
{
    rod_parameters object;
    object.transferLength = 1'000'000;
    object.symbolSize = 1024;
    object.alignment = 4;
    object.numSrcBlocks = 1;
    object.numSubBlocks = 1;
    object.extra = 50;
    const std::optional<rod_layout> layout = rod_layout::of(object);
    ASSERT_TRUE(layout);
    // 1,000,000 bytes make 977 symbols, and 50 extra make 1027. At 1024 bytes each they need
    // 256.75 pages, so 257.
    EXPECT_EQ(layout->pagesPerSubBlk, 257u);
    // One entry is 12 + 8 + 257 * 4 = 1048 bytes, and the header adds 117.
    EXPECT_EQ(layout->tableSize + 117, 1165u);

    const struct
    {
        const char* name;
        void (*change)(rod_parameters&);
    } cases[] = {
        {"a sub-block of 4 GiB", [](rod_parameters& o) { o.transferLength = UINT32_MAX; }},
        {"a table of 4 GiB",
         [](rod_parameters& o) {
             // N is the largest that T allows, 65532 / 4 = 16383. With at least 12 bytes for each
             // record, an entry takes 196,608 bytes, and 65535 of them pass 4 GiB.
             o.transferLength = UINT32_MAX, o.symbolSize = 65532, o.numSrcBlocks = 65535, o.numSubBlocks = 16383;
         }},
        {"a block of 65536 symbols", [](rod_parameters& o) { o.transferLength = 65536 * 16, o.symbolSize = 16; }},
        {"a length of 33 bits", [](rod_parameters& o) { o.transferLength = 1ull << 32; }},
        {"T not a multiple of Al", [](rod_parameters& o) { o.symbolSize = 1022; }},
        {"more sub-blocks than T / Al", [](rod_parameters& o) { o.numSubBlocks = 257; }},
        {"no blocks", [](rod_parameters& o) { o.numSrcBlocks = 0; }},
    };
    for (const auto& c : cases) {
        // Each change starts from the layout accepted above, so it is the only reason for a
        // refusal.
        rod_parameters changed = object;
        c.change(changed);
        EXPECT_FALSE(rod_layout::of(changed)) << c.name;
    }
}

} // namespace
} // namespace fdc::fec

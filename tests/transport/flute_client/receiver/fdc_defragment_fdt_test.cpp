/*
 * Checks how FDT instances are put together from symbols that arrive in any order. The fixture is
 * itself the callback: it keeps each completed instance as a string and decides through `admits`
 * whether new ones may be opened. send() builds a packet, and take() parses it and passes the
 * header on to the defragmenter. The tests cover placement, refusals, eviction and the bound on
 * held memory.
 */
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"
#include "transport/flute_client/receiver/fdc_defragment_fdt.h"

#include <gmock/gmock.h>

namespace fdc::flute {
namespace {

using namespace ozu::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class defragmenter : public testing::Test, public fdt_fragment_callback_interface
{
protected:
    void process_fdt_fragments(const alc_header& instance) override
    {
        delivered.emplace_back(instance.payload_begin, instance.packet_end);
    }
    bool admits_new_instance(csw::base::time_spec /*came*/) override { return admits; }

    fdt_defragmenter::result take(const std::string& packet)
    {
        // These bytes are gone when the function returns, so the defragmenter must have copied
        // whatever it keeps for a later delivery.
        const std::vector<std::uint8_t> bytes(packet.begin(), packet.end());
        alc_header header;
        EXPECT_EQ(parse_alc_packet(header, bytes.data(), bytes.size()), ALC_FDT_PACKET);
        return subject.collect_fdt_fragments(header);
    }

    /// By default of "aaaabbbbcc", in symbols of four bytes.
    fdt_defragmenter::result send(std::uint16_t esi, const std::string& symbols, std::uint32_t id = 1,
                                  const std::string& fti = ext_fti_of(10, 4), std::uint8_t codepoint = 0)
    {
        // The four bytes ahead of the symbols are the FEC payload ID; a 16-bit ESI leaves the
        // upper two, the source block number, at zero.
        return take(lct_packet(1, 0, ext_fdt_of(id) + fti, big_endian(esi, 4) + symbols, codepoint));
    }

    manual_clock clock;
    const capturing_log log{ozu::log_tag::fdc_ddf};
    bool admits = true;
    std::vector<std::string> delivered;
    fdt_defragmenter subject{*this};
};

TEST_F(defragmenter, places_symbols_by_esi_and_delivers_every_repeat)
{
    // Ten bytes in symbols of four make ESI 0 to 2, the last with two bytes, so the padding ".."
    // is cut off.
    send(2, "cc..");
    send(0, "aaaa");
    // A symbol that is already there is not overwritten: "aaaa" is what gets delivered.
    send(0, "XXXX");
    EXPECT_THAT(delivered, IsEmpty());
    send(1, "bbbb");
    // Delivery closed the instance, so this packet, with all three symbols in one payload, opens
    // and completes it again.
    send(0, "AAAABBBBCC");
    EXPECT_THAT(delivered, ElementsAre("aaaabbbbcc", "AAAABBBBCC"));
}

TEST_F(defragmenter, opens_no_instance_while_its_owner_admits_none_and_completes_those_open)
{
    send(0, "aaaa");
    admits = false;
    const std::size_t held = subject.held_bytes();
    EXPECT_EQ(send(0, "xxxx", 2), fdt_defragmenter::not_admitted);
    // Longer symbols for an open instance mean starting over, which counts as opening. The refusal
    // must leave the old instance in place, as the completion below shows.
    EXPECT_EQ(send(0, "aaaabbbb", 1, ext_fti_of(10, 8)), fdt_defragmenter::not_admitted) << "nor one opened afresh";
    EXPECT_EQ(subject.held_bytes(), held);
    send(1, "bbbb");
    send(2, "cc");
    EXPECT_THAT(delivered, ElementsAre("aaaabbbbcc"));
    EXPECT_EQ(send(0, "aaaa"), fdt_defragmenter::not_admitted) << "a delivered one opens anew";
    EXPECT_EQ(subject.held_bytes(), 0u);
    admits = true;
    send(0, "xxxx", 2);
    send(1, "yyyyzz", 2, ext_fti_of(10, 4));
    EXPECT_THAT(delivered, ElementsAre("aaaabbbbcc", "xxxxyyyyzz"));
}

TEST_F(defragmenter, passes_a_single_symbol_on_whatever_its_codepoint)
{
    // Five bytes fit into one symbol of 1024, so there is nothing to assemble, and neither the ESI
    // of 9 nor the codepoint of 6 stands in the way.
    send(9, "whole", 1, ext_fti_of(5, 1024), 6);
    send(0, "no length", 1, ext_fti_of(9, 0));
    EXPECT_THAT(delivered, ElementsAre("whole", "no length"));
}

TEST_F(defragmenter, refuses_bad_symbols_and_keeps_the_good)
{
    EXPECT_EQ(send(0, "aaaaXX"), fdt_defragmenter::bad_symbols);
    EXPECT_TRUE(log.contains("error extracting the fdt fragments: Invalid data size : 6"));
    EXPECT_EQ(send(1, "bbbbX"), fdt_defragmenter::bad_symbols) << "a short last symbol";
    EXPECT_EQ(send(3, "XXXX"), fdt_defragmenter::bad_symbols);
    EXPECT_TRUE(log.contains("error extracting the fdt fragments: Not a valid esi : 3"));
    EXPECT_EQ(send(2, ""), fdt_defragmenter::bad_symbols);
    EXPECT_EQ(send(2, "ccc", 1, ext_fti_of(11, 4)), fdt_defragmenter::bad_header);
    EXPECT_THAT(delivered, IsEmpty());
    // The whole symbols at the front of the refused packets, "aaaa" and "bbbb", were kept; only
    // the excess was turned down. That is why this one completes the instance.
    EXPECT_EQ(send(2, "cc"), fdt_defragmenter::taken);
    EXPECT_THAT(delivered, ElementsAre("aaaabbbbcc"));
}

TEST_F(defragmenter, refuses_what_it_cannot_assemble)
{
    EXPECT_EQ(send(0, "aaaabbbbcc", 1, ext_fti_of(10, 4), 1), fdt_defragmenter::bad_symbols);
    EXPECT_TRUE(log.contains("fec encoding not supported for FDT "));
    EXPECT_EQ(subject.held_bytes(), 0u) << "refused before anything is taken";
    EXPECT_EQ(send(0, "a", 2, ext_fti_of(0xFFFFFFFFFFFF, 1)), fdt_defragmenter::bad_header);
    EXPECT_EQ(send(0, "a", 2, ext_fti_of((16 << 20) + 1, 1)), fdt_defragmenter::bad_header);
    // With symbols of one byte, 65537 of them would need an ESI of 65536, one more than 16 bits
    // can hold.
    EXPECT_EQ(send(0, "a", 2, ext_fti_of(65537, 1)), fdt_defragmenter::bad_header) << "an ESI counts only 65536";
    EXPECT_EQ(send(0, "a", 2, ext_fti_of(65536, 1)), fdt_defragmenter::taken);
    EXPECT_EQ(send(0, "a", 3, bytes_of("40 05 000000000001 0000 0004 00000001 00000000")),
              fdt_defragmenter::bad_header);
    // Three bytes are too few for the payload ID of four, whether the instance would fit one
    // symbol (3) or need several (10).
    for (const std::uint64_t length : {3, 10})
        EXPECT_EQ(take(lct_packet(1, 0, ext_fdt_of(4) + ext_fti_of(length, 4), "abc")), fdt_defragmenter::bad_symbols);
    EXPECT_THAT(delivered, IsEmpty());
}

TEST_F(defragmenter, starts_afresh_with_longer_symbols)
{
    // This symbol of four bytes must be discarded once symbols of five arrive, or "XXXX" would end
    // up in the result.
    send(0, "XXXX");
    send(1, "bbbbb", 1, ext_fti_of(10, 5));
    send(0, "aaaaa", 1, ext_fti_of(10, 5));
    EXPECT_THAT(delivered, ElementsAre("aaaaabbbbb"));
}

TEST_F(defragmenter, a_fourth_instance_evicts_the_one_opened_first_however_the_clock_steps)
{
    send(0, "8888", 8);
    send(0, "7777", 7);
    clock.set_system_time({1'000'000, 0});
    send(0, "9999", 9);
    send(0, "1111", 1);
    clock.set_system_time({2'000'000'000, 0});
    send(0, "2222", 2);
    // Three instances are held at once, so opening 1 evicted 8 and opening 2 evicted 7. The
    // survivors 9, 1 and 2 are completed first; 8 and 7 are then opened anew without their first
    // symbol and deliver nothing.
    for (const std::uint32_t id : {9, 1, 2, 8, 7})
        send(1, "bbbbcc", id);
    EXPECT_THAT(delivered, ElementsAre("9999bbbbcc", "1111bbbbcc", "2222bbbbcc"));
}

TEST_F(defragmenter, takes_memory_as_symbols_arrive_and_never_more_than_its_bound)
{
    const std::string symbol(1024, 's');
    const std::string fti = ext_fti_of(fdt_defragmenter::max_instance_size, 1024);
    for (std::uint32_t id = 1; id <= 100; ++id)
        send(static_cast<std::uint16_t>(id), symbol, id, fti);
    EXPECT_EQ(subject.held_bytes(), 3 * (1024 + fdt_defragmenter::symbol_overhead)) << "not 3 times 4 MiB";

    // Two instances of the greatest size, nearly whole each: the first goes to make room for the second.
    const auto last = static_cast<std::uint16_t>((fdt_defragmenter::max_instance_size + 1023) / 1024 - 1);
    for (const std::uint32_t id : {200, 201}) {
        // Sends up to four symbols in a packet and stops before the last one, so that neither
        // instance is complete yet.
        for (std::uint16_t esi = 0; esi < last; esi += 4) {
            std::string symbols;
            for (std::uint16_t next = esi; next < last && next < esi + 4; ++next)
                symbols += symbol;
            send(esi, symbols, id, fti);
            ASSERT_LE(subject.held_bytes(), fdt_defragmenter::max_held_bytes);
        }
    }
    // Instance 200 has been evicted by now, so this symbol opens it afresh and stays alone, while
    // the next line completes 201.
    send(last, symbol, 200, fti);
    send(last, symbol, 201, fti);
    ASSERT_THAT(delivered, testing::SizeIs(1));
    EXPECT_EQ(delivered[0].size(), fdt_defragmenter::max_instance_size);
    EXPECT_EQ(subject.held_bytes(),
              fdt_defragmenter::max_instance_size - last * 1024 + fdt_defragmenter::symbol_overhead)
        << "the last symbol of 200 alone";
}

} // namespace
} // namespace fdc::flute

/*
 * Pins down how an el_id is packed into bytes and read back, which of its parts decide equality,
 * and how a session_id sorts and prints. The tests share one filled-in element and its expected
 * bytes, so a change to one must be matched in the other. Equality ignores most of what is stored,
 * so the round trip is proved by packing the read element again and comparing the bytes.
 */
#include "foundation/common/csw/concat.h"
#include "tests/support/flute_client/alc_packets.h"
#include "transport/flute_client/interface/element_id.h"

#include <gmock/gmock.h>

#include <functional>

namespace fdc {
namespace {

using namespace ozu::test;
using csw::base::byte_stream_reader;

el_id sample()
{
    // The handle has its top bit set and the second TOI needs more than 32 bits, so a value that
    // is cut short or sign-extended shows up in the packed bytes.
    el_id element = element_of(0x80000001, {address_of("239.1.1.1", 4000), 7}, {5, 0x100000006});
    element._channel = address_of("ff0e::1", 80);
    element._md5 = "ab";
    element.cache_directive.no_cache = true;
    element._arrival_time = {1, 2};
    element._expiry_time = {3, 4};
    element._mount_point = "m";
    element._mount_point_type = csw::base::file::MOUNT_RAM;
    element._temp_uri = "t";
    element._temp_fd = -1;
    element._final_uri = "f";
    element._final_fd = 9;
    return element;
}

// Integers are little-endian, but ports are big-endian: 4000 is 0fa0. Lengths take 8 bytes, except
// those of the two addresses, which take 4. The arrival time {1, 2} and no_cache have no bytes
// here, and the temp descriptor -1 is stored as its 32 bits widened with zeros.
const std::string packed_sample = bytes_of("0100008000000000 0200000000000000 6162 0100000000000000 6d"
                                           "0200000000000000 0500000000000000 0600000001000000"
                                           "0300000000000000 0400000000000000"
                                           "09000000 3233392e312e312e31 0fa0 0700000000000000"
                                           "07000000 666630653a3a31 0050"
                                           "0300000000000000 0900000000000000 ffffffff00000000"
                                           "0100000000000000 66 0100000000000000 74");

TEST(element_id, keeps_its_stored_form)
{
    std::string packed;
    sample().pack(packed);
    EXPECT_EQ(packed, packed_sample);

    el_id element;
    byte_stream_reader in(packed_sample);
    ASSERT_TRUE(element.unpack(in));
    EXPECT_EQ(element, sample());
    EXPECT_EQ(element._temp_fd, -1);
    EXPECT_FALSE(element.cache_directive.no_cache);
    std::string packed_again;
    element.pack(packed_again);
    EXPECT_EQ(packed_again, packed_sample);
}

TEST(element_id, refuses_a_cut_record_and_absurd_lengths)
{
    std::vector<std::string> damaged;
    for (std::size_t size = 0; size < packed_sample.size(); ++size)
        damaged.push_back(packed_sample.substr(0, size));
    // Offsets 12 and 31 are the fifth bytes of the 8-byte counts that start at 8 and 27, so a 1
    // there turns a count of 2 into 4294967298, far more than the bytes that follow.
    for (const std::size_t high_half : {12, 31}) // of the MD5's length, and of the number of TOIs
        damaged.push_back(std::string(packed_sample).replace(high_half, 1, "\x01"));
    for (const std::string& bytes : damaged) {
        byte_stream_reader in(bytes);
        EXPECT_FALSE(el_id().unpack(in)) << bytes.size();
    }
}

TEST(element_id, is_equal_by_handle_session_channel_and_md5_alone)
{
    const std::pair<std::function<void(el_id&)>, bool> changes[] = {
        {[](el_id& e) { ++e._handle; }, false},
        {[](el_id& e) { ++e._tsi; }, false},
        {[](el_id& e) { e._session_address.set_port(1); }, false},
        {[](el_id& e) { e._channel.set_port(1); }, false},
        {[](el_id& e) { e._md5.clear(); }, false},
        {[](el_id& e) { e.toi_list.clear(); }, true},
        {[](el_id& e) { e._final_uri = e._temp_uri = e._mount_point = "other"; }, true},
    };
    for (const auto& [change, stays_equal] : changes) {
        el_id changed = sample();
        change(changed);
        EXPECT_EQ(changed == sample(), stays_equal);
    }
}

TEST(session_id, is_ordered_by_tsi_first_and_printed_so)
{
    // The first comparison holds although its address is the higher one, as TSI 5 comes before 6;
    // with equal TSIs the address decides.
    const session_id first{address_of("239.1.1.2", 4000), 5};
    EXPECT_LT(first, (session_id{address_of("239.1.1.1", 4000), 6}));
    EXPECT_LT(first, (session_id{address_of("239.1.1.3", 4000), 5}));
    EXPECT_EQ(csw::base::concat(first, '|', sample()), "5 239.1.1.2:4000|2147483649");
}

} // namespace
} // namespace fdc

/*
 * Pins the packed bytes and the text of an object reception event, the byte counts of a download
 * progress object, and what late observers of a download state hear. The event tests pack an
 * element and a sample object and read the fields back by offset with value_at, so a field that
 * moves shows up as a wrong value at a known place. The progress and observer tests put small
 * fakes behind the interfaces and change the state between calls. The tests share no state, since
 * each builds its own objects.
 */
#include "tests/support/flute_client/alc_packets.h"
#include "tests/transport/fec/storage/storage_fixture.h"
#include "transport/fec/storage/fec_state_notification_subject.h"
#include "transport/fec/storage/file_download_progress_data_impl.h"
#include "transport/fec/storage/object_reception_log_event.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fdc::fec {
namespace {

// The url and the mount point set the packed length. Each is written as a 16-bit length and its
// characters, so the 3 and 2 characters here are the 3 and 2 that the tests add to the fixed size.
object_reception sample_object()
{
    object_reception object;
    object.url = "a/b";
    object.md5 = "0123456789abcdefghijklmn"; // 24 characters
    object.size = 1'000'000;
    object.fec_encoding_id = 6;
    object.alignment = 4;
    object.symbol_size = 1024;
    object.source_blocks = 3;
    object.sub_blocks = 1;
    object.max_symbols_per_packet = 1;
    object.successful_blocks = 2;
    object.reception_start = {100, 1};
    object.decoding_end = {104, 9};
    object.failure_code = 8;
    object.mount_point = "in";
    return object;
}

TEST(object_reception_event, packs_its_fields_at_their_offsets)
{
    // TSI 70000 and TOI 65541 both exceed 16 bits. The packed fields keep only the remainders,
    // 4464 and 5, while the text form shows both numbers whole.
    el_id element = ozu::test::element_of(12, {ozu::test::address_of("192.168.1.1", 4000), 70'000}, {65'541});
    element._arrival_time = {1234, 0};
    // The null argument means that there is no decoder to ask. Its 144 bytes of statistics are
    // then packed as zeros rather than left out, so the offsets behind them stay where they are.
    const fec_agent_object_reception_log_event event({77, 88}, element, sample_object(), nullptr);
    const std::string blob = event.pack();
    EXPECT_EQ(event.packet_id(), 1);
    ASSERT_EQ(blob.size(), 312u + 3 + 2);
    EXPECT_EQ(blob.substr(0, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(value_at<std::uint64_t>(blob, 2), 77u);
    EXPECT_EQ(value_at<std::uint16_t>(blob, 18), 4);
    // An IPv4 address goes out as a little-endian number widened to 8 bytes: C0 A8 01 01 comes out
    // reversed, followed by four zeros.
    EXPECT_EQ(blob.substr(20, 8), std::string("\x01\x01\xA8\xC0\x00\x00\x00\x00", 8));
    EXPECT_EQ(value_at<std::uint16_t>(blob, 28), 70'000 % 65'536);
    EXPECT_EQ(value_at<std::uint16_t>(blob, 30), 65'541 % 65'536);
    // The length and the three characters fill bytes 32 to 36, so every later offset in this test
    // holds only for a url of three characters.
    EXPECT_EQ(blob.substr(32, 5), std::string("\x03\x00"
                                              "a/b",
                                              5));
    EXPECT_EQ(value_at<std::uint16_t>(blob, 37), 1);
    // The field is 26 bytes wide, so 24 characters leave two zeros at its end.
    EXPECT_EQ(blob.substr(39, 26), std::string("0123456789abcdefghijklmn\0\0", 26));
    EXPECT_EQ(value_at<std::uint64_t>(blob, 65), 1234u);
    EXPECT_EQ(value_at<std::uint64_t>(blob, 81), 1'000'000u);
    EXPECT_EQ(value_at<std::uint16_t>(blob, 89), 6);
    EXPECT_EQ(value_at<std::uint16_t>(blob, 101), 2);
    EXPECT_EQ(blob.substr(103, 144), std::string(144, '\0')) << "statistics without a decoder";
    EXPECT_EQ(value_at<std::uint64_t>(blob, 247), 100u);
    EXPECT_EQ(value_at<std::uint64_t>(blob, 303), 9u);
    EXPECT_EQ(value_at<std::uint16_t>(blob, 311), 8);
    EXPECT_EQ(blob.substr(313), std::string("\x02\x00"
                                            "in",
                                            4));

    std::ostringstream text;
    event.to_string(text);
    EXPECT_NE(text.str().find("Version: <1> Sub packet ID: <0> "), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("TSI: <70000> TOI: <65541> "), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Failure code: <8> Mount point length: <2 >Mount point: in"), std::string::npos)
        << text.str();
    EXPECT_EQ(event.label(), "OBJECT_RECEPTION_EVENT: el_id: 12");
}

TEST(object_reception_event, gives_an_ipv6_source_its_sixteen_bytes)
{
    const el_id element = ozu::test::element_of(12, {ozu::test::address_of("ff3e::1", 4000), 3}, {5});
    const std::string blob = fec_agent_object_reception_log_event({}, element, sample_object(), nullptr).pack();
    // Sixteen address bytes in place of eight raise the fixed size from 312 to 320. Unlike the
    // IPv4 number, they keep network order.
    ASSERT_EQ(blob.size(), 320u + 3 + 2);
    EXPECT_EQ(value_at<std::uint16_t>(blob, 18), 6);
    EXPECT_EQ(blob.substr(20, 16), std::string("\xFF\x3E\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16));
}

// Answers with constants, except for the state, which a test changes to switch the collection
// method.
struct fixed_agent final : AgentProgressInterface
{
    std::string get_md5() const override { return "md5"; }
    OperationalStateEnum get_state() const override { return state; }
    std::uint32_t get_symbol_size() const override { return 1024; }
    std::uint32_t get_number_of_collected_symbols() const override { return 1000; }
    std::uint32_t get_total_needed_symbols_to_be_collected_for_startOfDecoding() const override { return 5'000'000; }
    std::vector<std::uint32_t> get_source_symbols_per_block() const override { return {10, 20, 30}; }
    std::uint32_t get_successful_blocks() const override { return 2; }
    std::uint32_t get_transfer_length() const override { return 99; }

    OperationalStateEnum state = OperationalStateEnum::COLLECT;
};

TEST(download_progress, counts_bytes_until_its_agent_has_gone)
{
    fixed_agent agent;
    file_download_progress_data_impl progress(&agent);
    EXPECT_EQ(progress.get_collected_symbols_inBytes(), 1'024'000u);
    // The product is 5,120,000,000, which needs 33 bits. The expected value is its low 32 bits,
    // 825,032,704.
    EXPECT_EQ(progress.get_total_needed_symbols_inBytes(), static_cast<std::uint32_t>(5'000'000ull * 1024));
    // Two blocks are successful, and the first two block sizes, 10 + 20, give the 30 symbols of
    // 1024 bytes.
    EXPECT_EQ(progress.get_decoded_data_inBytes(), 30u * 1024);
    EXPECT_EQ(progress.get_total_file_size_inBytes(), 99u);
    EXPECT_EQ(progress.get_file_md5sum(), "md5");
    EXPECT_EQ(progress.get_symbol_collection_method(), ozu::symbol_collection_method::broadcast);
    agent.state = OperationalStateEnum::REPAIRING;
    EXPECT_EQ(progress.get_symbol_collection_method(), ozu::symbol_collection_method::unicast);
    EXPECT_FALSE(progress.download_gone());

    // The agent still exists and still says REPAIRING, so the zeros, the empty checksum and the
    // return to broadcast must come from the progress object itself.
    progress.set_agent_pointer(nullptr);
    EXPECT_TRUE(progress.download_gone());
    EXPECT_EQ(progress.get_collected_symbols_inBytes(), 0u);
    EXPECT_EQ(progress.get_total_needed_symbols_inBytes(), 0u);
    EXPECT_EQ(progress.get_decoded_data_inBytes(), 0u);
    EXPECT_EQ(progress.get_total_file_size_inBytes(), 0u);
    EXPECT_EQ(progress.get_file_md5sum(), "");
    EXPECT_EQ(progress.get_symbol_collection_method(), ozu::symbol_collection_method::broadcast);
}

struct recording_observer final : csw::patterns::Observer<ozu::file_download_state>
{
    explicit recording_observer(std::vector<std::string>& heard, std::string name) : heard(heard), name(name) {}
    void update(const ozu::file_download_state& state) override
    {
        heard.push_back(name + std::to_string(static_cast<int>(state)));
    }
    // A reference into the test's own list, which therefore has to be declared before the subject
    // and outlive it.
    std::vector<std::string>& heard;
    std::string name;
};

TEST(download_state, tells_each_late_observer_the_last_state)
{
    std::vector<std::string> heard;
    fec_state_notification_subject subject;
    subject.notify(ozu::file_download_state::suspended);
    // The first observer too: a progress monitor that comes once the download is under way would otherwise wait
    // for its end, and report nothing.
    const std::uint32_t a = subject.attach(std::make_shared<recording_observer>(heard, "A"));
    const std::uint32_t b = subject.attach(std::make_shared<recording_observer>(heard, "B"));
    EXPECT_EQ(b, a + 1);
    subject.notify(ozu::file_download_state::complete);
    // Each observer hears suspended (1) once, as it attaches, and B's arrival does not repeat it
    // to A. Then complete (2) reaches both in the order of attachment.
    EXPECT_EQ(heard, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
}

} // namespace
} // namespace fdc::fec

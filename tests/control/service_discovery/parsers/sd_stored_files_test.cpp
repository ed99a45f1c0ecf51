/*
 * Checks that the bodies of MPDs and init segments are stored as files whose path the parsed
 * object holds in _physical_location. File names carry a number from a static counter for each
 * kind, which moves past numbers already in storage and stays put when a parse fails. The fixture
 * gives each test a temporary storage and counters at 0, and expect_stored() reads files back
 * through the single reliable_data_storage instance.
 */
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/parsers/sd_file_counters.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/control/service_discovery/parsers/parser_fixture.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"

namespace ozu::test {
namespace {

class stored_files : public parser_fixture
{
protected:
    // The counters are static and outlive a test, so without this reset the expected names would
    // depend on the tests run before.
    stored_files() { sd_file_counters::MPDCounter = sd_file_counters::ISCounter = 0; }

    // Checks the path the parser reported against the expected name first, then the content behind
    // it, zero bytes included.
    void expect_stored(const std::string& path, const std::string& name, const std::string& bytes) const
    {
        EXPECT_EQ(path, storage.internal_root() + "/drv/service_discovery/" + name);
        std::string stored;
        EXPECT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(path, stored, UINT64_MAX),
                  csw::base::retrieve_result::ok);
        EXPECT_EQ(stored, bytes);
    }

    temp_storage storage;
};

TEST_F(stored_files, are_numbered_by_kind_and_read_back_unchanged)
{
    const auto first = parse<sd_mpd>("not even XML\r\n");
    // AP8K decodes to the bytes 00 ff 0a and QQ== to the letter A; the line breaks are skipped.
    const auto segment = parse<sd_initSegment>("AP8K\nQQ==\n", "base64");
    const auto second = parse<sd_mpd>("<MPD/>");
    // Imitates a counter carried over from an earlier run.
    sd_file_counters::ISCounter = 41;
    const auto after_restart = parse<sd_initSegment>("QUJD", "base64");

    ASSERT_TRUE(first && segment && second && after_restart);
    expect_stored(first->_physical_location, "mpd_0.mpd", "not even XML\r\n");
    expect_stored(second->_physical_location, "mpd_1.mpd", "<MPD/>");
    // The length is given because the first byte is zero and would end a plain C string.
    expect_stored(segment->_physical_location, "initSeg_0.is", std::string("\0\xff\nA", 4));
    expect_stored(after_restart->_physical_location, "initSeg_41.is", "ABC");
}

TEST_F(stored_files, pass_over_a_number_whose_file_is_still_stored)
{
    // A start that has not loaded the stored database counts from 0, while that database still names its files.
    auto& storage = csw::base::reliable_data_storage::get_instance();
    // The local reference hides the fixture's member of the same name, hence the explicit this.
    const std::string folder = this->storage.internal_root() + "/drv/service_discovery/";
    ASSERT_TRUE(storage.store(folder + "mpd_0.mpd", "<MPD>named</MPD>"));
    ASSERT_TRUE(storage.store(folder + "mpd_1.mpd", "<MPD>named too</MPD>"));

    const auto mpd = parse<sd_mpd>("<MPD/>");
    ASSERT_TRUE(mpd);
    expect_stored(mpd->_physical_location, "mpd_2.mpd", "<MPD/>");
    expect_stored(folder + "mpd_0.mpd", "mpd_0.mpd", "<MPD>named</MPD>");
    // Numbers 0 and 1 were taken and 2 has just been used, so 3 comes next.
    EXPECT_EQ(sd_file_counters::MPDCounter, 3U);
}

TEST_F(stored_files, a_failure_leaves_no_file_and_uses_no_number)
{
    EXPECT_FALSE(parse<sd_mpd>(""));
    // The encoding name is matched with its case.
    EXPECT_FALSE(parse<sd_initSegment>("QUJD", "BASE64"));
    // These hold nothing to decode, only padding, or an incomplete last group. In the last text a
    // good group comes first, and its bytes must not be stored alone.
    for (const char* text : {"", "\n", "====", "QUJ", "QUJD\r\nQUJ"})
        EXPECT_FALSE(parse<sd_initSegment>(text, "base64")) << text;
    {
        // The inner block ends the life of this object before the checks below.
        const file_size_limit full_disk(8);
        EXPECT_FALSE(parse<sd_mpd>("<MPD/>"));
        EXPECT_FALSE(parse<sd_initSegment>("QUJD", "base64"));
    }
    EXPECT_TRUE(log.contains("Problem in writing MPD file to RFS "));
    EXPECT_TRUE(log.contains("Problem in writing IS file to RFS "));
    EXPECT_EQ(files_below(storage.root()), std::vector<std::string>{});
    EXPECT_EQ(sd_file_counters::MPDCounter + sd_file_counters::ISCounter, 0U);
}

TEST_F(stored_files, each_decoding_is_reported_to_the_diagnostic_channel)
{
    capturing_binary_logger packets;
    parse<sd_initSegment>("QUJD", "base64");
    // The question mark is not a base64 character; a failed decoding must be reported as well.
    parse<sd_initSegment>("QUJ?", "base64");

    const auto events = packets.payloads(4, 6);
    ASSERT_EQ(events.size(), 2U);
    // The status byte lies three bytes before the URI. If the URI is absent, find() returns npos,
    // at() throws and the test fails.
    const auto status = [](const std::string& event) { return event.at(event.find(fragment_uri) - 3); };
    EXPECT_EQ(status(events[0]), 0);
    EXPECT_EQ(status(events[1]), 1);
}

} // namespace
} // namespace ozu::test

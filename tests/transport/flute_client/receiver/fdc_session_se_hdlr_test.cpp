/*
 * Follows FDT instances from the packets of a FLUTE session to the converted form that the engine
 * is handed. Most tests cut an XML sample into packets, let the fixture receive them and read the
 * result from `above`, the recording engine; two build the schema object themselves and pass it to
 * a SessionMgr. Reading an instance and handing it over are separate turns of the loop, so the
 * last two tests step it with run_one() and act in between. Log lines are compared beside the
 * values, because bounds and refusals are told there.
 */
#include "tests/support/flute_client/fdt_samples.h"
#include "tests/support/flute_client/receiver_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/xml/verdict.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_r12.h"

#include <functional>

namespace fdc::se {
namespace {

using namespace ozu::test;
using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::SizeIs;
using xml::testing::edited;

// Each test starts with a session already tuned to one channel, so the packets it sends find a
// receiver.
class fdt_handler : public receiver_fixture
{
protected:
    fdt_handler() { tune(session, {channel}); }

    // Clearing first makes index 0 the instance of this document, also when a test converts
    // several in turn. If the document is refused, at() throws and the test ends there. Each call
    // sends instance ID 1 again, so a repeated ID must be read again too.
    fdt_instance converted(const std::string& document)
    {
        above->instances.clear();
        receive(fdt_packets(tsi, 1, document));
        return above->instances.at(0);
    }
};

TEST_F(fdt_handler, a_reordered_instance_reaches_the_engine_once)
{
    // Spaces after the root element are legal XML, so padding to 2500 bytes changes nothing in the
    // content but spreads it over three packets of up to 1000 bytes. They arrive as first, third,
    // first, second: out of order and with one duplicate. 0xFFFFF is the highest instance ID that
    // FLUTE's 20 bits hold.
    std::string document = main_fdt;
    document.resize(2500, ' ');
    const std::vector<std::string> packets = fdt_packets(tsi, 0xFFFFF, document, 1000);
    receive({packets[0], packets[2], packets[0], packets[1]});
    ASSERT_THAT(above->instances, SizeIs(1));
    EXPECT_EQ(above->instances[0].instance_id, 0xFFFFFU);
    EXPECT_THAT(above->fdt_sessions, ElementsAre(session));
}

TEST_F(fdt_handler, a_files_own_values_win)
{
    const fdt_instance instance = converted(r12_fdt);
    // The instance's expiry stays the text of the attribute, in seconds since 1900.
    // expires_to_utc() takes off the 2208988800 seconds between 1900 and 1970: 3908988800 becomes
    // 1700000000.
    EXPECT_EQ(instance.expires, "3908988800");
    EXPECT_EQ(expires_to_utc(instance.expires), 1700000000U);
    EXPECT_TRUE(instance.complete);

    const fdt_file_entry& file = instance.files.at(0);
    EXPECT_EQ(file.content_location, "http://example.com/a.mp4");
    // 0x100000001 needs 33 bits; cut to 32 it would be TOI 1, another file's. The content length
    // of 5000000000 below is past 32 bits as well.
    EXPECT_EQ(file.toi, 0x100000001U) << "kept whole";
    EXPECT_EQ(file.channel, channel);
    EXPECT_EQ(file.content_length, 5000000000U);
    EXPECT_EQ(file.transfer_length, 4000000000U);
    EXPECT_EQ(file.content_type, "video/mp4");
    EXPECT_EQ(file.content_encoding, "");
    EXPECT_EQ(file.md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(file.md5_base64, "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_THAT(file.fec_info, FieldsAre(6, 0, 30, 40, 50, bytes_of("02 00 01 08")));
    // The file's own expiry, 1200 seconds later than that of its instance, is already a number
    // here but still counts from 1900.
    EXPECT_EQ(file.expires, 3908990000U);
    EXPECT_THAT(file.alternate_location_1, ElementsAre(FieldsAre(1704067200, ElementsAre("one/a.mp4", "two/a.mp4"))));
    EXPECT_THAT(file.alternate_location_2, ElementsAre(FieldsAre(100 + 999999, ElementsAre("three/a.mp4"))));
    EXPECT_EQ(file.etag, "etag-1");
}

TEST_F(fdt_handler, a_file_inherits_from_its_instance_and_not_from_the_file_before)
{
    // The entry is copied out of the returned instance, which is gone at the end of this
    // statement; a reference here would dangle.
    const fdt_file_entry file = converted(r12_fdt).files.at(1);
    EXPECT_EQ(file.content_type, "text/plain");
    EXPECT_EQ(file.content_encoding, "gzip");
    EXPECT_THAT(file.fec_info, FieldsAre(1, 2, 3, 4, 5, bytes_of("00 01 01 04")));
    EXPECT_THAT(file.base_url_1, ElementsAre("http://one.example.com/", "http://two.example.com/"));
    EXPECT_THAT(file.base_url_2, ElementsAre("http://three.example.com/"));
    // Joined, the three texts are empty only if each of them is. The first file of the sample sets
    // all three, so a value carried over from it would show here.
    EXPECT_EQ(file.md5 + file.md5_base64 + file.etag, "");
    EXPECT_EQ(file.content_length + file.transfer_length + file.expires, 0U);
    EXPECT_THAT(file.alternate_location_1, IsEmpty());
}

TEST_F(fdt_handler, the_main_schema_gives_cache_control_and_falls_back_to_the_content_length)
{
    // Capture has to begin before the conversion, as the lines are written during it. The missing
    // FEC attributes are logged as fatal, yet the file is still delivered, with zeros in their
    // place.
    const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::fatal);
    const fdt_file_entry file = converted(main_fdt).files.at(0);
    EXPECT_EQ(file.transfer_length, 1000U);
    EXPECT_TRUE(file.no_cache && !file.max_stale);
    EXPECT_THAT(file.fec_info, FieldsAre(0, 0, 0, 0, 0, ""));
    EXPECT_THAT(log.messages(), ElementsAre("[FATAL] SE HDLR: no FEC_OTI_FEC_Encoding_ID set for file 0",
                                            "[FATAL] SE HDLR: no FEC_OTI_FEC_Instance_ID set for file 0",
                                            "[FATAL] SE HDLR: no FEC_OTI_ENCODING_SYMBOL_LENGTH set for file 0"));

    // The replaced text runs from inside the opening tag to inside the closing one, so both names
    // change together and the document stays well formed.
    const std::string stale = edited(main_fdt, "no-cache>true</mbms:no-cache", "max-stale>1</mbms:max-stale");
    EXPECT_TRUE(converted(stale).files.at(0).max_stale);
}

TEST_F(fdt_handler, reads_every_file_but_writes_the_lines_of_only_a_few_files_a_second)
{
    const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::debug);
    // The hundred generated files replace plain.txt, and the sample's other file, cached.txt,
    // stays: 101 in all. Its location begins with a "c", so the count of lines with "content
    // location f" sees generated files alone.
    std::string files;
    for (int toi = 1; toi <= 100; ++toi)
        files += csw::base::concat(R"(<File Content-Location="f)", toi, R"(.txt" TOI=")", toi, R"("/>)");
    const std::string many = edited(rfc3926_fdt, R"(<File Content-Location="plain.txt" TOI="1"/>)", files);
    EXPECT_THAT(converted(many).files, SizeIs(101));
    // The budget limits lines, not files: all 101 are converted, while the lines of 8 are written
    // and those of 93 are not.
    EXPECT_EQ(log.count("no FEC_OTI_FEC_Encoding_ID set for file"), flute::line_budget::default_lines_per_second)
        << "not one a file";
    EXPECT_EQ(log.count("SE HDLR: content location f"), flute::line_budget::default_lines_per_second);

    // A second later the budget is full again, and the first file that may write also tells how
    // many were passed over: 101 - 8 = 93. The log still holds the first round, so the total is
    // now twice the budget.
    clock.advance(1s);
    EXPECT_THAT(converted(many).files, SizeIs(101));
    EXPECT_EQ(log.count("SE HDLR: the lines of 93 files before this one were left out"), 1);
    EXPECT_EQ(log.count("SE HDLR: content location f"), 2 * flute::line_budget::default_lines_per_second);
}

TEST_F(fdt_handler, rfc3926_gives_neither_complete_nor_cache_control)
{
    const fdt_instance instance = converted(rfc3926_fdt);
    EXPECT_FALSE(instance.complete);
    EXPECT_EQ(instance.files.at(1).content_location, "cached.txt");
    EXPECT_FALSE(instance.files.at(1).max_stale);
}

TEST_F(fdt_handler, a_bad_instance_gives_nothing_and_the_next_is_read)
{
    // With the old schema off, the plain RFC 3926 sample becomes the fourth bad document, after
    // one that is not well formed, one without its expiry and one that gives a file TOI 0, which
    // FLUTE keeps for the FDT itself.
    params.setisOldFdtSchemaEnabled(false);
    for (const std::string& bad : {edited(main_fdt, "</File>", ""), edited(main_fdt, " Expires=", " Ends="),
                                   edited(main_fdt, "TOI=\"1\"", "TOI='0'"), std::string(rfc3926_fdt)})
        receive(fdt_packets(tsi, 1, bad));
    EXPECT_THAT(above->instances, IsEmpty());
    // The good document has the same instance ID as the four refused ones, so a refusal must not
    // mark the ID as done.
    EXPECT_THAT(converted(main_fdt).files, SizeIs(1));
}

TEST_F(fdt_handler, an_instance_without_a_delimiter_while_rfc3926_is_off_is_told_unsupported)
{
    params.setisOldFdtSchemaEnabled(false);
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::error);
    receive(fdt_packets(tsi, 1, rfc3926_fdt));
    EXPECT_THAT(above->instances, IsEmpty());
    // The counted text ends in a space. Together with the size check, it pins this as the one
    // error written for the document.
    EXPECT_EQ(log.count("Parsed the FDT schema is not supported !!! "), 1);
    EXPECT_EQ(log.messages().size(), 1U);
}

TEST_F(fdt_handler, files_that_copy_large_instance_attributes_are_left_out_past_the_bound)
{
    // Each File takes a third of the bound, less a little: three fit, whichever attribute they inherit.
    constexpr std::size_t third = SessionMgr::max_inherited_bytes / 3 - 1000;
    const std::function<void(FDT_R12::FDT_InstanceType&)> inherited[] = {
        [&](auto& instance) { instance.Content_Type(std::string(third, 't')); },
        [&](auto& instance) { instance.Content_Encoding(std::string(third, 'e')); },
        [&](auto& instance) { instance.FEC_OTI_Scheme_Specific_Info(std::make_unique<xml::buffer>(third)); },
    };
    for (const auto& inherit : inherited) {
        const auto instance = std::make_shared<FDT_R12::FDT_InstanceType>();
        inherit(*instance);
        for (std::uint64_t toi = 1; toi <= 4; ++toi) {
            instance->File().emplace_back().Content_Location(csw::base::concat("file", toi));
            instance->File().back().TOI(toi);
        }
        // The recording engine is shared by the three rounds, while log and handler are new in
        // each.
        above->instances.clear();
        const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::warn);
        const auto handler = SessionMgr::make(above, loop);
        // The callback posts the converted instance to the loop; the engine has it after the run
        // below. The attribute is stored once in the instance, and the bound is on the copies its
        // Files would make.
        handler->fdt_callback_r12(session, channel, instance, 9);
        loop->run();
        ASSERT_THAT(above->instances, SizeIs(1));
        EXPECT_EQ(above->instances[0].files.size(), 3U);
        EXPECT_THAT(log.messages(),
                    Contains(csw::base::concat("[WARN] FDT instance 9 of session ", session,
                                               " makes its Files copy more than ", SessionMgr::max_inherited_bytes,
                                               " bytes of its attributes: only its first 3 of 4 files are taken")));
    }
}

TEST_F(fdt_handler, every_file_takes_the_first_few_usable_base_urls_of_its_instance_and_no_more)
{
    // Lists that every File would copy whole: 20,000 Files of 10,000 URLs each would be 200 million copies.
    const auto instance = std::make_shared<FDT_R12::FDT_InstanceType>();
    // The oversized URL stands first, to show that it takes none of the four places: the list kept
    // below begins with one0.
    instance->Base_URL_1().push_back(std::string(max_uri_bytes + 1, 'u'));
    for (int i = 0; i < 10000; ++i) {
        instance->Base_URL_1().push_back(csw::base::concat("http://one", i, ".example/"));
        instance->Base_URL_2().push_back(csw::base::concat("http://two", i, ".example/"));
    }
    for (std::uint64_t toi = 1; toi <= 20000; ++toi) {
        instance->File().emplace_back().Content_Location(csw::base::concat("file", toi));
        instance->File().back().TOI(toi);
    }
    const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::warn);
    const auto handler = SessionMgr::make(above, loop);
    handler->fdt_callback_r12(session, channel, instance, 9);
    loop->run();
    ASSERT_THAT(above->instances, SizeIs(1));
    const std::vector<fdt_file_entry>& files = above->instances[0].files;
    ASSERT_THAT(files, SizeIs(20000));
    // The first and the last File have full lists alike, so the bound holds for each File and is
    // not used up along the way.
    for (const fdt_file_entry* file : {&files.front(), &files.back()}) {
        EXPECT_THAT(file->base_url_1, ElementsAre("http://one0.example/", "http://one1.example/",
                                                  "http://one2.example/", "http://one3.example/"));
        EXPECT_THAT(file->base_url_2, SizeIs(max_repair_uris));
    }
    // One line covers the instance, not one for each of its 20,000 Files. It counts 10001 - 4 =
    // 9997 URLs of the first list, the oversized one included, and 10000 - 4 = 9996 of the second:
    // 19993.
    EXPECT_EQ(log.count("base URLs"), 1);
    EXPECT_THAT(log.messages(), Contains(csw::base::concat("[WARN] FDT instance 9 of session ", session,
                                                           " names 19993 base URLs past the first 4 within 4096 bytes "
                                                           "of each list: they are left out")));
}

TEST_F(fdt_handler, an_instance_is_posted_and_dropped_if_the_engine_goes_first)
{
    network->receive(channel, batch_of(fdt_packets(tsi, 1, main_fdt)));
    // One turn reads the packets and posts the instance, so the engine has nothing yet.
    loop->run_one();
    EXPECT_THAT(above->instances, IsEmpty());
    manager->unregister_notification();
    above.reset();
    // The posted turn still runs, which is the 1 counted here, but finds its engine gone and must
    // do nothing with it.
    EXPECT_EQ(loop->run(), 1U);
}

TEST_F(fdt_handler, an_instance_read_by_a_session_that_stops_reaches_no_later_session_of_its_key)
{
    network->receive(channel, batch_of(fdt_packets(tsi, 1, main_fdt)));
    loop->run_one();
    // The instance is already posted when its session stops, and a new session with the same key
    // starts before the loop goes on. Matching by key alone would hand the old instance to the new
    // session.
    ASSERT_TRUE(manager->stop_session(session));
    tune(session, {channel});
    {
        const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::debug);
        loop->run();
        EXPECT_THAT(log.messages(), Contains(csw::base::concat("[DEBUG] Dropped FDT instance 1 of session ", session,
                                                               ": the session stopped before its turn")));
    }
    EXPECT_THAT(above->instances, IsEmpty());
    // The new session reads instance 1 afresh; the dropped one has left no trace under that ID.
    receive(fdt_packets(tsi, 1, main_fdt));
    EXPECT_THAT(above->instances, SizeIs(1));
}

} // namespace
} // namespace fdc::se

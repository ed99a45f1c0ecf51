/*
 * Drives an FEC agent through the repair that follows when the broadcast window ends with symbols
 * missing. The usual path is receive_all_but, which leaves the object REPAIRABLE, then
 * begin_repair, which takes it to REPAIRING. From there the tests feed back single symbols, byte
 * ranges or a whole fetched file, and look at state, result, owner reports, download slot and
 * leftover files. Data handed to the agent is queued, so the loop has to run before the effect is
 * asserted. In reports such as "10>7" the numbers are states: 4 is COLLECT, 7 COMPLETED, 8 FAILED,
 * 9 REPAIRABLE and 10 REPAIRING.
 */
#include "tests/transport/fec/agent/agent_fixture.h"

#include <thread>

namespace fdc::fec {
namespace {

using testing::ElementsAre;
using testing::Pair;

class repair : public agent_fixture
{
protected:
    /// Receives the object without the symbols that `withheld` names, and lets the broadcast window end.
    void receive_all_but(bc::object sent, std::function<bool(std::uint32_t, std::uint32_t)> withheld)
    {
        // The predicate gets block number and ESI and answers true for a symbol that is not to be
        // sent. It has to be in place before the object is announced, because the packets are made
        // from the announced object.
        sent.withheld = std::move(withheld);
        announce(sent);
        start_agent();
        deliver(packets());
        agent->pause(0);
        loop->run();
    }

    void begin_repair()
    {
        agent->resume(resume_mode::repair);
        loop->run();
        // Opens a repair request: the next repaired symbol is reported to the owner as "unicast",
        // and later ones of the same request are not.
        agent->file_repair_request_intiated();
    }

    /// Takes the object, its first symbol missing, to REPAIRING, and makes its whole file as file repair fetches it.
    void fetch_whole(ozu::FileRepairResponseMessage& response)
    {
        // The predicate ignores the block number, so symbol 0 is withheld from each of the blocks
        // of 34, 33 and 33 symbols.
        receive_all_but(object_of(bc::fec_scheme::no_code, 10'000, 100, 40),
                        [](std::uint32_t, std::uint32_t esi) { return esi == 0; });
        begin_repair();
        // A failed ASSERT leaves just this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(agent->get_state(), S::REPAIRING);
        response.success = response.entireFileDownloaded = true;
        response.fileLocation = storage.path("fetched.bin");
        ozu::test::write_file(response.fileLocation, session.objects[0].content);
        response.calculatedMD5 = md5_hex(session.objects[0].content);
    }

    /// The bytes of range `range` of the object.
    std::string bytes_in(const ozu::byte_range& range) const
    {
        // Both ends of a byte_range are inclusive, hence the added 1: {12, 15} is four bytes.
        return session.objects[0].content.substr(range.first, range.second - range.first + 1);
    }

    void expect_complete()
    {
        ASSERT_EQ(agent->get_state(), S::COMPLETED)
            << agent->get_state_name(agent->get_state()) << " reason " << subject().get_failure_reason();
        EXPECT_EQ(result(), session.objects[0].content);
        EXPECT_EQ(agent->get_calculated_md5(), md5_hex(session.objects[0].content));
    }
};

TEST_F(repair, a_block_below_its_source_symbols_waits_for_repair_and_collects_on_after_a_resume)
{
    const auto sent = object_of(bc::fec_scheme::no_code, 10'000, 100, 40);
    // Without a code nothing can stand in for a lost symbol, so one missing from block 1's 33 is
    // enough to hold the object back.
    receive_all_but(sent, [](std::uint32_t sbn, std::uint32_t esi) { return sbn == 1 && esi == 5; });
    EXPECT_EQ(agent->get_state(), S::REPAIRABLE);
    EXPECT_EQ(owner.reports.back(), "paused");
    EXPECT_TRUE(ozu::test::path_exists(symbol_file()));
    EXPECT_TRUE(slot_is_free()) << "an object waiting for repair holds a download slot";

    agent->resume(resume_mode::reception);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    EXPECT_FALSE(slot_is_free()) << "collecting again, the object holds no download slot";
    EXPECT_THAT(owner.reports, testing::IsSupersetOf({"resumed 1", "9>4"}));
    // The filter is turned round: just the lost symbol is sent now, so the object can complete
    // only if the agent kept the 99 symbols it had before the pause.
    session.objects[0].withheld = [](std::uint32_t sbn, std::uint32_t esi) { return !(sbn == 1 && esi == 5); };
    deliver(packets());
    expect_complete();
}

TEST_F(repair, an_object_that_no_packet_reached_waits_for_repair_of_all_its_bytes_by_its_fdt_entry)
{
    const auto sent = object_of(bc::fec_scheme::raptorq, 9'500, 1000, 10);
    // With no symbol received, the length of 9'500 has to come from the FDT entry.
    receive_all_but(sent, [](std::uint32_t, std::uint32_t) { return true; });
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << "reason " << subject().get_failure_reason();
    EXPECT_THAT(owner.reports, testing::IsSupersetOf({"3>4", "4>9"}));
    EXPECT_EQ(agent->get_transfer_length(), 9'500u);

    EXPECT_TRUE(slot_is_free());
    begin_repair();
    ASSERT_EQ(agent->get_state(), S::REPAIRING);
    EXPECT_TRUE(slot_is_free());
    EXPECT_EQ(agent->get_missing_percentage(), 100u);
    agent->compute_missing_byte_ranges();
    auto records = agent->get_missing_byte_range_info();
    ASSERT_EQ(records.size(), 1u);
    auto record = records.at(0);
    // The range ends at the object's last byte, not at 9'999 where the tenth symbol ends with its
    // padding. It yields the ten source symbols, which are enough to decode without a repair
    // symbol.
    EXPECT_EQ(record._byteRanges, (std::vector<ozu::byte_range>{{0, 9'499}}));
    record._rangeData = {bytes_in(record._byteRanges[0])};
    agent->add_missing_byte_range_symbols(record);
    loop->run();
    expect_complete();
}

TEST_F(repair, repaired_symbols_complete_the_object_and_the_first_of_each_request_is_reported)
{
    const auto sent = object_of(bc::fec_scheme::no_code, 10'000, 100, 40);
    receive_all_but(sent, [](std::uint32_t sbn, std::uint32_t esi) { return sbn == 1 && (esi == 5 || esi == 6); });
    begin_repair();
    ASSERT_EQ(agent->get_state(), S::REPAIRING);
    EXPECT_TRUE(agent->is_repair_attempted());
    // Block 1 has 31 of its 33 symbols; the mean of 100, 94 and 100 is 98, which leaves 2.
    EXPECT_EQ(agent->get_missing_percentage(), 2u); // 100, 94 and 100 percent received
    using esis = std::vector<std::int32_t>;
    EXPECT_THAT(agent->get_missing_symbols(), ElementsAre(Pair(1, esis{5, 6})));

    const std::string& content = sent.content;
    // Block 0 holds 34 symbols of 100 bytes, so block 1 starts at byte 3'400 and its ESI 5 at
    // 3'900.
    const std::size_t block_1 = 34 * 100;
    const std::string five = content.substr(block_1 + 500, 100);
    const std::string six = content.substr(block_1 + 600, 100);
    // begin_repair has opened the first request, so this symbol brings the first report. Symbol 6
    // falls into the second request and brings the other; its repeat must add none.
    agent->add_missing_symbols({{1, 5, five.data(), five.size()}});
    agent->file_repair_request_intiated();
    agent->add_missing_symbols({{1, 6, six.data(), six.size()}});
    agent->add_missing_symbols({{1, 6, six.data(), six.size()}});
    loop->run();
    EXPECT_EQ(owner.count("unicast"), 2u);
    expect_complete();
}

TEST_F(repair, takes_the_repair_locations_that_the_fdt_names_when_repair_begins)
{
    receive_all_but(object_of(bc::fec_scheme::no_code, 10'000, 100, 40),
                    [](std::uint32_t sbn, std::uint32_t esi) { return sbn == 0 && esi == 3; });
    // A later FDT instance may have named other servers since the object was announced.
    info->entry.alternate_location_1 = {{1'800'000'000, {"http://one.example/a"}}};
    info->entry.alternate_location_2 = {{1'800'000'100, {"http://two.example/a", "http://three.example/a"}}};
    info->entry.base_url_1 = {"http://base-one.example/"};
    info->entry.base_url_2 = {"http://base-two.example/", "http://base-three.example/"};
    info->entry.etag = "\"v2\"";
    // The entry was changed before this call, so the getters below show whether repair reads it as
    // it stands now or as it was announced.
    begin_repair();
    ASSERT_EQ(agent->get_state(), S::REPAIRING);

    const auto uris = [](const std::vector<se::alternate_location>& locations) {
        std::vector<std::pair<std::uint64_t, std::vector<std::string>>> seen;
        for (const auto& location : locations)
            seen.emplace_back(location.availability_time, location.uris);
        return seen;
    };
    using seen = std::vector<std::pair<std::uint64_t, std::vector<std::string>>>;
    EXPECT_EQ(uris(agent->get_alternate_content_location_1()), (seen{{1'800'000'000, {"http://one.example/a"}}}));
    EXPECT_EQ(uris(agent->get_alternate_content_location_2()),
              (seen{{1'800'000'100, {"http://two.example/a", "http://three.example/a"}}}));
    EXPECT_EQ(agent->get_base_url_1(), std::vector<std::string>{"http://base-one.example/"});
    EXPECT_EQ(agent->get_base_url_2(),
              (std::vector<std::string>{"http://base-two.example/", "http://base-three.example/"}));
    EXPECT_EQ(agent->get_etag(), "\"v2\"");
}

TEST_F(repair, a_file_fetched_whole_completes_the_object)
{
    ozu::FileRepairResponseMessage response;
    ASSERT_NO_FATAL_FAILURE(fetch_whole(response));
    agent->deactivate_entire_file(response);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
    // The fetched file becomes the result where it lies, and the symbol file, no longer needed, is
    // deleted.
    EXPECT_EQ(agent->get_object_path(), response.fileLocation);
    EXPECT_EQ(agent->get_calculated_md5(), response.calculatedMD5);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_TRUE(slot_is_free());
}

TEST_F(repair, a_file_fetched_whole_after_the_broadcast_window_ended_completes_the_paused_object)
{
    // The window of a file announced anew ends while it is repaired: the object is paused in REPAIRING.
    ozu::FileRepairResponseMessage response;
    ASSERT_NO_FATAL_FAILURE(fetch_whole(response));
    // The pause leaves the state at REPAIRING, so the answer still finds an object that can take
    // the file.
    agent->pause(1);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::REPAIRING);
    agent->deactivate_entire_file(response);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
    EXPECT_EQ(owner.count("10>7"), 1u);
    EXPECT_EQ(agent->get_object_path(), response.fileLocation);
    EXPECT_TRUE(ozu::test::path_exists(response.fileLocation));
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_TRUE(slot_is_free());
    // Ending the object later is reported, but must not undo its completion.
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
}

TEST_F(repair, a_file_fetched_whole_without_a_location_fails_the_object_rather_than_leave_it_waiting)
{
    ozu::FileRepairResponseMessage response;
    ASSERT_NO_FATAL_FAILURE(fetch_whole(response));
    agent->pause(1);
    // The answer still claims success but names no file. The object must end as FAILED, since no
    // further answer would come to move it out of REPAIRING.
    response.fileLocation.clear();
    agent->deactivate_entire_file(response);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::file_access);
    EXPECT_EQ(owner.count("10>8"), 1u);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_TRUE(slot_is_free());
}

TEST_F(repair, a_deactivation_that_meets_a_file_fetched_whole_ends_the_object_without_it)
{
    ozu::FileRepairResponseMessage response;
    ASSERT_NO_FATAL_FAILURE(fetch_whole(response));
    // The step that takes the file is queued but has not run when the deactivation comes. The
    // deactivation wins, and the fetched file, which nobody will take, must be deleted along with
    // the symbol file.
    agent->deactivate_entire_file(response);
    agent->deactivate(failure_reason::deactivated); // the capture is cancelled as the answer comes
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_NE(agent->get_state(), S::COMPLETED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::deactivated);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_FALSE(ozu::test::path_exists(response.fileLocation)) << "the fetched file that nobody takes is left";
    EXPECT_TRUE(slot_is_free());
}

/// How the agent's own step that would take a file fetched whole never runs: the loop stops and the agent is let go
/// of, as at the middleware's stop, or the agent had ended by the time the file came.
enum class untaken
{
    loop_stops,
    agent_ended
};

class whole_file_untaken : public repair, public testing::WithParamInterface<untaken>
{};

TEST_P(whole_file_untaken, is_deleted_with_the_step_that_would_have_taken_it)
{
    ozu::FileRepairResponseMessage response;
    ASSERT_NO_FATAL_FAILURE(fetch_whole(response));
    // The two cases lie on opposite sides of the hand-over: here the agent ends before the file
    // comes, while below the loop stops after the file has been handed over.
    if (GetParam() == untaken::agent_ended) {
        agent->deactivate(failure_reason::deactivated);
        loop->run();
        ASSERT_EQ(owner.count("deactivated"), 1u);
    }
    agent->deactivate_entire_file(response);
    if (GetParam() == untaken::loop_stops) {
        loop->stop();
        agent->shutdown();
    }
    loop->run();
    EXPECT_NE(agent->get_state(), S::COMPLETED);
    EXPECT_FALSE(ozu::test::path_exists(response.fileLocation)) << "the fetched file that nobody takes is left";
}

INSTANTIATE_TEST_SUITE_P(answers, whole_file_untaken, testing::Values(untaken::loop_stops, untaken::agent_ended),
                         [](const testing::TestParamInfo<untaken>& how) {
                             return how.param == untaken::loop_stops ? "the_loop_stops" : "the_agent_had_ended";
                         });

TEST_F(repair, missing_runs_become_byte_ranges_and_their_bytes_complete_the_object)
{
    // Ten symbols, the last of 500 bytes: ESIs 2, 3 and 4 form one run and ESI 9 another, which
    // gives two records.
    receive_all_but(object_of(bc::fec_scheme::no_code, 9'500, 1000, 10),
                    [](std::uint32_t, std::uint32_t esi) { return (esi >= 2 && esi <= 4) || esi == 9; });
    begin_repair();
    ASSERT_EQ(agent->get_state(), S::REPAIRING);

    // File repair works on its own thread, and asks twice.
    std::thread([this] { agent->compute_missing_byte_ranges(); }).join();
    // Computing again must not add to the records of the first pass; two are still expected.
    agent->compute_missing_byte_ranges();
    const auto records = agent->get_missing_byte_range_info();
    ASSERT_EQ(records.size(), 2u);
    // A record's key is the offset of its first byte: ESI 2 times 1000 is 2000, and ESI 9 gives
    // 9000.
    EXPECT_THAT(agent->get_byte_range_keys(), ElementsAre(2000u, 9000u));
    using ranges = std::vector<ozu::byte_range>;
    EXPECT_EQ(records.at(2000)._startEsi, 2u);
    EXPECT_EQ(records.at(2000)._numSymbols, 3u);
    EXPECT_EQ(records.at(2000)._byteRanges, (ranges{{2000, 4999}}));
    // The last symbol is 500 bytes long, so its range stops at the object's end.
    EXPECT_EQ(records.at(9000)._byteRanges, (ranges{{9000, 9499}}));
    EXPECT_THAT(agent->get_byte_range_key_map(),
                ElementsAre(Pair(ozu::byte_range{2000, 4999}, 2000u), Pair(ozu::byte_range{9000, 9499}, 9000u)));

    auto without_data = records.at(9000);
    agent->add_missing_byte_range_symbols(without_data);
    EXPECT_EQ(loop->pending(), 0u) << "a record without data queues nothing";
    auto without_symbols = records.at(9000);
    without_symbols._numSymbols = 0;
    without_symbols._rangeData = {bytes_in(without_symbols._byteRanges[0])};
    agent->add_missing_byte_range_symbols(without_symbols);
    EXPECT_EQ(loop->pending(), 1u) << "a record without symbols queues one empty message";
    loop->run();

    // The later range goes first and comes from another thread, so completion may depend neither
    // on the order of ranges nor on the caller's thread. The join puts both on the queue before
    // the loop runs.
    std::thread([&] {
        for (auto record : {records.at(9000), records.at(2000)}) {
            record._rangeData = {bytes_in(record._byteRanges[0])};
            agent->add_missing_byte_range_symbols(record);
        }
    }).join();
    loop->run();
    expect_complete();
}

TEST_F(repair, byte_ranges_of_sub_blocks_are_tied_to_their_sub_block)
{
    // Ten symbols of 8 bytes, each cut into 4 bytes for either sub-block: a sub-block is 40 bytes
    // long and the second starts at offset 40.
    auto sent = object_of(bc::fec_scheme::raptorq, 80, 8, 10, 2);
    sent.fec.alignment = 4;
    // ESIs from 10 up are repair symbols. They are withheld too, or one of them could stand in for
    // ESI 3 and nothing would need repair.
    receive_all_but(sent, [](std::uint32_t, std::uint32_t esi) { return esi == 3 || esi >= 10; });
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE);
    begin_repair();
    agent->compute_missing_byte_ranges();
    auto records = agent->get_missing_byte_range_info();
    ASSERT_EQ(records.size(), 1u);
    auto record = records.at(12);
    // ESI 3 lies at 3 * 4 = 12 in the first sub-block and at 40 + 12 = 52 in the second. Both
    // ranges belong to one record under key 12, because together they make up one symbol.
    EXPECT_EQ(record._byteRanges, (std::vector<ozu::byte_range>{{12, 15}, {52, 55}}));
    EXPECT_EQ(agent->get_byte_range_key_map().at({52, 55}), 12u);

    record._rangeData = {bytes_in(record._byteRanges[0]), bytes_in(record._byteRanges[1])};
    agent->add_missing_byte_range_symbols(record);
    loop->run();
    expect_complete();
}

// A record starts with the type 0B, then TOI 5 and block 2 in two bytes each, then ESI 300
// (0x012C) in four bytes for RAPTOR and two for COMPACT_NO_CODE. That makes headers of 9 and 7
// bytes before the 1024 of data. The expected bytes are low byte first, as on a little-endian
// host.
TEST(repair_record, carries_the_toi_block_and_esi_in_host_order)
{
    const std::string data(1024, 'x');
    const auto raptor = Agent::make_fdp_record(RAPTOR, 5, 2, 300, data.data(), data.size());
    EXPECT_EQ(raptor->size(), 1033u);
    EXPECT_EQ(raptor->substr(0, 9), ozu::test::bytes_of("0B 0500 0200 2C010000"));
    const auto no_code = Agent::make_fdp_record(COMPACT_NO_CODE, 5, 2, 300, data.data(), data.size());
    EXPECT_EQ(no_code->size(), 1031u);
    EXPECT_EQ(no_code->substr(0, 7), ozu::test::bytes_of("0B 0500 0200 2C01"));
    EXPECT_EQ(no_code->substr(7), data);
}

} // namespace
} // namespace fdc::fec

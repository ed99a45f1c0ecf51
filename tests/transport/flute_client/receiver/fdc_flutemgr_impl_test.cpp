#include "foundation/vkosal/clock.h"
#include "tests/support/flute_client/fdt_samples.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/flute_client/receiver_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/xml/verdict.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_manager.h"

namespace fdc::flute {
namespace {

using namespace ozu::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using xml::testing::edited;

class flute_manager : public receiver_fixture
{
protected:
    static std::string packet(std::uint64_t toi, const std::string& symbols, std::uint64_t of_tsi = tsi)
    {
        return object_packet(of_tsi, toi, 0, symbols);
    }

    static constexpr std::uint64_t high_toi = 0x80000000;

    /// Instances of one packet each, sent `per_second` for `span` and taken off the socket as they come, while the loop
    /// is held up throughout: it takes them all only at the end. With `stamped` false the source tells no time of
    /// arrival. Returns the id after the last one sent.
    std::uint32_t send_while_the_loop_is_held(std::uint32_t first_id, std::uint32_t per_second,
                                              std::chrono::nanoseconds span, bool stamped = true)
    {
        const auto sent = static_cast<std::uint32_t>(span * per_second / std::chrono::nanoseconds(1s));
        for (std::uint32_t id = first_id; id < first_id + sent; ++id) {
            csw::base::time_spec now;
            vkosal_time_get_monotonic(&now);
            network->receive(channel, batch_of({fdt_packets(tsi, id, main_fdt).at(0)}),
                             stamped ? ozu::arrival_time(now) : std::nullopt);
            clock.jump(std::chrono::nanoseconds(1s) / per_second);
        }
        loop->run();
        return first_id + sent;
    }
};

TEST_F(flute_manager, calls_each_toi_once_a_batch_in_order_and_keeps_every_toi_whole)
{
    tune(session, {channel});
    download(1, session, {5});
    download(2, session, {3, high_toi});
    receive({packet(5, "a"), packet(3, "b"), packet(5, "X", tsi + 1), packet(high_toi, "c"), packet(0x100000005, "d")});
    receive({packet(5, "e")});
    EXPECT_THAT(above->calls, ElementsAre("2:b", "1:a", "2:c", "1:e")) << "TOI 2^32 + 5 is not TOI 5";
    download(3, session, {0x100000005});
    EXPECT_EQ(above->calls.back(), "3:d");

    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    const std::string wide = bytes_of("10 e0 06 00 00000000 00000007 00000001 0000000000000005") + "0000X";
    receive({wide, wide, packet(5, "f")});
    EXPECT_EQ(above->calls.back(), "1:f") << "a TOI longer than 64 bits is refused, not folded onto its low bits";
    EXPECT_EQ(log.count("Refused 1 packets of session 7 239.1.1.1:4000: their TOIs are longer than 64 bits"), 1);
}

TEST_F(flute_manager, drops_what_comes_while_two_socket_reads_wait_on_the_loop)
{
    tune(session, {channel});
    download(1, session, {5});
    const std::vector<std::string> full_read(4096, packet(5, "a"));
    network->receive(channel, batch_of(full_read));
    network->receive(channel, batch_of(full_read));
    network->receive(channel, batch_of({packet(5, "b")}));
    loop->run();
    receive({packet(5, "c")});
    ASSERT_EQ(above->calls.size(), 3u);
    EXPECT_EQ(above->calls.back(), "1:c");
}

TEST_F(flute_manager, a_flooded_flow_leaves_the_other_flows_their_share_of_the_intake)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    const session_key second{other_channel, tsi};
    tune(session, {channel});
    tune(second, {other_channel});
    download(1, session, {5});
    download(2, second, {5});
    const std::vector<std::string> full_read(4096, packet(5, "a"));
    for (int read = 0; read < 4; ++read)
        network->receive(channel, batch_of(full_read));
    network->receive(other_channel, batch_of({packet(5, "b")}));
    network->receive(other_channel, batch_of({packet(5, "c")}));
    loop->run();
    ASSERT_THAT(above->calls, SizeIs(4));
    EXPECT_EQ(above->calls[2], "2:b");
    EXPECT_EQ(above->calls[3], "2:c");
    EXPECT_EQ(log.count("Dropped 4096 datagrams of 239.1.1.1:4000: 8192 of the flow wait on the loop already"), 1)
        << "one line a second";
    EXPECT_EQ(log.count("Dropped "), 1);
}

TEST_F(flute_manager, hostile_datagrams_cost_only_themselves)
{
    tune(session, {channel});
    download(1, session, {5});
    const std::string fdt = ext_fdt_of(1);
    receive({"short", packet(5, "a"), packet(5, "X").substr(0, 19), bytes_of("1c fc 02 00 00000000"),
             lct_packet(tsi, 0, fdt, "no FTI"), lct_packet(tsi, 0, ext_fti_of(5, 100), "no FDT"),
             lct_packet(tsi, 0, bytes_of("02000000") + fdt, ""), lct_packet(tsi, 0, fdt + bytes_of("40040000"), ""),
             lct_packet(tsi, 0, fdt + ext_fti_of(1, 100), "abc"),
             lct_packet(tsi, 0, fdt + ext_fti_of(0xFFFFFFFFFFFF, 100), "....X"), fdt_packets(tsi, 1, main_fdt).at(0),
             packet(5, "b")});
    EXPECT_THAT(above->calls, ElementsAre("1:ab"));
    EXPECT_THAT(above->instances, SizeIs(1));
}

TEST_F(flute_manager, a_flood_of_unusable_packets_costs_a_few_lines_a_second_of_each_kind)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    const std::vector<std::string> kinds = {packet(5, "a", tsi + 1), lct_packet(tsi, 0, ext_fdt_of(1), "no FTI"),
                                            lct_packet(tsi, 0, ext_fti_of(5, 100), "no FDT"),
                                            lct_packet(tsi, 0, ext_fdt_of(1) + ext_fti_of(1000, 100), "")};
    const std::vector<std::string> texts = {"tsi 7 does not match : 8", "not a valid Extension FTI header in session 7",
                                            "not a valid Extension FDT header in session 7",
                                            "FDT packet too short for a FEC payload ID"};
    std::vector<std::string> flood;
    for (int i = 0; i < 1000; ++i)
        flood.insert(flood.end(), kinds.begin(), kinds.end());
    receive(flood);
    for (const std::string& text : texts)
        EXPECT_EQ(log.count(text), line_budget::default_lines_per_second) << text;
    EXPECT_EQ(log.lines().size(), texts.size() * line_budget::default_lines_per_second);

    clock.advance(1s);
    receive(kinds);
    for (const std::string& text : texts)
        EXPECT_EQ(log.count(text), line_budget::default_lines_per_second + 1) << text;
    EXPECT_EQ(log.count(" (and 992 more such lines left out)"), texts.size());
    EXPECT_EQ(log.count("tsi 7 does not match : 8 (and 992 more such lines left out)"), 1);
}

TEST_F(flute_manager, hands_early_packets_over_when_their_download_starts)
{
    tune(session, {channel});
    receive({packet(5, "a"), packet(6, "b"), packet(8, "X")});
    clock.advance(3s);
    receive({packet(5, "c")});
    download(1, session, {5, 6});
    EXPECT_THAT(above->calls, ElementsAre("1:ac", "1:b"));

    EXPECT_TRUE(manager->start_object_download(element_of(99, session, {8}), above));
    clock.advance(20s);
    EXPECT_THAT(above->calls, SizeIs(2)) << "an element without an FEC agent gets nothing";
    EXPECT_THAT(above->errors, IsEmpty());
}

TEST_F(flute_manager, drops_unclaimed_packets_after_the_tenth_second)
{
    tune(session, {channel});
    receive({packet(5, "a"), packet(high_toi, "b")});
    clock.advance(10s);
    receive({packet(5, "c")});
    EXPECT_THAT(above->errors, IsEmpty());
    clock.advance(1s);
    EXPECT_THAT(above->errors, ElementsAre("19 tsi 7 toi 5", "19 tsi 7 toi 2147483648"));

    manager->unregister_notification();
    receive({packet(5, "d")});
    clock.advance(20s);
    download(1, session, {5});
    EXPECT_THAT(above->errors, SizeIs(2));
    EXPECT_THAT(above->calls, IsEmpty());
}

TEST_F(flute_manager, bounds_the_packets_and_the_tois_that_wait_and_reports_a_few_of_them_a_second)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    download(1, session, {5});
    std::vector<std::string> unnamed;
    for (std::uint64_t toi = 100; unnamed.size() < FluteSession::max_unregistered_tois; ++toi)
        unnamed.push_back(packet(toi, "x"));
    receive(unnamed);
    receive({packet(6, "X"), packet(5, "a"), packet(7, "X"), packet(100, "y")});
    download(2, session, {6});
    download(3, session, {100});
    EXPECT_THAT(above->calls, ElementsAre("1:a", "3:y"))
        << "a registered TOI gets its packets; one that waited, those that came after a new TOI was refused";
    EXPECT_EQ(log.count("Dropped 1 packets of unregistered tois in session 7 239.1.1.1:4000, the last of toi 6: "
                        "1024 packets of 1024 tois, "),
              1);
    EXPECT_EQ(log.count("of unregistered tois"), 1) << "one line a second";
    EXPECT_EQ(log.count("Dropped 1 packets of session 7 239.1.1.1:4000, the last of toi 100, that waited for their fdt "
                        "while its queues refused others"),
              1);

    clock.advance(2s);
    EXPECT_THAT(above->errors, SizeIs(8)) << "those to which nothing came since go at the next pass";
    EXPECT_EQ(above->errors.front(), "19 tsi 7 toi 101");
    EXPECT_EQ(log.count("No FDT came in time for 1015 more tois of session 7 239.1.1.1:4000"), 1);
    receive({packet(8, "b")});
    download(4, session, {8});
    EXPECT_THAT(above->calls, ElementsAre("1:a", "3:y", "4:b")) << "then there is room again";

    const std::vector<std::string> full_read(4096, packet(9, "z")); // as the receive thread batches them at most
    for (std::size_t taken = 0; taken < FluteSession::max_unregistered_packets; taken += full_read.size())
        receive(full_read);
    receive({packet(9, "X")});
    EXPECT_EQ(log.count("of unregistered tois"), 2);
    download(5, session, {9});
    EXPECT_EQ(above->calls.back().size(), 2 + FluteSession::max_unregistered_packets);
}

TEST_F(flute_manager, bounds_the_bytes_that_wait_as_well_as_the_packets)
{
    // Datagrams of nearly the largest size taken: the bytes run out long before the packets.
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    const std::string large = packet(9, std::string(3900, 'z'));
    const std::size_t fit = FluteSession::max_unregistered_bytes / large.size();
    ASSERT_LT(fit, FluteSession::max_unregistered_packets);
    for (std::size_t taken = 0; taken < fit; taken += 4096)
        receive(std::vector<std::string>(std::min<std::size_t>(4096, fit - taken), large));
    receive({large});
    EXPECT_EQ(log.count("of unregistered tois"), 1);
    download(1, session, {9});
    ASSERT_THAT(above->calls, SizeIs(1));
    EXPECT_EQ(above->calls[0].size(), 2 + fit * 3900);
}

TEST_F(flute_manager, parses_no_more_fdt_instances_of_a_session_a_second_than_its_bound)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    const session_key second{other_channel, tsi};
    tune(session, {channel});
    tune(second, {other_channel});
    std::vector<std::string> flood;
    for (std::uint32_t id = 1; id <= 2 * FluteSession::max_fdt_instances_per_second; ++id)
        flood.push_back(fdt_packets(tsi, id, main_fdt).at(0));
    receive(flood);
    network->receive(other_channel, batch_of({fdt_packets(tsi, 1, main_fdt).at(0)}));
    loop->run();
    EXPECT_THAT(above->instances, SizeIs(FluteSession::fdt_instances_in_hand + 1)) << "the other session's too";
    EXPECT_EQ(log.count("Dropped 1 FDT instances of session 7 239.1.1.1:4000: they came faster than the 64 a second "
                        "that are parsed"),
              1);
    EXPECT_EQ(log.count("Dropped "), 1);
    receive(fdt_packets(tsi, 200, main_fdt, 100));
    EXPECT_THAT(above->instances, SizeIs(FluteSession::fdt_instances_in_hand + 1))
        << "nor is one of several packets assembled";
    EXPECT_EQ(log.count("Dropped 1 packets of new FDT instances of session 7 239.1.1.1:4000: the instances came "
                        "faster than the 64 a second that are parsed"),
              1);

    clock.advance(1s);
    receive({fdt_packets(tsi, 9, main_fdt).at(0)});
    EXPECT_EQ(above->instances.back().instance_id, 9u);
}

TEST_F(flute_manager, parses_every_fdt_instance_that_comes_within_the_rate_though_the_loop_takes_some_late)
{
    // 64 a second on time, but the loop is held up for 0.4 s three times and then takes what waited at once.
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    std::vector<std::string> waiting;
    constexpr std::uint32_t sent = 4 * FluteSession::max_fdt_instances_per_second;
    for (std::uint32_t id = 1; id <= sent; ++id) {
        waiting.push_back(fdt_packets(tsi, id, main_fdt).at(0));
        const bool held_up = id % 80 > 55;
        if (!held_up) {
            receive(waiting);
            waiting.clear();
        }
        clock.advance(std::chrono::nanoseconds(1s) / FluteSession::max_fdt_instances_per_second);
    }
    receive(waiting);
    EXPECT_THAT(above->instances, SizeIs(sent));
    EXPECT_EQ(log.count("Dropped "), 0);
}

TEST_F(flute_manager, parses_every_fdt_instance_that_came_within_the_rate_however_long_the_loop_was_held_up)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    std::uint32_t next = 1;
    std::size_t sent = 0;
    for (const std::chrono::seconds held : {1s, 3s}) {
        next = send_while_the_loop_is_held(next, FluteSession::max_fdt_instances_per_second, held);
        sent += static_cast<std::size_t>(held.count()) * FluteSession::max_fdt_instances_per_second;
        EXPECT_THAT(above->instances, SizeIs(sent)) << "held up for " << held.count() << " s";
    }
    EXPECT_EQ(log.count("Dropped "), 0);
}

TEST_F(flute_manager, holds_a_flood_of_fdt_instances_to_the_rate_at_which_they_came_though_the_loop_takes_them_late)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    constexpr std::uint32_t rate = FluteSession::max_fdt_instances_per_second;
    send_while_the_loop_is_held(1, 10 * rate, 2s);
    EXPECT_GE(above->instances.size(), 2 * rate);
    EXPECT_LE(above->instances.size(), 2 * rate + FluteSession::fdt_instances_in_hand + 1);
    EXPECT_EQ(log.count("FDT instances of session 7 239.1.1.1:4000: they came faster than the 64 a second that are "
                        "parsed"),
              1)
        << "one line for the flood";
}

TEST_F(flute_manager, charges_fdt_instances_of_no_known_arrival_at_the_time_the_loop_takes_them)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    send_while_the_loop_is_held(1, FluteSession::max_fdt_instances_per_second, 1s, false);
    EXPECT_THAT(above->instances, SizeIs(FluteSession::fdt_instances_in_hand)) << "all were taken at one time";
    EXPECT_EQ(log.count("they came faster than the 64 a second that are parsed"), 1);
}

TEST_F(flute_manager, parses_no_more_fdt_bytes_of_a_session_a_second_than_its_bound)
{
    const capturing_log log(ozu::log_tag::fdc_ddf, csw::logging::level::warn);
    tune(session, {channel});
    // A little more than a quarter of a second's worth each, and far more than that of their packets' bytes.
    const std::string large =
        edited(main_fdt, "</FDT-Instance>",
               "<!--" + std::string(FluteSession::max_fdt_bytes_per_second / 4, 'x') + "--></FDT-Instance>");
    for (std::uint32_t id = 1; id <= 5; ++id)
        receive(fdt_packets(tsi, id, large));
    EXPECT_THAT(above->instances, SizeIs(4));
    EXPECT_EQ(log.count("Dropped 1 packets of new FDT instances of session 7 239.1.1.1:4000: the instances parsed have "
                        "taken the 4194304 bytes of a second"),
              1)
        << "the fifth is not even assembled";
    EXPECT_EQ(log.count("Dropped "), 1);

    // Three opened while all the bytes are left, of half a second's worth each: the third is whole only once the
    // others have taken them, and is dropped whole.
    clock.advance(1s);
    const std::string half =
        edited(main_fdt, "</FDT-Instance>",
               "<!--" + std::string(FluteSession::max_fdt_bytes_per_second / 2, 'x') + "--></FDT-Instance>");
    std::vector<std::string> interleaved;
    for (std::uint32_t id = 10; id <= 12; ++id)
        interleaved.push_back(fdt_packets(tsi, id, half).at(0));
    for (std::uint32_t id = 10; id <= 12; ++id) {
        const std::vector<std::string> rest = fdt_packets(tsi, id, half);
        interleaved.insert(interleaved.end(), rest.begin() + 1, rest.end());
    }
    receive(interleaved);
    EXPECT_THAT(above->instances, SizeIs(4 + 2));
    EXPECT_EQ(log.count("Dropped 1 FDT instances of session 7 239.1.1.1:4000: their bytes came faster than the 4194304 "
                        "a second that are parsed"),
              1);

    clock.advance(1s);
    receive(fdt_packets(tsi, 6, large));
    ASSERT_THAT(above->instances, SizeIs(7));
    EXPECT_EQ(above->instances.back().instance_id, 6u);
}

TEST_F(flute_manager, a_download_keeps_its_first_handler_until_it_stops)
{
    tune(session, {channel});
    const el_id element = download(1, session, {5});
    const auto latecomer = std::make_shared<upper_layers>();
    EXPECT_TRUE(manager->start_object_download(element, latecomer));
    receive({packet(5, "a")});

    EXPECT_FALSE(manager->stop_object_download(element_of(2, session, {5})));
    EXPECT_FALSE(manager->stop_object_download(element_of(1, session, {})));
    EXPECT_TRUE(manager->stop_object_download(element));
    EXPECT_FALSE(manager->stop_object_download(element));
    receive({packet(5, "X")});
    EXPECT_THAT(above->calls, ElementsAre("1:a"));
    EXPECT_EQ(latecomer.use_count(), 1);
}

TEST_F(flute_manager, a_stopped_download_leaves_nothing_in_its_session_however_many_tois_it_took)
{
    // Carried under two TOIs from the start, then under a third that the FDT names later and that a second start
    // takes, as an agent does for an object that the FDT names anew: each download stops with nothing left behind,
    // so that a session that lasts while the TOIs change holds no more than its running downloads.
    tune(session, {channel});
    const long holders = above.use_count();
    const auto later = std::make_shared<upper_layers>();
    for (int round = 0; round < 3; ++round) {
        const auto handle = static_cast<std::uint32_t>(round + 1);
        const std::uint64_t toi = 10 * handle;
        const el_id element = download(handle, session, {toi, toi + 1});
        EXPECT_TRUE(manager->start_object_download(element_of(handle, session, {toi, toi + 1, toi + 2}), later));
        receive({packet(toi + 2, "a")});
        EXPECT_TRUE(manager->stop_object_download(element_of(handle, session, {toi, toi + 1, toi + 2})));
        EXPECT_EQ(above.use_count(), holders);
        EXPECT_EQ(later.use_count(), 1);
    }
    EXPECT_THAT(later->calls, ElementsAre("1:a", "2:a", "3:a"));
}

TEST_F(flute_manager, a_stopped_session_leaves_nothing_and_can_start_afresh)
{
    const capturing_log log(ozu::log_tag::log_events, csw::logging::level::event);
    tune(session, {channel, other_channel});
    EXPECT_TRUE(manager->session_transmission_start(session, "again", 4));
    ASSERT_THAT(network->monitors, SizeIs(2));
    EXPECT_EQ(network->monitors[1].interface_index, 3U);
    const long holders = above.use_count();
    download(1, session, {5, 6});
    receive({packet(8, "X")});

    EXPECT_TRUE(manager->stop_session(session));
    EXPECT_THAT(network->monitors, IsEmpty());
    EXPECT_EQ(above.use_count(), holders);
    EXPECT_THAT(log.messages(), ElementsAre(testing::HasSubstr("[CREATE_SESSION] session:7 239.1.1.1:4000"),
                                            testing::HasSubstr(" nwif: embms0 ifindex: 3"),
                                            testing::HasSubstr("[START_OBJECT_DOWNLOAD] el_id: 1"),
                                            testing::HasSubstr("[STOP_OBJECT_DOWNLOAD] el_id: 1"),
                                            testing::HasSubstr("[SESSION_TRANSMISSION_STOP]"),
                                            testing::HasSubstr("[DESTROY_SESSION]")));

    tune(session, {channel});
    receive({packet(5, "a")});
    download(2, session, {5, 8});
    EXPECT_THAT(above->calls, ElementsAre("2:a"));
}

TEST_F(flute_manager, a_stopped_session_stops_each_of_its_many_downloads_once)
{
    // Each download under two TOIs, and every third started again under a third TOI: all go in one pass.
    constexpr std::uint32_t downloads = 20000;
    const capturing_log log(ozu::log_tag::log_events, csw::logging::level::event);
    tune(session, {channel});
    const long holders = above.use_count();
    const auto again = std::make_shared<upper_layers>();
    for (std::uint32_t handle = 1; handle <= downloads; ++handle) {
        const std::uint64_t toi = 3 * handle;
        const el_id element = element_of(handle, session, {toi, toi + 1});
        ASSERT_TRUE(manager->start_object_download(element, above));
        if (handle % 3 == 0) {
            ASSERT_TRUE(manager->start_object_download(element_of(handle, session, {toi, toi + 1, toi + 2}), again));
        }
    }
    const double started = thread_processor_seconds();
    EXPECT_TRUE(manager->stop_session(session));
    const double took = thread_processor_seconds() - started;
    EXPECT_EQ(above.use_count(), holders);
    EXPECT_EQ(again.use_count(), 1);
    EXPECT_EQ(log.count("[STOP_OBJECT_DOWNLOAD]"), downloads);
    const auto& lines = log.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                const std::string_view end = "[STOP_OBJECT_DOWNLOAD] el_id: 3";
                                return line.size() >= end.size() &&
                                       line.compare(line.size() - end.size(), end.size(), end) == 0;
                            }),
              1)
        << "one started twice";
    // A pass a download is quadratic: 400 million steps, minutes under a sanitizer.
    EXPECT_LT(took, 20.0) << "seconds to stop " << downloads << " downloads";
}

TEST_F(flute_manager, an_unknown_session_gives_false_except_for_its_channels)
{
    EXPECT_FALSE(manager->start_session(session, {channel}, nullptr));
    EXPECT_FALSE(manager->stop_session(session));
    EXPECT_FALSE(manager->session_transmission_start(session, "", 1));
    EXPECT_FALSE(manager->session_transmission_stop(session));
    EXPECT_FALSE(manager->start_object_download(element_of(1, session, {5}), above));
    EXPECT_FALSE(manager->stop_object_download(element_of(1, session, {5})));
    EXPECT_TRUE(manager->add_channels(session, {channel}) && manager->remove_channels(session, {channel}));
}

TEST_F(flute_manager, sessions_share_a_channel_without_losing_or_doubling_a_packet)
{
    const session_key second{channel, tsi + 1};
    const std::vector<std::string> batch{packet(5, "a"), packet(5, "b", tsi + 1)};
    for (const auto& [leaving, staying] : {std::pair(session, second), std::pair(second, session)}) {
        tune(session, {channel, channel});
        tune(second, {channel});
        download(1, session, {5});
        download(2, second, {5});
        receive(batch);
        manager->stop_session(leaving);
        receive(batch);
        manager->stop_session(staying);
        EXPECT_THAT(network->monitors, IsEmpty());
    }
    EXPECT_THAT(above->calls, ElementsAre("2:b", "1:a", "2:b", "2:b", "1:a", "1:a"));
}

TEST_F(flute_manager, a_session_gets_what_it_read_before_its_window_ended_and_nothing_read_before_it_listened)
{
    tune(session, {channel});
    download(1, session, {5});
    network->receive(channel, batch_of({packet(5, "a")}));
    EXPECT_TRUE(manager->session_transmission_stop(session));
    loop->run();
    EXPECT_THAT(above->calls, ElementsAre("1:a")) << "the session stayed: what it read in its window is its own";

    EXPECT_TRUE(manager->session_transmission_start(session, "embms0", 3));
    network->receive(channel, batch_of({packet(5, "b")}));
    EXPECT_TRUE(manager->session_transmission_stop(session));
    EXPECT_TRUE(manager->session_transmission_start(session, "embms0", 3));
    network->receive(channel, batch_of({packet(5, "c")}));
    loop->run();
    EXPECT_THAT(above->calls, ElementsAre("1:a", "1:c")) << "a window started again gets nothing read before it";

    // Started again under the same key, before its transmission, and then with it.
    for (const bool transmitting : {false, true}) {
        const std::uint32_t handle = transmitting ? 3 : 2;
        network->receive(channel, batch_of({packet(5, "d")}));
        EXPECT_TRUE(manager->stop_session(session));
        if (transmitting) {
            tune(session, {channel});
        } else {
            ASSERT_TRUE(manager->start_session(session, {channel}, fdc::se::SessionMgr::make(above, loop)));
            // The flow of the stopped session stays open for a session that shares it.
            tune(fdc::session_id{channel, tsi + 1}, {channel});
        }
        download(handle, session, {5});
        loop->run();
        EXPECT_THAT(above->calls, ElementsAre("1:a", "1:c"))
            << "what came to the stopped session is not of the new one";
        network->receive(channel, batch_of({packet(5, "e")}));
        loop->run();
        EXPECT_EQ(above->calls.back(), csw::base::concat(handle, ":e"));
        above->calls.pop_back();
        if (!transmitting) {
            EXPECT_TRUE(manager->stop_session(fdc::session_id{channel, tsi + 1}));
        }
    }
}

TEST_F(flute_manager, a_session_started_again_on_a_flow_that_another_keeps_gets_nothing_read_before_it)
{
    const session_key other{channel, tsi + 1};
    tune(other, {channel});
    for (const bool restart : {false, true}) {
        tune(session, {channel});
        download(1, session, {5});
        network->receive(channel, batch_of({packet(5, "a")}));
        if (restart) {
            EXPECT_TRUE(manager->stop_session(session));
            tune(session, {channel});
            download(2, session, {5});
        } else {
            EXPECT_TRUE(manager->session_transmission_stop(session));
            EXPECT_TRUE(manager->session_transmission_start(session, "embms0", 3));
        }
        network->receive(channel, batch_of({packet(5, "b")}));
        loop->run();
        EXPECT_TRUE(manager->stop_session(session));
    }
    EXPECT_THAT(above->calls, ElementsAre("1:b", "2:b")) << "the flow stayed open for the other session";
}

TEST_F(flute_manager, a_replaced_session_passes_its_flows_on)
{
    tune(session, {channel, other_channel});
    tune(session, {channel});
    download(1, session, {5});
    receive({packet(5, "a")});
    EXPECT_THAT(above->calls, ElementsAre("1:a"));
    manager->stop_session(session);
    EXPECT_THAT(network->monitors, IsEmpty());
}

TEST_F(flute_manager, what_comes_on_a_channel_that_only_a_replaced_session_had_waits_nowhere)
{
    tune(session, {channel, other_channel});
    tune(session, {channel});
    ozu::datagram_batch batch = batch_of({packet(9, "a")});
    const std::weak_ptr<std::string> sent = batch.front();
    network->receive(other_channel, batch);
    batch.clear();
    loop->run();
    clock.advance(11s);
    EXPECT_TRUE(sent.expired()) << "the packet waits in the session that was replaced";
    EXPECT_THAT(above->errors, IsEmpty());
    manager->stop_session(session);
    EXPECT_THAT(network->monitors, IsEmpty());
}

TEST_F(flute_manager, may_be_called_back_to_stop_the_session)
{
    above->on_packets = above->on_error = [&] { manager->stop_session(session); };
    tune(session, {channel});
    download(1, session, {5, 6});
    receive({packet(5, "a"), packet(6, "X")});
    EXPECT_THAT(above->calls, ElementsAre("1:a"));

    tune(session, {channel});
    receive({packet(5, "X"), packet(6, "X")});
    clock.advance(11s);
    EXPECT_THAT(above->errors, SizeIs(2));
    EXPECT_THAT(network->monitors, IsEmpty());
}

TEST_F(flute_manager, a_download_stopped_by_its_first_handover_takes_none_of_its_other_tois)
{
    // The packets that wait for the first TOI are handed over as the download starts; the handler stops the download,
    // or the whole session, before the second TOI is taken. Nothing of the download may stay behind to take the
    // packets of a later download of its element.
    for (const bool whole_session : {false, true}) {
        tune(session, {channel});
        receive({packet(5, "a"), packet(6, "b")});
        above->on_packets = [&] {
            above->on_packets = nullptr;
            if (whole_session)
                manager->stop_session(session);
            else
                manager->stop_object_download(element_of(1, session, {5, 6}));
        };
        download(1, session, {5, 6});
        EXPECT_THAT(above->calls, ElementsAre("1:a"));
        above->calls.clear();

        tune(session, {channel});
        receive({packet(6, "c")});
        EXPECT_THAT(above->calls, IsEmpty()) << "no download runs";
        const auto later = std::make_shared<upper_layers>();
        EXPECT_TRUE(manager->start_object_download(element_of(1, session, {6}), later));
        EXPECT_THAT(later->calls, ElementsAre("1:c")) << (whole_session ? "session" : "download");
        manager->stop_session(session);
    }
}

TEST_F(flute_manager, nothing_runs_or_remains_after_stop)
{
    tune(session, {channel});
    download(1, session, {5});
    network->receive(channel, batch_of({packet(5, "X")}));
    clock.jump(1s);

    const capturing_log log(ozu::log_tag::fdc_ddf);
    manager->stop();
    manager->unregister_notification();
    clock.advance(5s);
    EXPECT_FALSE(log.contains("processing deletion timer event"));
    EXPECT_THAT(above->calls, IsEmpty());
    EXPECT_THAT(network->monitors, IsEmpty());
    EXPECT_EQ(above.use_count(), 1);

    create_manager(network);
    EXPECT_FALSE(manager->stop_session(session));
}

TEST_F(flute_manager, receives_real_multicast_on_every_channel_until_transmission_stops)
{
    const auto sources = std::make_shared<ozu::FDMCastSourceManager>(nullptr, loop);
    sources->init();
    create_manager(sources);
    tune(session, {channel, other_channel}, loopback_index());
    download(1, session, {5});

    send_multicast(address_of("239.1.1.1", 4001), {packet(5, "X")});
    send_multicast(channel, {packet(5, "X", tsi + 1), packet(5, "a")});
    ASSERT_TRUE(loop->run_until([&] { return !above->calls.empty(); }));
    send_multicast(other_channel, {packet(5, "b")});
    send_multicast(other_channel, fdt_packets(tsi, 1, r12_fdt));
    ASSERT_TRUE(loop->run_until([&] { return above->calls.size() > 1 && !above->instances.empty(); }));
    EXPECT_THAT(above->calls, ElementsAre("1:a", "1:b"));
    EXPECT_EQ(above->instances[0].files.at(0).channel, other_channel);

    EXPECT_TRUE(manager->session_transmission_stop(session));
    EXPECT_TRUE(wait_until([] { return sockets_on_port(4000) + sockets_on_port(4002) == 0; }));
}

} // namespace
} // namespace fdc::flute

/*
 * Tests the logger that forwards diagnostic packets to the modem, and above all which packet ids
 * it lets through. The fixture joins the logger to a real link object over a fake modem, so a
 * wanted list travels from the modem through the link to the logger. A manual clock drives both
 * the queued work and the repeated requests for that list. The tests cover filtering, its cost in
 * time and memory, the length limit and the behaviour without a link.
 */
#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "control/platform_services/kordi_logger.h"
#include "foundation/common/csw/logging/log_events.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

namespace ozu {
namespace {

using namespace std::chrono_literals;
using request = test::fake_modem::request;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

/// The logger on a real modem link, whose modem does not say by itself which packets it wants.
struct KordiLogger : testing::Test
{
    KordiLogger()
    {
        // The fake leaves the logger's request for ids unanswered, so the wanted list changes only
        // when a test calls modem_wants.
        modem->ignore(request::log_packet_ids);
        auto factory = std::make_shared<embms_service_factory>(nullptr, nullptr);
        // The modem has to be registered and the factory set before the link is initialised and
        // started below.
        factory->register_embms_service_interface(0, modem);
        manager.embms_service_factory = factory;
        manager.embms = link;
        link->init();
        link->start({});
        link->enable();
    }

    ~KordiLogger() override { modem->disconnect(); }

    void start()
    {
        logger.init();
        logger.start({});
        // Advancing by zero runs what is due now without using up any of the request period, which
        // the timing test counts from here.
        clock.advance(0s);
    }

    void modem_wants(const std::vector<std::int32_t>& ids)
    {
        modem->link()->activeLogPacketIDsResponse(ids);
        // The list is delivered through queued work, so without this step a test would still see
        // the former filter.
        clock.advance(0s);
    }

    /// Which of the ids 0 to 19 get through.
    std::vector<std::uint32_t> passing_ids()
    {
        // Packets of earlier probes are dropped first, so the ids gathered below come from this
        // call alone.
        modem->forget();
        for (std::uint16_t id = 0; id < 20; ++id) {
            logger.log_packet(id, "packet");
        }
        std::vector<std::uint32_t> ids;
        for (const auto& packet : modem->seen().log_packets) {
            ids.push_back(packet.first);
        }
        return ids;
    }

    test::manual_clock clock;
    test::fake_params_manager params;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_modem> modem = std::make_shared<test::fake_modem>();
    std::shared_ptr<EmbmsManagerImpl> link =
        std::make_shared<EmbmsManagerImpl>(&manager, test::manual_loop::create(), nullptr);
    // Declared last, the logger is destroyed first, while the manager it points to is still alive.
    logging::kordi_logger logger{&manager, nullptr};
};

TEST_F(KordiLogger, EveryKnownPacketPassesUntilTheModemChooses)
{
    EXPECT_THAT(passing_ids(), IsEmpty());
    start();
    // Id 19 is missing because it is not a known packet, although the modem has made no choice
    // yet.
    EXPECT_THAT(passing_ids(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18));
    // An empty list is a choice too and blocks everything, unlike having received no list.
    modem_wants({});
    EXPECT_THAT(passing_ids(), IsEmpty());
    modem_wants({5});
    EXPECT_THAT(passing_ids(), ElementsAre(5));
    logger.reset();
    EXPECT_THAT(passing_ids(), IsEmpty());
}

TEST_F(KordiLogger, APacketCostsTheSameBesideALongWantedList)
{
    start();
    // Cut to 16 bits, 65,541 would become 5 and wrongly pass. The repeated 9 must not send its
    // packet twice.
    modem_wants({70'000, -1, 9, 9, 65'541, 3});
    EXPECT_THAT(passing_ids(), ElementsAre(3, 9)) << "no id past 16 bits stands for one within them";

    const auto seconds_of_packets = [&](std::int32_t wanted) {
        std::vector<std::int32_t> ids;
        for (std::int32_t id = 0; id < wanted; ++id)
            ids.push_back(id);
        modem_wants(ids);
        modem->forget();
        const double began = test::thread_processor_seconds();
        // The probe uses the last id of the list, the worst place for a search from the front.
        for (int packet = 0; packet < 200; ++packet)
            logger.log_packet(static_cast<std::uint16_t>(wanted - 1), "packet");
        // Processor time of this thread is measured, so waiting and other threads don't count
        // towards the cost.
        const double seconds = test::thread_processor_seconds() - began;
        EXPECT_EQ(modem->seen().log_packets.size(), 200U);
        modem->forget();
        return seconds;
    };
    // Sixty-four times the ids: a walk of the list costs some 60 times as much.
    const test::compared_costs costs = test::costs_within(
        4, 0.002, [&] { return seconds_of_packets(1'024); }, [&] { return seconds_of_packets(65'536); }, 5);
    EXPECT_TRUE(costs.within) << costs << ", beside 65,536 wanted ids and 1,024";
}

TEST_F(KordiLogger, TheModemsListInAnyOrderWantsEachIdItNamesAndNoOther)
{
    start();
    // The list is unsorted and holds a duplicate, a negative id and two ids beyond 16 bits. The
    // ids probed below are mostly direct neighbours of wanted ones, so an error by one place would
    // show. Once named, an id such as 64 passes although it lies beyond 0 to 18.
    modem_wants({65'535, 64, 18, 3, -5, 3, 0, 70'000, 63, 65'536});
    const auto passes = [&](std::uint16_t id) {
        modem->forget();
        logger.log_packet(id, "packet");
        return !modem->seen().log_packets.empty();
    };
    for (const std::uint16_t id : {0, 3, 18, 63, 64, 65'535})
        EXPECT_TRUE(passes(id)) << id;
    for (const std::uint16_t id : {1, 2, 17, 19, 62, 65, 127, 65'534})
        EXPECT_FALSE(passes(id)) << id;
}

TEST_F(KordiLogger, AnUpdateOfTheWholeListAllocatesAsOftenHoweverLongItIsAndHoldsEachIdOnce)
{
    start();
    const auto update_of = [&](std::int32_t count) {
        std::vector<std::int32_t> ids;
        // The ids come in descending order, so the logger can't count on a sorted list.
        for (std::int32_t id = count - 1; id >= 0; --id)
            ids.push_back(id);
        modem_wants({});
        csw::logging::log_events::get_instance()->drop_waiting(); // so that each update's payload waits for a logger
        const std::size_t allocated = test::allocations();
        // The level in use is noted before the peak is reset, so the difference taken below is
        // what this update adds at its height, divided by the number of ids.
        const std::size_t held = test::bytes_in_use();
        test::forget_peak_bytes();
        modem_wants(ids);
        return std::pair(test::allocations() - allocated, static_cast<double>(test::peak_bytes() - held) / count);
    };
    const auto [few_allocations, few_bytes] = update_of(1'024);
    const auto [many_allocations, bytes_an_id] = update_of(65'536);
    EXPECT_LE(many_allocations, few_allocations) << "nothing grows step by step with the list";
    // At its height the update holds the list that crossed to the link's loop and its event's text, payload and the
    // payload's copy that waits for a logger: some 27 bytes an id, each piece made once at its size.
    EXPECT_LT(bytes_an_id, 30) << few_bytes << " bytes an id of 1,024";
    // The last list named the ids 0 to 65,535, so 19 passes here too, which it does not before the
    // modem chooses.
    EXPECT_EQ(passing_ids().size(), 20U);
}

TEST_F(KordiLogger, ALongPacketIsCutToTheCurrentLimit)
{
    start();
    // Exactly 1,600 bytes pass whole and the 1,601st is cut off. The limit is read for each
    // packet, so lowering it to 2 turns "def" into "de" without a restart.
    logger.log_packet(1, std::string(1600, 'a'));
    logger.log_packet(2, std::string(1600, 'b') + "c");
    params.setKORDIMessageLengthInBytes(2);
    logger.log_packet(3, "def");
    EXPECT_THAT(modem->seen().log_packets,
                ElementsAre(Pair(1, std::string(1600, 'a')), Pair(2, std::string(1600, 'b')), Pair(3, "de")));
}

TEST_F(KordiLogger, TheModemIsAskedEveryPeriodUntilReset)
{
    start();
    clock.advance(119s);
    // Two requests have been made by the end of start, and one second short of the 120-second
    // period there is still no third.
    EXPECT_EQ(modem->count(request::log_packet_ids), 2U);
    clock.advance(1s);
    EXPECT_EQ(modem->count(request::log_packet_ids), 3U);
    logger.reset();
    // This spans five periods, so a timer that survived the reset would be seen.
    clock.advance(600s);
    EXPECT_EQ(modem->count(request::log_packet_ids), 3U);
}

TEST_F(KordiLogger, WithoutAModemLinkItStartsAndSendsNothing)
{
    // The link is removed before the logger is initialised, so both init and start have to cope
    // with its absence.
    manager.embms = nullptr;
    start();
    EXPECT_EQ(logger.getState(), COMPONENT_STARTED);
    EXPECT_EQ(modem->count(request::log_packet_ids), 0U);
    EXPECT_THAT(passing_ids(), IsEmpty());
}

} // namespace
} // namespace ozu

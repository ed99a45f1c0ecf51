/*
 * Runs the middleware as a whole and checks which services it lists, in which state, and what it
 * asks of the modem. Input comes from outside: an announcement file in internal storage, area
 * reports over the modem link, and skipped time. Results are read back through the service
 * manager's lists, the listener's counters and the activations the modem has seen. The tests
 * settle the middleware or wait for a condition between a step and its check, because the effects
 * need not be there when a call returns.
 */
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/vkosal/md5.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

#include <ctime>
#include <filesystem>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// Handles are given in the order of the announcement.
constexpr std::uint32_t news_handle = 1;
constexpr std::uint32_t tv_handle = 2;
constexpr std::uint64_t news_tmgi = 0x00001100F110;
constexpr std::uint64_t tv_tmgi = 0x00002200F110;
constexpr std::uint32_t frequency = 1300;

/// Stands for a gateway.
struct requester : ServiceManagerListenerInterface
{
    void activationConfirmation(std::uint32_t service) override { confirmed = service; }
    // The comparison adds 1 for an in-band update and 0 for other kinds, so those leave the count
    // as it is.
    void mpdUpdate(mpd_update_enum kind) override { inband_mpds += kind == mpd_update_enum::inband; }

    // Zero means that nothing is confirmed yet, as the handles here start at 1. Atomic, so that a
    // test can poll it while a confirmation arrives on another thread.
    std::atomic<std::uint32_t> confirmed{0};
    std::atomic<int> inband_mpds{0};
};

class services : public testing::Test
{
protected:
    // Prepares the services only and starts nothing, so a test can still change them before they
    // are announced, as the validity test does.
    services()
    {
        news.session.tmgis = {news_tmgi};
        news.service_areas = {7, 3, 9};
        tv.session.tmgis = {tv_tmgi};
        tv.service_areas = {20};
        news.frequencies = tv.frequencies = {frequency};
    }

    void start_side_loaded()
    {
        // Has to be written before start(), and news has to come first, since the expected handles
        // 1 and 2 follow this order.
        write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news, tv})));
        start();
    }

    void start()
    {
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        manager().forwardToEmbmsManager();
        ozu.settle();
    }

    ServiceManagerInterface& manager() { return *ozu.manager().getServiceManagerInterface(); }

    /// `areas` are those of all groups, one group after the other.
    void report_areas(const SaiList& camped, const std::vector<std::uint32_t>& group_sizes, const SaiList& areas)
    {
        // The group sizes add up to the number of areas: with sizes {2, 1}, the areas {5, 3, 1}
        // split into {5, 3} and {1}.
        ozu.modem->link()->saiNotification(camped, group_sizes, areas);
        ozu.settle();
    }

    /// Of every listed service, by handle.
    std::map<std::uint32_t, ServiceAvailabilityState> availability()
    {
        // A service in neither list gets no entry, so a count of 0 means unlisted. The map sorts
        // by handle, which lets the tests expect news before tv.
        std::map<std::uint32_t, ServiceAvailabilityState> states;
        for (const auto& list : {manager().fetchFdServiceListInfo(), manager().fetchStreamingServiceListInfo()}) {
            for (const auto& [handle, service] : list->services)
                states[handle] = service.availabilityState;
        }
        return states;
    }

    broadcaster::service news = broadcaster::file_service("news", 1);
    broadcaster::service tv = broadcaster::dash_service("tv", 2);
    const std::shared_ptr<requester> gateway = std::make_shared<requester>();
    // Declared last and so destroyed first, while the gateway and the services still exist.
    middleware ozu;
};

TEST_F(services, are_listed_with_the_availability_of_their_areas)
{
    start_side_loaded();
    EXPECT_THAT(availability(), ElementsAre(Pair(news_handle, VALID), Pair(tv_handle, VALID)));
    EXPECT_EQ(manager().fetchFdServiceListInfo()->services.at(news_handle).description._serviceId, news.id);
    EXPECT_EQ(manager().fetchStreamingServiceListInfo()->services.at(tv_handle).description._serviceId, tv.id);

    // News has areas 7, 3 and 9, of which 9 is camped on and 3 is in the first group. Area 20 of
    // tv appears nowhere, so tv stays VALID.
    report_areas({9, 5}, {2, 1}, {5, 3, 1});
    EXPECT_THAT(availability(), ElementsAre(Pair(news_handle, AVAILABLE), Pair(tv_handle, VALID)));
    // A new report replaces the one before: without 9 and 3, news falls back to VALID.
    report_areas({20}, {1}, {20});
    EXPECT_THAT(availability(), ElementsAre(Pair(news_handle, VALID), Pair(tv_handle, AVAILABLE)));
}

TEST_F(services, share_one_bearer_until_the_last_requester_frees_it)
{
    start_side_loaded();
    report_areas({9, 5}, {2, 1}, {5, 3, 1});
    const auto other_gateway = std::make_shared<requester>();
    const std::uint32_t first = manager().addListener(gateway);
    const std::uint32_t second = manager().addListener(other_gateway);

    // No service has handle 99, so the activation is refused.
    EXPECT_FALSE(manager().activate(99, first));
    ASSERT_TRUE(manager().activate(news_handle, first));
    ASSERT_TRUE(manager().activate(news_handle, second));
    // Both confirmations must be in before the activations are counted, or a second one could
    // still be on its way.
    ASSERT_TRUE(
        wait_until([&] { return gateway->confirmed == news_handle && other_gateway->confirmed == news_handle; }));
    const auto activations = ozu.modem->seen().activations;
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].tmgi, news_tmgi);
    // Not the announced order 7, 3, 9: the camped area 9 comes first, then 3 from the reported
    // groups, then 7, which was not reported.
    EXPECT_THAT(activations[0].sais, ElementsAre(9, 3, 7));
    EXPECT_THAT(activations[0].frequencies, ElementsAre(frequency));

    // The second requester still holds the service, so its TMGI must stay active on the modem.
    EXPECT_TRUE(manager().deactivate(news_handle, first));
    ozu.settle();
    EXPECT_THAT(ozu.modem->active_tmgis(), ElementsAre(news_tmgi));
    EXPECT_TRUE(manager().deactivate(news_handle, second));
    ozu.settle();
    EXPECT_THAT(ozu.modem->active_tmgis(), IsEmpty());
    EXPECT_FALSE(manager().isServiceTmgiActivated(news_handle));
}

TEST_F(services, outlast_the_process_without_their_announcement)
{
    start_side_loaded();
    ozu.end_process();
    // With the file gone before the second start, the services and their handles can only come
    // from what the first run kept.
    std::filesystem::remove(ozu.internal("sa_ota.txt"));

    start();
    report_areas({20}, {1}, {20});
    EXPECT_THAT(availability(), ElementsAre(Pair(news_handle, VALID), Pair(tv_handle, AVAILABLE)));
}

TEST_F(services, are_announced_through_what_the_announcement_capture_calls)
{
    // No announcement file is written first, so the services listed later can only come from the
    // captured one.
    start();
    const auto discovery = std::dynamic_pointer_cast<sd_announcement_manager_interface>(ozu.manager().get_sd_manager());
    ASSERT_TRUE(discovery);
    const std::string path = ozu.internal("captured.txt");
    write_file(path, multipart(broadcaster::fragments_of({news, tv})));
    EXPECT_TRUE(discovery->processMultipartMimeUpdate(path));
    ozu.settle();
    EXPECT_THAT(availability(), ElementsAre(Pair(news_handle, VALID), Pair(tv_handle, VALID)));
    EXPECT_TRUE(discovery->getEventScheduler()->isThereEventScheduledWithGivenName("FileCleanupTimerEvent"));
    EXPECT_FALSE(discovery->isAnnouncementServiceExists());
}

TEST_F(services, come_and_go_with_their_validity)
{
    // Taken before the start, so the time the start takes counts towards the window of 120 to 240
    // seconds. The skips land at about 125, inside it, and 245, past its end, each with some 5
    // seconds to spare.
    const std::uint64_t now = std::time(nullptr);
    news.valid_from = now + 120;
    news.valid_until = now + 240;
    start_side_loaded();
    EXPECT_EQ(availability().count(news_handle), 0u);
    ozu.skip_time(125s);
    EXPECT_EQ(availability().count(news_handle), 1u);
    ozu.skip_time(120s);
    EXPECT_THAT(availability(), ElementsAre(Pair(tv_handle, VALID)));
}

TEST_F(services, pass_an_inband_mpd_on_to_their_listeners)
{
    start_side_loaded();
    // Listening is enough to be told of the update; the service is never activated here.
    manager().addListener(gateway);
    const std::string envelope =
        broadcaster::inband_envelope_of({broadcaster::mpd_fragment(tv.mpd_uri(), "<MPD/>")}).body;
    const std::string path = ozu.internal("inband.xml");
    write_file(path, envelope);

    // The digest is taken over the same string that was written to the file, so the two agree.
    ozu.manager().get_sd_manager()->processInbandUpdate(tv_handle, path, "inband.xml", md5_to_hex(md5_of(envelope)), {},
                                                        {});
    ozu.settle();
    EXPECT_EQ(gateway->inband_mpds, 1);
    // The file handed over is gone once the update has been processed.
    EXPECT_FALSE(path_exists(path));
}

} // namespace
} // namespace ozu::test

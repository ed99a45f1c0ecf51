/*
 * Drives the state monitor through the real listener and notifiers and checks the options it
 * publishes. A notice goes from the listener to a notifier and on to the monitor, which tells its
 * observers when an option changes. The fixture is also the monitor's manager: a new cell given to
 * the monitor comes back through `networkStateUpdate`, which runs the roaming detection and feeds
 * the result into the same path.
 */
#include "manager/interface/ozu_manager_interface.h"
#include "manager/roaming/ozu_manager_roaming_detection.h"
#include "manager/roaming/ozu_manager_unicastRequestOption_observer.h"
#include "manager/roaming/ozu_state_monitor_impl.h"
#include "manager/roaming/state_notifiers.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

#include <thread>

namespace ozu::test {
namespace {

using csw::base::concat;
using testing::ElementsAre;
using testing::IsEmpty;

/// The monitor behind the real listener and notifiers, in a manager that knows only about the network.
class state_monitor : public testing::Test, public ozu_manager_interface
{
protected:
    /// Writes down what the monitor publishes, which it does under its lock.
    struct scribe : csw::patterns::Observer<unicastRequestOption>,
                    csw::patterns::Observer<announcementFileCaptureOption>,
                    csw::patterns::Observer<recaptureAnnouncementFile>
    {
        void update(const unicastRequestOption& option) override { lines.push_back(concat("unicast ", option)); }
        void update(const announcementFileCaptureOption& option) override
        {
            lines.push_back(concat("capture ", option));
        }
        void update(const recaptureAnnouncementFile& at) override { lines.push_back(concat("recapture ", at.time)); }

        // Has no lock of its own and relies on the monitor's, so it may be read only while no
        // other thread sends notices.
        std::vector<std::string> lines;
    };

    state_monitor()
    {
        const auto coverage_notifier = std::make_shared<ozu_manager_broadcastcoverage_state_notificationHandler>();
        coverage_notifier->registerMonitor(monitor);
        roaming_notifier->registerMonitor(monitor);
        listener.setBroadCastCoverageStateNotificationHandler(coverage_notifier);
        listener.setRoamingStateNotificationHandler(roaming_notifier);
        // One scribe observes the three kinds of option, so `lines` also shows their order
        // relative to each other.
        monitor->registerUnicastEnableNotificationMonitor(observer);
        monitor->registerAnnouncementFileCaptureAvailabilityNotificationMonitor(observer);
        monitor->registerReCaptureAnnouncementFileNotificaitonMointor(observer);
        // The home networks are thus "00101" and "00102"; the tests use cells that begin with 262
        // as foreign ones.
        params.setConfiguredPLMNList({{1, 1}, {1, 2}});
    }

    /// Since the last call.
    std::vector<std::string> published() { return std::exchange(observer->lines, {}); }

    void networkStateUpdate(const std::string& cell, bool roams, bool wifi, bool lte) override
    {
        // The flags are written as digits: "00102 001" means not roaming, no Wi-Fi, LTE.
        updates.push_back(concat(cell, " ", roams, wifi, lte));
        params.setCurrentCellPLMN(cell);
        roaming_state plmn_state = UNKNOWN_NETWORK_STATE;
        listener.roamingNotification(
            ozu_manager_roaming_detection().determineTheRoamingState(cell, roams, wifi, plmn_state));
        // Comes after the roaming notice, so a return home is published in two steps. The notice
        // gives "unicast 1" and "capture 3", since the flag still says foreign; clearing the flag
        // then gives "capture 2". `plmn_state` is used here because it shows a foreign network
        // even when Wi-Fi keeps the roaming state at home.
        monitor->setRoamingStateGivenByOSPlatform(plmn_state == OUT_OF_NETWORK);
    }

    void handleUnicastRequestOptionNotification(uint32_t option) override { unicast_options.push_back(option); }

    // Recapture times count from this 1000: 1180 with the interval left as it is, 1600 once it is
    // set to 600.
    manual_clock clock{1000};
    fake_params_manager params;
    std::shared_ptr<scribe> observer = std::make_shared<scribe>();
    std::shared_ptr<ozu_state_monitor_impl> monitor = std::make_shared<ozu_state_monitor_impl>(*this);
    std::shared_ptr<ozu_manager_roamingstate_notificationHandler> roaming_notifier =
        std::make_shared<ozu_manager_roamingstate_notificationHandler>();
    ozu_manager_servicemanagerlistener listener;
    std::vector<std::string> updates; ///< the cell, then the roaming, Wi-Fi and LTE flags
    std::vector<uint32_t> unicast_options;

private:
    void setDeviceSIMInformationExtractorInterfacePointer(ozu_devicesim_information_extractor_interface*) override {}
    void setDeviceInformationInterfacePointer(device_information_interface*) override {}
    void clearTheEntireOZUPersistanceDataStorage(const std::string&) override {}
    bool initialize(const init_params&) override { return false; }
    bool startup() override { return false; }
    bool shutdown() override { return false; }
    OzuStateEnum getCurrentState() override { return OzuStateEnum::STARTED; }
    uint32_t getFailedStateReason() override { return 0; }
    bool isSIMPLMNConfigured(const std::string&) override { return false; }
    void updateMountPoints(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    uint32_t get_ozi_port() override { return 0; }
    void jsonMessageToOZU(const std::string&) override {}
    uint32_t getHttpRetryAttempts() override { return 0; }
    uint32_t getHttpConnectionTimeout() override { return 0; }
    uint32_t getHttpRetryIntervalFactor() override { return 0; }
    std::string getNetworkConstraintForADP() override { return {}; }
    std::shared_ptr<bc_dash_gateway> getBcDashGateway() override { return {}; }
    std::shared_ptr<EmbmsManagerImpl> getEmbmsManager() override { return {}; }
    std::shared_ptr<telephony> getTelephonyComponent() override { return {}; }
    std::shared_ptr<reception_reporting> getReceptionReporting() override { return {}; }
    std::shared_ptr<ConsumptionReporting> getConsumptionReporting() override { return {}; }
    std::shared_ptr<fd_gateway> getFdGateway() override { return {}; }
    std::shared_ptr<FileRepair> getFileRepair() override { return {}; }
    std::shared_ptr<logging::kordi_logger> getKordiLogger() override { return {}; }
    std::shared_ptr<fd_gateway> getFdGatewayComponent() override { return {}; }
};

TEST_F(state_monitor, publishes_an_option_when_roaming_or_coverage_changes_it)
{
    // The first notice publishes both options, since none has been told before.
    listener.roamingNotification(IN_NETWORK);
    EXPECT_THAT(published(), ElementsAre("unicast 1", "capture 2"));
    listener.roamingNotification(IN_NETWORK);
    // An unknown state does not replace the known one, so nothing is published.
    listener.roamingNotification(UNKNOWN_NETWORK_STATE);
    listener.broadcastCoverageNotification(IN_COVERAGE);
    EXPECT_THAT(published(), IsEmpty());

    listener.broadcastCoverageNotification(OUT_OF_COVERAGE);
    EXPECT_THAT(published(), ElementsAre("capture 3"));
    // Roaming outranks coverage: capture goes to 1, although the device is also out of coverage.
    listener.roamingNotification(OUT_OF_NETWORK);
    EXPECT_THAT(published(), ElementsAre("unicast 2", "capture 1"));

    // Nothing is published while the device roams, but the coverage is remembered. That is why the
    // return home below gives "capture 2" and not "capture 3".
    listener.broadcastCoverageNotification(IN_COVERAGE);
    EXPECT_THAT(published(), IsEmpty());
    listener.roamingNotification(IN_NETWORK);
    EXPECT_THAT(published(), ElementsAre("unicast 1", "capture 2"));
}

TEST_F(state_monitor, only_the_coverage_states_1_to_3_mean_unicast)
{
    // The values alternate between the two sides, so each must publish a line: 0, 7 and 4 give
    // capture 2, while 2 and 3 give capture 3. 0 and 4 lie just outside the range. Roaming is
    // never reported, so no unicast line appears.
    for (const uint32_t state : {0, 2, 7, 3, 4}) {
        listener.broadcastCoverageNotification(bc_coverage_state_enum{state});
    }
    EXPECT_THAT(published(), ElementsAre("capture 2", "capture 3", "capture 2", "capture 3", "capture 2"));
}

TEST_F(state_monitor, a_device_that_comes_home_returns_to_broadcast_capture)
{
    networkStateUpdate("26201", true, false, true);
    EXPECT_THAT(published(), ElementsAre("unicast 2", "capture 1"));
    networkStateUpdate("00101", false, false, true);
    EXPECT_THAT(published(), ElementsAre("unicast 1", "capture 3", "capture 2"));

    // With Wi-Fi the roaming state never changes, but the foreign network's announcement is not taken.
    networkStateUpdate("26201", true, true, true);
    EXPECT_THAT(published(), ElementsAre("capture 3"));
    networkStateUpdate("00101", false, true, true);
    EXPECT_THAT(published(), ElementsAre("capture 2"));
}

TEST_F(state_monitor, a_cell_of_a_new_network_is_reported_once_and_brings_a_recapture)
{
    // This is the first cell the monitor hears of. It matches {1, 2}, so the device is at home and
    // a recapture is due at 1000 + 180.
    monitor->update(std::string("00102"));
    EXPECT_THAT(published(), ElementsAre("unicast 1", "capture 2", "recapture 1180"));

    // None of these is a new network: the same cell again, the same network with a three-digit
    // second part, a cell with a letter in it, and an empty one.
    for (const std::string cell : {"00102", "001002", "00A03", ""}) {
        monitor->update(cell);
    }
    EXPECT_THAT(published(), IsEmpty());
    EXPECT_THAT(updates, ElementsAre("00102 001"));
}

TEST_F(state_monitor, a_new_cell_brings_no_recapture_while_the_device_roams_there)
{
    networkStateUpdate("26201", true, false, true);
    // Drops the lines of the set-up, so that the next check sees just what the new cell brings.
    published();

    monitor->update(std::string("26202"));
    // The manager still hears of the new cell, with the roaming flag set, but the device stays
    // foreign and no option changes.
    EXPECT_EQ(updates.back(), "26202 101");
    EXPECT_THAT(published(), IsEmpty());

    params.setRegionChangeAnnouncementFileCaptureIntervalInSeconds(600);
    monitor->update(std::string("00101"));
    // The recapture comes last, after the options that the change of network brought: 1000 + 600.
    EXPECT_THAT(published(), ElementsAre("unicast 1", "capture 3", "capture 2", "recapture 1600"));
}

TEST_F(state_monitor, after_notices_from_three_threads_the_last_options_are_those_in_force)
{
    // Even rounds say away and odd rounds say home. The last round is 1999, so each thread ends at
    // home whatever the interleaving, and the final options can be foretold.
    const auto flap = [](auto notice) {
        // Copies `notice`, because the parameter of `flap` is gone by the time the thread runs.
        return std::thread([notice] {
            for (int round = 0; round < 2000; ++round) {
                notice(round % 2 == 0);
            }
        });
    };
    const auto roaming = [&](bool away) { listener.roamingNotification(away ? OUT_OF_NETWORK : IN_NETWORK); };
    std::thread threads[] = {flap(roaming), flap(roaming), flap([&](bool away) {
                                 listener.broadcastCoverageNotification(away ? OUT_OF_COVERAGE : IN_COVERAGE);
                                 monitor->setRoamingStateGivenByOSPlatform(away);
                             })};
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::map<char, std::string> last; // by the option's initial
    for (const std::string& line : published()) {
        // Two equal lines in a row for one option would mean that it was published without a
        // change, or that two updates overtook each other. The first line is compared with an
        // empty string and so passes.
        ASSERT_NE(std::exchange(last[line[0]], line), line);
    }
    EXPECT_EQ(last['u'], "unicast 1");
    EXPECT_EQ(last['c'], "capture 2");
    // The notifier and the monitor each keep a roaming state. Were notices passed on in another
    // order than the notifier took them, the two could differ for good.
    EXPECT_EQ(monitor->getRoamingState(), roaming_notifier->getRoamingState());
}

TEST_F(state_monitor, the_unicast_option_reaches_the_manager_on_its_loop)
{
    // The loop runs its work only when told to, which separates the notice from its delivery.
    const auto loop = manual_loop::create();
    monitor->registerUnicastEnableNotificationMonitor(
        std::make_shared<ozu_manager_unicastRequestOption_observer>(*this, loop));
    listener.roamingNotification(OUT_OF_NETWORK);
    listener.roamingNotification(IN_NETWORK);
    EXPECT_THAT(unicast_options, IsEmpty());
    loop->run();
    // Both options arrive in the order of the notices; the later one does not replace the one
    // still waiting.
    EXPECT_THAT(unicast_options, ElementsAre(2, 1));
}

TEST(service_manager_listener, drops_a_notice_that_has_no_notifier)
{
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
    ozu_manager_servicemanagerlistener listener;
    listener.roamingNotification(IN_NETWORK);
    listener.broadcastCoverageNotification(IN_COVERAGE);
    // One line for each notice, as neither notifier was set.
    EXPECT_EQ(log.count("[NIL_POINTER]"), 2U);
}

} // namespace
} // namespace ozu::test

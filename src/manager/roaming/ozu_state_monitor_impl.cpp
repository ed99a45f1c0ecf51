/*
 * Derives from roaming, coverage and platform reports whether unicast requests are enabled and how
 * announcement files are captured, and tells observers when a decision changes. Each of these
 * reports is compared with the stored state, stored if new, and followed by a fresh decision that
 * is compared with the last one published, all under one mutex. Cell changes take a separate path:
 * they are reported to the manager and, while in network, lead to a timed request to capture the
 * announcement file again.
 */
#include "manager/roaming/ozu_state_monitor_impl.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"
#include "manager/interface/ozu_manager_interface.h"
#include "manager/roaming/ozu_manager_roaming_detection.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

constexpr char cell_update[] = "Update(std::string& aEMBMSCellGlobalID)";

// Falls back to 0 without a parameters manager, which makes the recapture due at the current time
// instead of cancelling it.
std::uint32_t getRegionChangeAnnouncementFileCaptureIntervalInSeconds()
{
    std::uint32_t seconds = 0;
    if (const OzuParamsManager* const params = OzuParamsManager::getInstance()) {
        seconds = params->getRegionChangeInterval();
    } else {
        OZU_ERROR(logger, "[NIL_POINTER] getRegionChangeAnnouncementFileCaptureIntervalInSeconds myParamsMgr is  nil");
    }
    OZU_DEBUG(logger, "getRegionChangeAnnouncementFileCaptureIntervalInSeconds  is  ", seconds);
    return seconds;
}

std::uint64_t getCurrentTimeInUnixFormatSeconds()
{
    const auto seconds = static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
    OZU_DEBUG(logger, "getCurrentTimeInUnixFormatSeconds ", seconds);
    return seconds;
}

// Without a parameters manager the result is a default PLMNData, and reportChangedCell compares
// the new cell with that.
PLMNData getCurrentCellPLMN()
{
    OZU_DEBUG(logger, "getCurrentCellPLMN() invoked");
    PLMNData cell;
    if (const OzuParamsManager* const params = OzuParamsManager::getInstance()) {
        OZU_DEBUG(logger, "getCurrentCellPLMN() getting the current cell plmn");
        cell = params->getCurrentCellPLMN();
    } else {
        OZU_ERROR(logger, "[NIL_POINTER] myParamsManager is nil. Hence not getting the cell plmn ");
    }
    OZU_DEBUG(logger, "getCurrentCellPLMN() Leaving with PLMNData: MCC - ", cell.mcc, " MNC - ", cell.mnc);
    return cell;
}

} // namespace

// The manager's wiring attaches its observer here before it registers the service manager
// listener, so the first roaming report already finds someone to tell.
void ozu_state_monitor_impl::registerUnicastEnableNotificationMonitor(observer<unicastRequestOption> monitor)
{
    OZU_DEBUG(logger, "registerUnicastEnableNotificationMonitor() invoked  ");
    myUnicastRequestOptionSubject.attach(std::move(monitor));
    OZU_DEBUG(logger, "registerUnicastEnableNotificationMonitor() leaving  ");
}

void ozu_state_monitor_impl::registerAnnouncementFileCaptureAvailabilityNotificationMonitor(
    observer<announcementFileCaptureOption> monitor)
{
    OZU_DEBUG(logger, "registerAnnouncementFileCaptureAvailabilityNotificationMonitor() invoked  ");
    myAnnouncementFileCaptureOptionSubject.attach(std::move(monitor));
    OZU_DEBUG(logger, "registerAnnouncementFileCaptureAvailabilityNotificationMonitor() leaving  ");
}

void ozu_state_monitor_impl::registerReCaptureAnnouncementFileNotificaitonMointor(
    observer<recaptureAnnouncementFile> monitor)
{
    OZU_DEBUG(logger, "registerReCaptureAnnouncementFileNotificaitonMointor() invoked  ");
    myReCaptureAnnouncementFileSubject.attach(std::move(monitor));
    OZU_DEBUG(logger, "registerReCaptureAnnouncementFileNotificaitonMointor() leaving  ");
}

void ozu_state_monitor_impl::update(const roaming_state& state)
{
    OZU_DEBUG(logger, "Update(roaming_state) - Invoked with value  ", state);
    // Held from the comparison through to the notifications, so that a roaming, coverage or
    // platform report cannot slip in between a decision and its publication. Observers therefore
    // run with the lock held and must not wait for another thread that needs it; the unicast
    // observer only posts to a loop.
    const csw::base::scope_lock lock(_decisionMutex);
    OZU_DEBUG(logger, "handleRoamingStateNotification() Invoked with state  ", state);
    // A repeated state ends here, without a new decision or notice.
    if (state != myRoamingState) {
        OZU_DEBUG(logger, "isThereChangeInRoamingState() - The Roaming state has changed  ");
        handleRoamingStateNotification(state);
    } else {
        OZU_DEBUG(logger,
                  "handleRoamingStateNotification - The Roaming state received is same as the current Roaming state  ");
    }
    OZU_DEBUG(logger, "handleRoamingStateNotification() leaving  ");
}

void ozu_state_monitor_impl::handleRoamingStateNotification(roaming_state state)
{
    OZU_DEBUG(logger, "handleRoamingStateNotification - The Roaming state has changed  ");
    OZU_DEBUG(logger, "setRoamingState() - Invoked with value  ", state);
    // Must be stored before the options are worked out, because both getters read the member and
    // not the parameter.
    myRoamingState = state;

    // A change of state need not change the option. Going from UNKNOWN_NETWORK_STATE to IN_NETWORK
    // gives enabled both times, so nothing is sent if enabled was the last value published. Going
    // to OUT_OF_NETWORK gives disabled, which is sent.
    if (const auto option = getUnicastRequestFeatureAvailability(); option != theUnicastFeatureAvailability) {
        OZU_DEBUG(logger, "handleRoamingStateNotification - notifyUnicastEnableOptionToAllObservers with value  ",
                  option);
        notifyUnicastEnableOptionToAllObservers(option);
    } else {
        OZU_DEBUG(logger, "handleRoamingStateNotification - There is no change in the  theUnicastFeatureAvailability "
                          "value. Hence not sending the notification to its observers");
    }

    // Decided separately from the unicast option, so one roaming change may publish both, one or
    // neither. The test is that of publishChangedCaptureOption, with a log entry for the unchanged
    // case.
    if (const auto option = getAnnouncementFileCaptureFeatureAvailability();
        option != theAnnouncementFileCaptureFeatureAvailability) {
        OZU_DEBUG(logger,
                  "handleRoamingStateNotification - notifyAnnouncementFileCaptureOptionToAllObservers with value  ",
                  option);
        notifyAnnouncementFileCaptureOptionToAllObservers(option);
    } else {
        OZU_DEBUG(
            logger,
            "handleRoamingStateNotification - There is no change in the  theAnnouncementFileCaptureFeatureAvailability "
            "value. Hence not sending the notification to its observers");
    }
}

// Coverage affects only the capture option, so the unicast option is not looked at here.
void ozu_state_monitor_impl::update(const bc_coverage_state_enum& state)
{
    OZU_DEBUG(logger, "Update(bc_coverage_state_enum) - Invoked with value  ", state);
    const csw::base::scope_lock lock(_decisionMutex);
    OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification() Invoked with state  ", state);
    if (state != myBroadCastCoverageState) {
        OZU_DEBUG(logger, "isThereChangeInBroadCastCoverageState() - The Coverage state has changed  ");
        handleBroadCastCoverageStateNotification(state);
    } else {
        OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification - The Coverage state received is same as the "
                          "current Coverage state  ");
    }
    OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification() leaving  ");
}

void ozu_state_monitor_impl::handleBroadCastCoverageStateNotification(bc_coverage_state_enum state)
{
    OZU_DEBUG(logger, "handleBroadCastCoverageStateNotification - The Coverage state has changed  ");
    OZU_DEBUG(logger, "setCurrentBroadCastCoverageState() - Invoked with value  ", state);
    myBroadCastCoverageState = state;
    // The new coverage may make no difference. Out of network the option is off either way, and
    // with the platform reporting roaming it is unicast either way.
    publishChangedCaptureOption();
}

void ozu_state_monitor_impl::setRoamingStateGivenByOSPlatform(bool roaming)
{
    OZU_DEBUG(logger, "setRoamingStateGivenByOSPlatform() - Invoked with value  ", roaming);
    const csw::base::scope_lock lock(_decisionMutex);
    // exchange() stores the new flag and returns the former one in a single step, so a repeated
    // value publishes nothing. The flag feeds only the capture option in this class; the unicast
    // option depends on the overall roaming state.
    if (myRoamingStateGivenByOSPlatform.exchange(roaming) != roaming) {
        publishChangedCaptureOption();
    }
}

// Only a definite OUT_OF_NETWORK disables unicast; an unknown state leaves it enabled.
unicastRequestOption ozu_state_monitor_impl::getUnicastRequestFeatureAvailability() const
{
    if (myRoamingState == OUT_OF_NETWORK) {
        OZU_DEBUG(logger, "getUnicastRequestFeatureAvailability() - The Roaming state is Out of Network  ");
        return unicastRequestOption::disabled;
    }
    return unicastRequestOption::enabled;
}

// The conditions are ranked: out of network turns capture off, platform roaming then forces
// unicast, and coverage is considered only when neither applies. An unknown roaming state is
// handled like being in network.
announcementFileCaptureOption ozu_state_monitor_impl::getAnnouncementFileCaptureFeatureAvailability() const
{
    // Read once, so that the test and the log entries below refer to the same value.
    const roaming_state roaming = myRoamingState;
    if (roaming == OUT_OF_NETWORK) {
        OZU_DEBUG(logger, "getAnnouncementFileCaptureFeatureAvailability() - The Roaming state is Out of Network  ");
        return announcementFileCaptureOption::off;
    }
    // Reached when the platform reports roaming although the overall state is not OUT_OF_NETWORK,
    // as happens when the cell is in the configured list or Wi-Fi is connected. Capture then uses
    // unicast even with good broadcast coverage.
    if (myRoamingStateGivenByOSPlatform) {
        OZU_DEBUG(logger,
                  "getAnnouncementFileCaptureFeatureAvailability() - The Plmn Roaming state is out Network state so "
                  "moving to unicast ",
                  roaming, ")");
        return announcementFileCaptureOption::unicast;
    }
    OZU_DEBUG(
        logger,
        "getAnnouncementFileCaptureFeatureAvailability() - The Roaming state is in Network  or unknown_network_state (",
        roaming, ")");
    if (is_out_of_coverage(myBroadCastCoverageState)) {
        OZU_DEBUG(logger, "getAnnouncementFileCaptureFeatureAvailability() - The boradcast is out of coverage  ");
        return announcementFileCaptureOption::unicast;
    }
    OZU_DEBUG(logger, "getAnnouncementFileCaptureFeatureAvailability() - The boradcast is in of coverage  ");
    return announcementFileCaptureOption::broadcast;
}

// Callers hold _decisionMutex and have stored their new input beforehand, since the decision reads
// only members.
void ozu_state_monitor_impl::publishChangedCaptureOption()
{
    const announcementFileCaptureOption option = getAnnouncementFileCaptureFeatureAvailability();
    if (option != theAnnouncementFileCaptureFeatureAvailability) {
        notifyAnnouncementFileCaptureOptionToAllObservers(option);
    }
}

void ozu_state_monitor_impl::notifyUnicastEnableOptionToAllObservers(unicastRequestOption option)
{
    OZU_DEBUG(logger, "notifyUnicastEnableOptionToAllObservers() invoked  ");
    // Recorded together with the notice, so that the next decision is compared with what observers
    // were last told. Both notify methods keep this pairing; sending without recording would
    // repeat notices or suppress needed ones.
    theUnicastFeatureAvailability = option;
    myUnicastRequestOptionSubject.notify(option);
    OZU_DEBUG(logger, "notifyUnicastEnableOptionToAllObservers() leaving  ");
}

void ozu_state_monitor_impl::notifyAnnouncementFileCaptureOptionToAllObservers(announcementFileCaptureOption option)
{
    OZU_DEBUG(logger, "notifyAnnouncementFileCaptureOptionToAllObservers() invoked  ");
    theAnnouncementFileCaptureFeatureAvailability = option;
    myAnnouncementFileCaptureOptionSubject.notify(option);
    OZU_DEBUG(logger, "notifyAnnouncementFileCaptureOptionToAllObservers() leaving  ");
}

// Handles a new serving cell. The roaming state worked out here is local and only decides about
// the recapture; myRoamingState and the two published options stay as they are.
void ozu_state_monitor_impl::update(const std::string& aEMBMSCellGlobalID)
{
    OZU_DEBUG(logger, cell_update, " - Invoked with value  ", aEMBMSCellGlobalID);
    PLMNData cell;
    const bool valid = convertGivenPLMNStringtoMCCandMNCValues(aEMBMSCellGlobalID, cell.mcc, cell.mnc);
    if (!valid) {
        // An invalid string does not end the method: the roaming state is still determined and
        // logged, but neither the manager nor the recapture observers are told.
        OZU_ERROR(logger, cell_update, " Given PLMN String is invalid . CellPLMN is ", aEMBMSCellGlobalID);
    }
    // The short circuit keeps an unparsed cell from being compared or reported. The report comes
    // before the roaming check, so the manager hears of a changed cell even while the device is
    // out of network.
    const bool changed = valid && reportChangedCell(aEMBMSCellGlobalID, cell);

    roaming_state plmn_only = UNKNOWN_NETWORK_STATE;
    const roaming_state roaming = ozu_manager_roaming_detection().determineTheRoamingState(
        aEMBMSCellGlobalID, myRoamingStateGivenByOSPlatform, myWifiConnectedState, plmn_only);
    if (roaming != IN_NETWORK) {
        OZU_DEBUG(logger, cell_update, " - For the given globalcellID ", aEMBMSCellGlobalID,
                  " The roaming state will be OUT_NETWORK. Hence not rescheduling the announcement file capture ");
    } else if (!valid) {
        OZU_DEBUG(logger, "Invalid PLMN");
    } else if (!changed) {
        OZU_DEBUG(logger, "Not triggering  regionChangeAnnouncementCapture as there is no PLMN change");
    } else {
        OZU_DEBUG(logger, cell_update, " - For the given globalcellID ", aEMBMSCellGlobalID,
                  " The roaming state will be IN_NETWORK. Hence rescheduling the announcement file capture ");
        // Reached only with a valid cell that differs from the current one and a state of
        // IN_NETWORK. Wi-Fi is enough for the last condition, even if the cell itself is a foreign
        // one.
        requestRecapture();
    }
}

bool ozu_state_monitor_impl::reportChangedCell(const std::string& cellPLMN, const PLMNData& cell)
{
    // The former cell comes from the parameters manager, and this method does not store the new
    // one there itself. The same cell reported again returns false and so also prevents a
    // recapture.
    if (cell == getCurrentCellPLMN()) {
        OZU_DEBUG(logger, cell_update, " - cellPLMN no change");
        return false;
    }
    OZU_DEBUG(logger, cell_update, " - cellPLMN changed");
    // The manager receives the platform's own roaming flag and the connection states, not the
    // verdict that the caller works out afterwards.
    myOZUManager.networkStateUpdate(cellPLMN, myRoamingStateGivenByOSPlatform, myWifiConnectedState,
                                    myLteConnectedState);
    return true;
}

void ozu_state_monitor_impl::requestRecapture()
{
    const std::uint64_t now = getCurrentTimeInUnixFormatSeconds();
    // The observers get a point in time in seconds, not a delay. With a current time of 1000000
    // and an interval of 300 they receive 1000300. The 32-bit interval is widened to 64 bits
    // before the addition, so the sum does not wrap at the 32-bit limit.
    const recaptureAnnouncementFile recapture{now + getRegionChangeAnnouncementFileCaptureIntervalInSeconds()};
    OZU_DEBUG(logger, "Notify AnnouncementFile Recapture Observer with time  ", recapture.time);
    myReCaptureAnnouncementFileSubject.notify(recapture);
}

} // namespace ozu

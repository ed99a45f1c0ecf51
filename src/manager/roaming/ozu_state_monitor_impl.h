#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "foundation/common/csw/observer.h"
#include "manager/interface/network_options.h"
#include "manager/interface/roaming_state.h"

#include <atomic>
#include <string>

namespace ozu {

class ozu_manager_interface;
struct PLMNData;

/// Turns roaming, broadcast coverage and the serving cell into three decisions: whether unicast may be used, how the
/// service announcement is captured, and when it is to be captured again. An option is published when it changes.
///
/// Any thread may call. The monitor holds its lock from a decision until it is published, so the option that an
/// observer heard last is the one in force. Lock order: a notifier, the monitor, its subjects. The manager is called
/// with no lock held, and may call back.
class ozu_state_monitor_impl : public csw::patterns::Observer<roaming_state>,
                               public csw::patterns::Observer<bc_coverage_state_enum>,
                               public csw::patterns::Observer<std::string>
{
public:
    template <typename Value>
    using observer = csw::base::shared_ptr<csw::patterns::Observer<Value>>;

    /// `manager` must outlive the last report of a cell.
    explicit ozu_state_monitor_impl(ozu_manager_interface& manager) : myOZUManager(manager) {}

    // An observer stays for good, and hears nothing until the next change.
    void registerUnicastEnableNotificationMonitor(observer<unicastRequestOption> monitor);
    void
    registerAnnouncementFileCaptureAvailabilityNotificationMonitor(observer<announcementFileCaptureOption> monitor);
    void registerReCaptureAnnouncementFileNotificaitonMointor(observer<recaptureAnnouncementFile> monitor);

    /// Publishes the unicast option before the capture option.
    void update(const roaming_state& state) override;
    void update(const bc_coverage_state_enum& state) override;

    /// The serving cell's PLMN, from the modem link. A new one goes to the manager's `networkStateUpdate` and, unless
    /// the device roams there, brings a recapture after the region change interval.
    void update(const std::string& aEMBMSCellGlobalID) override;

    /// Whether the device roams by its PLMN, Wi-Fi or not. While it does, no announcement is taken from the air.
    void setRoamingStateGivenByOSPlatform(bool roaming);

    bc_coverage_state_enum getBroadCastCoverageState() const { return myBroadCastCoverageState; }
    roaming_state getRoamingState() const { return myRoamingState; }

private:
    // These run with `_decisionMutex` held.
    void handleRoamingStateNotification(roaming_state state);
    void handleBroadCastCoverageStateNotification(bc_coverage_state_enum state);
    unicastRequestOption getUnicastRequestFeatureAvailability() const;
    announcementFileCaptureOption getAnnouncementFileCaptureFeatureAvailability() const;
    void notifyUnicastEnableOptionToAllObservers(unicastRequestOption option);
    void notifyAnnouncementFileCaptureOptionToAllObservers(announcementFileCaptureOption option);
    void publishChangedCaptureOption();

    /// Hands a cell to the manager if its network is not the current one, and returns whether it did.
    bool reportChangedCell(const std::string& cellPLMN, const PLMNData& cell);
    void requestRecapture();

    // A report of a cell comes from the modem, so LTE is up; it tells nothing of Wi-Fi.
    static constexpr bool myWifiConnectedState = false;
    static constexpr bool myLteConnectedState = true;

    ozu_manager_interface& myOZUManager;

    csw::base::mutex _decisionMutex;
    std::atomic<bc_coverage_state_enum> myBroadCastCoverageState{UNKNOWN_COVERAGE};
    std::atomic<roaming_state> myRoamingState{UNKNOWN_NETWORK_STATE};
    std::atomic<bool> myRoamingStateGivenByOSPlatform{false};

    // What was published last.
    unicastRequestOption theUnicastFeatureAvailability = unicastRequestOption::none;
    announcementFileCaptureOption theAnnouncementFileCaptureFeatureAvailability = announcementFileCaptureOption::none;

    csw::patterns::Subject<unicastRequestOption> myUnicastRequestOptionSubject;
    csw::patterns::Subject<announcementFileCaptureOption> myAnnouncementFileCaptureOptionSubject;
    csw::patterns::Subject<recaptureAnnouncementFile> myReCaptureAnnouncementFileSubject;
};

} // namespace ozu

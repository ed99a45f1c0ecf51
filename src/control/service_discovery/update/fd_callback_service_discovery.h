#pragma once

#include "control/service_discovery/update/sd_update_types.h"
#include "control/service_discovery/update/timeout_counter.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <atomic>
#include <memory>

namespace ozu {

class OzuParamsManager;
class sd_announcement_capturetimeout_handler;
class sd_announcement_manager_interface;
class sd_update_pimpl;
class sd_updateManager;
struct sd_cb_event_data;

inline constexpr char sd_capture_timeout_event[] = "CaptureOnceTimeoutEvent";
inline constexpr char sd_bootstrap_refetch_event[] = "BootstrapRefetch";

/// What the gateway tells "serviceDiscovery" of its captures of the announcement. A capture ends with the file, with
/// a file that came before, with a service error or with the time-out "CaptureOnceTimeoutEvent". A failure is
/// counted, except for service errors 1, 100 and 101, and is followed by one unicast fetch; a capture ends once, so an
/// error after its end counts for nothing. When the count reaches
/// ServiceDiscoveryNumberOfRetries the bootstrap file is fetched anew after a random delay ("BootstrapRefetch").
///
/// The gateway's notices are handed to the update manager's loop, where all the work is done. The gateway may keep
/// the callback after the update manager has gone; notices then come to nothing.
class fd_callback_ServiceDiscovery : public fd_callback_interface,
                                     public std::enable_shared_from_this<fd_callback_ServiceDiscovery>
{
public:
    fd_callback_ServiceDiscovery(const csw::base::shared_ptr<sd_announcement_manager_interface>& sd, loop_runner runner,
                                 const csw::base::shared_ptr<fd_gateway_interface>& fd, sd_updateManager* manager,
                                 std::weak_ptr<sd_update_pimpl> handler);

    // The gateway's thread.
    void file_available(const fd_params& params) override;
    void file_unavailable(const std::string& appInstanceId, std::uint32_t serviceId,
                          const std::string& fileUri) override;
    void file_previously_downloaded(const std::string& appInstanceId, std::int32_t serviceId,
                                    const std::string& fileUri, const std::string& path) override;
    void service_update_available(const std::string& appInstanceId) override;
    void service_error(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t errorCode,
                       const std::string& text) override;

    // The update manager's loop.
    void handleProcessMultipartMimeUpdate(const fd_params& params);
    /// The capture ends either way. The file at `path`, if it is still there, is applied as a captured one.
    void handleFilePreviouslyDownloaded(const std::string& path);
    /// Numbers the capture that is about to be asked for, which from now on is the one awaited and the one whose
    /// errors the gateway tells, and plans its time-out. Called after the last capture has been stopped and before
    /// the gateway is asked for this one, so that a time-out or an error of the last capture that reaches the loop
    /// from now on finds another awaited.
    void scheduleTimer();
    /// Removes the waiting time-out; no capture is awaited any more.
    void removeTheAnnouncementCaptureTimeOutEventTimer();
    /// Posts the handling of the expired time-out of `capture`. Any thread.
    void handleTimeout(std::uint32_t capture);
    /// Ends `capture` as failed, unless it is no longer the one awaited: a file, an error or a new capture came first.
    void handleAnnouncementFileCaptureTimeout(std::uint32_t capture);
    void handleBootstrapRefetchTimerEvent();
    /// Ends the awaited capture as failed if it is `capture`, the one asked for when the gateway told of the error;
    /// an error of another, or when none is awaited, is of one that has ended already.
    void handleServiceError(bool counted, std::uint32_t capture);
    void handleAnnouncementFileCaptureError(const bool& counted);
    void fetchBootstrapFileOverUnicast();

    bool isBootstrapRefetchPending() const { return _isBootstrapRefetchPending; }
    std::int32_t failureCount() { return _timeoutCounter.get(); }

private:
    void post(void (fd_callback_ServiceDiscovery::*work)());
    void applyCapturedFile(const fd_params& params, std::uint32_t status);
    std::shared_ptr<sd_announcement_capturetimeout_handler> createCaptureTimeoutHandler(std::uint32_t capture);
    void removePlannedEvents();
    void stopAnnouncementService();
    void sendAnnouncementCaptureFailureLogEvent(std::uint32_t wakeupDuration, std::uint8_t retries);
    void requestBootstrapRefetch();
    std::uint64_t geBootStrapFetchEventScheduleTime() const;
    bool checkIfAnnouncementFileCaptureCountIsGreaterThanDefinedThreshold();
    csw::base::shared_ptr<sd_cb_event_data> makeEvent(const char* name, std::uint64_t time, std::uint32_t capture);

    // Weak: the gateway holds this callback, and the service discovery manager's loop holds the gateway's work.
    const std::weak_ptr<sd_announcement_manager_interface> _sd;
    const loop_runner _run;
    const std::weak_ptr<fd_gateway_interface> _fdInterface;
    std::uint32_t _captureTimeoutEventId = 0;
    // The loop's alone: the number of the capture whose time-out may still end it (0 for none), and of the last one.
    std::uint32_t _awaitedCapture = 0;
    std::uint32_t _lastCapture = 0;
    /// The capture numbered last, as the gateway's thread reads it when it tells an error.
    std::atomic<std::uint32_t> _askedCapture{0};
    sd_updateManager* const _sdUpdateManager;
    std::atomic<bool> _isBootstrapRefetchPending{false};
    const std::weak_ptr<sd_update_pimpl> _sdUpdatePimpl;
    const OzuParamsManager* const _theParamsMgr;
    timeout_counter _timeoutCounter;
};

} // namespace ozu

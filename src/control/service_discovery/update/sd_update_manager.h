#pragma once

#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/update/sd_file_fingerprint.h"
#include "control/service_discovery/update/sd_update_types.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/observer.h"
#include "foundation/component/ozu_component.h"
#include "manager/interface/announcement_capture_interface.h"

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace ozu {

class CoordinatedTimeServiceInterface;
class HttpClientCallbackImplServiceDiscovery;
class OzuParamsManager;
class ozu_manager_component_interface;
class ozu_ucbc_unicast_fileDownload_interface;
class sd_announcementFileCaptureOverBroadCast_scheduler;
class sd_announcement_manager_interface;
class sd_bootstrap_broadcast_download_interface;
class sd_update_pimpl;
struct fd_params;

// The reasons with which a failed bootstrap fails the component, and with it the middleware.
inline constexpr std::uint32_t bootstrap_answer_not_200 = 10011;
inline constexpr std::uint32_t bootstrap_file_refused = 10012;
inline constexpr std::uint32_t bootstrap_request_not_sent = 10016; ///< not sent, or refused while roaming

/// Keeps the service announcement current. It obtains the bootstrap file, which names the announcement service, from a
/// side-loaded "sa_bootstrap.txt", by unicast HTTP or over broadcast, and then captures the announcement over
/// broadcast or unicast on a wake-up plan; the service discovery manager applies what it obtains.
///
/// Everything but the lifecycle and the observers' notices runs on the manager's loop, the service discovery
/// manager's. The lifecycle calls come from the middleware manager's thread; `OZUInActiveState` and `OZUInIdleState`
/// only post, so the activity changes on the loop in the order of the calls.
class sd_updateManager : public OZUComponent,
                         public csw::patterns::Observer<std::string>,
                         public announcement_capture_interface
{
public:
    sd_updateManager(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                     ComponentNotificationCallbackInterface* callback);
    ~sd_updateManager() override;

    // The lifecycle (sd_update_manager.cpp), on the middleware manager's thread.
    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;
    void OZUInActiveState() override;
    void OZUInIdleState() override;

    /// The side-loaded bootstrap file, or else the capture actions; then the bootstrap download over broadcast.
    bool startBootstrapMonitoring();
    /// Stops the current capture and the bootstrap download over broadcast. False once shut down.
    bool stop();
    static bool checkBootstrapFileExists(const std::string& path);

    /// A mount-point update: answered later by the active or idle notice.
    void update(const std::string& mountPoints) override;
    void sendLifecycleNotification();
    void handleSdFilePreviouslyDownloaded();
    void handleSdUnicastDownloadFailure();
    /// Any thread: the file is handled later, on the loop.
    void postBroadCastDownloadedBootstrapFile(const std::string& path);

    csw::base::shared_ptr<csw::patterns::Observer<announcementFileCaptureOption>>
    getAnnouncementFileCaptureOptionObserver() override;
    csw::base::shared_ptr<csw::patterns::Observer<recaptureAnnouncementFile>>
    getRecaptureAnnouncementFileTriggerObserver() override;

    bool isAnnouncementStorageEnabled() const;
    bool processSdMultipartMime(const std::string& path);

    // Capture planning (sd_update_planning.cpp).
    void initiateActionsForCapturingAnnouncementFileCapture();
    void initiateAnnouncementFileCapture();
    /// The service discovery manager dropped the announcement held, for a stored MPD or init segment refused: the
    /// file delivery's marks go and the capture takes it again.
    void takeDroppedAnnouncementAgain();
    void scheduleTimer();
    void scheduleTimerFrom(std::uint64_t start);
    void handleAnnouncementFileCaptureOptionNotification(const announcementFileCaptureOption& option);
    void switchToUnicastAnnouncementFileCapture();
    void switchToBroadcastAnnouncementFileCapture();
    void switchToNoAnnouncementFileCapture();
    void initiateCapturingAnnouncementFileForBCUC();
    void reScheduleCaptureOfAnnouncementFileCaptureAtGivenTime(const std::uint64_t& time);
    void theLastAnnouncementFileCaptureInitiatedTime(const std::uint64_t& time);
    std::uint32_t getAnnouncementCaptureWakeupDuration() const;
    /// The name of the current capture handler; empty before `init`.
    std::string currentCaptureHandlerName() const;

    // The bootstrap request over unicast (sd_update_bootstrap_request.cpp).
    void captureBootstrapFile();
    void downloadFreshBootstrapFile();
    void requestForBootstrapFile(bool freshDownload);
    /// The answer to the request, on the loop.
    void handleBootstrapResponse(const HttpClientCallbackData& answer);
    /// A refused or failed request, on the loop: the failure actions below.
    void handle_bootstrap_download_failure(const HttpClientCallbackData& outcome);
    void initiateActionsRelatedToBootStrapFileDownloadFailure(const HttpClientCallbackData& outcome);
    std::uint32_t bootstrapRequestId() const { return _bootstrapRequestId; }

    // The bootstrap and announcement files (sd_update_bootstrap_files.cpp). The files named are removed.
    void handleCaptureBootstrapFile(const std::string& path);
    void handleBroadCastDownloadedBootstrapFile(const std::string& path);
    /// The side-loaded file stays; a copy of it is processed. A file that has not changed since it was last taken (its
    /// size, the time it was written and its digest) is not read again while the announcement service that it gave is
    /// still known: the capture starts as after a good bootstrap.
    void handleSideLoadedBootstrapFile(const std::string& path);
    bool handleProcessingOfBootstrapFile(const std::string& path);
    void storeBootStrapFile(const std::string& path);
    void deleteBootStrapFile();
    void requestDeletionOfDownloadedFileInUnicastCache();
    void deleteAnnouncementFileRecordAndBootStrapFile();
    /// An announcement: `status` is 0 over broadcast, 2 over unicast. The idle notice follows, whatever the outcome.
    bool handleProcessMultipartMimeUpdate(const std::uint32_t& status, const std::string& contentType,
                                          const fd_params& record);

    /// Work for the loop, dropped once the manager has gone.
    loop_runner runner() const;

private:
    void run_here(const std::function<void()>& work) { work(); }
    // The observers' notices, once on the loop.
    void executeCaptureOption(const announcementFileCaptureOption& option);
    void executeRecapture(const std::uint64_t& time);
    void switchTo(const csw::base::shared_ptr<sd_announcementFileCapture_interface>& handler);
    /// The handler in use, taken under `_mutex`.
    csw::base::shared_ptr<sd_announcementFileCapture_interface> currentCaptureHandler() const;
    void releaseHelpers();
    bool processBootstrap(const std::string& path, bool removeFile);
    /// Whether the side-loaded file at `path` is the one last taken, and what it holds now (empty if unreadable).
    bool sideLoadedBootstrapUnchanged(const std::string& path, std::optional<file_fingerprint>& seen) const;

    csw::base::shared_ptr<csw::base::io_service> _ioService;
    csw::base::shared_ptr<sd_announcement_manager_interface> _sd;
    std::uint64_t _theLastAnnouncementFileCaptureInitiatedTime = 0;
    csw::base::shared_ptr<ozu_ucbc_unicast_fileDownload_interface> _unicastBroadcastFileDownload;
    csw::base::shared_ptr<HttpClientCallbackImplServiceDiscovery> _httpClientCallback;
    ozu_manager_component_interface* const _mgr;
    timeval _bootstrapRequestTime{};
    sd_bootstrap_event _bootstrapEvent;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
    const OzuParamsManager* const _theParamsMgr;
    mutable csw::base::mutex _mutex;
    csw::base::shared_ptr<sd_bootstrap_broadcast_download_interface>
        theSDBootStrapBroadCastDownloadInterfaceSharedPointer;
    bool _isOZUActive = false; ///< on the loop
    std::uint32_t _bootstrapRequestId = 0;
    csw::base::shared_ptr<csw::patterns::Observer<announcementFileCaptureOption>>
        _announcementFileCaptureOptionObserver;
    csw::base::shared_ptr<csw::patterns::Observer<recaptureAnnouncementFile>> _recaptureAnnouncementFileTriggerObserver;
    csw::base::shared_ptr<sd_update_pimpl> _broadcastCaptureHandler;
    csw::base::shared_ptr<sd_announcementFileCapture_interface> _unicastCaptureHandler;
    csw::base::shared_ptr<sd_announcementFileCapture_interface> _nullCaptureHandler;
    csw::base::shared_ptr<sd_announcementFileCapture_interface> _pUpdateInterface; ///< one of the three, under `_mutex`
    csw::base::shared_ptr<sd_announcementFileCaptureOverBroadCast_scheduler> theAnnouncementFileScheduler;
    std::atomic<bool> _isLifecycleDataPersisted{false};
    /// The side-loaded bootstrap file as it was when last accepted; forgotten when any other bootstrap is processed or
    /// the announcement record is deleted. On the loop.
    std::optional<file_fingerprint> _sideLoadedBootstrap;

    csw::base::inbox<sd_updateManager> _inbox{this, _ioService};
};

} // namespace ozu

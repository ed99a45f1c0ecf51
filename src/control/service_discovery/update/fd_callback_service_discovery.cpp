/*
 * Reacts to the outcome of a capture of the announcement file: a file that arrived is applied,
 * while an error or a time-out stops the capture, may count as a failure and leads to a try over
 * unicast. The gateway's notifications log on the calling thread and post the rest to a loop
 * through _run, where the state of the capture is kept. Posted work holds a weak reference and
 * does nothing once the object is gone. scheduleTimer numbers each capture, and errors and
 * time-outs carry that number, so that late ones are dropped. Enough counted failures lead to a
 * new bootstrap file after a random delay.
 */
#include "control/service_discovery/update/fd_callback_service_discovery.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/update/sd_update_observers.h"
#include "control/service_discovery/update/sd_update_pimpl.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/component/pryl_common_interface.h"
#include "foundation/vkosal/utilities.h"

namespace ozu {
namespace {

using csw::logging::log_event;

/// The service errors that end a capture without counting as a failure.
bool is_uncounted(std::uint32_t code)
{
    // These codes keep only the failure count as it is. The capture is still stopped and unicast
    // is still tried.
    return code == 1 || code == 100 || code == 101;
}

/// Both events of the callback, on the scheduler's loop. The callback may be gone by then. A time-out names the
/// capture it was planned for, so that it cannot end a later one.
class sd_captureOnceTimeout_callback : public sd_event_callback
{
public:
    sd_captureOnceTimeout_callback(std::weak_ptr<fd_callback_ServiceDiscovery> callback, std::uint32_t capture)
        : _callback(std::move(callback)), _capture(capture)
    {}

    void handle_event(csw::base::shared_ptr<sd_cb_event_data> event) override
    {
        OZU_DEBUG(sd_logger(), "sd_captureOnceTimeout_callback::handle_event");
        const auto callback = _callback.lock();
        // The locked pointer keeps the callback alive until this method returns, even if its last
        // other owner lets go in the meantime.
        if (!callback || !event) {
            OZU_DEBUG(sd_logger(), "sd_captureOnceTimeout_callback::handle_event: _fd_cb_interface is null ");
            return;
        }
        if (event->_eventName == sd_capture_timeout_event) {
            OZU_ERROR(sd_logger(), "sd_captureOnceTimeout_callback::handle_event: No callback after capture once "
                                   "within the timer. Canceling capture.");
            callback->handleTimeout(_capture);
        } else if (event->_eventName == sd_bootstrap_refetch_event) {
            callback->handleBootstrapRefetchTimerEvent();
        }
    }

private:
    // Weak because the planned event owns this object: a strong reference would keep the callback
    // alive for as long as the event is planned.
    const std::weak_ptr<fd_callback_ServiceDiscovery> _callback;
    // Only the time-out uses this number; events for the bootstrap refetch are made with 0.
    const std::uint32_t _capture;
};

/// What the file at `path` begins with: nothing where there is no file that can be read.
struct announcement_file_start
{
    // Set once at least one byte could be read, so an empty file counts as not readable.
    bool readable = false;
    bool gzip = false;
};

announcement_file_start start_of_file(const std::string& path)
{
    if (path.empty())
        return {};
    const csw::base::scoped_file file(csw::base::file::open(path, "rb"));
    unsigned char magic[2] = {};
    const std::uint64_t read = file ? csw::base::file::read(magic, 1, sizeof magic, file) : 0;
    // The gzip signature needs both bytes. A file that holds only the byte 0x1f gives a read of 1,
    // and so is readable but not gzip. The count is tested before the bytes, which are zero where
    // nothing was read.
    return {read > 0, read == sizeof magic && magic[0] == 0x1f && magic[1] == 0x8b};
}

} // namespace

// The manager is kept as a raw pointer and used without a null check by the work on the loop, so
// it must not be null and must outlive that work. The object itself has to be owned by a
// shared_ptr: otherwise weak_from_this() is empty, and posted work would silently do nothing.
fd_callback_ServiceDiscovery::fd_callback_ServiceDiscovery(
    const csw::base::shared_ptr<sd_announcement_manager_interface>& sd, loop_runner runner,
    const csw::base::shared_ptr<fd_gateway_interface>& fd, sd_updateManager* manager,
    std::weak_ptr<sd_update_pimpl> handler)
    : _sd(sd),
      _run(std::move(runner)),
      _fdInterface(fd),
      _sdUpdateManager(manager),
      _sdUpdatePimpl(std::move(handler)),
      _theParamsMgr(OzuParamsManager::getInstance())
{}

// Takes a member function without arguments and runs it on the loop. Without a runner the work is
// dropped.
void fd_callback_ServiceDiscovery::post(void (fd_callback_ServiceDiscovery::*work)())
{
    if (_run)
        _run([weak = weak_from_this(), work] {
            if (const auto self = weak.lock())
                ((*self).*work)();
        });
}

// The parameters are copied into the posted work, because the reference may no longer be valid
// when the loop gets to it.
void fd_callback_ServiceDiscovery::file_available(const fd_params& params)
{
    log_event(sd_new_file_available_event(params.location, params.uri));
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::FILE AVAILABLE ", params.location, "PATH ", params.uri);
    if (_run)
        _run([weak = weak_from_this(), params] {
            if (const auto self = weak.lock())
                self->handleProcessMultipartMimeUpdate(params);
        });
}

// Changes no state: an awaited capture stays awaited until a file, a service error or its time-out
// ends it.
void fd_callback_ServiceDiscovery::file_unavailable(const std::string&, std::uint32_t, const std::string&)
{
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::file_unavailable");
}

// The reception is logged at once, before the loop looks at the file. Only the path goes on, since
// that is all it takes to find out whether the file is still there.
void fd_callback_ServiceDiscovery::file_previously_downloaded(const std::string&, std::int32_t serviceId,
                                                              const std::string& fileUri, const std::string& path)
{
    log_event(sd_file_previously_downloaded_event(serviceId, fileUri, path));
    timeval now{};
    getCurrentTime(now);
    log_event(SDSuccessfulReceptionLogEvent(now.tv_sec, now.tv_usec, SDSuccessfulReceptionLogEvent::downloaded_before,
                                            {}, 1, 0, {}));
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::file_previously_downloaded ");
    if (_run)
        _run([weak = weak_from_this(), path] {
            if (const auto self = weak.lock())
                self->handleFilePreviouslyDownloaded(path);
        });
}

void fd_callback_ServiceDiscovery::service_update_available(const std::string&)
{
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::Service Update available");
}

void fd_callback_ServiceDiscovery::service_error(const std::string&, std::uint32_t, std::uint32_t errorCode,
                                                 const std::string& text)
{
    OZU_DEBUG(sd_logger(),
              "fd_callback_ServiceDiscovery::service_error notification: service error notification: errorCode(",
              errorCode, "), data(", text, ")");
    const bool counted = !is_uncounted(errorCode);
    if (!counted)
        OZU_ERROR(sd_logger(), "fd_callback_ServiceDiscovery::service_error:  ", errorCode,
                  "Not incrementing failure Count");
    // Handled on the loop, where the rest of the callback's state lives, for the capture that had been asked for when
    // the gateway told it: one asked for since may start on the loop before the error reaches it.
    const std::uint32_t capture = _askedCapture.load();
    if (_run)
        _run([weak = weak_from_this(), counted, capture] {
            if (const auto self = weak.lock())
                self->handleServiceError(counted, capture);
        });
}

// An error told during capture 4 that gets here when 5 is awaited is dropped, as 4 != 5. The test
// for 0 covers the time when nothing is awaited: an error that carries 0 would otherwise match.
void fd_callback_ServiceDiscovery::handleServiceError(bool counted, std::uint32_t capture)
{
    // The capture may have ended while the error waited for the loop, with an earlier error of its own or with the
    // start of the next.
    if (_awaitedCapture == 0 || capture != _awaitedCapture) {
        OZU_INFO(sd_logger(), "fd_callback_ServiceDiscovery::service_error: no capture is awaited any more, ignoring "
                              "the error");
        return;
    }
    handleAnnouncementFileCaptureError(counted);
}

void fd_callback_ServiceDiscovery::handleProcessMultipartMimeUpdate(const fd_params& params)
{
    applyCapturedFile(params, SDSuccessfulReceptionLogEvent::over_broadcast);
}

// Common end of a successful capture, for a file just received and for one left over from before.
// The awaited number is cleared first, so an error or a time-out that is already queued on the
// loop finds no capture to end. The gateway is told to stop before the file is handed to the
// update manager.
void fd_callback_ServiceDiscovery::applyCapturedFile(const fd_params& params, std::uint32_t status)
{
    _awaitedCapture = 0; // the capture has succeeded
    _timeoutCounter.update(0);
    OZU_DEBUG(sd_logger(),
              "fd_callback_ServiceDiscovery::handleProcessMultipartMimeUpdate: Stop capture on service 0 ");
    if (const auto gateway = _fdInterface.lock())
        gateway->stop_fd_service_no_path(sd_app_id, sd_announcement_service_id, sd_no_path);
    _sdUpdateManager->handleProcessMultipartMimeUpdate(status, params.content_type, params);
    removePlannedEvents();
}

// Either path ends the capture. With a readable file it goes through applyCapturedFile, which also
// sets the failure count to 0; without one the count stays as it is, and the update manager is
// only told that the file had come before.
void fd_callback_ServiceDiscovery::handleFilePreviouslyDownloaded(const std::string& path)
{
    // The file delivery marks the announcement as received before it hands the file over, and the file goes once it
    // has been applied and the database stored: a file that is still there was never applied, as when the process
    // was killed between the two writes. Unless it is applied now, no later capture would take it again.
    if (const announcement_file_start start = start_of_file(path); start.readable) {
        OZU_INFO(sd_logger(), "The announcement file marked as received, ", path,
                 ", is still there: it was never applied to the service description database, and is applied now");
        fd_params params;
        // Only the path and the content type are filled in, as no gateway parameters came with
        // this file. The type comes from the first bytes, and stays empty for a file that is not
        // gzip.
        params.location = path;
        params.content_type = start.gzip ? sd_content_type::gzip : "";
        applyCapturedFile(params, SDSuccessfulReceptionLogEvent::downloaded_before);
        return;
    }
    _awaitedCapture = 0;
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::handleFilePreviouslyDownloaded: Stop capture on service 0 ");
    if (const auto gateway = _fdInterface.lock())
        gateway->stop_fd_service_no_path(sd_app_id, sd_announcement_service_id, sd_no_path);
    OZU_DEBUG(sd_logger(), "handleFilePreviouslyDownloaded: Remove the timer");
    removePlannedEvents();
    _sdUpdateManager->handleSdFilePreviouslyDownloaded();
}

// The time-out is removed by its id and the refetch by its name, because _captureTimeoutEventId
// holds the id of whichever of the two was planned last. The pending flag is cleared along with
// the refetch; left set, it would block later requests.
void fd_callback_ServiceDiscovery::removePlannedEvents()
{
    const auto sd = _sd.lock();
    if (!sd)
        return;
    if (const auto scheduler = sd->getEventScheduler())
        scheduler->removeEvent(_captureTimeoutEventId);
    sd->removeEventFromEventScheduler(sd_bootstrap_refetch_event);
    _isBootstrapRefetchPending = false;
}

// The time is absolute, in Unix seconds, and not a delay. The event owns its callback object,
// which in turn refers to this one only weakly.
csw::base::shared_ptr<sd_cb_event_data> fd_callback_ServiceDiscovery::makeEvent(const char* name, std::uint64_t time,
                                                                                std::uint32_t capture)
{
    auto event = std::make_shared<sd_cb_event_data>();
    event->_callback = std::make_shared<sd_captureOnceTimeout_callback>(weak_from_this(), capture);
    event->_triggerTime = time;
    event->_eventName = name;
    return event;
}

// Starts a new capture as far as this class is concerned: it is numbered and awaited before the
// timer is planned. If the manager is gone, not started or has no scheduler, the capture is still
// awaited but gets no time-out.
void fd_callback_ServiceDiscovery::scheduleTimer()
{
    const std::uint32_t wait =
        _theParamsMgr ? static_cast<std::uint32_t>(_theParamsMgr->getServiceDiscoveryFileReceiveWaitTime()) : 0;
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::scheduleTimer: Set cancelTimer for captureOnce ", wait,
              " second.");
    // The number wraps: after 4294967295 the increment gives 0, and the second one makes it 1.
    if (++_lastCapture == 0) // 0 names no capture
        ++_lastCapture;
    _awaitedCapture = _lastCapture;
    // The gateway tells a service error only to an app that holds a capture of the service: none reaches here
    // between the stop of the last capture and the start of this one, and from the start on, each is this one's.
    _askedCapture = _lastCapture;
    // With a current time of 1000 and a wait of 60, the event is due at 1060. Without a parameters
    // manager the wait is 0 and the event is due at once.
    const auto event = makeEvent(sd_capture_timeout_event, getCurrentTimeInUnixFormatSeconds() + wait, _awaitedCapture);
    const auto sd = _sd.lock();
    if (!sd)
        return;
    const auto component = std::dynamic_pointer_cast<PrylCommonInterface>(sd);
    // The state is checked only if the manager also implements PrylCommonInterface; otherwise the
    // cast gives null and the event is planned regardless.
    if (component && component->getState() != COMPONENT_STARTED) {
        OZU_ERROR(sd_logger(),
                  "fd_callback_ServiceDiscovery::scheduleTimer SDManager is not in COMPONENT_STARTED, hence "
                  "not adding event");
        return;
    }
    const auto scheduler = sd->getEventScheduler();
    if (!scheduler) {
        OZU_ERROR(sd_logger(),
                  "fd_callback_ServiceDiscovery::scheduleTimer _sd->getEventScheduler() returned NILL, hence "
                  "not adding event");
        return;
    }
    _captureTimeoutEventId = scheduler->addEvent(event);
}

// Removes the time-out by name and leaves a planned bootstrap refetch alone, unlike
// removePlannedEvents. Clearing the awaited number also takes care of a time-out that has fired
// already and is waiting on the loop.
void fd_callback_ServiceDiscovery::removeTheAnnouncementCaptureTimeOutEventTimer()
{
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::removeTheAnnouncementCaptureTimeOutEventTimer() entering");
    _awaitedCapture = 0;
    if (const auto sd = _sd.lock())
        sd->removeEventFromEventScheduler(sd_capture_timeout_event);
    else
        OZU_ERROR(sd_logger(), "[NIL_POINTER] removeTheAnnouncementCaptureTimeOutEventTimer() _sd is nil");
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::removeTheAnnouncementCaptureTimeOutEventTimer() leaving");
}

std::shared_ptr<sd_announcement_capturetimeout_handler>
fd_callback_ServiceDiscovery::createCaptureTimeoutHandler(std::uint32_t capture)
{
    return std::make_shared<sd_announcement_capturetimeout_handler>(weak_from_this(), capture);
}

// Called when the planned event fires. The state is not touched here: a handler with the capture's
// number is posted, and the shared pointer in the lambda keeps it alive until it has run.
void fd_callback_ServiceDiscovery::handleTimeout(std::uint32_t capture)
{
    if (!_run) {
        OZU_ERROR(sd_logger(), "fd_callback_ServiceDiscovery::[NIL_POINTER] handleTimeout() _ioService is nil ");
        return;
    }
    _run([handler = createCaptureTimeoutHandler(capture)] { handler->run(); });
}

void fd_callback_ServiceDiscovery::handleAnnouncementFileCaptureTimeout(std::uint32_t capture)
{
    // The capture may have ended, or another taken its place, while its time-out waited for the loop.
    if (capture == 0 || capture != _awaitedCapture) {
        OZU_INFO(sd_logger(), "fd_callback_ServiceDiscovery::handleAnnouncementFileCaptureTimeout. capture ", capture,
                 " has already ended, ignoring its time-out");
        return;
    }
    OZU_ERROR(sd_logger(), "fd_callback_ServiceDiscovery::handleAnnouncementFileCaptureTimeout. invoked");
    // A time-out always counts as a failure, unlike a service error, whose code decides.
    handleAnnouncementFileCaptureError(true);
}

// The capture is ended first, then the failure is counted, and unicast is tried last, whether or
// not the failure counted. With a threshold of 3, the first two counted failures only lead to
// unicast; the third also logs the failure and requests a bootstrap refetch.
void fd_callback_ServiceDiscovery::handleAnnouncementFileCaptureError(const bool& counted)
{
    _awaitedCapture = 0;
    stopAnnouncementService();
    if (counted) {
        OZU_INFO(sd_logger(), "fd_callback_ServiceDiscovery::incrementTheAnnouncementCaptureFailureCount invoked");
        _timeoutCounter.update(_timeoutCounter.get() + 1);
        if (checkIfAnnouncementFileCaptureCountIsGreaterThanDefinedThreshold()) {
            // Read before requestBootstrapRefetch, which sets the counter back to 0, so that the
            // log still shows the number of attempts.
            const std::int32_t count = _timeoutCounter.get();
            const std::uint32_t wait =
                _theParamsMgr ? static_cast<std::uint32_t>(_theParamsMgr->getServiceDiscoveryFileReceiveWaitTime()) : 0;
            OZU_DEBUG(sd_logger(),
                      // One text, too long for a line.
                      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                      "fd_callback_ServiceDiscovery::handleAnnouncementFileCaptureTimeout() The number of "
                      "announcement capture failure attempts(",
                      count, ") is greater than defined threshold(",
                      _theParamsMgr ? _theParamsMgr->getServiceDiscoveryNumberOfRetries() : 0, ")");
            sendAnnouncementCaptureFailureLogEvent(wait, static_cast<std::uint8_t>(count));
            requestBootstrapRefetch();
        }
    }
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::handleAnnouncementFileCaptureError. try unicast");
    if (const auto handler = _sdUpdatePimpl.lock())
        handler->initiateUnicastCaptureOfAnnouncementFile();
}

void fd_callback_ServiceDiscovery::stopAnnouncementService()
{
    OZU_ERROR(sd_logger(),
              "fd_callback_ServiceDiscovery::stopAnnouncementService() invoking stopAnnouncement service of "
              "SDUpdatePimpl");
    // A capture asked for since, which waits for its pause, is not this one: it still starts.
    if (const auto handler = _sdUpdatePimpl.lock())
        handler->stopRunningCapture();
}

// Reaching the threshold is enough, despite the name: with 3 retries, a count of 2 gives false and
// 3 gives true. Without a parameters manager the threshold is 0, and the first counted failure
// already meets it.
bool fd_callback_ServiceDiscovery::checkIfAnnouncementFileCaptureCountIsGreaterThanDefinedThreshold()
{
    const std::int32_t count = _timeoutCounter.get();
    const auto threshold =
        static_cast<std::int32_t>(_theParamsMgr ? _theParamsMgr->getServiceDiscoveryNumberOfRetries() : 0);
    OZU_DEBUG(sd_logger(),
              "fd_callback_ServiceDiscovery::checkIfAnnouncementFileCaptureCountIsGreaterThanDefinedThreshold."
              " count: ",
              count, ", threshold: ", threshold);
    return count >= threshold;
}

void fd_callback_ServiceDiscovery::sendAnnouncementCaptureFailureLogEvent(std::uint32_t wakeupDuration,
                                                                          std::uint8_t retries)
{
    timeval now{};
    getCurrentTime(now);
    log_event(SDFailedReceptionLogEvent(now.tv_sec, now.tv_usec, 0, wakeupDuration, retries, 0));
}

// Allows one planned refetch at a time. While one is pending the counter is not reset, so each
// further counted failure still meets the threshold, is logged and ends here.
void fd_callback_ServiceDiscovery::requestBootstrapRefetch()
{
    if (_isBootstrapRefetchPending) {
        OZU_INFO(sd_logger(),
                 "fd_callback_ServiceDiscovery::Request already pending for fetching bootstrap file, so not "
                 "posting another request");
        return;
    }
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::resetTheAnnouncementCaptureFailureCount() invoked");
    _timeoutCounter.update(0);
    _isBootstrapRefetchPending = true;
    const auto event = makeEvent(sd_bootstrap_refetch_event, geBootStrapFetchEventScheduleTime(), 0);
    if (const auto sd = _sd.lock())
        _captureTimeoutEventId = sd->addEventToEventScheduler(event);
}

// Picks a moment between 1 and period seconds from now: with a random value of 125 and a period of
// 60, 125 % 60 + 1 gives 6 seconds. A period of 0 would be a division by zero, so the delay then
// stays at 1.
std::uint64_t fd_callback_ServiceDiscovery::geBootStrapFetchEventScheduleTime() const
{
    const auto random = static_cast<std::uint64_t>(vkosal_rand());
    const auto period = static_cast<std::uint32_t>(_theParamsMgr ? _theParamsMgr->getSDPRetriesRandomPeriod() : 0);
    std::uint64_t delay = 1;
    if (period == 0)
        OZU_ERROR(sd_logger(),
                  "fd_callback_ServiceDiscovery::geBootStrapFetchEventScheduleTime() sdpRetriesRandomPeriod "
                  "is  zero");
    else
        delay = random % period + 1;
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::geBootStrapFetchEventScheduleTime() myRandomRetryValue is  ",
              delay);
    const std::uint64_t time = getCurrentTimeInUnixFormatSeconds() + delay;
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::Bootstrap will be fetched at ", time, " unix time ");
    return time;
}

// Only passes the work on to the loop, since the pending flag belongs to the state kept there.
void fd_callback_ServiceDiscovery::handleBootstrapRefetchTimerEvent()
{
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::Handling timer event for fetching bootstrap file");
    post(&fd_callback_ServiceDiscovery::fetchBootstrapFileOverUnicast);
}

void fd_callback_ServiceDiscovery::fetchBootstrapFileOverUnicast()
{
    // Cleared before the download starts, so that failures from here on can plan another refetch.
    _isBootstrapRefetchPending = false;
    OZU_DEBUG(sd_logger(), "fd_callback_ServiceDiscovery::Bootstrap file is being fetched over unicast connection");
    _sdUpdateManager->downloadFreshBootstrapFile();
}

} // namespace ozu

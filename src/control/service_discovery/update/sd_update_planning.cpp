/*
 * Chooses the handler that captures the announcement and works out when the next capture is due.
 * An option notification swaps the handler under _mutex and, for broadcast and unicast, goes on to
 * compare the last capture time with the new handler's wake-up duration. The result is a kept
 * plan, a plan counted from the last capture, or an immediate start. A start goes through the
 * checks for activity and for a known announcement service, and falls back on a bootstrap request
 * where the service is not known. Each capture asked of a handler also plans the next one with
 * theAnnouncementFileScheduler, in Unix seconds.
 */
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/update/sd_capture_scheduler.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/update/sd_update_pimpl.h"
#include "control/service_discovery/utilities/sd_utilities.h"

// When the announcement is captured, and by which handler.

namespace ozu {
namespace {

// Seconds, so 15 minutes. Used only when there is no parameter manager to ask.
constexpr std::uint32_t default_wakeup_duration = 900;

} // namespace

// Gate in front of a capture. The tests run in order: the active state, then _sd, then whether the
// announcement service is known. Without that service a bootstrap request is made in place of the
// capture, and no next capture is planned in this method.
void sd_updateManager::initiateActionsForCapturingAnnouncementFileCapture()
{
    OZU_DEBUG(sd_logger(), "initiateActionsForCapturingAnnouncementFileCapture() entering");
    if (!_isOZUActive) {
        OZU_ERROR(sd_logger(),
                  "initiateActionsForCapturingAnnouncementFileCapture() SD did not received OZUActiveState - "
                  "Hence Ignoring ");
    } else if (!_sd) {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] initiateActionsForCapturingAnnouncementFileCapture() _sd is nil");
    } else if (_sd->isAnnouncementServiceExists()) {
        OZU_DEBUG(sd_logger(),
                  "initiateActionsForCapturingAnnouncementFileCapture() Announcement Service is available, "
                  "hence initiating a announcement file capture");
        initiateAnnouncementFileCapture();
    } else if (_bootstrapRequestId == 0) {
        // An id of 0 stands for no bootstrap request under way; any other id keeps a second one
        // from being sent beside it.
        OZU_DEBUG(sd_logger(), "initiateActionsForCapturingAnnouncementFileCapture() Announcement Service is not "
                               "available, hence initiating a bootstrap request");
        captureBootstrapFile();
    } else {
        OZU_DEBUG(sd_logger(),
                  "initiateActionsForCapturingAnnouncementFileCapture() BootStrap Unicast Request is already "
                  "initiated. Hence not initiating again");
    }
    OZU_DEBUG(sd_logger(), "initiateActionsForCapturingAnnouncementFileCapture() leaving");
}

// Works on its own shared pointer to the handler, so a switch made meanwhile cannot destroy the
// handler during the call.
void sd_updateManager::initiateAnnouncementFileCapture()
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::initiateAnnouncementFileCapture() entering");
    const csw::base::shared_ptr<sd_announcementFileCapture_interface> current = currentCaptureHandler();
    if (current) {
        OZU_DEBUG(sd_logger(), "initiateCaptureOfAnnouncementFile using : ", current->getName());
        current->initiateCaptureOfAnnouncementFile();
        // The handler only queues its work and returns, so the next capture is counted from this
        // request and not from its end or its success. Asked at 1000 with a duration of 900, the
        // next is due at 1900. The null handler reports a duration as well, so a request to it
        // also plans the next time.
        scheduleTimer();
    } else {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] initiateAnnouncementFileCapture() _pUpdateInterface is NULL ");
    }
    OZU_DEBUG(sd_logger(), "sd_updateManager::initiateAnnouncementFileCapture() leaving");
}

void sd_updateManager::takeDroppedAnnouncementAgain()
{
    // An announcement applied since the notice was posted has stored the file again.
    if (!_sd || _sd->holdsAnnouncement())
        return;
    // The marks must go before the capture starts, or the file delivery would count the file as
    // already received. The broadcast handler is asked whichever handler is current, because with
    // a gateway its call also clears the validators of the shared unicast client.
    if (_broadcastCaptureHandler)
        _broadcastCaptureHandler->forgetTheAnnouncementOfALostDatabase();
    initiateActionsForCapturingAnnouncementFileCapture();
}

void sd_updateManager::scheduleTimer()
{
    OZU_DEBUG(sd_logger(), "scheduleTimer() invoked ");
    const std::uint64_t now = getCurrentTimeInUnixFormatSeconds();
    OZU_DEBUG(sd_logger(), "scheduleTimer() currentTime: ", now);
    scheduleTimerFrom(now);
    OZU_DEBUG(sd_logger(), "scheduleTimer() leaving ");
}

// Plans the next capture one wake-up duration after `start`, which is either now or the time of
// the last capture. Without a handler or a scheduler it does nothing.
void sd_updateManager::scheduleTimerFrom(std::uint64_t start)
{
    OZU_DEBUG(sd_logger(), "scheduleTimerFrom() invoked ");
    const csw::base::shared_ptr<sd_announcementFileCapture_interface> current = currentCaptureHandler();
    if (!current || !theAnnouncementFileScheduler)
        return;
    const std::uint32_t duration = current->getWakeupDuration();
    // A duration of 0 adds no plan, but one that exists already is not removed here.
    if (duration == 0) {
        OZU_DEBUG(sd_logger(), "scheduleTimerFrom() duration is 0. No timer scheduled");
        return;
    }
    OZU_DEBUG(sd_logger(), "scheduleTimerFrom() fromTime: ", start);
    const std::uint64_t next = start + duration;
    OZU_DEBUG(sd_logger(), "scheduleTimerFrom() next scheduled Time: ", next);
    theAnnouncementFileScheduler->scheduleAtGivenTime(next);
    OZU_DEBUG(sd_logger(), "scheduleTimerFrom() leaving ");
}

// Entry point for a change of the capture option. The value `none` is refused before the lock, so
// the present handler and plan stay as they are.
void sd_updateManager::handleAnnouncementFileCaptureOptionNotification(const announcementFileCaptureOption& option)
{
    const auto value = static_cast<std::uint32_t>(option);
    OZU_DEBUG(sd_logger(), "handleAnnouncementFileCaptureOptionNotification() invoked: ", value);
    if (option == announcementFileCaptureOption::none) {
        OZU_ERROR(sd_logger(),
                  "handleAnnouncementFileCaptureOptionNotification() announcementFileCaptureOption invalid: ", value);
        return;
    }
    // Held across both the switch and the planning, so no other switch comes between them.
    // switchTo and currentCaptureHandler lock _mutex again on this thread, so the mutex has to
    // permit re-entry.
    const csw::base::scope_lock lock(_mutex);
    if (option == announcementFileCaptureOption::off) {
        OZU_DEBUG(sd_logger(),
                  "handleAnnouncementFileCaptureOptionNotification() announcementFileCaptureOption is to be "
                  "disabled");
        // Swaps the handler only: a time that is already planned stays with the scheduler.
        switchToNoAnnouncementFileCapture();
    } else {
        OZU_DEBUG(sd_logger(),
                  "handleAnnouncementFileCaptureOptionNotification() announcementFileCaptureOption is to be "
                  "enabled");
        if (option == announcementFileCaptureOption::broadcast)
            switchToBroadcastAnnouncementFileCapture();
        else
            switchToUnicastAnnouncementFileCapture();
    }
    OZU_DEBUG(sd_logger(), "handleAnnouncementFileCaptureOptionNotification() leaving");
}

// The old handler is stopped before it is replaced. For broadcast this ends the running capture
// and the one waiting for its pause; for unicast the stop does nothing, so a request already sent
// can still be answered. An empty `handler` is allowed and leaves no current handler.
void sd_updateManager::switchTo(const csw::base::shared_ptr<sd_announcementFileCapture_interface>& handler)
{
    const csw::base::scope_lock lock(_mutex);
    if (_pUpdateInterface)
        _pUpdateInterface->stopCaptureOfAnnouncementFile();
    _pUpdateInterface = handler;
    if (_pUpdateInterface)
        OZU_DEBUG(sd_logger(), "Switch to : ", _pUpdateInterface->getName());
}

void sd_updateManager::switchToUnicastAnnouncementFileCapture()
{
    switchTo(_unicastCaptureHandler);
    initiateCapturingAnnouncementFileForBCUC();
}

void sd_updateManager::switchToBroadcastAnnouncementFileCapture()
{
    switchTo(_broadcastCaptureHandler);
    initiateCapturingAnnouncementFileForBCUC();
}

void sd_updateManager::switchToNoAnnouncementFileCapture()
{
    switchTo(_nullCaptureHandler);
}

// Runs after a switch to broadcast or unicast. Take a duration of 900 and a last capture at 1000,
// with nothing planned: at 1300 the difference is 300 and the next capture is planned for 1900; at
// 2000 the difference is 1000 and a capture is started at once.
void sd_updateManager::initiateCapturingAnnouncementFileForBCUC()
{
    const csw::base::shared_ptr<sd_announcementFileCapture_interface> current = currentCaptureHandler();
    if (!current || !theAnnouncementFileScheduler)
        return;
    const std::uint32_t duration = current->getWakeupDuration();
    OZU_DEBUG(sd_logger(), "initiateCapturingAnnouncementFileForBCUC() WakeupDuration: ", duration);
    std::uint64_t planned = 0;
    if (theAnnouncementFileScheduler->checkIfEventScheduled(planned)) {
        // The new handler wants no periodic capture, so the plan left by the old one is cancelled
        // and nothing is started.
        if (duration == 0) {
            theAnnouncementFileScheduler->removeSchedule();
            OZU_DEBUG(sd_logger(),
                      "initiateCapturingAnnouncementFileForBCUC() Captured time already scheduled at: ", planned,
                      ". Cancelled");
        } else {
            // The planned time stands even if the new handler's duration differs; the new duration
            // counts from the next capture on.
            OZU_DEBUG(sd_logger(),
                      "initiateCapturingAnnouncementFileForBCUC() Captured time already scheduled at: ", planned,
                      ". No change");
        }
        return;
    }
    const std::uint64_t now = getCurrentTimeInUnixFormatSeconds();
    const std::uint64_t last = _theLastAnnouncementFileCaptureInitiatedTime;
    OZU_DEBUG(sd_logger(), "initiateCapturingAnnouncementFileForBCUC() myCurrentTime: ", now,
              ", _theLastAnnouncementFileCaptureInitiatedTime: ", last);
    // The clock has been set back. Both values are unsigned, so the subtraction below would wrap
    // to a huge difference and start a capture at once.
    if (now < last) {
        OZU_ERROR(sd_logger(),
                  "initiateCapturingAnnouncementFileForBCUC() current time is less than last cpatured time");
        return;
    }
    const std::uint64_t difference = now - last;
    OZU_DEBUG(sd_logger(), "initiateCapturingAnnouncementFileForBCUC() TimeDifference: ", difference);
    // A difference equal to the duration already counts as due. With a duration of 0 and no plan
    // the else branch is taken: the unicast handler then fetches nothing, while the broadcast one
    // would still capture once.
    if (difference < current->getWakeupDuration()) {
        OZU_DEBUG(sd_logger(), "initiateCapturingAnnouncementFileForBCUC() Difference between last cpatured time and "
                               "current time is not greater than AnnouncementCaptureWakeupDuration");
        // Counting from the last capture, not from now, keeps repeated switching from pushing the
        // next capture further away.
        scheduleTimerFrom(last);
    } else {
        OZU_DEBUG(sd_logger(), "initiateCapturingAnnouncementFileForBCUC() Difference between last cpatured time and "
                               "current time is greater than AnnouncementCaptureWakeupDuration");
        initiateActionsForCapturingAnnouncementFileCapture();
    }
}

// Takes an absolute time and hands it on without comparing it with now or with the wake-up
// duration.
void sd_updateManager::reScheduleCaptureOfAnnouncementFileCaptureAtGivenTime(const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "reScheduleCaptureOfAnnouncementFileCaptureAtGivenTime() invoked with time ", time);
    if (theAnnouncementFileScheduler)
        theAnnouncementFileScheduler->reScheduleAtGivenTime(time);
    else
        OZU_ERROR(sd_logger(), "[NIL_POINTER] reScheduleCaptureOfAnnouncementFileCaptureAtGivenTime() "
                               "theAnnouncementFileScheduler is nil");
    OZU_DEBUG(sd_logger(), "reScheduleCaptureOfAnnouncementFileCaptureAtGivenTime() leaving");
}

// Called by the handlers when their queued work runs, so the value is the time at which a capture
// really began, not when it was asked for.
void sd_updateManager::theLastAnnouncementFileCaptureInitiatedTime(const std::uint64_t& time)
{
    _theLastAnnouncementFileCaptureInitiatedTime = time;
    OZU_DEBUG(sd_logger(), "theLastAnnouncementFileCaptureInitiatedTime set to: ", time);
}

// Looks up the duration from the most specific source to the least: the entry for this device
// type, then the generic value. With 600 mapped for the device and 1200 as the generic value, the
// result is 600. A mapped 0 is returned as it is and does not fall through to the generic value.
std::uint32_t sd_updateManager::getAnnouncementCaptureWakeupDuration() const
{
    if (!_theParamsMgr) {
        OZU_ERROR(sd_logger(), "sd_updateManager::getAnnouncementCaptureWakeupDuration() _theParamsMgr is NILL");
        return default_wakeup_duration;
    }
    const std::string device = _theParamsMgr->getDeviceType();
    std::map<std::string, std::uint32_t> durations;
    _theParamsMgr->getDeviceTypeWakeUpDurationMap(durations);
    if (const auto found = durations.find(device); found != durations.end()) {
        OZU_DEBUG(sd_logger(), "sd_updateManager::getAnnouncementCaptureWakeupDuration() device type is ", device,
                  " and wakeup duration is ", found->second);
        return found->second;
    }
    const auto generic = static_cast<std::uint32_t>(_theParamsMgr->getServiceDiscoveryWakeupDuration());
    OZU_DEBUG(sd_logger(),
              "sd_updateManager::getAnnouncementCaptureWakeupDuration() no device type mapping found so "
              "picking the generic wakeup duration ",
              generic);
    return generic;
}

// Returns a copy of the pointer made under the lock, so the caller may use the handler after the
// lock is released.
csw::base::shared_ptr<sd_announcementFileCapture_interface> sd_updateManager::currentCaptureHandler() const
{
    const csw::base::scope_lock lock(_mutex);
    return _pUpdateInterface;
}

// The name is copied under the lock. An empty string means that there is no handler, unlike
// "NULL", which the null handler gives.
std::string sd_updateManager::currentCaptureHandlerName() const
{
    const csw::base::scope_lock lock(_mutex);
    return _pUpdateInterface ? _pUpdateInterface->getName() : std::string();
}

} // namespace ozu

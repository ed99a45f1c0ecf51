/*
 * Turns requests to plan, move, query or cancel an announcement capture into operations on one
 * named event in an event scheduler. No copy of the plan is kept here: each operation finds the
 * service discovery manager anew through sdManager and asks it by event name. When the event
 * fires, its callback locks a weak pointer to the scheduler, which then has the update manager
 * start the capture. Instances come from create, since the callback can be attached only once a
 * shared owner exists. Where the service discovery manager is missing, an operation logs an error
 * and changes nothing, and the checks answer false.
 */
#include "control/service_discovery/update/sd_capture_scheduler.h"

#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

/// Fires the capture actions, unless the scheduler has gone.
class sd_announcementFileCaptureOverBroadCast_scheduler::sd_announcementFileCaptureOverBroadCast_scheduler_callback
    : public sd_event_callback
{
public:
    explicit sd_announcementFileCaptureOverBroadCast_scheduler_callback(
        std::weak_ptr<sd_announcementFileCaptureOverBroadCast_scheduler> scheduler)
        : _scheduler(std::move(scheduler))
    {}

    // The event's data is not needed, as this callback serves one kind of event. The locked
    // pointer keeps the scheduler alive until initiateCallBack returns; if the scheduler has
    // already been destroyed, the event ends in a log line and no capture starts.
    void handle_event(csw::base::shared_ptr<sd_cb_event_data>) override
    {
        OZU_DEBUG(sd_logger(), "handle_event()  invoked ");
        if (const auto scheduler = _scheduler.lock())
            scheduler->initiateCallBack();
        else
            OZU_ERROR(sd_logger(),
                      "[NIL_POINTER] handle_event() theAnnouncementFileCaptureOverBroadCastScheduler is  nil");
        OZU_DEBUG(sd_logger(), "handle_event()  leaving ");
    }

private:
    // Weak, because the scheduler holds this callback in _callback and a shared pointer back would
    // keep both alive for ever.
    const std::weak_ptr<sd_announcementFileCaptureOverBroadCast_scheduler> _scheduler;
};

// Keeps mgr as a plain pointer without owning it, so the component must outlive the scheduler.
// _callback is still empty here; create fills it.
sd_announcementFileCaptureOverBroadCast_scheduler::sd_announcementFileCaptureOverBroadCast_scheduler(
    ozu_manager_component_interface* mgr)
    : _mgr(mgr)
{
    OZU_DEBUG(sd_logger(), "sd_announcementFileCaptureOverBroadCast_scheduler constructor invoked");
}

std::shared_ptr<sd_announcementFileCaptureOverBroadCast_scheduler>
sd_announcementFileCaptureOverBroadCast_scheduler::create(ozu_manager_component_interface* mgr)
{
    std::shared_ptr<sd_announcementFileCaptureOverBroadCast_scheduler> scheduler(
        new sd_announcementFileCaptureOverBroadCast_scheduler(mgr));
    // Needs the finished shared pointer, from which the callback's weak pointer is made. An event
    // built before this step would carry an empty callback.
    scheduler->_callback = std::make_shared<sd_announcementFileCaptureOverBroadCast_scheduler_callback>(scheduler);
    return scheduler;
}

sd_announcementFileCaptureOverBroadCast_scheduler::~sd_announcementFileCaptureOverBroadCast_scheduler()
{
    OZU_DEBUG(sd_logger(), "sd_announcementFileCaptureOverBroadCast_scheduler destructor invoked");
}

// Walks from the component to its service discovery manager and then casts that to the
// announcement interface, which has the event scheduler calls. Null comes back if one of the three
// steps fails, so callers test the result before use.
csw::base::shared_ptr<sd_announcement_manager_interface>
sd_announcementFileCaptureOverBroadCast_scheduler::sdManager(const char* operation) const
{
    if (!_mgr) {
        OZU_ERROR(sd_logger(), operation, "[NIL_POINTER]  theOZUManagerComponentInterfacePointer is nil");
        return nullptr;
    }
    const auto interface = _mgr->get_sd_manager();
    if (!interface) {
        OZU_ERROR(sd_logger(), operation, "[NIL_POINTER]  mySDManagerInterface is nil");
        return nullptr;
    }
    auto manager = std::dynamic_pointer_cast<sd_announcement_manager_interface>(interface);
    if (!manager)
        OZU_ERROR(sd_logger(), operation, "[NIL_POINTER]  mySDManager is nil");
    return manager;
}

// Plans without looking at what is already planned, so a later time also takes the place of an
// earlier one. To keep an earlier capture, ask checkIfEventHasToBeScheduled first or use
// reScheduleAtGivenTime.
void sd_announcementFileCaptureOverBroadCast_scheduler::scheduleAtGivenTime(const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "scheduleAtGivenTime()  invoked with time ", time);
    createAndScheduleEventForAnnouncementFileCaptureOverBroadCast(time);
    OZU_DEBUG(sd_logger(), "scheduleAtGivenTime()  leaving");
}

// With a capture planned at 1000, a call with 900 moves it to 900 and one with 1100 leaves it at
// 1000. With nothing planned the call does nothing.
void sd_announcementFileCaptureOverBroadCast_scheduler::reScheduleAtGivenTime(const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "reScheduleAtGivenTime()  invoked with time ", time);
    if (checkIfEventHasToBeReScheduled(time)) {
        OZU_DEBUG(sd_logger(),
                  "reScheduleAtGivenTime()  checkIfEventHasToBeReScheduled returned true. Rescheduling the "
                  "announcement file capture event");
        createAndScheduleEventForAnnouncementFileCaptureOverBroadCast(time);
    } else {
        OZU_DEBUG(sd_logger(),
                  "reScheduleAtGivenTime()  checkIfEventHasToBeReScheduled returned false. Not Rescheduling "
                  "the announcement file capture event");
    }
    OZU_DEBUG(sd_logger(), "reScheduleAtGivenTime()  leaving");
}

bool sd_announcementFileCaptureOverBroadCast_scheduler::checkIfEventScheduled(std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "checkIfEventScheduled() invoked  ");
    const auto manager = sdManager("checkIfEventScheduled()  ");
    const bool scheduled = manager && manager->getScheduleTimeForGivenEvent(getCaptureOnceEventName(), time);
    OZU_DEBUG(sd_logger(), "checkIfEventScheduled()  leaving with result  ", scheduled ? 1 : 0);
    return scheduled;
}

void sd_announcementFileCaptureOverBroadCast_scheduler::removeSchedule()
{
    OZU_DEBUG(sd_logger(), "removeSchedule() invoked");
    if (const auto manager = sdManager("removeSchedule()  "))
        manager->removeEventFromEventScheduler(getCaptureOnceEventName());
    OZU_DEBUG(sd_logger(), "removeSchedule() leaving");
}

// Runs when the planned event fires. The update manager is fetched at this moment and not held
// from the start, so its absence shows up here as a log entry.
void sd_announcementFileCaptureOverBroadCast_scheduler::initiateCallBack()
{
    OZU_DEBUG(sd_logger(), "initiateCallBack()  invoked ");
    if (!_mgr) {
        OZU_ERROR(sd_logger(), "initiateCallBack()  [NIL_POINTER]  theOZUManagerComponentInterfacePointer is nil");
    } else if (const auto update_manager = _mgr->getSdUpdateManager()) {
        update_manager->initiateActionsForCapturingAnnouncementFileCapture();
    } else {
        OZU_ERROR(sd_logger(), "initiateCallBack()  [NIL_POINTER]  mySDUpdateManager is nil");
    }
    OZU_DEBUG(sd_logger(), "initiateCallBack()  leaving");
}

csw::base::shared_ptr<sd_cb_event_data>
sd_announcementFileCaptureOverBroadCast_scheduler::createEventForAnnouncementFileCaptureOverBroadCast(
    const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "createEventForAnnouncementFileCaptureOverBroadCast() invoked with schedule time ", time);
    auto event = std::make_shared<sd_cb_event_data>();
    event->_callback = _callback;
    // Taken over as given, with no conversion, so callers must use the unit and clock of the event
    // scheduler.
    event->_triggerTime = time;
    event->_eventName = getCaptureOnceEventName();
    OZU_DEBUG(sd_logger(), "createEventForAnnouncementFileCaptureOverBroadCast() leaving  ");
    return event;
}

void sd_announcementFileCaptureOverBroadCast_scheduler::createAndScheduleEventForAnnouncementFileCaptureOverBroadCast(
    const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "createAndScheduleEventForAnnouncementFileCaptureOverBroadCast()  invoked with time ", time);
    const auto event = createEventForAnnouncementFileCaptureOverBroadCast(time);
    if (const auto manager = sdManager("createAndScheduleEventForAnnouncementFileCaptureOverBroadCast()  "))
        manager->addEventToEventScheduler(event);
    OZU_DEBUG(sd_logger(), "createAndScheduleEventForAnnouncementFileCaptureOverBroadCast()  leaving");
}

bool sd_announcementFileCaptureOverBroadCast_scheduler::checkIfEventHasToBeScheduled(const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "checkIfEventHasToBeScheduled() invoked  ");
    const bool result = isPlannedNoEarlierThan(time, "checkIfEventHasToBeScheduled()  ", plan_check::schedule);
    OZU_DEBUG(sd_logger(), "checkIfEventHasToBeScheduled()  leaving with result  ", result ? 1 : 0);
    return result;
}

// Differs from checkIfEventHasToBeScheduled only when nothing is planned: it then answers no,
// which keeps reScheduleAtGivenTime from bringing back a capture that was removed.
bool sd_announcementFileCaptureOverBroadCast_scheduler::checkIfEventHasToBeReScheduled(const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "checkIfEventHasToBeReScheduled() invoked  with time ", time);
    const bool result = isPlannedNoEarlierThan(time, "checkIfEventHasToBeReScheduled()  ", plan_check::reschedule);
    OZU_DEBUG(sd_logger(), "checkIfEventHasToBeReScheduled()  leaving with result  ", result ? 1 : 0);
    return result;
}

bool sd_announcementFileCaptureOverBroadCast_scheduler::isPlannedNoEarlierThan(const std::uint64_t& time,
                                                                               const char* prefix,
                                                                               plan_check check) const
{
    std::uint64_t planned = 0;
    const auto manager = sdManager(prefix);
    if (!manager)
        return false;
    // planned has a meaning only if the event is found, so the empty case is settled before the
    // comparison below; against the initial 0, any time above 0 would look too late.
    if (!manager->getScheduleTimeForGivenEvent(getCaptureOnceEventName(), planned)) {
        OZU_DEBUG(sd_logger(), prefix, "There is no event present in the scheduler");
        return check == plan_check::schedule;
    }
    if (check == plan_check::reschedule)
        OZU_DEBUG(sd_logger(), prefix, "There is  event already present in the scheduler", " with time ", planned);
    else
        OZU_DEBUG(sd_logger(), prefix, "There is  event already present in the scheduler");
    // Equal times count as yes: a planned 1000 gives true for 999 and 1000 and false for 1001. On
    // equality, rescheduling plans the same time again.
    const bool result = time <= planned;
    OZU_DEBUG(sd_logger(), prefix,
              result ? "The planned event after the scheduled time. Hence the event need to be  reshceduled"
                     : "There is a planned event before the scheduled time. Hence the event need not be  "
                       "reshceduled");
    return result;
}

} // namespace ozu

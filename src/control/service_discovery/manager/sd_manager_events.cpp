#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/manager/sd_manager.h"
#include "foundation/common/csw/file.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace ozu {
namespace {

using csw::base::shared_ptr;

constexpr char cleanup_event_name[] = "FileCleanupTimerEvent";
constexpr std::uint64_t cleanup_period_seconds = 20;
constexpr std::size_t files_per_cleanup = 10;

class sd_serviceEvent_callback : public sd_event_callback
{
public:
    explicit sd_serviceEvent_callback(std::function<void(std::int32_t)> post) : _post(std::move(post)) {}

    void handle_event(shared_ptr<sd_cb_event_data> event) override
    {
        const std::int32_t handle = static_cast<const sd_cb_serviceEvent_data&>(*event)._serviceIndex;
        OZU_DEBUG(sd_logger(), "Service event form database. ");
        OZU_DEBUG(sd_logger(), "sd_serviceEvent_callback::handle_event: Updating service ", handle, " in database");
        _post(handle);
    }

private:
    const std::function<void(std::int32_t)> _post;
};

class sd_cleanupEvent_callback : public sd_event_callback
{
public:
    explicit sd_cleanupEvent_callback(std::function<void()> post) : _post(std::move(post)) {}

    void handle_event(shared_ptr<sd_cb_event_data>) override
    {
        OZU_DEBUG(sd_logger(), "sd_cleanupEvent_callback ");
        _post();
    }

private:
    const std::function<void()> _post;
};

sd_serviceDescriptionDatabase::handle_list
services_with_pending_activity(const shared_ptr<OzuComponentCommunicationInterface>& component)
{
    std::list<std::uint32_t> services;
    if (component)
        component->getServicesListWithPendingActivity(services);
    return {services.begin(), services.end()};
}

/// Of `asked`, those that `component` has work for: a look-up each, not the component's whole list.
sd_serviceDescriptionDatabase::handle_list
services_with_pending_activity_among(const shared_ptr<OzuComponentCommunicationInterface>& component,
                                     const std::set<std::int32_t>& asked)
{
    if (!component)
        return {};
    std::vector<std::uint32_t> services;
    services.reserve(asked.size());
    for (const std::int32_t handle : asked) {
        if (handle >= 0)
            services.push_back(static_cast<std::uint32_t>(handle));
    }
    std::sort(services.begin(), services.end());
    const std::vector<std::uint32_t> pending = component->servicesWithPendingActivityAmong(services);
    sd_serviceDescriptionDatabase::handle_list handles;
    for (const std::uint32_t service : pending)
        handles.push_back(static_cast<std::int32_t>(service));
    return handles;
}

} // namespace

// Other components' events

shared_ptr<sd_event_scheduler_interface> sd_manager::getEventScheduler() const
{
    return std::atomic_load(&_sdEventScheduler);
}

std::uint32_t sd_manager::addEventToEventScheduler(const sd_event_scheduler::event_ptr& event)
{
    if (!event) {
        OZU_ERROR(sd_logger(), " [NIL_POINTER] addEventToEventScheduler() eventDataPtr is nil");
        return 0;
    }
    const std::string& name = event->_eventName;
    OZU_DEBUG(sd_logger(), "addEventToEventScheduler() invoked with event name ", name, " with time ",
              event->_triggerTime);
    if (isThereEventScheduledWithGivenName(name)) {
        OZU_DEBUG(sd_logger(), "addEventToEventScheduler() removing the event ", name);
        removeEventFromEventScheduler(name);
    }

    const auto scheduler = getEventScheduler();
    if (!scheduler) {
        OZU_ERROR(sd_logger(), "addEventToEventScheduler() _sdEventScheduler is Nil");
        return 0;
    }
    OZU_DEBUG(sd_logger(), "addEventToEventScheduler() adding the event ", name);
    return scheduler->addEvent(event);
}

void sd_manager::removeEventFromEventScheduler(const std::string& name)
{
    if (const auto scheduler = getEventScheduler())
        scheduler->removeEventFromEventScheduler(name);
    else
        OZU_ERROR(sd_logger(), "[NIL_POINTER] removeEventFromEventScheduler() _sdEventScheduler is Nil");
}

bool sd_manager::isThereEventScheduledWithGivenName(const std::string& name) const
{
    if (const auto scheduler = getEventScheduler())
        return scheduler->isThereEventScheduledWithGivenName(name);
    OZU_ERROR(sd_logger(), "[NIL_POINTER] getEventFromEventScheduler() _sdEventScheduler is Nil");
    return false;
}

bool sd_manager::getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time) const
{
    if (const auto scheduler = getEventScheduler())
        return scheduler->getScheduleTimeForGivenEvent(name, time);
    OZU_ERROR(sd_logger(), "getEventFromEventScheduler() _sdEventScheduler is Nil");
    return false;
}

// The starts and ends of the services' validity

void sd_manager::createEventCallbacks()
{
    _serviceEventCbPtr = std::make_shared<sd_serviceEvent_callback>(_inbox.callback(&sd_manager::handleServiceEvent));
    _cleanupEventCbPtr = std::make_shared<sd_cleanupEvent_callback>(_inbox.callback(&sd_manager::handleCleanupEvent));
}

/// Replaces all service events, and removes the services that have expired.
void sd_manager::addServiceEvents(NotificationFlags& flags)
{
    const auto held =
        lockScope("addServiceEvents: Trying to aquire scope lock.", "addServiceEvents: Aquired scope lock.");
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(sd_logger(), "addServiceEvents sd_manager is in COMPONENT_SHUT - ignoring the processing");
        return;
    }
    const auto reporting = services_with_pending_activity(_receptionReportingCCI);
    const auto repairing = services_with_pending_activity(_fileRepairCCI);
    _pendingActivityAskedAt = getCurrentTime();
    const auto scheduler = getEventScheduler();
    if (!scheduler) {
        OZU_ERROR(sd_logger(), "addServiceEvents _sd->getEventScheduler() returned NILL, hence not adding event");
        return;
    }

    const auto services = database();
    for (const auto& event : services->getServiceEventList()) {
        OZU_DEBUG(sd_logger(), "removeEvent: id ", event->_eventId);
        // One that is due but has not had its turn will not be planned again, so this update must speak for it.
        if (scheduler->removeEvent(event->_eventId) && event->_triggerTime <= getCurrentTime())
            services->updateServiceInDatabase(event->_serviceIndex, flags);
    }
    services->updateServiceEventList(flags, reporting, repairing);
    for (const auto& event : services->getServiceEventList()) {
        OZU_DEBUG(sd_logger(), "sd_manager::addServiceEvents: service id ", event->_serviceIndex, " trigger time ",
                  event->_triggerTime);
        event->_callback = _serviceEventCbPtr;
        scheduler->addEvent(event);
    }
    _serviceEventsPlanned = true;
}

bool sd_manager::addServiceEventOf(std::int32_t handle, NotificationFlags& flags)
{
    const auto held =
        lockScope("addServiceEventOf: Trying to aquire scope lock.", "addServiceEventOf: Aquired scope lock.");
    const auto scheduler = getEventScheduler();
    const auto services = database();
    // Until a whole pass of this start, the other services have no event, and an expired one is kept by nobody; nor
    // have those of a stored table read late, which may have joined as this update was stored.
    if (getState() == COMPONENT_SHUT || !scheduler || !services || !_serviceEventsPlanned ||
        services->joinedWithoutEvents()) {
        addServiceEvents(flags);
        return false;
    }
    if (replaceServiceEvent(*scheduler, handle, flags))
        return true;
    // Expired, or gone: settled alone. The other kept services are removed as their work ends, which their
    // components tell, so no whole pass is needed for them.
    expireEnded(*services, *scheduler, {handle}, flags);
    return true;
}

bool sd_manager::replaceServiceEvent(sd_event_scheduler_interface& scheduler, std::int32_t handle,
                                     NotificationFlags& flags)
{
    shared_ptr<sd_cb_serviceEvent_data> former;
    shared_ptr<sd_cb_serviceEvent_data> next;
    if (!database()->updateServiceEventOf(handle, former, next))
        return false;
    // As in the whole pass: one that is due but has not had its turn speaks through this update.
    if (former && scheduler.removeEvent(*former) && former->_triggerTime <= getCurrentTime())
        database()->updateServiceInDatabase(handle, flags);
    next->_callback = _serviceEventCbPtr;
    scheduler.addEvent(next);
    return true;
}

/// Settles every service whose event is due, as the whole pass would, but touches no other: the services of the same
/// second end together, with one write of the table. The expired ones kept for their reports or repairs are looked at
/// again a few at a time, each some time after the last look, and only by an event that asks the reporting and repair
/// components anyway, for a service that ends, or that asked them last that long ago. They are asked about these
/// services alone, by their handles. The notice names the services
/// that are due and the kept ones that have gone, so that the monitors look at them alone.
void sd_manager::handleServiceEvent(std::int32_t handle)
{
    const auto held =
        lockScope("handleServiceEvent: Trying to aquire scope lock.", "handleServiceEvent: Aquired scope lock.");
    // Once the stop has begun, as it clears the events, an event that fires still is one of a stopped manager.
    if (_stopped || getState() == COMPONENT_SHUT) {
        OZU_INFO(sd_logger(), "handleServiceEvent: the event of service ", handle,
                 " fired after the stop, and is dropped");
        return;
    }
    const auto services = database();
    if (!services)
        return;
    NotificationFlags flags;
    services->updateServiceInDatabase(handle, flags);
    const auto scheduler = getEventScheduler();
    if (!scheduler) {
        OZU_ERROR(sd_logger(), "handleServiceEvent: no event scheduler: the service events are not renewed");
        notify(flags, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{handle}));
        return;
    }
    const std::uint64_t now = getCurrentTime();
    auto due = std::make_shared<sd_notice::service_set>(services->servicesDueBy(now));
    due->insert(handle);
    std::set<std::int32_t> ended;
    for (const std::int32_t each : *due) {
        if (!replaceServiceEvent(*scheduler, each, flags))
            ended.insert(each);
    }
    const bool asking =
        !ended.empty() || now >= _pendingActivityAskedAt + sd_serviceDescriptionDatabase::spared_look_seconds;
    const std::vector<std::int32_t> looked_again =
        asking ? services->sparedServicesDueBy(now) : std::vector<std::int32_t>{};
    ended.insert(looked_again.begin(), looked_again.end());
    if (!ended.empty()) {
        expireEnded(*services, *scheduler, ended, flags);
        // Of those looked at again, the ones that have gone have changed.
        for (const std::int32_t each : looked_again) {
            if (!services->isSpared(each))
                due->insert(each);
        }
    }
    // The services of a stored table read late, which their removal wrote, have no event yet: the notice names none.
    if (planJoinedServices(*services, flags)) {
        notify(flags);
        return;
    }
    // Only the services that were due have opened or ended, and the notice says so.
    notify(flags, std::move(due));
}

void sd_manager::expireEnded(sd_serviceDescriptionDatabase& services, sd_event_scheduler_interface& scheduler,
                             const std::set<std::int32_t>& ended, NotificationFlags& flags)
{
    // The events of those that end have had their turn, or go with them.
    for (const std::int32_t each : ended) {
        sd_cb_serviceEvent_data* const event = services.eventOfService(each);
        if (event && scheduler.removeEvent(*event) && event->_triggerTime <= getCurrentTime())
            services.updateServiceInDatabase(each, flags);
    }
    _pendingActivityAskedAt = getCurrentTime();
    services.expireServices(ended, flags, services_with_pending_activity_among(_receptionReportingCCI, ended),
                            services_with_pending_activity_among(_fileRepairCCI, ended));
}

bool sd_manager::planJoinedServices(sd_serviceDescriptionDatabase& services, NotificationFlags& flags)
{
    if (!services.joinedWithoutEvents())
        return false;
    // The services that joined are a change of the service list.
    flags.setFlag(NotificationFlags::USD);
    addServiceEvents(flags);
    return true;
}

// The end of the work that kept expired services

void sd_manager::pendingActivityEnded(std::uint32_t service)
{
    _inbox.post(&sd_manager::handlePendingActivityEnded, static_cast<std::int32_t>(service));
}

/// One component's work has ended; the other may still have some, and either may have taken up more since it told:
/// both are asked about this service alone.
void sd_manager::handlePendingActivityEnded(std::int32_t handle)
{
    const auto held = lockScope("handlePendingActivityEnded: Trying to aquire scope lock.",
                                "handlePendingActivityEnded: Aquired scope lock.");
    const auto services = database();
    const auto scheduler = getEventScheduler();
    if (getState() == COMPONENT_SHUT || _stopped || !services || !scheduler) {
        OZU_INFO(sd_logger(), "handlePendingActivityEnded: the end of the pending work of service ", handle,
                 " came after the stop, and is dropped");
        return;
    }
    // Before this start's first pass, an expired service is one that an earlier life kept, or one whose event this
    // life has not planned: settled alone all the same.
    if (!services->isSpared(handle) && (_serviceEventsPlanned || !services->hasExpired(handle))) {
        OZU_DEBUG(sd_logger(), "handlePendingActivityEnded: service ", handle, " is not kept for pending work");
        return;
    }
    NotificationFlags flags;
    expireEnded(*services, *scheduler, {handle}, flags);
    // Its removal's write may have read a stored table late: the services that joined are named by no set.
    if (planJoinedServices(*services, flags)) {
        notify(flags);
        return;
    }
    if (services->isSpared(handle))
        return;
    notify(flags, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{handle}));
}

// The clean-up, which keeps itself going from the first announcement on

void sd_manager::handleCleanupEvent()
{
    OZU_DEBUG(sd_logger(), "sd_cleanupEvent_callback::handleCleanupEvent: Removing unused files");
    RemoveUnusedFiles();
}

void sd_manager::RemoveUnusedFiles()
{
    const auto held =
        lockScope("RemoveUnusedFiles: Trying to aquire scope lock.", "RemoveUnusedFiles: Aquired scope lock.");
    // Once the stop has begun, the files stay listed for the next start, and no tick is planned again.
    if (_stopped || getState() == COMPONENT_SHUT) {
        OZU_INFO(sd_logger(), "RemoveUnusedFiles: the clean-up came after the stop, and is dropped");
        return;
    }
    const auto services = database();
    const std::vector<std::string> files =
        services ? services->takeNewestUnusedFiles(files_per_cleanup) : std::vector<std::string>{};
    if (files.empty())
        OZU_DEBUG(sd_logger(), "sd_manager::RemoveUnusedFiles: No file to be removed.");
    else
        RemoveUnusedFiles(files);
    setCleanupTimer();
}

/// Deletes a batch taken from the end of the list, where the newest are. One that cannot be deleted has left the list
/// all the same, and so has a path outside service discovery's folder, which a damaged stored database may hold: it is
/// not deleted.
void sd_manager::RemoveUnusedFiles(const std::vector<std::string>& files)
{
    std::vector<std::string> batch;
    for (const std::string& file : files) {
        if (!isServiceDiscoveryFile(file)) {
            OZU_ERROR(sd_logger(), "sd_manager::RemoveUnusedFiles() Not a service discovery file, kept: ", file);
            continue;
        }
        OZU_INFO(sd_logger(), "sd_manager::RemoveUnusedFiles()  File that is deleted -- ", file);
        deleteFileFromRFS(file);
        batch.push_back(file);
    }
    if (!csw::base::file::delete_files(batch))
        OZU_ERROR(sd_logger(), "Failed to clear file list.");
}

void sd_manager::setCleanupTimer()
{
    const auto event = std::make_shared<sd_cb_event_data>();
    event->_triggerTime = getCurrentTime() + cleanup_period_seconds;
    event->_eventName = cleanup_event_name;
    event->_callback = _cleanupEventCbPtr;
    addEventToEventScheduler(event);
}

} // namespace ozu

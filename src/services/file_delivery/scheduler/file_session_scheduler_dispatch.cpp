// Subscribers, the replays of what is running, and the dispatch of one due event.

#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "services/file_delivery/scheduler/fss_binary_log_events.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

namespace ozu {
namespace {

using csw::base::scope_lock;

// Keeps the subscribers for sessions, files and carousel intervals, and calls them as events fall
// due. Registering assigns a handle, stores the subscriber and posts a replay, which later tells
// it what has started and not yet stopped. handleScheduleEvent feeds those replays: it adds a
// start to the outstanding events or removes it at the stop, and then calls the subscribers
// concerned. Both work under _mutex and call out from copies of the records, so a callback can
// change the tables without disturbing the loop that called it.
constexpr std::uint32_t all_services = FileSessionSchedulerInterface::all_services;

/// The subscribers that `serviceId` concerns, in the order in which they registered, copied so that they may register
/// or deregister when called. Costs a look-up and the subscribers found, however many others there are.
template <typename Table>
std::vector<typename decltype(Table::records)::mapped_type> subscribers_of(const Table& table, std::int32_t serviceId,
                                                                           bool with_all)
{
    using range = std::pair<decltype(table.handles.begin()), decltype(table.handles.begin())>;
    const auto handles_of = [&](std::uint32_t service) -> range {
        // The handles are sorted as pairs of service and handle, so these bounds enclose all the
        // pairs of one service.
        return {table.handles.lower_bound({service, 0}),
                table.handles.upper_bound({service, std::numeric_limits<std::uint32_t>::max()})};
    };
    const range own = handles_of(static_cast<std::uint32_t>(serviceId));
    // When the event's own id is all_services, the first range already holds those subscribers.
    // The second is then left empty, or they would be called twice.
    const range every = with_all && static_cast<std::uint32_t>(serviceId) != all_services
                            ? handles_of(all_services)
                            : range{table.handles.end(), table.handles.end()};
    // Each range is in the order of its handles, which is the order of registration.
    const auto by_handle = [](const auto& a, const auto& b) { return a.second < b.second; };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> handles;
    // Merging by handle alone restores the order across both ranges: own handles 2 and 5 with 3
    // from all_services give 2, 3, 5.
    std::merge(own.first, own.second, every.first, every.second, std::back_inserter(handles), by_handle);
    std::vector<typename decltype(Table::records)::mapped_type> found;
    found.reserve(handles.size());
    // Every handle must have its record, as at() throws for one that is absent. The copied record
    // shares ownership of the subscriber and keeps it alive through the calls, even if it is
    // deregistered meanwhile.
    for (const auto& entry : handles)
        found.push_back(table.records.at(entry.second));
    return found;
}

} // namespace

// The common path of all registrations. It returns the new handle, or 0 if the subscriber is null,
// in which case nothing is stored or posted.
template <typename Subscriber>
std::uint32_t FileSessionScheduler::addSubscriber(subscriber_table<Subscriber>& table, std::uint32_t serviceId,
                                                  csw::base::shared_ptr<Subscriber> subscriber,
                                                  const subscription_texts& texts,
                                                  void (FileSessionScheduler::*replay)(std::uint32_t))
{
    if (!subscriber) {
        OZU_ERROR(_logger, texts.refused);
        return 0;
    }
    const scope_lock lock(_mutex);
    // One counter serves all the tables, so a higher handle means a later registration, which is
    // what subscribers_of sorts by.
    const std::uint32_t handle = ++_lastHandle;
    OZU_INFO(_logger, "Register for ", texts.kind, " updates for service ", static_cast<std::int32_t>(serviceId),
             " handle assigned ", handle);
    table.add(handle, {serviceId, std::move(subscriber)});
    // Only the handle is posted, not the subscriber: the replay looks it up again and does nothing
    // but log if it has been deregistered by then.
    _inbox.post(replay, handle);
    return handle;
}

std::uint32_t FileSessionScheduler::registerForSessionUpdates(std::uint32_t serviceId, session_subscriber subscriber)
{
    return addSubscriber(_sessionSubscribers, serviceId, std::move(subscriber),
                         {"Session", "Session Schedule Callback registered is NULL"},
                         &FileSessionScheduler::handleNotifyPastSessionEvents);
}

std::uint32_t FileSessionScheduler::registerForFileUpdates(std::uint32_t serviceId, file_subscriber subscriber)
{
    return addSubscriber(_fileSubscribers, serviceId, std::move(subscriber),
                         {"file", "File Schedule Callback registered is NULL"},
                         &FileSessionScheduler::handleNotifyPastFileStartEvents);
}

std::uint32_t FileSessionScheduler::registerForAllSessionUpdates(session_subscriber subscriber)
{
    // Stored under the all_services id, so subscribers_of adds it to the subscribers of each
    // service that has a session event.
    const std::uint32_t handle = registerForSessionUpdates(all_services, std::move(subscriber));
    if (handle != 0)
        OZU_INFO(_logger, "Register for Session updates for all services, handle assigned ", handle);
    return handle;
}

std::uint32_t FileSessionScheduler::registerForAllFileUpdates(file_subscriber subscriber)
{
    const std::uint32_t handle = registerForFileUpdates(all_services, std::move(subscriber));
    if (handle != 0)
        OZU_INFO(_logger, "Register for file updates for all services, handle assigned ", handle);
    return handle;
}

std::uint32_t FileSessionScheduler::registerForCarouselIntervalUpdates(std::uint32_t serviceId,
                                                                       carousel_subscriber subscriber)
{
    // Tested before the service is, so that a null subscriber is reported as such whatever the
    // service.
    if (!subscriber) {
        OZU_ERROR(_logger, "Carousel Interval Schedule Callback registered is NULL");
        return 0;
    }
    // Held from the check to the registration, so that the schedules cannot change between the two
    // under the same lock. addSubscriber locks _mutex again on this thread, so the mutex has to
    // allow nested locking.
    const scope_lock lock(_mutex);
    if (!isFDServiceWithValidCarousels(serviceId)) {
        OZU_ERROR(_logger, "Not registering for carousel intervals for service: ", serviceId,
                  " as it is not an FD service with valid carousels");
        return 0;
    }
    return addSubscriber(_carouselIntervalSubscribers, serviceId, std::move(subscriber),
                         {"Carousel Interval", "Carousel Interval Schedule Callback registered is NULL"},
                         &FileSessionScheduler::handleNotifyPastCarouselIntervalEvents);
}

void FileSessionScheduler::deregisterForSessionUpdates(std::uint32_t handle)
{
    OZU_INFO(_logger, "DeRegister for session updates for handle ", handle);
    const scope_lock lock(_mutex);
    // A dispatch already under way works on its own copy: a subscriber removed from within a
    // callback can still be called for that one event.
    _sessionSubscribers.erase(handle);
}

void FileSessionScheduler::deregisterForFileUpdates(std::uint32_t handle)
{
    OZU_INFO(_logger, "DeRegister for file updates for handle ", handle);
    const scope_lock lock(_mutex);
    _fileSubscribers.erase(handle);
}

void FileSessionScheduler::deregisterForCarouselIntervalUpdates(std::uint32_t handle)
{
    OZU_INFO(_logger, "DeRegister for carousel interval updates for handle ", handle);
    const scope_lock lock(_mutex);
    _carouselIntervalSubscribers.erase(handle);
}

void FileSessionScheduler::notifyPastFileStartEvents(std::uint32_t handle)
{
    // 0 is what a refused registration returns, so it names no subscriber.
    if (handle == 0) {
        OZU_ERROR(_logger, "Invalid file_handle ", handle);
        return;
    }
    _inbox.post(&FileSessionScheduler::handleNotifyPastFileStartEvents, handle);
}

void FileSessionScheduler::notifyPastCarouselIntervalEvents(std::uint32_t handle)
{
    // Runs at once on the caller's thread, so the subscriber is called before this returns,
    // whereas the replay of files is posted to the inbox.
    handleNotifyPastCarouselIntervalEvents(handle);
}

// The replays name the subscriber's own service only: one for all services is replayed nothing.

template <typename Subscriber, typename TellAll>
void FileSessionScheduler::replay(const subscriber_table<Subscriber>& table, std::uint32_t handle,
                                  const replay_texts& texts, TellAll tell_all)
{
    // Stays held while the subscriber is called, so no event is dispatched from another thread in
    // the middle of a replay.
    const scope_lock lock(_mutex);
    const auto found = table.records.find(handle);
    if (found == table.records.end()) {
        OZU_LOG(_logger, texts.missing_level, texts.missing, handle);
        return;
    }
    // A copy, since the subscriber may deregister itself when called, which would destroy the
    // record and perhaps the subscriber with it.
    const auto record = found->second;
    OZU_INFO(_logger, texts.found, handle);
    tell_all(*record.subscriber, static_cast<std::int32_t>(record.serviceId));
}

void FileSessionScheduler::handleNotifyPastSessionEvents(std::uint32_t handle)
{
    static constexpr replay_texts texts{"Session callback handle not found for handle ", csw::logging::level::info,
                                        "notify for past events for registered handle "};
    // Replays a start for each session of the service that is still outstanding; sessions that
    // have stopped were removed at their STOP_SESSION.
    replay(_sessionSubscribers, handle, texts,
           [this](SessionScheduleNotificationInterface& subscriber, std::int32_t serviceId) {
               _outstandingSessionEvents.visit_of_service(serviceId, [&](const ScheduleEventData& event) {
                   OZU_INFO(_logger, "Calling start session for service : ", serviceId);
                   subscriber.startSession(serviceId, event.noFileSchedule, event.index);
               });
           });
}

void FileSessionScheduler::handleNotifyPastFileStartEvents(std::uint32_t handle)
{
    static constexpr replay_texts texts{"File callback handle not found for handle ", csw::logging::level::error,
                                        "notify of past file start events for handle  "};
    // A replay of many files reads their texts one after another where the service's starts keep them side by side:
    // no list of them is made first, and no record or shared text is touched a file.
    replay(_fileSubscribers, handle, texts,
           [this](FileScheduleNotificationInterface& subscriber, std::int32_t serviceId) {
               // Passes the same URI and MD5 that START_FILE passes, so a subscriber cannot tell a
               // replayed start from a live one.
               _outstandingFileEvents.visit_files_of_service(
                   serviceId,
                   [&](const std::string& uri, const std::string& md5) { subscriber.startFile(serviceId, uri, md5); });
           });
}

void FileSessionScheduler::handleNotifyPastCarouselIntervalEvents(std::uint32_t handle)
{
    static constexpr replay_texts texts{"Session Carousel Interval callback handle not found for handle ",
                                        csw::logging::level::info, "notify for past events for registered handle "};
    replay(_carouselIntervalSubscribers, handle, texts,
           [this](SessionScheduleCarouselIntervalNotificationInterface& subscriber, std::int32_t serviceId) {
               // Replays starts only. Hints are never kept as outstanding, so a late subscriber
               // does not hear of a past one.
               _outstandingCarouselIntervalEvents.visit_of_service(serviceId, [&](const ScheduleEventData& event) {
                   OZU_INFO(_logger, "Calling start interval for service : ", serviceId);
                   subscriber.startCarouselInterval(serviceId, event.index);
               });
           });
}

// Handles one due event. The outstanding events are updated before the subscribers are called, so
// a subscriber that registers from within a callback is missing from the copied list but finds a
// start of this event in its replay.
void FileSessionScheduler::handleScheduleEvent(const schedule_event_ptr& event)
{
    const scope_lock lock(_mutex);
    const ScheduleEventData& data = *event;
    // An event is built only where it is taken: a timeline of many events would pay for each a text, and a packet
    // its service's id.
    if (csw::logging::takes_event(false))
        csw::logging::log_event(fss_handle_schedule_event(data.serviceId, static_cast<std::int32_t>(data.eventType)));
    // An event built for an earlier schedule is dropped before it changes any state or reaches a
    // subscriber. One of version 4 that fires when version 5 is current does nothing but log.
    if (data.scheduleVersion != _scheduleVersion) {
        OZU_INFO(_logger, "Trying to handle event for schedule update version ", data.scheduleVersion,
                 " Current Schedule Version is ", _scheduleVersion);
        return;
    }

    const std::uint32_t service = static_cast<std::uint32_t>(data.serviceId);
    switch (data.eventType) {
    case START_SESSION:
        logStarted(data, fss_session_schedule, 0);
        // Whether the service has carousels is asked for the event alone.
        if (csw::logging::takes_event(true) && isCarouselService(service))
            logStarted(data, fss_carousel_schedule, data.intervalInSeconds);
        // A start that is already outstanding is not added again, or a replay would tell it twice.
        // The subscribers are still called.
        if (!findOutstandingSessionEvent(data))
            _outstandingSessionEvents.push_back(event);
        for (const auto& record : subscribers_of(_sessionSubscribers, data.serviceId, true)) {
            OZU_INFO(_logger, "Calling start session for service : ", data.serviceId);
            record.subscriber->startSession(data.serviceId, data.noFileSchedule, data.index);
        }
        break;
    case STOP_SESSION:
        logStopped(data, fss_session_schedule);
        if (csw::logging::takes_event(true) && isCarouselService(service))
            logStopped(data, fss_carousel_schedule);
        // Done before the calls, so that a replay asked for from a callback no longer includes the
        // ended session.
        removeOutstandingSessionEvent(data);
        // The occurrence's intervals end with it, or later replays would start an interval of an ended session.
        removeOutstandingCarouselIntervalEvent(data);
        for (const auto& record : subscribers_of(_sessionSubscribers, data.serviceId, true))
            record.subscriber->stopSessionOf(data.serviceId, data.index);
        break;
    case START_FILE:
        logStarted(data, fss_file_schedule, 0);
        // As with sessions, a repeated start leaves one outstanding entry, which the stop of the
        // file takes out.
        if (!findOutstandingFileEvent(data))
            _outstandingFileEvents.push_back(event);
        for (const auto& record : subscribers_of(_fileSubscribers, data.serviceId, true))
            record.subscriber->startFile(data.serviceId, data.file.uri(), data.file.md5());
        break;
    case STOP_FILE:
        logStopped(data, fss_file_schedule);
        removeOutstandingFileEvent(data);
        for (const auto& record : subscribers_of(_fileSubscribers, data.serviceId, true))
            record.subscriber->stopFile(data.serviceId, data.file.uri());
        break;
    // A hint leaves the outstanding events as they are, since nothing has started yet.
    case HINT_FILE:
        for (const auto& record : subscribers_of(_fileSubscribers, data.serviceId, true))
            record.subscriber->hintFile(data.serviceId, data.file.uri());
        break;
    case START_CAROUSEL_INTERVAL:
        if (!findOutstandingCarouselIntervalEvent(data))
            _outstandingCarouselIntervalEvents.push_back(event);
        // Without the all_services subscribers: carousel intervals go only to those registered for
        // this very service.
        for (const auto& record : subscribers_of(_carouselIntervalSubscribers, data.serviceId, false)) {
            OZU_INFO(_logger, "Calling start carousel interval for service : ", data.serviceId);
            record.subscriber->startCarouselInterval(data.serviceId, data.index);
        }
        break;
    case HINT_CAROUSEL_INTERVAL:
        for (const auto& record : subscribers_of(_carouselIntervalSubscribers, data.serviceId, false)) {
            OZU_INFO(_logger, "Calling hint carousel interval for service : ", data.serviceId);
            record.subscriber->hintCarouselInterval(data.serviceId, data.index);
        }
        break;
    default:
        break;
    }
}

void FileSessionScheduler::logStarted(const ScheduleEventData& event, std::uint32_t scheduleType,
                                      std::uint64_t wakeUpInterval)
{
    // Tested before the arguments are built, because lookupServiceIdText asks the database and
    // would cost a query per event even with logging off.
    if (!csw::logging::takes_event(true))
        return;
    csw::logging::log_event(FSSEventStarted(now(), scheduleType, lookupServiceIdText(event.serviceId),
                                            static_cast<std::uint64_t>(static_cast<std::int64_t>(event.serviceId)),
                                            event.file.uri(), static_cast<std::uint64_t>(_advanceWakeupForFiles),
                                            static_cast<std::uint64_t>(suppressReceptionTime()), wakeUpInterval));
}

void FileSessionScheduler::logStopped(const ScheduleEventData& event, std::uint32_t scheduleType)
{
    // The same early test as in logStarted, for the same database query.
    if (!csw::logging::takes_event(true))
        return;
    csw::logging::log_event(FSSEventStopped(now(), scheduleType, 0, lookupServiceIdText(event.serviceId),
                                            static_cast<std::uint64_t>(static_cast<std::int64_t>(event.serviceId)),
                                            event.file.uri()));
}

// Tells the service's subscribers and those for all services that a session is deleted. It takes
// no lock and leaves the outstanding events alone, so the caller must hold _mutex and deal with
// those itself.
void FileSessionScheduler::cancelSession(std::uint32_t serviceId, std::uint32_t index)
{
    const auto id = static_cast<std::int32_t>(serviceId);
    for (const auto& record : subscribers_of(_sessionSubscribers, id, true)) {
        OZU_INFO(_logger, "Calling cancel session for service : ", id);
        record.subscriber->deleteSession(id, index);
    }
}

// The counterpart of cancelSession for one file, under the same conditions: _mutex held by the
// caller, and the outstanding files not touched.
void FileSessionScheduler::cancelFile(std::uint32_t serviceId, const std::string& fileURI)
{
    const auto id = static_cast<std::int32_t>(serviceId);
    OZU_DEBUG(_logger, "cancelFile() for service : ", id, " fileURI ", fileURI);
    for (const auto& record : subscribers_of(_fileSubscribers, id, true)) {
        OZU_INFO(_logger, "Calling cancel file for service : ", id);
        record.subscriber->deleteFile(id, fileURI);
    }
}

std::string FileSessionScheduler::lookupServiceIdText(std::int32_t serviceId) const
{
    // Both a missing database and an id that it does not know give an empty text, so the log
    // events can be written either way.
    if (!_sdDatabase)
        return {};
    // That service's id alone: an event costs what it names, not a copy of every service's id.
    std::map<std::int32_t, std::string> ids;
    _sdDatabase->get_service_ids_of({serviceId}, ids);
    const auto found = ids.find(serviceId);
    return found == ids.end() ? std::string() : found->second;
}

} // namespace ozu

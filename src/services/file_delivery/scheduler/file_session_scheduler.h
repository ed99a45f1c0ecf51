#pragma once

#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/component/ozu_component.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/scheduler/node_reserve.h"
#include "services/file_delivery/scheduler/outstanding_events.h"
#include "services/file_delivery/scheduler/schedule_event.h"

#include <array>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

class CoordinatedTimeServiceInterface;
class OzuParamsManagerInterface;
class ozu_manager_component_interface;

/// What a carousel occurrence needs to count its intervals anew.
struct CarouselIntervalData
{
    bool mode = false;
    std::uint64_t intervalInSeconds = 0;
    std::uint64_t occurrenceStartTime = 0; ///< without the advance wake-up
    std::uint64_t occurrenceStopTime = 0;
};

/// One session window, as `getServiceInfo` reports it.
struct SessionInfo
{
    std::uint64_t startTime = 0;
    std::uint64_t stopTime = 0;
};

/// What `getServiceInfo` gathers for one service.
struct ServiceSessionInfo
{
    std::vector<std::uint64_t> sessionStartTimeList; ///< as scheduled, without the advance wake-up
    std::vector<std::uint64_t> sessionStopTimeList;
    std::list<SessionInfo> sessionInfoList;
    std::set<std::string> fileUriSet;
    std::int32_t serviceId = 0;
};

/// Turns the schedules of the service description database into one timeline of session, file and carousel interval
/// events, keeps one timer armed for the next of them, and calls the subscribers of a service when each falls due.
///
/// Lives on its own loop, where the timer's expiries and the replays to new subscribers run. A schedule update is
/// handled on the service discovery manager's thread, and the queries and registrations on their callers'. All of them
/// hold the scheduler's recursive lock, under which subscribers are called: a subscriber posts to its own loop and
/// returns. Lock order: the scheduler, then the database, whose lock is a leaf. The scheduler never registers or
/// deregisters its monitor under its lock, since the service discovery manager calls the monitor under its own.
class FileSessionScheduler : public FileSessionSchedulerInterface, public OZUComponent
{
public:
    using schedule_map = sd_serviceDescription_database_interface::fragment_map<sd_schedule>;

    /// `manager` and `callback` outlive the scheduler.
    FileSessionScheduler(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                         ComponentNotificationCallbackInterface* callback);
    ~FileSessionScheduler() override;

    std::uint32_t registerForSessionUpdates(std::uint32_t serviceId, session_subscriber subscriber) override;
    std::uint32_t registerForFileUpdates(std::uint32_t serviceId, file_subscriber subscriber) override;
    std::uint32_t registerForAllSessionUpdates(session_subscriber subscriber) override;
    std::uint32_t registerForAllFileUpdates(file_subscriber subscriber) override;
    std::uint32_t registerForCarouselIntervalUpdates(std::uint32_t serviceId, carousel_subscriber subscriber) override;
    void deregisterForSessionUpdates(std::uint32_t handle) override;
    void deregisterForFileUpdates(std::uint32_t handle) override;
    void deregisterForCarouselIntervalUpdates(std::uint32_t handle) override;
    void notifyPastFileStartEvents(std::uint32_t handle) override;
    void notifyPastCarouselIntervalEvents(std::uint32_t handle) override;

    void resetCarouselIntervals(std::uint32_t serviceId, std::uint32_t sessionIndex) override;
    bool getCarouselIntervalInSeconds(std::uint32_t serviceId, std::uint32_t sessionIndex,
                                      std::uint64_t& intervalInSeconds) override;

    bool isFutureTransmissionScheduledForFile(std::uint32_t serviceId, const std::string& fileURI) override;
    /// Costs each service's sessions and files, not their windows.
    void getServiceInfo(ServiceInfoMap& services) override;
    /// Costs that service's own sessions and files, whatever the others hold.
    bool getServiceInfoOf(std::int32_t serviceId, FSSServiceInfo& info) override;
    std::uint64_t getNextFileStartTime(std::uint32_t serviceId, const std::string& fileURI) override;
    /// A service that has gone is named only while a start that `getNextFileStartTime` gave of it lies ahead: a
    /// start that has come is asked again anyway. Past a bound of four times the services held, those that went
    /// first are let go; then, or once the clock is set back below a start let go as come, a caller not yet told of
    /// the going is given `all_services` alone.
    std::uint64_t nextStartsChangedSince(std::uint64_t stamp, std::vector<std::uint32_t>& services) override;
    std::uint64_t getLastSessionScheduledEvent(std::uint32_t serviceId) override;

    void init() override;
    /// Builds the first timeline and follows the database's schedule updates from then on.
    void start(const corruption_set& corruptions) override;
    /// Stops the timer and the updates for good; subscribers and what is running stay.
    void shutdown() override;
    void reset() override;

    /// Rebuilds the timeline from every service's schedule, on the caller's thread. Starts what should be running by
    /// now and stops what is over, then arms the timer for the next event.
    void processScheduleFragment(const schedule_map& schedules);

    /// Rebuilds the part of the timeline of the services `named` alone, from their schedules in `schedules` (a named
    /// service without one has none left), as a notice that names them asks: costs what their schedules hold and a
    /// look-up each in what the others hold, whose events, subscribers, cancelled windows and timer stay as they are.
    /// Starts what should run by now and stops what is over, of the named services, then arms the timer for the next
    /// event.
    void processScheduleFragmentOf(const std::set<std::int32_t>& named, const schedule_map& schedules);

private:
    class schedule_monitor_impl;

    template <typename Subscriber>
    struct FssSubscriberRecord
    {
        std::uint32_t serviceId;
        csw::base::shared_ptr<Subscriber> subscriber;
    };

    /// The subscribers of one kind by handle, and their handles by the service they follow, so that an event finds
    /// its own service's subscribers without a walk of all of them. A subscriber costs two entries, whatever the
    /// number of services.
    template <typename Subscriber>
    struct subscriber_table
    {
        using service_handle = std::pair<std::uint32_t, std::uint32_t>; ///< a service, or `all_services`, and a handle
        std::map<std::uint32_t, FssSubscriberRecord<Subscriber>> records;
        std::set<service_handle> handles;

        void add(std::uint32_t handle, FssSubscriberRecord<Subscriber> record)
        {
            handles.emplace(record.serviceId, handle);
            records[handle] = std::move(record);
        }
        void erase(std::uint32_t handle)
        {
            const auto found = records.find(handle);
            if (found == records.end())
                return;
            handles.erase({found->second.serviceId, handle});
            records.erase(found);
        }
    };
    using occurrence_key = std::pair<std::uint32_t, std::uint32_t>; ///< a service and a session index
    using session_key = std::pair<std::int32_t, std::uint32_t>;     ///< a service and a session index
    using file_key = std::pair<std::int32_t, std::uint64_t>;        ///< a service and the id of a file's URI
    static session_key occurrence_of(const ScheduleEventData& event) { return {event.serviceId, event.index}; }
    static file_key file_of(const ScheduleEventData& event) { return {event.serviceId, event.file.id()}; }

    /// How many events a service may still be given in this rebuild.
    struct event_budget
    {
        std::size_t left = max_events_per_service;
        bool exhausted = false;
    };

    /// The events of one service as the rebuild makes them, indexed so that each override finds its occurrence and
    /// the occurrence's other events at once, whatever the number of services, events and overrides. Lives while the
    /// rebuild makes the events of a service that has overrides; other services need none.
    struct timeline_index
    {
        using session_key = std::tuple<std::int32_t, std::uint32_t, std::uint32_t>; ///< service, index, type
        using member_key = std::tuple<std::int32_t, std::uint32_t, bool>;           ///< service, index, whether a start
        std::map<session_key, std::vector<event_list::iterator>> sessions;          ///< in timeline order
        std::map<member_key, std::vector<event_list::iterator>> members; ///< file and carousel interval events
    };

    /// The error lines that a rebuild would write once for each session schedule, occurrence or override of a cause.
    /// Each is written the first time in a rebuild; the rest are counted and told in one line at its end.
    enum class rebuild_line : std::size_t
    {
        session_schedule,
        not_carousel_service,
        not_carousel,
        no_intervals,
        interval_too_long,
        override_reversed,
        count
    };
    using rebuild_line_counts = std::array<std::size_t, static_cast<std::size_t>(rebuild_line::count)>;

    /// What one burst of dispatch (a rebuild, or the events of one expiry) asks of the database, asked once.
    struct dispatch_cache
    {
        std::map<std::uint32_t, bool> carousels;
    };
    /// Holds the dispatch cache for its scope; a burst inside another shares the outer one's.
    class dispatch_burst
    {
    public:
        explicit dispatch_burst(std::optional<dispatch_cache>& cache) : _cache(cache), _outer(cache.has_value())
        {
            if (!_outer)
                _cache.emplace();
        }
        ~dispatch_burst()
        {
            if (!_outer)
                _cache.reset();
        }
        dispatch_burst(const dispatch_burst&) = delete;
        dispatch_burst& operator=(const dispatch_burst&) = delete;

    private:
        std::optional<dispatch_cache>& _cache;
        const bool _outer;
    };

    // Subscribers and dispatch (file_session_scheduler_dispatch.cpp).
    struct subscription_texts
    {
        const char* kind;
        const char* refused;
    };
    template <typename Subscriber>
    std::uint32_t addSubscriber(subscriber_table<Subscriber>& table, std::uint32_t serviceId,
                                csw::base::shared_ptr<Subscriber> subscriber, const subscription_texts& texts,
                                void (FileSessionScheduler::*replay)(std::uint32_t));
    struct replay_texts
    {
        const char* missing;
        std::int32_t missing_level;
        const char* found;
    };
    /// Calls `tell_all` with the subscriber of `handle` and its own service, to tell it what of that service runs.
    template <typename Subscriber, typename TellAll>
    void replay(const subscriber_table<Subscriber>& table, std::uint32_t handle, const replay_texts& texts,
                TellAll tell_all);
    void handleNotifyPastSessionEvents(std::uint32_t handle);
    void handleNotifyPastFileStartEvents(std::uint32_t handle);
    void handleNotifyPastCarouselIntervalEvents(std::uint32_t handle);
    void handleScheduleEvent(const schedule_event_ptr& event);
    void logStarted(const ScheduleEventData& event, std::uint32_t scheduleType, std::uint64_t wakeUpInterval);
    void logStopped(const ScheduleEventData& event, std::uint32_t scheduleType);
    void cancelSession(std::uint32_t serviceId, std::uint32_t index);
    void cancelFile(std::uint32_t serviceId, const std::string& fileURI);
    std::string lookupServiceIdText(std::int32_t serviceId) const;

    // The rebuild (file_session_scheduler_rebuild.cpp).
    void handleProcessScheduleFragment(const schedule_map& schedules);
    void handleProcessScheduleFragmentOf(const std::set<std::int32_t>& named, const schedule_map& schedules);
    /// Notes whether the schedule has a carousel session, which the events of its service ask.
    void noteCarouselSchedule(std::int32_t serviceId, const sd_schedule& schedule);
    /// Appends the events of one service's schedule to the timeline, unsorted, and handles its cancellations.
    void buildService(std::uint32_t serviceId, const sd_schedule& schedule);
    /// Takes every event of one service out of the timeline and all that is gathered of them, in a look-up each; what
    /// runs of it stays, and the next event to fire is the first that stays.
    void retireService(std::int32_t serviceId);
    /// Puts the sorted events of one service in their places among the timeline's and gathers what the queries ask
    /// of them; `placed` gets their places in order. Gives the time of the first of them after `current`, if any.
    std::optional<std::uint64_t> placeServiceEvents(event_list& made, std::uint64_t current,
                                                    std::vector<event_list::iterator>& placed);
    /// Whether the line of `cause` is written: the first of its cause in a rebuild, and any outside one.
    bool writesRebuildLine(rebuild_line cause);
    /// Tells how many lines of each cause the rebuild left out.
    void reportRebuildLines();
    bool processSessionSchedules(std::uint32_t serviceId,
                                 const std::list<csw::base::shared_ptr<ParsedSessionSchedule>>& sessions,
                                 bool noFileSchedule, event_budget& budget);
    void processSessionOccurrence(std::uint32_t serviceId, const ParsedSessionSchedule& session, std::uint64_t offset,
                                  std::uint32_t index, bool noFileSchedule, event_budget& budget);
    void
    processSessionScheduleOveride(std::uint32_t serviceId,
                                  const std::list<csw::base::shared_ptr<ParsedSessionScheduleOverride>>& overrides);
    void removeAllStartevetsForThisSession(std::uint32_t serviceId, std::uint32_t index);
    void removeAllStopevetsForThisSession(std::uint32_t serviceId, std::uint32_t index);
    /// Removes an occurrence's file and carousel interval events: its starts (and interval hints), or its stops and
    /// file hints.
    void removeOccurrenceMembers(std::uint32_t serviceId, std::uint32_t index, bool starts);
    void processFileSchedules(std::uint32_t serviceId,
                              const std::list<csw::base::shared_ptr<ParsedFileSchedule>>& files,
                              std::uint32_t sessionIndex, event_budget& budget);
    /// The texts of a file of the schedule, under the id that its URI has in its service: the URI is compared once a
    /// file schedule, never once a window.
    file_texts internFile(std::int32_t serviceId, const std::string& uri, const std::string& md5);
    /// The files that the running starts name keep their ids, as those that the rebuild names do; the others are
    /// forgotten by `forgetFilesNotNamed` until a schedule names them. Every service's next starts change: those that
    /// `schedules` no longer holds are gone, at `current`.
    void forgetFilesNotRunning(const schedule_map& schedules, std::uint64_t current);
    /// Once a whole rebuild has made its events: forgets the files that neither it nor a running start named.
    void forgetFilesNotNamed();
    /// A new record, or one of the last timeline's that `reuseEvent` gives while a rebuild makes the next; one
    /// `ofTimeline` is given the slot of its service's windows.
    schedule_event_ptr makeEvent(std::uint32_t type, std::uint32_t serviceId, std::uint64_t time,
                                 bool ofTimeline = true);
    /// A record of the last timeline that nothing else holds, cleared; empty when none is left.
    schedule_event_ptr reuseEvent();
    /// Appends to the timeline, and to its index while a rebuild builds it.
    void appendEvent(schedule_event_ptr event);
    /// The first session event of that type of an occurrence, or the timeline's end.
    event_list::iterator findSessionEvent(std::uint32_t serviceId, std::uint32_t index, std::uint32_t type);
    void eraseSessionEvent(event_list::iterator event);
    /// What the sort reads of the events of a whole rebuild, gathered as they are appended, so that the sort need not
    /// walk the timeline to read it: each event's key, its record by its place, and whether the list alone holds each;
    /// beside them, the room that the merge writes into.
    struct sort_input
    {
        std::vector<event_sort_key> keys;
        std::vector<ScheduleEventData*> records;
        std::vector<event_sort_key> merged;
        bool all_alone = true;

        void add(const schedule_event_ptr& event)
        {
            keys.push_back({event->eventTime, event->eventType, static_cast<std::uint32_t>(records.size())});
            records.push_back(event.get());
            all_alone = all_alone && event.use_count() == 1;
        }
        /// Empties it for the gathering of about `count` events, keeping its room.
        void restart(std::size_t count)
        {
            keys.clear();
            records.clear();
            all_alone = true;
            keys.reserve(count);
            records.reserve(count);
        }
        /// Keeps its room for the next gathering while that of `count` events would fill half of it, and else lets
        /// go of it, so that what is kept follows the timeline rather than the largest that it ever was.
        void settle(std::size_t count)
        {
            if (keys.capacity() / 2 > count)
                *this = sort_input{};
        }
    };
    /// Puts `events` in the order of the timeline; `gathered`, where given, is what the sort reads of each of them, in
    /// their order.
    static void sortEvents(event_list& events, sort_input* gathered = nullptr);
    /// Gathers what the queries ask of one event of the sorted timeline, in its order.
    void indexQuery(const ScheduleEventData& event);
    struct next_starts_change;
    /// The service's next starts, or the files that its URIs name, change: `nextStartsChangedSince` names it. Gives
    /// its entry of `_nextStartsChangedAt`.
    next_starts_change& nextStartsChanged(std::int32_t serviceId);
    /// `isFDServiceWithValidCarousels`, asked once a service in a burst of dispatch.
    bool isCarouselService(std::uint32_t serviceId) const;

    // Carousel intervals (file_session_scheduler_carousel.cpp).
    bool isFDServiceWithValidCarousels(std::uint32_t serviceId) const;
    void generateCarouselIntervals(event_list& out, std::uint64_t interval, std::uint64_t start, std::uint64_t stop,
                                   std::uint32_t serviceId, std::uint32_t sessionIndex, event_budget& budget);
    /// Indexes the next event of the sorted timeline by time, service and occurrence, in the walk after a rebuild.
    void indexTimelineEvent(event_list::iterator position);
    /// Takes an event out of the sorted timeline and its indices.
    void eraseTimelineEvent(event_list::iterator event);
    /// Puts an event in its place in the sorted timeline, after those of its time, and in its indices.
    event_list::iterator insertTimelineEvent(schedule_event_ptr event);

    // The active timeline and its timer (file_session_scheduler_timer.cpp).
    /// Starts what should run by now and stops what is over, and finds the next event, in one walk of the timeline;
    /// `withQueries` indexes the timeline and gathers what the queries ask of it in that walk too, after a rebuild.
    void setActiveSchedule(bool withQueries = false);
    /// The same for the services `named` alone, whose events of the timeline are `events`, each service's in order,
    /// at `current`, the time that placed them: the next event is not looked for, and is later than `current`.
    void setActiveScheduleOf(const std::set<std::int32_t>& named, const std::vector<event_list::iterator>& events,
                             std::uint64_t current);
    /// The steps of both, at `current`: `walk` hands each event to look at, and `visit_running` visits the starts that
    /// run of each service looked at.
    template <typename Walk, typename Running>
    void catchUp(bool withQueries, std::uint64_t current, Walk walk, Running visit_running);
    void scheduleNextEvent();
    void handle_timer_event(std::uint64_t timerId);
    bool findOutstandingSessionEvent(const ScheduleEventData& event) const;
    /// The same look-up, for the probe of a cancelled occurrence.
    bool findOutstandingSessionEventByIndex(const ScheduleEventData& event) const;
    bool findOutstandingFileEvent(const ScheduleEventData& event) const;
    bool findOutstandingCarouselIntervalEvent(const ScheduleEventData& event) const;
    void removeOutstandingSessionEvent(const ScheduleEventData& event);
    void removeOutstandingFileEvent(const ScheduleEventData& event);
    void removeOutstandingCarouselIntervalEvent(const ScheduleEventData& event);
    /// With DEBUG on, one line an event of the timeline: after a rebuild only.
    void dumpEventList() const;

    // The queries (file_session_scheduler_queries.cpp).
    struct service_windows;
    /// What `getServiceInfo` reports of one service, from its own index alone.
    ServiceSessionInfo serviceSessionInfo(std::int32_t serviceId, const service_windows& windows) const;
    void buildSessionInfoList(ServiceSessionInfo& info) const;
    void calculateServiceInfoStopAndStartTime(const ServiceSessionInfo& info, std::uint64_t& startTime,
                                              std::uint64_t& stopTime) const;

    /// Whole seconds of the coordinated time; 0 without the time service.
    std::uint64_t getCurrentTimeInSeconds() const;
    csw::base::time_spec now() const;
    std::int64_t getAdvanceWakeupForFilesInSeconds() const;
    std::int64_t suppressReceptionTime() const;

    csw::logging::logger_iface* const _logger;
    ozu_manager_component_interface* const _mgr;

    mutable csw::base::mutex _mutex; ///< guards all that follows
    std::uint32_t _scheduleVersion = 0;
    std::uint32_t _lastHandle = 0;
    bool _shut = false;
    csw::base::shared_ptr<sd_manager_interface> _sdManager;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _coordinatedTimeService;
    OzuParamsManagerInterface* _theParamsMgr = nullptr;
    std::int64_t _advanceWakeupForFiles = 0;
    std::map<std::uint32_t, std::uint32_t> _reoccurencePeriods;
    std::map<occurrence_key, CarouselIntervalData> _intervalDataMap;
    /// Whether each service of the schedules of the last rebuild, which are the database's, has a carousel session, so
    /// that a registration or a reset asks no copy of every service's schedule.
    std::map<std::uint32_t, bool> _carouselSchedules;
    std::optional<timeline_index> _timelineIndex;     ///< while a rebuild makes a service with overrides
    std::optional<rebuild_line_counts> _rebuildLines; ///< while a rebuild runs
    /// While a whole rebuild appends its events, `_sortRoom`, which keeps its room from one whole rebuild to the next:
    /// an array of some bytes an event, which an allocator would take from the system and give back at each rebuild,
    /// each of its pages then written afresh.
    sort_input* _sortInput = nullptr;
    sort_input _sortRoom;
    /// The times, in order, of what can next bring a file: for each service, its session starts of files without
    /// notices of their own and its carousel intervals and their hints. A file's own starts and hints, and its last
    /// start, lie in its entry of `_fileTables`; a service's last session stop is the last of its windows' stops.
    struct next_starts
    {
        std::map<std::int32_t, std::vector<std::uint64_t>> sessions;
        std::map<std::int32_t, std::multiset<std::uint64_t>> intervals; ///< a reset replaces some of them
        std::map<std::int32_t, std::multiset<std::uint64_t>> intervalHints;
    };
    next_starts _nextStarts;
    /// The last change of a service's next starts: its stamp, and the latest start that `getNextFileStartTime` gave
    /// of the service since it came, which a caller that has not asked since may still hold.
    struct next_starts_change
    {
        std::uint64_t stamp = 0;
        std::uint64_t latestGiven = 0;
    };
    /// The stamp of the last change of each service that the last rebuilds hold, and of each that has gone while a
    /// start given of it lies ahead: a caller holds such a start until it comes, and then asks of it again whatever
    /// it is told. So what is kept follows the services held, and the gone ones only until their starts have come,
    /// and no more of them than four times those held (and 64).
    std::uint64_t _nextStartsStamp = 0;
    std::uint64_t _nextStartsHandedOut = 0; ///< the last stamp that `nextStartsChangedSince` gave
    std::map<std::int32_t, next_starts_change> _nextStartsChangedAt;
    std::map<std::int32_t, next_starts_change> _nextStartsGone;
    std::set<std::pair<std::uint64_t, std::int32_t>> _nextStartsGoneUntil; ///< the gone by their latest start given
    std::set<std::pair<std::uint64_t, std::int32_t>> _nextStartsGoneAt;    ///< the gone by the stamp of their going
    /// A caller whose stamp is below this one is told to ask every start again: a gone service of a later stamp was
    /// let go while a start given of it may still be held.
    std::uint64_t _nextStartsForgotten = 0;
    /// The latest stamp and the latest start of the gone let go because that start had come: were the clock set back
    /// below it, the start may be held again.
    next_starts_change _nextStartsPassed;
    /// The stamps in their order, each with its service; a stamp that a later one of its service replaced, or of a
    /// gone service forgotten, stays until the list is gathered again, once it holds four times what is named.
    std::vector<std::pair<std::uint64_t, std::int32_t>> _nextStartsChanges;
    /// Gives the held service's change the next stamp.
    void restampNextStarts(std::int32_t serviceId, next_starts_change& change);
    /// Keeps only each service's last stamp, and the room for them, once the list holds four times what is named.
    void gatherNextStartsChanges();
    /// Whether `stamp` is the last change of the service, held or gone.
    bool isLastNextStartsChange(std::uint64_t stamp, std::int32_t serviceId) const;
    /// The service has no schedule any more: its last change is kept while a start given of it lies ahead, until
    /// `forgetGoneNextStarts` is called. A whole rebuild calls it before its walk, which lets go of what it holds.
    void nextStartsGone(std::int32_t serviceId, std::uint64_t current);
    /// Forgets the gone services whose latest start given is before `current`, and those past the bound, and gathers
    /// the stamps again once most of them are replaced.
    void forgetGoneNextStarts(std::uint64_t current);
    /// Forgets that gone service, and returns its change.
    next_starts_change eraseGoneNextStart(std::map<std::int32_t, next_starts_change>::iterator gone);
    /// A gone service's change is let go because the latest start given of it has come.
    void nextStartPassed(const next_starts_change& change);
    /// What `getServiceInfo` asks of each service's events, so that the query of one service reads its own: its
    /// session starts (as scheduled) and stops in timeline order, and how many events of any kind it has in the
    /// timeline, without which it has no schedule to report. The last stop of each of its files lies in the file's
    /// entry of `_fileTables`.
    struct service_windows
    {
        std::size_t events = 0;
        std::vector<std::uint64_t> starts;
        std::vector<std::uint64_t> stops;
        std::vector<event_list::iterator> positions; ///< its events in the timeline
        /// The service's entry of `_nextStartsChangedAt`, once its first event has stamped it, while that holds it.
        next_starts_change* change = nullptr;
        std::int32_t serviceId = 0; ///< of the service that holds the slot, if one does
        bool held = false;

        void clear()
        {
            events = 0;
            clear_value{}(starts);
            clear_value{}(stops);
            clear_value{}(positions);
        }
    };
    /// Each service's windows in a flat table by its slot, and its slot by its id. A service keeps its slot while
    /// the timeline holds events of it, and each event keeps its service's slot, so that the walk after a rebuild
    /// reaches an event's table at no look-up and empties every table in one pass over memory in order. A slot that
    /// a whole rebuild leaves without events goes back for another service to take.
    std::vector<service_windows> _serviceWindows;
    std::map<std::int32_t, std::uint32_t> _serviceWindowSlots;
    std::vector<std::uint32_t> _freeWindowSlots;
    /// The entry of `_serviceWindowSlots` found last, so that a rebuild that makes the services' events in the order
    /// of their ids finds each at the last one or the next.
    std::map<std::int32_t, std::uint32_t>::iterator _lastWindowSlot = _serviceWindowSlots.end();
    /// The slot of the service's windows, given it if it has none.
    std::uint32_t windowSlotOf(std::int32_t serviceId);
    /// The service's windows, or none while it has no events.
    const service_windows* windowsOf(std::int32_t serviceId) const;
    /// Gives back the slots of the services that have no events left, or that one's alone.
    void freeWindowSlots();
    void freeWindowSlot(std::int32_t serviceId);
    /// A file's URI looked up among the keys of `_files`. It keeps the key that it was found equal to, so that a
    /// look-up of a long URI reads it once, not once more to confirm what the search found. Where the search never
    /// compared the node it returns in that order, `findFile` compares them itself.
    struct file_probe
    {
        std::int32_t serviceId;
        std::string_view uri;
        mutable const void* equal = nullptr;
    };
    /// The order of `_files`: by service, then URI.
    struct file_order
    {
        using is_transparent = void;
        using key = std::pair<std::int32_t, std::string_view>;
        bool operator()(const key& a, const key& b) const { return a < b; }
        bool operator()(const key& a, const file_probe& b) const
        {
            if (a.first != b.serviceId)
                return a.first < b.serviceId;
            const int order = a.second.compare(b.uri);
            if (order == 0)
                b.equal = &a;
            return order < 0;
        }
        bool operator()(const file_probe& a, const key& b) const
        {
            if (a.serviceId != b.first)
                return a.serviceId < b.first;
            return a.uri.compare(b.second) < 0;
        }
    };
    /// A file's texts, which keep the slot of its entry of `_fileTables`.
    struct held_file
    {
        file_texts texts;
    };
    using file_map = std::map<std::pair<std::int32_t, std::string_view>, held_file, file_order>;
    /// The file of that URI in that service, or the end: a look-up that reads the URI once.
    file_map::const_iterator findFile(std::int32_t serviceId, std::string_view uri) const;
    /// The id of each file's URI, within its service, for the files of the timeline and the running starts. A key's
    /// view is of the URI of the texts beside it. Ids are never given twice. A whole rebuild keeps the texts and ids
    /// of the files that it names again, so that the same schedules make no texts anew, and lets go of the others.
    file_map _files;
    std::uint64_t _lastFileId = 0;
    /// While a whole rebuild builds its services, the entry of `_files` that it named last: the schedules come in the
    /// order of their services, so the next file that it names is most often the entry after that one, found at one
    /// comparison rather than a search down the tree.
    std::optional<file_map::const_iterator> _lastNamedFile;
    /// The file of that URI in that service, or the end, while a whole rebuild builds its services.
    file_map::const_iterator findNamedFile(std::int32_t serviceId, std::string_view uri) const;
    /// What the queries ask of each file of `_files`, and the version of the last whole rebuild that its schedule or a
    /// running start of it named it in: its last start, its starts and hints in timeline order and its last stop,
    /// gathered once a rebuild. A file keeps its slot while `_files` holds it, a new MD5 of its URI too, and its texts
    /// keep the slot, so that the walk after a rebuild reaches a file's entry from its events at no look-up, and
    /// empties every entry in one pass over memory in order; the forgetting of the files that a rebuild did not name
    /// walks the table, not the tree.
    struct file_table
    {
        file_map::iterator file;     ///< its entry of `_files`, while it holds the slot
        const void* texts = nullptr; ///< the identity of the texts that `_files` holds of it; null for a free slot
        std::uint32_t named = 0;
        bool started = false; ///< whether the timeline holds a start of it, the last at `lastStart`
        std::uint64_t lastStart = 0;
        std::vector<std::uint64_t> nextStarts;
        bool stopped = false; ///< whether the timeline holds a stop of it, the last at `lastStop`
        std::uint64_t lastStop = 0;

        void clear()
        {
            started = false;
            lastStart = 0;
            clear_value{}(nextStarts);
            stopped = false;
            lastStop = 0;
        }
    };
    std::vector<file_table> _fileTables;
    std::vector<std::uint32_t> _freeFileSlots;
    /// Gives the file that `_files` now holds at `held` a slot of its own, its entry empty, named in this version.
    void takeFileSlot(file_map::iterator held);
    /// The file at `held` has new texts of the URI and id of the file of `slot`, which it keeps, and its entry.
    void keepFileSlot(file_map::iterator held, std::uint32_t slot);
    /// Erases the file from `_files`, and gives back its slot.
    file_map::iterator forgetFile(file_map::iterator held);
    /// The entry of the file of an event, or none where `_files` holds no file of its URI and id.
    file_table* fileTableOf(std::int32_t serviceId, const file_texts& file);
    /// The entry of the file of that URI in that service, or none.
    const file_table* knownFileTable(std::uint32_t serviceId, const std::string& fileURI) const;
    mutable std::optional<dispatch_cache> _burst; ///< while a burst of dispatch runs

    subscriber_table<SessionScheduleNotificationInterface> _sessionSubscribers;
    subscriber_table<FileScheduleNotificationInterface> _fileSubscribers;
    subscriber_table<SessionScheduleCarouselIntervalNotificationInterface> _carouselIntervalSubscribers;

    event_list _scheduleEvents; ///< in time order
    /// While a rebuild makes the timeline: the last one's events not yet reused, and the nodes whose records have been
    /// taken, which the next events take in turn. Both are let go before the new timeline is sorted.
    event_list _retired;
    event_list _retiredNodes;
    std::optional<record_prefetch> _retiredAhead; ///< along `_retired`, while a rebuild reuses it
    /// The first event of each time in the timeline, and the carousel interval events of each occurrence, so that a
    /// reset of an occurrence's intervals takes them out and puts the new ones in place in a look-up each.
    std::map<std::uint64_t, event_list::iterator> _firstAt;
    std::map<occurrence_key, std::vector<event_list::iterator>> _carouselEvents;
    /// The service's events in the timeline are its windows' `positions`, each at the `serviceSlot` that its record
    /// keeps, so that a notice of one service takes out its own events without a walk of the others', and one event
    /// leaves at no cost.
    void indexServiceEvent(event_list::iterator position);
    void unindexServiceEvent(const ScheduleEventData& event);
    /// The nodes of the indexes that a rebuild gathers anew, from the last rebuild's, while it gathers them: a rebuild
    /// allocates only for what its timeline holds more than the last one's.
    struct rebuild_reserves
    {
        node_reserve<decltype(next_starts::sessions)> nextSessions;
        node_reserve<decltype(_carouselSchedules)> carouselSchedules;
    };
    rebuild_reserves _reserves;
    event_list::iterator _nextEvent = _scheduleEvents.end();
    std::uint64_t _lastTimerId = 0;
    std::uint64_t _armedTimerId = 0; ///< 0 when no timer is armed
    schedule_event_ptr _armedEvent;  ///< what the armed timer is for, always the one at `_nextEvent`
    outstanding_events<session_key> _outstandingSessionEvents{&occurrence_of};                ///< started, not stopped
    outstanding_events<file_key, std::less<file_key>, true> _outstandingFileEvents{&file_of}; ///< started, not stopped
    /// One interval start a service, while its session runs.
    outstanding_events<session_key> _outstandingCarouselIntervalEvents{&occurrence_of};

    csw::base::shared_ptr<schedule_monitor_impl> _scheduleMonitor;
    std::uint32_t _scheduleMonitorHandle = 0;

    csw::base::loop_timer _timer;
    csw::base::inbox<FileSessionScheduler> _inbox; // last, so that it closes first
};

} // namespace ozu

#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
#include "services/reception_reporting/service_uri_template.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace ozu {

using csw::base::scope_lock;

namespace {

/// Finds keys of one map in ascending order, as a walk of another map sorted alike asks for them: the whole walk
/// passes each entry once, where a look-up per key would descend the tree each time.
template <typename Map>
class ascending_finder
{
public:
    explicit ascending_finder(Map& map) : _at(map.begin()), _end(map.end()) {}

    /// The entry of `key`, or the map's end. `key` is no smaller than any key asked before.
    auto find(const typename Map::key_type& key)
    {
        while (_at != _end && _at->first < key)
            ++_at;
        return _at != _end && _at->first == key ? _at : _end;
    }
    bool contains(const typename Map::key_type& key) { return find(key) != _end; }

private:
    decltype(std::declval<Map&>().begin()) _at;
    decltype(std::declval<Map&>().begin()) _end;
};

/// The first entry of `map` from `at` on whose key is not below `key`: `at` steps on, and is no further than it.
template <typename Map>
auto first_not_below(Map& map, decltype(std::declval<Map&>().begin()) at, std::int32_t key)
{
    while (at != map.end() && at->first < key)
        ++at;
    return at;
}

} // namespace

service_uri_template::service_uri_template(const std::string& pattern)
{
    std::size_t from = 0;
    while (from <= pattern.size()) {
        const std::size_t star = std::min(pattern.find('*', from), pattern.size());
        if (star > from)
            _pieces.push_back(pattern.substr(from, star - from));
        from = star + 1;
    }
}

bool service_uri_template::matches(const std::string& uri) const
{
    // The first occurrence of each piece finds a match whenever there is one.
    std::size_t at = 0;
    for (const auto& piece : _pieces) {
        const std::size_t found = uri.find(piece, at);
        if (found == std::string::npos)
            return false;
        at = found + piece.size();
    }
    return true;
}

const PostReceptionReporting* reception_reporting::procedure_of(std::int32_t serviceId) const
{
    const auto found = _serviceToAdpMap.find(serviceId);
    if (found == _serviceToAdpMap.end() || !found->second)
        return nullptr;
    return found->second->_receptionReporting.get();
}

void reception_reporting::validate_adp_service_uris(const adp_map& input, adp_map& output)
{
    // The parameters always hold a template.
    const std::string pattern = _paramsManager ? _paramsManager->getReceptionReportingTemplateURL() : "*";
    const service_uri_template uri_template(pattern);
    for (const auto& [serviceId, adp] : input) {
        if (!adp || !adp->_receptionReporting)
            continue;
        const PostReceptionReporting& procedure = *adp->_receptionReporting;
        std::list<std::string> kept;
        for (const auto& uri : procedure._serviceUriList) {
            if (uri_template.any()) {
                kept.push_back(uri);
            } else if (uri_template.matches(uri)) {
                OZU_DEBUG(_logger, "Reception report service uri ", uri, " matches with template ", pattern);
                kept.push_back(uri);
            } else {
                OZU_ERROR(_logger, "Reception report service uri ", uri, " does not match with template ", pattern);
            }
        }
        if (!uri_template.any() && !procedure._serviceUriList.empty() && kept.empty())
            OZU_ERROR(_logger, "No reception report service uris matched with template ", pattern, " for service id ",
                      serviceId);
        // The input is in order of service: each entry goes in at the output's end.
        if (kept.size() == procedure._serviceUriList.size()) {
            output.insert_or_assign(output.end(), serviceId, adp);
            continue;
        }
        // The database shares its records with other readers and persists them on its own loop: what the template
        // leaves out is left out of a copy.
        auto copy = std::make_shared<sd_adp>(*adp);
        copy->_receptionReporting = std::make_shared<PostReceptionReporting>(procedure);
        copy->_receptionReporting->_serviceUriList = std::move(kept);
        output.insert_or_assign(output.end(), serviceId, std::move(copy));
    }
}

void reception_reporting::handle_monitor_adp_update(const std::shared_ptr<const sd_notice::service_set>& named)
{
    scope_lock hold(_mutex);
    if (!_proceduresRead) {
        // Start reads the procedures afresh, and then handles this update.
        _adpUpdateWaiting = true;
        return;
    }
    OZU_INFO(_logger, "reception report Update Got ADP update from Service Discovery.");
    // Once the stored reports are in, a notice that names its services changes theirs alone.
    if (named && _persistedDataLoaded)
        return take_up_procedures_of(*named);
    adp_map tempServiceToAdpMap;
    if (_sdDatabase)
        _sdDatabase->get_adp_params(tempServiceToAdpMap);
    OZU_DEBUG(_logger, "handle_monitor_adp_update(): Size of tempServiceToAdpMap=", tempServiceToAdpMap.size());
    // The procedures held before the check, shared rather than copied: the check leaves what it filters out of a copy,
    // and nothing below changes a procedure in place.
    std::map<std::int32_t, csw::base::shared_ptr<const PostReceptionReporting>> before;
    for (const auto& [serviceId, adp] : _serviceToAdpMap) {
        if (adp && adp->_receptionReporting)
            before.emplace_hint(before.end(), serviceId, adp->_receptionReporting);
    }
    adp_map validated;
    validate_adp_service_uris(tempServiceToAdpMap, validated);
    if (validated.empty())
        OZU_ERROR(_logger, "reception report NO ADP PARAMS FOUND FOR RECEPTION REPORTING");
    _adpParamsAvailable = !validated.empty();

    // Every map here is in order of service, as the timers are: each is walked alongside them once.
    std::vector<std::int32_t> removed;
    ascending_finder now_of(validated);
    ascending_finder held_of(_serviceToAdpMap);
    ascending_finder before_of(before);
    for (const auto& [serviceId, records] : _timerIdKeysToServiceIdValues) {
        OZU_DEBUG(_logger, "reception report Going through the timer map for service ", serviceId);
        const auto now_found = now_of.find(serviceId);
        if (now_found == validated.end()) {
            OZU_INFO(_logger, "reception report ADP for service ", serviceId, " is removed");
            removed.push_back(serviceId);
            continue;
        }
        if (!held_of.contains(serviceId)) {
            OZU_INFO(_logger, "reception report did not find service id ", serviceId, " in global map");
            continue;
        }
        const auto old_found = before_of.find(serviceId);
        if (old_found == before.end()) {
            OZU_INFO(_logger, "reception report ADP for service ", serviceId, " is removed");
            removed.push_back(serviceId);
            continue;
        }
        retime_service_timers(serviceId, *old_found->second, *now_found->second->_receptionReporting);
    }
    for (const auto serviceId : removed)
        drop_procedure(serviceId);
    for (const auto& [serviceId, adp] : validated)
        give_uploads_new_servers(serviceId, adp->_receptionReporting->_serviceUriList);
    deregisterScheduleNotifications();
    _serviceToAdpMap = std::move(validated);
    if (!_persistedDataLoaded) {
        load_data_from_persistence_file();
    } else {
        setup_adp_services();
        // A service whose procedure comes back takes up the reports that it left waiting, whose timers went.
        ascending_finder held_before(before);
        for (const auto& [serviceId, adp] : _serviceToAdpMap) {
            if (!held_before.contains(serviceId))
                take_up_waiting_reports(serviceId);
        }
    }
    OZU_DEBUG(_logger, "check if we are idle after handling ADP update");
    isIdle();
}

void reception_reporting::take_up_procedures_of(const sd_notice::service_set& named)
{
    adp_map announced;
    if (_sdDatabase)
        _sdDatabase->get_adp_params_of(named, announced);
    OZU_DEBUG(_logger, "handle_monitor_adp_update(): Size of tempServiceToAdpMap=", announced.size());
    adp_map validated;
    validate_adp_service_uris(announced, validated);

    for (const std::int32_t serviceId : named) {
        // The procedure's values before this, as the whole pass takes them.
        const PostReceptionReporting* const held = procedure_of(serviceId);
        const std::optional<PostReceptionReporting> before = held ? std::optional(*held) : std::nullopt;
        const auto now_found = validated.find(serviceId);
        const bool timed = _timerIdKeysToServiceIdValues.count(serviceId) != 0;
        if (timed)
            OZU_DEBUG(_logger, "reception report Going through the timer map for service ", serviceId);
        if (timed && (now_found == validated.end() || (!before && _serviceToAdpMap.count(serviceId) != 0))) {
            OZU_INFO(_logger, "reception report ADP for service ", serviceId, " is removed");
            drop_procedure(serviceId);
        } else if (timed && _serviceToAdpMap.count(serviceId) == 0) {
            OZU_INFO(_logger, "reception report did not find service id ", serviceId, " in global map");
        } else if (timed) {
            retime_service_timers(serviceId, *before, *now_found->second->_receptionReporting);
        }
        deregister_schedule_notifications_of(serviceId);
        if (now_found == validated.end()) {
            _serviceToAdpMap.erase(serviceId);
            continue;
        }
        give_uploads_new_servers(serviceId, now_found->second->_receptionReporting->_serviceUriList);
        _serviceToAdpMap[serviceId] = now_found->second;
        setup_adp_service(serviceId);
        // A service whose procedure comes back takes up the reports that it left waiting, whose timers went.
        if (!before)
            take_up_waiting_reports(serviceId);
    }
    if (_serviceToAdpMap.empty())
        OZU_ERROR(_logger, "reception report NO ADP PARAMS FOUND FOR RECEPTION REPORTING");
    _adpParamsAvailable = !_serviceToAdpMap.empty();
    OZU_DEBUG(_logger, "check if we are idle after handling ADP update");
    isIdle();
}

void reception_reporting::drop_procedure(std::int32_t serviceId)
{
    // A stored file that the start could not read is read again while the procedure is there: what it gives back
    // ends as this life's does.
    bool taken_back = false;
    if (_unread_services.count(serviceId) != 0) {
        _keep_taken_back_files = true;
        taken_back = take_back_kept_service(serviceId);
        _keep_taken_back_files = false;
    }
    // The schedule's stop that would end the report it opened comes no more: the subscription goes with the procedure.
    end_schedule_report(serviceId);
    const auto timers = _timerIdKeysToServiceIdValues.find(serviceId);
    const bool timed = timers != _timerIdKeysToServiceIdValues.end() && !timers->second.empty();
    if (timers != _timerIdKeysToServiceIdValues.end()) {
        for (const auto& [timerId, record] : timers->second)
            unschedule_timer(timerId);
    }
    _timerIdKeysToServiceIdValues.erase(serviceId);
    // Uploads still out keep it pending, and tell as they end.
    if (timed)
        tell_if_work_ended(serviceId);
    _unstored_reports.erase(serviceId);
    // Its uploads end with it: a file that waits for a retry goes now, one whose post is out with its answer.
    // No schedule notice of the service comes any more that could end them.
    const bool dropped = end_uploads_of_gone_procedure(serviceId);
    // Its reports stay, and stay as stored: what its files changed is written before it goes.
    const auto file = _stored_files.find(serviceId);
    if (taken_back || dropped || (file != _stored_files.end() && file->second.unstored))
        persist_data_for_serviceId(serviceId);
    _stored_files.erase(serviceId);
}

void reception_reporting::retime_service_timers(std::int32_t serviceId, const PostReceptionReporting& before,
                                                const PostReceptionReporting& after)
{
    OZU_DEBUG(_logger, "reception report oldOffsetTime is  ", before._offsetTime, " oldRandomTimePeriod is  ",
              before._randomTimePeriod, " newOffsetTime is  ", after._offsetTime, " newRandomTimePeriod is  ",
              after._randomTimePeriod);
    if (before._offsetTime == after._offsetTime && before._randomTimePeriod == after._randomTimePeriod)
        return;
    // Only the offset and upload timers there now, which are few: the sampling and retry timers keep their times, and
    // those that this appends are new.
    timer_records& list = _timerIdKeysToServiceIdValues[serviceId];
    std::vector<std::uint64_t> ids(list.offsets().begin(), list.offsets().end());
    ids.insert(ids.end(), list.uploads().begin(), list.uploads().end());
    std::sort(ids.begin(), ids.end());
    std::vector<std::uint64_t> due_now;
    std::vector<std::uint64_t> rescheduled;
    for (const std::uint64_t timerId : ids) {
        const auto found = list.find(timerId);
        if (found == list.end() || found->second.isSamplingEvent || found->second.isRetryEvent)
            continue;
        const timer_data& record = found->second;
        OZU_DEBUG(_logger, "reception report timerId is  ", record.timerId, " indexInVector is  ", record.indexInVector,
                  " startTime is  ", record.startTime);
        OZU_INFO(_logger, "reception report Attempting to update timer for service id ", serviceId);
        // An offset timer keeps its kind and waits the new offset alone: its expiry adds the random share. A sum
        // past the largest count waits for ever, as the offset alone would, and is not taken as due at once.
        const std::uint64_t share = record.isOffsetEvent ? 0 : random_share(after._randomTimePeriod);
        const std::uint64_t delay = after._offsetTime > UINT64_MAX - share ? UINT64_MAX : after._offsetTime + share;
        const std::uint64_t waited = current_seconds() - record.startTime;
        const std::int32_t indexInVector = record.indexInVector;
        const bool isOffsetEvent = record.isOffsetEvent;
        unschedule_timer(timerId);
        if (delay <= waited) {
            OZU_INFO(_logger, "reception report immediately handling event for service id ", serviceId);
            due_now.push_back(timerId);
            continue;
        }
        rescheduled.push_back(timerId);
        // The new record goes into `list`, after every id walked here; `record` is not used past this.
        schedule_timer(serviceId, delay - waited, false, false, "", "", indexInVector, isOffsetEvent);
    }
    for (const auto timerId : due_now) {
        // Its timer is stopped, and its record stays for the expiry that this posts in its place.
        _timer_services[timerId] = serviceId;
        handle_timer_event(timerId);
    }
    auto& now = _timerIdKeysToServiceIdValues[serviceId];
    for (const auto timerId : rescheduled)
        now.erase(timerId);
}

void reception_reporting::setup_adp_services()
{
    scope_lock hold(_mutex);
    OZU_DEBUG(_logger, " size of ADP map ", _serviceToAdpMap.size());
    // The procedures are in order of service, as every map that a set-up reads is: each map's place steps on beside
    // them, and the whole set-up passes each entry once. A set-up only adds entries, so no place is lost.
    setup_places at{_reporting_decision_map.begin(), _reception_report_service_map.begin(), _stored_files.begin(),
                    _timerIdKeysToServiceIdValues.begin()};
    for (const auto& [serviceId, adp] : _serviceToAdpMap) {
        at.decision = first_not_below(_reporting_decision_map, at.decision, serviceId);
        at.queues = first_not_below(_reception_report_service_map, at.queues, serviceId);
        at.file = first_not_below(_stored_files, at.file, serviceId);
        at.timers = first_not_below(_timerIdKeysToServiceIdValues, at.timers, serviceId);
        setup_adp_service(serviceId, at);
    }
}

void reception_reporting::setup_adp_service(std::int32_t serviceId)
{
    setup_places at{_reporting_decision_map.lower_bound(serviceId),
                    _reception_report_service_map.lower_bound(serviceId), _stored_files.lower_bound(serviceId),
                    _timerIdKeysToServiceIdValues.lower_bound(serviceId)};
    setup_adp_service(serviceId, at);
}

void reception_reporting::setup_adp_service(std::int32_t serviceId, setup_places& at)
{
    // A service held already keeps its decision, and costs no allocation for it.
    at.decision = _reporting_decision_map.try_emplace(at.decision, serviceId);
    bool made = true;
    if (at.queues == _reception_report_service_map.end() || at.queues->first != serviceId) {
        OZU_DEBUG(_logger, "Service does not exist in RR Adp map,Adding it");
        at.queues = _reception_report_service_map.emplace_hint(at.queues, serviceId, rr_queues(RR_QUEUE_COUNT));
    } else if (at.queues->second.size() != RR_QUEUE_COUNT) {
        OZU_ERROR(_logger, "Invalid number of queues ", at.queues->second.size(), "for service: ", serviceId,
                  " Erasing reports from the map");
        at.queues = _reception_report_service_map.erase(at.queues);
        at.queues = _reception_report_service_map.emplace_hint(at.queues, serviceId, rr_queues(RR_QUEUE_COUNT));
    } else {
        made = false;
    }
    // Queues just made or reset are stored whole, and so is a file that is not as its last store left it (removed or
    // replaced from outside, one look): otherwise the procedure changed nothing that the file holds, and only what
    // waits to be stored (a new decision, a noted change) is appended to its log.
    const bool filed = at.file != _stored_files.end() && at.file->first == serviceId;
    if (made || !filed || !at.file->second.tracked || !at.file->second.log.table_unchanged())
        persist_data_for_serviceId(serviceId);
    else
        store_changes(serviceId, &at.file->second, &at.decision->second);
    at.timers = _timerIdKeysToServiceIdValues.hold(at.timers, serviceId);
    register_schedule_notifications(serviceId);
}

void reception_reporting::register_schedule_notifications(std::int32_t serviceId)
{
    if (!_fileSessionScheduler)
        return;
    // A set-up of every service registers them in order: each goes in at the end, without a descent.
    _fileScheduleHandles.emplace_hint(_fileScheduleHandles.end(), serviceId,
                                      _fileSessionScheduler->registerForFileUpdates(
                                          static_cast<std::uint32_t>(serviceId), _fileScheduleNotification));
    _sessionScheduleHandles.emplace_hint(_sessionScheduleHandles.end(), serviceId,
                                         _fileSessionScheduler->registerForSessionUpdates(
                                             static_cast<std::uint32_t>(serviceId), _sessionScheduleNotification));
}

void reception_reporting::deregister_schedule_notifications_of(std::int32_t serviceId)
{
    const auto files = _fileScheduleHandles.equal_range(serviceId);
    const auto sessions = _sessionScheduleHandles.equal_range(serviceId);
    if (_fileSessionScheduler) {
        for (auto each = files.first; each != files.second; ++each)
            _fileSessionScheduler->deregisterForFileUpdates(each->second);
        for (auto each = sessions.first; each != sessions.second; ++each)
            _fileSessionScheduler->deregisterForSessionUpdates(each->second);
    }
    _fileScheduleHandles.erase(files.first, files.second);
    _sessionScheduleHandles.erase(sessions.first, sessions.second);
}

bool reception_reporting::end_uploads_of_gone_procedure(std::int32_t serviceId)
{
    const auto records = _retry_map.find(serviceId);
    if (records == _retry_map.end())
        return false;
    std::vector<std::string> waiting;
    for (const auto& record : records->second) {
        if (record.messageId == 0)
            waiting.push_back(record.fileName);
    }
    for (const auto& name : waiting)
        drop_upload_of_gone_procedure(serviceId, name);
    return !waiting.empty();
}

void reception_reporting::take_up_waiting_reports(std::int32_t serviceId)
{
    // A stopped session's mark stays: its notices queued before the stop may still be on their way, and the forget
    // posted with the mark takes it away behind them; the files of a session whose start came while the procedure
    // was away then open its report.
    const auto found = _reception_report_service_map.find(serviceId);
    if (found == _reception_report_service_map.end() || found->second.size() != RR_QUEUE_COUNT)
        return;
    rr_queues& queues = found->second;
    // A session whose stop came while the procedure was away left its report where a running one's is, stopped but
    // neither aggregated nor timed: it waits as a stopped session's does, or the next start would be taken for a
    // second one, and the next session's files and stop would go to it.
    rr_report_queue& active = queues[ACTIVE_REPORT];
    const bool stopped = !active.empty() && active.back() && !active.back()->_stop_time_pending;
    // Reports due at once when the procedure left before their upload ran wait for it there, whatever else waits.
    if (queues[WAIT_UPLOAD].empty() && queues[WAIT_OFFSET_EXPIRTY].empty() && !stopped) {
        post_upload_at_once_of(serviceId);
        return;
    }
    OZU_INFO(_logger, "reception report service ", serviceId,
             " has its procedure again: its waiting reports are timed from their stop, as at a start");
    // The older first, as they were queued.
    rr_report_queue waiting = std::move(queues[WAIT_UPLOAD]);
    waiting.insert(waiting.end(), queues[WAIT_OFFSET_EXPIRTY].begin(), queues[WAIT_OFFSET_EXPIRTY].end());
    queues[WAIT_UPLOAD].clear();
    queues[WAIT_OFFSET_EXPIRTY].clear();
    if (stopped) {
        waiting.insert(waiting.end(), active.begin(), active.end());
        active.clear();
        _reporting_decision_map[serviceId].sessionActive = false;
    }
    for (const auto& report : waiting)
        queue_persisted_report(serviceId, WAIT_UPLOAD, report, queues);
    persist_data_for_serviceId(serviceId);
    // Only this service's reports can have become due at once: an update that brings back many services posts an
    // upload for each, and none walks every service held.
    post_upload_at_once_of(serviceId);
}

void reception_reporting::add_report_queues_for_serviceId(const std::int32_t& serviceId)
{
    _reception_report_service_map.emplace(serviceId, rr_queues(RR_QUEUE_COUNT));
}

} // namespace ozu

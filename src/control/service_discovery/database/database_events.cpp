/*
 * Schedules the start and end events of services and removes services that have expired. A full
 * rebuild walks the whole database, while the incremental path finds due handles in a time-ordered
 * index and expires or reschedules only those. An expired service with reporting or repair still
 * pending is spared and looked at again later. The event list, its index by handle and its index
 * by time must change together, as must the two indexes of spared services. On expiry, services
 * leave the database before their files are judged, so that files shared with remaining holders
 * can be kept.
 */
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/interface/sd_log.h"

#include <set>
#include <vector>

namespace ozu {
namespace {

using handle_list = sd_serviceDescriptionDatabase::handle_list;

/// For a service that appears or disappears as a whole.
void setNotificationFlagsForTheService(const sd_serviceDescription& service, NotificationFlags& flags)
{
    flags.setFlag(NotificationFlags::SCHEDULE);
    flags.setFlag(NotificationFlags::USD);
    // Only the first delivery method is consulted for an ADP; the schedule and USD flags are set
    // regardless.
    if (!service._deliveryMethodList.empty() && service._deliveryMethodList.front()._adp)
        flags.setFlag(NotificationFlags::ADP);
}

using handle_set = std::set<std::int32_t>;

handle_set set_of(const handle_list& handles)
{
    return {handles.begin(), handles.end()};
}

// Pending reporting holds back a service of any type, whereas pending repair holds back only
// non-streaming ones. A handle found only in the repairing set gives false for a streaming service
// and true for another type.
bool anyActivityPendingForService(std::int32_t handle, sd_service_type type, const handle_set& reporting,
                                  const handle_set& repairing)
{
    const bool pending = reporting.count(handle) != 0 || (type != SD_STREAMING_SERVICE && repairing.count(handle) != 0);
    OZU_ERROR(sd_logger(), "anyActivityPendingForService --RR/FR activity is pending for service id:  ", handle,
              " serviceType: ", type, " retVal: ", pending);
    return pending;
}

csw::base::shared_ptr<sd_cb_serviceEvent_data> service_event_at(std::uint64_t time, std::int32_t handle)
{
    auto event = csw::base::make_shared<sd_cb_serviceEvent_data>();
    event->_triggerTime = time;
    event->_eventName = sd_service_event_name;
    event->_serviceIndex = handle;
    return event;
}

} // namespace

// The start is inclusive and the end exclusive. For a range of 100 to 200, a service is valid at
// 100 and at 199 but not at 200.
bool sd_serviceDescriptionDatabase::checkIfServiceisValid(const sd_serviceDescription& service) const
{
    const std::uint64_t now = getCurrentTime();
    OZU_DEBUG(sd_logger(), "checkIfServiceisValid - now ", now, " _validFrom ", service._validFrom, " _validUntil ",
              service._validUntil);
    if (service._validFrom <= now && now < service._validUntil)
        return true;
    OZU_ERROR(sd_logger(), "checkIfServiceisValid - Service is not in valid start/end range ");
    return false;
}

// Raises the notification flags for a service whose validity has begun. It works on a copy and
// changes nothing in the database; an unknown handle or a time outside the range leaves the flags
// as they are.
void sd_serviceDescriptionDatabase::updateServiceInDatabase(std::int32_t handle, NotificationFlags& flags) const
{
    sd_serviceDescription service;
    if (!getServiceDescription(handle, service)) {
        OZU_ERROR(sd_logger(), "updateServiceInDatabase The given serviceID does not exist in the database");
        return;
    }
    if (checkIfServiceisValid(service)) {
        OZU_ERROR(sd_logger(), "updateServiceInDatabase The valid from started for given service", handle);
        setNotificationFlagsForTheService(service, flags);
    }
    OZU_ERROR(sd_logger(), "updateServiceInDatabase() notifications ADP Flag ", flags.getADPFlag());
    OZU_ERROR(sd_logger(), "updateServiceInDatabase() notifications Schedule Flag ", flags.getScheduleFlag());
    OZU_ERROR(sd_logger(), "updateServiceInDatabase() notifications USD Flag ", flags.getUSDFlag());
}

// Rebuilds all events from the database, giving each unexpired service exactly one event. Expired
// services are removed with their files, unless activity is pending, in which case they are
// spared.
void sd_serviceDescriptionDatabase::updateServiceEventList(NotificationFlags& flags, const handle_list& reporting,
                                                           const handle_list& repairing)
{
    // The indexes hold positions in the list and times taken from its events, so everything is
    // emptied together before the walk refills it.
    _serviceEventList.clear();
    _eventOfService.clear();
    _eventTimes.clear();
    _sparedServices.clear();
    _sparedLooks.clear();
    _joined_without_events = false;
    const handle_set reported = set_of(reporting);
    const handle_set repaired = set_of(repairing);
    const std::uint64_t now = getCurrentTime();
    sd_service_map expired;
    _serviceDescMap.for_each([&](std::int32_t handle, const sd_serviceDescription& service) {
        if (now < service._validUntil) {
            // The event is the next boundary ahead. For a range of 100 to 200, it is 100 when the
            // time is 50 and 200 when the time is 150.
            const std::uint64_t next = now < service._validFrom ? service._validFrom : service._validUntil;
            _eventOfService[handle] = _serviceEventList.insert(_serviceEventList.end(), service_event_at(next, handle));
            _eventTimes.emplace(next, handle);
        } else if (!anyActivityPendingForService(handle, service.getServiceType(), reported, repaired)) {
            OZU_ERROR(sd_logger(), "Service ", service._serviceId, " is expired.Remove it from database.");
            setNotificationFlagsForTheService(service, flags);
            // The service is copied and removed after the walk, because the map is still being
            // iterated. The copy also supplies the file paths for the cleanup once the record is
            // gone.
            expired.emplace(handle, service);
        } else {
            spareService(handle, now);
        }
    });
    if (expired.empty())
        return;

    // All removals come before filesInUse is called, so a file held only by expired services no
    // longer counts as in use.
    for (const auto& entry : expired)
        removeServiceFromDatabase(entry.first);
    std::set<std::string> spared = filesInUse();
    for (const auto& entry : expired)
        cleanupAllRelatedFilesForGivenService(entry.second, spared);
    if (!persistToServiceDescriptionDatabasePersistFile())
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::updateServiceEventList() "
                               "persistToServiceDescriptionDatabasePersistFile() FAILED");
}

// The index is ordered by time, so the scan stops at the first later event. With events at 100,
// 150 and 200 and a time of 150, the first two handles are returned. The entries stay in place.
std::set<std::int32_t> sd_serviceDescriptionDatabase::servicesDueBy(std::uint64_t now) const
{
    std::set<std::int32_t> due;
    for (auto at = _eventTimes.begin(); at != _eventTimes.end() && at->first <= now; ++at)
        due.insert(at->second);
    return due;
}

// Returns the spared services whose next look is due, earliest first and at most
// spared_looks_per_event of them. The rest remain in the index and can be returned by a later
// call.
std::vector<std::int32_t> sd_serviceDescriptionDatabase::sparedServicesDueBy(std::uint64_t now) const
{
    std::vector<std::int32_t> due;
    for (auto at = _sparedLooks.begin();
         at != _sparedLooks.end() && at->first <= now && due.size() < spared_looks_per_event; ++at)
        due.push_back(at->second);
    return due;
}

void sd_serviceDescriptionDatabase::spareService(std::int32_t handle, std::uint64_t now)
{
    // An earlier look is removed first. Otherwise emplace would keep the old time in the handle
    // index while the time index gained a second entry for the same handle.
    unspareService(handle);
    const std::uint64_t look = now + spared_look_seconds;
    _sparedServices.emplace(handle, look);
    _sparedLooks.emplace(look, handle);
}

void sd_serviceDescriptionDatabase::unspareService(std::int32_t handle)
{
    const auto at = _sparedServices.find(handle);
    if (at == _sparedServices.end())
        return;
    // The ordered entry is found by its look time and handle, so it must be erased while the
    // handle index still holds that time.
    _sparedLooks.erase({at->second, handle});
    _sparedServices.erase(at);
}

bool sd_serviceDescriptionDatabase::hasExpired(std::int32_t handle) const
{
    const auto service = _serviceDescMap.find_record(handle);
    // A handle without a record counts as not expired. The end is exclusive, so a service is
    // expired from the very moment of its end.
    return service && getCurrentTime() >= service->_validUntil;
}

// Returns null when the service has no event. The pointer does not share ownership, so it must not
// be kept beyond the event's replacement or removal.
sd_cb_serviceEvent_data* sd_serviceDescriptionDatabase::eventOfService(std::int32_t handle) const
{
    const auto at = _eventOfService.find(handle);
    return at == _eventOfService.end() ? nullptr : at->second->get();
}

// Handles only the given services instead of rebuilding every event. One that is still valid is
// skipped with its event untouched, so passing a handle too early does no harm.
void sd_serviceDescriptionDatabase::expireServices(const std::set<std::int32_t>& handles, NotificationFlags& flags,
                                                   const handle_list& reporting, const handle_list& repairing)
{
    const handle_set reported = set_of(reporting);
    const handle_set repaired = set_of(repairing);
    const std::uint64_t now = getCurrentTime();
    std::vector<sd_serviceDescription> expired;
    std::vector<std::int32_t> removed;
    for (const std::int32_t handle : handles) {
        // This is a copy, so its flags, paths and id stay readable after the record is erased
        // below.
        const std::optional<sd_serviceDescription> service = _serviceDescMap.find(handle);
        if (service && now < service->_validUntil)
            continue;
        // Reached for services that have expired or are no longer in the database; neither should
        // leave an event or a planned look behind.
        forgetServiceEvent(handle);
        unspareService(handle);
        if (!service)
            continue;
        if (anyActivityPendingForService(handle, service->getServiceType(), reported, repaired)) {
            // Plans a fresh look from the current time, replacing the one just cleared.
            spareService(handle, now);
            continue;
        }
        OZU_ERROR(sd_logger(), "Service ", service->_serviceId, " is expired.Remove it from database.");
        setNotificationFlagsForTheService(*service, flags);
        removeServiceFromDatabase(handle);
        expired.push_back(*service);
        removed.push_back(handle);
    }
    if (expired.empty())
        return;

    // An MPD file goes with the last service that holds it, and stays while an init segment is stored in it, as in
    // the whole pass; only the expired services' files are looked up.
    std::set<std::string> spared;
    // Runs after all removals, so two expired services sharing one MPD file do not keep it alive
    // for each other. A remaining service or an init segment stored in the file does.
    for (const auto& service : expired) {
        for (const auto& mpd : {service._mpd, service._mpdR12}) {
            if (mpd &&
                (_serviceDescMap.holds_file(mpd->_physical_location) || holdsInitSegmentFile(mpd->_physical_location)))
                spared.insert(mpd->_physical_location);
        }
    }
    for (const auto& service : expired)
        cleanupAllRelatedFilesForGivenService(service, spared);
    // Only the removed handles are passed on for persisting. A failure is logged, and the services
    // stay removed in memory.
    if (!persistRemovalOfServices(removed))
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::expireServices() "
                               "persistToServiceDescriptionDatabasePersistFile() FAILED");
}

void sd_serviceDescriptionDatabase::forgetServiceEvent(std::int32_t handle)
{
    const auto at = _eventOfService.find(handle);
    if (at == _eventOfService.end())
        return;
    // The trigger time is read from the event itself, so the time index is cleared before the list
    // entry is erased. The handle index goes last because it supplies the list position.
    _eventTimes.erase({(*at->second)->_triggerTime, handle});
    _serviceEventList.erase(at->second);
    _eventOfService.erase(at);
}

// Plans the next start or end event of one service, handing back the event it replaces, or null if
// there was none. For an unknown or expired service it returns false and changes neither the
// outputs nor any index.
bool sd_serviceDescriptionDatabase::updateServiceEventOf(std::int32_t handle,
                                                         csw::base::shared_ptr<sd_cb_serviceEvent_data>& former,
                                                         csw::base::shared_ptr<sd_cb_serviceEvent_data>& next)
{
    const std::optional<sd_serviceDescription> service = _serviceDescMap.find(handle);
    const std::uint64_t now = getCurrentTime();
    if (!service || now >= service->_validUntil)
        return false;
    next = service_event_at(now < service->_validFrom ? service->_validFrom : service->_validUntil, handle);
    former = nullptr;
    unspareService(handle);
    if (const auto at = _eventOfService.find(handle); at != _eventOfService.end()) {
        // The former event must be taken before its slot is overwritten, as its trigger time is
        // the key of the old time entry. Reusing the slot keeps the stored list position valid.
        former = *at->second;
        _eventTimes.erase({former->_triggerTime, handle});
        *at->second = next;
    } else {
        _eventOfService[handle] = _serviceEventList.insert(_serviceEventList.end(), next);
    }
    _eventTimes.emplace(next->_triggerTime, handle);
    return true;
}

// Erases the record only; events and planned looks are not touched here, so expireServices clears
// those beforehand.
void sd_serviceDescriptionDatabase::removeServiceFromDatabase(std::int32_t handle)
{
    OZU_ERROR(sd_logger(), "removeServiceFromDatabase removing serviceId ", handle, " from database");
    // The service id is looked up before the erase, since it can no longer be found afterwards.
    // The handle is remembered even if no record exists for it.
    if (_stored_table_unread) {
        // The stored table read again later takes back none of what this life has removed.
        if (const std::optional<sd_serviceDescription> service = _serviceDescMap.find(handle))
            _removed_unread_ids.insert(service->_serviceId);
        _removed_unread_handles.insert(handle);
    }
    _serviceDescMap.erase(handle);
}

void sd_serviceDescriptionDatabase::deleteAnnouncementRecordFromServiceDescription()
{
    // Taken before the removal, so that the set still includes the files which only the
    // announcement record uses and queueUnusedFiles receives them.
    const std::set<std::string> former_files = filesInUse();
    removeServiceFromDatabase(announcement_service_handle);
    queueUnusedFiles(former_files, {});
    persistToServiceDescriptionDatabasePersistFile();
}

} // namespace ozu

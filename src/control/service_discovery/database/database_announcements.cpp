/*
 * Applies parsed announcements to the stored services, either a full announcement that may name
 * many services or a bootstrap that sets the announcement service alone. A full announcement is
 * worked out beside the service map in a `service_update`: each USD yields a new record there, and
 * the records enter the map in a single put. What must be compared with the former state, such as
 * the files in use and the former records, is therefore read before that put. Services that the
 * announcement left out are given an end afterwards, and persisting comes last so that it takes in
 * those ends too.
 */
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/database/sd_usd_processor.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "foundation/common/utils/string_constants.h"

namespace ozu {
namespace {

using csw::base::concat;
using csw::logging::log_event;

// A tally by service type, used both for what one announcement added and for all that the database
// holds.
struct service_count
{
    void add(const sd_serviceDescription& service) { add(service.getServiceType()); }
    // The conditional yields the member itself, not a copy, so the increment lands in the tally.
    // Any type other than `SD_STREAMING_SERVICE` counts as file delivery.
    void add(sd_service_type type) { ++(type == SD_STREAMING_SERVICE ? streaming : file_delivery); }

    std::int32_t streaming = 0;
    std::int32_t file_delivery = 0;
};

// The USD bundles among the fragments, in list order. The pointers are borrowed, so `fragments`
// must outlive them; a null fragment is passed over, as `dynamic_cast` of null gives null.
std::vector<const sd_usdBundle*> bundles_of(const sd_fragment_list& fragments)
{
    std::vector<const sd_usdBundle*> bundles;
    for (const auto& fragment : fragments) {
        if (const auto* bundle = dynamic_cast<const sd_usdBundle*>(fragment.get()))
            bundles.push_back(bundle);
    }
    return bundles;
}

/// The opening of the log line that says that a service is stored.
struct stored_texts
{
    const char* added;
    const char* updated;
};
// Each text ends in a space because the handle is written straight after it, as in "Adding Service
// 7, service Id: x".
constexpr stored_texts announced{"Adding Service ", "Updating Service "};
constexpr stored_texts bootstrapped{"Bootstrap :: Adding Service ", "Bootstrap :: Updating Service "};

/// Says that a service is stored, in the log and as an event.
void log_stored(const stored_texts& texts, bool updated, std::int32_t handle, const std::string& id)
{
    namespace level = csw::logging::level;
    const auto level_of = updated ? level::info : level::error;
    OZU_LOG(sd_logger(), level_of, updated ? texts.updated : texts.added, handle, ", service Id: ", id);
    // The event takes its words from `announced` whichever texts were passed, so the bootstrap
    // prefix appears in the log alone.
    log_event(
        sd_announcement_event(concat(updated ? announced.updated : announced.added, handle, ", service Id: ", id)));
}

void logBootstrapSuccessfulParsingEvent(const sd_serviceDescription& service, std::uint64_t now)
{
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    if (!params) {
        OZU_ERROR(sd_logger(), "logBootstrapSuccessfulParsingEvent: Failed to get OzuParamsManager instance");
        return;
    }

    // Stands in when the service has no delivery method or its first one has no SDP, so that the
    // event can still be built. It is declared before `sdp`, which may refer to it. Only the first
    // method is reported, even if there are several.
    const sd_sdp no_sdp;
    const auto& methods = service._deliveryMethodList;
    const sd_sdp& sdp = !methods.empty() && methods.front()._sdp ? *methods.front()._sdp : no_sdp;
    ipaddress address;
    auto ip_version = static_cast<std::uint8_t>(sdp._connectionData._protocol);
    // If the text does not parse, the address is put back to a default one and the version to 4,
    // whatever protocol the SDP gave, so that nothing of a failed parse reaches the event.
    if (!address.from_string(sdp._connectionData._baseMulticastIp)) {
        address = ipaddress();
        ip_version = 4;
    }
    log_event(BootstrapSuccessfulParsingLogEvent(
        now, 0, params->serviceDiscoveryBootstrapURI(), params->getSDAccessPointName(),
        params->getServiceDiscoveryWakeupDuration(), 0, params->getServiceDiscoveryFileReceiveWaitTime(), ip_version,
        ipaddressport(address, sdp._port), sdp._port, sdp._tmgi_list, !service._infoBindingList.empty()));
}

/// Of the services held before the announcement, those that it did not name: every service held now whose id it did
/// not take, as those that it added took theirs. A walk of the services' summaries.
std::map<std::int32_t, std::string> determineServicesBeingRemovedInNewSAFile(const sd_service_map_holder& services,
                                                                             std::size_t held_before,
                                                                             const std::set<std::string>& announced_ids)
{
    OZU_ERROR(sd_logger(), "=DBG= determineServicesBeingRemovedInNewSAFile -  _oldServiceDescDB size ", held_before);
    std::map<std::int32_t, std::string> removedServiceIdMap;
    // Runs after the new records are in the map, so added services are walked too and only their
    // ids in `announced_ids` keep them out. With A and B held before and B and C accepted, the
    // walk sees A, B and C and returns A alone. The ids are copied because the summary's
    // references hold only during the call.
    services.for_each_summary(
        [&](std::int32_t handle, const sd_service_map_holder::service_summary& service, std::size_t) {
            // The announcement service comes from a bootstrap, so its absence from a full
            // announcement does not mark it as removed. The walk ascends by handle, which makes
            // the end of the map the right hint for each insertion.
            if (handle != announcement_service_handle && announced_ids.count(service.serviceId) == 0)
                removedServiceIdMap.emplace_hint(removedServiceIdMap.end(), handle, service.serviceId);
        });
    // Told once the database's lock is left.
    for (const auto& [handle, id] : removedServiceIdMap)
        OZU_ERROR(sd_logger(), "Service to be removed from SDDb Idx ", handle, " for service Id: ", id);
    return removedServiceIdMap;
}

} // namespace

/// The services that an announcement names while it is applied to them, out of the readers' sight. Those held are
/// neither copied nor walked: each named is looked up, and copied to be changed.
struct sd_serviceDescriptionDatabase::service_update
{
    // The count is fixed here, before any record is put, as `expireServicesNoLongerAnnounced`
    // needs the size from before the announcement.
    explicit service_update(const sd_service_map_holder& stored) : stored(stored), held_before(stored.size()) {}

    /// The handle of the service of this id, the lowest if there are several; empty for one new to the database.
    std::optional<std::int32_t> handle_of(const std::string& id) const
    {
        // Held services are asked first, then those that this announcement added. Without the
        // second look-up, two bundles with the same new id would each take a handle; with it, the
        // second is an update of the first.
        if (const auto held = stored.handle_of(id))
            return held;
        if (const auto added = added_handles.find(id); added != added_handles.end())
            return added->second;
        return std::nullopt;
    }

    /// The record under `handle` as this announcement leaves it so far.
    record_ptr record_of(std::int32_t handle) const
    {
        // A record made by this announcement hides the one held, so a second bundle for the same
        // service builds on the result of the first. Null if the handle is in neither.
        const auto made = services.find(handle);
        return made != services.end() ? made->second : stored.find_record(handle);
    }

    // A reference to the live map, which stays as it was until `putRecords`; the look-ups above
    // depend on that.
    const sd_service_map_holder& stored;
    const std::size_t held_before;
    // Holds a record for every handle in `accepted` until `putRecords` takes them; it is not to be
    // read after that.
    record_map services;                               ///< What the announcement made, by handle.
    std::map<std::string, std::int32_t> added_handles; ///< Of the services new to the database.
    std::set<std::string> accepted_ids;
    std::set<std::string> consumption_report_uris; ///< As the accepted USDs name them.
    std::set<std::int32_t> accepted;               ///< The handles of the services that the announcement completed.
    std::set<std::int32_t> changed; ///< Of those and the others, the handles of the services that it changed.
    service_count added;
    std::int32_t updated = 0;
};

// Returns false only when the envelope cannot be processed, in which case no service has been
// touched. A USD that is not completed, or a failure to persist, does not make the announcement
// fail.
bool sd_serviceDescriptionDatabase::update_service_description(const sd_fragment_list& fragments,
                                                               NotificationFlags& flags)
{
    joinStoredTableIfReadable();
    sd_parsedEnvelope::item_list items;
    if (!ProcessEnvelope(fragments, items)) {
        OZU_ERROR(sd_logger(), "No MBMS Envelope in multipart MIME.");
        discardFragments(fragments);
        return false;
    }

    // The files of the init segments held stay in use unless a segment of the announcement takes another's place.
    std::set<std::string> former_files = serviceFilesInUse();
    const stored_counters counters;
    // These members gather what a single announcement does to the init segments and envelope
    // items. They are emptied first so that nothing from the previous announcement is counted in
    // this one.
    _initSegmentFilesLeft.clear();
    _announcementSegments.clear();
    _announcementItemUris.clear();
    _announcementEndedSegments.clear();
    sd_announcement announcement(fragments, items, _currentURIEnvelopeItemMap);
    service_update update(_serviceDescMap);
    for (const sd_usdBundle* bundle : bundles_of(fragments))
        applyUsd(*bundle, announcement, update, flags);
    // The latest end among the accepted services that have an MPD, or 0 if there is none. With
    // streams ending at 100 and 250 and a file service without an MPD ending at 900, it is 250.
    // The records come from `update`, since the map does not have them yet.
    std::uint64_t streams_until = 0;
    for (const std::int32_t handle : update.accepted)
        if (const record_ptr service = update.record_of(handle); service && (service->_mpd || service->_mpdR12))
            streams_until = std::max(streams_until, service->_validUntil);
    processInitSegments(fragments, announcement, streams_until, flags);
    dropEndedInitSegments(flags);
    // Files given up by the init segments join the former files, so that `queueUnusedFiles`
    // considers them along with those of the services.
    former_files.insert(_initSegmentFilesLeft.begin(), _initSegmentFilesLeft.end());
    log_event(sd_service_update_event(update.added.streaming + update.added.file_delivery, update.updated));

    // Each service named is written once to tell whether it changed, against the digest of the record that the last
    // announcement took while the service still holds it.
    std::map<std::int32_t, stored_digest> noted;
    // Must come before `putRecords`: the former record is still found in the map, and the new one
    // is still in `update.services`. The `at` cannot fail, because `applyUsd` fills `accepted` and
    // `services` together.
    for (const std::int32_t handle : update.accepted) {
        if (changesStoredService(handle, _serviceDescMap.find_record(handle), update.services.at(handle), noted))
            update.changed.insert(handle);
    }
    // Replaced whole rather than merged, so digests of services that this announcement did not
    // complete are dropped.
    _announcedDigests = std::move(noted);
    // From here readers see the new records. Services that were not accepted keep the records they
    // had.
    _serviceDescMap.putRecords(std::move(update.services));
    removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap(update.consumption_report_uris);
    const std::vector<std::string> unused = queueUnusedFiles(former_files, fragments);
    logSuccessfulParsing(update);
    // Needs the new records in the map, and adds to `update.changed` the services whose end it
    // sets, so it has to run before the changes are persisted.
    expireServicesNoLongerAnnounced(update);
    // A database that cannot be written costs its line: the announcement is in force all the same.
    if (!persistAnnouncementChanges(update.changed, unused, counters))
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::update_service_description() -- "
                               "persistToServiceDescriptionDatabasePersistFile Failed");
    return true;
}

// Turns one USD into a record in `update`. The map itself is not written here, so a later bundle
// of the same announcement sees this result only through `update`.
void sd_serviceDescriptionDatabase::applyUsd(const sd_usdBundle& bundle, sd_announcement& announcement,
                                             service_update& update, NotificationFlags& flags)
{
    OZU_INFO(sd_logger(), "MBMS_USD type being proccessed!");
    const std::optional<std::int32_t> known = update.handle_of(bundle._serviceId);
    const bool serviceExists = known.has_value();
    sd_serviceDescription record;
    if (serviceExists) {
        OZU_INFO(sd_logger(), "Service ", bundle._serviceId, " already exists in the database.");
        // Works on a copy, since a held record is never changed and readers may share it. The
        // validity is reset so that the former period does not linger under the new USD.
        record = *update.record_of(*known);
        record.setDefaultValidity();
    }

    sd_usd_processor processor(announcement, bundle, record, serviceExists);
    const sd_usd_processor::outcome outcome = processor.ProcessUsd(flags);
    if (outcome == sd_usd_processor::outcome::without_validity)
        ++(record.getServiceType() == SD_STREAMING_SERVICE ? _deletedStreamingServiceCount : _deletedFdServiceCount);
    // An incomplete USD leaves `update` as it was: a held service keeps its record, but its id is
    // missing from `accepted_ids`, so it is later treated as no longer announced.
    if (outcome != sd_usd_processor::outcome::complete)
        return;

    const std::int32_t handle = serviceExists ? *known : handleOfNewService(record._serviceId, update.services);
    log_stored(announced, serviceExists, handle, record._serviceId);
    if (serviceExists)
        ++update.updated;
    else
        update.added.add(record);
    if (!serviceExists)
        update.added_handles.emplace(record._serviceId, handle);
    update.accepted_ids.insert(record._serviceId);
    update.accepted.insert(handle);
    update.consumption_report_uris.insert(bundle._crepURIR12);
    // This and the uses of `record` above it must stay ahead of `make_record`, which takes the
    // record's content by move.
    updateEnvelopeItemMapForGivenService(announcement.uriEnvMap(), record, processor.taken_uris());
    // Assigns if the handle is there already, so the last completed bundle for a service wins.
    update.services.insert_or_assign(handle, _serviceDescMap.make_record(std::move(record)));
}

void sd_serviceDescriptionDatabase::logSuccessfulParsing(const service_update& update) const
{
    service_count total;
    // Called after the put, so the totals include what was just added, while `update.added` holds
    // only the new services.
    _serviceDescMap.for_each_summary([&](std::int32_t, const sd_service_map_holder::service_summary& service,
                                         std::size_t) { total.add(service.type); });
    log_event(SDSuccessfulParsingLogEvent(getCurrentTime(), 0, persisted::announcement_file, update.added.streaming,
                                          update.added.file_delivery, _deletedStreamingServiceCount,
                                          _deletedFdServiceCount, total.streaming, total.file_delivery));
}

void sd_serviceDescriptionDatabase::expireServicesNoLongerAnnounced(service_update& update)
{
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    // Without a parameters manager both periods are 0, which ends the method at the check below.
    const std::uint32_t streaming_period = params ? params->getRefreshCleanupTimerForStreaming() : 0;
    const std::uint32_t fd_period = params ? params->getRefreshCleanupTimerForFD() : 0;
    OZU_ERROR(sd_logger(), "=DBG= update_service_description - oldServiceDescDB.size()", update.held_before,
              " currentSAFileServiceDescriptionList.size() ",
              update.added.streaming + update.added.file_delivery + update.updated);

    // Goes on if at least two services were held before and either period is set. With five held,
    // a streaming period of 0 and a file delivery period of 3600, the file services are handled
    // and the streaming ones are skipped later by their own period.
    if (update.held_before < 2 || (streaming_period == 0 && fd_period == 0)) {
        OZU_ERROR(sd_logger(), "Fresh MW launch or both refreshCleanupTimerForStreaming and refreshCleanupTimerForFD "
                               "are 0, not kicking MW refresh");
        return;
    }
    OZU_ERROR(sd_logger(), "MW REFRESH");
    setupFutureExpiryTimeForRemovedAndOpenServices(
        determineServicesBeingRemovedInNewSAFile(_serviceDescMap, update.held_before, update.accepted_ids),
        streaming_period, fd_period, update.changed);
}

void sd_serviceDescriptionDatabase::setupFutureExpiryTimeForRemovedAndOpenServices(const service_id_map& removed,
                                                                                   std::uint32_t streaming_period,
                                                                                   std::uint32_t fd_period,
                                                                                   std::set<std::int32_t>& changed)
{
    OZU_ERROR(sd_logger(), "=DBG= setupFutureExpiryTimeForRemovedAndOpenServices -  removedServiceIdMap size ",
              removed.size());
    for (const auto& [handle, id] : removed) {
        // Copied only to be changed: a service whose end is set already is looked at alone.
        const record_ptr held = _serviceDescMap.find_record(handle);
        // The list was collected under an earlier hold of the lock, so the handle is looked up
        // again and must still carry the same id before its end is changed.
        if (!held || held->_serviceId != id) {
            OZU_ERROR(sd_logger(), "Couldn't find service Id : ", id, " service Index : ", handle,
                      " in the SD database ");
            continue;
        }

        const bool streaming = held->getServiceType() == SD_STREAMING_SERVICE;
        const std::uint32_t period = streaming ? streaming_period : fd_period;
        // Only a service with an open end is given one. An end already set stays, so further
        // announcements that leave the service out do not push it later. A period of 0 turns this
        // off for that type.
        if (!_fss || held->_validUntil != sd_end_of_time || period == 0)
            continue;
        sd_serviceDescription service = *held;
        // The end is counted from the service's last scheduled session: a session event at 5000
        // with a period of 600 gives 5600.
        service._validUntil = _fss->getLastSessionScheduledEvent(handle) + period;
        OZU_ERROR(sd_logger(),
                  streaming ? "Open ST Service validity updated to " : "Open FD Service validity updated to ",
                  service._validUntil, " for service Id: ", id);
        _serviceDescMap.putServiceDescription(handle, service);
        changed.insert(handle);
    }
}

bool sd_serviceDescriptionDatabase::Add_bootstrap_service_description(const sd_fragment_list& fragments,
                                                                      NotificationFlags& flags)
{
    joinStoredTableIfReadable();
    const stored_counters counters;
    // A copy taken before the bootstrap is applied, as it is compared with the new record
    // afterwards. It is empty on the first bootstrap.
    const std::optional<sd_serviceDescription> former = _serviceDescMap.find(announcement_service_handle);
    // A bootstrap replaces the announcement service alone: only the files of its MPDs can fall out of use.
    const std::set<std::string> former_files = former ? mpd_files_of(*former) : std::set<std::string>();
    const bool applied = applyBootstrap(fragments, flags);
    // Runs for a rejected bootstrap as well, since its fragments are to be dealt with too; the
    // early return must therefore stay below it.
    const std::vector<std::string> unused = queueUnusedFiles(former_files, fragments);
    if (!applied)
        return false;

    std::set<std::int32_t> changed;
    // Left empty when the bootstrap repeats what was held, so that an unchanged service is not
    // named as changed.
    if (const std::optional<sd_serviceDescription> service = _serviceDescMap.find(announcement_service_handle);
        service && changesStoredService(former, *service))
        changed.insert(announcement_service_handle);
    // A database that cannot be written costs its line: the announcement service is in force all the same.
    if (!persistAnnouncementChanges(changed, unused, counters))
        OZU_ERROR(sd_logger(), "Bootstrap :: sd_serviceDescriptionDatabase::Add_bootstrap_service_description() -- "
                               "persistToServiceDescriptionDatabasePersistFile Failed");
    return true;
}

bool sd_serviceDescriptionDatabase::applyBootstrap(const sd_fragment_list& fragments, NotificationFlags& flags)
{
    sd_parsedEnvelope::item_list items;
    if (!ProcessEnvelope(fragments, items)) {
        OZU_ERROR(sd_logger(), "Bootstrap :: No MBMS Envelope in multipart MIME.");
        return false;
    }
    const std::vector<const sd_usdBundle*> bundles = bundles_of(fragments);
    if (bundles.size() > 1) {
        OZU_ERROR(sd_logger(), "Bootstrap :: Error: There are more than one USD bundle in initial multipart mime.");
        return false;
    }
    // Falls through to the failure below, where the test for `bundles.empty()` comes first and
    // keeps `front()` from being called on an empty vector.
    if (bundles.empty()) {
        OZU_ERROR(sd_logger(), "Invalid USD.");
        log_event(sd_announcement_parsing_event("Error in USD bundle Fragment"));
    }

    // A bootstrap is read against an empty envelope map, so the items kept for the other services
    // play no part in it.
    const sd_envelope_map none;
    sd_announcement announcement(fragments, items, none);
    sd_serviceDescription record;
    // Set before the USD is processed, as `ProcessUsd` works on this record. The record starts
    // fresh and is passed as not existing even if the announcement service is held, so nothing of
    // the former one carries over.
    record._serviceId = record._serviceClass = ServiceAnnouncementService;
    if (bundles.empty() || sd_usd_processor(announcement, *bundles.front(), record, false).ProcessUsd(flags) !=
                               sd_usd_processor::outcome::complete) {
        OZU_ERROR(sd_logger(), "Bootstrap :: sd_serviceDescriptionDatabase::Add_bootstrap_service_description() -- "
                               "ProcessUsd() Failed");
        return false;
    }
    storeBootstrapService(record);
    return true;
}

void sd_serviceDescriptionDatabase::storeBootstrapService(const sd_serviceDescription& service)
{
    // Looked up before the put, which would make the id known in every case and turn each add into
    // an update in the log. An id held under another handle is refused, as it would otherwise
    // stand under two handles.
    const std::int32_t known = getServiceHandle(service._serviceId);
    if (known != no_service_handle && known != announcement_service_handle) {
        OZU_ERROR(sd_logger(), "Bootstrap :: Service Id ", service._serviceId, " was added before as ", known);
        return;
    }
    _serviceDescMap.putServiceDescription(announcement_service_handle, service);
    log_stored(bootstrapped, known == announcement_service_handle, announcement_service_handle, service._serviceId);
    logBootstrapSuccessfulParsingEvent(service, getCurrentTime());
}

} // namespace ozu

/*
 * Takes the init segments of an announcement into the database and keeps the current envelope
 * items in step with the fragments held. Processing a segment notes its end, skips it if ended or
 * unchanged, and otherwise stores it and copies its announced item into the current map. Items of
 * a service's fragments are copied the same way, but only for URIs that were taken. Touched URIs
 * collect in a shared look-at set, which the removal pass joins with the URIs released by services
 * to find items that nothing holds any more. Init segment processing must run before that pass,
 * because both read the first-announcement flag and the pass clears it.
 */
#include "control/service_discovery/database/sd_announcement.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/utilities/sd_uri_extractor_visitors.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ozu {
namespace {

using csw::base::make_shared;

void log_duplicate(const sd_initSegment& segment)
{
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() pushing the new file,because there is no change in "
                           "URI.CheckForChangesInUri returned false");
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() The new file location - ", segment._physical_location);
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() The new IS URI - ", segment.getUri());
}

void log_replacement(const sd_initSegment& former, const sd_initSegment& segment)
{
    // A segment that replaces its predecessor in the same file leaves no separate old file to
    // report, so nothing is logged.
    if (former._physical_location == segment._physical_location)
        return;
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() pushing the old file,because there is change in "
                           "URI.CheckForChangesInUri returned true");
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() The old file location - ", former._physical_location);
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() The new file location - ", segment._physical_location);
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() The old IS URI - ", former.getUri());
    OZU_DEBUG(sd_logger(), "_unusedFileList.push_back() The new IS URI - ", segment.getUri());
}

} // namespace

// Sets the INIT_SEGMENT flag and counts a change only when at least one segment is new or
// replaced. The streams_until value is a lower bound for the end of each segment carried, so a
// segment does not end before the streams announced with it.
void sd_serviceDescriptionDatabase::processInitSegments(const sd_fragment_list& fragments,
                                                        sd_announcement& announcement, std::uint64_t streams_until,
                                                        NotificationFlags& flags)
{
    // Each segment costs a look-up in the index of those held, and what it changes: the held are neither copied nor
    // walked, but at the first announcement after a start, which notes when each held segment ends.
    if (_lookAtEveryEnvelopeItem) {
        // Both indexes describe the same ends, so they are emptied together and rebuilt from the
        // persisted list; a leftover in one would have no partner in the other.
        _initSegmentEndOf.clear();
        _initSegmentEnds.clear();
        // Which stream a held segment came with is not stored: none goes before the last stream held ends.
        std::uint64_t held_until = 0;
        // The latest end among held streaming services becomes the floor for each held segment.
        // With streams ending at 900 and 1200, a segment whose own item ends at 300 is noted with
        // 1200.
        _serviceDescMap.for_each_of_type(SD_STREAMING_SERVICE, [&](std::int32_t, const auto& service) {
            held_until = std::max(held_until, service->_validUntil);
        });
        for (const auto& segment : getPersistedListRef())
            if (segment)
                noteInitSegmentEnd(segment->getUri(), _currentURIEnvelopeItemMap, held_until);
    }
    const std::uint64_t now = getCurrentTime();
    bool changed = false;
    for (const auto& fragment : fragments) {
        if (!fragment)
            OZU_ERROR(sd_logger(), "INVALID init Seg uri");
        // The list may mix fragment kinds. The cast gives null for other kinds and for a null
        // entry, which has just been logged, and both are passed over.
        auto segment = std::dynamic_pointer_cast<sd_initSegment>(fragment);
        if (!segment)
            continue;

        const std::string& uri = segment->getUri();
        // An item that carries the segment again as it stands may still give it a later end.
        // One whose end has passed already is in force for no moment: it is not taken in, and tells no DASH app of a
        // change (one still held goes with the ended ones, after this).
        if (noteInitSegmentEnd(uri, announcement.uriEnvMap(), streams_until) <= now) {
            OZU_DEBUG(sd_logger(), "The init segment ", uri, " is carried after its end: it is not taken in");
            continue;
        }
        // An unchanged URI is a duplicate only if its segment is really held; an unchanged one
        // that is not held falls through and is taken in. The end was noted before this test, so
        // even a duplicate can prolong the held segment.
        if (!announcement.CheckForChangesInUri(uri) && findInitSegment(uri)) {
            log_duplicate(*segment);
            continue;
        }
        _announcementSegments.push_back(segment);
        // The former segment is returned only when the URI was already held. Its file path is kept
        // for later handling, since the database no longer refers to it through that segment.
        if (const auto former = takeInitSegment(segment)) {
            log_replacement(*former, *segment);
            _initSegmentFilesLeft.push_back(former->_physical_location);
        } else {
            OZU_DEBUG(sd_logger(), "pushed initseg URI - ", uri);
        }
        changed = true;
        flags.setFlag(NotificationFlags::INIT_SEGMENT);
        // The current map must take over the announced item together with the segment, or later
        // version comparisons for this URI would still use the old item.
        updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap(uri, announcement.uriEnvMap());
    }
    // Counted once per call, however many segments changed.
    if (changed)
        countInitSegmentsChange();
}

// Records when a segment ends and returns that time. One index finds the end by URI, the other
// orders pairs of end and URI so that the earliest comes first; each URI has one entry in both.
// The segment itself need not be held.
std::uint64_t sd_serviceDescriptionDatabase::noteInitSegmentEnd(const std::string& uri, const sd_envelope_map& items,
                                                                std::uint64_t streams_until)
{
    const auto item = items.find(uri);
    // A missing or null item counts as 0, so streams_until alone decides. An item ending at 500
    // with streams until 800 gives 800; one ending at 900 gives 900.
    const std::uint64_t end =
        std::max(item != items.end() && item->second ? item->second->_validUntil : 0, streams_until);
    // try_emplace leaves an existing end untouched, which keeps the old value available for
    // finding the ordered entry below.
    const auto [noted, first] = _initSegmentEndOf.try_emplace(uri, end);
    if (!first) {
        // The ordered entry is keyed by the old end, so it must go before that end is overwritten.
        // Moving from 100 to 160 erases the pair with 100, stores 160 and then adds the pair with
        // 160; otherwise the segment would still be dropped at 100.
        _initSegmentEnds.erase({noted->second, uri});
        noted->second = end;
    }
    _initSegmentEnds.emplace(end, uri);
    return end;
}

// Works from the earliest end and stops at the first one still ahead, so segments that remain in
// force cost nothing. The end is exclusive: a segment ending at 100 is dropped when the time is
// 100.
void sd_serviceDescriptionDatabase::dropEndedInitSegments(NotificationFlags& flags)
{
    // A segment whose item has ended is of no announcement in force: no service that is still valid was announced
    // with it.
    const std::uint64_t now = getCurrentTime();
    while (!_initSegmentEnds.empty() && _initSegmentEnds.begin()->first <= now) {
        // The URI is copied because the next statement destroys the index entry it comes from.
        const std::string uri = _initSegmentEnds.begin()->second;
        _initSegmentEnds.erase(_initSegmentEnds.begin());
        _initSegmentEndOf.erase(uri);
        // Nothing is returned for a URI whose end was noted but whose segment was never stored,
        // such as one carried after its end. Only its index entries needed removing.
        const auto segment = removeInitSegment(uri);
        if (!segment)
            continue;
        OZU_INFO(sd_logger(), "The init segment ", uri, " has ended: it is no longer held");
        _initSegmentFilesLeft.push_back(segment->_physical_location);
        _announcementEndedSegments.push_back(uri);
        // With the segment gone, its envelope item may have no holder left; this makes the next
        // removal pass check it.
        _envelopeUrisToLookAt.insert(uri);
        flags.setFlag(NotificationFlags::INIT_SEGMENT);
    }
}

// Brings the current items of one service's fragments up to date. A URI outside taken_uris is only
// logged, so its current item, and the version later announcements are compared with, stays as it
// was.
void sd_serviceDescriptionDatabase::updateEnvelopeItemMapForGivenService(const sd_envelope_map& uriEnvMap,
                                                                         const sd_serviceDescription& service,
                                                                         const std::set<std::string>& taken_uris)
{
    struct texts
    {
        const char* changed;
        const char* unchanged;
    };
    constexpr texts adp{"updateEnvelopeItemMapForGivenService() ADP changed ",
                        "updateEnvelopeItemMapForGivenService() ADP not changed "};
    constexpr texts mpd{"updateEnvelopeItemMapForGivenService() MPD changed ",
                        "updateEnvelopeItemMapForGivenService() MPD not changed "};
    const auto record = [&](const texts& kind, const std::string& uri) {
        const bool taken = taken_uris.count(uri) != 0;
        OZU_DEBUG(sd_logger(), taken ? kind.changed : kind.unchanged);
        if (taken)
            updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap(uri, uriEnvMap);
    };

    // The visitor gathers the URIs from the service in one walk, so accept must run before the
    // getters are read.
    const auto uris = make_shared<sd_USD_uri_extractor_visitor>();
    service.accept(uris);
    record(adp, uris->getADPURI());
    record({"updateEnvelopeItemMapForGivenService() SDP changed ",
            "updateEnvelopeItemMapForGivenService() SDP not changed "},
           uris->getSDPURI());
    record(mpd, uris->getMPDURI());
    record({"updateEnvelopeItemMapForGivenService() Schedule changed ",
            "updateEnvelopeItemMapForGivenService() Schedule not changed "},
           uris->getScheduleURI());
    record({"updateEnvelopeItemMapForGivenService() USD changed ",
            "updateEnvelopeItemMapForGivenService() USD not changed "},
           uris->getUSDURI());

    // The visitor yields neither of these.
    if (service._mpd && service._mpdR12)
        record(mpd, service._mpd->getUri());
    // The ADP used for consumption reports is a fragment of its own, with its own envelope item,
    // so it is recorded besides the service's ADP.
    if (service._consumptionReportAdp)
        record(adp, service._consumptionReportAdp->getUri());
}

// Adds or replaces one current item from the announced map. A URI missing from that map is logged
// and leaves the current item and both URI sets untouched.
void sd_serviceDescriptionDatabase::updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap(
    const std::string& uri, const sd_envelope_map& uriEnvMap)
{
    const auto announced = uriEnvMap.find(uri);
    if (announced == uriEnvMap.end()) {
        OZU_ERROR(sd_logger(),
                  "updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap() There is no envelope item in the "
                  "new envelope item map for URI ",
                  uri);
        return;
    }
    // insert_or_assign reports true for an insertion and false for a replacement; here that only
    // selects the log text.
    const bool added = _currentURIEnvelopeItemMap.insert_or_assign(uri, announced->second).second;
    // The item may turn out to have no holder, so the next removal pass has to check it even if no
    // service has released the URI.
    _envelopeUrisToLookAt.insert(uri);
    _announcementItemUris.insert(uri);
    OZU_DEBUG(sd_logger(),
              added ? "updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap() There is no envelope item in "
                      "the current envelope item map for URI . Hence add action"
                    : "updateCurrentEnvelopeItemMapForGivenURIFromGivenEnvelopeItemMap() There is envelope item in the "
                      "current envelope item map for URI . Hence replace action",
              uri);
}

// Removes current items that no service, init segment or entry of also_named holds. The first pass
// checks the whole map; later ones check only released URIs and those marked since the previous
// pass.
void sd_serviceDescriptionDatabase::removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap(
    const std::set<std::string>& also_named)
{
    // Whether a service holds an item's fragment is a look-up in the count that the services keep of their fragments'
    // URIs: the services are not walked.
    const auto look_at = [&](sd_envelope_map::iterator entry) {
        const std::string& uri = entry->first;
        OZU_DEBUG(sd_logger(), "removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap() URI ", uri);
        // Any one holder is enough to keep the item. URIs in also_named protect it for this pass
        // only.
        if (_serviceDescMap.holds_uri(uri) || also_named.count(uri) || findInitSegment(uri)) {
            OZU_DEBUG(sd_logger(), "removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap() URI present in the current "
                                   "USD database");
            return std::next(entry);
        }
        OZU_DEBUG(sd_logger(), "removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap() URI not present in the current "
                               "USD database");
        OZU_DEBUG(sd_logger(), "removeInvalidEnvelopeItemsFromCurrentEnvelopeItemMap() URI to be removed ", uri);
        // The reference points at the key inside the map entry, so the URI must be recorded before
        // the entry is erased.
        _announcementItemUris.insert(uri);
        return _currentURIEnvelopeItemMap.erase(entry);
    };
    // Only an item whose fragment no service holds any more can have lost it since the last pass.
    std::set<std::string> released = _serviceDescMap.take_released_uris();
    // Called before the merge below, so it receives only URIs released by services and not those
    // marked for other reasons.
    forgetUnusableMpds(released);
    if (_lookAtEveryEnvelopeItem) {
        // The header has no increment because look_at returns the next valid position, whether it
        // kept or erased the entry.
        for (auto entry = _currentURIEnvelopeItemMap.begin(); entry != _currentURIEnvelopeItemMap.end();)
            entry = look_at(entry);
    } else {
        // Merging drops duplicates, so a URI both released and marked is checked once. What the
        // merge leaves behind in the marked set is overwritten at the end of the pass.
        released.merge(_envelopeUrisToLookAt);
        for (const std::string& uri : released) {
            if (const auto entry = _currentURIEnvelopeItemMap.find(uri); entry != _currentURIEnvelopeItemMap.end())
                look_at(entry);
        }
    }
    _lookAtEveryEnvelopeItem = false;
    // What this pass kept for being named may lose that before the next.
    _envelopeUrisToLookAt = also_named;
}

// Answers whether an announced fragment has to be treated as new. A URI not yet known counts as
// changed, even if the announced map lacks it; a known URI that is not announced counts as
// unchanged.
bool sd_serviceDescriptionDatabase::isThereChangeInVersionForGivenMIMEFragment(const sd_envelope_map& current,
                                                                               const sd_envelope_map& announced,
                                                                               const std::string& uri)
{
    const auto known = current.find(uri);
    if (known == current.end()) {
        OZU_DEBUG(sd_logger(),
                  "isThereChangeInVersionForGivenMIMEFragment() The item is not in our current map then it "
                  "is a new item");
        return true;
    }
    const auto listed = announced.find(uri);
    if (listed == announced.end())
        return false;
    // Without both items there are no versions to compare, so the current state is kept and no
    // change is reported.
    if (!listed->second || !known->second) {
        OZU_ERROR(sd_logger(), listed->second
                                   ? "isThereChangeInVersionForGivenMIMEFragment() Nil Pointer - curMapIt->second "
                                   : "isThereChangeInVersionForGivenMIMEFragment() Nil Pointer - newMapIt->second ");
        return false;
    }

    OZU_DEBUG(sd_logger(), "isThereChangeInVersionForGivenMIMEFragment() New Version ", listed->second->_version,
              " Current Version ", known->second->_version);
    // Any difference counts, not only an increase: going from version 5 to 3 is a change as well.
    const bool changed = listed->second->_version != known->second->_version;
    OZU_DEBUG(sd_logger(), changed ? "isThereChangeInVersionForGivenMIMEFragment() There is change in version"
                                   : "isThereChangeInVersionForGivenMIMEFragment() There is no change in version");
    return changed;
}

} // namespace ozu

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

// A stored table that the start could not read for a passing cause: the handles that the services take meanwhile, and
// its join with this life's services once a write reads it.

namespace ozu {
namespace {

using csw::base::reliable_data_storage;
using csw::base::retrieve_result;

/// The process-wide counters, kept while a table is read apart into content of its own, which sets them.
struct counters
{
    static counters now()
    {
        return {sd_database_content::getServiceHandleCounter(), sd_database_content::getMPDCounter(),
                sd_database_content::getISCounter()};
    }
    /// Each counter goes on from the higher of the two.
    void set_highest(const counters& other) const
    {
        sd_database_content::setServiceHandleCounter(std::max(handle, other.handle));
        sd_database_content::setMPDCounter(std::max(mpd, other.mpd));
        sd_database_content::setISCounter(std::max(segment, other.segment));
    }

    std::uint32_t handle;
    std::uint32_t mpd;
    std::uint32_t segment;
};

} // namespace

void sd_serviceDescriptionDatabase::keep_stored_handles(const std::map<std::uint32_t, std::string>& ids,
                                                        std::int32_t highest)
{
    const csw::base::scope_lock lock(_kept_mutex);
    _kept_handles.clear();
    _highest_kept_handle = std::max(highest, 0);
    for (const auto& [handle, id] : ids) {
        if (handle == 0 || handle > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            continue;
        const auto stored = static_cast<std::int32_t>(handle);
        _kept_handles.emplace(id, stored); // the lowest of an id, as a look-up by id gives
        _highest_kept_handle = std::max(_highest_kept_handle, stored);
    }
}

std::int32_t sd_serviceDescriptionDatabase::handleOfNewService(const std::string& id, const record_map& held)
{
    if (!_stored_table_unread)
        return takeNextServiceHandle();
    const csw::base::scope_lock lock(_kept_mutex);
    if (const auto kept = _kept_handles.find(id);
        kept != _kept_handles.end() && held.count(kept->second) == 0 && !_serviceDescMap.find_record(kept->second))
        return kept->second;
    // Above every handle that a store names, so that no stored capture, file or report takes it for its own.
    if (getServiceHandleCounter() < static_cast<std::uint32_t>(_highest_kept_handle))
        setServiceHandleCounter(static_cast<std::uint32_t>(_highest_kept_handle));
    return takeNextServiceHandle();
}

void sd_serviceDescriptionDatabase::joinStoredTableIfReadable()
{
    if (!_stored_table_unread)
        return;
    // A read is the whole table and its MD5: while the cause lasts, it is tried at the first update and then after
    // waits that double, and again at once should the clock step back.
    const std::uint64_t now = getCurrentTime();
    if (now < _read_again_at && _read_again_at - now <= _read_again_wait)
        return;
    if (readStoredTableAgain())
        return;
    _read_again_at = now + _read_again_wait;
    _read_again_wait = std::min(_read_again_wait * 2, longest_read_again_wait);
}

void sd_serviceDescriptionDatabase::noteUnstoredLife()
{
    // The file delivery stores its marks of the announcements that this life takes, while this life's services stay
    // in memory until the table reads again: a kill before that would leave the marks without their services, and the
    // next start would not take that announcement again. The note tells it to.
    _unstored_life_noted = true;
    auto& storage = reliable_data_storage::get_instance();
    if (!storage.exists(persisted::unstored_life_note) && !storage.store(persisted::unstored_life_note, "1"))
        OZU_ERROR(sd_logger(), "The note ", persisted::unstored_life_note, " could not be stored (error ",
                  csw::base::file::get_last_error(), "): a kill before the stored service description database ",
                  "reads again loses the services of this life's announcement");
}

void sd_serviceDescriptionDatabase::dropUnstoredLifeNote()
{
    auto& storage = reliable_data_storage::get_instance();
    if (storage.exists(persisted::unstored_life_note) && !storage.remove(persisted::unstored_life_note))
        OZU_ERROR(sd_logger(), "The note ", persisted::unstored_life_note, " could not be removed (error ",
                  csw::base::file::get_last_error(), "): the next start takes the announcement again");
}

void sd_serviceDescriptionDatabase::announcementMarksDropped()
{
    // While the table stays unread, this life's services are not stored either: the note stays for the next start.
    _last_life_unstored = false;
    if (!_stored_table_unread)
        dropUnstoredLifeNote();
}

bool sd_serviceDescriptionDatabase::readStoredTableAgain()
{
    std::string text, minor_version, major_version;
    csw::base::read_fault fault = csw::base::read_fault::none;
    const retrieve_result retrieved = readStoredTable(text, minor_version, major_version, fault);
    if (retrieved == retrieve_result::corrupt && fault == csw::base::read_fault::unreadable) {
        if (!std::exchange(_told_still_unread, true))
            OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                      " still cannot be read (error ", csw::base::file::get_last_error(),
                      "): it is kept, unwritten, and this life's services live in memory until it reads");
        return false;
    }
    _stored_table_unread = false;
    {
        const csw::base::scope_lock lock(_kept_mutex);
        _kept_handles.clear();
    }
    if (retrieved == retrieve_result::missing)
        return true; // removed meanwhile: this life's services take its place
    const counters mine = counters::now();
    sd_database_content stored; // sets the counters, which the read then sets to the stored ones
    const bool read = retrieved == retrieve_result::ok && major_version == persisted::major_version &&
                      getPersistanceVisitor()->unpack(text, stored);
    if (read)
        replayChanges(reliable_data_storage::compute_md5(text), stored);
    mine.set_highest(read ? counters::now() : counters{0, 0, 0});
    if (!read) {
        OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                  " read again is damaged, or of another version: this life's services are written in its place");
        return true;
    }
    joinStoredTable(stored);
    return true;
}

void sd_serviceDescriptionDatabase::joinStoredTable(sd_database_content& stored)
{
    sd_service_map joined;
    _serviceDescMap.copyServiceMap(joined);
    std::set<std::string> ids;
    for (const auto& [handle, service] : joined)
        ids.insert(service._serviceId);
    std::size_t taken = 0;
    std::size_t left = 0;
    const std::uint64_t now = getCurrentTime();
    stored.getServiceMapRef().for_each([&](std::int32_t handle, const sd_serviceDescription& service) {
        // What this life removed meanwhile, or what has expired since it was stored, stays out.
        if (_removed_unread_ids.count(service._serviceId) != 0 || now >= service._validUntil)
            return;
        // This life's description of a service is the newer; a handle that it gave another service stays that one's,
        // also once that service is removed.
        if (ids.count(service._serviceId) != 0 || joined.count(handle) != 0 ||
            _removed_unread_handles.count(handle) != 0) {
            left += ids.count(service._serviceId) == 0 ? 1 : 0;
            return;
        }
        joined.emplace(handle, service);
        ids.insert(service._serviceId);
        ++taken;
    });
    _serviceDescMap.replaceServiceMap(std::move(joined));
    _joined_without_events = _joined_without_events || taken != 0;
    _removed_unread_handles.clear();
    _removed_unread_ids.clear();
    for (auto& [uri, item] : stored.getCurrentURIEnvelopeItemMap()) {
        if (_currentURIEnvelopeItemMap.emplace(uri, std::move(item)).second)
            _envelopeUrisToLookAt.insert(uri);
    }
    for (const auto& segment : stored.getPersistedListRef()) {
        const std::string& file = segment->_physical_location;
        if (holdsInitSegmentFile(file))
            continue;
        // This life's segment of that URI is the newer: the stored file is left to be deleted.
        if (findInitSegment(segment->getUri())) {
            if (!holdsUnusedFile(file))
                pushUnusedFile(file);
            continue;
        }
        addInitSegment(segment);
    }
    for (const std::string& file : stored.getUnusedFileListRef()) {
        if (!holdsUnusedFile(file))
            pushUnusedFile(file);
    }
    OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
              " is read again: ", taken, " of its services join this life's", left == 0 ? "" : ", and ",
              left == 0 ? std::string() : std::to_string(left) + " whose handles this life gave out are dropped");
}

} // namespace ozu

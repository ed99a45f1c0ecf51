#include "control/service_discovery/database/sd_serviceDescription_database.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/md5.h"
#include "foundation/xml_binding/bounds.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace ozu {
namespace {

using csw::base::reliable_data_storage;
using csw::base::retrieve_result;

void dump_patterns(const char* heading, const std::list<std::string>& patterns)
{
    if (!patterns.empty())
        OZU_INFO(sd_logger(), heading, patterns.size(), ") : ");
    for (const std::string& pattern : patterns)
        OZU_INFO(sd_logger(), "\t", pattern);
}

void dump_fragment(const char* label, const sd_parsedObject_interface* fragment)
{
    if (fragment)
        OZU_INFO(sd_logger(), label, *fragment);
}

void dump_service(const sd_serviceDescription& service)
{
    OZU_INFO(sd_logger(), "Service Description: ");
    OZU_INFO(sd_logger(), "\tService ID: ", service._serviceId);
    OZU_INFO(sd_logger(), "\tService Class: ", service._serviceClass);
    OZU_INFO(sd_logger(), "\tValid From: ", service._validFrom);
    OZU_INFO(sd_logger(), "\tValid To: ", service._validUntil);
    OZU_INFO(sd_logger(), "\tUSD Version: ", service._usdVersion);
    OZU_INFO(sd_logger(), "\tStreaming Type(R12): ", service._streamingType);
    dump_fragment("\tR9: ", service._mpd.get());
    dump_fragment("\tR12: ", service._mpdR12.get());
    for (const deliveryMethodType& method : service._deliveryMethodList) {
        dump_fragment("\t", method._sdp.get());
        dump_fragment("\t", method._adp.get());
        dump_patterns("\tBroadcast App Services Patterns(", method._broadcastAppServices);
        dump_patterns("\tUnicast App Services Patterns(", method._unicastAppServices);
    }
    for (const auto& segment : service._initSegList)
        dump_fragment("\t", segment.get());
    if (service._schedule) {
        OZU_INFO(sd_logger(), "\t");
        service._schedule->logContents();
    }
}

sd_service_map copy_of(const sd_service_map_holder& holder)
{
    sd_service_map services;
    holder.copyServiceMap(services);
    return services;
}

bool same_service(const sd_service_map::value_type& mine, const sd_service_map::value_type& theirs)
{
    return SD_SAME(mine.first == theirs.first,
                   "sd_serviceDescriptionDatabase::operator == aIter1->first != aIter2->first") &&
           SD_SAME(!(mine.second != theirs.second),
                   "sd_serviceDescriptionDatabase::operator == aIter1->second != aIter2->second");
}

bool same_item(const sd_envelope_map::value_type& mine, const sd_envelope_map::value_type& theirs)
{
    return mine.first == theirs.first &&
           SD_SAME(!mine.second || !theirs.second || !(*mine.second != *theirs.second),
                   "sd_serviceDescriptionDatabase::operator ==  (*(myMapIter1->second)) != (*(myMapIter2->second))");
}

/// A log may grow to the table's size, or this while the table is smaller.
constexpr std::uint64_t least_log_bytes = std::uint64_t{256} << 10;

/// A logged record of services removed: this word, then each handle after a space. Every other record is a document
/// of changed services.
constexpr std::string_view removal_record = "RemovedServices";

/// The handles of a removal record, or -1 alone for one that does not read; nothing for another kind of record.
std::optional<std::vector<std::int32_t>> removed_handles(std::string_view record)
{
    if (record.substr(0, removal_record.size()) != removal_record)
        return std::nullopt;
    std::vector<std::int32_t> handles;
    const char* at = record.data() + removal_record.size();
    const char* const end = record.data() + record.size();
    while (at != end) {
        std::int32_t handle = -1;
        if (*at != ' ')
            return std::vector<std::int32_t>{-1};
        const auto [next, failed] = std::from_chars(at + 1, end, handle);
        if (failed != std::errc() || handle < 0)
            return std::vector<std::int32_t>{-1};
        handles.push_back(handle);
        at = next;
    }
    return handles;
}

/// A logged record of what an announcement changed: this word; then, for each envelope item taken away, a space, the
/// length of its URI, a colon and the URI, and for each init segment that ended the same after a space and a minus
/// sign; then a line feed and the document of its changes, as for a change of one service.
constexpr std::string_view announcement_record = "AnnouncementChanges";

struct announcement_changes
{
    std::vector<std::string> removed_items;
    std::vector<std::string> ended_segments;
    std::string_view document;
};

/// What an announcement record holds, and nothing for one that does not read or for another kind of record.
std::optional<announcement_changes> read_announcement_record(std::string_view record)
{
    if (record.substr(0, announcement_record.size()) != announcement_record)
        return std::nullopt;
    announcement_changes changes;
    std::string_view rest = record.substr(announcement_record.size());
    while (!rest.empty() && rest.front() == ' ') {
        const bool segment = rest.size() > 1 && rest[1] == '-';
        std::size_t length = 0;
        const auto [colon, failed] =
            std::from_chars(rest.data() + (segment ? 2 : 1), rest.data() + rest.size(), length);
        const std::size_t at = static_cast<std::size_t>(colon - rest.data());
        if (failed != std::errc() || at >= rest.size() || *colon != ':' || length > rest.size() - at - 1)
            return std::nullopt;
        (segment ? changes.ended_segments : changes.removed_items).emplace_back(rest.substr(at + 1, length));
        rest.remove_prefix(at + 1 + length);
    }
    if (rest.empty() || rest.front() != '\n')
        return std::nullopt;
    changes.document = rest.substr(1);
    return changes;
}

} // namespace

sd_serviceDescriptionDatabase::stored_counters::stored_counters()
    : service_handle(getServiceHandleCounter()), mpd(getMPDCounter()), init_segment(getISCounter())
{}

bool sd_serviceDescriptionDatabase::stored_counters::operator==(const stored_counters& other) const
{
    return service_handle == other.service_handle && mpd == other.mpd && init_segment == other.init_segment;
}

sd_serviceDescriptionDatabase::sd_serviceDescriptionDatabase(csw::base::shared_ptr<FileSessionSchedulerInterface> fss)
    : _fss(std::move(fss))
{
    OZU_SCOPE_TRACE(sd_logger(), "sd_serviceDescriptionDatabase");
    sd_persistanceVisitorImpl::forget_unstored_services();
    _changes.set_table_name(persisted::service_database_file);
}

std::uint64_t sd_serviceDescriptionDatabase::getCurrentTime()
{
    return static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
}

csw::base::shared_ptr<sd_persistanceVisitor> sd_serviceDescriptionDatabase::getPersistanceVisitor()
{
    return csw::base::make_shared<sd_persistanceVisitorImpl>();
}

bool sd_serviceDescriptionDatabase::persistToServiceDescriptionDatabasePersistFile()
{
    // A stored table that this start could not read is written only once it has been read again, and joined: a write
    // tries that read too, within its waits, so that what this life changes is not kept from the file for long.
    joinStoredTableIfReadable();
    if (_stored_table_unread)
        return true;
    // The text goes to the file as it is written: it is several times larger than the announcement that it holds.
    // Its MD5 and size are taken as it goes, for the log of changes that follows it.
    std::optional<bool> packed;
    bool past_bounds = false;
    MD5_CTX digest;
    MD5Init(&digest);
    std::uint64_t bytes = 0;
    const bool stored = reliable_data_storage::get_instance().store_pieces(
        persisted::service_database_file, [&](const reliable_data_storage::piece_sink& out) {
            packed = getPersistanceVisitor()->pack(
                *this,
                [&](std::string_view piece) {
                    MD5Update(&digest, piece.data(), piece.size());
                    bytes += piece.size();
                    out(piece);
                },
                past_bounds);
            return *packed;
        });
    // The table and the log on file stay as they were, and hold what they held. The records of the log that this
    // start replayed (or its read again of the table) reach the device, those kept before a damaged one too, so that a
    // power loss while the writes fail takes back none of the services that the start acts upon; the log stays closed,
    // and the next change writes the table whole.
    const auto failed = [this] {
        _changes.close();
        _changes.sync_after_failed_write();
        return false;
    };
    if (packed == false) {
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::persistToServiceDescriptionDatabasePersistFile() pack() "
                               "returned false ");
        return failed();
    }

    csw::logging::log_event(sd_announcement_event("The persistance file - service description database is updated"));
    if (!stored) {
        OZU_ERROR(sd_logger(),
                  "sd_serviceDescriptionDatabase::persistToServiceDescriptionDatabasePersistFile() Problem in "
                  "writing  myPackedBuffer to reliable file storage file ");
        return failed();
    }
    _stored_bytes = bytes;
    if (std::exchange(_unstored_life_noted, false))
        dropUnstoredLifeNote(); // the table on file holds this life's services, joined to what it held
    md5_digest sum{};
    MD5Final(sum.data(), &digest);
    // The log follows the table also when it leaves services out: the log records whole services, so a start that
    // replays a change of one left out restores it whole, and its whole write leaves out again what does not fit.
    _changes.restart(md5_to_hex(sum));
    // Now the table on file names what this database holds, whatever it named before: a start that loaded none, such
    // as one with a side-loaded announcement, drops the files of the table that it replaced.
    deleteUnnamedFiles();
    dumpDatabase();
    return true;
}

bool sd_serviceDescriptionDatabase::persistRecord(const std::optional<std::string>& record)
{
    if (record && !_stored_table_unread && _changes.has_room(record->size(), _stored_bytes, least_log_bytes) &&
        _changes.append(*record)) {
        // The stored database holds the change as much as a whole write would.
        csw::logging::log_event(
            sd_announcement_event("The persistance file - service description database is updated"));
        return true;
    }
    return persistToServiceDescriptionDatabasePersistFile();
}

bool sd_serviceDescriptionDatabase::persistChangeOfService(std::int32_t handle, const sd_serviceDescription& service,
                                                           const std::vector<std::string>& item_uris,
                                                           const std::vector<std::string>& unused)
{
    std::optional<std::string> record(std::in_place);
    if (!sd_persistanceVisitorImpl().pack_change(*this, {{handle, &service}}, {}, item_uris, unused, *record))
        record.reset();
    return persistRecord(record);
}

bool sd_serviceDescriptionDatabase::persistRemovalOfServices(const std::vector<std::int32_t>& handles)
{
    std::string record(removal_record);
    for (const std::int32_t handle : handles)
        record.append(" ").append(std::to_string(handle));
    return persistRecord(record);
}

bool sd_serviceDescriptionDatabase::changesStoredService(const std::optional<sd_serviceDescription>& former,
                                                         const sd_serviceDescription& service)
{
    if (!former)
        return true;
    const sd_persistanceVisitorImpl visitor;
    const std::optional<std::string> text = visitor.stored_form(service);
    return !text || text != visitor.stored_form(*former);
}

bool sd_serviceDescriptionDatabase::changesStoredService(std::int32_t handle, const record_ptr& former,
                                                         const record_ptr& service,
                                                         std::map<std::int32_t, stored_digest>& noted) const
{
    // A new service is written with the change alone: the next announcement writes it twice, and notes it.
    if (!former)
        return true;
    const sd_persistanceVisitorImpl visitor;
    const std::optional<std::string> text = visitor.stored_form(*service);
    if (!text)
        return true; // stored as a change, which fails there
    const md5_digest md5 = md5_of(*text);
    noted.insert_or_assign(handle, stored_digest{service, md5});
    if (const auto last = _announcedDigests.find(handle);
        last != _announcedDigests.end() && last->second.record.lock() == former)
        return last->second.md5 != md5;
    const std::optional<std::string> former_text = visitor.stored_form(*former);
    return !former_text || md5_of(*former_text) != md5;
}

bool sd_serviceDescriptionDatabase::persistAnnouncementChanges(const std::set<std::int32_t>& handles,
                                                               const std::vector<std::string>& unused,
                                                               const stored_counters& before)
{
    const sd_init_segment_list segments = std::move(_announcementSegments);
    const std::set<std::string> item_uris = std::move(_announcementItemUris);
    const std::vector<std::string> ended_segments = std::move(_announcementEndedSegments);
    _announcementSegments.clear();
    _announcementItemUris.clear();
    _announcementEndedSegments.clear();
    if (_stored_table_unread || !_changes.has_room(0, _stored_bytes, least_log_bytes))
        return persistToServiceDescriptionDatabasePersistFile();
    // An announcement repeated as it stands changes nothing that is stored, and writes nothing.
    if (handles.empty() && segments.empty() && item_uris.empty() && ended_segments.empty() && unused.empty() &&
        before == stored_counters())
        return true;

    std::vector<sd_serviceDescription> services;
    std::vector<sd_persistanceVisitorImpl::changed_service> changed;
    services.reserve(handles.size());
    for (const std::int32_t handle : handles) {
        if (std::optional<sd_serviceDescription> service = _serviceDescMap.find(handle))
            changed.emplace_back(handle, &services.emplace_back(std::move(*service)));
    }
    std::optional<std::string> record(std::in_place, announcement_record);
    std::vector<std::string> set_items;
    for (const std::string& uri : item_uris) {
        if (_currentURIEnvelopeItemMap.count(uri) != 0)
            set_items.push_back(uri);
        else
            record->append(" ").append(std::to_string(uri.size())).append(":").append(uri);
    }
    // A segment taken in and ended by the same announcement is in the document too: the replay removes it after.
    for (const std::string& uri : ended_segments)
        record->append(" -").append(std::to_string(uri.size())).append(":").append(uri);
    record->push_back('\n');
    // The record is held while it is written, where a whole write holds none of its text: it takes at most the room
    // that the log has left, and a quarter of the table.
    const std::uint64_t room = std::max(_stored_bytes, least_log_bytes);
    const std::uint64_t most =
        std::min(room - std::min(room, _changes.bytes()), std::max(least_log_bytes, _stored_bytes / 4));
    std::string document;
    if (record->size() < most &&
        sd_persistanceVisitorImpl().pack_change(*this, changed, segments, set_items, unused, document,
                                                static_cast<std::size_t>(most) - record->size()))
        record->append(document);
    else
        record.reset();
    return persistRecord(record);
}

bool sd_serviceDescriptionDatabase::replayChanges(const std::string& table_md5, sd_database_content& into)
{
    bool damaged = false;
    const std::vector<std::string> records = _changes.read(table_md5, damaged);
    const sd_persistanceVisitorImpl visitor;
    const auto replay = [&](const std::string& record) {
        if (record.compare(0, announcement_record.size(), announcement_record) == 0) {
            // The items taken away and those set are apart: their order does not matter.
            const std::optional<announcement_changes> changes = read_announcement_record(record);
            if (!changes || !visitor.replay_change(std::string(changes->document), into))
                return false;
            for (const std::string& uri : changes->removed_items)
                into.getCurrentURIEnvelopeItemMap().erase(uri);
            for (const std::string& uri : changes->ended_segments)
                into.removeInitSegment(uri);
            return true;
        }
        const std::optional<std::vector<std::int32_t>> removed = removed_handles(record);
        if (!removed)
            return visitor.replay_change(record, into);
        if (std::find(removed->begin(), removed->end(), -1) != removed->end())
            return false;
        for (const std::int32_t handle : *removed)
            into.getServiceMapRef().erase(handle);
        return true;
    };
    std::size_t replayed = 0;
    while (replayed < records.size() && replay(records[replayed]))
        ++replayed;
    if (replayed < records.size())
        OZU_ERROR(sd_logger(), "The log of changes ", _changes.path(), " is damaged: its record ", replayed,
                  " does not read; it and the ", records.size() - replayed - 1, " after it are dropped");
    if (damaged || replayed < records.size())
        _dropped_logged_changes = true;
    return !records.empty() || damaged;
}

retrieve_result sd_serviceDescriptionDatabase::readStoredTable(std::string& text, std::string& minor_version,
                                                               std::string& major_version, csw::base::read_fault& fault)
{
    fault = csw::base::read_fault::none;
    csw::base::file::set_last_error(0);
    return reliable_data_storage::get_instance().retrieve(persisted::service_database_file, text, minor_version,
                                                          major_version, xml::bounds::of_a_stored_table.size, &fault);
}

sd_serviceDescriptionDatabase::load_result
sd_serviceDescriptionDatabase::loadFromServiceDescriptionDatabasePersistFile()
{
    std::string text, minor_version, major_version;
    csw::base::read_fault fault = csw::base::read_fault::none;
    _last_life_unstored = reliable_data_storage::get_instance().exists(persisted::unstored_life_note);
    _lookAtEveryEnvelopeItem = true;
    const retrieve_result retrieved = readStoredTable(text, minor_version, major_version, fault);
    if (retrieved == retrieve_result::corrupt && fault == csw::base::read_fault::unreadable) {
        // A passing cause says nothing of the file, which may be sound: it stays as it is, with its log and the files
        // that it names, and the first write reads it again. Meanwhile the services take the handles that the other
        // stores know them by, so that what they hold names the same services.
        OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                  " cannot be read now (error ", csw::base::file::get_last_error(),
                  "): it is kept, unwritten, and read again at the first change; ",
                  "the services found meanwhile take the handles that the other stores know them by");
        _stored_table_unread = true;
        _told_still_unread = false;
        _unnamed_files_deleted = true;
        noteUnstoredLife();
        return load_ok;
    }

    bool replayed = false;
    bool removed = false;
    if (retrieved == retrieve_result::missing) {
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::loadFromServiceDescriptionDatabasePersistFile() -- "
                               "ServiceDescriptionDatabase NotAvailable");
        // The note names its files by names that this start hands out afresh.
        _unreadableNote.remove();
        // Every whole write of the table begins its log anew: a log without its table follows nothing, but tells that
        // a table was stored, whose handles others may still hold. The services are numbered afresh, as after a
        // damaged one.
        removed = !_changes.path().empty() && ozu_utils::fileExists(_changes.path());
        if (removed)
            OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                      " was removed: no service is restored, and the services are numbered afresh");
        _changes.remove();
    } else if (retrieved == retrieve_result::corrupt) {
        // The storage layer's own line shows only at its debug levels: the database says so itself, once.
        OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                  " is damaged and deleted: its MD5 does not match, or it is larger than a table may be; no service "
                  "is restored");
        deleteServiceDescriptionDatabasePersistFile();
    } else if (major_version != persisted::major_version) {
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::loadFromServiceDescriptionDatabasePersistFile() -- "
                               "version mismatch of sd_serviceDescriptionDatabase persisted data ");
        OZU_ERROR(sd_logger(), "stored minor and major version in RFS :  ", minor_version, major_version);
        OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                  " is of major version ", major_version,
                  ": no service is restored, and the first write of the database replaces it");
        _unreadableNote.remove();
        return load_version_mismatch;
    } else if (!getPersistanceVisitor()->unpack(text, *this)) {
        OZU_ERROR(sd_logger(), "The stored service description database ", persisted::service_database_file,
                  " is damaged: it is cut short or malformed; no service is restored");
        _unreadableNote.remove();
        return load_corrupt;
    } else {
        _unreadableNote.load();
        _stored_bytes = text.size();
        replayed = replayChanges(reliable_data_storage::compute_md5(text), *this);
        // A log kept unread for a later start may name files that the table does not: none is swept in this life.
        _unnamed_files_deleted = _unnamed_files_deleted || _changes.kept();
        if (!replayed) {
            _changes.restart(reliable_data_storage::compute_md5(text));
            dumpDatabase();
        }
    }
    handleUnusedFileList();
    // The replayed table is written whole, and the log begins anew after it.
    if (replayed && !persistToServiceDescriptionDatabasePersistFile())
        OZU_ERROR(sd_logger(), "The service description database replayed from its log of changes could not be "
                               "stored whole");
    // What is on file (the table and its log, or nothing) names what was loaded.
    deleteUnnamedFiles();
    return retrieved == retrieve_result::corrupt || removed ? load_corrupt : load_ok;
}

void sd_serviceDescriptionDatabase::deleteServiceDescriptionDatabasePersistFile()
{
    if (_stored_table_unread)
        return;
    _changes.remove();
    // The storage moves aside what stands in the file's place and is no file, such as a folder.
    deleteFileFromRFS(persisted::service_database_file);
    // So does the note of the files that it named.
    _unreadableNote.remove();
}

void sd_serviceDescriptionDatabase::dumpDatabase() const
{
    if (!csw::logging::is_enabled(sd_logger(), csw::logging::level::info))
        return;
    OZU_INFO(sd_logger(), "Service Description map");
    for (const auto& entry : copy_of(_serviceDescMap))
        dump_service(entry.second);
}

void sd_serviceDescriptionDatabase::accept(const sd_visitor_ptr& visitor) const
{
    if (!visitor) {
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::accept() aUSDElementVisitorInterface is nil ");
        return;
    }
    // In place, under the lock: the visitors only gather what the records name.
    _serviceDescMap.for_each([&](std::int32_t, const sd_serviceDescription& service) { service.accept(visitor); });
}

bool sd_serviceDescriptionDatabase::operator==(const sd_serviceDescriptionDatabase& other) const
{
    const sd_service_map mine = copy_of(_serviceDescMap);
    const sd_service_map theirs = copy_of(other._serviceDescMap);
    if (!SD_SAME(mine.size() == theirs.size(),
                 "sd_serviceDescriptionDatabase::operator == aServiceDescMap1.size() != aServiceDescMap2.size()") ||
        !std::equal(mine.begin(), mine.end(), theirs.begin(), same_service))
        return false;

    const sd_envelope_map& items = _currentURIEnvelopeItemMap;
    const sd_envelope_map& other_items = other._currentURIEnvelopeItemMap;
    const auto stop = std::mismatch(items.begin(), items.end(), other_items.begin(), other_items.end(), same_item);
    return stop.first == items.end() || stop.second == other_items.end();
}

bool sd_serviceDescriptionDatabase::operator!=(const sd_serviceDescriptionDatabase& other) const
{
    return !SD_SAME(*this == other, "sd_serviceDescriptionDatabase::operator != *this != aServiceDescriptionDatabase");
}

} // namespace ozu

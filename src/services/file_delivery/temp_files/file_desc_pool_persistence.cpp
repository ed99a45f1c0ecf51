#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace ozu {

using csw::base::reliable_data_storage;
using csw::base::scope_lock;

namespace {

constexpr char no_gateway_after_restart[] = "Fd gateway callback Interface NOT  SET !!!";
/// What a line says of the changes that a whole write that failed leaves unstored.
constexpr char held_in_memory[] =
    "its changes, and every change after them until a write succeeds, are held in memory alone and lost at a restart";
constexpr char goes_to_the_log[] = "its changes, and every change after them until a write succeeds, go on to its log "
                                   "of changes while it has room";

/// The record that ends a pool file's log where the changes after it could not be stored: a start that finds it tells
/// the gateway which elements' pairs it kept, as of a damaged log. No count of changes is this large.
const std::string& lost_changes()
{
    static const std::string record = [] {
        std::string made;
        csw::base::record_writer(made).u64(UINT64_MAX);
        return made;
    }();
    return record;
}

/// The room that a record of changes leaves in the log for `lost_changes` after it, with its frame.
constexpr std::size_t lost_changes_room = 64;

/// What begins the record, at the head of a pool file's log, of what the restore has to tell of a service that awaits
/// its description: a start takes it as what its own restore has to tell. No count of changes is this large either.
constexpr std::uint64_t held_at_restore = UINT64_MAX - 1;

/// The record that a log takes at the first whole write of a spell that fails: the changes after it may have found no
/// room, or no disk, even for `lost_changes`, so a start tells the gateway which elements' pairs it kept, as of a
/// damaged log. The whole write that ends the spell begins the log anew without it. No count of changes is this large.
const std::string& writes_failing()
{
    static const std::string record = [] {
        std::string made;
        csw::base::record_writer(made).u64(UINT64_MAX - 2);
        return made;
    }();
    return record;
}

bool is_held_at_restore(const std::string& record)
{
    static const std::string head = [] {
        std::string made;
        csw::base::record_writer(made).u64(held_at_restore);
        return made;
    }();
    return record.compare(0, head.size(), head) == 0;
}

} // namespace

std::string FileDescPoolMgrImpl::getPersistFileName(const std::string& appInstanceId, std::uint32_t serviceHandle)
{
    std::string name = "UsedFdPersistDir/";
    for (const char character : appInstanceId) {
        if (character == '%')
            name += "%25";
        else if (character == '/')
            name += "%2F";
        else if (character == '\0')
            name += "%00";
        else
            name += character;
    }
    return name + '_' + std::to_string(serviceHandle) + ".data";
}

bool FileDescPoolMgrImpl::parsePersistFileName(const std::string& name, std::string& appInstanceId,
                                               std::uint32_t& serviceHandle)
{
    constexpr std::string_view folder = "UsedFdPersistDir/";
    constexpr std::string_view suffix = ".data";
    if (name.size() < folder.size() + suffix.size() || name.compare(0, folder.size(), folder) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string_view stem(name.data() + folder.size(), name.size() - folder.size() - suffix.size());
    const std::size_t cut = stem.rfind('_');
    if (cut == std::string_view::npos || cut + 1 == stem.size() || stem.size() - cut > 11)
        return false;
    std::uint64_t service = 0;
    for (const char digit : stem.substr(cut + 1)) {
        if (digit < '0' || digit > '9')
            return false;
        service = 10 * service + static_cast<std::uint64_t>(digit - '0');
    }
    if (service > UINT32_MAX)
        return false;
    appInstanceId.clear();
    for (std::size_t at = 0; at < cut; ++at) {
        if (stem[at] != '%') {
            appInstanceId += stem[at];
            continue;
        }
        const std::string_view escape = stem.substr(at, 3);
        if (escape == "%25")
            appInstanceId += '%';
        else if (escape == "%2F")
            appInstanceId += '/';
        else if (escape == "%00")
            appInstanceId += '\0';
        else
            return false;
        at += 2;
    }
    serviceHandle = static_cast<std::uint32_t>(service);
    return getPersistFileName(appInstanceId, serviceHandle) == name;
}

FileDescPoolMgrImpl::stored_pool& FileDescPoolMgrImpl::storedPool(std::uint32_t serviceHandle)
{
    auto found = _storedPools.find(serviceHandle);
    if (found == _storedPools.end()) {
        found = _storedPools.try_emplace(serviceHandle, _logger).first;
        found->second.log.set_table_name(getPersistFileName(_appInstanceId, serviceHandle));
    }
    return found->second;
}

bool FileDescPoolMgrImpl::hasRoomToLend(std::uint32_t serviceHandle, const FreeFileDescReqParams& request)
{
    // A pair lent past the bound would be left out of the file, and so taken back at a restart from a download, and
    // from the application told of its copy, that still hold it: it is not lent. Nor is a pair lent already whose
    // record the request would grow past the bound, by a longer element or longer files for its halves; one that
    // keeps or shrinks its record adds nothing.
    const std::uint64_t added = _fileDescPoolMap.bytesToLend(serviceHandle, request);
    const std::uint64_t bytes =
        sizeof(std::uint32_t) + _appInstanceId.size() + _fileDescPoolMap.packedServiceBytes(serviceHandle) + added;
    const std::string name = getPersistFileName(_appInstanceId, serviceHandle);
    if (added == 0 || bytes <= max_pool_bytes) {
        if (_fullPools.erase(serviceHandle) != 0)
            OZU_INFO(_logger, "The stored temporary file pool ", name, " has room again: its pairs are lent again");
        return true;
    }
    if (_fullPools.insert(serviceHandle).second)
        OZU_ERROR(_logger, "The stored temporary file pool ", name, " has no room for a pair of ", added,
                  " bytes more within the ", max_pool_bytes, " bytes that it may take: a pair lent past them would ",
                  "not come back at a restart, so its requests are refused until pairs are given back");
    return false;
}

void FileDescPoolMgrImpl::persistUsedFdData(std::uint32_t serviceHandle)
{
    OZU_DEBUG(_logger, "Trying to Persist Used Fd Data for APP: ", _appInstanceId);
    // Packing and writing are one step, so that of two threads the later state is the one that stays.
    const scope_lock lock(_persist_mutex);
    _cancelledUnstored.erase(serviceHandle); // what a cancel ended in memory alone goes with these changes
    removeUnremovedFiles();
    // The changes are taken in every case: a whole write holds them too.
    std::string changes;
    if (leavesStoredFile(getPersistFileName(_appInstanceId, serviceHandle))) {
        _fileDescPoolMap.takeUsedChanges(serviceHandle, changes); // the file stays for a later start, or a new pool
        return;
    }
    if (writtenAfterRestartActions(serviceHandle)) {
        _fileDescPoolMap.takeUsedChanges(serviceHandle, changes);
        return;
    }
    stored_pool& stored = storedPool(serviceHandle);
    const bool taken = _fileDescPoolMap.takeUsedChanges(serviceHandle, changes);
    const bool logged = taken && stored.current;
    std::uint64_t count = 0;
    csw::base::byte_stream_reader counted(changes);
    const bool changed = !taken || !csw::base::record_reader(counted).u64(count) || count != 0;
    // A file that owes a whole write tries it, as its timer does, also when nothing changed.
    const bool owed = stored.pacing.owed();
    if (logged && !changed && !owed)
        return;
    OZU_DEBUG(_logger, "File name for persist file is ", stored.log.path());
    // A change is appended to the log at any size of the pool, also while the file leaves the pairs lent last out:
    // a start replays a change of a pair left out as the pair's new state, or as nothing for its give-up. Once every
    // pair fits again, the file is written whole, so that it keeps them all.
    const bool fits_again =
        _unstoredPairs.count(serviceHandle) != 0 &&
        sizeof(std::uint32_t) + _appInstanceId.size() + _fileDescPoolMap.packedServiceBytes(serviceHandle) <=
            max_pool_bytes;
    if (logged && !owed && !fits_again && stored.log.has_room(changes.size(), stored.bytes, least_log_bytes) &&
        stored.log.append(changes))
        return;
    // While the whole writes fail, every change is one: one is tried by the pool's timer alone, or without a timer only
    // now and then.
    if (stored.pacing.try_now() && writeUsedFdData(serviceHandle, stored))
        return;
    // The file on file, and the log that follows it, hold what they held: the changes go on to the log, up to its own
    // bound, so that a kill loses none of them.
    if (!logged || !changed)
        return;
    if (stored.log.has_room_while_failing(changes.size() + lost_changes_room) && stored.log.append(changes))
        return;
    // Past that the changes wait in the pool for the next whole write. The log ends with a word that changes were
    // lost after it, so that a start tells the gateway of the copies in pairs that it does not know, and stays closed,
    // so that no later change replays over a lost one.
    // A log that could not be appended to takes not even that word: the line says that a restart tells nobody.
    const bool told = endLogWithLostChanges(stored);
    OZU_ERROR(_logger, "The log of changes ", stored.log.path(), told ? " has no room for" : " could not take",
              " a change of ", changes.size(), " bytes: ", held_in_memory, ", and a restart tells ",
              told ? "the gateway which pairs it kept" : "nobody of the copies told in its pairs");
}

namespace {

/// The pool file of no pair of the application's service: all that a tell of its free files given up stores.
std::string freeGoneTell(const std::string& appInstanceId, std::uint32_t service)
{
    std::string data;
    csw::base::pack_string(data, appInstanceId);
    csw::base::pack_u32(data, service);
    TempFilesStore().packUsedFileDescData(data);
    return data;
}

/// Stores the pool file of no pair of the application's service, unless one of the service is stored already: a pool
/// file that holds pairs of the service, or that the start kept unread, has the next start tell its cleanup already.
/// The bytes written, none where the file stood.
std::uint64_t storeFreeGoneTell(const csw::logging::logger_iface* logger, const std::string& appInstanceId,
                                std::uint32_t service)
{
    auto& storage = reliable_data_storage::get_instance();
    const std::string name = FileDescPoolMgrImpl::getPersistFileName(appInstanceId, service);
    if (storage.exists(name))
        return 0;
    const std::string data = freeGoneTell(appInstanceId, service);
    if (!storage.store(name, data))
        OZU_ERROR(logger, "The stored temporary file pool ", name, " could not be written (error ",
                  csw::base::file::get_last_error(), "): should the middleware stop before ", appInstanceId,
                  " is back, it is not told that it may remove the free files of service ", service);
    return data.size();
}

} // namespace

bool FileDescPoolMgrImpl::storeFreeGoneTells(const std::set<std::uint32_t>& services)
{
    const scope_lock lock(_persist_mutex);
    // The files are the new pool's now: a store here could replace one that it has just written with its pairs.
    if (_leftToNewPool)
        return false;
    storeFreeGoneTellsLocked(services);
    return true;
}

void FileDescPoolMgrImpl::storeFreeGoneTellsLocked(const std::set<std::uint32_t>& services)
{
    for (const std::uint32_t service : services)
        if (!leavesStoredFile(getPersistFileName(_appInstanceId, service)))
            _bytesWritten += storeFreeGoneTell(_logger, _appInstanceId, service);
}

void FileDescPoolMgrImpl::storeFreeGoneTellsOfNoPool(const std::string& appInstanceId,
                                                     const std::set<std::uint32_t>& services)
{
    const auto* const logger = csw::logging::get_logger(log_tag::ozu_fdpm);
    for (const std::uint32_t service : services)
        storeFreeGoneTell(logger, appInstanceId, service);
}

std::size_t FileDescPoolMgrImpl::removeFreeGoneTellsOfNoPool(const std::string& appInstanceId,
                                                             const std::set<std::uint32_t>& services)
{
    const auto* const logger = csw::logging::get_logger(log_tag::ozu_fdpm);
    auto& storage = reliable_data_storage::get_instance();
    std::size_t removed = 0;
    for (const std::uint32_t service : services) {
        const std::string name = getPersistFileName(appInstanceId, service);
        if (!storage.exists(name))
            continue;
        // Only a file of no pair goes: one that holds pairs, or that a log of changes follows, is a pool's own.
        std::string data;
        change_log log(logger);
        log.set_table_name(name);
        std::error_code failed;
        if (storage.retrieve(name, data, max_pool_bytes) != csw::base::retrieve_result::ok ||
            data != freeGoneTell(appInstanceId, service) || log.path().empty() ||
            std::filesystem::exists(log.path(), failed) || failed)
            continue;
        if (storage.remove(name))
            ++removed;
        else
            OZU_ERROR(logger, "The stored temporary file pool ", name, " could not be removed (error ",
                      csw::base::file::get_last_error(), "): the next start still tells ", appInstanceId,
                      " that it may remove the free files of service ", service);
    }
    return removed;
}

void FileDescPoolMgrImpl::removeFreeGoneTellLocked(std::uint32_t serviceHandle)
{
    const std::string name = getPersistFileName(_appInstanceId, serviceHandle);
    if (_storedPools.count(serviceHandle) != 0 || leavesStoredFile(name))
        return;
    removePoolFile(name);
}

bool FileDescPoolMgrImpl::endLogWithLostChanges(stored_pool& stored)
{
    stored.current = false;
    const bool told = stored.log.has_room_while_failing(lost_changes().size()) && stored.log.append(lost_changes());
    stored.log.close();
    return told;
}

void FileDescPoolMgrImpl::storeOwedPools()
{
    const scope_lock lock(_persist_mutex);
    _released = true;
    // A cancel that will not run now stores what it ended, as it would have: a service left with no pair keeps its
    // pool file, of none, so that the next start lets the application clean up its files, as the cancel would have.
    for (const std::uint32_t service : std::exchange(_cancelledUnstored, {}))
        if (!_leftToNewPool)
            persistUsedFdData(service);
    if (!_leftToNewPool && !_restartActionsBegun)
        storeChangedBeforeRestartActions();
    for (auto& [service, stored] : _storedPools) {
        if (!_leftToNewPool && stored.pacing.owed_at_end())
            writeUsedFdData(service, stored);
        // Tried once: a release again finds the pools gone, which would remove the file.
        stored.pacing = {};
        stored.retry.stop();
    }
}

void FileDescPoolMgrImpl::storeChangedBeforeRestartActions()
{
    // The restart's actions, which would write them, will not run: each is written whole now, and what the restore
    // has to tell of it begins its log, as a record held for its description, which the next start tells. As read,
    // the file would bring back the pairs that the change gave back, and know none that it lent.
    for (const std::uint32_t service : std::exchange(_changedBeforeRestartActions, {})) {
        if (leavesStoredFile(getPersistFileName(_appInstanceId, service)))
            continue; // kept for a later start: nothing of it is written in this life
        untold_at_restore untold;
        if (const auto left_out = _leftOutAtRestore.find(service); left_out != _leftOutAtRestore.end())
            untold.left_out = left_out->second;
        const auto before = _keptAtEarlierRestore.find(service);
        const bool lost_now = _lostAtRestore.count(service) != 0;
        if (lost_now || before != _keptAtEarlierRestore.end())
            untold.lost =
                keptAtRestore(service, lost_now, before != _keptAtEarlierRestore.end() ? &before->second : nullptr);
        if (untold.lost || !untold.left_out.empty())
            _heldRecords[service] = packHeldAtRestore(untold);
        writeUsedFdData(service, storedPool(service));
    }
}

std::set<std::uint32_t> FileDescPoolMgrImpl::keptAtRestore(std::uint32_t service, bool lost_now,
                                                           const std::set<std::uint32_t>* kept_before) const
{
    std::set<std::uint32_t> kept = _fileDescPoolMap.lentElements(service);
    // An earlier restore that lost pairs of the service left the elements that it kept to be told: as it would have
    // told them, less any whose pairs this restore lost in turn.
    if (!kept_before)
        return kept;
    if (!lost_now)
        return *kept_before;
    std::set<std::uint32_t> both;
    std::set_intersection(kept.begin(), kept.end(), kept_before->begin(), kept_before->end(),
                          std::inserter(both, both.end()));
    return both;
}

void FileDescPoolMgrImpl::retryOwedPool(std::uint32_t serviceHandle)
{
    const scope_lock lock(_persist_mutex);
    const auto found = _storedPools.find(serviceHandle);
    // As a change: its changes since are taken, and the whole write that the file owes is tried.
    if (found != _storedPools.end() && found->second.pacing.owed_at_end())
        persistUsedFdData(serviceHandle);
}

bool FileDescPoolMgrImpl::writeUsedFdData(std::uint32_t serviceHandle, stored_pool& stored)
{
    std::string data;
    csw::base::pack_string(data, _appInstanceId);
    std::size_t unstored = 0;
    std::string left_out; // the changes that put the pairs left out, packed with the file
    const std::string name = getPersistFileName(_appInstanceId, serviceHandle);
    auto& storage = reliable_data_storage::get_instance();
    // What the start replayed of the file's log is synced once, where the pool's first whole write fails.
    const auto replayed = _replayedLogs.extract(serviceHandle);
    const bool packed =
        _fileDescPoolMap.packUsedFileDescData(serviceHandle, data, max_pool_bytes, &unstored, &left_out);
    if (!packed && _heldRecords.count(serviceHandle) != 0) {
        // What the restore has to tell of the service still waits for its description: a pool of no pair keeps it.
        csw::base::pack_u32(data, serviceHandle);
        TempFilesStore().packUsedFileDescData(data);
    } else if (!packed) {
        // Without a pool nothing of the service is in use; a file of the application's id alone would read as
        // damaged at the next start.
        OZU_DEBUG(_logger, "No pool for service ", serviceHandle, ": its stored pool goes");
        _unstoredPairs.erase(serviceHandle);
        stored.log.remove();
        stored.current = false;
        removePoolFile(name);
        if (std::exchange(stored.failing, false))
            tellRemovedWhileFailing(name);
        return true;
    }
    // A pool file past its bound is refused whole at the next start: the newest pairs are left out instead.
    const auto found = _unstoredPairs.find(serviceHandle);
    if (unstored != 0 && found == _unstoredPairs.end())
        OZU_ERROR(_logger, "The stored temporary file pool ", getPersistFileName(_appInstanceId, serviceHandle),
                  " leaves out the ", unstored, " pairs lent last, past the ", max_pool_bytes,
                  " bytes that it may take");
    if (unstored != 0)
        _unstoredPairs[serviceHandle] = unstored;
    else if (found != _unstoredPairs.end())
        _unstoredPairs.erase(found);
    _bytesWritten += data.size();
    if (!storage.store(name, data)) {
        if (replayed)
            replayed.mapped()->sync_after_failed_write();
        // The file and its log stay as they were, and the log stays open while it follows the file; the loop or a
        // change tries the whole write again. One line says when the writes begin to fail, and one when they succeed
        // again.
        const std::uint32_t cause = csw::base::file::get_last_error();
        stored.log.whole_write_failed();
        if (!std::exchange(stored.failing, true)) {
            OZU_ERROR(_logger, "The stored temporary file pool ", name, " could not be written (error ", cause,
                      "): ", stored.current && stored.log.has_room_while_failing(0) ? goes_to_the_log : held_in_memory);
            // Once a spell: a change that the disk refuses later, and the word of it with it, is told at a start then.
            if (stored.current && stored.log.has_room_while_failing(writes_failing().size() + lost_changes_room))
                stored.log.append(writes_failing());
        }
        stored.pacing.failed(data.size());
        // Tried again on the loop; the changes meanwhile try nothing.
        if (stored.retry.start(_inbox, csw::base::whole_write_pacing::retry_period, &FileDescPoolMgrImpl::retryOwedPool,
                               serviceHandle))
            stored.pacing.retried_by_timer();
        return false;
    }
    if (stored.pacing.owed())
        stored.retry.stop();
    stored.pacing.succeeded();
    if (std::exchange(stored.failing, false))
        OZU_INFO(_logger, "The stored temporary file pool ", name,
                 " is written again: the changes held in memory alone are stored");
    _unremovedFiles.erase(name); // it holds this life's pairs now
    stored.bytes = data.size();
    stored.current = true;
    // Without a log, each change writes the file whole, as before: the next one begins the log with what is held.
    if (!stored.log.restart(reliable_data_storage::compute_md5(data))) {
        if (_heldRecords.count(serviceHandle) != 0)
            tellHeldAtRestoreUnstored(stored);
        return true;
    }
    beginLogWithHeldAtRestore(serviceHandle, stored);
    if (unstored == 0)
        return true;
    // The pairs left out begin the log, so that a start finds them, and lets go of them with a word to the gateway,
    // as of those lent past the bound since: left out of both, a start would not know of them, and the copies told in
    // them would be told again after the cleanup that lets the application delete them. Where the log has no room for
    // them, it says that changes are lost, so that a start tells the gateway which elements' pairs it kept.
    if (stored.log.has_room_while_failing(left_out.size() + lost_changes_room) && stored.log.append(left_out))
        return true;
    const bool told = endLogWithLostChanges(stored);
    OZU_ERROR(_logger, "The ", unstored, " pairs that the stored temporary file pool ", name,
              " leaves out could not be written to its log: a restart loses them, and ",
              told ? "tells the gateway which pairs it kept" : "tells nobody of them");
    return true;
}

bool FileDescPoolMgrImpl::restorePersistedData(csw::base::byte_stream_reader& reader, const std::string& name,
                                               const std::string& md5)
{
    // The application's id stands before the service.
    const auto head = static_cast<std::size_t>(reader.position);
    std::uint32_t service = 0;
    if (!_fileDescPoolMap.unpackServiceData(reader, &service))
        return false;
    auto replayed_log = std::make_unique<change_log>(_logger);
    change_log& log = *replayed_log;
    log.set_table_name(name);
    bool damaged = false;
    const std::vector<std::string> records = log.read(md5, damaged);
    std::size_t replayed = 0;
    bool lost = false;
    // What an earlier start held of the service: the last record of it holds, one that says it was told since
    // holding nothing.
    untold_at_restore held;
    bool failing = false;
    for (; replayed < records.size(); ++replayed) {
        if (records[replayed] == writes_failing()) {
            failing = true;
            continue;
        }
        if (records[replayed] == lost_changes()) {
            lost = true;
            OZU_ERROR(_logger, "The log of changes ", log.path(),
                      " ends where the changes after it could not be stored: the pairs they lent are let go");
            break;
        }
        csw::base::byte_stream_reader changes(records[replayed]);
        if (is_held_at_restore(records[replayed]) ? !takeStoredHeldAtRestore(service, changes, held)
                                                  : !_fileDescPoolMap.replayUsedChanges(service, changes))
            break;
    }
    if (held.lost || !held.left_out.empty()) {
        OZU_INFO(
            _logger, "The stored temporary file pool of ", _appInstanceId, " for service handle ", service,
            " holds what an earlier start had to tell of its service once described: ", held.lost ? "pairs lost, " : "",
            held.left_out.size(), " pairs let go of; told as that start would have");
        if (held.lost)
            _keptAtEarlierRestore[service] = std::move(*held.lost);
        auto& told = _leftOutAtRestore[service];
        told.insert(told.end(), std::make_move_iterator(held.left_out.begin()),
                    std::make_move_iterator(held.left_out.end()));
    }
    if (!lost && replayed < records.size())
        OZU_ERROR(_logger, "The log of changes ", log.path(), " is damaged: its record ", replayed,
                  " does not read; it and the ", records.size() - replayed - 1, " after it are dropped");
    if (failing && !lost)
        OZU_ERROR(
            _logger, "The log of changes ", log.path(),
            " was written to while the whole writes of its pool failed: changes after it may not have been stored, "
            "and the pairs they lent are let go");
    // The records dropped, and the changes that were not stored, may have lent pairs that nothing names now.
    if (damaged || lost || failing || replayed < records.size())
        _lostAtRestore.insert(service);
    // The log holds the pairs lent after a whole write that left the last ones out: what the file would keep of them
    // stays, as a whole write now would store it.
    if (const std::size_t left_out =
            _fileDescPoolMap.leaveOutPast(service, head, max_pool_bytes, &_leftOutAtRestore[service]);
        left_out != 0)
        OZU_ERROR(_logger, "The stored temporary file pool ", name, " leaves out the ", left_out,
                  " pairs lent last, past the ", max_pool_bytes, " bytes that it may take");
    // The file and its log stay until the restart's actions have told what the restore lost and written the pool
    // whole in their place. One that another name led here is not this pool's to write, and the start removes it: the
    // pool stores what it restored of it under its own name then, so that a kill keeps those pairs too.
    const scope_lock lock(_persist_mutex); // a change posted before the restore may run meanwhile
    _restoredPools.insert(service);
    // Read under its own name, the log stays as it is should the pool's first whole write fail: its records then reach
    // the device, so that a power loss takes back none of the pairs that the restart's actions tell of.
    if (name == getPersistFileName(_appInstanceId, service))
        _replayedLogs[service] = std::move(replayed_log);
    // Until the actions that the start posts have run, the application's pool is this one, even should it leave and
    // come back meanwhile: the gateway keeps it, rather than a drop that would hand the restored pairs over as
    // carried, unasked, and leave the file to be removed at the start.
    _restartActionsPending = true;
    // Read under another name, which the start removes, the pool is held in memory alone: as one changed before the
    // restart's actions, it is written whole under its own name by them, or by a stop before them.
    if (name != getPersistFileName(_appInstanceId, service))
        _changedBeforeRestartActions.insert(service);
    return true;
}

bool FileDescPoolMgrImpl::rewritesStoredFile(const std::string& name) const
{
    std::string application;
    std::uint32_t service = 0;
    if (!parsePersistFileName(name, application, service) || application != _appInstanceId)
        return false;
    const scope_lock lock(_persist_mutex);
    return _restoredPools.count(service) != 0;
}

void FileDescPoolMgrImpl::keepStoredFiles(const std::set<std::string>& names)
{
    const scope_lock lock(_persist_mutex);
    _keptFiles.insert(names.begin(), names.end());
}

std::optional<FileDescPoolMgrImpl::handed_over> FileDescPoolMgrImpl::leaveStoredFilesToNewPool()
{
    // Under the lock, so that a write of this pool begun before ends before the new pool's first.
    const scope_lock lock(_persist_mutex);
    _leftToNewPool = true;
    if (_released)
        return std::nullopt; // its release stored what its cancels ended
    handed_over handed = handOverLocked();
    handed.cancelled_unstored = std::exchange(_cancelledUnstored, {});
    handed.free_gone = std::exchange(_freeGoneUntold, {}); // this pool's loop tells them no more
    for (const auto& [service, posted] : std::exchange(_endsPosted, {}))
        handed.cancelled_unstored.insert(service); // and ends them no more
    return handed;
}

FileDescPoolMgrImpl::handed_over FileDescPoolMgrImpl::handOver(late_hand_over late)
{
    const scope_lock lock(_persist_mutex);
    if (late)
        _lateHandOver = std::move(late);
    return handOverLocked();
}

void FileDescPoolMgrImpl::handed_over::takeAwaited(const handed_over& added)
{
    if (added.awaited.empty())
        return;
    services_renumbered = added.services_renumbered;
    for (const auto& [service, awaited_now] : added.awaited) {
        auto& [id, record] = awaited[service];
        if (id.empty())
            id = awaited_now.first;
        if (record.empty())
            record = awaited_now.second;
    }
}

FileDescPoolMgrImpl::handed_over FileDescPoolMgrImpl::addedSinceHandOverLocked()
{
    handed_over added;
    if (!_awaitedHandedOver)
        return added;
    const auto add = [&](std::uint32_t service, const std::string& id) {
        const auto held = _heldRecords.find(service);
        const bool with_record = held != _heldRecords.end();
        auto [handed, first] = _awaitedHanded.try_emplace(service, id, with_record);
        if (!first && (handed->second.second || !with_record))
            return;
        handed->second.second = with_record;
        added.awaited[service] = {id, with_record ? held->second : std::string()};
    };
    for (const auto& [service, id] : _awaitedServices)
        add(service, id);
    // A close may have cleared the awaited services before the actions held a record for one of them.
    for (const auto& [service, handed] : std::map(_awaitedHanded))
        if (!handed.second && _heldRecords.count(service) != 0)
            add(service, handed.first);
    if (!added.awaited.empty())
        added.services_renumbered = _servicesRenumbered;
    return added;
}

void FileDescPoolMgrImpl::passOnAddedSinceHandOver(const bool closing)
{
    handed_over added;
    late_hand_over late;
    {
        const scope_lock lock(_persist_mutex);
        // From here on a hand-on's take-up would wait on a loop that never runs: it is refused, for its caller to hand
        // on elsewhere.
        if (closing)
            _closedForTakeUps = true;
        added = addedSinceHandOverLocked();
        // What a dropped pool's hand-on brought after this pool's own hand-over, and its loop has not taken up, goes
        // on with it: its close throws away the loop's work.
        if (_awaitedHandedOver)
            for (const handed_over& untaken : std::exchange(_lateTakeUps, {}))
                added.takeAwaited(untaken);
        late = _lateHandOver;
    }
    // Out of the lock: the next pool takes them up under its own.
    if (late && !added.awaited.empty())
        late(std::move(added));
}

void FileDescPoolMgrImpl::endPostedCancelsLocked()
{
    // Each stays noted until it runs: a lend queued before it, which runs after, lends its source a pair that the
    // cancel ends in turn, and so does each packing until then.
    for (const posted_cancel& cancel : _postedCancels) {
        _fileDescPoolMap.removeUsedBySourceUri(cancel.service, cancel.source, cancel.request);
        _cancelledUnstored.insert(cancel.service);
    }
}

void FileDescPoolMgrImpl::packPairsHandedOverLocked(handed_over& former)
{
    // The gateway stops an application's captures as it lets it go, and drops its pool in the same call: what the
    // cancels still queued on the pool's loop end is carried by no later pool, whether or not they run before the
    // close.
    endPostedCancelsLocked();
    former.pairs.clear();
    for (const std::uint32_t service : _fileDescPoolMap.services())
        _fileDescPoolMap.packUsedFileDescData(service, former.pairs);
    former.lends = _fileDescPoolMap.hasUsedOrCarriedPairs(); // the carried pairs are packed too
    former.packing = ++_pairsPacked;
    former.packed_by = this;
    _cancelledSincePacking = false;
}

void FileDescPoolMgrImpl::handed_over::takeNewerPairs(const handed_over& other)
{
    if ((packed_by && other.packed_by != packed_by) || other.packing <= packing)
        return;
    pairs = other.pairs;
    lends = other.lends;
    packing = other.packing;
    packed_by = other.packed_by;
}

FileDescPoolMgrImpl::handed_over FileDescPoolMgrImpl::handOverLocked()
{
    handed_over former;
    packPairsHandedOverLocked(former);
    // Told by both pools, or by neither, what the restore has to tell of an awaited service would reach the gateway
    // twice, or never: once the next pool has it, this one resumes none of them.
    _awaitedHandedOver = true;
    for (const auto& [service, id] : _awaitedServices) {
        const auto held = _heldRecords.find(service);
        former.awaited[service] = {id, held == _heldRecords.end() ? std::string() : held->second};
        _awaitedHanded[service] = {id, held != _heldRecords.end()};
    }
    if (!former.awaited.empty())
        former.services_renumbered = _servicesRenumbered;
    for (const handed_over& late : std::exchange(_lateTakeUps, {}))
        former.takeAwaited(late); // not taken up yet: the next pool does
    // Actions posted but not begun go with the pool's inbox: the next pool runs them, on the restore as read, and the
    // pairs that they ask for are its own, not carried.
    if (_restartActionsPending && !_restartActionsBegun) {
        _restartActionsHandedOver = true;
        former.services_renumbered = _servicesRenumbered;
        former.restart = handed_over::restart_actions{_leftOutAtRestore, _lostAtRestore, _keptAtEarlierRestore,
                                                      _restoredPools, _changedBeforeRestartActions};
    }
    return former;
}

void FileDescPoolMgrImpl::takeUpPairsOfFormerPool(const handed_over& former)
{
    const scope_lock lock(_persist_mutex);
    csw::base::byte_stream_reader reader(former.pairs);
    while (reader.remaining() != 0)
        if (!_fileDescPoolMap.unpackServiceData(reader, nullptr, !former.restart))
            break;
    letGoEndedLocked(former.ended);
    if (!std::exchange(_formerTakenUp, true))
        letGoEndedLocked(std::exchange(_endedBeforeTakeUp, {}));
    if (former.restart) {
        _servicesRenumbered = former.services_renumbered;
        _leftOutAtRestore = former.restart->left_out;
        _lostAtRestore = former.restart->lost;
        _keptAtEarlierRestore = former.restart->kept_before;
        _restoredPools = former.restart->restored;
        _changedBeforeRestartActions = former.restart->changed;
        executeActionsAfterRestart();
    }
    // The dropped pool stores nothing now, nor lets the application clean up: the pairs that its cancels ended leave
    // the pool files here.
    for (const std::uint32_t service : former.cancelled_unstored) {
        persistUsedFdData(service);
        endOnceNoPairLocked(service);
    }
    formerFreeFilesGone(former.free_gone);
    if (former.awaited.empty())
        return;
    // The pairs of the awaited services are carried from the pool before: what the restore has to tell of them, once
    // each is described, is told by this pool, as the pool before would have, and its record begins each log until
    // then, or the first whole write would drop it from the disk.
    _servicesRenumbered = former.services_renumbered;
    for (const auto& [service, awaited] : former.awaited) {
        const auto& [id, record] = awaited;
        _awaitedServices[service] = id;
        if (record.empty())
            continue;
        csw::base::byte_stream_reader fields(record);
        untold_at_restore untold;
        if (!takeStoredHeldAtRestore(service, fields, untold))
            continue;
        _untoldAtRestore[service] = std::move(untold);
        _heldRecords[service] = record;
        // Taken up late, once this pool wrote the service's file whole without it: it follows in the log, or a stop
        // before the description would leave it nowhere.
        if (const auto stored = _storedPools.find(service);
            stored != _storedPools.end() && stored->second.current && !_leftToNewPool)
            beginLogWithHeldAtRestore(service, stored->second);
    }
}

bool FileDescPoolMgrImpl::letGoCarriedOfFormerPool(const std::vector<handed_over::ended_pairs>& ended)
{
    const scope_lock lock(_persist_mutex);
    if (_released)
        return false;
    if (_formerTakenUp)
        letGoEndedLocked(ended);
    else
        _endedBeforeTakeUp.insert(_endedBeforeTakeUp.end(), ended.begin(), ended.end());
    return true;
}

void FileDescPoolMgrImpl::letGoEndedLocked(const std::vector<handed_over::ended_pairs>& ended)
{
    std::set<std::uint32_t> changed;
    for (const auto& pairs : ended) {
        if (_fileDescPoolMap.letGoCarriedOf(pairs.service, pairs.source, pairs.undecoded))
            changed.insert(pairs.service);
        else if (_heldBackByFormer.count(pairs.service) != 0)
            // A pair that the dropped pool lent once it had left its files here, and that held the service's end
            // back, has ended: the end is looked at again.
            endOnceNoPairLocked(pairs.service);
    }
    for (const std::uint32_t service : changed) {
        OZU_INFO(_logger, "The pairs of service ", service, " of ", _appInstanceId,
                 " that a cancel to its dropped pool ended are carried no more");
        persistUsedFdData(service);
        endOnceNoPairLocked(service);
    }
}

void FileDescPoolMgrImpl::endOnceNoPairLocked(std::uint32_t serviceHandle)
{
    // Whether files are still awaited is the loop's to tell.
    if (_fileDescPoolMap.getUsedTempFileCount(serviceHandle) == 0) {
        ++_endsPosted[serviceHandle];
        _inbox.post(&FileDescPoolMgrImpl::handleCarriedPairsEnded, serviceHandle);
    }
}

bool FileDescPoolMgrImpl::takeUpAwaitedOfFormerPool(const handed_over& added)
{
    // What the restore holds of a service is read on the loop alone. One described already is told and asked for now,
    // as the dropped pool would have: no lend or session start may come to do it. Until then a hand-over takes it,
    // or the close of a pool dropped meanwhile would throw it away.
    {
        const scope_lock lock(_persist_mutex);
        if (_closedForTakeUps)
            return false;
        _lateTakeUps.push_back(added);
    }
    _inbox.post([this] {
        {
            const scope_lock lock(_persist_mutex);
            for (const handed_over& late : std::exchange(_lateTakeUps, {}))
                takeUpPairsOfFormerPool(late);
        }
        resumeAwaitedServices();
    });
    return true;
}

bool FileDescPoolMgrImpl::leavesStoredFile(const std::string& name) const
{
    return _leftToNewPool || _keptFiles.count(name) != 0;
}

std::uint64_t FileDescPoolMgrImpl::bytesWritten() const
{
    const scope_lock lock(_persist_mutex);
    std::uint64_t bytes = _bytesWritten;
    for (const auto& [service, stored] : _storedPools)
        bytes += stored.log.bytes_written();
    return bytes;
}

bool FileDescPoolMgrImpl::writtenAfterRestartActions(std::uint32_t serviceHandle)
{
    // Until the restart's actions have told what the restore lost of the service, or held it for its description, the
    // pool file and its log keep it: a change before them leaves both as read, and the actions store the pool after.
    if (_restoredPools.count(serviceHandle) == 0)
        return false;
    _changedBeforeRestartActions.insert(serviceHandle);
    return true;
}

void FileDescPoolMgrImpl::deletePersistedFile(std::uint32_t serviceHandle)
{
    const scope_lock lock(_persist_mutex);
    _cancelledUnstored.erase(serviceHandle);
    if (_leftToNewPool) {
        // The file and its log are the new pool's now.
        _unstoredPairs.erase(serviceHandle);
        _storedPools.erase(serviceHandle);
        return;
    }
    if (writtenAfterRestartActions(serviceHandle))
        return;
    if (_heldRecords.count(serviceHandle) != 0 &&
        _keptFiles.count(getPersistFileName(_appInstanceId, serviceHandle)) == 0) {
        // Until what the restore has to tell of the service is told, its pool file stays, of no pair, to keep it.
        writeUsedFdData(serviceHandle, storedPool(serviceHandle));
        return;
    }
    _unstoredPairs.erase(serviceHandle);
    bool failing = false;
    const auto stored = _storedPools.find(serviceHandle);
    const bool written = stored != _storedPools.end();
    if (written) {
        failing = stored->second.failing;
        stored->second.log.remove();
        _storedPools.erase(stored);
    }
    const std::string name = getPersistFileName(_appInstanceId, serviceHandle);
    if (_keptFiles.count(name) != 0)
        return; // a file that this start could not read stays, with its log, for a later start
    // A pool file that the start read and left in place has a log that no write of this life began: it goes too, or
    // it would outlive its file.
    if (!written) {
        change_log log(_logger);
        log.set_table_name(name);
        log.remove();
    }
    OZU_DEBUG(_logger, "Deleting persisted file: ", name);
    removeUnremovedFiles();
    removePoolFile(name);
    if (failing)
        tellRemovedWhileFailing(name);
}

void FileDescPoolMgrImpl::tellRemovedWhileFailing(const std::string& name)
{
    // The line of the failed writes said that changes are held in memory alone until a write succeeds: this is the
    // write that ends it. One that could not be removed has its own line, and another once it is.
    if (_unremovedFiles.count(name) == 0)
        OZU_INFO(_logger, "The stored temporary file pool ", name,
                 " is removed with its service's last pair: nothing of it is held in memory alone now");
}

void FileDescPoolMgrImpl::removeUnremovedFilesAtEnd()
{
    const scope_lock lock(_persist_mutex);
    removeUnremovedFiles();
    for (const std::string& name : std::exchange(_unremovedFiles, {}))
        OZU_ERROR(_logger, "The stored temporary file pool ", name,
                  " could still not be removed as its pool ends: its pairs, given back, come back at the next start");
}

void FileDescPoolMgrImpl::removePoolFile(const std::string& name)
{
    auto& storage = reliable_data_storage::get_instance();
    if (!storage.exists(name) || storage.remove(name)) {
        if (_unremovedFiles.erase(name) != 0)
            OZU_INFO(_logger, "The stored temporary file pool ", name,
                     " is removed now: none of its pairs comes back at a restart");
        return;
    }
    // A start would lend its pairs, which the application was told are given back, again: one line says so, and each
    // change tries again.
    const std::uint32_t cause = csw::base::file::get_last_error();
    if (_unremovedFiles.insert(name).second)
        OZU_ERROR(_logger, "The stored temporary file pool ", name, " could not be removed (error ", cause,
                  "): its pairs, given back, come back at a restart unless a later change removes it");
}

void FileDescPoolMgrImpl::removeUnremovedFiles()
{
    if (_leftToNewPool) {
        // A file of the same name is the new pool's now, written by it or gone with its last pair.
        _unremovedFiles.clear();
        return;
    }
    for (const std::string& name : std::set<std::string>(_unremovedFiles))
        removePoolFile(name);
}

bool FileDescPoolMgrImpl::unpackPersistedData(csw::base::byte_stream_reader& reader)
{
    return _fileDescPoolMap.unpackServiceData(reader);
}

void FileDescPoolMgrImpl::executeActionsAfterRestart()
{
    // Handed them by a pool dropped in the factory's start, this pool may find them posted already.
    if (_restartActionsPosted.exchange(true))
        return;
    _restartActionsPending = true; // before the gateway may ask, which it does once the factory's start returns
    // Until the application connects, which may come before the actions run, and even before this: such a connection
    // posts its asking before this reads that it came, or this finds it came, so that the mark never outlives it.
    _awayAfterRestart = true;
    if (_connectedSinceStart)
        _awayAfterRestart = false;
    _inbox.post(&FileDescPoolMgrImpl::handleActionsAfterRestart);
}

void FileDescPoolMgrImpl::handleActionsAfterRestart()
{
    OZU_DEBUG(_logger, "executeActionsAfterRestart for AppId: ", _appInstanceId);
    {
        // From here the actions store the pools changed before them, and a release no longer does.
        const scope_lock lock(_persist_mutex);
        if (_restartActionsHandedOver)
            return; // the application's next pool runs them
        _restartActionsBegun = true;
    }
    // Before the requests: the cleanup that they send lets the application delete the files of those pairs.
    const auto application = gateway();
    const auto stored_id = [&](std::uint32_t service) {
        return application ? application->storedServiceId(service) : std::string();
    };
    // A service known by its kept id but described under no handle yet hears of them once it is. What it is to hear
    // is held whole, as it is marked awaited: a drop meanwhile hands over both or neither.
    std::map<std::uint32_t, untold_at_restore> to_hold;
    for (auto& [service, left_out] : std::exchange(_leftOutAtRestore, {})) {
        if (left_out.empty())
            continue;
        if (awaitsDescription(service, stored_id(service)))
            to_hold[service].left_out = std::move(left_out);
        else
            tellStoredPairsLetGo(service, stored_id(service), left_out);
    }
    const std::set<std::uint32_t> lost_now = std::exchange(_lostAtRestore, {});
    const auto lost_before = std::exchange(_keptAtEarlierRestore, {});
    std::set<std::uint32_t> lost = lost_now;
    for (const auto& [service, kept_before] : lost_before)
        lost.insert(service);
    for (const std::uint32_t service : lost) {
        const auto before = lost_before.find(service);
        const std::set<std::uint32_t> kept = keptAtRestore(service, lost_now.count(service) != 0,
                                                           before != lost_before.end() ? &before->second : nullptr);
        if (awaitsDescription(service, stored_id(service)))
            to_hold[service].lost = kept;
        else
            tellPairsLost(service, stored_id(service), kept);
    }
    for (auto& [service, untold] : to_hold)
        holdUntold(service, stored_id(service), std::move(untold));
    FileDescPoolMap::uris_per_service used;
    _fileDescPoolMap.getUsedTempFileUrisPerService(used);
    for (const auto& [service, uris] : used) {
        // The pairs follow the service by the id that the gateway kept for their handle, as its captures do: a
        // handle that names another service now, or none after the descriptions were taken anew, is no request's.
        const auto current = serviceIdOf(service);
        const auto stored = application ? application->storedServiceId(service) : std::string();
        // Numbered as they were, a handle that no description names yet and of which no id was kept, as where the
        // end of the stored descriptions' log was lost, is still its service's: a request now would name it by no id,
        // and no answer could find it.
        const bool undescribed = current.empty() && stored.empty() && !_servicesRenumbered && database();
        if (current.empty() && (!stored.empty() || undescribed)) {
            // The service is known by its id, or by its handle alone, but not described yet, as at a start that
            // numbers the services anew: its pairs wait for it, as its captures do, and their pool file, written
            // whole below, keeps them for a stop before then.
            OZU_INFO(_logger, "The ", uris.size(), " stored temporary files in use of ", _appInstanceId,
                     " for service handle ", service, " wait for ", stored.empty() ? "the handle" : "service ", stored,
                     " to be described");
            const scope_lock lock(_persist_mutex);
            _awaitedServices[service] = stored;
            continue;
        }
        // Numbered anew, a handle that kept no id names a service by chance: its pairs are no request's either.
        if ((!stored.empty() && current != stored) ||
            (_servicesRenumbered && database() && (current.empty() || stored.empty()))) {
            forgetUndescribedService(service, stored, uris.size(), current);
            continue;
        }
        requestCleanupAfterRestart(service, uris);
        sendTempFileRequestAfterRestart(service, uris);
    }
    // Dropped while they ran, the pool handed over what awaited a description then: what the actions held or found
    // awaited since follows it, or neither pool would tell or ask for it.
    passOnAddedSinceHandOver();
    // Told what the restore lost, each restored pool replaces its stored file and log by a whole write, aside and
    // renamed over them, or removes them where nothing of it is left: a kill at any point leaves the one or the other.
    // One whose tells wait for its description stays as read until then. The pairs are those kept now: a service
    // dropped above keeps none.
    FileDescPoolMap::uris_per_service kept;
    _fileDescPoolMap.getUsedTempFileUrisPerService(kept);
    std::set<std::uint32_t> restored;
    std::set<std::uint32_t> changed;
    std::set<std::uint32_t> awaited;
    {
        const scope_lock lock(_persist_mutex);
        restored = std::exchange(_restoredPools, {});
        changed = std::exchange(_changedBeforeRestartActions, {});
        for (const auto& [service, id] : _awaitedServices)
            awaited.insert(service);
    }
    for (const std::uint32_t service : restored) {
        const auto uris = kept.find(service);
        // One changed before now is written in any case: a whole write keeps what is held for the description. One of
        // no pair that awaits its description keeps the cleanup that it is to be told then, as a file of no pair.
        if (_untoldAtRestore.count(service) == 0 || changed.count(service) != 0)
            replaceRestoredFile(service, (uris != kept.end() && !uris->second.empty()) || awaited.count(service) != 0);
    }
    OZU_DEBUG(_logger, "_tempFileRequestAfterRestart is: ", _tempFileRequestAfterRestart,
              " _fdgwFdpmCbInterface is: ", application != nullptr);
    // Without a guarded request nothing would ever end the wait.
    if (!_tempFileRequestAfterRestart || _restartRequests.empty())
        completeRestartActions();
}

void FileDescPoolMgrImpl::tellPairsLetGo(std::uint32_t serviceHandle, const std::vector<UsedTempFilesInfo>& let_go)
{
    const auto application = gateway();
    if (!application)
        return;
    std::vector<lent_copy_link> pairs;
    for (const UsedTempFilesInfo& record : let_go) {
        // A pair restored and not lent since is lent for the element of its stored record.
        const std::uint32_t element = record.element.value_or(record.elementInfo._handle);
        if (element == 0)
            continue;
        OZU_INFO(_logger, "The pair of ", record.fileUri, " el_id: ", element, " of service ", serviceHandle, " of ",
                 _appInstanceId, " is let go at the restart: the copy in it is not told again");
        pairs.push_back({record.fileUri, element, record.finalTempFile.fileUri, record.finalFile});
    }
    // Together: what the gateway stores of them is one write, not one a pair.
    if (!pairs.empty())
        application->lentPairsLetGo(_appInstanceId, serviceHandle, pairs);
}

std::optional<std::uint32_t> FileDescPoolMgrImpl::storedHandleNow(std::uint32_t storedHandle,
                                                                  const std::string& storedId)
{
    // With the descriptions whole, the element table keeps the links of the stored files under the stored handle,
    // also where it names another service now (the gateway drops the captures of such a handle, not the links): a
    // let-go under it reaches the link of its path, element and pair alone. Numbered anew, the links follow the
    // services' kept ids, as the gateway's captures do.
    if (!database() || !_servicesRenumbered)
        return storedHandle;
    if (storedId.empty())
        return std::nullopt;
    const auto handle = static_cast<std::int32_t>(serviceHandleOf(storedId));
    if (handle < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(handle);
}

void FileDescPoolMgrImpl::tellStoredPairsLetGo(std::uint32_t storedHandle, const std::string& storedId,
                                               const std::vector<UsedTempFilesInfo>& let_go)
{
    if (let_go.empty())
        return;
    // The app's manager and the element table know the service by this life's handle: under the stored one, which
    // may name another service now, the let-go would find no copy, or another service's.
    if (const auto now = storedHandleNow(storedHandle, storedId))
        tellPairsLetGo(*now, let_go);
    else
        tellUntold(storedHandle, storedId, std::to_string(let_go.size()) + " pairs let go of");
}

void FileDescPoolMgrImpl::tellUntold(std::uint32_t storedHandle, const std::string& storedId, const std::string& what)
{
    OZU_WARN(_logger, "The ", what, " at the restart by the pool of ", _appInstanceId, " for stored service handle ",
             storedHandle, storedId.empty() ? std::string(", of no kept service id,") : " (service " + storedId + ")",
             " are told to nobody: the service holds no handle in this life");
}

void FileDescPoolMgrImpl::replaceRestoredFile(std::uint32_t serviceHandle, bool in_use)
{
    // A file of no pair in use would only be read again at each start: it goes, as the last pair's give-up takes it.
    if (in_use)
        persistUsedFdData(serviceHandle);
    else
        deletePersistedFile(serviceHandle);
}

void FileDescPoolMgrImpl::tellPairsLost(std::uint32_t storedHandle, const std::string& storedId,
                                        const std::set<std::uint32_t>& kept)
{
    OZU_INFO(_logger, "The stored temporary file pool of ", _appInstanceId, " for service handle ", storedHandle,
             " lost pairs at the restore: the copies told in any pair but its ", kept.size(), " kept are told no more");
    const auto now = storedHandleNow(storedHandle, storedId);
    if (!now)
        tellUntold(storedHandle, storedId, "copies lost with its pairs");
    else if (const auto application = gateway())
        application->lentPairsLost(_appInstanceId, *now, kept);
}

bool FileDescPoolMgrImpl::awaitsDescription(std::uint32_t storedHandle, const std::string& storedId)
{
    return !storedId.empty() && serviceIdOf(storedHandle).empty() && !storedHandleNow(storedHandle, storedId);
}

void FileDescPoolMgrImpl::holdUntold(std::uint32_t storedHandle, const std::string& storedId, untold_at_restore untold)
{
    const auto [held, first] = _untoldAtRestore.try_emplace(storedHandle);
    if (first)
        OZU_INFO(_logger, "The pairs that the restore by the pool of ", _appInstanceId,
                 " lost or left out for service handle ", storedHandle, " are told once service ", storedId,
                 " is described");
    if (!untold.left_out.empty())
        held->second.left_out = std::move(untold.left_out);
    if (untold.lost)
        held->second.lost = std::move(untold.lost);
    // With its record, which begins each log of the service until it is told, so that a kill meanwhile leaves it for
    // the next start: a hand-over finds the service awaited with what it is to hear, or not awaited yet.
    const scope_lock lock(_persist_mutex);
    _awaitedServices.emplace(storedHandle, storedId);
    _heldRecords[storedHandle] = packHeldAtRestore(held->second);
}

bool FileDescPoolMgrImpl::tellHeldAtRestore(std::uint32_t storedHandle, const std::string& storedId)
{
    const auto held = _untoldAtRestore.find(storedHandle);
    if (held == _untoldAtRestore.end())
        return false;
    const untold_at_restore untold = std::move(held->second);
    _untoldAtRestore.erase(held);
    tellStoredPairsLetGo(storedHandle, storedId, untold.left_out);
    if (untold.lost) {
        // Described under another handle, the service may have been captured there since the restore: the pairs that
        // the pool lends under that handle now were lent in this life, and are no pairs lost.
        std::set<std::uint32_t> kept = *untold.lost;
        if (const auto now = storedHandleNow(storedHandle, storedId)) {
            const std::set<std::uint32_t> lent = _fileDescPoolMap.lentElements(*now);
            kept.insert(lent.begin(), lent.end());
        }
        tellPairsLost(storedHandle, storedId, kept);
    }
    // Told now, and only then, so that a kill before tells it again rather than never: the whole writes that follow
    // keep it no more, and a log that a whole write began with it says so, or a start would tell it again and take
    // the pairs lent since for pairs lost.
    const scope_lock lock(_persist_mutex);
    if (_heldRecords.erase(storedHandle) != 0 && !_leftToNewPool)
        if (const auto stored = _storedPools.find(storedHandle); stored != _storedPools.end())
            endLogOfHeldAtRestore(stored->second);
    return true;
}

std::string FileDescPoolMgrImpl::packHeldAtRestore(const untold_at_restore& untold)
{
    std::string record;
    csw::base::record_writer fields(record);
    fields.u64(held_at_restore).u8(untold.lost ? 1 : 0);
    if (untold.lost) {
        fields.u32(untold.lost->size());
        for (const std::uint32_t element : *untold.lost)
            fields.u32(element);
    }
    fields.u32(untold.left_out.size());
    // What a let-go tells of each pair.
    for (const UsedTempFilesInfo& pair : untold.left_out)
        fields.text(pair.fileUri)
            .u32(pair.element.value_or(pair.elementInfo._handle))
            .text(pair.finalTempFile.fileUri)
            .u64(pair.finalFile.device)
            .u64(pair.finalFile.inode)
            .u64(pair.finalFile.generation);
    return record;
}

void FileDescPoolMgrImpl::endLogOfHeldAtRestore(stored_pool& stored)
{
    // A log that takes no change now, as one that no longer follows its file, or none began, takes none until a whole
    // write begins it anew without the record.
    if (!stored.current || !stored.log.has_room_while_failing(0))
        return;
    // Until the next whole write, the log says that nothing is held any more. One that cannot take the word takes no
    // later change either, so that none of them is read after what is told now.
    static const std::string told = packHeldAtRestore({});
    if (stored.log.has_room_while_failing(told.size() + lost_changes_room) && stored.log.append(told))
        return;
    const bool ended = endLogWithLostChanges(stored);
    OZU_ERROR(_logger, "The log of changes ", stored.log.path(),
              " could not take that what the restore held of its service is told: its changes until the next whole "
              "write are held in memory alone, and a restart ",
              ended ? "tells the gateway which pairs it kept" : "tells nobody of the copies told in them");
}

bool FileDescPoolMgrImpl::takeStoredHeldAtRestore(std::uint32_t serviceHandle, csw::base::byte_stream_reader& record,
                                                  untold_at_restore& held)
{
    csw::base::record_reader fields(record);
    std::uint64_t head = 0;
    std::uint8_t lost = 0;
    fields.u64(head).u8(lost);
    std::optional<std::set<std::uint32_t>> kept;
    std::uint32_t count = 0;
    if (fields && lost != 0) {
        kept.emplace();
        fields.u32(count);
        for (std::uint32_t read = 0; read < count && fields; ++read) {
            std::uint32_t element = 0;
            if (fields.u32(element))
                kept->insert(element);
        }
    }
    std::vector<UsedTempFilesInfo> left_out;
    fields.u32(count);
    for (std::uint32_t read = 0; read < count && fields; ++read) {
        UsedTempFilesInfo pair;
        std::uint32_t element = 0;
        fields.text(pair.fileUri)
            .u32(element)
            .text(pair.finalTempFile.fileUri)
            .u64(pair.finalFile.device)
            .u64(pair.finalFile.inode)
            .u64(pair.finalFile.generation);
        pair.serviceHandle = serviceHandle;
        pair.element = element;
        left_out.push_back(std::move(pair));
    }
    if (!fields.require(head == held_at_restore && lost <= 1 && record.remaining() == 0))
        return false;
    held = {std::move(left_out), std::move(kept)};
    return true;
}

bool FileDescPoolMgrImpl::beginLogWithHeldAtRestore(std::uint32_t serviceHandle, stored_pool& stored)
{
    const auto held = _heldRecords.find(serviceHandle);
    if (held == _heldRecords.end())
        return true;
    if (stored.log.has_room_while_failing(held->second.size() + lost_changes_room) && stored.log.append(held->second))
        return true;
    tellHeldAtRestoreUnstored(stored);
    return false;
}

void FileDescPoolMgrImpl::tellHeldAtRestoreUnstored(const stored_pool& stored)
{
    OZU_ERROR(_logger, "The log of changes ", stored.log.path(),
              " could not take what the restore has to tell of its service once it is described: a restart before "
              "then tells it to nobody");
}

void FileDescPoolMgrImpl::resumeAwaitedServices()
{
    std::map<std::uint32_t, std::string> awaiting;
    {
        const scope_lock lock(_persist_mutex);
        if (_awaitedHandedOver)
            return; // the application's next pool tells and asks
        awaiting = _awaitedServices;
    }
    for (const auto& [service, id] : awaiting) {
        const auto current = serviceIdOf(service);
        // Numbered anew, the service may be described under another handle alone: its kept id finds it there.
        const auto now = current.empty() ? storedHandleNow(service, id) : std::nullopt;
        if (current.empty() && (!now || *now == service))
            continue;
        {
            const scope_lock lock(_persist_mutex);
            if (_awaitedHandedOver)
                return;
            _awaitedServices.erase(service);
        }
        // Under the handle that its service holds now, as the restart would have told them: before the requests,
        // whose cleanup lets the application delete the files of those pairs.
        const bool held = tellHeldAtRestore(service, id);
        FileDescPoolMap::uris_per_service used;
        _fileDescPoolMap.getUsedTempFileUrisPerService(used);
        const auto uris = used.find(service);
        if (uris == used.end()) {
            if (held)
                replaceRestoredFile(service, false);
            continue;
        }
        // The pairs carried from the application's pool before stay too, unasked: the gateway still tells the copies
        // in them, and the pool file keeps them.
        std::vector<std::string> kept;
        _fileDescPoolMap.getUsedTempFileUris(service, kept);
        // One that waited under its handle alone is the service that the handle names now.
        if (!id.empty() && current != id) {
            forgetUndescribedService(service, id, kept.size(), current);
            continue;
        }
        if (held)
            replaceRestoredFile(service, !kept.empty());
        OZU_INFO(_logger, "Service ", current, " is described: asking ", _appInstanceId, " for its ",
                 uris->second.size(), " stored temporary files in use");
        requestCleanupAfterRestart(service, kept);
        sendTempFileRequestAfterRestart(service, uris->second);
        // Told, a pool file of no pair would only be read again at each start.
        if (!held && kept.empty())
            replaceRestoredFile(service, false);
    }
}

void FileDescPoolMgrImpl::askAgainAfterRestart()
{
    _connectedSinceStart = true;
    _inbox.post(&FileDescPoolMgrImpl::handleAskAgainAfterRestart);
}

void FileDescPoolMgrImpl::applicationLeft()
{
    // Away as before its first connection since the start: what times out waits for it, and the next connection asks.
    _connectedSinceStart = false;
    _awayAfterRestart = true;
    ++_departures; // after the mark, so that a request that finds the application connected counts the leave after
}

void FileDescPoolMgrImpl::handleAskAgainAfterRestart()
{
    // An application that left again since is away once more: its next connection asks.
    if (!_connectedSinceStart)
        return;
    // Those asked now, each with a time of its own, are not asked again below.
    const std::set<std::uint32_t> asked_now = askWhatAwaitedTheApplication();
    const auto application = gateway();
    // A service described once the restart's actions had completed was asked for its stored pairs as the restart's,
    // perhaps while the application was away: such a request, still out, is asked again as well.
    if ((!_tempFileRequestAfterRestart && _restartRequests.empty()) || !application)
        return;
    FileDescPoolMap::uris_per_service used;
    _fileDescPoolMap.getUsedTempFileUrisPerService(used);
    // Each keeps the timer of its first asking, so the restore waits no longer for it, and the service is failed only
    // once a full time has passed since this asking.
    for (const std::uint32_t service : std::set<std::uint32_t>(_restartRequests)) {
        // An application that left meanwhile, as one went, would not get the rest: its next connection asks for them.
        if (!_connectedSinceStart)
            return;
        if (asked_now.count(service) != 0)
            continue;
        const auto uris = used.find(service);
        // A request given up with its capture waits only for the answer to its first asking, if one comes: asked
        // again, the application would lend the files of a capture that has gone.
        const auto timer = _tempFileRequestTimers.find(service);
        if (timer != _tempFileRequestTimers.end() && timer->second.given_up)
            continue;
        // Sent once the application had connected, as by a pool made at its return, it reached the application.
        if (timer != _tempFileRequestTimers.end() && timer->second.sent_connected == _departures.load())
            continue;
        // Once until it answers: an app that comes and goes again is not asked each time.
        if (uris == used.end() || uris->second.empty() || _askedAgain.count(service) != 0)
            continue;
        // Counted before it goes, as every request.
        const csw::base::time_spec deadline = deadlineOfRequestSentNow();
        if (!noteRequestsOut(service, deadline))
            continue;
        OZU_INFO(_logger, "The application ", _appInstanceId, " came back: asking it again for the ",
                 uris->second.size(), " files still in use for service ", service);
        // Left again before the gateway sent it, as the check above found it connected: it could not answer, and is
        // not counted as asked, so that its next connection asks again; nothing is timed from this asking.
        if (!application->tempFileRequest(_appInstanceId, service,
                                          {serviceIdOf(service), {}, 0, uris->second, deadline})) {
            OZU_INFO(_logger, "The application ", _appInstanceId, " was not registered as it was asked for service ",
                     service, ": its next connection asks again");
            noteRequestsOut(service);
            continue;
        }
        _askedAgain.emplace(service, deadline);
        if (timer != _tempFileRequestTimers.end())
            timeFromConnection(service, timer->second, deadline);
    }
}

void FileDescPoolMgrImpl::forgetUndescribedService(std::uint32_t serviceHandle, const std::string& storedId,
                                                   std::size_t used, const std::string& current)
{
    // The application knows a service by its id alone, and the handle names none now, or another, as after the loss
    // of the stored service descriptions, which number the services anew: no request could name it, nor an answer
    // find it.
    const std::string why = current.empty() ? " name no service that the service descriptions hold"
                            : storedId.empty()
                                ? " kept no id of their service, and the services were numbered anew: " + current +
                                      ", which the handle names now, need not be theirs"
                                : " were kept for another service than " + current + ", which the handle names now";
    OZU_WARN(_logger, "The stored temporary files of ", _appInstanceId, " for service handle ", serviceHandle, why,
             ": its ", used, " pairs in use are dropped, and their downloads begin anew");
    // The copies told in them are the application's no more: the gateway hears of each, as of a pair let go of at the
    // restore, so that no notice or list names a file that a later cleanup of the service lets the application delete.
    std::vector<UsedTempFilesInfo> dropped;
    _fileDescPoolMap.forget(serviceHandle, &dropped);
    tellStoredPairsLetGo(serviceHandle, storedId, dropped);
    deletePersistedFile(serviceHandle);
}

void FileDescPoolMgrImpl::requestCleanupAfterRestart(std::uint32_t serviceHandle, const std::vector<std::string>& uris)
{
    const auto application = gateway();
    if (!application) {
        OZU_ERROR(_logger, no_gateway_after_restart);
        return;
    }
    OZU_DEBUG(_logger, "Requesting cleanup of used and unused FD's");
    application->cleanupRequest(_appInstanceId, serviceHandle, {serviceIdOf(serviceHandle), {}, uris});
}

void FileDescPoolMgrImpl::sendTempFileRequestAfterRestart(std::uint32_t serviceHandle,
                                                          const std::vector<std::string>& uris)
{
    if (uris.empty()) {
        OZU_DEBUG(_logger, "usedUriList is empty after restart for serviceId: ", serviceHandle,
                  " Not sending any tempFileRequest");
        return;
    }
    const auto application = gateway();
    if (!application) {
        OZU_ERROR(_logger, no_gateway_after_restart);
        return;
    }
    OZU_DEBUG(_logger, "Sending Temp File request for service: ", serviceHandle,
              " after a restart with currently used Files");
    // Counted before it goes: a successor made meanwhile is handed it. A pool handed over sends none.
    const csw::base::time_spec deadline = deadlineOfRequestSentNow();
    if (!noteRequestsOut(serviceHandle, deadline))
        return;
    // A service described only after the restart's actions completed is asked as the restart's, and its answer
    // completes nothing again.
    if (!_restartActionsCompleted)
        _tempFileRequestAfterRestart = true;
    const std::uint64_t departures = _departures;
    const bool connected = _connectedSinceStart;
    application->tempFileRequest(_appInstanceId, serviceHandle, {serviceIdOf(serviceHandle), {}, 0, uris, deadline});
    scheduleTimer(serviceHandle, deadline);
    if (const auto timer = _tempFileRequestTimers.find(serviceHandle); timer != _tempFileRequestTimers.end()) {
        _restartRequests.insert(serviceHandle);
        if (connected)
            timer->second.sent_connected = departures;
    }
}

void FileDescPoolMgrImpl::completeRestartActions()
{
    _tempFileRequestAfterRestart = false;
    _restartActionsCompleted = true;
    _restartActionsPending = false; // before the gateway hears of it, so that it never finds the actions pending after
    // The first answer completes the restart's actions: a request of another service that is still out stays the
    // restart's, so that its own first answer ends it, rather than being taken for the answer asked again.
    for (auto request = _restartRequests.begin(); request != _restartRequests.end();)
        request = _tempFileRequestTimers.count(*request) != 0 ? std::next(request) : _restartRequests.erase(request);
    if (const auto application = gateway())
        application->restartActionComplete(_appInstanceId);
    // The free files that a closed pool handed on while the restart was pending were left for now: they are told, or
    // held back until nothing waits for them or the application captures their service, as at any other time.
    std::set<std::uint32_t> untold;
    {
        const scope_lock lock(_persist_mutex);
        untold = _freeGoneUntold;
    }
    for (const std::uint32_t service : untold)
        _inbox.post(&FileDescPoolMgrImpl::handleFormerFreeFilesGone, service);
}

} // namespace ozu

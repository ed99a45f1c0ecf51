#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/parsers/sd_file_counters.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/uri_utils.h"
#include "foundation/vkosal/clock.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <utility>

// An MPD or an init segment is an item of the reliable storage, named by a path. Whoever asks for one gets a plain copy
// of the same file name in the service discovery folder.

namespace ozu {
namespace {

using csw::base::reliable_data_storage;
using csw::base::retrieve_result;

std::string plain_copy_of(const std::string& stored)
{
    return get_completeFilePath_toStoreGivenFileName_InServiceDiscoveryFolder(
        ozu_utils::get_filename_fromGivenCompleteFilePath(stored));
}

/// True if there is none afterwards.
bool remove_plain_copy(const std::string& stored)
{
    const std::string path = plain_copy_of(stored);
    return !ozu_utils::fileExists(path) || csw::base::file::remove(path) == 0;
}

using refusal = sd_serviceDescriptionDatabase::fragment_file_refusal;

/// Reads a stored MPD or init segment: empty when it is sound, else why it is refused. The storage never links one
/// fragment's file to another name: a file of more links is another store's item linked into its place, whose head
/// and digest are sound, and is damage here, as an announcement that is taken again can replace it. Its refusal
/// unlinks this name alone, so the other store keeps its bytes.
std::optional<refusal> read_fragment_file(const std::string& file, std::string& content)
{
    struct stat state
    {};
    if (::lstat(reliable_data_storage::path_of(file).c_str(), &state) == 0 && S_ISREG(state.st_mode) &&
        state.st_nlink > 1)
        return refusal::damaged;
    csw::base::read_fault fault = csw::base::read_fault::none;
    switch (reliable_data_storage::get_instance().retrieve(file, content, largest_announcement, &fault)) {
    case retrieve_result::missing:
        return refusal::missing;
    case retrieve_result::corrupt:
        return fault == csw::base::read_fault::unreadable ? refusal::unreadable : refusal::damaged;
    case retrieve_result::ok:
        break;
    }
    if (content.empty())
        return refusal::empty;
    return std::nullopt;
}

const char* refusal_text(refusal why)
{
    // In the order of the refusals.
    static constexpr const char* texts[] = {" is missing", " cannot be read now", " is empty", " is damaged",
                                            " cannot be read whenever it is read"};
    return texts[static_cast<std::size_t>(why)];
}

/// A file that is gone is not deleted.
bool deletes(refusal why)
{
    return why != refusal::missing;
}

/// A passing cause (a short lack of memory or descriptors) is gone within a lookup or two, and a player looks up again
/// within seconds: a file that fails this many lookups in a row, the last this long after the first, is taken to fail
/// for good. A wrong guess costs one more capture of the announcement.
constexpr std::uint32_t lasting_unreadable_lookups = 3;
constexpr std::uint64_t lasting_unreadable_seconds = 5;

/// Seconds of the clock that nothing steps.
std::uint64_t monotonic_seconds()
{
    vkosal_timespec now;
    return vkosal_time_get_monotonic(&now) == 0 ? static_cast<std::uint64_t>(now.seconds) : 0;
}

/// The line of a lookup that nobody is told of, for a refused file.
void tell_refusal(const std::string& file, const std::string& uri, refusal why)
{
    if (why == refusal::missing)
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::copyFileFromRFS() No file in RFS: ", file);
    else if (why == refusal::empty)
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::copyFileFromRFS() MPD file:  size is 0");
    else
        OZU_ERROR(sd_logger(), "The stored announcement file ", file, " of ", uri, refusal_text(why),
                  ": it is not served");
}

/// A stored database names the files of its fragments, and a damaged or edited one may name any item of the reliable
/// storage, another component's too: only those below service discovery's folder are deleted.
bool ownFile(const std::string& path)
{
    if (isServiceDiscoveryFile(path))
        return true;
    OZU_ERROR(sd_logger(), "Not a service discovery file, kept: ", path);
    return false;
}

/// Empty for a kind of fragment that has no file.
std::string file_of(const sd_parsedObject_interface* fragment)
{
    if (const auto* mpd = dynamic_cast<const sd_mpd*>(fragment))
        return mpd->_physical_location;
    if (const auto* segment = dynamic_cast<const sd_initSegment*>(fragment))
        return segment->_physical_location;
    return {};
}

} // namespace

bool sd_serviceDescriptionDatabase::get_mpd(std::int32_t handle, std::string& uri, std::string& path,
                                            sd_mpd_version version) const
{
    const auto service =
        findValidService(handle, "sd_serviceDescriptionDatabase::get_mpd() Get MPD: Couldn't find service Id : ",
                         "sd_serviceDescriptionDatabase::get_mpd()  Service ");
    if (!service)
        return false;

    const auto mpd = version == MPD_VERSION_R9    ? service->_mpd
                     : version == MPD_VERSION_R12 ? service->_mpdR12
                                                  : nullptr;
    if (!mpd) {
        OZU_ERROR(sd_logger(),
                  "sd_serviceDescriptionDatabase::get_mpd()  Get MPD: Couldn't find mpd for service Id : ", handle,
                  " for version: ", version);
        return false;
    }
    uri = mpd->getUri();
    path = plain_copy_of(mpd->_physical_location);
    return copyFileFromRFS(mpd->_physical_location, uri, path);
}

bool sd_serviceDescriptionDatabase::get_init_seg(std::int32_t, const std::set<std::string>& named,
                                                 std::list<std::string>& uris, std::list<std::string>& paths) const
{
    if (named.empty()) {
        const sd_init_segment_list segments = [this] {
            const csw::base::scope_lock lock(_serviceDescMap.mutex());
            return _initSegmentList;
        }();
        // One segment that fails costs the others nothing. One that is kept, to be read again, fails the call, so
        // that the caller asks again; a refused one does not, as it is asked for no more and its new capture
        // changes the count of the init segments held.
        bool whole = true;
        for (const auto& segment : segments) {
            const std::string path = plain_copy_of(segment->_physical_location);
            if (!copyFileFromRFS(segment->_physical_location, segment->getUri(), path)) {
                whole = whole && refusedFragmentFile(segment->_physical_location);
                continue;
            }
            uris.push_back(segment->getUri());
            paths.push_back(path);
        }
        return whole;
    }
    for (const std::string& uri : named) {
        const auto segment = findInitSegment(uri);
        if (!segment) {
            OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::get_init_seg() No init segment announced for ", uri);
            continue;
        }
        uris.push_back(uri);
        const std::string path = plain_copy_of(segment->_physical_location);
        if (!copyFileFromRFS(segment->_physical_location, uri, path))
            return false;
        paths.push_back(path);
        OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::get_init_seg() InitSegURI ", uri);
        OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::get_init_seg() InitSeg physical location ", path);
    }
    return true;
}

bool sd_serviceDescriptionDatabase::dropRefusedFragmentFiles()
{
    std::map<std::string, std::string> uris_by_file;
    const auto note = [&](const auto& fragment) {
        if (fragment && !fragment->_physical_location.empty())
            uris_by_file.emplace(fragment->_physical_location, fragment->getUri());
    };
    _serviceDescMap.for_each([&](std::int32_t, const sd_serviceDescription& service) {
        note(service._mpd);
        note(service._mpdR12);
    });
    {
        const csw::base::scope_lock lock(_serviceDescMap.mutex());
        for (const auto& segment : _initSegmentList)
            note(segment);
    }
    std::set<std::string> unreadable;
    bool refused = false;
    for (const auto& [file, uri] : uris_by_file) {
        std::string content;
        std::optional<refusal> why = read_fragment_file(file, content);
        if (why == refusal::unreadable && _unreadableNote.names(file))
            why = refusal::lasting;
        if (why == refusal::unreadable) {
            tellUnreadable(file, uri);
            unreadable.insert(file);
        } else if (why) {
            refused = true;
            dropRefusedFragmentFile(file, uri, *why);
        }
    }
    _unreadableNote.replace(unreadable);
    return refused;
}

bool sd_serviceDescriptionDatabase::dropRefusedFragmentFile(const std::string& file, const std::string& uri,
                                                            fragment_file_refusal why)
{
    if (why == refusal::unreadable)
        return false;
    if (!_serviceDescMap.holds_file(file) && !holdsInitSegmentFile(file)) {
        forgetRefusalOfUnnamedFile(file);
        return false;
    }
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        _refusedFiles.insert(file);
        _unreadableFiles.erase(file);
    }
    OZU_ERROR(sd_logger(), "The stored announcement file ", file, " of ", uri, refusal_text(why),
              deletes(why) ? " and is deleted" : "", ": the announcement is taken again");
    // The plain copy that a lookup made from the sound file stays: a running service may serve it, until the file
    // leaves the database and the unused files go (`handleUnusedFileList`).
    if (deletes(why)) {
        removeStoredItem(file);
        _unreadableNote.forget(file);
    }
    if (const auto item = _currentURIEnvelopeItemMap.find(uri); item != _currentURIEnvelopeItemMap.end())
        _currentURIEnvelopeItemMap.erase(item);
    return true;
}

void sd_serviceDescriptionDatabase::setFragmentFileRefusalListener(refusal_listener listener)
{
    const csw::base::scope_lock lock(_refusedFilesMutex);
    _onRefusedFile = std::move(listener);
}

bool sd_serviceDescriptionDatabase::refusedFragmentFile(const std::string& file) const
{
    const csw::base::scope_lock lock(_refusedFilesMutex);
    return _refusedFiles.count(file) != 0;
}

bool sd_serviceDescriptionDatabase::copyFileFromRFS(const std::string& file, const std::string& uri,
                                                    const std::string& destination) const
{
    // Damage is judged by the read that the copy makes anyway: a sound file costs no more than that read.
    if (refusedFragmentFile(file)) {
        OZU_DEBUG(sd_logger(), "Not served, refused before: ", file);
        return false;
    }
    std::string content;
    const std::optional<refusal> why = read_fragment_file(file, content);
    if (!why) {
        readAgain(file);
        noteRestoredMpd(file, uri, content);
        return writePlainCopy(destination, content);
    }
    // A file that may be sound fails this lookup alone, and the next one reads it again, until it has failed too long.
    if (why == refusal::unreadable && !tellUnreadable(file, uri))
        return false;
    refuseFragmentFile(file, uri, why == refusal::unreadable ? refusal::lasting : *why);
    return false;
}

void sd_serviceDescriptionDatabase::refuseFragmentFile(const std::string& file, const std::string& uri,
                                                       refusal why) const
{
    refusal_listener listener;
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        _unreadableFiles.erase(file);
        if (!_refusedFiles.insert(file).second)
            return;
        listener = _onRefusedFile;
    }
    if (listener)
        listener(file, uri, why);
    else
        tell_refusal(file, uri, why);
}

void sd_serviceDescriptionDatabase::noteRestoredMpd(const std::string& file, const std::string& uri,
                                                    const std::string& content) const
{
    const csw::base::scope_lock lock(_refusedFilesMutex);
    const auto unusable = _unusableMpds.find(uri);
    if (unusable == _unusableMpds.end() || unusable->second.refused == file || !unusable->second.restored.empty())
        return;
    unusable->second.restored = file;
    unusable->second.restored_hash = std::hash<std::string>{}(content);
}

void sd_serviceDescriptionDatabase::forgetUnusableMpds(const std::set<std::string>& released)
{
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        if (_unusableMpds.empty())
            return;
    }
    // The services' lock is not taken under this one.
    std::vector<std::string> gone;
    for (const std::string& uri : released)
        if (!_serviceDescMap.holds_uri(uri))
            gone.push_back(uri);
    const csw::base::scope_lock lock(_refusedFilesMutex);
    for (const std::string& uri : gone)
        _unusableMpds.erase(uri);
}

std::size_t sd_serviceDescriptionDatabase::unusableMpdsNoted() const
{
    const csw::base::scope_lock lock(_refusedFilesMutex);
    return _unusableMpds.size();
}

void sd_serviceDescriptionDatabase::refuse_mpd(std::int32_t handle, const std::string& path,
                                               sd_mpd_version version) const
{
    // A file whose head and digest are sound may still hold what is no MPD, such as another store's item that a link
    // put in its place: only its user can tell.
    const record_ptr service = _serviceDescMap.find_record(handle);
    if (!service)
        return;
    const auto mpd = version == MPD_VERSION_R9    ? service->_mpd
                     : version == MPD_VERSION_R12 ? service->_mpdR12
                                                  : nullptr;
    // An announcement may have replaced the file since it was handed.
    if (!mpd || mpd->_physical_location.empty() || plain_copy_of(mpd->_physical_location) != path)
        return;
    const std::string& file = mpd->_physical_location;
    std::string content;
    // One that no longer reads sound is refused by the lookups.
    if (refusedFragmentFile(file) || read_fragment_file(file, content))
        return;
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        unusable_mpd& unusable = _unusableMpds[mpd->getUri()];
        // The file that the announcement taken again stored holds the bytes that it held when first read: they are
        // what the announcement carries, and taking it once more would bring them back.
        if (unusable.restored == file && unusable.restored_hash == std::hash<std::string>{}(content)) {
            if (!std::exchange(unusable.told, true))
                OZU_ERROR(sd_logger(), "The MPD ", mpd->getUri(), " that the announcement stored again in ", file,
                          " cannot be used either: it is announced so, and is kept and not taken again in this life");
            return;
        }
        unusable = unusable_mpd{file, {}, 0, false};
    }
    refuseFragmentFile(file, mpd->getUri(), refusal::damaged);
}

bool sd_serviceDescriptionDatabase::writePlainCopy(const std::string& destination, const std::string& content) const
{
    const std::size_t bytes_hash = std::hash<std::string>{}(content);
    const csw::base::file::file_state now = csw::base::file::look_at(destination);
    {
        const csw::base::scope_lock lock(_plainCopiesMutex);
        const auto found = _plainCopies.find(destination);
        if (found != _plainCopies.end() && now.what == csw::base::file::file_state::kind::regular &&
            found->second.written == now && found->second.bytes_hash == bytes_hash)
            return true;
        _plainCopies.erase(destination);
    }
    // A folder or a FIFO in the copy's place is moved aside, with a line, so that it costs the service nothing.
    if (now.what == csw::base::file::file_state::kind::other &&
        !csw::base::file::clear_place(destination, csw::base::file::place_kind::file))
        return false;
    if (!ozu_utils::writeGivenStringtoGivenFileLocation(destination, content))
        return false;
    const csw::base::scope_lock lock(_plainCopiesMutex);
    _plainCopies.insert_or_assign(destination, plain_copy{csw::base::file::look_at(destination), bytes_hash});
    return true;
}

void sd_serviceDescriptionDatabase::forgetPlainCopy(const std::string& file)
{
    const csw::base::scope_lock lock(_plainCopiesMutex);
    _plainCopies.erase(plain_copy_of(file));
}

bool sd_serviceDescriptionDatabase::tellUnreadable(const std::string& file, const std::string& uri) const
{
    const std::uint64_t now = monotonic_seconds();
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        // Another lookup may have refused it meanwhile: it is not kept then.
        if (_refusedFiles.count(file) != 0)
            return false;
        const auto [run, first] = _unreadableFiles.try_emplace(file, unreadable_run{now, 0});
        ++run->second.failures;
        if (!first)
            return run->second.failures >= lasting_unreadable_lookups &&
                   now >= run->second.since + lasting_unreadable_seconds;
    }
    OZU_ERROR(sd_logger(), "The stored announcement file ", file, " of ", uri, refusal_text(refusal::unreadable),
              ": it is kept, and the next lookup reads it again");
    return false;
}

void sd_serviceDescriptionDatabase::readAgain(const std::string& file) const
{
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        _unreadableFiles.erase(file);
    }
    _unreadableNote.forget(file);
}

std::uint64_t sd_serviceDescriptionDatabase::init_segments_version() const
{
    return initSegmentsVersion();
}

std::set<std::string> sd_serviceDescriptionDatabase::serviceFilesInUse() const
{
    std::set<std::string> files;
    _serviceDescMap.for_each([&](std::int32_t, const sd_serviceDescription& service) {
        files.insert(file_of(service._mpd.get()));
        files.insert(file_of(service._mpdR12.get()));
    });
    return files;
}

std::set<std::string> sd_serviceDescriptionDatabase::filesInUse() const
{
    std::set<std::string> files = serviceFilesInUse();
    for (const auto& segment : _initSegmentList)
        files.insert(segment->_physical_location);
    return files;
}

std::vector<std::string> sd_serviceDescriptionDatabase::queueUnusedFiles(const std::set<std::string>& former_files,
                                                                         const sd_fragment_list& fragments)
{
    // What is held and what is queued already are looked up in their counts rather than gathered.
    std::set<std::string> settled;
    std::vector<std::string> queued;
    const auto queue = [&](const std::string& file) {
        if (file.empty() || _serviceDescMap.holds_file(file) || holdsInitSegmentFile(file) || holdsUnusedFile(file) ||
            !settled.insert(file).second)
            return;
        OZU_INFO(sd_logger(), "_unusedFileList.push_back(): ", file);
        pushUnusedFile(file);
        queued.push_back(file);
    };
    for (const std::string& file : former_files)
        queue(file);
    for (const auto& fragment : fragments)
        queue(file_of(fragment.get()));
    return queued;
}

std::vector<std::string> sd_serviceDescriptionDatabase::queueFilesLeftBy(const std::set<std::string>& former_files,
                                                                         const std::set<std::string>& current_files,
                                                                         const sd_fragment_list& fragments)
{
    std::vector<std::string> queued;
    std::set<std::string> settled = current_files;
    const auto queue = [&](const std::string& file) {
        if (file.empty() || !settled.insert(file).second || _serviceDescMap.holds_file(file))
            return;
        OZU_INFO(sd_logger(), "_unusedFileList.push_back(): ", file);
        pushUnusedFile(file);
        queued.push_back(file);
    };
    for (const std::string& file : former_files)
        queue(file);
    for (const auto& fragment : fragments)
        queue(file_of(fragment.get()));
    return queued;
}

void sd_serviceDescriptionDatabase::discardFragments(const sd_fragment_list& fragments)
{
    queueUnusedFiles({}, fragments);
}

void sd_serviceDescriptionDatabase::cleanupAllRelatedFilesForGivenService(const sd_serviceDescription& service,
                                                                          std::set<std::string>& spared)
{
    if (service.getServiceType() != SD_STREAMING_SERVICE)
        return;
    for (const auto& [absence, mpd] :
         {std::pair("cleanupAllRelatedFilesForGivenService _mpd is nil", service._mpd),
          std::pair("cleanupAllRelatedFilesForGivenService _mpdR12 is nil", service._mpdR12)}) {
        if (!mpd)
            OZU_ERROR(sd_logger(), absence);
        else if (spared.insert(mpd->_physical_location).second && ownFile(mpd->_physical_location))
            deleteFileFromRFS(mpd->_physical_location);
    }
}

bool sd_serviceDescriptionDatabase::deleteFileFromRFS(const std::string& name)
{
    forgetPlainCopy(name);
    remove_plain_copy(name);
    // An item that a drop removed already is not removed again, nor told again.
    const bool deleted = !reliable_data_storage::get_instance().exists(name) || removeStoredItem(name);
    _unreadableNote.forget(name);
    forgetRefusalOfUnnamedFile(name);
    return deleted;
}

bool sd_serviceDescriptionDatabase::removeStoredItem(const std::string& name)
{
    const bool deleted = reliable_data_storage::get_instance().remove(name);
    if (!deleted)
        OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::deleteFileFromRFS() RFS Deletion Failed for file  ",
                  name);
    return deleted;
}

void sd_serviceDescriptionDatabase::forgetRefusalOfUnnamedFile(const std::string& file)
{
    // A file refused in this life is never stored again under its name: once it has left, so does its mark.
    {
        const csw::base::scope_lock lock(_refusedFilesMutex);
        if (_refusedFiles.count(file) == 0 && _unreadableFiles.count(file) == 0)
            return;
    }
    if (_serviceDescMap.holds_file(file) || holdsInitSegmentFile(file))
        return;
    const csw::base::scope_lock lock(_refusedFilesMutex);
    _refusedFiles.erase(file);
    _unreadableFiles.erase(file);
}

void sd_serviceDescriptionDatabase::handleUnusedFileList()
{
    for (const std::string& file : getUnusedFileListRef()) {
        OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::handleUnusedFileList() Unused File list ", file);
        if (!ownFile(file))
            continue;
        if (reliable_data_storage::get_instance().exists(file) && !deleteFileFromRFS(file))
            OZU_ERROR(sd_logger(),
                      "sd_serviceDescriptionDatabase::handleUnusedFileList() RFS Deletion Failed for file  ", file);
        forgetPlainCopy(file);
        if (!remove_plain_copy(file))
            OZU_ERROR(sd_logger(), "sd_serviceDescriptionDatabase::handleUnusedFileList() Error in deleting the file ",
                      file);
    }
    for (const std::string& file : getUnusedFileListRef())
        forgetRefusalOfUnnamedFile(file);
    setUnusedFiles({});
}

void sd_serviceDescriptionDatabase::deleteUnnamedFiles()
{
    if (std::exchange(_unnamed_files_deleted, true))
        return;
    const std::string folder = getServiceDiscoveryFolderPath();
    std::vector<std::string> stored;
    const std::string mapped_folder = reliable_data_storage::path_of(folder);
    // Every entry, so that a folder or a link at a numbered name is seen too: it is moved aside, and its place is free.
    if (!csw::base::file::may_sweep(mapped_folder) || !csw::base::file::list_directory_entries(mapped_folder, stored))
        return;
    const std::set<std::string> named = filesInUse();
    // The line names the deleted files, up to a bound: a sweep after many crashes may find more than a line holds.
    constexpr std::size_t most_named = 16;
    std::size_t deleted = 0;
    std::size_t moved_aside = 0;
    std::string names;
    for (const std::string& mapped : stored) {
        const std::string name = ozu_utils::get_filename_fromGivenCompleteFilePath(mapped);
        const std::string item = folder + name;
        if (!sd_file_counters::is_numbered_file_name(name) || named.count(item) != 0 || holdsUnusedFile(item))
            continue;
        if (csw::base::file::look_at(mapped).what != csw::base::file::file_state::kind::regular) {
            // `clear_place` tells what it moved aside in a line of its own.
            if (csw::base::file::clear_place(mapped, csw::base::file::place_kind::file))
                ++moved_aside;
        } else if (deleteFileFromRFS(item) && deleted++ < most_named) {
            names += (names.empty() ? "" : ", ") + name;
        }
    }
    if (deleted + moved_aside != 0)
        OZU_ERROR(sd_logger(), "Deleted ", deleted,
                  " stored MPD and init segment files that the service description database does not name (", names,
                  deleted > most_named ? ", and more" : "", "), and moved aside ", moved_aside,
                  " entries of another kind at such names");
}

void sd_serviceDescriptionDatabase::getUnusedFileList(std::vector<std::string>& files) const
{
    files = getUnusedFileListRef();
    OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::getUnusedFileList number of unused files ", files.size());
}

void sd_serviceDescriptionDatabase::setUnusedFileList(const std::vector<std::string>& files)
{
    setUnusedFiles(files);
    OZU_DEBUG(sd_logger(), "sd_serviceDescriptionDatabase::setUnusedFileList number of unused files ", files.size());
}

} // namespace ozu

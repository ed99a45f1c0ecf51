#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/utils/uri_utils.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace fdc::se {
namespace {

template <typename Field>
bool copy_field(const entry_ptr& entry, Field fd_entry::*field, Field& output)
{
    if (!entry)
        return false;
    output = (*entry).*field;
    return true;
}

/// Replaces the output, and tells whether that leaves it empty.
template <typename List>
bool copy_list(const entry_ptr& entry, List fd_entry::*field, List& output)
{
    return copy_field(entry, field, output) && !output.empty();
}

/// A scratch folder that the sweep at a mount-point change walks, with the root of its storage.
struct scratch_folder
{
    std::string directory;
    std::string root;
};

/// The scratch folder of the internal storage, then that of every mount of `mounts`.
std::vector<scratch_folder> scratch_folders(const std::string& scratch, const csw::base::file::mount_map& mounts)
{
    std::vector<scratch_folder> folders;
    std::string internal_root;
    csw::base::file::get_base_path(internal_root);
    folders.push_back({csw::base::file::map_path(scratch, csw::base::file::MOUNT_INTERNAL), internal_root});
    for (const auto& [mount, root] : mounts)
        folders.push_back({csw::base::file::map_path(scratch, csw::base::file::MOUNT_EXTERNAL, mount, mounts), root});
    return folders;
}

/// Adds to `keep` the copies of the objects of `objects` in each of `folders`.
void keep_copies(const std::vector<scratch_folder>& folders, const std::unordered_set<std::uint32_t>& objects,
                 std::vector<std::string>& keep)
{
    // A copy made for another store or storage waits in that storage's scratch folder until its store takes or drops
    // it.
    for (const auto& [directory, root] : folders) {
        std::vector<std::string> files;
        if (directory.empty() || !csw::base::file::list_directory(directory, files))
            continue;
        for (std::string& path : files) {
            std::uint32_t element = 0;
            const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
            if (utils::scratch_copy_of(name, element) && objects.count(element) > 0)
                keep.push_back(std::move(path));
        }
    }
}

/// `name` less its closing ".aside", which a download gives what it finds in a place of its own, or empty.
std::string_view set_aside(std::string_view name)
{
    constexpr std::string_view tail = ".aside";
    if (name.size() <= tail.size() || name.substr(name.size() - tail.size()) != tail)
        return {};
    return name.substr(0, name.size() - tail.size());
}

/// Removes, whole and without following a link, an entry that a download moved aside.
void remove_set_aside(const std::string& path, csw::logging::logger_iface* logger)
{
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    if (failed)
        OZU_ERROR(logger, "What a download set aside at ", path, " cannot be removed: ", failed.message());
    else
        OZU_DEBUG(logger, "What a download set aside at ", path, " is removed with the scratch files");
}

/// Whether a link takes the place of `directory` or of a folder between it and `root`, or it does not lie below
/// `root`: the sweep went nowhere there.
bool behind_a_link(std::string directory, std::string root)
{
    for (std::string* path : {&directory, &root})
        while (!path->empty() && path->back() == '/')
            path->pop_back();
    if (directory.compare(0, root.size(), root) != 0)
        return true;
    std::error_code failed;
    while (directory.size() > root.size()) {
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(directory, failed)))
            return true;
        const std::size_t slash = directory.rfind('/');
        if (slash == std::string::npos)
            break;
        directory.erase(slash);
    }
    return false;
}

/// Removes what downloads moved aside in the scratch folder `directory` as they began, which the sweep has emptied of
/// its files: what stood at an object's own name ("<handle>.aside") or at its session's folder of symbols
/// ("<session>.aside"), and at an object's symbol file in that folder ("<handle>_rod.aside"). Nothing else of the
/// folder is touched, and no link is followed.
void remove_what_downloads_set_aside(const std::string& directory, csw::logging::logger_iface* logger)
{
    namespace fs = std::filesystem;
    std::vector<std::string> entries;
    if (!csw::base::file::list_directory_entries(directory, entries))
        return;
    for (const std::string& path : entries) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (const std::string_view place = set_aside(name);
            utils::all_digits(place) || utils::names_a_session_directory(place)) {
            remove_set_aside(path, logger);
            continue;
        }
        std::error_code failed;
        if (!utils::names_a_session_directory(name) || !fs::is_directory(fs::symlink_status(path, failed)))
            continue;
        std::vector<std::string> symbols;
        if (!csw::base::file::list_directory_entries(path, symbols))
            continue;
        for (const std::string& symbol : symbols) {
            if (utils::names_a_symbol_file(set_aside(std::string_view(symbol).substr(symbol.rfind('/') + 1))))
                remove_set_aside(symbol, logger);
        }
    }
}

} // namespace

void FDSyncEngineImpl::register_notification(const csw::base::shared_ptr<notification_interface>& notification)
{
    _notification = notification;
}

void FDSyncEngineImpl::unregister_notification()
{
    _notification.reset();
}

entry_ptr FDSyncEngineImpl::find_entry(const el_id& element) const
{
    const auto session = _sessionMap.find(element.session());
    if (session == _sessionMap.end())
        return nullptr;
    const auto entry = session->second._element_map.find(element._handle);
    return entry == session->second._element_map.end() ? nullptr : entry->second;
}

bool FDSyncEngineImpl::get_content_location(const el_id& element, std::string& location)
{
    return copy_field(find_entry(element), &fd_entry::_location, location);
}

bool FDSyncEngineImpl::get_content_length(const el_id& element, std::uint64_t& length)
{
    return copy_field(find_entry(element), &fd_entry::_content_length, length);
}

bool FDSyncEngineImpl::get_transfer_length(const el_id& element, std::uint64_t& length)
{
    return copy_field(find_entry(element), &fd_entry::_transfer_length, length);
}

bool FDSyncEngineImpl::get_content_type(const el_id& element, std::string& type)
{
    return copy_field(find_entry(element), &fd_entry::_type, type);
}

bool FDSyncEngineImpl::get_content_encoding(const el_id& element, std::string& encoding)
{
    return copy_field(find_entry(element), &fd_entry::_encoding, encoding);
}

bool FDSyncEngineImpl::get_md5(const el_id& element, std::string& md5)
{
    return copy_field(find_entry(element), &fd_entry::_md5, md5);
}

bool FDSyncEngineImpl::get_md5_base64(const el_id& element, std::string& md5)
{
    return copy_field(find_entry(element), &fd_entry::_md5_base64encoded, md5);
}

bool FDSyncEngineImpl::get_fec_info(const el_id& element, fec_info& info)
{
    return copy_field(find_entry(element), &fd_entry::_fec_info, info);
}

bool FDSyncEngineImpl::get_alternate_location_1(const el_id& element, std::vector<alternate_location>& locations)
{
    return copy_list(find_entry(element), &fd_entry::_alternate_location_1, locations);
}

bool FDSyncEngineImpl::get_alternate_location_2(const el_id& element, std::vector<alternate_location>& locations)
{
    return copy_list(find_entry(element), &fd_entry::_alternate_location_2, locations);
}

bool FDSyncEngineImpl::get_base_url_1(const el_id& element, std::vector<std::string>& urls)
{
    return copy_list(find_entry(element), &fd_entry::_base_url_1, urls);
}

bool FDSyncEngineImpl::get_base_url_2(const el_id& element, std::vector<std::string>& urls)
{
    return copy_list(find_entry(element), &fd_entry::_base_url_2, urls);
}

bool FDSyncEngineImpl::get_etag(const el_id& element, std::string& etag)
{
    const entry_ptr entry = find_entry(element);
    if (!entry)
        return false;
    etag = entry->_etag;
    OZU_DEBUG(_logger, "found file Etag", etag);
    return !etag.empty();
}

bool FDSyncEngineImpl::get_expiry_time(const el_id& element, std::uint32_t& seconds)
{
    const entry_ptr entry = find_entry(element);
    if (!entry)
        return false;
    // Within 32 bits, whatever an FDT or a stored table gave.
    seconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(entry->_expiry_time.seconds, 0, UINT32_MAX));
    return true;
}

void FDSyncEngineImpl::set_ozu_handle(std::uint32_t handle)
{
    if (handle > _handle_counter) {
        _handle_counter = handle;
        return;
    }
    OZU_DEBUG(_logger, "ozu_handle is not updated old_handle : ", _handle_counter, "new handle : ", handle);
}

bool FDSyncEngineImpl::update_uri(const el_id& element)
{
    // The first session, in their order, that holds an entry of the handle.
    const auto [first, last] = _sessions_by_handle.equal_range(element._handle);
    const auto named = std::min_element(first, last, [](const auto& a, const auto& b) { return a.second < b.second; });
    if (named == last)
        return false;
    const auto session = _sessionMap.find(named->second);
    if (session == _sessionMap.end())
        return false;
    const auto found = session->second._element_map.find(element._handle);
    if (found == session->second._element_map.end())
        return false;
    el_id& stored = found->second->_elid;
    stored._temp_uri = element._temp_uri;
    stored._temp_fd = element._temp_fd;
    stored._final_uri = element._final_uri;
    stored._final_fd = element._final_fd;
    session->second._fd_entry_list.touch(*found->second);
    mark_changed(session->first); // written with the next change
    OZU_INFO(_logger, "updated temp uri", stored._temp_uri, "fd:", stored._temp_fd);
    OZU_INFO(_logger, "updated final uri", stored._final_uri, "fd:", stored._final_fd);
    return true;
}

void FDSyncEngineImpl::purge_scratch_files(const std::vector<el_id>& running)
{
    OZU_DEBUG(_logger, "received mount point update");
    const std::string scratch = ozu::OzuParamsManager::getInstance()->getScratchSpacePath();
    // A scratch path that names a storage root itself, or leads out of it, would sweep the apps' files, the stores or
    // the folder's lock file, and one that names a store's folder that store: nothing is swept there.
    if (const std::string_view why = ozu::ozu_utils::whyScratchIsNotCleared(scratch); !why.empty()) {
        OZU_ERROR(_logger, "Not sweeping the scratch space at a mount point change: its path \"", scratch, "\" ", why);
        return;
    }
    // The kept names and the walk take one look at the registry: a card that comes back meanwhile is not walked with
    // its symbols unlisted, but purged by its own notice.
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    std::vector<std::string> keep;
    std::unordered_set<std::uint32_t> objects;
    const auto keep_files_of = [&](const el_id& element) {
        OZU_DEBUG(_logger, "el_id: ", element, "mount point type ", element._mount_point_type, "mount point name ",
                  element._mount_point);
        objects.insert(element._handle);
        const std::string directory =
            csw::base::file::map_path(scratch, element._mount_point_type, element._mount_point, mounts);
        if (directory.empty())
            return; // descriptors, or a mount that has gone: nothing of it is listed
        const std::string symbols = utils::symbol_file_path(element, directory + "/");
        OZU_DEBUG(_logger, "files in data base ", symbols, "mount point type ", element._mount_point_type,
                  "mount point name ", element._mount_point);
        keep.push_back(symbols);
        // The decoded object waits here until its receiver moves it.
        keep.push_back(directory + "/" + std::to_string(element._handle));
    };
    for (const auto& [key, session] : _sessionMap) {
        OZU_DEBUG(_logger, "session ");
        for (const auto& [handle, entry] : session._element_map)
            keep_files_of(entry->_elid);
    }
    for (const el_id& element : running)
        keep_files_of(element);
    // The internal storage's scratch folder holds the same files as a card's, for the captures stored there, and is
    // swept with the same list.
    const std::vector<scratch_folder> folders = scratch_folders(scratch, mounts);
    keep_copies(folders, objects, keep);
    csw::base::file::remove_unlisted_files_in(folders.front().directory, keep);
    csw::base::file::remove_unlisted_files(scratch, keep, mounts);
    // The sweep empties the folders that downloads set aside, and spares every folder: theirs go here, where it went.
    for (const auto& [directory, root] : folders) {
        if (!directory.empty() && !behind_a_link(directory, root))
            remove_what_downloads_set_aside(directory, _logger);
    }
}

} // namespace fdc::se

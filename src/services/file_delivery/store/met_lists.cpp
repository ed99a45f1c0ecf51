#include "foundation/common/csw/file.h"
#include "foundation/common/utils/string_constants.h"
#include "services/file_delivery/store/met.h"
#include "transport/flute_client/interface/fdc_utils.h"

namespace ozu {
namespace {

using csw::base::scope_lock;

/// The element's own location, complete, and its last path. Another service's element may hold the same path.
void locate(captured_file_entry& entry, const element_info_entry& element)
{
    entry.storage_location = met::listed_location(element);
    if (!element.paths.empty())
        entry.uri = element.paths.back();
}

/// The entry of the app's list for one of its files, with the mode of its link. A lent file is listed where the app's
/// copy lies, in the final file that the app lent for it, its own where it took the bytes of another app's download,
/// with the size found there: the table counts such a file as empty. A lent copy that is gone, whose path names another
/// file than the one lent, or that the app holds in no file of its own, has no location and no size; the one that
/// names another file sets `another_file`. `lent` tells whether the app's copy lies in files that it lent: listed as a
/// lent file, even where the element lies on another storage.
captured_file_entry captured_of(const element_info_entry& element, std::uint32_t mode, const std::string& app,
                                bool lent, bool& another_file)
{
    another_file = false;
    captured_file_entry entry;
    entry.service_id = element.service_id;
    entry.content_type = element.content_type;
    entry.md5 = element.calculated_md5;
    entry.cache_control = element.cache_control;
    entry.file_size = element.file_size;
    entry.mode = mode;
    entry.element = element.eid;
    locate(entry, element);
    entry.mount_point_info = lent ? csw::base::file::MOUNT_DESCRIPTOR : element._mount_point_info;
    if (!lent)
        return entry;
    const lent_copy copy = element.lent_copy_of(app);
    another_file = copy.names_another_file;
    entry.storage_location = copy.location;
    entry.file_size = copy.size;
    if (!copy.location.empty())
        entry.lent_file = element.apps.at(app)._lent_file;
    return entry;
}

/// The line of a lent file that is left out, its path naming another file than the one that the app lent.
void left_out(csw::logging::logger_iface* logger, const element_info_entry& element, const std::string& app)
{
    OZU_ERROR(logger, "The lent copy of object ", element.eid.first_toi(), " of ", app,
              " is left out: the path that it was lent with names another file now");
}

/// Whether the app's link to the element holds a copy no more: one that went with its lent pair, or that it deleted
/// from the file system alone. A table stored by an earlier build may hold such a link in the background.
bool left_out_as_gone(csw::logging::logger_iface* logger, const element_info_entry& element, const std::string& app)
{
    const auto link = element.apps.find(app);
    if (link == element.apps.end() || link->second._file_status == FILE_STATUS_IN_USE)
        return false;
    OZU_ERROR(logger, "The copy of object ", element.eid.first_toi(), " of ", app, " is left out: it is gone");
    return true;
}

} // namespace

std::string met::listed_location(const element_info_entry& element)
{
    return csw::base::file::map_path(element.storage_location, element.eid._mount_point_type, element.eid._mount_point);
}

std::vector<captured_file_entry> met::get_captured_file_list(const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_ERROR(_logger, "get_captured_file_list::met", _element_table.size());
    std::vector<captured_file_entry> files;
    // The app's elements in the background alone, in table order.
    for (const element_list::iterator& stored : listed(_background, app)) {
        const element_info_entry& element = stored->entry;
        if (element.content_type == envelope_content_type ||
            !isFileDownloadModeIsBackGroundForGivenAppInstance(app, element) || left_out_as_gone(_logger, element, app))
            continue;
        std::uint32_t mode = 0;
        getFileDownloadModeForGivenAPP(app, element, mode);
        bool another_file = false;
        captured_file_entry entry = captured_of(element, mode, app, holds_lent_copy(element, app), another_file);
        // Told nothing of: its notice finds it gone as well.
        if (another_file) {
            left_out(_logger, element, app);
            continue;
        }
        if (entry.storage_location.empty() && entry.mount_point_info == csw::base::file::MOUNT_DESCRIPTOR) {
            if (const auto link = element.apps.find(app);
                link != element.apps.end() && !link->second._lent_file.known())
                OZU_ERROR(_logger, "get_captured_file_list the app's lent copy of object ", element.eid.first_toi(),
                          " is left out: its link holds no identity of a file that the app lent");
            else
                OZU_ERROR(_logger, "get_captured_file_list the app's lent copy of object ", element.eid.first_toi(),
                          " is gone");
            continue;
        }
        OZU_DEBUG(_logger, "get_captured_file_list _element_table[i].eid.get_mount_point_type() is ",
                  element.eid._mount_point_type);
        OZU_DEBUG(_logger, "get_captured_file_list _element_table[i].eid.get_mount_point() is ",
                  element.eid._mount_point);
        OZU_DEBUG(_logger, "get_captured_file_list tmp_obj.storage_location is ", entry.storage_location);
        files.push_back(std::move(entry));
    }
    OZU_ERROR(_logger, "size of vector for file_captured ", files.size());
    return files;
}

std::vector<captured_file_entry> met::take_captured_files_on_path(const std::string& app, std::int32_t service_id,
                                                                  const std::string& path)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "take_captured_files_on_path::met service ", service_id, " path ", path);
    std::vector<captured_file_entry> files;
    bool moved = false;
    // The elements are found before any is changed: the write at the end may number them anew.
    for (const element_list::iterator& stored : background_on_path(app, service_id, path)) {
        element_info_entry& element = stored->entry;
        if (element.paths.empty() || !fdc::utils::paths_overlap(path, element.paths.back()) ||
            !isFileDownloadModeIsBackGroundForGivenAppInstance(app, element))
            continue;
        // A copy that is gone is counted as listed, as its going counts it now: its next pass captures it again.
        if (element.content_type != envelope_content_type && !left_out_as_gone(_logger, element, app)) {
            bool another_file = false;
            captured_file_entry entry =
                captured_of(element, DOWNLOAD_MODE_BACKGROUND, app, holds_lent_copy(element, app), another_file);
            // Left as it is, in the background: nothing of it is told.
            if (another_file) {
                left_out(_logger, element, app);
                continue;
            }
            files.push_back(std::move(entry));
        }
        moved |= setFileDownloadModeForGivenAPP(app, element, listed_mode(element, app));
    }
    if (moved)
        persist_data();
    return files;
}

void met::return_captured_files(const std::string& app, std::int32_t service_id,
                                const std::vector<captured_file_entry>& taken)
{
    const scope_lock lock(_mutex);
    bool moved = false;
    // Each entry names the element that the take listed: a newer version captured on the same path since is another
    // element, its link told already. A link goes back only while it is as the take left it. A lent file whose notice
    // has gone out stays awaiting the app's acknowledgement: handed back, it would be listed and told again. A link
    // whose copy is gone since, kept by a deletion from the file system alone or marked as a lent copy that went with
    // its pair, stays as it is: handed back, it would be listed, and the lent one not captured again.
    for (const captured_file_entry& file : taken) {
        const element_list::iterator found = find_identifier(file.element);
        if (found == _element_table.end() || found->entry.service_id != service_id)
            continue;
        element_info_entry& element = found->entry;
        const auto link = element.apps.find(app);
        const std::uint32_t listed = listed_mode(element, app);
        if (link == element.apps.end() || link->second._download_mode != listed ||
            link->second._file_status != FILE_STATUS_IN_USE || (listed != DOWNLOAD_MODE_FOREGROUND && file.told))
            continue;
        moved |= setFileDownloadModeForGivenAPP(app, element, DOWNLOAD_MODE_BACKGROUND);
    }
    if (moved)
        persist_data();
}

std::vector<captured_file_entry> met::get_all_downloaded_files(const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "get_all_downloaded_files::met", _element_table.size());
    std::vector<captured_file_entry> files;
    captured_file_entry entry;
    each_of_app(app, [&](const stored_element& stored) {
        const element_info_entry& element = stored.entry;
        const auto linked = element.apps.find(app);
        if (linked == element.apps.end())
            return;
        entry.mode = linked->second._download_mode;
        entry.mount_point_info = element._mount_point_info;
        entry.mount_point = element._mount_point;
        locate(entry, element);
        files.push_back(entry);
    });
    OZU_ERROR(_logger, "size of vector for file_captured ", files.size());
    return files;
}

std::map<std::string, std::uint32_t> met::get_background_downloaded_file(const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_ERROR(_logger, "get_background_downloaded_file");
    std::map<std::string, std::uint32_t> files;
    for (const element_list::iterator& stored : listed(_background, app)) {
        if (!isFileDownloadModeIsBackGroundForGivenAppInstance(app, stored->entry))
            continue;
        OZU_ERROR(_logger, "get_background_downloaded_file  : mode is background");
        files.emplace(stored->entry.storage_location, stored->entry._mount_point_info);
    }
    return files;
}

std::map<std::string, std::uint32_t> met::get_background_downloaded_file(std::int32_t service_id,
                                                                         const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_ERROR(_logger, "get_background_downloaded_file for a specific service");
    std::map<std::string, std::uint32_t> files;
    // The app's elements in the background of that service alone, through their index by the service.
    for (const element_list::iterator& stored : background_on_path(app, service_id, "")) {
        if (isFileDownloadModeIsBackGroundForGivenAppInstance(app, stored->entry))
            files.emplace(stored->entry.storage_location, stored->entry._mount_point_info);
    }
    return files;
}

} // namespace ozu

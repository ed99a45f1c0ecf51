#include "services/file_delivery/store/storage_manager.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

namespace ozu {
namespace {

namespace file = csw::base::file;

bool is_descriptor_storage(const stored_file_record& record)
{
    return record.eid._mount_point_type == file::MOUNT_DESCRIPTOR;
}

/// The size of the lent file open as `fd`; none where it names no open file.
std::optional<std::uint64_t> size_of_descriptor(std::int32_t fd)
{
    struct stat status
    {};
    if (fd <= 0 || ::fstat(fd, &status) != 0 || status.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace

storage_manager::storage_manager(csw::base::shared_ptr<met> table)
    : _logger(csw::logging::get_logger(log_tag::ozu_fdm)), _element_table(std::move(table))
{}

void storage_manager::set_fdcs_proxy(std::weak_ptr<fdcs_proxy_interface> proxy)
{
    const csw::base::scope_lock lock(_proxy_mutex);
    _fdcs_proxy = std::move(proxy);
}

void storage_manager::set_storage_root(const std::string& root)
{
    _storage_root = root;
}

bool storage_manager::has_room_for_file(std::uint64_t size)
{
    const std::uint64_t usage = _element_table->getStorageUsage();
    const std::uint64_t quota = _element_table->getStorageQuota();
    return usage <= quota && size <= quota - usage;
}

std::uint64_t storage_manager::get_file_size(const std::string& path)
{
    std::uint64_t bytes = 0;
    return file::size(path, &bytes) == 0 ? bytes : 0;
}

std::int32_t storage_manager::store_file(const std::vector<stored_file_record>& records, const std::string& location,
                                         std::string& stored_path, std::uint64_t& excess, std::uint64_t& file_size,
                                         std::int32_t download_mode, std::int32_t service_id,
                                         const std::string& content_type, const std::string& calculated_md5,
                                         const cache_control_t* cache_control, const std::string& app)
{
    OZU_DEBUG(_logger, "store_file() service_id ", service_id, " location ", location, " aApplicationInstanceID ", app);
    OZU_DEBUG(_logger, "store_file() _element_table address", _element_table.get());
    OZU_DEBUG(_logger, "size of file info list: ", records.size());
    if (records.empty())
        return STORE_NOT_STORED;
    const stored_file_record& first = records.front();
    const bool descriptor = is_descriptor_storage(first);
    if (!descriptor && file::escapes_root(first.relative_path)) {
        OZU_ERROR(_logger, "store_file() refused the storage path ", first.relative_path, " of ", first.file_uri);
        return STORE_MOVE_FAILED;
    }
    const std::string relative = _storage_root + "/" + first.relative_path;
    const std::string target =
        descriptor ? std::string() : file::map_path(relative, first.eid._mount_point_type, first.eid._mount_point);
    const auto mode = static_cast<std::uint32_t>(download_mode);

    // From the look-up until its entry is in the table, the file at `target` is the store's: no sweep of unlisted
    // files takes it, nor does the going of an element that names it.
    const met::store_in_flight in_flight(*_element_table, descriptor ? std::string() : relative,
                                         first.eid._mount_point_type, first.eid._mount_point);
    element_info_entry stored;
    // Only a copy on the capture's own storage is one: another storage's may go with its card, another app's lent
    // files with that app.
    if (_element_table->get_element_for(first.eid, first.file_uri, calculated_md5, std::nullopt, stored)) {
        OZU_DEBUG(_logger, "store_file() There is element for the given path ", first.file_uri,
                  " Associating the APP to the element");
        std::uint64_t moved = 0;
        const std::optional<std::int32_t> linked =
            link_to_stored(records, stored, location, {relative, target}, mode, service_id, content_type,
                           calculated_md5, app, file_size, moved);
        if (!linked) {
            // The element's last app let it go since the look-up; the file that it named stayed for this store, which
            // records it anew.
            OZU_INFO(_logger, "store_file() the element of ", first.file_uri, " went before ", app,
                     " was linked to it: the file is recorded anew");
            record_files(records, descriptor ? stored_path : relative, file_size, download_mode, service_id,
                         content_type, calculated_md5, cache_control, app,
                         descriptor ? 0 : count_of_file_recorded_anew(target, content_type, app, moved));
        }
        if (!descriptor && linked.value_or(STORE_DONE) == STORE_DONE)
            stored_path = target;
        return linked.value_or(STORE_DONE);
    }

    OZU_DEBUG(_logger, "store_file() There is no element for the same given path and same md5sum ", location);
    std::string storage_location = stored_path;
    // The move's count, taken with the rename under the counts' lock: a removal by count never meets the new file
    // under the count of the one it replaced.
    const std::uint64_t placed = descriptor ? 0 : _element_table->next_placement();
    if (!descriptor) {
        OZU_ERROR(_logger, "Background file download mode is = ", download_mode);
        excess = 0;
        const std::uint64_t size = get_file_size(location);
        file_size = size;
        if (size == 0)
            return STORE_NOT_STORED;
        if (_element_table->getStorageQuota() != 0 && !has_room_for_file(size)) {
            const std::uint64_t usage = _element_table->getStorageUsage();
            excess = usage + size - _element_table->getStorageQuota();
            OZU_ERROR(_logger, "Failed to store file due to storage quota file size=", size, "usage= ", usage);
            return STORE_NOT_STORED;
        }
        if (placed == 0)
            return uncounted_move(target);
        if (!copyFiles(location, target, [&] { count_move(target, content_type, app, placed); }))
            return STORE_MOVE_FAILED;
        storage_location = relative;
    } else {
        // Nothing is measured in descriptor storage: the table counts such a file as empty.
        file_size = 0;
    }
    record_files(records, storage_location, file_size, download_mode, service_id, content_type, calculated_md5,
                 cache_control, app, placed);
    if (!descriptor)
        stored_path = target;
    return STORE_DONE;
}

std::optional<std::int32_t> storage_manager::link_to_stored(
    const std::vector<stored_file_record>& records, const element_info_entry& stored, const std::string& location,
    const place& into, std::uint32_t mode, std::int32_t service_id, const std::string& content_type,
    const std::string& calculated_md5, const std::string& app, std::uint64_t& file_size, std::uint64_t& moved)
{
    const stored_file_record& first = records.front();
    const std::string& target = into.target;
    if (is_descriptor_storage(first)) {
        // Each app's copy lies in its own lent files, which its notices name, also after a restart: its link records
        // the file that its descriptor names, which the path that it sent must go on naming.
        file_size = 0;
        const auto lent = lent_file_identity::of_descriptor(first.eid._final_fd);
        const bool linked =
            first.eid._final_uri == stored.eid._final_uri && first.eid._temp_uri == stored.eid._temp_uri
                ? _element_table->link_lent_files(stored, app, mode, lent)
                : _element_table->link_with_own_files(stored, app, mode, first.eid._temp_uri, first.eid._final_uri,
                                                      lent, size_of_descriptor(first.eid._final_fd), calculated_md5);
        return linked ? std::optional<std::int32_t>(STORE_DONE) : std::nullopt;
    }
    OZU_DEBUG(_logger, "store_file() location of the file in scratch space is ", location);
    const std::uint64_t size = get_file_size(location);
    if (size == 0) {
        // An earlier capture moved the file into place already, unless it has gone since.
        if (!ozu_utils::fileExists(target)) {
            OZU_ERROR(_logger, "store_file() neither the scratch file ", location, " nor the stored file ", target,
                      " is there");
            return STORE_NOT_STORED;
        }
        OZU_DEBUG(_logger, "store_file() The size of the scratch space file is zero, it means the copy has already "
                           "made from scratch space . So the existing file has to be sent");
        // Another version may have moved into the place since: the file there is that one's.
        element_info_entry last;
        file_size = _element_table->last_at_place(stored.eid, last) ? last.file_size : stored.file_size;
        // The move into the place replaced the app's older version of a path there, as its own copy would have: its
        // link to that element goes, or the app would hold both, and its notice of this one would be judged by the
        // older link. Only an element known not to be its place's file goes, so that a newer version stored over
        // this one since stays. A store that counts its moves lets go of an older version by its counted deletion.
        if (!counts_moves_of(content_type)) {
            for (const stored_file_record& record : records)
                let_go_of_older_version(record.file_uri, service_id, into.relative, record.eid, app, &stored.eid, true);
        }
    } else {
        OZU_DEBUG(_logger, "store_file() The size of the scratch space file is not zero, it means the copy has to be "
                           "made from scratch space ");
        // A copy over the place's file is a new one there, which an earlier deletion by the same app must leave: its
        // link to the element cannot tell the two, nor can the link to an older element of a path, which the copy
        // replaces below. Another app's first copy is the same element's, and an earlier deletion by that app, of a
        // link that it holds elsewhere, must still let go of that one. Judged before the move, so that the count is
        // taken with the rename, under the lock of the counts: a removal judged by the place's count never finds this
        // copy there with the count of the file that it replaced.
        const bool counted = counts_moves_of(content_type) &&
                             (stored.apps.count(app) != 0 || holds_older_version(records, service_id, app));
        const std::uint64_t placed = _element_table->next_placement();
        if (placed == 0)
            return uncounted_move(target);
        if (!copyFiles(location, target,
                       counted ? std::function<void()>([&] { count_move(target, content_type, app, placed); })
                               : nullptr)) {
            OZU_ERROR(_logger, "store_file() failed to copy file from location  ", location, " to path ", target);
            return STORE_MOVE_FAILED;
        }
        moved = placed;
        // The element is the file of its place again, over any other version stored there since.
        _element_table->placed_again(stored, placed);
        // The copy is a new version of the app's paths, as one stored anew is: the app's link to an older element of
        // a path goes, or it would hold that one too, and a deletion of the path would leave one of the two.
        for (const stored_file_record& record : records)
            let_go_of_older_version(record.file_uri, service_id, into.relative, record.eid, app, &stored.eid);
        file_size = size;
    }
    if (_element_table->associateTheGivenAPPWithGivenElement(stored, app, mode)) {
        if (size != 0)
            _element_table->count_file_again(stored);
        return STORE_DONE;
    }
    if (!ozu_utils::fileExists(target)) {
        OZU_ERROR(_logger, "store_file() the element of ", first.file_uri, " went with its file ", target, " before ",
                  app, " was linked to it");
        return STORE_NOT_STORED;
    }
    return std::nullopt;
}

std::uint64_t storage_manager::count_of_file_recorded_anew(const std::string& target, const std::string& content_type,
                                                           const std::string& app, std::uint64_t moved)
{
    if (moved != 0) {
        // The copy is this app's alone now: its count is the place's, as a later start takes it up from the record.
        count_move(target, content_type, app, moved);
        return moved;
    }
    // No copy was made: the file there is that of an earlier move, by whose count the place is known.
    if (counts_moves_of(content_type)) {
        const csw::base::scope_lock lock(_sequence_mutex);
        if (const auto found = _sequences.find(target); found != _sequences.end() && found->second.last != 0)
            return found->second.last;
    }
    return _element_table->next_placement();
}

std::int32_t storage_manager::uncounted_move(const std::string& target)
{
    OZU_ERROR(_logger, "store_file() did not move a file to ", target,
              ": no count of the move could be stored, which a later start would give again");
    return STORE_MOVE_FAILED;
}

bool storage_manager::holds_older_version(const std::vector<stored_file_record>& records, std::int32_t service_id,
                                          const std::string& app)
{
    element_info_entry linked;
    return std::any_of(records.begin(), records.end(), [&](const stored_file_record& record) {
        return _element_table->find_linked_element(record.file_uri, service_id, app, linked);
    });
}

void storage_manager::count_move(const std::string& target, const std::string& content_type, const std::string& app,
                                 std::uint64_t placed)
{
    if (!counts_moves_of(content_type))
        return;
    const csw::base::scope_lock lock(_sequence_mutex);
    counted_place& place = _sequences[target];
    place.last = placed;
    place.moves_by_app[app] = place.last;
}

void storage_manager::take_up_counts()
{
    take_up(_element_table->place_counts_of(envelope_content_type), true);
}

void storage_manager::take_up_counts_read_late()
{
    // A count looked at before this life's first change would miss those of a stored table that the change reads: it
    // is read first, where it can have changed since a read failed.
    _element_table->read_unread_table_for_look();
    if (_element_table->late_reads() == _late_reads_taken_up.load())
        return;
    // Another look at a count waits here until the counts of the read are taken up, not only claimed.
    const csw::base::scope_lock lock(_take_up_mutex);
    const std::uint64_t reads = _element_table->late_reads();
    if (reads == _late_reads_taken_up.load())
        return;
    // This life's own moves stand over the counts read late: their places' records are this life's.
    take_up(_element_table->place_counts_of(envelope_content_type), false);
    _late_reads_taken_up = reads;
}

void storage_manager::take_up(std::vector<met::place_move> places, bool over_held)
{
    const csw::base::scope_lock lock(_sequence_mutex);
    // An app linked to the file that the last move put in a place, and to no older element of it, is taken to have
    // moved it: its deletion of an older file there, told before, is then late for a link that cannot tell the two
    // apart, and leaves it, as in the life that moved it. One that still holds an older element was linked to the
    // newer one without a move of its own, and its deletion of the older one lets go of that one, as in that life.
    for (met::place_move& place : places) {
        if (!over_held && _sequences.count(place.path) != 0)
            continue;
        counted_place& counted = _sequences[place.path];
        counted.last = place.placed;
        for (std::string& app : place.apps)
            counted.moves_by_app[std::move(app)] = place.placed;
    }
}

bool storage_manager::counts_moves_of(const std::string& content_type) const
{
    // Counted where a deletion may come late: that of a file that the table does not record, and that of an envelope,
    // which its reader deletes once it has read it, after a newer capture may have been stored here.
    return !_element_table->is_fd_table() || content_type == envelope_content_type;
}

void storage_manager::record_files(const std::vector<stored_file_record>& records, const std::string& stored_path,
                                   std::uint64_t file_size, std::int32_t download_mode, std::int32_t service_id,
                                   const std::string& content_type, const std::string& calculated_md5,
                                   const cache_control_t* cache_control, const std::string& app, std::uint64_t placed)
{
    if (!table_records(content_type))
        return;
    const stored_file_record& first = records.front();
    // The object's paths are written to the table's file once, before its capture is told.
    const met::batch writes(*_element_table);
    for (const stored_file_record& record : records) {
        if (!is_descriptor_storage(record))
            let_go_of_older_version(record.file_uri, service_id, stored_path, record.eid, app);
        add_element_params params;
        params.path = record.file_uri;
        params.eid = record.eid;
        params.storage_location = stored_path;
        params.file_size = file_size;
        params.download_mode = static_cast<std::uint32_t>(download_mode);
        params.service_id = service_id;
        params.content_type = content_type;
        params.calculated_md5 = calculated_md5;
        if (cache_control)
            params.cache_control = *cache_control;
        params.app_instance_id = app;
        params.mount_point_info = first.eid._mount_point_type;
        params.mount_point = first.eid._mount_point;
        if (is_descriptor_storage(record))
            params.lent_file = lent_file_identity::of_descriptor(record.eid._final_fd);
        params.placed = placed;
        _element_table->add_element(params);
    }
}

bool storage_manager::table_records(const std::string& content_type) const
{
    return _element_table->is_fd_table() || content_type == envelope_content_type;
}

std::uint64_t storage_manager::stored_sequence(const std::string& path)
{
    take_up_counts_read_late();
    const csw::base::scope_lock lock(_sequence_mutex);
    const auto found = _sequences.find(path);
    return found == _sequences.end() ? 0 : found->second.last;
}

std::uint64_t storage_manager::last_move_by(const std::string& path, const std::string& app)
{
    take_up_counts_read_late();
    const csw::base::scope_lock lock(_sequence_mutex);
    const auto found = _sequences.find(path);
    if (found == _sequences.end())
        return 0;
    const auto move = found->second.moves_by_app.find(app);
    return move == found->second.moves_by_app.end() ? 0 : move->second;
}

void storage_manager::forget_sequence(const std::string& path)
{
    const csw::base::scope_lock lock(_sequence_mutex);
    _sequences.erase(path);
}

void storage_manager::forget_stored_sequence(const std::string& path, std::uint64_t sequence)
{
    const csw::base::scope_lock lock(_sequence_mutex);
    const auto found = _sequences.find(path);
    if (found != _sequences.end() && found->second.last == sequence)
        _sequences.erase(found);
}

std::uint64_t storage_manager::remove_counted_file(const std::string& path, std::uint64_t sequence, bool& removed)
{
    take_up_counts_read_late();
    // An unlink, under the lock that a move into place holds across its rename and count alone: a rename aside would
    // need a name that no capture into the place's folders can take, and one outside them may lie on another file
    // system.
    const csw::base::scope_lock lock(_sequence_mutex);
    removed = false;
    const auto found = _sequences.find(path);
    const std::uint64_t last = found == _sequences.end() ? 0 : found->second.last;
    if (last == 0 || last != sequence)
        return last;
    removed = file::remove(path) == 0;
    _sequences.erase(found);
    return last;
}

bool storage_manager::copyFiles(const std::string& source, const std::string& destination,
                                const std::function<void()>& placed)
{
    std::string directory;
    file::get_parent_directory(destination, directory);
    const bool known = _created_directories.count(directory) != 0;
    const std::string internal = file::map_path("", file::MOUNT_INTERNAL);
    const bool own = !internal.empty() && destination.compare(0, internal.size(), internal) == 0;
    if (!known) {
        // The root of received files and its folders in the internal storage are this store's own: whatever took the
        // place of one (a file, a FIFO, a link out of the storage) is moved aside with a line, so that a start on such
        // a data folder stores again. On an app's mount a file in a folder's place is the user's, and the copy fails.
        // A received file of another path that lies where a folder belongs is an app's, and stays.
        if (const std::string in_place = own ? app_file_in_folder_place(directory, internal) : std::string();
            !in_place.empty()) {
            OZU_ERROR(_logger, "FDM::copyFiles the stored file ", in_place, " takes the place of a folder of ",
                      destination, ": it stays, and the copy is aborted");
            return false;
        }
        if (!(own ? file::prepare_folders_of(destination, internal, directory) : file::create_directory(directory))) {
            OZU_ERROR(_logger, "FDM::copyFiles unable to create destination directory ", directory, "copy aborted");
            return false;
        }
        _created_directories.insert(directory);
    }
    // So is the place of the file itself: a folder there, which no rename replaces, is moved aside, unless it holds a
    // file that an element in use names, an app's, which stays.
    std::error_code unseen;
    if (own && std::filesystem::is_directory(std::filesystem::symlink_status(destination, unseen))) {
        if (holds_file_in_use(destination)) {
            OZU_ERROR(_logger, "FDM::copyFiles the folder ", destination, " holds a stored file in use: it stays, and ",
                      "the copy is aborted");
            return false;
        }
        // The move aside replaces what stands at the aside name, which may be a received file of its own.
        const std::string aside = destination + ".aside";
        if (_element_table->names_file_in_use(aside) || holds_file_in_use(aside)) {
            OZU_ERROR(_logger, "FDM::copyFiles the folder ", destination,
                      " cannot be moved aside over the stored file ", aside,
                      " in use: it stays, and the copy is aborted");
            return false;
        }
        file::clear_place(destination, file::place_kind::file);
    }
    // The rename replaces a file at the destination, which stays until the move has succeeded.
    OZU_DEBUG(_logger, "FDM:Unlinking file");
    bool moved = false;
    {
        const csw::base::scope_lock counts(_sequence_mutex);
        moved = file::rename(source, destination) == 0;
        if (!moved && known && file::create_directory(directory)) {
            // The directory may have been removed since it was created.
            moved = file::rename(source, destination) == 0;
        }
        if (moved && placed)
            placed();
    }
    if (!moved && known) {
        // Something took the place of a folder that this life made (a file in the root's place): it is freed as a
        // first copy into the folder frees it.
        _created_directories.erase(directory);
        return copyFiles(source, destination, placed);
    }
    if (!moved) {
        OZU_ERROR(_logger, "FDM:copyFiles failed with error code ", file::get_last_error(), " source: ", source,
                  " dest: ", destination);
        return false;
    }
    OZU_DEBUG(_logger, "FDM:Unlinked file");
    OZU_DEBUG(_logger, "FDM:renamed file");
    OZU_DEBUG(_logger, "FDM::copyFiles successfully moved", source, " to ", destination);
    return true;
}

bool storage_manager::holds_file_in_use(const std::string& folder)
{
    std::vector<std::string> files;
    file::list_directory_recursive(folder, files);
    return std::any_of(files.begin(), files.end(),
                       [this](const std::string& path) { return _element_table->names_file_in_use(path); });
}

std::string storage_manager::app_file_in_folder_place(const std::string& directory, const std::string& top)
{
    std::string place = directory;
    while (place.size() > top.size()) {
        if (file::look_at(place).what == file::file_state::kind::regular && _element_table->names_file_in_use(place))
            return place;
        std::string parent;
        file::get_parent_directory(place, parent);
        if (parent.size() >= place.size())
            break;
        place = std::move(parent);
    }
    return {};
}

std::int32_t storage_manager::storeFile(const std::string& app, std::int32_t service_id, const std::string& path,
                                        const std::string& md5, const TempFilePair& source,
                                        const TempFilePair& destination, const element_info& element)
{
    OZU_DEBUG(_logger, "storeFile() service_id ", service_id, " aApplicationInstanceID ", app, " path", path);
    OZU_DEBUG(_logger, "storeFile() _element_table address", _element_table.get());
    if (element._mount_point_type == file::MOUNT_DESCRIPTOR) {
        const std::int32_t begun = begin_storing_into(app, service_id, path, md5, source, destination, element);
        if (begun != STORE_DONE)
            return begun;
        const std::int32_t copied = copy_descriptor_pair(source, destination);
        if (copied != STORE_DONE)
            return copied;
        end_storing_into(app, service_id, path, md5, destination, element);
        return STORE_DONE;
    }
    element_info_entry stored;
    // The element of the app's own service, where two services carry the file: the one that its FDTs find.
    if (!_element_table->get_element_for(element, path, md5, service_id, stored)) {
        OZU_DEBUG(_logger, "storeFile() There is no element for the same given path and same md5sum ", path);
        return STORE_NOT_STORED;
    }
    OZU_DEBUG(_logger, "storeFile() There is element for the given path ", path, " Associating the APP to the element");
    // The element's last app may have let it go since the look-up, its file with it.
    if (!_element_table->associateTheGivenAPPWithGivenElement(stored, app, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)) {
        OZU_ERROR(_logger, "storeFile() the element of ", path, " went before ", app, " was linked to it");
        return STORE_NOT_STORED;
    }
    return STORE_DONE;
}

std::int32_t storage_manager::begin_storing_into(const std::string& app, std::int32_t service_id,
                                                 const std::string& path, const std::string& md5,
                                                 const TempFilePair& source, const TempFilePair& destination,
                                                 const element_info& element)
{
    element_info_entry stored;
    // The element of the app's own service, where two services carry the file: the one that its FDTs find; of the
    // storage that the copy goes to.
    if (!_element_table->get_element_for(element, path, md5, service_id, stored)) {
        OZU_DEBUG(_logger, "storeFile() There is no element for the same given path and same md5sum ", path);
        return STORE_NOT_STORED;
    }
    // Descriptor 0 is nobody's lent file, though it is open: a pair that names it names no file, as one from a store
    // that keeps its files at a path.
    for (const FileUriDescPair* pair : {&source.undecodedTempFile, &source.finalTempFile,
                                        &destination.undecodedTempFile, &destination.finalTempFile}) {
        if (pair->fileDescriptor <= 0 || ::fcntl(static_cast<int>(pair->fileDescriptor), F_GETFD) == -1) {
            OZU_ERROR(_logger, " FD open failed for fd: ", pair->fileDescriptor);
            return STORE_OPEN_FAILED;
        }
    }
    OZU_DEBUG(_logger, "storeFile() There is element for the given path ", path, " Associating the APP to the element");
    // What the pair held for the app before goes once the copy is about to overwrite it: a copy refused before it
    // writes leaves the app's link to the older file, which the pair still holds whole.
    _element_table->let_go_of_links_into(stored, app, destination.finalTempFile.fileUri);
    return STORE_DONE;
}

void storage_manager::end_storing_into(const std::string& app, std::int32_t service_id, const std::string& path,
                                       const std::string& md5, const TempFilePair& destination,
                                       const element_info& element)
{
    // Told, not yet acknowledged: a stop before the app's answer leaves the file to be told again, of the app's own
    // copy where it has one.
    const auto lent = lent_file_identity::of_descriptor(destination.finalTempFile.fileDescriptor);
    const std::optional<std::uint64_t> copy_size = size_of_descriptor(destination.finalTempFile.fileDescriptor);
    element_info_entry stored;
    if (_element_table->get_element_for(element, path, md5, service_id, stored) &&
        _element_table->link_with_own_files(stored, app, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED,
                                            destination.undecodedTempFile.fileUri, destination.finalTempFile.fileUri,
                                            lent, copy_size, md5))
        return;
    // The element's last app let it go since the look-up; the copy is whole in the app's own pair all the same, which
    // the app keeps as an element of its own.
    OZU_INFO(_logger, "storeFile() the element of ", path, " went before ", app,
             " was linked to it: its copy is recorded as its own");
    record_own_copy(app, service_id, path, md5, destination, element, lent, copy_size);
}

void storage_manager::record_own_copy(const std::string& app, std::int32_t service_id, const std::string& path,
                                      const std::string& md5, const TempFilePair& destination,
                                      const element_info& element, const lent_file_identity& lent,
                                      std::optional<std::uint64_t> copy_size)
{
    add_element_params params;
    params.path = path;
    params.eid = element;
    params.eid._temp_uri = destination.undecodedTempFile.fileUri;
    params.eid._temp_fd = static_cast<std::int32_t>(destination.undecodedTempFile.fileDescriptor);
    params.eid._final_uri = destination.finalTempFile.fileUri;
    params.eid._final_fd = static_cast<std::int32_t>(destination.finalTempFile.fileDescriptor);
    // The table counts a lent file as empty; the link keeps the copy's size and digest, against which a later notice
    // checks it.
    params.download_mode = DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
    params.service_id = service_id;
    params.calculated_md5 = md5;
    params.app_instance_id = app;
    params.mount_point_info = element._mount_point_type;
    params.mount_point = element._mount_point;
    params.lent_file = lent;
    const met::batch writes(*_element_table);
    _element_table->add_element(params);
    element_info_entry recorded;
    recorded.eid = params.eid;
    _element_table->link_with_own_files(recorded, app, params.download_mode, params.eid._temp_uri,
                                        params.eid._final_uri, lent, copy_size, md5);
}

std::int32_t storage_manager::copy_descriptor_pair(const TempFilePair& source, const TempFilePair& destination)
{
    // By position from the start: another copy of the same download, or any reader of the source, may move the offset
    // that the source's descriptions share.
    for (const auto& [from, to] : {std::pair{&source.undecodedTempFile, &destination.undecodedTempFile},
                                   std::pair{&source.finalTempFile, &destination.finalTempFile}}) {
        if (!ozu_utils::copyDescriptor(static_cast<std::int32_t>(from->fileDescriptor),
                                       static_cast<std::int32_t>(to->fileDescriptor))) {
            OZU_ERROR(_logger, "storeFile() failed to copy file from location  ", from->fileDescriptor, " to path ",
                      to->fileDescriptor);
            return STORE_MOVE_FAILED;
        }
    }
    return STORE_DONE;
}

bool storage_manager::deleteTheGivenFile(const std::string& path, const std::string& app, const bool& remove_from_table)
{
    OZU_DEBUG(_logger, "FDM:deleteTheGivenFile() invoked for FilePath ", path, " aAPPInstanceID ", app,
              "aRemoveElementFromMETFlag as ", remove_from_table);
    std::string location;
    const bool removed = _element_table && _element_table->delete_element(path, location, app, remove_from_table);
    OZU_DEBUG(_logger, "FDM:deleteTheGivenFile() leaving");
    return removed;
}

void storage_manager::let_go_of_older_versions(const element_info_entry& linked, const std::string& app)
{
    for (const std::string& path : linked.paths)
        let_go_of_older_version(path, linked.service_id, linked.storage_location, linked.eid, app, &linked.eid, true);
}

bool storage_manager::let_go_of_older_version(const std::string& path, std::int32_t service_id,
                                              const std::string& new_location, const element_info& storage,
                                              const std::string& app, const element_info* keep, bool superseded_only)
{
    OZU_DEBUG(_logger, "let_go_of_older_version() invoked with path ", path, " aServiceID ", service_id,
              "aNewDestinationLocation ", new_location, "aApplicationInstanceID ", app);
    // The app may hold more than one older element of the path, as after a link to another app's copy: each goes.
    // Each turn takes the app off one element, so the turns are as many as the elements of the path it held.
    bool held = false;
    while (let_go_of_one_older_version(path, service_id, new_location, storage, app, keep, superseded_only))
        held = true;
    return held;
}

bool storage_manager::let_go_of_one_older_version(const std::string& path, std::int32_t service_id,
                                                  const std::string& new_location, const element_info& storage,
                                                  const std::string& app, const element_info* keep,
                                                  bool superseded_only)
{
    element_info_entry old;
    const met::older_version outcome =
        _element_table->let_go_of_older_version(path, service_id, app, storage, old, keep, superseded_only);
    if (outcome != met::older_version::erased) {
        OZU_DEBUG(_logger, "No element of the app's own left to replace for ", path);
        return outcome != met::older_version::none;
    }
    OZU_DEBUG(_logger, "The element is deleted from the met table and not the file ", " element path ", path);
    // Where the new version took the older one's place, there is nothing left for the delivery client to forget.
    const std::string old_file = met::get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(old);
    const std::string new_file = file::map_path(new_location, storage._mount_point_type, storage._mount_point);
    if (old_file == new_file)
        return true;
    OZU_DEBUG(_logger, "The old location ", old_file, " and new location ", new_file, " are different");
    std::shared_ptr<fdcs_proxy_interface> proxy;
    {
        const csw::base::scope_lock lock(_proxy_mutex);
        proxy = _fdcs_proxy.lock();
    }
    if (!proxy) {
        OZU_ERROR(_logger, "fdcs_proxy is NULL : Cannot delete file element");
        return true;
    }
    OZU_ERROR(_logger, "delete file element");
    proxy->delete_file(old.eid);
    return true;
}

void storage_manager::forget_stored_files()
{
    _element_table->forget_every_element();
}

std::set<std::int32_t> storage_manager::stored_services()
{
    return _element_table->stored_services();
}

bool storage_manager::holds_unread_table()
{
    return _element_table->holds_unread_table();
}

bool storage_manager::read_unread_table()
{
    return _element_table->read_unread_table();
}

std::vector<dropped_link> storage_manager::keep_links_on_app_storages(std::map<std::string, app_storage> storages)
{
    return _element_table->keep_links_on_app_storages(std::move(storages));
}

void storage_manager::note_app_storage(const std::string& app, const app_storage& storage)
{
    _element_table->note_app_storage(app, storage);
}

void storage_manager::on_links_dropped(std::function<void(std::vector<dropped_link>)> told)
{
    _element_table->on_links_dropped(std::move(told));
}

void storage_manager::update_mount_point()
{
    _element_table->update_mount_point();
}

void storage_manager::renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                                        const std::map<std::int32_t, std::string>& ids)
{
    _element_table->renumber_services(handles, ids);
}

std::map<std::int32_t, std::string> storage_manager::stored_service_ids()
{
    return _element_table->stored_service_ids();
}

void storage_manager::set_service_lookup(service_lookup lookup)
{
    _element_table->set_service_lookup(std::move(lookup));
}

void storage_manager::on_ids_apart(std::function<void(std::set<std::string>)> told)
{
    _element_table->on_ids_apart(std::move(told));
}

void storage_manager::bind_apart(const std::string& id, std::int32_t service)
{
    _element_table->bind_apart(id, service);
}

void storage_manager::rebind_waiting(std::int32_t key, std::int32_t handle)
{
    _element_table->rebind_waiting(key, handle);
}

csw::base::shared_ptr<storage_manager> create_storage(std::uint32_t storage_kind)
{
    auto table = std::make_shared<met>(false);
    auto manager = std::make_shared<storage_manager>(table);
    const bool file_delivery = storage_kind == STORAGE_KIND_FILE_DELIVERY;
    const std::string root = file_delivery ? "FDRoot" : storage_kind == STORAGE_KIND_DASH ? "DashRoot" : "";
    table->setDirectoryPathForStoringPersistanceFile(root);
    table->setFileDeliveryStorage(file_delivery);
    table->setPersistenceEnabled(file_delivery);
    manager->set_storage_root(root);
    if (!root.empty()) {
        // A start finds the root of its received files free for them: whatever took its place is moved aside, with a
        // line, rather than fail every copy of the life.
        const std::string internal = file::map_path("", file::MOUNT_INTERNAL);
        file::clear_folder_places(file::map_path(root, file::MOUNT_INTERNAL), internal);
    }
    table->load_met_from_file();
    manager->take_up_counts();
    return manager;
}

} // namespace ozu

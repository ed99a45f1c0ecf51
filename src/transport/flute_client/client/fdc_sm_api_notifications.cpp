#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/flute_client/client/fdc_own_pair_copy.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

// What the layers below report, relayed to the monitors and captures that it concerns.

namespace fdc::sm {
namespace {

/// A descriptor of the file at `location`, for a copy to read, or -1. Only a file is read: a link there would hand
/// another store, or an application's pair, what it leads to outside the scratch space, and a FIFO would hold the loop
/// until something writes it.
int open_download(const std::string& location)
{
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status
    {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        csw::base::file::close_fd(fd);
        return -1;
    }
    return fd;
}

/// A descriptor of its own of a download's final file, for a copy to read: of the file at `location`, or, for a
/// download into descriptors, of its final descriptor. -1 where none can be had.
int source_of(bool into_descriptors, const std::string& location, std::int32_t final_fd)
{
    if (!into_descriptors)
        return open_download(location);
    return final_fd > 0 ? csw::base::file::duplicate_fd(final_fd) : -1;
}

/// The guard of the lender of the capture's pair on the copy into it, if it gives one.
std::shared_ptr<const pair_writes> lender_guard(const fdc_interface::callback_ptr& callback)
{
    return callback ? callback->pair_guard() : nullptr;
}

/// Names the capture's own pair in the element that it is told of.
void name_own_files(const el_id& own, el_id& told)
{
    told._temp_uri = own._temp_uri;
    told._temp_fd = own._temp_fd;
    told._final_uri = own._final_uri;
    told._final_fd = own._final_fd;
}

} // namespace

void ff_notification_impl::capture_complete(const std::string& location, std::uint64_t size,
                                            const std::string& content_type, const std::string& content_encoding,
                                            const std::string& calculated_md5, const el_id& element, bool repaired,
                                            std::uint32_t last_esi)
{
    _api->handle_capture_complete(location, size, content_type, content_encoding, calculated_md5, element, repaired,
                                  last_esi);
}

void ff_notification_impl::content_description_update(const el_id& element, std::uint64_t object_size,
                                                      std::uint64_t symbol_size)
{
    _api->handle_content_description_update(element, object_size, symbol_size);
}

void ff_notification_impl::error(std::uint32_t code, const el_id& element, bool repaired)
{
    _api->handle_capture_error(code, element, repaired);
}

void ff_notification_impl::decodingStarted(const el_id& element)
{
    _api->handle_decoding_started(element);
}

void se_notification_impl::file_available(const std::string& location, std::uint64_t content_length, std::uint32_t flag,
                                          const std::string& content_type, const el_id& element)
{
    _api->handle_file_available(location, content_length, flag, content_type, element);
}

void se_notification_impl::file_removed(const std::string& /*location*/, const el_id& element, bool force,
                                        std::uint32_t reason)
{
    _api->handle_file_removed(element, force, reason);
}

void se_notification_impl::fdt_expiry(const std::string& location, const el_id& element)
{
    _api->handle_fdt_expiry(location, element);
}

void se_notification_impl::cleanup_inactive_sessions(const std::vector<se::inactive_session>& sessions)
{
    _api->handle_cleanup_inactive_sessions(sessions);
}

void se_notification_impl::monitor_error(std::uint32_t code, const session_id& session)
{
    _api->handle_monitor_error(code, session, 0, 0, "APP CB monitor-error for session:");
}

void flute_notification_impl::flute_error(std::uint32_t code, const session_id& session, std::uint64_t toi)
{
    _api->handle_monitor_error(code, session, static_cast<std::uint32_t>(session.tsi), static_cast<std::uint32_t>(toi),
                               "handle_flute_error for session:");
}

void api_impl::handle_file_available(const std::string& location, std::uint64_t length, std::uint32_t flag,
                                     const std::string& content_type, const el_id& element)
{
    if (element_waits(element)) {
        _waiting.push(monitors_told(element, location),
                      [=] { handle_file_available(location, length, flag, content_type, element); });
        return;
    }
    for (const std::uint32_t handle : monitors_of(element.session())) {
        const auto monitor = _monitors.find(handle);
        if (monitor == _monitors.end() || !utils::paths_overlap(monitor->second._node, location))
            continue;
        // Each monitor in its own turn: a store that waits for a held completion does not hold back another's.
        if (wait_behind({{}, {store_of(monitor->second._callback)}, {handle}, {}},
                        [=] { file_available_to(handle, location, length, flag, content_type, element); }))
            continue;
        file_available_to(handle, location, length, flag, content_type, element);
    }
}

void api_impl::file_available_to(std::uint32_t handle, const std::string& location, std::uint64_t length,
                                 std::uint32_t flag, const std::string& content_type, const el_id& element)
{
    const auto monitor = _monitors.find(handle);
    if (monitor == _monitors.end())
        return;
    const callback_ptr callback = monitor->second._callback;
    const bool informed = monitor->second._fdt_informed;
    // This also hands a running download the element's new TOIs and window.
    const bool registered = _capture_layer->refresh_registered_element(element);
    if (registered && informed) {
        OZU_DEBUG(_logger, "### Already have registered fec agent for el_id: ", element, " and fdt already informed ");
    } else {
        OZU_INFO(_logger, "handle_file_available for el_id: ", element, " leaf_node ", location, " _content_type ",
                 content_type);
        callback->monitor_callback(location, length, flag, content_type, element, handle);
        if (const auto still = _monitors.find(handle); still != _monitors.end())
            still->second._fdt_informed = true;
    }
    csw::logging::log_event(common::file_available_event(location, element));
}

void api_impl::handle_file_removed(const el_id& element, bool force, std::uint32_t reason)
{
    if (wait_behind({{element._handle}, stores_told_of(element), {}, {}},
                    [=] { handle_file_removed(element, force, reason); }))
        return;
    // No carousel carries the file once its FDT has expired, whether its download goes to repair now or resolves what
    // it has and may not be cancelled: begun again, it would have to be repaired whole.
    if (reason == se::cancel_reason::fdt_expiry)
        for (const auto& [handle, capture] : captures_of(element))
            if (capture._downloading)
                _captures.at(handle)._in_repair = true;
    if (!force && !_capture_layer->handle_cancel(element)) {
        OZU_INFO(_logger, "el_id: ", element, " is in the process of downloading. no need to delete");
        return;
    }
    OZU_INFO(_logger, "el_id: ", element, " can be deleted");
    const auto matching = captures_of(element);
    if (reason == se::cancel_reason::dropped) {
        for (const auto& [handle, capture] : matching) {
            report_capture_error(handle, capture, error_code::file_gone, false);
            _sync_engine->delete_fdt_entry(element);
        }
    }
    _capture_layer->cancel(element, reason);
    if (reason != se::cancel_reason::dropped)
        return;
    // The entry has left the FDT, so no download of it resumes: told as an expiry too, which now finds it uncaptured
    // and deletes the symbols that it left on a storage that went.
    _capture_layer->cancel(element, ff::FDT_EXPIRY);
    for (const auto& [handle, capture] : matching)
        forget_capture(handle);
}

void api_impl::handle_fdt_expiry(const std::string& location, const el_id& element)
{
    if (element_waits(element)) {
        _waiting.push(monitors_told(element, location), [=] { handle_fdt_expiry(location, element); });
        return;
    }
    OZU_ERROR(_logger, "entering APP CB fdt expired for el_id: ", element);
    for (const std::uint32_t handle : monitors_of(element.session())) {
        const auto monitor = _monitors.find(handle);
        if (monitor == _monitors.end())
            continue;
        OZU_INFO(_logger, "handle_fdt_expiry session matched for el_id: ", element);
        if (!utils::paths_overlap(monitor->second._node, location))
            continue;
        OZU_INFO(_logger, "handle_fdt_expiry leaf node matched for el_id: ", element, "handle ", handle);
        const auto tell = [this, handle, element] {
            if (const auto still = _monitors.find(handle); still != _monitors.end())
                still->second._callback->fdt_expired(handle, element);
        };
        if (!wait_behind({{}, {store_of(monitor->second._callback)}, {handle}, {}}, tell))
            tell();
    }
}

void api_impl::handle_cleanup_inactive_sessions(const std::vector<se::inactive_session>& sessions)
{
    // The held element's symbols stay until its captures are told.
    const bool of_held = std::any_of(sessions.begin(), sessions.end(),
                                     [&](const se::inactive_session& each) { return of_held_session(each.session); });
    if (of_held) {
        _waiting.push({}, [=] { handle_cleanup_inactive_sessions(sessions); });
        return;
    }
    OZU_DEBUG(_logger, "Handling cleanup for inactive sessions");
    const std::string scratch = ozu::OzuParamsManager::getInstance()->getScratchSpacePath();
    for (const se::inactive_session& dropped : sessions) {
        // The captures of one session may have stored on several mounts, whatever mount its first monitor named.
        for (const std::string& root : csw::base::file::map_on_every_storage(scratch)) {
            if (root.empty())
                continue; // an empty path would be the file system's root
            const std::string directory = root + "/" + utils::session_directory_name(dropped.session);
            std::vector<std::string> files;
            if (!csw::base::file::list_directory_recursive(directory, files) || files.empty())
                continue;
            ozu::ozu_utils::clearDirectory(directory);
            OZU_DEBUG(_logger, "Directory ", directory, " has been removed");
        }
    }
}

void api_impl::handle_monitor_error(std::uint32_t code, const session_id& session, std::uint32_t tsi, std::uint32_t toi,
                                    const char* text)
{
    // One line for the session's error, however many monitors it reaches: a flood of errors of a session that many
    // applications monitor costs a line each, not one a monitor.
    bool logged = false;
    for (const std::uint32_t handle : monitors_of(session)) {
        const auto monitor = _monitors.find(handle);
        if (monitor == _monitors.end())
            continue;
        if (!std::exchange(logged, true))
            OZU_ERROR(_logger, text, session, " error:", code);
        const auto tell = [this, handle, code, tsi, toi] {
            const auto still = _monitors.find(handle);
            if (still == _monitors.end())
                return;
            still->second._callback->error(code, handle, false, tsi, toi);
        };
        if (!wait_behind({{}, {store_of(monitor->second._callback)}, {handle}, {}}, tell))
            tell();
    }
}

void api_impl::handle_capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                                       const std::string& content_encoding, const std::string& calculated_md5,
                                       const el_id& element, bool repaired, std::uint32_t last_esi)
{
    // While a completion is held, one that may need copies of its own waits for it (one is held at a time): any
    // with more than one capture. A lone capture is told of the file that it downloaded itself.
    const auto replay = [=] {
        handle_capture_complete(location, size, content_type, content_encoding, calculated_md5, element, repaired,
                                last_esi);
    };
    concerns keys{{element._handle}, stores_told_of(element), {}, {}};
    if (!_replaying && ((_held && keys.stores.size() > 1) || must_wait(keys))) {
        _waiting.push(std::move(keys), replay);
        return;
    }
    auto done = std::make_unique<completion>(completion{location,
                                                        size,
                                                        content_type,
                                                        content_encoding,
                                                        calculated_md5,
                                                        element,
                                                        repaired,
                                                        last_esi,
                                                        captures_of(element),
                                                        {},
                                                        {},
                                                        0,
                                                        false});
    const auto& matching = done->matching;
    // A download into the scratch space is told to its captures there as it was, and copied into the pair of each
    // capture into descriptors.
    const auto downloader = std::find_if(matching.begin(), matching.end(), [](const auto& entry) {
        return entry.second._downloading && entry.second._mount_type == csw::base::file::MOUNT_DESCRIPTOR &&
               !entry.second._scratch_download;
    });
    const bool into_descriptors = downloader != matching.end();
    // A report that names other numbers than the downloading capture lent is a late one, of a download that has
    // started again since into another pair: it touches no capture, and the running download goes on.
    if (into_descriptors && (element._temp_fd != downloader->second._el_id._temp_fd ||
                             element._final_fd != downloader->second._el_id._final_fd)) {
        OZU_INFO(_logger, "el_id: ", element, " completed into descriptors ", element._temp_fd, " and ",
                 element._final_fd, ", which the running download does not write: dropped");
        return;
    }
    // One into a pair while no capture into descriptors is left downloading is late as well: the pair's capture went
    // while its report was on its way, and its numbers are no longer lent to this download. The capture left downloads
    // on its own since, and is told of its own files when that ends.
    if (!into_descriptors && !matching.empty() && element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR) {
        OZU_INFO(_logger, "el_id: ", element, " completed into descriptors ", element._temp_fd, " and ",
                 element._final_fd, ", which no capture that is left lent: dropped");
        return;
    }
    // Every copy is begun before any capture is told, in the order they came: a told capture's receiver moves the
    // scratch file away, and a copy reads the download's file through a descriptor of its own, opened now.
    const completed_download download{location, element, size, into_descriptors};
    for (const auto& [handle, capture] : matching) {
        // Each capture is told of its own files, never of those of the capture that downloaded into descriptors.
        told_capture& own = done->ready.emplace_back(told_capture{element, location, false, nullptr, nullptr});
        // A capture into descriptors that shared a download gets a copy in its own pair; one to a path the scratch
        // file that its store's captures on its storage share.
        if (capture._mount_type != csw::base::file::MOUNT_DESCRIPTOR)
            own.copied = scratch_file_for(handle, capture, download, done->files, own.told, own.at, own.copy);
        else if (into_descriptors)
            own.copied = take_own_copy(element, size, capture, own);
        else
            own.copied = copy_from_scratch(location, size, capture, own);
    }
    if (!into_descriptors)
        name_told_download(*done);
    // A lent pair is its application's once that is told, and it may write the pair again at once: the copies that
    // read the download's pair, and those into the captures' own pairs, end before anyone is told.
    done->into_descriptors = into_descriptors;
    if (into_descriptors)
        done->copying = static_cast<std::size_t>(
            std::count_if(done->files.begin(), done->files.end(), [](const store_file& file) { return file.pending; }));
    done->copying += static_cast<std::size_t>(
        std::count_if(done->ready.begin(), done->ready.end(), [](const told_capture& own) { return own.into_pair; }));
    if (done->copying != 0) {
        hold_completion(std::move(done));
        return;
    }
    tell_completion(*done);
}

void api_impl::name_told_download(completion& done)
{
    // The element's own name is where a later download of it writes, for a capture that comes before the receivers
    // told of this one have moved it, as another store's may: the download's own file goes under a name of its own, a
    // copy's name, that its first capture to a path gives it. Every copy has opened the file already.
    const auto taker = std::find_if(done.ready.begin(), done.ready.end(), [&](const told_capture& own) {
        const auto& capture = done.matching[static_cast<std::size_t>(&own - done.ready.data())].second;
        return own.copied && !own.copy && own.at == done.location &&
               capture._mount_type != csw::base::file::MOUNT_DESCRIPTOR;
    });
    if (taker == done.ready.end())
        return;
    const std::string named =
        take_copy_name(done.element._handle, done.matching[static_cast<std::size_t>(taker - done.ready.begin())].first,
                       done.location.substr(0, done.location.rfind('/') + 1), [&](const std::string& at) {
                           if (csw::base::file::rename(done.location, at) == 0)
                               return true;
                           OZU_ERROR(_logger, "the download of el_id: ", done.element, " in ", done.location,
                                     " could not take a name of its own, ", at);
                           return false;
                       });
    if (named.empty()) {
        OZU_ERROR(_logger, "the download of el_id: ", done.element, " in ", done.location, " is told where it is");
        return;
    }
    for (std::size_t index = 0; index < done.ready.size(); ++index) {
        told_capture& own = done.ready[index];
        if (!own.copy && own.at == done.location &&
            done.matching[index].second._mount_type != csw::base::file::MOUNT_DESCRIPTOR)
            own.at = named;
    }
    for (store_file& file : done.files) {
        if (!file.copy && file.at == done.location)
            file.at = named;
    }
}

void api_impl::tell_completion(completion& done)
{
    const el_id& element = done.element;
    // The download's own file under a name of its own, which the capture layer's sweep of the element's files does not
    // know: nobody's once every capture told of it has gone while the notice was held.
    const auto own_file = std::find_if(done.files.begin(), done.files.end(), [&](const store_file& file) {
        return !file.copy && !file.at.empty() && file.at != done.location;
    });
    bool own_file_told = false;
    for (std::size_t index = 0; index < done.matching.size(); ++index) {
        const auto& [handle, capture] = done.matching[index];
        const told_capture& own = done.ready[index];
        // One cancelled, or gone with its storage, while its notice was held asked for nothing more.
        if (_captures.count(handle) == 0)
            continue;
        // A copy into its own pair that failed, or found its source written again, fails it.
        const bool filled = !own.into_pair || own.into_pair->whole();
        if (!filled) {
            OZU_ERROR(_logger, "the download of el_id: ", element,
                      " could not be copied into the files of a capture that shared it: ", capture._el_id._final_uri);
            OZU_ERROR(_logger, "the copy of el_id: ", element, " from descriptors ", element._temp_fd, " and ",
                      element._final_fd, " into ", capture._el_id._temp_fd, " and ", capture._el_id._final_fd,
                      " failed: ", own.into_pair->failure());
        }
        if (!own.copied || !filled) {
            report_capture_error(handle, capture, error_code::capture_failed, done.repaired);
            continue;
        }
        OZU_INFO(_logger, "APP CB capture_complete for el_id: ", element, " location: ", own.at, " size: ", done.size,
                 " last esi: ", done.last_esi, own.copy ? ", a copy that its receiver makes" : "");
        if (own.copy)
            capture._callback->capture_complete_by_copy(own.copy, done.size, done.content_type, done.content_encoding,
                                                        done.calculated_md5, own.told, handle, done.repaired,
                                                        done.last_esi);
        else
            capture._callback->capture_complete(own.at, done.size, done.content_type, done.content_encoding,
                                                done.calculated_md5, own.told, handle, done.repaired, done.last_esi);
        own_file_told = own_file_told || (own_file != done.files.end() && !own.copy && own.at == own_file->at);
        if (!_sync_engine->update_entry(element, application_of(capture._callback)))
            OZU_ERROR(_logger, "unable to update the state of fdt");
        csw::logging::log_event(common::capture_complete_event(element));
    }
    if (own_file != done.files.end() && !own_file_told) {
        OZU_INFO(_logger, "every capture told of el_id: ", element, " in ", own_file->at,
                 " went while its notice was held: the file is removed");
        csw::base::file::remove(own_file->at);
    }
    // Each copy runs once every receiver that shares it waits for it.
    for (const store_file& file : done.files)
        if (file.pending)
            file.pending->start();
    _capture_layer->cancel(element, ff::CANCEL_AFTER_CAPTURE_COMPLETE);
    for (const auto& [handle, capture] : done.matching)
        forget_capture(handle);
}

bool api_impl::take_own_copy(const el_id& downloaded, std::uint64_t size, const capture_entry& capture,
                             told_capture& own) const
{
    const el_id& pair = capture._el_id;
    if (pair._temp_fd == downloaded._temp_fd && pair._final_fd == downloaded._final_fd)
        return true;
    own.into_pair = std::make_shared<own_pair_copy>(lender_guard(capture._callback));
    if (!own.into_pair->add(downloaded._temp_fd, pair._temp_fd) ||
        !own.into_pair->add(downloaded._final_fd, pair._final_fd, size)) {
        OZU_ERROR(_logger, "the download of el_id: ", downloaded,
                  " could not be copied into the files of a capture that shared it: ", pair._final_uri);
        own.into_pair.reset();
        return false;
    }
    name_own_files(pair, own.told);
    return true;
}

bool api_impl::on_storage_of(const capture_entry& capture, const el_id& downloaded)
{
    return csw::base::file::same_storage(capture._el_id._mount_point_type, capture._el_id._mount_point,
                                         downloaded._mount_point_type, downloaded._mount_point);
}

std::string api_impl::take_copy_name(std::uint32_t element, std::uint32_t capture, const std::string& folder,
                                     const std::function<bool(const std::string& path)>& take)
{
    // Something may stand at the capture's name, such as a folder left from an earlier start, where handles repeat:
    // the file then takes a copy's name with a handle that no capture is given, so that no later copy shares it either.
    constexpr int other_names = 2;
    std::string path = folder + utils::scratch_copy_name(element, capture);
    for (int tries = 0; !take(path); ++tries) {
        if (tries == other_names)
            return {};
        path = folder + utils::scratch_copy_name(element, _handle_counter++);
    }
    return path;
}

bool api_impl::scratch_file_for(std::uint32_t handle, const capture_entry& capture, const completed_download& download,
                                std::vector<store_file>& files, el_id& told, std::string& at,
                                std::shared_ptr<scratch_copy>& copy)
{
    const el_id& own = capture._el_id;
    const void* const store = capture._callback ? capture._callback->store() : nullptr;
    auto shared = std::find_if(files.begin(), files.end(), [&](const store_file& file) {
        return file.store == store && csw::base::file::same_storage(file.mount_point_type, file.mount_point,
                                                                    own._mount_point_type, own._mount_point);
    });
    if (shared == files.end()) {
        // Another store's captures would find the download's own file moved by a store that they do not link to.
        const bool original = !download.into_descriptors && on_storage_of(capture, download.element) &&
                              std::all_of(files.begin(), files.end(), [](const store_file& file) { return file.copy; });
        store_file file{store, own._mount_point_type, own._mount_point, download.location, !original, nullptr};
        if (!original) {
            file.pending =
                begin_scratch_copy(source_of(download.into_descriptors, download.location, download.element._final_fd),
                                   download.element, download.size, capture, handle);
            file.at = file.pending ? file.pending->path() : std::string();
        }
        shared = files.insert(files.end(), std::move(file));
    }
    if (shared->at.empty())
        return false;
    at = shared->at;
    copy = shared->pending;
    if (shared->copy) {
        told._mount_point_type = own._mount_point_type;
        told._mount_point = own._mount_point;
        name_own_files(own, told);
    }
    return true;
}

std::shared_ptr<scratch_copy> api_impl::begin_scratch_copy(int source, const el_id& downloaded, std::uint64_t size,
                                                           const capture_entry& capture, std::uint32_t handle)
{
    const el_id& own = capture._el_id;
    // Where a download of its own to this mount would have left the object, for its receiver to move.
    const std::string directory =
        csw::base::file::map_path(ozu::OzuParamsManager::getInstance()->getScratchSpacePath(),
                                  static_cast<csw::base::file::mount_type>(own._mount_point_type), own._mount_point);
    if (source < 0 || directory.empty() || !csw::base::file::create_directory(directory)) {
        if (source >= 0)
            ::close(source);
        OZU_ERROR(_logger, "the download of el_id: ", downloaded, " in ", downloaded._final_uri,
                  " could not be copied for a capture that shared it into ", directory, "/",
                  utils::scratch_copy_name(own._handle, handle));
        return nullptr;
    }
    // A copy takes its capture's name, which no other copy of this or a later completion of the element shares; each
    // name tried reads through a descriptor of its own, which a copy that cannot be begun closes.
    std::shared_ptr<scratch_copy> copy;
    take_copy_name(own._handle, handle, directory + "/", [&](const std::string& path) {
        const int from = csw::base::file::duplicate_fd(source);
        copy = from < 0 ? nullptr : make_scratch_copy(from, size, path);
        if (!copy)
            OZU_ERROR(_logger, "the download of el_id: ", downloaded, " in ", downloaded._final_uri,
                      " could not be copied for a capture that shared it into ", path);
        return copy != nullptr;
    });
    ::close(source);
    return copy;
}

bool api_impl::copy_from_scratch(const std::string& location, std::uint64_t size, const capture_entry& capture,
                                 told_capture& own) const
{
    const el_id& pair = capture._el_id;
    const int from = open_download(location);
    own.into_pair = std::make_shared<own_pair_copy>(lender_guard(capture._callback));
    const bool begun = from >= 0 && own.into_pair->add(from, pair._final_fd, size);
    if (from >= 0)
        ::close(from);
    if (!begun) {
        OZU_ERROR(_logger, "the download of el_id: ", own.told, " at ", location,
                  " could not be copied into the files of a capture that shared it: ", pair._final_uri);
        own.into_pair.reset();
        return false;
    }
    own.told._mount_point_type = pair._mount_point_type;
    own.told._mount_point = pair._mount_point;
    name_own_files(pair, own.told);
    return true;
}

void api_impl::handle_content_description_update(const el_id& element, std::uint64_t object_size,
                                                 std::uint64_t symbol_size)
{
    if (element_waits(element)) {
        _waiting.push(captures_told(element),
                      [=] { handle_content_description_update(element, object_size, symbol_size); });
        return;
    }
    OZU_DEBUG(_logger, "handle_content_description_update for el_id: ", element);
    for (const auto& [handle, capture] : captures_of(element)) {
        const auto tell = [this, handle = handle, element, object_size, symbol_size] {
            const auto still = _captures.find(handle);
            if (still == _captures.end())
                return;
            OZU_INFO(_logger, "APP CB content description update for el_id: ", element, " TSI = ", element._tsi,
                     " TOI = ", element.first_toi(), " object_size = ", object_size, " bytes and symbol_size ",
                     symbol_size, " bytes");
            still->second._callback->content_description_update(element, object_size, symbol_size, handle);
        };
        if (!wait_behind({{}, {store_of(capture._callback)}, {handle}, {}}, tell))
            tell();
    }
}

void api_impl::handle_capture_error(std::uint32_t code, const el_id& element, bool repaired)
{
    if (wait_behind({{element._handle}, stores_told_of(element), {}, {}},
                    [=] { handle_capture_error(code, element, repaired); }))
        return;
    // An object that waits for repair or the next window keeps its captures.
    const bool end = code != error_code::repair_pending;
    // A download taken over from a capture on another storage fails there once that storage has gone: the captures
    // left keep theirs, and it starts again for them.
    const auto matching = captures_of(element);
    const auto holder = std::find_if(matching.begin(), matching.end(), [](const auto& each) {
        return each.second._downloading && each.second._scratch_download;
    });
    if (end && holder != matching.end() && !download_storage_present(holder->second)) {
        OZU_ERROR(_logger, "el_id: ", element, " failed with ", code, " on the storage that went under it");
        restart_lost_download(holder->first);
        return;
    }
    end_captures(element, code, repaired, end, ff::CANCEL_OR_CLEANUP);
}

void api_impl::handle_decoding_started(const el_id& element)
{
    if (element_waits(element)) {
        _waiting.push(captures_told(element), [=] { handle_decoding_started(element); });
        return;
    }
    for (const auto& [handle, capture] : captures_of(element)) {
        const auto tell = [this, handle = handle, element] {
            const auto still = _captures.find(handle);
            if (still == _captures.end())
                return;
            OZU_SOME_LOG(_decoding_lines, _logger, error, "APP CB decoding started for el_id: ", element);
            still->second._callback->decoding_started(handle);
        };
        if (!wait_behind({{}, {store_of(capture._callback)}, {handle}, {}}, tell))
            tell();
    }
}

} // namespace fdc::sm

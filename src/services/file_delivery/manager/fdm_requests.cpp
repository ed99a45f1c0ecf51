// The owner's smaller requests: stored paths, deletions, the element table's clean-up and a request's window.

#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <utility>

namespace ozu {

std::uint32_t mgmnt_pimpl::reset_request(std::uint64_t handle)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_INFO(_logger, "RESET REQUEST CALLED");
    if (!_app_cb)
        return fdm_result::no_owner;
    request_type request;
    if (!_request_table.findByRequestId(handle, request))
        return fdm_result::success;
    OZU_INFO(_logger, "request retrieved");
    OZU_INFO(_logger, "reset broadcast window for handle ", request.capture_handle);
    const std::vector<std::uint32_t> handles{request.capture_handle};
    if (_service_manager)
        _service_manager->getNetworkInterface(_interface_name, _interface_index);
    if (_fdcs_proxy) {
        _fdcs_proxy->broadcast_window_end(handles);
        _fdcs_proxy->broadcast_window_start(handles, _interface_name, _interface_index);
    }
    return fdm_result::success;
}

std::uint32_t mgmnt_pimpl::resolve_path(const std::string& path, std::string& location)
{
    const csw::base::scope_lock lock(_api_lock);
    // Only a copy that is still there: the pair of a lent copy that went is the app's to delete.
    const bool known = _element_table && _element_table->resolve_copy(path, location, _app_instance_id);
    OZU_INFO(_logger, "Resolve Path return Location", location);
    return known ? fdm_result::success : fdm_result::not_resolved;
}

bool mgmnt_pimpl::names_file(const std::string& path, const std::string& location, const std::string& file_system_path)
{
    if (file_system_path == location)
        return true;
    element_info eid;
    return _element_table->get_element_id(path, eid, _app_instance_id) &&
           csw::base::file::map_path(location, eid._mount_point_type, eid._mount_point) == file_system_path;
}

mgmnt_pimpl::delete_outcome mgmnt_pimpl::delete_path(const std::string& path, const std::string& file_system_path,
                                                     std::uint32_t service_id, bool file_system_only, bool reported)
{
    std::string location;
    if (!_element_table || !_element_table->resolve_path(path, location, _app_instance_id)) {
        // The stored table that this life could not read yet may hold this app's record of the path.
        if (file_system_path.empty() && _sm && _sm->holds_unread_table()) {
            OZU_INFO(_logger, "not deleting ", path, ": the stored file element table, which may hold it, ",
                     "cannot be read yet");
            return delete_outcome::not_deleted;
        }
        if (file_system_path.empty())
            return delete_outcome::deleted;
        // This app's record went before its deletion came; another app's may hold the file still, with its count.
        if (_element_table && _element_table->names_file_in_use(file_system_path)) {
            OZU_INFO(_logger, "not removing ", file_system_path, ": another app's record of it holds it");
            return delete_outcome::deleted;
        }
        // The stored table that this life could not read yet may name the file, as this app's or another's.
        if (_sm && _sm->holds_unread_table()) {
            OZU_INFO(_logger, "not removing ", file_system_path, ": the stored file element table, which may name it, ",
                     "cannot be read yet");
            return delete_outcome::not_deleted;
        }
        if (_sm)
            _sm->forget_sequence(file_system_path);
        // A file stored by place alone, as the DASH store's segments, deleted by its owner for the file told: its
        // report has reached the owner, which never answers for it, so its report records and marks go with it.
        if (reported)
            forget_reports_of_place(service_id, path);
        return csw::base::file::remove(file_system_path) == 0 ? delete_outcome::deleted : delete_outcome::not_deleted;
    }
    if (!_element_table->find_element(path, _app_instance_id)) {
        OZU_INFO(_logger, "unable to delete the file from the file system", path);
        return delete_outcome::not_deleted;
    }
    // A caller that names the file it means to delete may be late: the path may have been captured again since, into
    // another file, which is not the caller's to delete. The named file itself is still the caller's: no one else
    // removes it once its owner has let it go.
    if (!file_system_path.empty() && !names_file(path, location, file_system_path)) {
        OZU_INFO(_logger, "not deleting ", path, ": it is stored at ", location, " now, not at ", file_system_path);
        csw::base::file::remove(file_system_path);
        return delete_outcome::superseded;
    }
    OZU_INFO(_logger, "deleting the file from the file system", path);
    if (file_system_only)
        OZU_INFO(_logger, "Not deleting the file from met table since remove_from_file_system_ONLY flag is TRUE");
    else
        OZU_INFO(_logger, "deleting the file from met table since remove_from_file_system_ONLY flag is FALSE ");
    element_info_entry deleted;
    const bool linked = !file_system_only && linked_element_of(service_id, path, deleted);
    _element_table->delete_element(path, static_cast<std::int32_t>(service_id), location, _app_instance_id,
                                   !file_system_only);
    // The app has let go of its link: an app that never answers leaves no mark nor report record of it behind.
    if (linked)
        forget_deleted_link(service_id, deleted, reported);
    return delete_outcome::deleted;
}

void mgmnt_pimpl::forget_deleted_link(std::uint32_t service_id, const element_info_entry& element, bool reported)
{
    const std::uint32_t handle = element.eid._handle;
    for (const std::string& uri : element.paths) {
        _told_files.link_deleted(service_id, uri, handle);
        _lost_versions_under_way.erase({uri, handle});
        // The owner relays the reports of a path in the order they went, each judged by the first record left: a
        // record dropped before its report is relayed would have that report judged by a newer version's. It stays in
        // its place as the report of an element gone, as a link made anew to the same element since is not the one
        // that it told.
        const std::pair<std::string, std::uint32_t> key{uri, service_id};
        if (!reported) {
            if (const auto under_way = _reports_under_way.find(key); under_way != _reports_under_way.end()) {
                for (element_info& record : under_way->second) {
                    if (record._handle == handle)
                        record._handle = no_element;
                }
            }
            continue;
        }
        if (const auto under_way = _reports_under_way.find(key); under_way != _reports_under_way.end()) {
            // The reports of the path that went before the told file's have reached the owner before it, in order.
            auto& elements = under_way->second;
            const auto told = std::find_if(elements.begin(), elements.end(),
                                           [&](const element_info& record) { return record._handle == handle; });
            if (told != elements.end()) {
                elements.erase(elements.begin(), std::next(told));
                _replaced_reports.erase(key);
            }
            if (elements.empty())
                _reports_under_way.erase(under_way);
        }
        if (const auto under_way = _lent_reports_under_way.find(key); under_way != _lent_reports_under_way.end()) {
            auto& elements = under_way->second;
            elements.erase(std::remove_if(elements.begin(), elements.end(),
                                          [&](const element_info& record) { return record._handle == handle; }),
                           elements.end());
            if (elements.empty())
                _lent_reports_under_way.erase(under_way);
        }
    }
}

void mgmnt_pimpl::forget_reports_of_place(std::uint32_t service_id, const std::string& path)
{
    const std::pair<std::string, std::uint32_t> key{path, service_id};
    const auto under_way = _reports_under_way.find(key);
    if (under_way == _reports_under_way.end())
        return;
    for (const element_info& record : under_way->second) {
        if (record._handle == no_element)
            continue;
        _told_files.link_deleted(service_id, path, record._handle);
        _lost_versions_under_way.erase({path, record._handle});
    }
    _reports_under_way.erase(under_way);
    _replaced_reports.erase(key);
}

std::uint32_t mgmnt_pimpl::delete_paths(const std::vector<fdm_path_pair>& paths, std::uint32_t service_id,
                                        bool file_system_only)
{
    const csw::base::scope_lock lock(_api_lock);
    if (!_app_cb)
        return fdm_result::no_owner;
    // Due until the loop runs it: a list meanwhile leaves the files out, under the URI that it names each by too, and
    // by the element that the app holds on the path now, which may take another path, and so another name, meanwhile.
    std::vector<std::string> due_uris;
    std::vector<std::uint32_t> due_elements;
    std::vector<std::optional<element_info>> asked;
    // Where the table holds all that this life stored, a path the app holds nothing on now is known to be empty: a
    // file stored there before the deletion runs is not the one asked for.
    const bool table_read = !_sm || !_sm->holds_unread_table();
    std::vector<bool> held_nothing;
    for (const fdm_path_pair& pair : paths) {
        due_uris.push_back(pair.first);
        element_info_entry element;
        asked.emplace_back();
        const bool held = linked_element_of(service_id, pair.first, element);
        held_nothing.push_back(!held && table_read);
        if (!held)
            continue;
        asked.back() = element.eid;
        due_elements.push_back(element.eid._handle);
        if (std::string& listed = element.paths.back(); listed != pair.first)
            due_uris.push_back(std::move(listed));
    }
    for (const std::string& uri : due_uris)
        ++_deletions_due[{service_id, uri}];
    for (const std::uint32_t element : due_elements)
        ++_elements_due[{service_id, element}];
    post_due_at_end([paths, due = due_names{due_uris, due_elements, asked, held_nothing}, service_id,
                     file_system_only](mgmnt_pimpl& manager, bool tell_owner) {
        manager.handle_due_delete(paths, due, service_id, file_system_only, tell_owner);
    });
    return fdm_result::success;
}

std::string mgmnt_pimpl::listed_uri(std::uint32_t service_id, const std::string& path)
{
    const csw::base::scope_lock lock(_api_lock);
    return last_path_of(service_id, path);
}

std::string mgmnt_pimpl::last_path_of(std::uint32_t service_id, const std::string& path)
{
    element_info_entry element;
    return linked_element_of(service_id, path, element) ? element.paths.back() : std::string();
}

bool mgmnt_pimpl::linked_element_of(std::uint32_t service_id, const std::string& path, element_info_entry& element)
{
    return _element_table &&
           _element_table->find_linked_element(path, static_cast<std::int32_t>(service_id), _app_instance_id,
                                               element) &&
           !element.paths.empty();
}

void mgmnt_pimpl::post_due_at_end(std::function<void(mgmnt_pimpl&, bool tell_owner)> work)
{
    const std::uint64_t key = ++_last_due_at_end;
    _due_at_end.emplace(key, std::move(work));
    _inbox.post(&mgmnt_pimpl::run_due_at_end, key);
}

void mgmnt_pimpl::run_due_at_end(std::uint64_t key)
{
    const csw::base::scope_lock lock(_api_lock);
    const auto due = _due_at_end.find(key);
    if (due == _due_at_end.end())
        return;
    const auto work = std::move(due->second);
    _due_at_end.erase(due);
    work(*this, true);
}

void mgmnt_pimpl::run_all_due_at_end()
{
    const csw::base::scope_lock lock(_api_lock);
    while (!_due_at_end.empty()) {
        const auto work = std::move(_due_at_end.begin()->second);
        _due_at_end.erase(_due_at_end.begin());
        work(*this, false);
    }
}

namespace {

/// Counts one deletion less under `key`.
template <class Key>
void forget_one(std::map<Key, std::size_t>& counts, const Key& key)
{
    const auto due = counts.find(key);
    if (due != counts.end() && --due->second == 0)
        counts.erase(due);
}

} // namespace

void mgmnt_pimpl::handle_due_delete(const std::vector<fdm_path_pair>& paths, const due_names& due,
                                    std::uint32_t service_id, bool file_system_only, bool tell_owner)
{
    const csw::base::scope_lock lock(_api_lock);
    for (const std::string& uri : due.uris)
        forget_one(_deletions_due, {service_id, uri});
    for (const std::uint32_t element : due.elements)
        forget_one(_elements_due, {service_id, element});
    // The file that the app asked to delete may have been replaced in its place since, or stored on a path where the
    // app held nothing then, by a capture whose report went after the deletion was asked for and tells the app of the
    // newer file: that one is not the app's to lose. The path stays, and is told as not deleted.
    std::vector<fdm_path_pair> still;
    for (std::size_t at = 0; at < paths.size(); ++at) {
        element_info_entry now;
        const bool replaced =
            at < due.asked.size() && due.asked[at] && !links_element(*due.asked[at], paths[at].first, service_id) &&
            linked_element_of(service_id, paths[at].first, now) && now.eid._handle != due.asked[at]->_handle;
        const bool stored_since =
            at < due.held_nothing.size() && due.held_nothing[at] && linked_element_of(service_id, paths[at].first, now);
        if (replaced || stored_since) {
            OZU_INFO(_logger, "not deleting ", paths[at].first, " el_id: ", now.eid._handle,
                     ": it was captured again since the deletion was asked for");
            if (tell_owner && _app_cb)
                _app_cb->file_download_error(service_id, paths[at].first, 0, fdm_reason_not_deleted, false);
            continue;
        }
        still.push_back(paths[at]);
    }
    if (!still.empty())
        handle_delete(still, service_id, file_system_only, tell_owner);
}

void mgmnt_pimpl::leave_out_due_deletions(std::vector<captured_file_entry>& files)
{
    if (_deletions_due.empty())
        return;
    std::map<std::uint32_t, std::vector<captured_file_entry>> handed_back;
    std::vector<captured_file_entry> kept;
    for (captured_file_entry& file : files) {
        const auto service = static_cast<std::uint32_t>(file.service_id);
        if (_deletions_due.count({service, file.uri}) == 0 &&
            _elements_due.count({service, file.element._handle}) == 0) {
            kept.push_back(std::move(file));
            continue;
        }
        OZU_INFO(_logger, "The file ", file.uri, " is not listed: its deletion is due");
        handed_back[service].push_back(std::move(file));
    }
    files = std::move(kept);
    for (auto& [service, of_service] : handed_back)
        post_due_at_end([service_id = service, of_files = std::move(of_service)](mgmnt_pimpl& manager, bool) {
            manager.return_captured_files(service_id, of_files);
        });
}

bool mgmnt_pimpl::deletion_due(const element_info_entry& element) const
{
    if (_deletions_due.empty())
        return false;
    const auto service = static_cast<std::uint32_t>(element.service_id);
    return _elements_due.count({service, element.eid._handle}) != 0 ||
           std::any_of(element.paths.begin(), element.paths.end(), [&](const std::string& path) {
               return _deletions_due.count({service, path}) != 0;
           });
}

std::uint32_t mgmnt_pimpl::delete_stored_path(const fdm_path_pair& path, std::uint64_t sequence,
                                              std::uint32_t service_id)
{
    const csw::base::scope_lock lock(_api_lock);
    if (!_app_cb)
        return fdm_result::no_owner;
    if (const auto told = _envelopes_unread.find(path.second);
        told != _envelopes_unread.end() && told->second.sequence == sequence)
        _envelopes_unread.erase(told);
    // In order with the owner's other deletions, and run at the manager's end should it go first.
    post_due_at_end([path, sequence, service_id](mgmnt_pimpl& manager, bool tell_owner) {
        manager.handle_delete_stored(path, sequence, service_id, tell_owner);
    });
    return fdm_result::success;
}

void mgmnt_pimpl::handle_delete_stored(const fdm_path_pair& path, std::uint64_t sequence, std::uint32_t service_id,
                                       bool tell_owner)
{
    const csw::base::scope_lock lock(_api_lock);
    // A deletion is a change, which reads a stored table that this life has not read yet, as its write would: first,
    // so that the counts that it is judged by are those of the table.
    if (sequence != 0 && _sm)
        _sm->read_unread_table();
    // The deletion was asked for the file told with `sequence`; a capture into the same place since has put another
    // file there, which is not the caller's to delete.
    const std::uint64_t now = sequence != 0 && _sm ? _sm->stored_sequence(path.second) : 0;
    if (now != 0 && now != sequence) {
        // Where this app has moved a copy there since, its link cannot tell the two files apart, and the deletion is
        // dropped. Where only other apps' copies came, this app's link is still of the file it was told of: the
        // deletion lets go of that link alone, which leaves the file to the others' links and to any element stored
        // over it since; nor is a file named that this app's link no longer names.
        std::string location;
        if (_sm->last_move_by(path.second, _app_instance_id) > sequence || !_element_table ||
            !_element_table->resolve_path(path.first, location, _app_instance_id) ||
            !names_file(path.first, location, path.second)) {
            OZU_INFO(_logger, "not deleting ", path.second, ": it was captured again since the deletion was asked for");
        } else {
            OZU_INFO(_logger, "letting go of ", path.second, " for this app alone: other apps captured it since");
            handle_delete({path}, service_id, false, tell_owner, true);
        }
    } else {
        handle_delete({path}, service_id, false, tell_owner, true);
    }
    // The count goes with its file: the next capture into the place counts anew. While another app's record still
    // holds the file, the count stays that file's: a late deletion of an earlier file of the place, which this one may
    // pass when it runs at this manager's end, is still told apart from it. Once no record holds the file, the count
    // goes with whichever deletion comes last, a late one too, where the later file's own deletion ran first.
    if (now != 0 && _sm && !(_element_table && _element_table->names_file_in_use(path.second)))
        _sm->forget_stored_sequence(path.second, now);
}

void mgmnt_pimpl::note_told_envelope(const fdm_path_pair& path, std::uint64_t sequence, std::uint32_t service_id)
{
    const csw::base::scope_lock lock(_api_lock);
    _envelopes_unread[path.second] = {path, sequence, service_id};
}

void mgmnt_pimpl::delete_unread_envelopes()
{
    const csw::base::scope_lock lock(_api_lock);
    for (const auto& [location, told] : std::exchange(_envelopes_unread, {})) {
        // A path that the owner no longer holds names a file that is another's, or no one's, to remove.
        std::string held;
        if (!_element_table || !_element_table->resolve_path(told.path.first, held, _app_instance_id))
            continue;
        OZU_INFO(_logger, "deleting the envelope ", location, " at the manager's end: it was told and never read");
        handle_delete_stored(told.path, told.sequence, told.service_id, false);
    }
}

void mgmnt_pimpl::forget_stored_path(const std::string& location, std::uint64_t sequence)
{
    if (_sm)
        _sm->forget_stored_sequence(location, sequence);
}

bool mgmnt_pimpl::remove_stored_path(const std::string& location, std::uint64_t sequence)
{
    // Judged and removed under the store's lock of its counts alone, never this manager's: a capture holds that one
    // through its whole move and table write, and the caller's loop serves every player.
    bool removed = false;
    const std::uint64_t now = sequence != 0 && _sm ? _sm->remove_counted_file(location, sequence, removed) : 0;
    if (now == 0 || now != sequence) {
        OZU_INFO(_logger, "not removing ", location,
                 now == 0 ? ": nothing counts its file" : ": it was captured again since its owner replaced it");
        return false;
    }
    if (!removed)
        OZU_WARN(_logger, "could not remove the replaced file ", location);
    return true;
}

std::uint64_t mgmnt_pimpl::stored_path_sequence(const std::string& location)
{
    return _sm ? _sm->stored_sequence(location) : 0;
}

void mgmnt_pimpl::handle_delete(const std::vector<fdm_path_pair>& paths, std::uint32_t service_id,
                                bool file_system_only, bool tell_owner, bool reported)
{
    const csw::base::scope_lock lock(_api_lock);
    // A stored table that this life has not read yet may hold the app's records of the paths: it is read first, as
    // the deletion's changes would read it, and outside their batch, which would put the read off to its end.
    if (_sm)
        _sm->read_unread_table();
    std::vector<fdm_path_pair> deleted;
    {
        // The table's file is written once for all the paths, before the app is told of them.
        const met_batch writes(_element_table.get());
        for (const fdm_path_pair& pair : paths) {
            const delete_outcome outcome = delete_path(pair.first, pair.second, service_id, file_system_only, reported);
            if (outcome == delete_outcome::deleted)
                deleted.push_back(pair);
            else if (outcome == delete_outcome::not_deleted && tell_owner && _app_cb)
                _app_cb->file_download_error(service_id, pair.first, 0, fdm_reason_not_deleted, false);
        }
    }
    if (!deleted.empty() && tell_owner && _app_cb)
        _app_cb->paths_deleted(deleted);
}

void mgmnt_pimpl::cleanup_met()
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "cleanup_met for APP Instance ", _app_instance_id);
    _kept_copies.clear();
    if (_element_table)
        _element_table->delete_met_table(_app_instance_id);
}

void mgmnt_pimpl::cleanup_met(std::uint32_t service_id)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "cleanup_met for service ID ", service_id);
    _links_cleaned.insert(service_id);
    _kept_copies.remove_if([&](const auto& copy) { return copy->params.serviceId == service_id; });
    if (_element_table)
        _element_table->delete_met_table(static_cast<std::int32_t>(service_id), _app_instance_id);
}

void mgmnt_pimpl::get_captured_file_list(std::vector<captured_file_entry>& files)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "get_captured_file_list::mgmnt_pimpl");
    _pending_file_list.getCapturedFileList(files);
}

bool mgmnt_pimpl::is_file_pending(std::uint32_t service_id, const std::string& file_uri)
{
    const csw::base::scope_lock lock(_api_lock);
    pending_file_entry found;
    const bool pending = _pending_file_list.findByServiceAndUri(service_id, file_uri, found);
    OZU_DEBUG(_logger, "file URI: ", file_uri, " of service ", service_id,
              pending ? " found in pending files" : " not found in pending files");
    return pending;
}

void mgmnt_pimpl::update_download_progress_notification(std::uint64_t handle, bool enable)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "Updating download progress notification for fdm handle ", handle, "enable", enable);
    request_type request;
    if (!_request_table.findByRequestId(handle, request))
        return;
    OZU_DEBUG(_logger, "found request service id ", request.service_id, "path: ", request.path, "fdm handle",
              request.request_id, "fdch handle", request.capture_handle);
    request.progress_enabled = enable;
    // The same request moves to the end of the table: the notices that it waits for still count it.
    unrecord_request(request);
    record_request(request);
}

void mgmnt_pimpl::set_file_download_mode(std::uint32_t mode)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_ERROR(_logger, "set_file_download_mode");
    const bool back = _file_download_mode == DOWNLOAD_MODE_BACKGROUND && mode != DOWNLOAD_MODE_BACKGROUND;
    _file_download_mode = mode;
    if (!back)
        return;
    _told_files.clear();
    // A report still on its way tells the app once it is relayed, at whichever return: the counts stay until the
    // owner asks of each report as it relays it, so that one relayed while the app was away again (which reaches no
    // one) lets the file be told at its next return, and one still on its way then is not told beside it.
    tell_unacknowledged_files();
}

std::vector<std::uint32_t> mgmnt_pimpl::file_acknowledged(const std::string& file_uri,
                                                          std::optional<std::uint32_t> service,
                                                          const std::string& source_uri)
{
    const csw::base::scope_lock lock(_api_lock);
    // The answer is for the notices that went out: a report of the URI still on its way, as that of a newer version
    // stored since the notice that the app answers, tells a notice of its own, which awaits its own answer.
    const std::set<std::uint32_t> unsent = unsent_reports_of(file_uri);
    // A lost version's copy stored again is answered with the notice that went out before it was lost, once the answer
    // has taken its link: an answer of another service, or one that answers nothing, leaves it for its own answer.
    const auto forget_lost_versions_answered = [&] {
        const auto first = _lost_versions_under_way.lower_bound({file_uri, 0});
        if (first == _lost_versions_under_way.end() || first->first != file_uri)
            return;
        std::set<std::uint32_t> awaiting;
        if (_element_table) {
            for (const std::uint32_t element :
                 _element_table->awaiting_acknowledgement(file_uri, _app_instance_id, std::nullopt))
                awaiting.insert(element);
        }
        for (auto lost = first; lost != _lost_versions_under_way.end() && lost->first == file_uri;)
            lost = awaiting.count(lost->second) == 0 ? _lost_versions_under_way.erase(lost) : std::next(lost);
    };
    // Its link no longer awaits an answer, so nothing needs to remember that it was told. An answer that names a path
    // is not for a notice told for a request of another path: the late answer of a stopped request's notice leaves
    // the notice of the same file told since for the app's request of another path.
    const auto of_answer = [&](std::uint64_t request) {
        request_type asking;
        return source_uri.empty() || !_request_table.findByRequestId(request, asking) || asking.path == source_uri;
    };
    if (!_element_table) {
        forget_lost_versions_answered();
        return _told_files.forget(file_uri, service, of_answer, unsent);
    }
    const std::optional<std::int32_t> service_id =
        service ? std::optional<std::int32_t>(static_cast<std::int32_t>(*service)) : std::nullopt;
    // A service whose notices of the URI await nothing any more, as one whose request stopped, answers nothing. Where
    // its links went with the request, the table would take it for a service whose handle moved, and take the answer
    // for every service's.
    const bool late = service && _told_files.answered(file_uri, *service);
    if (late)
        OZU_INFO(_logger, "The answer for ", file_uri, " of service ", *service,
                 " is for notices that await no answer any more: it answers nothing");
    const bool for_nothing = late && !_element_table->links_service(file_uri, _app_instance_id, *service_id);
    bool told_in_this_life = _told_files.holds(file_uri);
    // Its links went in this life, with its request or as it was not restored: its notices await nothing any more.
    // The table would take it for a service whose handle moved, and the answer for every service's, whether or not
    // this life told the URI since.
    const auto links_went = [&] {
        if (!service || _links_cleaned.count(*service) == 0 ||
            _element_table->links_service(file_uri, _app_instance_id, *service_id))
            return false;
        OZU_INFO(_logger, "The answer for ", file_uri, " of service ", *service,
                 " is for notices whose links went in this life: it answers nothing");
        return true;
    };
    std::vector<std::uint32_t> answered;
    if (told_in_this_life && service) {
        // This life may have told the URI again for another service alone: the answer of a service told only before
        // the restart is that notice's, and leaves the other service's notice awaiting its own answer. One that
        // answered before the restart and answers again, its elements still linked, answers nothing.
        answered = _element_table->awaiting_acknowledgement(file_uri, _app_instance_id, service_id);
        told_in_this_life = _told_files.holds(
            file_uri, *service, answered,
            answered.empty() && _element_table->links_service(file_uri, _app_instance_id, *service_id));
        if (!told_in_this_life && links_went())
            return {};
        if (!told_in_this_life)
            _told_files.answered_before(file_uri, *service);
    } else if (!told_in_this_life) {
        if (links_went())
            return {};
        // Told in a former life alone, before a restart: the answer is that notice's, and names its versions, whose
        // pairs the pool restored as lent for them. Named by none, they would stay lent until a capture ended.
        _told_files.forget(file_uri, service, of_answer, unsent);
        answered = _element_table->awaiting_acknowledgement(file_uri, _app_instance_id, service_id);
    }
    if (told_in_this_life)
        answered = _told_files.forget(file_uri, service, of_answer, unsent);
    // Another service's notice of the same URI awaits its own answer, in the table too, so that its answer after a
    // restart still names its versions.
    if (!for_nothing)
        _element_table->acknowledge_file(file_uri, _app_instance_id, service_id, unsent);
    forget_lost_versions_answered();
    // Nothing lent for a version whose notice has not gone out goes back with the answer.
    answered.erase(std::remove_if(answered.begin(), answered.end(),
                                  [&](std::uint32_t element) { return unsent.count(element) != 0; }),
                   answered.end());
    return answered;
}

void mgmnt_pimpl::lent_pair_let_go(std::uint32_t service_id, const std::string& file_uri, std::uint32_t element,
                                   const std::string& final_uri, const lent_file_identity& pair)
{
    const csw::base::scope_lock lock(_api_lock);
    // A late let-go of a pair that held an earlier copy of the element, as that of a stopped request's notice, leaves
    // the copy told since in a pair of its own awaiting the app's answer. Both judge the pair by its file alone, so
    // that the wait and the link of one copy go or stay together; the link goes even where the wait stays, as that of
    // a newer copy stored in the pair and not told yet.
    if (!_told_files.let_go(service_id, file_uri, element, pair))
        OZU_INFO(_logger, "the pair ", final_uri, " of ", file_uri, " el_id: ", element, " of service ", service_id,
                 " went back to the pool by itself after the copy was told again in another pair, which stays");
    // The pool's cleanup lets the app delete the pair's files: a notice of the copy after a return, a list or a
    // restart would name what the app no longer has.
    if (_element_table && _element_table->lent_copy_gone(file_uri, static_cast<std::int32_t>(service_id), element,
                                                         _app_instance_id, pair))
        OZU_INFO(_logger, "the pair of ", file_uri, " el_id: ", element, " of service ", service_id,
                 " went back to the pool by itself: the copy in it is not told again");
}

std::size_t mgmnt_pimpl::told_file_count()
{
    const csw::base::scope_lock lock(_api_lock);
    return _told_files.size();
}

std::size_t mgmnt_pimpl::report_record_count()
{
    const csw::base::scope_lock lock(_api_lock);
    std::size_t count = 0;
    for (const reports_by_path* reports : {&_reports_under_way, &_lent_reports_under_way})
        for (const auto& [path, elements] : *reports)
            count += elements.size();
    // A path's count of replaced versions' reports is one thing held, however many it counts; so is the mark of a lost
    // version's copy stored again.
    return count + _replaced_reports.size() + _lost_versions_under_way.size();
}

std::size_t mgmnt_pimpl::ride_mark_count()
{
    const csw::base::scope_lock lock(_api_lock);
    return _pending_downloads.filled_count();
}

std::size_t mgmnt_pimpl::on_air_count()
{
    const csw::base::scope_lock lock(_api_lock);
    return _pending_downloads.on_air_count();
}

std::size_t mgmnt_pimpl::unavailable_mark_count()
{
    const csw::base::scope_lock lock(_api_lock);
    return _unavailable_rounds.size();
}

std::size_t mgmnt_pimpl::unheard_ride_count()
{
    const csw::base::scope_lock lock(_api_lock);
    return _left_unheard.size();
}

} // namespace ozu

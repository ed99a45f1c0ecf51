// Links of the owner to the elements of the file element table.

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/string_constants.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace ozu {
namespace {

constexpr std::int32_t no_descriptor = -1;

/// Links `app` to the element that `key`, a path or an entry, names; `operation` names the step in the log.
template <class Key>
bool associate(csw::logging::logger_iface* logger, met_interface* table, const char* operation, const Key& key,
               const std::string& app, std::uint32_t mode)
{
    OZU_DEBUG(logger, operation, " Invoked for  aAPPInstance ", app);
    bool linked = false;
    if (!table)
        OZU_DEBUG(logger, operation, " _element_table is nil");
    else
        linked = table->associateTheGivenAPPWithGivenElement(key, app, mode);
    OZU_DEBUG(logger, operation, " Leaving");
    return linked;
}

} // namespace

mgmnt_pimpl::element_search_result mgmnt_pimpl::getElementSearchResult(const std::string& path, const std::string& app)
{
    OZU_DEBUG(_logger, "getElementSearchResult() Invoked with path ", path, " APPInstance ", app);
    element_info_entry entry;
    return search_result(_element_table && _element_table->get_element(path, entry), entry, path, app);
}

mgmnt_pimpl::element_search_result mgmnt_pimpl::getElementSearchResult(const element_info& element,
                                                                       const std::string& path,
                                                                       std::uint32_t service_id, const std::string& app)
{
    OZU_DEBUG(_logger, "getElementSearchResult() Invoked with path ", path, " with service id ", service_id,
              " APPInstance ", app);
    element_info_entry entry;
    const bool found =
        _element_table && _element_table->get_element(element, path, static_cast<std::int32_t>(service_id), entry);
    return search_result(found, entry, path, app);
}

mgmnt_pimpl::element_search_result mgmnt_pimpl::search_result(bool found, const element_info_entry& entry,
                                                              const std::string& path, const std::string& app)
{
    element_search_result result;
    if (!_element_table) {
        OZU_ERROR(_logger, "getElementSearchResult() _element_table is nil ");
    } else if (!found) {
        OZU_DEBUG(_logger, "getElementSearchResult() element not found for the path ", path);
    } else {
        OZU_DEBUG(_logger, "getElementSearchResult() element found for the path ", path);
        OZU_DEBUG(_logger, "getElementSearchResult() The APPInstance for which serach is made   ", app);
        result.element_found = true;
        result.element = entry;
        result.app_associated = _element_table->isAppAssociatedWithElement(entry, app);
        OZU_DEBUG(_logger, result.app_associated
                               ? "getElementSearchResult() The APP is already associated with the element "
                               : "getElementSearchResult() The APP is not associated with the element ");
        result.app_count = _element_table->getTheNumberOfAppsCurrentlyUsingGivenElement(entry);
    }
    OZU_DEBUG(_logger, "getElementSearchResult() leaving ");
    return result;
}

std::vector<element_info_entry> mgmnt_pimpl::getListOfElementsWhichWildCardMatchTheGivenPath(const std::string& path,
                                                                                             std::uint32_t service_id)
{
    OZU_DEBUG(_logger, "getListOfElementsWhichWildCardMatchTheGivenPath() Invoked with path ", path, " and Service ID ",
              service_id);
    if (!_element_table) {
        OZU_ERROR(_logger, "getListOfElementsWhichWildCardMatchTheGivenPath() _element_table is nil ");
        return {};
    }
    std::vector<element_info_entry> found =
        _element_table->getListOfElementsWhichWildCardMatchTheGivenPath(path, static_cast<std::int32_t>(service_id));
    OZU_DEBUG(_logger, "getListOfElementsWhichWildCardMatchTheGivenPath() leaving ");
    return found;
}

bool mgmnt_pimpl::associateTheGivenAPPWithGivenElement(const element_info_entry& entry, const std::string& app,
                                                       std::uint32_t mode)
{
    return associate(_logger, _element_table.get(), "associateTheGivenAPPWithGivenElement", entry, app, mode);
}

void mgmnt_pimpl::let_go_of_older_versions(const element_info_entry& linked)
{
    // An envelope's older versions go with their own deletions, which its reader hands back by the count told: one let
    // go of here would leave that deletion the new link to take.
    if (_sm && linked.content_type != envelope_content_type)
        _sm->let_go_of_older_versions(linked, _app_instance_id);
}

void mgmnt_pimpl::sendCaptureCompleteNotificationToAPP(const element_info_entry& entry)
{
    OZU_DEBUG(_logger, "sendCaptureCompleteNotificationToAPP Invoked ");
    if (told_link_mode(entry.content_type) == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED) {
        for (const std::string& path : entry.paths)
            _told_files.told(static_cast<std::uint32_t>(entry.service_id), path, entry.eid);
    }
    if (_app_cb && !entry.paths.empty() && entry.content_type != envelope_content_type)
        report_under_way(static_cast<std::uint32_t>(entry.service_id), entry.paths.front(), entry.eid);
    if (!_app_cb) {
        OZU_ERROR(_logger, "sendCaptureCompleteNotificationToAPP _app_cb is nil");
        return;
    }
    // An envelope is told with the count of the move that put the file it is linked to in its place, as a copy that
    // links to a stored file is: a later move into the place, this app's own copy or a newer envelope, then makes the
    // deletion of this notice a late one, which leaves the file that the later move put there.
    const bool envelope = entry.content_type == envelope_content_type && !entry.paths.empty();
    const std::uint64_t sequence = envelope ? stored_path_sequence(entry.storage_location) : 0;
    if (envelope)
        note_told_envelope({entry.paths.front(), entry.storage_location}, sequence,
                           static_cast<std::uint32_t>(entry.service_id));
    std::uint64_t size = 0;
    const std::string md5 = digest_in_place(entry, size);
    _app_cb->capture_complete(static_cast<std::uint32_t>(entry.service_id),
                              getFDMPathTimeVectorListFromGivenElement(entry), entry.storage_location,
                              entry.content_type, entry.cache_control, md5, size, sequence);
    OZU_DEBUG(_logger, "sendCaptureCompleteNotificationToAPP Leaving");
}

std::string mgmnt_pimpl::digest_in_place(const element_info_entry& stored, std::uint64_t& size)
{
    // The place may hold another version, moved there since for another app: the app is told what it reads there.
    element_info_entry last;
    if (other_version_in_place(stored.eid, last)) {
        size = last.file_size;
        return last.calculated_md5;
    }
    size = stored.file_size;
    return stored.calculated_md5;
}

bool mgmnt_pimpl::other_version_in_place(const element_info& element, element_info_entry& last)
{
    return _element_table && _element_table->last_at_place(element, last) && !(last.eid == element);
}

void mgmnt_pimpl::list_bytes_in_place(std::vector<captured_file_entry>& files)
{
    // An app linked to an older version whose place a newer one took since reads the newer bytes there: listed with
    // the older one's size, the file would be cut short where it is served by that size.
    for (captured_file_entry& file : files) {
        element_info_entry last;
        if (file.mount_point_info == csw::base::file::MOUNT_DESCRIPTOR || !other_version_in_place(file.element, last))
            continue;
        file.file_size = last.file_size;
        file.md5 = last.calculated_md5;
    }
}

std::uint32_t mgmnt_pimpl::told_link_mode(const std::string& content_type) const
{
    if (_file_download_mode == DOWNLOAD_MODE_BACKGROUND || content_type == envelope_content_type)
        return _file_download_mode;
    return DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
}

void mgmnt_pimpl::tell_unacknowledged_file(const element_info_entry& entry, const std::string& file_uri,
                                           const std::string& source_uri)
{
    if (const char* why = untold_because(entry, file_uri)) {
        OZU_INFO(_logger, "Stored file ", file_uri, " of el_id: ", entry.eid._handle, " is not told to the app: ", why);
        return;
    }
    if (!_app_cb) {
        OZU_ERROR(_logger, "Stored file ", file_uri, " of el_id: ", entry.eid._handle,
                  " is not told to the app: no owner takes its notice");
        return;
    }
    const auto link = entry.apps.find(_app_instance_id);
    // An app that took its copy from another app's download is told of its own files, never of the other app's, nor
    // of the stored file of a capture to a path that the element also holds.
    const app_info_for_element_entry& own = link->second;
    const bool lent = entry._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR || own.has_own_files();
    // Another app's lent pair is no file of an app that stores on a path: it is another's where an app beside it holds
    // no files of its own either, as when this app's download stored its copy under the element of that pair.
    const bool anothers_pair = lent && !own.has_own_files() && _mount_type != csw::base::file::MOUNT_DESCRIPTOR &&
                               std::any_of(entry.apps.begin(), entry.apps.end(), [&](const auto& app) {
                                   return app.first != _app_instance_id && !app.second.has_own_files();
                               });
    if (anothers_pair) {
        OZU_ERROR(_logger, "Unacknowledged file ", file_uri, " lies in another app's lent files: not told");
        return;
    }
    const std::string temp_uri = own.has_own_files() ? own._temp_uri : entry.eid._temp_uri;
    // A lent copy lies in the final file that the app lent for it, while the path that it sent names that file.
    const lent_copy copy = lent ? entry.lent_copy_of(_app_instance_id) : lent_copy{};
    const std::string location =
        lent ? copy.location
             : csw::base::file::map_path(entry.storage_location,
                                         static_cast<csw::base::file::mount_type>(entry._mount_point_info),
                                         entry._mount_point);
    // The app is told of the bytes that were stored, with the digest taken when they were: the file is not read
    // again, on whatever thread this runs, however often the app comes back. A file that is gone, or whose size is no
    // longer the stored one, is not told. The table counts a lent file as empty: an app's own copy is measured against
    // the size it had whole when it was linked, and of a link stored before that was kept only the presence counts.
    // Once a life, or once since the app came back, whatever the outcome; a newer version on its paths is another.
    const bool copy_kept = lent && own.has_own_files() && own._copy_kept;
    std::uint64_t size = copy.size;
    // The size tells nothing of a lent pair that the pool has lent since for a newer version of the file: the newer
    // one may have been written into it, over this one, in part.
    const bool lent_since = lent && !location.empty() && _file_desc_pool_mgr &&
                            _file_desc_pool_mgr->lentSinceForAnother(
                                {{temp_uri, no_descriptor}, {location, no_descriptor}}, entry.eid._handle);
    // A stored copy is the regular file that the store moved in: a link or a folder in its place is not, whatever it
    // leads to.
    const auto stored_whole = [&] {
        const csw::base::file::file_state there = csw::base::file::look_at(location);
        return there.what == csw::base::file::file_state::kind::regular && there.size == entry.file_size;
    };
    if (location.empty() || (!lent && !stored_whole()) || (copy_kept && size != own._copy_size) || lent_since) {
        if (lent_since)
            OZU_ERROR(_logger, "Unacknowledged file ", file_uri,
                      " is not told: its lent pair has been lent since for another version");
        else if (copy.names_another_file)
            OZU_ERROR(_logger, "Unacknowledged file ", file_uri,
                      " is not told: the path that its lent copy was lent with names another file now");
        else if (copy.identity_unknown)
            OZU_ERROR(_logger, "Unacknowledged file ", file_uri,
                      " is not told: its link holds no identity of a file that the app lent");
        else
            OZU_ERROR(_logger, "Unacknowledged file ", file_uri, " is no longer whole at ", location);
        for (const std::string& path : entry.paths)
            _told_files.found_unwhole(path, entry.eid);
        _told_files.found_unwhole(file_uri, entry.eid);
        return;
    }
    // A lent file is told again for the request of its path, whose end gives its pair back.
    std::optional<std::uint64_t> told_for;
    if (request_type request;
        lent && _request_table.findByServiceAndPath(static_cast<std::uint32_t>(entry.service_id), source_uri, request))
        told_for = request.request_id;
    // Told in the file that the link records, by which a let-go of the pair is judged.
    const lent_file_identity told_in = lent ? own._lent_file : lent_file_identity{};
    for (const std::string& path : entry.paths)
        _told_files.told(static_cast<std::uint32_t>(entry.service_id), path, entry.eid, told_for, told_in);
    _told_files.told(static_cast<std::uint32_t>(entry.service_id), file_uri, entry.eid, told_for, told_in);
    // Its report that went out before the app came back, or before this list, relayed now that it is back, tells it:
    // told here too, the app would be given the file twice.
    if (report_under_way_of(entry)) {
        OZU_INFO(_logger, "Stored file ", file_uri, " of el_id: ", entry.eid._handle,
                 " is not told again: its report is on its way to the app, and tells it");
        return;
    }
    OZU_INFO(_logger, "File stored before and not acknowledged, telling the APP again ", file_uri, " at ", location);
    if (!lent) {
        // A table stored by an earlier build may link the app to an older version that this one was moved over in
        // their place as well: that link goes, as at the app's own store, or the notice would be judged by it.
        let_go_of_older_versions(entry);
        element_info_entry told = entry;
        told.storage_location = location;
        sendCaptureCompleteNotificationToAPP(told);
        return;
    }
    // The descriptors of an earlier life name nothing now: none is handed on.
    const TempFilePair pair{{temp_uri, no_descriptor}, {location, no_descriptor}};
    const std::string& md5 = copy_kept && !own._copy_md5.empty() ? own._copy_md5 : entry.calculated_md5;
    const fdm_capture_origin origin{told_for, entry.eid._handle};
    lent_report_under_way(static_cast<std::uint32_t>(entry.service_id), entry.paths.front(), entry.eid);
    _app_cb->capture_complete(static_cast<std::uint32_t>(entry.service_id),
                              getFDMPathTimeVectorListFromGivenElement(entry), pair, entry.content_type,
                              entry.cache_control, md5, size, source_uri, origin);
}

void mgmnt_pimpl::report_under_way(std::uint32_t service_id, const std::string& uri, const element_info& element)
{
    const std::pair<std::string, std::uint32_t> key{uri, service_id};
    auto& reports = _reports_under_way[key];
    // Those of replaced versions ahead tell nothing now that this one's report follows them, whenever they are
    // relayed: counted alone, they cost nothing more however many versions an owner that never asks is told.
    while (!reports.empty() && !links_element(reports.front(), uri, service_id)) {
        _told_files.unmark(uri, reports.front()._handle);
        _lost_versions_under_way.erase({uri, reports.front()._handle});
        ++_replaced_reports[key];
        reports.pop_front();
    }
    reports.push_back(element);
}

bool mgmnt_pimpl::links_element(const element_info& element, const std::string& path, std::uint32_t service_id) const
{
    element_info_entry entry;
    return recorded_element(element, path, service_id, entry) && entry.apps.count(_app_instance_id) != 0;
}

bool mgmnt_pimpl::recorded_element(const element_info& reported, const std::string& path, std::uint32_t service_id,
                                   element_info_entry& element) const
{
    // The table finds an element by its digest: a version of the same bytes stored on the path since, as after the
    // app deleted the one reported, is another element, whose link is not the reported one's.
    return _element_table &&
           _element_table->get_element(reported, path, static_cast<std::int32_t>(service_id), element) &&
           element.eid._handle == reported._handle;
}

void mgmnt_pimpl::lent_report_under_way(std::uint32_t service_id, const std::string& uri, const element_info& element)
{
    _lent_reports_under_way[{uri, service_id}].push_back(element);
}

bool mgmnt_pimpl::report_under_way_of(const element_info_entry& entry) const
{
    const reports_by_path* const reports_of[] = {&_reports_under_way, &_lent_reports_under_way};
    return std::any_of(entry.paths.begin(), entry.paths.end(), [&](const std::string& path) {
        const std::pair<std::string, std::uint32_t> key{path, static_cast<std::uint32_t>(entry.service_id)};
        return std::any_of(std::begin(reports_of), std::end(reports_of), [&](const reports_by_path* reports) {
            const auto under_way = reports->find(key);
            return under_way != reports->end() &&
                   std::any_of(under_way->second.begin(), under_way->second.end(),
                               [&](const element_info& reported) { return reported._handle == entry.eid._handle; });
        });
    });
}

std::set<std::uint32_t> mgmnt_pimpl::unsent_reports_of(const std::string& uri) const
{
    std::set<std::uint32_t> unsent;
    for (const reports_by_path* reports : {&_reports_under_way, &_lent_reports_under_way}) {
        for (auto under_way = reports->lower_bound({uri, 0});
             under_way != reports->end() && under_way->first.first == uri; ++under_way) {
            for (const element_info& reported : under_way->second)
                if (_lost_versions_under_way.count({uri, reported._handle}) == 0)
                    unsent.insert(reported._handle);
        }
    }
    return unsent;
}

bool mgmnt_pimpl::awaits_notice(std::uint32_t service_id, const std::string& path)
{
    const csw::base::scope_lock lock(_api_lock);
    // The owner relays the first report of the path still on its way, which is judged by the link of its own element:
    // the app may hold a link of another version of the path, stored while it was away or since it came back, whose
    // report is relayed before or after this one.
    const auto take_first = [&, key = std::make_pair(path, service_id)](reports_by_path& reports) {
        std::optional<element_info> reported;
        if (const auto under_way = reports.find(key); under_way != reports.end()) {
            reported = under_way->second.front();
            under_way->second.pop_front();
            if (under_way->second.empty())
                reports.erase(under_way);
            if (&reports == &_reports_under_way)
                _lost_versions_under_way.erase({path, reported->_handle});
        }
        return reported;
    };
    // With `linked_only`, an element that holds no link of the app is taken as gone from the table.
    const auto link_of = [&](const element_info& reported, bool linked_only) -> std::optional<bool> {
        element_info_entry element;
        if (linked_only ? !recorded_element(reported, path, service_id, element)
                        : !_element_table || !_element_table->get_element(
                                                 reported, path, static_cast<std::int32_t>(service_id), element))
            return std::nullopt;
        const auto link = element.apps.find(_app_instance_id);
        if (link == element.apps.end())
            return linked_only ? std::nullopt : std::optional<bool>(true);
        return link->second._download_mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
    };
    // A replaced version's report, which went before the first recorded, is judged as one whose element has gone.
    bool replaced = false;
    if (const auto counted = _replaced_reports.find({path, service_id}); counted != _replaced_reports.end()) {
        replaced = true;
        if (--counted->second == 0)
            _replaced_reports.erase(counted);
    }
    if (const auto stored = replaced ? std::nullopt : take_first(_reports_under_way); replaced || stored) {
        if (const auto awaits = stored ? link_of(*stored, true) : std::nullopt)
            return *awaits;
        // Its element has gone from the table, as a version that a newer one replaced in its place, or it stays for
        // another app and the app's link went with that replacement: the newer one's own report, still on its way,
        // tells the file. Else it is judged by the path's link, below.
        if (element_info_entry newer; linked_element_of(service_id, path, newer) && report_under_way_of(newer))
            return false;
    } else if (const auto lent = take_first(_lent_reports_under_way)) {
        // A lent copy's report whose element holds no link of the app any more is told as it always was, its pair
        // being the app's; so is one that went out before it was recorded.
        return link_of(*lent, false).value_or(true);
    }
    // Its link's mode is what the completion decided under this lock: a file stored while the app was away goes to
    // its list, whenever the report of it reaches the app, and a list or an answer since moved it to the foreground.
    element_info_entry element;
    if (!linked_element_of(service_id, path, element))
        return true;
    const auto link = element.apps.find(_app_instance_id);
    return link == element.apps.end() || link->second._download_mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
}

const char* mgmnt_pimpl::untold_because(const element_info_entry& entry, const std::string& file_uri) const
{
    if (const char* why = not_due_because(entry, file_uri))
        return why;
    if (_told_files.notice_went_out(file_uri, entry.eid))
        return "its notice went out in this life, or since the app came back, and awaits the app's answer";
    if (_told_files.marked(file_uri, entry.eid))
        return "it was found no longer whole in this life, or since the app came back";
    return nullptr;
}

const char* mgmnt_pimpl::not_due_because(const element_info_entry& entry, const std::string& file_uri) const
{
    const auto link = entry.apps.find(_app_instance_id);
    if (link == entry.apps.end())
        return "the app holds no link to it";
    if (link->second._file_status != FILE_STATUS_IN_USE)
        return "the app's copy of it is gone";
    // Under any of its paths or by its element: the deletion takes the app's link to the file whichever path it names,
    // and a lent file's notice would name the pair of a file that the deletion then takes away.
    if (deletion_due(entry) || (!_deletions_due.empty() &&
                                _deletions_due.count({static_cast<std::uint32_t>(entry.service_id), file_uri}) != 0))
        return "the app asked for its deletion, which is due";
    if (link->second._download_mode == DOWNLOAD_MODE_BACKGROUND)
        return "it was stored while the app was away, and its list of files tells it";
    // A file on the app's own storage that its list of files gave it is foreground as an acknowledged one is.
    if (link->second._download_mode != DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)
        return "the app has acknowledged it, or taken it from its list of files";
    if (_file_download_mode == DOWNLOAD_MODE_BACKGROUND)
        return "the app is away, and is told once it is back";
    return nullptr;
}

void mgmnt_pimpl::tell_unacknowledged_files(const std::optional<element_search>& only)
{
    if (!_element_table || _file_download_mode == DOWNLOAD_MODE_BACKGROUND)
        return;
    if (only) {
        tell_unacknowledged_files_on(*only);
        return;
    }
    std::vector<element_search> searches;
    for (const request_type& request : _request_table.requests()) {
        // A capture-once request has its own notice of a file stored before.
        if (request.path.empty() || request.request_state == request_kind::resumed_once ||
            request.request_state == request_kind::capture_once)
            continue;
        searches.push_back({request.path, static_cast<std::int32_t>(request.service_id)});
    }
    if (searches.empty())
        return;
    // Each file is told with the first request that it falls under, request by request as the table has them.
    for (const auto& [search, element] : _element_table->unacknowledged_elements(_app_instance_id, searches))
        tell_unacknowledged_file(element, element.paths.front(), searches[search].path);
}

void mgmnt_pimpl::tell_unacknowledged_files_on(const element_search& only)
{
    // The files on the joined path alone; each file's first request is looked up by its paths, so that the app's
    // other requests cost nothing.
    struct to_tell
    {
        std::uint64_t position;
        std::string source;
        element_info_entry element;
    };
    std::vector<to_tell> told;
    for (auto& [search, element] : _element_table->unacknowledged_elements(_app_instance_id, {only}, only)) {
        if (auto first =
                _request_table.firstRetellingRequest(static_cast<std::uint32_t>(only.service_id), element.paths))
            told.push_back({first->first, std::move(first->second.path), std::move(element)});
    }
    // Request by request as the table has them, and within one in the element table's order, which the list keeps.
    std::stable_sort(told.begin(), told.end(),
                     [](const to_tell& a, const to_tell& b) { return a.position < b.position; });
    for (const to_tell& each : told)
        tell_unacknowledged_file(each.element, each.element.paths.front(), each.source);
}

std::vector<fdm_path_time_type> mgmnt_pimpl::getFDMPathTimeVectorListFromGivenElement(const element_info_entry& entry)
{
    OZU_DEBUG(_logger, "getFDMPathTimeVectorListFromGivenElement Invoked ");
    std::vector<fdm_path_time_type> files;
    for (const std::string& path : entry.paths) {
        files.push_back({path, 0, 0});
        OZU_DEBUG(_logger, "getFDMPathTimeVectorListFromGivenElement pushing the path ", path);
    }
    OZU_DEBUG(_logger, "getFDMPathTimeVectorListFromGivenElement Leaving");
    return files;
}

std::vector<captured_file_entry> mgmnt_pimpl::get_captured_file_list()
{
    OZU_DEBUG(_logger, "get_captured_file_list::mgmnt_pimpl");
    const csw::base::scope_lock lock(_api_lock);
    if (!_element_table)
        return {};
    std::vector<captured_file_entry> files = _element_table->get_captured_file_list(_app_instance_id);
    _element_table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, _app_instance_id);
    list_bytes_in_place(files);
    // A lent file listed here is told by its notice as well, which names the app's pair. A list that its caller cannot
    // give is handed back as a join's is: a lent file whose notice went out stays awaiting the app's answer.
    tell_unacknowledged_files();
    for (captured_file_entry& file : files) {
        if (file.mount_point_info == csw::base::file::MOUNT_DESCRIPTOR)
            note_listed_notice(file);
    }
    leave_out_due_deletions(files);
    return files;
}

void mgmnt_pimpl::note_listed_notice(captured_file_entry& file)
{
    file.told = _told_files.notice_went_out(file.uri, file.element);
    // No request of the app falls over it yet, as before a restored capture is in place: its notice goes out when
    // one comes, or the link would await an answer to a notice that never went out.
    if (!file.told && file.mount_point_info == csw::base::file::MOUNT_DESCRIPTOR)
        _listed_untold.emplace(static_cast<std::uint32_t>(file.service_id), file.uri);
}

void mgmnt_pimpl::tell_listed_files_of(const request_type& request)
{
    if (_listed_untold.empty() || !_element_table || request.path.empty() ||
        request.request_state == request_kind::resumed_once || request.request_state == request_kind::capture_once)
        return;
    const element_search only{request.path, static_cast<std::int32_t>(request.service_id)};
    for (const auto& [search, element] : _element_table->unacknowledged_elements(_app_instance_id, {only}, only)) {
        const auto listed = std::find_if(element.paths.begin(), element.paths.end(), [&](const std::string& path) {
            return _listed_untold.erase({request.service_id, path}) != 0;
        });
        if (listed != element.paths.end())
            tell_unacknowledged_file(element, element.paths.front(), request.path);
    }
}

std::vector<captured_file_entry> mgmnt_pimpl::get_captured_files_on_path(std::uint32_t service_id,
                                                                         const std::string& path)
{
    OZU_DEBUG(_logger, "get_captured_files_on_path::mgmnt_pimpl service ", service_id, " path ", path);
    const csw::base::scope_lock lock(_api_lock);
    if (!_element_table)
        return {};
    const element_search only{path, static_cast<std::int32_t>(service_id)};
    std::vector<captured_file_entry> files =
        _element_table->take_captured_files_on_path(_app_instance_id, only.service_id, path);
    list_bytes_in_place(files);
    tell_unacknowledged_files(only);
    // A lent file is told by its notice alone, which the tell has posted or had posted before, or which goes out with
    // the first request over it, as a whole list's does.
    for (captured_file_entry& file : files)
        note_listed_notice(file);
    leave_out_due_deletions(files);
    return files;
}

void mgmnt_pimpl::return_captured_files(std::uint32_t service_id, const std::vector<captured_file_entry>& taken)
{
    OZU_DEBUG(_logger, "return_captured_files::mgmnt_pimpl service ", service_id, " files ", taken.size());
    const csw::base::scope_lock lock(_api_lock);
    if (!_element_table)
        return;
    // A lent file whose notice went out since its list, as a later list or join told it, stays awaiting the app's
    // answer as well: its link is as the list left it, and handed back it would be listed again.
    std::vector<captured_file_entry> files = taken;
    for (captured_file_entry& file : files) {
        if (file.mount_point_info == csw::base::file::MOUNT_DESCRIPTOR && !file.told)
            file.told = _told_files.notice_went_out(file.uri, file.element);
    }
    _element_table->return_captured_files(_app_instance_id, static_cast<std::int32_t>(service_id), files);
}

void mgmnt_pimpl::return_captured_files_once_deleted(std::uint32_t service_id,
                                                     const std::vector<captured_file_entry>& taken)
{
    // Behind the deletions posted before it, on the same loop, or at the manager's end behind those still due.
    const csw::base::scope_lock lock(_api_lock);
    post_due_at_end(
        [service_id, taken](mgmnt_pimpl& manager, bool) { manager.return_captured_files(service_id, taken); });
}

} // namespace ozu

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "services/file_delivery/store/met.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace ozu {

namespace {

/// What names an element's file: its location and its storage.
element_info_entry storage_fields_of(const element_info_entry& entry)
{
    element_info_entry file;
    file.storage_location = entry.storage_location;
    file._mount_point_info = entry._mount_point_info;
    file._mount_point = entry._mount_point;
    return file;
}

using csw::base::scope_lock;

} // namespace

void met::log_element(const element_info_entry& element) const
{
    OZU_DEBUG(_logger, "delete_met_table() element id ", element.eid);
    OZU_DEBUG(_logger, "delete_met_table() element id app size  ", element.apps.size());
    OZU_DEBUG(_logger, "delete_met_table() element id  storage location ", element.storage_location);
}

bool met::delete_element(const std::string& path, std::int32_t service_id, std::string& storage_location,
                         const std::string& app, const bool& remove_association)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "delete_element() Invoked for path - ", path, " service_id -  ", service_id,
              " storage_location - ", storage_location, " aAPPInstanceID - ", app);
    const auto found = find_linked(path, app, service_id);
    if (found == _element_table.end())
        return false;
    // The element may be gone afterwards.
    const std::uint32_t mount_type = found->entry._mount_point_info;
    const std::string mount_point = found->entry._mount_point;
    const bool removed = delete_found_element(found, path, storage_location, app, remove_association);
    if (removed) {
        OZU_DEBUG(_logger, "delete_element() storage_location is ", storage_location);
        OZU_DEBUG(_logger, "delete_element() _element_table[i]._mount_point_info is ", mount_type,
                  "delete_element() mount_point ", mount_point, "delete_element() _element_table[i]._mount_point ",
                  mount_point);
    }
    return removed;
}

bool met::delete_element(const std::string& path, std::string& storage_location, const std::string& app,
                         const bool& remove_association)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "delete_element() Invoked for path - ", path, " storage_location - ", storage_location,
              " aAPPInstanceID - ", app);
    const auto found = find_linked(path, app);
    if (found == _element_table.end()) {
        OZU_DEBUG(_logger, "delete_element() - element not found aAPPInstanceID - ", app);
        return false;
    }
    return delete_found_element(found, path, storage_location, app, remove_association);
}

bool met::delete_element_at(const std::string& path, std::int32_t service_id, const std::string& file,
                            const std::string& app, const bool& remove_association, const lent_file_identity& lent)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "delete_element() Invoked for path - ", path, " service_id -  ", service_id, " file - ", file,
              " aAPPInstanceID - ", app);
    // A lent copy lies in the final file that the app lent for it: a new version lent to another file is not this one,
    // nor is one lent to another file at the same path, as the link's identity of its file tells.
    const auto found = find_with_path_of_service(path, service_id, [&](const element_info_entry& element) {
        const auto link = element.apps.find(app);
        if (link == element.apps.end())
            return false;
        if (element._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR)
            return element.lent_path_of(app) == file &&
                   (!lent.known() || !link->second._lent_file.known() || link->second._lent_file == lent);
        return listed_location(element) == file;
    });
    if (found == _element_table.end()) {
        OZU_DEBUG(_logger, "delete_element() - no element of the path lies at ", file, " for ", app);
        return false;
    }
    std::string storage_location;
    return delete_found_element(found, path, storage_location, app, remove_association);
}

bool met::delete_found_element(const element_list::iterator& found, const std::string& path,
                               std::string& storage_location, const std::string& app, const bool& remove_association)
{
    // The app's link and what follows from it are written together.
    const batch writes(*this);
    element_info_entry& element = found->entry;
    if (checkIfTheAppAssociationWithElementToBeRemoved(app, element, remove_association)) {
        OZU_DEBUG(_logger, "delete_element()  APP Association must be removed");
        removeTheGivenAppInstanceFromTheGivenElementAndPersistTheData(app, element);
    } else {
        OZU_DEBUG(_logger, "delete_element()  APP Association must not be removed, then the File status must be set "
                           "to FILE_STATUS_DELETE ");
        updateFileStatusForGivenElement(app, FILE_STATUS_DELETE, element);
    }
    const std::uint64_t index = found->order;
    if (get_num_apps(element) == 0) {
        OZU_INFO(_logger, "Element found with el_id: ", element.eid, " path", path, " refCount ",
                 static_cast<unsigned>(element.refCount));
        if (element.refCount == 1) {
            storage_location = element.storage_location;
            OZU_INFO(_logger, "Erase last elemnt path from met table ", index);
            release_usage(*found);
            OZU_DEBUG(_logger, "Erase last element path from met table ", index, " Size of the file removed ",
                      element.file_size, " Total size of table after remove is ", _storage_usage.load(),
                      " storage location ", storage_location);
            remove_file_of(*found);
            erase(found);
            OZU_DEBUG(_logger, "Current number of entries in table after remove is ", _element_table.size());
            persist_data();
            return true;
        }
        OZU_INFO(_logger, "Erase element alias from met table");
        OZU_INFO(_logger, "Element to be deleted with EID ", element.eid, " path", path, " refCount ",
                 static_cast<unsigned>(element.refCount));
        // The element has no app left, so none holds it in the background by its last path.
        element.paths.erase(std::find(element.paths.begin(), element.paths.end(), path));
        unindex_path(*found, path);
        element.refCount = static_cast<std::uint8_t>(element.paths.size());
        changed(*found);
        persist_data();
        return false;
    }
    OZU_DEBUG(_logger, "delete_element() Element is associated with other APP");
    if (in_use(*found)) {
        OZU_DEBUG(_logger, "delete_element() Some of APPS associated has the file state as IN Use. Hence not "
                           "deleting the file ");
        return false;
    }
    OZU_DEBUG(_logger, "delete_element() All the APPS associated has the file state as DELETE ");
    storage_location = element.storage_location;
    release_usage(*found);
    remove_file_of(*found);
    // The usage that has just changed is stored too.
    persist_data();
    return true;
}

bool met::delete_met_table(const std::string& app)
{
    OZU_DEBUG(_logger, "delete_met_table() Invoked for APP ", app);
    const scope_lock lock(_mutex);
    // The app's own elements, through the index of apps.
    each_of_app(app, [&](stored_element& stored) {
        log_element(stored.entry);
        OZU_DEBUG(_logger, "delete_met_table() Removing the association of the element and APP ", app);
        removeTheGivenAppInstanceFromTheGivenElement(app, stored.entry);
    });
    deleteElementsIfNotUsedByApp();
    OZU_DEBUG(_logger, "delete_met_table() leaving");
    return true;
}

bool met::delete_met_table(std::int32_t service_id, const std::string& app)
{
    OZU_DEBUG(_logger, "delete_met_table() Invoked for APP ", app, " and service ID ", service_id);
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "delete_met_table() element table size  is ", _element_table.size());
    // The app's elements of that service alone, through the runs of its links there.
    each_linked_of_service(service_id, app, [&](stored_element& stored) {
        log_element(stored.entry);
        OZU_DEBUG(_logger, "delete_met_table() Removing the association of the element and APP ", app, " for svc id ",
                  service_id);
        removeTheGivenAppInstanceFromTheGivenElement(app, stored.entry);
    });
    deleteElementsIfNotUsedByApp();
    OZU_DEBUG(_logger, "delete_met_table() leaving");
    return true;
}

void met::deleteElementsIfNotUsedByApp()
{
    const scope_lock lock(_mutex);
    // Only the elements changed since the last sweep may have fallen out of use: the others were in use then and are
    // still. Files go first, while every element that still names one is in the table.
    const std::set<std::uint64_t> candidates = std::exchange(_unswept, {});
    std::vector<element_list::iterator> unused;
    for (const std::uint64_t order : candidates) {
        const auto found = at_order(order);
        if (found == _element_table.end())
            continue;
        stored_element& stored = *found;
        stored.unswept = false;
        // Each app's link is written at the debug level alone.
        if (!stored.entry.apps.empty() && csw::logging::is_enabled(_logger, csw::logging::level::debug)) {
            OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() The number of associated apps is ",
                      stored.entry.apps.size());
            for (const auto& [app, info] : stored.entry.apps)
                OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() AppInstanecId ", app, " _file_status ",
                          info._file_status, " _download_mode ", info._download_mode);
        }
        if (in_use(stored)) {
            OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() Some of APPS associated has the file state as IN Use. "
                               "Hence not deleting the file ");
            continue;
        }
        release_usage(stored);
        OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() deleting the file  CompleteFilePath ",
                  get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(stored.entry));
        remove_file_of(stored);
        unused.push_back(found);
    }
    if (!unused.empty()) {
        OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() updating  _element_table");
        OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() _element_table.size", _element_table.size());
        OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() elements_notToBeDeleted.size",
                  _element_table.size() - unused.size());
        for (const element_list::iterator& element : unused)
            erase(element);
    }
    persist_data();
    OZU_DEBUG(_logger, "deleteElementsIfNotUsedByApp() leaving");
}

std::vector<dropped_link> met::keep_links_on_app_storages(std::map<std::string, app_storage> storages)
{
    const scope_lock lock(_mutex);
    for (auto& entry : storages)
        _app_storages.insert_or_assign(entry.first, std::move(entry.second));
    std::vector<dropped_link> dropped =
        drop_links_off_their_storage(std::numeric_limits<std::uint64_t>::max(), "is read");
    if (!dropped.empty())
        persist_data();
    return dropped;
}

void met::note_app_storage(const std::string& app, const app_storage& storage)
{
    const scope_lock lock(_mutex);
    _app_storages[app] = storage;
}

void met::on_links_dropped(std::function<void(std::vector<dropped_link>)> told)
{
    const scope_lock lock(_mutex);
    _on_links_dropped = std::move(told);
}

std::vector<dropped_link> met::drop_links_off_their_storage(std::uint64_t below, const char* when)
{
    std::vector<dropped_link> dropped;
    if (_app_storages.empty())
        return dropped;
    std::vector<element_list::iterator> emptied;
    for (auto element = _element_table.begin(); element != _element_table.end() && element->order < below; ++element) {
        element_info_entry& entry = element->entry;
        std::vector<std::string> stale;
        for (const auto& [app, link] : entry.apps) {
            const auto storage = _app_storages.find(app);
            if (storage == _app_storages.end())
                continue;
            const auto type = static_cast<csw::base::file::mount_type>(storage->second.mount_type);
            if (entry.serves_capture_to(type, storage->second.mount_point))
                continue;
            stale.push_back(app);
            dropped.push_back({app, entry.storage_location,
                               get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(entry),
                               csw::base::file::map_path(entry.storage_location, type, storage->second.mount_point)});
        }
        for (const std::string& app : stale)
            removeTheGivenAppInstanceFromTheGivenElement(app, entry);
        if (!stale.empty() && entry.apps.empty())
            emptied.push_back(element);
    }
    if (dropped.empty())
        return dropped;
    // The files go first, while every element that still names one is in the table. One on a card that is not mounted
    // yet goes when the card is.
    std::size_t deleted = 0;
    std::size_t waiting = 0;
    for (const element_list::iterator& element : emptied) {
        release_usage(*element);
        if (remove_file_of(*element)) {
            ++deleted;
        } else if (element->entry._mount_point_info == csw::base::file::MOUNT_EXTERNAL &&
                   get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element->entry).empty()) {
            _left_on_mounts.push_back(storage_fields_of(element->entry));
            ++waiting;
        }
    }
    for (const element_list::iterator& element : emptied)
        erase(element);
    OZU_WARN(_logger, "The stored file element table ", _met_persist_filename, " ", when, ": ", dropped.size(),
             " links of apps to files on another storage than their own are dropped; ", emptied.size(),
             " elements left without apps are erased, ", deleted, " of their files deleted",
             waiting == 0 ? std::string() : ", " + std::to_string(waiting) + " when their card is mounted",
             "; those apps capture their files anew");
    return dropped;
}

bool met::force_delete_of_element_whichMatches_GivenPath(const std::string& path, const std::int32_t& service_id,
                                                         const std::string& app)
{
    OZU_DEBUG(_logger, "force_delete_of_element_whichMatches_GivenPath() Invoked for path - ", path, " service_id -  ",
              service_id, " aAPPInstanceID - ", app);
    const scope_lock lock(_mutex);
    const auto found = find_linked(path, app, service_id);
    if (found == _element_table.end())
        return false;
    // The file stays: a new version has just been moved to its place. Its size leaves the usage with the element.
    release_usage(*found);
    erase(found);
    OZU_DEBUG(_logger, "Current number of entries in table after remove is ", _element_table.size());
    persist_data();
    return true;
}

met::older_version met::let_go_of_older_version(const std::string& path, std::int32_t service_id,
                                                const std::string& app, const element_info& storage,
                                                element_info_entry& older, const element_info* keep,
                                                bool superseded_only)
{
    const scope_lock lock(_mutex);
    // An element whose file no count tells apart from its place's last may be that file; one whose count is not the
    // place's last is not, also where the element of that count has gone.
    const auto superseded = [&](const element_info_entry& element) {
        const auto counted = _place_counts.find(get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element));
        return counted != _place_counts.end() && element.placed != counted->second.placed;
    };
    const auto found = find_with_path(path, [&](const element_info_entry& element) {
        return element.apps.count(app) != 0 && element.service_id == service_id && !(keep && element.eid == *keep) &&
               (!superseded_only || superseded(element));
    });
    if (found == _element_table.end())
        return older_version::none;
    older = found->entry;
    const bool elsewhere =
        !csw::base::file::same_storage(static_cast<csw::base::file::mount_type>(found->entry._mount_point_info),
                                       found->entry._mount_point, storage._mount_point_type, storage._mount_point);
    const batch writes(*this);
    if (elsewhere || get_num_apps(found->entry) > 1) {
        // Other apps keep their file, and so does a storage that the new download does not reach.
        removeTheGivenAppInstanceFromTheGivenElement(app, found->entry);
        if (get_num_apps(found->entry) > 0) {
            persist_data();
            return older_version::unlinked;
        }
    }
    // No app is left. A new version on the same storage has just been moved to its place, or is handed to the
    // delivery client; one on another storage leaves nothing that names the older file, which goes by its own mount.
    release_usage(*found);
    if (elsewhere)
        remove_file_of(*found);
    erase(found);
    OZU_DEBUG(_logger, "Current number of entries in table after remove is ", _element_table.size());
    persist_data();
    return older_version::erased;
}

void met::cleanMetForNewEntry()
{
    const scope_lock lock(_mutex);
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    if (!parameters) {
        OZU_ERROR(_logger, "No parameters manager: no element is evicted for a new one");
        return;
    }
    const std::uint32_t threshold = parameters->getMetEntriesSizeCleanUpThreshold();
    if (_element_table.size() < threshold)
        return;
    OZU_INFO(_logger, "Met table size: <", _element_table.size(), "> reaches the MetEntriesSizeCleanUpThreshold: <",
             threshold, ">");
    if (_element_table.empty())
        return;
    stored_element& oldest = _element_table.front();
    OZU_DEBUG(_logger, "cleanMetForNewEntry() deleting the file  CompleteFilePath ",
              get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(oldest.entry));
    remove_file_of(oldest);
    release_usage(oldest);
    OZU_DEBUG(_logger, "Met table storage usage is ", _storage_usage.load());
    erase(_element_table.begin());
    OZU_INFO(_logger, "Remove the first element in met table.");
    OZU_DEBUG(_logger, "Current number of entries in table after remove is ", _element_table.size());
}

} // namespace ozu

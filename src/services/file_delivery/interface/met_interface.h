#pragma once

#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/interface/table_batch.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// A path and the service whose elements it looks in: "" looks at all of the service's.
struct element_search
{
    std::string path;
    std::int32_t service_id = 0;
};

/// The file element table: every file that broadcast delivery stored for apps, the paths it is known by, and the apps
/// that use it with their download mode and file status.
///
/// Any thread may call; one recursive lock serialises the calls. Searches scan the elements in the order in which they
/// were added, and the first that qualifies is the answer. A search that finds nothing leaves its outputs alone. Every
/// change is written to the table's file before the call returns, unless persistence is off or the calling thread has a
/// batch open (`met_batch`), which writes them once when it ends. An element that gives
/// up its file takes the file away only when no other element that an app still uses names the same complete path.
class met_interface
{
public:
    virtual ~met_interface() = default;

    /// The service of an element whose service was numbered anew and holds no handle yet: no capture finds it.
    static constexpr std::int32_t no_service = -1;

    /// A batch of changes, opened and closed through `met_batch`: within it, the changes that the thread that opened
    /// it makes are written once, when it closes. False when another thread's batch is open; its changes are then
    /// written one by one, and `close_batch` is not called.
    virtual bool open_batch() = 0;
    virtual void close_batch() = 0;
    /// At the table's end (the middleware's shut-down): tries once more the write that failed writes still owe, so
    /// that what can be written is not lost. Nothing for a table that stores nothing.
    virtual void write_owed() {}

    /// Appends a new element, after evicting the oldest one when the table is full, or links the app and adds the
    /// path to an element with an equal identifier that serves a capture to the storage of `params.eid`
    /// (`element_info_entry::serves_capture_to`): a capture to a path joins only the element of its own storage, one
    /// into lent files the lent element first.
    virtual void add_element(const add_element_params& params) = 0;

    /// One app gives up one path of a file. True when the element's file was removed, and then `storage_location`
    /// holds its location. `remove_association` drops the app's link; else a foreground app is marked deleted.
    virtual bool delete_element(const std::string& path, std::int32_t service_id, std::string& storage_location,
                                const std::string& app, const bool& remove_association) = 0;
    virtual bool delete_element(const std::string& path, std::string& storage_location, const std::string& app,
                                const bool& remove_association) = 0;
    /// As `delete_element`, of the element linked to the app with the path whose file is `file`, where the app's list
    /// named it (a lent copy is the app's own wherever it lies): of `service_id` where one is, else of any service.
    /// An element of the path that lies elsewhere, as another version's does, is left. `lent`, where known, is the
    /// lent copy's own file as the list found it: a link whose copy lies in another file at the same path, as a new
    /// version that the app lent the same final path for, is left too.
    virtual bool delete_element_at(const std::string& path, std::int32_t service_id, const std::string& file,
                                   const std::string& app, const bool& remove_association,
                                   const lent_file_identity& lent = {}) = 0;

    /// By equal identifier, linked to the app.
    virtual bool find_element(const element_info& eid, const std::string& app) = 0;
    /// The MD5 of `eid`, the service and the path, of an element that serves a capture to the storage of `eid`
    /// (`element_info_entry::serves_capture_to`); `app` is only logged. Never matches an empty MD5.
    virtual bool find_element(const element_info& eid, const std::string& path, std::int32_t service_id,
                              element_info_entry& element, const std::string& app) = 0;
    /// By the MD5 of `eid`, linked to the app. Never matches an empty MD5.
    virtual bool find_element(const element_info& eid, element_info_entry& element, const std::string& app) = 0;
    /// Whether any element holds the path; `app` is only logged.
    virtual bool find_element(const std::string& path, const std::string& app) = 0;
    /// The first element linked to the app with that path and service.
    virtual bool find_linked_element(const std::string& path, std::int32_t service_id, const std::string& app,
                                     element_info_entry& element) = 0;
    /// The element whose file the place of the element of identifier `eid` holds: of the elements of that file, the
    /// one moved there last. Where that one has gone while others keep the file, an entry of no element's identifier
    /// that tells the digest and size of the bytes there. False where that is unknown, as for a lent element or one of
    /// a table stored before the moves were counted. Costs a look-up and a walk of the elements of that one file.
    virtual bool last_at_place(const element_info& eid, element_info_entry& last) = 0;
    /// Whether the app is linked to an element of the path that holds the bytes of `calculated_md5`: of the service,
    /// or, where the service holds none of those bytes at that path, of any other; on any storage. Walks the path's
    /// elements.
    virtual bool links_app_to_bytes(const std::string& path, const std::string& calculated_md5, std::int32_t service_id,
                                    const std::string& app) = 0;
    /// By equal identifier and path, linked to the app.
    virtual bool find_element(const std::string& path, const element_info& eid, const std::string& app) = 0;

    virtual bool get_element(const std::string& path, element_info_entry& element) = 0;
    virtual bool get_element(const std::string& path, const std::string& calculated_md5,
                             element_info_entry& element) = 0;
    /// The element that holds the path with the bytes of `calculated_md5`: the service's own where it has one, else
    /// that of another service which the bytes were stored under first.
    virtual bool get_element(const std::string& path, const std::string& calculated_md5, std::int32_t service_id,
                             element_info_entry& element) = 0;
    /// As `get_element` by path and calculated MD5, the service's own first where `service_id` is given, among the
    /// elements that serve a capture to the storage of `capture` alone (`element_info_entry::serves_capture_to`): a
    /// capture to a path finds no copy on another storage, nor another app's lent files.
    virtual bool get_element_for(const element_info& capture, const std::string& path,
                                 const std::string& calculated_md5, std::optional<std::int32_t> service_id,
                                 element_info_entry& element) = 0;
    /// As `find_element` by `eid`, the path and the service: only an element that serves a capture to `eid`'s storage.
    virtual bool get_element(const element_info& eid, const std::string& path, std::int32_t service_id,
                             element_info_entry& element) = 0;
    virtual bool get_element_id(const std::string& path, element_info& eid, const std::string& app) = 0;
    /// The location of the first element linked to the app with the path, its link's copy there or gone: what a
    /// deletion of the app's file settles.
    virtual bool resolve_path(const std::string& path, std::string& location, const std::string& app) = 0;
    /// As `resolve_path`, of the first such element that still holds the app's copy: a lent copy that went with its
    /// pair (`FILE_STATUS_PAIR_GONE`) lies nowhere that the app may be told of.
    virtual bool resolve_copy(const std::string& path, std::string& location, const std::string& app) = 0;
    /// Whether an element that an app still holds names the file at the OS path `file_system_path`.
    virtual bool names_file_in_use(const std::string& file_system_path) = 0;
    virtual bool get_mount_point(const std::string& path, std::uint32_t& mount_type, std::string& mount_point) = 0;
    virtual bool getStorageLocation_ofElement_whichMatches_GivenPath(const std::string& path,
                                                                     const std::int32_t& service_id,
                                                                     std::string& storage_location,
                                                                     const std::string& app) = 0;

    /// The largest element handle, 0 for an empty table.
    virtual std::uint32_t get_max_element_handle() = 0;

    /// (path, storage location) for each path of each element that the app is linked to.
    virtual std::vector<std::pair<std::string, std::string>> get_all_paths(const std::string& app) = 0;

    virtual std::uint64_t getStorageQuota() const = 0;
    virtual std::uint64_t getStorageUsage() const = 0;
    /// 0 sets no limit on the table.
    virtual void setStorageQuota(std::uint64_t quota) = 0;
    virtual void setStorageUsage(std::uint64_t usage) = 0;
    virtual bool isPersistenceEnabled() const = 0;
    virtual bool isFileDeliveryStorage() const = 0;

    virtual std::size_t get_num_files(const std::string& app) = 0;

    /// Storage location to mount type, for the app's background files, or those of one service, which cost what that
    /// service holds in the app's background and not the app's files of other services.
    virtual std::map<std::string, std::uint32_t> get_background_downloaded_file(const std::string& app) = 0;
    virtual std::map<std::string, std::uint32_t> get_background_downloaded_file(std::int32_t service_id,
                                                                                const std::string& app) = 0;
    /// The app's background files, less metadata envelopes, with complete paths.
    virtual std::vector<captured_file_entry> get_captured_file_list(const std::string& app) = 0;
    /// The app's background files of the service whose listed path lies on `path`, or is the file that it names, as
    /// `get_captured_file_list` lists them; those links, and those of the matching metadata envelopes, become
    /// foreground as `set_file_download_mode` makes them. The app's other links are neither read nor changed.
    virtual std::vector<captured_file_entry>
    take_captured_files_on_path(const std::string& app, std::int32_t service_id, const std::string& path) = 0;
    /// Puts the app's links to the service's elements of those entries of `take_captured_files_on_path` back in the
    /// background, for a join that took them and could not tell the app of them: a later join lists them again. Only
    /// a link that is still as the take left it goes back: another version captured on the same path since, a file
    /// that the app has acknowledged since, one whose copy is gone since (deleted from the file system alone, its link
    /// kept, or a lent copy that went with its pair), or a lent file whose entry is `told`, stays.
    virtual void return_captured_files(const std::string& app, std::int32_t service_id,
                                       const std::vector<captured_file_entry>& taken) = 0;
    /// Every file that the app is linked to.
    virtual std::vector<captured_file_entry> get_all_downloaded_files(const std::string& app) = 0;

    /// The app gives up all its files, or those of one service, which costs the app's files of that service and not
    /// its others; then every element that nobody uses goes, with its file. Always true.
    virtual bool delete_met_table(const std::string& app) = 0;
    virtual bool delete_met_table(std::int32_t service_id, const std::string& app) = 0;

    /// Makes each of the app's background links foreground, whatever `mode` says; that to a lent file then awaits the
    /// app's acknowledgement.
    virtual void set_file_download_mode(std::uint32_t mode, const std::string& app) = 0;
    /// The app's links that await its acknowledgement to each element that holds the path, of the service with that
    /// handle where one is given, become foreground: another service's notice of the same path still awaits its own
    /// answer. A service that holds no element of the path linked to the app (its handle moved since) answers every
    /// service. The elements whose handles are in `unsent` are left as they are: their notices have not gone out
    /// yet, and the answer is not theirs. True when one changed.
    virtual bool acknowledge_file(const std::string& path, const std::string& app,
                                  std::optional<std::int32_t> service_id, const std::set<std::uint32_t>& unsent) = 0;
    /// `acknowledge_file` of every element of the path.
    bool acknowledge_file(const std::string& path, const std::string& app, std::optional<std::int32_t> service_id)
    {
        return acknowledge_file(path, app, service_id, {});
    }
    /// `acknowledge_file` of every service.
    bool acknowledge_file(const std::string& path, const std::string& app)
    {
        return acknowledge_file(path, app, std::nullopt);
    }
    /// The handles of the elements that hold the path, of the service with that handle where one is given, as
    /// `acknowledge_file` takes it, whose links of the app await its acknowledgement: told, in this life or a former
    /// one, and not answered yet. Walks the elements that hold the path.
    virtual std::vector<std::uint32_t> awaiting_acknowledgement(const std::string& path, const std::string& app,
                                                                std::optional<std::int32_t> service_id) = 0;
    /// Whether an element of the service with that handle that holds the path is linked to the app, answered or not:
    /// false for a service whose handle moved since, which `acknowledge_file` takes for every service. Walks the
    /// elements that hold the path.
    virtual bool links_service(const std::string& path, const std::string& app, std::int32_t service_id) = 0;
    /// The app's copy of the lent element of the service with that handle and path went with the pair that held it,
    /// which the pool let go of by itself before the app took the file: the link stays, out of use and out of the
    /// background, so that no list or notice names that copy to the app again, in this life or after a restart, until
    /// the app's capture of the element stores a new copy (`FILE_STATUS_PAIR_GONE`). A link that the app has
    /// acknowledged stays as it is. `pair` is the final file of the pair that went: only a link whose copy lies there,
    /// or whose copy's file is unknown, is marked, so that a late word of an older pair leaves the copy that the app
    /// has captured again since in a new one. An unknown `pair` marks the link whatever its file. True when a link
    /// changed.
    virtual bool lent_copy_gone(const std::string& path, std::int32_t service_id, std::uint32_t handle,
                                const std::string& app, const lent_file_identity& pair) = 0;
    /// Whether the app's untaken lent copy of the element of the service with that handle and path lies, by the link's
    /// own word, in a final file other than `final_uri` that is still there as it was lent: a pair named by the path
    /// `final_uri` alone, where no file is any more, did not hold it. One open where the link knows its file's
    /// generation, one stat otherwise (`lent_file_identity::names`).
    virtual bool lent_copy_lies_apart(const std::string& /*path*/, std::int32_t /*service_id*/,
                                      std::uint32_t /*handle*/, const std::string& /*app*/,
                                      const std::string& /*final_uri*/)
    {
        return false;
    }
    /// As `lent_copy_gone` for each of the app's lent elements of the service but those with a handle in `kept`: the
    /// pool lost pairs of the service that it cannot name, and each link names the pair of its copy itself. Returns
    /// each link that changed, with the pair that it held, so that what awaits the app's answer judges the same pair.
    /// The links that changed are stored in one write, of them alone.
    virtual std::vector<lent_copy_link>
    lent_copies_gone_but(std::int32_t service_id, const std::set<std::uint32_t>& kept, const std::string& app) = 0;
    /// As `lent_copy_gone` for each of `copies` of the service, whose pairs the pool let go of together: the links
    /// that changed are stored in one write, of them alone. Returns how many changed.
    virtual std::size_t lent_copies_gone(std::int32_t service_id, const std::vector<lent_copy_link>& copies,
                                         const std::string& app) = 0;
    virtual void updateFileStatusForGivenFile(const std::string& path, const std::string& app,
                                              std::uint32_t file_status) = 0;
    virtual std::uint32_t getTheNumberOfAppsCurrentlyUsingGivenFile(const std::string& path) = 0;
    virtual bool isAppAssociatedWithElement(const element_info_entry& element, const std::string& app) = 0;
    virtual std::uint32_t getTheNumberOfAppsCurrentlyUsingGivenElement(const element_info_entry& element) = 0;
    /// Links the app to every element that holds the path; an existing link stays as it is.
    virtual bool associateTheGivenAPPWithGivenElement(const std::string& path, const std::string& app,
                                                      const std::uint32_t& mode) = 0;
    /// Links the app to the element with an equal identifier.
    virtual bool associateTheGivenAPPWithGivenElement(const element_info_entry& element, const std::string& app,
                                                      const std::uint32_t& mode) = 0;
    /// The elements of the service with a path that overlaps `search_path` as directories; all of them for "".
    virtual std::vector<element_info_entry>
    getListOfElementsWhichWildCardMatchTheGivenPath(const std::string& search_path, std::int32_t service_id) = 0;
    /// Those of them that are not linked to `app`, chosen under the table's lock: only they are copied. For the whole
    /// of the service ("") only they are looked at too.
    virtual std::vector<element_info_entry> elements_to_link(const std::string& search_path, std::int32_t service_id,
                                                             const std::string& app) = 0;
    /// The app's elements with a path whose link is in use and awaits its acknowledgement, each with the first of
    /// `searches` that it matches as `getListOfElementsWhichWildCardMatchTheGivenPath` would: in the order of the
    /// searches, and within one in table order. Only the app's own elements are looked at; with `within`, only those
    /// of them that also match it, found on its path alone. Each element's first search is looked up by the folders of
    /// its paths, not found by a walk of the searches.
    virtual std::vector<std::pair<std::size_t, element_info_entry>>
    unacknowledged_elements(const std::string& app, const std::vector<element_search>& searches,
                            const std::optional<element_search>& within = std::nullopt) = 0;
    /// Deletes the files below "FDRoot/" of every mount that no element names.
    virtual void update_mount_point() = 0;
    /// Drops the app's element with that path and service, and leaves its file where it is.
    virtual bool force_delete_of_element_whichMatches_GivenPath(const std::string& path, const std::int32_t& service_id,
                                                                const std::string& app) = 0;
    virtual void removeGivenAppInstanceAssociationFromAllMETElements(const std::string& app) = 0;
};

/// A batch of the element table's changes: open one where many elements change in one go, and tell no one of those
/// changes before it has ended. A change that another thread makes meanwhile is written at once, as ever, with the
/// batch's changes so far. No lock is held between the changes.
using met_batch = table_batch<met_interface>;

} // namespace ozu

/*
 * Adds and links elements in one shared table, answers look-ups on it, and decides which stored
 * files no element names any more. Look-ups go through indexes by path, app and complete file path
 * to a list iterator, where the table's end means no match, and copy the result out, so a caller
 * holds nothing that a later change can move. A change alters the element, marks it and drops
 * links that the same file made stale before persist_data closes the step. Files that a sweep
 * condemns are gathered with the mutex held and deleted after its release, while a store in flight
 * keeps its own file listed.
 */
#include "foundation/common/csw/file.h"
#include "services/file_delivery/store/met.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace ozu {
namespace {

using csw::base::scope_lock;

constexpr char file_delivery_root_folder[] = "FDRoot/";

/// Appends the name under which the file layer's listing shows a stored file: every run of "/" collapsed to one, then
/// "FDRoot/" doubled as the listing writes it below the root folder.
void append_listed_name(std::string& out, const std::string& location)
{
    // What `out` holds already is a storage's root. Both the collapsing and the search below start
    // after it, so a root that itself contains a double slash or the folder's name stays as it is.
    const std::size_t begin = out.size();
    for (const char c : location) {
        // The first character is kept even where the root ends in a slash: "/mnt/" followed by
        // "/FDRoot//a.bin" becomes "/mnt//FDRoot/a.bin", with only the run inside the location
        // collapsed.
        if (c != '/' || out.size() == begin || out.back() != '/')
            out.push_back(c);
    }
    // The 7 is the length of "FDRoot/". From "/FDRoot/a.bin" this makes "/FDRoot//a.bin"; a
    // location that ends in "FDRoot" without its slash is one character short of the test and gets
    // no second slash.
    const auto root = out.find("FDRoot", begin);
    if (root != std::string::npos && root + 7 <= out.size())
        out.insert(root + 7, "/");
}

/// The complete paths of stored files, as the file layer's listing of "FDRoot/" names them, a named mount's root taken
/// from `mounts`. A walk of many files of one storage maps its root once, rather than once a file.
class listed_paths
{
public:
    // The map is held by reference, so it has to outlive this object.
    explicit listed_paths(const csw::base::file::mount_map& mounts) : _mounts(mounts) {}

    /// None for a location without a folder.
    std::optional<std::string> of(const std::string& location, std::uint32_t mount_type, const std::string& mount_point)
    {
        // A backslash counts as a folder separator here, although the collapsing of runs treats
        // "/" alone.
        if (location.find_last_of("/\\") == std::string::npos)
            return std::nullopt;
        const auto type = static_cast<csw::base::file::mount_type>(mount_type);
        // The cached root holds for one pair of mount type and mount point. Files that alternate
        // between two storages look the root up at each change, so the saving comes from runs of
        // files on the same storage.
        if (!_root || _type != mount_type || _mount_point != mount_point) {
            _type = mount_type;
            _mount_point = mount_point;
            _root = root_of(type);
        }
        // The RAM store lists its names as they were written.
        const bool as_written = type == csw::base::file::MOUNT_RAM;
        // The outer optional tells that the look-up was made, the inner one whether the storage
        // has a root to put in front. Both layers are needed, or a storage without a root would be
        // looked up again for each of its files.
        const std::string* const root = _root->has_value() ? &**_root : nullptr;
        std::string path;
        // The one byte more leaves room for the slash that append_listed_name inserts, so that the
        // insertion needs no second allocation.
        path.reserve((root ? root->size() : 0) + location.size() + 1);
        if (root)
            path = *root;
        if (as_written)
            path += location;
        else
            append_listed_name(path, location);
        // Without a root to prepend, `path` holds the location alone at this point, already in its
        // listed spelling, and the whole of it goes through the mapping.
        if (!root)
            return csw::base::file::map_path(path, type, mount_point, _mounts);
        return path;
    }

private:
    /// The root that a storage's mapped paths begin with, followed by the path as given; none for a storage whose
    /// paths map otherwise (to nothing, or to a word of their own).
    std::optional<std::string> root_of(csw::base::file::mount_type type) const
    {
        namespace file = csw::base::file;
        // For these four types a mapped path is the root followed by the path as given, which is
        // what allows the root to be cached and the rest appended. A type that maps in another way
        // must stay out of this list.
        if (type != file::MOUNT_INTERNAL && type != file::MOUNT_EXTERNAL && type != file::MOUNT_SECONDARY &&
            type != file::MOUNT_RAM)
            return std::nullopt;
        // Mapping an empty path yields the root by itself. An empty answer is reported as no root,
        // which sends the caller to map the full path instead.
        std::string root = csw::base::file::map_path(std::string(), type, _mount_point, _mounts);
        if (root.empty())
            return std::nullopt;
        return root;
    }

    const csw::base::file::mount_map& _mounts;
    std::uint32_t _type = 0;
    std::string _mount_point;
    std::optional<std::optional<std::string>> _root; ///< of the storage last asked for, once looked up
};

// For a single file. A walk over many should keep one listed_paths object, since this one drops
// its cached root on return.
std::optional<std::string> listed_path(const std::string& location, std::uint32_t mount_type,
                                       const std::string& mount_point, const csw::base::file::mount_map& mounts)
{
    return listed_paths(mounts).of(location, mount_type, mount_point);
}

} // namespace

// An identifier that the table knows is merged: the app's link, the lent file, a further path and
// a higher placement are added to the element, while its location, size and checksum stay as they
// were. An unknown identifier becomes a new element with one path and one app. The storage usage
// grows in the second case alone, as the first brings no further file to count.
void met::add_element(const add_element_params& params)
{
    OZU_SCOPE_TRACE(_logger, "add_element");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "add_element with appInstanceID  ", params.app_instance_id);
    const auto found = find_identifier(params.eid);
    if (found != _element_table.end()) {
        element_info_entry& element = found->entry;
        OZU_DEBUG(_logger, "add_element() Element id found ", element.eid, " path ", params.path);
        // A change of the app's link alone is stored as that link; one of the element's own fields, whole.
        bool changed = false;
        bool linked = false;
        // The link comes first because the lent file below is written into `apps[...]`, which
        // would otherwise create a bare entry without the download mode.
        if (link_new_copy(*found, params.app_instance_id, params.download_mode)) {
            OZU_DEBUG(_logger, "add_element() No Association found for the element id and the app instance. "
                               "Creating the association");
            linked = true;
        }
        if (params.lent_file.known()) {
            lent_file_identity& lent = element.apps[params.app_instance_id]._lent_file;
            // Compared before the assignment, as afterwards the two would be equal. A repeated add
            // with the same lent file thus causes no write.
            const bool other = !(lent == params.lent_file);
            lent = params.lent_file;
            if (other) {
                link_changed(*found, params.app_instance_id);
                linked = true;
            }
        }
        const bool known_path = element.has_path(params.path);
        if (!known_path && element.paths.size() >= UINT8_MAX)
            OZU_WARN(_logger, "add_element() Element id ", element.eid, " already has the ", UINT8_MAX,
                     " paths its reference count numbers: path ", params.path, " is not added to it");
        // refCount is an eight-bit number equal to the count of paths. With 254 paths one more is
        // taken and refCount becomes 255; with 255 the path is refused, since the next count would
        // wrap to 0.
        if (!known_path && element.paths.size() < UINT8_MAX) {
            // A copy rather than a reference, because push_back may move the strings.
            // last_path_changed is told which path was last before this one, or none for an
            // element that had no path.
            const std::optional<std::string> last =
                element.paths.empty() ? std::nullopt : std::optional<std::string>(element.paths.back());
            element.paths.push_back(params.path);
            index_path(*found, params.path);
            last_path_changed(*found, last);
            element.refCount = static_cast<std::uint8_t>(element.paths.size());
            changed = true;
        }
        // The call stands left of `||` so that it runs even when `linked` is already true. It also
        // has to follow the new path's insertion, because it searches the other elements along
        // this element's paths.
        linked = let_go_of_overwritten(*found, params.app_instance_id) || linked;
        // Placement counts grow, so a late call that carries an older count does not set the
        // element back.
        if (params.placed > found->entry.placed) {
            // The file was moved into place again for this element.
            found->entry.placed = params.placed;
            raise_place_count(*found);
            changed = true;
        }
        // Marking the whole element is kept for its own fields; a new link or lent file sets
        // `linked` and gets by with the link's own mark. Where neither flag is set, nothing is
        // written.
        if (changed)
            this->changed(*found);
        if (changed || linked)
            persist_data();
        return;
    }
    // Called before the new element is appended, so it works on a table that does not hold that
    // element yet.
    cleanMetForNewEntry();
    stored_element stored;
    element_info_entry& element = stored.entry;
    element.eid = params.eid;
    element.storage_location = params.storage_location;
    element.file_size = params.file_size;
    element.bundle_flag = params.bundle_flag;
    element.second_eid = params.second_eid;
    element.service_id = params.service_id;
    element.content_type = params.content_type;
    element.calculated_md5 = params.calculated_md5;
    element.cache_control = params.cache_control;
    element._mount_point_info = params.mount_point_info;
    element._mount_point = params.mount_point;
    // Has to agree with the number of paths, which is one here.
    element.refCount = 1;
    element.paths = {params.path};
    element.apps.insert(createAppInfoAppInstancePair(params.app_instance_id, params.download_mode));
    element.apps[params.app_instance_id]._lent_file = params.lent_file;
    element.placed = params.placed;
    if (_stored_table_unread)
        _given_unread.insert(params.eid._handle);
    // The entry is moved from, so `element` and `stored` must not be read after this line. What
    // follows uses `params` and the element at the back of the table.
    append(std::move(stored));
    // Needs the element in its final place: its order in the table is what keeps it from being
    // taken for one of the others on its path. Elements erased by this call leave the reference to
    // the last one valid, as the table is a list.
    let_go_of_overwritten(_element_table.back(), params.app_instance_id);
    _storage_usage += params.file_size;
    // erase returns how many handles it removed, so the stored record is dropped just where this
    // handle was among those taken back.
    if (_taken_back_handles.erase(params.eid._handle) != 0)
        drop_taken_back(params.eid);
    persist_data();
    OZU_INFO(_logger, "New Element id added to met table--- el_id: ", params.eid, " path", params.path, "Location ",
             params.storage_location);
    OZU_INFO(_logger, "New Element id added to met table--- location ", params.storage_location);
    OZU_DEBUG(_logger, "New Element id added to met table--- Total number of entries ", _element_table.size());
    OZU_DEBUG(_logger, "New Element id added to met table---  file size ", params.file_size, " . Total storage usage ",
              _storage_usage.load());
    OZU_DEBUG(_logger, "New Element id added to met table--- App Instance Id ", params.app_instance_id);
}

// Links the app to each element that has the path, whatever its service. The result tells whether
// there was at least one, not whether a link was new.
bool met::associateTheGivenAPPWithGivenElement(const std::string& path, const std::string& app,
                                               const std::uint32_t& mode)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "met::associateTheGivenAPPWithGivenElement() Invoked for File with path ", path, " App ", app);
    // Declared after the lock and therefore destroyed before it, so the batch ends while the mutex
    // is still held. It spans each persist_data call of the loop.
    const batch writes(*this);
    bool found = false;
    each_with_path(path, [&](stored_element& stored) {
        // A link that was there already changes nothing of the lists, but the element is written all the same.
        if (!link_app(stored, app, mode))
            changed(stored);
        persist_data();
        found = true;
    });
    OZU_DEBUG(_logger, "met::associateTheGivenAPPWithGivenElement() leaving with value ", found);
    return found;
}

// Takes the element by its identifier, so at most one is linked. The caller's copy serves for that
// look-up alone; the change is made to the element in the table.
bool met::associateTheGivenAPPWithGivenElement(const element_info_entry& element, const std::string& app,
                                               const std::uint32_t& mode)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "met::associateTheGivenAPPWithGivenElement() Invoked  App ", app);
    const auto found = find_identifier(element.eid);
    const bool linked = found != _element_table.end();
    if (linked) {
        // A link that existed already is still marked and written, but as a link, where the
        // overload by path marks the whole element.
        if (!link_app(*found, app, mode))
            link_changed(*found, app);
        persist_data();
    }
    OZU_DEBUG(_logger, "met::associateTheGivenAPPWithGivenElement() leaving with value ", linked);
    return linked;
}

// Records the files that the app itself holds for an element, together with what is known of a
// kept copy. False means that the element has left the table since the caller got its copy of it,
// and nothing is changed then.
bool met::link_with_own_files(const element_info_entry& element, const std::string& app, std::uint32_t mode,
                              const std::string& temp_uri, const std::string& final_uri, const lent_file_identity& lent,
                              std::optional<std::uint64_t> copy_size, const std::string& copy_md5)
{
    const scope_lock lock(_mutex);
    const auto found = find_identifier(element.eid);
    if (found == _element_table.end())
        return false;
    link_new_copy(*found, app, mode);
    // The link exists by now, through link_new_copy, so `apps[app]` finds it rather than making an
    // empty one.
    app_info_for_element_entry& link = found->entry.apps[app];
    link._temp_uri = temp_uri;
    link._final_uri = final_uri;
    link._lent_file = lent;
    // The presence of a size decides all three fields. With no size the copy counts as not kept,
    // its size is 0 and its checksum is empty, even if `copy_md5` was given. A size of 0 that is
    // given still means a kept, empty copy.
    link._copy_kept = copy_size.has_value();
    link._copy_size = copy_size.value_or(0);
    link._copy_md5 = copy_size ? copy_md5 : std::string();
    link_changed(*found, app);
    // Follows the assignment of the URIs, as the search compares the final file that the link
    // names now. Its result is not needed, since the table is persisted in either case.
    let_go_of_overwritten(*found, app);
    persist_data();
    return true;
}

// Sets the lent file's identity and leaves the link's URIs and copy fields alone. Unlike
// link_with_own_files it drops no other element's link.
bool met::link_lent_files(const element_info_entry& element, const std::string& app, std::uint32_t mode,
                          const lent_file_identity& lent)
{
    const scope_lock lock(_mutex);
    const auto found = find_identifier(element.eid);
    if (found == _element_table.end())
        return false;
    link_new_copy(*found, app, mode);
    found->entry.apps[app]._lent_file = lent;
    link_changed(*found, app);
    persist_data();
    return true;
}

// Used with a final file that is named outright instead of being read from the app's link. An
// empty name is turned away before the search, and the search itself is the last term of the
// condition: it does the work, and a false result means that no link went and nothing needs to be
// persisted.
bool met::let_go_of_links_into(const element_info_entry& element, const std::string& app, const std::string& final_uri)
{
    const scope_lock lock(_mutex);
    const auto found = find_identifier(element.eid);
    if (found == _element_table.end() || final_uri.empty() || !let_go_of_overwritten(*found, app, &final_uri))
        return false;
    persist_data();
    return true;
}

// An app's final file can hold the bytes of one element at a time. Once it holds those of `kept`,
// each other element that shares a path with `kept` and names the same final file for this app
// loses the app's link, and one left without apps leaves the table. The caller holds the mutex and
// persists the table when the result is true.
bool met::let_go_of_overwritten(const stored_element& kept, const std::string& app, const std::string* written)
{
    // Null stands for an element that lends this app no file: one of another mount type, or one
    // that the app is not linked to. A link with files of its own names its own final file;
    // otherwise the one in the identifier counts.
    const auto final_file_of = [&](const element_info_entry& element) -> const std::string* {
        const auto link = element.apps.find(app);
        if (element._mount_point_info != csw::base::file::MOUNT_DESCRIPTOR || link == element.apps.end())
            return nullptr;
        return link->second.has_own_files() ? &link->second._final_uri : &element.eid._final_uri;
    };
    const std::string* const held = written ? written : final_file_of(kept.entry);
    if (!held || held->empty())
        return false;
    // Copied because `held` points into an element or to the caller's string, and the comparisons
    // run on while links are being removed.
    const std::string final_file = *held;
    // Starts with the order of `kept`, which thereby cannot drop its own link. It also stops a
    // second look at an element met on several paths: one that shares both "a" and "b" is judged
    // at "a" and passed over at "b".
    std::set<std::uint64_t> seen{kept.order};
    std::vector<element_list::iterator> emptied;
    bool gone = false;
    for (const std::string& path : kept.entry.paths) {
        for (const element_list::iterator& element : listed(_by_path, path)) {
            // Points into the link that is removed further down, so it is not to be read after
            // that.
            const std::string* const other = final_file_of(element->entry);
            if (!seen.insert(element->order).second || !other || *other != final_file)
                continue;
            OZU_INFO(_logger, "The lent file ", final_file, " of ", app, " holds el_id: ", kept.entry.eid, " of ", path,
                     " now: its copy of el_id: ", element->entry.eid, " is gone");
            removeTheGivenAppInstanceFromTheGivenElement(app, element->entry);
            gone = true;
            // Noted here and erased after both loops, so that the table does not change beneath a
            // walk that still has iterators to visit.
            if (element->entry.apps.empty())
                emptied.push_back(element);
        }
    }
    // Nothing of a lent element lies in the storage: it leaves the table alone.
    for (const element_list::iterator& element : emptied) {
        // The usage is released first, while the element still exists to tell its size.
        release_usage(*element);
        erase(element);
    }
    return gone;
}

// Compares the whole identifier, among the elements linked to the app; the overload that fills an
// entry compares the checksum alone.
bool met::find_element(const element_info& eid, const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "find_element() invoked with element_id_t - ", eid, " aAPPInstanceID - ", app);
    return find_of_app(app, [&](const element_info_entry& element) { return element.eid == eid; }) !=
           _element_table.end();
}

// Matches by path, checksum, service and mount. The app goes to the log and takes no part in the
// match, so an element linked to other apps is found too.
bool met::find_element(const element_info& eid, const std::string& path, std::int32_t service_id,
                       element_info_entry& element, const std::string& app)
{
    OZU_SCOPE_TRACE(_logger, "find_element");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "find_element() invoked with element_id_t - ", eid, " path - ", path, " service_id - ",
              service_id, " aAPPInstanceID - ", app);
    // An empty checksum would equal that of each element stored without one, so it matches
    // nothing.
    if (eid._md5.empty())
        return false;
    const auto found = find_with_path(path, [&](const element_info_entry& stored) {
        return stored.eid._md5 == eid._md5 && stored.service_id == service_id &&
               stored.serves_capture_to(eid._mount_point_type, eid._mount_point);
    });
    if (found == _element_table.end())
        return false;
    // Filled on a match alone; after a false result the caller's entry holds what it held before.
    element = found->entry;
    return true;
}

// Searches the app's elements by checksum, with neither path nor service compared. Elements that
// hold the same bytes cannot be told apart here.
bool met::find_element(const element_info& eid, element_info_entry& element, const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "find_element() invoked with element_id_t - ", eid, " aAPPInstanceID - ", app);
    if (eid._md5.empty())
        return false;
    const auto found = find_of_app(app, [&](const element_info_entry& stored) { return stored.eid._md5 == eid._md5; });
    if (found == _element_table.end())
        return false;
    element = found->entry;
    return true;
}

// True as soon as one element has the path, whichever apps are linked to it.
bool met::find_element(const std::string& path, const std::string& app)
{
    OZU_SCOPE_TRACE(_logger, "find_element");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, " find_element() invoked with  pathname - ", path, " aAPPInstanceID - ", app);
    return find_with_path(path, [](const element_info_entry&) { return true; }) != _element_table.end();
}

// Tells whether the app is linked to an element with these bytes on the path, where elements of
// the asked service take precedence. If service 7 has such an element without the app and service
// 9 has one with it, the answer for 7 is false, but for service 5, which has none, it is true.
bool met::links_app_to_bytes(const std::string& path, const std::string& calculated_md5, std::int32_t service_id,
                             const std::string& app)
{
    const scope_lock lock(_mutex);
    bool of_service = false;
    bool linked_of_service = false;
    bool linked_elsewhere = false;
    each_with_path(path, [&](const stored_element& stored) {
        // Other bytes on the same path are left out entirely, so they do not count as an element
        // of the service either.
        if (stored.entry.calculated_md5 != calculated_md5)
            return;
        const bool linked = isAppAssociatedWithElement(stored.entry, app);
        if (stored.entry.service_id == service_id) {
            of_service = true;
            linked_of_service = linked_of_service || linked;
        } else {
            linked_elsewhere = linked_elsewhere || linked;
        }
    });
    // The choice waits until the walk is over, because an element of the service may come after
    // those of others.
    return of_service ? linked_of_service : linked_elsewhere;
}

// All three have to hold for one and the same element: the path, the full identifier and the link
// to the app.
bool met::find_element(const std::string& path, const element_info& eid, const std::string& app)
{
    OZU_SCOPE_TRACE(_logger, "find_element");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, " find_element() invoked with  path - ", path, " aAPPInstanceID - ", app);
    return find_with_path(path, [&](const element_info_entry& element) {
               return element.eid == eid && isAppAssociatedWithElement(element, app);
           }) != _element_table.end();
}

// Several elements may have the path; find_with_path decides which one is returned. The overloads
// with a checksum or a service narrow the choice.
bool met::get_element(const std::string& path, element_info_entry& element)
{
    OZU_SCOPE_TRACE(_logger, "get_element");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, " get_element() invoked with  pathname - ", path);
    const auto found = find_with_path(path, [](const element_info_entry&) { return true; });
    if (found == _element_table.end())
        return false;
    element = found->entry;
    return true;
}

bool met::get_element(const std::string& path, const std::string& calculated_md5, element_info_entry& element)
{
    OZU_SCOPE_TRACE(_logger, "get_element");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, " get_element() - path and md5 search - invoked with  pathname - ", path,
              " and aCalculatedMD5 as ", calculated_md5);
    const auto found =
        find_with_path(path, [&](const element_info_entry& stored) { return stored.calculated_md5 == calculated_md5; });
    if (found == _element_table.end()) {
        OZU_DEBUG(_logger, " get_element() - path and md5 search - search element not found");
        return false;
    }
    OZU_DEBUG(_logger, " get_element() - path and md5 search - search element found");
    element = found->entry;
    return true;
}

// The checksum is the condition here, while the service is handed to find_with_path_of_service as
// an argument of its own.
bool met::get_element(const std::string& path, const std::string& calculated_md5, std::int32_t service_id,
                      element_info_entry& element)
{
    const scope_lock lock(_mutex);
    const auto found = find_with_path_of_service(
        path, service_id, [&](const element_info_entry& stored) { return stored.calculated_md5 == calculated_md5; });
    if (found == _element_table.end())
        return false;
    element = found->entry;
    return true;
}

// As the overload above, with the further condition that the stored element can serve a capture at
// the given mount. The service may be left open.
bool met::get_element_for(const element_info& capture, const std::string& path, const std::string& calculated_md5,
                          std::optional<std::int32_t> service_id, element_info_entry& element)
{
    const scope_lock lock(_mutex);
    const auto found = find_with_path_of_service(path, service_id, [&](const element_info_entry& stored) {
        return stored.calculated_md5 == calculated_md5 &&
               stored.serves_capture_to(capture._mount_point_type, capture._mount_point);
    });
    if (found == _element_table.end())
        return false;
    element = found->entry;
    return true;
}

// Conditions are tested from the checksum to the service and mount and then to the path, with a
// log line after each of the first two that holds, so the log shows how far a candidate came.
bool met::get_element(const element_info& eid, const std::string& path, std::int32_t service_id,
                      element_info_entry& element)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "get_element() invoked with  path - ", path, " service_id - ", service_id);
    if (eid._md5.empty()) {
        OZU_DEBUG(_logger, "get_element(element_id_t eid, const std::string path, int service_id, element_info_entry& "
                           "element) eid md5sum is empty");
        return false;
    }
    const auto found = find_with_path(path, [&](const element_info_entry& stored) {
        if (stored.eid._md5 != eid._md5)
            return false;
        OZU_DEBUG(_logger, "get_element(element_id_t eid, const std::string path, int service_id, element_info_entry& "
                           "element) md5sum match ");
        if (stored.service_id != service_id || !stored.serves_capture_to(eid._mount_point_type, eid._mount_point))
            return false;
        OZU_DEBUG(_logger, "get_element(element_id_t eid, const std::string path, int service_id, element_info_entry& "
                           "element) service id match ");
        return stored.has_path(path);
    });
    if (found == _element_table.end())
        return false;
    OZU_DEBUG(_logger, "get_element(element_id_t eid, const std::string path, int service_id, element_info_entry& "
                       "element) md5sum match ");
    element = found->entry;
    return true;
}

// Goes by path and app together, so an element on the path that the app is not linked to is not
// returned.
bool met::get_element_id(const std::string& path, element_info& eid, const std::string& app)
{
    OZU_SCOPE_TRACE(_logger, "get_element_id");
    const scope_lock lock(_mutex);
    const auto found = find_linked(path, app);
    if (found == _element_table.end())
        return false;
    eid = found->entry.eid;
    return true;
}

// Yields the storage location as the element holds it, not a complete path in the file system.
// When nothing is found `location` keeps the value it came with.
bool met::resolve_path(const std::string& path, std::string& location, const std::string& app)
{
    OZU_SCOPE_TRACE(_logger, "resolve_path");
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, " resolve_path() invoked with  pathname - ", path, " location - ", location,
              " aAPPInstanceID - ", app);
    const auto found = find_linked(path, app);
    if (found == _element_table.end()) {
        OZU_INFO(_logger, " location in met ", location);
        return false;
    }
    location = found->entry.storage_location;
    OZU_INFO(_logger, " location in met *", location);
    return true;
}

bool met::resolve_copy(const std::string& path, std::string& location, const std::string& app)
{
    const scope_lock lock(_mutex);
    // The look-up of resolve_path with copy_gone::passed_over added; no service is given to narrow
    // it.
    const auto found = find_linked(path, app, std::nullopt, copy_gone::passed_over);
    if (found == _element_table.end())
        return false;
    location = found->entry.storage_location;
    return true;
}

// Expects the complete path in the spelling that _by_file uses as its key; another spelling of the
// same file is not found and gives false.
bool met::names_file_in_use(const std::string& file_system_path)
{
    const scope_lock lock(_mutex);
    const auto sharing = _by_file.find(file_system_path);
    return sharing != _by_file.end() &&
           std::any_of(sharing->second.begin(), sharing->second.end(), [this](std::uint64_t order) {
               // The index keeps order numbers rather than iterators. A number that at_order
               // cannot resolve is passed over.
               const auto element = at_order(order);
               return element != _element_table.end() && in_use(*element);
           });
}

// Reports the mount in the element's identifier, which is kept apart from the one in the entry's
// own _mount_point_info and _mount_point.
bool met::get_mount_point(const std::string& path, std::uint32_t& mount_type, std::string& mount_point)
{
    OZU_SCOPE_TRACE(_logger, "get_mount_point");
    const scope_lock lock(_mutex);
    const auto found = find_with_path(path, [](const element_info_entry&) { return true; });
    if (found == _element_table.end())
        return false;
    mount_type = found->entry.eid._mount_point_type;
    mount_point = found->entry.eid._mount_point;
    return true;
}

// Both outcomes are told by the return value; a failed look-up leaves `storage_location`
// untouched.
bool met::getStorageLocation_ofElement_whichMatches_GivenPath(const std::string& path, const std::int32_t& service_id,
                                                              std::string& storage_location, const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "getStorageLocation_ofElement_whichMatches_GivenPath() Invoked for path - ", path,
              " service_id -  ", service_id, " aAPPInstanceID - ", app);
    const auto found = find_linked(path, app, service_id);
    if (found != _element_table.end()) {
        storage_location = found->entry.storage_location;
        OZU_DEBUG(_logger, "getStorageLocation_ofElement_whichMatches_GivenPath() storage_location is  - ",
                  storage_location);
    }
    OZU_DEBUG(_logger, "getStorageLocation_ofElement_whichMatches_GivenPath() leaving with return value ",
              found != _element_table.end(), " and storage location as ", storage_location);
    return found != _element_table.end();
}

bool met::find_linked_element(const std::string& path, std::int32_t service_id, const std::string& app,
                              element_info_entry& element)
{
    const scope_lock lock(_mutex);
    const auto found = find_linked(path, app, service_id);
    if (found == _element_table.end())
        return false;
    element = found->entry;
    return true;
}

// Gives out the next number for a file's move into place. Numbers rise, so the highest one at a
// place tells its latest move, and 0 stands for none given.
std::uint64_t met::next_placement()
{
    const scope_lock lock(_mutex);
    // The floor is raised before the number is handed out. With 41 given last it is raised to 42,
    // and 42 is returned once the floor is on file; if it could not be stored, _last_placed stays
    // at 41.
    raise_count_floor(_last_placed + 1);
    // A count above the floor on file would be given again by the next start, which reads that floor and not this
    // life's counts, where the table's write fails too: none is given, and the move that asked for it is not made.
    if (_floor_unstored)
        return 0;
    return ++_last_placed;
}

// Takes the count as it is, a lower one too, where add_element accepts higher ones alone. An equal
// count ends the call without a write.
void met::placed_again(const element_info_entry& element, std::uint64_t placed)
{
    const scope_lock lock(_mutex);
    const auto found = find_identifier(element.eid);
    if (found == _element_table.end() || found->entry.placed == placed)
        return;
    found->entry.placed = placed;
    raise_place_count(*found);
    changed(*found);
    persist_data();
}

// Finds which element's bytes stand at the place of the given one, by comparing placement counts.
// With a recorded last move of 9 and remaining elements of counts 5 and 7, the table's end is
// returned. The caller holds the mutex, and the iterator is good until that element is erased.
met::element_list::iterator met::last_placed_at(const element_info_entry& element)
{
    const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element);
    const auto sharing = _by_file.find(path);
    const auto counted = _place_counts.find(path);
    if (sharing == _by_file.end() || counted == _place_counts.end())
        return _element_table.end();
    // The place's last move is that element's, which may have gone since: then none of those left is the file there.
    for (const std::uint64_t order : sharing->second) {
        const auto found = at_order(order);
        if (found != _element_table.end() && found->entry.placed == counted->second.placed)
            return found;
    }
    return _element_table.end();
}

// Reports, for elements of one content type, the last move at each place and the apps it was made
// for. An element yields a record if its own count is the place's last one, or if the place's move
// is unclaimed, in which case the apps come from all elements that share the place.
std::vector<met::place_move> met::place_counts_of(const std::string& content_type)
{
    const scope_lock lock(_mutex);
    std::vector<place_move> counts;
    // Several elements can share an unclaimed place, and each of them leads to the same record, so
    // a path that is already here is skipped.
    std::set<std::string> unclaimed;
    for (const stored_element& element : _element_table) {
        if (element.entry.content_type != content_type)
            continue;
        const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element.entry);
        const auto counted = _place_counts.find(path);
        if (counted != _place_counts.end() && counted->second.unclaimed) {
            // A life that stored none of its moves put the file there, for apps that it does not tell: each app linked
            // to an element of the place may have been one, and its link cannot tell the two files apart, so its
            // deletion by an earlier count is late and leaves the file, as in that life.
            if (!unclaimed.insert(path).second)
                continue;
            place_move& place = counts.emplace_back();
            place.path = path;
            place.placed = counted->second.placed;
            // A set, so that an app linked to several elements of the place is named once.
            std::set<std::string> apps;
            for (const std::uint64_t order : _by_file.at(path)) {
                if (const auto sharing = at_order(order); sharing != _element_table.end()) {
                    for (const auto& linked : sharing->entry.apps)
                        apps.insert(linked.first);
                }
            }
            place.apps.assign(apps.begin(), apps.end());
            continue;
        }
        // A count of 0 means that no move is known for the element, and a count other than the
        // place's means that a later move has replaced its file.
        if (element.entry.placed == 0 || counted == _place_counts.end() ||
            counted->second.placed != element.entry.placed)
            continue;
        place_move& place = counts.emplace_back();
        place.path = path;
        place.placed = element.entry.placed;
        // An app that still holds an older element of the place was linked to the newer one without a move of its
        // own, as its own move lets go of its older one: the deletion of that older one is still to come.
        const std::set<std::uint64_t>& sharing = _by_file.at(path);
        for (const auto& linked : element.entry.apps) {
            const std::string& app = linked.first;
            // If an element of count 3 has apps x and y, and the last one, of count 8, has x and
            // z, the record of 8 names z alone: x still holds the older element.
            const bool holds_older = std::any_of(sharing.begin(), sharing.end(), [&](std::uint64_t order) {
                // The element itself is turned into the table's end, or each of its apps would
                // seem to hold an older one.
                const auto other = order == element.order ? _element_table.end() : at_order(order);
                return other != _element_table.end() && other->entry.apps.count(app) != 0;
            });
            if (!holds_older)
                place.apps.push_back(app);
        }
    }
    return counts;
}

// Describes the bytes that stand at the element's place, which may be those of another element.
// False means that the identifier is unknown or that the place has no recorded move.
bool met::last_at_place(const element_info& eid, element_info_entry& last)
{
    const scope_lock lock(_mutex);
    const auto found = find_identifier(eid);
    if (found == _element_table.end())
        return false;
    const auto placed = last_placed_at(found->entry);
    if (placed != _element_table.end()) {
        last = placed->entry;
        return true;
    }
    // The element of the last move has gone while others keep its file: the record tells the bytes that stand there.
    const auto counted = _place_counts.find(get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(found->entry));
    if (counted == _place_counts.end())
        return false;
    // Reset first, since the caller may pass a used entry. Just the count, checksum, size and
    // location are filled in; the identifier, paths and apps stay at their defaults, which a
    // caller has to allow for.
    last = element_info_entry{};
    last.placed = counted->second.placed;
    last.calculated_md5 = counted->second.md5;
    last.file_size = counted->second.file_size;
    last.storage_location = found->entry.storage_location;
    return true;
}

// Brings a released file back into the storage usage. The `released` flag keeps the sum right: a
// second call finds it cleared and adds nothing.
void met::count_file_again(const element_info_entry& element)
{
    const scope_lock lock(_mutex);
    const auto found = find_identifier(element.eid);
    if (found == _element_table.end() || !found->released)
        return;
    found->released = false;
    changed(*found);
    _storage_usage += found->entry.file_size;
    persist_data();
}

// Counts elements linked to the app, not paths: an element with three paths counts once.
std::size_t met::get_num_files(const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "get_num_files invoked for app ", app);
    const auto linked = _by_app.find(app);
    return linked == _by_app.end() ? 0 : linked->second.size();
}

namespace {

/// The element is of the search's service and has a path that overlaps the search's as directories; any path for "".
bool overlaps_search(const element_info_entry& element, const element_search& search)
{
    // An element that has no path matches a search of "" and no other, because any_of over an
    // empty list is false.
    return element.service_id == search.service_id &&
           (search.path.empty() ||
            std::any_of(element.paths.begin(), element.paths.end(),
                        [&](const std::string& path) { return fdc::utils::paths_overlap(path, search.path); }));
}

/// The searches of one call by service and path, so that an element's first match is looked up by its paths rather
/// than found by a walk of every search.
class search_index
{
public:
    explicit search_index(const std::vector<element_search>& searches)
    {
        // The first of equal searches is the one that counts.
        for (std::size_t at = 0; at < searches.size(); ++at) {
            // emplace leaves an existing key alone. Searches of "/a", "/b" and "/a" for one
            // service give "/a" the index 0 and "/b" the index 1, and the third adds nothing.
            _first.emplace(std::make_pair(searches[at].service_id, searches[at].path), at);
            _first_of_service.emplace(searches[at].service_id, at);
        }
    }

    /// The first of the searches that `element` matches as `overlaps_search` does: a search of "" matches any element
    /// of its service, and one path overlaps another as directories, as an ancestor or as what lies below it.
    std::optional<std::size_t> first_of(const element_info_entry& element) const
    {
        std::optional<std::size_t> first;
        // Matches turn up in the order of the look-ups, not of the searches, so the lowest index
        // has to be kept. For the path "/a/b" with search 0 at "/a/b/c" and search 1 at "/a", the
        // ancestor is met first and 0 still wins.
        const auto take = [&](std::size_t at) {
            if (!first || at < *first)
                first = at;
        };
        // One key for every look-up, so that a folder costs no copy of its own.
        std::pair<std::int32_t, std::string> key{element.service_id, {}};
        // Serves the exact look-ups. The string in `key` is overwritten each time and keeps its
        // capacity.
        const auto take_path = [&](std::string_view path) {
            key.second.assign(path);
            if (const auto found = _first.find(key); found != _first.end())
                take(found->second);
        };
        take_path("");
        for (const std::string& path : element.paths) {
            if (path.empty()) {
                // A path of "" overlaps every path.
                if (const auto found = _first_of_service.find(element.service_id); found != _first_of_service.end())
                    take(found->second);
                continue;
            }
            // Single folders to look up are passed to take_path, and the two strings returned
            // bound the range of keys that lie below the path.
            const auto [below, past] = fdc::utils::overlapping_paths(path, take_path);
            const auto end = _first.lower_bound(std::make_pair(element.service_id, past));
            // The map sorts by service and then by path, so the keys between the two bounds are
            // next to each other and belong to this service.
            for (auto at = _first.lower_bound(std::make_pair(element.service_id, below)); at != end; ++at)
                take(at->second);
        }
        return first;
    }

private:
    std::map<std::pair<std::int32_t, std::string>, std::size_t> _first;
    std::map<std::int32_t, std::size_t> _first_of_service;
};

} // namespace

std::vector<element_info_entry> met::getListOfElementsWhichWildCardMatchTheGivenPath(const std::string& search_path,
                                                                                     std::int32_t service_id)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "met::getListOfElementsWhichWildCardMatchTheGivenPath() Invoked for WildCardSearchPath ",
              search_path);
    // The service's elements on the path alone, through their index: other paths' files cost nothing.
    std::vector<element_info_entry> matches;
    const element_search search{search_path, service_id};
    // Called without a limit, so a list is expected; value() would throw if there were none. The
    // candidates are still tested one by one below.
    const std::vector<element_list::iterator> on_path = on_paths(service_id, {search_path}).value();
    for (const element_list::iterator& stored : on_path) {
        if (overlaps_search(stored->entry, search))
            matches.push_back(stored->entry);
    }
    OZU_DEBUG(_logger, "met::getListOfElementsWhichWildCardMatchTheGivenPath() leaving  with element list size as ",
              matches.size());
    return matches;
}

// Elements of the service that the app is not linked to yet, returned as copies. An empty search
// path means the whole service and takes another route than a search on a path.
std::vector<element_info_entry> met::elements_to_link(const std::string& search_path, std::int32_t service_id,
                                                      const std::string& app)
{
    const scope_lock lock(_mutex);
    std::vector<element_info_entry> unlinked;
    if (search_path.empty()) {
        // The whole of the service: the runs of the app's links are passed over, not walked.
        for (const std::uint64_t order : _linked.unlinked(service_id, app, of_service(service_id))) {
            if (const auto element = at_order(order); element != _element_table.end())
                unlinked.push_back(element->entry);
        }
        OZU_DEBUG(_logger, "met::elements_to_link() ", unlinked.size(), " elements of the service to link to ", app);
        return unlinked;
    }
    const element_search search{search_path, service_id};
    const std::vector<element_list::iterator> on_path = on_paths(service_id, {search_path}).value();
    for (const element_list::iterator& stored : on_path) {
        // The look-up of the app comes first, which spares the path comparison for elements that
        // are linked already.
        if (stored->entry.apps.count(app) == 0 && overlaps_search(stored->entry, search))
            unlinked.push_back(stored->entry);
    }
    OZU_DEBUG(_logger, "met::elements_to_link() ", unlinked.size(), " elements on ", search_path, " to link to ", app);
    return unlinked;
}

// Each element is returned at most once, with the index of the first search that it matches.
// `within` narrows the elements further but does not replace the searches: an element has to match
// both.
std::vector<std::pair<std::size_t, element_info_entry>>
met::unacknowledged_elements(const std::string& app, const std::vector<element_search>& searches,
                             const std::optional<element_search>& within)
{
    const scope_lock lock(_mutex);
    std::vector<std::pair<std::size_t, element_info_entry>> found;
    // Only the app's elements that await its acknowledgement are looked at; searches of one service, or a search
    // within one path, look at the elements on their paths instead where those are fewer.
    const auto waiting = _unacknowledged.find(app);
    if (waiting == _unacknowledged.end() || searches.empty())
        return found;
    const search_index index(searches);
    // Both walks below end in this test, so the result does not depend on which is taken. It
    // requires a path and a link of the app that is in use and in the unacknowledged foreground
    // mode.
    const auto visit = [&](const stored_element& stored) {
        const element_info_entry& element = stored.entry;
        const auto link = element.apps.find(app);
        if (element.paths.empty() || link == element.apps.end() ||
            link->second._download_mode != DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED ||
            link->second._file_status != FILE_STATUS_IN_USE || (within && !overlaps_search(element, *within)))
            return;
        if (const std::optional<std::size_t> first = index.first_of(element))
            found.emplace_back(*first, element);
    };
    // on_paths takes one service for all of its paths, so searches over several services go
    // through the app's waiting elements instead.
    const bool one_service = std::all_of(searches.begin(), searches.end(), [&](const element_search& search) {
        return search.service_id == searches.front().service_id;
    });
    std::optional<std::vector<element_list::iterator>> on_searches;
    if (within) {
        // The number of waiting elements is passed as a limit. Where on_paths returns nothing, the
        // walk over the waiting elements is used.
        on_searches = on_paths(within->service_id, {within->path}, waiting->second.size());
    } else if (one_service) {
        std::vector<std::string> paths;
        paths.reserve(searches.size());
        for (const element_search& search : searches)
            paths.push_back(search.path);
        on_searches = on_paths(searches.front().service_id, paths, waiting->second.size());
    }
    if (on_searches) {
        for (const element_list::iterator& stored : *on_searches) {
            // The path index also lists elements that do not await this app, so each is checked
            // against the app's set by its order.
            if (waiting->second.count(stored->order) != 0)
                visit(*stored);
        }
    } else {
        for (const element_list::iterator& stored : listed(_unacknowledged, app))
            visit(*stored);
    }
    // By search, and within one in table order, which both walks keep.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// First deals with files of erased elements whose mount was unknown at the time, then sweeps
// mounts for files that no element names. The mutex is held for judging and not for deleting.
void met::update_mount_point()
{
    OZU_DEBUG(_logger, "update mount point");
    csw::base::file::mount_map mounts;
    csw::base::file::sweep_candidates left;
    bool unread = false;
    {
        const scope_lock lock(_mutex);
        // One look at the registry for the names and the walk: a card that comes back meanwhile is not walked with
        // its files unlisted, but swept by its own notice, which follows its registration.
        csw::base::file::get_mount_points(mounts);
        judge_files_left_on_mounts(left, mounts);
        // The files of a stored table, or of its log, that could not be read are listed there, for a later start.
        unread = lists_unknown_files();
    }
    delete_files_left_on_mounts(left);
    // The listing is made before remove_unlisted collects the known names. A file stored in
    // between is thus missing from `found` and cannot be taken for an unlisted one. If names may
    // be unknown, the sweep does not take place at all.
    if (!unread)
        remove_unlisted(csw::base::file::files_to_sweep(file_delivery_root_folder, mounts), mounts);
}

// The first half of update_mount_point, without the sweep for unlisted files.
void met::remove_files_left_on_mounts()
{
    csw::base::file::sweep_candidates left;
    {
        const scope_lock lock(_mutex);
        csw::base::file::mount_map mounts;
        csw::base::file::get_mount_points(mounts);
        judge_files_left_on_mounts(left, mounts);
    }
    delete_files_left_on_mounts(left);
}

// Parts the files in _left_on_mounts three ways: one whose mount is still unknown stays, one in
// use again is dropped and kept on disk, and the rest go to `left`. The caller holds the mutex and
// deletes afterwards.
void met::judge_files_left_on_mounts(csw::base::file::sweep_candidates& left, const csw::base::file::mount_map& mounts)
{
    std::vector<element_info_entry> unmounted;
    for (element_info_entry& file : _left_on_mounts) {
        const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(file);
        if (path.empty()) {
            unmounted.push_back(std::move(file)); // its mount is still not known
            continue;
        }
        if (file_in_use(path, file, nullptr)) {
            OZU_DEBUG(_logger, "The file ", path, " of an erased element is kept: an element in use names it now");
            continue;
        }
        // By the name that a store's guard takes, so that a store that takes the file meanwhile keeps it.
        left.add(listed_path(file.storage_location, file._mount_point_info, file._mount_point, mounts).value_or(path));
    }
    // Files handed to `left` leave the list here, before they are deleted, so a later call does
    // not judge them again.
    _left_on_mounts = std::move(unmounted);
}

void met::delete_files_left_on_mounts(csw::base::file::sweep_candidates& left)
{
    OZU_DEBUG(_logger, "the files of elements erased before their mount was known are deleted");
    if (const std::size_t removed = left.remove_all(); removed != 0)
        OZU_INFO(_logger, removed, " files of elements erased before their mount was known are deleted");
}

bool met::holds_unread_table()
{
    const scope_lock lock(_mutex);
    return _stored_table_unread || _log.kept();
}

// While this is true remove_unlisted deletes nothing.
bool met::sweeps_held()
{
    const scope_lock lock(_mutex);
    return lists_unknown_files();
}

// The names that a sweep must spare: one for each element of the table and one for each file being
// stored. They have to be spelled as the file layer lists them, since remove_unlisted compares
// plain strings.
std::vector<std::string> met::listed_files(const csw::base::file::mount_map& mounts)
{
    const scope_lock lock(_mutex);
    std::vector<std::string> listed;
    listed.reserve(_element_table.size() + _stores_in_flight.size());
    listed_paths paths(mounts);
    for (const stored_element& stored : _element_table) {
        const element_info_entry& element = stored.entry;
        std::optional<std::string> path =
            paths.of(element.storage_location, element.eid._mount_point_type, element.eid._mount_point);
        // A location without a folder gives no listed name; the mapping of an empty path on that
        // mount stands in for it, so the walk goes on.
        if (!path) {
            OZU_ERROR(_logger, "unable to find the tailing");
            path = csw::base::file::map_path(std::string(), element.eid._mount_point_type, element.eid._mount_point,
                                             mounts);
        }
        OZU_WARN(_logger, "file name stored in the data base ", *path);
        listed.push_back(std::move(*path));
    }
    // The element of such a file may not be in the table yet. Without these names a sweep during a
    // store could delete the file just written.
    for (const auto& [path, file] : _stores_in_flight)
        listed.push_back(file.listed);
    return listed;
}

// Deletes the files in `found` that neither the table nor a running store names. listed_files
// takes the mutex again while it is held here, which works with a mutex that the same thread may
// enter twice.
void met::remove_unlisted(const std::vector<std::string>& found, const csw::base::file::mount_map& mounts)
{
    csw::base::file::sweep_candidates unlisted;
    {
        const scope_lock lock(_mutex);
        // A table or a log read late, or not at all, lists files that this life does not know yet.
        if (lists_unknown_files())
            return;
        // Both sorted, the names found and those listed are walked once side by side: a set of the listed ones would
        // take a node and a hash a name, and each look-up wander over memory that grows with the table.
        std::vector<std::string> listed = listed_files(mounts);
        std::sort(listed.begin(), listed.end());
        // The views point into the strings of `found`, which stay in place for the whole call.
        std::vector<std::string_view> names(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        auto next_listed = listed.begin();
        for (const std::string_view path : names) {
            // Both lists move forward only. With a, c and d found and b and c listed, a is
            // unlisted, b is passed over, c matches, and d meets the end and is unlisted as well.
            while (next_listed != listed.end() && *next_listed < path)
                ++next_listed;
            if (next_listed == listed.end() || *next_listed != path)
                unlisted.add(std::string(path));
        }
    }
    OZU_DEBUG(_logger, "the sweep of unlisted files deletes what it found unlisted");
    // The mutex has been released at this point, so look-ups do not wait for the deletions.
    const std::size_t removed = unlisted.remove_all();
    OZU_DEBUG(_logger, "the sweep of unlisted files deleted ", removed);
}

// Marks a file as being stored for as long as the object lives. Several stores may mark the same
// path, and the shared record counts them.
met::store_in_flight::store_in_flight(met& table, const std::string& location, std::uint32_t mount_type,
                                      const std::string& mount_point)
    : _table(table)
{
    // _path stays empty, by which the destructor knows that nothing was marked.
    if (location.empty())
        return;
    const auto type = static_cast<csw::base::file::mount_type>(mount_type);
    // All that allocates comes before the count, so that a failure leaves nothing marked. The path and its listed
    // name take one look at the mounts.
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    std::string path = csw::base::file::map_path(location, type, mount_point, mounts);
    std::string listed = listed_path(location, mount_type, mount_point, mounts).value_or(path);
    // The guard takes the listed spelling, the same that the sweeps give to their candidates, and
    // it is taken before the table's mutex.
    _guard.emplace(listed);
    // Kept for the destructor, which has to ask whether an element in use names this file after
    // the store has ended.
    _file.storage_location = location;
    _file._mount_point_info = mount_type;
    _file._mount_point = mount_point;
    const scope_lock lock(_table._mutex);
    file_in_flight& file = _table._stores_in_flight[path];
    // The record is created with a count of 0 by the look-up above. The first store supplies the
    // listed name; with a second one the count becomes 2 and the name stays.
    if (file.stores++ == 0)
        file.listed = std::move(listed);
    _path = std::move(path);
}

// Takes the mark back. The last store to leave a path also carries out a deletion that was put off
// while the file was being stored, unless an element in use names the file by then.
met::store_in_flight::~store_in_flight()
{
    if (_path.empty())
        return;
    const scope_lock lock(_table._mutex);
    const auto file = _table._stores_in_flight.find(_path);
    // With two stores on the path, the first to end lowers the count to 1 and returns here; the
    // second brings it to 0 and goes on.
    if (file == _table._stores_in_flight.end() || --file->second.stores != 0)
        return;
    // Read before the record is erased on the next line.
    const bool held = file->second.deletion_held;
    _table._stores_in_flight.erase(file);
    // The element that named the file went while the store held it; a store that entered the file names it now.
    if (!held || _table.file_in_use(_path, _file, nullptr))
        return;
    // The mutex is still held, so no element can be added for the file between the check for use
    // and its deletion.
    if (_table.removeGivenFileFromFileSystem(_path) == 0)
        OZU_INFO(_table._logger, "The file ", _path, " of an element that went while it was being stored is deleted");
}

// One pair of path and storage location for each path of the app's elements: an element with two
// paths gives two pairs with the same location.
std::vector<std::pair<std::string, std::string>> met::get_all_paths(const std::string& app)
{
    OZU_SCOPE_TRACE(_logger, "get_all_paths");
    const scope_lock lock(_mutex);
    std::vector<std::pair<std::string, std::string>> paths;
    each_of_app(app, [&](const stored_element& stored) {
        for (const std::string& path : stored.entry.paths)
            paths.emplace_back(path, stored.entry.storage_location);
    });
    return paths;
}

} // namespace ozu

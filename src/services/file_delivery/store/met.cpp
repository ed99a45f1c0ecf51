/*
 * Holds the table of delivered file elements and keeps indexes over it, so that a search by
 * identifier, path, file, app, service or link state touches the elements concerned and not the
 * whole table. The indexes store an element's order number, which is resolved through the table
 * when an element is wanted. A change to an entry goes together with its index step and a mark
 * that it changed, and persist_data then writes what was marked. Methods that take the table's
 * lock also call one another while they hold it, so the lock has to be one that its owner can take
 * again. A write still owed is tried again by a timer, once a loop has been given for it, and a
 * last time at destruction.
 */
#include "services/file_delivery/store/met.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace ozu {
namespace {

using csw::base::scope_lock;

// A plain function, so that a stream accepts it as a manipulator without naming template
// arguments; each use flushes, as std::endl does.
std::ostream& line_end(std::ostream& out)
{
    return out << std::endl;
}

// A mode other than these three gives "", which print shows as a blank value.
const char* mode_name(std::uint32_t mode)
{
    if (mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)
        return "foreground, unacknowledged";
    return mode == DOWNLOAD_MODE_FOREGROUND ? "foreground" : mode == DOWNLOAD_MODE_BACKGROUND ? "background" : "";
}

const char* status_name(std::uint32_t status)
{
    if (status == FILE_STATUS_PAIR_GONE)
        return "PairGone";
    return status == FILE_STATUS_IN_USE ? "InUse" : status == FILE_STATUS_DELETE ? "Deleted" : "";
}

} // namespace

met::met(bool persistence_enabled)
    : _logger(csw::logging::get_logger(log_tag::ozu_fdm)), _persistence_enabled(persistence_enabled), _log(_logger)
{}

met::~met()
{
    // The inbox, which the retry timer is started with, is closed before the last write is tried.
    // There is none if set_retry_loop was never called.
    if (_retry_inbox)
        _retry_inbox->close();
    write_owed();
}

// Tries the owed write first and stops the timer afterwards, so that a timer armed by that very
// attempt is stopped as well. The pacing is then told that no timer will retry.
void met::write_owed()
{
    const scope_lock lock(_mutex);
    if (_pacing.owed_at_end())
        persist_data();
    _retry_timer.stop();
    _pacing.timer_stopped();
}

// Until this is called retry_later returns at once, and no timer retries a write.
void met::set_retry_loop(csw::base::shared_ptr<csw::base::io_service> loop)
{
    _retry_inbox.emplace(this, std::move(loop));
}

void met::retry_later()
{
    if (!_retry_inbox)
        return;
    // Under the table's lock, which the write of the timer takes too: it is armed after the failure it follows. The
    // changes meanwhile try nothing: the write is the loop's, not that of the thread of a change.
    const bool armed = _retry_timer.start(*_retry_inbox, csw::base::whole_write_pacing::retry_period, [this] {
        // The handler runs later, when the lock of the failed write is long released, so it takes
        // the lock itself. It asks again whether a write is owed, since another one may have
        // succeeded in the meantime.
        const scope_lock lock(_mutex);
        if (_pacing.owed_at_end())
            persist_data();
    });
    // The pacing is told only of a timer that did start; otherwise it would count on a retry that
    // never comes.
    if (armed)
        _pacing.retried_by_timer();
}

void met::setPersistenceEnabled(bool enabled)
{
    const scope_lock lock(_mutex);
    _persistence_enabled = enabled;
}

void met::setFileDeliveryStorage(bool file_delivery)
{
    const scope_lock lock(_mutex);
    _file_delivery_storage = file_delivery;
}

// The keys of _handles are sorted, so the last one is the highest: handles 3, 3 and 7 give 7. An
// empty table gives 0.
std::uint32_t met::get_max_element_handle()
{
    const scope_lock lock(_mutex);
    return _handles.empty() ? 0 : _handles.rbegin()->first;
}

// The entries are copied in table order under the lock, so the caller can read them without it.
// Bookkeeping kept beside an entry, such as its order, is not part of the copy.
std::vector<element_info_entry> met::elements()
{
    const scope_lock lock(_mutex);
    std::vector<element_info_entry> copy;
    copy.reserve(_element_table.size());
    for (const stored_element& element : _element_table)
        copy.push_back(element.entry);
    return copy;
}

// Without a service id, an element of any service will do. A link marked PairGone counts only when
// the caller passes copy_gone::found. No lock is taken here: the caller must hold it for as long
// as it uses the iterator.
met::element_list::iterator met::find_linked(const std::string& path, const std::string& app,
                                             std::optional<std::int32_t> service_id, copy_gone gone)
{
    return find_with_path(path, [&](const element_info_entry& element) {
        const auto link = element.apps.find(app);
        return link != element.apps.end() && (!service_id || element.service_id == *service_id) &&
               (gone == copy_gone::found || link->second._file_status != FILE_STATUS_PAIR_GONE);
    });
}

namespace {

/// The hash of the fields that tell identifiers apart most: the sync engine never gives a handle twice.
std::size_t identifier_hash(const element_info& eid)
{
    // The handle takes the upper 32 bits and _tsi is mixed in below: handle 1 with _tsi 2 hashes
    // the number 0x100000002.
    const std::size_t handle = std::hash<std::uint64_t>{}((std::uint64_t{eid._handle} << 32) ^ eid._tsi);
    // Equal identifiers hash alike, but different ones may too, so whoever reads a bucket still
    // has to compare the identifiers.
    return handle ^ (std::hash<std::string>{}(eid._md5) + 0x9e3779b97f4a7c15ULL + (handle << 6) + (handle >> 2));
}

} // namespace

// Two elements may have equal identifiers and lie in different storage. One in the very storage
// that the identifier names is returned at once; failing that, the first that can serve a capture
// to that storage; failing both, the end.
met::element_list::iterator met::find_identifier(const element_info& eid)
{
    const auto bucket = _by_identifier.find(identifier_hash(eid));
    if (bucket == _by_identifier.end())
        return _element_table.end();
    auto serving = _element_table.end();
    for (const std::uint64_t order : bucket->second) {
        const auto found = _element_table.find(order);
        // The bucket is chosen by hash alone, so the identifier itself is compared here.
        if (found == _element_table.end() || found->entry.eid != eid)
            continue;
        // The identifier of a copy of the element names the element's own storage.
        const element_info_entry& entry = found->entry;
        if (csw::base::file::same_storage(entry.eid._mount_point_type, entry.eid._mount_point, eid._mount_point_type,
                                          eid._mount_point))
            return found;
        // Only remembered, not returned: a later order in the bucket may still be an exact match
        // of the storage.
        if (serving == _element_table.end() && entry.serves_capture_to(eid._mount_point_type, eid._mount_point))
            serving = found;
    }
    return serving;
}

// Compares the identifier alone, without the storage test of find_identifier, so it can be true
// where that method finds nothing.
bool met::holds_object(const element_info& eid)
{
    const auto bucket = _by_identifier.find(identifier_hash(eid));
    if (bucket == _by_identifier.end())
        return false;
    return std::any_of(bucket->second.begin(), bucket->second.end(), [&](std::uint64_t order) {
        const auto found = _element_table.find(order);
        return found != _element_table.end() && found->entry.eid == eid;
    });
}

namespace {

/// True when the order was in the bucket.
template <typename Index, typename Key>
bool leave_bucket(Index& index, const Key& key, std::uint64_t order)
{
    // A missing key or order is no error and gives false. Callers that keep a count beside the
    // index rely on this result to change the count once per element.
    const auto bucket = index.find(key);
    if (bucket == index.end())
        return false;
    const bool left = bucket->second.erase(order) != 0;
    // An emptied bucket goes, so a key that is present always has an element; forget_place_count
    // tests _by_file for just that.
    if (bucket->second.empty())
        index.erase(bucket);
    return left;
}

/// The element's last path, which its background links are found by; "" for an element of none, which only a stored
/// table that another build wrote holds, so that a list of a service's background files finds it too.
const std::string& last_path(const element_info_entry& element)
{
    // Static, so that the reference returned stays valid after the call.
    static const std::string none;
    return element.paths.empty() ? none : element.paths.back();
}

} // namespace

// Enters the element under all the keys of its entry. Its order must be set already, since that
// number is what the indexes store.
void met::index(const stored_element& element)
{
    // Counted, not just listed, because several elements may carry the same handle; the handle
    // must stay until the last of them goes.
    ++_handles[element.entry.eid._handle];
    raise_place_count(element);
    if (element.unswept)
        _unswept.insert(element.order);
    _by_identifier[identifier_hash(element.entry.eid)].insert(element.order);
    for (const std::string& path : element.entry.paths)
        _by_path[path].insert(element.order);
    _by_file[get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element.entry)].insert(element.order);
    for (const auto& [app, info] : element.entry.apps)
        _by_app[app].insert(element.order);
    std::set<std::uint64_t>& service = _by_service[element.entry.service_id];
    // The service's set must hold the order before the links are made: link looks up the element's
    // neighbours in that set, and without the order there it would join no runs.
    service.insert(element.order);
    for (const auto& [app, info] : element.entry.apps)
        _linked.link(element.entry.service_id, app, element.order, service);
    for (const std::string& path : element.entry.paths)
        _by_service_path[element.entry.service_id].emplace(path, element.order);
    classify(element);
}

// Finds the runs by the entry's service id, so it must run while the entry still names the service
// that the links were made under.
void met::unlink_every_app(const stored_element& element)
{
    for (const auto& [app, info] : element.entry.apps)
        _linked.unlink(element.entry.service_id, app, element.order, of_service(element.entry.service_id));
}

const std::set<std::uint64_t>& met::of_service(std::int32_t service_id) const
{
    // A service without elements shares this empty set, so that a reference can be returned
    // without adding a bucket.
    static const std::set<std::uint64_t> none;
    const auto found = _by_service.find(service_id);
    return found == _by_service.end() ? none : found->second;
}

// Takes the element out by the keys that its entry holds now, so it has to run before any of those
// fields change. The runs in _linked are left alone: erase settles them afterwards, once the
// service's set no longer holds the order.
void met::unindex(const stored_element& element)
{
    // With two elements of handle 7 the count falls from 2 to 1 and the key stays; at 0 it goes,
    // and the highest handle may drop with it.
    if (const auto held = _handles.find(element.entry.eid._handle); held != _handles.end() && --held->second == 0)
        _handles.erase(held);
    _unswept.erase(element.order);
    leave_bucket(_by_identifier, identifier_hash(element.entry.eid), element.order);
    for (const std::string& path : element.entry.paths)
        leave_bucket(_by_path, path, element.order);
    leave_bucket(_by_file, get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element.entry), element.order);
    for (const auto& [app, info] : element.entry.apps) {
        leave_bucket(_by_app, app, element.order);
        // Also brings links_out_of_use down for each link that was counted there.
        unclassify(element, app);
    }
    leave_bucket(_by_service, element.entry.service_id, element.order);
    if (const auto of_service = _by_service_path.find(element.entry.service_id); of_service != _by_service_path.end()) {
        for (const std::string& path : element.entry.paths)
            of_service->second.erase({path, element.order});
        if (of_service->second.empty())
            _by_service_path.erase(of_service);
    }
}

void met::classify(const stored_element& element)
{
    for (const auto& [app, link] : element.entry.apps)
        place(element, app, link);
}

// Serves a link that changed and one that is gone alike: if the entry no longer has the app, what
// was filed for it is taken out.
void met::classify(const stored_element& element, const std::string& app)
{
    const auto link = element.entry.apps.find(app);
    if (link == element.entry.apps.end())
        unclassify(element, app);
    else
        place(element, app, link->second);
}

// Brings the indexes of mode and status in line with one link. It can be repeated: placing an
// unchanged link again alters neither an index nor the count.
void met::place(const stored_element& element, const std::string& app, const app_info_for_element_entry& link)
{
    // True when the element came in or left.
    const auto within = [&](order_index& index, bool belongs) {
        if (belongs)
            return index[app].insert(element.order).second;
        return leave_bucket(index, app, element.order);
    };
    const bool background = link._download_mode == DOWNLOAD_MODE_BACKGROUND;
    within(_background, background);
    // The status is tested too, because mark_lent_copy_gone leaves a link in the unacknowledged
    // mode with the status PairGone, and such a link awaits no acknowledgement.
    within(_unacknowledged,
           link._download_mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED && link._file_status == FILE_STATUS_IN_USE);
    place_on_path(element, app, last_path(element.entry), background);
    const bool out_of_use = link._file_status != FILE_STATUS_IN_USE;
    // The count moves only when membership did. A link going from in use to deleted raises it from
    // 0 to 1; placing it once more inserts nothing and leaves 1.
    if (within(_out_of_use, out_of_use)) {
        if (out_of_use)
            ++element.links_out_of_use;
        else
            --element.links_out_of_use;
    }
}

// The set is kept for each pair of app and service and sorted by path and then order, so that the
// elements under one directory lie side by side.
void met::place_on_path(const stored_element& element, const std::string& app, const std::string& path, bool belongs)
{
    std::pair<std::string, std::int32_t> key{app, element.entry.service_id};
    if (belongs) {
        // The key is moved from here, so this branch must return before the look-up below would
        // read it.
        _background_paths[std::move(key)].emplace(path, element.order);
        return;
    }
    const auto found = _background_paths.find(key);
    if (found == _background_paths.end())
        return;
    found->second.erase({path, element.order});
    if (found->second.empty())
        _background_paths.erase(found);
}

void met::last_path_changed(const stored_element& element, const std::optional<std::string>& before)
{
    // Each link of the element is looked at: no index tells which apps hold it in the background. A file takes
    // another path far more rarely than it is listed.
    for (const auto& [app, link] : element.entry.apps) {
        if (link._download_mode != DOWNLOAD_MODE_BACKGROUND)
            continue;
        // An element that had no path was filed under "", as last_path gives it, so a missing
        // former path is turned into that key. The entry must hold its new paths by now, since the
        // next step reads the last of them.
        place_on_path(element, app, before.value_or(std::string()), false);
        place_on_path(element, app, last_path(element.entry), true);
    }
}

// Needs only the app's name, so it works after the link has left the entry. The element's last
// path must still be the one it was filed under, or its place among the background paths would not
// be found.
void met::unclassify(const stored_element& element, const std::string& app)
{
    leave_bucket(_background, app, element.order);
    leave_bucket(_unacknowledged, app, element.order);
    place_on_path(element, app, last_path(element.entry), false);
    if (leave_bucket(_out_of_use, app, element.order))
        --element.links_out_of_use;
}

// Files the path for searches by path. The background paths follow the last path alone and are
// moved by last_path_changed.
void met::index_path(const stored_element& element, const std::string& path)
{
    _by_path[path].insert(element.order);
    _by_service_path[element.entry.service_id].emplace(path, element.order);
}

// Expects the path to have been taken from the entry already: if the paths were a, b, a and one a
// was removed, a count of 1 remains and the indexes stay as they are.
void met::unindex_path(const stored_element& element, const std::string& path)
{
    // Another copy of the path in the element keeps it there.
    if (std::count(element.entry.paths.begin(), element.entry.paths.end(), path) != 0)
        return;
    leave_bucket(_by_path, path, element.order);
    if (const auto of_service = _by_service_path.find(element.entry.service_id); of_service != _by_service_path.end()) {
        of_service->second.erase({path, element.order});
        if (of_service->second.empty())
            _by_service_path.erase(of_service);
    }
}

void met::append(stored_element stored)
{
    // The number is given first, since the indexing and the mark of change both store it.
    stored.order = _next_order++;
    index(stored);
    _changed.insert(stored.order);
    // Moved in last, as the lines above still read the element; the count that indexing raised in
    // it moves along.
    _element_table.push_back(std::move(stored));
}

met::element_list::iterator met::at_order(std::uint64_t order)
{
    return _element_table.find(order);
}

// Gathers the elements into a list of its own, so that a caller may take links out of the index
// while it goes through them. An unknown key gives an empty list.
std::vector<met::element_list::iterator> met::listed(const order_index& index, const std::string& key)
{
    std::vector<element_list::iterator> found;
    const auto bucket = index.find(key);
    if (bucket == index.end())
        return found;
    found.reserve(bucket->second.size());
    for (const std::uint64_t order : bucket->second) {
        if (const auto element = at_order(order); element != _element_table.end())
            found.push_back(element);
    }
    return found;
}

// The path must not be empty, since its last character is read; both callers deal with ""
// themselves. A take that returns false ends the search, and the method then returns false as
// well.
template <typename Take>
bool met::each_overlapping_range(const path_index& index, const std::string& path, Take take)
{
    const auto take_path = [&](const std::string& each) {
        // The entries of exactly one path: pairs sort by path first, so they lie between order 0
        // and the highest order of it.
        return take(index.lower_bound({each, 0}), index.lower_bound({each, std::numeric_limits<std::uint64_t>::max()}));
    };
    // Paths overlap as directories: an element's path overlaps when, with a final '/', it begins the searched path's
    // or is begun by it. The first are the searched path's ancestors, found one by one; the second lie from "path/" to
    // "path0", '0' following '/'.
    const std::string below = path.back() == '/' ? path : path + '/';
    // An element filed under the empty path overlaps every searched path, so that key is tried
    // first.
    bool within = take_path("");
    // For "a/b" the keys tried are "a", "a/", "a/b" and "a/b/", because an element's path may be
    // stored with or without its final '/'. What lies below is then the range from "a/b/" to
    // "a/b0". An entry "a/b/" is met in both steps, so callers must drop repeats.
    for (std::size_t slash = below.find('/'); within && slash != std::string::npos;
         slash = below.find('/', slash + 1)) {
        within = take_path(below.substr(0, slash)) && take_path(below.substr(0, slash + 1));
    }
    std::string past = below;
    past.back() = '/' + 1;
    return within && take(index.lower_bound({below, 0}), index.lower_bound({past, 0}));
}

// Gives the elements of the service that overlap any of the paths, each once and by rising order,
// or null if there are more than the bound. Null therefore means too many, while an empty list
// means none.
std::optional<std::vector<met::element_list::iterator>>
met::on_paths(std::int32_t service_id, const std::vector<std::string>& paths, std::size_t bound)
{
    static const std::set<std::pair<std::string, std::uint64_t>> no_paths;
    static const std::set<std::uint64_t> no_elements;
    std::vector<element_list::iterator> found;
    const auto of_service = _by_service_path.find(service_id);
    const std::set<std::pair<std::string, std::uint64_t>>& index =
        of_service == _by_service_path.end() ? no_paths : of_service->second;
    // A set, since an element with several paths, or one that overlaps two searched paths, is met
    // more than once.
    std::set<std::uint64_t> orders;
    // Every order of one path, false once past the bound.
    const auto take_range = [&](auto from, auto to) {
        for (; from != to; ++from) {
            orders.insert(from->second);
            // Tested after the insert, so repeats cost nothing: with a bound of 2, it is the third
            // different order that stops the search.
            if (orders.size() > bound)
                return false;
        }
        return true;
    };
    for (const std::string& path : paths) {
        if (path.empty()) {
            // Every element of the service, those of no path left too.
            const auto service = _by_service.find(service_id);
            const std::set<std::uint64_t>& every = service == _by_service.end() ? no_elements : service->second;
            // Tested before the copy, so that a service larger than the bound is not copied only
            // to be thrown away.
            if (orders.size() + every.size() > bound)
                return std::nullopt;
            orders.insert(every.begin(), every.end());
            continue;
        }
        if (!each_overlapping_range(index, path, take_range))
            return std::nullopt;
    }
    found.reserve(orders.size());
    for (const std::uint64_t order : orders) {
        if (const auto element = at_order(order); element != _element_table.end())
            found.push_back(element);
    }
    return found;
}

// Looks at the last path of each background element alone, as that is what _background_paths
// holds. An app with nothing in the background for the service gives an empty list.
std::vector<met::element_list::iterator> met::background_on_path(const std::string& app, std::int32_t service_id,
                                                                 const std::string& path)
{
    const auto background = _background_paths.find({app, service_id});
    if (background == _background_paths.end())
        return {};
    std::vector<std::uint64_t> orders;
    // There is no bound here, so every range is taken whole and the search is never cut short.
    const auto take = [&](auto from, auto to) {
        for (; from != to; ++from)
            orders.push_back(from->second);
        return true;
    };
    // The empty path stands for the whole service; it also reaches elements filed under "" because
    // they have no path.
    if (path.empty())
        take(background->second.begin(), background->second.end());
    else
        each_overlapping_range(background->second, path, take);
    // In table order; the searched path itself is both an ancestor and the start of what lies below.
    std::sort(orders.begin(), orders.end());
    // unique drops only neighbours that are equal, so it depends on the sort just before it.
    orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
    std::vector<element_list::iterator> found;
    found.reserve(orders.size());
    for (const std::uint64_t order : orders) {
        if (const auto element = at_order(order); element != _element_table.end())
            found.push_back(element);
    }
    return found;
}

// Picks the mode for a link that leaves the background because its app listed its files: a lent
// copy still waits for an acknowledgement, while any other file counts as received.
std::uint32_t met::listed_mode(const element_info_entry& element, const std::string& app)
{
    return holds_lent_copy(element, app) ? DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED : DOWNLOAD_MODE_FOREGROUND;
}

// An element mounted by descriptor is lent to every app, even one without a link; otherwise it
// depends on whether this app's link has files of its own.
bool met::holds_lent_copy(const element_info_entry& element, const std::string& app)
{
    if (element._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR)
        return true;
    const auto link = element.apps.find(app);
    return link != element.apps.end() && link->second.has_own_files();
}

// Finds the stored element that an entry is part of by comparing addresses, not values: a copy of
// an entry gives null. The bucket comes from the entry's identifier, so the identifier must be the
// one it was indexed under.
met::stored_element* met::owner_of(const element_info_entry& entry)
{
    const auto bucket = _by_identifier.find(identifier_hash(entry.eid));
    if (bucket == _by_identifier.end())
        return nullptr;
    for (const std::uint64_t order : bucket->second) {
        const auto found = at_order(order);
        if (found != _element_table.end() && &found->entry == &entry)
            return &*found;
    }
    return nullptr;
}

// An entry that is not the table's own, such as one from elements(), marks nothing.
void met::changed(const element_info_entry& entry, const std::string& app)
{
    if (stored_element* owner = owner_of(entry))
        changed(*owner, app);
}

bool met::link_app(stored_element& element, const std::string& app, std::uint32_t mode)
{
    // insert leaves an existing link as it was, mode and status included, and false tells the
    // caller so.
    if (!element.entry.apps.insert(createAppInfoAppInstancePair(app, mode)).second)
        return false;
    index_link(element, app);
    changed(element, app);
    return true;
}

// Files the app's hold on the element only. The indexes of mode and status are separate, which is
// why take_link goes on to classify.
void met::index_link(const stored_element& element, const std::string& app)
{
    _by_app[app].insert(element.order);
    _linked.link(element.entry.service_id, app, element.order, of_service(element.entry.service_id));
}

// Works after the link was taken from the entry, as it needs just the name. The element itself
// stays in the service, so the app's run is cut around it and not merely checked.
void met::unindex_link(const stored_element& element, const std::string& app)
{
    leave_bucket(_by_app, app, element.order);
    unclassify(element, app);
    _linked.unlink(element.entry.service_id, app, element.order, of_service(element.entry.service_id));
}

// Makes the app's link equal to the one given, or removes it when none is given. It neither marks
// the element as changed nor writes the table.
void met::take_link(stored_element& element, const std::string& app, std::optional<app_info_for_element_entry> link)
{
    const auto held = element.entry.apps.find(app);
    if (!link) {
        if (held != element.entry.apps.end()) {
            // The name must not be a reference to this map's own key: the key is destroyed here
            // and the name is read again on the next line.
            element.entry.apps.erase(held);
            unindex_link(element, app);
        }
        return;
    }
    if (held == element.entry.apps.end()) {
        element.entry.apps.emplace(app, std::move(*link));
        index_link(element, app);
    } else {
        // Replaced in place: the app held the element before and still does, so _by_app and the
        // runs need no change.
        held->second = std::move(*link);
    }
    classify(element, app);
}

// True means that the app has a copy to be told of, either through a new link or in place of one
// whose pair went. A link in any other status is left as it is.
bool met::link_new_copy(stored_element& element, const std::string& app, std::uint32_t mode)
{
    if (link_app(element, app, mode))
        return true;
    // The link is sure to exist here, because link_app fails only when the app is there already;
    // the brackets therefore add nothing.
    app_info_for_element_entry& link = element.entry.apps[app];
    if (link._file_status != FILE_STATUS_PAIR_GONE)
        return false;
    // The copy that went is replaced by the new one, which the app is told of as of any newly captured file.
    link._file_status = FILE_STATUS_IN_USE;
    link._download_mode = mode;
    changed(element, app);
    OZU_INFO(_logger, "The lent copy of el_id: ", element.entry.eid._handle, " of APP ", app,
             " whose pair went is captured again: the new copy is the app's");
    return true;
}

// Keeps, for each complete file path, the record of the element with the highest placed number.
// With 5 on record, an element of 3 changes nothing and one of 7 replaces it. An element whose
// number is 0 is left out.
void met::raise_place_count(const stored_element& element)
{
    if (element.entry.placed == 0)
        return;
    // The highest number over all paths, raised even when the path's own record is already higher
    // or equal.
    _last_placed = std::max(_last_placed, element.entry.placed);
    const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element.entry);
    place_record& last = _place_counts[path];
    if (element.entry.placed <= last.placed)
        return;
    last = {element.entry.placed, element.entry.calculated_md5, element.entry.file_size};
    _changed_places.insert(path);
}

// The record lasts as long as any element names the file, so the element that leaves must be out
// of _by_file before this is asked. A path is listed as changed only if it had a record.
void met::forget_place_count(const std::string& path)
{
    if (_by_file.count(path) == 0 && _place_counts.erase(path) != 0)
        _changed_places.insert(path);
}

// Returns the element after the erased one, so that a loop can go on from there.
met::element_list::iterator met::erase(const element_list::iterator& element)
{
    // First, because the next two steps look at what remains: forget_place_count asks whether
    // another element names the file, and left checks the app's run against the elements still in
    // the service.
    unindex(*element);
    forget_place_count(get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element->entry));
    for (const auto& [app, info] : element->entry.apps)
        _linked.left(element->entry.service_id, app, element->order, of_service(element->entry.service_id));
    // An element that was changed and then erased is listed as erased alone.
    _changed.erase(element->order);
    _changed_links.erase(element->order);
    _erased.insert(element->order);
    // Its number is free to be given again once the table is numbered from 0: a bind of its id must not move another.
    for (auto apart = _apart.begin(); apart != _apart.end();) {
        apart->second.erase(element->order);
        apart = apart->second.empty() ? _apart.erase(apart) : std::next(apart);
    }
    return _element_table.erase(element);
}

// Builds the indexes anew from the table, as needed when orders or keys changed in bulk. The place
// counts are not cleared: indexing can raise them but never lowers them.
void met::reindex()
{
    _handles.clear();
    _unswept.clear();
    _by_identifier.clear();
    _by_path.clear();
    _by_file.clear();
    _by_app.clear();
    _by_service.clear();
    _by_service_path.clear();
    _background.clear();
    _unacknowledged.clear();
    _background_paths.clear();
    _out_of_use.clear();
    _linked.clear();
    for (const stored_element& element : _element_table) {
        // The count must start from 0, since _out_of_use was emptied and each link out of use is
        // counted again as it is placed.
        element.links_out_of_use = 0;
        index(element);
    }
}

// Gives the element's size back to the total once; the flag makes a second call do nothing.
void met::release_usage(stored_element& element)
{
    if (element.released)
        return;
    element.released = true;
    changed(element);
    // Takes away no more than the total holds: a file of 150 against a total of 100 leaves 0.
    _storage_usage -= std::min(_storage_usage.load(), element.entry.file_size);
}

// This string is also the key of _by_file. The storage location and the mount fields must
// therefore not change while the element is indexed, or it could not be found under its old key.
std::string met::get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(const element_info_entry& element)
{
    return csw::base::file::map_path(element.storage_location,
                                     static_cast<csw::base::file::mount_type>(element._mount_point_info),
                                     element._mount_point);
}

std::int32_t met::removeGivenFileFromFileSystem(const std::string& complete_path)
{
    OZU_DEBUG(_logger, "met::removeGivenFileFromFileSystem() Invoked for aFilePath ", complete_path);
    return csw::base::file::remove(complete_path);
}

// True only if the file was really removed. False covers an element without a complete path, a
// file still needed, and a removal that failed.
bool met::remove_file_of(const stored_element& element)
{
    const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element.entry);
    OZU_DEBUG(_logger, "get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement() invoked  with eid ",
              element.entry.eid, "_storage_location  ", element.entry.storage_location, " _mount_point ",
              element.entry._mount_point,
              "get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement()  myCompleteFilePath ", path);
    if (path.empty())
        return false;
    // The element itself is excepted, since its own hold on the file must not keep the file.
    if (file_in_use(path, element.entry, &element)) {
        OZU_DEBUG(_logger, "The file ", path, " is kept: another element in use names it");
        return false;
    }
    return removeGivenFileFromFileSystem(path) == 0;
}

// Tells whether a file must stay, be it for an element in use or for a store under way. Pass null
// as the exception to have every element counted.
bool met::file_in_use(const std::string& path, const element_info_entry& file, const stored_element* except)
{
    // With by_location set, sharing the key is not enough: the location and both mount fields must
    // match as well.
    const auto names = [&](const std::string& key, bool by_location) {
        const auto sharing = _by_file.find(key);
        if (sharing == _by_file.end())
            return false;
        return std::any_of(sharing->second.begin(), sharing->second.end(), [&](std::uint64_t order) {
            const auto other = at_order(order);
            if (other == _element_table.end() || &*other == except || !in_use(*other))
                return false;
            const element_info_entry& entry = other->entry;
            return !by_location ||
                   (entry.storage_location == file.storage_location &&
                    entry._mount_point_info == file._mount_point_info && entry._mount_point == file._mount_point);
        });
    };
    // Elements whose complete path came out as "" all share one key, so they are compared field by
    // field. The stores under way are asked last, because that question leaves a mark, and it
    // should be left only when nothing else keeps the file.
    return names(path, false) || (!path.empty() && names(std::string(), true)) || kept_for_store(path);
}

bool met::kept_for_store(const std::string& path)
{
    const auto file = _stores_in_flight.find(path);
    if (file == _stores_in_flight.end())
        return false;
    // Asking has an effect: it records with the store under way that a deletion was held back on
    // its account.
    file->second.deletion_held = true;
    return true;
}

std::ostream& met::print(std::ostream& out)
{
    // Held for the whole dump, so that the output shows the table at a single moment; a slow
    // stream keeps other users of the table waiting.
    const scope_lock lock(_mutex);
    out << line_end << "---- MET CONTENTS ----" << line_end;
    for (const stored_element& stored : _element_table) {
        const element_info_entry& element = stored.entry;
        out << line_end << "---- ELEMENT INFO START ----" << line_end;
        const auto value = [&](const char* label, const auto& text) -> std::ostream& {
            return out << line_end << label << line_end << '\t' << text;
        };
        value("element id:", element.eid._handle);
        value("service ID:", element.service_id);
        value("content type:", element.content_type);
        value("storage location: ", element.storage_location);
        value("calculated md5: ", element.calculated_md5);
        value("file size: ", element.file_size);
        value("reference count: ", static_cast<unsigned>(element.refCount));
        value("bundle flag: ", element.bundle_flag ? "1" : "0");
        value("mount point info:", element._mount_point);
        value("Cache Control no_cache flag: ", element.cache_control.no_cache ? "1" : "0");
        value("Cache_Control max_stale: ", element.cache_control.max_stale ? "1" : "0");
        value("Cache_Control expires: ", element.cache_control.expires);
        out << line_end << "File path: " << line_end;
        for (const std::string& path : element.paths)
            out << path << '\n';
        for (const auto& [app, info] : element.apps) {
            out << line_end << "----------APP Data Start------------------------" << line_end
                << "APP Instance ID: " << line_end << '\t' << app << line_end << "Download Mode: " << line_end << '\t'
                << mode_name(info._download_mode) << line_end << "File Status: " << line_end << '\t'
                << status_name(info._file_status) << line_end << "---------APP Data End -------------------------";
        }
        out << line_end << "-----ELEMENT INFO END   ----" << line_end;
    }
    return out << line_end << "_storage_usage :" << _storage_usage.load() << line_end;
}

// Links of one app to one element.

bool met::is_app_linked(const element_info_entry& element, const std::string& app)
{
    const scope_lock lock(_mutex);
    return element.apps.count(app) != 0;
}

bool met::isAppAssociatedWithElement(const element_info_entry& element, const std::string& app)
{
    return is_app_linked(element, app);
}

// The mode is written only when the app has a link; on false the caller's variable keeps its
// value.
bool met::getFileDownloadModeForGivenAPP(const std::string& app, const element_info_entry& element, std::uint32_t& mode)
{
    const scope_lock lock(_mutex);
    const auto found = element.apps.find(app);
    if (found == element.apps.end())
        return false;
    mode = found->second._download_mode;
    return true;
}

// Changes the table in memory and marks the link, but writes nothing; set_file_download_mode
// writes once after many such calls.
bool met::setFileDownloadModeForGivenAPP(const std::string& app, element_info_entry& element, std::uint32_t mode)
{
    const scope_lock lock(_mutex);
    const auto found = element.apps.find(app);
    if (found == element.apps.end()) {
        OZU_DEBUG(_logger, "met::setFileDownloadModeForGivenAPP() The given APP instance is not found in the map");
        return false;
    }
    found->second._download_mode = mode;
    changed(element, app);
    return true;
}

// False for an app without a link as well as for one in another mode.
bool met::isFileDownloadModeIsBackGroundForGivenAppInstance(const std::string& app, const element_info_entry& element)
{
    const scope_lock lock(_mutex);
    const auto found = element.apps.find(app);
    if (found == element.apps.end() || found->second._download_mode != DOWNLOAD_MODE_BACKGROUND)
        return false;
    OZU_DEBUG(_logger, "met::isFileDownloadModeIsBackGroundForGivenAppInstance() file mode is background");
    return true;
}

// The flag overrides everything: with it set the answer is true even if the app has no link.
// Without it, only a background link is to be removed.
bool met::checkIfTheAppAssociationWithElementToBeRemoved(const std::string& app, const element_info_entry& element,
                                                         const bool& remove_flag)
{
    if (remove_flag)
        return true;
    if (!isFileDownloadModeIsBackGroundForGivenAppInstance(app, element))
        return false;
    OZU_DEBUG(_logger, "met::checkIfTheAppAssociationWithElementToBeRemoved() DownloadMode is  BACKGROUND");
    return true;
}

// Writes the table on each call. An app without a link changes nothing and causes no write.
void met::updateFileStatusForGivenElement(const std::string& app, std::uint32_t file_status,
                                          element_info_entry& element)
{
    const scope_lock lock(_mutex);
    const auto found = element.apps.find(app);
    if (found == element.apps.end())
        return;
    found->second._file_status = file_status;
    changed(element, app);
    OZU_DEBUG(_logger, "met::updateFileStatusForGivenElement() Updating the file status ");
    persist_data();
}

void met::updateFileStatusForGivenFile(const std::string& path, const std::string& app, std::uint32_t file_status)
{
    // Taken before the batch is made, so the batch is destroyed first and ends while the lock is
    // still held.
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "met::updateFileStatusForGivenFile() Invoked for File with Path ", path, " and APP InstanceID  ",
              app, " aFileStatus is ", file_status);
    // Every element of the path changes, and the table is written once.
    const batch writes(*this);
    each_with_path(path, [&](stored_element& stored) {
        const auto found = stored.entry.apps.find(app);
        if (found == stored.entry.apps.end())
            return;
        found->second._file_status = file_status;
        changed(stored, app);
        OZU_DEBUG(_logger, "met::updateFileStatusForGivenFile() Updating the file status ");
        persist_data();
    });
}

std::uint32_t met::getTheNumberOfAppsCurrentlyUsingGivenElement(const element_info_entry& element)
{
    const scope_lock lock(_mutex);
    // For the table's own entry the answer is a subtraction: 5 links of which 2 are out of use
    // give 3, without a walk over the links.
    if (const stored_element* owner = owner_of(element))
        return static_cast<std::uint32_t>(owner->entry.apps.size() - owner->links_out_of_use);
    // An entry that is a copy has no count kept beside it, so its links are looked at one by one.
    return static_cast<std::uint32_t>(std::count_if(element.apps.begin(), element.apps.end(), [](const auto& app) {
        return app.second._file_status == FILE_STATUS_IN_USE;
    }));
}

// Adds up the users of each element of the path, so an app linked to two of them counts twice.
std::uint32_t met::getTheNumberOfAppsCurrentlyUsingGivenFile(const std::string& path)
{
    const scope_lock lock(_mutex);
    std::uint32_t users = 0;
    each_with_path(path, [&](const stored_element& stored) {
        users += getTheNumberOfAppsCurrentlyUsingGivenElement(stored.entry);
    });
    return users;
}

// The link is erased from whichever entry is given, but the indexes follow only when that entry is
// the table's own. The change stays in memory until something writes the table.
void met::removeTheGivenAppInstanceFromTheGivenElement(const std::string& app, element_info_entry& element)
{
    const scope_lock lock(_mutex);
    // The name must not be the entry's own key, which is gone after this line while the name is
    // still used.
    if (element.apps.erase(app) == 0)
        return;
    if (stored_element* owner = owner_of(element)) {
        unindex_link(*owner, app);
        link_changed(*owner, app);
    }
}

void met::removeTheGivenAppInstanceFromTheGivenElementAndPersistTheData(const std::string& app,
                                                                        element_info_entry& element)
{
    const scope_lock lock(_mutex);
    // Asked first, so that an app without a link does not cause a write.
    if (element.apps.count(app) != 0) {
        removeTheGivenAppInstanceFromTheGivenElement(app, element);
        persist_data();
    }
}

// Marks each link that goes but leaves the write to the caller.
void met::removeGivenAppInstanceAssociationFromAllMETElements(const std::string& app)
{
    const scope_lock lock(_mutex);
    each_of_app(app, [&](stored_element& stored) { removeTheGivenAppInstanceFromTheGivenElement(app, stored.entry); });
}

// The number passed first is not used: each background link of the app gets the mode that
// listed_mode picks for it.
void met::set_file_download_mode(std::uint32_t, const std::string& app)
{
    const scope_lock lock(_mutex);
    OZU_ERROR(_logger, "set_file_download_mode");
    bool changed = false;
    // The app's elements in the background alone, found before any leaves them.
    for (const element_list::iterator& stored : listed(_background, app)) {
        // The app's list names no location for a lent file, which a notice has yet to tell.
        if (isFileDownloadModeIsBackGroundForGivenAppInstance(app, stored->entry))
            changed |= setFileDownloadModeForGivenAPP(app, stored->entry, listed_mode(stored->entry, app));
    }
    // An app that lists its files again, with none in the background, changes nothing and writes nothing.
    if (changed)
        persist_data();
}

// Narrows a request to one service only if the app has a link there on this path. If service 7 is
// named but the app's links lie in service 9, the result is empty and the caller goes by the path
// alone, so 9 is still reached.
std::optional<std::int32_t> met::answered_service(const std::string& path, const std::string& app,
                                                  std::optional<std::int32_t> service_id)
{
    bool held = false;
    if (service_id) {
        each_with_path(path, [&](const stored_element& stored) {
            held |= stored.entry.service_id == *service_id && stored.entry.apps.count(app) != 0;
        });
    }
    return held ? service_id : std::nullopt;
}

// Moves the app's links on the path from unacknowledged to plain foreground, passing over the
// handles in unsent, which go on waiting. True means that a link changed in memory, whether or not
// the write succeeded.
bool met::acknowledge_file(const std::string& path, const std::string& app, std::optional<std::int32_t> service_id,
                           const std::set<std::uint32_t>& unsent)
{
    const scope_lock lock(_mutex);
    bool changed = false;
    // Settled before the walk, as it needs to see all elements of the path to know whether the
    // named service applies.
    const std::optional<std::int32_t> service = answered_service(path, app, service_id);
    each_with_path(path, [&](stored_element& stored) {
        const auto found = stored.entry.apps.find(app);
        if (found == stored.entry.apps.end() ||
            found->second._download_mode != DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED ||
            (service && stored.entry.service_id != *service) || unsent.count(stored.entry.eid._handle) != 0)
            return;
        found->second._download_mode = DOWNLOAD_MODE_FOREGROUND;
        // Written with this-> because the local flag of the same name hides the method.
        this->changed(stored, app);
        changed = true;
    });
    if (changed) {
        OZU_DEBUG(_logger, "met::acknowledge_file() ", path, " acknowledged by APP ", app);
        // Held in memory alone, the acknowledgement goes with the table's next write that succeeds: a start before
        // it tells the app of the file again.
        if (!persist_data())
            tell_unstored("The acknowledgement of " + path + " by APP " + app);
    }
    return changed;
}

// Uses the same rule for the service as acknowledge_file, so the handles listed are those that an
// acknowledgement with the same arguments would reach if none were unsent.
std::vector<std::uint32_t> met::awaiting_acknowledgement(const std::string& path, const std::string& app,
                                                         std::optional<std::int32_t> service_id)
{
    const scope_lock lock(_mutex);
    std::vector<std::uint32_t> handles;
    const std::optional<std::int32_t> service = answered_service(path, app, service_id);
    each_with_path(path, [&](const stored_element& stored) {
        const auto found = stored.entry.apps.find(app);
        if (found == stored.entry.apps.end() || found->second._download_mode != DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)
            return;
        if (!service || stored.entry.service_id == *service)
            handles.push_back(stored.entry.eid._handle);
    });
    return handles;
}

// Without a link of the app in that service, answered_service returns an empty value, which here
// means no.
bool met::links_service(const std::string& path, const std::string& app, std::int32_t service_id)
{
    const scope_lock lock(_mutex);
    return answered_service(path, app, service_id).has_value();
}

bool met::lent_copy_gone(const std::string& path, std::int32_t service_id, std::uint32_t handle, const std::string& app,
                         const lent_file_identity& pair)
{
    const scope_lock lock(_mutex);
    if (!mark_lent_copy_gone(path, service_id, handle, app, pair))
        return false;
    // A failed write does not undo the mark: the loss is reported as unstored, and the call still
    // returns true.
    if (!persist_data())
        tell_unstored("The loss of the lent copy of " + path + " by APP " + app);
    return true;
}

// Neither locks nor writes, so that many copies can be marked under one lock and stored together.
// The service, handle and app must all match. When either pair is unknown they cannot be told
// apart, and the link is marked.
bool met::mark_lent_copy_gone(const std::string& path, std::int32_t service_id, std::uint32_t handle,
                              const std::string& app, const lent_file_identity& pair)
{
    bool changed = false;
    each_with_path(path, [&](stored_element& stored) {
        element_info_entry& element = stored.entry;
        const auto found = element.apps.find(app);
        if (element.service_id != service_id || element.eid._handle != handle || found == element.apps.end())
            return;
        app_info_for_element_entry& link = found->second;
        const bool lent = element._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR || link.has_own_files();
        // A link in plain foreground mode was acknowledged or listed, so the app has its file and
        // losing the pair changes nothing.
        const bool untaken = link._download_mode == DOWNLOAD_MODE_BACKGROUND ||
                             link._download_mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
        // The test of the status makes a repeated call harmless: a link marked PairGone before is
        // passed over and reported as no change.
        if (!lent || !untaken || link._file_status != FILE_STATUS_IN_USE)
            return;
        // A copy in another pair is one that the app captured since: the pair that went held an older one.
        if (pair.known() && link._lent_file.known() && !(link._lent_file == pair)) {
            OZU_INFO(_logger, "The pair that went of ", path, " el_id: ", handle, " of APP ", app,
                     " held an older copy: the app's copy in its new pair stays");
            return;
        }
        // As the app's deleted copy: in use no more, and counted as listed, so that no list names it either; the
        // element's next pass captures it again while the app asks.
        link._file_status = FILE_STATUS_PAIR_GONE;
        link._download_mode = DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
        this->changed(stored, app);
        changed = true;
    });
    if (changed)
        OZU_INFO(_logger, "The lent copy of ", path, " el_id: ", handle, " of APP ", app,
                 " went with its pair: it is not told again");
    return changed;
}

// True when the app's copy has a final URI other than the one given and the link's own pair names
// that copy. An element without a final URI never counts.
bool met::lent_copy_lies_apart(const std::string& path, std::int32_t service_id, std::uint32_t handle,
                               const std::string& app, const std::string& final_uri)
{
    const scope_lock lock(_mutex);
    bool apart = false;
    each_with_path(path, [&](stored_element& stored) {
        const element_info_entry& element = stored.entry;
        const auto found = element.apps.find(app);
        // Once one element answered yes, the rest are passed over, so a later one cannot turn the
        // answer back.
        if (apart || element.service_id != service_id || element.eid._handle != handle || found == element.apps.end())
            return;
        const app_info_for_element_entry& link = found->second;
        // An app with files of its own has its URI in the link; the others share the URI of the
        // element.
        const std::string& copy = link.has_own_files() ? link._final_uri : element.eid._final_uri;
        apart = !copy.empty() && copy != final_uri && link._lent_file.names(copy);
    });
    return apart;
}

// Gathers the app's elements of the service whose handles are not in kept and tries to mark each
// as gone. The links are collected first and marked after the walk, so that the walk does not run
// over indexes that are being changed.
std::vector<lent_copy_link> met::lent_copies_gone_but(std::int32_t service_id, const std::set<std::uint32_t>& kept,
                                                      const std::string& app)
{
    const scope_lock lock(_mutex);
    std::vector<lent_copy_link> lost;
    each_linked_of_service(service_id, app, [&](const stored_element& stored) {
        const element_info_entry& element = stored.entry;
        const auto link = element.apps.find(app);
        if (kept.count(element.eid._handle) != 0 || element.paths.empty() || link == element.apps.end())
            return;
        const app_info_for_element_entry& own = link->second;
        // The first path is enough, because the marking finds the element again by path, service
        // and handle together. An element without a path was passed over for that reason.
        lost.push_back({element.paths.front(), element.eid._handle,
                        own.has_own_files() ? own._final_uri : element.eid._final_uri, own._lent_file});
    });
    // Each as the copy of a pair let go of. The pair is the one that each link held: a copy stored meanwhile in
    // another pair is not the lost one.
    return store_lent_copies_gone(service_id, std::move(lost), app);
}

// Counts only the copies that were really marked, not all those given.
std::size_t met::lent_copies_gone(std::int32_t service_id, const std::vector<lent_copy_link>& copies,
                                  const std::string& app)
{
    const scope_lock lock(_mutex);
    return store_lent_copies_gone(service_id, copies, app).size();
}

std::vector<lent_copy_link> met::store_lent_copies_gone(std::int32_t service_id, std::vector<lent_copy_link> copies,
                                                        const std::string& app)
{
    // The marking passes over the links that are not lent or taken already. The pool let them go together, and they
    // are stored in one record.
    std::vector<lent_copy_link> gone;
    // The copy is moved only after it was marked, since the marking reads its path and pair.
    for (lent_copy_link& copy : copies)
        if (mark_lent_copy_gone(copy.path, service_id, copy.handle, app, copy.pair))
            gone.push_back(std::move(copy));
    // One write for all of them, and none when no link changed. If it fails, the copies are still
    // returned as gone, because the marks hold in memory.
    if (!gone.empty() && !persist_data())
        tell_unstored("The loss of " + std::to_string(gone.size()) + " lent copies of service " +
                          std::to_string(service_id) + " by APP " + app,
                      gone.size());
    return gone;
}

// A new link starts in use, in the mode given. The pair has the app first, as the entry's map of
// links expects for an insert.
std::pair<std::string, app_info_for_element_entry> met::createAppInfoAppInstancePair(const std::string& app,
                                                                                     std::uint32_t mode)
{
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_fdm);
    OZU_DEBUG(logger, "met::createAppInfoAppInstancePair() invoked for APP ", app);
    OZU_DEBUG(logger, "met::createAppInfoAppInstancePair() leaving");
    app_info_for_element_entry link;
    link._download_mode = mode;
    link._file_status = FILE_STATUS_IN_USE;
    return {app, link};
}

} // namespace ozu

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/clock.h"
#include "services/file_delivery/store/met.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ozu {
namespace {

using csw::base::scope_lock;

/// What a line says of the changes that a whole write that failed leaves unstored.
constexpr char held_in_memory[] =
    "its changes, and every change after them until a write succeeds, are held in memory alone and lost at a restart";
/// What it says of them while the log of changes that follows the table on file takes them.
constexpr char goes_to_the_log[] =
    "its changes, and every change after them until a write succeeds, go on to its log of changes while it has room";

constexpr std::uint64_t payload_version = 1;
constexpr char persistence_file[] = "/ovhd/met.dat";
/// The element table is read only within room for 16,384 delivered files, each record (its URI, location, content type
/// and fixed fields) within 1 KiB: far more than a device keeps.
constexpr std::uint64_t max_table_bytes = std::uint64_t{16} << 20;
/// The version, the storage usage and the count of elements before the records.
constexpr std::size_t table_head_bytes = 3 * sizeof(std::uint64_t);
constexpr char accepted_major_version[] = "2";
constexpr std::uint32_t least_minor_version = 2;
/// The log of changes may grow to the table's own size, and to this much while the table is smaller, before the table
/// is written whole again: a change so costs at most about three times its own bytes over the table's life.
constexpr std::uint64_t least_log_bytes = 256 * 1024;
/// What the stored floor of the counts of moves into place is named after the table's name, and how far above the
/// count that passed it it is stored.
constexpr char count_floor_suffix[] = ".floor";
constexpr std::uint64_t count_floor_margin = std::uint64_t{1} << 20;
/// A count in decimal: at most 20 digits.
constexpr std::uint64_t max_count_floor_bytes = 20;
/// How many stores of the floor a floor that cannot be read waits for it to read again: one unreadable still after
/// them holds nothing that will, and is stored over, or the counts given meanwhile would be guarded by no floor, in
/// this life or any after it.
constexpr std::uint32_t floor_late_reads = 8;
/// Where a floor that still cannot be read after them is set aside, unread, for a later start: it may read again then,
/// and stand above every count that the life storing over it knew.
constexpr char count_floor_aside_suffix[] = ".floor.unread";
/// How many floors may be set aside at a time, each at its own name: one that stays unreadable while every place is
/// taken is stored over and lost. A start looks at each place, and reads a few bytes for each floor it finds there.
constexpr std::uint32_t floors_set_aside = 8;

/// The name of the place `index` for a floor set aside: the first one's name is that of tables of the last release.
std::string floor_aside_name(const std::string& table, std::uint32_t index)
{
    std::string name = table + count_floor_aside_suffix;
    if (index > 0)
        name += "." + std::to_string(index);
    return name;
}
/// No life counts so high, nor a clock's time in microseconds below the half of it that a start counts above: counts
/// read at or past it leave no room to count on below `placement_count_bound`, where a later start would take the
/// counts given for damage and give them again, and are taken for damage with every count that the table holds.
constexpr std::uint64_t highest_count_read = placement_count_bound / 2;
/// The count that a stored floor's text tells; none where it is no count in decimal, or past every count read.
std::optional<std::uint64_t> floor_in(const std::string& text)
{
    std::uint64_t floor = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), floor);
    if (error != std::errc() || end != text.data() + text.size() || floor >= highest_count_read)
        return std::nullopt;
    return floor;
}
/// What a record of the log of changes begins with.
constexpr std::uint64_t change_record_version = 1;
/// What a record of the log of changes begins with when links alone changed beside its elements: after the orders of
/// those taken out, each such link by its element's order and its app, held or taken out. A reader that knows only
/// the record above takes it for damage, and keeps the records before it.
constexpr std::uint64_t change_with_links_record_version = 3;
/// What a link that a record of changes names is now.
enum class link_change : std::uint8_t
{
    removed = 0,
    held = 1,
};
/// What the first record of a log begins with when its table left elements out: the orders of those, which the stored
/// table's elements pass over.
constexpr std::uint64_t left_out_record_version = 2;

/// The monotonic clock in milliseconds, by which a look paces its reads again of a stored table that cannot be read.
std::int64_t monotonic_ms()
{
    vkosal_timespec now;
    if (vkosal_time_get_monotonic(&now) != 0)
        return 0;
    return now.seconds * 1000 + now.nanoseconds / 1000000;
}

/// What stands at an OS path; nothing for none.
csw::base::file::file_state state_at(const std::string& path)
{
    return path.empty() ? csw::base::file::file_state{} : csw::base::file::look_at(path);
}

/// Whether something other than a file, such as a folder, stands in a stored file's place.
bool holds_no_file(const std::string& name)
{
    const std::filesystem::path path = csw::base::reliable_data_storage::path_of(name);
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    return !path.empty() && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

/// What the apps' own files begin with, after the elements of a table or of a record of the log. A table written
/// before them ends with its elements, and a reader that knows nothing of them stops before them.
constexpr std::uint64_t own_files_version = 3;
/// The same without the size and MD5 of each copy, as tables written before those were kept have them.
constexpr std::uint64_t own_files_without_copies_version = 1;
/// What the identities of the apps' lent files begin with, after the apps' own files or in their place, each with the
/// generation of its inode. A reader that knows nothing of them stops before them, and a table written before them ends
/// without them.
constexpr std::uint64_t lent_files_version = 4;
/// The same without the generations, as tables written before those were kept have them: their links match a file by
/// its device and inode alone.
constexpr std::uint64_t lent_files_without_generations_version = 2;
/// What the counts of the elements' moves into place begin with, after the lent files' identities or in their place.
/// A table written before them ends without them, and its elements' counts stay unknown.
constexpr std::uint64_t placements_version = 5;
/// What the records of the places begin with, after every section of the elements: each place by the complete path of
/// its file, with the count of its last move and the digest and size of the bytes that it put there; a count of 0
/// says, in a record of the log, that the place is no element's any longer. A table written before them ends without
/// them, and its places take the highest count of their elements; a reader that knows nothing of them stops before
/// them.
constexpr std::uint64_t places_version = 6;
/// What a place's record takes besides its path and digest: their lengths, its count and its size.
constexpr std::size_t place_record_bytes = 2 * sizeof(std::uint32_t) + 2 * sizeof(std::uint64_t);
/// What the paths of the unclaimed places begin with, after the records of the places: each names a place, among
/// those records, that a life moved a file into without storing its move, so that no element is the file there. A
/// table or a record written before them ends without them, and so does one with no such place; a reader that knows
/// nothing of them stops before them, and takes such a place for one whose last element went.
constexpr std::uint64_t unclaimed_places_version = 7;
/// What the service ids of the handles that the elements carry begin with, after every other section, in a table or a
/// record written once the services were numbered anew: each handle with its id. A reader that knows nothing of them
/// stops before them, and a table never numbered anew ends without them.
constexpr std::uint64_t numbered_ids_version = 8;
/// What the ids of the services whose elements a late read set apart from every service begin with, after every other
/// section of a whole table: each id with the places among the stored elements of those still apart, under no service.
/// A reader that knows nothing of them stops before them, and takes those elements for files of no service, as a table
/// written before them has them; a table with none set apart ends without them.
constexpr std::uint64_t apart_ids_version = 9;
/// The version and the count of elements before the apps' own files, again before the lent files' identities, and
/// again before the counts of the moves into place.
constexpr std::size_t own_files_head_bytes = 6 * sizeof(std::uint64_t);
/// What an element's count of its move into place takes in its section: its place among the elements, and the count.
constexpr std::size_t placement_bytes = 2 * sizeof(std::uint64_t);

/// A place's record as the stored table or a record of its log gives it, by the complete path of its file.
using read_place = std::pair<std::string, met::place_record>;

/// One section after the elements: of those that `has` picks, each after its place among `elements`, as `pack`
/// writes it; nothing when none is picked.
void pack_section(std::string& out, const std::vector<const element_info_entry*>& elements, std::uint64_t version,
                  bool (element_info_entry::*has)() const, void (element_info_entry::*pack)(std::string&) const)
{
    const auto count = static_cast<std::uint64_t>(std::count_if(
        elements.begin(), elements.end(), [&](const element_info_entry* element) { return (element->*has)(); }));
    if (count == 0)
        return;
    csw::base::record_writer writer(out);
    writer.u64(version).u64(count);
    for (std::size_t index = 0; index < elements.size(); ++index) {
        if ((elements[index]->*has)()) {
            writer.u64(index);
            (elements[index]->*pack)(out);
        }
    }
}

/// The apps' own files of the elements that have any, then the identities of their lent files.
void pack_own_files(std::string& out, const std::vector<const element_info_entry*>& elements)
{
    pack_section(out, elements, own_files_version, &element_info_entry::has_own_files,
                 &element_info_entry::pack_own_files);
    pack_section(out, elements, lent_files_version, &element_info_entry::has_lent_files,
                 &element_info_entry::pack_lent_files);
    pack_section(out, elements, placements_version, &element_info_entry::has_placement,
                 &element_info_entry::pack_placement);
}

/// What a place's record and the mark of an unclaimed one take in the stored table.
std::uint64_t stored_place_bytes(const std::string& path, const met::place_record& record)
{
    return place_record_bytes + path.size() + record.md5.size() +
           (record.unclaimed ? sizeof(std::uint32_t) + path.size() : 0);
}

/// The records of the places named, as `place_of` gives each (its path, and its record or none for a place that no
/// element names any longer), then the paths of those unclaimed; nothing when none is named.
template <typename Places, typename PlaceOf>
void pack_places(std::string& out, const Places& places, PlaceOf place_of)
{
    if (places.empty())
        return;
    csw::base::record_writer writer(out);
    writer.u64(places_version).u64(places.size());
    std::vector<const std::string*> unclaimed;
    for (const auto& named : places) {
        const auto [path, record] = place_of(named);
        if (!record) {
            writer.text(path).u64(0).text({}).u64(0);
            continue;
        }
        writer.text(path).u64(record->placed).text(record->md5).u64(record->file_size);
        if (record->unclaimed)
            unclaimed.push_back(&path);
    }
    if (unclaimed.empty())
        return;
    writer.u64(unclaimed_places_version).u64(unclaimed.size());
    for (const std::string* path : unclaimed)
        writer.text(*path);
}

/// A link that changed alone, as a record of changes holds it.
struct changed_link
{
    std::uint64_t order = 0;
    std::string app;
    std::optional<app_info_for_element_entry> link; ///< none for a link taken out
};

/// The link of `app` as the record of changes holds it: the element's order, the app, and the link whole or its
/// removal.
void pack_link(csw::base::record_writer& writer, std::uint64_t order, const std::string& app,
               const app_info_for_element_entry* link)
{
    writer.u64(order).text(app);
    if (!link) {
        writer.u8(static_cast<std::uint8_t>(link_change::removed));
        return;
    }
    writer.u8(static_cast<std::uint8_t>(link_change::held))
        .u16(link->_download_mode)
        .u16(link->_file_status)
        .text(link->_temp_uri)
        .text(link->_final_uri)
        .u8(link->_copy_kept)
        .u64(link->_copy_size)
        .text(link->_copy_md5)
        .u64(link->_lent_file.device)
        .u64(link->_lent_file.inode)
        .u64(link->_lent_file.generation);
}

/// Reads what `pack_link` wrote; false at the first field that is missing or malformed.
bool unpack_link(csw::base::record_reader& reader, changed_link& changed)
{
    std::uint8_t kind = 0;
    if (!reader.u64(changed.order).text(changed.app).u8(kind))
        return false;
    if (kind == static_cast<std::uint8_t>(link_change::removed))
        return true;
    if (kind != static_cast<std::uint8_t>(link_change::held))
        return false;
    app_info_for_element_entry link;
    std::uint8_t copy_kept = 0;
    reader.u16(link._download_mode)
        .u16(link._file_status)
        .text(link._temp_uri)
        .text(link._final_uri)
        .u8(copy_kept)
        .u64(link._copy_size)
        .text(link._copy_md5)
        .u64(link._lent_file.device)
        .u64(link._lent_file.inode)
        .u64(link._lent_file.generation);
    link._copy_kept = copy_kept != 0;
    changed.link = std::move(link);
    return reader.ok();
}

/// The service ids by the handles that they name, as their section.
void pack_numbered_ids(std::string& out, const std::map<std::int32_t, std::string>& ids)
{
    csw::base::record_writer writer(out);
    writer.u64(numbered_ids_version).u64(ids.size());
    for (const auto& [handle, id] : ids)
        writer.i32(handle).text(id);
}

/// The ids set apart, each with the places among the stored elements of its elements, as their section.
void pack_apart_ids(std::string& out, const std::map<std::string, std::vector<std::uint64_t>>& apart)
{
    csw::base::record_writer writer(out);
    writer.u64(apart_ids_version).u64(apart.size());
    for (const auto& [id, places] : apart)
        writer.text(id).u64(places.size()).each(places, &csw::base::record_writer::u64);
}

/// Reads what `pack_own_files` wrote into the elements that it names by their place, and the records of the places
/// that follow into `places`, and the ids set apart into `apart`, each with the places of its elements. True when
/// nothing follows the
/// elements, or something that is neither, which is passed over. Where no lent files' identities follow, as in a table
/// or a record written before they were kept, each element takes its lent files' identities from their paths.
bool unpack_own_files(csw::base::byte_stream_reader& stream, const std::vector<element_info_entry*>& elements,
                      std::vector<read_place>& places, std::optional<std::map<std::int32_t, std::string>>& ids,
                      std::map<std::string, std::vector<std::uint64_t>>* apart = nullptr)
{
    csw::base::record_reader reader(stream);
    bool lent_section = false;
    bool places_read = false;
    std::unordered_set<std::string> unclaimed;
    // Only the marks of the unclaimed places follow the places' records: where these or their marks do not read whole,
    // which of the places read were marked is unknown. A place whose count no element holds may be one that a life
    // moved a file into without storing the move, and is taken for one, so that a deletion by an earlier count leaves
    // that file.
    const auto marks_damaged = [&] {
        if (!places_read)
            return false;
        std::set<std::pair<std::string, std::uint64_t>> held;
        for (const element_info_entry* element : elements) {
            if (element->placed != 0)
                held.emplace(met::get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(*element), element->placed);
        }
        for (read_place& place : places)
            place.second.unclaimed =
                unclaimed.count(place.first) != 0 || held.count({place.first, place.second.placed}) == 0;
        return false;
    };
    const auto take_from_paths = [&] {
        if (!lent_section) {
            for (element_info_entry* element : elements)
                element->take_lent_files_from_paths();
        }
        if (!unclaimed.empty()) {
            for (read_place& place : places)
                place.second.unclaimed = unclaimed.count(place.first) != 0;
        }
        return true;
    };
    while (reader && stream.remaining() != 0) {
        std::uint64_t version = 0;
        std::uint64_t count = 0;
        if (!reader.u64(version))
            return marks_damaged();
        const bool lent = version == lent_files_version || version == lent_files_without_generations_version;
        const bool placements = version == placements_version;
        if (version == places_version) {
            places_read = true;
            reader.u64(count).repeat(count, [&] {
                read_place place;
                reader.text(place.first)
                    .u64(place.second.placed)
                    .require(place.second.placed < placement_count_bound)
                    .text(place.second.md5)
                    .u64(place.second.file_size);
                if (reader)
                    places.push_back(std::move(place));
            });
            continue;
        }
        if (version == numbered_ids_version) {
            std::map<std::int32_t, std::string> read;
            reader.u64(count).require(count <= stream.remaining()).repeat(count, [&] {
                std::int32_t handle = 0;
                std::string id;
                if (reader.i32(handle).text(id))
                    read[handle] = std::move(id);
            });
            if (reader)
                ids = std::move(read);
            continue;
        }
        if (version == apart_ids_version) {
            std::map<std::string, std::vector<std::uint64_t>> read;
            reader.u64(count).require(count <= stream.remaining()).repeat(count, [&] {
                std::string id;
                std::uint64_t held = 0;
                reader.text(id).u64(held).require(held <= stream.remaining() / sizeof(std::uint64_t));
                std::vector<std::uint64_t>& at = read[id];
                reader.repeat(held, [&] {
                    std::uint64_t index = 0;
                    if (reader.u64(index).require(index < elements.size()))
                        at.push_back(index);
                });
            });
            if (reader && apart)
                *apart = std::move(read);
            continue;
        }
        if (version == unclaimed_places_version) {
            reader.u64(count).repeat(count, [&] {
                std::string path;
                if (reader.text(path))
                    unclaimed.insert(std::move(path));
            });
            continue;
        }
        if (version != own_files_version && version != own_files_without_copies_version && !lent && !placements)
            return take_from_paths();
        lent_section |= lent;
        reader.u64(count).repeat(count, [&] {
            std::uint64_t index = 0;
            reader.u64(index).require(index < elements.size());
            if (!reader)
                return;
            element_info_entry& element = *elements[index];
            if (placements)
                reader.require(element.unpack_placement(stream));
            else
                reader.require(lent ? element.unpack_lent_files(stream, version == lent_files_version)
                                    : element.unpack_own_files(stream, version == own_files_version));
        });
    }
    return reader.ok() ? take_from_paths() : marks_damaged();
}

/// Whether the element's file, once mapped, stays below the root of a storage kind that the file layer knows. A
/// stored table that says otherwise is damaged, or was written by someone else.
bool stays_in_its_root(const element_info_entry& element)
{
    return element.eid._mount_point_type <= csw::base::file::MOUNT_DESCRIPTOR &&
           !csw::base::file::escapes_root(element.storage_location);
}

} // namespace

void met::setDirectoryPathForStoringPersistanceFile(const std::string& directory)
{
    OZU_DEBUG(_logger, "met::setDirectoryPathForStoringPersistanceFile() invoked with path  ", directory);
    buildPersistanceFilePath(directory);
    OZU_DEBUG(_logger, "met::setDirectoryPathForStoringPersistanceFile() leaving");
}

void met::buildPersistanceFilePath(const std::string& directory)
{
    OZU_DEBUG(_logger, "met::buildPersistanceFilePath() invoked");
    if (directory.empty()) {
        OZU_ERROR(_logger, "buildPersistanceFilePath() aDirectoryPathForStoringPersistanceFile is empty");
    } else {
        _met_persist_filename = directory + persistence_file;
        _log.set_table_name(_met_persist_filename);
        OZU_DEBUG(_logger, "met::buildPersistanceFilePath() _met_persist_filename is  ", _met_persist_filename);
    }
    OZU_DEBUG(_logger, "met::buildPersistanceFilePath() leaving");
}

bool met::isPersistanceFileExists()
{
    OZU_DEBUG(_logger, "met::isPersistanceFileExists() invoked");
    if (_met_persist_filename.empty()) {
        OZU_ERROR(_logger, "_met_persist_filename is empty");
        return false;
    }
    const bool exists = csw::base::reliable_data_storage::get_instance().exists(_met_persist_filename);
    OZU_DEBUG(_logger, "met::isPersistanceFileExists() leaving with value ", exists);
    return exists;
}

bool met::open_batch()
{
    const scope_lock lock(_mutex);
    if (_batch_depth != 0 && _batch_thread != std::this_thread::get_id())
        return false;
    _batch_thread = std::this_thread::get_id();
    ++_batch_depth;
    return true;
}

void met::close_batch()
{
    const scope_lock lock(_mutex);
    if (_batch_depth == 0 || --_batch_depth != 0 || !_batch_changed)
        return;
    _batch_changed = false;
    persist_data();
}

std::size_t met::writes()
{
    const scope_lock lock(_mutex);
    return _writes;
}

std::size_t met::unwritten_changes()
{
    const scope_lock lock(_mutex);
    return _changed.size() + _changed_links.size() + _erased.size();
}

std::uint64_t met::bytes_written()
{
    const scope_lock lock(_mutex);
    return _bytes_written + _log.bytes_written();
}

bool met::persist_data()
{
    const scope_lock lock(_mutex);
    if (!_persistence_enabled && !_stored_table_unread) {
        // A table in memory keeps no record of its changes.
        _changed.clear();
        _changed_links.clear();
        _erased.clear();
        return true;
    }
    if (_batch_depth != 0 && _batch_thread == std::this_thread::get_id()) {
        _batch_changed = true;
        return true;
    }
    // A write from outside the batch takes its changes so far with it.
    _batch_changed = false;
    if (_stored_table_unread) {
        // The log on file follows the stored table: what this life changed goes with the whole table.
        _changed.clear();
        _changed_links.clear();
        _erased.clear();
        if (!take_back_kept_table())
            return false;
        _persistence_enabled = true;
        return store_whole();
    }
    // An element that the stored table left out comes back from the log whole, never by a link alone: its first
    // change after the whole write goes whole, and its links alone after that. A look-up a changed element.
    for (auto changed = _changed_links.begin(); changed != _changed_links.end();) {
        if (_left_out_orders.count(changed->first) == 0) {
            ++changed;
            continue;
        }
        _changed.insert(changed->first);
        changed = _changed_links.erase(changed);
    }
    // The record of the changes: the usage, the elements changed or added with their orders, then the orders of those
    // taken out, then the links that changed alone, each as it is now.
    std::string record;
    csw::base::record_writer writer(record);
    std::vector<const stored_element*> changed_elements;
    changed_elements.reserve(_changed.size());
    for (const std::uint64_t order : _changed) {
        if (const auto element = at_order(order); element != _element_table.end())
            changed_elements.push_back(&*element);
    }
    writer.u64(_changed_links.empty() ? change_record_version : change_with_links_record_version)
        .u64(_storage_usage.load())
        .u64(changed_elements.size());
    std::vector<const element_info_entry*> changed_entries;
    changed_entries.reserve(changed_elements.size());
    for (const stored_element* element : changed_elements) {
        writer.u64(element->order).u8(element->released);
        element->entry.pack(record);
        changed_entries.push_back(&element->entry);
    }
    writer.u64(_erased.size()).each(_erased, &csw::base::record_writer::u64);
    if (!_changed_links.empty()) {
        std::uint64_t links = 0;
        for (const auto& [order, apps] : _changed_links)
            links += apps.size();
        writer.u64(links);
        for (const auto& [order, apps] : _changed_links) {
            const auto element = at_order(order);
            for (const std::string& app : apps) {
                const app_info_for_element_entry* link = nullptr;
                if (element != _element_table.end()) {
                    const auto held = element->entry.apps.find(app);
                    link = held == element->entry.apps.end() ? nullptr : &held->second;
                }
                pack_link(writer, order, app, link);
            }
        }
    }
    pack_own_files(record, changed_entries);
    pack_places(record, _changed_places, [this](const std::string& path) {
        const auto counted = _place_counts.find(path);
        return std::pair<const std::string&, const place_record*>{
            path, counted == _place_counts.end() ? nullptr : &counted->second};
    });
    // The ids of a renumbering go in the same record as the elements that it moved: the log never holds one without
    // the other.
    if (_ids_due)
        pack_numbered_ids(record, _numbered_ids);
    const auto appended = [&] {
        // The log holds these whole now, or their removal.
        for (const std::uint64_t order : _changed)
            _left_out_orders.erase(order);
        for (const std::uint64_t order : _erased)
            _left_out_orders.erase(order);
        _ids_due = false;
        _changed.clear();
        _changed_links.clear();
        _erased.clear();
        _changed_places.clear();
        ++_writes;
        changes_stored();
        return true;
    };
    if (_log.has_room(record.size(), _stored_bytes, least_log_bytes) && _log.append(record))
        return appended();
    // While the whole writes fail, one is tried only now and then; the log still follows the table on file, and the
    // changes go on to it meanwhile, up to its own bound. Past that, or without a log, they wait in memory.
    if (_pacing.try_now() && store_whole())
        return true;
    if (_log.has_room_while_failing(record.size()) && _log.append(record))
        return appended();
    return false;
}

void met::tell_unstored(const std::string& change, std::size_t count)
{
    const bool first = _unstored_told == 0;
    _unstored_told += count;
    if (first)
        OZU_ERROR(_logger, change, " could not be stored in ", _met_persist_filename,
                  ": it is held in memory until the table is written again, and a restart before then tells the file "
                  "again; so is every such change after it until then, each told at DEBUG");
    else
        OZU_DEBUG(_logger, change, " could not be stored in ", _met_persist_filename,
                  ": it is held in memory until the table is written again");
}

void met::changes_stored()
{
    if (_unstored_told != 0)
        OZU_INFO(_logger, "The file element table ", _met_persist_filename, " stores the ",
                 std::exchange(_unstored_told, 0), " acknowledgements and lost lent copies held in memory alone");
}

bool met::store_whole()
{
    const scope_lock lock(_mutex);
    // Each record is packed once, in place after the table's head, with where it begins, and the bytes of its apps'
    // own files after the records: one pass over the table, which allocates nothing per element.
    std::string payload(table_head_bytes, '\0');
    std::vector<std::size_t> starts;
    starts.reserve(_element_table.size() + 1);
    std::vector<const stored_element*> in_order;
    in_order.reserve(_element_table.size());
    // The bytes of each element's own and lent files, by its place; empty while no element has any.
    std::vector<std::size_t> own_bytes;
    std::uint64_t all_own_bytes = 0;
    std::string own;
    std::string lent;
    for (const stored_element& stored : _element_table) {
        if (stored.entry.has_own_files() || stored.entry.has_lent_files() || stored.entry.has_placement()) {
            own.clear();
            stored.entry.pack_own_files(own);
            lent.clear();
            stored.entry.pack_lent_files(lent);
            if (own_bytes.empty())
                own_bytes.resize(_element_table.size(), 0);
            own_bytes[in_order.size()] = 2 * sizeof(std::uint64_t) + own.size() + lent.size() +
                                         (stored.entry.has_placement() ? placement_bytes : 0);
            all_own_bytes += own_bytes[in_order.size()];
        }
        starts.push_back(payload.size());
        stored.entry.pack(payload);
        in_order.push_back(&stored);
    }
    starts.push_back(payload.size());
    OZU_DEBUG(_logger, "packed ", in_order.size(), " elements of the met table in ", payload.size(), " bytes");
    const auto bytes_of = [&](std::size_t index) {
        return starts[index + 1] - starts[index] + (own_bytes.empty() ? 0 : own_bytes[index]);
    };
    std::vector<bool> left_out(_element_table.size(), false);
    std::size_t unstored = 0;
    // A place that no element names any longer, as after elements dropped or moved as a whole, keeps no record. The
    // records of the others count within the table's bound.
    std::uint64_t place_bytes = _place_counts.empty() ? 0 : 2 * sizeof(std::uint64_t);
    bool any_unclaimed = false;
    for (auto counted = _place_counts.begin(); counted != _place_counts.end();) {
        if (_by_file.count(counted->first) == 0) {
            counted = _place_counts.erase(counted);
            continue;
        }
        place_bytes += stored_place_bytes(counted->first, counted->second);
        any_unclaimed |= counted->second.unclaimed;
        ++counted;
    }
    if (any_unclaimed)
        place_bytes += 2 * sizeof(std::uint64_t);
    std::string ids;
    if (!_numbered_ids.empty())
        pack_numbered_ids(ids, _numbered_ids);
    // The ids set apart take at most this, with every element of theirs stored.
    std::uint64_t apart_bytes = _apart.empty() ? 0 : 2 * sizeof(std::uint64_t);
    for (const auto& [id, orders] : _apart)
        apart_bytes += 2 * sizeof(std::uint64_t) + id.size() + orders.size() * sizeof(std::uint64_t);
    std::uint64_t bytes = payload.size() + (own_bytes.empty() ? 0 : own_files_head_bytes + all_own_bytes) +
                          place_bytes + ids.size() + apart_bytes;
    std::uint64_t usage = _storage_usage.load();
    // The elements left out of each place that the records name, and the places that no element kept names: their
    // records are left out with them, as a start keeps none of a place that no element names.
    std::unordered_map<std::string, std::size_t> left_of_place;
    std::set<std::string> places_left_out;
    const auto leave_out = [&](std::size_t index) {
        left_out[index] = true;
        ++unstored;
        bytes -= bytes_of(index);
        if (!in_order[index]->released)
            usage -= std::min(usage, in_order[index]->entry.file_size);
        const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(in_order[index]->entry);
        const auto counted = _place_counts.find(path);
        if (counted == _place_counts.end() || ++left_of_place[path] < _by_file.at(path).size())
            return;
        places_left_out.insert(path);
        bytes -= stored_place_bytes(path, counted->second);
    };
    for (std::size_t index = 0; index < _element_table.size() && bytes > max_table_bytes; ++index) {
        if (table_head_bytes + own_files_head_bytes + bytes_of(index) > max_table_bytes)
            leave_out(index);
    }
    for (std::size_t index = 0; index < _element_table.size() && bytes > max_table_bytes; ++index) {
        if (!left_out[index])
            leave_out(index);
    }
    if (unstored != 0 && _unstored_elements == 0)
        OZU_ERROR(_logger, "The stored file element table ", _met_persist_filename, " leaves out ", unstored,
                  " elements, its largest and oldest, past the ", max_table_bytes, " bytes that it may take");
    // Told once for a stretch of writes that leave elements out, those that fail too.
    _unstored_elements = std::max(_unstored_elements, unstored);
    std::vector<const element_info_entry*> stored_entries;
    stored_entries.reserve(_element_table.size() - unstored);
    for (std::size_t index = 0; index < _element_table.size(); ++index) {
        if (!left_out[index])
            stored_entries.push_back(&in_order[index]->entry);
    }
    std::string head;
    csw::base::record_writer(head).u64(payload_version).u64(usage).u64(_element_table.size() - unstored);
    if (unstored == 0) {
        payload.replace(0, head.size(), head);
    } else {
        std::string records = std::exchange(payload, std::move(head));
        payload.reserve(bytes);
        for (std::size_t index = 0; index < _element_table.size(); ++index) {
            if (!left_out[index])
                payload.append(records, starts[index], starts[index + 1] - starts[index]);
        }
    }
    pack_own_files(payload, stored_entries);
    std::vector<std::pair<const std::string*, const place_record*>> stored_places;
    stored_places.reserve(_place_counts.size() - places_left_out.size());
    for (const auto& [path, record] : _place_counts) {
        if (places_left_out.count(path) == 0)
            stored_places.emplace_back(&path, &record);
    }
    pack_places(payload, stored_places, [](const auto& counted) {
        return std::pair<const std::string&, const place_record*>{*counted.first, counted.second};
    });
    payload += ids;
    if (!_apart.empty()) {
        // By their places among the stored elements, as the sections before name theirs: a start, or a late read
        // of a later life, sets them apart again, should this life end before their owner binds them.
        std::map<std::string, std::vector<std::uint64_t>> apart;
        std::map<std::uint64_t, std::uint64_t> place_of; // of each element still under no service
        std::uint64_t place = 0;
        for (std::size_t index = 0; index < in_order.size(); ++index) {
            if (left_out[index])
                continue;
            if (in_order[index]->entry.service_id == no_service)
                place_of.emplace(in_order[index]->order, place);
            ++place;
        }
        for (const auto& [id, orders] : _apart) {
            for (const std::uint64_t order : orders) {
                if (const auto stored = place_of.find(order); stored != place_of.end())
                    apart[id].push_back(stored->second);
            }
        }
        if (!apart.empty())
            pack_apart_ids(payload, apart);
    }
    OZU_DEBUG(_logger, " persist_data() size of the buffer before writing to RFS  ", payload.size());
    ++_writes;
    _bytes_written += payload.size();
    if (!csw::base::reliable_data_storage::get_instance().store(_met_persist_filename, payload)) {
        // The table and the log on file stay as they were, and hold what they held; the loop or a change tries again.
        // One line says when the writes begin to fail, and one when they succeed again.
        const std::uint32_t cause = csw::base::file::get_last_error();
        _log.whole_write_failed();
        if (_rewriting_loaded)
            // The table and its log on file hold what the load read: nothing is lost yet, and the first change that
            // cannot be written is the one told.
            OZU_DEBUG(_logger, "The file element table ", _met_persist_filename,
                      " could not be written again after its log was read (error ", cause, ")");
        else if (!std::exchange(_write_failing, true))
            OZU_ERROR(_logger, "The file element table ", _met_persist_filename, " could not be written (error ", cause,
                      "): ", _log.table_unchanged() ? goes_to_the_log : held_in_memory);
        // A failed write again of the table that the load read is told by the first change that it cannot store.
        if (!_rewriting_loaded) {
            _pacing.failed(payload.size());
            retry_later();
        }
        return false;
    }
    _unstored_elements = unstored;
    // The table that a forget kept on file is replaced: the files that it alone listed are for a sweep to take.
    _forgotten_table_on_file = false;
    if (_pacing.owed())
        _retry_timer.stop();
    _pacing.succeeded();
    if (std::exchange(_write_failing, false))
        OZU_INFO(_logger, "The file element table ", _met_persist_filename,
                 " is written again: the changes held in memory alone are stored");
    changes_stored();
    _ids_due = false;
    _changed.clear();
    _changed_links.clear();
    _erased.clear();
    _changed_places.clear();
    _stored_bytes = payload.size();
    // The orders begin again as the next start numbers the stored elements, and the log follows this table. The
    // elements left out keep their places between them: the log's first record names their orders. Elements already
    // numbered so keep their orders, and the indices, which are keyed by them, stay as they are.
    if (_element_table.numbered_from_zero()) {
        _next_order = _element_table.size();
    } else {
        renumber_apart([this] { _next_order = _element_table.renumber(); });
        reindex();
    }
    // Numbered from 0 in table order, the elements left out are those of their places.
    _left_out_orders.clear();
    for (std::size_t index = 0; index < left_out.size(); ++index) {
        if (left_out[index])
            _left_out_orders.insert(index);
    }
    if (!_log.restart(csw::base::reliable_data_storage::compute_md5(payload)) || unstored == 0)
        return true;
    std::string record;
    csw::base::record_writer writer(record);
    writer.u64(left_out_record_version).u64(unstored);
    for (std::size_t index = 0; index < left_out.size(); ++index) {
        if (left_out[index])
            writer.u64(index);
    }
    _log.append(record);
    return true;
}

void met::load_met_from_file()
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "track::  met::load_met_from_filet");
    clear_elements();
    _stored_bytes = 0;
    _numbered_ids.clear();
    _ids_due = false;
    OZU_DEBUG(_logger, "_met_persist_filename is:::: ", _met_persist_filename);
    if (!_reading_again) {
        read_count_floor();
        take_floor_set_aside();
        // A sound table need not hold the highest count that its lives gave: the element of that count may have gone
        // with its place's record, while a reader still holds the count that its file was told with. The floor is
        // above every count given where it could be stored.
        _last_placed = std::max(_last_placed, _count_floor);
        // A floor found damaged no longer tells how high those lives counted: this start counts above its time, as
        // one that finds the table damaged does.
        if (_floor_damaged)
            count_above_unknown_lives();
    }
    // A floor found damaged, or something else in its place, is stored again once this load knows its counts, on
    // every way out of it, whether a move into place follows in this life or not. So is one below a count that this
    // load read or gave, as a life whose store of the floor failed leaves: every count that a life gives is above the
    // floor it read, and the next write may drop that count with its place. A start that read any count stores it
    // above its own first moves' counts before it gives them, while it can write: a disk that fills later in this life
    // leaves the floor on file above those counts, which the next start counts over.
    struct floor_again
    {
        met& table;
        ~floor_again()
        {
            const bool passed =
                !table._reading_again && table._last_placed != 0 && table._last_placed >= table._count_floor;
            if (std::exchange(table._floor_damaged, false) || passed)
                table.raise_count_floor(table._last_placed + 1);
            table.let_go_of_floors_set_aside();
        }
    } const store_floor_again{*this};
    // A file moved into its place later than the stored table and its log were last written is no move that they
    // count.
    const std::uint64_t stored_at =
        std::max(state_at(csw::base::reliable_data_storage::path_of(_met_persist_filename)).changed,
                 state_at(_log.path()).changed);
    std::string payload;
    std::string minor;
    std::string major;
    csw::base::read_fault fault = csw::base::read_fault::none;
    switch (csw::base::reliable_data_storage::get_instance().retrieve(_met_persist_filename, payload, minor, major,
                                                                      max_table_bytes, &fault)) {
    case csw::base::retrieve_result::missing:
        OZU_DEBUG(_logger, "met::load_met_data_from_file() -- met_table NotAvailable");
        // A log is begun only after its table was stored: one without it tells of a table that was lost, and of files
        // delivered that would come again. The log follows nothing now.
        if (!_log.path().empty() && ozu_utils::fileExists(_log.path())) {
            OZU_ERROR(_logger, "The stored file element table ", _met_persist_filename,
                      " is damaged: it is missing while its log of changes is there; no element is restored");
            count_above_unknown_lives();
        }
        _log.remove();
        return;
    case csw::base::retrieve_result::corrupt:
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause says nothing of the file, which may be sound: it stays as it is until the first write
            // reads it again, and so do the files that it lists, which no clean-up deletes until then.
            if (!_reading_again)
                OZU_ERROR(_logger, "The stored file element table ", _met_persist_filename,
                          " cannot be read now (error ", csw::base::file::get_last_error(),
                          "): it is kept, no element is restored, and the first change reads it again");
            _persistence_enabled = false;
            _stored_table_unread = true;
            note_failed_read();
            count_above_unknown_lives();
            return;
        }
        if (holds_no_file(_met_persist_filename)) {
            // The storage finds a folder in the table's place as damaged as a wrong MD5; the line says which it is.
            OZU_ERROR(_logger, "The stored file element table ", _met_persist_filename,
                      " cannot be read: what stands in its place is no file; it is moved aside and no element is "
                      "restored");
            count_above_unknown_lives();
            delete_persistance_file();
            _log.remove();
            return;
        }
        drop_damaged_file("its MD5 does not match; no element is restored");
        return;
    case csw::base::retrieve_result::ok:
        break;
    }
    if (major != accepted_major_version) {
        OZU_ERROR(_logger, "Major version mismatch for app table");
        drop_damaged_file("it is of major version " + major + "; no element is restored");
        return;
    }
    std::uint32_t minor_number = 0;
    std::istringstream(minor) >> minor_number;
    if (minor_number < least_minor_version) {
        OZU_ERROR(_logger, "Minor version mismatch for app table");
        drop_damaged_file("it is of minor version " + minor + "; no element is restored");
        return;
    }
    OZU_ERROR(_logger, "track::  met::reliable_data_storage::SUCCESS");
    const std::string md5 = csw::base::reliable_data_storage::compute_md5(payload);
    const std::size_t bytes = payload.size();
    if (!unpack(std::move(payload))) {
        drop_damaged_file("it is cut short or malformed; the " + std::to_string(_element_table.size()) +
                          " elements before the damage are kept");
        return;
    }
    // What was read is stored: neither its elements nor the records that its places took from them are changes.
    _changed.clear();
    _changed_links.clear();
    _changed_places.clear();
    _stored_bytes = bytes;
    bool damaged = false;
    const std::vector<std::string> records = _log.read(md5, damaged);
    std::size_t replayed = 0;
    const bool renumbered = !records.empty() && renumber_around_left_out(records.front());
    if (renumbered)
        replayed = 1;
    std::set<std::uint64_t> erased;
    bool runs_due = false;
    while (replayed < records.size() && replay(records[replayed], erased, runs_due))
        ++replayed;
    if (renumbered) {
        // The usage that the log holds counted the elements that the stored table left out.
        std::uint64_t usage = 0;
        for (const stored_element& kept : _element_table) {
            if (!kept.released && erased.count(kept.order) == 0)
                usage += kept.entry.file_size;
        }
        _storage_usage = usage;
    }
    // Taken out in one pass, as the table is in order.
    for (const std::uint64_t order : erased) {
        if (const auto found = _element_table.find(order); found != _element_table.end())
            _element_table.erase(found);
    }
    // A bind that the log holds took its elements out of no service: they are apart no longer.
    for (auto id = _apart.begin(); id != _apart.end();) {
        for (auto order = id->second.begin(); order != id->second.end();) {
            const auto found = _element_table.find(*order);
            order = found == _element_table.end() || found->entry.service_id != no_service ? id->second.erase(order)
                                                                                           : std::next(order);
        }
        id = id->second.empty() ? _apart.erase(id) : std::next(id);
    }
    // An element that came back between others, or that a renumbering of the services moved into a service among the
    // elements that moved out of it in the same record, may lie within a run of an app's links that it is no part of:
    // the index is built again once, here, since the whole write below keeps it while the orders have no gap.
    if (!erased.empty() || runs_due)
        reindex();
    if (replayed < records.size())
        OZU_ERROR(_logger, "The log of changes ", _log.path(), " is damaged: its record ", replayed,
                  " does not read; it and the ", records.size() - replayed - 1, " after it are dropped");
    // A record that did not read, or a log kept unread for now, may have counted a move into place.
    if (damaged || replayed < records.size() || _log.kept())
        count_above_unknown_lives();
    // A table that counts moves beside no floor, which was removed, or never stored by a life that moved files all
    // the same, no longer tells how high the lives before counted: the element of the highest count told may have gone.
    if (std::exchange(_floor_missing, false) && _last_placed != 0) {
        OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                 " of the counts of the file element table is missing beside a table that counts moves into place: "
                 "this start counts above its time and stores it again");
        count_above_unknown_lives();
    }
    if (_last_placed >= highest_count_read) {
        // The places moved into since are told apart from their elements first, to be counted anew below.
        forget_moves_after(stored_at);
        drop_damaged_file("its counts of moves into place stand past every count that a life gives; its " +
                          std::to_string(_element_table.size()) + " elements are kept, counting none");
        return;
    }
    _changed.clear();
    _changed_links.clear();
    _erased.clear();
    _changed_places.clear();
    // Before a write of its own, which would hide what changed after the stored files. What it changes goes with the
    // write below, or with the record that follows the log's new beginning.
    const bool places_judged = forget_moves_after(stored_at);
    if (!records.empty() || damaged) {
        // The replayed table is written whole, and the log begins anew after it.
        if (_persistence_enabled) {
            _rewriting_loaded = true;
            // While it cannot be written, the log that it was read with takes the changes after its records, when
            // every one of them applied; else those that applied before one that did not reach the device, as the
            // elements restored from them are acted upon, and the log takes nothing past it.
            if (!store_whole()) {
                if (replayed == records.size())
                    _log.resume_after_failed_write();
                else
                    _log.sync_after_failed_write();
            }
            _rewriting_loaded = false;
        }
        return;
    }
    // The log's new beginning is written after the places' files: the next load would no longer find them changed,
    // so the places judged above are stored at once, as a record of their own.
    if (_log.restart(md5) && places_judged)
        persist_data();
}

bool met::take_back_kept_table()
{
    met stored(false);
    stored._reading_again = true;
    stored._met_persist_filename = _met_persist_filename;
    stored._log.set_table_name(_met_persist_filename);
    stored.load_met_from_file();
    if (stored._stored_table_unread) {
        note_failed_read();
        if (!std::exchange(_told_still_unread, true))
            OZU_ERROR(_logger, "The stored file element table ", _met_persist_filename, " still cannot be read (error ",
                      csw::base::file::get_last_error(),
                      "): it stays as it is, unwritten, and each change reads it again");
        return false;
    }
    _stored_table_unread = false;
    _failed_read.reset();
    // The stored elements are older than this life's, which win on the same identifier: those that the table lists
    // first are the first that it evicts.
    element_list merged;
    std::uint64_t next = 0;
    std::uint64_t usage = _storage_usage.load();
    const std::size_t held = stored._element_table.size();
    std::vector<stored_element> clashing;
    // The elements that a late read of a life before set apart, by their stored order: they stay apart in this life,
    // told with those set apart below.
    std::map<std::uint64_t, const std::string*> set_apart_before;
    for (const auto& [id, orders] : stored._apart) {
        for (const std::uint64_t order : orders)
            set_apart_before.emplace(order, &id);
    }
    std::set<std::string> unnumbered;
    for (stored_element& element : stored._element_table) {
        if (find_identifier(element.entry.eid) != _element_table.end())
            continue;
        // A handle that this life gave to the same object, stored on another storage, is no clash: one element per
        // storage.
        if (_given_unread.count(element.entry.eid._handle) != 0 && !holds_object(element.entry.eid)) {
            clashing.push_back(std::move(element));
            continue;
        }
        if (!element.released)
            usage += element.entry.file_size;
        if (const auto apart = set_apart_before.find(element.order); apart != set_apart_before.end()) {
            _apart[*apart->second].insert(next);
            unnumbered.insert(*apart->second);
        }
        element.order = next++;
        _taken_back_handles.insert(element.entry.eid._handle);
        merged.push_back(std::move(element));
    }
    const std::uint64_t taken = next;
    // This life counted its moves into place from nothing, and told its files with those counts, which their readers
    // hold and a deletion names: they keep them. Its moves came after every stored one, so a taken-back element of a
    // place that this life moved into counts none, as one that is not the file there; the next move counts above all.
    for (auto element = merged.begin(); element != merged.end(); ++element) {
        if (element->entry.placed != 0 &&
            _place_counts.count(get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element->entry)) != 0)
            element->entry.placed = 0;
    }
    for (stored_element& element : _element_table) {
        element.order = next++;
        merged.push_back(std::move(element));
    }
    _last_placed = std::max(_last_placed, stored._last_placed);
    // This life's records of its places stand over the stored ones of the same places.
    for (auto& [path, record] : std::exchange(_place_counts, std::move(stored._place_counts)))
        _place_counts[path] = std::move(record);
    // The taken-back elements name their services by the handles of before this life's renumbering, which may now
    // be other services': each follows its service as this life's start moved the elements that it read.
    // One that waits under an awaited key follows its service if this life has given that one a handle already.
    // A handle that the stored table's own ids name moves instead to where this life put that id's service: the
    // stored service ids that this life's renumbering went by can be one numbering behind the table.
    std::map<std::string, std::int32_t> now;
    if (_renumbered) {
        for (const auto& [handle, id] : _numbered_ids)
            now.emplace(id, handle);
    }
    // An id that this life numbered none of, which the stored service ids no longer named, is looked up once: its
    // elements take the handle that its service holds now, or wait apart from every service where it holds none.
    std::size_t apart = 0;
    if (_renumbered || !_rebound.empty()) {
        auto element = merged.begin();
        for (std::uint64_t order = 0; order < taken; ++order, ++element) {
            std::int32_t& service = element->entry.service_id;
            if (const auto own = stored._numbered_ids.find(service); _renumbered && own != stored._numbered_ids.end()) {
                auto given = now.find(own->second);
                if (given == now.end() && unnumbered.count(own->second) == 0) {
                    const auto found = _service_lookup ? _service_lookup(own->second) : std::nullopt;
                    if (found) {
                        given = now.emplace(own->second, *found).first;
                        _numbered_ids.emplace(*found, own->second);
                    } else {
                        unnumbered.insert(own->second);
                    }
                }
                service = given != now.end() ? given->second : no_service;
                if (given == now.end()) {
                    _apart[own->second].insert(element->order);
                    ++apart;
                }
                continue;
            }
            if (_renumbered && service >= 0)
                service = renumbered_handle(service);
            if (const auto rebound = _rebound.find(service); service < no_service && rebound != _rebound.end())
                service = rebound->second;
        }
    }
    // Not numbered anew in this life: the stored table's ids stand, on the handles that waiting services took since.
    if (!_renumbered) {
        for (const auto& [handle, id] : stored._numbered_ids) {
            const auto rebound = _rebound.find(handle);
            _numbered_ids.emplace(rebound != _rebound.end() ? rebound->second : handle, id);
        }
    }
    if (apart != 0) {
        std::string ids;
        for (const std::string& id : unnumbered)
            ids += (ids.empty() ? "" : ", ") + id;
        OZU_WARN(_logger, apart,
                 " files of the stored file element table that reads now name a service this start did ",
                 "not number and that holds no handle now (", ids,
                 "): they stay with the apps that hold them under no service, offered to no capture");
    }
    _element_table = std::move(merged);
    _next_order = next;
    _storage_usage = usage;
    reindex();
    _given_unread.clear();
    ++_late_reads;
    drop_clashing(clashing, "reads now");
    // The taken-back elements, first in the table, may link apps to another storage than theirs, as at a start.
    if (std::vector<dropped_link> dropped = drop_links_off_their_storage(taken, "reads now");
        !dropped.empty() && _on_links_dropped)
        _on_links_dropped(std::move(dropped));
    // The owner gives each id set apart a handle or a key later, off this lock.
    if (!unnumbered.empty() && _on_ids_apart)
        _on_ids_apart(unnumbered);
    if (held != 0)
        OZU_INFO(_logger, "The stored file element table ", _met_persist_filename, " reads now: ", taken, " of its ",
                 held, " elements are taken back beside this life's ", next - taken);
    return true;
}

bool met::read_unread_table()
{
    // Looked at without the lock first: a table read whole costs its callers nothing more.
    if (!_stored_table_unread)
        return true;
    const scope_lock lock(_mutex);
    return !_stored_table_unread || (persist_data() && !_stored_table_unread);
}

bool met::read_unread_table_for_look()
{
    if (!_stored_table_unread)
        return true;
    const scope_lock lock(_mutex);
    if (!_stored_table_unread)
        return true;
    // A look that follows a read that failed, with nothing changed since, would fail as it did, at the cost of the
    // whole stored table on every event that looks at a count.
    if (!unread_table_can_have_changed())
        return false;
    return persist_data() && !_stored_table_unread;
}

void met::note_failed_read()
{
    const std::int64_t now = monotonic_ms();
    const std::int64_t first = std::chrono::milliseconds(csw::base::whole_write_pacing::retry_period).count();
    const std::int64_t longest = std::chrono::milliseconds(csw::base::whole_write_pacing::longest_retry_period).count();
    const std::int64_t wait = _failed_read ? std::min(_failed_read->wait_ms * 2, longest) : first;
    _failed_read = failed_read{state_at(csw::base::reliable_data_storage::path_of(_met_persist_filename)),
                               state_at(_log.path()), now + wait, wait};
}

bool met::unread_table_can_have_changed() const
{
    if (!_failed_read || monotonic_ms() >= _failed_read->retry_at_ms)
        return true;
    return state_at(csw::base::reliable_data_storage::path_of(_met_persist_filename)) != _failed_read->table ||
           state_at(_log.path()) != _failed_read->log;
}

void met::drop_taken_back(const element_info& eid)
{
    // The sync engine gives a handle once in a life: of that handle, the new element alone is this life's own.
    std::vector<stored_element> clashing;
    for (auto element = _element_table.begin(); element != _element_table.end();) {
        if (element->entry.eid._handle != eid._handle || element->entry.eid == eid) {
            ++element;
            continue;
        }
        release_usage(*element);
        clashing.push_back(*element);
        element = erase(element);
    }
    drop_clashing(clashing, "read again");
}

void met::drop_clashing(const std::vector<stored_element>& clashing, const char* when)
{
    if (clashing.empty())
        return;
    // As a start's clean-up deletes a file that the table does not list: one that an element of the table names stays.
    std::size_t deleted = 0;
    for (const stored_element& element : clashing) {
        const std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(element.entry);
        if (path.empty() || _by_file.count(path) != 0 || kept_for_store(path))
            continue;
        if (ozu_utils::fileExists(path) && removeGivenFileFromFileSystem(path) == 0)
            ++deleted;
    }
    OZU_WARN(_logger, "The stored file element table ", _met_persist_filename, " ", when, ": ", clashing.size(),
             " of its elements are dropped, their handles given to files of this life, and ", deleted,
             " of their files deleted; an FDT that names their files again delivers them anew");
}

void met::clear_elements()
{
    _element_table.clear();
    // The indices are empty with the table, and so are the records of the places.
    reindex();
    _place_counts.clear();
    _changed_places.clear();
    _changed.clear();
    _changed_links.clear();
    _erased.clear();
    _left_out_orders.clear();
    _apart.clear();
    _next_order = 0;
}

void met::forget_every_element()
{
    const scope_lock lock(_mutex);
    // A file that the table no longer lists is one that a start's clean-up deletes: it goes once the stored table no
    // longer lists it either, with its size, so that the usage, which begins again at nothing, counts what the storage
    // holds. A file lent by an app has no path here and stays the app's; one that a store in flight is moving into
    // place stays for the entry that follows.
    std::vector<std::string> files;
    files.reserve(_element_table.size());
    for (const stored_element& stored : _element_table) {
        std::string path = get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(stored.entry);
        if (!path.empty() && !kept_for_store(path))
            files.push_back(std::move(path));
    }
    clear_elements();
    _numbered_ids.clear();
    _storage_usage = 0;
    _unstored_elements = 0;
    if (_stored_table_unread) {
        // A stored table that could not be read yet is forgotten with the rest: read at a later change, it would bring
        // its elements back. Its files go with the next start's clean-up.
        _stored_table_unread = false;
        _failed_read.reset();
        _given_unread.clear();
        _persistence_enabled = true;
    }
    // The orders begin again at nothing: the table on file and its log no longer follow what the table holds, and no
    // record of the log can take them out. They go from the file before the empty table is written, so that a restart
    // after a write that fails begins empty, as the forget has it, and does not read the forgotten elements back.
    // A table that cannot be removed keeps its log, which it would be read without: the changes that the log holds
    // would be lost, and the elements that it took out would come back. The log takes no more records: the two stay
    // as they were until a whole write.
    // The files go after the table: a stop between the two leaves files that no table lists, which a start's clean-up
    // deletes. Those of a table that stays on file, unwritten, stay with it: a restart before a whole write reads it
    // back, and would take them for delivered; the start after that write deletes them.
    bool unlisted = true;
    if (_persistence_enabled) {
        auto& storage = csw::base::reliable_data_storage::get_instance();
        unlisted = !storage.exists(_met_persist_filename) || storage.remove(_met_persist_filename);
        if (unlisted)
            _log.remove();
        else
            _log.close();
        unlisted = store_whole() || unlisted;
        _forgotten_table_on_file = !unlisted;
    }
    if (unlisted) {
        for (const std::string& path : files)
            removeGivenFileFromFileSystem(path);
    }
    // The counts go on above those that this life told and read, which the floor stays above: the clearing that this
    // follows took its file with the table's, the table that begins empty holds none of those counts, and the moves
    // below the floor held in memory would store none. A floor read from no file, as a table stored before floors
    // were kept has none, is at least the highest count read.
    _count_floor = std::max(_count_floor, _last_placed);
    _floor_place.clear();
    if (_count_floor != 0 && _file_delivery_storage && !_met_persist_filename.empty())
        store_count_floor();
}

std::set<std::int32_t> met::stored_services()
{
    const scope_lock lock(_mutex);
    std::set<std::int32_t> services;
    for (const auto& [service_id, orders] : _by_service) {
        if (!orders.empty())
            services.insert(service_id);
    }
    return services;
}

std::map<std::int32_t, std::string> met::stored_service_ids()
{
    const scope_lock lock(_mutex);
    return _numbered_ids;
}

void met::set_service_lookup(std::function<std::optional<std::int32_t>(const std::string&)> lookup)
{
    const scope_lock lock(_mutex);
    _service_lookup = std::move(lookup);
}

std::size_t met::move_service(const std::set<std::uint64_t>& orders, std::int32_t from, std::int32_t to)
{
    std::size_t moved = 0;
    for (const std::uint64_t order : orders) {
        const auto element = at_order(order);
        if (element == _element_table.end() || element->entry.service_id != from)
            continue;
        // Only the moved elements leave the indices and come back under their service: no walk of the table.
        unlink_every_app(*element);
        unindex(*element);
        element->entry.service_id = to;
        index(*element);
        changed(*element);
        ++moved;
    }
    return moved;
}

void met::renumber_apart(const std::function<void()>& renumber)
{
    if (_apart.empty()) {
        renumber();
        return;
    }
    // The table keeps its order as it is numbered again: an element's place in it finds its new order.
    std::map<std::uint64_t, std::size_t> place_of;
    for (const auto& [id, orders] : _apart) {
        for (const std::uint64_t order : orders)
            place_of.emplace(order, 0);
    }
    std::size_t place = 0;
    for (const stored_element& element : _element_table) {
        if (const auto found = place_of.find(element.order); found != place_of.end())
            found->second = place;
        ++place;
    }
    for (auto at = place_of.begin(); at != place_of.end();)
        at = at_order(at->first) == _element_table.end() ? place_of.erase(at) : std::next(at);
    renumber();
    std::vector<std::uint64_t> order_at;
    order_at.reserve(_element_table.size());
    for (const stored_element& element : _element_table)
        order_at.push_back(element.order);
    for (auto& [id, orders] : _apart) {
        std::set<std::uint64_t> now;
        for (const std::uint64_t order : orders) {
            if (const auto found = place_of.find(order); found != place_of.end())
                now.insert(order_at[found->second]);
        }
        orders = std::move(now);
    }
}

void met::on_ids_apart(std::function<void(std::set<std::string>)> told)
{
    const scope_lock lock(_mutex);
    _on_ids_apart = std::move(told);
    // Those that the load found set apart, as a life that ended before their bind reached the file left them, are
    // told as a late read's are.
    if (!_on_ids_apart || _apart.empty())
        return;
    std::set<std::string> ids;
    for (const auto& [id, orders] : _apart)
        ids.insert(id);
    _on_ids_apart(std::move(ids));
}

void met::bind_apart(const std::string& id, std::int32_t service)
{
    const scope_lock lock(_mutex);
    const auto apart = _apart.find(id);
    if (apart == _apart.end())
        return;
    const std::set<std::uint64_t> orders = std::move(apart->second);
    _apart.erase(apart);
    const std::size_t moved = move_service(orders, no_service, service);
    if (moved == 0)
        return;
    // Kept beside the elements, so that a later start knows which service they wait for, and a key's service takes
    // them with its handle.
    _numbered_ids[service] = id;
    _ids_due = true;
    OZU_INFO(_logger, moved, " stored files read late that waited apart from every service follow ", id, " to ",
             service < no_service ? "the key " : "its handle ", service);
    persist_data();
}

std::int32_t met::renumbered_handle(std::int32_t stored) const
{
    const auto given = _renumbered->find(stored);
    return given == _renumbered->end() ? no_service : given->second;
}

void met::renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                            const std::map<std::int32_t, std::string>& ids)
{
    const scope_lock lock(_mutex);
    // Kept for a stored table that cannot be read yet, whose elements are numbered as those read now.
    _renumbered.emplace();
    for (const auto& [stored, now] : handles) {
        if (now)
            (*_renumbered)[stored] = *now;
    }
    // The elements that go leave first, while the indices still hold them; the others then take their new handles,
    // and the indices are built again once.
    std::vector<element_list::iterator> cleared;
    std::size_t moved = 0;
    std::size_t unbound = 0;
    for (auto element = _element_table.begin(); element != _element_table.end(); ++element) {
        const std::int32_t stored = element->entry.service_id;
        const auto given = handles.find(stored);
        if (given == handles.end() || stored < 0)
            continue;
        if (!given->second) {
            release_usage(*element);
            remove_file_of(*element);
            cleared.push_back(element);
            continue;
        }
        if (*given->second < 0)
            ++unbound;
        else
            ++moved;
    }
    for (const element_list::iterator& element : cleared)
        erase(element);
    for (stored_element& element : _element_table) {
        const auto given = handles.find(element.entry.service_id);
        if (element.entry.service_id < 0 || given == handles.end() || *given->second == element.entry.service_id)
            continue;
        element.entry.service_id = *given->second;
        changed(element);
    }
    reindex();
    // The ids go with the moves, in one write: a stop before the stored service ids are written leaves a table that
    // says the numbering it holds, and the next start moves its elements from there, once. Only those of the handles
    // that the elements carry are kept, but while the stored table cannot be read, whose elements may carry any.
    std::map<std::int32_t, std::string> carried;
    for (const auto& [handle, id] : ids) {
        if (_stored_table_unread || _by_service.count(handle) != 0)
            carried.emplace(handle, id);
    }
    // An element that waits under a key stays there until its key is rebound: the key keeps its service's id, which
    // `handles` names by the handle or key that it gives the key.
    for (const auto& [stored, given] : handles) {
        if (stored >= no_service || !given || _by_service.count(stored) == 0)
            continue;
        if (const auto id = ids.find(*given); id != ids.end())
            carried.emplace(stored, id->second);
    }
    if (carried != _numbered_ids) {
        _numbered_ids = std::move(carried);
        _ids_due = true;
    }
    if (moved + unbound + cleared.size() != 0)
        OZU_WARN(_logger, "The services were numbered anew: of the stored files, ", moved,
                 " follow their service's id to its handle, ", unbound,
                 " wait without a service for the apps that hold them, and ", cleared.size(),
                 " of services whose id is not kept are deleted");
    persist_data();
}

void met::rebind_waiting(std::int32_t key, std::int32_t handle)
{
    const scope_lock lock(_mutex);
    _rebound[key] = handle; // for the elements of a table read again later
    // The id that waited under the key names the handle now, and is stored with the elements that follow it.
    if (const auto id = _numbered_ids.find(key); id != _numbered_ids.end()) {
        _numbered_ids[handle] = id->second;
        _numbered_ids.erase(id);
        _ids_due = true;
    }
    const auto waiting = _by_service.find(key);
    if (key >= no_service || waiting == _by_service.end())
        return;
    const std::set<std::uint64_t> orders = waiting->second;
    const std::size_t moved = move_service(orders, key, handle);
    if (moved == 0)
        return;
    OZU_INFO(_logger, moved, " stored files that waited without a service follow it to its handle ", handle);
    persist_data();
}

bool met::replay(const std::string& record, std::set<std::uint64_t>& erased_orders, bool& runs_due)
{
    csw::base::byte_stream_reader stream(record);
    csw::base::record_reader reader(stream);
    std::uint64_t version = 0;
    std::uint64_t usage = 0;
    std::uint64_t count = 0;
    if (!reader.u64(version)
             .require(version == change_record_version || version == change_with_links_record_version)
             .u64(usage)
             .u64(count))
        return false;
    // Each element takes more than one byte.
    if (count > stream.remaining())
        return false;
    // The record is read whole before the table takes any of it: one that does not read changes nothing.
    std::vector<stored_element> read;
    for (std::uint64_t index = 0; index < count; ++index) {
        std::uint64_t order = 0;
        std::uint8_t released = 0;
        stored_element stored;
        if (!reader.u64(order).u8(released) || !stored.entry.unpack(stream) || !stays_in_its_root(stored.entry))
            return false;
        stored.entry._mount_point_info = stored.entry.eid._mount_point_type;
        stored.entry._mount_point = stored.entry.eid._mount_point;
        stored.released = released != 0;
        stored.order = order;
        read.push_back(std::move(stored));
    }
    std::uint64_t erased = 0;
    if (!reader.u64(erased) || erased > stream.remaining() / sizeof(std::uint64_t))
        return false;
    std::vector<std::uint64_t> erased_here(erased);
    for (std::uint64_t& order : erased_here) {
        if (!reader.u64(order))
            return false;
    }
    std::vector<changed_link> links;
    if (version == change_with_links_record_version) {
        std::uint64_t link_count = 0;
        // Each link takes more than one byte.
        if (!reader.u64(link_count) || link_count > stream.remaining())
            return false;
        links.resize(link_count);
        for (changed_link& link : links) {
            if (!unpack_link(reader, link))
                return false;
        }
    }
    std::vector<element_info_entry*> entries;
    entries.reserve(read.size());
    for (stored_element& stored : read)
        entries.push_back(&stored.entry);
    std::vector<read_place> places;
    std::optional<std::map<std::int32_t, std::string>> ids;
    if (!unpack_own_files(stream, entries, places, ids))
        return false;
    if (ids)
        _numbered_ids = std::move(*ids);
    for (stored_element& stored : read) {
        const auto found = at_order(stored.order);
        if (found != _element_table.end()) {
            runs_due = runs_due || found->entry.service_id != stored.entry.service_id;
            unlink_every_app(*found);
            unindex(*found);
            *found = std::move(stored);
            this->index(*found);
        } else {
            // An element that the stored table left out comes back with its change, in its place.
            _next_order = std::max(_next_order, stored.order + 1);
            runs_due = true;
            this->index(*_element_table.insert(std::move(stored)));
        }
    }
    // A link changed alone follows the elements: its element is kept, or came back whole before it. The indices
    // change for that link alone, so that many records of one element's links cost what they name.
    for (changed_link& changed : links) {
        if (const auto found = at_order(changed.order); found != _element_table.end())
            take_link(*found, changed.app, std::move(changed.link));
    }
    take_places(places);
    // An element added and taken out within one record is named by its order alone: no later element takes that
    // order, which the end of the replay takes out, while the log goes on after a whole write of the start that fails.
    for (const std::uint64_t order : erased_here)
        _next_order = std::max(_next_order, order + 1);
    erased_orders.insert(erased_here.begin(), erased_here.end());
    _storage_usage = usage;
    return true;
}

bool met::renumber_around_left_out(const std::string& record)
{
    csw::base::byte_stream_reader stream(record);
    csw::base::record_reader reader(stream);
    std::uint64_t version = 0;
    std::uint64_t count = 0;
    if (!reader.u64(version).require(version == left_out_record_version).u64(count) ||
        count > stream.remaining() / sizeof(std::uint64_t))
        return false;
    std::vector<std::uint64_t> orders(count);
    for (std::uint64_t& order : orders) {
        if (!reader.u64(order))
            return false;
    }
    if (!std::is_sorted(orders.begin(), orders.end()))
        return false;
    renumber_apart([&] { _next_order = _element_table.renumber_around(orders); });
    reindex();
    return true;
}

void met::count_above_unknown_lives()
{
    // A life moves fewer files into place than a million a second, and each life that reads its table on counts from
    // the highest count stored: while the clock runs forward, these counts are above every count given before.
    // A clock so far ahead, as a network's time may be set, that counts above it would come near the top of the
    // counts, where the stored floor and counts read as damaged, is wrong: it is not counted above.
    constexpr std::uint64_t latest_clock_seconds = highest_count_read / 2 / 1000000U;
    vkosal_timeval now;
    if (vkosal_clock_get_time(&now) == 0 && now.seconds > 0 &&
        static_cast<std::uint64_t>(now.seconds) < latest_clock_seconds)
        _last_placed = std::max(_last_placed, static_cast<std::uint64_t>(now.seconds) * 1000000U +
                                                  static_cast<std::uint64_t>(now.microseconds));
    // Where the clock was set back since an earlier life counted so, the floor stored beside the table is above it.
    _last_placed = std::max(_last_placed, _count_floor);
}

void met::read_count_floor()
{
    _count_floor = 0;
    _floor_missing = false;
    _floor_unread = false;
    _floor_late_reads_failed = 0;
    _floor_place.clear();
    _floor_guard.clear();
    if (!_file_delivery_storage || _met_persist_filename.empty())
        return;
    std::string text;
    csw::base::read_fault fault = csw::base::read_fault::none;
    const auto found = csw::base::reliable_data_storage::get_instance().retrieve(
        _met_persist_filename + count_floor_suffix, text, max_count_floor_bytes, &fault);
    if (found == csw::base::retrieve_result::missing) {
        _floor_missing = true;
        return;
    }
    if (found == csw::base::retrieve_result::corrupt && fault == csw::base::read_fault::unreadable) {
        // The floor may stand far above the counts that the table holds, as the element of the highest count given
        // may have gone: this start knows no more of the lives before it than one that finds the floor damaged.
        OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                 " of the counts of the file element table cannot be read now (error ",
                 csw::base::file::get_last_error(),
                 "): this start counts above its time, and stores it again only once it reads, with the larger of it ",
                 "and its own");
        _floor_damaged = true;
        _floor_unread = true;
        return;
    }
    std::uint64_t floor = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), floor);
    if (found != csw::base::retrieve_result::ok || error != std::errc() || end != text.data() + text.size()) {
        OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                 " of the counts of the file element table is damaged: it is dropped and stored again");
        _floor_damaged = true;
        return;
    }
    if (floor >= highest_count_read) {
        OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                 " of the counts of the file element table is damaged (", floor,
                 " is past every count): it is dropped and stored again");
        _floor_damaged = true;
        return;
    }
    _count_floor = floor;
}

met::floor_left met::set_floor_aside()
{
    // Those set aside already, which no start could read since, stay: this one takes the first free place.
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const std::string floor_name = _met_persist_filename + count_floor_suffix;
    for (std::uint32_t index = 0; index < floors_set_aside; ++index) {
        const std::string aside = floor_aside_name(_met_persist_filename, index);
        if (storage.exists(aside))
            continue;
        return csw::base::file::rename(csw::base::reliable_data_storage::path_of(floor_name),
                                       csw::base::reliable_data_storage::path_of(aside)) == 0
                   ? floor_left::set_aside
                   : floor_left::lost;
    }
    // Every place is taken. Where any reads now, the largest takes the larger of it and this life's floor, which this
    // life stores there from now on, and the others that read go once it holds them: the floor that cannot be read
    // stays in its place for a later start, which reads both. Where none reads, it is stored over.
    std::vector<std::pair<std::string, std::uint64_t>> read;
    for (std::uint32_t index = 0; index < floors_set_aside; ++index) {
        const std::string aside = floor_aside_name(_met_persist_filename, index);
        std::string text;
        if (storage.retrieve(aside, text, max_count_floor_bytes) != csw::base::retrieve_result::ok)
            continue;
        if (const std::optional<std::uint64_t> floor = floor_in(text))
            read.emplace_back(aside, *floor);
    }
    if (read.empty())
        return floor_left::lost;
    const auto largest = std::max_element(read.begin(), read.end(),
                                          [](const auto& one, const auto& other) { return one.second < other.second; });
    const std::uint64_t floor = std::max(_count_floor, largest->second);
    if (!storage.store(largest->first, std::to_string(floor)))
        return floor_left::lost;
    _count_floor = floor;
    _last_placed = std::max(_last_placed, largest->second);
    _floor_place = largest->first;
    // This life's guard, where it read, is one of them: the place kept holds it now.
    _floor_guard.clear();
    for (const auto& [aside, count] : read) {
        if (aside != _floor_place)
            storage.remove(aside);
    }
    return floor_left::kept;
}

void met::take_floor_set_aside()
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    _floors_read_aside.clear();
    for (std::uint32_t index = 0; index < floors_set_aside; ++index) {
        const std::string aside = floor_aside_name(_met_persist_filename, index);
        if (!storage.exists(aside))
            continue;
        std::string text;
        csw::base::read_fault fault = csw::base::read_fault::none;
        const auto found = storage.retrieve(aside, text, max_count_floor_bytes, &fault);
        if (found == csw::base::retrieve_result::corrupt && fault == csw::base::read_fault::unreadable) {
            // It may stand above every count that the table and the floor read hold, as the floor of a life whose
            // clock ran ahead does: this start counts above its time, as one that cannot read the floor in its place
            // does, and the next reads it again.
            OZU_WARN(_logger, "The floor ", aside, " of the counts of the file element table, set aside unread, ",
                     "cannot be read now (error ", csw::base::file::get_last_error(),
                     "): this start counts above its time, and the next reads it again");
            _floor_damaged = true;
            continue;
        }
        const std::optional<std::uint64_t> floor =
            found == csw::base::retrieve_result::ok ? floor_in(text) : std::nullopt;
        if (floor) {
            if (*floor > _count_floor) {
                OZU_WARN(_logger, "The floor ", aside, " of the counts of the file element table, set aside unread, ",
                         "reads now above the floor stored since (", *floor, "): the counts go on above it");
                _count_floor = *floor;
            }
            _floors_read_aside.emplace_back(aside, floor);
            continue;
        }
        // It no longer tells how high the life that stored it counted: this start counts above its time, as one that
        // finds the floor in its place damaged does, and stores the floor again above that.
        OZU_WARN(_logger, "The floor ", aside,
                 " of the counts of the file element table, set aside unread, is damaged: ",
                 "this start counts above its time, and it goes once a floor stored above that holds it");
        _floor_damaged = true;
        _floors_read_aside.emplace_back(aside, std::nullopt);
    }
}

void met::let_go_of_floors_set_aside()
{
    if (_floors_read_aside.empty())
        return;
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const auto read = std::exchange(_floors_read_aside, {});
    // They go once the floor in its place holds what they guard, and not over a floor that cannot be read now.
    if (!_floor_unread && storage.store(_met_persist_filename + count_floor_suffix, std::to_string(_count_floor))) {
        _floor_unstored = false;
        for (const auto& each : read)
            storage.remove(each.first);
        return;
    }
    // While it cannot be stored there, they fold into one place, the largest's, so that the places never fill with
    // floors that read and a later floor that does not can still be set aside: that place takes the counts this start
    // knows, and only once it holds them do the others go. Where that store fails, it stays as it was, and only those
    // that read at most as high go with it.
    std::size_t kept = 0;
    for (std::size_t index = 1; index < read.size(); ++index) {
        if (read[index].second && (!read[kept].second || *read[index].second > *read[kept].second))
            kept = index;
    }
    const bool folded = storage.store(read[kept].first, std::to_string(_count_floor));
    for (std::size_t index = 0; index < read.size(); ++index) {
        if (index != kept && (folded || (read[index].second && read[kept].second)))
            storage.remove(read[index].first);
    }
}

bool met::store_floor_guard()
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    if (_floor_guard.empty()) {
        // The last free place, the first being left for the floor itself to be set aside; where none is, the largest
        // that reads, which takes the larger of it and this life's.
        std::optional<std::uint64_t> largest;
        std::string largest_place;
        for (std::uint32_t index = floors_set_aside; index-- > 0 && _floor_guard.empty();) {
            const std::string aside = floor_aside_name(_met_persist_filename, index);
            if (!storage.exists(aside)) {
                _floor_guard = aside;
                continue;
            }
            std::string text;
            if (storage.retrieve(aside, text, max_count_floor_bytes) != csw::base::retrieve_result::ok)
                continue;
            const std::optional<std::uint64_t> floor = floor_in(text);
            if (floor && (!largest || *floor > *largest)) {
                largest = floor;
                largest_place = aside;
            }
        }
        if (_floor_guard.empty() && largest) {
            _floor_guard = largest_place;
            _count_floor = std::max(_count_floor, *largest);
            _last_placed = std::max(_last_placed, *largest);
        }
        if (_floor_guard.empty())
            return false;
    }
    return storage.store(_floor_guard, std::to_string(_count_floor));
}

bool met::take_floor_read_late()
{
    std::string text;
    csw::base::read_fault fault = csw::base::read_fault::none;
    const auto found = csw::base::reliable_data_storage::get_instance().retrieve(
        _met_persist_filename + count_floor_suffix, text, max_count_floor_bytes, &fault);
    if (found == csw::base::retrieve_result::corrupt && fault == csw::base::read_fault::unreadable) {
        if (++_floor_late_reads_failed < floor_late_reads)
            return false;
        const std::uint32_t error = csw::base::file::get_last_error();
        const floor_left left = set_floor_aside();
        if (left == floor_left::kept)
            OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                     " of the counts of the file element table still cannot be read after ", floor_late_reads,
                     " tries (error ", error, "), and every place to set it aside is taken: it stays for a later ",
                     "start to read, and this life's, which counts above its time, is stored in ", _floor_place,
                     ", set aside before, which reads");
        else
            OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                     " of the counts of the file element table still cannot be read after ", floor_late_reads,
                     " tries (error ", error, "): this life's, which counts above its time, is stored in its place",
                     left == floor_left::set_aside ? ", and a later start reads it again set aside"
                                                   : ", and it is lost");
        _floor_unread = false;
        return true;
    }
    _floor_unread = false;
    // One gone or damaged since tells nothing more than this life knows.
    const std::optional<std::uint64_t> floor = found == csw::base::retrieve_result::ok ? floor_in(text) : std::nullopt;
    if (floor && *floor > _count_floor) {
        OZU_WARN(_logger, "The floor ", _met_persist_filename, count_floor_suffix,
                 " of the counts of the file element table reads now, above this life's counts (", *floor,
                 "): the counts go on above it");
        _count_floor = *floor;
        _last_placed = std::max(_last_placed, *floor);
    }
    return true;
}

void met::store_count_floor()
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    // Moves go on meanwhile, counted above this life's time and counts, as where the floor is damaged, and guarded by
    // this life's floor set aside, which a later start reads with the others: the floor in its place, not stored over,
    // guards none of them, and a later start whose clock is set back would give them again.
    if (_floor_unread && !take_floor_read_late()) {
        if (store_floor_guard()) {
            _floor_unstored = false;
            return;
        }
    } else {
        const std::string place = _floor_place.empty() ? _met_persist_filename + count_floor_suffix : _floor_place;
        if (storage.store(place, std::to_string(_count_floor))) {
            _floor_unstored = false;
            // What this life set aside while the floor could not be read is held here now.
            if (!_floor_guard.empty() && _floor_guard != place)
                storage.remove(_floor_guard);
            _floor_guard.clear();
            return;
        }
    }
    if (!std::exchange(_floor_unstored, true))
        OZU_WARN(_logger, "The floor of the counts of the file element table ", _met_persist_filename,
                 " could not be stored (error ", csw::base::file::get_last_error(),
                 "): each move into place tries again, and until one stores it a start that finds the table damaged ",
                 "counts above its time and the floor stored before");
}

void met::raise_count_floor(std::uint64_t count)
{
    if ((count < _count_floor && !_floor_unstored && !_floor_unread) || !_file_delivery_storage ||
        _met_persist_filename.empty() || count > std::numeric_limits<std::uint64_t>::max() - count_floor_margin)
        return;
    // A floor that could not be stored is tried again at the next move, until a store succeeds: else the floor on file
    // would stay below this life's counts for a million moves.
    _count_floor = std::max(_count_floor, count + count_floor_margin);
    store_count_floor();
}

bool met::forget_moves_after(std::uint64_t stored_at)
{
    if (stored_at == 0)
        return false;
    std::vector<std::pair<const std::string*, std::uint64_t>> moved;
    for (const auto& [path, record] : _place_counts) {
        const csw::base::file::file_state now = state_at(path);
        if (now.what == csw::base::file::file_state::kind::regular && now.changed > stored_at)
            moved.emplace_back(&path, now.size);
    }
    if (moved.empty())
        return false;
    // A life that could not write the table moved them, and told counts of its own above its start's time.
    count_above_unknown_lives();
    for (const auto& [path, size] : moved) {
        _place_counts[*path] = place_record{++_last_placed, {}, size, true};
        _changed_places.insert(*path);
    }
    OZU_WARN(_logger, "The stored file element table ", _met_persist_filename, " names ", moved.size(),
             " places whose files were moved there after it was last written, by a life that could not store them: ",
             "no element's count names those files, and a deletion by an earlier count leaves them");
    return true;
}

void met::drop_damaged_file(const std::string& why)
{
    // The storage layer's own line shows only at its debug levels: the table says so itself, once.
    OZU_ERROR(_logger, "The stored file element table ", _met_persist_filename, " is damaged and deleted: ", why);
    if (_last_placed >= highest_count_read) {
        // No count can be given above those: the kept elements count none, as in a table stored before counts were
        // kept, and the next moves count above the start's time, far below every count that was told.
        // A place that holds none of its elements' files keeps a count of its own, given anew, so that a reader's
        // deletion by an element's count, which now goes by the path, leaves the later file there.
        for (stored_element& element : _element_table)
            element.entry.placed = 0;
        _changed_places.clear();
        for (auto place = _place_counts.begin(); place != _place_counts.end();) {
            if (place->second.unclaimed) {
                _changed_places.insert(place->first);
                ++place;
            } else {
                place = _place_counts.erase(place);
            }
        }
        _last_placed = 0;
        count_above_unknown_lives();
        for (const std::string& path : _changed_places)
            _place_counts[path].placed = ++_last_placed;
    } else {
        count_above_unknown_lives();
    }
    delete_persistance_file();
    _log.remove();
}

bool met::unpack(std::string payload)
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "met::unpack() Invoked buffer size is ", payload.size());
    csw::base::byte_stream_reader stream(std::move(payload));
    csw::base::record_reader header(stream);
    std::uint64_t version = 0;
    if (!header.u64(version)) {
        OZU_ERROR(_logger, "met::unpack() Failed to read version of the met table persistance");
        return false;
    }
    if (version != payload_version) {
        OZU_ERROR(_logger, "met::unpack() version mismatch Version in file is ", version, " expected version is ",
                  payload_version);
        return false;
    }
    std::uint64_t usage = 0;
    if (!header.u64(usage)) {
        OZU_ERROR(_logger, "met::unpack() Failed to read _storage_usage");
        return false;
    }
    _storage_usage = usage;
    std::uint64_t count = 0;
    if (!header.u64(count)) {
        OZU_ERROR(_logger, "met::unpack() Failed to read met table size");
        return false;
    }
    OZU_DEBUG(_logger, "met::unpack()  met table size is  ", count);
    // Each element takes more than one byte, so a count beyond the bytes that remain is cut short at once.
    std::vector<element_info_entry*> unpacked;
    std::vector<std::uint64_t> unpacked_orders;
    for (std::uint64_t index = 0; index < count; ++index) {
        stored_element stored;
        const bool read = stream.remaining() != 0 && stored.entry.unpack(stream);
        if (!read || !stays_in_its_root(stored.entry)) {
            if (read)
                OZU_ERROR(_logger,
                          "met::unpack() an element's file lies outside its storage: ", stored.entry.storage_location);
            else
                OZU_ERROR(_logger, "met::unpack() Failed to read an met table element");
            // The usage on file counted elements that are lost now.
            std::uint64_t kept_usage = 0;
            for (const stored_element& kept : _element_table) {
                if (!kept.released)
                    kept_usage += kept.entry.file_size;
            }
            _storage_usage = kept_usage;
            return false;
        }
        element_info_entry& entry = stored.entry;
        // The file holds no mount fields of its own; the element identifier has them.
        entry._mount_point_info = entry.eid._mount_point_type;
        entry._mount_point = entry.eid._mount_point;
        // A kept element whose apps have all deleted their copies and whose file is gone gave up its size already.
        stored.released = !entry.apps.empty() && !entry.is_in_use() &&
                          !ozu_utils::fileExists(get_CompleteFilePath_OfThe_AssociatedFile_InGivenElement(entry));
        append(std::move(stored));
        unpacked.push_back(&_element_table.back().entry);
        unpacked_orders.push_back(_element_table.back().order);
    }
    std::vector<read_place> places;
    std::optional<std::map<std::int32_t, std::string>> ids;
    std::map<std::string, std::vector<std::uint64_t>> apart;
    const bool sections_read = unpack_own_files(stream, unpacked, places, ids, &apart);
    if (ids)
        _numbered_ids = std::move(*ids);
    // The elements that a late read of a life before set apart, and that no bind of their service reached the file.
    for (const auto& [id, at] : apart) {
        for (const std::uint64_t index : at) {
            if (unpacked[index]->service_id == no_service)
                _apart[id].insert(unpacked_orders[index]);
        }
    }
    // The counts of the moves into place come after the elements were indexed: the next move counts above them all,
    // also those of the elements that a damaged section leaves kept, and the places take them before their records.
    for (stored_element& element : _element_table)
        raise_place_count(element);
    take_places(places);
    if (!sections_read) {
        OZU_ERROR(_logger, "met::unpack() Failed to read the apps' own files of the met table elements");
        return false;
    }
    return true;
}

void met::take_places(const std::vector<std::pair<std::string, place_record>>& places)
{
    for (const auto& [path, record] : places) {
        if (record.placed == 0 || _by_file.count(path) == 0) {
            _place_counts.erase(path);
            continue;
        }
        _place_counts[path] = record;
        _last_placed = std::max(_last_placed, record.placed);
    }
}

void met::delete_persistance_file()
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "met::load_met_data_from_file() -- met_table Corrupted");
    if (!csw::base::reliable_data_storage::get_instance().remove(_met_persist_filename))
        OZU_ERROR(_logger, "RFS: Error in deleting met table  file from reliable file system");
}

} // namespace ozu

/*
 * Packs one stored element into bytes and reads it back, and answers questions about the apps
 * linked to it. The stored form has four sections, each with its own pack and unpack pair: the
 * element, the apps' own files, their lent files' identities, and the placement count. The element
 * has to be unpacked first, because the own and lent file sections only fill in links already
 * present in `apps`. A failed unpack returns false but can leave the fields read before the
 * failure in place. The mount fields are in no section, so a loader has to set them before calling
 * the methods that test them.
 */
#include "services/file_delivery/interface/element_info_entry.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/record.h"

#include <sys/stat.h>

#include <algorithm>

namespace ozu {
namespace {

using csw::base::byte_stream_reader;
using csw::base::record_reader;
using csw::base::record_writer;

const csw::logging::logger_iface* table_logger()
{
    // The lookup runs at the first call only; later calls return the kept pointer.
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_fdm);
    return logger;
}

/// A text after an 8-byte length.
void write_long_text(record_writer& out, const std::string& text)
{
    out.u64(text.size()).bytes(text);
}

// The length is checked against the bytes left before it is narrowed to 32 bits. With 100 bytes
// left, a damaged length of 2^32 + 5 fails the reader here, where the cast alone would have turned
// it into a plausible 5.
void read_long_text(record_reader& in, byte_stream_reader& stream, std::string& text)
{
    std::uint64_t length = 0;
    in.u64(length).require(length <= stream.remaining());
    if (in)
        in.bytes(text, static_cast<std::uint32_t>(length));
}

} // namespace

bool element_info_entry::all_apps_foreground() const
{
    // `all_of` is true for an empty range, so the emptiness test is what makes an element without
    // apps answer false. Modes 1 and 2 both pass, as only 0 is background.
    return !apps.empty() && std::all_of(apps.begin(), apps.end(), [](const auto& app) {
        return app.second._download_mode != DOWNLOAD_MODE_BACKGROUND;
    });
}

bool element_info_entry::has_path(const std::string& path) const
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

bool element_info_entry::serves_capture_to(csw::base::file::mount_type type, const std::string& mount_point) const
{
    // `type` is the storage of the new capture, not of this element: a capture into lent files is
    // accepted before the element's own mount is looked at.
    return type == csw::base::file::MOUNT_DESCRIPTOR ||
           csw::base::file::same_storage(static_cast<csw::base::file::mount_type>(_mount_point_info), _mount_point,
                                         type, mount_point);
}

bool element_info_entry::is_in_use() const
{
    return std::any_of(apps.begin(), apps.end(),
                       [](const auto& app) { return app.second._file_status == FILE_STATUS_IN_USE; });
}

// Everything is appended to `out` in call order, with no field tags, and `unpack` reads by
// position. A field added, moved or given another width here needs the same change there, and
// elements already stored would then no longer read correctly.
void element_info_entry::pack(std::string& out) const
{
    const auto* const logger = table_logger();
    eid.pack(out);
    OZU_DEBUG(logger, " PACK EID ", eid);
    record_writer writer(out);
    writer.u8(refCount).u8(bundle_flag);
    OZU_DEBUG(logger, " PACK ref count ", static_cast<unsigned>(refCount), " buffer size ", out.size());
    write_long_text(writer, storage_location);
    writer.u64(file_size).u16(paths.size());
    for (const std::string& path : paths) {
        write_long_text(writer, path);
        OZU_DEBUG(logger, " PACK ELEMENT PATHS ", path, " buffer size ", out.size());
    }
    writer.i64(service_id);
    write_long_text(writer, content_type);
    write_long_text(writer, calculated_md5);
    writer.u8(cache_control.no_cache).u8(cache_control.max_stale).u64(cache_control.expires).u64(apps.size());
    OZU_DEBUG(logger, " PACK Map Size ", apps.size());
    for (const auto& [app, info] : apps) {
        writer.text(app);
        OZU_DEBUG(logger, " PACK APP Instance ID ", app);
        writer.u16(info._download_mode).u16(info._file_status);
        OZU_DEBUG(logger, " PACK app_info_for_element_entry ", info._download_mode, " ", info._file_status);
    }
    OZU_DEBUG(logger, " PACK buffer size ", out.size());
}

bool element_info_entry::unpack(byte_stream_reader& in)
{
    const auto* const logger = table_logger();
    if (!eid.unpack(in))
        return false;
    OZU_DEBUG(logger, " UNPACK EID ", eid);
    record_reader reader(in);
    std::uint8_t bundle = 0;
    std::uint16_t path_count = 0;
    // `refCount` is taken as stored and not recounted from the paths read below.
    reader.u8(refCount).u8(bundle);
    OZU_DEBUG(logger, " UNPACK ref Count ", static_cast<unsigned>(refCount));
    read_long_text(reader, in, storage_location);
    reader.u64(file_size).u16(path_count);
    bundle_flag = bundle != 0;
    // A path is kept only if it was read whole, so a stream that ends inside one adds no empty or
    // partial entry.
    reader.repeat(path_count, [&] {
        std::string path;
        read_long_text(reader, in, path);
        if (reader)
            paths.push_back(std::move(path));
    });
    std::uint8_t no_cache = 0;
    std::uint8_t max_stale = 0;
    std::uint64_t app_count = 0;
    reader.i64(service_id);
    read_long_text(reader, in, content_type);
    read_long_text(reader, in, calculated_md5);
    reader.u8(no_cache).u8(max_stale).u64(cache_control.expires);
    cache_control.no_cache = no_cache != 0;
    cache_control.max_stale = max_stale != 0;
    if (!reader.u64(app_count)) {
        OZU_DEBUG(logger, " UNPACK map size failed ");
        return false;
    }
    OZU_DEBUG(logger, " UNPACK map size ", app_count);
    reader.repeat(app_count, [&] {
        std::string app;
        app_info_for_element_entry info;
        if (!reader.text(app)) {
            OZU_DEBUG(logger, " UNPACK AppInstanceID failed ");
            return;
        }
        if (!reader.u16(info._download_mode).u16(info._file_status)) {
            OZU_DEBUG(logger, " UNPACK app_info_for_element_entry failed ");
            return;
        }
        apps.emplace(std::move(app), info);
    });
    return reader.ok();
}

bool element_info_entry::has_own_files() const
{
    return std::any_of(apps.begin(), apps.end(), [](const auto& app) { return app.second.has_own_files(); });
}

bool element_info_entry::copy_to_capture_again(const std::string& app) const
{
    // Only `FILE_STATUS_PAIR_GONE` counts: a link whose copy was deleted (`FILE_STATUS_DELETE`)
    // answers false, as does an app with no link.
    const auto link = apps.find(app);
    return link != apps.end() && link->second._file_status == FILE_STATUS_PAIR_GONE;
}

void element_info_entry::pack_own_files(std::string& out) const
{
    record_writer writer(out);
    // The count has to use the same test as the loop below, since the reader takes exactly that
    // many records. With three apps of which two have own files, 2 is written and then two
    // records.
    writer.u64(static_cast<std::uint64_t>(
        std::count_if(apps.begin(), apps.end(), [](const auto& app) { return app.second.has_own_files(); })));
    for (const auto& [app, info] : apps) {
        if (!info.has_own_files())
            continue;
        writer.text(app);
        write_long_text(writer, info._temp_uri);
        write_long_text(writer, info._final_uri);
        writer.u8(info._copy_kept).u64(info._copy_size);
        write_long_text(writer, info._copy_md5);
    }
}

bool element_info_entry::unpack_own_files(byte_stream_reader& in, bool with_copies)
{
    record_reader reader(in);
    std::uint64_t count = 0;
    reader.u64(count).repeat(count, [&] {
        std::string app;
        // The record is read into a temporary first, so an app that the element does not hold
        // still has its bytes consumed and the next record starts in the right place.
        app_info_for_element_entry read;
        reader.text(app);
        read_long_text(reader, in, read._temp_uri);
        read_long_text(reader, in, read._final_uri);
        if (with_copies) {
            std::uint8_t kept = 0;
            reader.u8(kept).u64(read._copy_size);
            read_long_text(reader, in, read._copy_md5);
            read._copy_kept = kept != 0;
        }
        const auto found = apps.find(app);
        // A record cut short changes no link. Only the file and copy fields are assigned, which
        // leaves the mode, status and lent identity as they were; without copies, the copy fields
        // are reset to their defaults.
        if (reader && found != apps.end()) {
            found->second._temp_uri = std::move(read._temp_uri);
            found->second._final_uri = std::move(read._final_uri);
            found->second._copy_kept = read._copy_kept;
            found->second._copy_size = read._copy_size;
            found->second._copy_md5 = std::move(read._copy_md5);
        }
    });
    return reader.ok();
}

// Yields one of four results: nothing set for an app without a link, `identity_unknown` for a link
// without an identity, a location and size for a match, and otherwise `names_another_file` if
// something else lies at the path.
lent_copy element_info_entry::lent_copy_of(const std::string& app) const
{
    lent_copy copy;
    const auto link = apps.find(app);
    if (link == apps.end())
        return copy;
    if (!link->second._lent_file.known()) {
        copy.identity_unknown = true;
        return copy;
    }
    const std::string& path = lent_path_of(app);
    if (link->second._lent_file.names(path, &copy.size)) {
        copy.location = path;
        return copy;
    }
    // `names` was handed this field to fill, so it is cleared to keep a size from being reported
    // without a location.
    copy.size = 0;
    // A path that is gone is no other file.
    struct stat status
    {};
    copy.names_another_file = !path.empty() && ::stat(path.c_str(), &status) == 0;
    return copy;
}

// A link with only a temporary file counts as having own files, so its empty final path is
// returned and not the element's. The reference points into the element, or to a static empty
// string, and must not outlive a change to either the link or `eid`.
const std::string& element_info_entry::lent_path_of(const std::string& app) const
{
    static const std::string none;
    const auto link = apps.find(app);
    if (link == apps.end())
        return none;
    return link->second.has_own_files() ? link->second._final_uri : eid._final_uri;
}

bool element_info_entry::has_lent_files() const
{
    return std::any_of(apps.begin(), apps.end(), [](const auto& app) { return app.second._lent_file.known(); });
}

void element_info_entry::pack_lent_files(std::string& out) const
{
    record_writer writer(out);
    writer.u64(static_cast<std::uint64_t>(
        std::count_if(apps.begin(), apps.end(), [](const auto& app) { return app.second._lent_file.known(); })));
    for (const auto& [app, info] : apps) {
        if (info._lent_file.known())
            writer.text(app).u64(info._lent_file.device).u64(info._lent_file.inode).u64(info._lent_file.generation);
    }
}

bool element_info_entry::unpack_lent_files(byte_stream_reader& in, bool with_generations)
{
    record_reader reader(in);
    std::uint64_t count = 0;
    reader.u64(count).repeat(count, [&] {
        // Read whole before the lookup, as in `unpack_own_files`. Without generations, the field
        // keeps the value that a new identity starts with.
        std::string app;
        lent_file_identity identity;
        reader.text(app).u64(identity.device).u64(identity.inode);
        if (with_generations)
            reader.u64(identity.generation);
        const auto found = apps.find(app);
        if (reader && found != apps.end())
            found->second._lent_file = identity;
    });
    return reader.ok();
}

void element_info_entry::pack_placement(std::string& out) const
{
    record_writer(out).u64(placed);
}

bool element_info_entry::unpack_placement(byte_stream_reader& in)
{
    std::uint64_t count = 0;
    // A count of 2^63 - 1 is accepted and 2^63 is refused. `placed` is assigned only after the
    // check.
    if (!record_reader(in).u64(count).require(count < placement_count_bound))
        return false;
    placed = count;
    return true;
}

// Needs the own files unpacked and `_mount_point_info` set beforehand, as both decide which path a
// link gets.
void element_info_entry::take_lent_files_from_paths()
{
    // Counts the links that share the element's files. If A has own files and B has none, the
    // count is 1 and B takes the element's final file; if C has none either, it is 2 and neither B
    // nor C gets an identity, since the path could belong to either.
    const auto without_files =
        std::count_if(apps.begin(), apps.end(), [](const auto& app) { return !app.second.has_own_files(); });
    const bool lent_element = _mount_point_info == csw::base::file::MOUNT_DESCRIPTOR;
    for (auto& [app, info] : apps) {
        // An identity already recorded is kept, so calling this again does not rebind a link to
        // whatever its path names by then.
        if (info._lent_file.known())
            continue;
        if (info.has_own_files())
            info._lent_file = lent_file_identity::of_path(info._final_uri);
        else if (lent_element && without_files == 1)
            info._lent_file = lent_file_identity::of_path(eid._final_uri);
    }
}

} // namespace ozu

#include "services/file_delivery/gateway/app_table.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/gateway/fd_gateway.h"

#include <vector>

namespace ozu {

using csw::base::record_reader;
using csw::base::record_writer;
using csw::base::reliable_data_storage;
using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr std::uint64_t format_version = 1;
constexpr char table_file[] = "/app_data/app_table.dat";
/// One app's record: its id, mount and filters, and for each of its services the paths of its files with their
/// opaque data. A quarter of a MiB holds far more services and files than an app registers.
constexpr std::uint64_t max_app_record_bytes = std::uint64_t{256} << 10;
/// A path's block beside its two texts: their two lengths, the subscription and the two flags.
constexpr std::size_t path_block_bytes = 4 + 4 + 8 + 1 + 1;
/// The table is read only within room for the most apps it keeps, each at the size of its largest record.
constexpr std::uint64_t max_table_bytes = 16 + app_table::max_stored_apps * max_app_record_bytes;
constexpr char expected_major[] = "2";
constexpr std::uint64_t expected_minor = 2;

/// A text whose length of `Width` bytes comes first. A length past the end fails the read.
template <typename Width>
bool read_sized_text(record_reader& reader, csw::base::byte_stream_reader& stream, std::string& text)
{
    Width length = 0;
    if (!reader.u64(length).ok())
        return false;
    if (length > stream.remaining())
        return reader.require(false).ok();
    return reader.bytes(text, static_cast<std::uint32_t>(length)).ok();
}

bool read_text16(record_reader& reader, csw::base::byte_stream_reader& stream, std::string& text)
{
    std::uint16_t length = 0;
    if (!reader.u16(length).ok())
        return false;
    if (length > stream.remaining())
        return reader.require(false).ok();
    return reader.bytes(text, length).ok();
}

bool read_minor(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return true;
}

} // namespace

void service_info::clear()
{
    service_id = 0;
    paths.clear();
}

app_table::app_table(bool persist) : _persist(persist), _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)) {}

void app_table::set_app_root(const std::string& root)
{
    OZU_DEBUG(_logger, "set_app_root: ", root, " storage policy: ", _storage_policy);
    _app_root = root;
    _apptable_persist_filename = root + table_file;
    _overhead_filename = csw::base::file::map_path(root, csw::base::file::MOUNT_EXTERNAL);
    OZU_DEBUG(_logger, "_overhead_filename is: ", _overhead_filename);
    OZU_DEBUG(_logger, "_apptable_persist_filename is: ", _apptable_persist_filename);
    std::string parent;
    csw::base::file::get_parent_directory(_overhead_filename, parent);
    if (!parent.empty() && !csw::base::file::create_directory(parent))
        OZU_ERROR(_logger, "FD_GATEWAY::unable to create directory to store app_table file", parent,
                  "No Data will be persisted");
}

void app_table::pack_app_params(const fd_app_params_type& record, std::string& out)
{
    record_writer writer(out);
    writer.u64(record.service_list.size());
    for (const auto& service : record.service_list) {
        writer.i64(service.service_id).u64(service.paths.size());
        for (const auto& [path, params] : service.paths)
            writer.text(path)
                .text(params.opaque_data)
                .i64(params.sub_id)
                .u8(params.download_already_started)
                .u8(params.myReportingProgressEnable);
    }
    writer.i64(record.optIn).u16(record.mount_type).u64(record.mount_point.size()).bytes(record.mount_point);
    writer.u64(record.service_class_filter.size());
    for (const auto& service_class : record.service_class_filter)
        writer.u64(service_class.size()).bytes(service_class);
    const auto destination =
        record._wakeup_notification_destination_ID.substr(0, record._wakeup_notification_destination_ID.size() % 65536);
    const auto temp_root = record.temp_root.substr(0, record.temp_root.size() % 65536);
    writer.u64(record.registration_ttl).u16(record._app_state).text16(destination).text16(temp_root);
}

bool app_table::unpack_app_params(fd_app_params_type& record, csw::base::byte_stream_reader& in)
{
    // Every count is read whole, as the table was written: a count past the bytes that remain fails at once.
    record_reader reader(in);
    std::uint64_t services = 0;
    if (!reader.u64(services).ok())
        return false;
    reader.repeat(services, [&] {
        service_info service;
        std::uint64_t id = 0;
        std::uint64_t paths = 0;
        if (!reader.u64(id).u64(paths).ok())
            return;
        service.service_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(id));
        reader.repeat(paths, [&] {
            path_entry entry;
            std::uint64_t sub_id = 0;
            if (!reader.text(entry.first)
                     .text(entry.second.opaque_data)
                     .u64(sub_id)
                     .u8(entry.second.download_already_started)
                     .u8(entry.second.myReportingProgressEnable)
                     .ok())
                return;
            entry.second.sub_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(sub_id));
            service.paths.push_back(std::move(entry));
        });
        if (reader.ok())
            record.service_list.push_back(std::move(service));
    });
    if (!reader.ok())
        return false;
    std::uint64_t opt_in = 0;
    std::uint64_t filters = 0;
    if (!reader.u64(opt_in).u16(record.mount_type).ok() ||
        !read_sized_text<std::uint64_t>(reader, in, record.mount_point) || !reader.u64(filters).ok())
        return false;
    record.optIn = static_cast<std::int32_t>(static_cast<std::uint32_t>(opt_in));
    reader.repeat(filters, [&] {
        std::string service_class;
        if (read_sized_text<std::uint64_t>(reader, in, service_class))
            record.service_class_filter.insert(std::move(service_class));
    });
    if (!reader.ok())
        return false;
    return reader.u64(record.registration_ttl).u16(record._app_state).ok() &&
           read_text16(reader, in, record._wakeup_notification_destination_ID) &&
           read_text16(reader, in, record.temp_root);
}

void app_table::persist_data()
{
    OZU_DEBUG(_logger, "persist_data");
    if (!_persist)
        return;
    if (_batches != 0) {
        _batched_change = true;
        return;
    }
    _batched_change = false;
    app_map entries;
    copy_app_id_map(entries);
    if (_restoring) {
        for (const auto& [id, entry] : _temp_app_id_map)
            entries.emplace(id, entry); // a live entry of the same id stays
    }
    std::string apps;
    std::uint64_t stored = 0;
    std::size_t unstored_paths = 0;
    std::size_t unstored_apps = 0;
    std::size_t users = 0;
    for (const auto& [id, entry] : entries) {
        // The reader refuses a table of more apps than it keeps: those past the counts are left out.
        if (stored == max_stored_apps || (!is_system_app(id) && users == max_user_apps)) {
            ++unstored_apps;
            continue;
        }
        OZU_DEBUG(_logger, "Pack data for app inst ", id);
        OZU_DEBUG(_logger, "packing size of string ", id.size());
        fd_app_params_type record = *entry;
        OZU_DEBUG(_logger, "mount point ", record.mount_point);
        std::string block;
        record_writer(block).u64(id.size()).bytes(id);
        pack_app_params(record, block);
        if (block.size() > max_app_record_bytes) {
            // The table's bound is room for each app at its largest record: an app past it keeps the paths that it
            // added first, and its newest are left out, as though they had been refused when they were added.
            std::size_t bytes = block.size();
            std::size_t dropped = 0;
            for (auto service = record.service_list.rbegin(); service != record.service_list.rend(); ++service) {
                while (bytes > max_app_record_bytes && !service->paths.empty()) {
                    const auto& [path, params] = service->paths.back();
                    bytes -= path_block_bytes + path.size() + params.opaque_data.size();
                    service->paths.pop_back();
                    ++dropped;
                }
            }
            block.clear();
            record_writer(block).u64(id.size()).bytes(id);
            pack_app_params(record, block);
            if (block.size() > max_app_record_bytes) {
                // Its settings alone are past the bound: the app is left out, as one that never registered.
                ++unstored_apps;
                continue;
            }
            unstored_paths += dropped;
        }
        apps += block;
        ++stored;
        users += is_system_app(id) ? 0 : 1;
    }
    if ((unstored_paths != 0 || unstored_apps != 0) && _unstored_paths == 0 && _unstored_apps == 0)
        OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename, " leaves out ", unstored_paths,
                  " capture paths, the newest of their apps, and ", unstored_apps, " apps, past the ",
                  max_app_record_bytes, " bytes that an app may take or the ", max_user_apps,
                  " user apps that the table may hold");
    _unstored_paths = unstored_paths;
    _unstored_apps = unstored_apps;
    std::string out;
    out.reserve(2 * sizeof(std::uint64_t) + apps.size());
    record_writer(out).u64(format_version).u64(stored).bytes(apps);
    reliable_data_storage::get_instance().store(_apptable_persist_filename, out);
}

app_table::write_batch::~write_batch()
{
    if (--_table._batches == 0 && _table._batched_change)
        _table.persist_data();
}

namespace {
constexpr char cut_short[] = "it is cut short or malformed; the apps' stored data is cleared";
} // namespace

void app_table::load_app_data_from_file()
{
    OZU_DEBUG(_logger, "load_app_data_from_file");
    std::string data;
    std::string minor;
    std::string major;
    csw::base::file::set_last_error(0);
    const auto result =
        reliable_data_storage::get_instance().retrieve(_apptable_persist_filename, data, minor, major, max_table_bytes);
    if (result == csw::base::retrieve_result::missing) {
        _load_result = corruptionDetectionEnum::none;
        OZU_DEBUG(_logger, "app_table::load_app_data_from_file() -- app_table NotAvailable");
        return;
    }
    if (result == csw::base::retrieve_result::corrupt) {
        // The storage refuses a file past the table's bound from its size alone, before any checksum is taken.
        if (csw::base::file::get_last_error() == VKOSAL_EFBIG)
            report_damaged("it holds more than the " + std::to_string(max_table_bytes) +
                           " bytes that the table may take; the apps' stored data is cleared");
        else
            report_damaged("it cannot be read, or its MD5 does not match; the apps' stored data is cleared");
        clear_app_table_data();
        return;
    }
    std::uint64_t minor_value = 0;
    if (major != expected_major) {
        OZU_ERROR(_logger, "Major version mismatch for app table", minor, major, expected_minor, expected_major);
        report_damaged("it is of major version " + major + "; the apps' stored data is cleared");
        clear_app_table_data();
        _load_result = corruptionDetectionEnum::app_table_version_mismatch;
        return;
    }
    if (!read_minor(minor, minor_value) || minor_value < expected_minor) {
        OZU_ERROR(_logger, "Minor version mismatch for app table", minor, expected_minor);
        report_damaged("it is of minor version " + minor + "; the apps' stored data is cleared");
        clear_app_table_data();
        _load_result = corruptionDetectionEnum::app_table_version_mismatch;
        return;
    }

    csw::base::byte_stream_reader stream(std::move(data));
    record_reader reader(stream);
    std::uint64_t version = 0;
    if (!reader.u64(version).ok()) {
        OZU_ERROR(_logger, "app_table::unpack() Failed to read version of the app table persistance");
        report_damaged("its version cannot be read; no app is restored");
        return;
    }
    if (version != format_version) {
        OZU_ERROR(_logger, "app_table::unpack() version mismatch Version in file is ", version, " expected version is ",
                  format_version);
        report_damaged("its format is of version " + std::to_string(version) + "; no app is restored");
        return;
    }
    std::uint64_t count = 0;
    if (!reader.u64(count).ok()) {
        OZU_ERROR(_logger, "Failed to load app table from disk0");
        report_damaged(cut_short);
        clear_app_table_data();
        return;
    }
    if (count > max_stored_apps) {
        report_damaged("it holds " + std::to_string(count) + " apps, more than the bound of " +
                       std::to_string(max_stored_apps) + "; the apps' stored data is cleared");
        clear_app_table_data();
        return;
    }
    std::size_t users = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t length = 0;
        if (!reader.u64(length).ok()) {
            OZU_ERROR(_logger, "Failed to load app table from disk1");
            report_damaged(cut_short);
            clear_app_table_data();
            return;
        }
        std::string id;
        if (length > stream.remaining() || !reader.bytes(id, static_cast<std::uint32_t>(length)).ok()) {
            OZU_ERROR(_logger, "Failed to load app table from disk2");
            report_damaged(cut_short);
            clear_app_table_data();
            return;
        }
        OZU_DEBUG(_logger, "unpacking app instance id in load function ", id);
        fd_app_params_type record;
        if (!unpack_app_params(record, stream)) {
            OZU_ERROR(_logger, " unpacking app params  failed ");
            OZU_ERROR(_logger, "Failed to load app table from disk3");
            report_damaged(cut_short);
            clear_app_table_data();
            return;
        }
        OZU_DEBUG(_logger, "taking out of persistance the mount point ", record.mount_point);
        if (!is_system_app(id) && _temp_app_id_map.count(id) == 0 && ++users > max_user_apps) {
            report_damaged("it holds more than the bound of " + std::to_string(max_user_apps) +
                           " user apps; the apps' stored data is cleared");
            _temp_app_id_map.clear();
            clear_app_table_data();
            return;
        }
        _temp_app_id_map.emplace(id, std::make_shared<fd_app_params_type>(std::move(record)));
        _load_result = corruptionDetectionEnum::none;
    }
}

void app_table::report_damaged(const std::string& why) const
{
    // The storage layer's own line for a damaged file shows only at its debug levels: the table says so itself, once.
    OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename, " is damaged: ", why);
}

void app_table::clear_app_table_data()
{
    OZU_DEBUG(_logger, "Clearing scratch space for app  ", _app_root);
    if (!reliable_data_storage::get_instance().remove(_app_root, true))
        OZU_ERROR(_logger, "RFS: Error in deleting app table  file from reliable file system");
    OZU_DEBUG(_logger, "clearing all applications data from external storage ", _overhead_filename);
    std::vector<std::string> files;
    if (!csw::base::file::list_directory_recursive(_overhead_filename, files) || !csw::base::file::delete_files(files))
        OZU_ERROR(_logger, "Failed to clear data downloaded for app when corruption is detected");
    _load_result = corruptionDetectionEnum::app_table_corrupt;
    // What was stored is gone, the apps loaded before the damage showed with it: nothing is left for a restore.
    _temp_app_id_map.clear();
    _restoring = false;
}

std::optional<shared_ptr<fd_app_params_type>> app_table::lookup(const std::string& appInstanceId) const
{
    scope_lock lock(_mutex);
    const auto found = _app_id_map.find(appInstanceId);
    if (found == _app_id_map.end())
        return std::nullopt;
    return found->second;
}

void app_table::insert(const std::string& appInstanceId, shared_ptr<fd_app_params_type> entry)
{
    scope_lock lock(_mutex);
    _app_id_map[appInstanceId] = std::move(entry);
}

bool app_table::erase(const std::string& appInstanceId)
{
    scope_lock lock(_mutex);
    return _app_id_map.erase(appInstanceId) > 0;
}

void app_table::copy_app_id_map(app_map& out) const
{
    scope_lock lock(_mutex);
    out = _app_id_map;
}

std::size_t app_table::size() const
{
    scope_lock lock(_mutex);
    return _app_id_map.size();
}

} // namespace ozu

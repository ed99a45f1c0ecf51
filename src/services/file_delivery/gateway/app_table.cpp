#include "services/file_delivery/gateway/app_table.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/met_interface.h"

#include <algorithm>
#include <limits>
#include <utility>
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
/// A service's block beside its paths: its id and the count of its paths.
constexpr std::uint64_t service_block_bytes = 8 + 8;
/// The log of changes may grow to the table's own size, and to this much while the table is smaller, before the table
/// is written whole again: a change so costs at most about three times its own bytes over the table's life.
constexpr std::uint64_t least_log_bytes = max_app_record_bytes + 4096;
/// What a record of the log of changes begins with.
constexpr std::uint64_t change_record_version = 1;
/// What begins the ids of the captures' services, after the table's apps or a log record's changes: a reader that
/// knows nothing of them stops before them.
constexpr std::uint64_t service_ids_tag = 0x4f5a5553'49445301; // "OZUSIDS", 1
/// What begins the apps' notes of the services that their stops took off their lists (`stopped_services`), after the
/// ids of the captures' services: a reader that knows nothing of them stops before them, and a table without them
/// holds none.
constexpr std::uint64_t stopped_services_tag = 0x4f5a5553'54505301; // "OZUSTPS", 1
/// A service id within the descriptions' own bound.
constexpr std::size_t max_service_id_bytes = 1024;

/// Reads the ids of the captures' services, if any follow, into `ids`: a later one of a handle wins. An id that is
/// empty, past its bound or holds a line break is passed over alone, and costs only the rebinding that it would give;
/// an entry cut short ends the ids, and those before it are kept.
void read_service_ids(csw::base::byte_stream_reader& stream, std::map<std::int32_t, std::string>& ids)
{
    if (stream.remaining() < sizeof(std::uint64_t))
        return;
    const std::uint64_t start = stream.position;
    record_reader reader(stream);
    std::uint64_t tag = 0;
    std::uint64_t count = 0;
    if (!reader.u64(tag).require(tag == service_ids_tag).u64(count).ok()) {
        stream.position = start; // what follows may be the notes of stopped services
        return;
    }
    reader.repeat(count, [&] {
        std::uint64_t handle = 0;
        std::uint32_t length = 0;
        std::string id;
        if (!reader.u64(handle).u32(length).require(length <= stream.remaining()).bytes(id, length).ok())
            return;
        if (!id.empty() && id.size() <= max_service_id_bytes && id.find('\n') == std::string::npos)
            ids[static_cast<std::int32_t>(static_cast<std::uint32_t>(handle))] = std::move(id);
    });
}

/// One app's note of a service that its stop took off its list: taken, or let go.
struct stopped_note
{
    std::string app;
    std::int32_t service = 0;
    bool stopped = false;
};

/// Reads the notes of stopped services, if any follow, in their order. An entry cut short ends them, and those before
/// it are kept.
std::vector<stopped_note> read_stopped_services(csw::base::byte_stream_reader& stream)
{
    std::vector<stopped_note> notes;
    if (stream.remaining() < sizeof(std::uint64_t))
        return notes;
    record_reader reader(stream);
    std::uint64_t tag = 0;
    std::uint64_t count = 0;
    if (!reader.u64(tag).require(tag == stopped_services_tag).u64(count).ok())
        return notes;
    reader.repeat(count, [&] {
        stopped_note note;
        std::uint64_t length = 0;
        std::uint64_t service = 0;
        std::uint8_t stopped = 0;
        if (!reader.u64(length).require(length <= stream.remaining()).ok() ||
            !reader.bytes(note.app, static_cast<std::uint32_t>(length)).u64(service).u8(stopped).ok())
            return;
        note.service = static_cast<std::int32_t>(static_cast<std::uint32_t>(service));
        note.stopped = stopped != 0;
        notes.push_back(std::move(note));
    });
    return notes;
}

/// Applies the notes to the apps of `apps` that they name; those of other apps are passed over.
void apply_stopped_services(const std::vector<stopped_note>& notes, app_map& apps)
{
    for (const stopped_note& note : notes) {
        const auto app = apps.find(note.app);
        if (app == apps.end())
            continue;
        const auto service = static_cast<std::uint32_t>(note.service);
        if (note.stopped)
            app->second->stopped_services.insert(service);
        else
            app->second->stopped_services.erase(service);
    }
}

/// Appends one note to `entries`.
void append_stopped_note(std::string& entries, const std::string& appInstanceId, std::uint32_t service, bool stopped)
{
    record_writer(entries).u64(appInstanceId.size()).bytes(appInstanceId).u64(service).u8(stopped ? 1 : 0);
}

/// Appends the notes of `entries`, `count` of them, to `out`; nothing where there are none.
void append_stopped_services(std::string& out, const std::string& entries, std::uint64_t count)
{
    if (count != 0)
        record_writer(out).u64(stopped_services_tag).u64(count).bytes(entries);
}

/// The kinds of change that a record of the log holds, each after the app's id.
enum change_kind : std::uint8_t
{
    change_app = 1,             ///< the app's whole record, as the table lays it out
    change_app_removed = 2,     ///< nothing more
    change_path = 3,            ///< a service's id, then its path as the table lays it out
    change_path_removed = 4,    ///< a service's id and the path's text
    change_service_removed = 5, ///< a service's id
    change_settings = 6,        ///< the app's settings, as the table lays them out after its services
};

/// Begins a change of `kind` on the app in `pending`.
record_writer begin_change(std::string& pending, change_kind kind, const std::string& appInstanceId)
{
    record_writer writer(pending);
    writer.u8(kind).u64(appInstanceId.size()).bytes(appInstanceId);
    return writer;
}

std::uint64_t path_bytes(const path_entry& entry)
{
    return path_block_bytes + entry.first.size() + entry.second.opaque_data.size();
}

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

/// Moves the settings of `from` onto `to`, whose services stay.
void take_settings(fd_app_params_type& to, fd_app_params_type&& from)
{
    to.optIn = from.optIn;
    to.mount_type = from.mount_type;
    to.mount_point = std::move(from.mount_point);
    to.service_class_filter = std::move(from.service_class_filter);
    to.registration_ttl = from.registration_ttl;
    to._app_state = from._app_state;
    to._wakeup_notification_destination_ID = std::move(from._wakeup_notification_destination_ID);
    to.temp_root = std::move(from.temp_root);
}

/// The capture of `path` by the app under the service handle, as a line names it.
std::string capture_of(const std::string& path, const std::string& appInstanceId, std::int32_t serviceId)
{
    return "the capture of " + csw::logging::excerpt(path) + " by APP " + csw::logging::excerpt(appInstanceId) +
           " on service handle " + std::to_string(serviceId);
}

} // namespace

app_table::app_table(bool persist)
    : _persist(persist),
      _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _log(csw::logging::get_logger(log_tag::ozu_bcdgw))
{}

void app_table::set_app_root(const std::string& root)
{
    OZU_DEBUG(_logger, "set_app_root: ", root, " storage policy: ", _storage_policy);
    _app_root = root;
    _apptable_persist_filename = root + table_file;
    _log.set_table_name(_apptable_persist_filename);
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
    pack_settings(record, out);
}

std::uint64_t app_table::settings_bytes(const fd_app_params_type& record)
{
    std::string settings;
    pack_settings(record, settings);
    return settings.size();
}

void app_table::pack_settings(const fd_app_params_type& record, std::string& out)
{
    record_writer writer(out);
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
    return reader.ok() && unpack_settings(record, in);
}

bool app_table::unpack_settings(fd_app_params_type& record, csw::base::byte_stream_reader& in)
{
    record_reader reader(in);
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
    ++_change_serial;
    if (!writable()) {
        clear_pending();
        _first_change.clear();
        return;
    }
    if (_batches != 0) {
        _batched_change = true;
        return;
    }
    _batched_change = false;
    place_unbound();
    // While the whole writes fail, every change is one: one is tried by the caller's timer alone (`on_write_owed`), or
    // without one only now and then, and the changes wait for it in the live table, which it stores whole. So too
    // while the caller's timer has an owed write out.
    if (_owed_out || !_pacing.try_now()) {
        // A change that comes without its record is not on the log, which then takes no later one: a start would
        // replay that over a table that lacks this one. One with its record goes on to the log after this.
        if (!_record_waits)
            close_log_while_failing();
        clear_pending();
        return;
    }
    _whole_due = false;
    _fold_due = false;
    clear_pending();
    image written = pack_whole();
    ++_write_serial;
    ++_whole_writes;
    _bytes_written += written.bytes.size();
    const std::string change = std::exchange(_first_change, {});
    bool stored = false;
    {
        const std::lock_guard store(*_store_lock);
        stored = reliable_data_storage::get_instance().store(_apptable_persist_filename, written.bytes);
    }
    if (!stored) {
        whole_write_failed(written.bytes.size(), change, csw::base::file::get_last_error(), false);
        return;
    }
    const std::string md5 = reliable_data_storage::compute_md5(written.bytes);
    whole_write_worked(std::move(written), md5);
}

app_table::image app_table::pack_whole()
{
    image written;
    app_map entries;
    copy_app_id_map(entries);
    if (_restoring) {
        for (auto& [id, entry] : entries)
            entry = written_entry(id, std::move(entry));
        for (const auto& [id, entry] : _temp_app_id_map)
            if (entries.count(id) == 0) // a live entry of the same id stays
                entries.emplace(id, written_loaded(entry));
    }
    // The apps that a table read again kept come after this life's, which keep their places within the counts.
    app_map taken_back;
    for (const auto& [id, entry] : _taken_back) {
        if (entries.count(id) == 0)
            taken_back.emplace(id, entry);
    }
    std::string apps;
    std::uint64_t stored = 0;
    std::size_t unstored_paths = 0;
    std::size_t unstored_apps = 0;
    std::set<std::int32_t> named; // the handles that the stored captures name
    std::string stopped_entries;  // the stored apps' notes of services that their stops took off their lists
    std::uint64_t stopped_count = 0;
    const auto store_app = [&](const std::string& id, const fd_app_params_type& entry) {
        // The reader refuses a table of more apps than it keeps: those past the counts are left out.
        if (stored == max_stored_apps || (!is_system_app(id) && written.users == max_user_apps)) {
            ++unstored_apps;
            written.left_out_apps.insert(id);
            return;
        }
        OZU_DEBUG(_logger, "Pack data for app inst ", id);
        OZU_DEBUG(_logger, "mount point ", entry.mount_point);
        std::string block;
        std::size_t dropped = 0;
        if (!stored_block(id, entry, block, dropped)) {
            ++unstored_apps;
            written.left_out_apps.insert(id);
            return;
        }
        unstored_paths += dropped;
        for (const auto& service : entry.service_list)
            named.insert(service.service_id);
        for (const std::uint32_t service : entry.stopped_services) {
            append_stopped_note(stopped_entries, id, service, true);
            ++stopped_count;
        }
        written.records.emplace(id, stored_record{block.size(), settings_bytes(entry)});
        apps += block;
        ++stored;
        written.users += is_system_app(id) ? 0 : 1;
    };
    for (const auto& [id, entry] : entries)
        store_app(id, *entry);
    for (const auto& [id, entry] : taken_back)
        store_app(id, *entry);
    say_left_out(unstored_paths, unstored_apps);
    written.bytes.reserve(2 * sizeof(std::uint64_t) + apps.size());
    record_writer(written.bytes).u64(format_version).u64(stored).bytes(apps);
    // Within the reader's bound, which an earlier reader keeps too: past it, the ids of the highest handles are left
    // out, and their captures are known by their handles alone.
    append_service_ids(written.bytes, named, max_table_bytes);
    // So too the notes of stopped services, which an app's services bound, after the ids: past the bound they are
    // left out, and the cleanups of those services after a restart reach their apps as of services not captured.
    if (written.bytes.size() + 2 * sizeof(std::uint64_t) + stopped_entries.size() <= max_table_bytes)
        append_stopped_services(written.bytes, stopped_entries, stopped_count);
    return written;
}

void app_table::whole_write_failed(std::uint64_t bytes, const std::string& change, std::uint32_t cause, bool retry)
{
    // The table and its log on file stay as they were, and hold what they held; the loop or a change tries again.
    // One line says when the writes begin to fail, and one when they succeed again.
    if (_rewriting_loaded)
        // The table and its log on file hold what the load read: nothing is lost yet, and the first change that
        // cannot be written is named.
        OZU_DEBUG(_logger, "The app table ", _apptable_persist_filename,
                  " could not be written again after its log was read (error ", cause, ")");
    // A change that comes with its record goes on to the log, which still follows the table on file, and so does one
    // after a try again, which holds no change of its own; after any other, what the table holds of the apps on file
    // no longer follows the log, which takes no more records.
    if (_record_waits || retry)
        _log.whole_write_failed();
    else
        close_log_while_failing();
    if (!_rewriting_loaded && !std::exchange(_write_failing, true))
        OZU_ERROR(_logger, "The app table ", _apptable_persist_filename, " could not be written (error ", cause,
                  "): ", change.empty() ? "every change of the apps" : change + ", and every change after it,",
                  " until a write succeeds ",
                  _log.table_unchanged() ? "goes on to its log of changes while it has room"
                                         : "is held in memory alone and lost at a restart");
    else if (!_rewriting_loaded)
        OZU_DEBUG(_logger, "The app table ", _apptable_persist_filename, " still could not be written (error ", cause,
                  ")");
    // A try again leaves what is due as the changes left it.
    _whole_due = _whole_due || !retry;
    // A failed write again of the table that the load read is told by the first change that it cannot store.
    if (!_rewriting_loaded) {
        _pacing.failed(bytes);
        // Tried again on the caller's loop, where it has one; the changes meanwhile try nothing.
        if (_on_owed && _on_owed(true))
            _pacing.retried_by_timer();
    }
}

void app_table::whole_write_worked(image&& written, const std::string& md5)
{
    if (_pacing.owed() && _on_owed)
        _on_owed(false);
    _pacing.succeeded();
    if (std::exchange(_write_failing, false))
        OZU_INFO(_logger, "The app table ", _apptable_persist_filename,
                 " is written again: the changes held in memory alone are stored");
    _stored_records = std::move(written.records);
    _left_out_apps = std::move(written.left_out_apps);
    _stored_users = written.users;
    _stored_bytes = written.bytes.size();
    // The log follows the table also while it leaves anything out: a change to an app or a path that it left out
    // stays out of the log, and a start replays the log over what the table kept.
    _log.restart(md5);
}

std::optional<app_table::owed_write> app_table::take_owed_write()
{
    if (_owed_out || _batches != 0 || !_pacing.owed() || !writable())
        return std::nullopt;
    // As `persist_data` takes it, but the changes' state stays until the write is settled: those that come meanwhile
    // go on as while the writes fail.
    _pacing.owed_at_end();
    _pacing.try_now();
    place_unbound();
    owed_write write;
    write.image = pack_whole();
    write.name = _apptable_persist_filename;
    write.change = _first_change;
    write.store_lock = _store_lock;
    _race = std::make_shared<owed_race>();
    write.race = _race;
    write.write_serial = ++_write_serial;
    write.change_serial = _change_serial;
    ++_whole_writes;
    _bytes_written += write.image.bytes.size();
    _owed_out = true;
    return write;
}

void app_table::owed_write::store()
{
    {
        const std::lock_guard told(race->mutex);
        // A change on the log since the take follows the table on file, which this write would replace without it.
        passed_over = race->passed;
        if (passed_over)
            return;
        race->begun = true;
    }
    const std::lock_guard lock(*store_lock);
    csw::base::file::set_last_error(0);
    stored = reliable_data_storage::get_instance().store(name, image.bytes);
    cause = stored ? 0 : csw::base::file::get_last_error();
    if (stored)
        md5 = reliable_data_storage::compute_md5(image.bytes);
}

bool app_table::log_beside_owed_write(std::string& record)
{
    const std::lock_guard told(_race->mutex);
    if (!_race->begun) {
        _race->passed = true;
        return true;
    }
    _held_records.push_back(std::move(record));
    return false;
}

void app_table::settle_owed_write(owed_write&& write)
{
    _owed_out = false;
    _race.reset();
    const std::vector<std::string> held = std::exchange(_held_records, {});
    if (write.write_serial != _write_serial)
        return; // a whole write since settled what it stored
    if (!write.stored && !write.passed_over) {
        whole_write_failed(write.image.bytes.size(), write.change, write.cause, true);
        // The table on file and its log are as they were: what waited goes on to the log, in order, up to the first
        // that misses it, after which the changes wait in the live table for a whole write.
        for (const std::string& record : held) {
            if (!_log.has_room_while_failing(record.size()) || !_log.append(record)) {
                _whole_due = true;
                break;
            }
        }
        return;
    }
    if (write.passed_over) {
        // The table on file is as it was, and the changes since the take are on its log: it is written whole now
        // under the lock, and while that fails the log goes on as it stood.
        const bool due = _whole_due;
        _pacing.owed_at_end();
        _record_waits = true;
        persist_data();
        _record_waits = false;
        if (_pacing.owed())
            _whole_due = due;
        return;
    }
    if (write.change_serial != _change_serial) {
        // The changes that came while it was out waited in memory, or went on to the log that followed the table
        // before it, which a start passes over now: they are written whole at once.
        _pacing.owed_at_end();
        persist_data();
        return;
    }
    _whole_due = false;
    _fold_due = false;
    _first_change.clear();
    whole_write_worked(std::move(write.image), write.md5);
}

shared_ptr<fd_app_params_type> app_table::written_entry(const std::string& appInstanceId,
                                                        shared_ptr<fd_app_params_type> live) const
{
    if (!_restoring)
        return live;
    const auto loaded = _temp_app_id_map.find(appInstanceId);
    if (loaded == _temp_app_id_map.end() || loaded->second->service_list.empty())
        return live;
    auto written = std::make_shared<fd_app_params_type>(*live);
    for (auto& service : loaded_services_now(*loaded->second))
        written->service_list.merge(std::move(service));
    return written;
}

shared_ptr<fd_app_params_type> app_table::written_loaded(shared_ptr<fd_app_params_type> loaded) const
{
    if (_loaded_under.empty())
        return loaded;
    const bool moved =
        std::any_of(loaded->service_list.begin(), loaded->service_list.end(),
                    [&](const service_info& service) { return _loaded_under.count(service.service_id); });
    if (!moved)
        return loaded;
    auto written = std::make_shared<fd_app_params_type>(*loaded);
    written->service_list = loaded_services_now(*loaded);
    return written;
}

app_service_list app_table::loaded_services_now(const fd_app_params_type& loaded) const
{
    if (_loaded_under.empty())
        return loaded.service_list;
    app_service_list services;
    for (const auto& service : loaded.service_list) {
        const auto now = _loaded_under.find(service.service_id);
        if (now != _loaded_under.end() && now->second == met_interface::no_service)
            continue; // the restore drops it
        services.push_back(service);
        if (now != _loaded_under.end())
            services.back().service_id = now->second;
    }
    services.ids_changed();
    services.merge_same_ids(); // two stored handles may name one service now
    return services;
}

void app_table::write_loaded_under(std::map<std::int32_t, std::int32_t> handles)
{
    if (!_restoring || handles == _loaded_under)
        return;
    _loaded_under = std::move(handles);
    _loaded_onto.clear();
    for (const auto& [stored, now] : _loaded_under)
        _loaded_onto.emplace(now, stored);
    persist_data();
}

bool app_table::stored_block(const std::string& id, const fd_app_params_type& entry, std::string& block,
                             std::size_t& dropped) const
{
    block.clear();
    dropped = 0;
    record_writer(block).u64(id.size()).bytes(id);
    pack_app_params(entry, block);
    if (block.size() <= max_app_record_bytes)
        return true;
    fd_app_params_type record = entry;
    // The table's bound is room for each app at its largest record: an app past it keeps the paths that it added
    // first, and its newest are left out, as though they had been refused when they were added.
    std::size_t bytes = block.size();
    for (auto service = record.service_list.rbegin(); service != record.service_list.rend(); ++service) {
        while (bytes > max_app_record_bytes && !service->paths.empty()) {
            bytes -= path_bytes(service->paths.back());
            service->paths.pop_back();
            ++dropped;
        }
    }
    block.clear();
    record_writer(block).u64(id.size()).bytes(id);
    pack_app_params(record, block);
    // Its settings alone past the bound: the app is left out, as one that never registered.
    return block.size() <= max_app_record_bytes;
}

void app_table::say_left_out(std::size_t paths, std::size_t apps)
{
    if ((paths != 0 || apps != 0) && _unstored_paths == 0 && _unstored_apps == 0)
        OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename, " leaves out ", paths,
                  " capture paths, the newest of their apps, and ", apps, " apps, past the ", max_app_record_bytes,
                  " bytes that an app may take or the ", max_user_apps, " user apps that the table may hold");
    _unstored_paths = paths;
    _unstored_apps = apps;
}

void app_table::close_log_while_failing()
{
    // The line of the failed writes said that the changes go on to the log: from this change on they do not.
    const bool promised = _write_failing && !_rewriting_loaded && _log.has_room_while_failing(0);
    _log.close();
    if (promised)
        OZU_ERROR(_logger, "The app table ", _apptable_persist_filename,
                  " still cannot be written, and its log of changes takes no more: every change until a write "
                  "succeeds is held in memory alone and lost at a restart");
}

void app_table::name_change(const std::string& what)
{
    if (_first_change.empty())
        _first_change = what;
}

void app_table::end_restore(bool store)
{
    if (!_restoring)
        return;
    // What the stored table holds of each loaded app that is not live, or of a live one beside the loaded captures
    // that its record held, changes with the restore.
    std::vector<std::string> changed;
    if (store) {
        for (const auto& [id, loaded] : _temp_app_id_map)
            if (!loaded->service_list.empty() || !lookup(id))
                changed.push_back(id);
    }
    _restoring = false;
    _loaded_under.clear();
    _loaded_onto.clear();
    if (!store) {
        // The loaded apps that were not restored leave the table with its next write.
        _whole_due = true;
        return;
    }
    const std::size_t tried = _whole_writes;
    {
        const write_batch batch(*this);
        for (const auto& id : changed)
            note_app(id);
    }
    // The table is written whole too, in this life's numbering alone; while that cannot be, the record on the log
    // stands for it, and the changes after it go on to the log.
    if (_whole_writes != tried || !writable())
        return;
    const bool on_log = !_whole_due;
    _record_waits = on_log;
    persist_data();
    _record_waits = false;
    _whole_due = _whole_due && !on_log;
}

void app_table::write_changes()
{
    ++_change_serial;
    if (!writable()) {
        clear_pending();
        _first_change.clear();
        return;
    }
    if (_batches != 0)
        return;
    if (_batched_change || _whole_due) {
        persist_data();
        return;
    }
    if (_pending_changes == 0 && _pending_stopped_count == 0) {
        // A note that changed nothing stored, as of an app left out, is no change that a failed write then holds.
        _first_change.clear();
        return;
    }
    std::string record;
    record.reserve(2 * sizeof(std::uint64_t) + _pending.size());
    record_writer(record).u64(change_record_version).u64(_pending_changes).bytes(_pending);
    append_service_ids(record, _pending_services, UINT64_MAX); // the log keeps its own bound
    append_stopped_services(record, _pending_stopped, _pending_stopped_count);
    clear_pending();
    if (_owed_out && !log_beside_owed_write(record)) {
        _first_change.clear();
        return;
    }
    const bool fold = std::exchange(_fold_due, false);
    if (_log.has_room(record.size(), _stored_bytes, least_log_bytes) && _log.append(record)) {
        if (fold) {
            // The log that the start went on with is folded into the table; the change is on the log whatever that
            // write does, and the next changes go on to the log while it fails.
            _record_waits = true;
            persist_data();
            _record_waits = false;
            _whole_due = _whole_due && !_log.table_unchanged();
        }
        _first_change.clear();
        return;
    }
    const std::size_t tried = _whole_writes;
    _record_waits = true;
    persist_data();
    _record_waits = false;
    if (_whole_writes != tried && !_whole_due)
        return;
    // While the whole writes fail, one is tried only now and then; the log still follows the table on file, and the
    // changes go on to it meanwhile, up to its own bound. Past that, or without a log, the next change writes the
    // table whole, and the changes wait in the live table.
    if (_log.has_room_while_failing(record.size()) && _log.append(record)) {
        _whole_due = false;
        _first_change.clear();
        return;
    }
    _whole_due = true;
}

void app_table::note_app(const std::string& appInstanceId)
{
    if (!writable()) {
        // Registered or gone in this life before the stored table reads: its stored record is not taken back.
        if (_kept_unread) {
            _noted_unread.insert(appInstanceId);
            if (!lookup(appInstanceId))
                _gone_unread.insert(appInstanceId);
        }
        return;
    }
    // What this life did to the app replaces what a table read again held of it, but for the notes of its stops,
    // which its registration takes, as it would from a table read at the start.
    if (const auto taken = _taken_back.find(appInstanceId); taken != _taken_back.end()) {
        if (const auto live = lookup(appInstanceId))
            give_stopped(**live, taken->second->stopped_services);
        _taken_back.erase(taken);
    }
    // What a whole write would store of it: the live entry, else, until the restore, the loaded one.
    shared_ptr<fd_app_params_type> entry;
    if (auto live = lookup(appInstanceId))
        entry = written_entry(appInstanceId, std::move(*live));
    else if (const auto loaded = _temp_app_id_map.find(appInstanceId); _restoring && loaded != _temp_app_id_map.end())
        entry = written_loaded(loaded->second);
    const auto stored = _stored_records.find(appInstanceId);
    const bool user = !is_system_app(appInstanceId);
    name_change((entry ? "the registration of APP " : "the removal of APP ") + csw::logging::excerpt(appInstanceId));
    if (!entry) {
        _left_out_apps.erase(appInstanceId);
        if (stored != _stored_records.end()) {
            begin_change(_pending, change_app_removed, appInstanceId);
            ++_pending_changes;
            _stored_records.erase(stored);
            _stored_users -= user ? 1 : 0;
        }
        write_changes();
        return;
    }
    std::string block;
    std::size_t dropped = 0;
    const bool past_count = stored == _stored_records.end() &&
                            (_stored_records.size() >= max_stored_apps || (user && _stored_users >= max_user_apps));
    if (past_count || !stored_block(appInstanceId, *entry, block, dropped)) {
        // Left out, as the whole write leaves out what passes the bounds: a record that the table held goes.
        if (stored != _stored_records.end()) {
            begin_change(_pending, change_app_removed, appInstanceId);
            ++_pending_changes;
            _stored_records.erase(stored);
            _stored_users -= user ? 1 : 0;
        }
        _left_out_apps.insert(appInstanceId);
        say_left_out(_unstored_paths, _unstored_apps + 1);
    } else {
        // An app past its bound keeps its first paths, as the whole write keeps them.
        if (dropped != 0)
            say_left_out(_unstored_paths + dropped, _unstored_apps);
        _left_out_apps.erase(appInstanceId);
        record_writer(_pending).u8(change_app).bytes(block);
        ++_pending_changes;
        for (const auto& service : entry->service_list)
            _pending_services.insert(service.service_id);
        // The record replaces the app's whole, notes of stopped services and all: its notes follow it.
        for (const std::uint32_t service : entry->stopped_services) {
            append_stopped_note(_pending_stopped, appInstanceId, service, true);
            ++_pending_stopped_count;
        }
        const stored_record record{block.size(), settings_bytes(*entry)};
        if (stored == _stored_records.end()) {
            _stored_records.emplace(appInstanceId, record);
            _stored_users += user ? 1 : 0;
        } else {
            stored->second = record;
        }
    }
    write_changes();
}

void app_table::note_stopped(const std::string& appInstanceId, std::uint32_t serviceId, bool stopped)
{
    // What the stored table holds of the app is this life's record of it, which the log follows: the note alone
    // changes. Any other case goes as its whole record, which carries its notes.
    if (!_persist || _kept_unread || _stored_records.count(appInstanceId) == 0 ||
        _taken_back.count(appInstanceId) != 0) {
        note_app(appInstanceId);
        return;
    }
    name_change("the stopped services of APP " + csw::logging::excerpt(appInstanceId));
    append_stopped_note(_pending_stopped, appInstanceId, serviceId, stopped);
    ++_pending_stopped_count;
    write_changes();
}

void app_table::clear_pending()
{
    _pending.clear();
    _pending_changes = 0;
    _pending_services.clear();
    _pending_stopped.clear();
    _pending_stopped_count = 0;
}

void app_table::note_settings(const std::string& appInstanceId)
{
    const auto stored = _stored_records.find(appInstanceId);
    const auto live = lookup(appInstanceId);
    // What the stored table holds of the app is this life's record of it, whose paths the log follows: only its
    // settings change. Any other case, and settings that would pass the app's share, go as its whole record.
    if (!_persist || _kept_unread || !live || stored == _stored_records.end() ||
        _taken_back.count(appInstanceId) != 0) {
        note_app(appInstanceId);
        return;
    }
    std::string settings;
    pack_settings(**live, settings);
    const std::uint64_t bytes = stored->second.bytes - stored->second.settings + settings.size();
    if (bytes > max_app_record_bytes) {
        note_app(appInstanceId);
        return;
    }
    stored->second = {bytes, settings.size()};
    name_change("the settings of APP " + csw::logging::excerpt(appInstanceId));
    begin_change(_pending, change_settings, appInstanceId).bytes(settings);
    ++_pending_changes;
    write_changes();
}

void app_table::note_path(const std::string& appInstanceId, std::int32_t serviceId, const path_entry& entry,
                          path_change change)
{
    if (!writable())
        return;
    const auto stored = _stored_records.find(appInstanceId);
    const std::uint64_t added = change == path_change::changed ? 0
                                : change == path_change::added ? path_bytes(entry)
                                                               : service_block_bytes + path_bytes(entry);
    name_change(capture_of(entry.first, appInstanceId, serviceId));
    if (stored == _stored_records.end() && _left_out_apps.count(appInstanceId) == 0) {
        // An app that the table does not hold and did not leave out: the whole write settles it.
        _whole_due = true;
    } else if (stored == _stored_records.end() || stored->second.bytes + added > max_app_record_bytes) {
        // A path of an app left out, or one that would pass its app's bound, is left out, as though refused.
        if (stored != _stored_records.end())
            say_left_out(_unstored_paths + 1, _unstored_apps);
    } else {
        stored->second.bytes += added;
        const auto& [path, params] = entry;
        begin_change(_pending, change_path, appInstanceId)
            .i64(serviceId)
            .text(path)
            .text(params.opaque_data)
            .i64(params.sub_id)
            .u8(params.download_already_started)
            .u8(params.myReportingProgressEnable);
        ++_pending_changes;
        _pending_services.insert(serviceId);
    }
    write_changes();
}

void app_table::note_path_removed(const std::string& appInstanceId, std::int32_t serviceId, const path_entry& entry)
{
    if (!writable())
        return;
    name_change("the end of " + capture_of(entry.first, appInstanceId, serviceId));
    const auto stored = _stored_records.find(appInstanceId);
    if (stored == _stored_records.end()) {
        // Of an app left out, nothing is stored to take out.
        _whole_due = _whole_due || _left_out_apps.count(appInstanceId) == 0;
    } else {
        stored->second.bytes -= std::min(stored->second.bytes, path_bytes(entry));
        begin_change(_pending, change_path_removed, appInstanceId).i64(serviceId).text(entry.first);
        ++_pending_changes;
    }
    write_changes();
}

void app_table::note_service_removed(const std::string& appInstanceId, const service_info& service)
{
    if (!writable())
        return;
    // Until the restore, the app's stored record may hold loaded captures under the same handle, which stay.
    if (const auto loaded = _temp_app_id_map.find(appInstanceId);
        _restoring && loaded != _temp_app_id_map.end() && !loaded->second->service_list.empty()) {
        note_app(appInstanceId);
        return;
    }
    name_change("the end of the captures of APP " + csw::logging::excerpt(appInstanceId) + " on service handle " +
                std::to_string(service.service_id));
    const auto stored = _stored_records.find(appInstanceId);
    if (stored == _stored_records.end()) {
        _whole_due = _whole_due || _left_out_apps.count(appInstanceId) == 0;
    } else {
        std::uint64_t bytes = service_block_bytes;
        for (const auto& entry : service.paths)
            bytes += path_bytes(entry);
        stored->second.bytes -= std::min(stored->second.bytes, bytes);
        begin_change(_pending, change_service_removed, appInstanceId).i64(service.service_id);
        ++_pending_changes;
    }
    write_changes();
}

app_table::loaded_place app_table::loaded_place_of(const std::string& appInstanceId, std::int32_t storedHandle,
                                                   const std::string& path)
{
    loaded_place place;
    const auto loaded = _temp_app_id_map.find(appInstanceId);
    const auto live = _restoring && loaded != _temp_app_id_map.end() ? lookup(appInstanceId) : std::nullopt;
    // The stored record is this life's: the live entry with the loaded captures merged in under the handles that
    // `write_loaded_under` gives them, one service a handle, its paths each once.
    const auto under = _loaded_under.find(storedHandle);
    place.written = under == _loaded_under.end() ? storedHandle : under->second;
    if (!live || _stored_records.count(appInstanceId) == 0 || _taken_back.count(appInstanceId) != 0 || !writable() ||
        place.written == met_interface::no_service) {
        place.whole = true;
        return place;
    }
    const auto own = (*live)->service_list.find(place.written);
    place.own_service = own != (*live)->service_list.end();
    place.own = place.own_service && own->paths.first_of(path);
    if (place.own)
        return place;
    // The loaded services written under the same handle: the one of the stored handle, unless it moved, and each
    // moved onto it.
    auto& services = loaded->second->service_list;
    const auto look = [&](std::int32_t handle) {
        services.each_of(handle, [&](const service_info& service) {
            place.loaded_service = true;
            place.requests += service.paths.first_of(path) ? 1 : 0;
        });
    };
    if (_loaded_under.count(place.written) == 0)
        look(place.written);
    for (auto [onto, last] = _loaded_onto.equal_range(place.written); onto != last; ++onto)
        look(onto->second);
    return place;
}

void app_table::note_loaded_path_removed(const std::string& appInstanceId, std::int32_t storedHandle,
                                         const path_entry& entry)
{
    const auto place = loaded_place_of(appInstanceId, storedHandle, entry.first);
    if (place.whole || place.requests != 0) { // another loaded request of the path stands in for it
        note_app(appInstanceId);
        return;
    }
    if (place.own)
        return; // the record's request of the path is the app's own
    name_change("the end of " + capture_of(entry.first, appInstanceId, place.written));
    auto& stored = _stored_records.at(appInstanceId);
    if (!place.own_service && !place.loaded_service) {
        stored.bytes -= std::min(stored.bytes, service_block_bytes + path_bytes(entry));
        begin_change(_pending, change_service_removed, appInstanceId).i64(place.written);
    } else {
        stored.bytes -= std::min(stored.bytes, path_bytes(entry));
        begin_change(_pending, change_path_removed, appInstanceId).i64(place.written).text(entry.first);
    }
    ++_pending_changes;
    write_changes();
}

void app_table::note_loaded_path_changed(const std::string& appInstanceId, std::int32_t storedHandle,
                                         const path_entry& entry)
{
    const auto place = loaded_place_of(appInstanceId, storedHandle, entry.first);
    if (place.whole || place.requests > 1) { // the record holds the first of them in the order they merge
        note_app(appInstanceId);
        return;
    }
    if (!place.own)
        note_path(appInstanceId, place.written, entry, path_change::changed);
}

bool app_table::replay(const std::string& record, std::size_t& users)
{
    // Read whole first, so that a record that does not read changes nothing.
    struct change
    {
        std::uint8_t kind = 0;
        std::string id;
        std::int32_t service = 0;
        path_entry path;
        std::shared_ptr<fd_app_params_type> app;
    };
    csw::base::byte_stream_reader stream(record);
    record_reader reader(stream);
    std::uint64_t version = 0;
    std::uint64_t count = 0;
    if (!reader.u64(version).require(version == change_record_version).u64(count).ok() || count > stream.remaining())
        return false;
    std::vector<change> changes(count);
    for (auto& next : changes) {
        std::uint64_t length = 0;
        if (!reader.u8(next.kind).u64(length).ok() || length > stream.remaining() ||
            !reader.bytes(next.id, static_cast<std::uint32_t>(length)).ok())
            return false;
        std::uint64_t service = 0;
        std::uint64_t sub_id = 0;
        switch (next.kind) {
        case change_app:
            next.app = std::make_shared<fd_app_params_type>();
            if (!unpack_app_params(*next.app, stream))
                return false;
            break;
        case change_app_removed:
            break;
        case change_settings:
            next.app = std::make_shared<fd_app_params_type>();
            if (!unpack_settings(*next.app, stream))
                return false;
            break;
        case change_path:
            if (!reader.u64(service)
                     .text(next.path.first)
                     .text(next.path.second.opaque_data)
                     .u64(sub_id)
                     .u8(next.path.second.download_already_started)
                     .u8(next.path.second.myReportingProgressEnable)
                     .ok())
                return false;
            next.path.second.sub_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(sub_id));
            break;
        case change_path_removed:
            if (!reader.u64(service).text(next.path.first).ok())
                return false;
            break;
        case change_service_removed:
            if (!reader.u64(service).ok())
                return false;
            break;
        default:
            return false;
        }
        next.service = static_cast<std::int32_t>(static_cast<std::uint32_t>(service));
    }
    std::map<std::int32_t, std::string> ids;
    read_service_ids(stream, ids);
    const std::vector<stopped_note> stopped = read_stopped_services(stream);
    for (auto& next : changes) {
        const auto found = _temp_app_id_map.find(next.id);
        const bool user = !is_system_app(next.id);
        if (next.kind == change_app) {
            if (found != _temp_app_id_map.end())
                found->second = std::move(next.app);
            else if (_temp_app_id_map.size() < max_stored_apps && (!user || users < max_user_apps)) {
                _temp_app_id_map.emplace(next.id, std::move(next.app));
                users += user ? 1 : 0;
            }
            continue;
        }
        if (found == _temp_app_id_map.end())
            continue;
        if (next.kind == change_app_removed) {
            _temp_app_id_map.erase(found);
            users -= user ? 1 : 0;
            continue;
        }
        if (next.kind == change_settings) {
            take_settings(*found->second, std::move(*next.app));
            continue;
        }
        // The app's first service of that id, as the list holds them, by its index rather than a walk.
        auto& services = found->second->service_list;
        auto service = services.find(next.service);
        const bool listed = service != services.end();
        if (next.kind == change_service_removed) {
            if (listed)
                services.erase(service);
            continue;
        }
        if (!listed && next.kind != change_path)
            continue;
        // A new one goes last in the list.
        if (!listed) {
            services.push_back(service_info{next.service, {}});
            service = std::prev(services.end());
        }
        auto& paths = service->paths;
        const auto held = paths.find(next.path.first);
        if (next.kind == change_path_removed) {
            if (held != paths.end())
                paths.erase(held);
        } else if (held != paths.end()) {
            held->second = std::move(next.path.second);
            paths.handle_changed(held);
        } else {
            paths.push_back(std::move(next.path));
        }
    }
    apply_stopped_services(stopped, _temp_app_id_map);
    // Only a record that replays gives its ids.
    for (auto& [handle, id] : ids)
        _stored_service_ids[handle] = std::move(id);
    return true;
}

void app_table::append_service_ids(std::string& out, const std::set<std::int32_t>& handles, std::uint64_t room) const
{
    if (!_service_id_of || room < out.size() + 2 * sizeof(std::uint64_t))
        return;
    room -= out.size() + 2 * sizeof(std::uint64_t);
    std::string ids;
    std::uint64_t count = 0;
    for (const std::int32_t handle : handles) {
        // Every capture is written under a handle of this life's numbering: where this life's descriptions name the
        // handle, they name its captures' service. The stored ids, written after the table, and the ids that a table
        // stored or read late holds may still name the handle's service of the numbering before, which may be another.
        const bool moved_onto = _restoring && handle >= 0 && _loaded_onto.count(handle) != 0;
        std::optional<std::string> id;
        if (handle >= 0 && _current_id_of)
            id = _current_id_of(handle);
        if (!id || id->empty())
            id = _service_id_of(handle);
        // Until the restore, a loaded capture keeps the id that was stored with it, also before the gateway knows it;
        // so does a taken-back one, whose handle this life may never note.
        if (const auto loaded = _stored_service_ids.find(handle);
            (!id || id->empty()) && _restoring && !moved_onto && loaded != _stored_service_ids.end())
            id = loaded->second;
        if (const auto taken = _taken_back_ids.find(handle); (!id || id->empty()) && taken != _taken_back_ids.end())
            id = taken->second;
        if (!id || id->empty() || id->size() > max_service_id_bytes || id->find('\n') != std::string::npos)
            continue;
        if (ids.size() + 12 + id->size() > room)
            break;
        record_writer(ids).i64(static_cast<std::uint32_t>(handle)).text(*id);
        ++count;
    }
    if (count != 0)
        record_writer(out).u64(service_ids_tag).u64(count).bytes(ids);
}

app_table::write_batch::~write_batch()
{
    if (--_table._batches == 0)
        _table.write_changes();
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
    csw::base::read_fault fault = csw::base::read_fault::none;
    const auto result = reliable_data_storage::get_instance().retrieve(_apptable_persist_filename, data, minor, major,
                                                                       max_table_bytes, &fault);
    if (result == csw::base::retrieve_result::missing) {
        // A log is begun only after its table was stored: one without it tells of a table that was lost, with every
        // retained app and its captures. What the apps stored beside it is refused as a damaged table's is, so that
        // their files are fetched and told again. The log follows nothing now.
        OZU_DEBUG(_logger, "app_table::load_app_data_from_file() -- app_table NotAvailable");
        if (!_log.path().empty() && ozu_utils::fileExists(_log.path())) {
            report_damaged("it is missing while its log of changes is there; no app is restored, and the apps' "
                           "stored data is cleared");
            refuse_stored_table();
            return;
        }
        _log.remove();
        _load_result = corruptionDetectionEnum::none;
        return;
    }
    if (result == csw::base::retrieve_result::corrupt) {
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause (an I/O error, no memory) says nothing of the file, which may be sound: it stays as it
            // is, with what the apps stored beside it, until the first change reads it again.
            if (!_reading_again)
                OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename, " cannot be read now (error ",
                          csw::base::file::get_last_error(),
                          "): it is kept, no app is restored, and the first change reads it again");
            _kept_unread = true;
            _load_result = corruptionDetectionEnum::none;
            return;
        }
        // The storage refuses a file past the table's bound from its size alone, before any checksum is taken.
        if (csw::base::file::get_last_error() == VKOSAL_EFBIG)
            report_damaged("it holds more than the " + std::to_string(max_table_bytes) +
                           " bytes that the table may take; the apps' stored data is cleared");
        else
            report_damaged("it cannot be read, or its MD5 does not match; the apps' stored data is cleared");
        refuse_stored_table();
        return;
    }
    std::uint64_t minor_value = 0;
    if (major != expected_major) {
        OZU_ERROR(_logger, "Major version mismatch for app table", minor, major, expected_minor, expected_major);
        report_damaged("it is of major version " + major + "; the apps' stored data is cleared");
        refuse_stored_table();
        _load_result = corruptionDetectionEnum::app_table_version_mismatch;
        return;
    }
    if (!read_minor(minor, minor_value) || minor_value < expected_minor) {
        OZU_ERROR(_logger, "Minor version mismatch for app table", minor, expected_minor);
        report_damaged("it is of minor version " + minor + "; the apps' stored data is cleared");
        refuse_stored_table();
        _load_result = corruptionDetectionEnum::app_table_version_mismatch;
        return;
    }

    const std::string md5 = reliable_data_storage::compute_md5(data);
    const std::uint64_t table_bytes = data.size();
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
        refuse_stored_table();
        return;
    }
    std::size_t users = 0;
    // A table past the bounds of apps, which no writer leaves, keeps what a whole write keeps: its first apps within
    // them, in its order. The rest are read past and dropped, with one line.
    std::uint64_t past_bound = 0;
    std::map<std::string, stored_record> stored_records;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = stream.position;
        std::uint64_t length = 0;
        if (!reader.u64(length).ok()) {
            OZU_ERROR(_logger, "Failed to load app table from disk1");
            report_damaged(cut_short);
            refuse_stored_table();
            return;
        }
        std::string id;
        if (length > stream.remaining() || !reader.bytes(id, static_cast<std::uint32_t>(length)).ok()) {
            OZU_ERROR(_logger, "Failed to load app table from disk2");
            report_damaged(cut_short);
            refuse_stored_table();
            return;
        }
        OZU_DEBUG(_logger, "unpacking app instance id in load function ", id);
        fd_app_params_type record;
        if (!unpack_app_params(record, stream)) {
            OZU_ERROR(_logger, " unpacking app params  failed ");
            OZU_ERROR(_logger, "Failed to load app table from disk3");
            report_damaged(cut_short);
            refuse_stored_table();
            return;
        }
        OZU_DEBUG(_logger, "taking out of persistance the mount point ", record.mount_point);
        const bool user = !is_system_app(id);
        if (_temp_app_id_map.count(id) == 0 &&
            (_temp_app_id_map.size() == max_stored_apps || (user && users == max_user_apps))) {
            ++past_bound;
            continue;
        }
        users += user && _temp_app_id_map.count(id) == 0 ? 1 : 0;
        stored_records.emplace(id, stored_record{stream.position - start, settings_bytes(record)});
        _temp_app_id_map.emplace(id, std::make_shared<fd_app_params_type>(std::move(record)));
        _load_result = corruptionDetectionEnum::none;
    }
    if (past_bound != 0)
        report_damaged("it holds " + std::to_string(past_bound) + " apps past the bound of " +
                       std::to_string(max_stored_apps) + " apps, " + std::to_string(max_user_apps) +
                       " of them users; the first within it are kept, and those past it dropped");
    // The next change writes the table whole, within the bounds, and the log begins anew after it.
    _whole_due = _whole_due || past_bound != 0;
    read_service_ids(stream, _stored_service_ids);
    apply_stopped_services(read_stopped_services(stream), _temp_app_id_map);
    _stored_records = std::move(stored_records);
    _stored_users = users;
    _stored_bytes = table_bytes;
    bool damaged = false;
    const std::vector<std::string> records = _log.read(md5, damaged);
    std::size_t replayed = 0;
    while (replayed < records.size() && replay(records[replayed], users))
        ++replayed;
    if (replayed < records.size())
        OZU_ERROR(_logger, "The log of changes ", _log.path(), " is damaged: its record ", replayed,
                  " does not read; it and the ", records.size() - replayed - 1, " after it are dropped");
    // A log that follows the table and holds no change goes on as it stands; none, or one of another table, begins
    // anew.
    if (records.empty() && !damaged) {
        if (!_log.resume())
            _log.restart(md5);
        return;
    }
    if (!_persist)
        return;
    // Where the log replayed whole and within its room, and a whole write would store the replayed table as it
    // stands, the table and its log on file already hold what that write would: the start writes nothing and goes on
    // with the log, and the next change, once its record is on the log, folds the log into the table. The last life's
    // appends were not synced: the log is, once, so that a power loss before that fold takes back nothing restored.
    std::map<std::string, stored_record> replayed_records;
    if (replayed == records.size() && !damaged && !_whole_due && records_as_replayed(replayed_records) &&
        _log.resume_within(table_bytes, least_log_bytes)) {
        _fold_due = true;
        _stored_records = std::move(replayed_records);
        _stored_users = users;
        return;
    }
    // Else the replayed table is written whole, and the log begins anew after it.
    _rewriting_loaded = true;
    persist_data();
    _rewriting_loaded = false;
    // While it cannot be, the log that it was read with, when every record of it replayed, takes the changes after its
    // records, as after a failed write; the next change tries the whole write again once it is on the log. A damaged
    // log does not go on past its damage, but the records kept before it reach the device all the same, as the apps
    // restored from them are acted upon; so do those replayed before a record that does not read.
    if (_log.table_unchanged())
        return;
    if (replayed < records.size()) {
        _log.sync_after_failed_write();
        return;
    }
    if (!_log.resume_after_failed_write())
        return;
    _whole_due = false;
    _fold_due = true;
    _stored_records.clear();
    records_as_replayed(_stored_records);
    _stored_users = users;
}

bool app_table::records_as_replayed(std::map<std::string, stored_record>& records) const
{
    bool as_they_stand = true;
    for (const auto& [id, entry] : _temp_app_id_map) {
        std::string block;
        std::size_t dropped = 0;
        if (!stored_block(id, *entry, block, dropped)) {
            as_they_stand = false;
            continue;
        }
        as_they_stand = as_they_stand && dropped == 0;
        records.emplace(id, stored_record{block.size(), settings_bytes(*entry)});
    }
    return as_they_stand;
}

void app_table::report_damaged(const std::string& why) const
{
    // The storage layer's own line for a damaged file shows only at its debug levels: the table says so itself, once.
    if (!_reading_again) {
        OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename, " is damaged: ", why);
        return;
    }
    // Read again in the middle of a life, whose apps own what they stored since: nothing of theirs is cleared.
    OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename,
              " is damaged: ", why.substr(0, why.find(';')), "; it is written anew with this life's apps");
}

bool app_table::writable()
{
    return _persist && (!_kept_unread || take_back_kept_table());
}

bool app_table::take_back_kept_table()
{
    app_table stored(false);
    stored._reading_again = true;
    stored.set_app_root(_app_root);
    stored.load_app_data_from_file();
    if (stored._kept_unread) {
        if (!std::exchange(_told_still_unread, true))
            OZU_ERROR(_logger, "The stored app table ", _apptable_persist_filename, " still cannot be read (error ",
                      csw::base::file::get_last_error(),
                      "): it stays as it is, unwritten, and each change reads it again");
        return false;
    }
    _kept_unread = false;
    // The log on file follows the stored table: the changes of this life go with the whole table.
    _whole_due = true;
    app_map taken_now;
    std::size_t clashing = 0;
    std::size_t notes_dropped = 0;
    for (auto& [id, app] : stored._temp_app_id_map) {
        if (const auto live = lookup(id); live && _temp_app_id_map.count(id) == 0 && _taken_back.count(id) == 0) {
            // Registered before the table read: the notes of its stops are its own still, as its registration
            // would have taken them, unless it went for good since, and with it what it took.
            if (_gone_unread.count(id) != 0)
                continue;
            if (_renumbered)
                notes_dropped += renumber_stopped(app->stopped_services, *_renumbered, _service_id_of);
            follow_keys(id, app->stopped_services);
            give_stopped(**live, app->stopped_services);
            continue;
        }
        if (lookup(id) || _temp_app_id_map.count(id) != 0 || _noted_unread.count(id) != 0 || _taken_back.count(id) != 0)
            continue;
        if (_renumbered) {
            renumber_captures(id, *app);
            notes_dropped += renumber_stopped(app->stopped_services, *_renumbered, _service_id_of);
        } else
            clashing += follow_ids_of_taken_back(*app, stored._stored_service_ids);
        follow_keys(id, app->stopped_services);
        taken_now.emplace(id, app);
        _taken_back.emplace(id, std::move(app));
    }
    _noted_unread.clear();
    _gone_unread.clear();
    say_handles_given_out(clashing, "reads now");
    if (notes_dropped != 0)
        OZU_WARN(_logger, "The stored app table ", _apptable_persist_filename, " reads now: ", notes_dropped,
                 " notes of services that its apps stopped are dropped, as their services hold no handle now");
    const std::size_t taken = taken_now.size();
    if (taken != 0 && _on_taken_back)
        _on_taken_back(taken_now);
    if (!stored._temp_app_id_map.empty())
        OZU_INFO(_logger, "The stored app table ", _apptable_persist_filename, " reads now: ", taken, " of its ",
                 stored._temp_app_id_map.size(), " apps are kept beside this life's");
    return true;
}

std::size_t app_table::follow_ids_of_taken_back(fd_app_params_type& app,
                                                const std::map<std::int32_t, std::string>& stored_ids)
{
    if (!_current_id_of)
        return 0;
    std::size_t dropped = 0;
    bool moved = false;
    for (auto service = app.service_list.begin(); service != app.service_list.end();) {
        const auto stored = stored_ids.find(service->service_id);
        if (stored == stored_ids.end()) {
            ++service;
            continue;
        }
        const std::optional<std::int32_t> held = _current_handle_of ? _current_handle_of(stored->second) : std::nullopt;
        if (held && *held != service->service_id) {
            // Written before a renumbering that the other stores went through: the capture follows its service.
            service->service_id = *held;
            _taken_back_ids[*held] = stored->second;
            moved = true;
            ++service;
            continue;
        }
        const std::optional<std::string> now = _current_id_of(service->service_id);
        if (!held && now && !now->empty() && *now != stored->second) {
            service = app.service_list.erase(service);
            ++dropped;
            continue;
        }
        _taken_back_ids.emplace(service->service_id, stored->second);
        if (!now || now->empty()) // its handle may yet go to another service: see `handles_given_out`
            _not_given_out.insert(service->service_id);
        ++service;
    }
    if (moved) {
        app.service_list.ids_changed();
        app.service_list.merge_same_ids(); // two stored handles may name one service now
    }
    return dropped;
}

void app_table::say_handles_given_out(std::size_t count, const char* when) const
{
    if (count != 0)
        OZU_WARN(_logger, "The stored app table ", _apptable_persist_filename, " ", when, ": ", count,
                 " captures of its apps are dropped, as this life gave their service handles to other services");
}

void app_table::handles_given_out(const named_service_ids& named)
{
    if (_not_given_out.empty() || !_current_id_of)
        return;
    // Each handle given to another service, and the handle that its captures' own service holds now, if any.
    std::map<std::int32_t, std::optional<std::int32_t>> clashing;
    const auto look = [&](std::set<std::int32_t>::iterator handle) {
        const std::optional<std::string> now = _current_id_of(*handle);
        if (!now || now->empty())
            return std::next(handle);
        if (const auto stored = _taken_back_ids.find(*handle);
            stored != _taken_back_ids.end() && *now != stored->second) {
            const std::optional<std::int32_t> held =
                _current_handle_of ? _current_handle_of(stored->second) : std::nullopt;
            clashing.emplace(*handle, held);
            if (held)
                _taken_back_ids[*held] = stored->second;
            _taken_back_ids.erase(stored);
        }
        return _not_given_out.erase(handle);
    };
    if (named) {
        for (const std::uint32_t handle : *named) {
            if (handle > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                continue;
            if (const auto found = _not_given_out.find(static_cast<std::int32_t>(handle));
                found != _not_given_out.end())
                look(found);
        }
    } else {
        for (auto handle = _not_given_out.begin(); handle != _not_given_out.end();)
            handle = look(handle);
    }
    if (clashing.empty())
        return;
    std::size_t dropped = 0;
    bool moved = false;
    for (auto& [id, app] : _taken_back) {
        bool moved_here = false;
        for (auto service = app->service_list.begin(); service != app->service_list.end();) {
            const auto clash = clashing.find(service->service_id);
            if (clash == clashing.end()) {
                ++service;
            } else if (clash->second) { // its service is described under another handle: it follows it there
                service->service_id = *clash->second;
                moved_here = true;
                ++service;
            } else {
                service = app->service_list.erase(service);
                ++dropped;
            }
        }
        if (moved_here) {
            app->service_list.ids_changed();
            app->service_list.merge_same_ids();
            moved = true;
        }
    }
    say_handles_given_out(dropped, "read again");
    if (dropped != 0 || moved)
        persist_data();
}

std::size_t app_table::renumber_stopped(std::set<std::uint32_t>& stopped,
                                        const std::map<std::int32_t, std::int32_t>& handles,
                                        const service_id_lookup& awaited)
{
    std::set<std::uint32_t> moved;
    std::size_t dropped = 0;
    for (const std::uint32_t note : stopped) {
        const auto key = static_cast<std::int32_t>(note);
        const auto now = handles.find(key);
        // Under the key of an id still awaited, as an earlier start that numbered the services anew left it, the note
        // waits for that service's handle still; a key that names no id now could be given to another.
        if (now == handles.end() && key < met_interface::no_service && awaited && awaited(key))
            moved.insert(note);
        else if (now == handles.end() || now->second == met_interface::no_service)
            ++dropped;
        else
            moved.insert(static_cast<std::uint32_t>(now->second));
    }
    stopped = std::move(moved);
    return dropped;
}

void app_table::follow_keys(const std::string& id, std::set<std::uint32_t>& stopped)
{
    // Keys are the negative handles, last in the notes' unsigned order.
    for (auto note = stopped.lower_bound(static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min()));
         note != stopped.end();) {
        const auto key = static_cast<std::int32_t>(*note);
        if (key >= met_interface::no_service) {
            ++note;
            continue;
        }
        const auto given = _keys_given.find(key);
        if (given == _keys_given.end()) {
            _stopped_awaiting[key].insert(id);
            ++note;
            continue;
        }
        note = stopped.erase(note);
        stopped.insert(static_cast<std::uint32_t>(given->second));
    }
}

void app_table::follow_keys_of_loaded()
{
    for (auto& [id, app] : _temp_app_id_map)
        follow_keys(id, app->stopped_services);
}

bool app_table::rebind_stopped(std::int32_t key, std::int32_t handle)
{
    const auto waiting = _stopped_awaiting.find(key);
    if (waiting == _stopped_awaiting.end())
        return false;
    const auto move = [&](fd_app_params_type& app) {
        if (app.stopped_services.erase(static_cast<std::uint32_t>(key)) != 0 &&
            app.service_list.find(handle) == app.service_list.end())
            app.stopped_services.insert(static_cast<std::uint32_t>(handle));
    };
    for (const std::string& id : waiting->second) {
        if (const auto loaded = _temp_app_id_map.find(id); loaded != _temp_app_id_map.end())
            move(*loaded->second);
        if (const auto taken = _taken_back.find(id); taken != _taken_back.end())
            move(*taken->second);
        if (const auto live = lookup(id))
            move(**live);
    }
    _stopped_awaiting.erase(waiting);
    return true;
}

void app_table::give_stopped(fd_app_params_type& live, const std::set<std::uint32_t>& stored)
{
    for (const std::uint32_t service : stored)
        if (live.service_list.find(static_cast<std::int32_t>(service)) == live.service_list.end())
            live.stopped_services.insert(service);
}

void app_table::renumber_captures(const std::string& id, fd_app_params_type& app)
{
    bool renumbered = false;
    for (auto service = app.service_list.begin(); service != app.service_list.end();) {
        const auto now = _renumbered->find(service->service_id);
        if (now != _renumbered->end() && now->second >= 0) {
            renumbered = renumbered || service->service_id != now->second;
            service->service_id = now->second;
            ++service;
            continue;
        }
        if (now != _renumbered->end()) {
            // Its service is known by its id but holds no handle yet: the capture waits for one, under its id's key
            // where it has one, and is not written under a handle that may name another service at the next start.
            auto& waiting = _unbound[id];
            waiting.push_back(std::move(*service));
            if (now->second < met_interface::no_service)
                waiting.back().service_id = now->second;
            service = app.service_list.erase(service);
            continue;
        }
        OZU_WARN(_logger, "The taken-back captures of ", csw::logging::excerpt(id), " on service handle ",
                 service->service_id,
                 " are dropped: the service descriptions were taken anew and its service holds no handle now");
        service = app.service_list.erase(service);
    }
    if (renumbered) {
        app.service_list.ids_changed();
        app.service_list.merge_same_ids(); // two stored handles may name one service now
    }
}

bool app_table::place_unbound()
{
    if (!_renumbered)
        return false;
    bool placed = false;
    for (auto app = _unbound.begin(); app != _unbound.end();) {
        const auto owner = _taken_back.find(app->first);
        if (owner == _taken_back.end()) { // this life's state of the app replaced the taken-back one
            app = _unbound.erase(app);
            continue;
        }
        auto& captures = app->second;
        for (auto service = captures.begin(); service != captures.end();) {
            const auto now = _renumbered->find(service->service_id);
            if (now == _renumbered->end() || now->second < 0) {
                ++service;
                continue;
            }
            service->service_id = now->second;
            owner->second->service_list.merge(std::move(*service)); // into the app's service of that id, if any
            service = captures.erase(service);
            placed = true;
        }
        app = captures.empty() ? _unbound.erase(app) : std::next(app);
    }
    return placed;
}

void app_table::rebind_taken_back(std::int32_t stored, std::int32_t handle)
{
    // Notes wait under keys at any start after the one that numbered the services anew, and a table read late may
    // bring more of them.
    const bool notes_moved = rebind_stopped(stored, handle);
    if (stored < met_interface::no_service)
        _keys_given[stored] = handle;
    if (!_renumbered) {
        if (notes_moved)
            persist_data();
        return;
    }
    (*_renumbered)[stored] = handle;
    if (place_unbound() || notes_moved)
        persist_data();
}

std::set<std::int32_t> app_table::awaited_handles() const
{
    std::set<std::int32_t> handles;
    for (const auto& [id, captures] : _unbound) {
        for (const auto& service : captures)
            handles.insert(service.service_id);
    }
    for (const auto& [key, apps] : _stopped_awaiting)
        handles.insert(key);
    return handles;
}

void app_table::write_owed()
{
    if (_pacing.owed_at_end())
        persist_data();
}

app_table::~app_table()
{
    // An owed write still out will not be settled: this one follows it on file, or takes its place where it has not
    // begun.
    if (_race) {
        const std::lock_guard told(_race->mutex);
        _race->passed = true;
    }
    _owed_out = false;
    write_owed();
    for (const auto& [id, captures] : _unbound) {
        if (_taken_back.count(id) == 0)
            continue;
        for (const auto& service : captures)
            OZU_WARN(_logger, "The taken-back captures of ", csw::logging::excerpt(id), " on service handle ",
                     service.service_id,
                     " are dropped: the service descriptions were taken anew and its service holds no handle now");
    }
}

void app_table::clear_app_table_data()
{
    OZU_DEBUG(_logger, "Clearing scratch space for app  ", _app_root);
    if (!reliable_data_storage::get_instance().remove(_app_root, true))
        OZU_ERROR(_logger, "RFS: Error in deleting app table  file from reliable file system");
    OZU_DEBUG(_logger, "clearing all applications data from external storage ", _overhead_filename);
    std::vector<std::string> files;
    if (!csw::base::file::may_sweep(_overhead_filename) ||
        !csw::base::file::list_directory_recursive(_overhead_filename, files) || !csw::base::file::delete_files(files))
        OZU_ERROR(_logger, "Failed to clear data downloaded for app when corruption is detected");
    _log.remove();
    _taken_back.clear();
    _taken_back_ids.clear();
    _not_given_out.clear();
    _unbound.clear();
    _stored_records.clear();
    _left_out_apps.clear();
    _stored_users = 0;
    _stored_bytes = 0;
    _load_result = corruptionDetectionEnum::app_table_corrupt;
    _restoring = false; // what was stored is gone; there is nothing left to keep for a restore
}

void app_table::refuse_stored_table()
{
    _temp_app_id_map.clear();
    if (!_reading_again)
        clear_app_table_data();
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

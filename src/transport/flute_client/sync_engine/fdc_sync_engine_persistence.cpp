#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/clock.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

// The stored table: the handle counter, then each persisted session with its entries, every number in 64 bits. Its log
// of changes holds records of the sessions changed since: each the handle counter, the sessions stored whole as the
// table has them, the changes of the others (the entries that joined, those changed in place and the locations of
// those that left), and the keys of those that are no longer stored. A record of the first version has no changes.

namespace fdc::se {
namespace {

using csw::base::record_reader;
using csw::base::record_writer;

bool across_restarts()
{
    return ozu::OzuParamsManager::getInstance()->getEnableFDAcrossRestarts();
}

csw::base::time_spec monotonic_now()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return now;
}

/// The checksum and the version lines that the storage writes before the table.
constexpr std::uint64_t stored_head_bytes = 1024;

void write_long_text(record_writer& out, const std::string& text)
{
    out.u64(text.size()).bytes(text);
}

void write_texts(csw::logging::logger_iface* logger, record_writer& out, const std::vector<std::string>& texts)
{
    out.u64(texts.size());
    for (const std::string& text : texts) {
        OZU_DEBUG(logger, "packing string ", text);
        out.text(text);
    }
}

void write_locations(csw::logging::logger_iface* logger, record_writer& out,
                     const std::vector<alternate_location>& groups)
{
    out.u64(groups.size());
    for (const alternate_location& group : groups) {
        out.u64(group.availability_time);
        write_texts(logger, out, group.uris);
    }
}

/// The repair data goes only with an alternate location.
void write_brfr(csw::logging::logger_iface* logger, record_writer& out, const fd_entry& entry)
{
    const bool present = !entry._alternate_location_1.empty() || !entry._alternate_location_2.empty();
    out.u64(present ? 1 : 0);
    if (!present) {
        OZU_DEBUG(logger, "there is no BRFR data");
        return;
    }
    OZU_DEBUG(logger, "packing brfr data");
    write_texts(logger, out, entry._base_url_1);
    write_texts(logger, out, entry._base_url_2);
    write_locations(logger, out, entry._alternate_location_1);
    write_locations(logger, out, entry._alternate_location_2);
    out.text(entry._etag);
}

void write_entry(csw::logging::logger_iface* logger, record_writer& out, const fd_entry& entry)
{
    out.u64(entry._instance);
    write_long_text(out, entry._location);
    out.record(entry._channel);
    write_long_text(out, entry._md5);
    write_long_text(out, entry._md5_base64encoded);
    out.u64(entry._content_length).u64(entry._transfer_length);
    write_long_text(out, entry._type);
    write_long_text(out, entry._encoding);
    const fec_info& fec = entry._fec_info;
    out.u64(fec._Encoding_ID).u64(fec._Instance_ID).u64(fec._Maximum_Source_Block_Length);
    out.u64(fec._Encoding_Symbol_Length).u64(fec._Max_Number_of_Encoding_Symbols);
    write_long_text(out, fec._Scheme_Specific_Info);
    out.u64(entry._present).u8(entry._assigned).u64(entry._handle).record(entry._elid);
    out.i64(entry._expiry_time.seconds).i64(entry._expiry_time.nanoseconds);
    out.i64(entry._arrival_time.seconds).i64(entry._arrival_time.nanoseconds);
    out.u64(entry._state).u64(entry._cancel_fdt_reason);
    write_brfr(logger, out, entry);
}

/// Measures again what the entry takes in the stored table; `scratch` is for the bytes.
void measure_entry(csw::logging::logger_iface* logger, entry_table& table, fd_entry& entry, std::string& scratch)
{
    scratch.clear();
    record_writer out(scratch);
    write_entry(logger, out, entry);
    table.measured(entry, scratch.size());
}

/// What a record of the log of changes begins with: the first stores every changed session whole.
constexpr std::uint64_t whole_sessions_record_version = 1;
constexpr std::uint64_t change_record_version = 2;

constexpr char brfr_error[] = "Error while unpacking brfr data";

/// Reads fields one by one, and logs the error text of the first that does not fit.
class entry_reader
{
public:
    entry_reader(csw::logging::logger_iface* logger, csw::base::byte_stream_reader& stream)
        : _logger(logger), _in(stream)
    {}

    bool ok() const { return _in.ok(); }

    template <typename T>
    entry_reader& number(const char* error, T& value)
    {
        return check(error, [&] { _in.u64(value); });
    }

    entry_reader& flag(const char* error, bool& value)
    {
        return check(error, [&] { _in.u8(value); });
    }

    template <typename Record>
    entry_reader& record(const char* error, Record& value)
    {
        return check(error, [&] { _in.record(value); });
    }

    /// A 64-bit length, at most `bound`, then the bytes.
    entry_reader& long_text(const char* size_error, const char* error, std::string& text, std::size_t bound)
    {
        std::uint64_t size = 0;
        number(size_error, size);
        return check(error, [&] { _in.require(size <= bound).bytes(text, static_cast<std::uint32_t>(size)); });
    }

    /// Fails the reader unless what it has read holds.
    template <typename Condition>
    entry_reader& holds(const char* error, Condition condition)
    {
        return check(error, [&] { _in.require(condition()); });
    }

    /// The repair data; only an entry with alternate locations has it.
    entry_reader& brfr(fd_entry& entry)
    {
        std::uint64_t present = 0;
        check(brfr_error, [&] { _in.u64(present); });
        if (!ok())
            return *this;
        if (present == 0) {
            OZU_DEBUG(_logger, "BRFR data not present");
            return *this;
        }
        return check(brfr_error, [&] {
            texts(entry._base_url_1);
            texts(entry._base_url_2);
            locations(entry._alternate_location_1);
            locations(entry._alternate_location_2);
            text(entry._etag, FDSyncEngineImpl::max_field_bytes);
        });
    }

private:
    template <typename Read>
    entry_reader& check(const char* error, Read read)
    {
        if (!_in.ok())
            return *this;
        read();
        if (!_in.ok())
            OZU_DEBUG(_logger, error);
        return *this;
    }

    /// A 32-bit length, at most `bound`, then the bytes.
    void text(std::string& value, std::size_t bound)
    {
        std::uint32_t size = 0;
        _in.u32(size).require(size <= bound).bytes(value, size);
    }

    /// As many URIs as a list of the intake keeps; `room` is what the list may still take.
    void texts(std::vector<std::string>& items, std::uint64_t& room)
    {
        std::uint64_t count = 0;
        _in.u64(count).require(count <= room).repeat(count, [&] {
            std::string item;
            text(item, FDSyncEngineImpl::max_uri_bytes);
            if (_in.ok()) {
                OZU_DEBUG(_logger, "unpacked string is", item);
                items.push_back(std::move(item));
            }
        });
        room -= _in.ok() ? count : 0;
    }

    void texts(std::vector<std::string>& items)
    {
        std::uint64_t room = FDSyncEngineImpl::max_repair_uris;
        texts(items, room);
    }

    /// Groups of at least one URI, and no more URIs than one list keeps.
    void locations(std::vector<alternate_location>& groups)
    {
        std::uint64_t count = 0;
        std::uint64_t room = FDSyncEngineImpl::max_repair_uris;
        _in.u64(count).require(count <= room).repeat(count, [&] {
            alternate_location group;
            if (!_in.u64(group.availability_time))
                return;
            OZU_DEBUG(_logger, "Avaialble time is ", group.availability_time);
            texts(group.uris, room);
            if (_in.require(!group.uris.empty()))
                groups.push_back(std::move(group));
        });
    }

    csw::logging::logger_iface* const _logger;
    record_reader _in;
};

bool read_entry(csw::logging::logger_iface* logger, csw::base::byte_stream_reader& stream, fd_entry& entry)
{
    entry_reader in(logger, stream);
    fec_info& fec = entry._fec_info;
    using engine = FDSyncEngineImpl;
    in.number("Error while unpacking _instance", entry._instance)
        .long_text("Error while unpacking size of _location", "Error while unpacking _location", entry._location,
                   engine::max_uri_bytes)
        .record("Error while unpacking _channel", entry._channel)
        .long_text("Error while unpacking size of _md5", "Error while unpacking _md5", entry._md5, engine::max_md5_hex)
        .long_text("Error while unpacking size of _md5_base64encoded", "Error while unpacking _md5_base64encoded",
                   entry._md5_base64encoded, engine::max_md5_base64)
        .number("Error while unpacking _content_length", entry._content_length)
        .number("Error while unpacking _transfer_length", entry._transfer_length)
        .long_text("Error while unpacking size of _type", "Error while unpacking _type", entry._type,
                   engine::max_field_bytes)
        .long_text("Error while unpacking size of _encoding", "Error while unpacking _encoding", entry._encoding,
                   engine::max_field_bytes)
        .number("Error while unpacking _fec_info._Encoding_ID", fec._Encoding_ID)
        .number("Error while unpacking _fec_info._Instance_ID", fec._Instance_ID)
        .number("Error while unpacking _fec_info._Maximum_Source_Block_Length", fec._Maximum_Source_Block_Length)
        .number("Error while unpacking _fec_info._Encoding_Symbol_Length", fec._Encoding_Symbol_Length)
        .number("Error while unpacking _fec_info._Max_Number_of_Encoding_Symbols", fec._Max_Number_of_Encoding_Symbols)
        .long_text("Error while unpacking size of _fec_info._Scheme_Specific_Info",
                   "Error while unpacking _fec_info._Scheme_Specific_Info", fec._Scheme_Specific_Info,
                   engine::max_field_bytes)
        .number("Error while unpacking _present", entry._present)
        .flag("Error while unpacking _assigned", entry._assigned)
        .number("Error while unpacking _handle", entry._handle)
        .record("Error while unpacking _elid", entry._elid)
        .holds("Too many TOIs in _elid", [&] { return entry._elid.toi_list.size() <= engine::max_tois_per_entry; })
        .number("Error while unpacking _expiry_time.tv_sec", entry._expiry_time.seconds)
        .number("Error while unpacking _expiry_time.tv_nsec", entry._expiry_time.nanoseconds)
        .number("Error while unpacking _arrival_time.tv_sec", entry._arrival_time.seconds)
        .number("Error while unpacking _arrival_time.tv_nsec", entry._arrival_time.nanoseconds)
        .number("Error while unpacking _state", entry._state)
        .number("Error while unpacking _cancel_fdt_reason", entry._cancel_fdt_reason)
        .brfr(entry);
    return in.ok();
}

} // namespace

void FDSyncEngineImpl::write_session(std::string& out, const session_id& key, session_data& session)
{
    std::string part;
    std::string entry_bytes;
    std::uint64_t stored = 0;
    std::size_t unstored = 0;
    entry_table& table = session._fd_entry_list;
    for (const entry_ptr& entry : table) {
        entry_bytes.clear();
        record_writer entry_out(entry_bytes);
        write_entry(_logger, entry_out, *entry);
        table.measured(*entry, entry_bytes.size());
        // As `entry_table::stored_whole` takes it, once the write has succeeded.
        if (part.size() + entry_bytes.size() > max_session_table_bytes) {
            ++unstored;
            continue;
        }
        part += entry_bytes;
        ++stored;
    }
    session._written_whole = true;
    tell_unstored(key, session, unstored);
    record_writer(out).record(key.address).u64(key.tsi).u64(stored).bytes(part).u64(session._mount);
}

void FDSyncEngineImpl::tell_unstored(const session_id& key, session_data& session, std::size_t unstored)
{
    if (unstored != session._unstored_entries && unstored != 0)
        OZU_WARN(_logger, "The stored FDT table ", _fdt_table_file, " leaves out ", unstored, " of the ",
                 session._fd_entry_list.size(), " entries of session ", key, ", past the ", max_session_table_bytes,
                 " bytes that a session's part may take");
    session._unstored_entries = unstored;
}

void FDSyncEngineImpl::persist(bool whole)
{
    _table_write_timer.stop(); // this write takes the change that waits
    if (!across_restarts()) {
        OZU_INFO(_logger, "FD across restarts is disabled, so not persisting FDT entries");
        for (const session_id& key : std::exchange(_changed_sessions, {})) {
            if (const auto found = _sessionMap.find(key); found != _sessionMap.end())
                found->second._fd_entry_list.forget_stored();
        }
        return;
    }
    OZU_TRACE(_logger, "Sync engine data is being persisted");
    if (_kept_unread) {
        _changed_sessions.clear();
        if (!take_back_kept_table())
            return;
        // The log on file follows the stored table, which holds nothing of this life, and the stored entries of the
        // handles that it gave out are dropped: every session goes whole with the table, or, while that cannot be
        // written, to the log in one record, as a change does.
        for (auto& [key, held] : _sessionMap) {
            _changed_sessions.insert(key);
            held._fd_entry_list.forget_stored();
        }
        whole = true;
    }
    if (!whole && _log.has_room(0, _stored_bytes, least_log_bytes)) {
        const std::string record = change_record();
        if (_log.has_room(record.size(), _stored_bytes, least_log_bytes) && _log.append(record)) {
            changes_stored();
            return;
        }
    }
    // While the whole writes fail, one is tried by the retry timer alone, and the changes meanwhile take the way of a
    // failed write.
    if ((_pacing.try_now() && store_whole()) || !_log.has_room_while_failing(0) || (whole && _changed_sessions.empty()))
        return;
    // The log still follows the table on file, and the changes go on to it while the whole writes fail, up to its own
    // bound; past that, they wait in memory, and the next record, or the next whole write, carries them.
    const std::string record = change_record();
    if (_log.has_room_while_failing(record.size()) && _log.append(record))
        changes_stored();
}

bool FDSyncEngineImpl::stored_change_waits() const
{
    return std::any_of(_changed_sessions.begin(), _changed_sessions.end(), [this](const session_id& key) {
        const auto found = _sessionMap.find(key);
        return found == _sessionMap.end() || found->second._persist;
    });
}

bool FDSyncEngineImpl::stores_whole(session_data& session)
{
    entry_table& table = session._fd_entry_list;
    if (!table.keeps_changes())
        return true;
    // What changed is measured again, so that the table tells what its entries take now.
    std::string bytes;
    const entry_list touched = table.changed_in_place();
    for (const entry_ptr& entry : touched)
        measure_entry(_logger, table, *entry, bytes);
    // Those left out are not written, but are measured too: whether the session is back within its bound is told by
    // what they take now.
    for (const entry_ptr& entry : table.changed_out())
        measure_entry(_logger, table, *entry, bytes);
    // An entry that grew past the room of the session's part leaves it, as one that left the table does, and stays
    // out until the session is written whole: the entries that the part holds keep their order.
    std::size_t changed = touched.size();
    for (const entry_ptr& entry : touched) {
        if (table.part_bytes() <= max_session_table_bytes)
            break;
        table.leaves_part(entry);
        --changed;
    }
    if (!table.keeps_changes() || table.part_bytes() > max_session_table_bytes)
        return true;
    for (auto joined = table.joined_since_stored(); joined != table.end(); ++joined) {
        table.in_part(**joined, false); // a write that failed may have put it in
        measure_entry(_logger, table, **joined, bytes);
    }
    // A session back within its bound holds again every entry that its part left out, so that none of them is lost at
    // a restart: the entries from the first of them on go again as ones that joined, in their order, and not the part
    // whole. So does the part that has room again for the first of them, where it is the last stored (a new file
    // trimmed the oldest): the part takes the entries in order, as a whole write does, and the one left out is the
    // newest, which the next removal brings back alone.
    if (table.left_out() != 0 &&
        (table.bytes() <= max_session_table_bytes ||
         table.rejoins_alone(max_session_table_bytes - table.part_bytes())) &&
        table.rejoin_from_left_out())
        changed = table.changed_in_place().size();
    if (!table.keeps_changes())
        return true;
    // Each entry that joined goes into the part while it has room, as in a whole write.
    for (auto joined = table.joined_since_stored(); joined != table.end(); ++joined) {
        fd_entry& entry = **joined;
        table.in_part(entry, false);
        const bool fits = table.part_bytes() + entry._stored_bytes <= max_session_table_bytes;
        table.in_part(entry, fits);
        changed += fits ? 1 : 0;
    }
    // Past half the table, the changes cost what the table does.
    if (table.left_out() != 0 && table.bytes() <= max_session_table_bytes)
        return true;
    return 2 * changed > table.size();
}

void FDSyncEngineImpl::write_changes(std::string& out, const session_id& key, const session_data& session)
{
    const entry_table& table = session._fd_entry_list;
    record_writer writer(out);
    writer.record(key.address).u64(key.tsi).u64(session._mount).u64(table.left_since_stored().size());
    for (const std::string& location : table.left_since_stored())
        write_long_text(writer, location);
    const entry_list changed = table.changed_in_place();
    writer.u64(changed.size());
    for (const entry_ptr& entry : changed)
        write_entry(_logger, writer, *entry);
    // Of those that joined, the stored part holds those that it had room for.
    std::uint64_t joined = 0;
    for (auto each = table.joined_since_stored(); each != table.end(); ++each)
        joined += (*each)->_in_part ? 1 : 0;
    writer.u64(joined);
    for (auto each = table.joined_since_stored(); each != table.end(); ++each) {
        if ((*each)->_in_part)
            write_entry(_logger, writer, **each);
    }
}

std::string FDSyncEngineImpl::change_record()
{
    // The version, the handle counter, the sessions stored whole with their parts, the changes of the others, then
    // the keys of those that are not stored.
    std::string record;
    std::vector<std::pair<const session_id*, session_data*>> whole;
    std::vector<std::pair<const session_id*, const session_data*>> changed;
    std::vector<const session_id*> gone;
    for (const session_id& key : _changed_sessions) {
        const auto found = _sessionMap.find(key);
        if (found == _sessionMap.end() || !found->second._persist)
            gone.push_back(&key);
        else if (stores_whole(found->second))
            whole.emplace_back(&key, &found->second);
        else {
            found->second._written_whole = false;
            tell_unstored(key, found->second, found->second._fd_entry_list.left_out());
            changed.emplace_back(&key, &found->second);
        }
    }
    record_writer(record).u64(change_record_version).u64(_handle_counter).u64(whole.size());
    for (const auto& [key, session] : whole)
        write_session(record, *key, *session);
    record_writer(record).u64(changed.size());
    for (const auto& [key, session] : changed)
        write_changes(record, *key, *session);
    record_writer out(record);
    out.u64(gone.size());
    for (const session_id* key : gone)
        out.record(key->address).u64(key->tsi);
    return record;
}

void FDSyncEngineImpl::changes_stored()
{
    for (const session_id& key : std::exchange(_changed_sessions, {})) {
        const auto found = _sessionMap.find(key);
        if (found == _sessionMap.end())
            continue;
        stored_as_is(found->second, found->second._persist);
    }
}

void FDSyncEngineImpl::stored_as_is(session_data& session, bool stored)
{
    // Of a session whose stored part leaves entries out, the entries left out stay out until it is stored whole.
    if (!stored)
        session._fd_entry_list.forget_stored();
    else if (session._written_whole)
        session._fd_entry_list.stored_whole(max_session_table_bytes);
    else
        session._fd_entry_list.stored();
    session._written_whole = false;
}

bool FDSyncEngineImpl::store_whole()
{
    static constexpr char held_in_memory[] =
        "its changes, and every change after them until a write succeeds, are held in memory alone and lost at a "
        "restart";
    static constexpr char goes_to_the_log[] = "its changes, and every change after them until a write succeeds, go on "
                                              "to its log of changes while it has room";
    std::string table;
    record_writer out(table);
    out.u64(_handle_counter).u64(0); // the count of sessions, once it is known
    std::uint64_t persisted = 0;
    std::size_t unstored_sessions = 0;
    std::string part;
    // The sessions that the table stores, as they are.
    std::vector<session_data*> stored;
    for (auto& [key, session] : _sessionMap) {
        if (!session._persist)
            continue;
        part.clear();
        write_session(part, key, session);
        if (table.size() + part.size() > max_table_bytes) {
            ++unstored_sessions;
            continue;
        }
        table += part;
        stored.push_back(&session);
        ++persisted;
    }
    if (unstored_sessions != _unstored_sessions && unstored_sessions != 0)
        OZU_WARN(_logger, "The stored FDT table ", _fdt_table_file, " leaves out ", unstored_sessions,
                 " persisted sessions, past the ", max_table_bytes, " bytes that it may take");
    _unstored_sessions = unstored_sessions;
    std::string count;
    record_writer(count).u64(persisted);
    table.replace(sizeof(std::uint64_t), count.size(), count);
    _bytes_written += table.size();
    if (!csw::base::reliable_data_storage::get_instance().store(_fdt_table_file, table)) {
        // The table and its log on file stay as they were; the next change writes the table whole again. One line says
        // when the writes begin to fail, and one when they succeed again.
        const std::uint32_t cause = csw::base::file::get_last_error();
        if (_rewriting_loaded)
            // The table and its log on file hold what the load read: nothing is lost yet, and the first change that
            // cannot be written is the one told.
            OZU_DEBUG(_logger, "The stored FDT table ", _fdt_table_file,
                      " could not be written again after its log was read (error ", cause, ")");
        _log.whole_write_failed();
        if (!_rewriting_loaded && !std::exchange(_write_failing, true))
            OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " could not be written (error ", cause,
                      "): ", _log.table_unchanged() ? goes_to_the_log : held_in_memory);
        // A failed write again of the table that the load read is told by the first change that it cannot store.
        if (!_rewriting_loaded) {
            _pacing.failed(table.size());
            // Tried again on the loop, also when no change comes, as when a broadcast's last change failed.
            const bool armed = _whole_retry_timer.start(_inbox, csw::base::whole_write_pacing::retry_period, [this] {
                if (_pacing.owed_at_end())
                    persist(true);
            });
            if (armed)
                _pacing.retried_by_timer();
        }
        return false;
    }
    if (_pacing.owed())
        _whole_retry_timer.stop();
    _pacing.succeeded();
    if (std::exchange(_write_failing, false))
        OZU_INFO(_logger, "The stored FDT table ", _fdt_table_file,
                 " is written again: the changes held in memory alone are stored");
    _changed_sessions.clear();
    for (auto& [key, session] : _sessionMap)
        session._fd_entry_list.forget_stored();
    for (session_data* session : stored)
        stored_as_is(*session, true);
    _stored_bytes = table.size();
    _log.restart(csw::base::reliable_data_storage::compute_md5(table));
    return true;
}

void FDSyncEngineImpl::persist_fdt_change()
{
    if (_table_write_timer.is_running())
        return; // the write that waits takes this change too
    const csw::base::time_spec now = monotonic_now();
    const csw::base::time_spec interval = csw::base::time_spec::from(table_write_interval);
    if (!_last_fdt_write || !(now < *_last_fdt_write + interval)) {
        _last_fdt_write = now;
        persist();
        return;
    }
    const csw::base::time_spec rest = *_last_fdt_write + interval - now;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::seconds(rest.seconds) +
                                                                   std::chrono::nanoseconds(rest.nanoseconds));
    const bool scheduled = _table_write_timer.start(_inbox, wait, [this] {
        _last_fdt_write = monotonic_now();
        persist();
    });
    if (!scheduled) {
        OZU_ERROR(_logger, "The write of the stored FDT table could not be scheduled: it is written at once");
        persist();
    }
}

bool FDSyncEngineImpl::load()
{
    _log.set_table_name(_fdt_table_file);
    if (!across_restarts()) {
        OZU_INFO(_logger, "FD across restarts is disabled, so not loading persisted FDT entries");
        return false;
    }
    OZU_TRACE(_logger, "Sync engine data is being loaded");
    // A table that is not read whole leaves its log nothing to follow: the first change writes the table whole.
    struct log_of_unread_table
    {
        ~log_of_unread_table()
        {
            if (!read)
                log.remove();
        }
        ozu::change_log& log;
        bool read = false;
    } unread{_log};
    // Before it is read: a table that the engine cannot have written is not taken into memory.
    std::uint64_t file_bytes = 0;
    const std::string path = csw::base::reliable_data_storage::path_of(_fdt_table_file);
    if (csw::base::file::size(path, &file_bytes) == 0 && file_bytes > max_table_bytes + stored_head_bytes) {
        OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " is damaged: its ", file_bytes,
                  " bytes pass the ", max_table_bytes, " that the table may take; no session is restored");
        return false;
    }
    std::string table, minor, major;
    csw::base::read_fault fault = csw::base::read_fault::none;
    switch (csw::base::reliable_data_storage::get_instance().retrieve(_fdt_table_file, table, minor, major,
                                                                      max_table_bytes, &fault)) {
    case csw::base::retrieve_result::missing:
        // A log is begun only after its table was stored: one without it tells of a table that was lost.
        if (!_log.path().empty() && ozu::ozu_utils::fileExists(_log.path()))
            OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file,
                      " is damaged: it is missing while its log of changes is there; no session is restored");
        else
            OZU_INFO(_logger, "FDT table file doesn't exist in RFS");
        return false;
    case csw::base::retrieve_result::corrupt:
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause (an I/O error, no memory) says nothing of the file, which may be sound: it stays as it
            // is, with its log, until the first change reads it again.
            if (!_reading_again)
                OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " cannot be read now (error ",
                          csw::base::file::get_last_error(),
                          "): it is kept, no session is restored, and the first change reads it again");
            _kept_unread = true;
            unread.read = true;
            return false;
        }
        // The storage layer's own line shows only at its debug levels: the table says so itself, once.
        OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file,
                  " is damaged: its MD5 does not match; no session is restored");
        return false;
    case csw::base::retrieve_result::ok:
        break;
    }
    if (major != ozu::persisted::major_version) {
        OZU_ERROR(_logger, "Major version mismatch for fdt table");
        OZU_ERROR(_logger, "Stored major and minor versions in RFS are ", major, " and ", minor);
        OZU_ERROR(_logger, "PRYL database schema major and minor version are ", ozu::persisted::major_version, " and ",
                  ozu::persisted::minor_version);
        OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " is of major version ", major,
                  ": no session is restored, and the next write replaces it");
        return false;
    }

    const std::string md5 = csw::base::reliable_data_storage::compute_md5(table);
    const std::uint64_t table_bytes = table.size();
    csw::base::byte_stream_reader stream(std::move(table));
    const auto damaged = [&](const char* what) {
        OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " is damaged: it is cut short or malformed at ",
                  what, "; ", _sessionMap.size(), " whole sessions before it are restored, the rest dropped");
        return false;
    };
    std::uint32_t handle_counter = 0;
    if (!record_reader(stream).u64(handle_counter))
        return damaged("the handle counter");
    _handle_counter = handle_counter;
    std::uint64_t count = 0;
    if (!record_reader(stream).u64(count))
        return damaged("the session count");
    for (; count > 0; --count) {
        if (!load_session(stream))
            return damaged("a session");
    }
    _stored_bytes = table_bytes;
    unread.read = true;
    bool log_damaged = false;
    const std::vector<std::string> records = _log.read(md5, log_damaged);
    std::size_t replayed = 0;
    while (replayed < records.size() && replay(records[replayed]))
        ++replayed;
    if (replayed < records.size())
        OZU_ERROR(_logger, "The log of changes ", _log.path(), " is damaged: its record ", replayed,
                  " does not read; it and the ", records.size() - replayed - 1, " after it are dropped");
    if (records.empty() && !log_damaged) {
        _log.restart(md5);
        stored_as_read();
        return true;
    }
    // The replayed table is written whole, and the log begins anew after it; a read again writes it with this life's.
    // While it cannot be written, the log that it was read with takes the changes after its records, when every one
    // of them applied.
    if (_reading_again) {
        if (replayed == records.size())
            _log.resume();
        return true;
    }
    _rewriting_loaded = true;
    if (!store_whole()) {
        // The table on file, and the records of its log that were replayed, hold what was read. A log with a record
        // that did not replay takes nothing past it, but those replayed before it reach the device all the same.
        if (replayed == records.size())
            _log.resume_after_failed_write();
        else
            _log.sync_after_failed_write();
        stored_as_read();
    }
    _rewriting_loaded = false;
    return true;
}

void FDSyncEngineImpl::stored_as_read()
{
    std::string bytes;
    for (auto& [key, session] : _sessionMap) {
        for (const entry_ptr& entry : session._fd_entry_list) {
            measure_entry(_logger, session._fd_entry_list, *entry, bytes);
            session._fd_entry_list.in_part(*entry, true);
        }
        stored_as_is(session, session._persist);
    }
}

bool FDSyncEngineImpl::take_back_kept_table()
{
    // Read as a start reads it, with this life's sessions set aside: they win over stored ones of their key.
    auto own_sessions = std::exchange(_sessionMap, {});
    auto own_expiries = std::exchange(_expiries, {});
    auto own_by_handle = std::exchange(_sessions_by_handle, {});
    auto own_inactive = std::exchange(_inactive_sessions, {});
    const std::uint32_t own_counter = _handle_counter;
    _kept_unread = false;
    _reading_again = true;
    load();
    _reading_again = false;
    auto stored = std::exchange(_sessionMap, std::move(own_sessions));
    _expiries = std::move(own_expiries);
    _sessions_by_handle = std::move(own_by_handle);
    _inactive_sessions = std::move(own_inactive);
    if (_kept_unread) {
        _handle_counter = own_counter;
        if (!std::exchange(_told_still_unread, true))
            OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " still cannot be read (error ",
                      csw::base::file::get_last_error(),
                      "): it stays as it is, unwritten, and each change reads it again");
        return false;
    }
    // No handle that either life gave is given again. The stored entries of handles above those that this life gave
    // are older than this life's all the same.
    if (_handle_counter > own_counter && !_given_unread.empty())
        _ages.read_late(_given_unread, _handle_counter);
    _handle_counter = std::max(own_counter, _handle_counter);
    std::size_t taken = 0;
    std::size_t dropped = 0;
    for (auto& [key, session] : stored) {
        if (_sessionMap.count(key) != 0)
            continue;
        dropped += drop_given_handles(session);
        restore_session(std::move(session));
        ++taken;
    }
    if (dropped != 0)
        OZU_WARN(_logger, "The stored FDT table ", _fdt_table_file, " reads now: ", dropped,
                 " of its entries are dropped, their handles given to files of this life;",
                 " an FDT that names their files again gives them new ones");
    if (_on_taken_back)
        std::exchange(_on_taken_back, {})();
    _given_unread.clear();
    // As after a start, the stored sessions that no monitor claims go after the delay.
    if (taken != 0 && !_cleanup_timer.is_running())
        schedule_cleanup_timer();
    if (!stored.empty())
        OZU_INFO(_logger, "The stored FDT table ", _fdt_table_file, " reads now: ", taken, " of its ", stored.size(),
                 " sessions are restored beside this life's");
    return true;
}

void FDSyncEngineImpl::note_given_handle(std::uint32_t handle)
{
    if (!_kept_unread)
        return;
    if (!_given_unread.empty() && _given_unread.back().second + 1 == handle)
        _given_unread.back().second = handle;
    else
        _given_unread.emplace_back(handle, handle);
}

bool FDSyncEngineImpl::given_unread(std::uint32_t handle) const
{
    return std::any_of(_given_unread.begin(), _given_unread.end(),
                       [handle](const auto& span) { return span.first <= handle && handle <= span.second; });
}

std::size_t FDSyncEngineImpl::drop_given_handles(session_data& session) const
{
    // A read session is held by its list and its two maps alone, and nothing of this life names its entries yet.
    std::size_t dropped = 0;
    for (auto entry = session._fd_entry_list.begin(); entry != session._fd_entry_list.end();) {
        const entry_ptr& held = *entry;
        if (!given_unread(held->_elid._handle)) {
            ++entry;
            continue;
        }
        if (const auto named = session._location_map.find(held->_location);
            named != session._location_map.end() && named->second == held)
            session._location_map.erase(named);
        if (const auto named = session._element_map.find(held->_elid._handle);
            named != session._element_map.end() && named->second == held) {
            session._element_map.erase(named);
            session._whole_for.erase(held->_elid._handle);
        }
        entry = session._fd_entry_list.erase(entry);
        ++dropped;
    }
    return dropped;
}

bool FDSyncEngineImpl::replay(const std::string& record)
{
    // Read whole, and checked against the sessions that it changes, before it is taken in, so that a record that does
    // not read changes nothing.
    csw::base::byte_stream_reader stream(record);
    std::uint64_t version = 0;
    std::uint32_t handle_counter = 0;
    std::uint64_t count = 0;
    if (!record_reader(stream)
             .u64(version)
             .require(version == change_record_version || version == whole_sessions_record_version)
             .u64(handle_counter)
             .u64(count)
             .require(count <= stream.remaining()))
        return false;
    std::vector<session_data> stored;
    for (; count > 0; --count) {
        std::uint64_t entry_bytes = 0;
        if (!read_session(stream, stored.emplace_back(), entry_bytes) || entry_bytes > max_session_table_bytes)
            return false;
    }
    std::vector<session_changes> changed;
    if (version == change_record_version) {
        if (!record_reader(stream).u64(count).require(count <= stream.remaining()))
            return false;
        for (; count > 0; --count) {
            if (!read_changes(stream, changed.emplace_back()))
                return false;
        }
        std::set<session_id> whole_keys;
        for (const session_data& session : stored)
            whole_keys.insert(session._key);
        std::set<session_id> changed_keys;
        for (const session_changes& changes : changed) {
            if (whole_keys.count(changes.key) != 0 || !changed_keys.insert(changes.key).second ||
                !changes_apply(changes))
                return false;
        }
    }
    std::uint64_t gone_count = 0;
    if (!record_reader(stream).u64(gone_count) || gone_count > stream.remaining())
        return false;
    std::vector<session_id> gone;
    for (; gone_count > 0; --gone_count) {
        session_id& key = gone.emplace_back();
        if (!record_reader(stream).record(key.address).u64(key.tsi))
            return false;
    }
    if (stream.remaining() != 0)
        return false;
    _handle_counter = std::max(_handle_counter, handle_counter);
    for (session_data& session : stored)
        restore_session(std::move(session));
    for (const session_changes& changes : changed)
        apply_changes(changes);
    for (const session_id& key : gone) {
        if (const auto found = _sessionMap.find(key); found != _sessionMap.end())
            erase_session(found);
    }
    return true;
}

bool FDSyncEngineImpl::read_changes(csw::base::byte_stream_reader& stream, session_changes& changes)
{
    std::uint64_t count = 0;
    if (!record_reader(stream)
             .record(changes.key.address)
             .u64(changes.key.tsi)
             .u64(changes.mount)
             .require(changes.mount <= csw::base::file::MOUNT_DESCRIPTOR)
             .u64(count)
             .require(count <= stream.remaining()))
        return false;
    for (; count > 0; --count) {
        std::uint64_t size = 0;
        std::string& location = changes.left.emplace_back();
        if (!record_reader(stream)
                 .u64(size)
                 .require(size <= max_uri_bytes)
                 .bytes(location, static_cast<std::uint32_t>(size)))
            return false;
    }
    for (entry_list* entries : {&changes.in_place, &changes.joined}) {
        if (!record_reader(stream).u64(count).require(count <= stream.remaining()))
            return false;
        for (; count > 0; --count) {
            const auto entry = std::make_shared<fd_entry>();
            if (!read_entry(_logger, stream, *entry))
                return false;
            entry->_restored = true;
            entries->push_back(entry);
        }
    }
    return true;
}

bool FDSyncEngineImpl::changes_apply(const session_changes& changes) const
{
    // As the engine writes them: of a session that the table or a record before holds, the locations that left and
    // those changed in place are in its table, each named once, and what joins is not named twice.
    const auto found = _sessionMap.find(changes.key);
    if (found == _sessionMap.end())
        return false;
    const session_data& session = found->second;
    const auto in_table = [&](const std::string& location) -> const fd_entry* {
        const auto named = session._location_map.find(location);
        return named != session._location_map.end() && session._fd_entry_list.contains(named->second)
                   ? named->second.get()
                   : nullptr;
    };
    std::set<std::string_view> left;
    for (const std::string& location : changes.left) {
        if (in_table(location) == nullptr || !left.insert(location).second)
            return false;
    }
    std::set<std::string_view> named;
    for (const entry_ptr& entry : changes.in_place) {
        const fd_entry* const held = in_table(entry->_location);
        if (held == nullptr || held->_elid._handle != entry->_elid._handle || left.count(entry->_location) != 0 ||
            !named.insert(entry->_location).second)
            return false;
    }
    for (const entry_ptr& entry : changes.joined) {
        const bool held = in_table(entry->_location) != nullptr && left.count(entry->_location) == 0;
        if (held || !named.insert(entry->_location).second)
            return false;
    }
    return true;
}

void FDSyncEngineImpl::apply_changes(const session_changes& changes)
{
    session_data& session = _sessionMap.at(changes.key);
    session._mount = changes.mount;
    for (const std::string& location : changes.left) {
        const entry_ptr entry = session._location_map.at(location);
        session._location_map.erase(location);
        unindex_entry(session, *entry);
        if (const auto named = session._element_map.find(entry->_elid._handle);
            named != session._element_map.end() && named->second == entry) {
            session._element_map.erase(named);
            session._whole_for.erase(entry->_elid._handle);
        }
        session._fd_entry_list.erase(entry);
    }
    for (const entry_ptr& entry : changes.in_place) {
        const entry_ptr old = session._location_map.at(entry->_location);
        unindex_entry(session, *old);
        session._fd_entry_list.replace(old, entry);
        session._location_map[entry->_location] = entry;
        session._element_map[entry->_elid._handle] = entry;
        index_entry(session, *entry);
    }
    for (const entry_ptr& entry : changes.joined) {
        // As a read of the table: the first entry of a handle holds.
        if (session._element_map.count(entry->_elid._handle) != 0)
            continue;
        session._fd_entry_list.push_back(entry);
        session._location_map[entry->_location] = entry;
        session._element_map[entry->_elid._handle] = entry;
        index_entry(session, *entry);
    }
}

bool FDSyncEngineImpl::load_session(csw::base::byte_stream_reader& stream)
{
    session_data session;
    std::uint64_t entry_bytes = 0;
    if (!read_session(stream, session, entry_bytes))
        return false;
    if (entry_bytes > max_session_table_bytes) {
        // No write of the engine's stores it: the session goes alone, and the table reads on after it.
        OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file, " is damaged: the entries of session ",
                  session._key, " take ", entry_bytes, " bytes, past the ", max_session_table_bytes,
                  " that a session's part may take; it is dropped, and the sessions after it are read");
        return true;
    }
    // The first of a key that a table names twice holds.
    if (_sessionMap.count(session._key) == 0)
        restore_session(std::move(session));
    return true;
}

bool FDSyncEngineImpl::read_session(csw::base::byte_stream_reader& stream, session_data& session,
                                    std::uint64_t& entry_bytes)
{
    session_id key;
    if (!record_reader(stream).record(key.address).u64(key.tsi)) {
        OZU_DEBUG(_logger, "Error while unpacking session_id");
        return false;
    }
    session._key = key;
    // The writer bounds a session's entries by their bytes, not by their count, which may pass what FDT processing
    // keeps (a session read so, and written again): each entry takes some bytes, so the count is within those left.
    std::uint64_t entries = 0;
    if (!record_reader(stream).u64(entries).require(entries <= stream.remaining())) {
        OZU_DEBUG(_logger, "Error while unpacking size of _fd_entry_list");
        return false;
    }
    const std::uint64_t first_entry = stream.remaining();
    std::uint64_t named_twice = 0;
    for (; entries > 0; --entries) {
        const auto entry = std::make_shared<fd_entry>();
        if (!read_entry(_logger, stream, *entry)) {
            OZU_DEBUG(_logger, "Error while unpacking fd_entry");
            return false;
        }
        // Past the bound, the entries are read to find the session's end, and kept no more.
        entry_bytes = first_entry - stream.remaining();
        if (entry_bytes > max_session_table_bytes) {
            session._fd_entry_list.clear();
            session._location_map.clear();
            session._element_map.clear();
            session._whole_for.clear();
            continue;
        }
        // Only a damaged or replaced table names a location or a handle twice in one session: the first holds, as
        // the first of a session's key does, so that the table and its indexes name the same entries.
        if (session._location_map.count(entry->_location) != 0 ||
            session._element_map.count(entry->_elid._handle) != 0) {
            ++named_twice;
            continue;
        }
        entry->_restored = true;
        session._fd_entry_list.push_back(entry);
        session._location_map[entry->_location] = entry;
        session._element_map[entry->_elid._handle] = entry;
    }
    // The mount names the storage whose scratch subdirectory goes with the session: none but a mount type will do.
    if (!record_reader(stream).u64(session._mount).require(session._mount <= csw::base::file::MOUNT_DESCRIPTOR)) {
        OZU_DEBUG(_logger, "Error while unpacking _mount");
        return false;
    }
    if (named_twice != 0 && entry_bytes <= max_session_table_bytes)
        OZU_ERROR(_logger, "The stored FDT table ", _fdt_table_file,
                  " names a file or a handle twice in one session: ", named_twice, " later entries of it are dropped");
    // It was persisted when it was written, and stays in the table until it is claimed or cleaned up.
    session._persist = true;
    session._session_state = session_state::INACTIVE;
    return true;
}

void FDSyncEngineImpl::restore_session(session_data session)
{
    if (const auto found = _sessionMap.find(session._key); found != _sessionMap.end())
        erase_session(found);
    const auto [stored, added] = _sessionMap.emplace(session._key, std::move(session));
    for (const auto& [handle, entry] : stored->second._element_map)
        index_entry(stored->second, *entry);
    if (stored->second._session_state == session_state::INACTIVE)
        _inactive_sessions.insert(stored->first);
}

} // namespace fdc::se

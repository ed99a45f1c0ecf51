#include "foundation/common/utils/change_log.h"

#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/error.h"

#include <algorithm>
#include <utility>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::reliable_data_storage;

/// A record's length and the 32 hexadecimal digits of its MD5 before its bytes.
constexpr std::size_t frame_head_bytes = sizeof(std::uint32_t) + 32;
/// The logs lie apart from the reliable storage's items, whose every file is checked whole: a log cut between two
/// records is a log of fewer changes, not a damaged one.
constexpr char logs_folder[] = "reliable_data_storage.changes/";
/// The cause of a failed read that may last, as a bad sector under the log: a second start in a row that finds it drops
/// the log. The others (no descriptor or memory free, an interrupted or refused-for-now call) pass.
constexpr std::uint32_t lasting_error = VKOSAL_EIO;
/// Beside a log that a start could not read for `lasting_error`: the cause's number, for the start after it.
constexpr char unread_tail[] = ".unread";
constexpr std::uint64_t unread_mark_bytes = 16;
/// Where a log dropped unread is moved, replacing one moved there before.
constexpr char aside_tail[] = ".aside";

/// What a look finds of a file that is not as it was left: how it differs, as a log line says it.
std::string how_it_differs(const file::file_state& found, const file::file_state& left, std::uint64_t bytes)
{
    using kind = file::file_state::kind;
    if (found.what == kind::none)
        return "is missing";
    if (found.what == kind::other)
        return "is no longer a regular file";
    if (!found.same_file(left))
        return "was replaced by another file";
    if (found.size != bytes)
        return csw::base::concat("holds ", found.size, " bytes, not the ", bytes, " written");
    return "was written to";
}

} // namespace

change_log::change_log(const csw::logging::logger_iface* logger) : _logger(logger) {}

std::string change_log::folder()
{
    return file::map_path(logs_folder, file::MOUNT_INTERNAL);
}

std::string_view change_log::table_of(std::string_view file_name)
{
    constexpr std::string_view log_tail = ".log";
    for (const std::string_view beside : {std::string_view(unread_tail), std::string_view(aside_tail)}) {
        if (file_name.size() > beside.size() && file_name.substr(file_name.size() - beside.size()) == beside) {
            file_name.remove_suffix(beside.size());
            break;
        }
    }
    if (file_name.size() <= log_tail.size() || file_name.substr(file_name.size() - log_tail.size()) != log_tail)
        return {};
    file_name.remove_suffix(log_tail.size());
    return file_name;
}

void change_log::set_table_name(const std::string& name)
{
    // A name that the reliable storage refuses names no log either.
    const bool refused = reliable_data_storage::path_of(name).empty();
    _table = name;
    _table_path = refused ? std::string() : reliable_data_storage::path_of(name);
    _path = refused ? std::string() : file::map_path(logs_folder + name + ".log", file::MOUNT_INTERNAL);
    _table_seen = {};
    _log_seen = {};
    _open = false;
    _bytes = 0;
    _read_whole = 0;
    _read_kept = false;
    _kept = false;
}

std::string change_log::frame(std::string_view record)
{
    std::string framed;
    framed.reserve(frame_head_bytes + record.size());
    csw::base::record_writer(framed).u32(record.size()).bytes(reliable_data_storage::compute_md5(record)).bytes(record);
    return framed;
}

bool change_log::has_room(std::size_t bytes, std::uint64_t table_bytes, std::uint64_t least) const
{
    const std::uint64_t after = _bytes + frame_head_bytes + bytes;
    return _open && after <= std::max(table_bytes, least) && after <= most_bytes;
}

bool change_log::has_room_while_failing(std::size_t bytes) const
{
    return _open && _bytes + frame_head_bytes + bytes <= most_bytes;
}

void change_log::whole_write_failed()
{
    if (!table_unchanged())
        _open = false;
}

bool change_log::append(std::string_view record)
{
    if (!_open)
        return false;
    // The table or the log removed, replaced or written to from outside: a record appended now would follow no
    // stored table, or be dropped with a log begun again without its head.
    if (const std::string changed = changed_outside(); !changed.empty()) {
        OZU_ERROR(_logger, changed);
        _open = false;
        return false;
    }
    const std::string framed = frame(record);
    ++_appends;
    _bytes_written += framed.size();
    // A link that took the place of the log's folder, or of one that holds it, since the log began and that leads out
    // of the storage is moved aside, so that the append finds no folder and fails rather than write where it leads.
    const std::string folder = _path.substr(0, _path.rfind('/'));
    if (!file::clear_folder_places(folder, file::map_path("", file::MOUNT_INTERNAL)) ||
        file::append_to_existing_file(_path, framed) != 0) {
        // What may have reached the file is dropped as a cut record at the next start; the next change stores the
        // table whole and begins the log anew.
        OZU_ERROR(_logger, "The log of changes ", _path, " could not be appended (error ", file::get_last_error(),
                  "): the next change stores its table whole");
        _open = false;
        return false;
    }
    _bytes += framed.size();
    // The look after the append also makes the times of a write that follows it fine-grained, so that one in place
    // at the same size is told at the next append, as the table's is.
    _log_seen = file::look_at(_path);
    return true;
}

std::string change_log::changed_outside() const
{
    const file::file_state table = file::look_at(_table_path);
    if (table != _table_seen)
        return csw::base::concat("The stored table ", _table, " ", how_it_differs(table, _table_seen, _table_seen.size),
                                 " since its last whole write: the change is stored with the table whole");
    const file::file_state log = file::look_at(_path);
    if (log == _log_seen && log.size == _bytes)
        return {};
    return csw::base::concat("The log of changes ", _path, " ", how_it_differs(log, _log_seen, _bytes),
                             " since it was begun: the change is stored with its table ", _table, " whole");
}

bool change_log::table_unchanged() const
{
    return _open && file::look_at(_table_path) == _table_seen;
}

void change_log::look_at_places()
{
    _table_seen = file::look_at(_table_path);
    _log_seen = file::look_at(_path);
}

bool change_log::restart(const std::string& table_md5)
{
    _open = false;
    _bytes = 0;
    _read_whole = 0;
    _read_kept = false;
    if (_path.empty() || held())
        return false;
    // The new log is written aside, made durable and renamed over the old one, so that a stop or a power loss leaves
    // one or the other whole.
    // A log begun beside no stored table would follow nothing: a start names such a log as the sign of a lost table.
    if (file::look_at(_table_path).what != file::file_state::kind::regular) {
        OZU_ERROR(_logger, "The log of changes ", _path, " is not begun: no table ", _table,
                  " is stored in its place; changes store it whole");
        file::remove(_path);
        return false;
    }
    const std::string framed = frame(table_md5);
    const std::string draft = _path + ".new";
    _bytes_written += framed.size();
    // What took the place of the log, its draft or their folders is moved aside first, or no log could begin again.
    std::string folder;
    const bool drafted = file::prepare_folders_of(_path, file::map_path("", file::MOUNT_INTERNAL), folder) &&
                         file::clear_place(draft, file::place_kind::file) &&
                         file::clear_place(_path, file::place_kind::file) &&
                         file::write_whole_file_synced(draft, framed) == 0;
    if (!drafted || file::rename(draft, _path) != 0) {
        OZU_ERROR(_logger, "The log of changes ", _path, " could not be begun (error ", file::get_last_error(),
                  "): changes store its table whole");
        file::remove(draft);
        file::remove(_path);
        return false;
    }
    // The old log may still stand after a power loss; it follows the table before this one, and is passed over.
    if (file::sync_folder(folder) != 0)
        OZU_ERROR(_logger, "The log of changes ", _path, " could not be synced to the device (error ",
                  file::get_last_error(), "): a power loss may bring back the log before it");
    _open = true;
    _bytes = framed.size();
    look_at_places();
    return true;
}

void change_log::remove()
{
    _open = false;
    _bytes = 0;
    _read_whole = 0;
    _read_kept = false;
    if (!_path.empty() && !held() && file::clear_place(_path, file::place_kind::file) && ozu_utils::fileExists(_path))
        file::remove(_path);
}

std::vector<std::string> change_log::read(const std::string& table_md5, bool& damaged)
{
    damaged = false;
    _read_whole = 0;
    _read_kept = false;
    _sync_told = false;
    _table_at_read = file::look_at(_table_path);
    std::vector<std::string> records;
    std::string content;
    if (_path.empty())
        return records;
    if (!ozu_utils::fileExists(_path)) {
        settle_unread_mark();
        return records;
    }
    if (file::read_whole_file(_path, content, most_bytes) != 0) {
        // A cause that can pass, judged as the storage judges its items, says nothing of the log, whose records a later
        // start replays: it stays, and so does its table, whose whole write would leave them behind. An I/O error
        // that the start before found too lasts, as a bad sector under the log does: the log is then damage, or its
        // table would be held at every start for ever.
        if (const std::uint32_t error = file::get_last_error();
            reliable_data_storage::fault_of(error) == csw::base::read_fault::unreadable) {
            if (found_unread_before(error)) {
                damaged = true;
                OZU_ERROR(_logger, "The log of changes ", _path, " still cannot be read (error ", error,
                          "), as at the start before: it is dropped as damaged and moved to ", _path, aside_tail,
                          ", and its table ", _table, " is stored again");
                move_aside();
                return records;
            }
            OZU_ERROR(_logger, "The log of changes ", _path, " cannot be read now (error ", error,
                      "): it is kept for a later start, and its table ", _table, " is not stored whole in this life",
                      error == lasting_error ? "; a start that finds it so again drops it" : "");
            _kept = true;
            reliable_data_storage::get_instance().hold(_table);
            return records;
        }
        damaged = true;
        OZU_ERROR(_logger, "The log of changes ", _path, " cannot be read, or passes its bound: it is dropped");
        // Such as a folder in its place, which would stay there.
        file::clear_place(_path, file::place_kind::file);
        return records;
    }
    settle_unread_mark();
    csw::base::byte_stream_reader stream(std::move(content));
    bool head = true;
    bool follows = true;
    std::size_t passed_over = 0;
    while (stream.remaining() != 0) {
        const std::uint64_t start = stream.position;
        csw::base::record_reader reader(stream);
        std::uint32_t length = 0;
        std::string md5;
        std::string record;
        const bool framed =
            !!reader.u32(length).bytes(md5, 32).require(length <= stream.remaining()).bytes(record, length);
        if (!framed || reliable_data_storage::compute_md5(record) != md5) {
            if (!follows)
                break;
            damaged = true;
            _read_kept = !records.empty();
            OZU_ERROR(_logger, "The log of changes ", _path, " is damaged: its record at byte ", start,
                      " and what follows are dropped, ", records.size(), " records are kept");
            return records;
        }
        if (head) {
            head = false;
            follows = record == table_md5;
            continue;
        }
        if (follows)
            records.push_back(std::move(record));
        else
            ++passed_over;
    }
    if (!follows)
        set_aside(passed_over);
    else if (!head)
        _read_whole = stream.position;
    return records;
}

bool change_log::found_unread_before(std::uint32_t error)
{
    // A second read in one life is no second start: the first of this life holds the table already.
    if (error != lasting_error || reliable_data_storage::get_instance().is_held(_table))
        return false;
    const std::string mark = _path + unread_tail;
    std::string found;
    if (file::read_whole_file(mark, found, unread_mark_bytes) == 0 && found == std::to_string(error)) {
        file::remove(mark);
        return true;
    }
    // A mark that cannot be written costs this start nothing: the next finds the log kept once more.
    file::write_whole_file_synced(mark, std::to_string(error));
    return false;
}

void change_log::settle_unread_mark()
{
    // A log read, or gone, ends the run of starts that could not read it.
    if (const std::string mark = _path + unread_tail; ozu_utils::fileExists(mark))
        file::remove(mark);
}

void change_log::move_aside()
{
    // Its bytes stay for whoever can still read them; the place is free for the log begun after the whole write.
    if (file::rename(_path, _path + aside_tail) != 0)
        file::remove(_path);
}

bool change_log::held() const
{
    // Another log of the same table, or this one named again, keeps it too.
    return _kept || reliable_data_storage::get_instance().is_held(_table);
}

bool change_log::resume()
{
    _read_kept = false;
    // A table written whole since the read (one renamed into place whose folder could not be synced) is not the one
    // that the log's head names: records appended now would be dropped with the log at the next start. A link in the
    // log's place is no log of the storage, whatever it led the read to: the table is written whole, and the log
    // begins anew in its place, the link moved aside.
    if (_read_whole == 0 || _path.empty() || file::look_at(_table_path) != _table_at_read ||
        file::look_at(_path).what != file::file_state::kind::regular) {
        _read_whole = 0;
        return false;
    }
    _open = true;
    _bytes = std::exchange(_read_whole, 0);
    look_at_places();
    return true;
}

bool change_log::resume_within(std::uint64_t table_bytes, std::uint64_t least)
{
    if (_read_whole == 0 || _read_whole > std::max(table_bytes, least) || _read_whole > most_bytes)
        return false;
    return resume_synced();
}

bool change_log::resume_synced()
{
    if (_read_whole == 0 && !_read_kept)
        return false;
    // The records that the read found may not have reached the device, as an append is not synced: once its owner
    // acts on them, a power loss must not take them back. Those kept before a damaged record are synced too, though
    // the log does not go on past the damage. What is no regular file is moved aside as the log begins anew after the
    // whole write, with its own line.
    if (!sync_read("its table is stored whole"))
        return false;
    return resume();
}

bool change_log::resume_after_failed_write()
{
    if (_read_whole == 0 && !_read_kept)
        return false;
    // What is no regular file is not gone on with: `resume` refuses it.
    sync_read("a power loss may take back the changes that it holds");
    return resume();
}

void change_log::sync_after_failed_write()
{
    if (_read_whole == 0 && !_read_kept)
        return;
    sync_read("a power loss may take back the changes that it holds");
    _read_whole = 0;
    _read_kept = false;
}

bool change_log::sync_read(std::string_view outcome)
{
    bool other_kind = false;
    const csw::base::scoped_file opened(file::open_regular(_path, false, other_kind));
    if (opened && file::sync(opened) == 0)
        return true;
    // A log that cannot be opened (no descriptor left, say) is no more on the device than one whose sync fails. An
    // owner that tries again after one failure, as after its whole write failed too, is told once for the read.
    if (!other_kind && !std::exchange(_sync_told, true))
        OZU_ERROR(_logger, "The log of changes ", _path, " could not be synced to the device (error ",
                  file::get_last_error(), "): ", outcome);
    return false;
}

void change_log::set_aside(std::size_t records)
{
    // A stop between the table's whole write and the log's new beginning leaves the log of the table before it, whose
    // changes the table holds. So does a table put back from an older copy, or a table's write lost where the log's
    // was not, whose changes are lost: nothing here tells one from the other. The log goes, so that this is told once;
    // one that holds no record drops nothing, and goes without a line.
    if (records != 0)
        OZU_ERROR(_logger, "The log of changes ", _path, " follows another whole write of the stored table ", _table,
                  " than the one stored: it is dropped with its ", records,
                  " records, which the table holds unless it is older than the log");
    if (file::clear_place(_path, file::place_kind::file))
        file::remove(_path);
}

} // namespace ozu

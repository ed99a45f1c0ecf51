#pragma once

#include "foundation/common/csw/file_state.h"
#include "foundation/common/csw/logging/logger.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozu {

/// The changes made to a stored table since it was last stored whole, appended to a file of their own beside it, so
/// that a change costs what it changes and not the whole table. The table's owner stores the table whole again (and
/// starts the log anew) once the log has grown past the table, or past its own bound.
///
/// The log is the table's name with ".log" after it, below "reliable_data_storage.changes/" of the internal storage,
/// apart from the reliable storage's own items. It begins with the MD5 of the
/// stored table's data that it follows: a log left from before the last whole write (a stop between the write and the
/// log's new beginning) follows another table, and is passed over and removed, with one ERROR line that names the log,
/// the table and the records set aside. So is a log newer than its table (an older table put back), whose changes are
/// then lost: the two cannot be told apart; one that holds no record goes without a line. A whole write and the log's
/// new beginning reach the device before the next step (a whole write that cannot be synced fails, and the log is not
/// begun after it), so that a power loss never leaves a table older than its log. An append is not synced: it outlives
/// a crash of the process, and a power loss may cut the log's tail, which is dropped as a damaged record; a start that
/// goes on with the log it read instead of storing its table whole syncs the log first (`resume_synced`), so that no
/// power loss after it takes back what the start replayed and acted upon. Each record
/// is framed by its length and the MD5 of its bytes; a record cut short or damaged, and all after it, are dropped, with
/// one ERROR line naming the file.
///
/// The table and the log are looked at as the log begins or goes on after a read, and again before each append
/// (`file::look_at`, two looks and no read): a table removed, replaced, cut, grown or written to since, or a log
/// removed, replaced, cut or grown by another, fails the append with one ERROR line naming the table and what was
/// found, so that the owner stores the table whole and the log begins anew after it. The log is appended to only
/// while it is there (no append begins one without its head). A change in place that keeps a file's size, device,
/// inode and times is not seen there: a start finds it by the MD5s.
///
/// Not locked: its owner's lock keeps it.
class change_log
{
public:
    /// The most that a log may hold: past it, a whole write is due.
    static constexpr std::uint64_t most_bytes = std::uint64_t{16} << 20;

    explicit change_log(const csw::logging::logger_iface* logger);

    /// The folder of every table's log: what empties the reliable storage empties it too.
    static std::string folder();
    /// The name of the file in the logs' folder that `file_name` is the log of, or the note or the copy set aside that
    /// lies beside such a log (see `read`); empty for any other file, such as the draft of a log begun anew.
    static std::string_view table_of(std::string_view file_name);

    /// The reliable storage's name of the table; the log's own is that with ".log".
    void set_table_name(const std::string& name);
    const std::string& path() const { return _path; }

    /// Whether a record of `bytes` may be appended now: the log has been started after the stored table, and stays
    /// within the table's size, or `least` while the table is smaller, and within `most_bytes`, the log's own bound.
    /// How near the table stands to its own bound does not matter: a whole write is due once the log has outgrown the
    /// table, so that the table's write is paid for by at least as many bytes of changes, and a change costs a few
    /// times its own bytes at any size of the table. The table that a start replays may then pass the bound of its
    /// whole write; that write leaves out what the table leaves out in its life.
    bool has_room(std::size_t bytes, std::uint64_t table_bytes, std::uint64_t least) const;
    /// Appends one record. False when it failed: the log is closed, and the change and those after it store the table
    /// whole. A link that took the place of the log's folder, or of one that holds it, and leads out of the internal
    /// root is moved aside first (`file::clear_folder_places`, a look at each folder's place), and the append fails
    /// then; so does a table or a log changed from outside since the log began (a look at each).
    bool append(std::string_view record);

    /// After the table has been stored whole with data of this MD5: the old log goes, and a new one follows it, on the
    /// device before this returns (a sync of the log and of its folder, some milliseconds).
    /// What has taken the place of the log, of its draft or of their folders and is of another kind is moved aside
    /// first, as `file::clear_place` does. False when the new log could not be written, or when no table is stored
    /// in its place: changes then store the table whole, as before.
    bool restart(const std::string& table_md5);
    /// The log goes, and changes store the table whole until `restart`.
    void remove();
    /// The log stays as it is, with the table it follows, and changes store the table whole until `restart`.
    void close() { _open = false; }
    /// After a whole write that failed: the table on file, and the log that follows it, hold what they held, and the
    /// log stays open, so that the changes that the table lacks go on to it (`has_room_while_failing`) until a whole
    /// write succeeds. A table that is no longer as the log found it (one renamed into place whose folder could not
    /// be synced) closes the log, as `close` does.
    void whole_write_failed();
    /// Whether a record of `bytes` may be appended while the whole writes fail: the log is open, and stays within
    /// `most_bytes`, past the table's size, which a whole write that works would begin anew after.
    bool has_room_while_failing(std::size_t bytes) const;

    /// The records of the log that follows the stored table of data with this MD5; empty for none or another's, which
    /// is told in one line and removed. `damaged` tells whether a record was dropped as damaged. A log that cannot be
    /// read now for a cause that can pass (`reliable_data_storage::fault_of`: no descriptor or memory free, an
    /// interrupted or refused-for-now call, an I/O error) is no damage: it is `kept`, with one ERROR line, and none of
    /// it is read. An I/O error lasts when the start before found the same, as on a bad sector under the log: the
    /// second start in a row drops the log as damage, moved to its path with ".aside" after it, with one ERROR line,
    /// so that its table is stored again. A small file beside the log, its path with ".unread" after it, holds the
    /// cause for the start after, and goes at the first read that finds the log readable or gone; a second read in one
    /// life counts for no start. What is no regular file, a log past `most_bytes` and a damaged record are damage.
    std::vector<std::string> read(const std::string& table_md5, bool& damaged);
    /// Whether a `read` kept the log unread, for a later start: for the rest of this life neither `restart` nor
    /// `remove` touch it, and the reliable storage neither stores nor removes its table (`hold`), so that no whole
    /// write leaves its records behind. Its owner keeps its changes in memory.
    bool kept() const { return _kept; }
    /// After a `read` that found the log whole and following the table: later appends go on after its records, as
    /// after `restart`, and nothing is written now. False, the log staying closed, after any other read, or none, or
    /// when the table is no longer as it was at the read (written whole since, whatever that write returned), or when
    /// no regular file stands in the log's place (a link, whatever the read found where it led): `restart` then moves
    /// it aside.
    bool resume();
    /// As `resume`, where the log that the read found whole stays within the room that `has_room` gives it beside a
    /// table of `table_bytes`, and `least`, and its records have reached the device first (one sync of the log, some
    /// milliseconds where they had not yet); else false, the log staying closed, and `resume` may still be called. A
    /// sync that fails costs one ERROR line naming the log.
    bool resume_within(std::uint64_t table_bytes, std::uint64_t least);
    /// As `resume`, once the records that the read found have reached the device (one sync of the log), so that no
    /// power loss takes back what the owner replayed and acts upon; a sync that fails, or a log that cannot be opened
    /// for it, costs one ERROR line naming the log, and false, the log staying closed. For an owner that goes on with
    /// the log it read, not storing its table whole. After a read that found the log damaged, the records kept before
    /// the damage are synced as well, and false: the log does not go on past a damaged record.
    bool resume_synced();
    /// As `resume`, for an owner whose whole write of the table it replayed failed: the records that the read found
    /// (those kept before a damaged record too) are synced to the device first, so that a power loss while the whole
    /// writes fail takes back nothing that the owner replayed and acts upon. A sync that fails, or a log that cannot
    /// be opened for it, costs one ERROR line naming the log, which goes on all the same, as it still outlives a crash
    /// of the process; one line for each read, also after `resume_synced` told of the same failure.
    bool resume_after_failed_write();
    /// For an owner whose whole write of the table it replayed failed and that does not go on with the log: the
    /// records that the last read found (those kept before a damaged record too) are synced to the device, as by
    /// `resume_after_failed_write`, with its line where that fails, and the log stays closed. Nothing is synced twice
    /// for one read.
    void sync_after_failed_write();

    /// Whether the log has begun or gone on after a read, and the table is still as it found it then (one look, no
    /// read): no table removed, replaced, cut, grown or written to since.
    bool table_unchanged() const;

    /// The bytes of the log so far, with its head.
    std::uint64_t bytes() const { return _bytes; }
    /// The records appended since construction, and the bytes that they and the heads wrote, for tests.
    std::size_t appends() const { return _appends; }
    std::uint64_t bytes_written() const { return _bytes_written; }

private:
    static std::string frame(std::string_view record);
    /// Whether the log is kept for a later start, by this log or by another of its table in this life.
    bool held() const;
    /// For a read that failed with the passing cause `error`: whether the start before found the log unreadable for
    /// the same cause, which then lasts; one look and a small read, or a small synced write that notes it for the next.
    bool found_unread_before(std::uint32_t error);
    /// Forgets that a start could not read the log, as it has been read, or is gone. One look.
    void settle_unread_mark();
    /// Moves the log to its place aside, or removes it where it cannot be moved.
    void move_aside();
    /// Tells of a log that follows another table than the stored one, and removes it.
    void set_aside(std::size_t records);
    /// What a look finds changed in the table or the log since the log began or went on, told in one line; empty for
    /// nothing.
    std::string changed_outside() const;
    /// Notes the table and the log as they stand now, which later appends compare with.
    void look_at_places();
    /// Syncs the log that the last read found; false when it could not be opened or synced, told in one line for each
    /// read, which ends with `outcome`. What is no regular file fails without a line.
    bool sync_read(std::string_view outcome);

    const csw::logging::logger_iface* const _logger;
    std::string _table;
    std::string _table_path;
    std::string _path;
    /// The table and the log as the log began or went on; the log's size follows its appends.
    csw::base::file::file_state _table_seen;
    csw::base::file::file_state _log_seen;
    bool _open = false;
    std::uint64_t _bytes = 0;
    /// The bytes of the log that the last `read` found whole and following its table; 0 when it found none such.
    std::uint64_t _read_whole = 0;
    /// Whether the last `read` kept records before a damaged one, which its owner acts upon as on those of a whole log.
    bool _read_kept = false;
    /// Whether a `read` kept the log unread for a later start; not undone in this life.
    bool _kept = false;
    /// Whether a sync after the last `read` has failed and been told.
    bool _sync_told = false;
    /// The table as the last `read` found it, which `resume` requires still.
    csw::base::file::file_state _table_at_read;
    std::size_t _appends = 0;
    std::uint64_t _bytes_written = 0;
};

} // namespace ozu

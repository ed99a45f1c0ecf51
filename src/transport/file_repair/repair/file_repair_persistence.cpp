#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "transport/file_repair/repair/file_repair.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {
namespace {

/// The count of entries, then each element handle and its deadline: 8 bytes each, in host byte order.
constexpr char persistence_file[] = "file_repair_persistence/file_repair.dat";
/// The most files waiting for repair that the table stores, four times what the element table holds.
constexpr std::size_t max_stored_entries = 65536;
/// Read only within room for those, at 16 bytes each.
constexpr std::uint64_t max_table_bytes = 8 + 16 * std::uint64_t{max_stored_entries};
/// The log of changes may grow to the table's size, and to this much while the table is smaller, before the table is
/// written whole again: a change so costs a few times its own bytes over the table's life.
constexpr std::uint64_t least_log_bytes = 64 * 1024;

/// A record of the log of changes: its kind, the element handle, and for a deadline set, the deadline.
enum class change_kind : std::uint8_t
{
    set = 1,
    erased = 2,
};

std::string change_record(change_kind kind, std::int64_t elementId, std::uint64_t deadline)
{
    std::string record;
    csw::base::record_writer writer(record);
    writer.u8(static_cast<std::uint8_t>(kind)).i64(elementId);
    if (kind == change_kind::set)
        writer.u64(deadline);
    return record;
}

/// Applies one record to `deadlines`; false, and nothing applied, when it does not read.
bool apply_change(const std::string& bytes, std::map<std::int64_t, std::uint64_t>& deadlines)
{
    csw::base::byte_stream_reader stream(bytes);
    csw::base::record_reader reader(stream);
    std::uint8_t kind = 0;
    std::int64_t elementId = 0;
    if (!reader.u8(kind).i64(elementId))
        return false;
    if (kind == static_cast<std::uint8_t>(change_kind::erased) && stream.remaining() == 0) {
        deadlines.erase(elementId);
        return true;
    }
    std::uint64_t deadline = 0;
    if (kind != static_cast<std::uint8_t>(change_kind::set) || !reader.u64(deadline) || stream.remaining() != 0)
        return false;
    deadlines[elementId] = deadline;
    return true;
}

} // namespace

void FileRepair::storeDeadlineChange(std::int64_t elementId, std::optional<std::uint64_t> deadline)
{
    // The log may grow to what the whole table would take, past the table's bound too: a whole write, which walks
    // every deadline, is then paid for by as many bytes of changes, and a change costs a few times its own bytes at
    // any size. A start replays the log over the table, and its whole write leaves out what past the bound is due last.
    const std::string record =
        change_record(deadline ? change_kind::set : change_kind::erased, elementId, deadline.value_or(0));
    const std::uint64_t whole =
        std::max(_storedTableBytes, 8 + 16 * static_cast<std::uint64_t>(_mapBackoffTime.size()));
    if (_storedTableBytes != 0 && _deadlinesLog.has_room(record.size(), whole, least_log_bytes) &&
        _deadlinesLog.append(record))
        return;
    // While the whole writes fail, one is tried only now and then, as a whole write costs every deadline; the log still
    // follows the table on file, and the changes go on to it up to its own bound; past that, or without a log, they
    // wait in memory for the next whole write, which a later change, the idle check or the shut-down tries.
    if (_deadlinesPacing.try_now())
        packPersistenceData();
    if (_deadlinesUnstored && !(_deadlinesLog.has_room_while_failing(record.size()) && _deadlinesLog.append(record)))
        _deadlinesLog.close();
}

void FileRepair::packPersistenceData()
{
    // Stored deadlines that this start could not read stay as they are, for the next start: this run's live in memory.
    if (_deadlinesUnread)
        return;
    // A table past its bound is refused whole at the next start: past it, the files whose repair is due last are left
    // out, and are repaired in this run all the same. The entries kept are written in ascending element order, as the
    // file always holds them.
    std::vector<std::pair<std::int64_t, std::uint64_t>> kept(_mapBackoffTime.begin(), _mapBackoffTime.end());
    std::size_t unstored = 0;
    if (kept.size() > max_stored_entries) {
        const auto due_first = [](const auto& left, const auto& right) {
            return std::tie(left.second, left.first) < std::tie(right.second, right.first);
        };
        std::nth_element(kept.begin(), kept.begin() + max_stored_entries, kept.end(), due_first);
        unstored = kept.size() - max_stored_entries;
        kept.resize(max_stored_entries);
        std::sort(kept.begin(), kept.end());
    }
    if (unstored != 0 && _unstoredDeadlines == 0)
        OZU_ERROR(_logger, "The stored repair deadlines ", persistence_file, " leave out the ", unstored,
                  " files whose repair is due last, past the ", max_stored_entries, " that they may hold");
    _unstoredDeadlines = unstored;
    std::string content;
    content.reserve(sizeof(std::int64_t) + 16 * kept.size());
    OZU_DEBUG(_logger, "packing size:", kept.size());
    csw::base::pack_i64(content, static_cast<std::int64_t>(kept.size()));
    for (const auto& [elementId, deadline] : kept) {
        csw::base::pack_i64(content, elementId);
        csw::base::pack_u64(content, deadline);
    }
    ++_deadlineWholeWrites;
    _deadlinesUnstored = !csw::base::reliable_data_storage::get_instance().store(persistence_file, content);
    if (_deadlinesUnstored) {
        // The log stays with the table that it follows, and takes the changes after it; the next change past its
        // room, or the next idle check, stores the table whole.
        _deadlinesLog.whole_write_failed();
        if (!_deadlinesLog.table_unchanged())
            _storedTableBytes = 0;
        _deadlinesPacing.failed(content.size());
        return;
    }
    _deadlinesPacing.succeeded();
    _storedTableBytes =
        _deadlinesLog.restart(csw::base::reliable_data_storage::compute_md5(content)) ? content.size() : 0;
}

std::map<std::int64_t, std::uint64_t> FileRepair::readStoredDeadlines(bool* unreadable) const
{
    change_log log(_logger);
    log.set_table_name(persistence_file);
    return readStoredDeadlines(log, unreadable, nullptr);
}

std::map<std::int64_t, std::uint64_t> FileRepair::readStoredDeadlines(change_log& log, bool* unreadable,
                                                                      std::uint64_t* whole) const
{
    if (whole)
        *whole = 0;
    std::map<std::int64_t, std::uint64_t> deadlines;
    std::string content;
    const std::string path = csw::base::reliable_data_storage::path_of(persistence_file);
    csw::base::read_fault fault = csw::base::read_fault::none;
    csw::base::file::set_last_error(0);
    const auto result =
        csw::base::reliable_data_storage::get_instance().retrieve(persistence_file, content, max_table_bytes, &fault);
    if (unreadable)
        *unreadable = fault == csw::base::read_fault::unreadable;
    switch (result) {
    case csw::base::retrieve_result::ok:
        break;
    case csw::base::retrieve_result::corrupt:
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause says nothing of the file, which may be sound.
            OZU_ERROR(_logger, "The stored repair deadlines ", path, " cannot be read now (error ",
                      csw::base::file::get_last_error(),
                      "): they are kept, unwritten, and none of them is restored in this life");
            return deadlines;
        }
        // The storage layer's own line shows only at its debug levels.
        OZU_ERROR(_logger, "The stored repair deadlines ", path, " are damaged and not used: their MD5 does not match");
        return deadlines;
    default:
        OZU_ERROR(_logger, "file repair persistant file loading failed");
        return deadlines;
    }
    bool cut = false;
    const std::uint64_t table_bytes = content.size();
    const std::vector<std::string> changes = log.read(csw::base::reliable_data_storage::compute_md5(content), cut);
    const auto damaged = [this, &path](const char* field) {
        OZU_ERROR(_logger, "unpack failed for ", field, ": the stored repair deadlines ", path,
                  " are damaged; those read before are kept");
    };
    csw::base::byte_stream_reader reader(std::move(content));
    std::int64_t count = 0;
    if (!csw::base::unpack_i64(reader, count)) {
        damaged("size");
        return deadlines;
    }
    OZU_DEBUG(_logger, "un packing size:", count);
    for (std::int64_t entry = 0; entry < count; ++entry) {
        std::int64_t elementId = 0;
        if (!csw::base::unpack_i64(reader, elementId)) {
            damaged("el_id");
            return deadlines;
        }
        std::uint64_t deadline = 0;
        if (!csw::base::unpack_u64(reader, deadline)) {
            damaged("timervalue");
            return deadlines;
        }
        deadlines[elementId] = deadline;
    }
    // The changes since the table was stored whole follow it in its log. A record that frames well and does not read
    // is a damaged one: it and those after it are dropped, as a cut record is.
    std::size_t applied = 0;
    while (applied < changes.size() && apply_change(changes[applied], deadlines))
        ++applied;
    if (applied < changes.size())
        OZU_ERROR(_logger, "The log of changes ", log.path(), " of the stored repair deadlines is damaged: its record ",
                  applied, " does not read; it and the ", changes.size() - applied - 1, " after it are dropped");
    else if (whole && !cut && reader.remaining() == 0)
        *whole = table_bytes;
    return deadlines;
}

void FileRepair::load_data_from_persistence_file()
{
    OZU_DEBUG(_logger, "file repair::load_data_from_persistence_file()");
    _deadlinesLog.set_table_name(persistence_file);
    _deadlinesUnread = false;
    _deadlinesPacing = {};
    bool unreadable = false;
    std::uint64_t whole = 0;
    for (const auto& [elementId, deadline] : readStoredDeadlines(_deadlinesLog, &unreadable, &whole))
        setBackoffDeadline(elementId, deadline, false);
    // The table and its log stay as they are, and this run's changes live in memory.
    _deadlinesUnread = unreadable;
    if (unreadable)
        return;
    // Stored whole at once, with the log folded in: a later change appends to a log that follows it. While it cannot
    // be, the log that it was read with, when every record of it applied, takes the changes after its records. One cut
    // short, or with a record that does not apply, takes none past it, but the records read before it reach the device
    // all the same, as the deadlines restored from them are acted upon.
    packPersistenceData();
    if (!_deadlinesUnstored)
        return;
    if (whole == 0)
        _deadlinesLog.sync_after_failed_write();
    else if (_deadlinesLog.resume_after_failed_write())
        _storedTableBytes = whole;
}

} // namespace ozu

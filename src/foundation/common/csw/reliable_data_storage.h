#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace csw::base {

enum class retrieve_result
{
    missing = 0,
    ok = 1,
    corrupt = 2 ///< Or unreadable. The file is left as it is.
};

/// Why a read gave `retrieve_result::corrupt`.
enum class read_fault
{
    none = 0,
    damaged = 1,   ///< its bytes: cut to nothing, a checksum or head that does not match, past its bound; or no file
                   ///< stands in its place
    unreadable = 2 ///< a cause that can pass, such as an I/O error or no memory: the file may be sound; a refused
                   ///< right lasts and is damage
};

/// Keeps what must survive a restart: one file an item, below "reliable_data_storage/" of the internal root.
///
/// A file is three lines and then the data. The lines are the MD5 of all that follows, the minor version and the
/// major version. Versions are handed back, not judged.
///
/// A name may hold folders and may begin with "/". One with a ".." segment or a NUL byte names no item and
/// cannot be stored. Any thread may call the storage.
///
/// Whatever has taken the place of an item, of a draft or of their folders and is of another kind (a folder where an
/// item belongs, a file where a folder does, a link that leads out of the internal root) is moved aside by the next
/// store or remove, as `file::clear_place` does. A folder may be a link to another folder below the internal root: it
/// is then that folder, and a remove takes its items and leaves the link.
class reliable_data_storage
{
public:
    static reliable_data_storage& get_instance();

    /// The mapped path of an item or a folder; empty for a name that could leave the storage.
    static std::string path_of(const std::string& name);

    /// Whether the file at `path` is a draft that a store writes beside its item, when the items' folder lies on
    /// another file system than the storage's drafts: no item, but a passing file or a killed life's leftover, which
    /// the storage sweeps. A caller that takes up every file of an items' folder passes over these.
    static bool is_draft(std::string_view path);

    /// What a read of a stored file that failed with `error` says of it. A cause that can pass (an I/O error, no
    /// memory, an interrupted or refused-for-now call, no descriptor free) is `read_fault::unreadable`: the file may
    /// be sound. Any other, a refused right above all, lasts, and is `read_fault::damaged`, so that its owner writes
    /// the file anew.
    static read_fault fault_of(std::uint32_t error);

    /// 32 lower-case hexadecimal digits.
    static std::string compute_md5(std::string_view bytes);

    /// The versions that later stores write, at first "0" and "1". Neither may hold a line feed.
    void set_versions(const std::string& minor_version, const std::string& major_version);

    /// Whether an item stored with `major_version` is of the layout that later stores write. The storage judges no
    /// item itself: a reader that finds another major version drops the item, as one it cannot read.
    bool writes_major(const std::string& major_version);

    /// Replaces the item in one step: after a failure or a crash, the earlier one is still there. A failure is told in
    /// one ERROR line with its cause; the failures of an item after it, until it is stored again, at MED.
    bool store(const std::string& name, std::string_view data);

    /// Hands each piece of an item's data to the file, in order.
    using piece_sink = std::function<void(std::string_view piece)>;
    /// Stores, as `store` does, the data that `write` gives its sink, a piece at a time, so that a large item is
    /// never held whole. Nothing is stored if `write` returns false, and nothing is logged for it then: the writer
    /// tells why it gave up, or finds, once it has given every piece, that the stored item holds them already. Its
    /// draft goes, and the store counts as no failure of the item. Where no draft can be begun, `write` is still
    /// called, with a sink that keeps nothing, so that it may give up then too. It must not throw.
    bool store_pieces(const std::string& name, const std::function<bool(const piece_sink& out)>& write);

    /// The outputs mean something only with `retrieve_result::ok`. `most` is the bound of the item's data: what its
    /// writer can store there, which its format documents. A file past it is `retrieve_result::corrupt`, found so
    /// from its size and with one ERROR line before any of it is read or set aside, so that a damaged or replaced
    /// file costs a reader no more than its bound. The file stays, to be replaced as a damaged one is.
    /// `fault`, when given, tells why an item is `retrieve_result::corrupt`, and is `read_fault::none` otherwise.
    retrieve_result retrieve(const std::string& name, std::string& data, std::string& minor_version,
                             std::string& major_version, std::uint64_t most, read_fault* fault = nullptr) const;
    /// For a caller that does not judge the versions.
    retrieve_result retrieve(const std::string& name, std::string& data, std::uint64_t most,
                             read_fault* fault = nullptr) const;

    /// Reads an item by its mapped path, within `most` bytes of data as `retrieve` does.
    bool read_and_verify(std::string& data, const std::string& path, std::string& minor_version,
                         std::string& major_version, std::uint64_t most, read_fault* fault = nullptr) const;

    /// The most that the checksum and the version lines before an item's data may take: they are read first, and a
    /// file whose data does not begin within them is damaged.
    static constexpr std::uint64_t head_room = 4096;

    /// Whether anything stands in the item's place: its file, or something of another kind (a folder, a FIFO, a
    /// socket), which `retrieve` finds damaged without opening it and `store` or `remove` moves aside. Costs a look at
    /// the path; opens no more than a regular file.
    bool exists(const std::string& name) const;

    /// Removes an item, which must exist, or every item below a folder. Folders themselves stay. What has taken an
    /// item's or a folder's place and is of another kind is moved aside, which frees the place too.
    bool remove(const std::string& name, bool is_folder = false);

    /// Holds an item for the rest of this life: it is neither stored nor removed again, and each store or remove of it
    /// fails at once (`VKOSAL_EBUSY`), the first with a line at MED, the rest without one, as its owner tries again
    /// now and then for the whole life; the end of the hold counts them in one line. For an item whose log of changes
    /// could not be read now, for a passing cause: a whole write would drop the changes that the log holds after it,
    /// which a later start replays. A remove of the folder that holds it is not held.
    void hold(const std::string& name);
    bool is_held(const std::string& name);
    /// Ends every hold, as a new life of the middleware begins in the process: the stores of the life that held them
    /// are gone, and the new ones read their logs again and hold what they still cannot read.
    void end_holds();

private:
    reliable_data_storage() = default;
    /// Whether the item at `path` is held: the store or remove (`what`) fails, told as `hold` says. Under `_mutex`.
    bool refused_as_held(const std::string& path, const char* what);
    /// What `store_pieces` does at the item's mapped path.
    bool store_at(const std::string& path, const std::function<bool(const piece_sink& out)>& write);

    std::mutex _mutex;
    std::string _swept_folder; ///< the drafts folder that has been cleared of leftovers
    std::string _minor_version = "0";
    std::string _major_version = "1";
    std::uint64_t _draft_count = 0;
    bool _drafts_beside = false;          ///< the drafts folder was found on another file system than an item
    std::set<std::string> _swept_beside;  ///< the items' folders cleared of drafts that other lives left beside items
    std::set<std::string> _failing_items; ///< the mapped paths of the items whose last store failed
    /// The mapped paths of the items that `hold` keeps as they are, each with the stores and removes it refused.
    std::map<std::string, std::uint64_t> _held_items;
};

/// Paces the whole writes of a stored table while they fail, as on a disk turned read-only: each change would try one,
/// and so cost everything the table holds. After a failed whole write of `bytes`, the next is tried only once as many
/// changes have come as records of `change_bytes` would fill it (at least one), so that its cost spread over them is
/// that of a change's own record, whatever the table holds; or at the first change once `retry_period` has passed
/// since the last try; and at the table's end. A change that is not tried stays in what the table holds in memory,
/// and the next whole write that succeeds stores it with the rest. The pacing sets no timer: a store that is to take
/// its changes within `retry_period` of a disk that works again, also when no change comes, tries again itself that
/// long after each failed write, on its own loop (`retried_by_timer`, then `owed_at_end`), until one succeeds; no
/// change then tries, so that no caller's thread writes the table whole while the writes fail. Not locked: its owner's
/// lock keeps it.
class whole_write_pacing
{
public:
    /// The bytes of a change's record that the pacing counts each change as, at the least.
    static constexpr std::uint64_t change_bytes = 256;

    /// The longest a change waits for a try while the writes fail: at most one whole write each such time.
    static constexpr std::chrono::seconds retry_period{2};
    /// The longest that a store's own timer waits between two tries while the writes go on failing.
    static constexpr std::chrono::seconds longest_retry_period{60};

    /// How long after the last failed whole write the store's own timer tries again: `retry_period` after the first
    /// failure, twice as long after each one in a row after it, up to `longest_retry_period`; so a disk that stays
    /// read-only costs about one whole write a minute, and one that works again is written within that.
    std::chrono::seconds retry_after() const
    {
        std::chrono::seconds wait = retry_period;
        for (std::uint64_t failure = 1; failure < _failures && wait < longest_retry_period; ++failure)
            wait *= 2;
        return std::min(wait, longest_retry_period);
    }

    /// For a change that would write the table whole: whether to try it now. Always while the writes succeed.
    bool try_now(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
    {
        if (!_failing || _due || (!_timed && (++_since >= _gap || now - _last_try >= retry_period))) {
            _since = 0;
            _due = false;
            return true;
        }
        return false;
    }
    /// After a whole write of `bytes` that failed, tried at `now`.
    void failed(std::uint64_t bytes, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
    {
        _failing = true;
        _timed = false;
        _due = false;
        _since = 0;
        ++_failures;
        _gap = std::max<std::uint64_t>(bytes / change_bytes, 1);
        _last_try = now;
    }
    /// After `failed`: the store tries again itself, by a timer of its loop, `retry_period` later. Until its
    /// `owed_at_end`, no change tries.
    void retried_by_timer() { _timed = _failing; }
    /// The store's timer was stopped before its try, as at its shut-down: changes try again as `try_now` says.
    void timer_stopped() { _timed = false; }
    /// After a whole write that succeeded.
    void succeeded()
    {
        _failing = false;
        _timed = false;
        _due = false;
        _since = 0;
        _failures = 0;
        _gap = 0;
    }
    /// Whether the last whole write failed, so that changes are owed to the file.
    bool owed() const { return _failing; }
    /// At the table's end, or at its own retry: whether its last whole write failed, so that changes are owed to the
    /// file. The next `try_now` then tries.
    bool owed_at_end()
    {
        _due = _failing;
        return _failing;
    }

private:
    bool _failing = false;
    bool _timed = false;         ///< the store's timer tries the next whole write, not a change
    bool _due = false;           ///< the next `try_now` tries
    std::uint64_t _gap = 0;      ///< the changes after a failure that the next try waits for
    std::uint64_t _since = 0;    ///< the changes since the last try
    std::uint64_t _failures = 0; ///< the whole writes that failed in a row
    std::chrono::steady_clock::time_point _last_try{};
};

} // namespace csw::base

#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/locked_map.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/time_value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

struct ddf_file_info;

/// An entry that a cleanup chose, with the expiry it had then. A job erases it only while it still has that expiry: an
/// entry stored again since has a mark of its own and stays for it.
struct chosen_entry
{
    std::string uri;
    std::optional<csw::base::time_spec> expiry; ///< none: erased whatever it holds by then
};

/// A share of a cleanup: the entries chosen by one pass, from `from` on, ten of them a job.
struct deletion
{
    std::shared_ptr<const std::vector<chosen_entry>> entries;
    std::size_t from = 0;
    bool periodic = false; ///< of the periodic cleanup, whose last job decides the next
    bool waiting = false;  ///< an unkept entry had not expired yet
};

/// What the stop-service job removes: the service's entries that had arrived by `stop_time`.
struct cleanup_params
{
    std::uint32_t service_id = 0;
    csw::base::time_spec stop_time{};
};

/// Removes the DASH file store's entries once their time to live (DASHSegmentTTL, extended by the time-shift buffer
/// depth and the segment duration where the entry has a buffer) has run out, and those of a stopped service. Kept
/// entries stay, and so do entries whose file a player holds open, until a periodic run finds them closed. The files go
/// through the gateway's file delivery manager. Each unkept entry is marked by its expiry as it is stored, so that a
/// periodic run looks only at the entries whose time has come (and those that players still hold open), never at
/// every entry held; each job then takes at most ten of them and posts the next at once when more remain, passing over
/// an entry stored again since the run chose it. Each unkept entry is also named under its service as it is stored, so
/// that a stop looks only at the stopped service's entries.
///
/// The unkept entries of a service's time-shift buffer are also bounded in number (`ddf_file_info::tsb_files`, the
/// segments that a player within the depth may still read), counted as entries come and go: each file takes an
/// in-memory block at least, however small, so a flood of small objects costs what their number does. Past the bound,
/// a job takes the oldest through the same erase, which spares files that players hold open; the newest entry stays.
/// The segments that the MPD's patterns name (`ddf_file_info::tsb_segment`) and the service's other files are counted
/// apart, each against the bound, so that other objects of the session never push a segment out before its time. The
/// init, index and switching files that the MPD names come with no bound (`tsb_files` 0), and go with their time.
///
/// Its jobs run on the store's loop; the start and the stop request may come from any thread. The store outlives it.
class dash_storage_manager
{
public:
    static constexpr std::size_t entries_per_job = 10;

    /// Asks the file delivery manager to delete the file of the entry (its element key, location, service and the
    /// store's count of its file, `ddf_file_info::store_sequence`); false when there is no manager.
    using file_deleter = std::function<bool(const ddf_file_info& entry)>;
    using open_test = std::function<bool(const std::string& location)>;
    /// What became of an entry that a job asked to erase.
    enum class erase_outcome
    {
        erased,
        held_open, ///< a player holds its file open; it stays for a later run
        replaced,  ///< stored again since it was checked, or gone; the fresh entry has a mark of its own
    };
    /// Erases the entry of `uri` while it is still the one checked (its generation) and no player holds its file open,
    /// as one step against the stores and the opens.
    using entry_eraser = std::function<erase_outcome(const std::string& uri, const ddf_file_info& checked)>;
    /// Told, outside the manager's locks, of a service whose last unkept entry has just gone.
    using service_emptied = std::function<void(std::uint32_t service)>;

    /// Empties `root`. Ages the entries of `entries`, the map of the store that owns it, and erases them through
    /// `erase`; without it, through the map alone, still only the entry checked. The map takes its entries in the
    /// order of their generations, as the store draws each under the map's lock (`locked_map::set_stamped`).
    dash_storage_manager(csw::base::locked_map<std::string, ddf_file_info>& entries, const std::string& root,
                         csw::base::shared_ptr<csw::base::io_service> loop, std::uint32_t cleanup_interval,
                         std::uint32_t segment_ttl, file_deleter deleter, open_test is_open, entry_eraser erase,
                         service_emptied emptied = nullptr);
    ~dash_storage_manager();

    bool is_cleanup_started() const { return _cleanup_started; }
    /// Arms the timer unless the cleanup runs already.
    void start_cleanup_activity();
    /// Marks an entry that the store has just set, so that a periodic run takes it once its time to live has run out
    /// and a stop of its service finds it; a kept entry is not marked. Any thread; costs a logarithm of the entries
    /// marked.
    void entry_stored(const std::string& uri, const ddf_file_info& info);
    void cleanup_on_stop_service(std::uint32_t service);
    /// The store has erased the entry `info` of `uri` by itself: its mark, its name and its count go with it, unless
    /// `uri` has been stored again since. Costs a logarithm of what is held.
    void entry_erased(const std::string& uri, const ddf_file_info& info);

    /// Forgets each entry and asks the file delivery manager to delete its file, except an entry whose file a player
    /// holds open, which stays for a later periodic run. Always true.
    bool delete_files(const std::vector<std::string>& uris);
    /// How many names of entries the services hold, stale ones included.
    std::size_t named_entries() const;
    /// How many marks of expiry wait: one for each unkept entry, and one for each entry that went with its time.
    std::size_t marked_entries() const;
    /// Whether the service holds names of unkept entries, stale ones included: the last of them going is told.
    bool holds_entries(std::uint32_t service) const;
    /// For tests of a store that races an erase: while set, each drop of an erased entry's mark first calls `hook` on
    /// the erasing thread with the URI, once it has been found not stored again. Set before the jobs run.
    void set_mark_drop_hook(std::function<void(const std::string& uri)> hook) { _mark_drop_hook = std::move(hook); }

    /// The jobs, run on the loop.
    void handle_cleanup();
    void handle_stop_service_cleanup(cleanup_params params);
    void handle_deletion(const deletion& job);
    /// A service's segments (true) or its other files (false), each counted against the service's bound.
    using buffer_key = std::pair<std::uint32_t, bool>;
    /// Erases the buffer's oldest entries until the rest are within its bound.
    void handle_trim(buffer_key buffer);

    /// When the entry stops being kept alive by its time to live.
    static csw::base::time_spec expiry(const ddf_file_info& info, csw::base::time_spec ttl);

private:
    void schedule_cleanup_timer(std::uint64_t seconds);
    bool has_unkept_entry() const;
    /// The service's unkept entries that had arrived by `stop_time`. Names whose entry has gone, is kept now or belongs
    /// to another service are dropped on the way.
    std::vector<chosen_entry> stopped_entries(const cleanup_params& params);
    /// Drops the name of an entry that has just been erased, unless it has been stored again since.
    void forget_name(const std::string& uri, std::uint32_t service);
    /// Drops the mark of an entry that has just been erased before its time, unless it has been stored again since,
    /// so that a buffer flooded far above its bound holds no mark for each file gone. Costs a logarithm of the marks.
    void forget_mark(const std::string& uri, csw::base::time_spec end);
    /// As `delete_files`, passing over an entry whose expiry is no longer the chosen one; with `marks_taken`, the
    /// entries come from a periodic run, which took their marks out, and an entry that stays is marked again.
    void erase_entries(const std::vector<chosen_entry>& chosen, bool marks_taken);
    /// Erases the entry of `uri` from the map while it has the generation of `checked`.
    erase_outcome erase_checked(const std::string& uri, const ddf_file_info& checked);
    void handle_timer_event();
    /// Counts a buffer entry just stored, in place of what its URI held; one marked again is counted once.
    void count_in_buffer(const std::string& uri, const ddf_file_info& info);
    /// What a job's erase of a counted entry came to: gone, it leaves the count; held open, it may be chosen again.
    void settle_in_buffer(const std::string& uri, const ddf_file_info& checked, bool gone);

    csw::logging::logger_iface* const _logger;
    csw::base::locked_map<std::string, ddf_file_info>& _entries;
    const std::uint64_t _cleanup_interval;
    const csw::base::time_spec _segment_ttl;
    const file_deleter _delete;
    const open_test _is_open;
    const entry_eraser _erase;
    const service_emptied _emptied;
    std::function<void(const std::string& uri)> _mark_drop_hook;
    std::atomic<bool> _cleanup_started{false};
    mutable csw::base::mutex _dueMutex;
    /// The unkept entries by expiry. A mark whose entry has been replaced or erased since is passed over when its
    /// time comes; the entry's present mark stands for it.
    /// Ordered by URI within an expiry, so that a mark is found in a logarithm of them, however many are due together;
    /// an entry marked again with the same expiry holds one mark for each marking.
    using due_mark = std::pair<csw::base::time_spec, std::string>;
    std::multiset<due_mark> _due;
    /// The names of the unkept entries by service; held across the look-ups of the map's entries, which take the map's
    /// own lock. A name whose entry has since gone to another service stays until a stop of the first service.
    mutable csw::base::mutex _namesMutex;
    std::map<std::uint32_t, std::set<std::string>> _names;
    /// A service's counted buffer entries, oldest first.
    struct buffer_entry
    {
        std::uint64_t generation = 0;
        std::uint64_t order = 0;
        bool going = false; ///< chosen by a trim, not erased yet
    };
    struct buffer_account
    {
        std::uint32_t bound = 0; ///< the entries that it may hold
        std::size_t going = 0;   ///< of the entries counted, those chosen to go
        std::uint64_t next_order = 0;
        std::map<std::uint64_t, std::string> by_age; ///< the entries not going, by the order they were counted
        std::map<std::string, buffer_entry> entries;
        bool trim_posted = false;
    };
    static void uncount(buffer_account& account, std::map<std::string, buffer_entry>::iterator entry);
    static buffer_key buffer_of(const ddf_file_info& info);
    /// Drops what the buffer counts of `uri`, stored again to be counted elsewhere or not at all; under the buffers'
    /// lock.
    void forget_count(const std::string& uri, buffer_key buffer);
    /// Under the buffers' lock: whether the map holds a later store of `uri` than `info`. Two threads may store one URI
    /// at once and tell of it in either order; the map keeps the later, whose count holds, told before or after. The
    /// map's lock is taken within the buffers' lock, never the other way round.
    bool stored_since(const std::string& uri, const ddf_file_info& info) const;
    mutable csw::base::mutex _bufferMutex;
    std::map<buffer_key, buffer_account> _buffers;
    csw::base::loop_timer _timer;
    csw::base::inbox<dash_storage_manager> _inbox;
};

} // namespace ozu

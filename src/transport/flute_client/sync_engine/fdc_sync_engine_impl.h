#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "transport/flute_client/interface/element_ages.h"
#include "transport/flute_client/interface/ff_interface.h"
#include "transport/flute_client/interface/file_info_interface.h"
#include "transport/flute_client/interface/flute_manager_interface.h"
#include "transport/flute_client/interface/se_interface.h"
#include "transport/flute_client/sync_engine/se_records.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace fdc::se {

/// The delivery client's FDT database: for every monitored session the files that its FDT instances announced. It
/// tells the receiver registered above which files are available or gone, expires entries once a second, and keeps
/// the sessions that asked for it in "fdt_table.dat", with a log of its changes beside it, when file delivery continues
/// across restarts. An application's change is on disk before its call returns. A stored table that cannot be read for
/// a passing cause (an I/O error, no memory) is kept, with its log, until the first change reads it again.
///
/// Make it with `make_shared`. Apart from the posted operations of `se_interface`, it belongs to the delivery
/// client's loop, and so do its timers' expiries. FDT processing keeps at most 15 entries in a session, each within the
/// bounds below, which it checks before it takes anything of a File; the load of the stored table checks each entry
/// again, and a session's entries against the bytes that its stored part may take, whatever their count.
class FDSyncEngineImpl final : public se_interface,
                               public file_info_interface,
                               public fdt_processor_interface,
                               public std::enable_shared_from_this<FDSyncEngineImpl>
{
public:
    static constexpr std::uint32_t max_entries = 15;
    /// An entry keeps the TOIs of its file that the FDT has named most lately, as a sender may number each carousel
    /// anew.
    static constexpr std::size_t max_tois_per_entry = 16;
    static constexpr char _fdt_table_file[] = "fdt_table.dat";

    /// The Content-Location, and each base URL and alternate location of a file for repair by byte ranges: a longer
    /// URI is no path that a file system opens, and no request line that an HTTP server reads.
    static constexpr std::size_t max_uri_bytes = se::max_uri_bytes;
    /// The Content-Type, the Content-Encoding, the ETag and the FEC scheme-specific information: each is one value of
    /// a header line, or a few bytes.
    static constexpr std::size_t max_field_bytes = 1024;
    /// The Content-MD5, a digest of 16 bytes, in hexadecimal and in base64.
    static constexpr std::size_t max_md5_hex = 32;
    static constexpr std::size_t max_md5_base64 = 24;
    /// A File with one of the texts above past its bound is refused. Of its repair locations, an entry keeps the
    /// first URIs within the bound, at most this many of each of its four lists (the two lists of base URLs and the
    /// two of alternate locations, counted over their groups), and no group without a URI.
    static constexpr std::size_t max_repair_uris = se::max_repair_uris;
    /// One session's part of the stored table, about 14 entries at the bounds above. The entries past it stay in
    /// memory, but are not stored.
    static constexpr std::size_t max_session_table_bytes = 1024 * 1024;
    /// The stored table, 16 sessions at their bound: the sessions past it are not stored, and a larger file is not
    /// read.
    static constexpr std::size_t max_table_bytes = 16 * 1024 * 1024;
    /// The entries that a session keeps out of its table for their captures take at most so many bytes with what
    /// their captures hold: about 5,200 small files, five seconds of new files at 64 FDT instances a second of 15
    /// each, or 1,150 large ones. Past it the oldest goes for good, and its capture ends with `error_code::file_gone`.
    static constexpr std::size_t max_pushed_out_bytes = 96 * 1024 * 1024;
    /// What all the sessions keep out of their tables together, as the bound above counts it: the pace of one flooded
    /// session fits it, and the sessions that the delivery client monitors have no bound of their count. Past it the
    /// session that holds most gives up its oldest, so that a flooded session costs a quiet one none of its captures.
    static constexpr std::size_t max_pushed_out_total_bytes = 96 * 1024 * 1024;
    /// Of a pushed-out entry's file, what its capture is counted to hold beside the entry: the symbols that it has
    /// received and its decoding state grow with the file, so a flood of large new files keeps no more captures than
    /// the bound holds of them.
    static constexpr std::size_t max_capture_share = 64 * 1024;
    /// What each pushed-out entry's capture is counted to hold of its own besides its file, whatever the file's size,
    /// so that a flood of small new files keeps no more captures than the bound holds. An untouched entry counts it
    /// too, as an application may capture it while it is out.
    static constexpr std::size_t capture_own_share = ff::capture_own_bytes;
    /// The changes that FDT instances and their expiry make cost at most one write of the table in this span: a change
    /// within it is written at its end, or at the shut-down.
    static constexpr std::chrono::milliseconds table_write_interval{1000};
    /// A write takes the sessions changed since the last one: it appends a record of them to the table's log of
    /// changes, and writes the table whole once the log has grown past the table's size, or this much while the table
    /// is smaller. The record names a session that is no longer stored as gone, and stores one whole that is new to
    /// the table, leaves entries out by its bound or has changed in more than half its entries; of any other, it
    /// stores what changed: its mount, the entries that joined its table, those changed in place and the locations of
    /// those that left, so that a change of one entry costs that entry, whatever the session holds. A start replays
    /// the log and writes the table whole.
    static constexpr std::uint64_t least_log_bytes = 256 * 1024;

    /// Loads the stored table, and drops the stored sessions that no monitor has claimed 25 s later. A session leaves
    /// with the cancel of its last node, even when the removal of its channels fails; a restored one that a monitor
    /// fails to start stays restored, and is dropped with the others.
    FDSyncEngineImpl(csw::base::shared_ptr<csw::base::io_service> loop,
                     csw::base::shared_ptr<flute::ManagerInterface> flute_manager);
    ~FDSyncEngineImpl() override;

    void register_notification(const csw::base::shared_ptr<notification_interface>& notification) override;
    void unregister_notification() override;
    void monitor(const session_id& session, const std::vector<ipaddressport>& channels, const std::string& node,
                 bool persist, std::uint32_t mount_type) override;
    void cancel_monitor(const session_id& session, const std::vector<ipaddressport>& channels, const std::string& node,
                        bool persist) override;
    void broadcast_window_start(const session_set& sessions, const std::string& interface_name,
                                std::uint32_t interface_index) override;
    void broadcast_window_end(const session_set& sessions) override;
    bool update_uri(const el_id& element) override;
    void delete_fdt_entry(const el_id& element) override;
    void set_ozu_handle(std::uint32_t handle) override;
    std::uint64_t element_age(std::uint32_t handle) const override { return _ages.age(handle); }
    std::vector<offered_file> late_capture_waiters(const session_id& session, const std::string& node,
                                                   const std::weak_ptr<const void>& receiver) const override;
    void capture_left(const el_id& element) override;
    void download_starts_again(const el_id& element) override;
    bool update_entry(const el_id& element, const std::weak_ptr<const void>& receiver = {}) override;
    /// Whether a capture through `receiver` had the file of the session's entry `handle` whole.
    static bool whole_for(const session_data& session, std::uint32_t handle, const std::weak_ptr<const void>& receiver);
    bool handle_mount_point_update(const el_id& element) override;

    bool get_content_location(const el_id& element, std::string& location) override;
    bool get_content_length(const el_id& element, std::uint64_t& length) override;
    bool get_transfer_length(const el_id& element, std::uint64_t& length) override;
    bool get_content_type(const el_id& element, std::string& type) override;
    bool get_content_encoding(const el_id& element, std::string& encoding) override;
    bool get_md5(const el_id& element, std::string& md5) override;
    bool get_md5_base64(const el_id& element, std::string& md5) override;
    bool get_fec_info(const el_id& element, fec_info& info) override;
    bool get_alternate_location_1(const el_id& element, std::vector<alternate_location>& locations) override;
    bool get_alternate_location_2(const el_id& element, std::vector<alternate_location>& locations) override;
    bool get_base_url_1(const el_id& element, std::vector<std::string>& urls) override;
    bool get_base_url_2(const el_id& element, std::vector<std::string>& urls) override;
    bool get_etag(const el_id& element, std::string& etag) override;
    bool get_expiry_time(const el_id& element, std::uint32_t& seconds) override;

    /// Run by the FDT handler of a session, on the loop.
    void process_fdt(const session_id& session, const std::vector<fdt_instance>& instances) override;

    /// The mount points have changed: deletes the files of the scratch directories other than the symbol and result
    /// files of the known entries and of the running captures, whose entries may have gone while they decode, and the
    /// copies of their objects for other stores or storages in the scratch folder of any mount, and removes whole
    /// what downloads moved aside there as they began (`<handle>.aside`, `<session>.aside`,
    /// `<session>/<handle>_rod.aside`), following no link. Lists each mount's scratch folder and its sessions' folders.
    /// A ScratchSpacePath that does not lie strictly below its storage root sweeps nothing, with one line. On the loop.
    void purge_scratch_files(const std::vector<el_id>& running);

    /// Ends the expiry of entries, and writes the table if a change of a stored session waits (one paced, one left
    /// for the next write, or a failed whole write), for the shut-down, after the loop has stopped.
    void stop_timers();

    /// The entry of an element, found by its session and handle.
    entry_ptr find_entry(const el_id& element) const;

    std::uint32_t handle_counter() const { return _handle_counter; }
    /// The bytes that the writes of the stored table and of its log have taken since construction.
    std::uint64_t bytes_written() const { return _bytes_written + _log.bytes_written(); }
    const std::map<session_id, session_data>& sessions() const { return _sessionMap; }
    /// The bytes of entries that all the sessions keep out of their tables, as `max_pushed_out_total_bytes` counts
    /// them.
    std::size_t pushed_out_total() const { return _pushed_out_total; }
    /// Whether the stored table could not be read yet in this life: it is kept, and none of its sessions is held.
    bool kept_unread() const { return _kept_unread; }
    /// Whether this life gave the handle out while the stored table was unread.
    bool given_unread(std::uint32_t handle) const;
    /// Runs `taken_back` on the loop once the kept table reads again and its sessions are held beside this life's,
    /// while `given_unread` still tells this life's handles.
    void on_table_taken_back(std::function<void()> taken_back) { _on_taken_back = std::move(taken_back); }

private:
    struct start_repair_record
    {
        std::string location;
        el_id element;
        bool force = false;
        std::uint32_t reason = 0;
        std::uint64_t id = 0; ///< of its timer
    };

    // Sessions and windows (fdc_sync_engine_sessions.cpp)
    void handle_monitor(const session_id& key, const std::vector<ipaddressport>& channels, const std::string& node,
                        bool persist, std::uint32_t mount_type);
    void monitor_new_session(const session_id& key, const std::vector<ipaddressport>& channels, const std::string& node,
                             bool persist, std::uint32_t mount_type);
    void monitor_active_session(const session_id& key, session_data& session,
                                const std::vector<ipaddressport>& channels, const std::string& node);
    /// The claim of a restored session: its keep and mount are the claiming monitor's, and the table is written, only
    /// once the session has started; a failed claim leaves the session as it was stored.
    void monitor_inactive_session(const session_id& key, session_data& session,
                                  const std::vector<ipaddressport>& channels, const std::string& node, bool persist,
                                  std::uint32_t mount_type);
    bool start_session(const session_id& key, session_data& session, const std::vector<ipaddressport>& channels);
    void handle_cancel_monitor(const session_id& key, const std::vector<ipaddressport>& channels,
                               const std::string& node, bool persist);
    void handle_broadcast_window_start_event(const session_set& sessions, const std::string& interface_name,
                                             std::uint32_t interface_index);
    void handle_broadcast_window_end_event(const session_set& sessions);
    void notify_session_entries_removed(const session_data& session);
    /// Tells the expiry of each entry whose repair waits for a capture, or that was restored and never captured, as
    /// the session ends.
    void release_awaiting_repairs(const session_data& session);
    /// Tells the expiry of an entry that leaves its session while its repair waits for a capture, or that was restored
    /// and has not been captured since, once, so that its stored symbols go; nothing for any other entry. A start of
    /// its repair still due then is dropped, whatever the entry, as it would tell an expiry after the entry left.
    void release_awaiting_repair(fd_entry& entry);
    void announce_available(const fd_entry& entry);
    /// With the engine's own copies, as the receiver may delete the entry.
    void announce_removed(const fd_entry& entry, bool force = false, std::uint32_t reason = cancel_reason::dropped);
    void report_error(std::uint32_t code, const session_id& key);
    /// Unless its capture has completed; tells whether it did.
    bool announce_again(const fd_entry& entry);
    void record_first_monitor(session_data& session, const std::vector<ipaddressport>& channels,
                              const std::string& node);
    /// The session of a capture's element, and in `entry` its entry; a missing session is logged.
    session_data* session_of_capture(const el_id& element, entry_ptr& entry);

    // FDT instances (fdc_sync_engine_fdt.cpp)
    /// Without a copy, as an instance's record may hold many megabytes.
    std::vector<const fdt_instance*> unexpired_instances(const session_id& key,
                                                         const std::vector<fdt_instance>& instances,
                                                         const csw::base::time_spec& now) const;
    bool is_duplicate_fdt(session_data& session, const fdt_instance& first, const csw::base::time_spec& now);
    void apply_files(const session_id& key, session_data& session, const fdt_instance& instance,
                     const csw::base::time_spec& expiry, const csw::base::time_spec& now);
    void process_file_entry(const session_id& key, session_data& session, const fdt_file_entry& file,
                            std::uint32_t instance_id, const csw::base::time_spec& expiry,
                            const csw::base::time_spec& now);
    /// Takes the file's TOI from the other entries of the session, which must no longer receive on it.
    void release_toi(session_data& session, const fdt_file_entry& file);
    void replace_entry(const session_id& key, session_data& session, const entry_ptr& stored,
                       const fdt_file_entry& file, std::uint32_t instance_id, const csw::base::time_spec& expiry,
                       const csw::base::time_spec& now, const char* reason);
    void update_entry_same_md5(session_data& session, const fdt_file_entry& file, const csw::base::time_spec& expiry,
                               const csw::base::time_spec& now);
    bool update_entry_no_md5(session_data& session, const fdt_file_entry& file, const csw::base::time_spec& expiry,
                             const csw::base::time_spec& now);
    void add_fdt_entry(const session_id& key, session_data& session, const fdt_file_entry& file,
                       const csw::base::time_spec& expiry, const csw::base::time_spec& now, std::uint32_t instance_id);
    /// Before a new entry joins a table of 15 or more: the completed entries go, then the oldest by arrival (of equal
    /// arrivals the first in the table) until it holds 14, each pushed out while its file may still come. Both are
    /// chosen once, whatever the table holds (a stored table may hold thousands): it costs a sort of the table.
    void make_room(session_data& session);

    // Entries pushed out of the table before their files were whole (fdc_sync_engine_pushed_out.cpp)
    /// Moves the table's entry out of it, for its capture; the oldest pushed-out entries go past their bound.
    void push_out(session_data& session, const entry_ptr& given);
    /// The session's count of pushed-out bytes was `before` and is now `_pushed_out_bytes`: the total and the order of
    /// the sessions by their counts follow it.
    void pushed_out_counted(const session_data& session, std::size_t before);
    /// Past the bound of the pushing session's entries out of its table, its oldest go; past the total of all
    /// sessions', the oldest of the session that holds most. Each that goes before its file is whole is told to its
    /// capture; one that waited uncaptured after its expiry goes first, and untold, as at the end of its wait.
    void keep_pushed_out_bounds(session_data& pushing);
    /// The session's pushed-out entry to go first past a bound: one that waits uncaptured after its expiry for a late
    /// capture, else the oldest. The session holds some.
    static entry_ptr first_to_go(session_data& session);
    /// Puts a pushed-out entry that a File names again back in the table, making room for it.
    void take_back(session_data& session, const entry_ptr& given);
    /// Forgets a pushed-out entry, without a report but the expiry of one whose repair waited for a capture; false when
    /// the session has none of the handle.
    bool drop_pushed_out(session_data& session, std::uint32_t handle);
    /// Takes the file's TOI from the pushed-out entries of other files, as `release_toi` does from the table's.
    void release_pushed_out_toi(session_data& session, const fdt_file_entry& file);
    /// Every entry of the session, the table's first, as copies of their pointers: a receiver may delete any.
    static entry_list all_entries(const session_data& session);
    /// The entries whose location overlaps `node` (`utils::paths_overlap`), as copies of their pointers: the table's
    /// first, in its order, then those out of it in the order of their handles. Found through the location map, at the
    /// node's folders, the node itself and the range below it, so that it costs what it finds, not the session's
    /// entries (all for the empty node).
    static entry_list overlapping_entries(const session_data& session, const std::string& node);
    /// The entries of the table, then those out of it, that are INIT: the candidates that the table and
    /// `_pushed_out_init` hold, of which those no longer INIT are dropped as they are met.
    static entry_list init_entries(session_data& session);
    /// The entry is INIT again, and a candidate of `init_entries`.
    static void become_init(session_data& session, fd_entry& entry);
    /// Forgets, without a report, the pushed-out entries whose files are whole, as `make_room` does the table's.
    void drop_completed_pushed_out(session_data& session);

    // Removal (fdc_sync_engine_removal.cpp)
    /// Removes the table's entry of the location, if any. An entry whose repair waited for a capture has its expiry
    /// told once it is out.
    void remove_fdt_entry(session_data& session, const std::string& location);
    /// Removes an entry that is in the table, as `remove_fdt_entry` does: it costs look-ups in the session, and a walk
    /// of the instances of the entries that this life's FDT made.
    void remove_table_entry(session_data& session, const entry_ptr& given);
    /// Removes the entry from the table, or from those pushed out of it; tells whether the table changed.
    bool remove_entry(session_data& session, const entry_ptr& entry);

    // Stored table (fdc_sync_engine_persistence.cpp)
    /// Writes the changed sessions, at once: as a record of the log, or the table whole; `whole` (the try that a failed
    /// whole write owes) writes the table whole, and the changes go on to the log only while that fails.
    void persist(bool whole = false);
    /// The session's stored part may now differ from what is written: the next write takes it.
    void mark_changed(const session_id& key) { _changed_sessions.insert(key); }
    /// Whether a change not yet written may touch the stored table: of a persisted session, or of one gone since.
    bool stored_change_waits() const;
    /// Writes the table whole; false when the write failed, the table on file and its log holding what they held.
    bool store_whole();
    /// The session's key, the entries that fit its bound and its mount, as the stored table has them.
    void write_session(std::string& out, const session_id& key, session_data& session);
    /// Whether the next record stores the session whole rather than its changes. Measures what changed, and puts
    /// each entry that joined in the stored part or leaves it out, as its bound has room.
    bool stores_whole(session_data& session);
    /// Says once, as the count changes, how many entries the session's stored part leaves out.
    void tell_unstored(const session_id& key, session_data& session, std::size_t unstored);
    /// The session's key and mount, and its changes since it was stored: it costs what changed.
    void write_changes(std::string& out, const session_id& key, const session_data& session);
    /// The record of the changed sessions for the log.
    std::string change_record();
    /// After the record of the changed sessions was appended: each is stored as it is.
    void changes_stored();
    /// The table and its log hold the session as it is, if `stored`, or not: what changes from here on is kept, or
    /// the next write stores it whole.
    static void stored_as_is(session_data& session, bool stored);
    /// After a start read the table and its log, and did not write it again: they hold every session as it is.
    void stored_as_read();
    /// The changes of one session in a record of the log.
    struct session_changes
    {
        session_id key;
        std::uint32_t mount = 0;
        std::vector<std::string> left;
        entry_list in_place;
        entry_list joined;
    };
    bool read_changes(csw::base::byte_stream_reader& stream, session_changes& changes);
    /// Whether the changes fit the session as held: the engine wrote them against it.
    bool changes_apply(const session_changes& changes) const;
    void apply_changes(const session_changes& changes);
    bool replay(const std::string& record);
    /// After a change made by an FDT instance or its expiry: at once, or at the end of the span since the last such
    /// write.
    void persist_fdt_change();
    bool load();
    /// Reads one session of the table and takes it in; one whose entries pass their bound is dropped with one line.
    /// False when the session does not read, so that nothing after it can be found.
    bool load_session(csw::base::byte_stream_reader& stream);
    /// Reads one session, of any count of entries; `entry_bytes` tells what its entries take, and past
    /// `max_session_table_bytes` none of them is kept.
    bool read_session(csw::base::byte_stream_reader& stream, session_data& session, std::uint64_t& entry_bytes);
    /// Takes a read session in, in place of one of its key that the engine holds.
    void restore_session(session_data session);
    /// Before a write over the stored table that the start could not read for a passing cause: reads it again as a
    /// start would. One that reads now restores, inactive, its sessions of keys that this life does not hold, less
    /// their entries of handles that this life gave out meanwhile (dropped with one line); one that is damaged or
    /// missing now is told. Either way the table is then to be written whole, and true is returned. False
    /// while it still cannot be read: it stays unwritten, told once in this life. Costs a read of the table and its
    /// log.
    bool take_back_kept_table();
    /// Notes a handle that this life gives an entry while the stored table is unread.
    void note_given_handle(std::uint32_t handle);
    /// Drops from a session read again the entries whose handles this life gave out; tells how many it dropped.
    std::size_t drop_given_handles(session_data& session) const;

    // Timers (fdc_sync_engine_timers.cpp)
    void schedule_deletion_timer();
    void schedule_cleanup_timer();
    void schedule_start_repair(const std::string& location, const el_id& element, bool force, std::uint32_t reason);
    void process_deletion_timer_event();
    /// What the expiry of a due entry does; tells whether it changed the session.
    bool expire_entry(session_data& session, const entry_ptr& given, const csw::base::time_spec& now);

    // The entries by expiry, so that the tick of each second visits those that are due, not every entry held, and
    // by handle, for a capture that names its element by the handle alone (fdc_sync_engine_timers.cpp).
    void index_entry(const session_data& session, const fd_entry& entry);
    void unindex_entry(const session_data& session, const fd_entry& entry);
    /// Sets the entry's expiry, and its arrival time to `now`.
    void refresh_times(session_data& session, fd_entry& entry, const csw::base::time_spec& expiry,
                       const csw::base::time_spec& now);
    /// Erases the session, the expiries of its entries and its key among the inactive sessions.
    void erase_session(std::map<session_id, session_data>::iterator session);
    /// Drops the restored sessions that no monitor claimed, and tells the expiry of each entry still waiting for its
    /// capture: the captures that come back after a start have come by then.
    void process_cleanup_timer_event();
    /// Tells the expiry of a revived download, unless its entry has had no capture since the start and the clean-up
    /// after the start is still to come: the entry then waits for one until that clean-up, as long as its session
    /// lasts, whether or not a monitor still covers it, since an application may capture a file offered to it after
    /// its monitor has gone. Nothing for one dropped meanwhile.
    void handle_start_repair(const start_repair_record& record);
    /// Lets an entry of this life that nothing captures when its FDT expires, untouched or whole for the captures that
    /// came, wait `late_capture_seconds` more, out of the table and unstored, for a capture asked for as it was
    /// offered; tells whether it waits, which changes the session.
    bool await_late_capture(session_data& session, const entry_ptr& given, const csw::base::time_spec& now);
    /// An FDT that has not expired names the entry again: its wait for a late capture ends, and one that nothing
    /// captured is INIT again, offered anew under its handle, which the caller tells. True for such an entry.
    bool end_late_wait(session_data& session, fd_entry& entry);
    /// Lets an uncaptured entry's repair wait for its capture while the clean-up after the start is still to come;
    /// tells whether it waits. Once the clean-up has run, no capture comes back from an earlier life.
    bool await_capture(const session_data& session, fd_entry& entry);
    /// Drops the starts of repair due for the element: their timers stop, and those already fired do nothing.
    void drop_start_repairs(const el_id& element);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_se);
    const csw::base::shared_ptr<flute::ManagerInterface> _flute_manager;
    csw::base::shared_ptr<notification_interface> _notification;
    std::map<session_id, session_data> _sessionMap;
    std::uint32_t _handle_counter = 0;
    csw::base::loop_timer _deletion_timer;
    csw::base::loop_timer _cleanup_timer;
    std::map<std::uint64_t, csw::base::loop_timer> _start_repair_timers;
    /// The starts of repair due, by their element's session and handle, each with its timer's id: until its repair
    /// runs, also while it waits on the loop once its timer has fired.
    std::multimap<std::pair<session_id, std::uint32_t>, std::uint64_t> _due_start_repairs;
    /// Every entry of every session, by its expiry, its session and its handle.
    std::set<std::tuple<csw::base::time_spec, session_id, std::uint32_t>> _expiries;
    /// The session of every entry, by its handle.
    std::multimap<std::uint32_t, session_id> _sessions_by_handle;
    /// What the sessions keep out of their tables, in all and by session, the session that holds most last.
    std::size_t _pushed_out_total = 0;
    std::set<std::pair<std::size_t, session_id>> _pushed_out_by_bytes;
    /// The sessions that a start restored and no monitor has taken again, which the clean-up drops: it looks at them,
    /// not at every session held.
    std::set<session_id> _inactive_sessions;
    /// Until the clean-up after the start runs: a restored download's repair may wait for its capture.
    bool _captures_may_come_back = false;
    /// The entries whose repair waits for their capture, by session and handle, whose expiry the clean-up tells.
    std::set<std::pair<session_id, std::uint32_t>> _awaiting_captures;
    std::uint64_t _last_start_repair_id = 0;
    csw::base::loop_timer _table_write_timer;
    std::optional<csw::base::time_spec> _last_fdt_write; ///< on the monotonic clock
    /// While the whole writes fail: tries the next on the loop each retry period, also when no change comes; no change
    /// tries meanwhile.
    csw::base::loop_timer _whole_retry_timer;
    csw::base::whole_write_pacing _pacing;
    std::size_t _unstored_sessions = 0; ///< as last told
    ozu::change_log _log{_logger};
    std::set<session_id> _changed_sessions; ///< since the last write
    std::uint64_t _stored_bytes = 0;        ///< of the table as last written whole
    std::uint64_t _bytes_written = 0;       ///< by whole writes
    bool _kept_unread = false;              ///< the stored table could not be read yet, and stays as it is
    bool _write_failing = false; ///< the last whole write failed: the changes since are held in memory alone, told once
    bool _rewriting_loaded = false;  ///< the load writes the table that it read again, with its log replayed
    bool _told_still_unread = false; ///< a read of it again has failed, and was told
    bool _reading_again = false;     ///< the load is a read again, within a life
    /// The spans of handles, first to last, that this life gave out while the stored table was unread: a stored entry
    /// of one of them would name an element of this life, and is not taken back.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _given_unread;
    std::function<void()> _on_taken_back;  ///< see `on_table_taken_back`
    element_ages _ages;                    ///< see `element_age`
    std::size_t _repair_uris_left_out = 0; ///< by the FDT instance in hand
    csw::base::inbox<FDSyncEngineImpl> _inbox;
};

} // namespace fdc::se

#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/common/utils/value_iterator.h"
#include "transport/flute_client/interface/element_id.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/fdt_callback_interface.h"
#include "transport/flute_client/interface/fdt_records.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fdc::se {

/// What has become of a file.
namespace entry_state {
inline constexpr std::uint32_t INIT = 0;         ///< announced, nothing further
inline constexpr std::uint32_t WINDOW_ENDED = 1; ///< the window ended while it was INIT, and its removal was told
inline constexpr std::uint32_t EXPIRED = 2;      ///< its FDT expired; repair may start
inline constexpr std::uint32_t COMPLETED = 3;
inline constexpr std::uint32_t DOWNLOADING = 4;
} // namespace entry_state

namespace session_state {
inline constexpr std::uint32_t ACTIVE = 0;
inline constexpr std::uint32_t INACTIVE = 1; ///< restored from the stored table, and not yet claimed by a monitor
} // namespace session_state

/// The stored entry of one file. Its field order is that of the stored table.
struct fd_entry
{
    std::uint32_t _instance = 0; ///< the FDT instance that made it
    std::string _location;
    ipaddressport _channel;
    std::string _md5; ///< lower-case hexadecimal; may be empty
    std::string _md5_base64encoded;
    std::uint64_t _content_length = 0;
    std::uint64_t _transfer_length = 0;
    std::string _type;
    std::string _encoding;
    fec_info _fec_info;
    std::uint32_t _present = 0;
    bool _assigned = false;
    std::uint32_t _handle = 0; ///< that of `_elid`
    el_id _elid;
    csw::base::time_spec _expiry_time;
    csw::base::time_spec _arrival_time; ///< of the FDT instance that last named it
    std::uint32_t _state = entry_state::INIT;
    /// Not stored: the session's `_windows_started` when the entry's instance was last processed in full. Behind it, a
    /// window has started since, and the next repetition of the instance is processed in full again.
    std::uint64_t _fdt_window = 0;
    bool _captured = false; ///< not stored: a capture has started on it since the start
    /// Not stored: its FDT had expired when a monitor revived its session, and no capture had come for it by the time
    /// of its repair; or, restored, it expired in this life before any capture came. Its stored symbols stay, and its
    /// repair starts a second after the capture that comes, though its monitor may have gone; once the entry leaves its
    /// session uncaptured, the session ends or the clean-up after the start runs, its expiry is told once and the
    /// symbols go.
    bool _repair_awaits_capture = false;
    /// Not stored: read from the stored table. Until a capture starts on it, it may hold symbols that a download of an
    /// earlier life wrote, whatever its stored state says; once it leaves its session uncaptured, its expiry is told
    /// once and they go.
    bool _restored = false;
    /// Not stored: its FDT expired while nothing captured it, before any capture came or after those that came had the
    /// file whole, and an application that was offered the file may still be taking its capture up, later under load
    /// than the FDT's life. Its `_expiry_time` is then the end of that wait:
    /// until it such a capture goes to repair, as `_repair_awaits_capture` has it; past it the entry goes uncaptured.
    bool _awaits_late_capture = false;
    std::uint32_t _cancel_fdt_reason = 0;
    std::uint64_t _table_order = 0;  ///< not stored: its place in its session's table, see `entry_table`
    std::uint64_t _stored_bytes = 0; ///< not stored: what it takes in the stored table, as last measured
    bool _in_part = false;           ///< not stored: its session's stored part holds it, see `entry_table`

    // For repair by byte ranges.
    std::vector<std::string> _base_url_1;
    std::vector<std::string> _base_url_2;
    std::vector<alternate_location> _alternate_location_1;
    std::vector<alternate_location> _alternate_location_2;
    std::string _etag;
};

using entry_ptr = csw::base::shared_ptr<fd_entry>;
using entry_list = std::list<entry_ptr>;

/// The entries of a session's table in the order in which they joined it: each joins at the end, and leaves by itself,
/// at the cost of a look-up in what the table holds, wherever it lies; the entries that carry a TOI are found the same
/// way, and those that may be INIT. It walks like a list of the entries' pointers. An entry is in one table at a time:
/// joining one gives it its place there. While it is in, its TOIs change through `add_toi` and `drop_toi` alone, and
/// it becomes INIT again through `became_init`.
///
/// Once `stored` tells that the stored table holds the entries as they are, the table keeps what has changed since, so
/// that the next write stores the change and not every entry: the entries that joined since (those past the place of
/// the last at `stored`), those changed in place (each change of a stored field is `touch`ed, or made through the
/// calls above), and the locations of those that left. Past as many departures as the table holds, it keeps them no
/// more, and the next write stores the table whole, as after `forget_stored`.
///
/// The stored part of a session is bounded by its bytes: each entry is in it or left out (`in_part`), and the table
/// keeps what the entries in it take. An entry left out stays out until the table is stored whole again, or until
/// `rejoin_from_left_out` writes it again with those after it; one that leaves the part (`leaves_part`) goes as one
/// that left the table, and its changes are kept no more.
class entry_table
{
    using places = std::map<std::uint64_t, entry_ptr>;

public:
    using const_iterator = ozu::value_iterator<places::const_iterator>;
    using iterator = const_iterator;

    const_iterator begin() const { return const_iterator(_entries.begin()); }
    const_iterator end() const { return const_iterator(_entries.end()); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const entry_ptr& front() const { return _entries.begin()->second; }
    const entry_ptr& back() const { return _entries.rbegin()->second; }

    void push_back(const entry_ptr& entry);
    /// Whether the entry is in this table.
    bool contains(const entry_ptr& entry) const;
    /// Takes the entry out; false when it is not in this table.
    bool erase(const entry_ptr& entry);
    /// Returns the position after the one taken out.
    const_iterator erase(const_iterator position);
    void clear();
    /// A copy of the pointers, in the table's order: a receiver of an announcement may take any entry out.
    entry_list copy() const { return {begin(), end()}; }
    /// The entries that carry the TOI, in the table's order.
    std::vector<entry_ptr> carrying(std::uint64_t toi) const;
    /// Appends the TOI to the entry's, in or out of the table.
    void add_toi(const entry_ptr& entry, std::uint64_t toi);
    /// Takes the TOI at `position` out of the entry's, in or out of the table.
    void drop_toi(const entry_ptr& entry, std::vector<std::uint64_t>::iterator position);
    /// The entry, if in this table, is INIT again.
    void became_init(const fd_entry& entry);
    /// The entries that are INIT, in the table's order: of those that may be, those no longer INIT are dropped as they
    /// are met, so that it costs what it finds and what has changed since.
    entry_list init_entries();
    /// Puts `fresh` in the place of `old`, which is in this table, as a replay of a change in place does.
    void replace(const entry_ptr& old, const entry_ptr& fresh);

    /// The stored table now holds the entries as they are: what changes from here on is kept.
    void stored();
    /// As `stored`, after a write of the table whole: its part holds each entry, in order, that fits in `bound` bytes
    /// with those before it that it holds, as last measured.
    void stored_whole(std::uint64_t bound);
    /// The stored table no longer holds them as they are, or holds none of them: nothing is kept, and the next write
    /// stores the table whole.
    void forget_stored();
    /// Whether what has changed since the table was stored is kept.
    bool keeps_changes() const { return _keeps_changes; }
    /// A stored field of the entry, if it is in this table, has changed in place.
    void touch(const fd_entry& entry);
    /// The entries changed in place since `stored`, in the table's order.
    entry_list changed_in_place() const;
    /// The entries that the stored part leaves out and that changed since `stored`: what they take is measured again
    /// before the next write, so that `bytes` tells whether they fit.
    entry_list changed_out() const;
    /// The entries that joined since `stored`, in the table's order.
    const_iterator joined_since_stored() const { return const_iterator(_entries.upper_bound(_stored_order)); }
    /// The locations of the entries that left since `stored`, in the order in which they left.
    const std::vector<std::string>& left_since_stored() const { return _left; }
    /// The entry, in this table or not, takes `bytes` in the stored table.
    void measured(fd_entry& entry, std::uint64_t bytes);
    /// What the entries take in the stored table, as last measured.
    std::uint64_t bytes() const { return _bytes; }
    /// The entry, if in this table, is in the stored part or left out of it.
    void in_part(fd_entry& entry, bool held);
    /// The entry, which is in this table, leaves the stored part: the next write stores it as one that left.
    void leaves_part(const entry_ptr& entry);
    /// What the entries in the stored part take, as last measured.
    std::uint64_t part_bytes() const { return _part_bytes; }
    /// The entries of this table that the stored part leaves out.
    std::size_t left_out() const { return _out.size(); }
    /// Of a table whose changes are kept, the entries from the first that the stored part leaves out on, where it lies
    /// before the last at `stored`, go as ones that joined since, and those of them that the part holds as ones that
    /// left too: a write then stores them again in their order. Costs what those entries are. False when there is no
    /// such entry, or when it stops keeping the changes, as past as many departures as it holds.
    bool rejoin_from_left_out();
    /// Whether the first entry that the stored part leaves out, of those up to the last at `stored`, takes no more
    /// than `room`, and no entry that the part holds follows it there: `rejoin_from_left_out` then writes it alone.
    bool rejoins_alone(std::uint64_t room) const;

private:
    void index_tois(const fd_entry& entry);
    void unindex_tois(const fd_entry& entry);
    /// The entry at `order`, stored as the table was, leaves the stored part.
    void left_stored(std::uint64_t order, const std::string& location);

    places _entries;
    std::set<std::pair<std::uint64_t, std::uint64_t>> _tois; ///< each TOI with the place of an entry that carries it
    std::set<std::uint64_t> _maybe_init; ///< the places of the entries that joined INIT, or became so since
    std::uint64_t _last_order = 0;
    std::uint64_t _bytes = 0;      ///< see `bytes`
    std::uint64_t _part_bytes = 0; ///< see `part_bytes`
    std::set<std::uint64_t> _out;  ///< the places of the entries that the stored part leaves out
    bool _keeps_changes = false;
    std::uint64_t _stored_order = 0;      ///< the last place at `stored`
    std::set<std::uint64_t> _touched;     ///< the places, up to `_stored_order`, of the entries changed in place since
    std::set<std::uint64_t> _touched_out; ///< as `_touched`, of the entries that the stored part leaves out
    std::vector<std::string> _left;       ///< see `left_since_stored`
};

struct monitored_channel
{
    ipaddressport channel;
    std::uint32_t refcount = 0;
};

/// A prefix of locations.
struct monitored_node
{
    std::string node;
    std::uint32_t refcount = 0;
};

/// One session. Each entry of its table is held by the list, by the location map and by the element map, and one that
/// FDT processing made also by its instance; it ends with the last of them. An entry that made room in the table
/// before its file was whole is held by the pushed-out map, the location map and the element map instead.
struct session_data
{
    session_id _key; ///< its key in the engine's map; not stored apart from it
    csw::base::shared_ptr<flute::FDTCallbackInterface> _session_handler; ///< empty for a restored session
    std::vector<monitored_channel> _channels;
    std::vector<monitored_node> _nodes;
    std::map<std::string, entry_ptr> _location_map;
    std::map<std::uint32_t, entry_ptr> _element_map; ///< by handle
    std::map<std::uint32_t, std::vector<entry_ptr>> _instance_map;
    entry_table _fd_entry_list; ///< in the order in which the entries joined it
    /// The entries that left the table for newer files before theirs were whole, by handle, which is their order of
    /// creation. Not stored. Each stays for its capture as it would in the table: its FDT's expiry ends it, or sends
    /// its download to repair, and it goes once the capture has ended. A File that names one takes it back.
    std::map<std::uint32_t, entry_ptr> _pushed_out;
    std::multimap<std::uint64_t, std::uint32_t> _pushed_out_tois; ///< the TOIs of `_pushed_out`, with their handles
    std::size_t _pushed_out_bytes = 0;                            ///< as `pushed_out_bytes` counts them
    /// The handles of `_pushed_out` that may be INIT: each that was as it left the table, or became so while out. The
    /// end of a window drops those that no longer are, so it costs the entries that it ends, not all that are out.
    std::set<std::uint32_t> _pushed_out_init;
    /// The handles of `_pushed_out` that may wait uncaptured after their expiry for a late capture, the first to go
    /// past the bound; those that no longer wait are dropped as they are met.
    std::set<std::uint32_t> _pushed_out_waiting;
    /// The handles of `_pushed_out` that may be COMPLETED: each whole while out. The next file to join the table drops
    /// those that still are, as it drops the table's completed entries, so that a flood of new files that complete out
    /// of the table keeps no more of them than the table does; those that no longer are complete are dropped as met.
    std::set<std::uint32_t> _pushed_out_completed;
    /// Not stored: by element handle, the receivers (compared only) whose captures had the entry's file whole in this
    /// life, as many as captured it; it goes with its entry. A receiver is an app's, while a store serves every app of
    /// its storage. A hand-over within the wait after the entry's expiry offers the file to none of them again. Held
    /// weakly, so that one that has gone never matches a later receiver made where it was.
    std::map<std::uint32_t, std::vector<std::weak_ptr<const void>>> _whole_for;
    std::uint64_t _windows_started = 0; ///< not stored; each start makes every entry's instance one to process in full
    /// Not stored: a node is monitored that the last instance processed in full did not know, so that a repeat of an
    /// instance, which names the node's files though no entry holds them, is processed in full once more.
    bool _node_added = false;
    /// Whether the session is kept across restarts: while any of its monitors asked for it, or as the stored table
    /// held it until a monitor claims it.
    bool _persist = false;
    std::uint32_t _keeping_monitors = 0; ///< not stored: its monitors that asked for it to be kept
    std::uint32_t _session_state = session_state::ACTIVE;
    std::uint32_t _mount = 0;
    // What a sender may repeat in every instance, told a few times a second.
    flute::line_budget _repeated_files_lines;
    flute::line_budget _left_out_files_lines;
    flute::line_budget _pushed_out_lines;
    std::size_t _unstored_entries = 0; ///< left out of the stored table by its bound, as last told
    bool _written_whole = false;       ///< the write under way stores its table whole, not its changes
};

} // namespace fdc::se

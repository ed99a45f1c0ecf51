#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozu {

/// A service whose session schedule runs.
struct active_service_entry
{
    std::uint32_t session_count = 0; ///< overlapping sessions
    std::uint32_t active_file_count = 0;
    std::uint32_t session_index = 0; ///< that of the latest to start of those that still run
    /// The indices of the sessions that run, in the order of their starts: a stop that names its session takes that
    /// one out, whichever started last.
    std::vector<std::uint32_t> running_sessions;
    std::set<std::string> active_files;
    bool hint_pending = false;
    std::string hinted_file_uri;
    bool service_schedule_active = false; ///< the session runs without file schedules
};

/// A file whose file schedule started and whose outcome has not been reported.
struct file_schedule_entry
{
    std::string file_uri;
    bool transmission_ended = false;
    bool fdt_marked = false;
    /// The download that a ride covering the file rides on failed to capture it while no FDT of it was heard here.
    bool ridden_failed = false;
    /// The session that ran when it started, whose deletion withdraws it; one started while none ran is of the next to
    /// start.
    std::optional<std::uint32_t> session_index;
    /// The download that a ride covering the file rides on has brought the ride its copy of the file: no later notice
    /// of that download's failure of the file is the ride's.
    bool copy_reached_ride = false;
    /// Its place in the order of its service's schedules, which its list keeps.
    std::uint64_t order = 0;
};

/// The file schedules of one service, in the order in which they started, found by URI and by session in a look-up,
/// so that a session's start or deletion costs that session's schedules alone. One file may be listed twice; a look-up
/// or a removal takes the first. An entry's URI and session are changed only through this list.
class file_schedule_list
{
public:
    file_schedule_list() = default;
    file_schedule_list(file_schedule_list&&) = default;
    file_schedule_list& operator=(file_schedule_list&&) = default;
    file_schedule_list(const file_schedule_list&) = delete;
    file_schedule_list& operator=(const file_schedule_list&) = delete;

    void add(const std::string& file_uri, std::optional<std::uint32_t> session_index)
    {
        const auto added = _entries.insert(_entries.end(), {file_uri, false, false, false, session_index});
        added->order = _next++;
        _by_uri.emplace(added->file_uri, added);
        _by_session.emplace(session_key{session_index, added->order}, added);
    }
    /// The first of the file, or null.
    file_schedule_entry* find(const std::string& file_uri)
    {
        const auto found = _by_uri.find(file_uri);
        return found == _by_uri.end() ? nullptr : &*found->second;
    }
    bool contains(const std::string& file_uri) const { return _by_uri.count(file_uri) != 0; }
    /// Removes the first of the file.
    void remove(const std::string& file_uri)
    {
        const auto found = _by_uri.find(file_uri);
        if (found == _by_uri.end())
            return;
        const auto entry = found->second;
        _by_uri.erase(found);
        _by_session.erase(session_key{entry->session_index, entry->order});
        _entries.erase(entry);
    }
    /// Those started while no session ran are of the session that starts. Costs those.
    void join_session(std::uint32_t session_index)
    {
        for (auto at = _by_session.lower_bound(session_key{std::nullopt, 0});
             at != _by_session.end() && !at->first.first;) {
            const auto entry = at->second;
            at = _by_session.erase(at);
            entry->session_index = session_index;
            _by_session.emplace(session_key{session_index, entry->order}, entry);
        }
    }
    /// Takes out those of the session, and those of none, in order. Costs those.
    std::list<file_schedule_entry> take_of_session(std::uint32_t session_index)
    {
        std::vector<std::list<file_schedule_entry>::iterator> of_session;
        for (const std::optional<std::uint32_t> session :
             {std::optional<std::uint32_t>(), std::optional(session_index)}) {
            for (auto at = _by_session.lower_bound(session_key{session, 0});
                 at != _by_session.end() && at->first.first == session; at = _by_session.erase(at))
                of_session.push_back(at->second);
        }
        std::sort(of_session.begin(), of_session.end(),
                  [](const auto& a, const auto& b) { return a->order < b->order; });
        std::list<file_schedule_entry> taken;
        for (const auto entry : of_session) {
            const auto [first, last] = _by_uri.equal_range(entry->file_uri);
            for (auto by_uri = first; by_uri != last; ++by_uri) {
                if (by_uri->second == entry) {
                    _by_uri.erase(by_uri);
                    break;
                }
            }
            taken.splice(taken.end(), _entries, entry);
        }
        return taken;
    }
    bool empty() const { return _entries.empty(); }
    /// Every one, in order: a walk of all that the service lists.
    std::list<file_schedule_entry>& entries() { return _entries; }

private:
    std::list<file_schedule_entry> _entries;
    /// Equal URIs in the order they were added; each key views its own entry's URI.
    std::multimap<std::string_view, std::list<file_schedule_entry>::iterator, std::less<>> _by_uri;
    /// The session that an entry is of (none while no start of one was heard), and its order.
    using session_key = std::pair<std::optional<std::uint32_t>, std::uint64_t>;
    std::map<session_key, std::list<file_schedule_entry>::iterator> _by_session;
    std::uint64_t _next = 0;
};

/// What this manager holds for one service that it has requests on.
struct pending_service_record
{
    std::uint32_t session_handle = 0;
    std::uint32_t file_handle = 0;
    std::uint32_t carousel_handle = 0; ///< 0: the service has no carousel intervals
    std::uint32_t request_count = 0;
    /// Its low 8 bits are the flag: that of the app's latest automatic capture of the service, its choice as it stands.
    /// A capture once, which the gateway passes with none, leaves it as it is.
    std::uint32_t reporting_opt_in = 0;
    std::string path;
    double segment_duration = 0;
    std::list<std::uint32_t> data_rates;
    bool paused = false;
    bool download_started_by_other_app = false;
    /// The scheduler's notices for this subscription; cleared at its withdrawal, so queued ones are dropped.
    csw::base::shared_ptr<bool> subscription;

    bool opted_in() const { return (reporting_opt_in & 0xFF) != 0; }
};

/// The sessions that run of a service that is only ridden on.
struct ridden_session
{
    /// The indices of those started and not yet stopped, in the order of their starts, as sessions may overlap: the
    /// last is that of the latest to start that still runs.
    std::vector<std::uint32_t> running;
};

/// Takes the session that stopped out of `running`, the indices of those that run in the order of their starts: the
/// one named, or the latest to start where the stop names none. False, changing nothing, for a named session that
/// does not run, as one whose stop was heard already.
bool take_stopped_session(std::vector<std::uint32_t>& running, std::optional<std::uint32_t> index);

/// A running or hinted carousel interval.
struct carousel_interval_entry
{
    bool interval_timer_set = false;
    bool new_file_timer_set = false;
    std::uint32_t session_index = 0;
};

/// The pair that the element holds.
TempFilePair pair_of(const element_info& element);
/// The element holds `pair` now.
void fill_element(element_info& element, const TempFilePair& pair);
/// `pair` names the element's two files.
bool same_files(const TempFilePair& pair, const element_info& element);

/// A file that the delivery client found announced in the FDT of a monitored session.
/// Another application's finished copy of a file, kept until this application's pair for it comes. Its descriptors
/// are duplicates of the other application's pair, which goes back to that application's pool meanwhile; they close
/// when the copy goes.
struct offered_copy
{
    explicit offered_copy(const fdCapturefromOtherAppParams& offer);
    offered_copy(const offered_copy&) = delete;
    offered_copy& operator=(const offered_copy&) = delete;
    ~offered_copy();

    /// As offered, with the duplicates' descriptors (an invalid one where none was made); its first file URI names
    /// the file.
    fdCapturefromOtherAppParams params;
};

struct monitor_callback_data
{
    std::string file_uri;
    std::uint64_t file_size = 0;
    std::uint32_t fdt_value = 0;
    std::string content_type;
    element_info element;
    std::uint32_t capture_handle = 0; ///< of the monitor
    /// The file as another application downloaded it, copied into the pair when it comes in place of a capture, or of
    /// the file's running capture, which a pair asked for the copy ends.
    std::shared_ptr<const offered_copy> offered = {};
};

class lent_pair_writes;

/// Whether, and why, the pool let go of a pair that it lent, a ride's or a waiting file's, before a copy into it began,
/// as the pair's guard (`lent_pair_writes`) hears it from the pool's answer on: it is made as the pool answers, before
/// the answer is posted to the manager's loop.
class answered_pair_watch
{
public:
    explicit answered_pair_watch(const TempFilePair& pair);
    ~answered_pair_watch();
    answered_pair_watch(const answered_pair_watch&) = delete;
    answered_pair_watch& operator=(const answered_pair_watch&) = delete;

    /// The pool has the pair back, whatever the cause: nothing may go into it, and it is not given back again.
    bool gone() const;
    /// The pool has given the pair up by itself, not at the application's asking.
    bool given_up_by_the_pool() const;

private:
    struct heard;
    std::shared_ptr<heard> _heard;
    std::shared_ptr<const lent_pair_writes> _guard;
};

/// An FDT-announced file that waits for, or holds, the application's temporary files.
struct pending_download
{
    std::uint32_t service_id = 0;
    std::string source_uri; ///< the path of the request that asked for it
    std::string file_uri;
    element_info element;
    TempFilePair pair;
    bool answered = false; ///< the pool has answered for it: `pair` is its own
    /// The file as it was announced, for a download of its own should the one it rides on end before its pair comes.
    csw::base::shared_ptr<monitor_callback_data> file;
    /// The pool's hold on `pair`, from its answer until the record goes and whatever it handed the pair to has let go:
    /// the pool may give the pair up meanwhile (a stop), and a copy into the numbers must never reach whatever file
    /// took them since. A ride whose file is told unavailable leaves the list before its pair is given back.
    std::shared_ptr<const held_lent_pair> hold;
    /// The service's session when it was announced, or none while no start of one has been heard, the first of which
    /// it takes: that session's deletion ends the ride.
    std::optional<std::uint32_t> session_index;
    std::optional<std::uint64_t> request;             ///< the id of the request that `pair` was asked for
    std::shared_ptr<const answered_pair_watch> watch; ///< on `pair`, from the answer on
};

/// A capture that the delivery client has ended with a file.
struct capture_callback_data
{
    std::string file_location;
    std::uint64_t file_size = 0;
    std::string content_type;
    std::string aux_text;
    std::string calculated_md5;
    element_info element;
    std::uint32_t capture_handle = 0;
    bool is_repaired = false;
};

/// The report kinds of a content description.
namespace report_kind {
inline constexpr std::uint32_t per_session = 0;
inline constexpr std::uint32_t per_object = 1;
inline constexpr std::uint32_t per_object_status = 2;
} // namespace report_kind

/// The statuses of a per-object status report.
namespace object_status {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t generic_failure = 1;
inline constexpr std::uint32_t missing_fdt = 2;
inline constexpr std::uint32_t reported = 3;
} // namespace object_status

/// The capture error that the manager logs as FILE_NOT_AVAILABLE; a streaming service reports it as a generic failure.
inline constexpr std::uint32_t file_not_available = 2;

/// One content description for the modem side.
struct content_description_callback_data
{
    element_info element;
    std::uint32_t object_size = 0;
    std::uint32_t symbol_size = 0;
    std::uint32_t capture_handle = 0;
    std::int32_t segment_duration = 0; ///< the object delivery duration
    std::int32_t fec_redundancy_level = -1;
    std::uint32_t service_type = 0;
    std::uint32_t priority = 3;
    std::vector<std::uint32_t> data_rates;
    std::uint32_t status = object_status::success;
    std::uint32_t last_esi = 0;
    std::uint32_t tsi = 0; ///< of a failed object
    std::uint32_t toi = 0;
    std::uint64_t tmgi = 0;
    std::uint32_t kind = report_kind::per_session;
};

} // namespace ozu

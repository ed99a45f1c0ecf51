#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

class FileDescPoolMgrInterface;
class storage_manager_interface;

/// Result codes of the file delivery manager's operations.
namespace fdm_result {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t no_owner = 6;     ///< `init` has not given the manager its owner yet
inline constexpr std::uint32_t not_resolved = 8; ///< the element table does not know the path
inline constexpr std::uint32_t nothing_to_do = 10;
inline constexpr std::uint32_t no_storage = 11; ///< the storage's mount point is not available
} // namespace fdm_result

/// The handle that a capture request refused with `fdm_result::no_owner` gives back: it names no request, so that a
/// cancel of it cancels nothing.
inline constexpr std::uint64_t fdm_no_handle = ~std::uint64_t{0};

/// A capture that one application's manager has finished, offered to the managers of the other applications that
/// asked for the same file.
struct fdCapturefromOtherAppParams
{
    std::string appInstanceId; ///< of the application that captured it
    std::uint32_t serviceId = 0;
    std::vector<std::string> fileUris; ///< the first names the file
    std::string tempFileUri;
    std::uint32_t tempFileDescriptor = 0;
    std::string finalFileUri;
    std::uint32_t finalFileDescriptor = 0;
    std::string md5;
    std::string sourceUri; ///< the file's content location
    std::string contentType;
    cache_control_t cacheControl;
    std::uint64_t fileSize = 0;
    /// Shared by the riders that copy the file into pairs of their own, each keeping it until its copy has ended,
    /// linked or undone; the capturing application is told of its file once the last has let go, as until then it
    /// must not write or lend again the files that the copies read. Kept by no copy taken later from a kept offer.
    std::shared_ptr<const void> copy_hold;
    /// The element of the capturing application's download, where it is known: only a ride of that element takes the
    /// copy, as a file's versions may share their digest, or have none.
    std::optional<std::uint32_t> element;
};

/// The handed-back pairs of a cancel, by element id.
using fdm_temp_file_map = std::map<std::uint64_t, HandedBackPair>;

/// What the owner's next event is, over all of its capture requests by path (`mgmnt_interface::next_schedule_event`).
struct fdm_next_event
{
    std::vector<std::uint32_t> due;     ///< each service once of which a path is due now, in no order
    std::uint64_t time = 0;             ///< the earliest time of the paths of the others; 0 when none has one
    std::vector<std::uint32_t> at_time; ///< each service once whose path comes at `time`, in no order

    /// Takes in one path of the service: due now, or else coming at `time`, 0 for never.
    void add(std::uint32_t service_id, bool is_due, std::uint64_t path_time)
    {
        if (is_due)
            return add_once(due, service_id);
        if (path_time == 0 || (time != 0 && path_time > time))
            return;
        if (time == 0 || path_time < time) {
            time = path_time;
            at_time.clear();
        }
        add_once(at_time, service_id);
    }

private:
    static void add_once(std::vector<std::uint32_t>& services, std::uint32_t service_id)
    {
        for (const std::uint32_t held : services) {
            if (held == service_id)
                return;
        }
        services.push_back(service_id);
    }
};

/// The file delivery manager of one owner: one application of the file-delivery gateway, or the DASH gateway. It
/// turns the owner's capture requests into monitors and captures at the delivery client, follows the services'
/// schedules, links delivered files to the owner in the file element table and tells the owner what became of them.
///
/// The owner calls on its own loop, `init` before and `shutdown` after every other call; each call holds the
/// manager's lock, so it may come from any thread. Handles are the manager's own, from 0 up, never reused. Service ids
/// are the services' handles in the service description database.
class mgmnt_interface
{
public:
    virtual ~mgmnt_interface() = default;

    /// 11 when the storage's mount point is not available; the manager is usable all the same.
    virtual std::uint32_t init(const std::string& appRoot, csw::base::file::mount_type mountType,
                               csw::base::shared_ptr<callback_interface> owner, bool monitorOption,
                               const std::string& storagePath) = 0;
    /// 11, with every service paused, when the new root's mount point is not available.
    virtual std::uint32_t set_storage_location(const std::string& storageRoot) = 0;
    virtual void update_download_progress_notification(std::uint64_t handle, bool enable) = 0;
    /// The application's temporary file pool; it answers this manager from now on.
    virtual void set_file_desc_pool_mgr(csw::base::shared_ptr<FileDescPoolMgrInterface> pool) = 0;
    /// Detaches the manager from the service manager, the scheduler and the delivery client: what they still send is
    /// dropped. Always 0.
    virtual std::uint32_t shutdown() = 0;
    virtual std::uint32_t storage_cleanup() = 0;

    /// Captures every file of the service whose location overlaps `path`, until cancelled. `handle` is written before
    /// the request is recorded, also when 11 is returned.
    virtual std::uint32_t auto_capture(std::uint32_t serviceId, const std::string& path, std::uint64_t& handle,
                                       std::uint32_t reportingOptIn, const std::list<std::uint32_t>& dataRates,
                                       bool reportProgress, bool startedByOtherApp, double segmentDuration) = 0;
    virtual std::uint32_t auto_capture_content_type(std::uint32_t serviceId, const std::string& contentType,
                                                    std::uint64_t& handle, std::uint32_t reportingOptIn) = 0;
    virtual std::uint32_t capture_once(std::uint32_t serviceId, const std::string& path, std::uint64_t& handle,
                                       std::uint64_t reportingOptIn) = 0;
    /// Another app that receives the service through this manager's requests has agreed to be reported for it: the
    /// end of the service's reception counts as opted in, whatever the requests said. Nothing for a service this
    /// manager does not capture.
    virtual void opt_in_to_reports(std::uint32_t serviceId) = 0;
    /// Stops the request and its captures, and adds the pairs of those captures to `handedBack`. 0 also for an unknown
    /// handle. `detach` keeps the delivery client's notices away until the next capture request.
    virtual std::uint32_t cancel_capture(std::uint64_t handle, bool detach, fdm_temp_file_map& handedBack) = 0;
    virtual std::uint32_t cancel_capture(std::uint64_t handle, bool detach) = 0;
    /// As `cancel_capture` without `detach`, for a request whose work the owner hands over to a request of its own that
    /// it makes next: the delivery client keeps for this manager's store what the request's session left of downloads
    /// lost with their storage, until the store monitors the session again or `end_hand_over`, which the owner calls
    /// once the new request is made; what no new monitor took up goes then.
    virtual std::uint32_t hand_over_capture(std::uint64_t handle, fdm_temp_file_map& handedBack) = 0;
    virtual void end_hand_over() = 0;
    virtual std::uint32_t resolve_path(const std::string& path, std::string& location) = 0;
    /// Deletes the files later, on the manager's loop; each that stays gets a `file_download_error` with reason 5.
    /// Should the manager go first, it deletes them at its end, telling the owner nothing.
    virtual std::uint32_t delete_paths(const std::vector<fdm_path_pair>& paths, std::uint32_t serviceId,
                                       bool fileSystemOnly) = 0;
    /// As `delete_paths` of one pair, without `fileSystemOnly`, for a file that the owner was told of with `sequence`
    /// (`callback_interface::capture_complete`): when the file at the pair's file system path has been captured there
    /// again since, under another count, the deletion is dropped with one line and the file stays. A count of 0 is
    /// unknown, and the file goes as through `delete_paths`, in order with it, at the manager's end too.
    virtual std::uint32_t delete_stored_path(const fdm_path_pair& path, std::uint64_t sequence,
                                             std::uint32_t serviceId) = 0;
    /// The URI under which the lists name the owner's file of the service that `path` names: another of its paths,
    /// where it has more; empty for none. Looks up the path alone.
    virtual std::string listed_uri(std::uint32_t serviceId, const std::string& path) = 0;
    /// Whether the owner's stored file of the service that `path` names still awaits its file-available notice: false
    /// for a file stored while the owner was away, which its list of captured files gives it, and for one that a list
    /// or an answer took since. True where the element table holds no link of the path. The owner asks it once of each
    /// report of the manager's as it relays the report, in the order the reports came: the manager counts the
    /// reports on their way by it, and judges a lent copy's report by that copy's own element. Costs a look-up.
    virtual bool awaits_notice(std::uint32_t serviceId, const std::string& path) = 0;
    /// The owner has removed by itself the file at `location` that it was told of with `sequence`: the store forgets
    /// that count, and keeps the count of a file captured there again since. Any thread.
    virtual void forget_stored_path(const std::string& location, std::uint64_t sequence) = 0;
    /// The owner removes the file at `location` that it was told of with `sequence`, one that it no longer serves: the
    /// file goes, and its count with it, only while the store's last move into `location` is still that one, judged
    /// under the store's lock of its counts, which a move into place holds across its rename and count alone: the
    /// caller never waits for a capture's move or table write. A file captured there since stays, and so does any
    /// file while either count is unknown (0): nothing says that it is still the owner's. True when the file went.
    /// Any thread.
    virtual bool remove_stored_path(const std::string& location, std::uint64_t sequence) = 0;
    /// The store's count of its last move of a file into `location` (`storage_manager_interface::stored_sequence`), 0
    /// unknown. Any thread.
    virtual std::uint64_t stored_path_sequence(const std::string& location) = 0;
    /// Restarts the request's broadcast window.
    virtual std::uint32_t reset_request(std::uint64_t handle) = 0;
    /// The mode of the owner's next downloads. On a return to foreground the owner is told again of each stored file
    /// that it has not acknowledged, and so is it at the file's next FDT once in a life.
    virtual void set_file_download_mode(std::uint32_t mode) = 0;
    /// The owner has taken the file: its stored file is never told again. Returns the handles of the elements whose
    /// notices under `file_uri` awaited the answer, which names the file alone: the pool gives back only a pair lent
    /// for one of them, never the same files lent since for a newer version that the owner has not been told of.
    /// With the handle of the service that the answer names, the notices of the same URI of another service still
    /// await their own answers; with the path (`source_uri`) that it names, so do those told for the owner's requests
    /// of other paths. A service whose notices await nothing any more (its request stopped, its pair went back by
    /// itself, or, after a restart, its links were cleaned up in this life) answers nothing. The answer is for the
    /// notices that went out: a version whose report is still on its way to the owner awaits its own notice, and then
    /// its own answer.
    virtual std::vector<std::uint32_t> file_acknowledged(const std::string& file_uri,
                                                         std::optional<std::uint32_t> service,
                                                         const std::string& source_uri) = 0;
    /// `file_acknowledged` of the notices under the URI told for any path.
    std::vector<std::uint32_t> file_acknowledged(const std::string& file_uri, std::optional<std::uint32_t> service)
    {
        return file_acknowledged(file_uri, service, std::string());
    }
    /// `file_acknowledged` of every service's notices under the URI.
    std::vector<std::uint32_t> file_acknowledged(const std::string& file_uri)
    {
        return file_acknowledged(file_uri, std::nullopt);
    }
    virtual void cleanup_met() = 0;
    virtual void cleanup_met(std::uint32_t serviceId) = 0;
    /// Drops each copy of another application's download kept for a request that has gone (a cancel keeps one that
    /// waited for its pair, for the app that asks for the path again as it takes a download over), with the
    /// descriptors that it holds. Called once a stop, or a hand-over, is done: a copy whose path is asked for again by
    /// then stays. Walks the kept copies, at most 16.
    virtual void drop_unasked_copies() = 0;
    /// The pool is about to take back the pairs of the cancelled requests: each copy into such a pair that is still
    /// being made, for a ride whose request has gone or a waiting file that went, is undone now and writes nothing
    /// more, and its pair goes back. Called after a cancel, before the pool is told to take the path's pairs back. A
    /// request asked for again by then, as in a hand-over, keeps its copy.
    virtual void undo_copies_of_gone_requests() {}
    /// The owner's background files from the element table; they count as foreground from now on. The list names no
    /// location for a lent file, so the owner is then told of each such file as of a new one, until it acknowledges.
    /// A lent file's entry is `told` as a join's is, so that a list that cannot be given goes back through
    /// `return_captured_files`, service by service. A file whose deletion `delete_paths` posted and has not run yet,
    /// under the path that it names or the one that the list names the file by, is left out of this list and of a
    /// join, and goes back behind the deletion as through `return_captured_files_once_deleted`.
    virtual std::vector<captured_file_entry> get_captured_file_list() = 0;
    /// The owner's background files of the service that lie on `path`, or are the file that it names, as the whole list
    /// gives them; only their links count as foreground from now on, and the owner is told again only of the
    /// unacknowledged files of that service and path. The owner's other files stay as they are.
    virtual std::vector<captured_file_entry> get_captured_files_on_path(std::uint32_t service_id,
                                                                        const std::string& path) = 0;
    /// Puts the files of the service that a join, or the whole list, took and could not tell of (its entries of
    /// `get_captured_files_on_path` or `get_captured_file_list`) back in the background, for a later list to list
    /// again. A lent file whose notice went out, by then or at its list, stays awaiting the owner's answer, and a file
    /// deleted from the file system alone since, whose link stays, stays as it is.
    virtual void return_captured_files(std::uint32_t service_id, const std::vector<captured_file_entry>& taken) = 0;
    /// As `return_captured_files`, later on the manager's loop, once the deletions asked before it (`delete_paths`)
    /// are done: a file that one of them deletes stays deleted, whether the list took it before or after the deletion,
    /// and one that the owner has again since its deletion, or another version of its path than the one deleted, goes
    /// back. Should the manager go first, it runs at its end, behind those deletions.
    virtual void return_captured_files_once_deleted(std::uint32_t service_id,
                                                    const std::vector<captured_file_entry>& taken) = 0;
    /// The files in download, each with only its service and URI.
    virtual void get_captured_file_list(std::vector<captured_file_entry>& files) = 0;
    /// The owner was told that the file it rode on another application's download of is unavailable, in the pair its
    /// pool lent for it, and that pair is given back: the ride ends, with the manager's hold on the pair, so no later
    /// notice names those files. A later end of that download reaches the owner as a download it missed, copied into a
    /// fresh pair at the file's next FDT. Only the rides of `path` ("" is the ride of the whole service, not every
    /// path) of the failed `element` end, as the pool gives back that element's pair under that path alone: one whose
    /// pair has not come ends too, and its pair goes back as it comes; a failure that names no element (its FDT never
    /// came) ends no ride of a version that was heard. The rides of that element under its other names on `path` end
    /// too, untold, and their pairs go back to the pool (one not yet come as it comes): the element failed under every
    /// name, and the owner is told once. False where the owner's own request captures that element of the file itself,
    /// in a pair lent under that request's path (one that took the ride over included): its own notice tells it, and
    /// the ride's notice is not told, nor anything given back under `path`.
    virtual bool ride_given_up(std::uint32_t serviceId, const std::string& path, const std::string& fileUri,
                               std::optional<std::uint32_t> element) = 0;
    /// The download that the owner rides on with its request of `path` ended its capture of `element` unfinished, and
    /// told nobody: the owner's rides of that element on `path`, under every name, end untold, and their pairs go back
    /// to the pool (one not yet come as it comes). Nothing brings that element now; the file's next version is asked
    /// for anew as its FDT comes.
    virtual void ride_ended_untold(std::uint32_t /*serviceId*/, const std::string& /*path*/, std::uint32_t /*element*/)
    {}
    /// True while a capture of `element` of the service goes on: one begun again after an end that the riders are still
    /// to hear of brings them the element after all. Costs a logarithm of the files in download.
    virtual bool captures_element(std::uint32_t /*serviceId*/, std::uint32_t /*element*/) { return false; }
    /// The owner is about to be told, for its request of `path`, that the service's file, whose FDT never came, is
    /// unavailable. Where more than one of the owner's requests cover the file, each of its own download together and
    /// each ride on another application's download, each tells it, in any order: this manager's notice for the own
    /// requests, and each ridden download's for its ride. False for each notice after the first of one round, the
    /// notices of one end of the file's schedule, of which the owner is not told again; true for every other notice.
    /// A new schedule that starts while some of them are still delayed leaves the round open until it ends or the
    /// file is withdrawn. A request whose notice comes again begins a later round. Past as many open rounds of the
    /// service as its schedule holds events, the oldest goes, and a late notice of it is told. Looks up the folders of
    /// the file's URI and the requests that cover it, never the service's other requests.
    virtual bool first_told_unavailable(std::uint32_t serviceId, const std::string& path,
                                        const std::string& fileUri) = 0;
    /// The download that the owner's ride of `path` rides on goes, stopped, handed over or with its application,
    /// before each of its notices came: a round of a file that the path covers waits for that ride's notice no more,
    /// and closes where it has every other that it expects. A later notice through the ride begins a later round, and
    /// is told. Nothing where `path` is not a ride of the owner's. Looks up the files that the path covers alone.
    virtual void ridden_download_gone(std::uint32_t serviceId, const std::string& path) = 0;
    /// The download that the owner's ride of `path` rides on failed to capture the service's file, in a version whose
    /// FDT it heard. An owner that stores on a path captures each file whose FDT its ride hears itself, and is told of
    /// that capture by this manager; one whose ride began after the file's last FDT heard none, and is told by the
    /// ridden download's notice. True where that notice is to be told to the owner: where the service's requests only
    /// ride and have captured nothing themselves, for each notice; else once, where the file's schedule ended with no
    /// FDT heard by the ride, which left the file to that download. Where the schedule still runs with no FDT heard,
    /// false: this manager tells the owner at its end, unless the ride hears an FDT of the file meanwhile and captures
    /// it. False too for a schedule that ended before a restart, or once more than a bound of such files wait. Looks
    /// up the file and the ride alone.
    virtual bool told_by_the_ridden_download(std::uint32_t serviceId, const std::string& path,
                                             const std::string& fileUri) = 0;
    /// The pool let go by itself of the pair lent for the owner's copy of the stored element with that handle, told
    /// under `fileUri` of the service, before the owner took the file, which it is told is unavailable: that copy is
    /// never told again, in this life or a later one, nor listed. The element's next pass, while the owner asks,
    /// captures it again into a new pair, whose copy is told once. A copy that the owner has acknowledged stays. The
    /// pair is told by its final file `pair` alone, in what awaits the owner's answer as in the element table, whatever
    /// names it bore (`finalUri`, for the log; either unknown where none is known): a let-go of a pair that held a copy
    /// of the element told before the one that awaits the owner's answer in another pair leaves that one, and a copy
    /// that the owner captured again since into another pair stays. Without a known file, the pair is the one that the
    /// element was told in last.
    virtual void lent_pair_let_go(std::uint32_t serviceId, const std::string& fileUri, std::uint32_t element,
                                  const std::string& finalUri, const lent_file_identity& pair) = 0;
    /// 10 when no request of this manager waits for another application's download of the file.
    virtual std::uint32_t captureCompleteOtherApp(const fdCapturefromOtherAppParams& params) = 0;
    virtual void report_object_status(std::uint32_t serviceId, std::uint32_t toi) = 0;
    /// True while the service's file of that URI is in download; another service's file of the same name is not it.
    virtual bool is_file_pending(std::uint32_t serviceId, const std::string& fileUri) = 0;
    /// True when the next event for the file is due now; `time` is 0 when it is being received or nothing is due.
    virtual bool fdm_get_next_schedule_event(std::uint32_t serviceId, const std::string& fileUri,
                                             std::uint64_t& time) = 0;
    /// For every service and path of the owner's capture requests by path at once, what `fdm_get_next_schedule_event`
    /// gives for each: the services of which a path is due, and the earliest time of the others with its services.
    /// Taken from indices kept as requests, FDT expiries and the scheduler's starts change: it costs a logarithm of
    /// what is held, plus the services active now, the paths of a service whose FDT expiry was recorded in the last
    /// two seconds, and the paths of the services whose schedules the scheduler read again since the last call.
    virtual fdm_next_event next_schedule_event() = 0;
    /// The mount points have changed: pauses every service without storage, or resumes them all. The element table
    /// that the managers share follows the mounts once a notice, through whoever holds the storage
    /// (`storage_manager_interface::update_mount_point`), not here: this call looks at no file.
    virtual void resume_or_pause_on_mount_point(const std::string& appInstanceId) = 0;
};

/// The later deletion of the stored file at `path` that was told with `sequence`, through `manager` while it lives: a
/// file captured into the place since stays, and the file's record goes with the file. A manager that goes first has
/// deleted at its end each envelope that it told and whose deletion was never asked. Any thread.
inline std::function<void()> stored_path_deletion(const csw::base::shared_ptr<mgmnt_interface>& manager,
                                                  fdm_path_pair path, std::uint64_t sequence, std::uint32_t serviceId)
{
    return [weak = std::weak_ptr<mgmnt_interface>(manager), path = std::move(path), sequence, serviceId] {
        if (const auto held = weak.lock())
            held->delete_stored_path(path, sequence, serviceId);
    };
}

/// Whether the store behind `manager` has moved another file into `location` since the one that it told of with
/// `sequence`: false while either count is unknown or the manager has gone. Any thread.
inline std::function<bool()> stored_path_replaced(const csw::base::shared_ptr<mgmnt_interface>& manager,
                                                  std::string location, std::uint64_t sequence)
{
    return [weak = std::weak_ptr<mgmnt_interface>(manager), location = std::move(location), sequence] {
        const auto held = weak.lock();
        const std::uint64_t now = sequence != 0 && held ? held->stored_path_sequence(location) : 0;
        return now != 0 && now != sequence;
    };
}

/// Builds the file delivery managers of one gateway, on one loop and over one storage.
class fdm_factory
{
public:
    virtual ~fdm_factory() = default;

    /// Any thread. The manager keeps its own references to what the factory gathered at its `init`.
    virtual csw::base::shared_ptr<mgmnt_interface> create_fdm(const std::string& ownerName) = 0;
    /// The storage that its managers share, with the file element table; it lives as long as the factory. None for a
    /// factory whose managers store nothing.
    virtual csw::base::shared_ptr<storage_manager_interface> storage() const { return nullptr; }
};

} // namespace ozu

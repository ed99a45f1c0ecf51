#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/temp_files/file_desc_pool_map.h"

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

class OzuParamsManagerInterface;
class ozu_manager_component_interface;
class sd_serviceDescription_database_interface;

/// The pool's subscriber at the file session scheduler. It only posts to its pool's loop, so it may be called under
/// the scheduler's lock and may outlive its pool.
class FdpmSessionScheduleNotifImpl : public SessionScheduleNotificationInterface
{
public:
    FdpmSessionScheduleNotifImpl(std::function<void(StartSessionEvent)> start, std::function<void(std::uint32_t)> stop);

    void startSession(std::int32_t serviceId, bool noFileSchedule, std::uint32_t index) override;
    void stopSession(std::int32_t serviceId) override;
    void deleteSession(std::int32_t, std::uint32_t) override {}

private:
    const csw::logging::logger_iface* const _logger;
    const std::function<void(StartSessionEvent)> _start;
    const std::function<void(std::uint32_t)> _stop;
};

/// The temporary file pool of one application. It hands out pairs per service, asks the application for files when a
/// service runs short, gives up a service, and after repeated silence the whole application, and keeps the used pairs
/// of each service in a pool file of its own, "UsedFdPersistDir/<application>_<service>.data". A lend or a give-up
/// appends its change to the file's log of changes; the file is written whole once the log has outgrown it (at least
/// `least_log_bytes`), so that a change costs what it changes at any size of the pool, also past the file's bound, and
/// is on disk before its call returns. While the whole writes fail, the changes go on to the log up to its own bound;
/// past that the log ends with a record that says that changes were lost after it, and a start tells the gateway which
/// elements' pairs it kept.
///
/// Requests, responses, acknowledgements, time-outs and session notices are handled on the loop given at
/// construction; what they share with the calls that run on their callers' threads is the pool map. Lock order: the
/// registration lock, the persistence lock, then the pool map's; a pool's persistence lock before those of the
/// application's pools dropped before it. The scheduler is called under the registration lock, which its subscriber
/// never takes; neither callback is called under any of them.
class FileDescPoolMgrImpl final : public FileDescPoolMgrInterface
{
public:
    /// One service's stored pool (the app's id, the service and its lent pairs) holds at most this many bytes: room
    /// for 4,096 pairs, each with its two paths and fields within 1 KiB. A larger file is not read.
    static constexpr std::uint64_t max_pool_bytes = std::uint64_t{4} << 20;
    /// A pool file's log of changes grows to the file's own size, or to this while the file is smaller.
    static constexpr std::uint64_t least_log_bytes = std::uint64_t{256} << 10;

    /// The scheduler and the service database are taken from `manager` now, or at their first use. `keptFiles` are
    /// the pool files, by their names in the reliable storage, that the start could not read for a passing cause.
    FileDescPoolMgrImpl(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                        std::string appInstanceId, csw::base::shared_ptr<FdgwFdpmCallbackInterface> gateway,
                        std::set<std::string> keptFiles = {});
    /// Ends the subscriptions and gives up every descriptor; writes nothing.
    ~FileDescPoolMgrImpl() override;

    void requestTempFilesResponse(const TempFilesResponse& response) override;
    bool hasUsedTempFiles() override;
    void registerWithSessionScheduler(std::uint32_t serviceHandle) override;
    void deregisterFromSessionScheduler(std::uint32_t serviceHandle) override;
    void getFreeFileDescPairReq(const FreeFileDescReqParams& request) override;
    void fileAvailableAck(const FileAvailableAck& ack) override;
    void fileAvailableAckFor(const FileAvailableAck& ack, const std::vector<std::uint32_t>& elements) override;
    void setFdmFdpmCallback(csw::base::shared_ptr<FdmFdpmCallbackInterface> callback) override;
    bool unpackPersistedData(csw::base::byte_stream_reader& reader) override;
    /// Reads one pool file's data, of the reliable storage's item `name` with this MD5, then replays its log of
    /// changes over it. A record cut short or damaged, and all after it, are dropped with one ERROR line. The file and
    /// its log stay as they are until the restart's actions have told what the restore lost and the pool is written
    /// whole in their place, so that a kill before then leaves them for the next start. False when the data itself
    /// does not read.
    bool restorePersistedData(csw::base::byte_stream_reader& reader, const std::string& name, const std::string& md5);
    /// The requests go out from the pool's loop.
    void executeActionsAfterRestart() override;
    void askAgainAfterRestart() override;
    void applicationLeft() override;
    bool restartActionsPending() const override { return _restartActionsPending; }
    /// The requests handed over are taken on the pool's loop, before any request of this pool.
    void succeedsFormerPool(const RequestDeadlines& requestsOut) override;
    RequestDeadlines requestsOut() const override;
    RequestDeadlines handOverRequestsOut() override;
    void formerRequestUnsent(std::uint32_t serviceHandle, csw::base::time_spec deadline) override;
    /// Before `executeActionsAfterRestart`: the stored service descriptions were lost, and those taken anew number
    /// the services anew, so that the pairs kept for a handle that they do not name are dropped, not asked for.
    void setServicesRenumbered(bool renumbered) { _servicesRenumbered = renumbered; }
    void getUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri, const std::string& fileUri,
                             TempFilePair& pair) override;
    TempFilePair takeBackPairLentFor(std::uint32_t serviceHandle, const FileAvailableAck& ack,
                                     const std::vector<std::uint32_t>& elements) override;
    void getPairLentFor(std::uint32_t serviceHandle, const std::string& sourceUri, const std::string& fileUri,
                        const std::vector<std::uint32_t>& elements, TempFilePair& pair) override;
    bool lentSinceForAnother(const TempFilePair& pair, std::uint32_t element) override;
    void pairHoldsElement(const TempFilePair& pair, std::uint32_t lent_for, std::uint32_t holds) override;
    bool lendsPair(std::uint32_t serviceHandle, const std::string& sourceUri, const std::string& fileUri,
                   const TempFilePair& pair) override;
    void onTempFileRootDirChange() override;
    void cancelCapture(std::uint32_t serviceHandle, const std::string& sourceUri) override;
    void cancelRequest(std::uint32_t serviceHandle, const std::string& sourceUri, std::uint64_t request) override;
    void releaseFileDescPair(const TempFilePair& pair) override;
    void releaseRequestPair(const TempFilePair& pair, std::uint64_t request) override;
    void releaseElementPair(const TempFilePair& pair, std::uint32_t element) override;
    void closeWork() override;
    void setFdgwFdpmCallback(csw::base::shared_ptr<FdgwFdpmCallbackInterface> callback) override;

    /// Lets go of both callbacks and the neighbours, which may hold this pool in turn, ends the subscriptions and
    /// gives up every descriptor that the pool keeps, after trying the whole writes that failed ones still owe.
    void release();

    /// Pool files, by their names in the reliable storage, that the start could not read for a passing cause (an I/O
    /// error, no memory): each stays as it is, with its log, for a later start, and nothing of its service's pool is
    /// written or removed in this life. Before any request.
    void keepStoredFiles(const std::set<std::string>& names);

    /// What a dropped pool hands the application's next pool.
    struct handed_over
    {
        std::string pairs; ///< the pairs that it lends, packed as its pool files hold them
        /// Which of its pool's packings `pairs` is: of two from the same pool, the higher is the newer.
        std::uint64_t packing = 0;
        const FileDescPoolMgrImpl* packed_by = nullptr; ///< the pool that packed `pairs`, none before any packing
        bool lends =
            false; ///< whether `pairs` holds any pair, lent or carried: a packing of stores alone hands on none
        /// The services whose pool files still hold pairs that its cancels ended, which will not run now: the next
        /// pool, which writes those files from now on, writes each as it takes them up.
        std::set<std::uint32_t> cancelled_unstored;
        /// By handle, the services whose stored pairs wait for their description, with the id kept for the handle and
        /// what the restore has to tell of them, packed as the record that begins their log (empty where none is).
        std::map<std::uint32_t, std::pair<std::string, std::string>> awaited;
        bool services_renumbered = false; ///< as `setServicesRenumbered` set it, for the awaited services
        /// What the restore read, for the restart's actions that the dropped pool had not begun: the next pool takes
        /// the pairs as restored, and runs the actions as the dropped one would have.
        struct restart_actions
        {
            std::map<std::uint32_t, std::vector<UsedTempFilesInfo>> left_out; ///< as `_leftOutAtRestore`
            std::set<std::uint32_t> lost;                                     ///< as `_lostAtRestore`
            std::map<std::uint32_t, std::set<std::uint32_t>> kept_before;     ///< as `_keptAtEarlierRestore`
            std::set<std::uint32_t> restored;                                 ///< as `_restoredPools`
            std::set<std::uint32_t> changed;                                  ///< as `_changedBeforeRestartActions`
        };
        std::optional<restart_actions> restart;
        /// The pairs that a cancel ends which reached the dropped pool once the application's next pool carried them:
        /// by service and source, their undecoded files.
        struct ended_pairs
        {
            std::uint32_t service = 0;
            std::string source;
            std::set<std::string> undecoded;
        };
        /// What the cancels that reached a pool dropped before ended of the pairs that `pairs` may carry: the pool that
        /// takes them up lets go of those, as it carries them.
        std::vector<ended_pairs> ended;
        /// Whether it leaves the application's next pool nothing to take up: a packing of stores alone, without a pair
        /// lent, carries nothing, and what the cancels ended names only pairs that it carries.
        bool handsOnNothing() const { return !lends && awaited.empty() && !restart && cancelled_unstored.empty(); }
        /// Adds the awaited services of `added`, handed over later by the same pool, and the records that they hold.
        void takeAwaited(const handed_over& added);
        /// Takes the pairs of `other` where the same pool packed them later: the packings of two pools do not compare.
        void takeNewerPairs(const handed_over& other);
        /// The services whose free files went with the close of a pool dropped before: the pool that takes them up
        /// lets the application remove them.
        std::set<std::uint32_t> free_gone;
        /// Adds what the cancels of `other` ended, and the free files that its close gave up.
        void takeEnded(const handed_over& other)
        {
            ended.insert(ended.end(), other.ended.begin(), other.ended.end());
            free_gone.insert(other.free_gone.begin(), other.free_gone.end());
        }
    };
    /// Where a dropped pool hands, once its running restart's actions or its close end, the services awaiting their
    /// description and the records held for them that it took on after it handed over, and, at a close before the
    /// application's next pool is made, its pairs packed anew where a cancel came since: called with no lock of the
    /// pool held.
    using late_hand_over = std::function<void(handed_over)>;
    /// A new pool of the same application stores its pool files from now on: this one, dropped but perhaps not closed
    /// yet, neither writes nor removes any of them again, or it would drop the new pool's pairs from the shared file.
    /// Returns what it hands over (`handOver`) for the new pool to take up; none once released, when it lends none.
    std::optional<handed_over> leaveStoredFilesToNewPool();
    /// What the pool hands the application's next pool once it is dropped: from now on it tells and asks nothing of
    /// the services that wait for their description, which the next pool does once each is described. The pairs that
    /// the cancels posted and not run yet end go first: the pool's close would throw those cancels away. Where a
    /// cancel reaches it from now on, and it closes before the next pool is made, the close packs the pairs anew for
    /// `late`, so that the next pool never carries the cancelled ones, whether or not the cancel ran.
    /// `late` takes what the restart's actions, running at the drop, add after it (`passOnAddedSinceHandOver`).
    handed_over handOver(late_hand_over late = {});
    /// Carries the pairs that the application's dropped pool lent (`leaveStoredFilesToNewPool`) for its pool files
    /// alone: its whole writes keep them before its own, and the cleanups of a session's stop and of the next start
    /// name them, but no request or give-back of this pool finds them. One goes with the application's answer for its
    /// source, file and version. The services that waited for their description in the dropped pool wait in this one,
    /// with what the restore has to tell of them, which the whole writes keep at the head of their logs until it is
    /// told. The restart's actions that the dropped pool had not begun are this pool's, with the pairs that they ask
    /// for: it posts them now. Before any request.
    void takeUpPairsOfFormerPool(const handed_over& former);
    /// Takes up, on the pool's loop, the awaited services and held records that a dropped pool of the application
    /// took on after this pool took up its hand-over (`late_hand_over`); dropped in turn before then, this pool hands
    /// them over with its own. Refuses them (false) once closed: its loop would never take them up.
    bool takeUpAwaitedOfFormerPool(const handed_over& added);
    /// A cancel reached the application's dropped pool once this pool carried its pairs: this pool lets go of the
    /// carried pairs that the cancel ends, and of no pair of its own, and writes its pool files without them; come
    /// before it took up its hand-over, it lets go of them as it does. Refuses them (false) once released. On any
    /// thread; writes the pool files.
    bool letGoCarriedOfFormerPool(const std::vector<handed_over::ended_pairs>& ended);
    /// The application's dropped pool closed with free files of those services, which no pool lends now: on the
    /// pool's loop, each service's cleanup names every file that a pool of the application keeps, and lets the
    /// application remove the rest. A service whose files are still asked for waits until nothing waits for them (the
    /// answer may hold files that the pool keeps), and one that the application does not capture until it captures it
    /// again, as the gateway tells only such an application a cleanup; a cleanup of the service that lets the
    /// application remove what it does not name tells them meanwhile. Once dropped, the pool tells none of
    /// them: the application has gone, and they go with its files or its close to the application's next pool.
    /// Refuses them (false) once it has left its files to a new pool, closed or been released, as nothing of it hands
    /// them on then. Taken, each is stored as `storeFreeGoneTells` does, by this pool, which writes the application's
    /// files now. On any thread.
    bool formerFreeFilesGone(const std::set<std::uint32_t>& services);
    /// Stores each service whose free files a closed pool of the application gave up untold, where no pool file of the
    /// service is stored, as a pool file of no pair: the next start's restart actions tell its cleanup, should the
    /// application not be back to be told before a stop. Under the persistence lock, so that no write of this pool
    /// comes between the look for the file and the store; false, storing nothing, once the pool has left its files to
    /// a new pool, which stores them as it takes them up, as only the pool that writes the application's files may.
    /// One small write a service. On any thread.
    bool storeFreeGoneTells(const std::set<std::uint32_t>& services);
    /// `storeFreeGoneTells` for an application that no pool writes the files of now, as none is open: the caller holds
    /// off a new pool of the application meanwhile.
    static void storeFreeGoneTellsOfNoPool(const std::string& appInstanceId, const std::set<std::uint32_t>& services);
    /// Removes the pool files of no pair that `storeFreeGoneTells` left of the application's services, for an
    /// application that no pool writes the files of now, as its tells are forgotten: a file that holds pairs, or that a
    /// log of changes follows, stays. Gives how many went. Reads each file of the services, within `max_pool_bytes`.
    static std::size_t removeFreeGoneTellsOfNoPool(const std::string& appInstanceId,
                                                   const std::set<std::uint32_t>& services);
    /// The application's pools dropped before this one, oldest first, each of which left its files to the next: what
    /// they lend after that, this pool does not carry, and lets the application remove none of it. Before
    /// `takeUpPairsOfFormerPool`.
    void followFormerPools(std::vector<std::weak_ptr<FileDescPoolMgrImpl>> formers);

    /// The start lost pairs of the service that it cannot name, with a pool file that did not read whole: the restart's
    /// actions tell the gateway, so that the copies told in them are told no more. Before `executeActionsAfterRestart`,
    /// on the factory's start.
    void pairsLostAtRestore(std::uint32_t serviceHandle)
    {
        const csw::base::scope_lock lock(_persist_mutex); // a change posted before the restore may run meanwhile
        _lostAtRestore.insert(serviceHandle);
        _restoredPools.insert(serviceHandle);
        _restartActionsPending = true; // the gateway keeps the pool for the actions that the start posts
    }
    /// Whether the pool file of that name is this pool's to write whole again, or to remove, in the restart's actions:
    /// the start leaves it where it is. On the factory's start.
    bool rewritesStoredFile(const std::string& name) const;

    /// The name of a service's pool file in the reliable storage. "%", "/" and NUL in the application's id are
    /// written as "%25", "%2F" and "%00", so that no id leads out of the folder.
    static std::string getPersistFileName(const std::string& appInstanceId, std::uint32_t serviceHandle);
    /// The application and the service that a pool file's name gives; false for a name that no pool file has.
    static bool parsePersistFileName(const std::string& name, std::string& appInstanceId, std::uint32_t& serviceHandle);
    /// The bytes that the pool files and their logs were written with so far, for tests and benchmarks.
    std::uint64_t bytesWritten() const;

private:
    friend class file_desc_pool_access; // tests
    /// The requests that wait for one service's files, in the order they are served, and each source's among them.
    struct waiting_requests
    {
        using position = std::list<FreeFileDescReqParams>::iterator;
        std::list<FreeFileDescReqParams> order;
        std::map<std::string, std::deque<position>> of_source; ///< oldest first
    };
    struct request_timer
    {
        std::uint64_t id;
        csw::base::loop_timer timer;
        csw::base::time_spec deadline; ///< on the monotonic clock: when the timer fires
        bool answered_short = false;   ///< answered with too few files: asked again when the timer fires
        bool answer_in_doubt = false;  ///< an answer taken meanwhile as a given-up request's may have been its own
        bool restart = false;          ///< given up as a restart's request: the answer asked again comes after its own
        /// A restart's request given up with its capture before the restart completed: its answer still ends it, and
        /// its time-out fails nothing.
        bool given_up = false;
        bool former = false; ///< a request of the application's pool before this one, handed over when this was made
        /// Sent while the application had not connected since the restart: its time-out fails nothing, and asks again
        /// once it has connected.
        bool sent_while_away = false;
        /// A restart's request asked again when the application connected runs a full time from that asking: the first
        /// timer's expiry ends only the restart's wait, and this one's then fails the service.
        csw::base::loop_timer from_connection;
        std::uint64_t from_connection_id = 0;
        csw::base::time_spec from_connection_deadline{}; ///< when `from_connection` fires
        bool restart_waited = false; ///< past the time of its first asking: the restart waits for it no longer
        /// A restart's request sent once the application had connected, with the departures counted before: it is not
        /// asked again at a connection unless the application left since.
        std::optional<std::uint64_t> sent_connected;
    };
    /// A service's pool file as written, with its log of changes. Guarded by the persistence lock.
    struct stored_pool
    {
        explicit stored_pool(const csw::logging::logger_iface* logger) : log(logger) {}
        change_log log;
        std::uint64_t bytes = 0; ///< of the file's last whole write
        bool current = false;    ///< the file and its log hold every change taken so far
        bool failing = false;    ///< its last whole write failed: the changes since are in the log, or in memory
        csw::base::whole_write_pacing pacing; ///< when the whole write is tried again after one that failed
        /// Runs while a whole write is owed: it tries the write again on the pool's loop, also when no change comes.
        csw::base::loop_timer retry;
    };

    // Requests for pairs and the application's answers
    void handleGetFreeFileDescPairReq(const FreeFileDescReqParams& request);
    bool rejectIfTempFileRequestFailed(std::uint32_t serviceHandle, const FreeFileDescReqParams& request);
    void answer(const FreeFileDescReqParams& request, const TempFilePair& pair, std::uint32_t status);
    void queueFreeFileDescReq(std::uint32_t serviceHandle, const FreeFileDescReqParams& request);
    /// Takes the oldest request that waits for the service's files; false when none waits.
    bool takeQueuedRequest(std::uint32_t serviceHandle, FreeFileDescReqParams& request);
    void requestTempFiles(std::uint32_t serviceHandle);
    /// Runs `request`'s time from its asking at the application's connection, until `deadline`.
    void timeFromConnection(std::uint32_t serviceHandle, request_timer& request, csw::base::time_spec deadline);
    /// The timer of `request`'s asking at the application's connection becomes its own, with its deadline.
    static void timeFromConnectionOnly(request_timer& request);
    /// True when every restart's request still out is past the time of its first asking.
    bool restartWaitsNoLonger() const;
    struct lent_response;
    /// What the restart has to tell the gateway of a service's pairs that the restore lost or left out.
    struct untold_at_restore
    {
        std::vector<UsedTempFilesInfo> left_out;
        std::optional<std::set<std::uint32_t>> lost; ///< the elements whose pairs the restore kept, where it lost some
    };
    void handleTempFilesResponse(const csw::base::shared_ptr<lent_response>& lent);
    void takeTempFilesResponse(TempFilesResponse& response, std::uint32_t service);
    /// Without a `request`, every pair of the source.
    /// Posts `handleCancelCapture`, noting the cancel until it runs.
    void postCancel(std::uint32_t serviceHandle, const std::string& sourceUri, std::optional<std::uint64_t> request);
    void handleCancelCapture(std::uint32_t serviceHandle, const std::string& sourceUri,
                             std::optional<std::uint64_t> request);
    /// Posted where the pairs that the cancels to the application's dropped pool ended were the last that this pool
    /// carried or lent of the service: the service ends as at the cancel of its last source, if no pair was lent since.
    void handleCarriedPairsEnded(std::uint32_t serviceHandle);
    /// The service holds no pair lent: unless files are still waited for, whose cleanup then waits too, forgets its
    /// free files and its pool file, and returns true, for the application to hear that it may remove every temporary
    /// file of the service (`sendCleanupOfAll`, outside the lock). A released pool does none of it. Under the
    /// persistence lock, on the loop.
    bool endServiceOfNoPairLocked(std::uint32_t serviceHandle);
    /// The files of the pairs of the service that the application's dropped pools lent once they had left their files
    /// to this one, and lend still: this pool carries none of them. On the loop, where they lend; takes this pool's
    /// persistence lock, and then, apart, each of theirs.
    std::vector<std::string> filesLentByFormerPools(std::uint32_t serviceHandle);
    /// The application's dropped pools that this one follows and that are still held. The caller keeps them until it
    /// has let go of this pool's persistence lock: the end of the last hold of one calls its neighbours.
    std::vector<std::shared_ptr<FileDescPoolMgrImpl>> heldFormerPools();
    /// What `formers` lend as `filesLentByFormerPools` tells it. Under this pool's persistence lock where the caller
    /// marks an end held back by them: a cancel that reaches one of them, and lets go here of what it ends, comes
    /// wholly before the look, which leaves those pairs out, or after the mark, which it finds.
    static std::vector<std::string> filesLentBy(const std::vector<std::shared_ptr<FileDescPoolMgrImpl>>& formers,
                                                std::uint32_t serviceHandle);
    /// Appends the files of the pairs of the service lent since this pool left its files to the next one that are lent
    /// still and that no posted cancel ends. Under the persistence lock.
    void appendLentSinceLeftLocked(std::uint32_t serviceHandle, std::vector<std::string>& files);
    /// Whether a request waits for the service's files, or a request for them is out to the application.
    bool waitsForFiles(std::uint32_t serviceHandle) const;
    /// Where a cancel left the service with no pair lent while files were still asked for, and nothing waits now
    /// and no pair is lent: forgets the free files and the pool file and lets the application remove every
    /// temporary file of the service. Where a session's stop came while files were asked for, and nothing waits now:
    /// sends the stop's cleanup, which keeps the pairs lent by now.
    void cleanUpOnceIdle(std::uint32_t serviceHandle);
    /// Whether a new pool of the application stores its files: a cleanup of this pool would let the application
    /// remove the files that the new pool lends, which it does not name. Or whether the pool was dropped: its
    /// application has gone, so the service goes untold (`_freeGoneUntold`) to the application's next pool, which
    /// tells it. One line where either holds.
    bool leavesCleanupToNextPool(std::uint32_t serviceHandle);
    /// Lets the application remove every temporary file of the service, and has the dropped pools that this one
    /// follows forget their free files of it. On the loop.
    void sendCleanupOfAll(std::uint32_t serviceHandle);
    /// Forgets the free files of the service, its own and those of the dropped pools that this one follows, and lets
    /// the application remove every temporary file of it but those of the pairs lent now.
    void sendCleanupOfUnused(std::uint32_t serviceHandle);
    /// Has the dropped pools that this one follows forget their free files of the service, as a cleanup that names
    /// none of them goes. On the loop.
    void formerPoolsForgetFreeFiles(std::uint32_t serviceHandle);
    /// A cleanup that lets the application remove every file of the service that it does not name goes now: the free
    /// files of a closed former pool of it, which it names none of, are told with it, and the pool file of no pair kept
    /// for them goes (`removeFreeGoneTellLocked`).
    void freeGoneToldBy(std::uint32_t serviceHandle);
    void handleCaptureEnded(std::uint32_t serviceHandle);
    bool followsSessionsOf(std::uint32_t serviceHandle);
    /// Whether a request for the service's files is out, or the application captures it. The pool's loop only.
    bool awaitsFilesFor(std::uint32_t serviceHandle);
    void processQueuedRequests(std::uint32_t serviceHandle);
    /// Costs the requests of the source, not those of the others. With a `request`, only those made for it, or for
    /// none, go.
    void dropQueuedRequests(std::uint32_t serviceHandle, const std::string& sourceUri,
                            std::optional<std::uint64_t> request);
    /// Answers each request that waits for the service's files as failed: after a time-out, as every later one is;
    /// at its session's stop, as the files of a session gone.
    void refuseQueuedRequests(std::uint32_t serviceHandle);
    void handleFileAvailableAck(const FileAvailableAck& ack, const std::optional<std::vector<std::uint32_t>>& elements);
    void handleReleaseFileDescPair(const TempFilePair& pair, std::optional<std::uint64_t> request,
                                   std::optional<std::uint32_t> element);

    // Time-outs
    /// Times the request for the service's files that went out now, whose deadline is `deadline` where it was told.
    void scheduleTimer(std::uint32_t serviceHandle, std::optional<csw::base::time_spec> deadline = std::nullopt);
    void unscheduleTimer(std::uint32_t serviceHandle);
    void processTimerExpiry(std::uint64_t timerId);
    /// The application, not connected since the restart, connects: each request whose time ran out meanwhile, and
    /// each request for new files sent meanwhile, goes to it now, with a time of its own from now. Returns the services
    /// whose time ran out, asked so: none where the application had connected since the restart already, or has left
    /// again since the caller found it connected.
    std::set<std::uint32_t> askWhatAwaitedTheApplication();
    /// The request out for the service's files, if any, awaits no answer: what waits for the files asks again now, with
    /// a time of its own.
    void askAnew(std::uint32_t serviceHandle);
    /// The request out for the service's files, if any, is for nothing now: its answer, when it comes, is dropped,
    /// also where the service is captured again by then, and its time-out costs nothing.
    void giveUpRequest(std::uint32_t serviceHandle);
    /// Whether a request given up for the service is still out; takes the oldest of them. `former` tells whether it
    /// was one of the pool before this one.
    bool takeGivenUpRequest(std::uint32_t serviceHandle, bool& former);
    /// Takes the requests of the pool before this one, handed over, as given up, each with its time-out at its own
    /// deadline; those whose deadline has passed are over.
    void takeOverFormerRequests(const RequestDeadlines& requestsOut);
    void handleFormerRequestUnsent(std::uint32_t serviceHandle, csw::base::time_spec deadline);
    /// Tells `requestsOut` the deadlines of the answers that the application may still send for the service: its
    /// requests out, given up or not, but one answered with too few files, the second answer of a restart's request
    /// asked again, and, `asking`, the deadline of one that goes out now. The first change that an answer in hand
    /// makes to them, or a request that goes out after it, counts that answer off its way in the same step. False,
    /// with nothing counted, for a request that would go out after the pool was handed over: it is not sent.
    /// `takenOver`, the requests of the pool before this one that the loop took now, are told by the loop's state from
    /// then on.
    bool noteRequestsOut(std::uint32_t serviceHandle, std::optional<csw::base::time_spec> asking = std::nullopt,
                         const std::vector<csw::base::time_spec>* takenOver = nullptr);
    /// Under `_requests_out_mutex`: what `requestsOut` tells.
    RequestDeadlines requestsOutLocked() const;
    /// When the time-out of a request for files that goes out now fires.
    csw::base::time_spec deadlineOfRequestSentNow() const;
    /// Under `_requests_out_mutex`: the requests handed over that the loop has taken leave `_formerRequestsUntaken`.
    void forgetUntaken(std::uint32_t serviceHandle, const std::vector<csw::base::time_spec>& taken);
    /// Under `_requests_out_mutex`: an answer handed to the pool is no longer on its way.
    void countAnswerOff(std::uint32_t serviceHandle);
    /// The time-out of a request given up: whether it was one.
    bool forgetGivenUpRequest(std::uint64_t timerId);
    /// An answer that left the service without a pair to lend: a failed attempt, whose request is asked again only
    /// when its timer fires, and which fails the service as a time-out does once the attempts run out. Whether it was
    /// one.
    bool takeShortAnswer(std::uint32_t serviceHandle);
    /// What a request's time-out does to the service: its waiting requests are refused and it is failed.
    void failService(std::uint32_t serviceHandle);
    void markServiceAsFailed(std::uint32_t serviceHandle);
    void checkTempFileRequestFailureLimit();

    // Sessions
    void handleStartSession(StartSessionEvent event);
    void handleStopSession(std::uint32_t serviceHandle);

    // Pool files and the actions after a restart
    /// Whether the service's pool file keeps the pair that the request would be lent, within the bound that a start
    /// reads; one line when a service's lends begin to be refused, and one when one fits again.
    bool hasRoomToLend(std::uint32_t serviceHandle, const FreeFileDescReqParams& request);
    void persistUsedFdData(std::uint32_t serviceHandle);
    stored_pool& storedPool(std::uint32_t serviceHandle);
    /// False when the whole write failed: the file, and the log that follows it, hold what they held.
    bool writeUsedFdData(std::uint32_t serviceHandle, stored_pool& stored);
    /// The changes taken last, and those after them until a whole write, go unstored: the log ends with a record that
    /// says so, which a start tells the gateway of, and closes. False when that record could not be appended.
    bool endLogWithLostChanges(stored_pool& stored);
    /// At the pool's release: tries the whole writes that failed ones still owe, so that what can be written is not
    /// lost, and stops their tries of the loop.
    void storeOwedPools();
    /// At a release before the restart's actions: writes each pool changed since its restore whole, with what the
    /// restore has to tell of it held at the head of its log, as the actions would have kept it.
    void storeChangedBeforeRestartActions();
    /// The elements whose pairs the restore kept of a service of which it, or an earlier restore that kept
    /// `kept_before` (if any), lost pairs.
    std::set<std::uint32_t> keptAtRestore(std::uint32_t service, bool lost_now,
                                          const std::set<std::uint32_t>* kept_before) const;
    /// Whether the pool file of that name is neither written nor removed by this pool: kept for a later start, or left
    /// to a new pool of the application.
    bool leavesStoredFile(const std::string& name) const;
    /// The try of `stored_pool::retry`: the whole write that the service's pool file owes, if it owes one.
    void retryOwedPool(std::uint32_t serviceHandle);
    /// Whether a change of a restored pool waits for its restart's actions to store it (and notes it then). Under the
    /// persistence lock.
    bool writtenAfterRestartActions(std::uint32_t serviceHandle);
    void deletePersistedFile(std::uint32_t serviceHandle);
    /// Removes the pool file, or, when it cannot, keeps its name for the next change to try again.
    void removePoolFile(const std::string& name);
    void removeUnremovedFiles();
    /// The pool ends: the pool files that went with their last pair are tried once more, and those that still stay are
    /// told of, as a start would lend their pairs again.
    void removeUnremovedFilesAtEnd();
    /// One line where a pool file whose writes failed went with its service's last pair: nothing of it is held in
    /// memory alone now.
    void tellRemovedWhileFailing(const std::string& name);
    void handleActionsAfterRestart();
    void handleAskAgainAfterRestart();
    /// Asks for the pairs of each awaited service that is described now; drops those whose handle names another.
    /// Neither, once the awaited services are handed over.
    void resumeAwaitedServices();
    /// `handOver`, under the persistence lock.
    handed_over handOverLocked();
    void requestCleanupAfterRestart(std::uint32_t serviceHandle, const std::vector<std::string>& uris);
    void sendTempFileRequestAfterRestart(std::uint32_t serviceHandle, const std::vector<std::string>& uris);
    void completeRestartActions();
    /// Tells the gateway of each copy in the pairs of the service that the pool let go of by itself at the restart.
    void tellPairsLetGo(std::uint32_t serviceHandle, const std::vector<UsedTempFilesInfo>& let_go);
    /// As `tellPairsLetGo`, for pairs stored under `storedHandle`, whose service had the id `storedId` (empty where
    /// none was kept): told under the handle that the service holds in this life, or, where it holds none, to nobody,
    /// with one line.
    void tellStoredPairsLetGo(std::uint32_t storedHandle, const std::string& storedId,
                              const std::vector<UsedTempFilesInfo>& let_go);
    /// The handle under which the gateway and the element table know the stored handle's service in this life: the
    /// stored handle itself unless the services were numbered anew, else the handle of its kept id; none where there is
    /// no kept id, or the descriptions do not name it now.
    std::optional<std::uint32_t> storedHandleNow(std::uint32_t storedHandle, const std::string& storedId);
    /// The one line for `what` of a stored service that holds no handle in this life, told to nobody.
    void tellUntold(std::uint32_t storedHandle, const std::string& storedId, const std::string& what);
    /// Once the restart has told what the restore lost of the service: its pool file and log, as the start read them,
    /// are replaced by a whole write of the pool, or removed where no pair of it is `in_use`.
    void replaceRestoredFile(std::uint32_t serviceHandle, bool in_use);
    /// Tells the gateway that the restore lost pairs of the stored handle's service, `kept` being the elements whose
    /// pairs it kept: under the handle that the service holds in this life, or to nobody, with one line.
    void tellPairsLost(std::uint32_t storedHandle, const std::string& storedId, const std::set<std::uint32_t>& kept);
    /// Whether the stored handle's service, known by its kept id, is described under no handle yet: what the restore
    /// has to tell of it waits for its description.
    bool awaitsDescription(std::uint32_t storedHandle, const std::string& storedId);
    /// Holds `untold`, what the restore has to tell of an awaited service, until it is described, or forgotten; its
    /// record is packed with it (`packHeldAtRestore`).
    void holdUntold(std::uint32_t storedHandle, const std::string& storedId, untold_at_restore untold);
    /// Gives what was held of the awaited service, now described or forgotten, as the restart would have; whether any
    /// was held.
    bool tellHeldAtRestore(std::uint32_t storedHandle, const std::string& storedId);
    /// The record of what is held of a service, as it begins the log; of nothing held, it says that all is told.
    static std::string packHeldAtRestore(const untold_at_restore& untold);
    /// The service is told what was held of it: the log that a whole write began with the record says so, so that a
    /// start does not tell it again.
    void endLogOfHeldAtRestore(stored_pool& stored);
    /// Reads a record that `packHeldAtRestore` packed into `held`, what an earlier start held of the service: false,
    /// with nothing taken, for a record that does not read whole.
    bool takeStoredHeldAtRestore(std::uint32_t serviceHandle, csw::base::byte_stream_reader& record,
                                 untold_at_restore& held);
    /// The record that begins the service's log, written whole now, for what is held of it: false where it could not
    /// be appended, with one line.
    bool beginLogWithHeldAtRestore(std::uint32_t serviceHandle, stored_pool& stored);
    /// The line of a whole write that left what the restore holds of its service out of its log.
    void tellHeldAtRestoreUnstored(const stored_pool& stored);
    /// A stored service handle that the service descriptions taken anew do not name, or that names another service
    /// than the kept id `storedId` says, `current`: what the pool kept of it is dropped, file and all.
    void forgetUndescribedService(std::uint32_t serviceHandle, const std::string& storedId, std::size_t used,
                                  const std::string& current);

    std::string serviceIdOf(std::uint32_t serviceHandle);
    std::uint32_t serviceHandleOf(const std::string& serviceId);
    csw::base::shared_ptr<sd_serviceDescription_database_interface> database();
    csw::base::shared_ptr<FileSessionSchedulerInterface> scheduler();
    csw::base::shared_ptr<FdgwFdpmCallbackInterface> gateway() const;
    csw::base::shared_ptr<FdmFdpmCallbackInterface> deliveryManager() const;

    ozu_manager_component_interface* _componentInterface;
    const std::string _appInstanceId;
    const csw::logging::logger_iface* const _logger;
    OzuParamsManagerInterface* const _paramsManager;
    FileDescPoolMap _fileDescPoolMap;

    // Guarded by _neighbours_mutex, which is a leaf.
    mutable csw::base::mutex _neighbours_mutex;
    csw::base::shared_ptr<FdgwFdpmCallbackInterface> _fdgwFdpmCbInterface;
    csw::base::shared_ptr<FdmFdpmCallbackInterface> _fdmFdpmCbInterface;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _sessionScheduler;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> _sdDatabase;

    // The gateway's calls. Guarded by _registration_mutex.
    csw::base::mutex _registration_mutex;
    std::map<std::uint32_t, std::uint32_t> _registeredServices; ///< service -> subscription
    csw::base::shared_ptr<SessionScheduleNotificationInterface> _sessionScheduleNotif;

    /// Held from packing a service's pool file to writing or deleting it.
    mutable csw::base::mutex _persist_mutex;
    std::map<std::uint32_t, stored_pool> _storedPools;
    /// By service, the log that the start replayed of its pool file, until the pool's first whole write: one that fails
    /// syncs the log's records first, which the start acted upon, and the file and the log stay as they were.
    std::map<std::uint32_t, std::unique_ptr<change_log>> _replayedLogs;
    std::set<std::string> _keptFiles; ///< pool files that the start could not read now: neither written nor removed
    bool _leftToNewPool = false;      ///< a new pool of the application stores its files: none is written or removed
    bool _released = false;           ///< by `release`, which gives up every pair
    /// Pool files that went with their last pair but could not be removed: each change tries again.
    std::set<std::string> _unremovedFiles;
    std::uint64_t _bytesWritten = 0; ///< by the whole writes
    /// By service, the pairs that its last write left out, to log the first write that leaves any out. Only services
    /// whose last write left some out are here: one that keeps them all again, or whose pool file goes, leaves.
    std::map<std::uint32_t, std::size_t> _unstoredPairs;

    // The pool's loop only, and the factory's start before any request.
    std::set<std::uint32_t> _fullPools; ///< services whose last request was refused as past the pool file's bound
    std::map<std::uint32_t, request_timer> _tempFileRequestTimers;
    /// By service, the requests out to the application that were given up, oldest first: their answers bring files
    /// that the application was told it may delete.
    std::map<std::uint32_t, std::deque<request_timer>> _givenUpRequests;
    std::uint64_t _lastTimerId = 0;
    std::vector<std::uint32_t> _failedServices;
    std::uint32_t _failedRequestCount = 0;
    bool _tempFileRequestFailed = false;
    /// Only services for which some request waits.
    std::map<std::uint32_t, waiting_requests> _pendingRequests;
    /// Services whose last source was cancelled while files were still asked for: the application is told that it may
    /// remove their files once nothing waits for them.
    std::set<std::uint32_t> _cleanupsOwed;
    /// Services whose session stopped while files were still asked for: the application is told that it may remove
    /// their files but those lent once nothing waits for them.
    std::set<std::uint32_t> _stopCleanupsOwed;
    bool _tempFileRequestAfterRestart = false;
    bool _restartActionsCompleted = false; ///< once: a restart completes once
    /// From the restore of a pool file, or `executeActionsAfterRestart`, until the restart's actions complete; read on
    /// any thread.
    std::atomic<bool> _restartActionsPending{false};
    std::atomic<bool> _restartActionsPosted{false}; ///< once: by the factory's start, or by a pool handed them
    std::atomic<bool> _servicesRenumbered{false};   ///< set before the restart actions are posted
    std::set<std::uint32_t> _restartRequests;       ///< services whose request after the restart is unanswered
    /// Services whose request after the restart was asked again, with the deadline of the second answer.
    std::map<std::uint32_t, csw::base::time_spec> _askedAgain;
    /// From the restart's actions until the application connects: set on the factory's start, so that a connection
    /// before the actions run clears it; read on the pool's loop.
    std::atomic<bool> _awayAfterRestart{false};
    std::atomic<bool> _connectedSinceStart{false}; ///< the application registered again: set on any thread
    std::atomic<std::uint64_t> _departures{0};     ///< the application left: counted on any thread
    /// Services whose request for files timed out while the application had not connected since the restart: it could
    /// not be asked, so nothing is given up, and each is asked when it connects.
    std::set<std::uint32_t> _awaitingApplication;
    std::atomic<bool> _succeedsFormerPool{false}; ///< set once, on any thread
    /// What `requestsOut` tells, of the services that have any: written on the pool's loop, read on any thread.
    mutable csw::base::mutex _requests_out_mutex; ///< a leaf
    RequestDeadlines _requestsOut;                ///< as the loop's state has them, oldest first
    /// Handed over by `succeedsFormerPool` and not yet taken by the loop: `requestsOut` tells them too.
    RequestDeadlines _formerRequestsUntaken;
    /// Set as `handOverRequestsOut` reads them: no request is counted, nor sent, after.
    bool _handedOver = false;
    /// By service, the answers handed to `requestTempFilesResponse` that the loop has not counted off yet: they
    /// answer the oldest of `_requestsOut`.
    std::map<std::uint32_t, std::size_t> _answersOnTheirWay;
    /// The pool's loop only: the service of the answer being handled, until it is counted off its way.
    std::optional<std::uint32_t> _answerInHand;
    /// The services whose stored pairs in use wait for their description, by the ids that their handles had (empty
    /// where none was kept, and the handle keeps its service): the pairs are kept, and the application is asked for
    /// them once the handle is described, by the id that it names. Changed on the pool's loop
    /// under the persistence lock, under which a drop reads it.
    std::map<std::uint32_t, std::string> _awaitedServices;
    /// Set once the pool has handed the awaited services to the application's next pool. Guarded by the persistence
    /// lock.
    bool _awaitedHandedOver = false;
    /// Guarded by the persistence lock, from the first hand-over on: by handle, the id of each awaited service handed
    /// over, and whether its held record went with it.
    std::map<std::uint32_t, std::pair<std::string, bool>> _awaitedHanded;
    late_hand_over _lateHandOver; ///< guarded by the persistence lock; set at the drop
    /// Guarded by the persistence lock: what `takeUpAwaitedOfFormerPool` posted and the loop has not taken up yet.
    std::vector<handed_over> _lateTakeUps;
    /// Guarded by the persistence lock: set by the close as it hands on `_lateTakeUps`; no take-up queues after it.
    bool _closedForTakeUps = false;
    /// Under the persistence lock: the awaited services and held records that no hand-over has taken yet, now marked
    /// as handed; none before the first hand-over.
    handed_over addedSinceHandOverLocked();
    /// At the close of a dropped pool: the pairs that it lent once it left its files to a later one went with it, and
    /// the later pool looks again at the end of each service that they may have held back (`letGoCarriedOfFormerPool`);
    /// the free files that it gave up go to the application's next pool, now or once it is made.
    /// `services`: those whose free files the pool gave up as it closed (`handed_over::free_gone`).
    void tellLentSinceLeftEnded(std::set<std::uint32_t> services);
    void handleFormerFreeFilesGone(std::uint32_t serviceHandle);
    /// The services of `formerFreeFilesGone` that the loop has not told yet. Guarded by the persistence lock. They go
    /// with the pool's files to the application's next pool (`leaveStoredFilesToNewPool`), or with its close to the
    /// pool after it, as the loop that would tell them tells nothing once either came.
    std::set<std::uint32_t> _freeGoneUntold;
    /// The pool's loop only: of `_freeGoneUntold`, the services held back when the loop came to tell them, as their
    /// files were still asked for or the application did not capture them (the gateway tells a cleanup only to an
    /// application that captures its service); told once nothing waits for their files (`cleanUpOnceIdle`) and the
    /// application captures them (`registerWithSessionScheduler`), unless a cleanup of the service came first.
    std::set<std::uint32_t> _freeGoneHeldBack;
    /// `storeFreeGoneTells` under the persistence lock, once the pool is found to write the application's files.
    void storeFreeGoneTellsLocked(const std::set<std::uint32_t>& services);
    /// The service's free files given up by a closed pool are told, and the pool holds no pair of it: a pool file of
    /// no pair that this pool has not written is the one that `storeFreeGoneTells` left, and goes, so that no later
    /// start tells it again. Under the persistence lock.
    void removeFreeGoneTellLocked(std::uint32_t serviceHandle);
    /// Tells the services held back in `_freeGoneHeldBack` again, on the loop. The pool's loop only.
    void tellFreeGoneHeldBack(std::uint32_t serviceHandle);
    /// By service, the ends that `endOnceNoPairLocked` posted and the loop has not run yet. Guarded by the persistence
    /// lock. A pool that leaves its files to the next one before they run hands them on with the files: the next pool
    /// ends each service, as its loop here ends none once the files are the next pool's.
    std::map<std::uint32_t, std::size_t> _endsPosted;
    /// Hands what the pool took on since its hand-over (`addedSinceHandOverLocked`) to the drop's `late_hand_over`.
    /// At the close (`closing`) it refuses any later take-up in the same step.
    void passOnAddedSinceHandOver(bool closing = false);
    /// A cancel of a source's capture, or of one request of it, posted to the pool's loop.
    struct posted_cancel
    {
        std::uint32_t service = 0;
        std::string source;
        std::optional<std::uint64_t> request;
        bool operator==(const posted_cancel& other) const
        {
            return service == other.service && source == other.source && request == other.request;
        }
    };
    /// The cancels posted and not run yet, guarded by the persistence lock: each packing of a hand-over, and the close,
    /// ends what they end first.
    std::vector<posted_cancel> _postedCancels;
    /// Services whose pairs a posted cancel ended in memory alone, at a hand-over or the close, and no write of the
    /// service has stored since: the release stores each, as the cancel thrown away would have. Guarded by the
    /// persistence lock.
    std::set<std::uint32_t> _cancelledUnstored;
    std::uint64_t _pairsPacked = 0; ///< the packings of the pairs handed over so far; guarded by the persistence lock
    bool _cancelledSincePacking = false; ///< a cancel was posted since the last packing; guarded likewise
    /// Set by the first take-up of what a dropped pool handed over; until then `letGoCarriedOfFormerPool` keeps what it
    /// is given in `_endedBeforeTakeUp`. Both guarded by the persistence lock.
    bool _formerTakenUp = false;
    /// The pairs lent once this pool had left its files to the next one (`_leftToNewPool`), by service: undecoded file
    /// and final file. The next pool does not carry them. Guarded by the persistence lock.
    std::map<std::uint32_t, std::map<std::string, std::string>> _lentSinceLeft;
    /// The application's pools dropped before this one, oldest first (`followFormerPools`). Guarded by the persistence
    /// lock.
    std::vector<std::weak_ptr<FileDescPoolMgrImpl>> _formerPools;
    /// The services whose end waits for pairs that the former pools lend and this one does not carry: the cancel that
    /// ends one of those looks at the end again (`letGoCarriedOfFormerPool`). Guarded by the persistence lock.
    std::set<std::uint32_t> _heldBackByFormer;
    std::vector<handed_over::ended_pairs> _endedBeforeTakeUp;
    /// Lets go of the carried pairs that `ended` names and writes the services changed; a service left with no pair
    /// ends on the loop (`endOnceNoPairLocked`). Under the persistence lock.
    void letGoEndedLocked(const std::vector<handed_over::ended_pairs>& ended);
    /// Where the cancels that reached the application's dropped pool left the service with no pair here, posts
    /// `handleCarriedPairsEnded`: the dropped pool, whose files this pool stores, lets the application clean up
    /// nothing. Under the persistence lock.
    void endOnceNoPairLocked(std::uint32_t serviceHandle);
    /// Ends in memory the pairs of the posted cancels, which run later or never, and notes their services as
    /// `_cancelledUnstored`. The cancels stay posted, so that a later packing ends a pair that a lend queued before
    /// them gave their source since.
    void endPostedCancelsLocked();
    /// `endPostedCancelsLocked`, then packs what the pool lends into `former`, as a new packing.
    void packPairsHandedOverLocked(handed_over& former);
    /// By service, the pairs that the restore left out past the pool file's bound: the restart's actions tell of them.
    std::map<std::uint32_t, std::vector<UsedTempFilesInfo>> _leftOutAtRestore;
    /// The services whose pool file or log the restore found damaged: the restart's actions tell of the pairs lost.
    std::set<std::uint32_t> _lostAtRestore;
    /// The services whose pool file the start read and left in place: the restart's actions write each whole again,
    /// or remove it, once they have told what the restore lost of it, so that a kill until then leaves the file.
    std::set<std::uint32_t> _restoredPools;
    /// Of `_restoredPools`, those changed before the restart's actions, which write them then. Guarded by the
    /// persistence lock.
    std::set<std::uint32_t> _changedBeforeRestartActions;
    /// Whether the restart's actions have begun: until then a release stores `_changedBeforeRestartActions`. Guarded
    /// by the persistence lock.
    bool _restartActionsBegun = false;
    /// Set once a drop has handed the restart's actions, not begun, to the application's next pool: this one runs
    /// none of them. Guarded by the persistence lock.
    bool _restartActionsHandedOver = false;
    /// Of the services that wait for their description, what the restore lost or left out: told once the service is
    /// described, or forgotten. Their pool files stay as read until then.
    std::map<std::uint32_t, untold_at_restore> _untoldAtRestore;
    /// By service, the elements whose pairs an earlier life's restore kept where it lost some, as the log of its pool
    /// file held it for a service that awaited its description: the restart's actions tell it as that life would have.
    std::map<std::uint32_t, std::set<std::uint32_t>> _keptAtEarlierRestore;
    /// By service, `_untoldAtRestore` packed as the record that begins its log at each whole write until it is told.
    /// Guarded by the persistence lock.
    std::map<std::uint32_t, std::string> _heldRecords;

    csw::base::inbox<FileDescPoolMgrImpl> _inbox; ///< last, so that it closes first
};

} // namespace ozu

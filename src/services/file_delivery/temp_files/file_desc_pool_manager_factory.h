#pragma once

#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/component/ozu_component.h"
#include "services/file_delivery/interface/file_desc_pool_interface.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace ozu {

class OzuParamsManagerInterface;
class ozu_manager_component_interface;

/// The component that holds the temporary file pool of every application, one per `appInstanceId`, all on the loop
/// given here. With "EnableFDAcrossRestarts" its start reads back every pool file and has each pool tell the
/// application which of its files are still in use. A pool file stays, with its log, until its pool has told the
/// gateway what the restore lost and written itself whole in its place, so that a kill at any point of the restart
/// leaves the stored pool or the new one; a file that no pool takes (its name names none, or another than its data) is
/// deleted once read, with its log, and the pool that its data names stores those pairs under its own name. A pool file
/// that cannot be read for a passing cause (an I/O error, no memory) is kept as it is, with one line: none of its files
/// is restored, and nothing of it is written or removed in that life, so that a later start restores it.
class FileDescPoolMgrFactoryImpl final : public OZUComponent, public FileDescPoolMgrFactory
{
public:
    /// "DUMMY_APP_INSTANCE_ID": the restart actions are complete and no pool took part.
    static const char no_pools_after_restart[];
    /// The gone applications whose free files the factory holds untold for their return: as many as the gateway
    /// holds applications, its users and the system's own. Past that, the oldest one's are forgotten with a line, and
    /// its stored tells of no pair with them.
    static constexpr std::size_t max_gone_apps_untold = 64 + 3;

    FileDescPoolMgrFactoryImpl(ozu_manager_component_interface* manager,
                               csw::base::shared_ptr<csw::base::io_service> loop,
                               ComponentNotificationCallbackInterface* callback);
    ~FileDescPoolMgrFactoryImpl() override;

    void init() override;
    /// On the caller's thread; the pools send their requests after the restart from their loop.
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    /// Lets go of every pool, which closes the descriptors that it keeps, and of the gateway's callback, in the
    /// factory and in every pool, which hold each other. A pool asked for later is a new one.
    void reset() override;

    void setFdgwFdpmCallback(csw::base::shared_ptr<FdgwFdpmCallbackInterface> callback) override;
    csw::base::shared_ptr<FileDescPoolMgrInterface> getFileDescPoolMgr(const std::string& appInstanceId) override;
    csw::base::shared_ptr<FileDescPoolMgrInterface> findFileDescPoolMgr(const std::string& appInstanceId) override;
    csw::base::shared_ptr<FileDescPoolMgrInterface> dropFileDescPoolMgr(const std::string& appInstanceId) override;

    /// For tests of an application that leaves or comes back while the start reads its pool file: `hook` is called on
    /// the start's thread with the name of each pool file that it has read, outside the factory's locks and the log's,
    /// before it looks whether that file's pool rewrites it. Set before the start; an empty one is none.
    void setPoolFileReadHook(std::function<void(const std::string& name)> hook) { _poolFileRead = std::move(hook); }
    /// For tests of a next pool dropped while a dropped pool hands on to it: `hook` is called with the application's
    /// id once `handOverLate` has found its next pool, outside the factory's lock and before that pool takes up the
    /// free files or the awaited services handed on,
    /// but under the hand-on's own lock: the pool that it closes may have nothing to hand on in turn, whose hand-on
    /// would wait for that lock. Set while no hand-on runs; an empty one is none.
    void setHandOnHook(std::function<void(const std::string& appInstanceId)> hook) { _handOnFound = std::move(hook); }

private:
    csw::base::shared_ptr<FileDescPoolMgrImpl> poolOf(const std::string& appInstanceId);
    void readPersistedFiles();
    /// Restores one pool file; false when it could not be read for a passing cause, and stays.
    bool readPersistedFile(const std::string& name);
    /// Whether the pool that the file's name gives replaces it in its restart's actions.
    bool rewrittenByItsPool(const std::string& name);
    /// The pool file of that name did not read whole: its application's pool tells the gateway of the pairs lost.
    void pairsLost(const std::string& name);
    /// `services_renumbered`: the stored service descriptions were lost at this start.
    void executeRestartActions(bool services_renumbered);
    /// Hands what a dropped pool took on after its hand-over (`FileDescPoolMgrImpl::late_hand_over`) to the
    /// application's next pool, or to what its last dropped pool hands over; the pairs that it packed anew at its close
    /// replace those that it handed over before, while the factory still holds them for the next pool.
    void handOverLate(const std::string& appInstanceId, const FileDescPoolMgrImpl::handed_over& added);
    /// The application's last pool closed with no pool after it while a cancel that reached a pool dropped before it
    /// ended pairs that its files still hold: a pool made for those files alone takes them up, lets go of what the
    /// cancel ended, as the application's next pool would, and ends what that frees, for that pool to tell; it is
    /// dropped at once, and closed once its loop has run, its files waiting for the application's next pool.
    void carryOutOnLeftFiles(const std::string& appInstanceId);
    /// Hands the services whose free files a closed pool gave up to the application's pool `next`, or, where it has
    /// been dropped since its look-up, to what stands for it now: its drop's entry, the pool after it, or what the
    /// factory keeps for the application's return.
    void handOnFreeFilesGone(const std::string& appInstanceId, csw::base::shared_ptr<FileDescPoolMgrImpl> next,
                             const std::set<std::uint32_t>& services);
    /// Under `_mutex`: stores the services whose free files a closed pool gave up and that now wait for the
    /// application's next pool, or for its return, as pool files of no pair, so that a stop before loses none. The
    /// pool that writes the application's files stores them: `writer`, the pool that the drop's entry holds, or, with
    /// none, the factory.
    void storeFreeGoneLocked(const std::string& appInstanceId, const csw::base::shared_ptr<FileDescPoolMgrImpl>& writer,
                             const std::set<std::uint32_t>& services);
    /// What the pool makes of the files and work of the application's dropped pool `former`, and of the pools before
    /// it that may still lend (`formers`), as it stands in for them.
    void takeUpFromDropped(FileDescPoolMgrImpl& pool, const csw::base::shared_ptr<FileDescPoolMgrImpl>& former,
                           FileDescPoolMgrImpl::handed_over handed,
                           std::vector<std::weak_ptr<FileDescPoolMgrImpl>> formers);
    struct hand_on;
    /// The late hand-over of a pool of the application dropped in this life of the factory.
    static FileDescPoolMgrImpl::late_hand_over late_hand_on(const std::shared_ptr<hand_on>& link,
                                                            const std::string& appInstanceId);
    /// Ends the hand-overs of the pools dropped so far: they reach nothing once this returns.
    void cutHandOns();

    const csw::base::shared_ptr<csw::base::io_service> _ioService;
    const csw::logging::logger_iface* const _logger;
    ozu_manager_component_interface* const _componentInterface;
    OzuParamsManagerInterface* _paramsManager = nullptr;

    /// Taken under the hand-on's mutex, never over it; a pool's own lock may be taken under it, never the reverse.
    mutable std::mutex _mutex;
    std::map<std::string, csw::base::shared_ptr<FileDescPoolMgrImpl>> _fileDescPoolMgrMap;
    /// The pool that each application had last, dropped with its entry and perhaps not closed yet, with what it handed
    /// over at the drop.
    struct dropped_pool
    {
        std::weak_ptr<FileDescPoolMgrImpl> pool;
        FileDescPoolMgrImpl::handed_over handed;
    };
    std::map<std::string, dropped_pool> _droppedPools;
    /// By gone application, the services whose free files a closed pool gave up and no pool has told, kept once its
    /// drop's entry goes, for its next pool to tell; at most `max_gone_apps_untold`, the oldest forgotten first.
    struct untold_free
    {
        std::uint64_t order = 0; ///< its key in `_goneFreeOrder`
        std::set<std::uint32_t> services;
    };
    std::map<std::string, untold_free> _goneFreeUntold;
    std::map<std::uint64_t, std::string> _goneFreeOrder; ///< the applications of `_goneFreeUntold`, oldest first
    std::uint64_t _goneFreeKept = 0;                     ///< the order of the last one kept
    /// Keeps the services for the gone application's return, forgetting the oldest application past the bound.
    void keepFreeOfGoneLocked(const std::string& appInstanceId, const std::set<std::uint32_t>& services);
    /// Takes what `keepFreeOfGoneLocked` kept for the application; none if nothing is.
    std::set<std::uint32_t> takeFreeOfGoneLocked(const std::string& appInstanceId);
    /// The pools of each application that left their files to a later one, oldest first, while any may still lend.
    std::map<std::string, std::vector<std::weak_ptr<FileDescPoolMgrImpl>>> _leftPools;
    /// The applications whose pools have ended since the last drop, as each pool's end adds its own: a drop looks at
    /// their entries of `_droppedPools` and `_leftPools` alone, which only a pool's end lets go. Its mutex is taken
    /// under any other lock and over none.
    struct ended_pools
    {
        std::mutex mutex;
        std::vector<std::string> apps;
    };
    const std::shared_ptr<ended_pools> _endedPools = std::make_shared<ended_pools>();
    /// A new pool of the application, which adds it to `_endedPools` as it ends.
    csw::base::shared_ptr<FileDescPoolMgrImpl> makePool(const std::string& appInstanceId);
    /// Lets go of the application's entries that its ended pools leave with nothing to hand over or to lend.
    void forgetEndedLocked(const std::string& appInstanceId);
    /// What a dropped pool's late hand-over reaches, held by the pool: this factory until its stop or its end, which
    /// wait for a hand-over in progress. Each life of the factory has its own.
    struct hand_on
    {
        explicit hand_on(FileDescPoolMgrFactoryImpl* to) : factory(to) {}
        std::mutex mutex; ///< taken before `_mutex`
        FileDescPoolMgrFactoryImpl* factory;
    };
    std::shared_ptr<hand_on> _handOn = std::make_shared<hand_on>(this);
    csw::base::shared_ptr<FdgwFdpmCallbackInterface> _fdgwFdpmCbInterface;
    /// By application, the pool files that the start could not read now, kept for a later start: each pool is given
    /// its own application's alone.
    std::map<std::string, std::set<std::string>> _keptPoolFiles;
    std::function<void(const std::string&)> _poolFileRead; ///< See `setPoolFileReadHook`.
    std::function<void(const std::string&)> _handOnFound;  ///< See `setHandOnHook`.
};

} // namespace ozu

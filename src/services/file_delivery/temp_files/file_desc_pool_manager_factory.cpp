#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace ozu {

using csw::base::reliable_data_storage;
using csw::base::shared_ptr;

namespace {

constexpr char persist_folder[] = "UsedFdPersistDir";
/// One app's stored pool is read only within the bound that its writer keeps.
constexpr std::uint64_t max_pool_bytes = FileDescPoolMgrImpl::max_pool_bytes;

/// Forgets the pools that have ended: they lend nothing.
void forget_ended(std::vector<std::weak_ptr<FileDescPoolMgrImpl>>& pools)
{
    pools.erase(std::remove_if(pools.begin(), pools.end(), [](const auto& held) { return held.expired(); }),
                pools.end());
}

} // namespace

const char FileDescPoolMgrFactoryImpl::no_pools_after_restart[] = "DUMMY_APP_INSTANCE_ID";

FileDescPoolMgrFactoryImpl::FileDescPoolMgrFactoryImpl(ozu_manager_component_interface* manager,
                                                       shared_ptr<csw::base::io_service> loop,
                                                       ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _ioService(std::move(loop)),
      _logger(csw::logging::get_logger(log_tag::ozu_fdpm)),
      _componentInterface(manager)
{
    OZU_DEBUG(_logger, "In FileDescPoolMgrFactory Constructor");
}

FileDescPoolMgrFactoryImpl::~FileDescPoolMgrFactoryImpl()
{
    cutHandOns();
}

void FileDescPoolMgrFactoryImpl::init()
{
    OZU_DEBUG(_logger, "In FileDescPoolMgrFactory init");
    _paramsManager = OzuParamsManager::getInstance();
    setStateInitialized();
}

void FileDescPoolMgrFactoryImpl::start(const corruption_set& corruptions)
{
    OZU_DEBUG(_logger, "In FileDescPoolMgrFactory OZU start");
    if (!_paramsManager) {
        OZU_ERROR(_logger, "Params manager is NULL");
    } else if (!_paramsManager->getEnableFDAcrossRestarts()) {
        OZU_DEBUG(_logger, "enableFDAcrossRestarts is false");
    } else {
        OZU_DEBUG(_logger, "enableFDAcrossRestarts is true");
        readPersistedFiles();
        // Descriptions taken anew number the services anew: a stored handle names another service, or none.
        executeRestartActions(corruptions.count(corruptionDetectionEnum::service_discovery_corrupt) > 0 ||
                              corruptions.count(corruptionDetectionEnum::service_discovery_version_mismatch) > 0);
    }
    setStateStarted();
}

void FileDescPoolMgrFactoryImpl::shutdown()
{
    OZU_DEBUG(_logger, "In FileDescPoolMgrFactory shutdown");
    setStateShut();
}

void FileDescPoolMgrFactoryImpl::reset()
{
    OZU_DEBUG(_logger, "In FileDescPoolMgrFactory reset");
    // What a pool dropped before the stop still holds is left to the next start, which reads its files again: none of
    // it reaches a pool of the factory's next life.
    cutHandOns();
    std::map<std::string, shared_ptr<FileDescPoolMgrImpl>> pools;
    {
        const std::lock_guard lock(_mutex);
        pools.swap(_fileDescPoolMgrMap); // the apps that they served have gone with the stop
        _droppedPools.clear();
        _goneFreeUntold.clear();
        _goneFreeOrder.clear();
        _leftPools.clear();
        {
            const std::lock_guard ends(_endedPools->mutex);
            _endedPools->apps.clear();
        }
        _fdgwFdpmCbInterface = nullptr;
        _keptPoolFiles.clear(); // the next start reads them again
    }
    for (const auto& pool : pools)
        pool.second->release();
}

void FileDescPoolMgrFactoryImpl::cutHandOns()
{
    std::shared_ptr<hand_on> cut;
    {
        const std::lock_guard lock(_mutex);
        cut = std::exchange(_handOn, std::make_shared<hand_on>(this));
    }
    const std::lock_guard lock(cut->mutex);
    cut->factory = nullptr;
}

void FileDescPoolMgrFactoryImpl::setFdgwFdpmCallback(shared_ptr<FdgwFdpmCallbackInterface> callback)
{
    const std::lock_guard lock(_mutex);
    _fdgwFdpmCbInterface.swap(callback);
}

shared_ptr<FileDescPoolMgrInterface> FileDescPoolMgrFactoryImpl::getFileDescPoolMgr(const std::string& appInstanceId)
{
    return poolOf(appInstanceId);
}

csw::base::shared_ptr<FileDescPoolMgrInterface>
FileDescPoolMgrFactoryImpl::findFileDescPoolMgr(const std::string& appInstanceId)
{
    const std::lock_guard lock(_mutex);
    const auto found = _fileDescPoolMgrMap.find(appInstanceId);
    return found == _fileDescPoolMgrMap.end() ? nullptr : found->second;
}

csw::base::shared_ptr<FileDescPoolMgrInterface>
FileDescPoolMgrFactoryImpl::dropFileDescPoolMgr(const std::string& appInstanceId)
{
    shared_ptr<FileDescPoolMgrImpl> pool;
    std::shared_ptr<hand_on> link;
    {
        const std::lock_guard lock(_mutex);
        const auto found = _fileDescPoolMgrMap.find(appInstanceId);
        if (found == _fileDescPoolMgrMap.end())
            return nullptr;
        pool = std::move(found->second);
        _fileDescPoolMgrMap.erase(found);
        // Only a pool's end lets an entry go: the drop looks at the applications whose pools have ended since the
        // last one, and at its own, not at every application held.
        std::vector<std::string> ended;
        {
            const std::lock_guard ends(_endedPools->mutex);
            ended.swap(_endedPools->apps);
        }
        for (const std::string& app : ended)
            forgetEndedLocked(app);
        forgetEndedLocked(appInstanceId);
        // In place before the hand-over: what the pool's running restart's actions add after it finds it.
        _droppedPools[appInstanceId] = {pool, {}};
        link = _handOn;
    }
    // Its close clears what it lends, and what waits for a service's description: both are kept for the
    // application's next pool.
    FileDescPoolMgrImpl::handed_over handed = pool->handOver(late_hand_on(link, appInstanceId));
    const std::lock_guard lock(_mutex);
    // A next pool made meanwhile took the pool's hand-over from the pool itself.
    if (const auto dropped = _droppedPools.find(appInstanceId);
        dropped != _droppedPools.end() && dropped->second.pool.lock() == pool) {
        handed.takeAwaited(dropped->second.handed);
        handed.takeNewerPairs(dropped->second.handed); // of a close meanwhile
        handed.takeEnded(dropped->second.handed);
        dropped->second.handed = std::move(handed);
    }
    return pool;
}

void FileDescPoolMgrFactoryImpl::forgetEndedLocked(const std::string& appInstanceId)
{
    // Those of applications that have not come back are kept only while they hand something over or their pool is
    // open: once it has ended, no packing of it comes any more.
    // The free files that a closed one gave up stay untold for the application's return, apart.
    if (const auto dropped = _droppedPools.find(appInstanceId);
        dropped != _droppedPools.end() && dropped->second.pool.expired() && dropped->second.handed.handsOnNothing()) {
        keepFreeOfGoneLocked(appInstanceId, dropped->second.handed.free_gone);
        _droppedPools.erase(dropped);
    }
    // A pool that has ended lends nothing: what the application's next pool follows of its pools before is only those
    // still open, and an application gone holds nothing here once they have all ended.
    if (const auto left = _leftPools.find(appInstanceId); left != _leftPools.end()) {
        forget_ended(left->second);
        if (left->second.empty())
            _leftPools.erase(left);
    }
}

shared_ptr<FileDescPoolMgrImpl> FileDescPoolMgrFactoryImpl::makePool(const std::string& appInstanceId)
{
    const auto kept = _keptPoolFiles.find(appInstanceId);
    return shared_ptr<FileDescPoolMgrImpl>(
        new FileDescPoolMgrImpl(_componentInterface, _ioService, appInstanceId, _fdgwFdpmCbInterface,
                                kept == _keptPoolFiles.end() ? std::set<std::string>() : kept->second),
        [ended = _endedPools, app = appInstanceId](FileDescPoolMgrImpl* pool) {
            delete pool;
            const std::lock_guard lock(ended->mutex);
            ended->apps.push_back(app);
        });
}

void FileDescPoolMgrFactoryImpl::keepFreeOfGoneLocked(const std::string& appInstanceId,
                                                      const std::set<std::uint32_t>& services)
{
    if (services.empty())
        return;
    auto [kept, added] = _goneFreeUntold.try_emplace(appInstanceId);
    kept->second.services.insert(services.begin(), services.end());
    if (!added)
        return;
    kept->second.order = ++_goneFreeKept;
    _goneFreeOrder.emplace(kept->second.order, appInstanceId);
    if (_goneFreeOrder.size() <= max_gone_apps_untold)
        return;
    const auto oldest = _goneFreeOrder.begin();
    // What is forgotten here goes from the disk too, or the next start would tell what this life no longer does.
    const auto forgotten = _goneFreeUntold.find(oldest->second);
    const std::size_t removed =
        FileDescPoolMgrImpl::removeFreeGoneTellsOfNoPool(oldest->second, forgotten->second.services);
    OZU_INFO(_logger, "Past ", max_gone_apps_untold, " gone applications held, the free files of gone app ",
             oldest->second, " go untold: it is not let remove them when it comes back, and ", removed,
             " stored tells of them are removed");
    _goneFreeUntold.erase(forgotten);
    _goneFreeOrder.erase(oldest);
}

std::set<std::uint32_t> FileDescPoolMgrFactoryImpl::takeFreeOfGoneLocked(const std::string& appInstanceId)
{
    const auto kept = _goneFreeUntold.find(appInstanceId);
    if (kept == _goneFreeUntold.end())
        return {};
    std::set<std::uint32_t> services = std::move(kept->second.services);
    _goneFreeOrder.erase(kept->second.order);
    _goneFreeUntold.erase(kept);
    return services;
}

void FileDescPoolMgrFactoryImpl::handOverLate(const std::string& appInstanceId,
                                              const FileDescPoolMgrImpl::handed_over& added)
{
    shared_ptr<FileDescPoolMgrImpl> next;
    shared_ptr<FileDescPoolMgrImpl> later_dropped;
    {
        const std::lock_guard lock(_mutex);
        // The application's last pool dropped, this one or a later one, hands it on; else its pool now takes it up.
        if (const auto dropped = _droppedPools.find(appInstanceId); dropped != _droppedPools.end()) {
            dropped->second.handed.takeAwaited(added);
            dropped->second.handed.takeNewerPairs(added); // packed anew at a close, without what cancels ended
            dropped->second.handed.takeEnded(added);      // for the next pool, whichever pool's packing it takes
            if (!added.ended.empty() || !added.free_gone.empty())
                later_dropped = dropped->second.pool.lock(); // a later pool, which carries them while open
            storeFreeGoneLocked(appInstanceId, later_dropped, added.free_gone);
        } else if (const auto found = _fileDescPoolMgrMap.find(appInstanceId); found != _fileDescPoolMgrMap.end()) {
            next = found->second;
        } else {
            keepFreeOfGoneLocked(appInstanceId, added.free_gone); // for the application's return
            storeFreeGoneLocked(appInstanceId, nullptr, added.free_gone);
        }
    }
    // Closed with no pool after it, the application's last pool writes its files no more: they are carried out on
    // now, or they would keep what the cancels ended until the next start.
    const bool ends_pairs =
        std::any_of(added.ended.begin(), added.ended.end(), [](const auto& pairs) { return !pairs.undecoded.empty(); });
    // The drop's entry holds the free files given up for the application's next pool: the dropped one tells none.
    if (later_dropped && !later_dropped->letGoCarriedOfFormerPool(added.ended) && ends_pairs)
        carryOutOnLeftFiles(appInstanceId);
    if (!next)
        return;
    // Closed since the look-up, the next pool hands on what it carries: its drop's entry takes what the cancels ended.
    if (!added.ended.empty() && !next->letGoCarriedOfFormerPool(added.ended)) {
        const std::lock_guard lock(_mutex);
        if (const auto dropped = _droppedPools.find(appInstanceId); dropped != _droppedPools.end())
            dropped->second.handed.ended.insert(dropped->second.handed.ended.end(), added.ended.begin(),
                                                added.ended.end());
    }
    handOnFreeFilesGone(appInstanceId, next, added.free_gone);
    if (added.awaited.empty())
        return;
    // A next pool made since took the dropped pool's pairs from that pool itself: it carries them already.
    FileDescPoolMgrImpl::handed_over awaited = added;
    awaited.pairs.clear();
    if (_handOnFound)
        _handOnFound(appInstanceId);
    while (!next->takeUpAwaitedOfFormerPool(awaited)) {
        // Dropped and closed since the look-up: its drop's entry, or a pool made after it, takes them.
        const std::lock_guard lock(_mutex);
        if (const auto dropped = _droppedPools.find(appInstanceId); dropped != _droppedPools.end()) {
            dropped->second.handed.takeAwaited(awaited);
            return;
        }
        const auto found = _fileDescPoolMgrMap.find(appInstanceId);
        if (found == _fileDescPoolMgrMap.end() || found->second == next)
            return;
        next = found->second;
    }
}

void FileDescPoolMgrFactoryImpl::handOnFreeFilesGone(const std::string& appInstanceId,
                                                     shared_ptr<FileDescPoolMgrImpl> next,
                                                     const std::set<std::uint32_t>& services)
{
    if (services.empty())
        return;
    if (_handOnFound)
        _handOnFound(appInstanceId);
    while (!next->formerFreeFilesGone(services)) {
        // Dropped since the look-up, and closed or left to a pool after it: its drop's entry, that pool, or the
        // application's return takes them.
        const std::lock_guard lock(_mutex);
        if (const auto dropped = _droppedPools.find(appInstanceId); dropped != _droppedPools.end()) {
            dropped->second.handed.free_gone.insert(services.begin(), services.end());
            storeFreeGoneLocked(appInstanceId, dropped->second.pool.lock(), services);
            return;
        }
        const auto found = _fileDescPoolMgrMap.find(appInstanceId);
        if (found == _fileDescPoolMgrMap.end()) {
            keepFreeOfGoneLocked(appInstanceId, services);
            storeFreeGoneLocked(appInstanceId, nullptr, services);
            return;
        }
        if (found->second == next) {
            storeFreeGoneLocked(appInstanceId, next, services); // released by the stop: the next start tells them
            return;
        }
        next = found->second;
    }
}

void FileDescPoolMgrFactoryImpl::storeFreeGoneLocked(const std::string& appInstanceId,
                                                     const shared_ptr<FileDescPoolMgrImpl>& writer,
                                                     const std::set<std::uint32_t>& services)
{
    if (services.empty())
        return;
    // While the application's last pool is held, its files are that pool's to write, closed or not: a next pool takes
    // them from it under its lock. With none held, no pool of the application is made while the factory's lock is.
    if (writer)
        writer->storeFreeGoneTells(services);
    else
        FileDescPoolMgrImpl::storeFreeGoneTellsOfNoPool(appInstanceId, services);
}

void FileDescPoolMgrFactoryImpl::carryOutOnLeftFiles(const std::string& appInstanceId)
{
    shared_ptr<FileDescPoolMgrImpl> pool;
    shared_ptr<FileDescPoolMgrImpl> former;
    FileDescPoolMgrImpl::handed_over handed;
    std::vector<std::weak_ptr<FileDescPoolMgrImpl>> formers;
    std::shared_ptr<hand_on> link;
    {
        const std::lock_guard lock(_mutex);
        const auto dropped = _droppedPools.find(appInstanceId);
        // A pool of the application made since takes them up itself; what waits for a service's description, or for
        // a restart's actions, waits for the application's next pool, which tells it.
        if (_fileDescPoolMgrMap.count(appInstanceId) != 0 || dropped == _droppedPools.end() ||
            !dropped->second.handed.awaited.empty() || dropped->second.handed.restart)
            return;
        former = dropped->second.pool.lock();
        pool = makePool(appInstanceId);
        // It stands for the application's last dropped pool from now on: what the pools before hand over late reaches
        // it, and the application's next pool takes its files from it.
        dropped->second.pool = pool;
        handed = std::exchange(dropped->second.handed, {});
        if (former)
            _leftPools[appInstanceId].push_back(former);
        if (const auto left = _leftPools.find(appInstanceId); left != _leftPools.end()) {
            forget_ended(left->second);
            formers = left->second;
        }
        link = _handOn;
    }
    OZU_INFO(_logger, "The last pool of ", appInstanceId,
             " closed before a cancel to a pool dropped before it: its files are written without what it ends now");
    takeUpFromDropped(*pool, former, std::move(handed), std::move(formers));
    FileDescPoolMgrImpl::handed_over again = pool->handOver(late_hand_on(link, appInstanceId));
    {
        const std::lock_guard lock(_mutex);
        if (const auto dropped = _droppedPools.find(appInstanceId);
            dropped != _droppedPools.end() && dropped->second.pool.lock() == pool) {
            again.takeAwaited(dropped->second.handed);
            again.takeNewerPairs(dropped->second.handed);
            again.takeEnded(dropped->second.handed);
            dropped->second.handed = std::move(again);
        }
    }
    // Closed once its loop has ended what the cancel freed, which the application's next pool tells.
    _ioService->post(csw::base::make_runnable("carried out pool", [pool] { pool->closeWork(); }));
}

FileDescPoolMgrImpl::late_hand_over FileDescPoolMgrFactoryImpl::late_hand_on(const std::shared_ptr<hand_on>& link,
                                                                             const std::string& appInstanceId)
{
    return [link, appInstanceId](const FileDescPoolMgrImpl::handed_over& added) {
        const std::lock_guard lock(link->mutex);
        if (link->factory)
            link->factory->handOverLate(appInstanceId, added);
    };
}

void FileDescPoolMgrFactoryImpl::takeUpFromDropped(FileDescPoolMgrImpl& pool,
                                                   const shared_ptr<FileDescPoolMgrImpl>& former,
                                                   FileDescPoolMgrImpl::handed_over handed,
                                                   std::vector<std::weak_ptr<FileDescPoolMgrImpl>> formers)
{
    // Both pools write the application's files under the same names: the dropped one, whose close may still wait on
    // the gateway's loop, stores nothing more before the new one is handed out, or a lend, give-back or owed write
    // queued on it would write the file whole without the new pool's pairs.
    // What the dropped pool lends stays lent in the new one, without a word to the application, which was told of the
    // copies in those pairs and may still answer for them: the new pool's files keep them for the next start, until
    // that answer or the end of their source's capture. What the cancels still queued on the dropped pool end is not
    // carried (`handOver`).
    // So does what the dropped pool holds for the services that wait for their description.
    if (former)
        if (auto now = former->leaveStoredFilesToNewPool()) {
            now->takeAwaited(handed); // and what a close cleared of them since
            now->takeEnded(handed);
            handed = std::move(*now);
        }
    if (!formers.empty())
        pool.followFormerPools(std::move(formers));
    pool.takeUpPairsOfFormerPool(handed);
}

shared_ptr<FileDescPoolMgrImpl> FileDescPoolMgrFactoryImpl::poolOf(const std::string& appInstanceId)
{
    shared_ptr<FileDescPoolMgrImpl> pool;
    shared_ptr<FileDescPoolMgrImpl> former;
    FileDescPoolMgrImpl::handed_over handed;
    std::vector<std::weak_ptr<FileDescPoolMgrImpl>> formers;
    {
        const std::lock_guard lock(_mutex);
        auto& entry = _fileDescPoolMgrMap[appInstanceId];
        if (entry)
            return entry;
        OZU_DEBUG(_logger, "Creating FileDescPoolMgrImpl for app: ", appInstanceId);
        entry = makePool(appInstanceId);
        pool = entry;
        if (const auto dropped = _droppedPools.find(appInstanceId); dropped != _droppedPools.end()) {
            former = dropped->second.pool.lock();
            handed = std::move(dropped->second.handed);
            _droppedPools.erase(dropped);
        }
        for (const std::uint32_t service : takeFreeOfGoneLocked(appInstanceId))
            handed.free_gone.insert(service);
        // What a pool dropped earlier lends once it left its files, no later pool carries.
        if (former || _leftPools.count(appInstanceId) != 0) {
            auto& pools = _leftPools[appInstanceId];
            forget_ended(pools);
            if (former)
                pools.push_back(former);
            formers = pools;
        }
    }
    takeUpFromDropped(*pool, former, std::move(handed), std::move(formers));
    return pool;
}

void FileDescPoolMgrFactoryImpl::readPersistedFiles()
{
    const std::string folder = reliable_data_storage::path_of(persist_folder);
    std::vector<std::string> files;
    // Each file read is removed: a link in the folder's place is moved aside, or refused, first.
    if (!csw::base::file::may_sweep(folder)) {
        OZU_ERROR(_logger, "The folder of the stored temporary file pools ", folder,
                  " is a link to another folder of the storage: no pool is restored, nor anything there deleted");
        return;
    }
    if (!csw::base::file::list_directory(folder, files)) {
        OZU_ERROR(_logger, "Failed to get the files list from directory: ", folder);
        return;
    }
    if (files.empty()) {
        OZU_DEBUG(_logger, "No persistence files present in directory: ", folder);
        return;
    }
    std::map<std::string, std::set<std::string>> kept;
    // Only the pool of the application that a file's name gives writes or removes it: one that names none is no
    // pool's.
    const auto keep = [&kept](const std::string& name) {
        std::string appInstanceId;
        std::uint32_t service = 0;
        if (FileDescPoolMgrImpl::parsePersistFileName(name, appInstanceId, service))
            kept[appInstanceId].insert(name);
    };
    for (const std::string& path : files) {
        // A draft beside its pool file, of a store that a killed life did not end, holds no pool of its own: the
        // storage sweeps it.
        if (reliable_data_storage::is_draft(path))
            continue;
        // Nor does what the storage moved aside from a pool file's place (a link, a socket, what was of another kind
        // there): it stays as it is, neither read nor deleted.
        constexpr std::string_view aside = ".aside";
        if (path.size() > aside.size() && path.compare(path.size() - aside.size(), aside.size(), aside) == 0)
            continue;
        // The listing gives the folder, a "/" and the file's name.
        const std::string name = std::string(persist_folder) + path.substr(folder.size());
        // A pool that restored the file, or tells of its loss, replaces it by a whole write, or removes it, once its
        // restart's actions have told the gateway: a kill before then leaves it for the next start.
        if (!readPersistedFile(name)) {
            keep(name);
            continue;
        }
        if (_poolFileRead)
            _poolFileRead(name);
        if (!rewrittenByItsPool(name)) {
            // One whose log the read kept unread, for a passing cause, is held by the storage for this life: it stays
            // with its log, neither written nor removed, for a start that can read both.
            if (reliable_data_storage::get_instance().is_held(name)) {
                keep(name);
                continue;
            }
            csw::base::file::remove(path);
            change_log log(_logger);
            log.set_table_name(name);
            log.remove(); // read with its file, it follows nothing now
        }
    }
    if (kept.empty())
        return;
    std::map<std::string, shared_ptr<FileDescPoolMgrImpl>> pools;
    {
        const std::lock_guard lock(_mutex);
        _keptPoolFiles = kept;
        pools = _fileDescPoolMgrMap;
    }
    // No request has come yet: a pool made while the files were read learns of its own kept after it.
    for (const auto& pool : pools)
        if (const auto own = kept.find(pool.first); own != kept.end())
            pool.second->keepStoredFiles(own->second);
}

namespace {

/// After the restore of the pool file `name` of `appInstanceId`'s `service`, read under another name than its own while
/// its log is kept unread for a later start (the storage holds it), which reads the two again whole: were the pool to
/// store what it restored under its own name meanwhile, that start would restore it twice. The pool's own file is held
/// for this life too, as though the file had been read under it. Costs a look at the holds.
void holdOwnFileBeside(const csw::logging::logger_iface* logger, const std::string& name,
                       const std::string& appInstanceId, std::uint32_t service)
{
    auto& storage = reliable_data_storage::get_instance();
    const std::string own = FileDescPoolMgrImpl::getPersistFileName(appInstanceId, service);
    if (own == name || !storage.is_held(name))
        return;
    storage.hold(own);
    OZU_ERROR(logger, "The stored temporary file pool ", name, " of ", appInstanceId, " for service handle ", service,
              " is kept with its log unread for a later start: ", own, " is not written in this life");
}

} // namespace

bool FileDescPoolMgrFactoryImpl::readPersistedFile(const std::string& name)
{
    OZU_DEBUG(_logger, "Reading Persistant file: ", name);
    // The storage layer's own line for a damaged file shows only at its debug levels: the pool says so itself, once.
    const auto damaged = [&](const char* why) {
        OZU_ERROR(_logger, "The stored temporary file pool ", name, " is damaged: ", why);
    };
    std::string data;
    csw::base::read_fault fault = csw::base::read_fault::none;
    csw::base::file::set_last_error(0);
    const auto result = reliable_data_storage::get_instance().retrieve(name, data, max_pool_bytes, &fault);
    if (result == csw::base::retrieve_result::corrupt && fault == csw::base::read_fault::unreadable) {
        // A passing cause says nothing of the file, which may be sound: it stays as it is, with its log.
        OZU_ERROR(_logger, "The stored temporary file pool ", name, " cannot be read now (error ",
                  csw::base::file::get_last_error(),
                  "): it is kept, unwritten, and none of its files is restored in this life");
        return false;
    }
    if (result != csw::base::retrieve_result::ok) {
        OZU_ERROR(_logger, "Failed to read persistent file: ", name);
        if (result == csw::base::retrieve_result::corrupt) {
            damaged("its MD5 does not match; none of its files is restored");
            pairsLost(name);
        }
        return true;
    }
    const std::string md5 = reliable_data_storage::compute_md5(data);
    csw::base::byte_stream_reader reader(std::move(data));
    std::string appInstanceId;
    if (!csw::base::unpack_string(reader, appInstanceId)) {
        OZU_ERROR(_logger, "Failed to unpack appInstanceId");
        damaged("its application cannot be read; none of its files is restored");
        pairsLost(name);
        return true;
    }
    OZU_DEBUG(_logger, "Unpacked Data for appInstance: ", appInstanceId);
    // The service's handle follows the application's id; the pool reads it again.
    const std::uint64_t head = reader.position;
    std::uint32_t service = 0;
    const bool serviceRead = csw::base::unpack_u32(reader, service);
    reader.position = head;
    if (poolOf(appInstanceId)->restorePersistedData(reader, name, md5)) {
        OZU_DEBUG(_logger, "Succesfully unpacked contents from file: ", name);
        if (serviceRead)
            holdOwnFileBeside(_logger, name, appInstanceId, service);
    } else {
        OZU_ERROR(_logger, "Failed to unpack contents from file: ", name);
        damaged("it is cut short or malformed; the used files of the service that it ends in are dropped");
        pairsLost(name);
    }
    return true;
}

bool FileDescPoolMgrFactoryImpl::rewrittenByItsPool(const std::string& name)
{
    std::string appInstanceId;
    std::uint32_t service = 0;
    if (!FileDescPoolMgrImpl::parsePersistFileName(name, appInstanceId, service))
        return false;
    const std::lock_guard lock(_mutex);
    const auto found = _fileDescPoolMgrMap.find(appInstanceId);
    return found != _fileDescPoolMgrMap.end() && found->second->rewritesStoredFile(name);
}

void FileDescPoolMgrFactoryImpl::pairsLost(const std::string& name)
{
    // The name tells whose pairs they were, whatever the damaged bytes say.
    std::string appInstanceId;
    std::uint32_t service = 0;
    if (FileDescPoolMgrImpl::parsePersistFileName(name, appInstanceId, service))
        poolOf(appInstanceId)->pairsLostAtRestore(service);
}

void FileDescPoolMgrFactoryImpl::executeRestartActions(bool services_renumbered)
{
    std::map<std::string, shared_ptr<FileDescPoolMgrImpl>> pools;
    shared_ptr<FdgwFdpmCallbackInterface> gateway;
    {
        const std::lock_guard lock(_mutex);
        pools = _fileDescPoolMgrMap;
        gateway = _fdgwFdpmCbInterface;
    }
    if (!pools.empty()) {
        OZU_DEBUG(_logger, "Executing Cleanup and TempFile request After restart");
        for (const auto& pool : pools) {
            pool.second->setServicesRenumbered(services_renumbered);
            pool.second->executeActionsAfterRestart();
        }
        return;
    }
    OZU_DEBUG(_logger, "No files were loaded after restart, Sending restartActionComplete to FD_gateway");
    if (gateway)
        gateway->restartActionComplete(no_pools_after_restart);
    else
        OZU_ERROR(_logger, "No gateway to tell that the restart actions are complete");
}

} // namespace ozu

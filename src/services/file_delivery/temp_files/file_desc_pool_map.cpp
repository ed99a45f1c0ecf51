/*
 * Keeps one store of temporary files per service handle and guards the stores with a single mutex.
 * A method takes the lock, finds the service's store, or walks the stores when the caller has a
 * pair but no service, and leaves the work on the pairs to the store. Stores come into being only
 * when free files are added, logged changes are replayed or packed data is read; elsewhere an
 * unknown service gives an empty, zero or false result, in many places with an error line. Packed
 * data starts with the service handle, followed by what the store writes, and is read back in that
 * order.
 */
#include "services/file_delivery/temp_files/file_desc_pool_map.h"

#include "foundation/common/csw/logging/log_tags.h"

#include <algorithm>
#include <utility>

namespace ozu {

using csw::base::scope_lock;

FileDescPoolMap::FileDescPoolMap() : _logger(csw::logging::get_logger(log_tag::ozu_fdpm)) {}

// Takes no lock: the caller holds `_mutex` and keeps it for as long as it uses the pointer, since
// `forget`, `clear` and `onTempFileRootDirChange` destroy the stores. A method that already holds
// the lock looks up here and not through `hasPool`, which would take it again.
const TempFilesStore* FileDescPoolMap::find(std::uint32_t serviceHandle) const
{
    const auto store = _stores.find(serviceHandle);
    return store == _stores.end() ? nullptr : &store->second;
}

TempFilesStore* FileDescPoolMap::find(std::uint32_t serviceHandle)
{
    // `std::as_const` picks the const overload; without it this function would call itself without
    // end. Casting the const away is well defined because the store belongs to this non-const
    // object.
    return const_cast<TempFilesStore*>(std::as_const(*this).find(serviceHandle));
}

void FileDescPoolMap::report_missing(std::uint32_t serviceHandle) const
{
    OZU_ERROR(_logger, "Could not find Pool Map for service: ", serviceHandle);
}

bool FileDescPoolMap::hasPool(std::uint32_t serviceHandle) const
{
    const scope_lock lock(_mutex);
    return find(serviceHandle) != nullptr;
}

bool FileDescPoolMap::hasUsedTempFiles() const
{
    const scope_lock lock(_mutex);
    return std::any_of(_stores.begin(), _stores.end(), [](const auto& store) { return store.second.hasUsedPairs(); });
}

// Unlike `hasUsedTempFiles`, also true when a store has nothing but pairs carried over from the
// application's pool before.
bool FileDescPoolMap::hasUsedOrCarriedPairs() const
{
    const scope_lock lock(_mutex);
    return std::any_of(_stores.begin(), _stores.end(),
                       [](const auto& store) { return store.second.hasUsedPairs() || store.second.hasCarriedPairs(); });
}

// False both for an unknown service, which leaves `pair` as it was and logs nothing here, and for
// a store that does not lend; the caller cannot tell the two apart.
bool FileDescPoolMap::allocateFileDescPair(std::uint32_t serviceHandle, TempFilePair& pair,
                                           const FreeFileDescReqParams& request)
{
    const scope_lock lock(_mutex);
    TempFilesStore* store = find(serviceHandle);
    return store && store->allocateFileDescPair(request, pair);
}

std::uint32_t FileDescPoolMap::getFreeTempFileCount(std::uint32_t serviceHandle) const
{
    const scope_lock lock(_mutex);
    const TempFilesStore* store = find(serviceHandle);
    return store ? store->getFreeTempFileCount() : 0;
}

std::uint32_t FileDescPoolMap::getUsedTempFileCount(std::uint32_t serviceHandle) const
{
    const scope_lock lock(_mutex);
    const TempFilesStore* store = find(serviceHandle);
    return store ? store->getUsedTempFileCount() : 0;
}

void FileDescPoolMap::addFreeTempFiles(std::uint32_t serviceHandle, const std::vector<FileUriDescPair>& files)
{
    const scope_lock lock(_mutex);
    // The subscript creates the store of a new service, so even an empty `files` makes `hasPool`
    // true for it afterwards.
    _stores[serviceHandle].addFreeTempFiles(files);
}

// Takes `held` by value, because its descriptors end up in one of two places: moved into the
// service's store, or given up here when there is none. In the second case `let_go` stays
// untouched.
void FileDescPoolMap::mergeTempFilesResponse(std::uint32_t serviceHandle, std::vector<FileUriDescPair> held,
                                             std::vector<UsedTempFilesInfo>* let_go)
{
    const scope_lock lock(_mutex);
    if (TempFilesStore* store = find(serviceHandle)) {
        store->mergeTempFilesResponse(std::move(held), let_go);
        return;
    }
    report_missing(serviceHandle);
    // No pair names them: they are not the pool's to keep.
    giveUpDescriptors(held);
}

TempFilePair FileDescPoolMap::releaseUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                                      const std::string& fileUri,
                                                      const std::optional<std::vector<std::uint32_t>>& elements)
{
    const scope_lock lock(_mutex);
    if (TempFilesStore* store = find(serviceHandle))
        return store->releaseUsedFileDescPair(sourceUri, fileUri, elements);
    report_missing(serviceHandle);
    // An empty pair stands for an unknown service, as it does in `giveBackUsedFileDescPair`.
    return {};
}

TempFilePair FileDescPoolMap::giveBackUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                                       const std::string& fileUri,
                                                       const std::vector<std::uint32_t>& elements)
{
    const scope_lock lock(_mutex);
    if (TempFilesStore* store = find(serviceHandle))
        return store->giveBackUsedFileDescPair(sourceUri, fileUri, elements);
    report_missing(serviceHandle);
    return {};
}

bool FileDescPoolMap::lentForAnother(const TempFilePair& pair, std::uint32_t element) const
{
    const scope_lock lock(_mutex);
    // The caller knows the pair but not its service, so the stores are asked in turn until one
    // says yes.
    for (const auto& [service, store] : _stores)
        if (store.lentForAnother(pair, element))
            return true;
    return false;
}

// The first store that accepts the pair ends the search, so no later store is asked to change
// anything. The result is that store's service handle.
std::optional<std::uint32_t> FileDescPoolMap::holdElement(const TempFilePair& pair, std::uint32_t lent_for,
                                                          std::uint32_t holds)
{
    const scope_lock lock(_mutex);
    for (auto& [service, store] : _stores)
        if (store.holdElement(pair, lent_for, holds))
            return service;
    return std::nullopt;
}

// Finds the service from the pair. With stores for 3 and 7 and the pair used in 7, store 3 answers
// false, store 7 releases it and 7 is returned. No match gives `nullopt` and not 0, which could
// itself be a handle.
std::optional<std::uint32_t> FileDescPoolMap::releaseUsedPair(const TempFilePair& pair,
                                                              std::optional<std::uint64_t> request,
                                                              std::optional<std::uint32_t> element)
{
    const scope_lock lock(_mutex);
    for (auto& [service, store] : _stores)
        if (store.releaseUsedPair(pair, request, element))
            return service;
    return std::nullopt;
}

// A known service overwrites `pair` with the store's answer; an unknown one leaves in it whatever
// the caller passed. `getPairLentFor` does the same.
void FileDescPoolMap::getUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                          const std::string& fileUri, TempFilePair& pair) const
{
    const scope_lock lock(_mutex);
    if (const TempFilesStore* store = find(serviceHandle))
        pair = store->getUsedFileDescPair(sourceUri, fileUri);
    else
        report_missing(serviceHandle);
}

void FileDescPoolMap::getPairLentFor(std::uint32_t serviceHandle, const std::string& sourceUri,
                                     const std::string& fileUri, const std::vector<std::uint32_t>& elements,
                                     TempFilePair& pair) const
{
    const scope_lock lock(_mutex);
    if (const TempFilesStore* store = find(serviceHandle))
        pair = store->getPairLentFor(sourceUri, fileUri, elements);
    else
        report_missing(serviceHandle);
}

void FileDescPoolMap::removeUsedBySourceUri(std::uint32_t serviceHandle, const std::string& sourceUri,
                                            std::optional<std::uint64_t> request)
{
    const scope_lock lock(_mutex);
    if (TempFilesStore* store = find(serviceHandle))
        store->removeUsedBySourceUri(sourceUri, request);
    else
        OZU_ERROR(_logger, "No pool for serviceId: ", serviceHandle);
}

// Takes the arguments of `removeUsedBySourceUri` but removes nothing. An unknown service gives an
// empty set without an error line.
std::set<std::string> FileDescPoolMap::pairsEndedBy(std::uint32_t serviceHandle, const std::string& sourceUri,
                                                    std::optional<std::uint64_t> request) const
{
    const scope_lock lock(_mutex);
    const TempFilesStore* store = find(serviceHandle);
    return store ? store->pairsEndedBy(sourceUri, request) : std::set<std::string>();
}

bool FileDescPoolMap::letGoCarriedOf(std::uint32_t serviceHandle, const std::string& sourceUri,
                                     const std::set<std::string>& undecoded)
{
    const scope_lock lock(_mutex);
    TempFilesStore* store = find(serviceHandle);
    return store && store->letGoCarriedOf(sourceUri, undecoded);
}

void FileDescPoolMap::deleteAllFreeTempFiles(std::uint32_t serviceHandle)
{
    const scope_lock lock(_mutex);
    if (TempFilesStore* store = find(serviceHandle)) {
        OZU_ERROR(_logger, "Deleting all free tempfiles for service: ", serviceHandle);
        // The store itself stays in the map, so the service still has a pool and can be given free
        // files again.
        store->clearFreeTempFiles();
    } else {
        report_missing(serviceHandle);
    }
}

void FileDescPoolMap::getUsedTempFileUris(std::uint32_t serviceHandle, std::vector<std::string>& uris) const
{
    const scope_lock lock(_mutex);
    if (const TempFilesStore* store = find(serviceHandle)) {
        // Carried pairs go into the same list, ahead of the used ones;
        // `getUsedTempFileUrisPerService` leaves them out.
        store->getCarriedTempFileUris(uris);
        store->getUsedTempFileUris(uris);
    } else
        report_missing(serviceHandle);
}

void FileDescPoolMap::getFreeTempFileUris(std::uint32_t serviceHandle, std::vector<std::string>& uris) const
{
    const scope_lock lock(_mutex);
    if (const TempFilesStore* store = find(serviceHandle))
        store->getFreeTempFileUris(uris);
}

std::vector<std::uint32_t> FileDescPoolMap::servicesWithFreeFiles() const
{
    const scope_lock lock(_mutex);
    std::vector<std::uint32_t> services;
    for (const auto& [handle, store] : _stores)
        if (store.getFreeTempFileCount() != 0)
            services.push_back(handle);
    return services;
}

void FileDescPoolMap::getUsedTempFileUrisPerService(uris_per_service& uris) const
{
    const scope_lock lock(_mutex);
    for (const auto& [handle, store] : _stores) {
        std::vector<std::string> list;
        store.getUsedTempFileUris(list);
        // Replaces the service's entry, with an empty list too if nothing is used; entries of
        // services without a store here are not touched.
        uris[handle] = std::move(list);
    }
}

void FileDescPoolMap::onTempFileRootDirChange()
{
    const scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "Temp File Root Directory change");
    for (const auto& store : _stores)
        OZU_ERROR(_logger, "Deleting all temp files from store for service: ", store.first);
    // Each store is cleared before the map drops it, the order that `clear` and `forget` keep too.
    for (auto& store : _stores)
        store.second.clearAll();
    _stores.clear();
}

void FileDescPoolMap::clear()
{
    const scope_lock lock(_mutex);
    for (auto& store : _stores)
        store.second.clearAll();
    _stores.clear();
}

// Without `let_go` the pairs go unreported. With it they are collected before `clearAll`, after
// which the store would have none left to hand over: first the carried ones, added behind what the
// list already holds, then the used ones. An unknown service is passed over silently.
void FileDescPoolMap::forget(std::uint32_t serviceHandle, std::vector<UsedTempFilesInfo>* let_go)
{
    const scope_lock lock(_mutex);
    const auto store = _stores.find(serviceHandle);
    if (store == _stores.end())
        return;
    // Past a bound of no bytes every used pair is left out, and handed over as let go of by the pool itself, as are
    // those carried from the application's pool before.
    if (let_go) {
        const auto carried = store->second.carriedPairs();
        let_go->insert(let_go->end(), carried.begin(), carried.end());
        store->second.leaveOutPast(0, 0, let_go);
    }
    store->second.clearAll();
    _stores.erase(store);
}

// False only for an unknown service, and then no output is touched. Pairs that do not fit are no
// failure: the result is still true, and their number goes to `unstored`.
bool FileDescPoolMap::packUsedFileDescData(std::uint32_t serviceHandle, std::string& out, std::size_t most,
                                           std::size_t* unstored, std::string* left_out) const
{
    const scope_lock lock(_mutex);
    const TempFilesStore* store = find(serviceHandle);
    if (!store) {
        report_missing(serviceHandle);
        return false;
    }
    csw::base::pack_u32(out, serviceHandle);
    // Taken after the handle is written and counts what `out` held before. With 10 bytes there on
    // entry, `head` is 14, the same figure that `leaveOutPast` passes on for a `head` of 10, so
    // both calls measure `most` from the same place.
    const std::size_t head = out.size();
    const std::size_t unpacked = store->packUsedFileDescData(out, most);
    if (unstored)
        *unstored = unpacked;
    // `left_out` is written only if the store reported pairs that it did not pack; otherwise it
    // keeps its content.
    if (left_out && unpacked != 0)
        store->packLeftOutPairs(head, most, *left_out);
    return true;
}

std::uint64_t FileDescPoolMap::packedServiceBytes(std::uint32_t serviceHandle) const
{
    const scope_lock lock(_mutex);
    const TempFilesStore* store = find(serviceHandle);
    // The four bytes of the handle and eight more come on top of the pairs: 100 bytes of pairs
    // give 112. A known service without used pairs thus still counts for its 12 bytes or more,
    // while 0 means no store.
    return store ? sizeof(std::uint32_t) + sizeof(std::uint64_t) + store->usedPairBytes() : 0;
}

std::vector<std::uint32_t> FileDescPoolMap::services() const
{
    const scope_lock lock(_mutex);
    std::vector<std::uint32_t> handles;
    for (const auto& store : _stores)
        handles.push_back(store.first);
    return handles;
}

std::set<std::uint32_t> FileDescPoolMap::lentElements(std::uint32_t serviceHandle) const
{
    const scope_lock lock(_mutex);
    std::set<std::uint32_t> elements;
    if (const TempFilesStore* store = find(serviceHandle))
        store->lentElements(elements);
    return elements;
}

std::uint64_t FileDescPoolMap::bytesToLend(std::uint32_t serviceHandle, const FreeFileDescReqParams& request) const
{
    const scope_lock lock(_mutex);
    const TempFilesStore* store = find(serviceHandle);
    return store ? store->bytesToLend(request) : 0;
}

std::size_t FileDescPoolMap::leaveOutPast(std::uint32_t serviceHandle, std::size_t head, std::size_t most,
                                          std::vector<UsedTempFilesInfo>* let_go)
{
    const scope_lock lock(_mutex);
    TempFilesStore* store = find(serviceHandle);
    // The handle that `packUsedFileDescData` writes ahead of the store's data is added to `head`
    // here, so the caller passes the size before it.
    return store ? store->leaveOutPast(head + sizeof(std::uint32_t), most, let_go) : 0;
}

bool FileDescPoolMap::takeUsedChanges(std::uint32_t serviceHandle, std::string& out)
{
    const scope_lock lock(_mutex);
    TempFilesStore* store = find(serviceHandle);
    if (!store)
        return false;
    store->takeUsedChanges(out);
    // True says that the service has a store, not that there was any change to write.
    return true;
}

bool FileDescPoolMap::replayUsedChanges(std::uint32_t serviceHandle, csw::base::byte_stream_reader& in)
{
    const scope_lock lock(_mutex);
    // Creates the store if needed, since the changes may be the first that is heard of a service.
    // It stays in the map even if the replay fails.
    return _stores[serviceHandle].replayUsedChanges(in);
}

// Reads one service as `packUsedFileDescData` lays it out. `carried` decides how the store takes
// the pairs: as those of the application's pool before, or as its own used ones.
bool FileDescPoolMap::unpackServiceData(csw::base::byte_stream_reader& in, std::uint32_t* serviceRead, bool carried)
{
    std::uint32_t serviceHandle = 0;
    if (!csw::base::unpack_u32(in, serviceHandle)) {
        OZU_ERROR(_logger, "Could Not unpack ServiceId");
        return false;
    }
    // Set before the pairs are read, so that a caller learns which service was concerned even when
    // its data then fails. If the handle itself cannot be read, it stays as it was.
    if (serviceRead)
        *serviceRead = serviceHandle;
    OZU_DEBUG(_logger, "Unpacking Data for ServiceId: ", serviceHandle);
    const scope_lock lock(_mutex);
    // From here on the service has a store, also when the unpacking below returns false.
    TempFilesStore& store = _stores[serviceHandle];
    if (carried ? store.carryUsedFileDescData(in) : store.unpackUsedFileDescData(in))
        return true;
    OZU_ERROR(_logger, "Could Not unpack data for serviceId: ", serviceHandle);
    return false;
}

} // namespace ozu

#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/temp_files/temp_files_store.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace ozu {

/// One application's temporary files, a store for each service handle, behind one mutex that every call holds
/// throughout. Any thread may call. The mutex is a leaf: nothing is called out of the map while it is held.
class FileDescPoolMap
{
public:
    using uris_per_service = std::map<std::uint32_t, std::vector<std::string>>;

    FileDescPoolMap();

    bool hasPool(std::uint32_t serviceHandle) const;
    bool hasUsedTempFiles() const;
    /// Whether any store lends a pair or carries one from the application's pool before: what a packing of the used
    /// pairs holds.
    bool hasUsedOrCarriedPairs() const;
    /// False, and `pair` untouched, for a service without a store.
    bool allocateFileDescPair(std::uint32_t serviceHandle, TempFilePair& pair, const FreeFileDescReqParams& request);
    std::uint32_t getFreeTempFileCount(std::uint32_t serviceHandle) const;
    std::uint32_t getUsedTempFileCount(std::uint32_t serviceHandle) const;
    /// Creates the service's store if need be, even for an empty list.
    void addFreeTempFiles(std::uint32_t serviceHandle, const std::vector<FileUriDescPair>& files);
    /// `let_go` as the store takes it.
    void mergeTempFilesResponse(std::uint32_t serviceHandle, std::vector<FileUriDescPair> held,
                                std::vector<UsedTempFilesInfo>* let_go = nullptr);
    /// `elements` as the store takes them; the pair released, an empty one if none is.
    TempFilePair releaseUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                         const std::string& fileUri,
                                         const std::optional<std::vector<std::uint32_t>>& elements = std::nullopt);
    /// As the store gives it back; an empty pair if none is.
    TempFilePair giveBackUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri,
                                          const std::string& fileUri, const std::vector<std::uint32_t>& elements);
    /// The service whose used pair it was; none when no service lends it. `request` and `element` as the store takes
    /// them.
    std::optional<std::uint32_t> releaseUsedPair(const TempFilePair& pair,
                                                 std::optional<std::uint64_t> request = std::nullopt,
                                                 std::optional<std::uint32_t> element = std::nullopt);
    void getUsedFileDescPair(std::uint32_t serviceHandle, const std::string& sourceUri, const std::string& fileUri,
                             TempFilePair& pair) const;
    /// As the store's; the out pair is untouched where the service has no store.
    void getPairLentFor(std::uint32_t serviceHandle, const std::string& sourceUri, const std::string& fileUri,
                        const std::vector<std::uint32_t>& elements, TempFilePair& pair) const;
    /// As the store's, over every service.
    bool lentForAnother(const TempFilePair& pair, std::uint32_t element) const;
    /// As the store's, over every service: the service of the pair changed, none where no pair is.
    std::optional<std::uint32_t> holdElement(const TempFilePair& pair, std::uint32_t lent_for, std::uint32_t holds);
    void removeUsedBySourceUri(std::uint32_t serviceHandle, const std::string& sourceUri,
                               std::optional<std::uint64_t> request = std::nullopt);
    /// As the store's; none for a service without one.
    std::set<std::string> pairsEndedBy(std::uint32_t serviceHandle, const std::string& sourceUri,
                                       std::optional<std::uint64_t> request) const;
    /// As the store's; false for a service without one.
    bool letGoCarriedOf(std::uint32_t serviceHandle, const std::string& sourceUri,
                        const std::set<std::string>& undecoded);
    void deleteAllFreeTempFiles(std::uint32_t serviceHandle);
    /// The files that the application is to keep of the service: those of the pairs carried from its pool before,
    /// which the gateway may still tell copies in, then those of its used pairs.
    void getUsedTempFileUris(std::uint32_t serviceHandle, std::vector<std::string>& uris) const;
    /// Sets an entry for every store, one without used pairs too, and leaves the other entries.
    void getUsedTempFileUrisPerService(uris_per_service& uris) const;
    /// Appends the URIs of the service's free files; none where it has no store.
    void getFreeTempFileUris(std::uint32_t serviceHandle, std::vector<std::string>& uris) const;
    /// The services of which the pool holds free files.
    std::vector<std::uint32_t> servicesWithFreeFiles() const;
    /// Drops every store.
    void onTempFileRootDirChange();
    /// Drops every store and gives up every descriptor, without a line.
    void clear();
    /// Drops the service's store whole, its free and used pairs alike; the used ones, those carried from the
    /// application's pool before first, are appended to `let_go`, when given, as the pool's own give-up.
    void forget(std::uint32_t serviceHandle, std::vector<UsedTempFilesInfo>* let_go = nullptr);

    /// Appends the service handle and its used pairs, as far as `out` keeps within `most` bytes; `unstored`, when
    /// given, is how many pairs it left out, and `left_out`, when given and pairs were left out, gets their changes as
    /// `TempFilesStore::packLeftOutPairs` writes them, of the same state. False, with nothing appended, for a service
    /// without a store.
    bool packUsedFileDescData(std::uint32_t serviceHandle, std::string& out, std::size_t most = SIZE_MAX,
                              std::size_t* unstored = nullptr, std::string* left_out = nullptr) const;
    /// What `packUsedFileDescData` appends for the service when it leaves no pair out; 0 for a service without a
    /// store. A look-up.
    std::uint64_t packedServiceBytes(std::uint32_t serviceHandle) const;
    /// The services that have a store.
    std::vector<std::uint32_t> services() const;
    /// `TempFilesStore::lentElements` of the service's store; none for a service without one.
    std::set<std::uint32_t> lentElements(std::uint32_t serviceHandle) const;
    /// `TempFilesStore::bytesToLend` of the service's store; 0 for a service without one.
    std::uint64_t bytesToLend(std::uint32_t serviceHandle, const FreeFileDescReqParams& request) const;
    /// Reads one service and adds its used pairs to its store, which it creates if need be; `serviceRead`, when
    /// given, is the service read. `carried` adds them as pairs that only the pool file keeps
    /// (`TempFilesStore::carryUsedFileDescData`).
    bool unpackServiceData(csw::base::byte_stream_reader& in, std::uint32_t* serviceRead = nullptr,
                           bool carried = false);
    /// `TempFilesStore::leaveOutPast` of the service's store, `head` bytes standing before the service handle.
    std::size_t leaveOutPast(std::uint32_t serviceHandle, std::size_t head, std::size_t most,
                             std::vector<UsedTempFilesInfo>* let_go = nullptr);
    /// Moves the service's changes to its used pairs since the last call to `out`; false for a service without a
    /// store. Costs the changes.
    bool takeUsedChanges(std::uint32_t serviceHandle, std::string& out);
    /// Applies the changes of one record of the service's log; false for a record that does not read.
    bool replayUsedChanges(std::uint32_t serviceHandle, csw::base::byte_stream_reader& in);

private:
    const TempFilesStore* find(std::uint32_t serviceHandle) const;
    TempFilesStore* find(std::uint32_t serviceHandle);
    void report_missing(std::uint32_t serviceHandle) const;

    std::map<std::uint32_t, TempFilesStore> _stores;
    const csw::logging::logger_iface* _logger;
    mutable csw::base::mutex _mutex;
};

} // namespace ozu

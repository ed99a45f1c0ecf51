#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_filerequest_job.h"

#include <atomic>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace csw::base {
class io_service;
} // namespace csw::base

namespace ozu {

class CoordinatedTimeServiceInterface;
class http_client_manager_interface;
class ozu_ucbc_persistance_visitor_interface;
class ozu_ucbc_unicast_factory_interface;
class ozu_ucbc_zipfile_converter_interface;

/// What one record takes of the cache file: the bytes of its text and (at most) its elements; none of either when XML
/// cannot carry it.
struct stored_size
{
    std::size_t bytes = 0;
    std::size_t elements = 0;
};

/// Where unicast downloads meet: joins a request to a running job for the same URI or starts the job's chain, and
/// keeps the response cache, loaded at construction and written back through the persistence visitor.
///
/// Handling, clearing and the chain run on the download loop. The cache update and the download-time lookup may come
/// from any thread. Each table has its own lock, held for one operation only and never while a job, a link, the
/// factory or the visitor is called, so the two are never held together.
///
/// The jobs are found by their id and by their URI in a look-up each. A change of the cache is stored before its call
/// returns, as one record of the cache file's log of changes (see `ozu_ucbc_response_cache_file.h`): it costs what the
/// answer is, whatever the cache holds.
class ozu_ucbc_unicast_request_manager
{
public:
    using job_ptr = csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>;

    /// Loads the cache file. `factory` may be null and is not owned; it outlives the manager.
    explicit ozu_ucbc_unicast_request_manager(ozu_ucbc_unicast_factory_interface* factory);
    virtual ~ozu_ucbc_unicast_request_manager();

    /// A copy of the cached answer. An empty URI answers true with status 404 and no request.
    virtual bool getAvailableUCResponseData(const std::string& uri, ozu_ucbc_uc_response_data& out);
    virtual void addUCResponseData(const std::string& uri, const ozu_ucbc_uc_response_data& response);
    /// Adds the answer only while the cache holds none for `uri`; true when it was added.
    bool addUCResponseDataIfAbsent(const std::string& uri, const ozu_ucbc_uc_response_data& response);
    virtual void deleteTheUnicastFileRequestJob(const job_ptr& job);
    virtual csw::base::shared_ptr<http_client_manager_interface> getHTTPClientManagerInterface();
    virtual bool getUCFileRequestJobForGivenMessageID(const std::uint32_t& messageId, job_ptr& out);
    virtual bool getIOService(csw::base::shared_ptr<csw::base::io_service>& out);
    /// Appends, in ascending URI order.
    virtual void getAllAvailableUCResponseData(std::list<ozu_ucbc_uc_response_data>& out);
    /// A record and what it takes of the cache file.
    using stored_response = std::pair<ozu_ucbc_uc_response_data, stored_size>;
    /// The record of `uri` with its size; empty when there is none.
    std::optional<stored_response> getResponseToStore(const std::string& uri);
    /// Appends every record with its size, in ascending URI order, and returns the sum of their sizes, which is kept as
    /// the records change.
    stored_size getResponsesToStore(std::vector<stored_response>& out);
    /// Replaces the whole cache; of two records for one URI the later stays.
    virtual void storeUCReponseData(const std::list<ozu_ucbc_uc_response_data>& records);
    virtual csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> getPersistanceVisitor();
    virtual void handleUnicastRequest(const job_ptr& job);
    /// The same without the cache check.
    virtual void handleForceUnicastRequest(const job_ptr& job);
    virtual csw::base::shared_ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService();
    /// Drops the entry and its body, unless the URI is being fetched.
    virtual void clearUCResponseDataForGivenURI(const std::string& uri);
    /// Makes a cached entry a 200 with the content of `filePath`, stored under "unicastfilecache/" and the URI's path.
    /// Creates no entry, and changes none when the store fails.
    virtual void updateUCCacheWithGivenFileForGivenURI(const std::string& uri, const std::string& filePath);
    virtual bool getFileDownloadedTimeForGivenURI(const std::string& uri, std::uint64_t& seconds);
    virtual csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> getZipFileConverter();
    virtual void addUCFileRequestJob(const job_ptr& job);
    virtual bool checkIfUnicastRequestAlreadyAvailable(const job_ptr& job, std::uint32_t& messageId);
    virtual bool checkIfFileExistsInRFS(const std::string& path);
    virtual void addHandlersForUnicastRequest(const job_ptr& job);
    virtual void addHandlersForForceUnicastRequest(const job_ptr& job);
    virtual void addCallBackFromSourceFileRequestJobToDestinationFileRequestJob(const job_ptr& destination,
                                                                                const job_ptr& source);
    virtual void initiateUnicastJob(const job_ptr& job);
    virtual void deleteStoredFileFromRFS(const std::string& path);
    /// Stores the change of `uri`'s answer, made in the cache just before: the answer as the cache holds it now, or
    /// its removal. The record is taken as the write is made, so that of two changes of one URI that cross on two
    /// threads, the one written last holds what the cache holds after both. False when it could not be stored.
    virtual bool persistChangeOfURI(const std::string& uri);
    virtual void removeUCResponseDataForGivenURI(const std::string& uri);
    virtual bool storeContentOfGivenFilePathInRFS(const std::string& path, const std::string& source);
    virtual bool checkIfRequestIsOngoingForGivenURI(const std::string& uri);

    /// Drops every job still in the table, unanswered. A resting job's chain holds the agents, which hold the manager,
    /// so the owner calls this at shutdown to let them all go. The download loop tries no whole write of the cache
    /// file after it (`retryCacheFileLater`).
    void releaseAllJobs();

    /// Writes the cache file whole when its last write failed, so that what that write would have kept is kept. At
    /// shutdown.
    void writePendingResponseCache();

    /// After a whole write of the cache file that failed, under the writes' guard: the download loop tries the next
    /// one itself once the pacing's wait has passed (`csw::base::whole_write_pacing::retry_after`), also when no change
    /// comes, until one succeeds or the jobs are released; the changes meanwhile try none. Nothing without a loop.
    void retryCacheFileLater();

    /// Whole seconds of the coordinated time; 0 without one.
    std::uint64_t getCurrentTime();

    /// Where the body of a 200 answer for `uri` is stored; false for a URI that gives no path, such as one with "..".
    static bool cachePathOfURI(const std::string& uri, std::string& path);

    /// What the writes of the cache file keep between them, changed only under their guard: the responses that the
    /// last whole write left out, to log the first write that leaves any out; the changes since that write; the bytes
    /// of the document that it wrote, when it began the log (0 while the next change must write the whole); and
    /// whether the last write failed, whether its failure has been told, and when a change tries the next whole write
    /// after one that failed. Set by the start alone: whether it kept the cache file unread, as it could not be read
    /// for a passing cause, for the first write to read again.
    std::size_t unstoredResponses = 0;
    change_log cacheChanges;
    std::uint64_t storedDocumentBytes = 0;
    std::atomic<bool> cacheFileUnstored{false};
    bool cacheWriteFailing = false;
    csw::base::whole_write_pacing cachePacing;
    std::atomic<bool> cacheFileKeptUnread{false};
    /// The download loop's try of the next whole write after one that failed, and whether the jobs have been released,
    /// after which none is armed. Under the writes' guard.
    csw::base::loop_timer cacheRetryTimer;
    bool cacheRetriesEnded = false;

private:
    void handle(const job_ptr& job, bool forced);
    /// The job of the lowest id whose URI is `uri`, or empty.
    job_ptr firstJobOfURI(std::string_view uri);
    bool writeCacheFile();
    /// The visitor, and this manager as the factory holds it, for a write of the cache file; false, with a line, when
    /// either is missing.
    bool cacheWriter(csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface>& visitor,
                     csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& self);

    std::map<std::string, stored_response> myUCResponseDataMap;
    /// The sum of the sizes of every record of the map.
    stored_size myStoredSize;
    csw::base::mutex myUCResponseDataMapMutex;
    /// A job and the URI it was kept under, which its entry of the URI index views.
    struct kept_job
    {
        job_ptr job;
        std::string uri;
    };
    std::map<std::uint32_t, kept_job> myUCFileRequestJobMap;
    /// Every kept job by its URI and then its id.
    std::set<std::pair<std::string_view, std::uint32_t>> myJobsOfURI;
    csw::base::mutex myUCFileRequestJobMapMutex;
    ozu_ucbc_unicast_factory_interface* const theUnicastFactoryInterfacePointer;
    /// The download loop, for the retries of the cache file's whole write. Last: it closes first.
    csw::base::inbox<ozu_ucbc_unicast_request_manager> myInbox;
};

} // namespace ozu

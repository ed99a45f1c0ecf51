#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/bc/job_index.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_filerequest_job.h"

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace csw::base {
class io_service;
}

namespace ozu {

struct ServiceListInfo;
class ozu_ucbc_bc_request_agent;
class ozu_ucbc_broadcast_factory_interface;
class ozu_ucbc_downloadedfile_handler;
class ozu_ucbc_unicast_request_manager;
class ozu_ucbc_zipfile_converter_interface;

/// The broadcast side's registrations and captures. A caller registers its callback under its instance id; each start
/// of a distinct request (service, path, options, progress flag) becomes a job that the request agent starts at the
/// gateway, and a start of an equal request joins the running job and is told at once of the files already captured
/// for it. A job ends, and its capture with it, when its last caller stops it or deregisters.
///
/// The seven front operations (register to stop) run on their callers' threads, one at a time under the request
/// lock, which is recursive: a caller's callback may call in again. The callers' callbacks are called under it while a
/// caller joins. The job lookups take the job lock, which may be taken under the request lock, and call nothing while
/// they hold it; they also serve the file-delivery callbacks on the download loop. Lock order: request lock, job lock,
/// one registry lock.
///
/// The jobs are kept side by side in one array, each chained to the jobs of its (service, path) and of its service in
/// the order they were added, which is the order in which a notice reaches them, and found through flat indices by
/// their request, their path and their service, placed under a seed drawn for each manager. A caller's jobs of one
/// (service, path) are kept in that order too, so that a stop finds the first of them that the caller waits on in a
/// look-up: a start or a stop costs a look-up or two, never every job of a path or a service. An ordered index holds
/// each service's jobs by their path with a final slash, so that a file's notice finds the jobs whose path overlaps its
/// file in a look-up for each of the file's folders that a kept path lies on, and costs the jobs it finds. The indices
/// hold no copy of a path or a caller's name, and the array and the indices give their room back as the jobs stop. A
/// job is added whole or not at all.
///
/// Asks the factory for its collaborators at every call and keeps none. The factory must outlive every call.
class ozu_ucbc_broadcast_request_manager
{
public:
    using job_ptr = csw::base::shared_ptr<ozu_ucbc_bc_filerequest_job>;
    using callback_ptr = csw::base::shared_ptr<fd_callback_interface>;

    /// `factory` may be null: nothing is then started, stopped or forwarded.
    explicit ozu_ucbc_broadcast_request_manager(ozu_ucbc_broadcast_factory_interface* factory);
    virtual ~ozu_ucbc_broadcast_request_manager();

    /// The first job of `serviceId` and the byte-equal `uri`; false, leaving `job`, when there is none.
    virtual bool getBCFileRequestJob(std::uint32_t serviceId, const std::string& uri, job_ptr& job);
    /// The first job of `serviceId`, whatever its path.
    virtual bool getBCFileRequestJob(std::uint32_t serviceId, job_ptr& job);
    /// Every job of `serviceId`, in the order they were added.
    std::vector<job_ptr> getBCFileRequestJobs(std::uint32_t serviceId) const;
    /// Every job of `serviceId` whose path overlaps `fileUri` (the one is the other or lies within it, or either is
    /// empty), in the order they were added: a look-up for each folder of `fileUri` that a kept path lies on, and the
    /// jobs found.
    std::vector<job_ptr> getBCFileRequestJobsOfFile(std::uint32_t serviceId, std::string_view fileUri) const;
    /// Always true.
    virtual bool getAllFDClientCallBacks(fd_client_callback_registry::callback_map& callbacks);

    /// False, keeping the first callback, for an instance id that is registered already.
    virtual bool handleFDRegister(const std::string& app, const callback_ptr& callback);
    /// Ends every share of the caller in running captures, as its stops would: a job left without callers goes, and
    /// its capture ends with the last job of its path. Costs the caller's own jobs.
    virtual void handleFDDeRegister(const std::string& app);
    virtual bool set_service_class_filter(const std::string& app, const std::set<std::string>& classes);
    virtual void setOptInOptOut(const std::string& app, const std::int32_t& optIn);
    virtual void handleGetFDServices(const std::string& app, csw::base::shared_ptr<ServiceListInfo>& services);
    /// Does nothing for a caller that is not registered.
    virtual void handleStartService(const std::string& app, const std::uint32_t& serviceId, const std::string& uri,
                                    std::uint32_t options, const bool& reportProgress);
    /// Ends the caller's share of the job of `serviceId` and `uri` that holds it.
    virtual void handleStopService(const std::string& app, const std::uint32_t& serviceId, const std::string& uri);

    virtual csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> getUnicastRequestManager();
    virtual csw::base::shared_ptr<csw::base::io_service> getIOService();
    virtual csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> getZipFileConverter();
    virtual csw::base::shared_ptr<ozu_ucbc_downloadedfile_handler> getDownloadedFileHandler();
    csw::base::shared_ptr<fd_gateway_interface> getFileDeliveryGatewayInterface();

    virtual bool checkIfBroadcastRequestAlreadyAvailable(const job_ptr& job);
    virtual job_ptr createBCFileRequestJob(std::uint32_t serviceId, const std::string& uri,
                                           const std::uint32_t& options, bool reportProgress);
    virtual bool checkIfAppAlreadyRegistered(const std::string& app);
    virtual callback_ptr getFDClientCallBack(const std::string& app);
    /// A kept job's callers are added and removed here, which keeps them found for their stops; should that take
    /// memory that cannot be had, a caller that was new to the job is removed again and `std::bad_alloc` goes on.
    virtual void addFDClientCallBackToTheGivenJob(const job_ptr& job, const std::string& app,
                                                  const callback_ptr& callback);
    /// Keeps the job whole or not at all: `std::bad_alloc` leaves the jobs as they were.
    virtual void addBCFileRequestJob(const job_ptr& job);
    /// The callers that a job still has when it goes stay on it, found for no stop.
    virtual void removeBCRequestJob(const job_ptr& job);
    virtual void removeFDClientCallBackToTheGivenJob(const job_ptr& job, const std::string& app);
    virtual bool isThereAreFDClientsForGivenJob(const job_ptr& job);
    virtual void stopBroadCastService(const std::uint32_t& serviceId, const std::string& uri);
    virtual void initiateBroadCastRequest(const job_ptr& job);
    virtual void addHandlersForBroadcastRequest(const job_ptr& job);
    /// Tells `app` of every captured file of `serviceId` on the path `uri`, each in a copy of its own.
    virtual void initiateGetCapturedFileListAndClientCallBack(const std::string& app, const std::uint32_t& serviceId,
                                                              const std::string& uri);
    virtual bool checkIfGivenCapturedFileInfoMatchesWithGivenServiceIDandURI(const captured_file_entry& entry,
                                                                             const std::uint32_t& serviceId,
                                                                             const std::string& uri);
    virtual void copyCapturedFileInfoToFDParams(const captured_file_entry& entry, fd_params& params);
    virtual bool createAnCopyOfTheDownloadedFile(const std::string& file, std::string& copy);

private:
    /// Takes `app` off `job`, of `serviceId` and `uri`; ends the job when no caller is left, and the capture with the
    /// last job of its path.
    void endShare(const job_ptr& job, const std::string& app, std::uint32_t serviceId, const std::string& uri);
    /// The job in the container whose request equals that of `job`, or empty.
    job_ptr findEqualJob(const job_ptr& job) const;
    /// The first job of `serviceId` and `uri` that `app` waits on, or empty.
    job_ptr findJobOfClient(const std::string& app, std::uint32_t serviceId, const std::string& uri) const;
    csw::base::shared_ptr<ozu_ucbc_bc_request_agent> agent() const;
    /// The agent that the factory built, with an ERROR line where it built none; null without a factory.
    csw::base::shared_ptr<ozu_ucbc_bc_request_agent> builtAgent() const;

    ozu_ucbc_broadcast_factory_interface* const theBroadCastFactoryInterfacePtr;
    fd_client_callback_registry _registrations;

    /// What makes two starts one job: service, path, options and progress flag. The path is a view into the request of
    /// a kept job, or into the caller's text while it is looked up: the tables keep no copy of a path.
    struct request_key
    {
        std::uint32_t service = 0;
        std::string_view path;
        std::uint32_t options = 0;
        bool progress = false;
        bool operator==(const request_key& other) const
        {
            return service == other.service && options == other.options && progress == other.progress &&
                   path == other.path;
        }
    };
    /// The key of `data`, viewing its path.
    static request_key requestOf(const ozu_ucbc_bc_request_data& data);
    std::uint32_t hashOf(const request_key& key) const;
    std::uint32_t hashOf(std::uint32_t service, std::string_view path) const;

    static constexpr std::uint32_t none = job_index::none;
    /// A job, the request its keys view (held here, so that no later change of the job's request moves them), when it
    /// was added among the others, and the numbers of its neighbours in the chains of its path and of its service, in
    /// the order they were added.
    struct entry
    {
        job_ptr job;
        csw::base::shared_ptr<const ozu_ucbc_bc_request_data> request;
        std::uint64_t added = 0;
        std::uint32_t previousOfPath = none;
        std::uint32_t nextOfPath = none;
        std::uint32_t previousOfService = none;
        std::uint32_t nextOfService = none;
    };
    /// The slots of the request, the path and the service of `kept`; each is there while its job is.
    job_index::slot* requestSlot(const entry& kept, std::uint32_t number);
    job_index::slot* pathSlot(const entry& kept);
    job_index::slot* serviceSlot(const entry& kept);
    const job_index::slot* pathSlot(std::uint32_t service, std::string_view path) const;
    const job_index::slot* serviceSlot(std::uint32_t service) const;
    /// Adds the job numbered `number` at the end of the chain `of`.
    void append(job_index::slot& of, std::uint32_t number, std::uint32_t entry::*previous, std::uint32_t entry::*next);
    /// Takes the job numbered `number` out of the chain `of`; true when the chain is empty after.
    bool unlink(job_index::slot& of, std::uint32_t number, std::uint32_t entry::*previous, std::uint32_t entry::*next);
    /// Points the chain `of`, where there is one, and the neighbours of `moving` in it at `to`.
    void relink(job_index::slot* of, const entry& moving, std::uint32_t to, std::uint32_t entry::*previous,
                std::uint32_t entry::*next);
    /// Moves the last entry into the place of `number`, which has left every index, and drops the last place.
    void fillPlaceOf(std::uint32_t number);
    /// The number of `job` in the array, or `none` when it is not kept: a look-up by its request, or, should the job's
    /// request have been replaced since it was kept, a walk of the array with an ERROR line.
    std::uint32_t numberOf(const job_ptr& job) const;

    /// A caller waiting on a job: the job's service and path as its kept request has them, the caller's name as the
    /// job keeps it, and when the job was added. Ordered by caller, service and path, and then as the path's chain
    /// orders its jobs, so that the first entry of a (caller, service, path) is the first job of that path the caller
    /// waits on, and a caller's entries lie together.
    struct waiting
    {
        std::uint32_t service = 0;
        std::string_view app;
        std::string_view path;
        std::uint64_t added = 0;
        job_ptr job;
        bool operator<(const waiting& other) const
        {
            return std::tie(app, service, path, added) < std::tie(other.app, other.service, other.path, other.added);
        }
    };
    /// What `app` waiting on the kept job numbered `number` is.
    waiting waitingOf(std::string_view app, std::uint32_t number) const;

    /// A kept path as a file's notice matches it: with a final slash, which `text` lacks where `slash` is set, or
    /// empty. Ordered as the texts with their slashes would be.
    struct slashed_path
    {
        std::string_view text;
        bool slash = false;
        std::size_t size() const { return text.size() + (slash ? 1 : 0); }
    };
    static slashed_path slashedOf(std::string_view path);
    static int compare(const slashed_path& a, const slashed_path& b);
    /// Whether `path` with its slash begins with `folder`, which ends in a slash.
    static bool liesOn(const slashed_path& path, std::string_view folder);
    /// A kept job under its service and its path, viewing its kept request, ordered by service, path with a final
    /// slash and when it was added: the jobs with an empty path come first in their service, and the jobs that lie on
    /// one folder lie together.
    struct on_path
    {
        std::uint32_t service = 0;
        slashed_path path;
        std::uint64_t added = 0;
        job_ptr job;
        bool operator<(const on_path& other) const
        {
            if (service != other.service) {
                return service < other.service;
            }
            const int order = compare(path, other.path);
            return order != 0 ? order < 0 : added < other.added;
        }
    };
    /// Where the kept job numbered `number` is in `_jobsOnPath`.
    on_path onPathOf(std::uint32_t number) const;

    mutable csw::base::mutex _jobsMutex;
    /// Every job, side by side in one array: an entry's number is its place, and the last takes the place of one that
    /// leaves. The indices hold numbers: each job by its request, and the chains of each path and each service.
    std::vector<entry> _jobs;
    /// Drawn from the system's random source, so that no keys chosen beforehand share a run of slots on every device.
    const std::uint64_t _seed;
    job_index _jobOfRequest{_seed};
    job_index _jobsOfPath{_seed};
    job_index _jobsOfService{_seed};
    std::uint64_t _added = 0;
    /// Every caller of every kept job, as the manager added them; the job's own callers are the truth, and this
    /// follows each change that the manager makes to them.
    std::set<waiting> _waiting;
    /// Every kept job by its service and its path, for the notices of files.
    std::set<on_path> _jobsOnPath;
    csw::base::mutex _requestMutex;
};

} // namespace ozu

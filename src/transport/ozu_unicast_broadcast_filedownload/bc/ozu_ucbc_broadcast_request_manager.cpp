#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/vkosal/utilities.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_request_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_factory_interface.h"

#include <algorithm>
#include <chrono>

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

constexpr const char* no_agent = "myBCRequestAgent is nil";

/// A seed from the system's random source; should that fail, the clock's and the stack's place, which an app does not
/// know beforehand either.
std::uint64_t drawnSeed()
{
    std::uint64_t seed = 0;
    if (vkosal_random_bytes(&seed, sizeof seed) != 0) {
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        seed = job_index::mixed(now, reinterpret_cast<std::uintptr_t>(&seed));
    }
    return seed;
}

} // namespace

ozu_ucbc_broadcast_request_manager::ozu_ucbc_broadcast_request_manager(ozu_ucbc_broadcast_factory_interface* factory)
    : theBroadCastFactoryInterfacePtr(factory), _seed(drawnSeed())
{}

ozu_ucbc_broadcast_request_manager::~ozu_ucbc_broadcast_request_manager() = default;

// The front operations.

bool ozu_ucbc_broadcast_request_manager::handleFDRegister(const std::string& app, const callback_ptr& callback)
{
    const csw::base::scope_lock lock(_requestMutex);
    OZU_DEBUG(logger, "handleFDRegister() is invoked for app ", app);
    if (checkIfAppAlreadyRegistered(app)) {
        OZU_ERROR(logger, "handleFDRegister The Callback for the given APP ID already exists ", app);
        return false;
    }
    _registrations.insert(app, callback);
    return true;
}

void ozu_ucbc_broadcast_request_manager::handleFDDeRegister(const std::string& app)
{
    const csw::base::scope_lock lock(_requestMutex);
    OZU_DEBUG(logger, "handleFDDeRegister() is invoked for app ", app);
    _registrations.erase(app);
    // The app's shares go with its registration, as its stops would take them: a capture that served it alone ends,
    // and nothing more is told to a callback that has gone.
    std::vector<std::pair<job_ptr, std::pair<std::uint32_t, std::string>>> shares;
    {
        const csw::base::scope_lock jobs(_jobsMutex);
        for (auto each = _waiting.lower_bound(waiting{0, app, {}, 0, nullptr});
             each != _waiting.end() && each->app == app; ++each) {
            shares.emplace_back(each->job, std::make_pair(each->service, std::string(each->path)));
        }
    }
    if (!shares.empty()) {
        OZU_INFO(logger, "handleFDDeRegister() ends the ", shares.size(), " captures that app ", app, " waited on");
    }
    for (const auto& [job, capture] : shares) {
        endShare(job, app, capture.first, capture.second);
    }
}

bool ozu_ucbc_broadcast_request_manager::set_service_class_filter(const std::string& /*app*/,
                                                                  const std::set<std::string>& classes)
{
    const csw::base::scope_lock lock(_requestMutex);
    const auto requestAgent = builtAgent();
    return requestAgent && requestAgent->set_service_class_filter(classes);
}

void ozu_ucbc_broadcast_request_manager::setOptInOptOut(const std::string& /*app*/, const std::int32_t& optIn)
{
    const csw::base::scope_lock lock(_requestMutex);
    if (const auto requestAgent = builtAgent())
        requestAgent->setOptInOptOut(optIn);
}

void ozu_ucbc_broadcast_request_manager::handleGetFDServices(const std::string& app,
                                                             csw::base::shared_ptr<ServiceListInfo>& services)
{
    const csw::base::scope_lock lock(_requestMutex);
    OZU_DEBUG(logger, "handleGetFDServices() is invoked for app ", app);
    if (const auto requestAgent = builtAgent())
        requestAgent->get_fd_services(app, services);
}

void ozu_ucbc_broadcast_request_manager::handleStartService(const std::string& app, const std::uint32_t& serviceId,
                                                            const std::string& uri, std::uint32_t options,
                                                            const bool& reportProgress)
{
    const csw::base::scope_lock lock(_requestMutex);
    OZU_DEBUG(logger, "handleStartService() is invoked for app ", app, "Service ID ", serviceId, " path ", uri,
              "options ", options);
    if (!checkIfAppAlreadyRegistered(app)) {
        OZU_ERROR(logger, "handleStartService The APP is not previously Registered - Not starting the service");
        return;
    }
    auto job = createBCFileRequestJob(serviceId, uri, options, reportProgress);
    const bool joining = checkIfBroadcastRequestAlreadyAvailable(job);
    if (!joining) {
        OZU_DEBUG(logger, "handleStartService This is a new job ");
        addBCFileRequestJob(job);
        addHandlersForBroadcastRequest(job);
        initiateBroadCastRequest(job);
    } else {
        OZU_DEBUG(logger, "handleStartService A similar job already available ");
        job = findEqualJob(job);
    }
    // The caller waits on the job of its own request, so that a second path of one service gets its own files. It is
    // attached before it hears of the files captured already, so that none arrives unseen in between.
    if (!job) {
        OZU_ERROR(logger, "handleStartService The job is not available");
        return;
    }
    addFDClientCallBackToTheGivenJob(job, app, getFDClientCallBack(app));
    if (joining) {
        initiateGetCapturedFileListAndClientCallBack(app, serviceId, uri);
    }
}

void ozu_ucbc_broadcast_request_manager::handleStopService(const std::string& app, const std::uint32_t& serviceId,
                                                           const std::string& uri)
{
    const csw::base::scope_lock lock(_requestMutex);
    if (!checkIfAppAlreadyRegistered(app)) {
        OZU_ERROR(logger, "handleStopService The APP is not previously Registered - Not stopping the service");
        return;
    }
    const auto job = findJobOfClient(app, serviceId, uri);
    if (!job) {
        OZU_DEBUG(logger, "handleStopService There is no  job ");
        return;
    }
    endShare(job, app, serviceId, uri);
}

void ozu_ucbc_broadcast_request_manager::endShare(const job_ptr& job, const std::string& app, std::uint32_t serviceId,
                                                  const std::string& uri)
{
    removeFDClientCallBackToTheGivenJob(job, app);
    if (isThereAreFDClientsForGivenJob(job)) {
        OZU_DEBUG(logger, "handleStopService There is FDClients still for this job ");
        return;
    }
    removeBCRequestJob(job);
    // Jobs of other options may share the capture at the gateway; it ends with the last of them.
    job_ptr sharing;
    if (!getBCFileRequestJob(serviceId, uri, sharing)) {
        stopBroadCastService(serviceId, uri);
    }
}

// The lookups.

bool ozu_ucbc_broadcast_request_manager::getBCFileRequestJob(std::uint32_t serviceId, const std::string& uri,
                                                             job_ptr& job)
{
    OZU_DEBUG(logger, "getBCFileRequestJob() is invoked for serviceID ", serviceId, " URI ", uri);
    const csw::base::scope_lock lock(_jobsMutex);
    const auto found = pathSlot(serviceId, uri);
    if (!found) {
        return false;
    }
    OZU_DEBUG(logger, "getBCFileRequestJob() match found");
    job = _jobs[found->first].job;
    return true;
}

bool ozu_ucbc_broadcast_request_manager::getBCFileRequestJob(std::uint32_t serviceId, job_ptr& job)
{
    OZU_DEBUG(logger, "getBCFileRequestJob() is invoked for serviceID ", serviceId);
    const csw::base::scope_lock lock(_jobsMutex);
    const auto service = serviceSlot(serviceId);
    if (!service) {
        return false;
    }
    OZU_DEBUG(logger, "getBCFileRequestJob() match found");
    job = _jobs[service->first].job;
    return true;
}

std::vector<ozu_ucbc_broadcast_request_manager::job_ptr>
ozu_ucbc_broadcast_request_manager::getBCFileRequestJobs(std::uint32_t serviceId) const
{
    std::vector<job_ptr> found;
    const csw::base::scope_lock lock(_jobsMutex);
    const auto service = serviceSlot(serviceId);
    if (!service) {
        return found;
    }
    for (std::uint32_t number = service->first; number != none; number = _jobs[number].nextOfService) {
        found.push_back(_jobs[number].job);
    }
    return found;
}

std::vector<ozu_ucbc_broadcast_request_manager::job_ptr>
ozu_ucbc_broadcast_request_manager::getBCFileRequestJobsOfFile(std::uint32_t serviceId, std::string_view fileUri) const
{
    if (fileUri.empty()) {
        // The empty path overlaps every path.
        return getBCFileRequestJobs(serviceId);
    }
    const std::string file = csw::base::concat(fileUri, fileUri.back() == '/' ? "" : "/");
    std::vector<std::pair<std::uint64_t, job_ptr>> found;
    const csw::base::scope_lock lock(_jobsMutex);
    const auto ofService = [&](std::set<on_path>::const_iterator at) {
        return at != _jobsOnPath.end() && at->service == serviceId;
    };
    // The jobs of no path come first in their service.
    for (auto at = _jobsOnPath.lower_bound(on_path{serviceId, {}, 0, nullptr}); ofService(at) && at->path.size() == 0;
         ++at) {
        found.emplace_back(at->added, at->job);
    }
    // The file's folders from the top down, while a kept path lies on the folder: a path that is the folder holds the
    // file, and at the file itself every path that lies on it is the file's or within it.
    for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        const std::string_view folder(file.data(), slash + 1);
        const bool whole = folder.size() == file.size();
        auto at = _jobsOnPath.lower_bound(on_path{serviceId, {folder, false}, 0, nullptr});
        for (; ofService(at) && liesOn(at->path, folder) && (whole || at->path.size() == folder.size()); ++at) {
            found.emplace_back(at->added, at->job);
        }
        if (!ofService(at) || !liesOn(at->path, folder)) {
            break;
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<job_ptr> jobs;
    jobs.reserve(found.size());
    for (auto& each : found) {
        jobs.push_back(std::move(each.second));
    }
    return jobs;
}

bool ozu_ucbc_broadcast_request_manager::getAllFDClientCallBacks(fd_client_callback_registry::callback_map& callbacks)
{
    _registrations.copy_to(callbacks);
    return true;
}

ozu_ucbc_broadcast_request_manager::job_ptr ozu_ucbc_broadcast_request_manager::findEqualJob(const job_ptr& job) const
{
    if (!job || !job->getTheBcRequestData()) {
        return nullptr;
    }
    const csw::base::scope_lock lock(_jobsMutex);
    const request_key key = requestOf(*job->getTheBcRequestData());
    const auto found = _jobOfRequest.find(
        hashOf(key), [&](const job_index::slot& each) { return requestOf(*_jobs[each.first].request) == key; });
    return found ? _jobs[found->first].job : nullptr;
}

ozu_ucbc_broadcast_request_manager::job_ptr
ozu_ucbc_broadcast_request_manager::findJobOfClient(const std::string& app, std::uint32_t serviceId,
                                                    const std::string& uri) const
{
    const csw::base::scope_lock lock(_jobsMutex);
    const auto first = _waiting.lower_bound(waiting{serviceId, app, uri, 0, nullptr});
    if (first == _waiting.end() || first->service != serviceId || first->app != app || first->path != uri) {
        return nullptr;
    }
    return first->job;
}

bool ozu_ucbc_broadcast_request_manager::checkIfBroadcastRequestAlreadyAvailable(const job_ptr& job)
{
    if (findEqualJob(job)) {
        return true;
    }
    OZU_DEBUG(logger, "There is no similar job available");
    return false;
}

bool ozu_ucbc_broadcast_request_manager::checkIfAppAlreadyRegistered(const std::string& app)
{
    const bool found = _registrations.find(app).first;
    OZU_DEBUG(logger, found ? "checkIfAppAlreadyRegistered() App is already registered"
                            : "checkIfAppAlreadyRegistered() App is not registered");
    return found;
}

ozu_ucbc_broadcast_request_manager::callback_ptr
ozu_ucbc_broadcast_request_manager::getFDClientCallBack(const std::string& app)
{
    auto [found, callback] = _registrations.find(app);
    if (!found) {
        OZU_ERROR(logger, "no FDClientcallback for given APPId");
    }
    return callback;
}

// The jobs.

ozu_ucbc_broadcast_request_manager::job_ptr
ozu_ucbc_broadcast_request_manager::createBCFileRequestJob(std::uint32_t serviceId, const std::string& uri,
                                                           const std::uint32_t& options, bool reportProgress)
{
    auto data = std::make_shared<ozu_ucbc_bc_request_data>();
    data->setBroadCastURI(uri);
    data->setServiceID(serviceId);
    data->setOptions(options);
    data->setReportingFileDownloadProgressEnableFlag(reportProgress);
    auto job = std::make_shared<ozu_ucbc_bc_filerequest_job>();
    job->setTheBcRequestData(std::move(data));
    return job;
}

ozu_ucbc_broadcast_request_manager::request_key
ozu_ucbc_broadcast_request_manager::requestOf(const ozu_ucbc_bc_request_data& data)
{
    return request_key{data.getServiceID(), data.broadCastURI(), data.getOptions(),
                       data.getReportingFileDownloadProgressEnableFlag()};
}

std::uint32_t ozu_ucbc_broadcast_request_manager::hashOf(std::uint32_t service, std::string_view path) const
{
    return static_cast<std::uint32_t>(job_index::hashed(path, job_index::mixed(service, _seed)) >> 32);
}

std::uint32_t ozu_ucbc_broadcast_request_manager::hashOf(const request_key& key) const
{
    const std::uint64_t rest = std::uint64_t{key.options} << 1 | (key.progress ? 1U : 0U);
    return static_cast<std::uint32_t>(job_index::mixed(rest, hashOf(key.service, key.path)) >> 32);
}

ozu_ucbc_broadcast_request_manager::slashed_path ozu_ucbc_broadcast_request_manager::slashedOf(std::string_view path)
{
    return slashed_path{path, !path.empty() && path.back() != '/'};
}

int ozu_ucbc_broadcast_request_manager::compare(const slashed_path& a, const slashed_path& b)
{
    const std::size_t common = std::min(a.text.size(), b.text.size());
    if (const int order = a.text.substr(0, common).compare(b.text.substr(0, common)); order != 0) {
        return order;
    }
    // One text begins the other: past it, the shorter has at most its slash.
    const std::size_t shorter = std::min(a.size(), b.size());
    for (std::size_t at = common; at < shorter; ++at) {
        const auto x = static_cast<unsigned char>(at < a.text.size() ? a.text[at] : '/');
        const auto y = static_cast<unsigned char>(at < b.text.size() ? b.text[at] : '/');
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool ozu_ucbc_broadcast_request_manager::liesOn(const slashed_path& path, std::string_view folder)
{
    if (path.size() < folder.size()) {
        return false;
    }
    if (path.text.size() >= folder.size()) {
        return path.text.substr(0, folder.size()) == folder;
    }
    // The text is the folder but for its final slash, which the path adds.
    return folder.substr(0, path.text.size()) == path.text;
}

ozu_ucbc_broadcast_request_manager::on_path ozu_ucbc_broadcast_request_manager::onPathOf(std::uint32_t number) const
{
    const entry& kept = _jobs[number];
    return on_path{kept.request->getServiceID(), slashedOf(kept.request->broadCastURI()), kept.added, kept.job};
}

job_index::slot* ozu_ucbc_broadcast_request_manager::requestSlot(const entry& kept, std::uint32_t number)
{
    return _jobOfRequest.find(hashOf(requestOf(*kept.request)),
                              [number](const job_index::slot& each) { return each.first == number; });
}

job_index::slot* ozu_ucbc_broadcast_request_manager::pathSlot(const entry& kept)
{
    return const_cast<job_index::slot*>(static_cast<const ozu_ucbc_broadcast_request_manager*>(this)->pathSlot(
        kept.request->getServiceID(), kept.request->broadCastURI()));
}

job_index::slot* ozu_ucbc_broadcast_request_manager::serviceSlot(const entry& kept)
{
    return _jobsOfService.find(kept.request->getServiceID(), [](const job_index::slot&) { return true; });
}

const job_index::slot* ozu_ucbc_broadcast_request_manager::pathSlot(std::uint32_t service, std::string_view path) const
{
    return _jobsOfPath.find(hashOf(service, path), [&](const job_index::slot& each) {
        const ozu_ucbc_bc_request_data& first = *_jobs[each.first].request;
        return first.getServiceID() == service && first.broadCastURI() == path;
    });
}

const job_index::slot* ozu_ucbc_broadcast_request_manager::serviceSlot(std::uint32_t service) const
{
    // A service is its own tag.
    return _jobsOfService.find(service, [](const job_index::slot&) { return true; });
}

void ozu_ucbc_broadcast_request_manager::append(job_index::slot& of, std::uint32_t number,
                                                std::uint32_t entry::*previous, std::uint32_t entry::*next)
{
    _jobs[number].*previous = of.last;
    (of.last == none ? of.first : _jobs[of.last].*next) = number;
    of.last = number;
}

bool ozu_ucbc_broadcast_request_manager::unlink(job_index::slot& of, std::uint32_t number,
                                                std::uint32_t entry::*previous, std::uint32_t entry::*next)
{
    const entry& leaving = _jobs[number];
    (leaving.*previous == none ? of.first : _jobs[leaving.*previous].*next) = leaving.*next;
    (leaving.*next == none ? of.last : _jobs[leaving.*next].*previous) = leaving.*previous;
    return of.first == none;
}

void ozu_ucbc_broadcast_request_manager::relink(job_index::slot* of, const entry& moving, std::uint32_t to,
                                                std::uint32_t entry::*previous, std::uint32_t entry::*next)
{
    if (moving.*previous != none) {
        _jobs[moving.*previous].*next = to;
    } else if (of) {
        of->first = to;
    }
    if (moving.*next != none) {
        _jobs[moving.*next].*previous = to;
    } else if (of) {
        of->last = to;
    }
}

void ozu_ucbc_broadcast_request_manager::fillPlaceOf(std::uint32_t number)
{
    const auto last = static_cast<std::uint32_t>(_jobs.size() - 1);
    if (number != last) {
        // Every index entry and every neighbour that named the last place names `number` from now on.
        const entry& moving = _jobs[last];
        job_index::slot* const request = requestSlot(moving, last);
        job_index::slot* const path = pathSlot(moving);
        job_index::slot* const service = serviceSlot(moving);
        if (request && path && service) {
            request->first = number;
        } else {
            // A kept job is in all three indices. Were its keys to miss one (its request changed after it was kept),
            // the slots that name it are found by a walk, so that nothing names a place that has gone.
            OZU_ERROR(logger, "The job of ", moving.request->broadCastURI(), " is missing from the request indices");
            for (job_index* each : {&_jobOfRequest, &_jobsOfPath, &_jobsOfService}) {
                each->renumber(last, number);
            }
        }
        relink(path, moving, number, &entry::previousOfPath, &entry::nextOfPath);
        relink(service, moving, number, &entry::previousOfService, &entry::nextOfService);
        _jobs[number] = std::move(_jobs[last]);
    }
    _jobs.pop_back();
    // The array gives its room back as the jobs stop; each shrink is paid for by the stops before it.
    if (_jobs.capacity() > 16 && _jobs.size() < _jobs.capacity() / 4) {
        _jobs.shrink_to_fit();
    }
}

/// A job without a request could never be found, stopped or told of a file, so it is not kept. A job equal to one
/// that is kept is not kept either: a start of an equal request joins the first.
void ozu_ucbc_broadcast_request_manager::addBCFileRequestJob(const job_ptr& job)
{
    const auto request = job ? job->getTheBcRequestData() : nullptr;
    if (!request) {
        OZU_ERROR(logger, "myBCRequestJob is nil");
        return;
    }
    const csw::base::scope_lock lock(_jobsMutex);
    if (findEqualJob(job)) {
        OZU_DEBUG(logger, "addBCFileRequestJob A similar job already available");
        return;
    }
    // Everything that may fail to be had is taken first, so that a job is kept whole or not at all; the rest takes
    // nothing.
    const auto number = static_cast<std::uint32_t>(_jobs.size());
    _jobs.push_back(entry{job, request, _added});
    try {
        _jobOfRequest.reserve();
        _jobsOfPath.reserve();
        _jobsOfService.reserve();
        _jobsOnPath.insert(onPathOf(number));
    } catch (...) {
        _jobs.pop_back();
        throw;
    }
    ++_added;
    const request_key key = requestOf(*request);
    _jobOfRequest.insert(hashOf(key)).first = number;
    job_index::slot* path = pathSlot(_jobs[number]);
    if (!path) {
        path = &_jobsOfPath.insert(hashOf(key.service, key.path));
    }
    append(*path, number, &entry::previousOfPath, &entry::nextOfPath);
    job_index::slot* service = serviceSlot(_jobs[number]);
    if (!service) {
        service = &_jobsOfService.insert(key.service);
    }
    append(*service, number, &entry::previousOfService, &entry::nextOfService);
}

void ozu_ucbc_broadcast_request_manager::removeBCRequestJob(const job_ptr& job)
{
    const csw::base::scope_lock lock(_jobsMutex);
    const std::uint32_t number = job ? numberOf(job) : none;
    job_index::slot* const found = number == none ? nullptr : requestSlot(_jobs[number], number);
    if (!found) {
        OZU_DEBUG(logger, "removeBCRequestJob No matching job found");
        return;
    }
    OZU_DEBUG(logger, "removeBCRequestJob The matching job is found in the vector");
    const entry& leaving = _jobs[number];
    if (job->hasFDClients()) {
        // Not a stop's: the callers stay on the job, which is no longer found for them.
        fd_client_callback_registry::callback_map callers;
        job->getFDClientCallbacks(callers);
        for (const auto& each : callers) {
            if (const auto entered = _waiting.find(waitingOf(each.first, number)); entered != _waiting.end()) {
                _waiting.erase(entered);
            }
        }
    }
    job_index::slot* const path = pathSlot(leaving);
    job_index::slot* const service = serviceSlot(leaving);
    if (unlink(*path, number, &entry::previousOfPath, &entry::nextOfPath)) {
        _jobsOfPath.erase(*path);
    }
    if (unlink(*service, number, &entry::previousOfService, &entry::nextOfService)) {
        _jobsOfService.erase(*service);
    }
    _jobOfRequest.erase(*found);
    _jobsOnPath.erase(onPathOf(number));
    fillPlaceOf(number);
    OZU_DEBUG(logger, "removeBCRequestJob The matching job is removed");
}

void ozu_ucbc_broadcast_request_manager::addFDClientCallBackToTheGivenJob(const job_ptr& job, const std::string& app,
                                                                          const callback_ptr& callback)
{
    if (!job) {
        OZU_ERROR(logger, "addFDClientCallBackToTheGivenJob The Given Request Job is empty");
        return;
    }
    const csw::base::scope_lock lock(_jobsMutex);
    const bool waited = job->hasFDClient(app);
    job->addFDClientCallback(app, callback);
    const std::uint32_t number = numberOf(job);
    const std::string* const name = job->clientName(app);
    if (number == none || !name) {
        return;
    }
    try {
        _waiting.insert(waitingOf(*name, number));
    } catch (...) {
        // The caller waits on the job only if it can be found for its stop.
        if (!waited) {
            job->removeFDClientCallback(app);
        }
        throw;
    }
}

void ozu_ucbc_broadcast_request_manager::removeFDClientCallBackToTheGivenJob(const job_ptr& job, const std::string& app)
{
    if (!job) {
        OZU_ERROR(logger, "removeFDClientCallBackToTheGivenJob The Given Request Job is empty");
        return;
    }
    const csw::base::scope_lock lock(_jobsMutex);
    // Before the job lets go of the name that the entry views.
    if (const std::uint32_t number = numberOf(job); number != none) {
        if (const auto entered = _waiting.find(waitingOf(app, number)); entered != _waiting.end()) {
            _waiting.erase(entered);
        }
    }
    job->removeFDClientCallback(app);
}

std::uint32_t ozu_ucbc_broadcast_request_manager::numberOf(const job_ptr& job) const
{
    const auto request = job->getTheBcRequestData();
    if (!request) {
        return none;
    }
    const auto found = _jobOfRequest.find(hashOf(requestOf(*request)),
                                          [&](const job_index::slot& each) { return _jobs[each.first].job == job; });
    if (found) {
        return found->first;
    }
    // A job whose request was replaced after it was kept is found under the request it was kept with, by a walk.
    const auto kept = std::find_if(_jobs.begin(), _jobs.end(), [&](const entry& each) { return each.job == job; });
    if (kept == _jobs.end()) {
        return none;
    }
    OZU_ERROR(logger, "The job of ", kept->request->broadCastURI(), " is kept under a request it no longer has");
    return static_cast<std::uint32_t>(kept - _jobs.begin());
}

ozu_ucbc_broadcast_request_manager::waiting ozu_ucbc_broadcast_request_manager::waitingOf(std::string_view app,
                                                                                          std::uint32_t number) const
{
    const entry& kept = _jobs[number];
    return waiting{kept.request->getServiceID(), app, kept.request->broadCastURI(), kept.added, kept.job};
}

bool ozu_ucbc_broadcast_request_manager::isThereAreFDClientsForGivenJob(const job_ptr& job)
{
    if (!job) {
        OZU_ERROR(logger, "isThereAreFDClientsForGivenJob The Given Request Job is empty");
        return false;
    }
    if (!job->hasFDClients()) {
        OZU_DEBUG(logger, "isThereAreFDClientsForGivenJob There are no clients for the job");
        return false;
    }
    return true;
}

void ozu_ucbc_broadcast_request_manager::stopBroadCastService(const std::uint32_t& serviceId, const std::string& uri)
{
    OZU_DEBUG(logger, "stopBroadCastService Invoked for service  ", serviceId);
    if (const auto requestAgent = builtAgent())
        requestAgent->stop_service(serviceId, uri);
}

void ozu_ucbc_broadcast_request_manager::addHandlersForBroadcastRequest(const job_ptr& job)
{
    if (!theBroadCastFactoryInterfacePtr) {
        return;
    }
    if (!job) {
        OZU_ERROR(logger, "aBCRequestJob is nil");
        return;
    }
    job->addRequestHandler(agent());
}

void ozu_ucbc_broadcast_request_manager::initiateBroadCastRequest(const job_ptr& job)
{
    OZU_DEBUG(logger, "initiateBroadCastRequest Invoked");
    csw::base::shared_ptr<ozu_ucbc_bc_request_handler_interface> handler;
    if (!job || !job->getNextRequestHandler(handler)) {
        return;
    }
    if (!handler) {
        OZU_ERROR(logger, "initiateBroadCastRequest() the request handler is nil");
        return;
    }
    OZU_DEBUG(logger, "initiateBroadCastRequest() processRequest method Invoked");
    handler->processRequest(job);
}

// The files captured before a caller joined.

void ozu_ucbc_broadcast_request_manager::initiateGetCapturedFileListAndClientCallBack(const std::string& app,
                                                                                      const std::uint32_t& serviceId,
                                                                                      const std::string& uri)
{
    OZU_DEBUG(logger, "initiateGetCapturedFileListAndClientCallBack() Invoked");
    const auto requestAgent = theBroadCastFactoryInterfacePtr ? agent() : nullptr;
    if (!requestAgent) {
        return;
    }
    // Only the files of the joined service and path: a join neither serves nor renews the component's other files.
    std::vector<captured_file_entry> files;
    requestAgent->get_captured_files_on_path(serviceId, uri, files);
    const auto callback = getFDClientCallBack(app);
    // The gateway took the listed files of the path out of the background; those that the caller is not told of go
    // back, so that a later join tells of them.
    std::vector<captured_file_entry> untold;
    for (const auto& entry : files) {
        if (!checkIfGivenCapturedFileInfoMatchesWithGivenServiceIDandURI(entry, serviceId, uri)) {
            OZU_DEBUG(logger, "captured file info does not match with given serviceid and uri");
            continue;
        }
        if (!callback) {
            OZU_ERROR(logger, "myFDClientCallback is nil");
            untold.push_back(entry);
            continue;
        }
        fd_params params;
        copyCapturedFileInfoToFDParams(entry, params);
        std::string copy = params.location;
        if (!createAnCopyOfTheDownloadedFile(params.location, copy)) {
            OZU_ERROR(logger, "createAnCopyOfTheDownloadedFile returned false");
            untold.push_back(entry);
            continue;
        }
        params.location = copy;
        params.app_instance_id = app;
        callback->file_available(params);
    }
    if (!untold.empty())
        requestAgent->return_captured_files(serviceId, untold);
}

bool ozu_ucbc_broadcast_request_manager::checkIfGivenCapturedFileInfoMatchesWithGivenServiceIDandURI(
    const captured_file_entry& entry, const std::uint32_t& serviceId, const std::string& uri)
{
    if (static_cast<std::uint32_t>(entry.service_id) != serviceId) {
        OZU_DEBUG(logger, "checkIfGivenCapturedFileInfoMatchesWithGivenServiceIDandURI  serviceID not matches");
        return false;
    }
    // The rule of a delivery: the file lies on the requested path, or is the requested file.
    if (fdc::utils::paths_overlap(uri, entry.uri)) {
        OZU_DEBUG(logger, "checkIfGivenCapturedFileInfoMatchesWithGivenServiceIDandURI  path and serviceID  matches");
        return true;
    }
    OZU_DEBUG(logger, "checkIfGivenCapturedFileInfoMatchesWithGivenServiceIDandURI  path not matches");
    return false;
}

void ozu_ucbc_broadcast_request_manager::copyCapturedFileInfoToFDParams(const captured_file_entry& entry,
                                                                        fd_params& params)
{
    params.service_id = entry.service_id;
    params.uri = entry.uri;
    params.location = entry.storage_location;
    params.no_cache = entry.cache_control.no_cache ? 1 : 0;
    params.max_stale = entry.cache_control.max_stale ? 1 : 0;
    params.expires = entry.cache_control.expires;
    params.content_type = entry.content_type;
    params.md5 = entry.md5;
    params.file_size = entry.file_size;
}

bool ozu_ucbc_broadcast_request_manager::createAnCopyOfTheDownloadedFile(const std::string& file, std::string& copy)
{
    OZU_DEBUG(logger, "createAnCopyOfTheDownloadedFile() Invoked with data  ", file);
    const auto handler = getDownloadedFileHandler();
    if (!handler) {
        OZU_ERROR(logger, "myFileDownloadHandler is nil ");
        return false;
    }
    return handler->createAnCopyOfTheDownloadedFile(file, copy);
}

// What the factory built.

csw::base::shared_ptr<ozu_ucbc_bc_request_agent> ozu_ucbc_broadcast_request_manager::agent() const
{
    return theBroadCastFactoryInterfacePtr ? theBroadCastFactoryInterfacePtr->getBCRequestAgent() : nullptr;
}

csw::base::shared_ptr<ozu_ucbc_bc_request_agent> ozu_ucbc_broadcast_request_manager::builtAgent() const
{
    if (!theBroadCastFactoryInterfacePtr)
        return nullptr;
    auto requestAgent = theBroadCastFactoryInterfacePtr->getBCRequestAgent();
    if (!requestAgent)
        OZU_ERROR(logger, no_agent);
    return requestAgent;
}

csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> ozu_ucbc_broadcast_request_manager::getUnicastRequestManager()
{
    return theBroadCastFactoryInterfacePtr ? theBroadCastFactoryInterfacePtr->getUnicastRequestManager() : nullptr;
}

csw::base::shared_ptr<csw::base::io_service> ozu_ucbc_broadcast_request_manager::getIOService()
{
    return theBroadCastFactoryInterfacePtr ? theBroadCastFactoryInterfacePtr->getIOService() : nullptr;
}

csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> ozu_ucbc_broadcast_request_manager::getZipFileConverter()
{
    return theBroadCastFactoryInterfacePtr ? theBroadCastFactoryInterfacePtr->getZipFileConverter() : nullptr;
}

csw::base::shared_ptr<ozu_ucbc_downloadedfile_handler> ozu_ucbc_broadcast_request_manager::getDownloadedFileHandler()
{
    return theBroadCastFactoryInterfacePtr ? theBroadCastFactoryInterfacePtr->getDownloadedFileHandler() : nullptr;
}

csw::base::shared_ptr<fd_gateway_interface> ozu_ucbc_broadcast_request_manager::getFileDeliveryGatewayInterface()
{
    if (!theBroadCastFactoryInterfacePtr) {
        OZU_ERROR(logger, "theBroadCastFactoryInterfacePtr is nil");
        return nullptr;
    }
    return theBroadCastFactoryInterfacePtr->getFileDeliveryGateway();
}

} // namespace ozu

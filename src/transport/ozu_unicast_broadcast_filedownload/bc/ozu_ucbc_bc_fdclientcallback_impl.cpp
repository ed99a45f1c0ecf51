#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_fdclientcallback_impl.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

using callback_map = fd_client_callback_registry::callback_map;
using job_ptr = ozu_ucbc_broadcast_request_manager::job_ptr;

/// The callers of `jobs`, each once, in order of instance id.
callback_map callersOf(const std::vector<job_ptr>& jobs)
{
    callback_map callers;
    for (const auto& job : jobs) {
        callback_map ofJob;
        job->getFDClientCallbacks(ofJob);
        callers.insert(ofJob.begin(), ofJob.end());
    }
    return callers;
}

/// Calls `tell` with each caller that has a callback; `what` names the notice in the log.
template <class Tell>
void tellEach(const callback_map& callers, const char* what, Tell tell)
{
    for (const auto& [app, callback] : callers) {
        if (!callback) {
            OZU_ERROR(logger, what, "() The callback pointer is nil ");
            continue;
        }
        OZU_DEBUG(logger, what, "() invoking the callback ");
        tell(app, *callback);
    }
}

} // namespace

ozu_ucbc_bc_fdclientcallback_impl::ozu_ucbc_bc_fdclientcallback_impl(
    const csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager>& manager,
    csw::base::shared_ptr<csw::base::io_service> loop)
    : theBroadRequestManagerSharedPointer(manager), _inbox(this, std::move(loop))
{}

ozu_ucbc_bc_fdclientcallback_impl::~ozu_ucbc_bc_fdclientcallback_impl()
{
    _inbox.close();
}

// From the gateway.

void ozu_ucbc_bc_fdclientcallback_impl::file_available(const fd_params& params)
{
    OZU_DEBUG(logger, "file_available() Invoked with data - AppInstanceID - ", params.app_instance_id, " service ",
              params.service_id, " URI ", params.uri, " location ", params.location);
    _inbox.post(&ozu_ucbc_bc_fdclientcallback_impl::handle_file_available, params);
}

void ozu_ucbc_bc_fdclientcallback_impl::file_unavailable(const std::string& appInstanceId, std::uint32_t serviceId,
                                                         const std::string& fileUri)
{
    OZU_DEBUG(logger, "file_unavailable() Invoked with data - AppInstanceID - ", appInstanceId, " service ", serviceId,
              " URI ", fileUri);
    ozu_ucbc_broadcast_response_data response;
    response.appInstanceId = appInstanceId;
    response.serviceId = serviceId;
    response.uri = fileUri;
    _inbox.post(&ozu_ucbc_bc_fdclientcallback_impl::handle_file_unavailable, std::move(response));
}

void ozu_ucbc_bc_fdclientcallback_impl::service_update_available(const std::string& appInstanceId)
{
    OZU_DEBUG(logger, "service_update_available() Invoked with data - AppInstanceID - ", appInstanceId);
    _inbox.post(&ozu_ucbc_bc_fdclientcallback_impl::handle_service_update_available, appInstanceId);
}

void ozu_ucbc_bc_fdclientcallback_impl::service_error(const std::string& appInstanceId, std::uint32_t serviceId,
                                                      std::uint32_t errorCode, const std::string& text)
{
    OZU_DEBUG(logger, "service_error() Invoked with data - AppInstanceID - ", appInstanceId, " service ", serviceId,
              " error ", errorCode, " ", text);
    ozu_ucbc_broadcast_response_data response;
    response.appInstanceId = appInstanceId;
    response.serviceId = serviceId;
    response.data = text;
    response.errorCode = static_cast<std::int32_t>(errorCode);
    _inbox.post(&ozu_ucbc_bc_fdclientcallback_impl::handle_service_error, std::move(response));
}

// On the download loop.

void ozu_ucbc_bc_fdclientcallback_impl::handle_file_available(const fd_params& params)
{
    OZU_DEBUG(logger, "handle_file_available() Invoked");
    const auto manager = theBroadRequestManagerSharedPointer.lock();
    if (!manager) {
        OZU_ERROR(logger, "theBroadRequestManagerSharedPointer is nil ");
        return;
    }
    const auto serviceId = static_cast<std::uint32_t>(params.service_id);
    const auto callers = callersOf(manager->getBCFileRequestJobsOfFile(serviceId, params.uri));
    if (callers.empty()) {
        OZU_ERROR(logger, "file_available() No BCRequest Job for received service_id ", serviceId, " and path ",
                  params.uri);
        return;
    }
    fd_params copy = params;
    if (!createAnCopyOfTheDownloadedFile(params.location, copy.location)) {
        OZU_ERROR(logger, "file_available() Error in processing the downloaded file ", params.location);
        return;
    }
    OZU_DEBUG(logger, "handle_file_available() BCRequest Job is available and not nill");
    tellEach(callers, "file_available", [&copy](const std::string& app, fd_callback_interface& callback) {
        copy.app_instance_id = app;
        callback.file_available(copy);
    });
}

void ozu_ucbc_bc_fdclientcallback_impl::handle_file_unavailable(const ozu_ucbc_broadcast_response_data& response)
{
    OZU_DEBUG(logger, "handle_file_unavailable() Invoked ");
    const auto manager = theBroadRequestManagerSharedPointer.lock();
    if (!manager) {
        return;
    }
    const auto callers = callersOf(manager->getBCFileRequestJobsOfFile(response.serviceId, response.uri));
    if (callers.empty()) {
        OZU_ERROR(logger, "file_unavailable() No BCRequest Job for received service_id ", response.serviceId,
                  " and path ", response.uri);
        return;
    }
    OZU_DEBUG(logger, "handle_file_unavailable() BCRequest Job is available and not nill");
    tellEach(callers, "file_unavailable", [&response](const std::string& app, fd_callback_interface& callback) {
        callback.file_unavailable(app, response.serviceId, response.uri);
    });
}

void ozu_ucbc_bc_fdclientcallback_impl::handle_service_error(const ozu_ucbc_broadcast_response_data& response)
{
    OZU_DEBUG(logger, "handle_service_error() Invoked");
    const auto manager = theBroadRequestManagerSharedPointer.lock();
    if (!manager) {
        return;
    }
    const auto callers = callersOf(manager->getBCFileRequestJobs(response.serviceId));
    if (callers.empty()) {
        OZU_ERROR(logger, "service_error() No BCRequest Job for received service_id ", response.serviceId);
        return;
    }
    OZU_DEBUG(logger, "handle_service_error() BCRequest Job is available and not nill");
    tellEach(callers, "service_error", [&response](const std::string& app, fd_callback_interface& callback) {
        callback.service_error(app, response.serviceId, static_cast<std::uint32_t>(response.errorCode), response.data);
    });
}

void ozu_ucbc_bc_fdclientcallback_impl::handle_service_update_available(const std::string& /*appInstanceId*/)
{
    OZU_DEBUG(logger, "handle_service_update_available() Invoked ");
    const auto manager = theBroadRequestManagerSharedPointer.lock();
    callback_map callers;
    if (!manager || !manager->getAllFDClientCallBacks(callers)) {
        OZU_ERROR(logger, "service_update_available() No callbacks present");
        return;
    }
    OZU_DEBUG(logger, "handle_service_update_available() FDClientCallback available  ");
    tellEach(callers, "service_update_available",
             [](const std::string& app, fd_callback_interface& callback) { callback.service_update_available(app); });
}

bool ozu_ucbc_bc_fdclientcallback_impl::createAnCopyOfTheDownloadedFile(const std::string& source,
                                                                        std::string& destination)
{
    OZU_DEBUG(logger, "createAnCopyOfTheDownloadedFile() Invoked with data  ", source);
    const auto manager = theBroadRequestManagerSharedPointer.lock();
    if (!manager) {
        OZU_ERROR(logger, "theBroadRequestManagerSharedPointer is nil ");
        return false;
    }
    return manager->createAnCopyOfTheDownloadedFile(source, destination);
}

} // namespace ozu

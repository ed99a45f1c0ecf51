// The progress monitors of the downloads whose requests asked for progress.

#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/scheduler/file_download_progress_monitor.h"

namespace ozu {

void mgmnt_pimpl::createAndRegisterFileDownloadProgressMonitor(bool report_progress, std::uint32_t service_id,
                                                               const element_info& element, pending_file_entry& entry)
{
    OZU_TRACE(_logger, "createAndRegisterFileDownloadProgressMonitor Invoked  for service id ", service_id,
              " with flag ", report_progress);
    if (report_progress && !entry.request_ids.empty()) {
        entry.progress_monitor = file_download_progress_monitor_factory_create(
            _app_cb, service_id, element, entry.file_uri, static_cast<std::uint32_t>(entry.request_ids.front()),
            _io_service);
        OZU_TRACE(_logger, "createAndRegisterFileDownloadProgressMonitor created for element  ", element._handle);
        request_download_progress(entry.progress_monitor);
    }
    OZU_TRACE(_logger, "createAndRegisterFileDownloadProgressMonitor Leaving ");
}

void mgmnt_pimpl::request_download_progress(
    const csw::base::shared_ptr<file_download_progress_monitor_interface>& monitor)
{
    if (monitor && _fdcs_proxy)
        _fdcs_proxy->get_download_progress(monitor->getFileDownloadProgressMonitorVisitor(), monitor->getElementInfo());
}

void mgmnt_pimpl::informSessionScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id)
{
    OZU_TRACE(_logger, "informSessionScheduleEndToFileDownloadProgressMonitor Invoked for Service ID ", service_id);
    for (const auto& monitor : _pending_file_list.getMonitorsOfService(service_id)) {
        if (!monitor) {
            OZU_ERROR(_logger, "informSessionScheduleEndToFileDownloadProgressMonitor "
                               "file_download_progress_monitor_interface pointer is nil");
            continue;
        }
        OZU_DEBUG(_logger, "informSessionScheduleEndToFileDownloadProgressMonitor invoking handleSessionScheduleEnd");
        monitor->handleSessionScheduleEnd();
    }
    OZU_TRACE(_logger, "informSessionScheduleEndToFileDownloadProgressMonitor Leaving ");
}

void mgmnt_pimpl::informFileScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id,
                                                                     const std::string& file_uri)
{
    OZU_TRACE(_logger, "informFileScheduleEndToFileDownloadProgressMonitor Invoked for Service ID ", service_id);
    for (const auto& monitor : _pending_file_list.getMonitorsOfFile(service_id, file_uri)) {
        if (!monitor) {
            OZU_ERROR(_logger, "informFileScheduleEndToFileDownloadProgressMonitor "
                               "file_download_progress_monitor_interface pointer is nil");
            continue;
        }
        OZU_DEBUG(_logger, "informFileScheduleEndToFileDownloadProgressMonitor invoking handleFileScheduleEnd");
        monitor->handleFileScheduleEnd();
    }
    OZU_TRACE(_logger, "informFileScheduleEndToFileDownloadProgressMonitor Leaving ");
}

} // namespace ozu

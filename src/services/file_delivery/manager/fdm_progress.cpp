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
    if (!report_progress || entry.request_ids.empty())
        return;
    entry.progress_monitor = file_download_progress_monitor_factory_create(
        _app_cb, service_id, element, entry.file_uri, static_cast<std::uint32_t>(entry.request_ids.front()),
        _io_service);
    request_download_progress(entry.progress_monitor);
}

void mgmnt_pimpl::request_download_progress(
    const csw::base::shared_ptr<file_download_progress_monitor_interface>& monitor)
{
    if (monitor && _fdcs_proxy)
        _fdcs_proxy->get_download_progress(monitor->getFileDownloadProgressMonitorVisitor(), monitor->getElementInfo());
}

void mgmnt_pimpl::informSessionScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id)
{
    for (const auto& monitor : _pending_file_list.getMonitorsOfService(service_id)) {
        if (monitor)
            monitor->handleSessionScheduleEnd();
    }
}

void mgmnt_pimpl::informFileScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id,
                                                                     const std::string& file_uri)
{
    for (const auto& monitor : _pending_file_list.getMonitorsOfFile(service_id, file_uri)) {
        if (monitor)
            monitor->handleFileScheduleEnd();
    }
}

} // namespace ozu

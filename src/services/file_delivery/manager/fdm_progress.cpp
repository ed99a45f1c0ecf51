// The progress monitors of the downloads whose requests asked for progress.

#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/scheduler/file_download_progress_monitor.h"

namespace ozu {
namespace {

/// Tells each monitor that its schedule has ended; `operation` and `handler` name the step in the log.
void tell_monitors(csw::logging::logger_iface* logger, const char* operation, const char* handler,
                   std::uint32_t service_id, const std::vector<pending_file_list::monitor_ptr>& monitors,
                   void (file_download_progress_monitor_interface::*end)())
{
    OZU_TRACE(logger, operation, " Invoked for Service ID ", service_id);
    for (const auto& monitor : monitors) {
        // A null entry is logged and passed over, so the monitors after it still hear the end: of
        // three with the second null, the first and third are told.
        if (!monitor) {
            OZU_ERROR(logger, operation, " file_download_progress_monitor_interface pointer is nil");
            continue;
        }
        // The handler text serves the log alone; the member pointer decides what runs, so a caller
        // must change both together.
        OZU_DEBUG(logger, operation, " invoking ", handler);
        ((*monitor).*end)();
    }
    OZU_TRACE(logger, operation, " Leaving ");
}

} // namespace

// The monitor goes into the caller's entry, and this method adds nothing to _pending_file_list.
// The schedule-end notices below look monitors up in that list, so they reach this one only once
// the list holds it.
void mgmnt_pimpl::createAndRegisterFileDownloadProgressMonitor(bool report_progress, std::uint32_t service_id,
                                                               const element_info& element, pending_file_entry& entry)
{
    OZU_TRACE(_logger, "createAndRegisterFileDownloadProgressMonitor Invoked  for service id ", service_id,
              " with flag ", report_progress);
    // The emptiness test must come before front() is called, which is undefined on an empty
    // container. Where either test fails, the entry's monitor is left as it was.
    if (report_progress && !entry.request_ids.empty()) {
        // The monitor gets the first request id alone, cut to its low 32 bits: 4294967301 would
        // arrive as 5.
        entry.progress_monitor = file_download_progress_monitor_factory_create(
            _app_cb, service_id, element, entry.file_uri, static_cast<std::uint32_t>(entry.request_ids.front()),
            _io_service);
        OZU_TRACE(_logger, "createAndRegisterFileDownloadProgressMonitor created for element  ", element._handle);
        request_download_progress(entry.progress_monitor->getFileDownloadProgressMonitorVisitor(),
                                  entry.progress_monitor->getElementInfo());
    }
    OZU_TRACE(_logger, "createAndRegisterFileDownloadProgressMonitor Leaving ");
}

void mgmnt_pimpl::request_download_progress(
    const csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>& visitor, const element_info& element)
{
    // With no visitor or no proxy the request is dropped without a log line, and the monitor stays
    // in its entry.
    if (visitor && _fdcs_proxy)
        _fdcs_proxy->get_download_progress(visitor, element);
}

void mgmnt_pimpl::informSessionScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id)
{
    tell_monitors(_logger, "informSessionScheduleEndToFileDownloadProgressMonitor", "handleSessionScheduleEnd",
                  service_id, _pending_file_list.getMonitorsOfService(service_id),
                  &file_download_progress_monitor_interface::handleSessionScheduleEnd);
}

// Narrower than the session's end: the URI limits the notice to one file's monitors within the
// service.
void mgmnt_pimpl::informFileScheduleEndToFileDownloadProgressMonitor(std::uint32_t service_id,
                                                                     const std::string& file_uri)
{
    tell_monitors(_logger, "informFileScheduleEndToFileDownloadProgressMonitor", "handleFileScheduleEnd", service_id,
                  _pending_file_list.getMonitorsOfFile(service_id, file_uri),
                  &file_download_progress_monitor_interface::handleFileScheduleEnd);
}

} // namespace ozu

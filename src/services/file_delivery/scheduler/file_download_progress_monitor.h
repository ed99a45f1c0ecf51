#pragma once

#include "services/file_delivery/interface/file_download_progress_monitor_interface.h"
#include "services/file_delivery/scheduler/file_download_progress_reporter.h"

namespace ozu {

/// Watches one download and keeps the reporter that its last state calls for: active while it runs, suspended once
/// it fails, waits for repair or its schedule ends, and silent once it is complete.
///
/// Lives on the loop of the file delivery manager that made it. The delivery client visits it, and the download's
/// agent publishes its states, on threads of their own: both only post to that loop. What arrives after the monitor
/// has gone is dropped with an error line, and a state only when it is a change.
class file_download_progress_monitor : public file_download_progress_monitor_interface
{
public:
    /// `filePath` and `requestHandle` go into every report.
    file_download_progress_monitor(csw::base::shared_ptr<callback_interface> callback, std::uint32_t serviceHandle,
                                   const element_info& element, std::string filePath, std::uint32_t requestHandle,
                                   csw::base::shared_ptr<csw::base::io_service> loop);
    ~file_download_progress_monitor() override;

    element_info getElementInfo() const override { return _element; }
    void setElementInfo(const element_info& element) override { _element = element; }
    csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>
    getFileDownloadProgressMonitorVisitor() const override;
    void handleTimerEvent(std::uint64_t timerId) override;
    void handleSessionScheduleEnd() override;
    void handleFileScheduleEnd() override;
    void reportFileDownloadProgress() override;
    void set_serviceHandleID(const std::uint32_t& serviceHandle) override;
    std::uint32_t getServiceHandleID() const override { return _serviceHandle; }

private:
    class file_download_progress_monitor_visitor_impl;
    class file_download_state_monitor;

    // What the visitor and the state monitor post.
    void setFileDownloadProgressDataInterface(csw::base::shared_ptr<file_download_progress_data_interface> progress);
    void setFileDownloadStateSubject(const csw::base::shared_ptr<file_download_state_subject>& subject);
    /// Replaces the reporter by the one that a new state calls for.
    void handleFileDownloadStateChange(file_download_state state);

    /// Tells the visitor and the state monitor, which may outlive the monitor, that it is gone.
    void cleanup();
    /// A schedule's end, fed to the state monitor as a suspension that the download published.
    void handleScheduleEnd(const char* invoked, const char* missing, const char* leaving);

    csw::logging::logger_iface* const _logger;
    const csw::base::shared_ptr<callback_interface> _callback;
    std::uint32_t _serviceHandle;
    element_info _element;
    const std::string _filePath;
    const std::uint32_t _requestHandle;
    csw::base::shared_ptr<file_download_progress_data_interface> _FileDownloadProgressDataInterface;
    csw::base::shared_ptr<file_download_progress_reporter_state_interface> _CurrentReporter;
    csw::base::shared_ptr<file_download_state_monitor> _FileDownloadStateMonitor;
    csw::base::shared_ptr<file_download_progress_monitor_visitor_impl> _FileDownloadProgressMonitorVisitor;
    csw::base::inbox<file_download_progress_monitor> _inbox; // last, so that it closes first
};

/// A new monitor of one download, its caller's alone, for the loop of the file delivery manager that calls this.
/// `reportText` is the file's path and `reportValue` the request handle, both copied into every report.
csw::base::shared_ptr<file_download_progress_monitor_interface>
file_download_progress_monitor_factory_create(csw::base::shared_ptr<callback_interface> callback,
                                              const std::uint32_t& serviceHandle, const element_info& element,
                                              const std::string& reportText, const std::uint32_t& reportValue,
                                              const csw::base::shared_ptr<csw::base::io_service>& loop);

} // namespace ozu

#pragma once

#include "transport/fec/interface/download_progress.h"

#include <cstdint>

namespace ozu {

/// Follows one download for an application that asked for its progress, and reports while the download runs. Every
/// operation is for the loop of the file delivery manager that made the monitor.
class file_download_progress_monitor_interface
{
public:
    virtual ~file_download_progress_monitor_interface() = default;

    virtual element_info getElementInfo() const = 0;
    virtual void setElementInfo(const element_info& element) = 0;

    /// What the delivery client is to visit with the download's progress data and state. It may outlive the monitor.
    virtual csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>
    getFileDownloadProgressMonitorVisitor() const = 0;

    /// A timer of the file delivery manager expired. Only the monitor that armed it acts on it.
    virtual void handleTimerEvent(std::uint64_t timerId) = 0;

    // The service's session or file schedule has ended: the download counts as suspended.
    virtual void handleSessionScheduleEnd() = 0;
    virtual void handleFileScheduleEnd() = 0;

    /// Reports now, if the download is running.
    virtual void reportFileDownloadProgress() = 0;

    virtual void set_serviceHandleID(const std::uint32_t& serviceHandle) = 0;
    virtual std::uint32_t getServiceHandleID() const = 0;
};

} // namespace ozu

#include "services/file_delivery/scheduler/file_download_progress_monitor.h"

#include "foundation/common/csw/logging/log_tags.h"

#include <functional>

namespace ozu {
namespace {

file_download_progress_reporter_kind getReporterKindForState(file_download_state state)
{
    switch (state) {
    case file_download_state::in_progress:
        return active_reporter;
    case file_download_state::suspended:
        return suspended_reporter;
    default:
        return null_reporter;
    }
}

} // namespace

/// Hands the delivery client's visits to the monitor's loop. It may outlive the monitor.
class file_download_progress_monitor::file_download_progress_monitor_visitor_impl
    : public file_download_progress_monitor_visitor_interface
{
public:
    explicit file_download_progress_monitor_visitor_impl(const csw::base::inbox<file_download_progress_monitor>& inbox)
        : _progress(inbox.callback(&file_download_progress_monitor::setFileDownloadProgressDataInterface)),
          _subject(inbox.callback(&file_download_progress_monitor::setFileDownloadStateSubject))
    {}

    void visit(csw::base::shared_ptr<file_download_progress_data_interface> progress) override
    {
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<file_download_progress_data_interface>) Invoked ");
        _progress(std::move(progress));
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<file_download_progress_data_interface>) Leaving ");
    }

    void visit(csw::base::shared_ptr<file_download_state_subject> subject) override
    {
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<csw::patterns::Subject<file_download_state>) Invoked ");
        _subject(std::move(subject));
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<csw::patterns::Subject<file_download_state>) Leaving ");
    }

private:
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_fdprg);
    const std::function<void(csw::base::shared_ptr<file_download_progress_data_interface>)> _progress;
    const std::function<void(csw::base::shared_ptr<file_download_state_subject>)> _subject;
};

/// Hands each state that the download's agent publishes to the monitor's loop. The subject keeps it for good.
class file_download_progress_monitor::file_download_state_monitor : public csw::patterns::Observer<file_download_state>
{
public:
    explicit file_download_state_monitor(const csw::base::inbox<file_download_progress_monitor>& inbox)
        : _update(inbox.callback(&file_download_progress_monitor::handleFileDownloadStateUpdate))
    {
        OZU_DEBUG(_logger, "file_download_state_monitor()  Invoked");
        OZU_DEBUG(_logger, "file_download_state_monitor()  Leaving");
    }

    ~file_download_state_monitor() override
    {
        OZU_DEBUG(_logger, "~file_download_state_monitor()  Invoked");
        OZU_DEBUG(_logger, "~file_download_state_monitor()  Leaving");
    }

    void update(const file_download_state& state) override { _update(state); }

private:
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_fdprg);
    const std::function<void(file_download_state)> _update;
};

file_download_progress_monitor::file_download_progress_monitor(csw::base::shared_ptr<callback_interface> callback,
                                                               std::uint32_t serviceHandle, const element_info& element,
                                                               std::string filePath, std::uint32_t requestHandle,
                                                               csw::base::shared_ptr<csw::base::io_service> loop)
    : _logger(csw::logging::get_logger(log_tag::ozu_fdprg)),
      _callback(std::move(callback)),
      _serviceHandle(serviceHandle),
      _element(element),
      _filePath(std::move(filePath)),
      _requestHandle(requestHandle),
      _inbox(this, std::move(loop))
{
    OZU_DEBUG(_logger, "file_download_progress_monitor constructor invoked with aServiceHandleID ", serviceHandle);
    _FileDownloadStateMonitor = std::make_shared<file_download_state_monitor>(_inbox);
    _FileDownloadProgressMonitorVisitor = std::make_shared<file_download_progress_monitor_visitor_impl>(_inbox);
    OZU_DEBUG(_logger, "file_download_progress_monitor constructor Leaving ");
}

file_download_progress_monitor::~file_download_progress_monitor()
{
    OZU_DEBUG(_logger, "~file_download_progress_monitor()");
    _inbox.close(); // what the visitor and the state monitor post from now on is dropped
    _CurrentReporter.reset();
    OZU_DEBUG(_logger, "~file_download_progress_monitor()");
}

void file_download_progress_monitor::handleTimerEvent(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "handleTimerEvent()  Invoked with Timer ID ", timerId);
    if (_CurrentReporter)
        _CurrentReporter->handleTimerEvent(timerId);
    else
        OZU_ERROR(_logger, "handleTimerEvent()  _CurrentReporter is Nil");
    OZU_DEBUG(_logger, "handleTimerEvent()  Leaving");
}

void file_download_progress_monitor::handleSessionScheduleEnd()
{
    OZU_DEBUG(_logger, "handleSessionScheduleEnd()  Invoked ");
    handleFileDownloadStateUpdate(file_download_state::suspended);
    OZU_DEBUG(_logger, "handleSessionScheduleEnd()  Leaving ");
}

void file_download_progress_monitor::handleFileScheduleEnd()
{
    OZU_DEBUG(_logger, "handleFileScheduleEnd()  Invoked ");
    handleFileDownloadStateUpdate(file_download_state::suspended);
    OZU_DEBUG(_logger, "handleFileScheduleEnd()  Leaving ");
}

void file_download_progress_monitor::reportFileDownloadProgress()
{
    OZU_DEBUG(_logger, "reportFileDownloadProgress invoked ");
    if (_CurrentReporter)
        _CurrentReporter->reportFileDownloadProgress();
    else
        OZU_ERROR(_logger, "reportFileDownloadProgress _CurrentReporter is nil ");
    OZU_DEBUG(_logger, "reportFileDownloadProgress leaving");
}

void file_download_progress_monitor::set_serviceHandleID(const std::uint32_t& serviceHandle)
{
    _serviceHandle = serviceHandle;
    if (_CurrentReporter)
        _CurrentReporter->set_serviceHandleID(serviceHandle);
    else
        OZU_ERROR(_logger, "set_serviceHandleID _CurrentReporter is nil ");
}

void file_download_progress_monitor::setFileDownloadProgressDataInterface(
    csw::base::shared_ptr<file_download_progress_data_interface> progress)
{
    OZU_DEBUG(_logger, "setFileDownloadProgressDataInterface Invoked ");
    _FileDownloadProgressDataInterface = std::move(progress);
    if (_CurrentReporter)
        _CurrentReporter->setFileDownloadProgressDataInterface(_FileDownloadProgressDataInterface);
    else
        OZU_ERROR(_logger, "setFileDownloadProgressDataInterface _CurrentReporter is nil ");
    OZU_DEBUG(_logger, "setFileDownloadProgressDataInterface Leaving ");
}

void file_download_progress_monitor::setFileDownloadStateSubject(
    const csw::base::shared_ptr<file_download_state_subject>& subject)
{
    // Never detached: the subject ends with its download, and the state monitor outlives this one harmlessly.
    if (subject)
        subject->attach(_FileDownloadStateMonitor);
}

void file_download_progress_monitor::handleFileDownloadStateUpdate(file_download_state state)
{
    OZU_DEBUG(_logger, "Update()  Invoked with state ", state);
    OZU_DEBUG(_logger, "checkIfThereIsChangeInState()  Invoked with state ", state);
    const bool changed = state != _lastState;
    OZU_DEBUG(_logger, changed ? "checkIfThereIsChangeInState()  change in state"
                               : "checkIfThereIsChangeInState()  No change in state");
    OZU_DEBUG(_logger, "checkIfThereIsChangeInState()  leaving with value ", changed);
    _lastState = state;
    if (changed)
        handleFileDownloadStateChange(state);
    OZU_DEBUG(_logger, "Update()  Leaving ");
}

void file_download_progress_monitor::handleFileDownloadStateChange(file_download_state state)
{
    OZU_DEBUG(_logger, "handleFileDownloadStateChange invoked with state ", state);
    if (_CurrentReporter)
        _CurrentReporter->tearDown();
    else
        OZU_ERROR(_logger, "handleFileDownloadStateChange _CurrentReporter is nil ");
    _CurrentReporter.reset(); // stops its timer
    _CurrentReporter =
        file_download_progress_reporter_create(getReporterKindForState(state), _callback, _inbox, _serviceHandle,
                                               _filePath, _requestHandle, _FileDownloadProgressDataInterface);
    if (_CurrentReporter) {
        _CurrentReporter->setFileDownloadProgressDataInterface(_FileDownloadProgressDataInterface);
        _CurrentReporter->init();
    } else {
        OZU_ERROR(_logger, "handleFileDownloadStateChange _CurrentReporter is nil ");
    }
    OZU_DEBUG(_logger, "handleFileDownloadStateChange leaving");
}

csw::base::shared_ptr<file_download_progress_monitor_interface>
file_download_progress_monitor_factory_create(csw::base::shared_ptr<callback_interface> callback,
                                              const std::uint32_t& serviceHandle, const element_info& element,
                                              const std::string& reportText, const std::uint32_t& reportValue,
                                              const csw::base::shared_ptr<csw::base::io_service>& loop)
{
    return std::make_shared<file_download_progress_monitor>(std::move(callback), serviceHandle, element, reportText,
                                                            reportValue, loop);
}

} // namespace ozu

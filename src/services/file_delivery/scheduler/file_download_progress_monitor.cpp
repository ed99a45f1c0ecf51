/*
 * Turns the states of one download into a reporter that fits them, and routes ticks, data and
 * handles to that reporter. The client calls the visitor with the progress data and the state
 * subject; the subject then feeds the state monitor, which filters out repeats, and both helpers
 * post to the loop on which the monitor works. Each change tears the old reporter down before the
 * next is made and started, and until the first change there is none. Both helpers are shared and
 * may live longer, so destruction closes the inbox, detaches them and then drops the reporter.
 */
#include "services/file_delivery/scheduler/file_download_progress_monitor.h"

#include "foundation/common/csw/logging/log_tags.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace ozu {
namespace {

// Every state without a case, none among them, gets the silent null reporter, so a new enumerator
// reports nothing until it is given a case here.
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

/// Hands the delivery client's visits to the monitor's loop. It may outlive the monitor, which tells it when it goes.
class file_download_progress_monitor::file_download_progress_monitor_visitor_impl
    : public file_download_progress_monitor_visitor_interface
{
public:
    // The callbacks come from the inbox rather than from the monitor's address, so a visit on the
    // client's thread has the private setters run on the loop, and not at all once the inbox is
    // closed.
    explicit file_download_progress_monitor_visitor_impl(const csw::base::inbox<file_download_progress_monitor>& inbox)
        : _progress(inbox.callback(&file_download_progress_monitor::setFileDownloadProgressDataInterface)),
          _subject(inbox.callback(&file_download_progress_monitor::setFileDownloadStateSubject))
    {}

    void visit(csw::base::shared_ptr<file_download_progress_data_interface> progress) override
    {
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<file_download_progress_data_interface>) Invoked ");
        if (_attached)
            _progress(std::move(progress));
        else
            OZU_ERROR(
                _logger,
                "visit(csw::base::shared_ptr<file_download_progress_data_interface>) _FileDownloadProgressMonitor "
                "is nil ");
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<file_download_progress_data_interface>) Leaving ");
    }

    void visit(csw::base::shared_ptr<file_download_state_subject> subject) override
    {
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<csw::patterns::Subject<file_download_state>) Invoked ");
        if (_attached)
            _subject(std::move(subject));
        else
            OZU_ERROR(_logger, "visit(csw::base::shared_ptr<csw::patterns::Subject<file_download_state>) "
                               "_FileDownloadProgressMonitor is nil ");
        OZU_DEBUG(_logger, "visit(csw::base::shared_ptr<csw::patterns::Subject<file_download_state>) Leaving ");
    }

    /// Called by the monitor as it goes; a visit from then on is dropped.
    void setFileDownloadProgressMonitor(std::nullptr_t) { _attached = false; }

private:
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_fdprg);
    const std::function<void(csw::base::shared_ptr<file_download_progress_data_interface>)> _progress;
    const std::function<void(csw::base::shared_ptr<file_download_state_subject>)> _subject;
    std::atomic<bool> _attached{true};
};

/// Passes each change of the state that the download's agent publishes to the monitor's loop. The subject keeps it for
/// good, and it may outlive the monitor, which tells it when it goes. States come on the agent's thread and the
/// schedule ends on the monitor's loop: the last state is kept under a lock.
class file_download_progress_monitor::file_download_state_monitor : public csw::patterns::Observer<file_download_state>
{
public:
    explicit file_download_state_monitor(const csw::base::inbox<file_download_progress_monitor>& inbox)
        : _change(inbox.callback(&file_download_progress_monitor::handleFileDownloadStateChange))
    {
        OZU_DEBUG(_logger, "file_download_state_monitor()  Invoked");
        OZU_DEBUG(_logger, "file_download_state_monitor()  Leaving");
    }

    ~file_download_state_monitor() override
    {
        OZU_DEBUG(_logger, "~file_download_state_monitor()  Invoked");
        OZU_DEBUG(_logger, "~file_download_state_monitor()  Leaving");
    }

    // Runs on the thread that publishes. The state is recorded as the last even when the monitor
    // has gone, so a repeat after that logs no second error.
    void update(const file_download_state& state) override
    {
        OZU_DEBUG(_logger, "Update()  Invoked with state ", state);
        if (checkIfThereIsChangeInState(state)) {
            if (_attached)
                _change(state);
            else
                OZU_ERROR(_logger, "Update()  _FileDownloadProgressMonitor is nill");
        }
        OZU_DEBUG(_logger, "Update()  Leaving ");
    }

    /// Called by the monitor as it goes; a change from then on is dropped.
    void setFileDownloadProgressMonitor(std::nullptr_t) { _attached = false; }

    /// Whether `state` differs from the last, which it then becomes.
    bool checkIfThereIsChangeInState(file_download_state state)
    {
        OZU_DEBUG(_logger, "checkIfThereIsChangeInState()  Invoked with state ", state);
        bool changed = false;
        {
            // Comparing and storing under one lock lets just one of two threads that bring the
            // same state see a change. From none, in_progress answers true, a second in_progress
            // false, suspended true, and the agent's own suspended after a schedule's end false.
            const std::lock_guard lock(_mutex);
            changed = state != _lastState;
            _lastState = state;
        }
        OZU_DEBUG(_logger, changed ? "checkIfThereIsChangeInState()  change in state"
                                   : "checkIfThereIsChangeInState()  No change in state");
        OZU_DEBUG(_logger, "checkIfThereIsChangeInState()  leaving with value ", changed);
        return changed;
    }

private:
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_fdprg);
    const std::function<void(file_download_state)> _change;
    std::atomic<bool> _attached{true};
    std::mutex _mutex;
    // Starting at none means that a first published none counts as no change and makes no
    // reporter.
    file_download_state _lastState = file_download_state::none; ///< guarded by `_mutex`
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
    // Both helpers take their callbacks from _inbox, so they are made in the body, once every
    // member stands. They are shared because the subject and the client may keep them beyond the
    // monitor's life.
    _FileDownloadStateMonitor = std::make_shared<file_download_state_monitor>(_inbox);
    _FileDownloadProgressMonitorVisitor = std::make_shared<file_download_progress_monitor_visitor_impl>(_inbox);
    OZU_DEBUG(_logger, "file_download_progress_monitor constructor Leaving ");
}

file_download_progress_monitor::~file_download_progress_monitor()
{
    OZU_DEBUG(_logger, "~file_download_progress_monitor()");
    _inbox.close(); // what the visitor and the state monitor have posted and not yet handed over is dropped
    cleanup();
    OZU_DEBUG(_logger, "~file_download_progress_monitor()");
    // Members go in reverse order of declaration, so _inbox would be destroyed before the
    // reporter, which keeps the inbox's address; dropping the reporter here has it go while the
    // inbox still exists.
    _CurrentReporter.reset(); // stops its timer
}

// Clears the helpers' flags before letting go of them, as afterwards they can no longer be reached
// from here. From then on the visitor getter returns null.
void file_download_progress_monitor::cleanup()
{
    if (_FileDownloadProgressMonitorVisitor)
        _FileDownloadProgressMonitorVisitor->setFileDownloadProgressMonitor(nullptr);
    else
        OZU_ERROR(_logger, "cleanup() _FileDownloadProgressMonitorVisitor is nil");
    _FileDownloadProgressMonitorVisitor.reset();
    if (_FileDownloadStateMonitor)
        _FileDownloadStateMonitor->setFileDownloadProgressMonitor(nullptr);
    else
        OZU_ERROR(_logger, "cleanup() _FileDownloadStateMonitor is nil");
    _FileDownloadStateMonitor.reset();
}

csw::base::shared_ptr<file_download_progress_monitor_visitor_interface>
file_download_progress_monitor::getFileDownloadProgressMonitorVisitor() const
{
    return _FileDownloadProgressMonitorVisitor;
}

// Ticks of the timers that the monitor's reporters arm arrive here. One from a reporter replaced
// in the meantime goes to its successor, which ignores it because the id is not its own timer's,
// or because it has no timer.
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
    handleScheduleEnd("handleSessionScheduleEnd()  Invoked ",
                      "handleSessionScheduleEnd()  _FileDownloadStateMonitor is nil ",
                      "handleSessionScheduleEnd()  Leaving ");
}

void file_download_progress_monitor::handleFileScheduleEnd()
{
    handleScheduleEnd("handleFileScheduleEnd()  Invoked ", "handleFileScheduleEnd()  _FileDownloadStateMonitor is nil ",
                      "handleFileScheduleEnd()  Leaving ");
}

// Both schedule ends share the state monitor's record of the last state, so they bring one
// suspension between them: a session end after in_progress makes the suspended reporter, and a
// file end right after finds suspended already and changes nothing.
void file_download_progress_monitor::handleScheduleEnd(const char* invoked, const char* missing, const char* leaving)
{
    // On the monitor's loop already: a change replaces the reporter at once rather than by a post, so that a monitor
    // dropped right after its schedule's end has still reported the suspension.
    OZU_DEBUG(_logger, invoked);
    if (!_FileDownloadStateMonitor) {
        OZU_ERROR(_logger, missing);
    } else {
        OZU_DEBUG(_logger, "Update()  Invoked with state ", file_download_state::suspended);
        if (_FileDownloadStateMonitor->checkIfThereIsChangeInState(file_download_state::suspended))
            handleFileDownloadStateChange(file_download_state::suspended);
        OZU_DEBUG(_logger, "Update()  Leaving ");
    }
    OZU_DEBUG(_logger, leaving);
}

// An extra report outside the timer's rhythm, which it leaves as it is. An active reporter sends
// its figures; a suspended or null one sends nothing.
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
    // Kept here whether or not a reporter exists, since each later reporter is made with this
    // value; the current one needs its own copy changed as well.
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
    // Stored before the reporter is asked for, because the visit may come ahead of the first
    // state. The error line then only records that there was none to tell: the next reporter gets
    // the data as it is made.
    _FileDownloadProgressDataInterface = std::move(progress);
    if (_CurrentReporter)
        _CurrentReporter->setFileDownloadProgressDataInterface(_FileDownloadProgressDataInterface);
    else
        OZU_ERROR(_logger, "setFileDownloadProgressDataInterface _CurrentReporter is nil ");
    OZU_DEBUG(_logger, "setFileDownloadProgressDataInterface Leaving ");
}

// A null subject is ignored, and without a subject only a schedule's end can make a reporter.
void file_download_progress_monitor::setFileDownloadStateSubject(
    const csw::base::shared_ptr<file_download_state_subject>& subject)
{
    // Never detached: the subject ends with its download, and the state monitor outlives this one harmlessly.
    if (subject)
        subject->attach(_FileDownloadStateMonitor);
}

void file_download_progress_monitor::handleFileDownloadStateChange(file_download_state state)
{
    OZU_DEBUG(_logger, "handleFileDownloadStateChange invoked with state ", state);
    // The order matters: tearDown leaves the MD5 read so far in a slot of this thread, and the
    // creation below either keeps it for a suspended reporter or empties it. On the first change
    // there is nothing to tear down, which the error line notes.
    if (_CurrentReporter)
        _CurrentReporter->tearDown();
    else
        OZU_ERROR(_logger, "handleFileDownloadStateChange _CurrentReporter is nil ");
    // Dropped before the next is made, as the assignment alone would keep the old reporter, and
    // its timer, until the new one had been built.
    _CurrentReporter.reset(); // stops its timer
    _CurrentReporter =
        file_download_progress_reporter_create(getReporterKindForState(state), _callback, _inbox, _serviceHandle,
                                               _filePath, _requestHandle, _FileDownloadProgressDataInterface);
    if (_CurrentReporter) {
        _CurrentReporter->setFileDownloadProgressDataInterface(_FileDownloadProgressDataInterface);
        // Started only now, as init reads the data and sends the first report at once; an active
        // reporter also arms its timer there.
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

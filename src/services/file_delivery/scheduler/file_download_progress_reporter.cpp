/*
 * Sends the application its progress and suspension notifications for one download. The active
 * reporter sends figures from init and then at each tick of its timer, the suspended one a single
 * notice from init, and the null one nothing. A tick passes through the monitor to its current
 * reporter and on to the timer, which checks the id, arms the next tick and asks for a report. On
 * a change of state, tearDown, creation and init have to run in that order on one thread, as the
 * MD5 read last reaches the suspended reporter through a slot of that thread.
 */
#include "services/file_delivery/scheduler/file_download_progress_reporter.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/file_delivery/scheduler/file_download_progress_monitor.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace ozu {
namespace {

// In seconds; used when the parameters give 0 or there is no parameters manager.
constexpr std::uint32_t default_reporting_period = 5;

/// Timer ids are unique in the process, so that a reporter acts on its own timer's id alone, whoever hands it one.
std::uint64_t next_timer_id()
{
    static std::atomic<std::uint64_t> last{0};
    // Counting starts at 1, which leaves 0 free to mean that no timer has been armed; the atomic
    // keeps ids apart when monitors run on different threads.
    return ++last;
}

csw::logging::logger_iface* progress_logger()
{
    return csw::logging::get_logger(log_tag::ozu_fdprg);
}

/// The MD5 that the reporter torn down last on this thread read of its data, for the reporter that its monitor makes
/// next on the same data: the suspended one, whose download may have gone by then. One slot a thread, as a monitor
/// tears its reporter down and makes the next in one unit of its loop; held weakly, so that it never names the data of
/// a later download.
struct md5_handed_on
{
    std::weak_ptr<const file_download_progress_data_interface> of;
    std::string md5;
};

md5_handed_on& handed_on()
{
    thread_local md5_handed_on slot;
    return slot;
}

/// The MD5 handed on for `progress`, once; the slot is emptied whatever it held.
std::string take_md5_handed_on(const csw::base::shared_ptr<file_download_progress_data_interface>& progress)
{
    md5_handed_on taken = std::exchange(handed_on(), {});
    // The lock gives null once the data has gone. The test of progress itself then matters, as two
    // null pointers would compare equal and pass on the MD5 of data that no longer exists.
    const auto of = taken.of.lock();
    return progress && of == progress ? std::move(taken.md5) : std::string();
}

/// Writes "name()  Invoked" now and "name()  Leaving" at the end of the scope, at DEBUG.
class traced
{
public:
    traced(csw::logging::logger_iface* logger, const char* name) : _logger(logger), _name(name)
    {
        OZU_DEBUG(_logger, _name, "()  Invoked");
    }
    traced(const traced&) = delete;
    traced& operator=(const traced&) = delete;
    ~traced() { OZU_DEBUG(_logger, _name, "()  Leaving"); }

private:
    csw::logging::logger_iface* const _logger;
    const char* const _name;
};

} // namespace

file_download_progress_reporting_timer::file_download_progress_reporting_timer(
    file_download_progress_reporter* reporter, const file_download_progress_inbox& inbox)
    : _logger(progress_logger()), _reporter(reporter), _inbox(inbox)
{
    OZU_DEBUG(_logger, "file_download_progress_reporting_timer() Constructor Invoked ");
    // The timer object has to exist first, since scheduling logs an error and arms nothing while
    // _timer is empty. Construction alone thus starts the ticking.
    createReportingPeriodicityTimer();
    scheduleFileDownloadProgressTimer();
    OZU_DEBUG(_logger, "file_download_progress_reporting_timer() Constructor leaving ");
}

file_download_progress_reporting_timer::~file_download_progress_reporting_timer()
{
    OZU_DEBUG(_logger, "file_download_progress_reporting_timer() Destructor Invoked ");
    // Ends the ticking with the owner. A tick of this timer that still reaches the monitor carries
    // an id that no other timer has, so a successor turns it away.
    stopTimer();
    OZU_DEBUG(_logger, "file_download_progress_reporting_timer() Destructor Leaving ");
}

void file_download_progress_reporting_timer::createReportingPeriodicityTimer()
{
    const traced trace(_logger, "createReportingPeriodicityTimer");
    _timer.emplace();
}

std::uint32_t file_download_progress_reporting_timer::getReportingPeriodicityInSeconds()
{
    OZU_DEBUG(progress_logger(), "getReportingPeriodicityInSeconds()  Invoked");
    const OzuParamsManagerInterface* const params = OzuParamsManager::getInstance();
    // Without a manager the period starts as 0 and goes the same way as a configured 0: both
    // become 5, while a configured 30 stays 30.
    std::uint32_t period = params ? params->getFileDownloadProgressReportingPeriodictyInSeconds() : 0;
    if (!params)
        OZU_ERROR(progress_logger(), "getReportingPeriodicityInSeconds()  myParamsManagerInterface is nil");
    if (period == 0)
        period = default_reporting_period;
    OZU_DEBUG(progress_logger(), "getReportingPeriodicityInSeconds()  Leaving with Value ", period);
    return period;
}

void file_download_progress_reporting_timer::scheduleFileDownloadProgressTimer()
{
    const traced trace(_logger, "scheduleFileDownloadProgressTimer");
    // The period is read afresh for each tick, so a changed parameter takes effect from the next
    // arming without a new reporter.
    scheduleTimer(getReportingPeriodicityInSeconds());
}

void file_download_progress_reporting_timer::scheduleTimer(std::uint32_t seconds)
{
    OZU_DEBUG(_logger, "scheduleTimer()  Invoked  with timer ", seconds);
    if (!_inbox.loop()) {
        OZU_ERROR(_logger, "scheduleTimer()  _TimerCallbackPointer is nil");
    } else if (!_timer) {
        OZU_ERROR(_logger, "scheduleTimer()  _Timer is nil");
    } else {
        OZU_DEBUG(_logger, "scheduleTimer() Timer scheduled by ", seconds, " seconds ");
        // Each arming gets its own id, set before the start so that the tick brings it back. Armed
        // as 7, the timer accepts tick 7 and might arm itself as 8; a 7 that came again would then
        // be ignored.
        _timer_id = next_timer_id();
        // The target is the monitor, reached through its inbox, and not this object, so a tick
        // does not depend on a reporter that may be replaced before it is delivered.
        if (!_timer->start(_inbox, std::chrono::seconds(seconds), &file_download_progress_monitor::handleTimerEvent,
                           _timer_id))
            OZU_ERROR(_logger, "scheduleTimer()  _Timer is nil"); // no timer manager to arm it
    }
    OZU_DEBUG(_logger, "scheduleTimer()  Leaving");
}

void file_download_progress_reporting_timer::stopTimer()
{
    const traced trace(_logger, "stopTimer");
    if (_timer_id == 0)
        OZU_ERROR(_logger, "stopTimer()  _timer_id is 0");
    else if (!_timer)
        OZU_ERROR(_logger, "stopTimer()  _Timer is nil");
    else
        _timer->stop();
}

void file_download_progress_reporting_timer::handleTimerEvent(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "handleTimerEvent()  Invoked ", timerId);
    if (timerId != _timer_id) {
        OZU_DEBUG(_logger, "handleTimerEvent()  This timer event is not for this reporter");
    } else {
        scheduleFileDownloadProgressTimer(); // before the report, so that the period does not drift
        if (_reporter)
            _reporter->reportFileDownloadProgress();
        else
            OZU_ERROR(_logger, "handleTimerEvent()  _FileDownloadProgressMointorInterface is NIL ");
    }
    OZU_DEBUG(_logger, "handleTimerEvent()  leaving ");
}

// Only the inbox's address goes into the context, so the inbox has to outlive the reporter; the
// timer is built from it later, in init.
file_download_progress_reporter::file_download_progress_reporter(
    csw::base::shared_ptr<callback_interface> callback, const file_download_progress_inbox& inbox,
    std::uint32_t serviceHandle, std::string filePath, std::uint32_t requestHandle,
    csw::base::shared_ptr<file_download_progress_data_interface> progress)
    : file_download_progress_reporter(
          {std::move(callback), &inbox, serviceHandle, std::move(filePath), requestHandle, std::move(progress)})
{}

file_download_progress_reporter::file_download_progress_reporter(file_download_progress_reporter_context context)
    : _logger(progress_logger()), _context(std::move(context))
{
    OZU_DEBUG(_logger, "file_download_progress_reporter()  Invoked");
    OZU_DEBUG(_logger, "file_download_progress_reporter()  Leaving");
}

file_download_progress_reporter::~file_download_progress_reporter()
{
    const traced trace(_logger, "~file_download_progress_reporter");
    // The timer is shared and holds a plain pointer back to this object, which is cleared here in
    // case the timer lives on.
    if (_ReportingTimer)
        _ReportingTimer->setFileDownloadProgressReporter(nullptr);
}

void file_download_progress_reporter::init()
{
    const traced trace(_logger, "init");
    // The timer is armed before the first report, so the time that the report takes counts towards
    // the first period.
    createReportingTimer();
    reportFirstFileDownloadProgress();
}

void file_download_progress_reporter::tearDown()
{
    const traced trace(_logger, "tearDown");
    // With no MD5 read, or no data that it could belong to, the slot is left alone. The copy goes
    // in with the data's identity, which the next reporter's data has to match.
    if (!_md5_read.empty() && _context.progress)
        handed_on() = {_context.progress, _md5_read};
}

// An empty reading does not wipe the last good one: a download that has gone answers an empty MD5,
// and the earlier value is then what tearDown hands on.
void file_download_progress_reporter::note_md5(const FileDownloadProgressData& data)
{
    if (!data.md5.empty())
        _md5_read = data.md5;
}

void file_download_progress_reporter::createReportingTimer()
{
    const traced trace(_logger, "createReportingTimer");
    _ReportingTimer = std::make_shared<file_download_progress_reporting_timer>(this, *_context.inbox);
}

void file_download_progress_reporter::setFileDownloadProgressDataInterface(
    csw::base::shared_ptr<file_download_progress_data_interface> progress)
{
    // The MD5 read is of the data it came from: a new download's data, of a later version perhaps, starts unread.
    if (progress != _context.progress)
        _md5_read.clear();
    _context.progress = std::move(progress);
}

void file_download_progress_reporter::set_serviceHandleID(const std::uint32_t& serviceHandle)
{
    _context.serviceHandle = serviceHandle;
}

void file_download_progress_reporter::setFilePath(const std::string& path)
{
    _context.filePath = path;
}

void file_download_progress_reporter::reportFirstFileDownloadProgress()
{
    const traced trace(_logger, "reportFirstFileDownloadProgress");
    FileDownloadProgressData data = getFileDownloadProgressData();
    // Noted ahead of the check, so that an MD5 is kept even from a reading that is not reported.
    note_md5(data);
    if (read_after_the_download_went())
        return;
    // Over broadcast, what the first report could count would come from before the application asked.
    if (data.method == symbol_collection_method::broadcast)
        data.collectedBytes = 0;
    // A broadcast reading of 4000 collected out of 10000 needed goes out as 0 of 10000 here, and
    // the next tick sends the count as it is read. A unicast reading goes out unchanged.
    sendProgressReportToApp(data);
}

// Called by the timer at each tick and by the monitor on request; unlike the first report, it
// sends a broadcast count unaltered.
void file_download_progress_reporter::reportFileDownloadProgress()
{
    const traced trace(_logger, "reportFileDownloadProgress");
    const FileDownloadProgressData data = getFileDownloadProgressData();
    note_md5(data);
    if (read_after_the_download_went())
        return;
    sendProgressReportToApp(data);
}

bool file_download_progress_reporter::read_after_the_download_went() const
{
    // A tick, or the change of state that made this reporter, may come after the download's end has been published
    // and its agent has gone, while that end still waits on the loop: the figures would then be zeros, and the app
    // would see its progress fall back to nothing. Asked after the reading, as a download goes only once.
    if (!_context.progress || !_context.progress->download_gone())
        return false;
    OZU_INFO(_logger, "the download of ", _context.filePath, " has gone: its progress is not reported");
    return true;
}

void file_download_progress_reporter::handleTimerEvent(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "handleTimerEvent()  Invoked ", timerId);
    if (_ReportingTimer)
        _ReportingTimer->handleTimerEvent(timerId);
    else
        OZU_ERROR(_logger, "handleTimerEvent()  _ReportingTimer is nil");
}

FileDownloadProgressData file_download_progress_reporter::getFileDownloadProgressData() const
{
    const traced trace(_logger, "getFileDownloadProgressData");
    FileDownloadProgressData data;
    const auto& progress = _context.progress;
    if (!progress) {
        OZU_ERROR(_logger, "getFileDownloadProgressData()  _FileDownloadProgressDataInterface is nil");
        return data;
    }
    data.filePath = _context.filePath;
    data.requestHandle = _context.requestHandle;
    data.md5 = progress->get_file_md5sum();
    data.method = progress->get_symbol_collection_method();
    data.collectedBytes = progress->get_collected_symbols_inBytes();
    data.neededBytes = progress->get_total_needed_symbols_inBytes();
    data.decodedBytes = progress->get_decoded_data_inBytes();
    // Once decoding has given any output, collection counts as complete: 9000 collected of 10000
    // needed with 512 decoded is reported as 10000 of 10000. For a broadcast download the first
    // report still sets the count to 0 afterwards.
    if (data.decodedBytes != 0)
        data.collectedBytes = data.neededBytes;
    data.fileSize = progress->get_total_file_size_inBytes();
    data.serviceHandle = _context.serviceHandle;
    return data;
}

void file_download_progress_reporter::sendProgressReportToApp(const FileDownloadProgressData& data)
{
    const traced trace(_logger, "sendProgressReportToApp");
    if (!_context.callback) {
        OZU_ERROR(_logger, "sendProgressReportToApp()  _APPCallbackInterface is nil");
        return;
    }
    // The notification tells only unicast or not, so broadcast and any other method go out as
    // false.
    const bool unicast = data.method == symbol_collection_method::unicast;
    _context.callback->fileDownloadProgressNotification(data.serviceHandle, data.filePath, data.md5,
                                                        data.collectedBytes, data.neededBytes, data.decodedBytes,
                                                        data.fileSize, unicast, data.requestHandle);
}

file_download_progress_suspended_reporter::file_download_progress_suspended_reporter(
    csw::base::shared_ptr<callback_interface> callback, const file_download_progress_inbox& inbox,
    std::uint32_t serviceHandle, std::string filePath,
    csw::base::shared_ptr<file_download_progress_data_interface> progress)
    : file_download_progress_reporter(
          {std::move(callback), &inbox, serviceHandle, std::move(filePath), 0, std::move(progress)})
{
    OZU_DEBUG(_logger, "file_download_progress_suspended_reporter()  Invoked");
    OZU_DEBUG(_logger, "file_download_progress_suspended_reporter()  Leaving");
}

file_download_progress_suspended_reporter::~file_download_progress_suspended_reporter()
{
    const traced trace(_logger, "~file_download_progress_suspended_reporter");
}

// Replaces the base's start, so no timer is made and the one notice is the reporter's whole
// output.
void file_download_progress_suspended_reporter::init()
{
    const traced trace(_logger, "init");
    // The data's own MD5 comes first, and the handed one fills in only when that is empty and the
    // download has gone; an empty MD5 of a download still there goes out empty. The slot is
    // emptied in either case. A handed value also proves that progress is not null, as none is
    // given for null data, so the call of download_gone needs no null test of its own.
    FileDownloadProgressSuspendedData data = getFileDownloadProgressSuspendedData();
    // Read after the download went, the data answers an empty MD5, where the file has one.
    if (std::string handed = take_md5_handed_on(_context.progress);
        data.md5.empty() && !handed.empty() && _context.progress->download_gone())
        data.md5 = std::move(handed);
    sendProgressSuspendedReportToApp(data);
}

FileDownloadProgressSuspendedData
file_download_progress_suspended_reporter::getFileDownloadProgressSuspendedData() const
{
    const traced trace(_logger, "getFileDownloadProgressSuspendedData");
    FileDownloadProgressSuspendedData data;
    if (!_context.progress) {
        OZU_ERROR(_logger, "getFileDownloadProgressSuspendedData()  _FileDownloadProgressDataInterface is nil");
        return data;
    }
    data.serviceHandle = _context.serviceHandle;
    data.filePath = _context.filePath;
    data.md5 = _context.progress->get_file_md5sum();
    return data;
}

void file_download_progress_suspended_reporter::sendProgressSuspendedReportToApp(
    const FileDownloadProgressSuspendedData& data)
{
    const traced trace(_logger, "sendProgressSuspendedReportToApp");
    if (_context.callback)
        _context.callback->fileDownloadProgressSuspendedNotification(data.serviceHandle, data.filePath, data.md5);
    else
        OZU_ERROR(_logger, "sendProgressSuspendedReportToApp()  _APPCallbackInterface is nil");
}

// Nothing is sent: init has announced the suspension, and a request from the monitor adds nothing
// to it.
void file_download_progress_suspended_reporter::reportFileDownloadProgress()
{
    const traced trace(_logger, "reportFileDownloadProgress");
}

// This reporter makes no timer, so a tick that arrives here belongs to another one, such as that
// of the active reporter before it, and is dropped.
void file_download_progress_suspended_reporter::handleTimerEvent(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "handleTimerEvent()  Invoked ", timerId);
    OZU_DEBUG(_logger, "handleTimerEvent()  Leaving");
}

file_download_progress_null_reporter::file_download_progress_null_reporter(
    csw::base::shared_ptr<callback_interface> callback, const file_download_progress_inbox& inbox,
    std::uint32_t serviceHandle, std::string filePath,
    csw::base::shared_ptr<file_download_progress_data_interface> progress)
    : file_download_progress_reporter(
          {std::move(callback), &inbox, serviceHandle, std::move(filePath), 0, std::move(progress)})
{
    OZU_DEBUG(_logger, "file_download_progress_null_reporter()  Invoked");
    OZU_DEBUG(_logger, "file_download_progress_null_reporter()  Leaving");
}

file_download_progress_null_reporter::~file_download_progress_null_reporter()
{
    const traced trace(_logger, "~file_download_progress_null_reporter");
}

// Overridden to do nothing, because the base's init would arm a timer and send a report.
void file_download_progress_null_reporter::init()
{
    const traced trace(_logger, "init");
}

// A null reporter takes the place of a null pointer, so the monitor can pass its calls on without
// an error line.
void file_download_progress_null_reporter::reportFileDownloadProgress()
{
    const traced trace(_logger, "report_file_download_progress");
}

void file_download_progress_null_reporter::handleTimerEvent(std::uint64_t timerId)
{
    OZU_DEBUG(_logger, "handle_timer_event()  Invoked ", timerId);
    OZU_DEBUG(_logger, "handle_timer_event()  Leaving");
}

csw::base::shared_ptr<file_download_progress_reporter_state_interface> file_download_progress_reporter_create(
    const std::uint32_t& reporterType, csw::base::shared_ptr<callback_interface> callback,
    const file_download_progress_inbox& inbox, const std::uint32_t& serviceHandle, const std::string& reportText,
    const std::uint32_t& reportValue, const csw::base::shared_ptr<file_download_progress_data_interface>& progress)
{
    // What a reporter torn down handed on is for the suspended reporter made next, if any; any other lets it go.
    if (reporterType != suspended_reporter)
        handed_on() = {};
    // The request handle goes to the active reporter alone. A kind without a case yields null,
    // which the monitor logs, staying without a reporter until the next change.
    switch (reporterType) {
    case active_reporter:
        return std::make_shared<file_download_progress_reporter>(std::move(callback), inbox, serviceHandle, reportText,
                                                                 reportValue, progress);
    case suspended_reporter:
        return std::make_shared<file_download_progress_suspended_reporter>(std::move(callback), inbox, serviceHandle,
                                                                           reportText, progress);
    case null_reporter:
        return std::make_shared<file_download_progress_null_reporter>(std::move(callback), inbox, serviceHandle,
                                                                      reportText, progress);
    default:
        return nullptr;
    }
}

} // namespace ozu

#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"
#include "transport/fec/interface/download_progress.h"

#include <cstdint>
#include <optional>
#include <string>

// The reporters are the states of a download progress monitor: it holds one at a time and replaces it whenever the
// download's state changes. All of them live on the monitor's loop.

namespace ozu {

class file_download_progress_monitor;
class file_download_progress_reporter;

/// One progress report.
struct FileDownloadProgressData
{
    std::uint32_t serviceHandle = 0;
    std::string filePath;
    std::uint32_t requestHandle = 0;
    std::string md5;
    symbol_collection_method method = symbol_collection_method::broadcast;
    std::uint32_t collectedBytes = 0;
    std::uint32_t neededBytes = 0;
    std::uint32_t decodedBytes = 0;
    std::uint32_t fileSize = 0;
};

/// One report that a download is suspended. The service handle is 0 without progress data.
struct FileDownloadProgressSuspendedData
{
    std::uint32_t serviceHandle = 0;
    std::string filePath;
    std::string md5;
};

enum file_download_progress_reporter_kind : std::uint32_t
{
    active_reporter = 0,
    suspended_reporter = 1,
    null_reporter = 2
};

/// The monitor's way onto its loop, where its reporters' timers expire.
using file_download_progress_inbox = csw::base::inbox<file_download_progress_monitor>;

/// What every reporter needs to send: the file delivery manager owner's callback, the monitor's inbox, and what goes
/// into each report. The request handle is 0 but in the active reporter.
struct file_download_progress_reporter_context
{
    csw::base::shared_ptr<callback_interface> callback;
    const file_download_progress_inbox* inbox; ///< the monitor's, which outlives its reporters
    std::uint32_t serviceHandle = 0;
    std::string filePath;
    std::uint32_t requestHandle = 0;
    csw::base::shared_ptr<file_download_progress_data_interface> progress;
};

/// One state of a download progress monitor, which holds it and calls it on its loop.
class file_download_progress_reporter_state_interface
{
public:
    virtual ~file_download_progress_reporter_state_interface() = default;

    /// Starts the reporter's work: the active one reports at once and then once a period, the suspended one reports
    /// the suspension once, the null one does nothing.
    virtual void init() = 0;
    /// Called before the monitor drops the reporter.
    virtual void tearDown() = 0;
    virtual void
    setFileDownloadProgressDataInterface(csw::base::shared_ptr<file_download_progress_data_interface> progress) = 0;
    virtual std::string getReporterName() const = 0;
    virtual void set_serviceHandleID(const std::uint32_t& serviceHandle) = 0;
    virtual void setFilePath(const std::string& path) = 0;
    virtual void reportFileDownloadProgress() = 0;
    /// Acts only on the id of its own timer.
    virtual void handleTimerEvent(std::uint64_t timerId) = 0;
};

/// Arms the active reporter's next report, one period ahead, and recognises its expiry among all others.
class file_download_progress_reporting_timer
{
public:
    file_download_progress_reporting_timer(file_download_progress_reporter* reporter,
                                           const file_download_progress_inbox& inbox);
    ~file_download_progress_reporting_timer();

    void handleTimerEvent(std::uint64_t timerId);
    void setFileDownloadProgressReporter(file_download_progress_reporter* reporter) { _reporter = reporter; }

    /// The period of the parameters, read anew at each arming; 5 s without them.
    static std::uint32_t getReportingPeriodicityInSeconds();

private:
    void createReportingPeriodicityTimer();
    void scheduleFileDownloadProgressTimer();
    /// Arms the timer `seconds` ahead under a new id; without a loop to deliver through, or a timer, it arms nothing.
    void scheduleTimer(std::uint32_t seconds);
    void stopTimer();

    csw::logging::logger_iface* const _logger;
    file_download_progress_reporter* _reporter; ///< cleared by the reporter as it goes
    /// The monitor's way onto its loop: it stands for the callback through which the expiry comes.
    const file_download_progress_inbox& _inbox;
    std::uint64_t _timer_id = 0; ///< of the last arming; 0 until then
    std::optional<csw::base::loop_timer> _timer;
};

/// Reports the progress at once, then once a reporting period.
class file_download_progress_reporter : public file_download_progress_reporter_state_interface
{
public:
    /// `inbox` outlives the reporter.
    file_download_progress_reporter(csw::base::shared_ptr<callback_interface> callback,
                                    const file_download_progress_inbox& inbox, std::uint32_t serviceHandle,
                                    std::string filePath, std::uint32_t requestHandle,
                                    csw::base::shared_ptr<file_download_progress_data_interface> progress);
    ~file_download_progress_reporter() override;

    void init() override;
    void tearDown() override;
    void setFileDownloadProgressDataInterface(
        csw::base::shared_ptr<file_download_progress_data_interface> progress) override;
    std::string getReporterName() const override { return "file_download_progress_reporter"; }
    void set_serviceHandleID(const std::uint32_t& serviceHandle) override;
    void setFilePath(const std::string& path) override;
    void reportFileDownloadProgress() override;
    void handleTimerEvent(std::uint64_t timerId) override;

    /// What the download's progress data says now. With the decoded bytes above 0, all that is needed is collected.
    FileDownloadProgressData getFileDownloadProgressData() const;

protected:
    explicit file_download_progress_reporter(file_download_progress_reporter_context context);

    csw::logging::logger_iface* const _logger;
    file_download_progress_reporter_context _context;

private:
    void createReportingTimer();
    void reportFirstFileDownloadProgress();
    /// Whether the figures just read are of a download that has gone, which is then told with one line.
    bool read_after_the_download_went() const;
    /// Keeps the MD5 of the figures just read, unless it is empty.
    void note_md5(const FileDownloadProgressData& data);
    void sendProgressReportToApp(const FileDownloadProgressData& data);

    csw::base::shared_ptr<file_download_progress_reporting_timer> _ReportingTimer;
    /// The last MD5 that the figures of the current progress data gave, which `tearDown` hands to the next reporter.
    std::string _md5_read;
};

/// Reports once that the download is suspended. Its download may have gone before the suspension reached the loop,
/// its data then answering an empty MD5: the notice names the MD5 that the reporter before it on the same data read
/// last, where one did, as the monitor replaces its reporter in one unit of its loop.
class file_download_progress_suspended_reporter : public file_download_progress_reporter
{
public:
    file_download_progress_suspended_reporter(csw::base::shared_ptr<callback_interface> callback,
                                              const file_download_progress_inbox& inbox, std::uint32_t serviceHandle,
                                              std::string filePath,
                                              csw::base::shared_ptr<file_download_progress_data_interface> progress);
    ~file_download_progress_suspended_reporter() override;

    void init() override;
    std::string getReporterName() const override { return "file_download_progress_suspended_reporter"; }
    void reportFileDownloadProgress() override;
    void handleTimerEvent(std::uint64_t timerId) override;

private:
    FileDownloadProgressSuspendedData getFileDownloadProgressSuspendedData() const;
    void sendProgressSuspendedReportToApp(const FileDownloadProgressSuspendedData& data);
};

/// Reports nothing: the download is complete.
class file_download_progress_null_reporter : public file_download_progress_reporter
{
public:
    file_download_progress_null_reporter(csw::base::shared_ptr<callback_interface> callback,
                                         const file_download_progress_inbox& inbox, std::uint32_t serviceHandle,
                                         std::string filePath,
                                         csw::base::shared_ptr<file_download_progress_data_interface> progress);
    ~file_download_progress_null_reporter() override;

    void init() override;
    std::string getReporterName() const override { return "file_download_progress_null_reporter"; }
    void reportFileDownloadProgress() override;
    void handleTimerEvent(std::uint64_t timerId) override;
};

/// A new reporter of the kind that `reporterType` names (`file_download_progress_reporter_kind`), its caller's alone;
/// empty for any other value. `reportText` is the file's path, and `reportValue`, the request handle, reaches the
/// active reporter only. Nothing is checked: empty pointers are handed on as they are.
csw::base::shared_ptr<file_download_progress_reporter_state_interface> file_download_progress_reporter_create(
    const std::uint32_t& reporterType, csw::base::shared_ptr<callback_interface> callback,
    const file_download_progress_inbox& inbox, const std::uint32_t& serviceHandle, const std::string& reportText,
    const std::uint32_t& reportValue, const csw::base::shared_ptr<file_download_progress_data_interface>& progress);

} // namespace ozu

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/manager/sd_manager.h"

#include <functional>

namespace ozu {
namespace {

constexpr char no_scheduler[] = "_file_session_scheduler is Nil";

} // namespace

// What the monitors are told

std::uint32_t sd_manager::registerMonitor(monitor_ptr monitor)
{
    OZU_SCOPE_TRACE(sd_logger(), "registerMonitor");
    return _monitorSubject.attach(std::move(monitor));
}

void sd_manager::deregisterMonitor(std::uint32_t handle)
{
    OZU_SCOPE_TRACE(sd_logger(), "deregisterMonitor");
    _monitorSubject.detach(handle);
}

void sd_manager::notify(const NotificationFlags& flags)
{
    OZU_SCOPE_TRACE(sd_logger(), "notify");
    std::int32_t last_sent = 0;
    const auto send_if = [&](bool changed, MONITOR_TYPE_ENUM notice, const char* line) {
        if (!changed)
            return;
        OZU_DEBUG(sd_logger(), line);
        _monitorSubject.notify(notice);
        last_sent = notice;
    };
    send_if(flags._inbandMpdChanged, MONITOR_MPD_CHANGED_IN_INBAND,
            "notify: Sending notification for MPD changed in Inband.");
    send_if(flags.getScheduleFlag(), MONITOR_SCHEDULE_UPDATE, "notify: Sending notification for schedule update.");
    send_if(flags.getUSDFlag(), MONITOR_SERVICE_UPDATE, "notify: Sending notification for service update.");
    send_if(flags._mpdChanged, MONITOR_MPD_CHANGED_IN_SA, "notify: Sending notification for MPD changed in SA.");
    send_if(flags.getADPFlag(), MONITOR_ADP_UPDATE, "notify: Sending notification for ADP update.");
    csw::logging::log_event(sd_notify_event(last_sent));
}

void sd_manager::notifyChange(NotificationFlags::change_kind kind)
{
    NotificationFlags flags;
    flags.setFlag(kind);
    notify(flags);
}

void sd_manager::sendServiceListUpdateNotification()
{
    OZU_DEBUG(sd_logger(), "sd_manager::sendServiceListUpdateNotification ");
    notifyChange(NotificationFlags::USD);
}

// What the file session scheduler tells. The service lists show the next session and the files still to come, so they
// change whenever one ends or is cancelled. The subscribers may outlive the manager.

class sd_manager::SessionSchedCB : public SessionScheduleNotificationInterface
{
public:
    explicit SessionSchedCB(const csw::base::inbox<sd_manager>& inbox)
        : _stop(inbox.callback(&sd_manager::stopSession)), _delete(inbox.callback(&sd_manager::deleteSession))
    {}

    void startSession(std::int32_t, bool, std::uint32_t) override {}

    void stopSession(std::int32_t serviceId) override
    {
        OZU_DEBUG(sd_logger(), "SessionSchedCB::stopSession for service id ", serviceId);
        _stop(serviceId);
    }

    void deleteSession(std::int32_t serviceId, std::uint32_t) override
    {
        OZU_DEBUG(sd_logger(), "SessionSchedCB::deleteSession for service id ", serviceId);
        _delete(serviceId);
    }

private:
    const std::function<void(std::int32_t)> _stop;
    const std::function<void(std::int32_t)> _delete;
};

class sd_manager::FileSchedCB : public FileScheduleNotificationInterface
{
public:
    explicit FileSchedCB(const csw::base::inbox<sd_manager>& inbox)
        : _stop(inbox.callback(&sd_manager::stopFile)), _delete(inbox.callback(&sd_manager::deleteFile))
    {}

    void startFile(std::int32_t, const std::string&, const std::string&) override {}
    void hintFile(std::int32_t, const std::string&) override {}

    void stopFile(std::int32_t serviceId, const std::string& fileURI) override
    {
        OZU_DEBUG(sd_logger(), "FileSchedCB::stopFile for service id ", serviceId, " file uri: ", fileURI);
        _stop({serviceId, fileURI});
    }

    void deleteFile(std::int32_t serviceId, const std::string& fileURI) override
    {
        OZU_DEBUG(sd_logger(), "FileSchedCB::deleteFile for service id ", serviceId, " file uri: ", fileURI);
        _delete({serviceId, fileURI});
    }

private:
    const std::function<void(FileSchedCBData)> _stop;
    const std::function<void(FileSchedCBData)> _delete;
};

void sd_manager::createScheduleCallbacks()
{
    _sessionSchedCB = std::make_shared<SessionSchedCB>(_inbox);
    _fileSchedCB = std::make_shared<FileSchedCB>(_inbox);
}

void sd_manager::registerScheduleCallbacks()
{
    if (!_file_session_scheduler) {
        OZU_ERROR(sd_logger(), no_scheduler);
        return;
    }
    _sessionSchedHandle = _file_session_scheduler->registerForAllSessionUpdates(_sessionSchedCB);
    _fileSchedHandle = _file_session_scheduler->registerForAllFileUpdates(_fileSchedCB);
}

void sd_manager::deregisterScheduleCallbacks()
{
    if (!_file_session_scheduler) {
        OZU_ERROR(sd_logger(), no_scheduler);
        return;
    }
    _file_session_scheduler->deregisterForSessionUpdates(_sessionSchedHandle);
    _file_session_scheduler->deregisterForFileUpdates(_fileSchedHandle);
}

void sd_manager::stopSession(std::int32_t serviceId)
{
    OZU_DEBUG(sd_logger(), "sd_manager::stopSession ", serviceId);
    sendServiceListUpdateNotification();
}

void sd_manager::deleteSession(std::int32_t serviceId)
{
    OZU_DEBUG(sd_logger(), "sd_manager::deleteSession ", serviceId);
    sendServiceListUpdateNotification();
}

void sd_manager::stopFile(const FileSchedCBData& file)
{
    OZU_DEBUG(sd_logger(), "sd_manager::stopFile for service_id :  ", file.serviceId, " file uri:", file.fileURI);
    sendServiceListUpdateNotification();
}

void sd_manager::deleteFile(const FileSchedCBData& file)
{
    OZU_DEBUG(sd_logger(), "sd_manager::deleteFile for service_id :  ", file.serviceId, " file uri:", file.fileURI);
    sendServiceListUpdateNotification();
}

} // namespace ozu

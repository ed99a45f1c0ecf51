#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_text_events.h"
#include "control/service_discovery/manager/sd_manager.h"

#include <functional>
#include <memory>
#include <mutex>

namespace ozu {
namespace {

constexpr char no_scheduler[] = "_file_session_scheduler is Nil";

std::shared_ptr<const sd_notice::service_set> one_service(std::int32_t handle)
{
    return std::make_shared<const sd_notice::service_set>(sd_notice::service_set{handle});
}

const std::string& text_of(const std::shared_ptr<const std::string>& uri)
{
    static const std::string none;
    return uri ? *uri : none;
}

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

void sd_manager::notify(const NotificationFlags& flags, const std::shared_ptr<const sd_notice::service_set>& services)
{
    OZU_SCOPE_TRACE(sd_logger(), "notify");
    std::int32_t last_sent = 0;
    const auto send_if = [&](bool changed, MONITOR_TYPE_ENUM notice, const char* line) {
        if (!changed)
            return;
        OZU_DEBUG(sd_logger(), line);
        _monitorSubject.notify(sd_notice(notice, services));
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

void sd_manager::notifyChange(NotificationFlags::change_kind kind,
                              const std::shared_ptr<const sd_notice::service_set>& services)
{
    NotificationFlags flags;
    flags.setFlag(kind);
    notify(flags, services);
}

void sd_manager::sendServiceListUpdateNotification(const std::shared_ptr<const sd_notice::service_set>& services)
{
    OZU_DEBUG(sd_logger(), "sd_manager::sendServiceListUpdateNotification ");
    notifyChange(NotificationFlags::USD, services);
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
        _stop({serviceId, forLog(fileURI)});
    }

    void deleteFile(std::int32_t serviceId, const std::string& fileURI) override
    {
        OZU_DEBUG(sd_logger(), "FileSchedCB::deleteFile for service id ", serviceId, " file uri: ", fileURI);
        _delete({serviceId, forLog(fileURI)});
    }

private:
    /// What the manager's line needs: nothing below DEBUG, and one copy for the windows of a file that come in a row.
    /// The scheduler tells of one file at a time, so only the last is kept.
    std::shared_ptr<const std::string> forLog(const std::string& uri)
    {
        if (!csw::logging::is_enabled(sd_logger(), csw::logging::level::debug))
            return nullptr;
        const std::lock_guard held(_lastUriMutex);
        if (!_lastUri || *_lastUri != uri)
            _lastUri = std::make_shared<const std::string>(uri);
        return _lastUri;
    }

    std::mutex _lastUriMutex;
    std::shared_ptr<const std::string> _lastUri;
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

// Each changes that service's list entry alone, and the notice says so.

void sd_manager::stopSession(std::int32_t serviceId)
{
    OZU_DEBUG(sd_logger(), "sd_manager::stopSession ", serviceId);
    sendServiceListUpdateNotification(one_service(serviceId));
}

void sd_manager::deleteSession(std::int32_t serviceId)
{
    OZU_DEBUG(sd_logger(), "sd_manager::deleteSession ", serviceId);
    sendServiceListUpdateNotification(one_service(serviceId));
}

void sd_manager::stopFile(const FileSchedCBData& file)
{
    OZU_DEBUG(sd_logger(), "sd_manager::stopFile for service_id :  ", file.serviceId,
              " file uri:", text_of(file.fileURI));
    sendServiceListUpdateNotification(one_service(file.serviceId));
}

void sd_manager::deleteFile(const FileSchedCBData& file)
{
    OZU_DEBUG(sd_logger(), "sd_manager::deleteFile for service_id :  ", file.serviceId,
              " file uri:", text_of(file.fileURI));
    sendServiceListUpdateNotification(one_service(file.serviceId));
}

} // namespace ozu

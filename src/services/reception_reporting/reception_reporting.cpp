#include "services/reception_reporting/reception_reporting.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/interface/telephony.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"

#include <algorithm>
#include <utility>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

reception_reporting::reception_reporting(ozu_manager_component_interface* manager,
                                         shared_ptr<csw::base::io_service> loop,
                                         ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _mgr(manager),
      _ioService(loop),
      _logger(csw::logging::get_logger(log_tag::ozu_rr)),
      _link(std::make_shared<reception::component_link>()),
      _inbox(this, std::move(loop))
{
    OZU_DEBUG(_logger, "reception report constructor...");
}

reception_reporting::~reception_reporting()
{
    _inbox.close();
    _link->cut();
}

void reception_reporting::init()
{
    _coordinatedTimeService = CoordinatedTimeService::getInstance();
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
    _paramsManager = OzuParamsManager::getInstance();
    _sdManager = _mgr->get_sd_manager();
    if (!_sdManager)
        OZU_ERROR(_logger, "getSD Failed inside reception reporting");
    _telephony = _mgr->getTelephony();
    if (!_telephony)
        OZU_ERROR(_logger, "getTelephony Failed inside reception reporting");
    _fileSessionScheduler = _mgr->getFSS();
    if (!_fileSessionScheduler)
        OZU_ERROR(_logger, "getFSS Failed inside reception reporting");
    _embmsManager = _mgr->get_embms();
    if (!_embmsManager)
        OZU_ERROR(_logger, "getEmbms Failed inside reception reporting");
    OZU_DEBUG(_logger, "reception report constructor... retransmissionTimer: ", _paramsManager->getHTTPRetryPeriod());
    OZU_DEBUG(_logger, "reception report constructor... numberOfRetries: ", _paramsManager->getHTTPRetryAttempts());
    OZU_DEBUG(_logger, "reception report constructor... httpClientTimeout: ", _paramsManager->getHTTPClientTimeout());
    _httpClientCallback = std::make_shared<reception::http_client_callback_impl>(_link);
    _retryHttpClientManager = _httpClientManager;
    _sdDatabase = _sdManager ? _sdManager->getServiceDescriptionDatabase() : nullptr;
    _adpParamsAvailable = false;
    _persistedDataLoaded = false;
    _reportFileCounter = 1;
    _link->attach(this);
    setStateInitialized(corruptionDetectionEnum::none);
}

void reception_reporting::start(const corruption_set& corruptions)
{
    // Heard from before the procedures are read, so that no update falls between the two; one that comes first waits
    // for the reading. Outside `_mutex`: service discovery holds its monitor lock while it calls the monitor, which
    // takes `_mutex`.
    _adpMonitor = std::make_shared<reception::rr_adp_monitor_impl>(_link);
    if (_sdManager)
        _adpMonitorHandle = _sdManager->registerMonitor(_adpMonitor);
    {
        scope_lock hold(_mutex);
        OZU_DEBUG(_logger, "reception report starting...");
        _services_renumbered = corruptions.count(corruptionDetectionEnum::service_discovery_corrupt) > 0 ||
                               corruptions.count(corruptionDetectionEnum::service_discovery_version_mismatch) > 0;
        refresh_client_id();
        setCellId(_embmsManager ? _embmsManager->getCellGlobalId() : std::string());
        OZU_INFO(_logger, "reception report client id ", _clientId, "...");
        OZU_DEBUG(_logger, "reception report getting adp params...");
        adp_map tempServiceToAdpMap;
        if (_sdDatabase)
            _sdDatabase->get_adp_params(tempServiceToAdpMap);
        OZU_DEBUG(_logger, "start(): Size of tempServiceToAdpMap=", tempServiceToAdpMap.size());
        validate_adp_service_uris(tempServiceToAdpMap, _serviceToAdpMap);
        refresh_service_metadata();
        _fileScheduleNotification = std::make_shared<reception::fileScheduleNotificationImpl>(_link);
        _sessionScheduleNotification = std::make_shared<reception::sessionScheduleNotificationImpl>(_link);
        if (_serviceToAdpMap.empty()) {
            OZU_ERROR(_logger, "reception report NO ADP PARAMS FOUND FOR RECEPTION REPORTING");
        } else {
            load_data_from_persistence_file();
            if (_serviceToAdpMap.empty())
                OZU_ERROR(_logger, "reception report NO ADP PARAMS FOUND FOR RECEPTION REPORTING");
            else
                _adpParamsAvailable = true;
        }
        _proceduresRead = true;
        if (std::exchange(_adpUpdateWaiting, false))
            handle_monitor_adp_update();
        isIdle();
    }
    setStateStarted();
}

void reception_reporting::shutdown()
{
    tear_down();
    setStateShut();
}

void reception_reporting::reset()
{
    tear_down();
    scope_lock hold(_mutex);
    _sdDatabase.reset();
    _sdManager.reset();
    _httpClientManager.reset();
    _coordinatedTimeService.reset();
    _fileSessionScheduler.reset();
    _embmsManager.reset();
}

void reception_reporting::tear_down()
{
    // First cut the adaptors off, so that no notice, answer or expiry comes in while the state goes.
    _link->cut();
    if (_sdManager && _adpMonitor)
        _sdManager->deregisterMonitor(_adpMonitorHandle);
    _adpMonitor.reset();
    scope_lock hold(_mutex);
    OZU_DEBUG(_logger, "reception report stopping...");
    _keep_taken_back_files = true;
    store_all_unstored_changes();
    _keep_taken_back_files = false;
    _stored_files.clear();
    _adpParamsAvailable = false;
    deregisterScheduleNotifications();
    kill_all_timers();
    OZU_DEBUG(_logger, "clearing g_retry_map...");
    _retry_map.clear();
    _retry_file_names.clear();
    _retry_positions.clear();
    _retry_messages.clear();
    OZU_DEBUG(_logger, "clearing g_count_info_map...");
    _count_info_map.clear();
    _stopped_sessions.clear();
    _schedule_sessions.clear();
    OZU_DEBUG(_logger, "clearing _reception_report_service_map...");
    _reception_report_service_map.clear();
    _services_with_restart_marks.clear();
    OZU_DEBUG(_logger, "clearing _timerIdKeysToServiceIdValues...");
    _timerIdKeysToServiceIdValues.clear();
    _due_timer.stop();
    _armed_due.reset();
    _timers_by_due.clear();
    _timer_due.clear();
    _timer_services.clear();
    OZU_DEBUG(_logger, "clearing _reporting_decision_map...");
    _reporting_decision_map.clear();
    _reports_to_upload_immediately.clear();
    _unstored_reports.clear();
    _unread_services.clear();
    _told_still_unread.clear();
    _stored_under.clear();
    _serviceToAdpMap.clear();
    _persistedDataLoaded = false;
    _kept_ids.clear();
    _kept_ids_loaded = false;
    _kept_ids_unstored = false;
    _proceduresRead = false;
    _adpUpdateWaiting = false;
    _retryHttpClientManager.reset();
    OZU_DEBUG(_logger, "reception report stopped...");
}

bool reception_reporting::isIdle()
{
    OZU_DEBUG(_logger, "check if we are idle ");
    // From the side of the uploads still out, which are few: the services held, which may be thousands, are not walked.
    for (const auto& [serviceId, retries] : _retry_map) {
        if (_reception_report_service_map.count(serviceId) != 0) {
            OZU_DEBUG(_logger, " pending HTTP request for ", serviceId);
            return false;
        }
    }
    OZU_DEBUG(_logger, "send idle notification");
    sendIdleNotification();
    return true;
}

void reception_reporting::getServicesListWithPendingActivity(std::list<std::uint32_t>& services)
{
    scope_lock hold(_mutex);
    for (const auto& [serviceId, records] : _timerIdKeysToServiceIdValues) {
        if (!records.empty())
            services.push_back(static_cast<std::uint32_t>(serviceId));
    }
    for (const auto& [serviceId, retries] : _retry_map)
        services.push_back(static_cast<std::uint32_t>(serviceId));
    services.sort();
    services.unique();
    OZU_ERROR(_logger, "RR: getServicesListWithPendingActivity count:  ", services.size());
}

std::vector<std::uint32_t>
reception_reporting::servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services)
{
    scope_lock hold(_mutex);
    std::vector<std::uint32_t> pending;
    for (const std::uint32_t service : services) {
        if (has_pending_activity(static_cast<std::int32_t>(service)))
            pending.push_back(service);
    }
    return pending;
}

void reception_reporting::setPendingActivityEndedListener(const pending_activity_ended& listener)
{
    scope_lock hold(_mutex);
    _pendingActivityEnded = listener;
}

bool reception_reporting::has_pending_activity(std::int32_t serviceId) const
{
    const auto timers = _timerIdKeysToServiceIdValues.find(serviceId);
    return (timers != _timerIdKeysToServiceIdValues.end() && !timers->second.empty()) ||
           _retry_map.count(serviceId) != 0;
}

void reception_reporting::tell_if_work_ended(std::int32_t serviceId)
{
    if (!_pendingActivityEnded || serviceId < 0 || has_pending_activity(serviceId))
        return;
    OZU_DEBUG(_logger, "reception report service ", serviceId, " has no pending work left");
    _pendingActivityEnded(static_cast<std::uint32_t>(serviceId));
}

void reception_reporting::getNextScheduledEvent(NextScheduledEvent& event)
{
    scope_lock hold(_mutex);
    event.eventTime = 0;
    event.eventType = scheduled_event::reception_reporting;
    // The earliest expiry of every service is the first of the table's index: a look-up, whatever the number of
    // services and of their timers.
    const auto [serviceId, record] = _timerIdKeysToServiceIdValues.first_due();
    if (record == nullptr)
        return;
    event.eventTime = record->expiryTime;
    event._serviceId = static_cast<std::uint32_t>(serviceId);
}

void reception_reporting::setCellId(const std::string& cellId)
{
    scope_lock hold(_mutex);
    _cellId = cellId;
}

std::string reception_reporting::getCellId() const
{
    scope_lock hold(_mutex);
    return _cellId;
}

void reception_reporting::refresh_client_id()
{
    _clientId = _telephony ? _telephony->getPhoneDeviceId() : std::string();
    if (_clientId == "NO_ID" || _clientId.empty())
        _clientId = _mgr->getGUID();
}

void reception_reporting::deregisterScheduleNotifications()
{
    scope_lock hold(_mutex);
    if (_fileSessionScheduler) {
        for (const auto& [serviceId, handle] : _fileScheduleHandles)
            _fileSessionScheduler->deregisterForFileUpdates(handle);
        for (const auto& [serviceId, handle] : _sessionScheduleHandles)
            _fileSessionScheduler->deregisterForSessionUpdates(handle);
    }
    // Dropped handles are not kept: a handle is deregistered once.
    _fileScheduleHandles.clear();
    _sessionScheduleHandles.clear();
}

} // namespace ozu

#include "services/consumption_reporting/consumption_reporting.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/consumption_reporting/consumption_reporting_listeners.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"

namespace ozu {

using csw::base::shared_ptr;

ConsumptionReporting::ConsumptionReporting(ozu_manager_component_interface* manager,
                                           shared_ptr<csw::base::io_service> loop,
                                           ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _ioService(loop),
      _logger(csw::logging::get_logger(log_tag::ozu_cr)),
      _ozuMgr(manager),
      _inbox(this, std::move(loop))
{}

ConsumptionReporting::~ConsumptionReporting()
{
    _inbox.close();
}

void ConsumptionReporting::init()
{
    OZU_DEBUG(_logger, "In Init state");
    if (!CoordinatedTimeService::getInstance()) {
        OZU_ERROR(_logger, "Coordinated Time Service not received correctly");
        return;
    }
    _paramsManager = OzuParamsManager::getInstance();
    _sdManager = _ozuMgr->get_sd_manager();
    if (!_sdManager) {
        OZU_ERROR(_logger, "getSD Failed inside consumption reporting");
        return;
    }
    _sdDatabase = _sdManager->getServiceDescriptionDatabase();
    if (!_ozuMgr->getTelephony()) {
        OZU_ERROR(_logger, "getTelephony Failed inside consumption reporting");
        return;
    }
    _fileSessionScheduler = _ozuMgr->getFSS();
    _serviceManager = _ozuMgr->getServiceManagerInterface();
    if (!_serviceManager) {
        OZU_ERROR(_logger, "getSM Failed inside consumption reporting");
        return;
    }
    _listeners = std::make_shared<consumption::listeners>(_inbox);
    setStateInitialized();
}

void ConsumptionReporting::start(const corruption_set&)
{
    OZU_DEBUG(_logger, "In Start state");
    OZU_DEBUG(_logger, "consumption report starting...");
    // Nothing is persisted, so a file that an earlier run left while its post was out is no report of this one.
    ozu_utils::removeLeftoverFiles(
        csw::base::file::map_path(persisted::consumption_report_folder, csw::base::file::MOUNT_INTERNAL),
        consumption_report_prefix);
    _clientId = _ozuMgr->getGUID();
    OZU_DEBUG(_logger, "_clientId : ", _clientId);
    if (_clientId.empty())
        OZU_ERROR(_logger, "Unable to retrive clientID");
    if (_listeners) {
        _sdMonitorHandle = _sdManager->registerMonitor(_listeners->_adpMonitor);
        OZU_DEBUG(_logger, "start: Registered with SdMgr with handle:", _sdMonitorHandle);
        // Activation results reach only a direct listener, and this one is named for them.
        _svcMgrListenerHandle = _serviceManager->addListener(_listeners->_svcMgrListener);
        OZU_DEBUG(_logger, "start: Registered with SvcMgr with handle:", _svcMgrListenerHandle);
        _serviceManager->setCRHandle(_svcMgrListenerHandle);
    }
    _inbox.post(&ConsumptionReporting::handleAdpUpdate, MONITOR_ADP_UPDATE);
    setStateStarted();
}

void ConsumptionReporting::shutdown()
{
    OZU_DEBUG(_logger, "In shutdown state");
    if (_listeners) {
        _sdManager->deregisterMonitor(_sdMonitorHandle);
        _serviceManager->removeListener(_svcMgrListenerHandle);
        for (const auto& [service, handle] : sessionHandleMap)
            _fileSessionScheduler->deregisterForSessionUpdates(handle);
    }
    clearInternalData();
    setStateShut();
}

void ConsumptionReporting::reset()
{
    OZU_DEBUG(_logger, "In reset state");
    clearInternalData();
}

void ConsumptionReporting::clearInternalData()
{
    OZU_INFO(_logger, "Clearing all internal data...");
    decisionMap.clear();
    sessionHandleMap.clear();
    serviceAdpMap.clear();
    consumptionMap.clear();
    CrPostQueueMap.clear();
    _queueRoutes.clear();
    frontMessageId.clear();
    redirectCount.clear();
    _reportTimers.clear();
    // No answer to a post in flight reaches this run any more: its file goes with it.
    for (const auto& [message, request] : requestDataMap)
        csw::base::file::remove(request.filePath);
    requestDataMap.clear();
}

void ConsumptionReporting::stopSession(std::uint32_t serviceId, bool, std::uint32_t requester)
{
    OZU_DEBUG(_logger, "Stop session from FDM for service_id: ", serviceId, " Posting to Cr IoService queue");
    _inbox.post(&ConsumptionReporting::handleStopSessionFromFdm, serviceId, requester);
}

std::uint64_t ConsumptionReporting::now() const
{
    return static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
}

std::string ConsumptionReporting::getServiceIdText(std::uint32_t h) const
{
    // That service's id alone: an event costs what it names, not a copy of every service's id.
    const auto handle = static_cast<std::int32_t>(h);
    std::map<std::int32_t, std::string> ids;
    if (_sdDatabase)
        _sdDatabase->get_service_ids_of({handle}, ids);
    const auto found = ids.find(handle);
    return found == ids.end() ? std::string() : found->second;
}

void ConsumptionReporting::registerFileAndSessionSchedulers(const sd_notice::service_set* named)
{
    if (!_fileSessionScheduler || !_listeners)
        return;
    if (named) {
        // Those services alone: a MooD service has its registration, any other none.
        for (const std::int32_t handle : *named) {
            const auto h = static_cast<std::uint32_t>(handle);
            const bool mood = _serviceManager->isMoodService(h);
            const auto registered = sessionHandleMap.find(h);
            if (!mood && registered != sessionHandleMap.end()) {
                _fileSessionScheduler->deregisterForSessionUpdates(registered->second);
                sessionHandleMap.erase(registered);
            } else if (mood && registered == sessionHandleMap.end()) {
                registerForSessionsOf(h);
            }
        }
        return;
    }
    // The ids alone: the services' records are not read here.
    std::vector<std::uint32_t> services;
    _serviceManager->getMoodServiceIds(services);
    // A service that is no longer MooD has no sessions to report on: its registration goes. Both ascend by service, so
    // each is walked once beside the other, rather than each entry looked up from the other's root, which reads a node
    // of another service, scattered in memory, at each level.
    auto mood = services.cbegin();
    for (auto registered = sessionHandleMap.begin(); registered != sessionHandleMap.end();) {
        while (mood != services.cend() && *mood < registered->first)
            ++mood;
        if (mood != services.cend() && *mood == registered->first) {
            ++registered;
            continue;
        }
        _fileSessionScheduler->deregisterForSessionUpdates(registered->second);
        registered = sessionHandleMap.erase(registered);
    }
    auto registered = sessionHandleMap.cbegin();
    for (const std::uint32_t h : services) {
        while (registered != sessionHandleMap.cend() && registered->first < h)
            ++registered;
        if (registered == sessionHandleMap.cend() || registered->first != h)
            registerForSessionsOf(h);
    }
}

void ConsumptionReporting::registerForSessionsOf(std::uint32_t h)
{
    const auto handle = _fileSessionScheduler->registerForSessionUpdates(h, _listeners->_sessionScheduleNotification);
    sessionHandleMap[h] = handle;
    OZU_DEBUG(_logger, "registerFileAndSessionSchedulers: registered ", "with sessionScheduler for service: ", h,
              ", handle is: ", handle);
}

} // namespace ozu

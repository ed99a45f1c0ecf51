#include "control/ozu_params/config_update/ozu_config_update_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/config/config_log_events.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/config_update/ozu_config_update_callbacks.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/debug.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_fileDownload_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);
const csw::logging::logger_iface* const sd_logger = csw::logging::get_logger(log_tag::ozu_sd);

constexpr char app_id[] = "ConfigupdateOTA";
constexpr char wakeup_id[] = "ConfigUpdateWakeupNotificationDestinationID";
constexpr char unicast_file_name[] = "config.xml";

// What the gateway is given along with the registration and each start. Their meaning is the gateway's.
constexpr std::uint32_t capture_options = 0;
constexpr std::uint32_t capture_subscription = 1;

/// Removes a file that was taken; one that is gone already is no failure.
void removeTakenFile(const std::string& path)
{
    if (csw::base::file::remove(path) == 0)
        return;
    const std::uint32_t error = csw::base::file::get_last_error();
    if (ozu_utils::fileExists(path))
        VKOSAL_PRINT(ERROR, "Failed to delete file:%s : %d", path.c_str(), static_cast<int>(error));
}

} // namespace

OzuConfigUpdateManager::OzuConfigUpdateManager(ozu_manager_component_interface* manager,
                                               const csw::base::shared_ptr<csw::base::io_service>& loop,
                                               ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _mgr(manager), _ioService(loop), _inbox(this, loop)
{
    OZU_INFO(logger, "OzuConfigUpdateManager constructor... ");
    _theParamsMgr = OzuParamsManager::getInstance();
    if (_theParamsMgr) {
        _configManager = _theParamsMgr->getConfigManager();
    }
}

OzuConfigUpdateManager::~OzuConfigUpdateManager()
{
    _inbox.close();
}

// The lifecycle.

void OzuConfigUpdateManager::init()
{
    if (!_mgr) {
        OZU_ERROR(logger, "[NIL_POINTER] init()  _mgr is nil");
    } else {
        _service_manager = _mgr->getServiceManagerInterface();
        if (!_service_manager) {
            OZU_ERROR(logger, "_service_manager not created successfully in  OzuConfigUpdateManager");
        }
        _fd_gateway = _mgr->get_broadcast_filedownload();
        if (!_fd_gateway) {
            OZU_ERROR(logger, "_fd_gateway not created successfully in  OzuConfigUpdateManager");
        }
        _sd = _mgr->get_sd_manager();
        if (!_sd) {
            OZU_ERROR(logger, "_sd not created successfully in  OzuConfigUpdateManager");
        }
    }
    _coordinatedTimeService = CoordinatedTimeService::getInstance();
    if (!_coordinatedTimeService) {
        OZU_ERROR(logger, "_coordinatedTimeService not created successfully in  OzuConfigUpdateManager");
    }
    _httpClientCallback = std::make_shared<HttpClientCallbackImplConfigUpdate>(
        _inbox.callback(&OzuConfigUpdateManager::processConfigFileHttpResponse));
    setStateInitialized(corruptionDetectionEnum::none);
}

void OzuConfigUpdateManager::start(const corruption_set& /*corruptions*/)
{
    setStateStarted();
}

void OzuConfigUpdateManager::OZUInActiveState()
{
    OZU_DEBUG(logger, "OzuConfigUpdateManager::OZUInActiveState()");
    _inbox.post(&OzuConfigUpdateManager::start_ozuconfigUpdateprocess);
}

void OzuConfigUpdateManager::shutdown()
{
    OZU_INFO(logger, "Config Update Stopped");
    {
        const csw::base::scope_lock lock(_startedMutex);
        for (const auto& [serviceId, uri] : _startedServiceList) {
            if (!_fd_gateway) {
                break;
            }
            _fd_gateway->stop_fd_service_no_path(app_id, serviceId, uri);
            OZU_INFO(logger, "Config Update shutdown :", serviceId, " ", uri);
        }
    }
    setStateShut();
}

void OzuConfigUpdateManager::reset()
{
    _fdCallback.reset();
    _service_manager.reset();
    _sd.reset();
    _fd_gateway.reset();
    _coordinatedTimeService.reset();
    _configManager.reset();
    _unicastFileDownload.reset();
}

// The update process.

void OzuConfigUpdateManager::start_ozuconfigUpdateprocess()
{
    _fdCallback =
        std::make_shared<ozu_fd_callback>(_inbox.callback(&OzuConfigUpdateManager::handleReceivedConfigFile),
                                          _inbox.callback(&OzuConfigUpdateManager::handleServiceConfigUpdateAvail));
    OZU_INFO(logger, " Starting OZUConfigUpdate");
    _theParamsMgr = OzuParamsManager::getInstance();
    _unicastFileDownload = _mgr ? _mgr->get_unicast_broadcast_filedowload() : nullptr;
    if (!_unicastFileDownload) {
        OZU_ERROR(logger, "start_ozuconfigUpdateprocess() no unicast download: the file is not fetched");
    } else {
        OZU_ERROR(logger, " start_ozuconfigUpdateprocess() Capture of Config File Over Unicast");
        if (_configManager && _configManager->isUnicastFetchRequired()) {
            requestForConfigFile(false);
        }
    }
    if (!_theParamsMgr) {
        return;
    }
    if (!_theParamsMgr->isConfigFileOverBroadCastEnabled()) {
        OZU_ERROR(logger, " start_ozuconfigUpdateprocess() Capture of Config File Over Broadcast is disabled");
        return;
    }
    if (!_fd_gateway) {
        return;
    }
    OZU_INFO(logger, "Config registering for FD ");
    _fd_gateway->fd_register(app_id, wakeup_id, _fdCallback, 0, 0, true, false, "");
    config_update_fileURI = _theParamsMgr->getConfigFileOverBroadCastFileURI();
    config_update_service_class = _theParamsMgr->getConfigFileOverBroadCastServiceClass();
    OZU_DEBUG(logger, "config_update_fileURI  ", config_update_fileURI);
    OZU_DEBUG(logger, "config_update_service_class ", config_update_service_class);
    _fd_gateway->set_service_class_filter(app_id, {config_update_service_class});
}

void OzuConfigUpdateManager::requestForConfigFile(bool freshDownload)
{
    OZU_DEBUG(logger, "OzuConfigUpdateManager::requestForConfigFile() entering");
    if (!_theParamsMgr) {
        OZU_ERROR(logger, "requestForConfigFile() no parameters manager: no request is sent");
        return;
    }
    // Feature, capabilities, then the profile index, which may replace the name by the one whose index it found.
    std::string apnName = _theParamsMgr->getSDAccessPointName();
    std::string apnFeature;
    if (!_theParamsMgr->getAPNFeature(apnName, apnFeature)) {
        OZU_DEBUG(logger, "Config file request sent without APN feature name ");
    }
    std::list<std::int32_t> capabilities;
    _theParamsMgr->getAPNNetworkCapability(apnName, capabilities);
    std::int32_t profileIndex = no_profile_index;
    if (!_theParamsMgr->getAPNProfileIndex(apnName, profileIndex)) {
        OZU_DEBUG(logger, "Config file request sent without APN profile index ");
    }
    if (_unicastFileDownload) {
        _messageId = _unicastFileDownload->getMessageID();
        _configFileURI = getConfigFileURI();
        if (_configFileURI.empty()) {
            OZU_ERROR(logger, "requestForConfigFile() Config File URI URI is empty. Hence not sending the unicast "
                              "request ");
        } else {
            unicast_download_options options;
            options.theURI = _configFileURI;
            options.theStoreDownloadedContentInAFileOption = true;
            options.theUnicastRequestMessageId = static_cast<std::int32_t>(_messageId);
            // The time-out goes on as the parameters hold it.
            options.theConnectionTimeOutInSeconds = static_cast<std::int32_t>(_theParamsMgr->getHTTPClientTimeout());
            options.theDataTimeOutInSeconds = options.theConnectionTimeOutInSeconds;
            options.theNetworkCapabilities = capabilities;
            options.theAPNFeatureName = apnFeature;
            options.theAPNName = apnName;
            options.theProfileIndex = profileIndex;
            options.theNetworkConstraintForADP = _theParamsMgr->getNetworkConstraintForADP();
            options.thePersistSuccessfulResponseOption = true;
            options.thePersistUnSuccessfulResponseOption = true;
            options.theFreshDownloadOption = freshDownload;
            options.theListOfHTTPResponseCodeForNonRetry = {http_response::ok, http_response::bad_request,
                                                            http_response::not_found};
            options.theHttpClientCallback = _httpClientCallback;
            _messageIdToUriMap.emplace(static_cast<std::int32_t>(_messageId), _configFileURI);
            _unicastFileDownload->get(options);
        }
    }
    OZU_DEBUG(logger, "OzuConfigUpdateManager::requestForConfigFile() leaving");
}

// What arrives.

void OzuConfigUpdateManager::processConfigFileHttpResponse(const http_response& response)
{
    // Each request is answered once, a failure or a time-out included: its entry goes with the answer.
    if (_messageIdToUriMap.erase(static_cast<std::int32_t>(response.messageId)) == 0) {
        OZU_ERROR(logger, "invalid msg id received from http response");
        return;
    }
    OZU_INFO(logger, "For Config Update manager id ", response.messageId, " status code is ", response.statusCode);
    if (response.statusCode != http_response::ok) {
        OZU_ERROR(logger, " we didn't receive file from unicast request http response was not 200 ");
        return;
    }
    const std::string path = csw::base::file::map_path(unicast_file_name, csw::base::file::MOUNT_INTERNAL);
    if (!ozu_utils::writeGivenStringtoGivenFileLocation(path, response.text)) {
        OZU_ERROR(logger, "cannot write unicast http response into file ERROR ...");
        return;
    }
    if (handleReceivedConfigFile(path)) {
        OZU_DEBUG(logger, " unicast Config file is parsed sucessfully ", path);
        removeTakenFile(path);
        return;
    }
    OZU_ERROR(logger, " Parsing the new updated Config error!! ");
    const std::string uri = getConfigFileURI();
    OZU_DEBUG(logger, " Invoking clearStoredCacheDataForGivenURI with URI  ", uri);
    if (_unicastFileDownload) {
        _unicastFileDownload->clearStoredCacheDataForGivenURI(uri);
    }
}

bool OzuConfigUpdateManager::handleReceivedConfigFile(const std::string& path)
{
    OZU_INFO(logger, " Config file Callback ");
    _theParamsMgr = OzuParamsManager::getInstance();
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
    getCurrentTime(seconds, microseconds);
    csw::logging::log_event(ConfigReceiveLogEvent(seconds, microseconds, CONFIG_REQUEST, path));
    OZU_INFO(logger, " Parsing the new config file ");
    if (!parseNewConfigFile(path)) {
        OZU_DEBUG(logger, "SIM Carrier PLMN is not present in new config file : ignore the config file ", path);
        return false;
    }
    _theParamsMgr->applyUpdatedConfiguration();
    removeTakenFile(path);
    return true;
}

bool OzuConfigUpdateManager::parseNewConfigFile(const std::string& path)
{
    if (!_theParamsMgr || !_configManager) {
        return false;
    }
    const bool accepted = _configManager->processUpdatedConfigFile(path, _theParamsMgr->getSIMPLMN());
    OZU_ERROR(logger, accepted ? "The config params file is  parsed correctly !!!!!!"
                               : "The config params file is not parsed correctly");
    return accepted;
}

void OzuConfigUpdateManager::handleServiceConfigUpdateAvail()
{
    if (!_fd_gateway) {
        return;
    }
    csw::base::shared_ptr<ServiceListInfo> services;
    _fd_gateway->get_fd_services(app_id, services);
    if (!services) {
        return;
    }
    for (const auto& [serviceId, info] : services->services) {
        OZU_INFO(logger, "Config Update Available Notice");
        if (serviceId == _lastServiceId) {
            OZU_DEBUG(logger, "handleServiceConfigUpdateAvail() There is no change in the service ID. Hence ignoring "
                              "the request");
            continue;
        }
        _lastServiceId = serviceId;
        _fd_gateway->start_fd_service(app_id, serviceId, config_update_fileURI, capture_options, false,
                                      capture_subscription, "");
        const csw::base::scope_lock lock(_startedMutex);
        _startedServiceList.emplace_back(serviceId, config_update_fileURI);
    }
}

// Helpers.

std::string OzuConfigUpdateManager::getConfigFileURI() const
{
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    std::string uri;
    if (!params) {
        OZU_ERROR(sd_logger, "[NIL_POINTER] getConfigFileURI myParamsMgr is  nil");
    } else {
        uri = params->configFileURI();
    }
    OZU_DEBUG(sd_logger, "getConfigFileURI  is  ", uri);
    return uri;
}

void OzuConfigUpdateManager::getCurrentTime(std::int64_t& seconds, std::int64_t& microseconds)
{
    seconds = 0;
    microseconds = 0;
    if (_coordinatedTimeService) {
        _coordinatedTimeService = CoordinatedTimeService::getInstance();
    }
    if (_coordinatedTimeService) {
        const auto now = _coordinatedTimeService->getCurrentTime();
        seconds = now.seconds;
        microseconds = now.microseconds();
    }
    OZU_DEBUG(sd_logger, "getCurrentTime  sec  ", seconds);
    OZU_DEBUG(sd_logger, "getCurrentTime  usec ", microseconds);
}

} // namespace ozu

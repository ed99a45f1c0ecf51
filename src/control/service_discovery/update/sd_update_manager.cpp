#include "control/service_discovery/update/sd_update_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/update/sd_bootstrap_broadcast_download.h"
#include "control/service_discovery/update/sd_bootstrap_http_callback.h"
#include "control/service_discovery/update/sd_capture_scheduler.h"
#include "control/service_discovery/update/sd_update_observers.h"
#include "control/service_discovery/update/sd_update_pimpl.h"
#include "control/service_discovery/update/sd_update_unicast.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_events.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

namespace ozu {
namespace {

namespace file = csw::base::file;

constexpr char side_loaded_bootstrap[] = "sa_bootstrap.txt";

} // namespace

sd_updateManager::sd_updateManager(ozu_manager_component_interface* manager,
                                   csw::base::shared_ptr<csw::base::io_service> loop,
                                   ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _ioService(std::move(loop)), _mgr(manager), _theParamsMgr(OzuParamsManager::getInstance())
{
    OZU_INFO(sd_logger(), "New sd_updateManager constructor called");
    _announcementFileCaptureOptionObserver = std::make_shared<sd_announcementFileCaptureOption_observer>(
        _inbox.callback(&sd_updateManager::executeCaptureOption));
    _recaptureAnnouncementFileTriggerObserver = std::make_shared<sd_recaptureAnnouncementFileTrigger_observer>(
        _inbox.callback(&sd_updateManager::executeRecapture));
}

sd_updateManager::~sd_updateManager()
{
    // The helpers call back into this object; their own work must end before it goes.
    _inbox.close();
    releaseHelpers();
    _pUpdateInterface.reset();
}

void sd_updateManager::executeCaptureOption(const announcementFileCaptureOption& option)
{
    OZU_DEBUG(sd_logger(), "execute() AnnouncementFileCaptureOption invoked with ", static_cast<std::int32_t>(option));
    handleAnnouncementFileCaptureOptionNotification(option);
}

void sd_updateManager::executeRecapture(const std::uint64_t& time)
{
    OZU_DEBUG(sd_logger(), "handleReCaptureOfAnnouncementFileTriggerNotification invoked with ", time);
    reScheduleCaptureOfAnnouncementFileCaptureAtGivenTime(time);
}

void sd_updateManager::init()
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::init() entering");
    _coordinatedTimeService = _mgr ? _mgr->getCoordinatedTimeService() : nullptr;
    if (!_coordinatedTimeService)
        OZU_ERROR(sd_logger(), "Coordinated Time Service is not received correctly");
    if (!_mgr) {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] sd_updateManager::init() _mgr is nil");
        setStateInitialized();
        OZU_DEBUG(sd_logger(), "sd_updateManager::init() leaving");
        return;
    }
    _sd = std::dynamic_pointer_cast<sd_announcement_manager_interface>(_mgr->get_sd_manager());
    if (!_sd)
        OZU_ERROR(sd_logger(), "getSD Failed inside sd_updateManager :");
    _unicastBroadcastFileDownload = _mgr->get_unicast_broadcast_filedowload();
    if (!_unicastBroadcastFileDownload)
        OZU_ERROR(sd_logger(), "get_unicast_broadcast_filedowload Failed inside sd_updateManager :");
    const auto gateway = _mgr->getFdGatewayInterface();
    if (!gateway)
        OZU_ERROR(sd_logger(), "getFDAPI Failed inside sd_updateManager :");

    const auto unicast = std::make_shared<HttpClient_Unicast_ServiceDiscoveryImpl>(_mgr, _ioService, this);
    _broadcastCaptureHandler = sd_update_pimpl::create(_sd, gateway, _ioService, this, runner(), unicast);
    if (_sd)
        _sd->setAnnouncementDroppedListener(_inbox.callback(&sd_updateManager::takeDroppedAnnouncementAgain));
    _unicastCaptureHandler = std::make_shared<sd_update_unicast>(_ioService, this, unicast);
    _nullCaptureHandler = std::make_shared<sd_announcementFileCapture_handler_nullObject>();
    switchToNoAnnouncementFileCapture();
    theAnnouncementFileScheduler = sd_announcementFileCaptureOverBroadCast_scheduler::create(_mgr);
    _httpClientCallback = std::make_shared<HttpClientCallbackImplServiceDiscovery>(
        _inbox.callback(&sd_updateManager::handleBootstrapResponse),
        _inbox.callback(&sd_updateManager::handle_bootstrap_download_failure));
    theSDBootStrapBroadCastDownloadInterfaceSharedPointer = sd_bootstrap_broadcast_download::create(_mgr, runner());
    setStateInitialized();
    OZU_DEBUG(sd_logger(), "sd_updateManager::init() leaving");
}

void sd_updateManager::start(const corruption_set&)
{
    OZU_SCOPE_TRACE(sd_logger(), "start");
    if (_mgr) {
        _isLifecycleDataPersisted = _mgr->isLifecyclePersistedDataRead();
        if (!_isLifecycleDataPersisted) {
            OZU_DEBUG(sd_logger(), "No Lifecycle data persisted, Sending Idle");
            sendIdleNotification();
        }
    }
    setStateStarted();
}

void sd_updateManager::shutdown()
{
    OZU_SCOPE_TRACE(sd_logger(), "shutdown");
    stop();
    setStateShut();
}

void sd_updateManager::reset()
{
    OZU_SCOPE_TRACE(sd_logger(), "reset");
    releaseHelpers();
}

void sd_updateManager::releaseHelpers()
{
    _sideLoadedBootstrap.reset();
    // The current handler stays until the end: work still on the loop may ask for it.
    _broadcastCaptureHandler.reset();
    _unicastCaptureHandler.reset();
    _nullCaptureHandler.reset();
    _httpClientCallback.reset();
    theSDBootStrapBroadCastDownloadInterfaceSharedPointer.reset();
    theAnnouncementFileScheduler.reset();
    _sd.reset();
    _unicastBroadcastFileDownload.reset();
    _coordinatedTimeService.reset();
}

void sd_updateManager::OZUInActiveState()
{
    OZU_ERROR(sd_logger(), "sd_updateManager::OZUInActiveState(). Start bootstrap monitoring");
    // The activity and the bootstrap decision turn together on the loop: a capture option handled before them still
    // finds the middleware idle, so it cannot ask for the bootstrap file ahead of the side-loaded one.
    _inbox.post([this] {
        _isOZUActive = true;
        startBootstrapMonitoring();
    });
}

void sd_updateManager::OZUInIdleState()
{
    OZU_ERROR(sd_logger(), "sd_updateManager::OZUInIdleState().");
    _inbox.post([this] { _isOZUActive = false; });
}

bool sd_updateManager::startBootstrapMonitoring()
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::start() entering");
    const std::string path = file::map_path(side_loaded_bootstrap, file::MOUNT_INTERNAL);
    if (checkBootstrapFileExists(path)) {
        OZU_DEBUG(sd_logger(), "Bootstrap file is already available on the sd card ");
        _bootstrapEvent.set_text("Bootstrap file is already available on the sd card");
        csw::logging::log_event(_bootstrapEvent);
        handleSideLoadedBootstrapFile(path);
    } else {
        initiateActionsForCapturingAnnouncementFileCapture();
    }
    if (theSDBootStrapBroadCastDownloadInterfaceSharedPointer)
        theSDBootStrapBroadCastDownloadInterfaceSharedPointer->startBootStrapBroadCastFileDownload();
    OZU_DEBUG(sd_logger(), "sd_updateManager::start() leaving");
    return true;
}

bool sd_updateManager::checkBootstrapFileExists(const std::string& path)
{
    OZU_SCOPE_TRACE(sd_logger(), "checkBootstrapFileExists");
    return file::is_regular_file(path);
}

bool sd_updateManager::stop()
{
    OZU_SCOPE_TRACE(sd_logger(), "stop");
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(sd_logger(), "stop() sd_updateManager is already in SHUTDOWN state. stop() is not processed");
        return false;
    }
    const csw::base::shared_ptr<sd_announcementFileCapture_interface> current = currentCaptureHandler();
    if (current)
        current->stopCaptureOfAnnouncementFile();
    else
        OZU_ERROR(sd_logger(), "[NIL_POINTER]stop() theCurrentAnnouncementFileCaptureOverHandler is NULL ");
    if (theSDBootStrapBroadCastDownloadInterfaceSharedPointer)
        theSDBootStrapBroadCastDownloadInterfaceSharedPointer->stopBootStrapBroadCastFileDownload();
    else
        OZU_ERROR(sd_logger(), "stop() theSDBootStrapBroadCastDownloadInterfaceSharedPointer is NULL ");
    return true;
}

void sd_updateManager::update(const std::string&)
{
    OZU_DEBUG(sd_logger(), "received update for Mount point from OZU manager ");
    _inbox.post(&sd_updateManager::sendLifecycleNotification);
}

void sd_updateManager::sendLifecycleNotification()
{
    if (_isLifecycleDataPersisted) {
        OZU_DEBUG(sd_logger(), "Persisted Lifecycle Data recovered successfully", " Sending active Notification");
        sendActiveNotification();
    } else {
        OZU_DEBUG(sd_logger(), "No Persisted Lifecycle Data", " Sending idle", " Notification");
        sendIdleNotification();
    }
}

void sd_updateManager::handleSdFilePreviouslyDownloaded()
{
    OZU_DEBUG(sd_logger(), "Sd file previously downloaded, Sending Idle ", "Notification");
    sendIdleNotification();
}

void sd_updateManager::handleSdUnicastDownloadFailure()
{
    OZU_DEBUG(sd_logger(), "Sd unicast download failed, Sending Idle ", "Notification");
    sendIdleNotification();
}

void sd_updateManager::postBroadCastDownloadedBootstrapFile(const std::string& path)
{
    _inbox.post(&sd_updateManager::handleBroadCastDownloadedBootstrapFile, path);
}

csw::base::shared_ptr<csw::patterns::Observer<announcementFileCaptureOption>>
sd_updateManager::getAnnouncementFileCaptureOptionObserver()
{
    return _announcementFileCaptureOptionObserver;
}

csw::base::shared_ptr<csw::patterns::Observer<recaptureAnnouncementFile>>
sd_updateManager::getRecaptureAnnouncementFileTriggerObserver()
{
    return _recaptureAnnouncementFileTriggerObserver;
}

bool sd_updateManager::isAnnouncementStorageEnabled() const
{
    return _theParamsMgr && _theParamsMgr->getSDEnableAnnouncementStorage();
}

bool sd_updateManager::processSdMultipartMime(const std::string& path)
{
    return _sd && _sd->processSdMultipartMime(path);
}

loop_runner sd_updateManager::runner() const
{
    return [post = _inbox.callback(&sd_updateManager::run_here)](std::function<void()> work) { post(std::move(work)); };
}

} // namespace ozu

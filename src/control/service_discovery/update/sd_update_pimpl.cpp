#include "control/service_discovery/update/sd_update_pimpl.h"

#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/update/fd_callback_service_discovery.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/update/sd_update_unicast.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

namespace ozu {
namespace {

using namespace std::chrono_literals;

constexpr char wakeup_destination[] = "serviceDiscoveryPackageName";

} // namespace

void sd_announcementFileCapture_handler_nullObject::initiateCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_announcementFileCapture_handler_nullObject::initiateCaptureOfAnnouncementFile() "
                           "Invoked - Not performing any action ");
}

void sd_announcementFileCapture_handler_nullObject::stopCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_announcementFileCapture_handler_nullObject::stopCaptureOfAnnouncementFile() Invoked - "
                           "Not performing any action ");
}

std::uint32_t sd_announcementFileCapture_handler_nullObject::getWakeupDuration()
{
    return getAnnouncementCaptureWakeupDuration();
}

sd_update_pimpl::sd_update_pimpl(const csw::base::shared_ptr<sd_announcement_manager_interface>& sd,
                                 csw::base::shared_ptr<fd_gateway_interface> fd,
                                 csw::base::shared_ptr<csw::base::io_service> loop, sd_updateManager* manager,
                                 csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> unicast)
    : _sd(sd),
      _fdInterface(std::move(fd)),
      _sdUpdateManager(manager),
      _httpClientUnicastServiceDiscovery(std::move(unicast)),
      _inbox(this, std::move(loop))
{}

std::shared_ptr<sd_update_pimpl>
sd_update_pimpl::create(const csw::base::shared_ptr<sd_announcement_manager_interface>& sd,
                        const csw::base::shared_ptr<fd_gateway_interface>& fd,
                        csw::base::shared_ptr<csw::base::io_service> loop, sd_updateManager* manager,
                        loop_runner runner,
                        csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> unicast)
{
    std::shared_ptr<sd_update_pimpl> handler(new sd_update_pimpl(sd, fd, std::move(loop), manager, std::move(unicast)));
    handler->_fdCallback = std::make_shared<fd_callback_ServiceDiscovery>(sd, std::move(runner), fd, manager, handler);
    if (fd) {
        OZU_DEBUG(sd_logger(), "sd_update_pimpl::sd_update_pimpl() Before fd_register ");
        fd->fd_register(sd_app_id, wakeup_destination, handler->_fdCallback, 0, 0, true, false, sd_no_path);
        handler->forgetTheAnnouncementOfALostDatabase();
    }
    return handler;
}

sd_update_pimpl::~sd_update_pimpl()
{
    _inbox.close();
}

void sd_update_pimpl::initiateCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::initiateCaptureAnnouncement() Invoked ");
    // The gateway is given a moment between the stop of one capture and the start of the next.
    if (!_pause.start(_inbox, 1s, &sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile))
        _inbox.post(&sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile);
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::initiateCaptureAnnouncement() Leaving ");
}

void sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile() Invoked ");
    OZU_DEBUG(sd_logger(),
              "sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile()  stopping the existing capture of "
              "announcement service if it is already in progess ");
    stopCaptureOfAnnouncementFile();
    // The capture is numbered once the last one has stopped and before the gateway hears of it: an error that the
    // gateway tells from then on is its own, as the gateway tells none to an app that holds no capture.
    OZU_DEBUG(sd_logger(),
              "sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile()  Scheduling the timeout timer for "
              "the request ");
    _fdCallback->scheduleTimer();
    if (!_fdInterface) {
        OZU_ERROR(sd_logger(),
                  "sd_update_pimpl::[NIL_POINTER] handleInitiateCaptureOfAnnouncementFile() _fdInterface is "
                  "nil");
    } else {
        OZU_DEBUG(sd_logger(),
                  "sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile()  Initiating capture once with "
                  "APP ",
                  sd_app_id, " Service ID ", sd_announcement_service_id);
        _fdInterface->start_fd_service_capture_once(sd_app_id, sd_announcement_service_id, sd_no_path, 1);
        _sdUpdateManager->theLastAnnouncementFileCaptureInitiatedTime(getCurrentTimeInUnixFormatSeconds());
    }
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::handleInitiateCaptureOfAnnouncementFile()  Leaving ");
}

void sd_update_pimpl::forgetTheAnnouncementOfALostDatabase()
{
    // The file delivery would only say that it has the announcement already, which the lost or replaced database
    // held: its marks go, once, as the start registers with it, so that the capture takes the announcement again. A
    // start that a side-loaded announcement replaces the database in drops them before that file is applied and
    // stored, so that a later start, which holds the side-loaded services as its own, finds no mark left, even when
    // this one ends before any capture; a stop before the file is applied leaves the stored database, whose
    // announcement is then taken once more. A table removed with its log of changes looks like a first start; there
    // the call finds nothing to drop and costs a look at the file delivery's marks of this app, and the line says only
    // what was asked. A database that the last start could not read, and that a kill kept from storing what that
    // start took in, lacks the announcement that the marks name just as a lost one does, and so does one whose
    // stored MPD or init segment was refused, at the start or by a lookup since, and one whose start
    // dropped records of its log of changes as damaged, which may have held what the announcement brought.
    const auto sd = _sd.lock();
    if (!sd || !_fdInterface || sd->holdsAnnouncement())
        return;
    OZU_INFO(sd_logger(),
             sd->refusedStoredFragmentFile() ? "A stored MPD or init segment of a held service was refused"
             : sd->lastStartLeftAnnouncementUnstored()
                 ? "The last start could not store the services of the announcement that it took"
             : sd->startDroppedLoggedChanges()
                 ? "The log of changes of the stored service description database lost records as damaged"
                 : "No stored service description database was restored",
             ": the file delivery drops the marks of any announcement file that it received, so that the capture "
             "takes the announcement again");
    fd_request_result result;
    _fdInterface->delete_file_ext(sd_app_id, sd_announcement_service_id, sd_no_path, result);
    sd->announcementMarksDropped();
    // Nor may a fetch over unicast be answered that the announcement has not changed.
    if (_httpClientUnicastServiceDiscovery) {
        _httpClientUnicastServiceDiscovery->setLastModified({});
        _httpClientUnicastServiceDiscovery->setETag({});
    }
}

void sd_update_pimpl::stopCaptureOfAnnouncementFile()
{
    _pause.stop();
    stopRunningCapture();
}

void sd_update_pimpl::stopRunningCapture()
{
    removeTheAnnouncementCaptureTimeOutEventTimer();
    if (!_fdInterface) {
        OZU_ERROR(sd_logger(), "sd_update_pimpl::[NIL_POINTER] stopAnnouncementService() _fdInterface is nil ");
        return;
    }
    OZU_DEBUG(sd_logger(),
              "sd_update_pimpl::stopAnnouncementService() Invoking the stop_service for announcement service ");
    _fdInterface->stop_fd_service_no_path(sd_app_id, sd_announcement_service_id, sd_no_path);
}

std::uint32_t sd_update_pimpl::getWakeupDuration()
{
    return getAnnouncementCaptureWakeupDuration();
}

void sd_update_pimpl::removeTheAnnouncementCaptureTimeOutEventTimer()
{
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::removeTheAnnouncementCaptureTimeOutEventTimer() entering");
    _fdCallback->removeTheAnnouncementCaptureTimeOutEventTimer();
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::removeTheAnnouncementCaptureTimeOutEventTimer() leaving");
}

void sd_update_pimpl::initiateUnicastCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::initiateUnicastCaptureOfAnnouncementFile() Invoked ");
    _inbox.post(&sd_update_pimpl::handleInitiateUnicastCaptureOfAnnouncementFile);
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::initiateUnicastCaptureOfAnnouncementFile() Leaving ");
}

void sd_update_pimpl::handleInitiateUnicastCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::handleInitiateUnicastCaptureOfAnnouncementFile() Invoked ");
    _httpClientUnicastServiceDiscovery->captureOnce(getCurrentTimeInUnixFormatSeconds(), getServiceDiscoveryURI());
    OZU_DEBUG(sd_logger(), "sd_update_pimpl::handleInitiateUnicastCaptureOfAnnouncementFile()  Leaving ");
}

} // namespace ozu

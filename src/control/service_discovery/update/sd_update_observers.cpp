#include "control/service_discovery/update/sd_update_observers.h"

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/update/fd_callback_service_discovery.h"

namespace ozu {

sd_announcementFileCaptureOption_observer::sd_announcementFileCaptureOption_observer(
    std::function<void(announcementFileCaptureOption)> deliver)
    : _deliver(std::move(deliver))
{}

void sd_announcementFileCaptureOption_observer::update(const announcementFileCaptureOption& option)
{
    OZU_DEBUG(sd_logger(), "Update() announcementFileCaptureOption invoked with ", static_cast<std::int32_t>(option));
    if (!_deliver) {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] Update() theIOService is nil");
        return;
    }
    _deliver(option);
}

sd_recaptureAnnouncementFileTrigger_observer::sd_recaptureAnnouncementFileTrigger_observer(
    std::function<void(std::uint64_t)> deliver)
    : _deliver(std::move(deliver))
{}

void sd_recaptureAnnouncementFileTrigger_observer::update(const recaptureAnnouncementFile& trigger)
{
    OZU_DEBUG(sd_logger(), "Update() recaptureAnnouncementFile invoked with ", trigger.time);
    if (!_deliver) {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] Update() theIOService is nil");
        return;
    }
    _deliver(trigger.time);
}

sd_announcement_capturetimeout_handler::sd_announcement_capturetimeout_handler(
    std::weak_ptr<fd_callback_ServiceDiscovery> callback, std::uint32_t capture)
    : _callback(std::move(callback)), _capture(capture)
{}

void sd_announcement_capturetimeout_handler::run()
{
    OZU_DEBUG(sd_logger(), "sd_announcement_capturetimeout_handler::execute()  entering ");
    if (const auto callback = _callback.lock())
        callback->handleAnnouncementFileCaptureTimeout(_capture);
    else
        OZU_ERROR(sd_logger(), "sd_announcement_capturetimeout_handler::execute  theFDCallbackSDpointer is Nill ");
}

} // namespace ozu

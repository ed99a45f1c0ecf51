#pragma once

#include "control/service_discovery/update/sd_update_types.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/loop_timer.h"

#include <memory>
#include <string>

namespace ozu {

class fd_callback_ServiceDiscovery;
class fd_gateway_interface;
class HttpClient_Unicast_ServiceDiscovery_interface;
class sd_announcement_manager_interface;
class sd_updateManager;

inline constexpr char sd_app_id[] = "serviceDiscovery";
inline constexpr std::uint32_t sd_announcement_service_id = 0;
/// Service discovery gives the gateway no path and no mount point.
inline const std::string sd_no_path;

/// Captures nothing.
class sd_announcementFileCapture_handler_nullObject : public sd_announcementFileCapture_interface
{
public:
    void initiateCaptureOfAnnouncementFile() override;
    void stopCaptureOfAnnouncementFile() override;
    /// That of the broadcast handler.
    std::uint32_t getWakeupDuration() override;
    const std::string& getName() const override { return _name; }

private:
    const std::string _name = "NULL";
};

/// Captures the announcement over broadcast: service 0 of the application "serviceDiscovery", once per request, with a
/// time-out that its file-delivery callback watches. The callback falls back on a unicast fetch through the client
/// that this handler shares with the unicast handler.
///
/// Runs on the update manager's loop. The update manager holds it and outlives it.
class sd_update_pimpl : public sd_announcementFileCapture_interface,
                        public std::enable_shared_from_this<sd_update_pimpl>
{
public:
    /// Registers "serviceDiscovery" with the gateway, if there is one; it is never deregistered.
    static std::shared_ptr<sd_update_pimpl>
    create(const csw::base::shared_ptr<sd_announcement_manager_interface>& sd,
           const csw::base::shared_ptr<fd_gateway_interface>& fd, csw::base::shared_ptr<csw::base::io_service> loop,
           sd_updateManager* manager, loop_runner runner,
           csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> unicast);
    ~sd_update_pimpl() override;

    /// The capture begins a second later, after the stop of any capture in progress.
    void initiateCaptureOfAnnouncementFile() override;
    /// Stops the capture in progress and the one that waits for its pause.
    void stopCaptureOfAnnouncementFile() override;
    /// Stops the capture in progress alone: one asked for since, which waits for its pause, still starts. How the
    /// end of a capture stops it, so that a late error or time-out of the last capture cannot cancel the next.
    void stopRunningCapture();
    std::uint32_t getWakeupDuration() override;
    const std::string& getName() const override { return _name; }

    /// One fetch over unicast, posted; the broadcast capture goes on.
    void initiateUnicastCaptureOfAnnouncementFile();
    void removeTheAnnouncementCaptureTimeOutEventTimer();

    const csw::base::shared_ptr<fd_callback_ServiceDiscovery>& callback() const { return _fdCallback; }

    /// Where the announcement is not held, the file delivery drops its marks of the announcement file and the fetch
    /// over unicast forgets the validators of its last answer, so that the next capture takes the announcement again
    /// even at the same version. At the registration, and when a stored MPD or init segment of the announcement is
    /// refused during the life.
    void forgetTheAnnouncementOfALostDatabase();

private:
    sd_update_pimpl(const csw::base::shared_ptr<sd_announcement_manager_interface>& sd,
                    csw::base::shared_ptr<fd_gateway_interface> fd, csw::base::shared_ptr<csw::base::io_service> loop,
                    sd_updateManager* manager,
                    csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> unicast);

    void handleInitiateCaptureOfAnnouncementFile();
    void handleInitiateUnicastCaptureOfAnnouncementFile();

    const std::weak_ptr<sd_announcement_manager_interface> _sd;
    const csw::base::shared_ptr<fd_gateway_interface> _fdInterface;
    csw::base::shared_ptr<fd_callback_ServiceDiscovery> _fdCallback;
    sd_updateManager* const _sdUpdateManager;
    const csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> _httpClientUnicastServiceDiscovery;
    const std::string _name = "BC";
    csw::base::loop_timer _pause;

    csw::base::inbox<sd_update_pimpl> _inbox;
};

} // namespace ozu

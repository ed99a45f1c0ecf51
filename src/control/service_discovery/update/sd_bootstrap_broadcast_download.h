#pragma once

#include "control/service_discovery/update/sd_update_types.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <memory>

namespace ozu {

class ozu_manager_component_interface;
class ozu_ucbc_broadcast_fileDownload_interface;
class sd_updateManager;

inline constexpr char sd_bootstrap_broadcast_app[] = "BOOTSTRAP_BROADCAST_APP";

/// What the update manager asks of the bootstrap download over broadcast, on its loop or after it has stopped.
class sd_bootstrap_broadcast_download_interface
{
public:
    virtual ~sd_bootstrap_broadcast_download_interface() = default;

    /// Registers "BOOTSTRAP_BROADCAST_APP" and, when the feature is on, captures the configured bootstrap URI on the
    /// highest service of the bootstrap service class.
    virtual void startBootStrapBroadCastFileDownload() = 0;
    /// Stops that capture and deregisters.
    virtual void stopBootStrapBroadCastFileDownload() = 0;
};

/// Takes the bootstrap file over broadcast, through the download component's broadcast side. A delivered file is
/// copied into "service_discovery/", under a name of its own, and the copy goes to the update manager. A service
/// update restarts the capture when the bootstrap service or the configured URI has changed, and stops it when the
/// bootstrap service has gone.
///
/// The gateway's notices are handed to the update manager's loop, so everything runs there, one at a time.
class sd_bootstrap_broadcast_download : public sd_bootstrap_broadcast_download_interface,
                                        public std::enable_shared_from_this<sd_bootstrap_broadcast_download>
{
public:
    /// `mgr` may be null; nothing is then registered or captured. Deletes the copies that an earlier run left
    /// unprocessed, so it is made once a start, before any capture.
    static std::shared_ptr<sd_bootstrap_broadcast_download> create(ozu_manager_component_interface* mgr,
                                                                   loop_runner runner);

    void startBootStrapBroadCastFileDownload() override;
    void stopBootStrapBroadCastFileDownload() override;

    // The gateway's notices, on the loop.
    void handleServiceUpdate();
    void handleBootStrapFileAvailable(const std::string& path);

    /// The service captured now or last; -1 when none was found.
    std::int32_t serviceId() const { return theServiceID; }

private:
    class sd_bootstrap_broadcast_fd_callback_impl;

    explicit sd_bootstrap_broadcast_download(ozu_manager_component_interface* mgr);

    void registerForBroadCastFileDownload();
    void deRegisterFromBroadCastFileDownload();
    void startBootStrapFileDownloadBroadcastService();
    void stopBootStrapFileDownloadBroadcastService();
    void setServiceClassFilterForBootStrapFileDownload();
    std::int32_t getServiceIDForBootStrapBroadCastService();
    bool isServiceHandleIDforBootStrapBroadcastChanged(std::int32_t id) const;
    bool isFileURIforBootStrapBroadcastChanged() const;
    bool hasGateway() const;
    static bool copyBootStrapFile(const std::string& source, const std::string& destination);

    csw::base::shared_ptr<ozu_ucbc_broadcast_fileDownload_interface> theBroadCastFileDownloadInterface;
    csw::base::shared_ptr<fd_callback_interface> _fdCallback;
    std::int32_t theServiceID = -1;
    std::string _fileURI;
    const std::uint32_t _serviceStartValue = 0;
    std::weak_ptr<sd_updateManager> theSDUpdateManager; ///< which holds this download
    std::uint32_t _copies = 0;                          ///< numbers the copies of delivered files
};

} // namespace ozu

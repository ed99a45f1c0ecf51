#include "control/service_discovery/update/sd_bootstrap_broadcast_download.h"

#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/utils/file_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_fileDownload_interface.h"

namespace ozu {
namespace {

constexpr char wakeup_destination[] = "BOOTSTRAP_BROADCAST_APP_WAKEUP";
constexpr char no_gateway[] = "theBroadCastFileDownloadInterface is NILL";
/// The copies of delivered files are this, their number and ".txt", in the service discovery folder.
constexpr char copy_prefix[] = "sa_bootstrap_broadcast_";

} // namespace

/// Hands the gateway's notices to the update manager's loop; the download may be gone by then.
class sd_bootstrap_broadcast_download::sd_bootstrap_broadcast_fd_callback_impl : public fd_callback_interface
{
public:
    sd_bootstrap_broadcast_fd_callback_impl(std::weak_ptr<sd_bootstrap_broadcast_download> owner, loop_runner runner)
        : _owner(std::move(owner)), _run(std::move(runner))
    {}

    void file_available(const fd_params& params) override
    {
        OZU_SCOPE_TRACE(sd_logger(), "file_available");
        OZU_DEBUG(sd_logger(), "Invoking handleBootStrapFileAvailable method");
        deliver([location = params.location](sd_bootstrap_broadcast_download& owner) {
            owner.handleBootStrapFileAvailable(location);
        });
    }

    void service_update_available(const std::string&) override
    {
        OZU_SCOPE_TRACE(sd_logger(), "service_update_available");
        OZU_DEBUG(sd_logger(), "Invoking handleServiceUpdate method");
        deliver([](sd_bootstrap_broadcast_download& owner) { owner.handleServiceUpdate(); });
    }

private:
    template <class Work>
    void deliver(Work work)
    {
        if (!_run) {
            OZU_ERROR(sd_logger(), "theSDBootStrapBroadCastDownloadCallBackInterface is NILL");
            return;
        }
        _run([owner = _owner, work = std::move(work)] {
            if (const auto download = owner.lock())
                work(*download);
        });
    }

    const std::weak_ptr<sd_bootstrap_broadcast_download> _owner;
    const loop_runner _run;
};

sd_bootstrap_broadcast_download::sd_bootstrap_broadcast_download(ozu_manager_component_interface* mgr)
{
    if (!mgr)
        return;
    theSDUpdateManager = mgr->getSdUpdateManager();
    theBroadCastFileDownloadInterface = mgr->get_broadcast_filedownload();
}

std::shared_ptr<sd_bootstrap_broadcast_download>
sd_bootstrap_broadcast_download::create(ozu_manager_component_interface* mgr, loop_runner runner)
{
    // The numbers start again with each run: a copy that an earlier run had not processed when it ended would stay.
    ozu_utils::removeLeftoverFiles(getServiceDiscoveryFolderPath(), copy_prefix);
    std::shared_ptr<sd_bootstrap_broadcast_download> download(new sd_bootstrap_broadcast_download(mgr));
    download->_fdCallback = std::make_shared<sd_bootstrap_broadcast_fd_callback_impl>(download, std::move(runner));
    return download;
}

bool sd_bootstrap_broadcast_download::hasGateway() const
{
    if (!theBroadCastFileDownloadInterface)
        OZU_ERROR(sd_logger(), no_gateway);
    return static_cast<bool>(theBroadCastFileDownloadInterface);
}

void sd_bootstrap_broadcast_download::startBootStrapBroadCastFileDownload()
{
    OZU_SCOPE_TRACE(sd_logger(), "startBootStrapBroadCastFileDownload");
    OZU_DEBUG(sd_logger(), "Invoking registerForBroadCastFileDownload method");
    registerForBroadCastFileDownload();
    if (!getIsBootStrapFileOverBroadCastEnabled()) {
        OZU_DEBUG(sd_logger(), "startBootStrapBroadCastFileDownload() BootStrap file over broadcast is disabled");
        return;
    }
    OZU_DEBUG(sd_logger(), "startBootStrapBroadCastFileDownload() BootStrap file over broadcast is enabled");
    OZU_DEBUG(sd_logger(), "Invoking setServiceClassFilterForBootStrapFileDownload method");
    setServiceClassFilterForBootStrapFileDownload();
    OZU_DEBUG(sd_logger(), "Invoking startBootStrapFileDownloadBroadcastService method");
    startBootStrapFileDownloadBroadcastService();
}

void sd_bootstrap_broadcast_download::stopBootStrapBroadCastFileDownload()
{
    OZU_SCOPE_TRACE(sd_logger(), "stopBootStrapBroadCastFileDownload");
    OZU_DEBUG(sd_logger(), "Invoking stopBootStrapFileDownloadBroadcastService method");
    stopBootStrapFileDownloadBroadcastService();
    OZU_DEBUG(sd_logger(), "Invoking deRegisterFromBroadCastFileDownload method");
    deRegisterFromBroadCastFileDownload();
}

void sd_bootstrap_broadcast_download::registerForBroadCastFileDownload()
{
    OZU_SCOPE_TRACE(sd_logger(), "registerForBroadCastFileDownload");
    if (!hasGateway())
        return;
    OZU_DEBUG(sd_logger(), "Invoking fd_register for BOOTSTRAP_BROADCAST_APP");
    theBroadCastFileDownloadInterface->fd_register(sd_bootstrap_broadcast_app, wakeup_destination, _fdCallback, 0, 1,
                                                   true, true, {});
}

void sd_bootstrap_broadcast_download::deRegisterFromBroadCastFileDownload()
{
    OZU_SCOPE_TRACE(sd_logger(), "deRegisterFromBroadCastFileDownload");
    if (!hasGateway())
        return;
    OZU_DEBUG(sd_logger(), "Invoking fd_deregister for BOOTSTRAP_BROADCAST_APP");
    theBroadCastFileDownloadInterface->fd_deregister(sd_bootstrap_broadcast_app, 0);
}

void sd_bootstrap_broadcast_download::setServiceClassFilterForBootStrapFileDownload()
{
    OZU_SCOPE_TRACE(sd_logger(), "setServiceClassFilterForBootStrapFileDownload");
    if (!hasGateway())
        return;
    OZU_DEBUG(sd_logger(), "Invoking set_service_class_filter for BOOTSTRAP_BROADCAST_APP ");
    theBroadCastFileDownloadInterface->set_service_class_filter(sd_bootstrap_broadcast_app,
                                                                {getBootStrapFileOverBroadCastServiceClass()});
}

std::int32_t sd_bootstrap_broadcast_download::getServiceIDForBootStrapBroadCastService()
{
    OZU_SCOPE_TRACE(sd_logger(), "getServiceIDForBootStrapBroadCastService");
    if (!hasGateway())
        return -1;
    OZU_DEBUG(sd_logger(), "Invoking get_fd_services for BOOTSTRAP_BROADCAST_APP ");
    csw::base::shared_ptr<ServiceListInfo> group;
    theBroadCastFileDownloadInterface->get_fd_services(sd_bootstrap_broadcast_app, group);
    if (!group) {
        OZU_ERROR(sd_logger(), "The Service Group Pointer myServiceGroup is NILL");
        return -1;
    }
    if (group->services.empty())
        return -1;
    return static_cast<std::int32_t>(group->services.rbegin()->first);
}

void sd_bootstrap_broadcast_download::startBootStrapFileDownloadBroadcastService()
{
    OZU_SCOPE_TRACE(sd_logger(), "startBootStrapFileDownloadBroadcastService");
    if (!hasGateway())
        return;
    theServiceID = getServiceIDForBootStrapBroadCastService();
    _fileURI = getBootStrapFileOverBroadCastFileURI();
    if (theServiceID == -1) {
        OZU_ERROR(sd_logger(), "theServiceID given by getServiceIDForBootStrapBroadCastService() method is -1");
        return;
    }
    OZU_DEBUG(sd_logger(), "Invoking start_service for BOOTSTRAP_BROADCAST_APP with Service ID - ", theServiceID,
              " and URI as - ", _fileURI);
    theBroadCastFileDownloadInterface->start_fd_service(sd_bootstrap_broadcast_app,
                                                        static_cast<std::uint32_t>(theServiceID), _fileURI,
                                                        static_cast<std::int32_t>(_serviceStartValue), false, 1, {});
}

void sd_bootstrap_broadcast_download::stopBootStrapFileDownloadBroadcastService()
{
    OZU_SCOPE_TRACE(sd_logger(), "stopBootStrapFileDownloadBroadcastService");
    if (!hasGateway() || theServiceID == -1)
        return;
    OZU_DEBUG(sd_logger(), "Invoking stop_service for BOOTSTRAP_BROADCAST_APP with Service ID - ", theServiceID,
              " and URI as - ", _fileURI);
    theBroadCastFileDownloadInterface->stop_fd_service_no_path(sd_bootstrap_broadcast_app,
                                                               static_cast<std::uint32_t>(theServiceID), _fileURI);
}

void sd_bootstrap_broadcast_download::handleServiceUpdate()
{
    OZU_SCOPE_TRACE(sd_logger(), "handleServiceUpdate");
    const std::int32_t id = getServiceIDForBootStrapBroadCastService();
    if (id == -1) {
        OZU_ERROR(sd_logger(), "handleServiceUpdate() There is no BootConfig service in the new announcement file");
        stopBootStrapFileDownloadBroadcastService();
        // So that the service's return, under the same id, starts the capture again.
        theServiceID = -1;
        return;
    }
    const bool service_changed = isServiceHandleIDforBootStrapBroadcastChanged(id);
    const bool uri_changed = isFileURIforBootStrapBroadcastChanged();
    if (!service_changed && !uri_changed) {
        OZU_DEBUG(sd_logger(), "handleServiceUpdate() The service handle ID did not change");
        return;
    }
    OZU_DEBUG(sd_logger(), "handleServiceUpdate() Invoking stopBootStrapFileDownloadBroadcastService method");
    stopBootStrapFileDownloadBroadcastService();
    OZU_DEBUG(sd_logger(), "handleServiceUpdate() Invoking startBootStrapFileDownloadBroadcastService method");
    startBootStrapFileDownloadBroadcastService();
}

bool sd_bootstrap_broadcast_download::isServiceHandleIDforBootStrapBroadcastChanged(std::int32_t id) const
{
    const bool changed = id != theServiceID;
    OZU_DEBUG(sd_logger(),
              changed ? "isServiceHandleIDforBootStrapBroadcastChanged() There is a change in the service "
                        "handle id"
                      : "isServiceHandleIDforBootStrapBroadcastChanged() The service handle ID did not change");
    return changed;
}

bool sd_bootstrap_broadcast_download::isFileURIforBootStrapBroadcastChanged() const
{
    const bool changed = getBootStrapFileOverBroadCastFileURI() != _fileURI;
    OZU_DEBUG(sd_logger(),
              changed ? "isFileURIforBootStrapBroadcastChanged There is a change in the bootstrap broadcast URI"
                      : "isFileURIforBootStrapBroadcastChanged There is no change in the bootstrap broadcast "
                        "URI");
    return changed;
}

bool sd_bootstrap_broadcast_download::copyBootStrapFile(const std::string& source, const std::string& destination)
{
    OZU_SCOPE_TRACE(sd_logger(), "copyBootStrapFile");
    return ozu_utils::copyFile(source, destination);
}

void sd_bootstrap_broadcast_download::handleBootStrapFileAvailable(const std::string& path)
{
    OZU_SCOPE_TRACE(sd_logger(), "handleBootStrapFileAvailable");
    const auto manager = theSDUpdateManager.lock();
    if (!manager) {
        OZU_ERROR(sd_logger(), "theSDUpdateManager is nil");
        return;
    }
    // Each delivered file gets a copy of its own, which the update manager removes once it has processed it.
    const std::string copy = csw::base::concat(getServiceDiscoveryFolderPath(), copy_prefix, ++_copies, ".txt");
    if (!copyBootStrapFile(path, copy)) {
        OZU_ERROR(sd_logger(), "Bootstrap file not copied to required location,Further processing cannot be done ");
        return;
    }
    manager->postBroadCastDownloadedBootstrapFile(copy);
}

} // namespace ozu

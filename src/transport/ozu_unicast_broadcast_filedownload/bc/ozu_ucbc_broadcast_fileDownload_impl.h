#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_fileDownload_interface.h"

namespace csw::base {
class io_service;
}

namespace ozu {

class ozu_manager_component_interface;
class ozu_ucbc_broadcast_factory_interface;
class ozu_ucbc_broadcast_request_manager;

/// The arguments of one broadcast call on their way to the request manager.
struct ozu_ucbc_bc_request_params
{
    std::string appInstanceId;
    csw::base::shared_ptr<fd_callback_interface> callback;
    std::uint32_t serviceId = 0;
    std::string path;
    std::uint32_t options = 0;
    std::int32_t optIn = 0;
    bool reportProgress = false;
};

/// The broadcast face of the download component: each call goes, on the caller's thread, to the broadcast request
/// manager, which keeps its own locks. Keeps nothing but its references, and changes none after construction.
class ozu_ucbc_broadcast_fileDownload_impl : public ozu_ucbc_broadcast_fileDownload_interface
{
public:
    /// `manager` is not owned and not used. Without `factory` every call is dropped and the filter fails.
    ozu_ucbc_broadcast_fileDownload_impl(ozu_manager_component_interface* manager,
                                         csw::base::shared_ptr<csw::base::io_service> loop,
                                         csw::base::shared_ptr<ozu_ucbc_broadcast_factory_interface> factory);
    ~ozu_ucbc_broadcast_fileDownload_impl() override;

    bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                     csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                     bool monitorOption, bool flagB, const std::string& mountPoint) override;
    void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) override;
    void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                          std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                          const std::string& opaqueData) override;
    void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::string& path) override;
    void get_fd_services(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services) override;
    void setOptInOptOut(const std::string& appInstanceId, std::int32_t option) override;
    bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) override;

    virtual void handleFDRegister(ozu_ucbc_bc_request_params& params);
    virtual void handleFDDeRegister(ozu_ucbc_bc_request_params& params);
    virtual void handleStartService(ozu_ucbc_bc_request_params& params);
    virtual void handleStopService(ozu_ucbc_bc_request_params& params);
    virtual void handleSetOptInOptOut(ozu_ucbc_bc_request_params& params);

private:
    /// The manager, or empty after an ERROR line.
    const csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager>& manager() const;

    csw::base::shared_ptr<csw::base::io_service> _ioService;
    csw::base::shared_ptr<ozu_ucbc_broadcast_factory_interface> _broadcastFactory;
    csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager> theBroadCastRequestManager;
};

} // namespace ozu

#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <set>
#include <string>

namespace ozu {

class bc_dash_callback_interface;
struct ServiceListInfo;

/// DASH streaming as apps reach it, through the socket server's adapter. Each operation forwards to the DASH gateway
/// on the caller's thread; without a gateway it logs, does nothing and answers false.
class ozu_dash_interface
{
public:
    virtual ~ozu_dash_interface() = default;

    /// False when the gateway did not take the app, or there is none.
    virtual bool registerDashService(const std::string& appInstanceId,
                                     const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                                     const std::string& version) = 0;
    virtual void deregisterDashService(const std::string& appInstanceId) = 0;
    virtual bool isR12Supported(const std::string& appInstanceId) = 0;
    virtual void startService(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;
    /// Always with cleanup: the service's stored segments go with its last app.
    virtual void stopService(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;
    virtual void getDashServices(const std::string& appInstanceId,
                                 csw::base::shared_ptr<ServiceListInfo>& services) = 0;
    virtual void setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option) = 0;
    virtual bool setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes) = 0;
};

} // namespace ozu

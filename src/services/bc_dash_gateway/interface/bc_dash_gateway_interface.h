#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <set>
#include <string>

namespace ozu {

class bc_dash_callback_interface;
struct ServiceListInfo;

/// DASH streaming services for apps. Requests run on the caller's thread, under the gateway's lock; an app that the
/// gateway does not know is logged and changes nothing.
class bc_dash_gateway_interface
{
public:
    virtual ~bc_dash_gateway_interface() = default;

    /// The apps registered at a time: four connections' worth of app instances, far more than a device plays to.
    static constexpr std::size_t max_apps = 1024;

    /// A null callback registers nothing; a second registration keeps the first callback and version. `version`
    /// decides whether the app is given Release-12 MPDs. At most `max_apps` apps are registered at a time: one more
    /// is refused, and so is every one from the gateway's stop to its next init. False when the app is not
    /// registered on return.
    virtual bool registerDashService(const std::string& appInstanceId,
                                     const csw::base::shared_ptr<bc_dash_callback_interface>& callback,
                                     const std::string& version) = 0;

    /// Starts the service for the app, within the quota of concurrent services. Apps that start one service share it.
    virtual void startService(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;

    /// The last app's stop ends the service; with `cleanup` its stored segments are deleted then.
    virtual void stopService(const std::string& appInstanceId, const std::int32_t& serviceHandle,
                             const bool& cleanup) = 0;

    /// Sets `services` to the DASH services offered to the app, each MPD named by its URL at the local server.
    virtual void getDashServices(const std::string& appInstanceId,
                                 csw::base::shared_ptr<ServiceListInfo>& services) = 0;

    virtual void setOptInOptOut(const std::string& appInstanceId, const std::int32_t& option) = 0;

    /// The app is then offered only services of these classes. False for an app that is not registered.
    virtual bool setServiceClassFilter(const std::string& appInstanceId, const std::set<std::string>& classes) = 0;

    /// Stops each of the app's services, with cleanup, and forgets the app.
    virtual void deregisterDashService(const std::string& appInstanceId) = 0;

    /// Whether the version that the app registered with supports Release-12 DASH; false for an unknown app.
    virtual bool isR12Supported(const std::string& appInstanceId) = 0;
};

} // namespace ozu

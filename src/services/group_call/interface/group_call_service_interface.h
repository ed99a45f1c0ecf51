#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "foundation/common/csw/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozu {

class GroupCallServiceCallbackInterface;

/// Group-call services for apps. Requests run on the caller's thread under the gateway's lock; the notices of a
/// request reach the app's callback before it returns.
class GroupCallServiceInterface
{
public:
    /// Names no service.
    static constexpr std::uint32_t no_service = 0xFFFFFFFF;
    /// Names no TMGI.
    static constexpr std::uint64_t no_tmgi = 0x7FFFFFFF;

    /// The apps registered at a time: four connections' worth of app instances, far more than a device runs. A
    /// registration tells the app the interface and SAI groups, and starting a service walks the apps.
    static constexpr std::size_t max_apps = 1024;

    virtual ~GroupCallServiceInterface() = default;

    /// False for a null callback. A second registration keeps the first callback. The app hears the last interface
    /// and SAI groups at once. `version` is not used. At most `max_apps` apps are registered at a time: one more is
    /// refused with a line, told nothing, and answered false.
    virtual bool registerGroupCall(const std::string& appInstanceId,
                                   const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                                   const std::string& version) = 0;

    /// Stops the app's services, each with its `serviceStopped`, and forgets the app. Always true.
    virtual bool deregisterGroupCall(const std::string& appInstanceId) = 0;

    /// The app gets the service's handle, then `serviceStarted` or `serviceStalled`. Apps that start one TMGI share
    /// its service. False for an unregistered app or `no_tmgi`.
    virtual bool startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                                       const FrequencyList& frequencies) = 0;

    /// Passes new lists on for a service that the app holds; false, and nothing is asked, otherwise.
    virtual bool updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                        const SaiList& sais, const FrequencyList& frequencies) = 0;

    /// With `no_service` as handle, the TMGI names the service. The last app's stop deactivates it. False for an
    /// unregistered app, `no_tmgi` or an unknown TMGI.
    virtual bool stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                                      std::uint32_t serviceHandle) = 0;
};

} // namespace ozu

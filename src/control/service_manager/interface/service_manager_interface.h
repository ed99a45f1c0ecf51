#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

struct download_service_description_type;
class hysteresis_interface;
struct ServiceListInfo;
struct UserServiceInfo;
class UserServiceInterface;

/// Knows which user services exist, which are started, and on which bearers they are carried. Any thread may call;
/// the work is done on that thread, and listeners may be told before the call returns.
class ServiceManagerInterface
{
public:
    virtual ~ServiceManagerInterface() = default;

    // Wiring, by the middleware manager.

    /// Keeps the filter and calls its `init`. Comes before the service manager's own `init`.
    virtual void setHysteresisModule(csw::base::shared_ptr<hysteresis_interface> hysteresis) = 0;

    /// A provider is never removed.
    virtual void addUserServiceProvider(csw::base::shared_ptr<UserServiceInterface> provider) = 0;

    // Listening through the hysteresis filter. Without one nothing is registered, and the handle is 0.

    virtual std::uint32_t registerListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener) = 0;
    virtual void unregisterListener(std::uint32_t handle) = 0;

    // Listening directly, to every notice. Only these handles can activate a service. Null gives
    // `invalid_listener_handle`.

    virtual std::uint32_t addListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener) = 0;
    virtual void removeListener(std::uint32_t handle) = 0;

    /// Names the listener of consumption reporting, which hears the activation results of every service.
    virtual void setCRHandle(std::uint32_t handle) = 0;

    // Starting and stopping services.

    /// Makes the listener one of the service's requesters; the first activates its bearer. The listener then gets
    /// `activationConfirmation` or `activationFailure`, for a repeated request too. False, and nothing changes, for an
    /// unknown handle or service or when the modem link refuses. Also false when the service has no TMGI in the current
    /// cell's network: it is then reported stalled but stays started, and waits for another cell.
    virtual bool activate(std::uint32_t serviceId, std::uint32_t listenerHandle) = 0;

    /// Removes that requester alone, however often it asked; the service ends with its last. False, and nothing
    /// changes, if it is none. Also false, with the requester removed, while the service is without a bearer.
    virtual bool deactivate(std::uint32_t serviceId, std::uint32_t listenerHandle) = 0;
    /// Whether a listener other than `listenerHandle` requests the service, with or without a bearer: what one
    /// requester's end, or its idle spell, leaves to the others. Costs a look-up and a walk of the service's
    /// requesters.
    virtual bool isRequestedByAnother(std::uint32_t serviceId, std::uint32_t listenerHandle) = 0;

    /// Frees the bearer but leaves the service started, as a radio conflict requires. False if it has no activation.
    virtual bool suspendService(std::uint32_t serviceId) = 0;

    /// Like `activate`, for a service that no announcement describes. The caller makes up its id, above 0xF000.
    virtual bool activateGroupCallService(std::uint32_t serviceId, std::uint64_t tmgi, const SaiList& sais,
                                          const FrequencyList& frequencies, std::uint32_t listenerHandle) = 0;
    virtual bool deactivateGroupCallService(std::uint32_t serviceId) = 0;

    /// How long the modem link waits before it tries the service's bearer again.
    virtual void setTmgiRetryTimer(std::uint32_t serviceId, std::uint32_t seconds) = 0;

    /// Data of the service has arrived over broadcast, so a MooD service need not move to unicast.
    virtual void broadcastDataStarted(std::uint32_t serviceId) = 0;

    // The services. A caller owns the copy of a list that it gets.

    /// The lists as the hysteresis filter shows them; empty without one.
    virtual csw::base::shared_ptr<ServiceListInfo> fetchStreamingServiceListInfo() = 0;
    virtual csw::base::shared_ptr<ServiceListInfo> fetchFdServiceListInfo() = 0;

    /// The lists as they are, each call a copy of the caller's own to change (their MPD records may be shared).
    virtual csw::base::shared_ptr<ServiceListInfo> getStreamingServiceListInfo() = 0;
    virtual csw::base::shared_ptr<ServiceListInfo> getFdServiceListInfo() = 0;

    /// Sets the entry of every MooD service and leaves the others.
    virtual void getMoodServices(std::map<std::uint32_t, UserServiceInfo>& services) = 0;
    /// Appends the ids of the MooD services, ascending: a walk of the streaming list that copies no record.
    virtual void getMoodServiceIds(std::vector<std::uint32_t>& serviceIds) = 0;
    virtual bool isMoodService(std::uint32_t serviceId) = 0;

    // One service, at the cost of a look-up: nothing is copied.

    /// The state of a MooD service of the streaming list; nothing for any other service.
    virtual std::optional<ServiceAvailabilityState> getMoodAvailabilityState(std::uint32_t serviceId) = 0;
    /// The state of a service of the streaming list; nothing for one that it does not hold.
    virtual std::optional<ServiceAvailabilityState> getStreamingAvailabilityState(std::uint32_t serviceId) = 0;
    /// Whether the file-delivery list, as the hysteresis filter shows it, holds the service; false without a filter.
    virtual bool isFdServiceListed(std::uint32_t serviceId) = 0;

    /// False for an unknown service.
    virtual bool getDownloadServiceDescription(std::uint32_t serviceId,
                                               download_service_description_type& description) = 0;

    virtual bool isServiceTmgiActivated(std::uint32_t serviceId) = 0;

    /// 0 when the service has none.
    virtual std::uint64_t getActiveTmgiForService(std::uint32_t serviceId) = 0;

    /// Appends the TMGI that each of the providers' started services has in the current cell's network. They may
    /// repeat.
    virtual void getStartedUserServices(TmgiList& tmgis) = 0;

    // The network.

    /// The middleware manager's verdict after each network state update. `plmnRoamingState` disregards Wi-Fi.
    virtual void roamingNotification(roaming_state roamingState, roaming_state plmnRoamingState, bool wifiConnected,
                                     bool lteConnected, const std::string& cellPLMN) = 0;
    virtual void getPlmnStates(roaming_state& plmnRoamingState, roaming_state& roamingState) = 0;

    virtual bc_coverage_state_enum getBroadcastCoverageState() = 0;
    virtual void getSaiListsData(SaiListsData& areas) = 0;
    /// The same, with the areas of that one service alone in `serviceSaiMap`: what a report of one service needs.
    /// The service manager answers it at a cost that does not grow with the services held; this reads them all.
    virtual void getSaiListsDataOf(std::uint32_t serviceId, SaiListsData& areas)
    {
        getSaiListsData(areas);
        const auto found = areas.serviceSaiMap.find(serviceId);
        std::map<std::uint32_t, SaiList> own;
        if (found != areas.serviceSaiMap.end())
            own.insert(*found);
        areas.serviceSaiMap = std::move(own);
    }

    /// Where broadcast data arrives: the modem's interface, or the loopback interface when eMBMS is switched off.
    virtual void getNetworkInterface(std::string& name, std::uint32_t& index) = 0;

    // Passed on to the modem link.

    /// An application has come, so eMBMS must be enabled if it is not yet.
    virtual void forwardToEmbmsManager() = 0;

    virtual void getPLMNListRequest() = 0;

    /// The answer goes into the next `signalLevelNotification`.
    virtual void getSignalStrength() = 0;

    /// The excess SNRs of the modem's last signal-strength answer; empty before the first.
    virtual std::vector<float> getLastExcessSNRs() = 0;

    virtual void contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                          std::int32_t type) = 0;
};

} // namespace ozu

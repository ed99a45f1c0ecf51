#include "manager/features/hysteresis_nullImplementation.h"

#include "control/service_manager/interface/service_manager_listener_map.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_bcdgw);

} // namespace

/// Holds the filter's listeners itself, so that a notice under way does not depend on the filter's life.
class hysteresis_nullImplementation_ServiceManagerListener : public ServiceManagerListenerInterface
{
public:
    ServiceManagerListenerMap& listeners() { return _listeners; }

    void broadcastCoverageNotification(bc_coverage_state_enum state) override
    {
        OZU_DEBUG(logger, "broadcast Coverage Notification by hysteresis state: ", state);
        for (const auto& [handle, listener] : _listeners.snapshot()) {
            listener->broadcastCoverageNotification(state);
        }
    }

    void roamingNotification(roaming_state state) override
    {
        OZU_DEBUG(logger, "roamingNotification() invoked with state  ", state);
        for (const auto& [handle, listener] : _listeners.snapshot()) {
            OZU_DEBUG(logger, "sending roamingNotification to listener", state);
            listener->roamingNotification(state);
        }
    }

    /// The services named stay named: each kind's listeners look again at those alone.
    void serviceListUpdate(ServiceTypeEnum, service_list_update_state, const named_service_ids& named) override
    {
        OZU_INFO(logger, "service list update notification recieved by hysteresis ");
        OZU_DEBUG(logger, "sending service list update ");
        for (const auto& [handle, listener] : _listeners.snapshot()) {
            listener->serviceListUpdate(ServiceTypeEnum::streaming, service_list_update_state::unspecified, named);
            listener->serviceListUpdate(ServiceTypeEnum::file_delivery, service_list_update_state::unspecified, named);
        }
    }

    void mpdUpdate(mpd_update_enum kind) override
    {
        OZU_INFO(logger, "MPD update notification recieved by hysteresis ");
        OZU_DEBUG(logger, "sending MPD update ");
        for (const auto& [handle, listener] : _listeners.snapshot()) {
            listener->mpdUpdate(kind);
        }
    }

    void stalledNotification(std::uint32_t serviceId, bool stalled, std::uint32_t) override
    {
        OZU_DEBUG(logger, "sending service stalled notification ");
        for (const auto& [handle, listener] : _listeners.snapshot()) {
            OZU_DEBUG(logger, "sending service stalled notification ");
            listener->stalledNotification(serviceId, stalled, stall_reason::bearer_unavailable);
        }
    }

    void signalLevelNotification(const signal_level_map& levels) override
    {
        OZU_DEBUG(logger, "sending signalStrengthUpdate ");
        for (const auto& [handle, listener] : _listeners.snapshot()) {
            listener->signalLevelNotification(levels);
        }
    }

private:
    ServiceManagerListenerMap _listeners{logger};
};

hysteresis_nullImplementation::hysteresis_nullImplementation(
    const csw::base::shared_ptr<ServiceManagerInterface>& serviceManager)
    : _serviceManager(serviceManager),
      _ownListener(csw::base::make_shared<hysteresis_nullImplementation_ServiceManagerListener>())
{
    OZU_INFO(logger, "hysteresis constructor... ");
}

hysteresis_nullImplementation::~hysteresis_nullImplementation()
{
    OZU_DEBUG(logger, "destructor of hystereis ");
    if (const auto serviceManager = _serviceManager.lock(); serviceManager && _ownHandle) {
        serviceManager->removeListener(*_ownHandle);
    }
}

void hysteresis_nullImplementation::init()
{
    OZU_DEBUG(logger, "Initializing Hysteresis Module");
    if (const auto serviceManager = _serviceManager.lock()) {
        _ownHandle = serviceManager->addListener(_ownListener);
    }
}

std::uint32_t
hysteresis_nullImplementation::registerListener(csw::base::shared_ptr<ServiceManagerListenerInterface> listener)
{
    return _ownListener->listeners().add(std::move(listener));
}

void hysteresis_nullImplementation::unregisterListener(std::uint32_t handle)
{
    _ownListener->listeners().remove(handle);
}

csw::base::shared_ptr<ServiceListInfo> hysteresis_nullImplementation::getStreamingServiceGroup()
{
    const auto serviceManager = _serviceManager.lock();
    return serviceManager ? serviceManager->getStreamingServiceListInfo() : nullptr;
}

csw::base::shared_ptr<ServiceListInfo> hysteresis_nullImplementation::getSecondServiceGroup()
{
    const auto serviceManager = _serviceManager.lock();
    return serviceManager ? serviceManager->getFdServiceListInfo() : nullptr;
}

} // namespace ozu

// The lifecycle, the listeners, and what is only passed on.

#include "control/service_manager/service_manager.h"

#include "control/service_manager/interface/hysteresis_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

using csw::base::shared_ptr;

/// Its owner deregisters it before going.
class ServiceManager::ServiceMonitorImpl : public csw::patterns::Observer<sd_notice>
{
public:
    explicit ServiceMonitorImpl(ServiceManager& owner) : _owner(owner) {}

    void update(const sd_notice& notice) override { _owner.handleServiceMonitorUpdate(notice); }

private:
    ServiceManager& _owner;
};

// Connects to nothing yet: init() fetches the modem link and service discovery from the manager.
ServiceManager::ServiceManager(ozu_manager_component_interface* manager, shared_ptr<csw::base::io_service> loop,
                               ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _manager(manager), _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "New Service manager constructor called");
}

// Connects at once and decides the lists, without waiting for init(). As `_manager` is null here,
// a later init() skips its connect and registers no second monitor.
ServiceManager::ServiceManager(shared_ptr<sd_manager_interface> sdManager,
                               shared_ptr<EmbmsManagerInterface> embmsManager, shared_ptr<csw::base::io_service> loop,
                               shared_ptr<hysteresis_interface> hysteresis)
    : OZUComponent(nullptr), _manager(nullptr), _inbox(this, std::move(loop))
{
    connect(std::move(embmsManager), std::move(sdManager));
    if (hysteresis)
        setHysteresisModule(std::move(hysteresis));
    // Taken only after the connecting, so that the lists are decided with the database and the
    // hysteresis module in place.
    const state_lock lock = lockState();
    updateServiceAvailabilityInfo(service_list_update_state::descriptions_changed);
}

ServiceManager::~ServiceManager()
{
    _inbox.close();
    // The order matters: monitoring stops without the mutex held, and the bearers are released
    // before the link is taken away, since deactivating them needs the link.
    stopMonitoringServices();
    releaseBearers();
    disconnectModemLink();
}

void ServiceManager::init()
{
    if (_manager)
        connect(_manager->get_embms(), _manager->get_sd_manager());
    // After a shutdown, a notice that arrives between connect and the clearing of `_shut` is
    // dropped. The full update below decides the lists afresh, so a change of the services is
    // still taken in.
    state_lock lock = lockState();
    _shut = false;
    initSignalStrengthParams();
    updateServiceAvailabilityInfo(service_list_update_state::descriptions_changed);
    // Released first, so that whatever the change of state sets off can take the mutex.
    lock.unlock();
    setStateInitialized();
}

void ServiceManager::shutdown()
{
    // First: a notice of service discovery that waits for the mutex holds the monitors' lock, so the deregistration
    // lets it through, and it must find the manager shut.
    _shut = true;
    stopMonitoringServices();
    state_lock lock = lockState();
    stopSignalMonitoring();
    // The entries, the one timer and its due mark go together, so that none is left to speak for
    // the others after a restart.
    _noDataTimers.clear();
    _noDataTimer.stop();
    _noDataTimerDue.reset();
    lock.unlock();
    setStateShut();
}

void ServiceManager::reset()
{
    // Must precede the reset of `_sdManager`, through which the monitor is deregistered. Queries
    // already under way keep the old database through their own pointer.
    stopMonitoringServices();
    _sdManager.reset();
    _catalog.setDatabase(nullptr);
    disconnectModemLink();
}

/// The link's reports then reach nobody but the holders of its bearers.
void ServiceManager::disconnectModemLink()
{
    // The exchange hands the link to one caller alone, so the callback is deregistered once; a
    // later call, such as the destructor's after reset(), finds null and does nothing.
    if (const auto link = std::atomic_exchange(&_embmsManager, {}))
        link->registerEmbmsManagerCallback(nullptr);
}

/// A bearer reports to the object that activated it, so none may outlast this one.
void ServiceManager::releaseBearers()
{
    const auto link = modemLink();
    // Empties the map before the walk, so a second call finds no bearer to deactivate again. The
    // old map lives until the loop ends.
    for (const auto& [tmgi, activation] : std::exchange(_activationMap, {})) {
        if (link && activation.embmsHandle != 0)
            link->deactivateTmgi(activation.embmsHandle);
    }
}

void ServiceManager::connect(shared_ptr<EmbmsManagerInterface> link, shared_ptr<sd_manager_interface> sd)
{
    if (link)
        link->registerEmbmsManagerCallback(this);
    else
        OZU_ERROR(_logger, "getEmbms Failed inside SErvice Manager :");
    // Published after the callback is registered. A null link is stored too, and users of the link
    // then do nothing.
    std::atomic_store(&_embmsManager, std::move(link));

    _sdManager = std::move(sd);
    if (_sdManager) {
        // The database is set before the monitor is registered, so a notice that comes at once can
        // already be answered from it.
        _catalog.setDatabase(_sdManager->getServiceDescriptionDatabase());
        _serviceMonitorHandle = _sdManager->registerMonitor(csw::base::make_shared<ServiceMonitorImpl>(*this));
    } else {
        OZU_ERROR(_logger, "getSD Failed inside Service Manager:");
    }
}

/// Never under the mutex, which a notice that is under way may be waiting for.
void ServiceManager::stopMonitoringServices()
{
    // Taking the handle out makes a repeated call harmless: shutdown(), reset() and the destructor
    // may each come here, and only the first deregisters.
    if (const auto handle = std::exchange(_serviceMonitorHandle, std::nullopt))
        _sdManager->deregisterMonitor(*handle);
}

void ServiceManager::handleServiceMonitorUpdate(const sd_notice& notice)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("service monitor update"))
        return;
    // A notice that names its services costs a new decision for those alone; one without names has
    // the whole lists decided again.
    const auto decideAgain = [&] {
        if (notice.names_services())
            return updateServiceAvailabilityOf(*notice.services, service_list_update_state::descriptions_changed);
        updateServiceAvailabilityInfo(service_list_update_state::descriptions_changed);
    };
    switch (notice.type) {
    case MONITOR_SERVICE_UPDATE:
        OZU_DEBUG(_logger, "ServiceMonitorImpl: Got service update.");
        return decideAgain();
    case MONITOR_ADP_UPDATE:
        OZU_DEBUG(_logger, "ServiceMonitorImpl: Got ADP update.");
        return decideAgain();
    // A changed MPD leaves the lists as they are. The listeners are told, and the two cases differ
    // in the origin they pass on.
    case MONITOR_MPD_CHANGED_IN_SA:
        OZU_DEBUG(_logger, "ServiceMonitorImpl: MPD changed in SA.");
        return tellListeners(&Listener::mpdUpdate, mpd_update_enum::announcement);
    case MONITOR_MPD_CHANGED_IN_INBAND:
        OZU_DEBUG(_logger, "ServiceMonitorImpl: MPD changed in inband.");
        return tellListeners(&Listener::mpdUpdate, mpd_update_enum::inband);
    // A schedule update neither changes the lists nor reaches the listeners from here.
    case MONITOR_SCHEDULE_UPDATE:
        return;
    }
}

/// What the modem, service discovery or the middleware manager's network reports between shutdown and reset reaches
/// no list, listener or timer. Under the mutex.
bool ServiceManager::droppedWhenShut(const char* notice) const
{
    if (_shut)
        OZU_INFO(_logger, "Service manager is shut: dropping the ", notice);
    return _shut;
}

ServiceManager::state_lock ServiceManager::lockState()
{
    // Logged before the wait, so the line appears even while another thread holds the mutex. The
    // lock is returned by value: a caller that does not keep it releases the mutex at once.
    OZU_DEBUG(_logger, "acquiring lock in service manager");
    return state_lock(_serviceManagerMutex);
}

bool ServiceManager::isRelease11() const
{
    const auto link = modemLink();
    // Reads as false without a link, and as long as the link has not received an SAI notification.
    return link && link->getSaiNotificationReceived();
}

bool ServiceManager::startTimer(numbered_timer& timer, std::chrono::milliseconds delay,
                                void (ServiceManager::*expiry)(std::uint64_t))
{
    // Each start takes a new number, given to the expiry and kept in `timer.id`, so a late expiry
    // can be told from the current one: after a restart under number 8, one that carries 7 no
    // longer matches. A failed start uses up its number and leaves the id at 0.
    const bool started = timer.timer.start(_inbox, delay, expiry, ++_lastTimerId);
    timer.id = started ? _lastTimerId : 0;
    return started;
}

void ServiceManager::setHysteresisModule(shared_ptr<hysteresis_interface> hysteresis)
{
    // Null takes the module away; registerListener then returns 0 and unregisterListener does
    // nothing.
    _hysteresis = std::move(hysteresis);
    if (_hysteresis)
        _hysteresis->init();
}

void ServiceManager::addUserServiceProvider(shared_ptr<UserServiceInterface> provider)
{
    const state_lock lock = lockState();
    _userServiceProviders.push_back(std::move(provider));
}

std::uint32_t ServiceManager::registerListener(shared_ptr<Listener> listener)
{
    return _hysteresis ? _hysteresis->registerListener(std::move(listener)) : 0;
}

void ServiceManager::unregisterListener(std::uint32_t handle)
{
    if (_hysteresis)
        _hysteresis->unregisterListener(handle);
}

std::uint32_t ServiceManager::addListener(shared_ptr<Listener> listener)
{
    // These handles come from the manager's own map, those of registerListener from the hysteresis
    // module. Each must go back to the side that gave it.
    return _listenerMap.add(std::move(listener));
}

void ServiceManager::removeListener(std::uint32_t handle)
{
    _listenerMap.remove(handle);
}

void ServiceManager::setCRHandle(std::uint32_t handle)
{
    _crHandle = handle;
    OZU_DEBUG(_logger, "updating CR handle to ", handle);
}

bool ServiceManager::getDownloadServiceDescription(std::uint32_t serviceId, service_description& description)
{
    // Asked without a message, as the error is logged below. `description` is written on success
    // alone, so a failed call leaves the caller's value as it was.
    auto found = _catalog.describe(serviceId);
    if (!found) {
        OZU_ERROR(_logger, "Failed to find service description from service discovery for svc_id ", serviceId);
        return false;
    }
    description = std::move(*found);
    return true;
}

void ServiceManager::getNetworkInterface(std::string& name, std::uint32_t& index)
{
    // On loopback the parameters name the interface, otherwise the modem link does. With neither,
    // `name` and `index` keep what the caller put in them, so they should be initialised before
    // the call.
    if (isLoopback()) {
        name = _paramsManager->getinterfaceName();
        index = _paramsManager->getifIndex();
        OZU_DEBUG(_logger, "SM: loopback Interface selected with ifIndex ", index, " ", name);
    } else if (const auto link = modemLink()) {
        link->getNetworkInterface(name, index);
        OZU_DEBUG(_logger, "SM: eMBMS Interface selected with ifIndex ", index);
    }
}

void ServiceManager::forwardToEmbmsManager()
{
    // The local pointer keeps the link alive through the call even if reset() drops it meanwhile.
    // Without a link the request is let go without a log line, as in the two methods that follow.
    if (const auto link = modemLink())
        link->postEMBMSEnableRequest();
}

void ServiceManager::getPLMNListRequest()
{
    if (const auto link = modemLink())
        link->getPLMNListRequest();
}

void ServiceManager::contentDescriptionUpdate(std::uint64_t tmgi, const ContentDescriptionParameters& parameters,
                                              std::int32_t type)
{
    if (const auto link = modemLink())
        link->contentDescriptionUpdate(tmgi, parameters, type);
}

void ServiceManager::interfaceUpdate(const std::string& name, std::uint32_t index)
{
    // Taken before the check, which has to run under the mutex, and held until the listeners have
    // been told.
    const state_lock lock = lockState();
    if (droppedWhenShut("interface update"))
        return;
    OZU_DEBUG(_logger, " Service manager received interfaceUpdate from embms manager");
    OZU_DEBUG(_logger, " networkInterfaceName = ", name, " networkInterfaceIndex = ", index);
    tellListeners(&Listener::interfaceUpdate, name, index);
}

void ServiceManager::activeLogPacketIDsListUpdate(const std::vector<std::int32_t>&)
{
    OZU_DEBUG(_logger, "activeLogPacketIDsListUpdate: ignoring silently ");
}

} // namespace ozu

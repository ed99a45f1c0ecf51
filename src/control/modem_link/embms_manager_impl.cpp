/*
 * Takes the link to the modem's service through its life and holds the helpers that its other
 * operations share. `init` fetches the service manager, while the modem's service is fetched only
 * when `registerCallback` is called, which `enable` does on first use. `shutdown` works in a fixed
 * order: it marks the link shut, disables the service, stops the timers and only then changes the
 * component's state. The timer helpers pair each start with an id, by which an expiry handler
 * tells whether it still counts.
 */
#include "control/modem_link/embms_manager_impl.h"

#include "control/modem_link/interface/embms_service_factory_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <utility>

namespace ozu {

// `_inbox` is the last member declared, so the others already exist when it receives `this`, and
// it is destroyed before them.
EmbmsManagerImpl::EmbmsManagerImpl(ozu_manager_component_interface* manager,
                                   csw::base::shared_ptr<csw::base::io_service> loop,
                                   ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _ozuManager(manager), _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "New embms manager constructor called");
}

EmbmsManagerImpl::~EmbmsManagerImpl()
{
    // Closed while the members still exist, as the posted handlers and timer expiries run on this
    // object.
    _inbox.close();
    OZU_INFO(_logger, "embms manager destructor called");
}

void EmbmsManagerImpl::init()
{
    const auto service_manager = _ozuManager->getServiceManagerInterface();
    if (!service_manager)
        OZU_ERROR(_logger, "Failed to get the service manager interface");
    std::atomic_store(&_serviceManager, service_manager);
    setStateInitialized();
}

void EmbmsManagerImpl::start(const corruption_set&)
{
    setStateStarted();
}

void EmbmsManagerImpl::shutdown()
{
    OZU_DEBUG(_logger, "Shutdown called for Embms Manager");
    {
        // Before the disable: an enable request that finds the link shut from here on sends nothing, and one on its
        // way to the modem meanwhile disables the service again after itself. An activation that the disabled service
        // would not take, such as a bearer's retry, is no longer sent.
        const state_lock lock(_stateMutex);
        _shut = true;
        _embmsState = EMBMS_DISABLED;
    }
    if (const auto service = modem()) {
        OZU_DEBUG(_logger, "Disabling embms service");
        sendDisableRequest(*service);
    } else {
        OZU_ERROR(_logger, "embms service is not initialized!!! Not calling disable.");
    }
    {
        // The lock is taken anew because the disable request ran without it. With `_shut` already
        // set, a handler that ran in between cannot have armed the enable or stop timer again
        // after it.
        const state_lock lock(_stateMutex);
        _radioTimer.stop();
        stopEnableTimer();
        stopStopTimer();
        // Nothing that the bearers or the network list wait for can come now. The records stay until their handles
        // are deactivated.
        stopTimer(_requestPlmnTimer);
        for (auto& [tmgi, info] : _tmgiInfoMap)
            info._timer.stop();
    }
    // Until this call `isStarted` can still pass, which is why handlers test `_shut` again under
    // the lock.
    setStateShut();
}

void EmbmsManagerImpl::reset()
{
    OZU_DEBUG(_logger, "reset called for Embms Manager");
    // Only the service manager is let go; the modem's service and `_callbackRegistered` keep their
    // values.
    std::atomic_store(&_serviceManager, {});
}

void EmbmsManagerImpl::registerCallback()
{
    const auto type = static_cast<std::int32_t>(_paramsManager->geteMBMSServiceType());
    const auto factory = _ozuManager->getEmbmsServiceFactoryInterface();
    // Without a factory the stored service is null. `checkVersionCompatibility` then returns
    // false, and `enable` fails the component with `incompatible_version_failure`, unless the link
    // is shut.
    const auto service = factory ? factory->get_embms_service_interface(type) : nullptr;
    std::atomic_store(&_embmsServiceInterface, service);
    // Only now: a time request may be registering on another thread, and `enable` must then find the service, or
    // register once more, which does no harm.
    _callbackRegistered = true;
    if (!service)
        return;

    OZU_ERROR(_logger, "registerCallback called");
    const auto self = _ozuManager->get_embms();
    if (!self) {
        OZU_ERROR(_logger, "myEMBMSManagerSharedPtr is NULL");
        return;
    }
    OZU_DEBUG(_logger, "myEMBMSManagerSharedPtr is NOT NULL");
    // The aliasing constructor shares ownership with `self` but points at this object's callback
    // base, so a copy of the pointer keeps the whole manager alive.
    service->registerCallback(csw::base::shared_ptr<EmbmsServiceCallbackInterface>(self, this));
}

void EmbmsManagerImpl::registerEmbmsManagerCallback(EmbmsManagerCallbackInterface* callback)
{
    // The pointer is not owned, so the listener must live as long as it is registered. After null,
    // `report` calls nobody.
    _embmsManagerCallback = callback;
}

void EmbmsManagerImpl::registerLogPacketListener(EmbmsManagerCallbackInterface* listener)
{
    _logPacketListener = listener;
}

void EmbmsManagerImpl::registerTimeCallback(EmbmsTimeCallbackInterface* callback)
{
    _embmsTimeCallback = callback;
}

std::uint32_t
EmbmsManagerImpl::attachCellPlmnObserver(csw::base::shared_ptr<csw::patterns::Observer<std::string>> observer)
{
    return _cellPlmnSubject.attach(std::move(observer));
}

bc_coverage_state_enum EmbmsManagerImpl::getBroadcastCoverageState() const
{
    const state_lock lock(_stateMutex);
    return _broadcastCoverageState;
}

TmgiList EmbmsManagerImpl::getAvailableTmgiList() const
{
    const state_lock lock(_stateMutex);
    return _availableTmgiList;
}

std::string EmbmsManagerImpl::getCellGlobalId() const
{
    const state_lock lock(_stateMutex);
    return _cellGlobalId;
}

// One lock covers both values, so the name and index come from the same enable response. Before
// the first one they are empty and 0.
void EmbmsManagerImpl::getNetworkInterface(std::string& name, std::uint32_t& index) const
{
    const state_lock lock(_stateMutex);
    name = _interfaceName;
    index = _interfaceIndex;
}

bool EmbmsManagerImpl::isStarted() const
{
    if (getState() == COMPONENT_STARTED)
        return true;
    OZU_ERROR(_logger, "ignoring the callback as embms_manager is not in STARTED state");
    return false;
}

bool EmbmsManagerImpl::isShutBeforeReport() const
{
    const state_lock lock(_stateMutex);
    return isShutSinceStarted();
}

bool EmbmsManagerImpl::logIfRefused(csw::base::time_spec when, embms_request_type type, std::int32_t result)
{
    if (result == EMBMS_SUCCESS)
        return false;
    // `sendEnableRequest` and `sendDisableRequest` pass the time of their request event, so both
    // events carry the same time.
    log_event(EMBMSSyncErrorLogEvent(when, type, result));
    return true;
}

bool EmbmsManagerImpl::startTimer(link_timer& timer, std::chrono::seconds delay,
                                  void (EmbmsManagerImpl::*expiry)(std::uint64_t))
{
    // The number is new at each start, even a failed one. If a restart moves a timer from id 7 to
    // 8, an expiry 7 already waiting for the lock fails `isCurrent` and cannot cut the new period
    // short.
    timer.id = ++_lastTimerId;
    timer.pending = timer.timer.start(_inbox, delay, expiry, timer.id);
    return timer.pending;
}

bool EmbmsManagerImpl::stopTimer(link_timer& timer)
{
    timer.timer.stop();
    // The id stays, as clearing `pending` is enough to reject a late expiry. Stopping an idle
    // timer returns false.
    return std::exchange(timer.pending, false);
}

bool EmbmsManagerImpl::armsNoTimerWhenShut(const char* timer) const
{
    if (_shut)
        OZU_DEBUG(_logger, "embms manager is shut down: not scheduling the ", timer);
    return _shut;
}

bool EmbmsManagerImpl::isShutSinceStarted() const
{
    if (_shut)
        OZU_ERROR(_logger, "ignoring the callback as embms_manager is not in STARTED state");
    return _shut;
}

bool EmbmsManagerImpl::isCurrent(const link_timer& timer, std::uint64_t id) const
{
    // `pending` rejects the expiry of a stopped timer, the id that of a restarted one. Neither is
    // changed here: `handleEnableTimer` clears `pending` itself, while `handleStopTimer` leaves it
    // set.
    if (timer.pending && timer.id == id)
        return true;
    OZU_ERROR(_logger, "Timer id: ", id, " unknown. No action taken");
    return false;
}

} // namespace ozu

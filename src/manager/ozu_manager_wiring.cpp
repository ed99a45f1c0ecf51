// Each connection is made through an interface, and skipped where the component lacks it.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/platform_services/http_client_manager_nullObject.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "control/service_manager/interface/user_service_interface.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/component/component_communication_interface.h"
#include "manager/features/ozu_feature_factory.h"
#include "manager/interface/announcement_capture_interface.h"
#include "manager/mountpoint_notification_handler.h"
#include "manager/ozu_manager.h"
#include "manager/roaming/ozu_manager_unicastRequestOption_observer.h"
#include "manager/roaming/ozu_state_monitor_impl.h"
#include "manager/roaming/state_notifiers.h"
#include "services/file_delivery/manager/fdm_factory_impl.h"
#include "services/file_delivery/store/fd_file_store.h"

#include <memory>

namespace ozu {
namespace {

using text_observer = csw::patterns::Observer<std::string>;

// Shared by wireServiceManager and wireAuxiliaryObjects, so the text alone does not tell which of
// the two found no service manager.
constexpr char no_service_manager[] = "[NIL_POINTER] createOZUComponents() myServiceManager pointer is nil";

} // namespace

/// What the constructors of later components may rely on.
void ozu_manager::wireCreatedComponent(OZUComponentListEnum id)
{
    // Time is published as a process-wide instance because users such as the state monitor call
    // CoordinatedTimeService::now() statically and hold no pointer to the component. An id without
    // a branch here needs no wiring at this stage.
    if (id == COORDINATED_TIME_COMPONENT)
        CoordinatedTimeService::setInstance(getCoordinatedTimeService());
    else if (id == SERVICE_MANAGER_COMPONENT)
        wireServiceManager();
    else if (id == HTTP_CLIENT_COMPONENT)
        createHttpClients();
    else if (id == FD_FILE_STORE_COMPONENT && get_fd_file_store())
        get_fd_file_store()->set_storage_manager_source([this] {
            // The factory is looked up each time the file store asks, not when the callback is
            // installed, so it may be created after the store. Until then the callback yields
            // nullptr, which the store has to expect. The callback captures this manager by plain
            // pointer, so it must not be called after the manager is gone.
            const auto factory = componentAs<fdm_factory_impl>(FD_FDM_FACTORY_COMPONENT);
            return factory ? factory->storage() : nullptr;
        });
}

// Runs once the service manager component exists. Without its interface neither the hysteresis
// module nor the cell observer is set up, and the error is only logged, so start-up goes on.
void ozu_manager::wireServiceManager()
{
    const auto service_manager = getServiceManagerInterface();
    if (!service_manager) {
        OZU_ERROR(_logger, no_service_manager);
        return;
    }
    // The module is built from the service manager and then handed back to it, so this order is
    // fixed. The member keeps the manager's own reference to the same module.
    _hysteresis = ozu_feature_factory::create_hysteresis(service_manager, loopAt(SERVICE_MANAGER_IOS));
    service_manager->setHysteresisModule(_hysteresis);

    const auto modem_link = get_embms();
    // The same component is asked for a second interface, that of a string observer, through which
    // it hears cell PLMN strings. It is attached only if both ends exist.
    const auto cell_observer = componentAs<text_observer>(SERVICE_MANAGER_COMPONENT);
    if (modem_link && cell_observer)
        modem_link->attachCellPlmnObserver(cell_observer);
}

void ozu_manager::createHttpClients()
{
    // The member stays null if the component is absent or lacks the interface. The null object
    // below is created in either case, on the same loop, and takes the notification callback as a
    // raw pointer, so ownership of the callback stays with this manager.
    _httpClientManager = componentAs<http_client_manager>(HTTP_CLIENT_COMPONENT);
    _httpClientNullObject =
        std::make_shared<http_client_manager_nullObject>(loopAt(HTTP_CLIENT_IOS), _componentNotificationCallback.get());
}

void ozu_manager::registerMountPointObservers()
{
    // The three lookups are independent: a missing component is passed over and the others still
    // register. All are seen as plain string observers, so the handler needs to know nothing about
    // the components behind them.
    if (const auto gateway = componentAs<text_observer>(FD_GATEWAY_COMPONENT)) {
        OZU_DEBUG(_logger, "FD gateway registered for updtae mount point");
        _mountPointHandler->registerForMountPointUpdate(gateway);
    }
    if (const auto flute_client = componentAs<text_observer>(FLUTE_CLIENT_COMPONENT)) {
        OZU_DEBUG(_logger, "FDC service manager registered for updtae mount point");
        _mountPointHandler->registerForMountPointUpdate(flute_client);
    }
    if (const auto update_manager = componentAs<text_observer>(SD_UPDATE_MANAGER_COMPONENT))
        _mountPointHandler->registerForMountPointUpdate(update_manager);
}

/// Reception reporting and file repair tell service discovery as a service's last pending work ends, so that an
/// expired service kept for that work goes then. The notice holds service discovery weakly: one told after it has gone
/// reaches nobody, and one after its stop is dropped there.
void ozu_manager::wirePendingActivityNotices()
{
    // Service discovery must already exist here. A weak pointer made from null stays empty, and
    // every later notice would then end at the failed lock().
    const std::weak_ptr<sd_manager_interface> discovery = get_sd_manager();
    const auto tell = [discovery](std::uint32_t service) {
        if (const auto manager = discovery.lock())
            manager->pendingActivityEnded(service);
    };
    // Each interface receives its own copy of the listener, and the copy holds only the weak
    // pointer, not this manager. Either component may be absent without affecting the other.
    for (const auto& component :
         {getReceptionReportingCommunicationInterface(), getFileRepairCommunicationInterface()}) {
        if (component)
            component->setPendingActivityEndedListener(tell);
    }
}

void ozu_manager::setKordiLoggerInLogEvents()
{
    const auto binary_logger = componentAs<csw::logging::binary_logger_iface>(KORDI_LOGGER_COMPONENT);
    if (!binary_logger) {
        OZU_DEBUG(_logger, "kordi_logger instance not found");
        return;
    }
    // The log events singleton gets a raw pointer and no share in ownership, so the logger
    // component has to outlive the events written through it.
    csw::logging::log_events::get_instance()->set_binary_logger(binary_logger.get());
    OZU_DEBUG(_logger, "kordi_logger instance set in log_events");
}

// Must run before wireAuxiliaryObjects, which uses these pointers without checking them. The state
// monitor and the unicast observer are both given a reference to this manager.
void ozu_manager::createAuxiliaryObjects()
{
    _coverageNotifier = std::make_shared<ozu_manager_broadcastcoverage_state_notificationHandler>();
    _roamingNotifier = std::make_shared<ozu_manager_roamingstate_notificationHandler>();
    _stateMonitor = std::make_shared<ozu_state_monitor_impl>(*this);
    _serviceManagerListener = std::make_shared<ozu_manager_servicemanagerlistener>();
    _unicastRequestOptionObserver =
        std::make_shared<ozu_manager_unicastRequestOption_observer>(*this, loopAt(OZU_MANAGER_IOS));
}

void ozu_manager::wireAuxiliaryObjects()
{
    // From here on the chain is connected back to front: the listener is tied to the two
    // notifiers, the notifiers to the state monitor, and the state monitor to the observers of its
    // decisions.
    _serviceManagerListener->setBroadCastCoverageStateNotificationHandler(_coverageNotifier);
    _serviceManagerListener->setRoamingStateNotificationHandler(_roamingNotifier);
    if (const auto modem_link = get_embms())
        modem_link->attachCellPlmnObserver(_stateMonitor);
    _coverageNotifier->registerMonitor(_stateMonitor);
    _roamingNotifier->registerMonitor(_stateMonitor);

    // The update manager component supplies the observers for both the capture option and the
    // recapture time. If it lacks the interface, the state monitor still takes its decisions, but
    // they are not passed on to it.
    if (const auto capture = componentAs<announcement_capture_interface>(SD_UPDATE_MANAGER_COMPONENT)) {
        _stateMonitor->registerAnnouncementFileCaptureAvailabilityNotificationMonitor(
            capture->getAnnouncementFileCaptureOptionObserver());
        _stateMonitor->registerReCaptureAnnouncementFileNotificaitonMointor(
            capture->getRecaptureAnnouncementFileTriggerObserver());
    }
    // This closes a loop: the option decided by the state monitor returns to this manager as a
    // call on the manager's own loop.
    _stateMonitor->registerUnicastEnableNotificationMonitor(_unicastRequestOptionObserver);

    // The listener is registered last, so a coverage or roaming report that arrives at once finds
    // the chain behind it complete.
    if (const auto service_manager = getServiceManagerInterface())
        service_manager->registerListener(_serviceManagerListener);
    else
        OZU_ERROR(_logger, no_service_manager);
}

void ozu_manager::registerUserServiceProvidersInServiceManager()
{
    OZU_DEBUG(_logger, "registerUserServiceProvidersInServiceManager() invoked ");
    if (const auto service_manager = getServiceManagerInterface()) {
        // The two names serve only the error log; the component id alone selects the provider.
        registerUserServiceProvider(*service_manager, DASH_GATEWAY_COMPONENT, "myBCDashGateway",
                                    "myBCDGWUserServiceInterface");
        registerUserServiceProvider(*service_manager, FD_GATEWAY_COMPONENT, "myFDGateway",
                                    "myFDGWUserServiceInterface");
    } else {
        OZU_ERROR(_logger, "registerUserServiceProvidersInServiceManager() myServiceManager is nil ");
    }
    OZU_DEBUG(_logger, "registerUserServiceProvidersInServiceManager() leaving ");
}

void ozu_manager::registerUserServiceProvider(ServiceManagerInterface& serviceManager, OZUComponentListEnum id,
                                              const char* gatewayName, const char* providerName)
{
    // The second lookup tells two failures apart. If the FD gateway exists but does not offer
    // UserServiceInterface, the log names myFDGWUserServiceInterface; if the component itself is
    // absent, it names myFDGateway. One failed provider does not keep the other from being added.
    if (const auto provider = componentAs<UserServiceInterface>(id))
        serviceManager.addUserServiceProvider(provider);
    else
        OZU_ERROR(_logger, "registerUserServiceProvidersInServiceManager() ",
                  getGivenOZUComponent(id) ? providerName : gatewayName, " is nil ");
}

} // namespace ozu

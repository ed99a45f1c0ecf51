// Registration, coverage and roaming.

#include "services/network_gateway/network_gateway.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {
namespace {

// Serves the log line only; a value other than the two named states gives "UNKNOWN" and is still
// passed on to the apps as it came.
const char* coverage_text(std::uint32_t state)
{
    switch (state) {
    case IN_COVERAGE:
        return "IN_COVERAGE";
    case OUT_OF_COVERAGE:
        return "OUT_OF_COVERAGE";
    default:
        return "UNKNOWN";
    }
}

} // namespace

// Repeats are not filtered here, unlike roaming: each report goes on to the gateway. The call runs
// inside the gate, which `detach` closes, so `_gateway` is not touched once the gateway may be
// gone.
void network_gateway_ServiceManagerListener::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    _entrance.pass([&] { _gateway->broadcastCoverageNotification(state); });
}

// Reports of A, A, B reach the gateway as A, B. Since the last state starts as
// `UNKNOWN_NETWORK_STATE`, a first report of that same state is dropped too.
void network_gateway_ServiceManagerListener::roamingNotification(roaming_state state)
{
    static const auto* const logger = csw::logging::get_logger(log_tag::ozu_netgw);
    OZU_DEBUG(logger, "roamingNotification() Invoked with ", state);
    if (state == _last_roaming_state) {
        OZU_DEBUG(logger, "roamingNotification() There is no change in the Roaming State ");
        return;
    }
    _last_roaming_state = state;
    OZU_DEBUG(logger, "roamingNotification() There is a change in the Roaming State ");
    _entrance.pass([&] { _gateway->roamingStateNotification(state); });
}

// The listener gets `this` before the gateway is fully built. That works because it only stores
// the pointer, and the service manager first learns of the listener in `init`.
network_gateway::network_gateway(ozu_manager_component_interface* manager,
                                 csw::base::shared_ptr<csw::base::io_service> loop,
                                 ComponentNotificationCallbackInterface* reports)
    : OZUComponent(reports),
      _logger(csw::logging::get_logger(log_tag::ozu_netgw)),
      _listener(std::make_shared<network_gateway_ServiceManagerListener>(this)),
      _manager(manager),
      _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "network_gateway constructor... ");
}

// The ways in are shut in turn: the inbox, then the listener, then the timers. Only an expiry that
// has already begun can still enter after that, and it needs `_gateway_lock`.
network_gateway::~network_gateway()
{
    _inbox.close();
    _listener->detach();
    // An expiry under way then finds nothing pending and no app. The records go outside the locks, since each timer
    // waits for an expiry of its own that is still running.
    stop_all_timers();
    app_map records;
    {
        const csw::base::scope_lock lock(_gateway_lock);
        const csw::base::scope_lock map_lock(_app_map_lock);
        records.swap(_app_id_map);
    }
    records.clear();
    OZU_ERROR(_logger, "network_gateway destructor... ");
}

// Lets enables through again, then connects to the service manager. Without one the gateway still
// counts as initialized: apps can register, but no listener is registered, and signal polls have
// nobody to ask.
void network_gateway::init()
{
    {
        const csw::base::scope_lock lock(_gateway_lock);
        _stopped = false;
    }
    _service_manager = _manager->getServiceManagerInterface();
    if (_service_manager) {
        _listener_handle = _service_manager->registerListener(_listener);
        _listener_registered = true;
    } else {
        OZU_ERROR(_logger, "getServiceManager Failed inside network_gateway");
    }
    read_signal_settings();
    setStateInitialized(corruptionDetectionEnum::none);
}

// The gateway reports itself idle from the outset. A first app may turn that to active in
// `network_service_register`, and the last one to leave turns it back to idle.
void network_gateway::start(const corruption_set& /*corruptions*/)
{
    setStateStarted();
    sendIdleNotification();
}

void network_gateway::shutdown()
{
    // Detaching comes first: it waits for a notice already on its way in, and later ones stop at
    // the gate even while the listener is still registered.
    _listener->detach();
    if (_service_manager && _listener_registered)
        _service_manager->unregisterListener(_listener_handle);
    // Cleared so that a second shutdown does not unregister the same handle again.
    _listener_registered = false;
    {
        // An enable that comes after this arms nothing.
        const csw::base::scope_lock lock(_gateway_lock);
        _stopped = true;
        stop_all_timers();
    }
    setStateShut();
}

// Run `shutdown` before this: the listener is unregistered through `_service_manager`, which is
// dropped here, and this method does not unregister it.
void network_gateway::reset()
{
    // The apps of this life go with it, so that none of them is counted, told or taken for a monitor in the next. The
    // records go outside the locks, since each timer waits for an expiry of its own that is still running.
    app_map records;
    {
        const csw::base::scope_lock lock(_gateway_lock);
        _service_manager.reset();
        stop_all_timers();
        _signal_level_apps.clear();
        const csw::base::scope_lock map_lock(_app_map_lock);
        records.swap(_app_id_map);
    }
    records.clear();
}

// Adds the app, then brings it up to date with the states known so far. The lock stays held across
// both steps, and the helpers take it again on the same thread, so `_gateway_lock` must allow
// nested locking.
bool network_gateway::network_service_register(const std::string& app_id,
                                               const csw::base::shared_ptr<network_callback_interface>& callback)
{
    OZU_DEBUG(_logger, "network_service_register: app:", app_id);
    if (!callback) {
        OZU_DEBUG(_logger, "call back is null, not registering this app:", app_id);
        return false;
    }
    OZU_DEBUG(_logger, "register network service with network gateway : ", app_id);

    // The known states are read and sent under the lock, so that a newer report cannot be overtaken.
    const csw::base::scope_lock lock(_gateway_lock);
    const std::size_t before = app_count();
    // The bound stops new names only. With 1024 apps registered, a new app is refused, while one
    // of the 1024 may register again and simply keeps its record.
    if (before >= max_apps && !find_app_quietly(app_id)) {
        OZU_ERROR(_logger, "registration of app ", csw::logging::excerpt(app_id),
                  " refused: the network gateway holds its bound of ", max_apps, " apps");
        return false;
    }
    add_app_to_map(app_id, callback);
    // Only the step from no app to one counts, and only if the parameter asks for it. A repeated
    // registration of a lone app starts with a count of 1 and sends nothing.
    if (before == 0 && app_count() == 1 && OzuParamsManager::getInstance()->getBootstrapOnGroupCallRegistration()) {
        OZU_DEBUG(_logger, "send active notification from NETGW ");
        sendActiveNotification();
    }
    // The new app alone hears the known coverage: another app's registration changes nothing for the others, and
    // costs them no notice.
    if (_current_coverage_state != no_coverage_state)
        tell_coverage_to(app_id, _current_coverage_state);
    // An unknown roaming state is not sent to the app, but the app is registered all the same,
    // hence true. It hears the state when a report arrives.
    if (theCurrentRoamingState == UNKNOWN_NETWORK_STATE) {
        OZU_ERROR(_logger, "network_service_register() theCurrentRoamingState is UNKNOWN_NETWORK_STATE ");
        return true;
    }
    OZU_DEBUG(_logger, "network_service_register() sending Roaming State Notification to app ", app_id);
    callback->roamingStateNotification(app_id, theCurrentRoamingState);
    return true;
}

// Undoes a registration. For an unknown app the helpers log the miss, the count stays as it was,
// and no idle notification goes out.
void network_gateway::network_service_deregister(const std::string& app_id)
{
    OZU_DEBUG(_logger, "network_service_deregister: app:", app_id);
    csw::base::shared_ptr<app_params> removed;
    {
        const csw::base::scope_lock lock(_gateway_lock);
        // Must precede the removal, because it finds the app's record, and so its timer, through
        // the map.
        disable_signal_level_monitoring(app_id);
        const auto before = app_count();
        removed = remove_app_from_map(app_id);
        const auto after = app_count();
        // Comparing both counts catches only a real removal of the last app; a count of 0 alone
        // would also match a deregistration when nobody was registered.
        if (before == 1 && after == 0) {
            sendIdleNotification();
            OZU_DEBUG(_logger, "send idle notification from NETGW ", after);
        }
    }
    // Released here, since its timer waits for an expiry under way, which takes the lock.
    removed.reset();
}

// An existing record is left untouched, with its callback, period and timer; false then tells that
// nothing was added.
bool network_gateway::add_app_to_map(const std::string& app_id,
                                     const csw::base::shared_ptr<network_callback_interface>& callback)
{
    const csw::base::scope_lock lock(_gateway_lock);
    const csw::base::scope_lock map_lock(_app_map_lock);
    const bool added = _app_id_map.count(app_id) == 0;
    if (added) {
        auto record = std::make_shared<app_params>();
        record->callback = callback;
        record->app_id = app_id;
        OZU_DEBUG(_logger, "Network gateway: Adding app_id to the map : ", app_id);
        _app_id_map.emplace(app_id, std::move(record));
    } else {
        OZU_ERROR(_logger, "Error ! app instance id already exist in the map");
    }
    OZU_DEBUG(_logger, "Size of app_id map : ", _app_id_map.size());
    return added;
}

// Moves the record out of the map instead of destroying it under the locks. Gives an empty pointer
// when the app is unknown.
csw::base::shared_ptr<app_params> network_gateway::remove_app_from_map(const std::string& app_id)
{
    const csw::base::scope_lock lock(_gateway_lock);
    const csw::base::scope_lock map_lock(_app_map_lock);
    csw::base::shared_ptr<app_params> removed;
    if (const auto found = _app_id_map.find(app_id); found != _app_id_map.end()) {
        removed = std::move(found->second);
        _app_id_map.erase(found);
    } else {
        OZU_ERROR(_logger, "Error ! app Instance id does not exist in the MAP");
    }
    OZU_DEBUG(_logger, "Size of app_id map : ", _app_id_map.size());
    return removed;
}

// Copies the map but shares the records, so a caller can walk the result without `_app_map_lock`
// and still change the real timers and flags.
network_gateway::app_map network_gateway::apps() const
{
    const csw::base::scope_lock lock(_app_map_lock);
    return _app_id_map;
}

std::size_t network_gateway::app_count() const
{
    const csw::base::scope_lock lock(_app_map_lock);
    return _app_id_map.size();
}

// Gives null for an unknown app. The shared pointer keeps the record alive for the caller even if
// it leaves the map meanwhile.
csw::base::shared_ptr<app_params> network_gateway::find_app_quietly(const std::string& app_id) const
{
    const csw::base::scope_lock lock(_app_map_lock);
    const auto found = _app_id_map.find(app_id);
    return found == _app_id_map.end() ? nullptr : found->second;
}

csw::base::shared_ptr<app_params> network_gateway::find_app(const std::string& app_id) const
{
    auto found = find_app_quietly(app_id);
    if (!found)
        OZU_ERROR(_logger, "app_instance_id is not present", app_id);
    return found;
}

// The reporting thread only queues the state. The gateway lock and the calls to apps belong to the
// handler, on the gateway's loop.
void network_gateway::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    _inbox.post(&network_gateway::handle_broadcast_coverage_notification, state);
}

void network_gateway::roamingStateNotification(roaming_state state)
{
    if (!_inbox.loop()) {
        OZU_ERROR(_logger, "[NIL_POINTER] roamingStateNotification() _ioservice is nil ");
        return;
    }
    _inbox.post(&network_gateway::handle_roaming_state_notification, state);
}

void network_gateway::handle_broadcast_coverage_notification(bc_coverage_state_enum state)
{
    const csw::base::scope_lock lock(_gateway_lock);
    OZU_ERROR(_logger, "Broadcast coverage notification recieved by netgw state = ", static_cast<std::uint32_t>(state),
              " = ", coverage_text(state));
    // Stored and told under one hold of the lock. An app that registers before this hears the
    // older state, if one is known, and then this one; an app that registers after it hears this
    // one from its registration. Neither misses it.
    _current_coverage_state = state;
    tell_coverage(state);
}

// Speaks through the callback kept in the record, and does nothing for an app that is not
// registered.
void network_gateway::tell_coverage_to(const std::string& app_id, std::uint32_t state)
{
    const auto record = find_app_quietly(app_id);
    if (record && record->callback)
        record->callback->broadcast_coverage_notification(app_id, 0, state, "");
}

/// Every app hears it, changed or not. The apps change only under `_gateway_lock`, which the caller holds, and no app
/// calls back into the gateway: they are walked in place, not copied for each notice.
void network_gateway::tell_coverage(std::uint32_t state)
{
    OZU_DEBUG(_logger, "network_gateway: handle_broadcast_coverage_notification");
    for (const auto& [id, record] : _app_id_map) {
        // A record or callback that is missing costs only that app its notice; the walk goes on to
        // the others.
        if (!record) {
            OZU_ERROR(_logger, "application_params is NULL for app : ", id);
        } else if (!record->callback) {
            OZU_ERROR(_logger, "Callback is NULL for app : ", id);
        } else {
            OZU_DEBUG(_logger, "network_gateway: Broadcast Coverage notification to : ", id);
            record->callback->broadcast_coverage_notification(id, 0, state, "");
        }
    }
}

void network_gateway::handle_roaming_state_notification(roaming_state state)
{
    OZU_DEBUG(_logger, "handle_roaming_state_notification() Invoked with state ", state);
    const csw::base::scope_lock lock(_gateway_lock);
    // Kept for apps that register later. If the stored state is `UNKNOWN_NETWORK_STATE`, those
    // apps get no roaming notice at registration, while the apps walked here do hear it.
    theCurrentRoamingState = state;
    for (const auto& [id, record] : _app_id_map) { // in place, as for the coverage
        if (!record) {
            OZU_ERROR(_logger, "[NIL_POINTER] handle_roaming_state_notification myAPPParams is nil for app : ", id);
        } else if (!record->callback) {
            OZU_ERROR(_logger,
                      "[NIL_POINTER] handle_roaming_state_notification Callback pointer is nil for app : ", id);
        } else {
            OZU_DEBUG(_logger, "handle_roaming_state_notification() Roaming State notification to APP : ", id);
            record->callback->roamingStateNotification(id, state);
        }
    }
}

} // namespace ozu

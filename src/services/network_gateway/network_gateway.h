#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/gate.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/timer.h"
#include "foundation/component/ozu_component.h"
#include "services/network_gateway/interface/network_callback_interface.h"
#include "services/network_gateway/interface/network_gateway_interface.h"

#include <map>
#include <set>
#include <vector>

namespace ozu {

class ozu_manager_component_interface;
class ServiceManagerInterface;
class network_gateway;

/// The gateway's ear at the service manager. Coverage and roaming go onto the gateway's loop; a roaming state is
/// passed on only when it differs from the last one. Inert once `detach` has returned.
class network_gateway_ServiceManagerListener : public ServiceManagerListenerInterface
{
public:
    explicit network_gateway_ServiceManagerListener(network_gateway* gateway) : _gateway(gateway) {}

    /// Waits for a notice that is reaching the gateway on another thread, so that the gateway may then go.
    void detach() { _entrance.close(); }

    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void roamingNotification(roaming_state state) override;

private:
    network_gateway* const _gateway;
    csw::base::gate _entrance;
    roaming_state _last_roaming_state = UNKNOWN_NETWORK_STATE; ///< only the notifying thread touches it
};

/// One registered app. Destroying it cancels its notices.
struct app_params
{
    csw::base::shared_ptr<network_callback_interface> callback;
    std::int64_t periodicity = 0; ///< seconds
    csw::base::timer responseTimer;
    csw::base::timer_id responseTimerId = 0;
    bool responseTimerScheduled = false;
    std::string app_id;
};

/// Tells registered apps of broadcast coverage, roaming and signal level. Built by the middleware manager for its
/// gateways' loop.
///
/// App requests run on the caller's thread, timer expiries on the timer manager's loop, coverage and roaming reports
/// on the gateway's loop; all take `_gateway_lock`, then `_app_map_lock`, and call the apps back holding the first.
class network_gateway : public network_gateway_interface, public OZUComponent, public csw::base::timer_callback
{
public:
    /// `manager` is not owned and must outlive the gateway.
    network_gateway(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                    ComponentNotificationCallbackInterface* reports);
    ~network_gateway() override;

    bool network_service_register(const std::string& app_id,
                                  const csw::base::shared_ptr<network_callback_interface>& callback) override;
    void enable_signal_level_monitoring(const std::string& app_id, const std::int32_t& periodicity) override;
    void disable_signal_level_monitoring(const std::string& app_id) override;
    void network_service_deregister(const std::string& app_id) override;

    /// Registers the listener with the service manager and reads the signal-level settings.
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// Afterwards no report of the service manager reaches an app, and no timer is pending: an enable of signal-level
    /// monitoring is refused until the next `init`.
    void shutdown() override;
    /// Forgets every app, and which of them monitor the signal, and tells nobody: the next life counts its own.
    void reset() override;

    void handle_timer_event(csw::base::timer_id id) override;

    /// Posts the state onto the gateway's loop.
    void broadcastCoverageNotification(bc_coverage_state_enum state);
    void roamingStateNotification(roaming_state state);

    /// The level, 0 to 5, that the lowest of the excess SNRs gives, or -1 for none.
    std::int32_t signal_combine(const float* excess_snrs, std::int32_t count) const;

private:
    using app_map = std::map<std::string, csw::base::shared_ptr<app_params>>;

    void handle_broadcast_coverage_notification(bc_coverage_state_enum state);
    void handle_roaming_state_notification(roaming_state state);
    void tell_coverage(std::uint32_t state);
    /// The registered app `app_id` alone hears `state`.
    void tell_coverage_to(const std::string& app_id, std::uint32_t state);

    bool add_app_to_map(const std::string& app_id, const csw::base::shared_ptr<network_callback_interface>& callback);
    /// The record removed, for the caller to release once it holds no lock.
    csw::base::shared_ptr<app_params> remove_app_from_map(const std::string& app_id);
    app_map apps() const;
    std::size_t app_count() const;
    /// Logs an app that is not registered.
    csw::base::shared_ptr<app_params> find_app(const std::string& app_id) const;
    csw::base::shared_ptr<app_params> find_app_quietly(const std::string& app_id) const;

    void read_signal_settings();
    void split_RSSI_polling_interval();
    void schedule_response_timer_for(app_params* app);
    void stop_response_timer_for(app_params* app);
    void request_signal_strength();
    void schedule_request_timer();
    void update_signal_level();
    void stop_all_timers();

    const csw::logging::logger_iface* const _logger;
    const csw::base::shared_ptr<network_gateway_ServiceManagerListener> _listener;
    // The locks come first, so that they outlive the records and timers that an expiry under way may touch.
    csw::base::mutex _gateway_lock;
    mutable csw::base::mutex _app_map_lock;
    csw::base::shared_ptr<ServiceManagerInterface> _service_manager;
    app_map _app_id_map;

    /// The apps that monitor the signal, each once, however often it enabled.
    std::set<std::string> _signal_level_apps;
    /// The app of each pending response timer, so that an expiry finds its app without a walk of the apps. Both
    /// sets are under `_gateway_lock`.
    std::map<csw::base::timer_id, std::string> _app_of_response_timer;
    csw::base::timer _request_timer;
    csw::base::timer_id _request_timer_id = 0;
    bool _request_timer_scheduled = false;
    float _RSSI_polling_interval = 2.56F;
    std::int64_t _RSSI_polling_interval_secs = 0;
    std::int64_t _RSSI_polling_interval_msecs = 0;

    bool _stopped = false; ///< from `shutdown` to the next `init`; under `_gateway_lock`
    std::uint32_t _listener_handle = 0;
    bool _listener_registered = false;
    ozu_manager_component_interface* const _manager;

    std::vector<float> excessSNRLevels;
    float Level0 = 0, Level1 = 0, Level2 = 0, Level3 = 0, Level4 = 0;
    std::uint32_t _current_signal_level = 3;
    std::uint32_t _current_coverage_state = no_coverage_state;
    roaming_state theCurrentRoamingState = UNKNOWN_NETWORK_STATE;

    static constexpr std::uint32_t no_coverage_state = 4;

    csw::base::inbox<network_gateway> _inbox; // last, so that it closes first
};

} // namespace ozu

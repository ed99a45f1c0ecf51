// Signal-level monitoring: a notice per app and period, and a poll of the modem while any app monitors.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "services/network_gateway/network_gateway.h"

#include <algorithm>
#include <cmath>

namespace ozu {
namespace {

// Goes out with every signal notice, whatever was measured; the measured excess SNRs shape only
// the level.
constexpr float reported_excess_snr = 1.0F;
// Lies outside the levels 0 to 5, so it cannot be mistaken for one.
constexpr std::int32_t no_signal_level = -1;

} // namespace

// Loads the band limits and the poll interval at each `init`. The lock is needed because timer
// expiries and app requests read the same fields.
void network_gateway::read_signal_settings()
{
    const csw::base::scope_lock lock(_gateway_lock);
    std::list<float> levels;
    OzuParamsManager::getInstance()->getexcessSNRLevels(levels);
    excessSNRLevels.assign(levels.begin(), levels.end());
    // The limits are taken over only as a complete set of five. With any other count they keep the
    // values they had, which are 0 until a set has been read.
    if (excessSNRLevels.size() == 5) {
        Level0 = excessSNRLevels[0];
        Level1 = excessSNRLevels[1];
        Level2 = excessSNRLevels[2];
        Level3 = excessSNRLevels[3];
        Level4 = excessSNRLevels[4];
        OZU_DEBUG(_logger, "excessSNRLevels read from config params has 5 elements:");
        OZU_DEBUG(_logger, "Level0 = ", Level0, " Level1 = ", Level1, " Level2 = ", Level2, " Level3 = ", Level3,
                  " Level4 = ", Level4);
    } else {
        OZU_ERROR(_logger, "excessSNRLevels read from config params does not have 5 elements. All levels are 0");
    }
    _RSSI_polling_interval = OzuParamsManager::getInstance()->getRSSIPollingInterval();
    split_RSSI_polling_interval();
}

/// The interval in whole seconds and the milliseconds below them: 2.56 is 2 s and 560 ms.
void network_gateway::split_RSSI_polling_interval()
{
    OZU_DEBUG(_logger, "Tokenizing string: ", static_cast<double>(_RSSI_polling_interval));
    // Rounding matters, since the float nearest to 2.56 lies slightly below it: cutting off the
    // fraction would give 2559 ms instead of 2560.
    const double milliseconds = std::round(static_cast<double>(_RSSI_polling_interval) * 1000.0);
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // values. The upper limit keeps the conversion to a 64-bit integer in range. Both parts at 0
    // mean that no poll timer can be armed.
    if (!(milliseconds > 0) || milliseconds > 1e15) {
        _RSSI_polling_interval_secs = 0;
        _RSSI_polling_interval_msecs = 0;
    } else {
        const auto whole = static_cast<std::int64_t>(milliseconds);
        _RSSI_polling_interval_secs = whole / 1000;
        _RSSI_polling_interval_msecs = whole % 1000;
    }
    OZU_DEBUG(_logger, "RSSI polling interval secs: ", _RSSI_polling_interval_secs,
              " RSSI polling interval msecs: ", _RSSI_polling_interval_msecs);
}

// Arms the app's own notice timer and, for the first monitoring app, starts the shared modem poll.
// The two run separately: notices follow each app's period, the poll follows the configured
// interval.
void network_gateway::enable_signal_level_monitoring(const std::string& app_id, const std::int32_t& periodicity)
{
    const csw::base::scope_lock lock(_gateway_lock);
    OZU_DEBUG(_logger, "enable_signal_level_monitoring: app:", app_id, " and periodicity = ", periodicity);
    // `shutdown` sets the flag and stops the timers under this same lock. So an enable either
    // comes earlier and has its timer stopped there, or comes later and is refused here.
    if (_stopped) {
        OZU_ERROR(_logger, "enable_signal_level_monitoring of app ", csw::logging::excerpt(app_id),
                  " refused: the network gateway has stopped");
        return;
    }
    const auto app = find_app(app_id);
    if (!app) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    app->periodicity = periodicity;
    OZU_DEBUG(_logger, "enable_signal_level_monitoring: app_params found for app:", app_id);
    schedule_response_timer_for(app.get());
    // Goes on only when this app is newly added and is alone in the set. A repeated enable, or a
    // second app, finds the poll already begun and must not start another.
    if (!_signal_level_apps.insert(app_id).second || _signal_level_apps.size() != 1)
        return;
    OZU_DEBUG(_logger, "enable_signal_level_monitoring: first app called enable. Send request to get signal strength");
    request_signal_strength();
    if (_service_manager)
        _service_manager->forwardToEmbmsManager();
}

// Stops the app's notices, and the shared poll once the set is empty. `network_service_deregister`
// calls it as well, so it also runs for apps that never enabled monitoring; for them the timer and
// set steps change nothing.
void network_gateway::disable_signal_level_monitoring(const std::string& app_id)
{
    const csw::base::scope_lock lock(_gateway_lock);
    OZU_DEBUG(_logger, "disable_signal_level_monitoring: app:", app_id);
    const auto app = find_app(app_id);
    if (!app) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    OZU_DEBUG(_logger, "disable_signal_level_monitoring: app_params found for app:", app_id);
    stop_response_timer_for(app.get());
    _signal_level_apps.erase(app_id);
    if (!_signal_level_apps.empty())
        return;
    OZU_DEBUG(_logger, "disable_signal_level_monitoring: last app called disable. Stop request to get signal strength");
    if (_request_timer_scheduled) {
        _request_timer.unschedule(_request_timer_id);
        _request_timer_scheduled = false;
        OZU_DEBUG(_logger, "disable_signal_level_monitoring: Stopped request timer");
    }
}

// Arms one expiry, not a repeating timer: `handle_timer_event` comes back here after each notice.
// The caller holds `_gateway_lock`.
void network_gateway::schedule_response_timer_for(app_params* app)
{
    if (!app) {
        OZU_ERROR(_logger, "schedule_response_timer_for: app_params is NULL for app. Not scheduling timer");
        return;
    }
    if (app->periodicity <= 0) {
        OZU_ERROR(_logger, "schedule_response_timer_for: periodicity is non-positive. Not scheduling timer");
        return;
    }
    // An enable of an app that monitors already starts its period again: the pending timer goes, so that enables
    // over and over keep one timer, not one for each.
    if (app->responseTimerScheduled) {
        app->responseTimer.unschedule(app->responseTimerId);
        _app_of_response_timer.erase(app->responseTimerId);
    }
    // The expiry may fire at once on the timer manager's loop, but its handler needs the lock held
    // here, so it cannot look up the id before the entry below is in place.
    app->responseTimerScheduled =
        app->responseTimer.schedule(this, app->responseTimerId, static_cast<std::uint64_t>(app->periodicity), 0);
    if (app->responseTimerScheduled)
        _app_of_response_timer.emplace(app->responseTimerId, app->app_id);
    if (app->responseTimerScheduled)
        OZU_DEBUG(_logger, "Scheduled timer for: ", app->periodicity, " seconds for app: ", app->app_id,
                  " Timer ID:", app->responseTimerId);
    else
        OZU_ERROR(_logger, "timer with timer_id: ", app->responseTimerId, "failed response signal strength");
}

void network_gateway::stop_response_timer_for(app_params* app)
{
    if (!app) {
        OZU_ERROR(_logger, "App params pointer is NULL for the given app params");
        return;
    }
    if (app->responseTimerScheduled) {
        OZU_DEBUG(_logger, "Stopping timer for app: ", app->app_id, " with timer_id: ", app->responseTimerId);
        app->responseTimer.unschedule(app->responseTimerId);
        // Without the entry, an expiry that was already waiting for the lock finds no app under
        // this id and sends no notice.
        _app_of_response_timer.erase(app->responseTimerId);
    }
    app->responseTimerScheduled = false;
    OZU_DEBUG(_logger, "Stopped sending response for app: ", app->app_id);
}

// Asks the modem once and arms the next round, so the poll keeps itself going through
// `handle_timer_event`. An interval of exactly 0 turns polling off altogether, the first request
// included.
void network_gateway::request_signal_strength()
{
    if (_RSSI_polling_interval == 0.0F) {
        OZU_DEBUG(_logger, "_RSSI_polling_interval set to 0. So not restarting the timer");
        return;
    }
    // Cleared before the new attempt, so that the flag stays false if no timer can be armed.
    _request_timer_scheduled = false;
    OZU_DEBUG(_logger, "Sending request to get signal strength");
    if (_service_manager)
        _service_manager->getSignalStrength();
    OZU_DEBUG(_logger, "Sent request to get signal strength");
    schedule_request_timer();
}

void network_gateway::schedule_request_timer()
{
    // Reached with both parts at 0 when the interval is negative, too large or rounds to nothing:
    // 0.0004 s becomes 0 ms. The modem has then been asked once, and no further round follows.
    if (_RSSI_polling_interval_secs < 1 && _RSSI_polling_interval_msecs < 1) {
        OZU_ERROR(_logger, "Did not schedule timer with timer_id: ", _request_timer_id,
                  " failed request signal strength");
        return;
    }
    _request_timer_scheduled =
        _request_timer.schedule(this, _request_timer_id, static_cast<std::uint64_t>(_RSSI_polling_interval_secs),
                                static_cast<std::uint64_t>(_RSSI_polling_interval_msecs));
    if (_request_timer_scheduled)
        OZU_DEBUG(_logger, "Scheduled timer for: ", _RSSI_polling_interval,
                  " seconds with timer_id: ", _request_timer_id);
    else
        OZU_ERROR(_logger, "timer with timer_id: ", _request_timer_id, "failed request signal strength");
}

/// The modem's last answer decides the level; without one the last level stays.
void network_gateway::update_signal_level()
{
    // Until a first usable answer the level is the initial 3. The call reads the last known values
    // and does not wait for the modem.
    if (!_service_manager)
        return;
    const auto snrs = _service_manager->getLastExcessSNRs();
    if (snrs.empty())
        return;
    const auto level = signal_combine(snrs.data(), static_cast<std::int32_t>(snrs.size()));
    if (level != no_signal_level)
        _current_signal_level = static_cast<std::uint32_t>(level);
}

// Serves both kinds of timer. A response timer leads to one notice and is armed again; the request
// timer leads to the next modem poll. With a periodicity of 5, notices come about 5, 10 and 15
// seconds after the enable, each period starting after the previous notice.
void network_gateway::handle_timer_event(csw::base::timer_id id)
{
    const csw::base::scope_lock lock(_gateway_lock);
    OZU_DEBUG(_logger, "Timer expired for timer_id: ", id);
    // An id counts only while its timer is pending: one that expired during a disable or a shutdown re-arms nothing.
    if (const auto named = _app_of_response_timer.find(id); named != _app_of_response_timer.end()) {
        // Copied, because the erase on the next line destroys the string in the map.
        const std::string app_id = named->second;
        _app_of_response_timer.erase(named);
        const auto app = find_app_quietly(app_id);
        // The record must still wait for this very id; a timer that has been replaced since must
        // not trigger a notice.
        if (app && app->responseTimerScheduled && app->responseTimerId == id) {
            OZU_DEBUG(_logger, "App : ", app_id, " found for timer : ", id);
            if (app->callback) {
                OZU_DEBUG(_logger, "Sending signal level response to app: ", app_id);
                update_signal_level();
                app->callback->signal_level_notification(app_id, _current_signal_level, reported_excess_snr);
                // This timer has run out, so the flag is cleared first; otherwise the scheduling
                // below would try to unschedule it.
                app->responseTimerScheduled = false;
                schedule_response_timer_for(app.get());
                return;
            }
        }
    }
    // The flag is false once the last monitoring app has left, so a late expiry does not start the
    // poll again.
    if (_request_timer_scheduled && id == _request_timer_id) {
        OZU_DEBUG(_logger, "I-2 request timer with timer_id: ", id, " expired. Sending request to get signal strength");
        _request_timer_scheduled = false;
        request_signal_strength();
        return;
    }
    OZU_ERROR(_logger, "Timer id: ", id, " unknown. No action taken");
}

void network_gateway::stop_all_timers()
{
    const csw::base::scope_lock lock(_gateway_lock);
    // Walks a copy of the map whose records are shared, so the flags changed here are those of the
    // registered apps. The apps stay registered; only their timers go.
    for (const auto& [app_id, app] : apps()) {
        if (app && app->responseTimerScheduled) {
            app->responseTimer.unschedule(app->responseTimerId);
            app->responseTimerScheduled = false;
            OZU_DEBUG(_logger, "Timer unscheduled for app : ", app_id);
        }
    }
    _app_of_response_timer.clear();
    if (_request_timer_scheduled) {
        _request_timer.unschedule(_request_timer_id);
        _request_timer_scheduled = false;
        OZU_DEBUG(_logger, "stop_all_timers: Stopped request timer");
    }
}

// Grades each value by the five limits, then combines the grades. With limits 0, 5, 10, 15 and 20,
// the values 12 and 7 grade as 3 and 2, giving 2. The values -1 and 12 grade as 0 and 3, giving 1,
// and -1 alone gives 0.
std::int32_t network_gateway::signal_combine(const float* excess_snrs, std::int32_t count) const
{
    if (count <= 0 || !excess_snrs) {
        OZU_ERROR(_logger, "excessSNRs array is not valid, so not calling signal combine method");
        return no_signal_level;
    }
    const float bounds[] = {Level0, Level1, Level2, Level3, Level4};
    bool any_zero = false;
    bool any_above = false;
    std::int32_t lowest = 5;
    for (std::int32_t index = 0; index < count; ++index) {
        const float value = excess_snrs[index];
        std::int32_t level = -1;
        if (value < bounds[0])
            level = 0;
        for (std::int32_t band = 1; level < 0 && band < 5; ++band) {
            // Each band includes its lower limit and excludes its upper one, so with ascending
            // limits a value on a limit belongs to the higher band only.
            if (bounds[band - 1] <= value && value < bounds[band])
                level = band;
        }
        if (level < 0 && value >= bounds[4])
            level = 5;
        // NaN ends up here, since every comparison with it is false. It then counts as level 0.
        if (level < 0) {
            OZU_ERROR(_logger, "excessSNRs[", index, "] = ", value, " is invalid, so setting signal_level[", index,
                      "] to 0");
            level = 0;
        }
        if (level == 0) {
            any_zero = true;
        } else {
            any_above = true;
            lowest = std::min(lowest, level);
        }
    }
    // Without a zero grade the lowest grade wins. With one, the result is 1 as long as some other
    // value graded higher, however high, and 0 only if none did.
    if (!any_zero)
        return lowest;
    return any_above ? 1 : 0;
}

} // namespace ozu

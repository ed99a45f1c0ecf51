// Signal levels. While a service runs, one timer polls the modem and another tells the listeners the latest levels.

#include "control/service_manager/service_manager.h"

#include <algorithm>

namespace ozu {
namespace {

using std::chrono::milliseconds;

constexpr std::chrono::seconds signal_level_period{5};
constexpr std::chrono::hours longest_polling_period{24 * 365};

constexpr std::int32_t no_signal_level = -1;
constexpr std::int32_t highest_signal_level = 4;

/// 0, for no polling, unless the interval is above 0.
milliseconds pollingPeriodOf(float seconds)
{
    if (!(seconds > 0))
        return milliseconds::zero();
    using span = std::chrono::duration<double>;
    return std::chrono::round<milliseconds>(std::clamp<span>(span(seconds), milliseconds(1), longest_polling_period));
}

/// What is wrong with the first array that the report lacks; null when it has all.
const char* missingArrayOf(const SignalStrengthResponseParams& response)
{
    if (response.excessSNRs.empty())
        return "excessSNRs array is not valid, so not calling signal combine method";
    if (response.MBSFN_Area_IDs.empty())
        return "MBSFN_Area_IDs array is not valid, so not calling signal combine method";
    if (response.numberOfTMGIperMBSFN.empty())
        return "numberOfTMGIperMBSFNs array is not valid, so not calling signal combine method";
    return response.tmgiList.empty() ? "TMGI array is not valid, so not calling signal combine method" : nullptr;
}

} // namespace

void ServiceManager::initSignalStrengthParams()
{
    std::list<float> levels;
    _paramsManager->getexcessSNRLevels(levels);
    if (levels.size() == _excessSNRLevels.size()) {
        std::copy(levels.begin(), levels.end(), _excessSNRLevels.begin());
        OZU_DEBUG(_logger, "excessSNRLevels read from config params has 5 elements:");
        OZU_DEBUG(_logger, "Level0 = ", _excessSNRLevels[0], " Level1 = ", _excessSNRLevels[1],
                  " Level2 = ", _excessSNRLevels[2], " Level3 = ", _excessSNRLevels[3],
                  " Level4 = ", _excessSNRLevels[4]);
    } else {
        OZU_ERROR(_logger, "excessSNRLevels read from config params does not have 5 elements. All levels are 0");
    }

    _RSSI_polling_interval = _paramsManager->getRSSIPollingInterval();
    OZU_DEBUG(_logger, "Tokenizing string: ", static_cast<double>(_RSSI_polling_interval));
    const auto period = pollingPeriodOf(_RSSI_polling_interval).count();
    OZU_DEBUG(_logger, "RSSI polling interval secs: ", period / 1000, " RSSI polling interval msecs: ", period % 1000);
}

void ServiceManager::startSignalMonitoring()
{
    if (_shut || _signalMonitoringStarted || _priorityTable.size() == 0)
        return;
    _signalMonitoringStarted = true;
    schedule_SignalStrength_timer();
    schedule_RSSI_timer();
}

void ServiceManager::stopSignalMonitoring()
{
    _signalMonitoringStarted = false;
    cancelSignalTimer(_signalStrengthTimer,
                      "Cancel_SignalStrength_timer disable_signal_level_monitoring: Stopped request timer :");
    cancelSignalTimer(_rssiTimer, "Cancel_RSSI_timer disable_signal_level_monitoring: Stopped request timer :");
}

void ServiceManager::schedule_SignalStrength_timer()
{
    if (!startTimer(_signalStrengthTimer, signal_level_period, &ServiceManager::handleSignalStrengthTimerEvent))
        OZU_ERROR(_logger, "schedule_SignalStrength_timer timer with timer_id: ", _lastTimerId, "failed");
}

void ServiceManager::schedule_RSSI_timer()
{
    if (startTimer(_rssiTimer, pollingPeriodOf(_RSSI_polling_interval),
                   &ServiceManager::handleSignalStrengthTimerEvent))
        OZU_DEBUG(_logger, "schedule_RSSI_timer for: ", _RSSI_polling_interval,
                  " seconds with timer_id: ", _rssiTimer.id);
    else
        OZU_ERROR(_logger, "schedule_RSSI_timer with timer_id: ", _lastTimerId, "failed");
}

/// `line` is logged with the id of a timer that was running.
void ServiceManager::cancelSignalTimer(numbered_timer& timer, const char* line)
{
    if (timer.id != 0)
        OZU_DEBUG(_logger, line, timer.id);
    timer = {};
}

void ServiceManager::handleSignalStrengthTimerEvent(std::uint64_t timerId)
{
    const state_lock lock = lockState();
    OZU_INFO(_logger,
             "SignalStrength_timer_callback::handle_timer_event: Received Timer event with timerId: ", timerId);
    if (timerId == _signalStrengthTimer.id) {
        schedule_SignalStrength_timer(); // First, since a listener may end the last service.
        tellListeners(&Listener::signalLevelNotification, _signalLevelMap);
    } else if (timerId == _rssiTimer.id) {
        pollSignalStrength();
    }
}

void ServiceManager::pollSignalStrength()
{
    if (pollingPeriodOf(_RSSI_polling_interval) == milliseconds::zero()) {
        OZU_DEBUG(_logger, "_RSSI_polling_interval set to 0. So not restarting the timer");
        return;
    }
    OZU_DEBUG(_logger, "Sending request to get signal strength");
    getSignalStrength();
    OZU_DEBUG(_logger, "Sent request to get signal strength");
    schedule_RSSI_timer();
}

void ServiceManager::getSignalStrength()
{
    OZU_DEBUG(_logger, " Service manager received getSignalStrength request from network gateway");
    if (const auto link = modemLink())
        link->getSignalStrength();
}

void ServiceManager::signalStrengthResponse(const SignalStrengthResponseParams& response)
{
    const state_lock lock = lockState();
    if (droppedWhenShut("signal strength response"))
        return;
    OZU_DEBUG(_logger, " Service manager received signal strength response from embms manager");
    _signalLevelMap = combineSignalLevels(response);
    _lastExcessSNRs = response.excessSNRs;
}

std::vector<float> ServiceManager::getLastExcessSNRs()
{
    const state_lock lock = lockState();
    return _lastExcessSNRs;
}

/// A service gets the level of the first area that carries it. An area that any of the arrays lacks is left out.
signal_level_map ServiceManager::combineSignalLevels(const SignalStrengthResponseParams& response) const
{
    if (const char* const missing = missingArrayOf(response)) {
        OZU_ERROR(_logger, missing);
        return {};
    }

    const std::size_t areas =
        std::min({response.MBSFN_Area_IDs.size(), response.excessSNRs.size(), response.numberOfTMGIperMBSFN.size()});
    signal_level_map levels;
    auto tmgi = response.tmgiList.begin();
    for (std::size_t area = 0; area < areas; ++area) {
        const std::int32_t level = signalLevelOf(response.excessSNRs[area], area);
        for (auto left = response.numberOfTMGIperMBSFN[area]; left > 0 && tmgi != response.tmgiList.end(); --left)
            assignSignalLevel(levels, *tmgi++, level);
    }
    return levels;
}

std::int32_t ServiceManager::signalLevelOf(float excessSNR, std::size_t area) const
{
    if (is_out_of_coverage(_bcCoverageState)) {
        OZU_ERROR(_logger, "excessSNRs[", area, "] = ", excessSNR, " is OOC, so setting signal_level[", area,
                  "] to -1");
        return no_signal_level;
    }
    for (std::int32_t level = 0; level < highest_signal_level; ++level) {
        if (excessSNR < _excessSNRLevels[static_cast<std::size_t>(level)])
            return level;
    }
    if (excessSNR >= _excessSNRLevels[highest_signal_level - 1])
        return highest_signal_level;
    OZU_ERROR(_logger, "excessSNRs[", area, "] = ", excessSNR, " is invalid, so setting signal_level[", area, "] to 0");
    return 0;
}

void ServiceManager::assignSignalLevel(signal_level_map& levels, std::uint64_t tmgi, std::int32_t level) const
{
    const auto activation = _activationMap.find(tmgi);
    if (activation == _activationMap.end()) {
        OZU_ERROR(_logger, "Service Id not found TMGI: ", tmgi);
        return;
    }
    if (const auto link = modemLink(); link && link->isTMGI_OOS(tmgi))
        level = no_signal_level;
    for (const record_ptr& record : activation->second.services) {
        if (levels.emplace(record->serviceId, level).second)
            OZU_DEBUG(_logger, "Signal Strength for service: ", record->serviceId, "is :", level);
    }
}

} // namespace ozu

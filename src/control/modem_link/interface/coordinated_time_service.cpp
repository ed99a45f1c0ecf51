#include "control/modem_link/interface/coordinated_time_service.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "foundation/vkosal/time.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <utility>

namespace ozu {
namespace {

using csw::base::time_spec;

constexpr std::uint32_t max_start_up_repeats = 10;

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_time);

bool isTimeSyncEnabled()
{
    const auto* const params = OzuParamsManager::getInstance();
    return params && params->getEnableTimeSync();
}

time_spec getSystemTime()
{
    time_spec time;
    vkosal_time_get_timespec(&time);
    OZU_DEBUG(_logger, "System time is ", time.seconds, " secs and ", time.nanoseconds, " nanosecs");
    return time;
}

/// What the network's clock shows now, given that it showed `then` when the monotonic clock showed `ticks`.
time_spec getNetworkTime(time_spec then, time_spec ticks)
{
    time_spec now = ticks;
    if (vkosal_time_get_monotonic(&now) != 0)
        OZU_ERROR(_logger, "Clock ticks are not received correctly while time request");
    const time_spec time = then + (now - ticks);
    OZU_DEBUG(_logger, "Network time is ", time.seconds, " secs and ", time.nanoseconds, " nanosecs");
    return time;
}

class system_time_service final : public CoordinatedTimeServiceInterface
{
public:
    time_spec getCurrentTime() const override { return getSystemTime(); }
    void startPeriodicTimeFetch() override {}
};

struct installation
{
    std::mutex mutex;
    bool installed = false;
    std::weak_ptr<CoordinatedTimeServiceInterface> service;
    const CoordinatedTimeServiceInterface* installed_service = nullptr; ///< the one that gives the logs their time
    const std::shared_ptr<CoordinatedTimeServiceInterface> stand_in = std::make_shared<system_time_service>();
};

/// Never destroyed: other threads may still ask for the time while the process exits.
installation& process_wide()
{
    static auto* const instance = new installation;
    return *instance;
}

std::optional<csw::logging::time_stamp> time_for_logging()
{
    const time_spec now = CoordinatedTimeService::now();
    return {{static_cast<std::uint64_t>(now.seconds), static_cast<std::uint64_t>(now.nanoseconds)}};
}

} // namespace

csw::base::shared_ptr<CoordinatedTimeServiceInterface> CoordinatedTimeService::getInstance()
{
    installation& process = process_wide();
    const std::lock_guard lock(process.mutex);
    if (auto service = process.service.lock())
        return service;
    return process.stand_in;
}

void CoordinatedTimeService::setInstance(const csw::base::shared_ptr<CoordinatedTimeServiceInterface>& service)
{
    installation& process = process_wide();
    const std::lock_guard lock(process.mutex);
    if (std::exchange(process.installed, true))
        return;
    process.service = service;
    process.installed_service = service.get();
    csw::logging::set_time_source(time_for_logging);
}

CoordinatedTimeService::CoordinatedTimeService(ozu_manager_component_interface* manager,
                                               csw::base::shared_ptr<csw::base::io_service> loop,
                                               ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _ozuManager(manager), _inbox(this, std::move(loop))
{
    installation& process = process_wide();
    const std::lock_guard lock(process.mutex);
    process.installed = false;
}

CoordinatedTimeService::~CoordinatedTimeService()
{
    {
        // The logs of the next run have no time until its own service is installed, as in the first run.
        installation& process = process_wide();
        const std::lock_guard lock(process.mutex);
        if (process.installed_service == this) {
            process.installed_service = nullptr;
            csw::logging::set_time_source(nullptr);
        }
    }
    _inbox.close();
    OZU_DEBUG(_logger, "CoordinatedTimeService destructor called");
}

void CoordinatedTimeService::init()
{
    OZU_TRACE(_logger, "Init is called for CoordinatedTimeService");
    auto link = _ozuManager->getEmbmsTimeInterface();
    if (link)
        link->registerTimeCallback(this);
    else
        OZU_ERROR(_logger, "Embms manager is not retrieved successfully from Ozu manager");
    {
        const std::lock_guard lock(_mutex);
        _embmsTimeInterface.swap(link);
    }
    setStateInitialized();
}

void CoordinatedTimeService::start(const corruption_set&)
{
    OZU_TRACE(_logger, "Start is called for CoordinatedTimeService");
    if (getState() == COMPONENT_STARTED)
        return;
    if (isTimeSyncEnabled())
        requestTime();
    else
        setStateStarted();
}

void CoordinatedTimeService::shutdown()
{
    setStateShut();
}

void CoordinatedTimeService::reset()
{
    OZU_DEBUG(_logger, "reset() called ");
    csw::base::shared_ptr<EmbmsTimeInterface> released;
    {
        const std::lock_guard lock(_mutex);
        _embmsTimeInterface.swap(released);
    }
    OZU_DEBUG(_logger, "reset() leaving ");
}

time_spec CoordinatedTimeService::getCurrentTime() const
{
    if (!isTimeSyncEnabled()) {
        OZU_DEBUG(_logger, "Time sync disabled, getting system time");
        return getSystemTime();
    }

    std::unique_lock lock(_mutex);
    const bool awaiting = _awaitingFirstTimeResponse;
    const time_spec then = _networkTime;
    const time_spec ticks = _networkTimeTicks;
    lock.unlock();

    if (awaiting) {
        OZU_DEBUG(_logger, "Time sync enabled but haven't yet received time response. So getting system time");
        return getSystemTime();
    }
    OZU_DEBUG(_logger, "Time sync enabled, getting network time");
    return getNetworkTime(then, ticks);
}

void CoordinatedTimeService::requestTime()
{
    std::unique_lock lock(_mutex);
    _timeRequestOutstanding = true;
    const auto link = _embmsTimeInterface;
    lock.unlock();

    if (link)
        link->getTime();
}

void CoordinatedTimeService::timeResponse(const TimeResponseParams& response)
{
    const auto code = static_cast<std::int32_t>(response.responseCode);
    OZU_TRACE(_logger, "Coordinated Time Service handling time response");
    OZU_DEBUG(_logger, "Response code time is ", code);
    OZU_DEBUG(_logger, "Responded time is ", response.milliseconds);
    if (code == EMBMS_SUCCESS)
        storeNetworkTime(response.milliseconds);
    else
        OZU_ERROR(_logger, "Time is not getting updated as responseCode received is ", code);

    std::unique_lock lock(_mutex);
    _timeRequestOutstanding = false;
    const bool starting = _awaitingFirstTimeResponse;
    const bool refresh_due = std::exchange(_timeFetchPending, false);
    lock.unlock();

    if (starting)
        _inbox.post(&CoordinatedTimeService::postStartComplete, code);
    if (refresh_due)
        _inbox.post(&CoordinatedTimeService::postGetTime);
}

void CoordinatedTimeService::storeNetworkTime(std::int64_t milliseconds)
{
    // The seconds are split off first: a wild value would overflow as nanoseconds.
    const time_spec time =
        time_spec{milliseconds / 1000, 0} + time_spec::from(std::chrono::milliseconds(milliseconds % 1000));
    time_spec ticks;
    const bool has_ticks = vkosal_time_get_monotonic(&ticks) == 0;
    if (!has_ticks)
        OZU_ERROR(_logger, "Clock ticks are not updated correctly while time response is received");
    {
        const std::lock_guard lock(_mutex);
        _networkTime = time;
        if (has_ticks)
            _networkTimeTicks = ticks;
    }
    OZU_DEBUG(_logger, "Network time is ", time.seconds, " secs and ", time.nanoseconds, " nanosecs");
    vkosal_clock_set_network_time(static_cast<std::uint64_t>(time.seconds),
                                  static_cast<std::uint64_t>(time.nanoseconds));
}

void CoordinatedTimeService::postStartComplete(std::int32_t responseCode)
{
    OZU_TRACE(_logger, "Coordinated Time Service handling posted start complete");
    if (responseCode == EMBMS_SUCCESS) {
        std::unique_lock lock(_mutex);
        const bool first = std::exchange(_awaitingFirstTimeResponse, false);
        lock.unlock();
        if (first)
            setStateStarted();
        return;
    }

    if (_getTimeAttempts < max_start_up_repeats) {
        OZU_INFO(_logger, "responseCode is ", responseCode, ", so making another time request now");
        ++_getTimeAttempts;
        requestTime();
        return;
    }

    OZU_ERROR(_logger, "Total number of getTime attempts made is ", _getTimeAttempts,
              ", so not making any further requests");
    if (getState() == COMPONENT_INITIALIZED) {
        OZU_ERROR(_logger, "postStartComplete() Setting the CTS component to FAILED State");
        setStateFailed(no_network_time_failure);
    }
}

void CoordinatedTimeService::startPeriodicTimeFetch()
{
    if (isTimeSyncEnabled())
        scheduleTimeFetchTimer();
}

void CoordinatedTimeService::scheduleTimeFetchTimer()
{
    const std::uint32_t period = OzuParamsManager::getInstance()->getTimeFetchPeriodicity();
    const std::uint64_t id = ++_timeFetchTimerId;
    _timeFetchTimer.start(_inbox, std::chrono::seconds(period), &CoordinatedTimeService::handleTimerEvent);
    OZU_DEBUG(_logger, "Timer is scheduled for ", period, " seconds with timer id ", id);
}

void CoordinatedTimeService::handleTimerEvent()
{
    OZU_TRACE(_logger, "Coordinated Time Service handling timer event");
    postTimerEvent();
}

void CoordinatedTimeService::postTimerEvent()
{
    OZU_TRACE(_logger, "Coordinated Time Service handling posted timer event");
    {
        const std::lock_guard lock(_mutex);
        if (_timeRequestOutstanding) {
            _timeFetchPending = true;
            return;
        }
    }
    requestTime();
    scheduleTimeFetchTimer();
}

void CoordinatedTimeService::postGetTime()
{
    OZU_TRACE(_logger, "Coordinated Time Service handling posted get time");
    requestTime();
    scheduleTimeFetchTimer();
}

} // namespace ozu

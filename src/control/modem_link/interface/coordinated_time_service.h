#pragma once

#include "control/modem_link/interface/embms_time_interface.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/time_value.h"
#include "foundation/component/ozu_component.h"

#include <mutex>

namespace ozu {

class ozu_manager_component_interface;

/// The network clock as the rest of the middleware reads it.
class CoordinatedTimeServiceInterface
{
public:
    virtual ~CoordinatedTimeServiceInterface() = default;

    /// Seconds and nanoseconds since the Unix epoch. It steps when the network corrects it, so measure spans on the
    /// monotonic clock. Any thread may call, under any lock.
    virtual csw::base::time_spec getCurrentTime() const = 0;

    /// From now on the network time is refreshed every "TimeFetchPeriodicity" seconds, if time sync is on.
    virtual void startPeriodicTimeFetch() = 0;
};

/// The middleware's one clock: the modem's network time, advanced by the monotonic clock. With time sync off, and
/// until the modem has answered, it is the system time.
///
///     const csw::base::time_spec now = CoordinatedTimeService::now();
///
/// With time sync on, the component starts only once it has the network time, and fails after eleven bad answers.
class CoordinatedTimeService : public CoordinatedTimeServiceInterface,
                               public EmbmsTimeCallbackInterface,
                               public OZUComponent
{
public:
    static constexpr std::uint32_t no_network_time_failure = 10009;

    /// Never empty: while no service is installed, a stand-in tells the system time. Any thread may call.
    static csw::base::shared_ptr<CoordinatedTimeServiceInterface> getInstance();

    /// Short for `getInstance()->getCurrentTime()`.
    static csw::base::time_spec now() { return getInstance()->getCurrentTime(); }

    /// Makes the service that of `getInstance` and of the logging layer, for as long as it lives. Only the first call
    /// after the construction of a service counts.
    static void setInstance(const csw::base::shared_ptr<CoordinatedTimeServiceInterface>& service);

    CoordinatedTimeService(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                           ComponentNotificationCallbackInterface* callback);
    ~CoordinatedTimeService() override;

    csw::base::time_spec getCurrentTime() const override;
    void startPeriodicTimeFetch() override;

    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;

    void timeResponse(const TimeResponseParams& response) override;

private:
    void storeNetworkTime(std::int64_t milliseconds);
    void requestTime();
    void scheduleTimeFetchTimer();

    // On the service's own loop.
    void postStartComplete(std::int32_t responseCode);
    void handleTimerEvent(); ///< the fetch timer's expiry, which the timer delivers on the loop
    void postTimerEvent();
    void postGetTime();

    ozu_manager_component_interface* const _ozuManager;
    std::uint32_t _getTimeAttempts = 0; ///< repeats of the first request; used on the loop alone

    mutable std::mutex _mutex; ///< guards what follows; nothing is called under it
    csw::base::shared_ptr<EmbmsTimeInterface> _embmsTimeInterface;
    bool _awaitingFirstTimeResponse = true;
    bool _timeRequestOutstanding = false;
    bool _timeFetchPending = false; ///< a refresh fell due while a request was outstanding
    csw::base::time_spec _networkTime;
    csw::base::time_spec _networkTimeTicks; ///< the monotonic clock when `_networkTime` came

    std::atomic<std::uint64_t> _timeFetchTimerId{0}; ///< numbers the refreshes in the log
    csw::base::loop_timer _timeFetchTimer;
    csw::base::inbox<CoordinatedTimeService> _inbox;
};

} // namespace ozu

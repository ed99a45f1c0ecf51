#include "tests/support/system/middleware.h"

#include "control/modem_link/interface/embms_service_factory_interface.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/http_client_manager.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/timer.h"
#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/library.h"
#include "foundation/vkosal/timer.h"
#include "tests/support/foundation/wait_until.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <type_traits>

namespace ozu::test {
namespace {

using std::chrono::nanoseconds;

// Work that posts further work needs another round for each link of the chain.
constexpr int settling_rounds = 8;

// The clocks read the machine's clocks, moved on by the skipped time; once stopped, they read where they stood then.
struct clock_state
{
    // Added to both clocks, whether they run or stand. The two readings below are the machine's
    // own, without it.
    nanoseconds skipped = nanoseconds::zero();
    bool stopped = false;
    nanoseconds system_at = nanoseconds::zero();
    nanoseconds steady_at = nanoseconds::zero();
};

// Guards `clocks`, which the middleware's threads read while a test changes it.
std::mutex clocks_lock;
clock_state clocks;

template <typename Clock>
nanoseconds machine_now()
{
    return Clock::now().time_since_epoch();
}

// Stopped at a reading of 100 s with 600 s skipped, the clock gives 700 s however long the machine
// goes on.
template <typename Clock>
bool read_skipped(vkosal_timespec& time)
{
    const std::lock_guard lock(clocks_lock);
    nanoseconds now = machine_now<Clock>();
    if (clocks.stopped)
        now = std::is_same_v<Clock, std::chrono::system_clock> ? clocks.system_at : clocks.steady_at;
    time = vkosal_timespec::from(now + clocks.skipped);
    return true;
}

void skip(nanoseconds span)
{
    const std::lock_guard lock(clocks_lock);
    clocks.skipped += span;
}

// Stopped at 100 s with 600 s skipped, the clocks read 700 s. Restarted when the machine is at 130
// s, the skipped time becomes 570 s, and 130 + 570 is 700 again. The wall clock gets the same
// correction, measured on the steady clock.
void restart_clocks()
{
    const std::lock_guard lock(clocks_lock);
    if (!clocks.stopped)
        return;
    // They go on from where they stood, so that the monotonic clock never steps back: the real time that passed while
    // they stood comes off the skipped time.
    clocks.skipped -= machine_now<std::chrono::steady_clock>() - clocks.steady_at;
    clocks.stopped = false;
}

constexpr vkosal_clock_source skipping_clocks{read_skipped<std::chrono::system_clock>,
                                              read_skipped<std::chrono::steady_clock>};

void require(bool happened, const char* what)
{
    if (!happened)
        throw std::runtime_error(what);
}

// Searches all the states reported, so one that was passed between two polls still counts.
bool has(const std::vector<OzuStateEnum>& states, OzuStateEnum state)
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

class middleware::application : public recording_manager_sink
{
public:
    explicit application(middleware& owner) : _owner(owner) {}

    // Set by `begin_start` once both objects exist, because the manager's constructor already
    // needs the sink. It has to be there before `initialize`, as the INITIALIZED notice uses it.
    ozu_manager* manager = nullptr;

    void stateChangeNotification(OzuStateEnum state) override
    {
        recording_manager_sink::stateChangeNotification(state);
        if (state != OzuStateEnum::INITIALIZED)
            return;
        _owner.install_services(*manager);
        manager->startup();
    }

private:
    middleware& _owner;
};

middleware::middleware()
{
    params.internalDataPath = storage.internal_root();
    params.externalStoragePath = storage.external_root();
    params.simPLMN = "00101";
    params.cellPLMN = "00101";
    params.lteConnState = true;
    {
        // The state outlives each middleware, so time skipped or stopped by an earlier one is
        // cleared here.
        const std::lock_guard lock(clocks_lock);
        clocks = {};
    }
    vkosal_clock_set_source(&skipping_clocks);
}

middleware::~middleware()
{
    // `end_process` installs `skipping_clocks` once more as its last step, so the source can be
    // taken off only after it.
    end_process();
    vkosal_clock_set_source(nullptr);
}

void middleware::provision(const std::string& body) const
{
    write_file(internal("provisioning_params.xml"), provisioning_document(body));
}

void middleware::configure(const std::string& body) const
{
    write_file(internal("config_params.xml"), config_document(body));
}

void middleware::set_debug_params(const std::string& body) const
{
    write_file(internal("debug_params.xml"), debug_document(body));
}

OzuStateEnum middleware::start()
{
    begin_start();
    return await_start();
}

bool middleware::begin_start()
{
    // The earlier manager is gone after this, so its sink can be replaced below while no manager
    // points to it.
    stop();
    auto sink = std::make_unique<application>(*this);
    _manager = std::make_unique<ozu_manager>(sink.get(), params.internalDataPath);
    sink->manager = _manager.get();
    _application = std::move(sink);
    _manager->setDeviceSIMInformationExtractorInterfacePointer(device.get());
    _manager->setDeviceInformationInterfacePointer(device.get());
    for (const auto& [id, maker] : _substitutes)
        _manager->substituteComponent(id, maker);
    if (clear_persistence)
        _manager->clearTheEntireOZUPersistanceDataStorage(params.internalDataPath);
    // `start` does not look at this result; it goes by the states that the sink records.
    return _manager->initialize(params);
}

OzuStateEnum middleware::await_start()
{
    const auto decided = [&] {
        const auto states = reported().states();
        return has(states, OzuStateEnum::STARTED) || has(states, OzuStateEnum::FAILED);
    };
    require(wait_until(decided), "the middleware has neither started nor failed");
    // This is the state at the moment of return, not the one that ended the wait.
    return _manager->getCurrentState();
}

void middleware::install_services(ozu_manager& manager)
{
    const auto http = manager.getHttpClientManager();
    // Connected before the manager can send anything through `web`, which drops an answer that has
    // no receiver.
    web.connect(http);
    http->setHttpClientService(&web);
    manager.getTelephony()->setTelephonyInterface(device);
    if (const auto factory = manager.getEmbmsServiceFactoryInterface())
        factory->register_embms_service_interface(0, modem);
}

void middleware::stop_the_clocks()
{
    const std::lock_guard lock(clocks_lock);
    // A second call keeps the first readings. `skipped` is still added, so `skip_time` goes on
    // working.
    if (clocks.stopped)
        return;
    clocks.stopped = true;
    clocks.system_at = machine_now<std::chrono::system_clock>();
    clocks.steady_at = machine_now<std::chrono::steady_clock>();
}

void middleware::stop()
{
    // The shutdown below waits without anyone skipping time, so the clocks must run. This also
    // happens when there is no manager, and `begin_start` passes through here: stop the clocks
    // after the start, not before it.
    restart_clocks();
    if (!_manager)
        return;
    _manager->shutdown();
    require(wait_until([&] { return has(reported().states(), OzuStateEnum::SHUTDOWN); }),
            "the middleware has not shut down");
    // Cut off while the manager still exists; `destroy` repeats this for tests that call it
    // directly.
    modem->disconnect();
    destroy();
}

void middleware::destroy()
{
    // The manager goes first, ahead of the timers and the library beneath it. `_application`
    // stays, so `reported` still answers after a stop.
    _manager.reset();
    modem->disconnect();
    csw::base::timer_manager_shutdown();
    vkosal_lib_deinit();
}

void middleware::end_process()
{
    stop();
    delete OzuParamsManager::getInstance();
    csw::logging::log_events::destroy_instance();
    // The time skipped so far is kept, so a following start does not go back in time.
    vkosal_clock_set_source(&skipping_clocks); // forgets the network time
}

void middleware::settle()
{
    for (int round = 0; round < settling_rounds; ++round)
        pass_every_loop();
}

// Posts a marker to every loop before waiting for any, so the loops work through their queues side
// by side. Needs a manager.
void middleware::pass_every_loop()
{
    std::vector<std::future<void>> passes;
    std::shared_ptr<csw::base::io_service> loop;
    for (std::uint32_t index = 0; _manager->getIOService(index, loop); ++index) {
        // Shared with the posted task, so the promise outlives this function if the wait below
        // throws.
        const auto passed = std::make_shared<std::promise<void>>();
        passes.push_back(passed->get_future());
        loop->post(csw::base::make_runnable("settle", [passed] { passed->set_value(); }));
    }
    for (std::size_t index = 0; index < passes.size(); ++index) {
        if (passes[index].wait_for(generous_limit) != std::future_status::ready)
            throw std::runtime_error(csw::base::concat("loop ", index, " is stuck"));
    }
}

void middleware::skip_time(nanoseconds span)
{
    // Work already queued may still set timers; they must exist before the first step is measured.
    settle();
    while (span > nanoseconds::zero()) {
        // Goes no further than the next expiry, or the whole rest when no timer waits. With a 4
        // min timer that sets itself again, 10 min pass as 4, 4 and 2, and each expiry sees its
        // own time instead of the end of the span.
        const nanoseconds step = std::min(span, vkosal_timer_next_wait().value_or(span));
        span -= step;
        // The clock moves first, since the timer is due only by the new time. Settling afterwards
        // lets the handlers set new timers before the next step is chosen.
        skip(step);
        vkosal_timer_fire_expired();
        settle();
    }
    // The timer thread may still be waiting by the time before the skip; this makes it look again.
    vkosal_timer_wakeupTimerThread();
}

} // namespace ozu::test

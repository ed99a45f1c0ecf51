#include "foundation/common/csw/io_service_single_threaded.h"

#include "foundation/common/csw/duty_cycle.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/semaphore.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace csw::base {

/// The queues and the work on them. Posting takes one lock; the loop takes one for a whole batch.
class io_service_single_threaded::engine
{
public:
    engine()
    {
        if (vkosal_sem_init(&_wake, 0, 0) != 0) {
            VKOSAL_PRINT(ERROR, "io_service unable to allocate semaphore..");
            _stopping = true;
        }
    }

    ~engine()
    {
        if (vkosal_sem_destroy(&_wake) != 0) {
            VKOSAL_PRINT(ERROR, "io_service unable to destroy semaphore..");
        }
    }

    /// Work refused here is destroyed on the poster's thread, once the lock is released.
    void post(shared_ptr<runnable>&& work)
    {
        if (_stopping || !work) {
            return;
        }
        const std::lock_guard lock(_queue_mutex);
        // Checked again under the lock, so that nothing enters the queue after `drop_waiting` has emptied it.
        if (_stopping) {
            return;
        }
        _pending.push_back(std::move(work));
        if (_pending.size() == 1) {
            wake();
        }
    }

    void set_duty_cycle(const duty_cycle& cycle)
    {
        const std::lock_guard lock(_queue_mutex);
        _next_cycle = cycle;
    }

    void request_stop()
    {
        _stopping = true;
        wake();
    }

    bool is_stopping() const { return _stopping; }
    bool is_stopped() const { return _stopped; }

    void run()
    {
        _stopped = false;
        while (!_stopping) {
            if (wait_for_work()) {
                take_batch();
                run_batch();
                _active.clear();
            }
        }
        drop_waiting();
        _stopped = true;
    }

    /// Destroys, outside the lock, the work that a stopping loop will never run, so that what it holds (a file, a
    /// descriptor, a requester) goes with the stop and not with the loop. Any thread but that of a running unit.
    void drop_waiting()
    {
        std::vector<shared_ptr<runnable>> dropped;
        {
            const std::lock_guard lock(_queue_mutex);
            dropped.swap(_pending);
        }
        if (!dropped.empty()) {
            VKOSAL_PRINT(LOW, "io_service_single_threaded::stop drops %zu unit(s) that never ran", dropped.size());
        }
    }

private:
    using clock = duty_cycle::clock;

    void wake()
    {
        if (vkosal_sem_post(&_wake) != 0) {
            VKOSAL_PRINT(ERROR, "io_service post to semaphore failed..");
        }
    }

    bool wait_for_work()
    {
        VKOSAL_PRINT(HIGH, "io_service_single_threaded::waiting for semaphore");
        const int result = vkosal_sem_timedwait(&_wake);
        VKOSAL_PRINT(HIGH, "io_service_single_threaded::waiting for semaphore returned with %d", result);
        if (result == VKOSAL_SEM_TIMED_OUT) {
            VKOSAL_PRINT(HIGH, "io_service_single_threaded:: sem_wait time out !!! ");
            return false;
        }
        VKOSAL_PRINT(HIGH, "io_service_single_threaded::got the semaphore");
        return true;
    }

    void take_batch()
    {
        const std::lock_guard lock(_queue_mutex);
        _active.swap(_pending);
        if (_next_cycle) {
            _cycle = *std::exchange(_next_cycle, std::nullopt);
        }
    }

    /// The end of one unit is the start of the next, so a unit costs one reading of the clock.
    void run_batch()
    {
        clock::time_point now = clock::now();
        for (const shared_ptr<runnable>& unit : _active) {
            const clock::time_point start = _stopping ? now : throttle(now);
            if (_stopping) {
                VKOSAL_PRINT(LOW, "io_service_single_threaded::run shutting down");
                return;
            }
            run_unit(*unit);
            now = clock::now();
            account_for(*unit, now - start);
        }
    }

    /// Returns the time at which work may go on.
    clock::time_point throttle(clock::time_point now)
    {
        const clock::duration sleep = _cycle.sleep_before_unit(now);
        if (sleep == clock::duration::zero()) {
            return now;
        }
        std::this_thread::sleep_for(sleep);
        return clock::now();
    }

    static void run_unit(runnable& unit)
    {
        VKOSAL_PRINT(HIGH, "io_service_single_threaded::start execution");
        try {
            unit.run();
        } catch (const std::exception& error) {
            VKOSAL_PRINT(FATAL, "%s ended with an exception: %s", unit.name().c_str(), error.what());
        }
        VKOSAL_PRINT(HIGH, "io_service_single_threaded::execution done");
    }

    void account_for(runnable& unit, clock::duration elapsed)
    {
        if (elapsed > _cycle.error_threshold()) {
            const auto elapsed_ms = static_cast<int>(elapsed / std::chrono::milliseconds(1));
            VKOSAL_PRINT(ERROR, "%s took more than error_thresh-hold. %d:%d", unit.name().c_str(), elapsed_ms / 1000,
                         elapsed_ms % 1000);
        }
        _cycle.charge(elapsed);
    }

    // The three groups lie on cache lines of their own, so that posters and the loop do not slow each other.
    static constexpr size_t cache_line = 64;

    alignas(cache_line) std::atomic<bool> _stopping{false};
    std::atomic<bool> _stopped{false};
    vkosal_sem_t _wake = nullptr; ///< posted when `_pending` turns non-empty

    alignas(cache_line) std::mutex _queue_mutex; ///< guards the two below
    std::vector<shared_ptr<runnable>> _pending;
    std::optional<duty_cycle> _next_cycle;

    alignas(cache_line) std::vector<shared_ptr<runnable>> _active; ///< this and the next are the loop thread's
    duty_cycle _cycle;
};

io_service_single_threaded::io_service_single_threaded() : _engine(std::make_shared<engine>()) {}

io_service_single_threaded::~io_service_single_threaded()
{
    if (!_engine->is_stopping()) {
        VKOSAL_PRINT(ERROR, "io_service_single_threaded:: destructor called before stop");
        stop();
    }
    VKOSAL_PRINT(LOW, "io_service_single_threaded::destructor called");
}

void io_service_single_threaded::post(shared_ptr<runnable> work)
{
    _engine->post(std::move(work));
}

uint32_t io_service_single_threaded::start()
{
    VKOSAL_PRINT(LOW, "io_service_single_threaded::start called");
    const bool ends_at_once = _engine->is_stopping();
    const uint32_t error = thread::start();
    // No later `stop` would collect the thread of a loop that is stopped already.
    return error == 0 && ends_at_once ? join() : error;
}

uint32_t io_service_single_threaded::stop()
{
    VKOSAL_PRINT(LOW, "io_service_single_threaded::stop called");
    _engine->request_stop();
    const uint32_t joined = join();
    // A loop that ran has dropped the rest as it ended; one that never ran drops it here. A unit that stops its own
    // loop leaves the rest to the loop's end, after the unit.
    if (joined != VKOSAL_EDEADLK) {
        _engine->drop_waiting();
    }
    return joined;
}

bool io_service_single_threaded::is_stopped() const
{
    return _engine->is_stopped();
}

void io_service_single_threaded::set_duty_cycle(uint64_t duty_ms, uint64_t sleep_ms)
{
    _engine->set_duty_cycle({duty_ms, sleep_ms});
}

void io_service_single_threaded::set_name(const std::string& name)
{
    thread::set_name(name);
}

void io_service_single_threaded::set_priority(uint32_t priority_class)
{
    thread::set_priority(priority_class);
}

void io_service_single_threaded::run()
{
    const shared_ptr<engine> kept_alive = _engine;
    kept_alive->run();
}

} // namespace csw::base

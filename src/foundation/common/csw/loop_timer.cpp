#include "foundation/common/csw/loop_timer.h"

#include "foundation/common/csw/timer.h"

#include <algorithm>
#include <atomic>

namespace csw::base {

namespace {

/// Work that either runs or is cancelled, whichever comes first.
class cancellable_work final : public runnable
{
public:
    explicit cancellable_work(shared_ptr<runnable> work) : _work(std::move(work)) {}

    void run() override
    {
        if (const auto work = take()) {
            work->run();
        }
    }

    std::string name() override { return ozu::service_event_name; }

    /// Gives the work to the first caller only.
    shared_ptr<runnable> take() { return _pending.exchange(false) ? std::move(_work) : nullptr; }
    bool is_pending() const { return _pending; }

private:
    std::atomic<bool> _pending{true};
    shared_ptr<runnable> _work;
};

} // namespace

/// One start of the timer.
class loop_timer::countdown final : private timer_callback
{
public:
    countdown(shared_ptr<io_service> loop, shared_ptr<runnable> work)
        : _loop(std::move(loop)), _work(std::make_shared<cancellable_work>(std::move(work)))
    {}

    ~countdown() override { cancel(); }

    bool begin(std::chrono::milliseconds delay)
    {
        const uint64_t delay_ms = std::max<int64_t>(delay.count(), 0);
        timer_id id = 0;
        return _loop && _timer.schedule(this, id, delay_ms / 1000, delay_ms % 1000);
    }

    bool cancel() { return _work->take() != nullptr; }
    bool is_pending() const { return _work->is_pending(); }

private:
    void handle_timer_event(timer_id /*id*/) override { _loop->post(_work); }

    const shared_ptr<io_service> _loop;
    const shared_ptr<cancellable_work> _work;
    timer _timer; ///< last, so that its destruction waits for the callback while the others still exist
};

bool loop_timer::arm(const shared_ptr<io_service>& loop, std::chrono::milliseconds delay, shared_ptr<runnable> work)
{
    // Installed before it begins: its work may start the timer again at once, on another thread.
    const auto next = std::make_shared<countdown>(loop, std::move(work));
    if (const auto earlier = std::atomic_exchange(&_countdown, next)) {
        earlier->cancel();
    }
    if (!next->begin(delay)) {
        next->cancel();
        return false;
    }
    return true;
}

bool loop_timer::stop()
{
    const auto earlier = std::atomic_exchange(&_countdown, shared_ptr<countdown>());
    return earlier && earlier->cancel();
}

bool loop_timer::is_running() const
{
    const auto current = std::atomic_load(&_countdown);
    return current && current->is_pending();
}

} // namespace csw::base

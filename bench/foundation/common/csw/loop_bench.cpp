// Posts a million empty units from one thread and waits until another thread has run them.

#include "bench/figure.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/io_service_single_threaded.h"
#include "foundation/vkosal/debug.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>

using namespace csw::base;

namespace {

constexpr int units = 1'000'000;

/// The yardstick: the loop may take at most twice as long.
class bare_queue
{
public:
    // The empty function goes in behind the work already queued, so the worker runs all of that
    // before it ends. The join must come before the members are destroyed, as the worker still
    // uses them.
    ~bare_queue()
    {
        post(nullptr);
        _worker.join();
    }

    void post(std::function<void()> work)
    {
        {
            const std::lock_guard lock(_mutex);
            _queue.push_back(std::move(work));
        }
        // Notified after the lock is released, so that the woken worker need not wait for the
        // mutex.
        _filled.notify_one();
    }

private:
    // Blocks until there is work, then moves it out under the lock. The caller runs it with the
    // lock released, so posting goes on meanwhile.
    std::function<void()> take()
    {
        std::unique_lock lock(_mutex);
        _filled.wait(lock, [this] { return !_queue.empty(); });
        auto work = std::move(_queue.front());
        _queue.pop_front();
        return work;
    }

    std::mutex _mutex;
    std::condition_variable _filled;
    std::deque<std::function<void()>> _queue;
    // Declared last: the thread starts at once and uses the mutex, the condition and the queue,
    // which must exist by then. An empty function ends its loop.
    std::thread _worker{[this] {
        while (const auto work = take()) {
            work();
        }
    }};
};

/// The milliseconds of a million units, on the average.
template <class Post>
double measure(benchmark::State& state, Post post)
{
    const auto start = std::chrono::steady_clock::now();
    for ([[maybe_unused]] auto iteration : state) {
        for (int i = 0; i < units; ++i) {
            post([] {});
        }
        const auto done = std::make_shared<std::promise<void>>();
        // Relies on units running in the order posted: once this one has run, so have the million
        // before it. The promise is shared because std::function needs a copyable callable, and
        // the copy in the unit keeps it alive through set_value.
        post([done] { done->set_value(); });
        done->get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * units);
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(state.iterations());
}

/// The bare queue's time of the same run, once it has been measured.
double bare_queue_ms = ozu::bench::none;

shared_ptr<io_service> unthrottled_loop()
{
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    auto loop = make_shared<io_service_single_threaded>();
    loop->set_duty_cycle(30, 0);
    loop->start();
    return loop;
}

void post_to_bare_queue(benchmark::State& state)
{
    bare_queue queue;
    bare_queue_ms = measure(state, [&](auto work) { queue.post(work); });
}

void post_to_loop(benchmark::State& state)
{
    const auto loop = unthrottled_loop();
    const double ms = measure(state, [&](auto work) { loop->post(make_runnable("empty", work)); });
    ozu::bench::figure("loop/post_a_million", ms, "ms", bare_queue_ms, "<=2x");
}

void post_through_inbox(benchmark::State& state)
{
    const inbox<benchmark::State> mail(&state, unthrottled_loop());
    const double ms = measure(state, [&](auto work) { mail.post(work); });
    ozu::bench::figure("loop/post_a_million_through_inbox", ms, "ms", bare_queue_ms);
}

// Registered first because the other two read bare_queue_ms. If it is filtered out, their baseline
// stays NaN.
BENCHMARK(post_to_bare_queue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(post_to_loop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(post_through_inbox)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

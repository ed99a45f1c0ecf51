/*
 * Queues posted work under a mutex and runs it on whichever thread calls the run methods. A
 * process-wide list of weak pointers lets `run_all` reach the loops without keeping them alive.
 */
#include "tests/support/foundation/manual_loop.h"

#include "tests/support/foundation/wait_until.h"

#include <algorithm>
#include <vector>

namespace ozu::test {

namespace {

std::mutex loops_mutex;
std::vector<std::weak_ptr<manual_loop>> loops;

std::vector<std::weak_ptr<manual_loop>> living_loops()
{
    const std::lock_guard lock(loops_mutex);
    loops.erase(std::remove_if(loops.begin(), loops.end(), [](const auto& loop) { return loop.expired(); }),
                loops.end());
    return loops;
}

} // namespace

std::shared_ptr<manual_loop> manual_loop::create()
{
    // `make_shared` could not reach the private constructor.
    std::shared_ptr<manual_loop> loop(new manual_loop);
    const std::lock_guard lock(loops_mutex);
    loops.push_back(loop);
    return loop;
}

void manual_loop::run_all()
{
    // Starts at 1 to force a first pass, and ends after a pass that ran nothing, since a unit of a
    // later loop may post to an earlier one.
    for (size_t units = 1; units != 0;) {
        units = 0;
        // Walks a copy with the list's mutex free, so a unit may create a loop; the next pass
        // picks it up.
        for (const auto& entry : living_loops()) {
            if (const auto loop = entry.lock()) {
                units += loop->run();
            }
        }
    }
}

bool manual_loop::run_one()
{
    std::unique_lock lock(_mutex);
    if (_queue.empty()) {
        return false;
    }
    const auto unit = std::move(_queue.front());
    _queue.pop_front();
    // The unit may post to this loop or stop it, which would deadlock with the mutex held.
    lock.unlock();
    unit->run();
    return true;
}

size_t manual_loop::run()
{
    size_t units = 0;
    while (run_one()) {
        ++units;
    }
    return units;
}

bool manual_loop::run_until(const std::function<bool()>& condition)
{
    return wait_until([&] {
        // Drains the queue first, so that the condition sees the effects of work posted so far.
        run();
        return condition();
    });
}

size_t manual_loop::pending() const
{
    const std::lock_guard lock(_mutex);
    return _queue.size();
}

void manual_loop::post(std::shared_ptr<csw::base::runnable> work)
{
    const std::lock_guard lock(_mutex);
    // Null work, and work posted after `stop`, is dropped silently.
    if (!_stopped && work) {
        _queue.push_back(std::move(work));
    }
}

uint32_t manual_loop::stop()
{
    decltype(_queue) dropped; // released after the lock, since a unit's destructor may post
    const std::lock_guard lock(_mutex);
    _stopped = true;
    dropped.swap(_queue);
    return 0;
}

bool manual_loop::is_stopped() const
{
    const std::lock_guard lock(_mutex);
    return _stopped;
}

} // namespace ozu::test

#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace csw::base {

/// Stands between an object and the one loop that calls into it. They share the gate, which outlives the object.
/// No lock is held during a call, so a gate has no place in any lock order.
class gate
{
public:
    /// Runs `call` unless the gate is closed, and says whether it did.
    template <class Call>
    bool pass(Call&& call)
    {
        if (!enter()) {
            return false;
        }
        const departure leave_at_end{*this};
        call();
        return true;
    }

    /// Waits for a call that is running on another thread. A call may close its own gate.
    void close();

private:
    struct departure
    {
        gate& from;
        ~departure() { from.leave(); }
    };

    bool enter();
    void leave();

    std::mutex _mutex;
    std::condition_variable _emptied;
    bool _open = true;
    unsigned _calls_inside = 0;
    std::thread::id _caller;
};

} // namespace csw::base

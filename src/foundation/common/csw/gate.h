#pragma once

#include <mutex>

namespace csw::base {

/// Stands between an object and the threads that call into it. They share the gate, which outlives the object.
class gate
{
public:
    /// Runs `call` unless the gate is closed, and says whether it did. Calls run one at a time.
    template <class Call>
    bool pass(Call&& call)
    {
        const std::lock_guard lock(_mutex);
        if (!_open) {
            return false;
        }
        call();
        return true;
    }

    /// Waits for a call that is running on another thread. A call may close its own gate.
    void close()
    {
        const std::lock_guard lock(_mutex);
        _open = false;
    }

private:
    std::recursive_mutex _mutex;
    bool _open = true;
};

} // namespace csw::base

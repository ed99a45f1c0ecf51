/*
 * Counts running calls under a mutex, so that closing can wait them out.
 */
#include "foundation/common/csw/gate.h"

namespace csw::base {

void gate::close()
{
    std::unique_lock lock(_mutex);
    _open = false;
    // A call closing its own gate would otherwise wait forever on its own count.
    _emptied.wait(lock, [this] { return _calls_inside == 0 || _caller == std::this_thread::get_id(); });
}

bool gate::enter()
{
    const std::lock_guard lock(_mutex);
    if (!_open) {
        return false;
    }
    ++_calls_inside;
    _caller = std::this_thread::get_id();
    return true;
}

void gate::leave()
{
    const std::lock_guard lock(_mutex);
    --_calls_inside;
    // Only `close` waits, after clearing `_open`.
    if (!_open) {
        _emptied.notify_all();
    }
}

} // namespace csw::base

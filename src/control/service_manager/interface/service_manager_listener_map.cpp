/*
 * Hands out numbered handles for listeners and keeps the listeners in a map under one mutex.
 * Look-ups and snapshots return shared pointers copied under the lock, so a caller can use a
 * listener after another thread has removed it.
 */
#include "control/service_manager/interface/service_manager_listener_map.h"

namespace ozu {

std::uint32_t ServiceManagerListenerMap::add(listener_ptr listener)
{
    if (!listener) {
        OZU_ERROR(_logger, "registerListener failure: Null pointer passed");
        return invalid_listener_handle;
    }
    const std::lock_guard lock(_mutex);
    _listeners[_nextListenerHandle] = std::move(listener);
    return _nextListenerHandle++;
}

void ServiceManagerListenerMap::remove(std::uint32_t handle)
{
    std::unique_lock lock(_mutex);
    // The extracted node outlives the lock, so a listener whose last reference this is gets
    // destroyed with the mutex free.
    const auto removed = _listeners.extract(handle);
    lock.unlock();
    if (!removed) {
        OZU_ERROR(_logger, "unregisterListener failure: Unable to find handle with id ", handle);
    }
}

ServiceManagerListenerMap::listener_ptr ServiceManagerListenerMap::find(std::uint32_t handle) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _listeners.find(handle);
    return found == _listeners.end() ? nullptr : found->second;
}

std::map<std::uint32_t, ServiceManagerListenerMap::listener_ptr> ServiceManagerListenerMap::snapshot() const
{
    const std::lock_guard lock(_mutex);
    return _listeners;
}

} // namespace ozu

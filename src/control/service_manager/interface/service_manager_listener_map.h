#pragma once

#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/shared_ptr.h"

#include <map>
#include <mutex>

namespace ozu {

/// Listeners by handle, each kept alive until it is removed. Any thread may call. The lock is a leaf: no listener is
/// called or released under it.
///
///     for (const auto& [handle, listener] : _listenerMap.snapshot()) {
///         listener->mpdUpdate(kind);
///     }
class ServiceManagerListenerMap
{
public:
    using listener_ptr = csw::base::shared_ptr<ServiceManagerListenerInterface>;

    /// Refused calls are errors of the owner's `logger`.
    explicit ServiceManagerListenerMap(csw::logging::logger_iface* logger) : _logger(logger) {}

    /// Returns the next handle; for null, `invalid_listener_handle`.
    std::uint32_t add(listener_ptr listener);

    /// An unknown handle changes nothing.
    void remove(std::uint32_t handle);

    /// Empty for an unknown handle.
    listener_ptr find(std::uint32_t handle) const;

    /// A copy, in the order of registration, to walk while listeners come and go.
    std::map<std::uint32_t, listener_ptr> snapshot() const;

private:
    csw::logging::logger_iface* const _logger;
    mutable std::mutex _mutex;
    std::uint32_t _nextListenerHandle = 1;
    std::map<std::uint32_t, listener_ptr> _listeners;
};

} // namespace ozu

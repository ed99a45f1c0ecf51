#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozu {

class network_callback_interface;

/// Coverage, roaming and signal level for apps. Requests run on the caller's thread, under the gateway's lock.
class network_gateway_interface
{
public:
    virtual ~network_gateway_interface() = default;

    /// The apps registered at a time: four connections' worth of app instances, far more than a device runs.
    static constexpr std::size_t max_apps = 1024;

    /// The app then hears every coverage report, roaming changes and, once enabled, its signal level. It is told the
    /// known coverage and roaming state at once; the other apps hear nothing of it. A null callback registers nothing;
    /// a second registration keeps the first callback. At most `max_apps` apps are registered at a time: one more is
    /// refused with a line, and told nothing. False when the app is not registered on return.
    virtual bool network_service_register(const std::string& app_id,
                                          const csw::base::shared_ptr<network_callback_interface>& callback) = 0;

    /// A notice every `periodicity` seconds, the first one period from now; none for 0 or less.
    virtual void enable_signal_level_monitoring(const std::string& app_id, const std::int32_t& periodicity) = 0;
    virtual void disable_signal_level_monitoring(const std::string& app_id) = 0;

    /// Disables the app's monitoring, then forgets it.
    virtual void network_service_deregister(const std::string& app_id) = 0;
};

} // namespace ozu

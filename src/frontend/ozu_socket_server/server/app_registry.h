#pragma once

#include "foundation/common/csw/mutex.h"
#include "frontend/ozu_socket_server/server/interface_mgr_callback_interface.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace adp {

/// Which app instances are registered on which connection, for which services. An app instance belongs to the
/// connection on which it registered last, with every service type that it registered for; a connection is
/// registered while it holds an app instance. One leaf mutex, held for one operation; any thread may call.
class app_registry
{
public:
    using service_types = std::set<service_type>;
    using apps = std::map<std::string, service_types>;

    /// The app instances that one connection may hold, far more than any app has. Registering one more is refused.
    static constexpr std::size_t max_apps_per_connection = 256;

    enum class added
    {
        fresh,     ///< the app instance or the type is new on this connection
        moved,     ///< the app instance came from another connection, with its types
        unchanged, ///< it was registered here for that type already
    };

    added add(std::uint32_t client_id, const std::string& app, service_type type);

    /// Drops the type; the app instance leaves with its last type, the connection with its last app instance.
    /// False when the connection does not hold the app instance.
    bool remove(std::uint32_t client_id, const std::string& app, service_type type);

    /// Drops whatever the connection still holds.
    void forget(std::uint32_t client_id);

    bool is_registered(std::uint32_t client_id) const;
    bool holds(std::uint32_t client_id, const std::string& app) const;
    /// Whether the connection holds the app instance for that service type.
    bool holds(std::uint32_t client_id, const std::string& app, service_type type) const;

    /// The connection of the app instance; 0 for none.
    std::uint32_t client_of(const std::string& app) const;

    /// The number of registered connections.
    std::size_t size() const;

    /// The number of app instances that the connection holds.
    std::size_t app_count(std::uint32_t client_id) const;

    /// A snapshot of the connection's app instances.
    apps apps_of(std::uint32_t client_id) const;

private:
    mutable csw::base::mutex _mutex;
    std::map<std::uint32_t, apps> _by_client;
    std::map<std::string, std::uint32_t> _client_of_app;
};

} // namespace adp

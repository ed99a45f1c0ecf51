#include "frontend/ozu_socket_server/server/app_registry.h"

namespace adp {

app_registry::added app_registry::add(std::uint32_t client_id, const std::string& app, service_type type)
{
    const csw::base::scope_lock lock(_mutex);
    auto result = added::fresh;
    service_types types;
    if (const auto previous = _client_of_app.find(app);
        previous != _client_of_app.end() && previous->second != client_id) {
        auto& old_apps = _by_client[previous->second];
        types = std::move(old_apps[app]);
        old_apps.erase(app);
        if (old_apps.empty())
            _by_client.erase(previous->second);
        result = added::moved;
    }
    auto& own = _by_client[client_id][app];
    own.insert(types.begin(), types.end());
    if (!own.insert(type).second && result == added::fresh)
        result = added::unchanged;
    _client_of_app[app] = client_id;
    return result;
}

bool app_registry::remove(std::uint32_t client_id, const std::string& app, service_type type)
{
    const csw::base::scope_lock lock(_mutex);
    const auto client = _by_client.find(client_id);
    if (client == _by_client.end())
        return false;
    const auto entry = client->second.find(app);
    if (entry == client->second.end())
        return false;
    entry->second.erase(type);
    if (!entry->second.empty())
        return true;
    client->second.erase(entry);
    if (client->second.empty())
        _by_client.erase(client);
    _client_of_app.erase(app);
    return true;
}

void app_registry::forget(std::uint32_t client_id)
{
    const csw::base::scope_lock lock(_mutex);
    const auto client = _by_client.find(client_id);
    if (client == _by_client.end())
        return;
    for (const auto& entry : client->second)
        _client_of_app.erase(entry.first);
    _by_client.erase(client);
}

bool app_registry::is_registered(std::uint32_t client_id) const
{
    const csw::base::scope_lock lock(_mutex);
    return _by_client.count(client_id) != 0;
}

bool app_registry::holds(std::uint32_t client_id, const std::string& app) const
{
    const csw::base::scope_lock lock(_mutex);
    const auto found = _client_of_app.find(app);
    return found != _client_of_app.end() && found->second == client_id;
}

bool app_registry::holds(std::uint32_t client_id, const std::string& app, service_type type) const
{
    const csw::base::scope_lock lock(_mutex);
    const auto client = _by_client.find(client_id);
    if (client == _by_client.end())
        return false;
    const auto entry = client->second.find(app);
    return entry != client->second.end() && entry->second.count(type) != 0;
}

std::uint32_t app_registry::client_of(const std::string& app) const
{
    const csw::base::scope_lock lock(_mutex);
    const auto found = _client_of_app.find(app);
    return found == _client_of_app.end() ? 0 : found->second;
}

std::size_t app_registry::size() const
{
    const csw::base::scope_lock lock(_mutex);
    return _by_client.size();
}

std::size_t app_registry::app_count(std::uint32_t client_id) const
{
    const csw::base::scope_lock lock(_mutex);
    const auto client = _by_client.find(client_id);
    return client == _by_client.end() ? 0 : client->second.size();
}

app_registry::apps app_registry::apps_of(std::uint32_t client_id) const
{
    const csw::base::scope_lock lock(_mutex);
    const auto found = _by_client.find(client_id);
    return found == _by_client.end() ? apps{} : found->second;
}

} // namespace adp

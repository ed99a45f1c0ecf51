/*
 * Keeps shared service records by id behind one mutex. Lookup leaves the locking to its caller,
 * who can then hold the mutex across several steps; the other operations lock for themselves.
 */
#include "services/bc_dash_gateway/gateway/dash_records.h"

namespace ozu {

csw::base::shared_ptr<dash_service_info> dash_service_map::find(std::int32_t id) const
{
    const auto found = _services.find(id);
    return found == _services.end() ? nullptr : found->second;
}

bool dash_service_map::add(std::int32_t id, csw::base::shared_ptr<dash_service_info> service)
{
    const csw::base::scope_lock lock(_mutex);
    return _services.emplace(id, std::move(service)).second;
}

void dash_service_map::snapshot(map_type& target) const
{
    const csw::base::scope_lock lock(_mutex);
    // Copies the pointers, not the records, so later changes to a record show through the
    // snapshot.
    target = _services;
}

csw::base::shared_ptr<dash_service_info> dash_service_map::remove(std::int32_t id)
{
    const csw::base::scope_lock lock(_mutex);
    const auto found = _services.find(id);
    if (found == _services.end()) {
        return nullptr;
    }
    // Moving the pointer out first keeps the record alive past the erase.
    auto service = std::move(found->second);
    _services.erase(found);
    return service;
}

void dash_service_map::clear()
{
    const csw::base::scope_lock lock(_mutex);
    _services.clear();
}

} // namespace ozu

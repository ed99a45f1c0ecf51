/*
 * Pairs a list in join order with a map from each record's address to its list position, so a
 * leave erases from the middle without a walk.
 */
#include "control/service_manager/bearer_services.h"

namespace ozu {

bool bearer_services::join(const record_ptr& record)
{
    if (contains(record))
        return false;
    const auto place = _order.insert(_order.end(), record);
    _places.emplace(record.get(), place);
    return true;
}

bool bearer_services::leave(const record_ptr& record)
{
    const auto place = _places.find(record.get());
    if (place == _places.end())
        return false;
    _order.erase(place->second);
    _places.erase(place);
    return true;
}

} // namespace ozu

#include "control/service_manager/priority_table.h"

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>

namespace ozu {
namespace {

const auto* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);

bool less(const record_ptr& a, const record_ptr& b)
{
    return a->priority < b->priority && b->state == record_type::activated;
}

} // namespace

std::int32_t PriorityTable::getPriorityForServiceType(std::uint32_t serviceType)
{
    if (serviceType == tmgi_service_type::group_call)
        return 2;
    return serviceType == tmgi_service_type::streaming ? 1 : 0;
}

std::size_t PriorityTable::add_to_priority_table(record_ptr record)
{
    if (!record) {
        OZU_ERROR(logger, "add_to_priority_table: record ptr cannot be null.");
        return 0;
    }
    OZU_ERROR(logger, "acquired lock before adding to PT");
    _entries.push_back(std::move(record)); // A new service is not activated, so it stays last.
    return size();
}

std::size_t PriorityTable::removeFromPriorityTable(std::uint32_t serviceId)
{
    _entries.erase(std::remove(_entries.begin(), _entries.end(), findRecordByServiceId(serviceId)), _entries.end());
    reorder();
    return size();
}

record_ptr PriorityTable::findRecordByServiceId(std::uint32_t serviceId) const
{
    for (const record_ptr& record : _entries) {
        if (record->serviceId == serviceId)
            return record;
    }
    return nullptr;
}

record_ptr PriorityTable::findRecordByTmgi(std::uint64_t tmgi) const
{
    const auto claim = [](const record_ptr& record) {
        return std::pair(record->state == record_type::pending, record->priority);
    };
    record_ptr best;
    for (const record_ptr& record : _entries) {
        if (record->tmgi == tmgi && (!best || claim(best) < claim(record)))
            best = record;
    }
    return best;
}

record_list PriorityTable::markActivationConfirmed(std::uint64_t tmgi)
{
    record_list svc_list;
    for (const record_ptr& record : _entries) {
        if (record->state == record_type::pending && record->tmgi == tmgi) {
            record->state = record_type::activated;
            record->restartedForConflict = false;
        } else if (record->state == record_type::suspended) {
            record->state = record_type::pending;
            svc_list.push_back(record);
        }
    }
    reorder();
    return svc_list;
}

void PriorityTable::markTmgisNotActive(const TmgiList& activeTmgis)
{
    for (const record_ptr& record : _entries) {
        if (record->state == record_type::activated &&
            std::find(activeTmgis.begin(), activeTmgis.end(), record->tmgi) == activeTmgis.end())
            record->state = record_type::pending;
    }
}

std::vector<std::uint32_t> PriorityTable::suspendLowerPriority(std::int32_t priority)
{
    std::vector<std::uint32_t> serviceIds;
    for (const record_ptr& record : _entries) {
        if (record->priority < priority) {
            record->state = record_type::suspended;
            serviceIds.push_back(record->serviceId);
        }
    }
    return serviceIds;
}

std::set<std::uint64_t> PriorityTable::getActivatedTmgisAtOrAbove(std::int32_t priority) const
{
    std::set<std::uint64_t> tmgis;
    for (const record_ptr& record : _entries) {
        if (record->state == record_type::activated && record->priority >= priority)
            tmgis.insert(record->tmgi);
    }
    return tmgis;
}

void PriorityTable::reorder()
{
    std::make_heap(_entries.begin(), _entries.end(), less);
}

} // namespace ozu

#include "services/consumption_reporting/consumption_record.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace ozu {

bool is_broadcast_family(std::int32_t type)
{
    return type == START_BC || type == UC_TO_BC || type == CONTINUE_BC || type == SAI_CHANGE_BC;
}

bool is_unicast_family(std::int32_t type)
{
    return type == BC_TO_UC || type == START_UC || type == CONTINUE_UC || type == SAI_CHANGE_UC;
}

std::int32_t removeCampedListFromAllAvailable(SaiListsData& areas)
{
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);
    std::sort(areas.currentSAIGroup.begin(), areas.currentSAIGroup.end());
    std::int32_t count = 0;
    for (auto group = areas.allSAIGroups.begin(); group != areas.allSAIGroups.end();) {
        std::sort(group->begin(), group->end());
        if (*group != areas.currentSAIGroup) {
            ++group;
            continue;
        }
        group = areas.allSAIGroups.erase(group);
        ++count;
        OZU_DEBUG(logger, "Found Camped list in allAvailablelist: ", count,
                  " times. Removing entry from allAvailablelist.");
    }
    return count;
}

std::string selectRandomUri(const std::list<std::string>& uris)
{
    if (uris.empty())
        return {};
    const auto k = static_cast<unsigned>(std::rand()) % uris.size();
    return *std::next(uris.begin(), static_cast<std::ptrdiff_t>(k));
}

} // namespace ozu

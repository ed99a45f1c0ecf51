#include "control/service_discovery/interface/sd_adp.h"
#include "transport/file_repair/repair/file_repair.h"

#include <algorithm>

namespace ozu {

bool FileRepair::getTimeParametersFromADP(std::uint32_t serviceId, std::uint64_t& offsetTime,
                                          std::uint64_t& randomTimePeriod)
{
    const auto found = _serviceToAdpMap.find(serviceId);
    if (found == _serviceToAdpMap.end() || !found->second || !found->second->_fileRepair) {
        OZU_ERROR(_logger, "ADP doesn't exist for service id ", serviceId);
        return false;
    }
    // A procedure that did not come through the description's parser may hold any value: cut to the range, the sums
    // of deadlines and delays fit their clocks.
    const postFileRepair& procedure = *found->second->_fileRepair;
    if (procedure._offsetTime > longest_procedure_seconds || procedure._randomTimePeriod > longest_procedure_seconds)
        OZU_ERROR(_logger, "ADP of service id ", serviceId, " has offsetTime ", procedure._offsetTime,
                  " and randomTimePeriod ", procedure._randomTimePeriod, ", more than the ", longest_procedure_seconds,
                  " seconds allowed; ", longest_procedure_seconds, " is used");
    offsetTime = std::min(procedure._offsetTime, longest_procedure_seconds);
    randomTimePeriod = std::min(procedure._randomTimePeriod, longest_procedure_seconds);
    return true;
}

bool FileRepair::createBackoffTime(std::uint32_t serviceId, std::uint64_t& offsetTime, std::uint64_t& randomTimePeriod,
                                   std::uint64_t& backoffTime)
{
    OZU_TRACE(_logger, "File repair creating backoff time for service id ", serviceId);
    std::uint64_t offset = 0;
    std::uint64_t period = 0;
    if (!getTimeParametersFromADP(serviceId, offset, period)) {
        OZU_ERROR(_logger, "Time parameters from ADP is not retrieved for service id ", serviceId);
        return false;
    }
    std::uint64_t randomTime = 1;
    if (period != 0) {
        OZU_DEBUG(_logger, "createBackoffTime() randomTimePeriod is not zero ");
        randomTime = static_cast<std::uint64_t>(drawRandom()) % period + 1;
    } else {
        OZU_DEBUG(_logger, "createBackoffTime() randomTimePeriod is zero. Hence randomTime will be 1 second ");
    }
    OZU_DEBUG(_logger, "createBackoffTime() randomTime is ", randomTime);
    offsetTime = offset;
    randomTimePeriod = period;
    backoffTime = offset + randomTime;
    OZU_DEBUG(_logger, "For service id ", serviceId, " offsetTime is ", offsetTime);
    OZU_DEBUG(_logger, "For service id ", serviceId, " randomTimePeriod is ", randomTimePeriod);
    OZU_DEBUG(_logger, "For service id ", serviceId, " randomTime is ", randomTime);
    OZU_DEBUG(_logger, "For service id ", serviceId, " backoffTime is ", backoffTime);
    return true;
}

} // namespace ozu

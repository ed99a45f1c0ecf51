#include "control/service_discovery/interface/sd_adp.h"
#include "foundation/common/csw/file.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"

namespace ozu {
namespace {

/// The repaired file may need room for itself, its symbols and a copy.
constexpr double free_space_factor = 2.1;

} // namespace

void FileRepair::handleOffsetTimer(const std::uint64_t& repairId)
{
    OZU_TRACE(_logger, "File repair handleOffsetTimer");
    if (!checkRepairCanStart(repairId, true)) {
        return;
    }
    FileRepairReformedMessage& record = *findReformedMessage(repairId);
    if (record.entireFile) {
        record.fileRepairTypePerRepairId = REPAIR_TYPE_SYMBOL_BASED;
        OZU_DEBUG(_logger, "Full filerepair is supported only in Symbol based request and the repair id is ", repairId);
    }
    if (record.fileRepairTypePerRepairId == REPAIR_TYPE_ALTERNATE_LOCATION_1 ||
        record.fileRepairTypePerRepairId == REPAIR_TYPE_ALTERNATE_LOCATION_2) {
        const auto& agent = _mapRepairIdRequestMessage[repairKey(repairId)]->fec_agent;
        agent->compute_missing_byte_ranges();
        record._fileRepairMissingByteRangeInfo = agent->get_missing_byte_range_info();
        record._mapByteRangeSbn = agent->get_byte_range_key_map();
        record.byteRangeSbnList = agent->get_byte_range_keys();
    }
    if (constructByteRangeRequests(repairId)) {
        performHTTPRequestForByteRange(repairId);
        return;
    }
    OZU_DEBUG(_logger, "symbolbased is selected for repair id ", repairId);
    sendSymbolBasedRequests(repairId, false);
}

void FileRepair::startSymbolBasedRepair(const std::uint64_t& repairId)
{
    if (checkRepairCanStart(repairId, false)) {
        sendSymbolBasedRequests(repairId, true);
    }
}

bool FileRepair::checkRepairCanStart(const std::uint64_t& repairId, bool announceActivity)
{
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    if (record->cancelled) {
        OZU_INFO(_logger, "File repair request cancelled for repair id ", repairId);
        sendFileRepairFailureResponse(repairId, REASON_CANCELLED);
        return false;
    }
    const auto request = _mapRepairIdRequestMessage.find(repairKey(repairId));
    if (request == _mapRepairIdRequestMessage.end() || !request->second || !request->second->fec_agent) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    if (announceActivity) {
        sendActiveNotification();
    }

    const auto& agent = request->second->fec_agent;
    const fdc::el_id element = agent->get_el_id();
    if (!csw::base::file::check_mount_points(element._mount_point, element._mount_point_type)) {
        OZU_ERROR(_logger, "Mount point is not available ", element._mount_point, " for repair id ", repairId);
        sendFileRepairFailureResponse(repairId, REASON_NO_MOUNT_POINT);
        return false;
    }
    const std::string root = csw::base::file::get_storage_root(element._mount_point_type, element._mount_point);
    std::int64_t free = 0;
    if (root.empty() || !csw::base::file::get_free_space(root, &free)) {
        OZU_ERROR(_logger, "unable to get the available free storage space ", element._mount_point);
        return true;
    }
    const std::uint32_t size = agent->get_transfer_length();
    OZU_DEBUG(_logger, "available free space = ", free, "path ", root);
    if (static_cast<double>(free) < free_space_factor * static_cast<double>(size)) {
        OZU_ERROR(_logger, "insufficient storage available space ", free, "file_size ", size);
        sendFileRepairFailureResponse(repairId, REASON_INSUFFICIENT_STORAGE);
        return false;
    }
    return true;
}

void FileRepair::sendSymbolBasedRequests(const std::uint64_t& repairId, bool checkWindow)
{
    const FileRepairReformedMessage& record = *findReformedMessage(repairId);
    const std::uint32_t serviceId = record.serviceId;
    const auto adp = _serviceToAdpMap.find(serviceId);
    if (adp == _serviceToAdpMap.end() || !adp->second || !adp->second->_fileRepair) {
        OZU_ERROR(_logger, "ADP does not exist for service id ", serviceId);
        sendFileRepairFailureResponse(repairId, REASON_NO_ADP);
        return;
    }
    const postFileRepair& element = *adp->second->_fileRepair;
    if (element._offsetTime == 0 && element._randomTimePeriod == 0 && element._serviceUriList.empty()) {
        OZU_ERROR(_logger, "File Repair element does not exist in ADP for service id ", serviceId);
        sendFileRepairFailureResponse(repairId, REASON_NO_REPAIR_PARAMETERS);
        return;
    }
    std::vector<std::string> urls;
    if (!constructSymbolBasedRequestUrls(repairId, urls) || urls.empty()) {
        // With no URL nothing would ever answer the repair.
        OZU_ERROR(_logger, "The fileRepairRequestUris are not constructed for repair id ", repairId);
        sendFileRepairFailureResponse(repairId, REASON_NO_REQUEST_URLS);
        return;
    }
    if (checkWindow) {
        const FileRepairReformedMessage& current = *findReformedMessage(repairId);
        const std::uint64_t limit = current.fdtExpiryTime + current.offsetTime + current.randomTimePeriod;
        if (nowSeconds() > limit) {
            OZU_ERROR(_logger, "Current time has passed the max Random Period so file repair failed for service id ",
                      serviceId, "starttime +  offsetTime + MaxrandomTimePeriod ", limit);
            sendFileRepairFailureResponse(repairId, REASON_WINDOW_PASSED);
            return;
        }
    }
    postHTTPGetRequest(repairId, urls);
}

} // namespace ozu

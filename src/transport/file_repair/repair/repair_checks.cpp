#include "transport/file_repair/repair/repair_checks.h"

namespace ozu::repair_checks {
namespace {

constexpr char no_record[] = " doesn't exist or already responded";

} // namespace

bool still_waiting(const csw::logging::logger_iface* logger, const FileRepairReformedMessage* record,
                   std::uint64_t repairId)
{
    if (record == nullptr) {
        OZU_ERROR(logger, "File repair message with repair id ", repairId, no_record);
        return false;
    }
    if (record->errorReceived) {
        OZU_ERROR(logger, "Error already received for repair id ", repairId);
        return false;
    }
    return true;
}

bool still_waiting(const csw::logging::logger_iface* logger, const FileRepairReformedMessage* record,
                   std::uint64_t repairId, std::uint64_t requestId)
{
    if (record != nullptr && record->errorReceived) {
        OZU_ERROR(logger, "Error already received for repair id ", repairId, ", so not processing request id ",
                  requestId);
        return false;
    }
    return still_waiting(logger, record, repairId);
}

bool names_a_file(const csw::logging::logger_iface* logger, const FileRepairReformedMessage* record,
                  std::uint64_t repairId)
{
    if (record == nullptr) {
        OZU_ERROR(logger, "File repair message with repair id ", repairId, no_record);
        return false;
    }
    if (record->fileUri.empty()) {
        OZU_ERROR(logger, "File URI is not available for repair id ", repairId);
        return false;
    }
    return true;
}

} // namespace ozu::repair_checks

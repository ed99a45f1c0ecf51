/*
 * Answers the questions that a repair step asks before it goes on: whether its repair is still
 * alive, whether its file is named, and which servers remain. The functions read the records they
 * are given, change nothing in them and keep no state. A null record is an ordinary input to the
 * record checks and yields false with a log line.
 */
#include "transport/file_repair/repair/repair_checks.h"

#include <unordered_set>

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
    // Only the failed case is handled here, for the sake of the request id in the log; a null
    // record falls through to the other overload, which logs it.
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

// With servers A, B and C of which B was used, the result is 1 and 3. It is empty when none is
// left.
std::vector<std::int32_t> servers_left(const std::list<std::string>& servers, const FileRepairRequestRecord& request)
{
    const std::unordered_set<std::string> used(request.usedUris.begin(), request.usedUris.end());
    std::vector<std::int32_t> left;
    std::int32_t position = 0;
    for (const std::string& server : servers) {
        ++position;
        if (used.count(server) == 0)
            left.push_back(position);
    }
    return left;
}

// Positions start at 1, which leaves 0 free to mean none. If a URI is listed twice, the first
// position is returned.
std::int32_t last_server(const std::list<std::string>& servers, const FileRepairRequestRecord& request)
{
    if (request.usedUris.empty())
        return 0;
    std::int32_t position = 0;
    for (const std::string& server : servers) {
        ++position;
        if (server == request.usedUris.back())
            return position;
    }
    return 0;
}

} // namespace ozu::repair_checks

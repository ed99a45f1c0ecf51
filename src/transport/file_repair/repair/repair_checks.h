#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/file_repair/repair/file_repair_records.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// The checks with which every step of a repair begins.

namespace ozu::repair_checks {

/// Whether the repair has a record and has not failed; logs why not. The request id, when given, is named too.
bool still_waiting(const csw::logging::logger_iface* logger, const FileRepairReformedMessage* record,
                   std::uint64_t repairId);
bool still_waiting(const csw::logging::logger_iface* logger, const FileRepairReformedMessage* record,
                   std::uint64_t repairId, std::uint64_t requestId);

/// Whether the repair has a record that names its file; logs why not.
bool names_a_file(const csw::logging::logger_iface* logger, const FileRepairReformedMessage* record,
                  std::uint64_t repairId);

/// The 1-based positions in `servers` of the repair servers that the request has not used, known by their URIs.
/// One pass over each list.
std::vector<std::int32_t> servers_left(const std::list<std::string>& servers, const FileRepairRequestRecord& request);

/// The position in `servers` of the server that the request used last, or 0 when the list no longer names it.
std::int32_t last_server(const std::list<std::string>& servers, const FileRepairRequestRecord& request);

} // namespace ozu::repair_checks

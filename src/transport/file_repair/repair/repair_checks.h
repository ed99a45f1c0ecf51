#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/file_repair/repair/file_repair_records.h"

#include <cstdint>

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

} // namespace ozu::repair_checks

#pragma once

#include <string>

namespace ozu::test {

/// What xmllint says of the file against the consumption report schema: empty when it is valid.
std::string consumption_report_faults(const std::string& path);

} // namespace ozu::test

#pragma once

#include <string>

namespace ozu::test {

/// What xmllint finds wrong with the document at `path` against the schema at `schema`, without the network; empty
/// when the document validates.
std::string xmllint_faults(const std::string& schema, const std::string& path);

} // namespace ozu::test

#pragma once

#include <string>

namespace ozu::test {

/// What a shell command writes to its standard output, whatever its exit status.
std::string output_of(const std::string& command);

/// What curl fetches with `arguments` (a URL, maybe with options), silently and within 20 seconds.
std::string curl(const std::string& arguments);

} // namespace ozu::test

#pragma once

#include <string>

namespace ozu::test {

/// The absolute path of a file of this checkout, such as "examples/loglevels.xml".
std::string source_path(const std::string& relative);

} // namespace ozu::test

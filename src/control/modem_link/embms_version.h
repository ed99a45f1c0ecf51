#pragma once

#include <string>

namespace ozu {

/// Whether the middleware can work with that version of the modem's eMBMS service: the major numbers must agree, and
/// the minor must not be too old. The third number does not count.
bool isServerVersionCompatible(const std::string& serverVersion);

} // namespace ozu

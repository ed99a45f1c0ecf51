#pragma once

#include "foundation/common/csw/logging/logger.h"

#include <string>
#include <vector>

/// Where a redirect answer sends a report.
namespace ozu::redirect {

/// The value of the first "Location" header, in any letter case, that has a value. False if none.
bool getRedirectedUrlFromHttpHeaders(const std::vector<std::string>& names, const std::vector<std::string>& values,
                                     std::string& url, const csw::logging::logger_iface* logger = nullptr);

/// The target of the first anchor, opened by "<A HREF=" or else "<a href=", up to ">"; a quoted target ends at its
/// closing quote. False without an anchor or its ">".
bool getRedirectedUrlFromEntity(const std::string& body, std::string& url);

} // namespace ozu::redirect

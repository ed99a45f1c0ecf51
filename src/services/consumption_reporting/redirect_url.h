#pragma once

#include <string>
#include <vector>

/// Where a redirect answer sends a report.
namespace ozu::redirect {

/// The value of the first "Location" header, in any letter case, that has a value. False if none.
bool from_headers(const std::vector<std::string>& names, const std::vector<std::string>& values, std::string& url);

/// The target of the first anchor, opened by "<A HREF=" or else "<a href=", up to ">"; a quoted target ends at its
/// closing quote. False without an anchor or its ">".
bool from_entity(const std::string& body, std::string& url);

} // namespace ozu::redirect

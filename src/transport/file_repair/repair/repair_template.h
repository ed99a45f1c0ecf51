#pragma once

#include <string>

namespace ozu::repair_template {

/// Whether a repair server's URI fits the operator's template: each piece between the "*" wildcards occurs in the
/// URI in order, none overlapping the one before, with any text around and between them. A template that is empty or
/// all wildcards fits every URI.
bool matches(const std::string& uri, const std::string& pattern);

/// Whether the template has anything but wildcards.
bool hasPieces(const std::string& pattern);

} // namespace ozu::repair_template

#pragma once

#include "foundation/common/csw/concat.h"
#include "foundation/xml_binding/errors.h"

#include <string>

namespace ozu {

/// How the logs and the log packets word the refusal of a parameter file.
inline std::string describe_parse_failure(const xml::parser::exception& failure)
{
    return csw::base::concat("Exception at line ", failure.line(), " and column ", failure.column(),
                             " Description: ", failure.text());
}

} // namespace ozu

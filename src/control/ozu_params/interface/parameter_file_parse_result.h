#pragma once

#include <cstdint>

namespace ozu {

/// The outcome of reading one parameter file.
enum ParameterFileParseResult : int32_t
{
    PARAMETER_FILE_PARSE_FAIL = 0, ///< Found, but not taken.
    PARAMETER_FILE_PARSE_SUCCESS = 1,
    PARAMETER_FILE_NOT_FOUND = 2, ///< Missing, empty or unreadable.
};

} // namespace ozu

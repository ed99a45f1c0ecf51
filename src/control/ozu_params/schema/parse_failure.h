#pragma once

#include "control/ozu_params/interface/parameter_file_parse_result.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/vkosal/error.h"
#include "foundation/xml_binding/bounds.h"
#include "foundation/xml_binding/errors.h"

#include <string>

namespace ozu {

/// How the logs and the log packets word the refusal of a parameter file.
inline std::string describe_parse_failure(const xml::parser::exception& failure)
{
    return csw::base::concat("Exception at line ", failure.line(), " and column ", failure.column(),
                             " Description: ", failure.text());
}

/// Reads a parameter file whole into `text`: `PARAMETER_FILE_PARSE_SUCCESS` once read, `PARAMETER_FILE_NOT_FOUND` if
/// it cannot be, and `PARAMETER_FILE_PARSE_FAIL`, before anything is read, for one larger than a document may be.
/// Logs each failure, naming the file, and gives the refusal's text in `refusal` for the log packets.
inline ParameterFileParseResult read_parameter_file(const std::string& path, std::string& text,
                                                    const csw::logging::logger_iface* logger,
                                                    std::string* refusal = nullptr)
{
    if (csw::base::file::read_whole_file(path, text, xml::bounds::size) == 0)
        return PARAMETER_FILE_PARSE_SUCCESS;
    if (csw::base::file::get_last_error() == VKOSAL_EFBIG) {
        const std::string why = csw::base::concat("larger than ", xml::bounds::size, " bytes");
        OZU_ERROR(logger, "Refused ", path, ": ", why);
        if (refusal)
            *refusal = why;
        return PARAMETER_FILE_PARSE_FAIL;
    }
    OZU_ERROR(logger, "Unable to read contents of ", path);
    return PARAMETER_FILE_NOT_FOUND;
}

} // namespace ozu

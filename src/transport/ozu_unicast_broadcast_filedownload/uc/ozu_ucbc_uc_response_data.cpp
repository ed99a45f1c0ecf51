/*
 * Compares two answers field by field and stops at the first difference, logging which field it
 * was.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_response_data.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

bool ozu_ucbc_uc_response_data::operator==(const ozu_ucbc_uc_response_data& other) const
{
    const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);
    // Logs and yields false, so that each check can report and leave in one return statement.
    const auto differ = [logger](const char* text) {
        OZU_DEBUG(logger, text);
        return false;
    };
    if (_entityData != other._entityData) {
        return differ("operator ==() entitydata does not match");
    }
    if (_uri != other._uri) {
        return differ("operator ==() theURI does not match");
    }
    if (_statusCode != other._statusCode) {
        return differ("operator ==() statusCode does not match");
    }
    // Comparing the vectors would find a different length too; the separate size check only gives
    // the log a more exact reason. One name against two is told as a size mismatch, two against
    // two with other text as a name mismatch.
    if (_headerNames.size() != other._headerNames.size()) {
        return differ("operator ==() header_names.size() does not match");
    }
    if (_headerNames != other._headerNames) {
        return differ("operator ==() HeaderName does not match");
    }
    if (_headerValues.size() != other._headerValues.size()) {
        return differ("operator ==() header_values.size() does not match");
    }
    if (_headerValues != other._headerValues) {
        return differ("operator ==() HeaderValue does not match");
    }
    OZU_DEBUG(logger, "operator ==() data match");
    return true;
}

} // namespace ozu

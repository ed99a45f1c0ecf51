#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_response_data.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

bool ozu_ucbc_uc_response_data::operator==(const ozu_ucbc_uc_response_data& other) const
{
    const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);
    const auto differ = [logger](const char* what) {
        OZU_DEBUG(logger, "operator ==() ", what, " does not match");
        return false;
    };
    if (_entityData != other._entityData) {
        return differ("entitydata");
    }
    if (_uri != other._uri) {
        return differ("theURI");
    }
    if (_statusCode != other._statusCode) {
        return differ("statusCode");
    }
    if (_headerNames.size() != other._headerNames.size()) {
        return differ("header_names.size()");
    }
    if (_headerNames != other._headerNames) {
        return differ("HeaderName");
    }
    if (_headerValues.size() != other._headerValues.size()) {
        return differ("header_values.size()");
    }
    if (_headerValues != other._headerValues) {
        return differ("HeaderValue");
    }
    OZU_DEBUG(logger, "operator ==() data match");
    return true;
}

} // namespace ozu

#pragma once

#include "foundation/common/csw/logging/logger.h"

/// The value of `equal`; when that is false, `difference` is logged as an error. A record's `operator==` is a chain of
/// these, joined by `&&`, so that the first field that differs is named.
#define SD_SAME(equal, difference) ((equal) || (OZU_ERROR(::ozu::sd_logger(), difference), false))

namespace ozu {

/// The logger of all service discovery.
inline csw::logging::logger_iface* sd_logger()
{
    static csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);
    return logger;
}

} // namespace ozu

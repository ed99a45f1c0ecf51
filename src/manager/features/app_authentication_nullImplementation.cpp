#include "manager/features/app_authentication_nullImplementation.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

void app_authentication_nullImplementation::authenticate(std::string)
{
    OZU_ERROR(csw::logging::get_logger(log_tag::ozu_mgr),
              "This is dummy implementation of app_authentication_nullImplementation");
}

} // namespace ozu

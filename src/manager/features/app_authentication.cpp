#include "manager/features/app_authentication.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

void app_authentication_impl::authenticate(std::string credentials)
{
    if (_implementation) {
        _implementation->authenticate(std::move(credentials));
    }
}

void app_authentication_impl::set_implementation(csw::base::shared_ptr<app_authentication_interface> implementation)
{
    _implementation = std::move(implementation);
}

void app_authentication_nullImplementation::authenticate(std::string)
{
    OZU_ERROR(csw::logging::get_logger(log_tag::ozu_mgr),
              "This is dummy implementation of app_authentication_nullImplementation");
}

} // namespace ozu

#include "manager/features/app_authentication.h"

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

} // namespace ozu

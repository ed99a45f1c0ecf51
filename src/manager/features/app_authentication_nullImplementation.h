#pragma once

#include "manager/features/app_authentication.h"

#include <string>

namespace ozu {

/// Checks nothing, and logs an error to say so.
class app_authentication_nullImplementation : public app_authentication_interface
{
public:
    void authenticate(std::string credentials) override;
};

} // namespace ozu

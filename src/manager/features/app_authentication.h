#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/component/ozu_component.h"

#include <string>

namespace ozu {

/// Checks who a client application is. Runs on the caller's thread.
class app_authentication_interface
{
public:
    virtual ~app_authentication_interface() = default;

    virtual void authenticate(std::string credentials) = 0;
};

/// The component through which an implementation takes part in the lifecycle. Without one it does nothing.
class app_authentication_impl : public app_authentication_interface, public OZUComponent
{
public:
    using OZUComponent::OZUComponent;

    void authenticate(std::string credentials) override;

    /// Call it before the component is handed out.
    void set_implementation(csw::base::shared_ptr<app_authentication_interface> implementation);
    csw::base::shared_ptr<app_authentication_interface> get_implementation() const { return _implementation; }

private:
    csw::base::shared_ptr<app_authentication_interface> _implementation;
};

} // namespace ozu

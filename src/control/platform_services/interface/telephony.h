#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/component/ozu_component.h"

#include <string>

namespace ozu {

class ozu_manager_component_interface;

/// The application's knowledge of the phone.
class telephony_interface
{
public:
    virtual ~telephony_interface() = default;

    virtual std::string getPhoneDeviceId() = 0;
};

/// Tells components the device id. Any thread may call.
class telephony : public OZUComponent
{
public:
    telephony() : OZUComponent(nullptr) {}
    telephony(ozu_manager_component_interface* /*manager*/, ComponentNotificationCallbackInterface* callback)
        : OZUComponent(callback)
    {}

    /// Asks the application each time; "12345" until that has installed its interface.
    std::string getPhoneDeviceId() const
    {
        const auto phone = std::atomic_load(&_phone);
        return phone ? phone->getPhoneDeviceId() : "12345";
    }

    void setTelephonyInterface(csw::base::shared_ptr<telephony_interface> phone)
    {
        std::atomic_store(&_phone, std::move(phone));
    }

private:
    csw::base::shared_ptr<telephony_interface> _phone; ///< read and replaced atomically
};

} // namespace ozu

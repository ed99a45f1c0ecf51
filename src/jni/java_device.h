#pragma once

#include "control/platform_services/interface/telephony.h"
#include "manager/interface/device_interfaces.h"

// What only the application knows about the device. Each query asks Java on the caller's thread, and has a default for
// when there is no answer.

namespace ozu::jni {

class telephony_impl : public telephony_interface
{
public:
    /// By default "NO_ID".
    std::string getPhoneDeviceId() override;
};

class device_information_impl : public device_information_interface
{
public:
    std::string getGUIDInfo() override;

    /// Java's text may be decimal, octal or hexadecimal, as its prefix says.
    std::uint64_t getFreeMemoryInfo() override;
};

class ozu_devicesim_information_extractor_impl : public ozu_devicesim_information_extractor_interface
{
public:
    /// What cannot be read stays empty.
    DeviceSIMInformation getInformationAboutSIMInDevice() override;
};

} // namespace ozu::jni

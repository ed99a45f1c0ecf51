#pragma once

#include "control/ozu_params/interface/device_sim_information.h"

#include <cstdint>
#include <string>

// What the manager asks the application about the device. Any thread may call, and every call gives an answer.

namespace ozu {

class ozu_devicesim_information_extractor_interface
{
public:
    virtual ~ozu_devicesim_information_extractor_interface() = default;

    virtual DeviceSIMInformation getInformationAboutSIMInDevice() = 0;
};

class device_information_interface
{
public:
    static constexpr char no_guid[] = "ERROR_NO_ID";

    virtual ~device_information_interface() = default;

    /// `no_guid` when the application has none.
    virtual std::string getGUIDInfo() = 0;

    /// In bytes; 0 when unknown.
    virtual std::uint64_t getFreeMemoryInfo() = 0;
};

} // namespace ozu

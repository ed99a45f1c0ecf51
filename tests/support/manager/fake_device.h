/*
 * Answers the middleware's questions about phone, SIM and memory from plain members, through three
 * interfaces at once. The strings and `sims` have no lock; `free_memory` and the request counter
 * are atomic, so a test may use those two while other threads ask.
 */
#pragma once

#include "control/platform_services/interface/telephony.h"
#include "manager/interface/device_interfaces.h"

#include <atomic>

namespace ozu::test {

/// What the application knows about the device. Assign the members while the middleware is not running.
class fake_device : public telephony_interface,
                    public device_information_interface,
                    public ozu_devicesim_information_extractor_interface
{
public:
    std::string device_id = "device-1";
    std::string guid = "guid-1";
    DeviceSIMInformation sims{1, {"00101"}, "00101", "00101"};
    std::atomic<std::uint64_t> free_memory{1U << 30};

    // Rises with every `getGUIDInfo`, so a test can tell one request whose answer was kept from
    // repeated ones.
    std::atomic<int> guid_requests{0};

    std::string getPhoneDeviceId() override { return device_id; }
    std::uint64_t getFreeMemoryInfo() override { return free_memory; }
    DeviceSIMInformation getInformationAboutSIMInDevice() override { return sims; }

    std::string getGUIDInfo() override
    {
        ++guid_requests;
        return guid;
    }
};

} // namespace ozu::test

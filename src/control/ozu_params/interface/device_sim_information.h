#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace ozu {

/// The device's SIM cards as the Java side reports them. The PLMN texts are unchecked.
struct DeviceSIMInformation
{
    uint32_t theNumberOfSIMsInDevice = 0;
    std::list<std::string> theListOfReadableSIMPLMN;
    std::string theDefaultVoiceCarrierSIMPLMN;
    std::string theDefaultDataCarrierSIMPLMN;
};

} // namespace ozu

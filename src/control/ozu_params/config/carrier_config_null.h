#pragma once

#include "control/ozu_params/interface/carrier_config_manager_interface.h"
#include "control/ozu_params/interface/carrier_config_update_agent_interface.h"

namespace ozu {

/// Stands in when there is no carrier-specific file: every step counts as done.
class OzuCarrierConfigManager_nullImplementation : public OzuCarrierConfigManagerInterface
{
public:
    int processCarrierConfigFile(const std::string&, int) override { return 1; }
    ParameterFileParseResult parseCarrierConfigFile(const std::string&) override
    {
        return PARAMETER_FILE_PARSE_SUCCESS;
    }
    std::string getCarrierConfigFileLocation() override { return "nil_location"; }
    int updateCarrierConfigParams() override { return 1; }
};

/// Stands in when there is no carrier-specific file to update.
class OzuCarrierConfigUpdateAgent_nullImplementation : public OzuCarrierConfigUpdateAgentInterface
{
public:
    void startUpdate() override {}
    bool handleReceivedFile(const std::string&) override { return true; }
    void requestFile(bool) override {}
    void stopUpdate() override {}
};

} // namespace ozu

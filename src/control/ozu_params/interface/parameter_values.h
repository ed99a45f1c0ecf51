#pragma once

#include "control/ozu_params/interface/config_params.h"
#include "control/ozu_params/interface/debug_params.h"
#include "control/ozu_params/interface/parameter_file_parse_result.h"
#include "control/ozu_params/interface/plmn_data.h"
#include "control/ozu_params/interface/provisioning_params.h"

#include <string>

namespace ozu {

/// Everything that the accessors of the parameters manager answer from. It is replaced as a whole. Its large
/// containers are `shared_value`s: a copy shares them with the values it was taken from, and an update copies one only
/// where it changes it, so a copy of the whole set costs its small members alone.
struct ParameterValues
{
    PRYLDebugParams debug;
    PRYLConfigParams config;
    PRYLProvisioningParams provisioning; ///< Also holds the configuration file's values where the two files overlap.

    PLMNData _SIMPLMN;
    ParameterFileParseResult _provisioningFileParseResult = PARAMETER_FILE_NOT_FOUND;
    ParameterFileParseResult _configFileParseResult = PARAMETER_FILE_NOT_FOUND;
    ParameterFileParseResult _debugFileParseResult = PARAMETER_FILE_NOT_FOUND;
    ParameterFileParseResult _carrierConfigFileParseResult = PARAMETER_FILE_PARSE_SUCCESS;
    bool _ProvPLMNMatchResult = true;
    bool _carrierChangeNotAllowedError = false;
    bool _storesClearedForCarrier = false;
    std::string _configFileURI;
    std::string _bootConfigFileServiceClass;
    std::string _reservedText;
    float _reservedFloat = 0;
};

} // namespace ozu

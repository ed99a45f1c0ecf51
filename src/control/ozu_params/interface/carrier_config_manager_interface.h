#pragma once

#include "control/ozu_params/interface/parameter_file_parse_result.h"

#include <string>

namespace ozu {

/// Where a carrier can add a configuration file of its own. The parameters manager consults it, on whichever thread
/// it is itself called.
class OzuCarrierConfigManagerInterface
{
public:
    virtual ~OzuCarrierConfigManagerInterface() = default;

    /// Takes a file that has arrived at `path`. Returns 1 when the parameters manager may go on with it.
    virtual int processCarrierConfigFile(const std::string& path, int flag) = 0;

    virtual ParameterFileParseResult parseCarrierConfigFile(const std::string& location) = 0;
    virtual std::string getCarrierConfigFileLocation() = 0;

    /// Called after each update of the merged parameters. Returns 1 on success.
    virtual int updateCarrierConfigParams() = 0;
};

} // namespace ozu

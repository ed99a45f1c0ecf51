#pragma once

#include "control/ozu_params/uri/ozu_parameter.h"

#include <string>

namespace ozu {

class OzuParamsManagerInterface;

/// Reads one piece of a server's URI from the parameters manager; the empty text while there is no manager.
struct ozu_params_extractCommand : ozu_parameter_extractCommand<std::string>
{
    using reader = std::string (*)(const OzuParamsManagerInterface&);

    ozu_params_extractCommand(const char* name, reader read, bool reads_sim = false)
        : _name(name), _read(read), _reads_sim(reads_sim)
    {}

    std::string getParameter() override;

private:
    const char* _name;
    reader _read;
    bool _reads_sim;
};

// The labels of a network, such as "mcc234" and "mnc015". A code above 999 leaves the bare "mcc" or "mnc".
extern const ozu_params_extractCommand ozu_currentCellPLMN_mcc_extractCommand;
extern const ozu_params_extractCommand ozu_currentCellPLMN_mnc_extractCommand;
extern const ozu_params_extractCommand ozu_currentSIMPLMN_mcc_extractCommand;
extern const ozu_params_extractCommand ozu_currentSIMPLMN_mnc_extractCommand;

// What the debug file puts in place of a server's first label and of its path; empty when it does not.
extern const ozu_params_extractCommand ozu_bootstrapFQDNFirstString_extractCommand;
extern const ozu_params_extractCommand ozu_bootstrapFilePath_extractCommand;
extern const ozu_params_extractCommand ozu_configFQDNFirstString_extractCommand;
extern const ozu_params_extractCommand ozu_configFilePath_extractCommand;
extern const ozu_params_extractCommand ozu_servicediscoveryFQDNFirstString_extractCommand;
extern const ozu_params_extractCommand ozu_servicediscoveryFilePath_extractCommand;

/// A parameter whose value is the command's, or `fallback` when that is empty.
ozu_configurable_parameter<std::string> extracted_or(const ozu_params_extractCommand& command, std::string fallback);

/// Says which network's labels go into a domain name.
class ozu_MCC_MNC_extractor_interface
{
public:
    virtual ~ozu_MCC_MNC_extractor_interface() = default;

    virtual ozu_configurable_parameter<std::string> createMCC_ConfigurableParameter() const = 0;
    virtual ozu_configurable_parameter<std::string> createMNC_ConfigurableParameter() const = 0;
};

/// The serving cell's.
class ozu_locationBased_MCC_MNC_extractor final : public ozu_MCC_MNC_extractor_interface
{
public:
    ozu_configurable_parameter<std::string> createMCC_ConfigurableParameter() const override;
    ozu_configurable_parameter<std::string> createMNC_ConfigurableParameter() const override;
};

/// The SIM's.
class ozu_SIMPLMNBased_MCC_MNC_extractor final : public ozu_MCC_MNC_extractor_interface
{
public:
    ozu_configurable_parameter<std::string> createMCC_ConfigurableParameter() const override;
    ozu_configurable_parameter<std::string> createMNC_ConfigurableParameter() const override;
};

} // namespace ozu

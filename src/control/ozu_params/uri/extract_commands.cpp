#include "control/ozu_params/uri/extract_commands.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/ozu_plmn_data_utility.h"

namespace ozu {
namespace {

using manager = OzuParamsManagerInterface;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

constexpr bool reads_sim = true;

template <auto plmn>
std::string mcc_label(const manager& params)
{
    return "mcc" + getMCCStringForGivenMCCValue((params.*plmn)().mcc);
}

template <auto plmn>
std::string mnc_label(const manager& params)
{
    return "mnc" + getMNCStringForGivenMNCValue((params.*plmn)().mnc);
}

template <auto accessor>
std::string setting(const manager& params)
{
    return (params.*accessor)();
}

ozu_configurable_parameter<std::string> label_parameter(const char* operation, const ozu_params_extractCommand& command)
{
    OZU_DEBUG(logger, operation, "() entering ");
    auto parameter = extracted_or(command, "");
    OZU_DEBUG(logger, operation, "() leaving ");
    return parameter;
}

} // namespace

const ozu_params_extractCommand ozu_currentCellPLMN_mcc_extractCommand("ozu_currentCellPLMN_mcc_extractCommand",
                                                                       mcc_label<&manager::getCurrentCellPLMN>);
const ozu_params_extractCommand ozu_currentCellPLMN_mnc_extractCommand("ozu_currentCellPLMN_mnc_extractCommand",
                                                                       mnc_label<&manager::getCurrentCellPLMN>);
const ozu_params_extractCommand ozu_currentSIMPLMN_mcc_extractCommand("ozu_currentSIMPLMN_mcc_extractCommand",
                                                                      mcc_label<&manager::getSIMPLMN>, reads_sim);
const ozu_params_extractCommand ozu_currentSIMPLMN_mnc_extractCommand("ozu_currentSIMPLMN_mnc_extractCommand",
                                                                      mnc_label<&manager::getSIMPLMN>, reads_sim);

const ozu_params_extractCommand
    ozu_bootstrapFQDNFirstString_extractCommand("ozu_bootstrapFQDNFirstString_extractCommand",
                                                setting<&manager::getBootStrapServerDiscoveryUriPrefixString>);
const ozu_params_extractCommand
    ozu_bootstrapFilePath_extractCommand("ozu_bootstrapFilePath_extractCommand",
                                         setting<&manager::getBootStrapURIFilePathSuffixString>);
const ozu_params_extractCommand
    ozu_configFQDNFirstString_extractCommand("ozu_configFQDNFirstString_extractCommand",
                                             setting<&manager::getConfigFileUriPrefixString>);
const ozu_params_extractCommand ozu_configFilePath_extractCommand("ozu_configFilePath_extractCommand",
                                                                  setting<&manager::getConfigFileUriSuffixString>);
const ozu_params_extractCommand
    ozu_servicediscoveryFQDNFirstString_extractCommand("ozu_servicediscoveryFQDNFirstString_extractCommand",
                                                       setting<&manager::getServiceDiscoveryUriPrefixString>);
const ozu_params_extractCommand
    ozu_servicediscoveryFilePath_extractCommand("ozu_servicediscoveryFilePath_extractCommand",
                                                setting<&manager::getServiceDiscoveryUriSuffixString>);

std::string ozu_params_extractCommand::getParameter()
{
    OZU_DEBUG(logger, _name, "::getParameter() entering ");
    std::string value;
    if (const manager* params = OzuParamsManager::getInstance())
        value = _read(*params);
    else if (_reads_sim)
        OZU_ERROR(logger, "[NIL_POINTER] ", _name, "::getParameter() myParamsMgrInterface is nil");
    else
        OZU_ERROR(logger, "[NIL_POINTER] myParamsMgr is nil");
    OZU_DEBUG(logger, _name, "::getParameter() leaving with value ", value);
    return value;
}

ozu_configurable_parameter<std::string> extracted_or(const ozu_params_extractCommand& command, std::string fallback)
{
    return {std::move(fallback), std::make_shared<ozu_params_extractCommand>(command), "", /*preferStoredValue=*/false};
}

ozu_configurable_parameter<std::string> ozu_locationBased_MCC_MNC_extractor::createMCC_ConfigurableParameter() const
{
    return label_parameter("ozu_locationBased_MCC_MNC_extractor::createMCC_ConfigurableParameter",
                           ozu_currentCellPLMN_mcc_extractCommand);
}

ozu_configurable_parameter<std::string> ozu_locationBased_MCC_MNC_extractor::createMNC_ConfigurableParameter() const
{
    return label_parameter("ozu_locationBased_MCC_MNC_extractor::createMNC_ConfigurableParameter",
                           ozu_currentCellPLMN_mnc_extractCommand);
}

ozu_configurable_parameter<std::string> ozu_SIMPLMNBased_MCC_MNC_extractor::createMCC_ConfigurableParameter() const
{
    return label_parameter("ozu_SIMPLMNBased_MCC_MNC_extractor::createMCC_ConfigurableParameter",
                           ozu_currentSIMPLMN_mcc_extractCommand);
}

ozu_configurable_parameter<std::string> ozu_SIMPLMNBased_MCC_MNC_extractor::createMNC_ConfigurableParameter() const
{
    return label_parameter("ozu_SIMPLMNBased_MCC_MNC_extractor::createMNC_ConfigurableParameter",
                           ozu_currentSIMPLMN_mnc_extractCommand);
}

} // namespace ozu

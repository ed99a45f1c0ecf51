#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/manager/ozu_params_manager_impl.h"
#include "manager/features/ozu_feature_factory.h"
#include "manager/ozu_manager.h"

namespace ozu {
namespace {

constexpr std::uint32_t unknown_parameter = 0xFFFFFFFF;

/// The failed-state reason that a file's result stands for; nothing if the file was read.
std::optional<std::uint32_t> reason_for(const csw::logging::logger_iface* logger, const char* source,
                                        ParameterFileParseResult result)
{
    if (result == PARAMETER_FILE_PARSE_FAIL) {
        OZU_ERROR(logger, "getParameterFileParseResult() ", source, " returned  PARAMETER_FILE_PARSE_FAIL");
        return failed_reason::parameter_file_not_parsable;
    }
    if (result == PARAMETER_FILE_NOT_FOUND) {
        OZU_ERROR(logger, "getParameterFileParseResult() ", source, " returned  PARAMETER_FILE_NOT_FOUND");
        return failed_reason::parameter_file_not_found;
    }
    return std::nullopt;
}

} // namespace

bool ozu_manager::processParameterFiles(const init_params& params)
{
    OZU_DEBUG(_logger, "processParameterFiles is called");
    const bool started = startParamsManager(params);
    if (!started) {
        OZU_ERROR(_logger, "The params manager is not started correctly");
        setFailedStateReason(getParameterFileParseResult());
    }
    checkAndHandleNetworkChangeWarningScenario();
    return started;
}

bool ozu_manager::startParamsManager(const init_params& params)
{
    OzuParamsManagerInterface* const parameters = OzuParamsManagerImpl::getOrCreateInstance();
    parameters->setDeviceSIMInformation(_deviceSIMInformation);

    const auto holder = ozu_feature_factory::create_unicast_fetch_required_holder();
    if (const auto config_manager = parameters->getConfigManager())
        config_manager->setUnicastFetchRequiredHolder(holder);

    _carrierConfigManager = ozu_feature_factory::create_carrierconfig_manager();
    parameters->setCarrierConfigManager(_carrierConfigManager);
    const bool started = parameters->startManager(params.simPLMN, latestNetworkState().cellPLMN);
    _theParamsMgr = parameters; // only now may other threads reach it
    return started;
}

std::uint32_t ozu_manager::getParameterFileParseResult() const
{
    const OzuParamsManagerInterface& parameters = *_theParamsMgr;
    if (isCarrierChangeNotAllowedError())
        return failed_reason::carrier_change_refused;
    if (const auto reason = reason_for(_logger, "getProvisioningFileParseResultFromParamsManager",
                                       parameters.getProvisioningFileParseResult()))
        return *reason;

    OZU_DEBUG(_logger, "getParameterFileParseResult() The error may be due to carrier configuration file");
    return reason_for(_logger, "getCarrierConfigFileParseResultFromParamsManager",
                      parameters.getCarrierConfigParseResult())
        .value_or(failed_reason::params_manager_not_started);
}

void ozu_manager::checkAndHandleNetworkChangeWarningScenario()
{
    if (!getParamsManager()->isNetworkChangeScenarioOccured())
        return;
    OZU_ERROR(_logger, "checkAndHandleNetworkChangeWarningScenario sending network change warning Notification");
    if (_ozu_manager_Notification_interface_ptr)
        _ozu_manager_Notification_interface_ptr->warningNotification(network_change_warning);
}

bool ozu_manager::isCarrierChangeNotAllowedError() const
{
    const OzuParamsManagerInterface* const parameters = _theParamsMgr;
    return parameters && parameters->getCarrierChangeNotAllowedError();
}

void ozu_manager::printAllParameters() const
{
    if (const OzuParamsManagerInterface* const parameters = _theParamsMgr)
        parameters->printParams();
}

std::string ozu_manager::getLogLevelTokens() const
{
    const OzuParamsManagerInterface* const parameters = _theParamsMgr;
    return parameters ? parameters->getLogLevels() : std::string();
}

bool ozu_manager::isUnicastSDUriConfigured() const
{
    const OzuParamsManagerInterface* const parameters = _theParamsMgr;
    return parameters && !parameters->getUnicastSDUri().empty();
}

const OzuParamsManagerInterface* ozu_manager::paramsOrComplain() const
{
    const OzuParamsManagerInterface* const parameters = _theParamsMgr;
    if (!parameters)
        OZU_ERROR(_logger, "_theParamsMgr is NIL");
    return parameters;
}

std::uint32_t ozu_manager::getHttpRetryAttempts()
{
    const auto* const parameters = paramsOrComplain();
    return parameters ? static_cast<std::uint32_t>(parameters->getHTTPRetryAttempts()) : unknown_parameter;
}

std::uint32_t ozu_manager::getHttpConnectionTimeout()
{
    const auto* const parameters = paramsOrComplain();
    return parameters ? parameters->getHTTPClientTimeout() : unknown_parameter;
}

std::uint32_t ozu_manager::getHttpRetryIntervalFactor()
{
    const auto* const parameters = paramsOrComplain();
    return parameters ? static_cast<std::uint32_t>(parameters->getHTTPRetryPeriod()) : unknown_parameter;
}

std::string ozu_manager::getNetworkConstraintForADP()
{
    const auto* const parameters = paramsOrComplain();
    return parameters ? parameters->getNetworkConstraintForADP() : std::string();
}

} // namespace ozu

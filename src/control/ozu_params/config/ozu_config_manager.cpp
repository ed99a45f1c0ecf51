#include "control/ozu_params/config/ozu_config_manager.h"

#include "control/ozu_params/config/carrier_network.h"
#include "control/ozu_params/config/config_log_events.h"
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/schema/parse_failure.h"
#include "control/service_discovery/interface/sd_usd_dump_log_event.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/vkosal/time.h"
#include "foundation/xml_binding/bounds.h"

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::reliable_data_storage;
using csw::base::retrieve_result;
using csw::logging::log_event;

constexpr char kept_name[] = "Config_params.xml";
constexpr char plain_copy_name[] = "rfs_config.xml";

const csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

void report_update(int64_t now, uint32_t status, const PRYLConfigParams& config, const PLMNData& sim)
{
    log_event(ConfigUpdateReportLogEvent(now, 0, status, config._plmnList, sim.mcc, sim.mnc));
}

} // namespace

OzuConfigManager::OzuConfigManager(const PRYLConfigParams& initial) : _initialParams(initial), _configParams(initial) {}

ParameterFileParseResult OzuConfigManager::initializeConfig(const std::string& path, const PLMNData& simPLMN)
{
    reset();
    if (initializeConfigFromRFS(simPLMN) == PARAMETER_FILE_PARSE_SUCCESS)
        return PARAMETER_FILE_PARSE_SUCCESS;
    OZU_DEBUG(_logger, "Unable initalize the RFS config file now we will try side loaded config file ");

    const int64_t now = vkosal_time_get();
    log_event(OZUCommonSideloading({now, 0}, OZUCommonSideloading::CONFIG_FILE, path));
    PRYLConfigParams config;
    if (const auto result = parseAndReport(path, config, now); result != PARAMETER_FILE_PARSE_SUCCESS) {
        setUnicastFetchRequired(true);
        return result;
    }
    if (!isForSIM(config, simPLMN)) {
        OZU_DEBUG(_logger, "SIM Carrier PLMN is not present in the config file : ignore the config file ", path);
        setUnicastFetchRequired(true);
        return PARAMETER_FILE_PARSE_FAIL;
    }
    if (!accept(config, path, simPLMN, now))
        report_update(now, ConfigLogEvent::FILE_NOT_TAKEN, config, simPLMN);
    return PARAMETER_FILE_PARSE_SUCCESS;
}

void OzuConfigManager::reset()
{
    _configParams = _initialParams;
    _rfsConfigStatus = 0;
    _configVersion = 0;
    _parsingMessageStream.clear();
}

int32_t OzuConfigManager::initializeConfigFromRFS(const PLMNData& simPLMN)
{
    reliable_data_storage& storage = reliable_data_storage::get_instance();
    if (!storage.exists(kept_name)) {
        OZU_ERROR(_logger, "RFS: Config file doesn't exists in reliable file system");
        _rfsConfigStatus = RFS_CONFIG_NO_ERROR;
        return PARAMETER_FILE_NOT_FOUND;
    }
    OZU_DEBUG(_logger, "RFS: Config file exists in Reliable file system");

    std::string content;
    const retrieve_result result = storage.retrieve(kept_name, content, xml::bounds::size);
    if (result == retrieve_result::ok)
        return loadKeptCopy(content, simPLMN);
    if (result == retrieve_result::missing)
        return PARAMETER_FILE_PARSE_FAIL;

    _rfsConfigStatus = RFS_CONFIG_INVALID;
    OZU_ERROR(_logger,
              "The kept configuration copy is damaged and is deleted: ", reliable_data_storage::path_of(kept_name));
    if (!storage.remove(kept_name)) {
        OZU_ERROR(_logger, "RFS: Error in deleting Config  file from reliable file system");
        return RFS_CONFIG_NOT_DELETED;
    }
    return PARAMETER_FILE_PARSE_FAIL;
}

// A plain copy that was not accepted stays, for whoever wants to see why.
int32_t OzuConfigManager::loadKeptCopy(const std::string& content, const PLMNData& simPLMN)
{
    const std::string path = file::map_path(plain_copy_name, file::MOUNT_INTERNAL);
    if (file::write_whole_file(path, content) != 0) {
        OZU_ERROR(_logger, "RFS: Couldn't write temp Config file");
        _rfsConfigStatus = RFS_CONFIG_NO_ERROR;
        return PARAMETER_FILE_NOT_FOUND;
    }

    const int64_t now = vkosal_time_get();
    _rfsConfigStatus = RFS_CONFIG_INVALID;
    PRYLConfigParams config;
    if (parseAndReport(path, config, now) != PARAMETER_FILE_PARSE_SUCCESS) {
        OZU_ERROR(_logger, " Parsing the  RFS Config file error!! ");
        OZU_ERROR(_logger, "The kept configuration copy cannot be read and is not used: ",
                  reliable_data_storage::path_of(kept_name));
        return PARAMETER_FILE_PARSE_FAIL;
    }
    OZU_DEBUG(_logger, "Parsed the Config with RFS file SUCCESSFULLY!!!  ");
    if (!isForSIM(config, simPLMN)) {
        report_update(now, ConfigLogEvent::FILE_NOT_TAKEN, config, simPLMN);
        return PARAMETER_FILE_PARSE_FAIL;
    }

    _rfsConfigStatus = RFS_CONFIG_NO_ERROR;
    accept(config, path, simPLMN, now);
    if (file::remove(path) != 0)
        OZU_ERROR(_logger, "RFS: Couldn't remove temp Config file ", path);
    return PARAMETER_FILE_PARSE_SUCCESS;
}

bool OzuConfigManager::processUpdatedConfigFile(const std::string& path, const PLMNData& simPLMN)
{
    const auto time = csw::logging::coordinated_time();
    const int64_t now = time ? static_cast<int64_t>(time->seconds) : vkosal_time_get();
    PRYLConfigParams config;
    if (parseAndReport(path, config, now) != PARAMETER_FILE_PARSE_SUCCESS)
        return false;
    if (!isForSIM(config, simPLMN)) {
        report_update(now, ConfigLogEvent::FILE_NOT_TAKEN, config, simPLMN);
        return false;
    }
    accept(config, path, simPLMN, now);
    // Another fetch could be answered from the cache, with a file older than this one.
    setUnicastFetchRequired(false);
    return true;
}

ParameterFileParseResult OzuConfigManager::parseAndReport(const std::string& path, PRYLConfigParams& config,
                                                          int64_t now)
{
    config = OzuParamsManager::getConfigParams();
    const ParameterFileParseResult result = apply_config_file(path, config);
    if (result == PARAMETER_FILE_PARSE_SUCCESS)
        log_event(ConfigSuccessfulParsingLogEvent(now, 0, CONFIG_REQUEST, path, _configVersion));
    else
        log_event(ConfigFailedParsingLogEvent(now, 0, CONFIG_REQUEST, path, _parsingMessageStream, _configVersion));
    return result;
}

// The list is also empty when every `PLMN` of the file is invalid; such a file is for nobody.
bool OzuConfigManager::isForSIM(const PRYLConfigParams& config, const PLMNData& simPLMN) const
{
    return !config._plmnList_present || isSIMPLMNInPLMNList(simPLMN, config._plmnList);
}

bool OzuConfigManager::accept(const PRYLConfigParams& config, const std::string& path, const PLMNData& simPLMN,
                              int64_t now)
{
    _configParams = config;
    report_update(now, ConfigLogEvent::FILE_TAKEN, config, simPLMN);
    if (!storeConfigFileInRFS(path)) {
        OZU_ERROR(_logger, "Unable to store Configfile in RFS");
        return false;
    }
    OZU_INFO(_logger, "Writing CONFIG into RFS is done");
    return true;
}

bool OzuConfigManager::storeConfigFileInRFS(const std::string& path)
{
    std::string content;
    if (read_parameter_file(path, content, _logger) != PARAMETER_FILE_PARSE_SUCCESS) {
        OZU_ERROR(_logger, " RFS: Couldn't read the data from file : ", path);
        return false;
    }
    if (!reliable_data_storage::get_instance().store(kept_name, content)) {
        OZU_ERROR(_logger, "RFS: config file couldn't be stored in reliable file system for first time");
        return false;
    }
    OZU_DEBUG(_logger, "RFS: Config file is stored in Reliable file system ");
    return true;
}

bool OzuConfigManager::copyConfigToParamsManager() const
{
    OzuParamsManager* const params = OzuParamsManager::getInstance();
    if (!params)
        return false;
    params->setConfigParams(_configParams);
    return true;
}

std::string OzuConfigManager::getDefaultConfigValue() const
{
    return file::map_path(parameter_file::configuration, file::MOUNT_INTERNAL);
}

void OzuConfigManager::setUnicastFetchRequiredHolder(
    std::shared_ptr<OzuConfigManagerUnicastFetchHolderInterface> holder)
{
    _unicastFetchRequiredHolder = std::move(holder);
}

void OzuConfigManager::setUnicastFetchRequired(bool required)
{
    if (!_unicastFetchRequiredHolder) {
        OZU_DEBUG(_logger, "setUnicastFetchRequired: _unicastFetchRequiredHolder is null");
        return;
    }
    _unicastFetchRequiredHolder->setUnicastFetchRequired(required);
    OZU_DEBUG(_logger, "setUnicastFetchRequired: unicastFetchRequired: ", required);
}

bool OzuConfigManager::isUnicastFetchRequired() const
{
    if (!_unicastFetchRequiredHolder)
        OZU_DEBUG(_logger, "isUnicastFetchRequired: _unicastFetchRequiredHolder is null");
    const bool required = _unicastFetchRequiredHolder && _unicastFetchRequiredHolder->isUnicastFetchRequired();
    OZU_DEBUG(_logger, "isUnicastFetchRequired: isUnicastFetchRequired: ", required);
    return required;
}

bool OzuConfigManager::checkIfPLMNValid(const PLMNData& plmn) const
{
    return carrier_network::is_valid(plmn);
}

bool OzuConfigManager::isSIMPLMNInPLMNList(const PLMNData& simPLMN, const std::list<PLMNData>& plmns) const
{
    return carrier_network::lists_sim(plmns, simPLMN, "Config Manager");
}

bool OzuConfigManager::isSIMPLMNAccepted(const PLMNData& simPLMN, const std::list<PLMNData>& plmns) const
{
    return plmns.empty() || isSIMPLMNInPLMNList(simPLMN, plmns);
}

void OzuConfigManager::logConfigFileContent(const std::string& text) const
{
    log_usd_dump(_logger, getCurrentTimeFromCTS(), text);
}

uint64_t OzuConfigManager::getCurrentTimeFromCTS() const
{
    const auto time = csw::logging::coordinated_time();
    if (!time)
        OZU_ERROR(_logger, "getCurrentTimeFromCTS() _coordinatedTimeService pointer is nil");
    const uint64_t seconds = time ? time->seconds : 0;
    OZU_DEBUG(_logger, "getCurrentTimeFromCTS myCurrentTime is  ", seconds);
    return seconds;
}

} // namespace ozu

#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"

#include "control/ozu_params/config/carrier_network.h"
#include "control/ozu_params/config/config_log_events.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/schema/parse_failure.h"
#include "control/ozu_params/schema/setting_range.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/vkosal/time.h"
#include "foundation/xml_binding/bounds.h"

#include <algorithm>
#include <sstream>

namespace ozu {
namespace {

using csw::base::reliable_data_storage;
using csw::base::retrieve_result;

const csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

OzuProvisioningManager::OzuProvisioningManager(const PRYLProvisioningParams& defaults) : _provisioningParams(defaults)
{
    // These three tell of a file, and none has been read yet.
    _provisioningParams._version = PRYLProvisioningParams()._version;
    _provisioningParams.setCarrierParamsStatus(0);
    _provisioningParams.setProvisioningParamsStatus(0);
    processStoredFileInRFS();
}

ParameterFileParseResult OzuProvisioningManager::processProvisioningFile(const std::string& path,
                                                                         PRYLProvisioningParams& params)
{
    std::string content;
    const ParameterFileParseResult read = read_parameter_file(path, content, _logger, &_errorString);
    if (read == PARAMETER_FILE_NOT_FOUND)
        return read;
    const int64_t now = vkosal_time_get();
    if (read == PARAMETER_FILE_PARSE_FAIL || !parseProvisioningFile(content, params)) {
        csw::logging::log_event(ProvisioningFailedParsingLogEvent(now, 0, path, _errorString));
        return PARAMETER_FILE_PARSE_FAIL;
    }
    csw::logging::log_event(ProvisioningSuccessfulParsingLogEvent(now, 0, path));
    return PARAMETER_FILE_PARSE_SUCCESS;
}

ParameterFileParseResult OzuProvisioningManager::processStoredFileInRFS()
{
    std::string content;
    if (!retrieveDataFromRFS(parameter_file::stored_provisioning, content)) {
        OZU_ERROR(_logger, "processStoredFileInRFS() -- retrieveDataFromRFS failed ");
        return PARAMETER_FILE_NOT_FOUND;
    }
    // The side-loaded file that this copy was made of has named its settings outside their ranges already.
    const quiet_ranges quiet;
    if (parseProvisioningFile(content, _provisioningParams))
        return PARAMETER_FILE_PARSE_SUCCESS;
    OZU_ERROR(_logger, "The stored provisioning copy cannot be read and is not used: ",
              reliable_data_storage::path_of(parameter_file::stored_provisioning));
    return PARAMETER_FILE_PARSE_FAIL;
}

bool OzuProvisioningManager::storeProvisioningParamsInRFS(const std::string& path)
{
    const bool stored = storeFileInRFS(path, parameter_file::stored_provisioning);
    if (!stored)
        OZU_ERROR(_logger, "storeProvisioningParamsInRFS() -- storeFileInRFS failed ");
    return stored;
}

void OzuProvisioningManager::setProvisioningParams(const PRYLProvisioningParams& params)
{
    _provisioningParams = params;
    OZU_DEBUG(_logger, "Provisioning parameters are stored in Provisioning Manager");
}

void OzuProvisioningManager::setCarrierNetworkParams(const PRYLProvisioningParams& params)
{
    _provisioningParams._carrierNetworkParams = params._carrierNetworkParams;
    OZU_DEBUG(_logger, "Provisioning Carrier Network parameters are stored in Provisioning Manager");
}

bool OzuProvisioningManager::updateParamsManager() const
{
    OzuParamsManager* const params = OzuParamsManager::getInstance();
    if (!params)
        return false;
    OZU_INFO(_logger,
             "theRFSProvisioningParams._maxUnnotifiedFileDownloadQuota  :  ", getMaxUnnotifiedFileDownloadQuota());
    params->setProvisioningParams(_provisioningParams);
    return true;
}

bool OzuProvisioningManager::isScratchSpacePathSame(const PRYLProvisioningParams& params) const
{
    return params._scratchSpacePath == _provisioningParams._scratchSpacePath;
}

bool OzuProvisioningManager::isPLMNInProvisioningPLMNList(uint64_t mcc, uint64_t mnc) const
{
    const std::list<PLMNData>& plmns = carrier()._plmnList;
    OZU_DEBUG(_logger, "size of the PLMN list : ", plmns.size());
    if (std::find(plmns.begin(), plmns.end(), PLMNData{mcc, mnc}) == plmns.end()) {
        OZU_DEBUG(_logger, "PLMN doesn't exists in the provisioning PLMN list. mcc = ", mcc, ", mnc =  ", mnc);
        return false;
    }
    OZU_DEBUG(_logger, "PLMN exists in the provisioning PLMN list. mcc = ", mcc, ", mnc =  ", mnc);
    return true;
}

bool OzuProvisioningManager::isSIMPLMNInPLMNList(const PLMNData& simPLMN, const std::list<PLMNData>& plmns) const
{
    return carrier_network::lists_sim(plmns, simPLMN, "Provisioning Manager");
}

bool OzuProvisioningManager::checkIfPLMNValid(const PLMNData& plmn) const
{
    return carrier_network::is_valid(plmn);
}

bool OzuProvisioningManager::convertVersionStringToNumber(const std::string& text, double& number) const
{
    OZU_DEBUG(_logger, "convertVersionStringToNumber() - provisioning File version :", csw::logging::excerpt(text));
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value))
        return false;
    number = value;
    return true;
}

bool OzuProvisioningManager::getContentFromFile(const std::string& path, std::string& content) const
{
    return read_parameter_file(path, content, _logger) == PARAMETER_FILE_PARSE_SUCCESS;
}

bool OzuProvisioningManager::storeFileInRFS(const std::string& path, const std::string& name)
{
    std::string content;
    if (!getContentFromFile(path, content)) {
        OZU_ERROR(_logger, "storeFileInRFS() getContentFromFile failed");
        return false;
    }
    if (!reliable_data_storage::get_instance().store(name, content)) {
        OZU_ERROR(_logger, "storeFileInRFS() file couldn't be stored in reliable file system");
        return false;
    }
    OZU_DEBUG(_logger, "storeFileInRFS() File is stored in Reliable file system ");
    return true;
}

bool OzuProvisioningManager::retrieveDataFromRFS(const std::string& name, std::string& data)
{
    const retrieve_result result = reliable_data_storage::get_instance().retrieve(name, data, xml::bounds::size);
    if (result == retrieve_result::ok) {
        _rfsProvisioningStatus = RFS_PROVISIONING_NO_ERROR;
        return true;
    }
    if (result == retrieve_result::corrupt) {
        _rfsProvisioningStatus = RFS_PROVISIONING_CORRUPT;
        OZU_ERROR(_logger,
                  "The stored provisioning copy is damaged and is deleted: ", reliable_data_storage::path_of(name));
        if (!deleteFileFromRFS(name))
            OZU_ERROR(_logger, "RFS: Error in deleting Provis  file from reliable file system");
    }
    return false;
}

bool OzuProvisioningManager::deleteFileFromRFS(const std::string& name)
{
    reliable_data_storage& storage = reliable_data_storage::get_instance();
    if (!storage.exists(name))
        return false;
    const bool removed = storage.remove(name);
    if (!removed)
        OZU_ERROR(_logger, "RFS: Error in deleting provisioning  file from reliable file system");
    return removed;
}

} // namespace ozu

// From the text of a provisioning file to its record. An absent section reads as one without elements.

#include "control/ozu_params/config/carrier_network.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/ozu_params/provisioning/ozu_provisioning_manager.h"
#include "control/ozu_params/schema/parse_failure.h"
#include "control/ozu_params/schema/provisioning_file.h"
#include "control/ozu_params/schema/setting_range.h"
#include "control/ozu_params/schema/take_setting.h"
#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

namespace schema = ProvisioningFile_1;

const csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

constexpr uint32_t highest_port = 65535;
constexpr uint32_t highest_port_range = 1000;

void read_system(const schema::System& section, PRYLProvisioningParams& params)
{
    TAKE_SETTING(params._fecProcessingMaxMemorySize, section, FECProcessingMaxMemorySize);
    TAKE_SETTING(params._fileSystemWriteSpeed, section, FileSystemWriteSpeed);
    TAKE_SETTING(params._scratchSpacePath, section, ScratchSpacePath);
    if (section.PRYLSocketInterfacePort_present()) {
        params._socketInterfacePort = section.PRYLSocketInterfacePort().startingPortNumber();
        params._socketInterfacePortRange = section.PRYLSocketInterfacePort().PortRange();
    }
}

std::shared_ptr<PRYLServiceClassInfo> read_service_class(const schema::PRYLServiceClass& service_class)
{
    auto info = std::make_shared<PRYLServiceClassInfo>();
    info->_prylServiceClassName = service_class.Name();
    OZU_ERROR(_logger, "PRYLServiceClassName :  ", service_class.Name());
    for (const auto& uri : service_class.PRYLFileURIs()) {
        const auto file = std::make_shared<PRYLFileUriInfo>(PRYLFileUriInfo{uri.Purpose(), uri});
        OZU_ERROR(_logger, "_fileUriPurpose : ", file->_fileUriPurpose);
        OZU_ERROR(_logger, "_fileUri :", file->_fileUri);
        info->_fileUriList.push_back(file);
    }
    return info;
}

void read_config(const schema::Config& section, PRYLProvisioningParams& params)
{
    if (!section.PRYLServiceClass().empty())
        params._serviceClassList = {};
    for (const auto& service_class : section.PRYLServiceClass())
        params._serviceClassList.write().push_back(read_service_class(service_class));
    if (section.DeviceType_present())
        params._deviceTypeClassId = section.DeviceType().ClassID();
}

void read_announcement(const schema::ServiceAnnouncement& section, PRYLProvisioningParams& params)
{
    const auto& bootstrap = section.ServiceDiscoveryBootstrap();
    TAKE_SETTING(params._bootstrapUri, bootstrap, BootstrapURI);
    TAKE_SETTING(params._bootstrapAccessPointName, bootstrap, BootstrapAccessPointName);
    TAKE_SETTING(params._bootstrapRetriesRandomPeriod, bootstrap, BootstrapRetriesRandomPeriod);
    TAKE_SETTING(params._serviceDiscoveryNumberOfRetries, section, ServiceDiscoveryNumberOfRetries);
}

void read_file_download(const schema::FileDownload& section, PRYLProvisioningParams& params)
{
    if (TAKE_SETTING(params._maxUnnotifiedFileDownloadQuota, section, MaxUnnotifiedFileDownloadQuota)) {
        OZU_INFO(_logger, "aPRYLProvisioningParams._maxUnnotifiedFileDownloadQuota  :  ",
                 params._maxUnnotifiedFileDownloadQuota);
    }
    TAKE_SETTING(params._tmgiActivationTimeout, section, TMGIActivationTimeout);
    TAKE_SETTING(params._metEntriesSizeCleanUpThreshold, section.FileDeliveryParams(), MetEntriesSizeCleanUpThreshold);
    if (section.HTTPFileDelivery_present()) {
        const auto& http = section.HTTPFileDelivery();
        params._httpFileDeliveryEnabled = true;
        TAKE_SETTING(params._maxNumberHTTPConnections, http, MaxNumberHTTPConnections);
        params._httpFileDeliveryPort = http.startingPortNumber();
        params._httpFileDeliveryPortRange = http.portRange();
    }
    if (section.StorageFileDelivery_present()) {
        const auto& storage = section.StorageFileDelivery();
        params._externalPath_present = TAKE_SETTING(params._externalPath, storage, ExternalPath);
        TAKE_SETTING(params._maxFileDeliveryTTL, storage, MaxFileDeliveryTTL);
    }
}

void read_streaming(const schema::Streaming& section, PRYLProvisioningParams& params)
{
    TAKE_SETTING(params._numberOfConcurrentStreaming, section, NumberOfConcurrentStreaming);
    TAKE_SETTING(params._streamingTMGIActivationRetryTimeOut, section, StreamingTMGIActivationRetryTimeOut);
    TAKE_SETTING(params._suppressReceptionTime, section, SuppressReceptionTime);
    if (section.TimeShiftBuffer_present()) {
        const auto& buffer = section.TimeShiftBuffer();
        params._maxTimeShiftBufferDepth = static_cast<int32_t>(whole_seconds_of(buffer.MaxTimeShiftBufferDepth()));
        TAKE_SETTING(params._timeShiftBufferMarginSecond, buffer, TimeShiftBufferMarginSecond);
        TAKE_SETTING(params._timeShiftBufferMarginPercentage, buffer, TimeShiftBufferMarginPercentage);
    }
    if (section.DASHStreamingPort_present()) {
        params._dashStreamingPort = section.DASHStreamingPort().startingPortNumber();
        params._dashStreamingPortRange = section.DASHStreamingPort().PortRange();
    }
}

std::list<PLMNData> valid_plmns(const OzuProvisioningManager& manager, const std::vector<schema::PLMN>& elements)
{
    std::list<PLMNData> plmns;
    for (const auto& element : elements) {
        const PLMNData plmn{element.MCC(), element.MNC()};
        OZU_INFO(_logger, "PLMN  MCC: ", plmn.mcc, " MNC : ", plmn.mnc);
        if (manager.checkIfPLMNValid(plmn))
            plmns.push_back(plmn);
    }
    return plmns;
}

APNCapabilityMap access_points(const std::vector<schema::APNCapability>& elements)
{
    APNCapabilityMap map;
    for (const auto& apn : elements) {
        // In this file, unlike the configuration file, a profile index counts only beside the extension element.
        const bool has_profile = apn.ProfileIndex_present() && apn.APNCapabilityExtension_present();
        carrier_network::add_access_point(map, apn.AccessPointName(), apn.NetworkCapability(),
                                          has_profile ? std::optional(apn.ProfileIndex()) : std::nullopt);
    }
    return map;
}

void read_carrier_network(const OzuProvisioningManager& manager, const schema::CarrierNetworkParams& section,
                          PRYLCarrierNetworkParams& carrier)
{
    OZU_ERROR(_logger, "parseProvisioningFile() The Carrier Network parameters are defined ");
    TAKE_SETTING(carrier._networkConstraintForADP, section, NetworkConstraintForADP);
    TAKE_SETTING(carrier._rssiPollingInterval, section, RSSIPollingInterval);
    TAKE_SETTING(carrier._unicastFetchForDASH, section, UnicastFetchForDASH);
    carrier._plmnList = valid_plmns(manager, section.PLMN());
    if (!section.APNCapability().empty())
        carrier._apnCapabilityMap = access_points(section.APNCapability());
    TAKE_SETTING(carrier._allowCarrierChange, section, allowCarrierChange);
    TAKE_SETTING(carrier._bootstrapOnGroupCallRegistration, section, BootstrapOnGroupCallRegistration);
}

/// A server takes the first free port from its start to its start plus the range, and no port lies above 65535.
void keep_ports_in_range(uint32_t& port, uint32_t& range, uint32_t default_port, uint32_t default_range,
                         const std::string& element, const char* range_attribute)
{
    keep_in_range(port, default_port, (element + "@startingPortNumber").c_str(), 1, highest_port,
                  out_of_range::use_default);
    keep_in_range(range, default_range, (element + '@' + range_attribute).c_str(), 0,
                  std::min(highest_port_range, highest_port - port), out_of_range::use_nearest_bound);
}

void keep_in_ranges(PRYLProvisioningParams& params)
{
    const PRYLProvisioningParams defaults = OzuParamsManager::getDefaultProvisioningParams();
    OZU_KEEP_IN_RANGE(params, defaults, _fecProcessingMaxMemorySize, "FECProcessingMaxMemorySize", 1 << 20, 1 << 30,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _fileSystemWriteSpeed, "FileSystemWriteSpeed", 4096, 4 << 20,
                      use_nearest_bound);
    keep_ports_in_range(params._socketInterfacePort, params._socketInterfacePortRange, defaults._socketInterfacePort,
                        defaults._socketInterfacePortRange, "PRYLSocketInterfacePort", "PortRange");
    OZU_KEEP_IN_RANGE(params, defaults, _bootstrapRetriesRandomPeriod, "BootstrapRetriesRandomPeriod", 0, 86400,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _serviceDiscoveryNumberOfRetries, "ServiceDiscoveryNumberOfRetries", 0, 1000,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _tmgiActivationTimeout, "TMGIActivationTimeout", 1, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _metEntriesSizeCleanUpThreshold, "MetEntriesSizeCleanUpThreshold", 100, 100000,
                      use_nearest_bound);
    keep_ports_in_range(params._httpFileDeliveryPort, params._httpFileDeliveryPortRange, defaults._httpFileDeliveryPort,
                        defaults._httpFileDeliveryPortRange, "HTTPFileDelivery", "portRange");
    OZU_KEEP_IN_RANGE(params, defaults, _maxNumberHTTPConnections, "MaxNumberHTTPConnections", 1, 256,
                      use_nearest_bound);
    carrier_network::keep_time_to_live_in_range(params._maxFileDeliveryTTL);
    OZU_KEEP_IN_RANGE(params, defaults, _numberOfConcurrentStreaming, "NumberOfConcurrentStreaming", 1, 100,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _streamingTMGIActivationRetryTimeOut, "StreamingTMGIActivationRetryTimeOut", 1,
                      3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _suppressReceptionTime, "SuppressReceptionTime", 0, 3600, use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _maxTimeShiftBufferDepth, "MaxTimeShiftBufferDepth", 0, 86400,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _timeShiftBufferMarginSecond, "TimeShiftBufferMarginSecond", 0, 3600,
                      use_nearest_bound);
    OZU_KEEP_IN_RANGE(params, defaults, _timeShiftBufferMarginPercentage, "TimeShiftBufferMarginPercentage", 0, 1,
                      use_nearest_bound);
    keep_ports_in_range(params._dashStreamingPort, params._dashStreamingPortRange, defaults._dashStreamingPort,
                        defaults._dashStreamingPortRange, "DASHStreamingPort", "PortRange");
    carrier_network::keep_polling_interval_in_range(params._carrierNetworkParams._rssiPollingInterval);
    carrier_network::keep_unicast_fetch_in_range(params._carrierNetworkParams._unicastFetchForDASH);
}

} // namespace

bool OzuProvisioningManager::parseProvisioningFile(const std::string& content, PRYLProvisioningParams& params)
{
    std::unique_ptr<schema::PRYLProvisioningParams> root;
    try {
        root = schema::PRYLProvisioningParams_paggr.parse(content);
    } catch (const xml::parser::exception& failure) {
        _errorString = describe_parse_failure(failure);
        OZU_ERROR(_logger, _errorString);
        return false;
    }
    if (!convertVersionStringToNumber(root->Version(), params._version)) {
        _errorString = "Version " + csw::logging::excerpt(root->Version()) + " is not correct";
        return false;
    }

    read_system(root->System(), params);
    if (root->Config_present())
        read_config(*root->Config(), params);
    read_announcement(root->ServiceAnnouncement(), params);
    read_file_download(root->FileDownload(), params);
    read_streaming(root->Streaming(), params);
    TAKE_SETTING(params._groupCommunicationTuneAwayPriority,
                 root->PRYLProvisioningParamsExtension().GroupCommunication(), GroupCommunicationTuneAwayPriority);
    params.setProvisioningParamsStatus(1);

    if (root->CarrierNetworkParams_present()) {
        read_carrier_network(*this, *root->CarrierNetworkParams(), params._carrierNetworkParams);
        params.setCarrierParamsStatus(1);
    }
    keep_in_ranges(params);
    return true;
}

} // namespace ozu

// The parameters as the diagnostic log shows them.
#include "control/ozu_params/manager/ozu_params_manager_impl.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

void print_network_capabilities(const APNCapabilityInfo& entry)
{
    for (const int32_t capability : entry._networkCapabilities)
        OZU_DEBUG(logger, "NetworkCapability: ", capability);
}

void print_apn_capabilities(const APNCapabilityMap& apns)
{
    OZU_DEBUG(logger, "APNCapability map size:", apns.size());
    for (const auto& [name, entry] : apns) {
        OZU_DEBUG(logger, "AccessPointName  : ", name);
        OZU_DEBUG(logger, "NetworkCapability list size:", entry._networkCapabilities.size());
        print_network_capabilities(entry);
        if (entry._profileIndex_present)
            OZU_DEBUG(logger, "ProfileIndex: ", entry._profileIndex);
        else
            OZU_DEBUG(logger, "ProfileIndex not specified");
    }
}

void print_apn_summary(const APNCapabilityMap& apns)
{
    OZU_DEBUG(logger, "APNCapability:");
    for (const auto& [name, entry] : apns) {
        OZU_DEBUG(logger, "AccessPointName  : ", name);
        print_network_capabilities(entry);
    }
}

void print_snr_levels(const OzuParamsManagerInterface& params)
{
    std::list<float> levels;
    params.getexcessSNRLevels(levels);
    for (const float level : levels)
        OZU_DEBUG(logger, "excessSNRLevel = ", level, "\n");
}

void print_plmns(const OzuParamsManagerInterface& params)
{
    std::list<PLMNData> plmns;
    params.getConfiguredPLMNList(plmns);
    for (const PLMNData& plmn : plmns)
        OZU_DEBUG(logger, "PLMN[ MCC=", plmn.mcc, "  MNC=", plmn.mnc, " ]");
}

void print_service_classes(const PRYLServiceClassList& classes)
{
    OZU_DEBUG(logger, "PRYLServiceClasses :");
    for (const auto& service_class : classes) {
        if (!service_class)
            continue;
        OZU_DEBUG(logger, "PRYLServiceClass = ", service_class->_prylServiceClassName);
        for (const auto& file : service_class->_fileUriList) {
            if (!file)
                continue;
            OZU_DEBUG(logger, "PRYLFileURI Purpose = ", file->_fileUriPurpose);
            OZU_DEBUG(logger, "PRYLFileURI = ", file->_fileUri);
        }
    }
}

void print_tune_away_priorities(const TuneAwayPriorityMap& priorities)
{
    if (priorities.empty())
        OZU_DEBUG(logger, "TuneAwayStreamingPriority = No elements found");
    for (const auto& [service_id, priority] : priorities)
        OZU_DEBUG(logger, "TuneAwayStreamingPriority: ", "Service ID: ", service_id, "Priority: ", priority);
}

} // namespace

void OzuParamsManagerImpl::printParams() const
{
    printConfigParams();
    printProvisioningParams();
    printDebugParams();
}

void OzuParamsManagerImpl::printConfigParams() const
{
    OZU_DEBUG(logger, "Config Parameters\n");
    OZU_DEBUG(logger, "HTTPRetryAttempts = ", getHTTPRetryAttempts());
    OZU_DEBUG(logger, "HTTPRetryPeriod = ", getHTTPRetryPeriod());
    OZU_DEBUG(logger, "HTTPClientTimeout = ", getHTTPClientTimeout());
    OZU_DEBUG(logger, "FileDeliveryTMGIActivationRetryTimeOut = ", getFileDeliveryTMGIActivationRetryTimeOut());
    OZU_DEBUG(logger, "FileDeliveryOOSTMGIActivationRetryTimeOut = ", getFileDeliveryOOSTMGIActivationRetryTimeOut());
    OZU_DEBUG(logger, "SegmentProcDelayedBase = ", getSegmentProcDelayedBase());
    OZU_DEBUG(logger, "TimeShiftedBufferDepth = ", getTimeShiftedBufferDepth());
    OZU_DEBUG(logger, "ServiceDiscoveryWakeupDuration = ", getServiceDiscoveryWakeupDuration());
    OZU_DEBUG(logger, "UnicastServiceDiscoveryWakeupDuration = ", getUnicastServiceDiscoveryWakeupDuration());
    OZU_DEBUG(logger, "RegistrationValidity = ", getRegistrationValidity());
    OZU_DEBUG(logger, "ServiceDiscoveryFileReceiveWaitTime = ", getServiceDiscoveryFileReceiveWaitTime());
    OZU_DEBUG(logger, "FileRepairThreshold = ", getFileRepairThreshold());
    OZU_DEBUG(logger, "FullFileRepairEnable = ", getFullFileRepairEnable());
    OZU_DEBUG(logger, "AdvanceWakeupForFiles = ", getAdvanceWakeupForFiles());
    OZU_DEBUG(logger, "FileRepairUriMaxLength = ", getFileRepairUriMaxLength());
    OZU_DEBUG(logger, "OZUStateChangeTimerValue = ", getOZUStateChangeTimerValue());
    OZU_DEBUG(logger, "SegmentPeriodcityForDriftMonitoring = ", getSegmentPeriodcityForDriftMonitoring());
    OZU_DEBUG(logger, "DelayFactorForDriftMonitoring = ", getDelayFactorForDriftMonitoring());
    OZU_DEBUG(logger, "RegionChangeInterval = ", getRegionChangeInterval());
    OZU_DEBUG(logger, "NetworkConstraintForADP = ", getNetworkConstraintForADP());
    print_apn_capabilities(getAPNCapabilityMap());
    print_snr_levels(*this);
    OZU_DEBUG(logger, "EnableDASHUTCTiming = ", getEnableDASHUTCTiming());
    OZU_DEBUG(logger, "UnicastSDUri = ", getUnicastSDUri());
    OZU_DEBUG(logger, "ServiceDiscoveryNumberOfRetries = ", getServiceDiscoveryNumberOfRetries());
    OZU_DEBUG(logger, "RefreshCleanupTimerForStreaming = ", getRefreshCleanupTimerForStreaming());
    OZU_DEBUG(logger, "RefreshCleanupTimerForFD = ", getRefreshCleanupTimerForFD());
    OZU_DEBUG(logger, "MaxFileDeliveryTTL = ", getMaxFileDeliveryTTL());
    OZU_DEBUG(logger, "CarrierNetworkParams:");
    OZU_DEBUG(logger, "AccessPointNameMapping:");
    OZU_DEBUG(logger, "NetworkConstraintForADP = ", getNetworkConstraintForADP());
    OZU_DEBUG(logger, "UnicastFetchForDASH = ", getUnicastFetchForDASH());
    print_plmns(*this);
    print_apn_summary(getAPNCapabilityMap());
}

void OzuParamsManagerImpl::printProvisioningParams() const
{
    OZU_DEBUG(logger, "Provisioning Parameters\n");
    OZU_DEBUG(logger, "ScratchSpacePath = ", getScratchSpacePath());
    OZU_DEBUG(logger, "FECProcessingMaxMemorySize = ", getFECProcessingMaxMemorySize());
    OZU_DEBUG(logger, "FileSystemWriteSpeed = ", getFileSystemWriteSpeed());
    OZU_DEBUG(logger, "DASHStreamingPort = ", getDASHStreamingPort());
    OZU_DEBUG(logger, "DASHStreamingPortRange = ", getDASHStreamingPortRange());
    OZU_DEBUG(logger, "ServiceDiscoveryBootstrapURI = ", serviceDiscoveryBootstrapURI());
    OZU_DEBUG(logger, "BootConfigFileServiceClass = ", getBootConfigFileServiceClass());
    OZU_DEBUG(logger, "SDAccessPointName = ", getSDAccessPointName());
    OZU_DEBUG(logger, "SupressReceptionTime = ", getSupressReceptionTime());
    OZU_DEBUG(logger, "ReceptionReportingTemplateURL = ", getReceptionReportingTemplateURL());
    OZU_DEBUG(logger, "FileRepairTemplateURL = ", getFileRepairTemplateURL());
    OZU_DEBUG(logger, "ServiceDiscoveryNumberOfRetries = ", getServiceDiscoveryNumberOfRetries());
    OZU_DEBUG(logger, "SDPRetriesRandomPeriod = ", getSDPRetriesRandomPeriod());
    OZU_DEBUG(logger, "StreamingTMGIActivationRetryTimeOut = ", getStreamingTMGIActivationRetryTimeOut());
    OZU_DEBUG(logger, "TMGIActivationTimeout = ", getTMGIActivationTimeout());
    OZU_DEBUG(logger, "MaxUnnotifiedFileDownloadQuota = ", getMaxUnnotifiedFileDownloadQuota());
    OZU_DEBUG(logger, "NumberOfConcurrentStreaming = ", getNumberOfConcurrentStreaming());
    OZU_DEBUG(logger, "UnicastFetchForDASH = ", getUnicastFetchForDASH());
    OZU_DEBUG(logger, "OZIPort = ", getOZIPort());
    OZU_DEBUG(logger, "OZIPortRange = ", getOZIPortRange());
    OZU_DEBUG(logger, "MaxTSBDepth = ", getMaxTSBDepth());
    OZU_DEBUG(logger, "TSBMarginSecond = ", getTSBMarginSecond());
    OZU_DEBUG(logger, "TSBMarginPercentage = ", getTSBMarginPercentage());
    OZU_DEBUG(logger, "RSSIPollingInterval = ", getRSSIPollingInterval());
    OZU_DEBUG(logger, "Version = ", getVersion());
    OZU_DEBUG(logger, "MaxNumberHTTPConnections = ", getMaxNumberHTTPConnections());
    OZU_DEBUG(logger, "StartingPortNumber = ", getStartingPortNumber());
    OZU_DEBUG(logger, "PortRange = ", getPortRange());
    OZU_DEBUG(logger, "ExternalPath = ", getExternalPath());
    OZU_DEBUG(logger, "MaxFileDeliveryTTL = ", getMaxFileDeliveryTTL());
    OZU_DEBUG(logger, "BootstrapOnGroupCallRegistration = ", getBootstrapOnGroupCallRegistration());
    OZU_DEBUG(logger, "GroupCommunicationTuneAwayPriority = ", getGroupCommunicationTuneAwayPriority());
    print_service_classes(getServiceClassList());
    print_plmns(*this);
    OZU_DEBUG(logger, "\ntolkFullyQualifiedDomainName = ", gettolkFullyQualifiedDomainName(), "\n");
    OZU_DEBUG(logger, "tolkControlPort = ", gettolkControlPort(), "\n");
    OZU_DEBUG(logger, "tolkTunnelPort = ", gettolkTunnelPort(), "\n");
    OZU_DEBUG(logger, "tolkiptransportReconnectionRetryPeriod = ", gettolkiptransportReconnectionRetryPeriod(), "\n");
    OZU_DEBUG(logger, "tolkipDataChannelSystemReceiveBufferLength = ", gettolkipDataChannelSystemReceiveBufferLength(),
              "\n");
    OZU_DEBUG(logger, "isTOLKIPDataChannelEnableDatagramSourceValidation = ",
              getisTOLKIPDataChannelEnableDatagramSourceValidation(), "\n");
    OZU_DEBUG(logger, "isTOLKIPEnableWifiPowerSaveWorkaround = ", getisTOLKIPEnableWifiPowerSaveWorkaround(), "\n");
}

void OzuParamsManagerImpl::printDebugParams() const
{
    OZU_DEBUG(logger, "Debug Parameters\n");
    OZU_DEBUG(logger, "MPDAvailCalc = ", getMPDAvailCalc());
    OZU_DEBUG(logger, "LogLevels = ", getLogLevels());
    OZU_DEBUG(logger, "StreamingStorage = ", getStreamingStorage());
    OZU_DEBUG(logger, "SDEnableInbandStorage = ", getSDEnableInbandStorage());
    OZU_DEBUG(logger, "DASHServerHostname = ", getDASHServerHostname());
    OZU_DEBUG(logger, "SDEnableAnnouncementStorage = ", getSDEnableAnnouncementStorage());
    OZU_DEBUG(logger, "KORDIRequestFrequencyInSeconds = ", getKORDIRequestFrequencyInSeconds());
    OZU_DEBUG(logger, "MaxNumberOfHttpClient = ", getMaxNumberOfHttpClient());
    OZU_DEBUG(logger, "EnableTimeSync = ", getEnableTimeSync());
    OZU_DEBUG(logger, "TimeFetchPeriodicity = ", getTimeFetchPeriodicity());
    OZU_DEBUG(logger, "SegmentCleaningInterval = ", getSegmentCleaningInterval());
    OZU_DEBUG(logger, "ScratchSpaceCleanupInterval = ", getScratchSpaceCleanupInterval());
    OZU_DEBUG(logger, "DASHSegmentTTL = ", getDASHSegmentTTL());
    OZU_DEBUG(logger, "USDRootPath = ", getUSDRootPath());
    OZU_DEBUG(logger, "OverloadDetectWindowThreshold = ", getOverloadDetectWindowThreshold());
    OZU_DEBUG(logger, "OverloadDetectWindowSize = ", getOverloadDetectWindowSize());
    OZU_DEBUG(logger, "StoreMD5MismatchedFile = ", getStoreMD5MismatchedFile());
    OZU_DEBUG(logger, "EnableFDAcrossRestarts = ", getEnableFDAcrossRestarts());
    OZU_DEBUG(logger, "sendGroupInfoForRel9InJSONResponse = ", getsendGroupInfoForRel9InJSONResponse(), "\n");
    OZU_DEBUG(logger, "OZUStateChangeTimerValue = ", getOZUStateChangeTimerValue(), "\n");
    OZU_DEBUG(logger, "eMBMSServiceType = ", geteMBMSServiceType());
    OZU_DEBUG(logger, "EMBMSStopTimerPeriodicityInMinutes = ", getEMBMSStopTimerPeriodicityInMinutes());
    OZU_DEBUG(logger, "ConfigRefetchTime = ", getConfigRefetchTime());
    OZU_DEBUG(logger, "KORDIMessageLengthInBytes = ", getKORDIMessageLengthInBytes());
    OZU_DEBUG(logger, "CarrierConfigUnicastFailureFallbackEnable = ", getCarrierConfigUnicastFailureFallbackEnable());
    OZU_DEBUG(logger, "BootStrapURIFilePathSuffixString = ", getBootStrapURIFilePathSuffixString());
    OZU_DEBUG(logger, "TuneAwayDefaultStreamingPriority = ", getTuneAwayDefaultStreamingPriority());
    print_tune_away_priorities(getTuneAwayStreamingPriority());
    OZU_DEBUG(logger, "TuneAwayVideoSizeThresholdInBytes = ", getTuneAwayVideoSizeThresholdInBytes());
    OZU_DEBUG(logger, "RegionChangeAnnouncementFileCaptureIntervalInSeconds = ", getRegionChangeInterval());
    OZU_DEBUG(logger, "OZUBurst = ", getOZUBurst());
    OZU_DEBUG(logger, "TimeoutForDsyncStartup = ", getTimeoutForDsyncStartup());
    OZU_DEBUG(logger, "CarouselFirstFDTArrivalWaitTimeInSeconds = ", getCarouselFirstFDTArrivalWaitTimeInSeconds());
}

void OzuParamsManagerImpl::printParseStatus(int32_t status, const std::string& fileName) const
{
    OZU_DEBUG(logger, "inside printPraseStatus status ", status);
    switch (status) {
    case PARAMETER_FILE_PARSE_SUCCESS:
        OZU_DEBUG(logger, "File is parsed correctly:", fileName);
        break;
    case PARAMETER_FILE_PARSE_FAIL:
        OZU_ERROR(logger, "File is not parsed correctly:", fileName);
        break;
    case PARAMETER_FILE_NOT_FOUND:
        OZU_ERROR(logger, "File is not found:", fileName);
        break;
    default:
        OZU_ERROR(logger, "default case");
    }
}

} // namespace ozu

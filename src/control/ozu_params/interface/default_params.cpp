// The defaults. A field that is not named here is zero, false or empty.
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/utils/parameter_constants.h"

namespace ozu {
namespace {

constexpr int32_t day = 86400;

} // namespace

PRYLProvisioningParams OzuParamsManager::getDefaultProvisioningParams()
{
    PRYLProvisioningParams params;
    params._scratchSpacePath = parameter_default::scratch_folder;
    params._fecProcessingMaxMemorySize = 6815744;
    params._fileSystemWriteSpeed = 655360;
    params._socketInterfacePort = 5008;
    params._socketInterfacePortRange = 10;
    params._deviceTypeClassId = parameter_default::device_type;
    params._bootstrapAccessPointName = parameter_default::host;
    params._serviceDiscoveryNumberOfRetries = 16;
    params._maxUnnotifiedFileDownloadQuota = uint64_t{10} << 30;
    params._tmgiActivationTimeout = 11;
    params._metEntriesSizeCleanUpThreshold = 8500;
    params._httpFileDeliveryPort = 4600;
    params._httpFileDeliveryPortRange = 10;
    params._maxNumberHTTPConnections = 10;
    params._maxFileDeliveryTTL = 7200;
    params._numberOfConcurrentStreaming = 20;
    params._streamingTMGIActivationRetryTimeOut = 1;
    params._suppressReceptionTime = 5;
    params._maxTimeShiftBufferDepth = 600;
    params._timeShiftBufferMarginSecond = 4;
    params._timeShiftBufferMarginPercentage = 0.2;
    params._dashStreamingPort = 4009;
    params._dashStreamingPortRange = 10;
    params._groupCommunicationTuneAwayPriority = 5;

    PRYLCarrierNetworkParams& carrier = params._carrierNetworkParams;
    carrier._networkConstraintForADP = parameter_default::network;
    carrier._rssiPollingInterval = 2.56F;
    carrier._apnCapabilityMap.write()[default_apn_name]._networkCapabilities = {default_network_capability};
    carrier._allowCarrierChange = true;
    carrier._bootstrapOnGroupCallRegistration = true;
    return params;
}

PRYLConfigParams OzuParamsManager::getConfigParams()
{
    PRYLConfigParams params;
    params._httpRetryAttempts = 1;
    params._httpRetryPeriod = 60;
    params._httpClientTimeout = 30000;
    params._fileDeliveryTMGIActivationRetryTimeOut = 1;
    params._fileDeliveryOutOfServiceTMGIActivationRetryTimeOut = 5;
    params._timeShiftedBufferDepth = 600;
    params._serviceDiscoveryWakeupDuration_inSeconds = 900;
    params._registrationValidity = 7 * day;
    params._serviceDiscoveryFileReceiveWaitTime = 60;
    params._fileRepairThreshold = 0.75;
    params._advanceWakeupForFiles = 2;
    params._fileRepairUriMaxLength = 8190;
    params._snrMappingLevels = {0, 1, 2, 3, 4};
    params._regionChangeAnnouncementFileCaptureInterval_present = true;
    params._regionChangeAnnouncementFileCaptureIntervalInSeconds = 180;
    params._segmentPeriodicityForDriftMonitoring = 1;
    params._delayFactorForDriftMonitoring = 0.5;
    params._enableDASHUTCTiming = true;
    params._shutdownTimeThreshold = 600;
    params._refreshCleanupTimerForStreaming_present = true;
    params._refreshCleanupTimerForStreaming = day;
    params._refreshCleanupTimerForFD_present = true;
    params._refreshCleanupTimerForFD = 3 * day;
    return params;
}

PRYLDebugParams OzuParamsManager::getDebugParams()
{
    PRYLDebugParams params;
    params._mpdAvailCalc = true;
    params._iseMBMSEnabled = true;
    params._interfaceName = parameter_default::network_interface;
    params._logLevels = parameter_default::log_levels;
    params._streamingStorage = parameter_default::storage;
    params._isOldFdtSchemaEnabled = true;
    params._kordiRequestFrequencyInSeconds = 60;
    params._maxNumberOfHttpClients = 50;
    params._enableTimeSync = true;
    params._timeFetchPeriodicity = 300;
    params._segmentCleaningInterval = 1;
    params._scratchSpaceCleanupInterval = 1;
    params._dashSegmentTTL = 5;
    params._overloadDetectWindowThreshold = 10;
    params._overloadDetectWindowSize = 30;
    params._enableFDAcrossRestarts = true;
    params._sendGroupInfoForRel9InJSONResponse = true;
    params._kordiMessageLengthInBytes = 1600;
    params._availTimeAdjustmentEnable = true;
    params._ozuBurst = 320;
    params._timeoutForDsyncStartup = 2.5F;
    params._ozuStateChangeTimer = 5;
    params._tolkControlPort = 5006;
    params._tolkTunnelPort = 5007;
    params._tolkiptransportReconnectionRetryPeriod = 20;
    params._tolkipDataChannelSystemReceiveBufferLength = 786432;
    params._tolkipDataChannelEnableDatagramSourceValidation = true;
    params._configRefetchTime = 30 * day;
    params._boostrapserverdiscovery_filepathSuffix_bootstrapURI = parameter_default::bootstrap_path;
    params._tuneAwayDefaultPriority = 3;
    params._tuneAwayVideoSizeThresholdInBytes = 50000;
    params._numberOfSecondsInDay = day;
    params._numberOfSecondsInWeek = 7 * day;
    params._serviceDiscoveryURISuffix = parameter_default::unicast_usd_path;
    params._carouselFirstFDTArrivalWaitTime = 10;
    params._fileDownloadProgressReportingPeriodicty_InSeconds = 5;
    params._disable_md5_check_in_byte_range = true;
    params._noContentURITime = 60;
    params._failedContentURIRequestAttempts = 3;
    params._noNewFileReceptionTimer = 14 * day;
    params._numOfTempFilesToRequest = 5;
    params._numOfFreeTempFilesThreshold = 1;
    params._numOfMaxSaiForTmgiActivation = 64;
    params._relaunchLatency = 2;
    params._backgroundToForegroundTimer = 50;
    return params;
}

} // namespace ozu

#pragma once

#include "foundation/common/utils/shared_value.h"

#include <cstdint>
#include <map>
#include <string>

namespace ozu {

/// The settings of "debug_params.xml" and "loglevels.xml"; docs/configuration.md says what each does. A new record is
/// all zero: the defaults come from `OzuParamsManager::getDebugParams`.
struct PRYLDebugParams
{
    bool _mpdAvailCalc = false;
    bool _iseMBMSEnabled = false;
    std::string _interfaceName;
    std::string _logLevels;
    std::string _streamingStorage;
    bool _sdEnableInbandStorage = false;
    bool _isOldFdtSchemaEnabled = false;
    std::string _dashServerHostname;
    std::string _fdServerHostname;
    bool _sdEnableAnnouncementStorage = false;
    uint64_t _kordiRequestFrequencyInSeconds = 0;
    uint64_t _maxNumberOfHttpClients = 0;
    uint64_t _ifIndex = 0;
    bool _enableTimeSync = false;
    uint32_t _timeFetchPeriodicity = 0;        ///< Seconds.
    uint32_t _segmentCleaningInterval = 0;     ///< Seconds.
    uint32_t _scratchSpaceCleanupInterval = 0; ///< Seconds.
    uint32_t _dashSegmentTTL = 0;              ///< Seconds.
    std::string _usdRootPath;
    uint32_t _overloadDetectWindowThreshold = 0;
    uint32_t _overloadDetectWindowSize = 0;
    bool _storeMD5MismatchedFile = false;
    bool _enableFDAcrossRestarts = false;
    bool _sendGroupInfoForRel9InJSONResponse = false;
    int64_t _embmsStopTimerPeriodicity = 0; ///< Seconds.
    uint32_t _kordiMessageLengthInBytes = 0;
    bool _availTimeAdjustmentEnable = false;
    uint32_t _ozuBurst = 0;
    float _timeoutForDsyncStartup = 0;
    uint32_t _ozuStateChangeTimer = 0;
    std::string _tolkFullyQualifiedDomainName;
    uint32_t _tolkControlPort = 0;
    uint32_t _tolkTunnelPort = 0;
    uint32_t _tolkiptransportReconnectionRetryPeriod = 0; ///< Seconds.
    uint32_t _tolkipDataChannelSystemReceiveBufferLength = 0;
    bool _tolkipDataChannelEnableDatagramSourceValidation = false;
    bool _tolkipEnableWifiPowerSaveWorkaround = false;
    int64_t _configRefetchTime = 0; ///< Seconds.
    bool _carrierConfigUnicastFailureFallbackEnable = false;
    std::string _boostrapserverdiscovery_uriPrefix_bootstrapURI;
    std::string _boostrapserverdiscovery_filepathSuffix_bootstrapURI;
    uint32_t _embmsServiceType = 0;
    uint32_t _tuneAwayDefaultPriority = 0;
    uint32_t _tuneAwayVideoSizeThresholdInBytes = 0;
    uint32_t _numberOfSecondsInDay = 0;
    uint32_t _numberOfSecondsInWeek = 0;
    std::string _configFileURISuffix;
    std::string _configFileURIPrefix;
    std::string _serviceDiscoveryURISuffix;
    std::string _serviceDiscoveryURIPrefix;
    uint32_t _carouselFirstFDTArrivalWaitTime = 0; ///< Seconds.
    uint32_t _fileDownloadProgressReportingPeriodicty_InSeconds = 0;
    bool _storeHttpHeadersForByteRangeFileReapir = false;
    bool _disable_md5_check_in_byte_range = false;
    shared_value<std::map<uint32_t, uint32_t>> _tuneAwayStreamingPriority; ///< Service id to priority.
    uint32_t _noContentURITime = 0;                                        ///< Seconds.
    uint32_t _failedContentURIRequestAttempts = 0;
    uint32_t _noNewFileReceptionTimer = 0; ///< Seconds.
    uint32_t _numOfTempFilesToRequest = 0;
    uint32_t _numOfFreeTempFilesThreshold = 0;
    uint32_t _numOfMaxSaiForTmgiActivation = 0;
    uint32_t _relaunchLatency = 0;             ///< Seconds.
    uint32_t _backgroundToForegroundTimer = 0; ///< Seconds.
};

} // namespace ozu

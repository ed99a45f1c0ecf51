#pragma once

#include "control/ozu_params/interface/apn_capability_info.h"
#include "control/ozu_params/interface/plmn_data.h"
#include "foundation/common/utils/shared_value.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace ozu {

/// The settings of the carrier configuration file; docs/configuration.md says what each does. A new record is all
/// zero: the defaults come from `OzuParamsManager::getConfigParams`. A value with a `_present` flag takes effect only
/// while the flag is set.
struct PRYLConfigParams
{
    int32_t _httpRetryAttempts = 0;
    int32_t _httpRetryPeriod = 0;                                    ///< Seconds.
    uint32_t _httpClientTimeout = 0;                                 ///< Milliseconds.
    int32_t _fileDeliveryTMGIActivationRetryTimeOut = 0;             ///< Seconds.
    int32_t _fileDeliveryOutOfServiceTMGIActivationRetryTimeOut = 0; ///< Seconds.
    uint32_t _segmentProcDelayedBase = 0;                            ///< Milliseconds.
    int32_t _timeShiftedBufferDepth = 0;                             ///< Seconds.
    int32_t _serviceDiscoveryWakeupDuration_inSeconds = 0;
    int32_t _unicastServiceDiscoveryWakeupDuration_inSeconds = 0;
    int32_t _registrationValidity = 0;                ///< Seconds.
    int32_t _serviceDiscoveryFileReceiveWaitTime = 0; ///< Seconds.
    double _fileRepairThreshold = 0;
    bool _fullFileRepairEnable = false;
    int32_t _advanceWakeupForFiles = 0; ///< Seconds.
    uint32_t _fileRepairUriMaxLength = 0;
    std::list<float> _snrMappingLevels; ///< Signal levels 0 to 4, ascending.
    bool _serviceDiscoveryNumberOfRetries_present = false;
    uint32_t _serviceDiscoveryNumberOfRetries = 0;

    bool _networkConstraintForADP_present = false;
    std::string _networkConstraintForADP;
    bool _rssiPollingInterval_present = false;
    float _rssiPollingInterval = 0; ///< Seconds.
    bool _unicastFetchForDASH_present = false;
    uint32_t _unicastFetchForDASH = 0;
    bool _apnCapabilityMap_present = false;
    shared_value<APNCapabilityMap> _apnCapabilityMap;
    bool _plmnList_present = false;              ///< The file has a `PLMN` element, valid or not.
    shared_value<std::list<PLMNData>> _plmnList; ///< The valid ones, in file order.
    bool _maxFileDeliveryTTL_present = false;
    int32_t _maxFileDeliveryTTL = 0; ///< Seconds.

    shared_value<std::map<std::string, uint32_t>> _deviceTypeWakeupDurationMap; ///< Device type to seconds.
    bool _regionChangeAnnouncementFileCaptureInterval_present = false;
    uint32_t _regionChangeAnnouncementFileCaptureIntervalInSeconds = 0;
    uint32_t _segmentPeriodicityForDriftMonitoring = 0;
    double _delayFactorForDriftMonitoring = 0;
    bool _enableDASHUTCTiming = false;
    std::string _unicastSdUri;
    uint32_t _shutdownTimeThreshold = 0; ///< Seconds.
    bool _refreshCleanupTimerForStreaming_present = false;
    uint32_t _refreshCleanupTimerForStreaming = 0; ///< Seconds.
    bool _refreshCleanupTimerForFD_present = false;
    uint32_t _refreshCleanupTimerForFD = 0; ///< Seconds.
};

} // namespace ozu

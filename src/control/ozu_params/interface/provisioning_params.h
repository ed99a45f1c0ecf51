#pragma once

#include "control/ozu_params/interface/apn_capability_info.h"
#include "control/ozu_params/interface/plmn_data.h"
#include "foundation/common/utils/shared_value.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace ozu {

/// A file that is broadcast under a service class, and what it is for.
struct PRYLFileUriInfo
{
    std::string _fileUriPurpose;
    std::string _fileUri;
};

/// A service class through which the middleware receives files of its own. Never changed once it is in a list.
struct PRYLServiceClassInfo
{
    std::string _prylServiceClassName;
    std::list<std::shared_ptr<PRYLFileUriInfo>> _fileUriList;
};

/// In file order. Copies of a list share its entries.
using PRYLServiceClassList = std::list<std::shared_ptr<PRYLServiceClassInfo>>;

/// The `CarrierNetworkParams` section of the provisioning file.
struct PRYLCarrierNetworkParams
{
    std::string _networkConstraintForADP;
    float _rssiPollingInterval = 0; ///< Seconds.
    uint32_t _unicastFetchForDASH = 0;
    shared_value<std::list<PLMNData>> _plmnList; ///< The valid ones, in file order.
    shared_value<APNCapabilityMap> _apnCapabilityMap;
    bool _allowCarrierChange = true;
    bool _bootstrapOnGroupCallRegistration = false;
};

/// The settings of "provisioning_params.xml"; docs/configuration.md says what each does. A new record does not hold
/// the defaults: they come from `OzuParamsManager::getDefaultProvisioningParams`.
struct PRYLProvisioningParams
{
    /// 1 once a file has supplied the carrier-network section, 0 while that part holds the defaults.
    int32_t getCarrierParamsStatus() const { return _carrierParamsStatus; }
    void setCarrierParamsStatus(int32_t status) { _carrierParamsStatus = status; }

    /// 1 once a file has been read into the record.
    int32_t getProvisioningParamsStatus() const { return _provisioningParamsStatus; }
    void setProvisioningParamsStatus(int32_t status) { _provisioningParamsStatus = status; }

    double _version = 1.0;
    uint32_t _fecProcessingMaxMemorySize = 0;
    uint32_t _fileSystemWriteSpeed = 0;
    std::string _scratchSpacePath;
    uint32_t _socketInterfacePort = 0;
    uint32_t _socketInterfacePortRange = 0;
    shared_value<PRYLServiceClassList> _serviceClassList;
    std::string _deviceTypeClassId;
    std::string _bootstrapUri;
    std::string _bootstrapAccessPointName;
    int32_t _bootstrapRetriesRandomPeriod = 0; ///< Seconds.
    uint32_t _serviceDiscoveryNumberOfRetries = 0;
    bool _httpFileDeliveryEnabled = false;
    uint64_t _maxUnnotifiedFileDownloadQuota = 0;
    int32_t _tmgiActivationTimeout = 0; ///< Seconds.
    uint32_t _metEntriesSizeCleanUpThreshold = 0;
    uint32_t _httpFileDeliveryPort = 0;
    uint32_t _httpFileDeliveryPortRange = 0;
    uint32_t _maxNumberHTTPConnections = 0;
    bool _externalPath_present = false;
    std::string _externalPath;
    int32_t _maxFileDeliveryTTL = 0; ///< Seconds.
    uint32_t _numberOfConcurrentStreaming = 0;
    int32_t _streamingTMGIActivationRetryTimeOut = 0; ///< Seconds.
    int32_t _suppressReceptionTime = 0;               ///< Seconds.
    int32_t _maxTimeShiftBufferDepth = 0;             ///< Seconds.
    int32_t _timeShiftBufferMarginSecond = 0;
    double _timeShiftBufferMarginPercentage = 0;
    uint32_t _dashStreamingPort = 0;
    uint32_t _dashStreamingPortRange = 0;
    PRYLCarrierNetworkParams _carrierNetworkParams;
    uint32_t _groupCommunicationTuneAwayPriority = 0;
    int32_t _carrierParamsStatus = 0;
    int32_t _provisioningParamsStatus = 0;
};

} // namespace ozu

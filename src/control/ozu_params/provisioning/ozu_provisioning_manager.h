#pragma once

#include "control/ozu_params/interface/parameter_file_parse_result.h"
#include "control/ozu_params/interface/provisioning_params.h"

namespace ozu {

/// Holds the provisioning values in force, reads provisioning files and keeps one in reliable storage. Which file is
/// adopted and kept is for the parameters manager to decide.
///
/// Takes no lock. The record changes only at start-up; after that any thread may read it.
class OzuProvisioningManager
{
public:
    /// What `getRFSProvisioningStatus` reports of the stored copy.
    static constexpr uint32_t RFS_PROVISIONING_CORRUPT = 0;
    static constexpr uint32_t RFS_PROVISIONING_NO_ERROR = 9;

    /// Starts from `defaults` and reads the stored copy over them, if there is one.
    explicit OzuProvisioningManager(const PRYLProvisioningParams& defaults);

    /// Reads the file over `params`, which a failure leaves as it was, and reports the outcome in a log packet.
    ParameterFileParseResult processProvisioningFile(const std::string& path, PRYLProvisioningParams& params);

    /// The same for the text of a file, without the packet.
    bool parseProvisioningFile(const std::string& content, PRYLProvisioningParams& params);

    /// Reads the stored copy over the held record, and deletes it when it is corrupt.
    ParameterFileParseResult processStoredFileInRFS();

    /// Makes the bytes of the file at `path` the stored copy.
    bool storeProvisioningParamsInRFS(const std::string& path);

    /// Adopts the whole record, whatever networks it lists.
    void setProvisioningParams(const PRYLProvisioningParams& params);

    /// Adopts only the carrier-network part.
    void setCarrierNetworkParams(const PRYLProvisioningParams& params);

    /// Copies the held values into the parameters manager. Returns false when there is none.
    bool updateParamsManager() const;

    bool isScratchSpacePathSame(const PRYLProvisioningParams& params) const;
    bool isPLMNInProvisioningPLMNList(uint64_t mcc, uint64_t mnc) const;
    bool isSIMPLMNInPLMNList(const PLMNData& simPLMN, const std::list<PLMNData>& plmns) const;
    bool checkIfPLMNValid(const PLMNData& plmn) const;

    /// Reads the number that `text` begins with. A failure leaves `number` as it was.
    bool convertVersionStringToNumber(const std::string& text, double& number) const;

    uint32_t getRFSProvisioningStatus() const { return _rfsProvisioningStatus; }

    /// Replaces what `plmns` held.
    void getPLMNList(std::list<PLMNData>& plmns) const { plmns = carrier()._plmnList; }

    double getVersion() const { return _provisioningParams._version; }
    uint32_t getFECProcessingMaxMemorySize() const { return _provisioningParams._fecProcessingMaxMemorySize; }
    uint32_t getFileSystemWriteSpeed() const { return _provisioningParams._fileSystemWriteSpeed; }
    std::string getScratchSpacePath() const { return _provisioningParams._scratchSpacePath; }
    uint32_t getSocketInterfacePort() const { return _provisioningParams._socketInterfacePort; }
    uint32_t getSocketInterfacePortRange() const { return _provisioningParams._socketInterfacePortRange; }
    PRYLServiceClassList getServiceClassList() const { return _provisioningParams._serviceClassList; }
    std::string getDeviceTypeClassId() const { return _provisioningParams._deviceTypeClassId; }
    std::string getBootstrapURI() const { return _provisioningParams._bootstrapUri; }
    std::string getBootstrapAccessPointName() const { return _provisioningParams._bootstrapAccessPointName; }
    int32_t getBootstrapRetriesRandomPeriod() const { return _provisioningParams._bootstrapRetriesRandomPeriod; }
    uint32_t getServiceDiscoveryNumberOfRetries() const { return _provisioningParams._serviceDiscoveryNumberOfRetries; }
    bool isHTTPFileDeliveryEnabled() const { return _provisioningParams._httpFileDeliveryEnabled; }
    uint64_t getMaxUnnotifiedFileDownloadQuota() const { return _provisioningParams._maxUnnotifiedFileDownloadQuota; }
    int32_t getTMGIActivationTimeout() const { return _provisioningParams._tmgiActivationTimeout; }
    uint32_t getMetEntriesSizeCleanUpThreshold() const { return _provisioningParams._metEntriesSizeCleanUpThreshold; }
    uint32_t getHTTPFileDeliveryPort() const { return _provisioningParams._httpFileDeliveryPort; }
    uint32_t getHTTPFileDeliveryPortRange() const { return _provisioningParams._httpFileDeliveryPortRange; }
    uint32_t getMaxNumberHTTPConnections() const { return _provisioningParams._maxNumberHTTPConnections; }
    std::string getExternalPath() const { return _provisioningParams._externalPath; }
    int32_t getMaxFileDeliveryTTL() const { return _provisioningParams._maxFileDeliveryTTL; }
    uint32_t getNumberOfConcurrentStreaming() const { return _provisioningParams._numberOfConcurrentStreaming; }
    int32_t getStreamingTMGIActivationRetryTimeOut() const
    {
        return _provisioningParams._streamingTMGIActivationRetryTimeOut;
    }
    int32_t getSuppressReceptionTime() const { return _provisioningParams._suppressReceptionTime; }
    int32_t getMaxTimeShiftBufferDepth() const { return _provisioningParams._maxTimeShiftBufferDepth; }
    int32_t getTimeShiftBufferMarginSecond() const { return _provisioningParams._timeShiftBufferMarginSecond; }
    double getTimeShiftBufferMarginPercentage() const { return _provisioningParams._timeShiftBufferMarginPercentage; }
    uint32_t getDASHStreamingPort() const { return _provisioningParams._dashStreamingPort; }
    uint32_t getDASHStreamingPortRange() const { return _provisioningParams._dashStreamingPortRange; }
    uint32_t getGroupCommunicationTuneAwayPriority() const
    {
        return _provisioningParams._groupCommunicationTuneAwayPriority;
    }
    std::string getNetworkConstraintForADP() const { return carrier()._networkConstraintForADP; }
    float getRSSIPollingInterval() const { return carrier()._rssiPollingInterval; }
    uint32_t getUnicastFetchForDASH() const { return carrier()._unicastFetchForDASH; }
    bool getAllowCarrierChange() const { return carrier()._allowCarrierChange; }
    bool getBootstrapOnGroupCallRegistration() const { return carrier()._bootstrapOnGroupCallRegistration; }

private:
    const PRYLCarrierNetworkParams& carrier() const { return _provisioningParams._carrierNetworkParams; }

    bool getContentFromFile(const std::string& path, std::string& content) const;
    bool storeFileInRFS(const std::string& path, const std::string& name);
    bool retrieveDataFromRFS(const std::string& name, std::string& data);
    bool deleteFileFromRFS(const std::string& name);

    std::string _errorString; ///< Why the last failed parse failed.
    PRYLProvisioningParams _provisioningParams;
    uint32_t _rfsProvisioningStatus = RFS_PROVISIONING_NO_ERROR;
};

} // namespace ozu

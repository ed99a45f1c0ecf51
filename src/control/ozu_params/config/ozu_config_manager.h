#pragma once

#include "control/ozu_params/interface/config_params.h"
#include "control/ozu_params/interface/parameter_file_parse_result.h"
#include "control/ozu_params/interface/unicast_fetch_holder_interface.h"

#include <memory>

namespace ozu {

/// Owns the carrier configuration. A file is accepted when it is valid and either has no `PLMN` element or lists the
/// SIM's network; it then replaces the held record whole and is kept in reliable storage for the next start.
///
/// Takes no lock: callers keep the loads and `copyConfigToParamsManager` apart.
class OzuConfigManager
{
public:
    /// What `getRFSConfigStatus` reports of the kept copy; 0 before the first load.
    static constexpr uint32_t RFS_CONFIG_INVALID = 4;  ///< Corrupt, not valid, or not for this SIM.
    static constexpr uint32_t RFS_CONFIG_NO_ERROR = 9; ///< Taken, or there was none to take.

    /// What `initializeConfigFromRFS` returns, besides a `ParameterFileParseResult`.
    static constexpr int32_t RFS_CONFIG_NOT_DELETED = 3;

    /// Holds `initial` until a file is accepted.
    explicit OzuConfigManager(const PRYLConfigParams& initial);

    /// The start-up load: the kept copy, else the side-loaded file at `path`. When neither is accepted, the file is
    /// marked to be fetched over unicast, the record is the initial one again, and the result tells of the side-loaded
    /// one. So what an earlier start accepted, perhaps for another SIM, never outlives a restart.
    ParameterFileParseResult initializeConfig(const std::string& path, const PLMNData& simPLMN);

    /// Back to the state of a new object, keeping the unicast-fetch holder.
    void reset();

    /// Loads the kept copy, and deletes it when it is corrupt.
    int32_t initializeConfigFromRFS(const PLMNData& simPLMN);

    /// Returns whether the file was accepted. Its values take effect with the next `copyConfigToParamsManager`.
    bool processUpdatedConfigFile(const std::string& path, const PLMNData& simPLMN);

    /// Returns false when there is no parameters manager.
    bool copyConfigToParamsManager() const;

    /// The path of the side-loaded file.
    std::string getDefaultConfigValue() const;

    uint32_t getRFSConfigStatus() const { return _rfsConfigStatus; }

    /// Without a holder the flag reads false and cannot be set. Once it is there, any thread may use the flag.
    void setUnicastFetchRequiredHolder(std::shared_ptr<OzuConfigManagerUnicastFetchHolderInterface> holder);
    void setUnicastFetchRequired(bool required);
    bool isUnicastFetchRequired() const;

    /// Reads the file over `config`, which the caller has filled with the defaults and which a failure leaves as it
    /// was. Decides nothing about acceptance.
    ParameterFileParseResult apply_config_file(const std::string& path, PRYLConfigParams& config);

    /// Whether a `PLMN` element of the file may join the list. Logs the verdict.
    bool checkIfPLMNValid(const PLMNData& plmn) const;
    bool isSIMPLMNInPLMNList(const PLMNData& simPLMN, const std::list<PLMNData>& plmns) const;

    /// An empty list accepts every SIM.
    bool isSIMPLMNAccepted(const PLMNData& simPLMN, const std::list<PLMNData>& plmns) const;

    /// Replaces the kept copy with the file at `path`. A failure leaves the kept copy as it was.
    bool storeConfigFileInRFS(const std::string& path);

    /// The values of the last accepted file. Everybody else reads them from the parameters manager.
    const PRYLConfigParams& getConfigParams() const { return _configParams; }

private:
    /// Returns the file's values over the defaults in `config`, and reports the outcome in a log packet.
    ParameterFileParseResult parseAndReport(const std::string& path, PRYLConfigParams& config, int64_t now);
    bool isForSIM(const PRYLConfigParams& config, const PLMNData& simPLMN) const;

    /// Returns whether the file could also be kept; it is in force either way.
    bool accept(const PRYLConfigParams& config, const std::string& path, const PLMNData& simPLMN, int64_t now);
    int32_t loadKeptCopy(const std::string& content, const PLMNData& simPLMN);

    /// Raises the wake-up durations to a minute and sorts the signal levels.
    void validateParams(PRYLConfigParams& config) const;
    void resetCarrierNetworkParams(PRYLConfigParams& config) const;
    void logConfigFileContent(const std::string& text) const;
    uint64_t getCurrentTimeFromCTS() const;

    const PRYLConfigParams _initialParams;
    PRYLConfigParams _configParams;
    uint32_t _rfsConfigStatus = 0;
    float _configVersion = 0;          ///< Of the last file that parsed. Only reported, never compared.
    std::string _parsingMessageStream; ///< Why the last file did not parse.
    std::shared_ptr<OzuConfigManagerUnicastFetchHolderInterface> _unicastFetchRequiredHolder;
};

} // namespace ozu

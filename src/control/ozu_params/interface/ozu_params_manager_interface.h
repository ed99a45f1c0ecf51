#pragma once

#include "control/ozu_params/interface/device_sim_information.h"
#include "control/ozu_params/interface/parameter_values.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ozu {

class OzuCarrierConfigManagerInterface;
class OzuConfigManager;

inline constexpr char default_apn_name[] = "default";
inline constexpr int32_t default_network_capability = 12; ///< Android's number for Internet access.
inline constexpr int32_t no_profile_index = -1;

/// Service id to priority.
using TuneAwayPriorityMap = std::map<uint32_t, uint32_t>;

/// The middleware's settings, as its components see them. `OzuParamsManager::getInstance` returns the one object.
///
/// Any thread may call any operation, also during an update. An accessor calls nothing while it holds its lock, so it
/// is safe under any other lock. It answers from before an update or from after it, never from the middle.
class OzuParamsManagerInterface
{
public:
    virtual ~OzuParamsManagerInterface() = default;

    // One accessor for each plain parameter, such as `uint32_t getHTTPClientTimeout() const`.
#define OZU_PARAMETER(type, accessor, setter, field) type accessor() const;
#include "control/ozu_params/interface/parameters.inc"
#undef OZU_PARAMETER

    /// Seconds from a change of region to the next capture of the service announcement.
    uint32_t getRegionChangeInterval() const;
    bool getHttpFileDeliveryPresent() const;

    /// Only logs that the PLMN manager is not there. Nothing calls it: the parameters manager always has one.
    void reportPLMNManagerNotInitialized() const;

    /// Replaces the map with the seconds between service discovery wake-ups, by device type.
    void getDeviceTypeWakeUpDurationMap(std::map<std::string, uint32_t>& durations) const;

    /// Replaces the list with the signal-to-noise ratios of levels 0 to 4, ascending.
    void getexcessSNRLevels(std::list<float>& levels) const;

    /// Appends the PLMNs of the parameter files, or the SIM's if they list none.
    void getConfiguredPLMNList(std::list<PLMNData>& plmns) const;
    /// Whether `plmn` is one of the PLMNs of the parameter files, without copying them.
    bool isConfiguredPLMN(const PLMNData& plmn) const;

    // No file changes these four.
    bool isReceptionReportingEnabled() const
    {
        return true;
    }
    bool isFileRepairEnabled() const
    {
        return true;
    }
    std::string getReceptionReportingTemplateURL() const
    {
        return "*";
    }
    std::string getFileRepairTemplateURL() const
    {
        return "*";
    }

    /// Whether start-up found a provisioning file whose PLMNs have nothing in common with the previous one's.
    bool isNetworkChangeScenarioOccured() const;
    bool isProvisioningFileParseSuccess() const;
    bool isCarrierConfigParsedCorrectly() const;

    // What a unicast request needs to know about an access point. Names match without regard to case, and the result
    // is always true.

    /// Empties `feature`: no access point has one.
    bool getAPNFeature(const std::string& apn, std::string& feature) const;

    /// Appends the capabilities of the access point, then 12 (Internet) if the list is still empty.
    bool getAPNNetworkCapability(const std::string& apn, std::list<int32_t>& capabilities) const;

    /// The profile index of `apn`, else of the service discovery APN, else of "default", else -1. Overwrites `apn`
    /// with the last name tried, so ask this one last.
    bool getAPNProfileIndex(std::string& apn, int32_t& profileIndex) const;

    // The network identity.

    /// Replaces the list with the networks that count as home. It is kept across restarts.
    virtual void getOperatingPLMNList(std::list<PLMNData>& plmns) const = 0;
    /// Whether `plmn` counts as home, without copying the list.
    virtual bool isOperatingPLMN(const PLMNData& plmn) const = 0;

    /// {0, 0} when unknown.
    virtual PLMNData getCurrentCellPLMN() const = 0;

    /// Takes five or six digits and writes them to storage. Any other text makes the cell unknown.
    virtual void setCurrentCellPLMN(const std::string& cellPLMN) = 0;

    /// Takes the PLMN of a SIM that was inserted at run time. Returns false, and changes nothing, unless it is known.
    virtual bool updateSIMPLMNIfConfigured(const std::string& simPLMN) = 0;

    /// Kept for the SIM status reports.
    virtual void setDeviceSIMInformation(const DeviceSIMInformation& information) = 0;

    // The unicast servers. Each call builds its URI anew from the cell or SIM PLMN, unless a file provides one.

    virtual std::string serviceDiscoveryURI() const = 0;
    virtual std::string serviceDiscoveryBootstrapURI() const = 0;
    virtual std::string configFileURI() const = 0;

    // Whether and where the middleware's own files are captured over broadcast.

    virtual bool isConfigFileOverBroadCastEnabled() const = 0;
    virtual std::string getConfigFileOverBroadCastServiceClass() const = 0;
    virtual std::string getConfigFileOverBroadCastFileURI() const = 0;
    virtual bool isBootStrapFileOverBroadCastEnabled() const = 0;
    virtual std::string getBootStrapFileOverBroadCastServiceClass() const = 0;
    virtual std::string getBootStrapFileOverBroadCastFileURI() const = 0;

    // Start-up and updates.

    /// Checks the SIM against the previous run, deletes another carrier's data and reads the parameter files. Call it
    /// before any component exists. False: the middleware must not start; the parse results and
    /// `getCarrierChangeNotAllowedError` say why, unless the SIM's text is invalid.
    virtual bool startManager(const std::string& simPLMN, const std::string& cellPLMN) = 0;

    /// Puts a file that the configuration manager has just accepted into effect.
    virtual void applyUpdatedConfiguration() = 0;

    /// Offers a file to the carrier's own configuration manager and, if it is taken, puts the values into effect.
    virtual bool parseUpdatedCarrierConfigFile(const std::string& path) = 0;

    virtual void setCarrierConfigManager(std::shared_ptr<OzuCarrierConfigManagerInterface> manager) = 0;
    virtual std::shared_ptr<OzuConfigManager> getConfigManager() const = 0;

    /// Where the side-loaded configuration file is looked for.
    virtual std::string getConfigFilePath() const = 0;

    /// What start-up made of the copies in reliable storage: 9 unless one could not be used.
    virtual uint32_t getConfigFileStorageStatus() const = 0;
    virtual uint32_t getProvisioningFileStorageStatus() const = 0;

    /// Writes the parameters to the log at DEBUG.
    virtual void printParams() const = 0;

protected:
    /// Returns a copy of what `pick` selects from the values in effect. `pick` runs under the lock.
    template <typename Pick>
    auto read(Pick pick) const
    {
        const std::lock_guard lock(_valuesMutex);
        return pick(_values);
    }

    /// Puts a whole set of values into effect.
    void publish(ParameterValues values);

private:
    /// What each access point name gives, whatever its case, so that a query looks up one name instead of walking.
    struct AccessPointIndex;

    static bool getProfileIndexForApn(const AccessPointIndex* index, const std::string& apn, int32_t& profileIndex);

    std::mutex _publishMutex;
    mutable std::mutex _valuesMutex;
    ParameterValues _values;
    std::shared_ptr<const AccessPointIndex> _accessPoints; ///< Of the access-point map of `_values`.
};

} // namespace ozu

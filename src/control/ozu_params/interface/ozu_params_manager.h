#pragma once

#include "control/ozu_params/interface/ozu_params_manager_interface.h"

namespace ozu {

/// The writing side of the parameters, and the way to the process-wide object.
///
///     const uint32_t timeout_ms = OzuParamsManager::getInstance()->getHTTPClientTimeout();
///
/// Components only read. `OzuParamsManagerImpl` fills the values from the parameter files; a component's test creates
/// a `test::fake_params_manager` instead.
class OzuParamsManager : public OzuParamsManagerInterface
{
public:
    /// The middleware manager creates the object before any component, and it outlives them all: a component may keep
    /// the pointer and need not test it. Null until `OzuParamsManagerImpl::getOrCreateInstance` has been called.
    static OzuParamsManager* getInstance();

    // What holds until a file says otherwise.
    static PRYLProvisioningParams getDefaultProvisioningParams();
    static PRYLConfigParams getConfigParams();
    static PRYLDebugParams getDebugParams();

    ~OzuParamsManager() override;

    // One setter for each plain parameter, such as `void setHTTPClientTimeout(uint32_t)`.
#define OZU_PARAMETER(type, accessor, setter, field) void setter(type value);
#include "control/ozu_params/interface/parameters.inc"
#undef OZU_PARAMETER

    void setRegionChangeAnnouncementFileCaptureIntervalInSeconds(uint32_t seconds);
    void setHttpFileDeliveryPresent(bool present);
    void setDeviceTypeWakeUpDurationMap(std::map<std::string, uint32_t> durations);
    void setAllDeviceTypeWakeUpDurations(uint32_t seconds);
    void setexcessSNRLevels(std::list<float> levels);
    void setConfiguredPLMNList(std::list<PLMNData> plmns);

    // The readers of the files hand over whole records.
    void setDebugParams(const PRYLDebugParams& params);
    void setProvisioningParams(const PRYLProvisioningParams& params);

    /// Takes a value that has a `_present` flag only while the flag is set. Where the provisioning file has the same
    /// parameter, it then replaces that file's value.
    void setConfigParams(const PRYLConfigParams& params);

protected:
    /// Gives access to the next set of values, and keeps other writers out. Updates nest; readers see all their
    /// changes at once, when the outermost ends.
    class update
    {
    public:
        explicit update(OzuParamsManager& manager);
        ~update();

        ParameterValues* operator->() const { return &_manager._nextValues; }
        ParameterValues& operator*() const { return _manager._nextValues; }

    private:
        OzuParamsManager& _manager;
        const std::lock_guard<std::recursive_mutex> _lock;
    };

    /// Starts with the defaults.
    OzuParamsManager();

    /// Every value back to what construction gave, as one update.
    void restoreDefaults();

    /// Makes `getInstance` return this object until it is destroyed. The last step of the derived constructor.
    void becomeInstance();

private:
    std::recursive_mutex _updateMutex;
    unsigned _updateDepth = 0;
    ParameterValues _nextValues;
};

} // namespace ozu

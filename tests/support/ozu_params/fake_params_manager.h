#pragma once

#include "control/ozu_params/interface/ozu_params_manager.h"

#include <atomic>

namespace ozu::test {

/// The parameters manager without its files. While it lives, `OzuParamsManager::getInstance` returns it, with every
/// default in place. Declare it before the code under test, and change a value through its setter:
///
///     test::fake_params_manager params;
///     params.setHTTPRetryAttempts(3);
///
/// The SIM is 001/01 and the only operating network; the cell is unknown. Setters are safe at any time.
class fake_params_manager : public OzuParamsManager
{
public:
    fake_params_manager();

    // What the operations of the same names answer. Assign these before other threads ask.
    std::string service_discovery_uri = "http://sd.example.com/unicastUSD";
    std::string bootstrap_uri = "http://sd.example.com/bootstrap.multipart";
    std::string config_file_uri = "http://sd.example.com/prylconfig.xml";
    bool config_over_broadcast = true;
    std::string broadcast_service_class = "urn:oma:bcast:ext_bsc_3gpp:middleware_configuration:1.0";
    std::string broadcast_config_file_uri = "http://broadcast.example.com/configuration/prylconfig.xml";
    std::string broadcast_bootstrap_uri = "http://broadcast.example.com/bootstrap.multipart";
    std::string config_file_path = "config_params.xml";
    std::shared_ptr<OzuConfigManager> config_manager;

    /// How often the values were to be put into effect again.
    std::atomic<int> updates_applied{0};

    void setOperatingPLMNList(std::list<PLMNData> plmns);

    void getOperatingPLMNList(std::list<PLMNData>& plmns) const override;
    bool isOperatingPLMN(const PLMNData& plmn) const override;
    PLMNData getCurrentCellPLMN() const override;
    void setCurrentCellPLMN(const std::string& cellPLMN) override;
    bool updateSIMPLMNIfConfigured(const std::string& simPLMN) override;
    void setDeviceSIMInformation(const DeviceSIMInformation&) override {}

    std::string serviceDiscoveryURI() const override { return service_discovery_uri; }
    std::string serviceDiscoveryBootstrapURI() const override { return bootstrap_uri; }
    std::string configFileURI() const override { return config_file_uri; }

    bool isConfigFileOverBroadCastEnabled() const override { return config_over_broadcast; }
    std::string getConfigFileOverBroadCastServiceClass() const override { return broadcast_service_class; }
    std::string getConfigFileOverBroadCastFileURI() const override { return broadcast_config_file_uri; }
    bool isBootStrapFileOverBroadCastEnabled() const override { return true; }
    std::string getBootStrapFileOverBroadCastServiceClass() const override { return broadcast_service_class; }
    std::string getBootStrapFileOverBroadCastFileURI() const override { return broadcast_bootstrap_uri; }

    bool startManager(const std::string& simPLMN, const std::string& cellPLMN) override;
    void applyUpdatedConfiguration() override { ++updates_applied; }
    bool parseUpdatedCarrierConfigFile(const std::string&) override { return ++updates_applied; }
    void setCarrierConfigManager(std::shared_ptr<OzuCarrierConfigManagerInterface>) override {}
    std::shared_ptr<OzuConfigManager> getConfigManager() const override { return config_manager; }
    std::string getConfigFilePath() const override { return config_file_path; }
    uint32_t getConfigFileStorageStatus() const override { return storage_ok; }
    uint32_t getProvisioningFileStorageStatus() const override { return storage_ok; }
    void printParams() const override {}

private:
    static constexpr uint32_t storage_ok = 9;

    mutable std::mutex _mutex;
    std::list<PLMNData> _operating_plmns;
    PLMNData _cell;
};

} // namespace ozu::test

#pragma once

#include "control/ozu_params/config/carrier_config_null.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/manager/ozu_params_manager_impl.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/parameter_documents.h"

#include <gtest/gtest.h>

#include <optional>

namespace ozu::test {

/// The real parameters manager on a fresh storage.
class params_on_files : public testing::Test
{
protected:
    params_on_files() { csw::base::reliable_data_storage::get_instance().set_versions("2", "2"); }

    /// As a new process would.
    bool start(const std::string& sim = "00101", const std::string& cell = "")
    {
        packets.clear();
        log.clear();
        params.emplace();
        params->setCarrierConfigManager(carrier);
        return params->startManager(sim, cell);
    }

    /// As a restart within one process: the same object is started again.
    bool restart(const std::string& sim = "00101", const std::string& cell = "")
    {
        packets.clear();
        log.clear();
        params->setCarrierConfigManager(carrier);
        return params->startManager(sim, cell);
    }

    std::string internal(const std::string& name) const { return storage.internal_root() + "/drv/" + name; }

    void write_provisioning(const std::string& body) const
    {
        write_file(internal("provisioning_params.xml"), provisioning_document(body));
    }

    void write_config(const std::string& body, const std::string& name = "config_params.xml") const
    {
        write_file(internal(name), config_document(body));
    }

    void write_debug(const std::string& body, const std::string& name = "debug_params.xml") const
    {
        write_file(internal(name), debug_document(body));
    }

    /// As if the configuration file had arrived over the air.
    void update_config(const std::string& body)
    {
        write_config(body, "Updated_config.xml");
        ASSERT_TRUE(
            params->getConfigManager()->processUpdatedConfigFile(internal("Updated_config.xml"), params->getSIMPLMN()));
        params->applyUpdatedConfiguration();
    }

    plmn_list operating_plmns() const
    {
        plmn_list plmns;
        params->getOperatingPLMNList(plmns);
        return plmns;
    }

    plmn_list configured_plmns() const
    {
        plmn_list plmns;
        params->getConfiguredPLMNList(plmns);
        return plmns;
    }

    temp_storage storage;
    capturing_log log{log_tag::ozu_mgr, csw::logging::level::debug};
    capturing_binary_logger packets;
    std::shared_ptr<OzuCarrierConfigManagerInterface> carrier =
        std::make_shared<OzuCarrierConfigManager_nullImplementation>();
    std::optional<OzuParamsManagerImpl> params;
};

} // namespace ozu::test

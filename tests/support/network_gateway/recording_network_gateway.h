#pragma once

#include "services/network_gateway/interface/network_gateway_interface.h"

#include <string>
#include <vector>

namespace ozu::test {

/// Stands in for the network gateway: keeps each call as a line of its name and arguments, and answers `result`.
class recording_network_gateway : public network_gateway_interface
{
public:
    bool network_service_register(const std::string& app_id,
                                  const csw::base::shared_ptr<network_callback_interface>& callback) override
    {
        last_callback = callback.get();
        calls.push_back("network_service_register " + app_id);
        return result;
    }

    void enable_signal_level_monitoring(const std::string& app_id, const std::int32_t& periodicity) override
    {
        calls.push_back("enable_signal_level_monitoring " + app_id + " " + std::to_string(periodicity));
    }

    void disable_signal_level_monitoring(const std::string& app_id) override
    {
        calls.push_back("disable_signal_level_monitoring " + app_id);
    }

    void network_service_deregister(const std::string& app_id) override
    {
        calls.push_back("network_service_deregister " + app_id);
    }

    std::vector<std::string> calls;
    bool result = true; ///< what `network_service_register` answers
    const network_callback_interface* last_callback = nullptr;
};

} // namespace ozu::test

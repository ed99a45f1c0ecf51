#pragma once

#include "services/network_gateway/interface/network_callback_interface.h"
#include "tests/support/foundation/call_log.h"

#include <string>

namespace ozu::test {

/// Keeps every notice, from any thread, as "app coverage 1", "app roaming 2" or "app level 3 1".
class recording_network_callback : public network_callback_interface, public call_log
{
public:
    void signal_level_notification(const std::string& app, const std::uint32_t& level, const float& snr) override
    {
        add(app + " level " + std::to_string(level) + " " + std::to_string(static_cast<int>(snr)));
    }
    void broadcast_coverage_notification(const std::string& app, const std::uint32_t&, const std::uint32_t& state,
                                         const std::string&) override
    {
        add(app + " coverage " + std::to_string(state));
    }
    void roamingStateNotification(const std::string& app, const std::uint32_t& state) override
    {
        add(app + " roaming " + std::to_string(state));
    }
};

} // namespace ozu::test

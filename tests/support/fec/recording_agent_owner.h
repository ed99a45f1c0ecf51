#pragma once

#include "transport/fec/interface/agent_interface.h"

#include <functional>
#include <string>
#include <vector>

namespace ozu::test {

/// Writes down what an FEC agent reports, one text a report: "activated", "started", "paused", "resumed 1",
/// "deactivated", "unicast", and "4>5" for a state change request from COLLECT to RESOLVE.
class recording_agent_owner final : public fdc::fec::AgentNotificationInterface
{
public:
    std::vector<std::string> reports;
    /// Runs within `deactivate_complete`, as an owner that lets go of its agent there.
    std::function<void()> on_deactivated;

    void agent_activated(const fdc::el_id&) override { reports.emplace_back("activated"); }
    void agent_started(const fdc::el_id&) override { reports.emplace_back("started"); }
    void agent_paused(const fdc::el_id&) override { reports.emplace_back("paused"); }
    void resume_complete(const fdc::el_id&, bool success) override
    {
        reports.push_back(std::string("resumed ") + (success ? "1" : "0"));
    }
    void deactivate_complete(const fdc::el_id&) override
    {
        reports.emplace_back("deactivated");
        if (on_deactivated)
            on_deactivated();
    }
    void state_change_request(const fdc::el_id&, fdc::fec::OperationalStateEnum current,
                              fdc::fec::OperationalStateEnum target) override
    {
        reports.push_back(std::to_string(static_cast<int>(current)) + ">" + std::to_string(static_cast<int>(target)));
    }
    void first_symbol_received_via_unicast(const fdc::el_id&) override { reports.emplace_back("unicast"); }

    std::size_t count(const std::string& report) const
    {
        std::size_t n = 0;
        for (const auto& r : reports)
            n += r == report;
        return n;
    }
};

} // namespace ozu::test

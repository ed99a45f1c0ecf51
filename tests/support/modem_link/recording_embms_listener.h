#pragma once

#include "control/modem_link/interface/embms_manager_callback_interface.h"
#include "foundation/common/csw/concat.h"
#include "tests/support/foundation/call_log.h"

#include <functional>

namespace ozu::test {

/// Notes each report of the modem link as a line, such as "stalled 7" or "sais [0 5] [[0 5] [0 9]]".
class recording_embms_listener : public EmbmsManagerCallbackInterface, public call_log
{
public:
    // Assign these before other threads report.
    bool keeps_activations = true;
    bool allows_retries = true;
    std::function<void(const std::string& line)> on_report; ///< runs inside the report

    void activation_confirmation(std::uint64_t tmgi, bool, std::int32_t responseCode, bool& keep) override
    {
        note("confirmed", tmgi, responseCode);
        keep = keep && keeps_activations;
    }
    void tmgiRetryTimerExpired(std::uint64_t tmgi, bool& retry) override
    {
        note("retry", tmgi);
        retry = retry && allows_retries;
    }
    void activation_failure(std::uint64_t tmgi, std::int32_t code) override { note("failed", tmgi, code); }
    void broadcastCoverageNotification(bc_coverage_state_enum state) override { note("coverage", state); }
    void availableTmgiListUpdate() override { note("available"); }
    void activeTmgiListUpdate(const TmgiList& tmgis) override { note("active", tmgis); }
    void stalledNotification(std::uint64_t tmgi, bool stalled) override { note(stalled ? "stalled" : "flowing", tmgi); }
    void activeLogPacketIDsListUpdate(const std::vector<std::int32_t>& ids) override { note("packets", ids); }
    void interfaceUpdate(const std::string& name, std::uint32_t index) override { note("interface", name, index); }
    void saiNotification(const SaiList& current, const SaiGroups& all) override { note("sais", current, all); }
    void deactivatedByModem(std::uint64_t tmgi) override { note("dropped", tmgi); }
    void signalStrengthResponse(const SignalStrengthResponseParams& response) override
    {
        note("signal", response.MBSFN_Area_IDs, response.SNRs, response.tmgiList);
    }
    void getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs) override
    {
        note("plmns", mccs, mncs);
    }

private:
    template <typename Value>
    static std::string show(const Value& value)
    {
        return csw::base::concat(value);
    }

    template <typename Value>
    static std::string show(const std::vector<Value>& values)
    {
        std::string text;
        for (const Value& value : values)
            text += (text.empty() ? "" : " ") + show(value);
        return "[" + text + "]";
    }

    template <typename... Values>
    void note(std::string line, const Values&... values)
    {
        ((line += " " + show(values)), ...);
        add(line);
        if (on_report)
            on_report(line);
    }
};

} // namespace ozu::test

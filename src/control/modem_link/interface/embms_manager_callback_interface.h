#pragma once

#include "control/modem_link/interface/embms_types.h"

#include <string>

namespace ozu {

/// What the modem link reports. It holds no lock meanwhile, and may be called back from inside any of these.
///
/// Calls come on the modem link's loop. Three may also come from inside a request, on its caller's thread:
/// `activation_failure` from `activateTmgi`, `activation_confirmation` from `refreshTmgiActivation`, and
/// `getPLMNListResponse` from `getPLMNListRequest`.
class EmbmsManagerCallbackInterface
{
public:
    virtual ~EmbmsManagerCallbackInterface() = default;

    /// `activated` is always true, and `responseCode` is the modem's: 0, 2, 100 or 101. `keep` comes in true; clearing
    /// it declines the activation, which then stalls and is retried.
    virtual void activation_confirmation(std::uint64_t tmgi, bool activated, std::int32_t responseCode, bool& keep) = 0;

    /// `responseCode` is the modem's, or 6 for a group call out of coverage. The handle stays valid.
    virtual void activation_failure(std::uint64_t tmgi, std::int32_t responseCode) = 0;

    /// `IN_COVERAGE` or `OUT_OF_COVERAGE`, whenever the modem's own state changes.
    virtual void broadcastCoverageNotification(bc_coverage_state_enum state) = 0;

    /// `getAvailableTmgiList` has changed, or is the first since an SAI notification.
    virtual void availableTmgiListUpdate() = 0;

    virtual void activeTmgiListUpdate(const TmgiList& tmgis) = 0;
    virtual void stalledNotification(std::uint64_t tmgi, bool stalled) = 0;

    /// Goes to the log packet listener alone, which gets nothing else.
    virtual void activeLogPacketIDsListUpdate(const std::vector<std::int32_t>& packetIds) = 0;

    /// Broadcast data now arrives on this network interface.
    virtual void interfaceUpdate(const std::string& name, std::uint32_t index) = 0;

    virtual void signalStrengthResponse(const SignalStrengthResponseParams& response) = 0;

    /// Every group that is not empty begins with SAI 0. Sent for each valid report, changed or not.
    virtual void saiNotification(const SaiList& currentGroup, const SaiGroups& allGroups) = 0;

    /// The cell's networks as the modem gave them, unchecked, or the SIM's network if it did not.
    virtual void getPLMNListResponse(const std::vector<std::string>& mccs, const std::vector<std::string>& mncs) = 0;

    /// An activated bearer has left the modem's active list. `stalledNotification` follows.
    virtual void deactivatedByModem(std::uint64_t tmgi) = 0;

    /// A stalled bearer is about to be tried again. `retry` comes in true; clearing it has the modem asked to
    /// deactivate the bearer instead, and the question is put again later.
    virtual void tmgiRetryTimerExpired(std::uint64_t tmgi, bool& retry) = 0;
};

} // namespace ozu

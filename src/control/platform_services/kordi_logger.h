#pragma once

#include "control/modem_link/interface/embms_manager_interface.h"
#include "foundation/common/csw/logging/binary_logger_iface.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/timer.h"
#include "foundation/component/ozu_component.h"

namespace ozu {
class ozu_manager_component_interface;
}

namespace ozu::logging {

/// Sends log packets to the modem's diagnostic channel: all of them until the modem has said which it wants, which it
/// is asked at `start` and then periodically. It has no loop; build it after the timer manager.
///
/// Lock order: the queue mutex of `log_events`, then this logger's, which is held while a packet is delivered.
class kordi_logger : public csw::logging::binary_logger_iface,
                     public EmbmsManagerCallbackInterface,
                     public OZUComponent,
                     private csw::base::timer_callback
{
public:
    kordi_logger(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback);

    /// Any thread. Sends nothing before `init` and after `reset`, and cuts a packet that is too long. Finds its id
    /// among the wanted ones in a logarithm of them.
    void log_packet(std::uint16_t packet_id, std::string payload) override;

    void init() override;
    void start(const corruption_set& corruptions) override;
    void reset() override;

    /// Puts the modem's list in order, whatever its order, in one pass over it and one over an 8 KB map of every id;
    /// ids outside 0 to 65,535, which no packet carries, and repeats are dropped.
    void activeLogPacketIDsListUpdate(const std::vector<std::int32_t>& packetIds) override;

    // The modem link's other reports are of no use here.
    void activation_confirmation(std::uint64_t, bool, std::int32_t, bool&) override {}
    void broadcastCoverageNotification(bc_coverage_state_enum) override {}
    void availableTmgiListUpdate() override {}
    void stalledNotification(std::uint64_t, bool) override {}
    void deactivatedByModem(std::uint64_t) override {}
    void tmgiRetryTimerExpired(std::uint64_t, bool&) override {}
    void interfaceUpdate(const std::string&, std::uint32_t) override {}
    void activation_failure(std::uint64_t, std::int32_t) override;
    void activeTmgiListUpdate(const TmgiList&) override;
    void signalStrengthResponse(const SignalStrengthResponseParams&) override;
    void saiNotification(const SaiList&, const SaiGroups&) override;
    void getPLMNListResponse(const std::vector<std::string>&, const std::vector<std::string>&) override;

private:
    void handle_timer_event(csw::base::timer_id id) override;

    csw::base::shared_ptr<EmbmsManagerInterface> modem_link();
    void request_active_ids(EmbmsManagerInterface& link);
    bool is_wanted(std::uint16_t packet_id, std::size_t size) const;
    void explain_silence() const;

    ozu_manager_component_interface* const _manager;
    std::uint64_t _request_period = 600; ///< seconds

    csw::base::mutex _mutex; ///< guards the next two
    csw::base::shared_ptr<EmbmsManagerInterface> _embms;
    std::vector<std::int32_t> _activePacketIDList; ///< sorted, each once, only ids that a packet can carry

    csw::base::timer _request_timer; ///< last, as it waits for a running expiry
};

} // namespace ozu::logging

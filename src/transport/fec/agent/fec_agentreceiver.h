#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/interface/alc_callback_interface.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/fdt_records.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace fdc {
class file_info_interface;
namespace flute {
class ManagerInterface;
}
} // namespace fdc

namespace fdc::fec {

using offset_list = std::vector<std::uint32_t>;

/// What an ALC receiver hands its agent. Each call posts counted work to the agent's loop, or drops it.
class receiver_sink
{
public:
    virtual ~receiver_sink() = default;

    virtual void post_fdcp_message(const ozu::datagram_batch& packets, const offset_list& offsets) = 0;
    virtual void post_fdp_message(const ozu::datagram_batch& packets, const offset_list& offsets,
                                  std::uint32_t start) = 0;
    virtual void post_receiver_error() = 0;
};

enum monitor_kind : std::uint32_t
{
    MONITOR_FDCP = 0, ///< waiting for the FEC parameters; data packets wait in a queue
    MONITOR_FDP = 1   ///< data packets go to the agent
};

/// An agent's link to the FLUTE receiver. It installs the object download while it monitors either kind, turns the
/// object's FDT entry into one FDCP record and each packet's FEC payload ID into an FDP record in place, and holds the
/// FDP records back until the FDCP record has been taken. Runs on the delivery client's loop.
///
///     activate, start_monitoring(MONITOR_FDCP), start_fdp_monitoring, stop_monitoring(MONITOR_FDCP), ...
///
/// `deactivate` stops the monitored kinds and remembers them; `activate` starts them again.
class AgentReceiver
{
public:
    /// `agent` must outlive the receiver.
    AgentReceiver(receiver_sink* agent, const el_id& element, csw::base::shared_ptr<flute::ManagerInterface> flute,
                  csw::base::shared_ptr<file_info_interface> file_info);
    AgentReceiver(const AgentReceiver&) = delete;
    AgentReceiver& operator=(const AgentReceiver&) = delete;
    /// Removes the object download and drops the queued packets.
    ~AgentReceiver();

    bool activate();
    bool deactivate();
    bool start_monitoring(monitor_kind kind);
    /// Also posts the queued FDP records in one message, whatever the result.
    bool start_fdp_monitoring();
    bool stop_monitoring(monitor_kind kind);
    /// Asks for the packets of the element's TOIs again, after a resume in COLLECT.
    bool continue_monitoring();
    bool is_monitoring(monitor_kind kind) const { return _monitoring[kind]; }
    bool is_activated() const { return _activated; }
    /// While the object download is installed, a TOI that the element did not carry before is listened to at once:
    /// the FDT may name the same object under a new TOI while its FEC parameters are awaited.
    void set_el_id(const el_id& element);

    /// The FDCP record was refused, and none will follow: the queued FDP records are dropped, and so are later ones
    /// until FDP monitoring starts.
    void discard_fdp_records();

    void handle_fdcp(const ozu::datagram_batch& packets, const offset_list& offsets);
    void handle_fdp(const ozu::datagram_batch& packets, const offset_list& offsets);

    std::size_t queued_fdp_records() const { return _fdp_queue.size(); }

    /// The FDP records held back while the FEC parameters are taken, some 16 MB: that takes a moment, but the sender
    /// decides how fast packets come meanwhile. Later ones are dropped, told once a second; the code or a repair makes
    /// up for them.
    static constexpr std::size_t max_queued_fdp_records = 4096;

private:
    class ALCCallbackObject;

    static monitor_kind other(monitor_kind kind) { return monitor_kind((kind + 1) & 1); }

    receiver_sink* const _agent;
    csw::base::shared_ptr<flute::ManagerInterface> _flute_manager;
    csw::base::shared_ptr<file_info_interface> _file_info;
    el_id _el_id;
    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    bool _monitoring[2] = {false, false};
    std::deque<ozu::datagram_buffer> _fdp_queue;
    std::deque<std::uint32_t> _fdp_offset_queue;
    flute::drop_tally _fdp_queue_drops;
    std::vector<monitor_kind> _pending_monitor_requests;
    bool _activated = false;
    bool _discard_fdp = false;
    csw::base::shared_ptr<ALCCallbackObject> _alc_callback;
};

/// The first byte of an FDCP and of an FDP record.
inline constexpr std::uint8_t fdcp_message_type = 10;
inline constexpr std::uint8_t fdp_message_type = 11;
/// RaptorQ's FEC encoding in an FDCP record.
inline constexpr std::uint8_t raptor_q_code = 128;

/// The FDCP record that an FDT entry gives, or empty when the entry cannot be received: an unknown FEC encoding, a
/// scheme-specific information of fewer than four bytes, a transfer length above 32 bits or a symbol length above 16.
std::string make_fdcp_record(const el_id& element, const se::fec_info& fec, std::uint64_t transfer_length,
                             const csw::logging::logger_iface* logger);

/// Rewrites the FEC payload ID of an ALC packet into an FDP record in place and returns the record's offset, or -1,
/// with nothing written, when the packet is too short for its header and a FEC payload ID.
std::int64_t rewrite_fec_payload_id(const ozu::datagram_buffer& packet, const flute::alc_header& header,
                                    std::uint64_t encoding_id, std::uint64_t toi,
                                    const csw::logging::logger_iface* logger = nullptr);

} // namespace fdc::fec

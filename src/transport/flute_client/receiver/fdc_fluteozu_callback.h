#pragma once

#include "foundation/common/csw/inbox.h"
#include "transport/flute_client/interface/intake_shares.h"
#include "transport/flute_client/interface/mcast_source_manager_interface.h"
#include "transport/flute_client/receiver/fdc_session_tables.h"

#include <atomic>

namespace fdc::flute {

/// The packet intake. It takes each batch onto the delivery client's loop, where packets of the FDT go to their
/// session's defragmenter and all others queue by TOI. At the end of the batch each registered TOI gets its queue.
class FluteOZUCallback final : public ozu::FDMessageVectorCallBack
{
public:
    /// `tables` must live until `close`.
    FluteOZUCallback(session_tables& tables, csw::base::shared_ptr<csw::base::io_service> loop);

    /// Any thread. Drops what of the batch would pass the flow's share of the intake, but for the FDT's packets within
    /// their reserve. On the loop the batch goes to the
    /// sessions of its flow then, all but those started, or whose transmission started, after the batch was taken: a
    /// session whose window has ended since still gets what it read in it. Its FDT instances are charged to their
    /// session's rate by `arrived`, or where that is not known by the time the loop handles them.
    void on_packets(ozu::datagram_batch packets, const ipaddressport& flow, ozu::arrival_time arrived) override;

    /// The number of the last batch taken so far, on any thread. Batches are numbered from 1 as they are taken.
    std::uint64_t batches_taken() const { return _taken.load(); }

    /// Drops all batches, posted already or later.
    void close() { _inbox.close(); }

    /// The datagrams that may wait on the loop, about two socket buffers, shared out among the flows and held to the
    /// loop's pace as `intake_shares` does; else a file's completion too would wait behind a fast sender's packets.
    static constexpr std::size_t max_waiting_datagrams = 8192;

private:
    void handle_alc_packet(const ozu::datagram_batch& packets, const ipaddressport& flow, ozu::arrival_time arrived,
                           std::uint64_t number, intake_shares::admission admitted);
    void refuse_wide_toi(FluteSession& session);
    void take_fdt_packet(FluteSession& session, const alc_header& header);
    bool take_object_packet(FluteSession& session, const alc_header& header, const ozu::datagram_buffer& datagram);
    void queueAlcPacket(FluteSession& session, const alc_header& header, const ozu::datagram_buffer& datagram,
                        bool quiet);

    session_tables& _tables;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    intake_shares _waiting{max_waiting_datagrams, _logger};
    std::atomic<std::uint64_t> _taken{0};
    csw::base::inbox<FluteOZUCallback> _inbox;
};

// The ends of a session's queued packets. Handlers and receivers may change the session while they are called.

/// Which of a TOI's queued packets its object takes.
enum class queued_packets : std::uint8_t
{
    all,           ///< at the end of a batch: those of the batch, of a registered TOI
    since_refusal, ///< as the TOI is registered: those that waited, less any that came before the session's queues
                   ///< last refused one (`FluteSession::refusedBefore`)
};

/// Hands the TOI's packets to its object in one call, or drops them if that has no FEC agent.
void deliverQueuedAlcPackets(const session_tables& tables, FluteSession& session, std::uint64_t toi,
                             queued_packets which = queued_packets::all);

void eraseUnregisteredAlcPackets(FluteSession& session, std::uint64_t toi);
void eraseUnregisteredAlcPacketMap(FluteSession& session);

/// Drops the packets of each TOI whose first came more than 10 whole seconds ago, or of which none came since the
/// session's queues last refused a packet, and reports MISSING_FDT for the first
/// few of them to `notification`, which may be empty; the rest of the pass are told in one log line.
void expireUnregisteredAlcPackets(FluteSession& session,
                                  const csw::base::shared_ptr<flute_notification_interface>& notification);

} // namespace fdc::flute

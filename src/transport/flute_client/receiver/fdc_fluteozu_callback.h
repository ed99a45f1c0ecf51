#pragma once

#include "foundation/common/csw/inbox.h"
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
    FluteOZUCallback(const session_tables& tables, csw::base::shared_ptr<csw::base::io_service> loop);

    /// Any thread. Drops the batch while the loop is far behind.
    void on_packets(ozu::datagram_batch packets, const ipaddressport& flow) override;

    /// Drops all batches, posted already or later.
    void close() { _inbox.close(); }

private:
    void handle_alc_packet(const ozu::datagram_batch& packets, const ipaddressport& flow);
    void take_fdt_packet(FluteSession& session, const alc_header& header);
    bool take_object_packet(FluteSession& session, const alc_header& header, const ozu::datagram_buffer& datagram);
    void queueAlcPacket(FluteSession& session, const alc_header& header, const ozu::datagram_buffer& datagram,
                        bool quiet);

    /// Once batches of so many datagrams in all, about two socket buffers, wait on the loop, the next batch is
    /// dropped, as a full socket buffer would drop it. Without a bound a loop that falls behind a fast sender queues
    /// packets without end, and all its other work, a file's completion too, waits behind them.
    static constexpr std::size_t max_waiting_datagrams = 8192;

    const session_tables& _tables;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    std::atomic<std::size_t> _waiting_datagrams{0};
    csw::base::inbox<FluteOZUCallback> _inbox;
};

// The ends of a session's queued packets. Handlers and receivers may change the session while they are called.

/// Hands the TOI's packets to its object in one call, or drops them if that has no FEC agent.
void deliverQueuedAlcPackets(const session_tables& tables, FluteSession& session, std::uint32_t toi);

void eraseUnregisteredAlcPackets(FluteSession& session, std::uint32_t toi);
void eraseUnregisteredAlcPacketMap(FluteSession& session);

/// Drops the packets of each TOI whose first came more than 10 whole seconds ago, and reports MISSING_FDT for it to
/// `notification`, which may be empty.
void expireUnregisteredAlcPackets(FluteSession& session,
                                  const csw::base::shared_ptr<flute_notification_interface>& notification);

} // namespace fdc::flute

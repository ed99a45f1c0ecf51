#include "transport/flute_client/receiver/fdc_fluteozu_callback.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/vkosal/debug.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <algorithm>
#include <set>
#include <utility>

namespace fdc::flute {
namespace {

/// How long packets wait for their TOI to be registered.
constexpr std::int64_t deadline_seconds = 10;

/// How many packets a drop is logged again after, while there is no room.
constexpr std::uint64_t drops_per_log_line = 10000;

/// For the "%d" of the debug print.
template <typename Number>
int as_int(Number number)
{
    return static_cast<int>(number);
}

void forget_queue(FluteSession& session, std::uint32_t toi)
{
    const auto found = session.unregisteredAlcPackets.find(toi);
    if (found == session.unregisteredAlcPackets.end())
        return;
    session.unregisteredPacketCount -= found->second.headers.size();
    session.unregisteredAlcPackets.erase(found);
}

} // namespace

FluteOZUCallback::FluteOZUCallback(const session_tables& tables, csw::base::shared_ptr<csw::base::io_service> loop)
    : _tables(tables), _inbox(this, std::move(loop))
{}

void FluteOZUCallback::on_packets(ozu::datagram_batch packets, const ipaddressport& flow)
{
    if (_waiting_datagrams.fetch_add(packets.size()) >= max_waiting_datagrams) {
        _waiting_datagrams -= packets.size();
        OZU_DEBUG(_logger, "Dropped ", packets.size(), " datagrams of ", flow, ": the loop is behind");
        return;
    }
    _inbox.post_named("PacketReceivedRunnable", &FluteOZUCallback::handle_alc_packet, std::move(packets), flow);
}

void FluteOZUCallback::handle_alc_packet(const ozu::datagram_batch& packets, const ipaddressport& flow)
{
    _waiting_datagrams -= packets.size();
    const session_tables::session_list sessions = _tables.find_sessions_by_channel(flow);
    if (sessions.empty()) {
        OZU_DEBUG(_logger, "Unable to find session for : ", flow);
        return;
    }

    std::set<std::pair<std::int32_t, std::size_t>> registered_tois; // each with the index of its session
    alc_header header;
    header.flow_address = flow;
    for (const ozu::datagram_buffer& datagram : packets) {
        const auto* const bytes = reinterpret_cast<const std::uint8_t*>(datagram->data());
        const alc_result kind = parse_alc_packet(header, bytes, datagram->size());
        const auto session = std::find_if(sessions.begin(), sessions.end(),
                                          [&](const auto& candidate) { return candidate->key().tsi == header.tsi; });
        if (session == sessions.end())
            OZU_ERROR(_logger, "tsi ", sessions.front()->key().tsi, " does not match : ", header.tsi);
        else if (kind == ALC_BAD_PACKET)
            OZU_DEBUG(_logger, "bad packets");
        else if (kind == ALC_FDT_PACKET)
            take_fdt_packet(**session, header);
        else if (take_object_packet(**session, header, datagram))
            registered_tois.insert({toi_key(header.toi), session - sessions.begin()});
    }
    for (const auto& [toi, index] : registered_tois)
        deliverQueuedAlcPackets(_tables, *sessions[index], toi);
}

void FluteOZUCallback::take_fdt_packet(FluteSession& session, const alc_header& header)
{
    if (!read_ext_fti(header))
        OZU_ERROR(_logger, "not a valid Extension FTI header");
    else if (!read_ext_fdt(header))
        OZU_ERROR(_logger, "not a valid Extension FDT header");
    else
        session.defragmenter().collect_fdt_fragments(header);
}

/// Returns whether the packet's TOI is registered.
bool FluteOZUCallback::take_object_packet(FluteSession& session, const alc_header& header,
                                          const ozu::datagram_buffer& datagram)
{
    if (_tables.find_flute_object_of_session(toi_key(header.toi), session.key())) {
        OZU_DEBUG(_logger, "@@@ Got ALC packet toi= ", header.toi, ", hand back to OZU");
        queueAlcPacket(session, header, datagram, true);
        return true;
    }
    if (session.unregisteredPacketCount >= FluteSession::max_unregistered_packets) {
        if (session.droppedUnregisteredPackets++ % drops_per_log_line == 0)
            OZU_ERROR(_logger, "Dropped a packet of toi ", header.toi, " in session ", header.tsi, ": ",
                      session.unregisteredPacketCount, " packets of ", session.unregisteredAlcPackets.size(),
                      " tois already wait for their fdt (", session.droppedUnregisteredPackets, " dropped so far)");
        return false;
    }
    session.droppedUnregisteredPackets = 0;
    OZU_DEBUG(_logger, "Queued packet with toi: ", header.toi, " for session id: ", header.tsi,
              "total number of queued packets ", session.unregisteredAlcPackets.size());
    queueAlcPacket(session, header, datagram, false);
    OZU_DEBUG(_logger, "Queued packet with toi: ", toi_key(header.toi));
    return false;
}

void FluteOZUCallback::queueAlcPacket(FluteSession& session, const alc_header& header,
                                      const ozu::datagram_buffer& datagram, bool quiet)
{
    const unsigned long long toi = header.toi;
    VKOSAL_PRINT(LOW, "queueAlcPacket for toi: %d, esi: %d", as_int(toi), 0);
    auto& queues = session.unregisteredAlcPackets;
    queued_toi_packets& queue = queues[static_cast<std::uint32_t>(toi)];
    queue.headers.push_back(header);
    queue.buffers.push_back(datagram);
    ++session.unregisteredPacketCount;

    const int count = as_int(queue.headers.size());
    if (count > 1) {
        VKOSAL_PRINT(HIGH, "@@@+ Queue ++ length - headers= %d, buffers= %d, toi= %llu, esi= %d, QUEUED = %d", count,
                     count, toi, 0, as_int(queues.size()));
        return;
    }
    queue.first_packet = ozu::CoordinatedTimeService::now();
    if (!quiet) {
        VKOSAL_PRINT(HIGH, "@@@+ Queue +  length headers= %d, buffers= %d, toi= %llu, esi= %d, QUEUED = %d", count,
                     count, toi, 0, as_int(queues.size()));
    }
}

void deliverQueuedAlcPackets(const session_tables& tables, FluteSession& session, std::uint32_t toi)
{
    // Both are taken out first, as the handler may stop the download or the session.
    const auto object = tables.find_flute_object_of_session(toi_key(toi), session.key());
    const auto entry = session.unregisteredAlcPackets.extract(toi);
    if (entry)
        session.unregisteredPacketCount -= entry.mapped().headers.size();
    if (!object) {
        VKOSAL_PRINT(ERROR, "@@@+ FATAL: no download object for registered TOI=%u", toi);
        return;
    }
    if (!entry) {
        VKOSAL_PRINT(LOW, "toi not found in the unregisteredAlcPackets");
        return;
    }

    const queued_toi_packets& queue = entry.mapped();
    if (const int count = as_int(queue.headers.size()); count > 1)
        VKOSAL_PRINT(ERROR, "[NON-FATAL] @@@+ Have %d packets for TOI %u", count, toi);
    else
        VKOSAL_PRINT(LOW, "@@@  Have %d packets for TOI %u", count, toi);
    if (fec::TaskManager::instance().has_element(object->element))
        object->handler->process_alc_packets(object->element, queue.buffers, queue.headers);
    VKOSAL_PRINT(LOW, "@@@+ Callback done");
}

void eraseUnregisteredAlcPackets(FluteSession& session, std::uint32_t toi)
{
    VKOSAL_PRINT(LOW, "erased unregistered ALC packet for toi %d for flute session ID: %d,  total packets : %d ",
                 as_int(toi), as_int(session.key().tsi), as_int(session.unregisteredAlcPackets.size()));
    forget_queue(session, toi);
}

void eraseUnregisteredAlcPacketMap(FluteSession& session)
{
    VKOSAL_PRINT(LOW, "Erase unregistered ALC packet map for session : %d of size: %d", as_int(session.key().tsi),
                 as_int(session.unregisteredAlcPackets.size()));
    session.unregisteredAlcPackets.clear();
    session.unregisteredPacketCount = 0;
}

void expireUnregisteredAlcPackets(FluteSession& session,
                                  const csw::base::shared_ptr<flute_notification_interface>& notification)
{
    const std::int64_t now = static_cast<std::uint32_t>(ozu::CoordinatedTimeService::now().seconds);
    std::vector<std::int32_t> expired;
    for (const auto& [toi, queue] : session.unregisteredAlcPackets) {
        const std::int64_t deadline = queue.first_packet.seconds + deadline_seconds;
        VKOSAL_PRINT(LOW, "toi: %d ct: %d, deadline: %d", as_int(toi), as_int(now), as_int(deadline));
        if (deadline < now)
            expired.push_back(toi_key(toi));
    }
    if (expired.empty())
        return;

    for (const std::int32_t toi : expired) {
        VKOSAL_PRINT(LOW, "deleted toi %d from unregistered map", toi);
        forget_queue(session, static_cast<std::uint32_t>(toi));
    }
    VKOSAL_PRINT(HIGH, "deleted %d tois from the unregistered map", as_int(expired.size()));

    std::sort(expired.begin(), expired.end());
    for (const std::int32_t toi : expired) {
        VKOSAL_PRINT(LOW, "Calling MISSING_FDT error callback for toi ");
        if (notification)
            notification->flute_error(MISSING_FDT, session.key(), toi);
    }
}

} // namespace fdc::flute

#include "transport/flute_client/receiver/fdc_fluteozu_callback.h"

#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/debug.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <algorithm>
#include <map>
#include <utility>

namespace fdc::flute {
namespace {

/// How long packets wait for their TOI to be registered.
constexpr std::int64_t deadline_seconds = 10;

/// Of the TOIs of a session whose FDT never came, so many are reported one by one in an expiry pass, the rest only
/// counted: a flood of unnamed objects must not become a flood of reports through every layer above.
constexpr std::size_t missing_fdt_reports_per_pass = 8;

csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);

/// For the "%llu" of the debug print.
unsigned long long toi_text(std::uint64_t toi)
{
    return toi;
}

/// For the "%d" of the debug print.
template <typename Number>
int as_int(Number number)
{
    return static_cast<int>(number);
}

csw::base::time_spec monotonic_now()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return now;
}

/// Leaves the packets that came after the last refusal of the session's queues; false when none did.
bool keep_since_refusal(FluteSession& session, queued_toi_packets& queue)
{
    const auto first_kept = std::lower_bound(queue.sequences.begin(), queue.sequences.end(), session.refusedBefore);
    const auto stale = static_cast<std::size_t>(first_kept - queue.sequences.begin());
    if (stale == 0)
        return true;
    if (const std::uint64_t dropped = session.staleUnregisteredPackets.count(stale))
        OZU_WARN(logger, "Dropped ", dropped, " packets of session ", session.key(), ", the last of toi ",
                 queue.headers.front().toi, ", that waited for their fdt while its queues refused others: they may be ",
                 "of other objects under the same tois");
    queue.headers.erase(queue.headers.begin(), queue.headers.begin() + static_cast<std::ptrdiff_t>(stale));
    queue.buffers.erase(queue.buffers.begin(), queue.buffers.begin() + static_cast<std::ptrdiff_t>(stale));
    queue.sequences.erase(queue.sequences.begin(), queue.sequences.begin() + static_cast<std::ptrdiff_t>(stale));
    return !queue.headers.empty();
}

void forget_queue(FluteSession& session, std::uint64_t toi)
{
    const auto found = session.unregisteredAlcPackets.find(toi);
    if (found == session.unregisteredAlcPackets.end())
        return;
    session.unregisteredPacketCount -= found->second.headers.size();
    session.unregisteredBytes -= found->second.bytes;
    session.unregisteredAlcPackets.erase(found);
}

} // namespace

FluteOZUCallback::FluteOZUCallback(session_tables& tables, csw::base::shared_ptr<csw::base::io_service> loop)
    : _tables(tables), _inbox(this, std::move(loop))
{}

void FluteOZUCallback::on_packets(ozu::datagram_batch packets, const ipaddressport& flow, ozu::arrival_time arrived)
{
    const intake_shares::admission admitted = _waiting.admit(flow, packets);
    if (admitted.size() == 0)
        return;
    _inbox.post_named("PacketReceivedRunnable", &FluteOZUCallback::handle_alc_packet, std::move(packets), flow, arrived,
                      ++_taken, admitted);
}

void FluteOZUCallback::handle_alc_packet(const ozu::datagram_batch& packets, const ipaddressport& flow,
                                         ozu::arrival_time arrived, std::uint64_t number,
                                         intake_shares::admission admitted)
{
    _waiting.release(flow, admitted);
    if (!_tables.lists_channel(flow)) {
        OZU_DEBUG(_logger, "Unable to find session for : ", flow);
        return;
    }
    // A session started, or listening again, after the batch was taken gets none of it, also on a flow that stayed
    // open for another session; one whose window has ended since takes what it read in it.
    // The session started last on the channel tells of the packets that belong to none of its sessions.
    const csw::base::shared_ptr<FluteSession> newest = _tables.find_listening(flow, number).session;
    if (!newest) {
        OZU_DEBUG(_logger, "Dropped ", packets.size(), " packets of ", flow, " that came before its sessions listened");
        return;
    }

    // By TOI, then by the session's place on the channel; the sessions are held until their packets are delivered.
    std::map<std::pair<std::uint64_t, std::uint64_t>, csw::base::shared_ptr<FluteSession>> registered_tois;
    session_tables::listed_session session; // that of the packet before: a batch is mostly of one session
    alc_header header;
    header.flow_address = flow;
    header.arrived = arrived ? *arrived : monotonic_now();
    for (const ozu::datagram_buffer& datagram : packets) {
        const auto* const bytes = reinterpret_cast<const std::uint8_t*>(datagram->data());
        const alc_result kind = parse_alc_packet(header, bytes, datagram->size());
        if (kind == ALC_BAD_PACKET) { // whose TSI is not known
            OZU_SOME_LOG(newest->lines.unreadable, _logger, debug, "bad packets on ", flow);
            continue;
        }
        if (!session.session || session.session->key().tsi != header.tsi)
            session = _tables.find_listening(flow, header.tsi, number);
        if (!session.session)
            OZU_SOME_LOG(newest->lines.foreign_tsi, _logger, error, "tsi ", newest->key().tsi,
                         " does not match : ", header.tsi);
        else if (kind == ALC_WIDE_TOI)
            refuse_wide_toi(*session.session);
        else if (kind == ALC_FDT_PACKET)
            take_fdt_packet(*session.session, header);
        else if (take_object_packet(*session.session, header, datagram))
            registered_tois.try_emplace({header.toi, session.place}, session.session);
    }
    for (const auto& [toi_and_place, of_session] : registered_tois)
        deliverQueuedAlcPackets(_tables, *of_session, toi_and_place.first);
}

void FluteOZUCallback::refuse_wide_toi(FluteSession& session)
{
    if (const std::uint64_t refused = session.refusedWideTois.count())
        OZU_WARN(_logger, "Refused ", refused, " packets of session ", session.key(),
                 ": their TOIs are longer than 64 bits, which the receiver does not hold");
}

void FluteOZUCallback::take_fdt_packet(FluteSession& session, const alc_header& header)
{
    if (!read_ext_fti(header))
        OZU_SOME_LOG(session.lines.no_fti, _logger, error, "not a valid Extension FTI header in session ",
                     session.key());
    else if (!read_ext_fdt(header))
        OZU_SOME_LOG(session.lines.no_fdt, _logger, error, "not a valid Extension FDT header in session ",
                     session.key());
    else
        session.defragmenter().collect_fdt_fragments(header);
}

/// Returns whether the packet's TOI is registered.
bool FluteOZUCallback::take_object_packet(FluteSession& session, const alc_header& header,
                                          const ozu::datagram_buffer& datagram)
{
    if (_tables.find_flute_object_of_session(header.toi, session.key())) {
        OZU_DEBUG(_logger, "@@@ Got ALC packet toi= ", header.toi, ", hand back to OZU");
        queueAlcPacket(session, header, datagram, true);
        return true;
    }
    const bool new_toi = session.unregisteredAlcPackets.count(header.toi) == 0;
    if (session.unregisteredPacketCount >= FluteSession::max_unregistered_packets ||
        session.unregisteredBytes + datagram->size() > FluteSession::max_unregistered_bytes ||
        (new_toi && session.unregisteredAlcPackets.size() >= FluteSession::max_unregistered_tois)) {
        if (new_toi) // more objects than it names, and not one object larger than the queues
            session.refusedBefore = session.queuedPackets;
        if (const std::uint64_t dropped = session.droppedUnregisteredPackets.count())
            OZU_ERROR(_logger, "Dropped ", dropped, " packets of unregistered tois in session ", session.key(),
                      ", the last of toi ", header.toi, ": ", session.unregisteredPacketCount, " packets of ",
                      session.unregisteredAlcPackets.size(), " tois, ", session.unregisteredBytes,
                      " bytes, already wait for their fdt");
        return false;
    }
    OZU_DEBUG(_logger, "Queued packet with toi: ", header.toi, " for session id: ", header.tsi,
              "total number of queued packets ", session.unregisteredAlcPackets.size());
    queueAlcPacket(session, header, datagram, false);
    if (new_toi)
        _tables.note_waiting(session.key());
    OZU_DEBUG(_logger, "Queued packet with toi: ", header.toi);
    return false;
}

void FluteOZUCallback::queueAlcPacket(FluteSession& session, const alc_header& header,
                                      const ozu::datagram_buffer& datagram, bool quiet)
{
    const unsigned long long toi = header.toi;
    VKOSAL_PRINT(LOW, "queueAlcPacket for toi: %d, esi: %d", as_int(toi), 0);
    auto& queues = session.unregisteredAlcPackets;
    queued_toi_packets& queue = queues[toi];
    queue.headers.push_back(header);
    queue.buffers.push_back(datagram);
    queue.sequences.push_back(session.queuedPackets++);
    queue.bytes += datagram->size();
    ++session.unregisteredPacketCount;
    session.unregisteredBytes += datagram->size();

    const int count = as_int(queue.headers.size());
    if (count > 1) {
        VKOSAL_PRINT(HIGH, "@@@+ Queue ++ length - headers= %d, buffers= %d, toi= %llu, esi= %d, QUEUED = %d", count,
                     count, toi, 0, as_int(queues.size()));
        return;
    }
    queue.first_packet = monotonic_now();
    if (!quiet) {
        VKOSAL_PRINT(HIGH, "@@@+ Queue +  length headers= %d, buffers= %d, toi= %llu, esi= %d, QUEUED = %d", count,
                     count, toi, 0, as_int(queues.size()));
    }
}

void deliverQueuedAlcPackets(const session_tables& tables, FluteSession& session, std::uint64_t toi,
                             queued_packets which)
{
    // Both are taken out first, as the handler may stop the download or the session.
    const auto object = tables.find_flute_object_of_session(toi, session.key());
    const auto entry = session.unregisteredAlcPackets.extract(toi);
    if (entry) {
        session.unregisteredPacketCount -= entry.mapped().headers.size();
        session.unregisteredBytes -= entry.mapped().bytes;
    }
    if (!object) {
        VKOSAL_PRINT(ERROR, "@@@+ FATAL: no download object for registered TOI=%llu", toi_text(toi));
        return;
    }
    if (!entry) {
        VKOSAL_PRINT(LOW, "toi not found in the unregisteredAlcPackets");
        return;
    }

    queued_toi_packets& queue = entry.mapped();
    if (which == queued_packets::since_refusal && !keep_since_refusal(session, queue))
        return;
    // Not an error, however many: a batch of a registered TOI hands over all of its packets at its end.
    if (const int count = as_int(queue.headers.size()); count > 1)
        VKOSAL_PRINT(LOW, "[NON-FATAL] @@@+ Have %d packets for TOI %llu", count, toi_text(toi));
    else
        VKOSAL_PRINT(LOW, "@@@  Have %d packets for TOI %llu", count, toi_text(toi));
    if (fec::TaskManager::instance().has_element(object->element))
        object->handler->process_alc_packets(object->element, queue.buffers, queue.headers);
    VKOSAL_PRINT(LOW, "@@@+ Callback done");
}

void eraseUnregisteredAlcPackets(FluteSession& session, std::uint64_t toi)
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
    session.unregisteredBytes = 0;
}

void expireUnregisteredAlcPackets(FluteSession& session,
                                  const csw::base::shared_ptr<flute_notification_interface>& notification)
{
    const std::int64_t now = monotonic_now().seconds;
    std::vector<std::uint64_t> expired;
    for (const auto& [toi, queue] : session.unregisteredAlcPackets) {
        const std::int64_t deadline = queue.first_packet.seconds + deadline_seconds;
        VKOSAL_PRINT(LOW, "toi: %d ct: %d, deadline: %d", as_int(toi), as_int(now), as_int(deadline));
        // Nothing came since the queues last refused a packet: the sender floods more objects than it names.
        if (deadline < now || queue.sequences.back() < session.refusedBefore)
            expired.push_back(toi);
    }
    if (expired.empty())
        return;

    for (const std::uint64_t toi : expired) {
        VKOSAL_PRINT(LOW, "deleted toi %llu from unregistered map", toi_text(toi));
        forget_queue(session, toi);
    }
    VKOSAL_PRINT(HIGH, "deleted %d tois from the unregistered map", as_int(expired.size()));

    const std::size_t reported = std::min(expired.size(), missing_fdt_reports_per_pass);
    if (const std::uint64_t unreported = session.unreportedMissingFdts.count(expired.size() - reported);
        unreported != 0) {
        OZU_WARN(logger, "No FDT came in time for ", unreported, " more tois of session ", session.key(),
                 ", whose packets are dropped: only the first ", missing_fdt_reports_per_pass,
                 " of each pass are reported");
    }
    const auto session_key = session.key(); // A receiver may stop the session.
    for (std::size_t i = 0; i < reported; ++i) {
        VKOSAL_PRINT(LOW, "Calling MISSING_FDT error callback for toi ");
        if (notification)
            notification->flute_error(MISSING_FDT, session_key, expired[i]);
    }
}

} // namespace fdc::flute

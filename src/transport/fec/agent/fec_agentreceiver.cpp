/*
 * Converts the FEC parameters and packets that a FLUTE download delivers into binary records and
 * passes them to an agent's sink. Packets enter through the callback object, which first obtains
 * the FEC parameters and hands over one FDCP record, then rewrites each packet in place and hands
 * the batch on as FDP records. The receiver posts, queues or drops them according to its
 * activation flag and the two monitoring flags. Both kinds share one object download, installed
 * with the first kind and cancelled with the last. The receiver and the callback point at each
 * other, so the receiver's destructor cuts the callback's pointer.
 */
#include "transport/fec/agent/fec_agentreceiver.h"

#include "transport/flute_client/interface/file_info_interface.h"
#include "transport/flute_client/interface/flute_manager_interface.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace fdc::fec {

namespace {

// Copies the value in the host's byte order; memcpy is used because the record's fields lie at odd
// offsets too. The argument's type sets the field width, hence the casts at the calls, and the
// caller must ensure that offset plus width fits.
template <class Value>
void put(std::string& record, std::size_t offset, Value value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// Does no bounds check, so four bytes must exist from `offset`. The cast to an unsigned byte
// matters: a negative char would be sign-extended and set all the higher bits. Bytes 00 02 00 05
// give 0x00020005.
std::uint32_t read_big_endian_32(const std::string& bytes, std::size_t offset)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word = word << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return word;
}

} // namespace

// Usable only where `_logger` and `_el_id` are in scope.
#define OZU_RECEIVER_LOG(line_level, ...)                                                                              \
    OZU_LOG(_logger, ::csw::logging::level::line_level, "el_id: ", _el_id, __VA_ARGS__)

// Layout: type at byte 0, TOI at 1, transfer length at 3, encoding at 7, symbol length at 8.
// Encoding 0 ends with a 16-bit block length at 10, 12 bytes in all; the Raptor kinds put blocks
// at 10, sub-blocks at 12 and alignment at 14, 15 bytes in all.
std::string make_fdcp_record(const el_id& element, const se::fec_info& fec, std::uint64_t transfer_length,
                             const csw::logging::logger_iface* logger)
{
    const bool raptor = fec._Encoding_ID == 1;
    const bool raptor_q = fec._Encoding_ID == 6;
    if (fec._Encoding_ID != 0 && !raptor && !raptor_q) {
        OZU_ERROR(logger, "el_id: ", element, "Unsupported Encoding ID: ", fec._Encoding_ID, "received! aborting..");
        return {};
    }
    // Guards the reads of info[0] to info[3] further down.
    if ((raptor || raptor_q) && fec._Scheme_Specific_Info.size() < 4) {
        OZU_ERROR(logger, "el_id: ", element,
                  " scheme-specific information too short: ", fec._Scheme_Specific_Info.size());
        return {};
    }
    // The record has 32 and 16 bits for these two; without this check the casts below would cut
    // off the high bits silently.
    if (transfer_length > UINT32_MAX || fec._Encoding_Symbol_Length > UINT16_MAX) {
        OZU_ERROR(logger, "el_id: ", element, " transfer length ", transfer_length, " or symbol length ",
                  fec._Encoding_Symbol_Length, " out of range");
        return {};
    }
    std::string record(fec._Encoding_ID == 0 ? 12 : 15, '\0');
    record[0] = static_cast<char>(fdcp_message_type);
    // Keeps the low 16 bits of the TOI. `rewrite_fec_payload_id` narrows it in the same way, so
    // the FDCP record and the FDP records of one TOI carry the same number.
    put(record, 1, static_cast<std::uint16_t>(element.first_toi()));
    put(record, 3, static_cast<std::uint32_t>(transfer_length));
    OZU_DEBUG(logger, "file transfer length:  ", transfer_length);
    // Encoding 6 becomes 128; 0 and 1 are stored unchanged.
    const std::uint8_t code = raptor_q ? raptor_q_code : static_cast<std::uint8_t>(fec._Encoding_ID);
    record[7] = static_cast<char>(code);
    OZU_DEBUG(logger, "encoding_id:  ", code);
    put(record, 8, static_cast<std::uint16_t>(fec._Encoding_Symbol_Length));
    OZU_DEBUG(logger, "encoding_symbol_length:  ", fec._Encoding_Symbol_Length);
    if (fec._Encoding_ID == 0) {
        OZU_DEBUG(logger, "Compact No Code FEC for el_id: ", element);
        std::uint64_t length = fec._Maximum_Source_Block_Length;
        // Clamped rather than refused: a plain cast would turn 65536 into 0.
        if (length >= 65536) {
            OZU_INFO(logger, "MaxSBLen is: ", length, " using 65535");
            length = 65535;
        }
        put(record, 10, static_cast<std::uint16_t>(length));
        OZU_DEBUG(logger, "max_source_block_len:  ", length);
        return record;
    }
    const auto* info = reinterpret_cast<const std::uint8_t*>(fec._Scheme_Specific_Info.data());
    // The two schemes split the first three bytes differently: Raptor has a 16-bit block count and
    // an 8-bit sub-block count, RaptorQ the reverse. Bytes 01 00 02 04 mean 256 blocks and 2
    // sub-blocks for Raptor, but 1 block and 2 sub-blocks for RaptorQ; the alignment is 4 in both.
    const std::uint16_t blocks = raptor ? std::uint16_t(info[0] << 8 | info[1]) : info[0];
    const std::uint16_t sub_blocks = raptor ? info[2] : std::uint16_t(info[1] << 8 | info[2]);
    OZU_DEBUG(logger, raptor ? "Raptor10 FEC for el_id: " : "RaptorQ FEC for el_id: ", element);
    put(record, 10, blocks);
    put(record, 12, sub_blocks);
    record[14] = static_cast<char>(info[3]);
    OZU_DEBUG(logger, "number_of_source_blocks ", blocks);
    OZU_DEBUG(logger, "number_of_subblocks ", sub_blocks);
    OZU_DEBUG(logger, "symbol_alignment ", info[3]);
    return record;
}

// The record header is laid so that it ends where the payload ID ends, which leaves the symbol
// bytes directly behind it without moving them. If the payload ID ends at byte 20, the record
// starts at 13 for encoding 0 and at 11 for the others. The bytes before that offset stay as
// leftovers of the ALC header.
std::int64_t rewrite_fec_payload_id(const ozu::datagram_buffer& packet, const flute::alc_header& header,
                                    std::uint64_t encoding_id, std::uint64_t toi,
                                    const csw::logging::logger_iface* logger)
{
    // `hdr_len` counts 32-bit words.
    const std::uint64_t header_bytes = std::uint64_t{header.hdr_len} * 4;
    // One byte of type, two of TOI and two of block number, then the ESI: two bytes for encoding
    // 0, four for the others.
    const std::uint64_t record_header = encoding_id == 0 ? 7 : 9;
    const std::uint64_t end_of_payload_id = header_bytes + flute::fec_payload_id_size;
    // The last condition keeps the unsigned subtraction for `offset` from wrapping. A packet that
    // ends exactly with its payload ID passes, and gives a record without symbol bytes.
    if (!packet || packet->size() < end_of_payload_id || end_of_payload_id < record_header)
        return -1;
    // Must be read before the writes below, which overwrite these very bytes.
    const std::uint32_t word = read_big_endian_32(*packet, header_bytes);
    const bool raptor_q = encoding_id == 6;
    // RaptorQ has an 8-bit block number and a 24-bit ESI, the others 16 bits each. The word
    // 0x02000005 is block 2, ESI 5 for RaptorQ, but block 512, ESI 5 otherwise.
    const auto sbn = static_cast<std::uint16_t>(raptor_q ? word >> 24 : word >> 16);
    const std::uint32_t esi = raptor_q ? word & 0xFFFFFF : word & 0xFFFF;
    const std::uint64_t offset = end_of_payload_id - record_header;
    if (encoding_id == 0) {
        OZU_DEBUG(logger, "source_block_num:  ", sbn);
        OZU_DEBUG(logger, "esi:  ", esi);
        OZU_DEBUG(logger, "toi in alchdr:  ", header.toi);
        OZU_DEBUG(logger, "Header length in alchdr:  ", header.hdr_len);
    } else {
        OZU_DEBUG(logger, "alcheaders[i].hdr_len*sizeof(uint32): ", header_bytes, " sbn: ", sbn, " esi: ", esi);
    }
    OZU_DEBUG(logger, "header size : ", end_of_payload_id,
              " , encoding symbol length: ", packet->size() - end_of_payload_id);
    OZU_DEBUG(logger, "actual packet size : ", packet->size(), " fdp_header_size: ", record_header);
    OZU_DEBUG(logger, "offset vec : ", offset);
    // The caller's buffer itself changes, so a packet can go through here only once: its ALC
    // header is partly overwritten afterwards.
    std::string& bytes = *packet;
    bytes[offset] = static_cast<char>(fdp_message_type);
    put(bytes, offset + 1, static_cast<std::uint16_t>(toi));
    put(bytes, offset + 3, sbn);
    if (encoding_id == 0)
        put(bytes, offset + 5, static_cast<std::uint16_t>(esi));
    else
        put(bytes, offset + 5, esi);
    return static_cast<std::int64_t>(offset);
}

/// The receiver's face towards the FLUTE receiver. It may outlive the receiver, and then drops what it is given.
class AgentReceiver::ALCCallbackObject final : public flute::ALCCallbackInterface
{
public:
    ALCCallbackObject(AgentReceiver* receiver, csw::base::shared_ptr<file_info_interface> file_info)
        : _receiver(receiver), _file_info(std::move(file_info))
    {}

    void forget_receiver() { _receiver = nullptr; }

    // The FEC parameters come first, because their encoding ID decides how each payload ID is
    // read. Until they are known, whole batches are dropped here, not queued.
    void process_alc_packets(const el_id& element, const ozu::datagram_batch& packets,
                             const std::vector<flute::alc_header>& headers) override
    {
        OZU_DEBUG(_logger, "got a process alc packet callback: TOI: ", element.first_toi());
        if (!_receiver)
            return;
        // `headers[i]` is read for each packet below, so the two lists must match.
        if (packets.size() != headers.size()) {
            OZU_ERROR(_logger, "process alc packets callback has different sizes for vectors!");
            return;
        }
        if (!process_fec_info(element)) {
            OZU_SOME_LOG(_refusals, _logger, error, "process fec info failed for el_id: ", element);
            return;
        }
        ozu::datagram_batch records;
        offset_list offsets;
        records.reserve(packets.size());
        offsets.reserve(packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            const std::int64_t offset =
                rewrite_fec_payload_id(packets[i], headers[i], _fec_info._Encoding_ID, element.first_toi(), _logger);
            if (offset < 0) {
                OZU_SOME_LOG(_short_packets, _logger, error, "el_id: ", element,
                             " dropping a packet without a whole FEC payload ID, hdr_len ", headers[i].hdr_len);
                // Skips this packet alone. Records and offsets are pushed in pairs, so index i
                // still means the same packet in both lists.
                continue;
            }
            records.push_back(packets[i]);
            offsets.push_back(static_cast<std::uint32_t>(offset));
        }
        // Checked again because `process_fec_info` may have called into the receiver, and a
        // receiver destroyed meanwhile has cleared this pointer.
        if (_receiver && !records.empty())
            _receiver->handle_fdp(records, offsets);
    }

private:
    bool process_fec_info(const el_id& element)
    {
        // Once it has succeeded, the parameters are not asked for again, and later batches use the
        // stored ones.
        if (_fec_info_processed)
            return true;
        OZU_DEBUG(_logger, "processing fec info for: ", element);
        // Tried again with each batch until it succeeds: only the first attempt says why it failed.
        const csw::logging::logger_iface* const reasons = _attempts++ == 0 ? _logger : nullptr;
        std::uint64_t transfer_length = 0;
        if (!_file_info || !_file_info->get_fec_info(element, _fec_info)) {
            OZU_ERROR(reasons, "Unable to get fec info for el_id: ", element);
            return false;
        }
        OZU_DEBUG(_logger, "received FEC Encoding ID: ", _fec_info._Encoding_ID);
        if (!_file_info->get_transfer_length(element, transfer_length))
            return false;
        const std::string record = make_fdcp_record(element, _fec_info, transfer_length, reasons);
        if (record.empty())
            return false;
        // Set before the hand-over, so the record is handed over once at most, even if the
        // receiver ignores it.
        _fec_info_processed = true;
        _receiver->handle_fdcp({csw::base::make_shared<std::string>(record)}, {0});
        return true;
    }

    AgentReceiver* _receiver;
    csw::base::shared_ptr<file_info_interface> _file_info;
    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    se::fec_info _fec_info;
    bool _fec_info_processed = false;
    std::uint64_t _attempts = 0;
    flute::line_budget _refusals;
    flute::line_budget _short_packets;
};

// The receiver starts inactive, with no download. `_alc_callback` is the last member declared, so
// `_file_info`, which it copies, is already set when the callback is made.
AgentReceiver::AgentReceiver(receiver_sink* agent, const el_id& element,
                             csw::base::shared_ptr<flute::ManagerInterface> flute,
                             csw::base::shared_ptr<file_info_interface> file_info)
    : _agent(agent),
      _flute_manager(std::move(flute)),
      _file_info(std::move(file_info)),
      _el_id(element),
      _alc_callback(csw::base::make_shared<ALCCallbackObject>(this, _file_info))
{}

// Deactivating cancels the download if one is monitored. The callback is shared and may be held
// elsewhere still, so its raw pointer must be cleared before this object goes.
AgentReceiver::~AgentReceiver()
{
    if (_activated)
        deactivate();
    _alc_callback->forget_receiver();
}

// Returns true even when a remembered request fails to start; `start_monitoring` reports that
// failure to the agent.
bool AgentReceiver::activate()
{
    if (_activated) {
        OZU_RECEIVER_LOG(error, " AgentReceiver::already activated");
        return false;
    }
    // Must precede the loop, or `start_monitoring` would put each request back on the pending
    // list.
    _activated = true;
    // Taken out of the member first, so that a request added during the loop cannot disturb the
    // iteration.
    const auto requests = std::move(_pending_monitor_requests);
    _pending_monitor_requests.clear();
    for (const monitor_kind kind : requests)
        start_monitoring(kind);
    return true;
}

bool AgentReceiver::deactivate()
{
    if (!_activated) {
        OZU_RECEIVER_LOG(info, " AgentReceiver::already deactivated");
        return false;
    }
    // With both kinds monitored, stopping FDCP leaves the download in place and stopping FDP
    // cancels it. The queued FDP records are kept for the next activation.
    for (const monitor_kind kind : {MONITOR_FDCP, MONITOR_FDP}) {
        if (_monitoring[kind]) {
            _pending_monitor_requests.push_back(kind);
            stop_monitoring(kind);
        }
    }
    _activated = false;
    return true;
}

// When inactive, it returns false but remembers the request for `activate`.
bool AgentReceiver::start_monitoring(monitor_kind kind)
{
    OZU_RECEIVER_LOG(debug, " AgentReceiver::start monitoring ", kind);
    if (!_activated) {
        OZU_RECEIVER_LOG(error, " AgentReceiver::not activated");
        _pending_monitor_requests.push_back(kind);
        return false;
    }
    if (_monitoring[kind]) {
        OZU_RECEIVER_LOG(error, " AgentReceiver::already monitoring ", kind);
        return false;
    }
    // Set before the download is requested, so packets that arrive during that call are accepted.
    // The flag stays set if the request fails.
    _monitoring[kind] = true;
    if (_monitoring[other(kind)])
        return true;
    if (!_flute_manager || !_flute_manager->start_object_download(_el_id, _alc_callback)) {
        OZU_RECEIVER_LOG(error, " AgentReceiver::start object download failed");
        _agent->post_receiver_error();
        return false;
    }
    OZU_RECEIVER_LOG(debug, " AgentReceiver::start object download success");
    return true;
}

bool AgentReceiver::start_fdp_monitoring()
{
    const bool started = start_monitoring(MONITOR_FDP);
    _discard_fdp = false;
    if (_fdp_queue.empty()) {
        OZU_RECEIVER_LOG(debug, " no fdp packets in the queue");
        return started;
    }
    OZU_RECEIVER_LOG(debug, " There are fdp packets in the queue: ", _fdp_queue.size());
    // Moves the buffers out, leaving null entries that the clearing below removes. Both queues are
    // emptied before the post, so a call back into the receiver finds them consistent.
    const ozu::datagram_batch packets(std::make_move_iterator(_fdp_queue.begin()),
                                      std::make_move_iterator(_fdp_queue.end()));
    const offset_list offsets(_fdp_offset_queue.begin(), _fdp_offset_queue.end());
    _fdp_queue.clear();
    _fdp_offset_queue.clear();
    _agent->post_fdp_message(packets, offsets, 0);
    return started;
}

bool AgentReceiver::stop_monitoring(monitor_kind kind)
{
    OZU_RECEIVER_LOG(debug, " AgentReceiver::stop monitoring ", kind);
    if (!_activated)
        OZU_RECEIVER_LOG(debug, " AgentReceiver::invoking stop: we should already be stopped");
    if (!_monitoring[kind]) {
        OZU_RECEIVER_LOG(debug, " AgentReceiver::not being monitored");
        return false;
    }
    // Cleared whether or not the cancellation below succeeds.
    _monitoring[kind] = false;
    if (_monitoring[other(kind)]) {
        OZU_RECEIVER_LOG(info, " AgentReceiver:: not requesting cancel monitor at this time");
        return true;
    }
    OZU_RECEIVER_LOG(info, " AgentReceiver:: request cancel monitor");
    if (_flute_manager && _flute_manager->stop_object_download(_el_id)) {
        OZU_RECEIVER_LOG(debug, " AgentReceiver::stop object download success");
        return true;
    }
    OZU_RECEIVER_LOG(error, " AgentReceiver::stop object download failed");
    return false;
}

// Applies only while FDP alone is monitored. Clearing the flag gets past the "already monitoring"
// test, so that the download is requested again; with FDCP monitored as well, `start_monitoring`
// would return before the request.
bool AgentReceiver::continue_monitoring()
{
    if (_monitoring[MONITOR_FDCP] || !_monitoring[MONITOR_FDP])
        return false;
    _monitoring[MONITOR_FDP] = false;
    OZU_RECEIVER_LOG(debug, " AgentReceiver::continue monitoring ", MONITOR_FDP);
    return start_monitoring(MONITOR_FDP);
}

void AgentReceiver::set_el_id(const el_id& element)
{
    if (&element == &_el_id)
        return;
    // Each list is searched in a sorted copy, so that an element of many TOIs costs their number, not its square.
    const auto sorted = [](const el_id& of) {
        std::vector<std::uint64_t> tois = of.toi_list;
        std::sort(tois.begin(), tois.end());
        return tois;
    };
    // Both copies are taken before `_el_id` is overwritten. Going from TOIs {5, 7} to {7, 9}, 5 is
    // dropped and 9 is new, so the download stops for 5 and is then requested for the whole new
    // element.
    const std::vector<std::uint64_t> old_tois = sorted(_el_id);
    const std::vector<std::uint64_t> new_tois = sorted(element);
    const auto missing_from = [](const std::vector<std::uint64_t>& tois) {
        return [&tois](std::uint64_t toi) { return !std::binary_search(tois.begin(), tois.end(), toi); };
    };
    const bool new_toi = std::any_of(element.toi_list.begin(), element.toi_list.end(), missing_from(old_tois));
    // The TOIs that the element no longer has: those of a file sent too long ago, or given to another file.
    el_id dropped = _el_id;
    dropped.toi_list.clear();
    std::copy_if(_el_id.toi_list.begin(), _el_id.toi_list.end(), std::back_inserter(dropped.toi_list),
                 missing_from(new_tois));
    // Stored even when nothing is monitored, so that a later start uses the new TOIs.
    _el_id = element;
    if (!_activated || (!_monitoring[MONITOR_FDCP] && !_monitoring[MONITOR_FDP]) || !_flute_manager)
        return;
    if (!dropped.toi_list.empty()) {
        OZU_RECEIVER_LOG(debug, " AgentReceiver::no longer listening to ", dropped.toi_list.size(), " TOIs");
        _flute_manager->stop_object_download(dropped);
    }
    if (!new_toi)
        return;
    OZU_RECEIVER_LOG(debug, " AgentReceiver::listening to the element's new TOIs too");
    // A failure is only logged here, whereas `start_monitoring` also posts a receiver error.
    if (!_flute_manager->start_object_download(_el_id, _alc_callback))
        OZU_RECEIVER_LOG(error, " AgentReceiver::start object download for the new TOIs failed");
}

void AgentReceiver::discard_fdp_records()
{
    OZU_RECEIVER_LOG(error, " AgentReceiver:: dropping ", _fdp_queue.size(), " queued fdp packets: no usable fdcp");
    _fdp_queue.clear();
    _fdp_offset_queue.clear();
    // Stays set until `start_fdp_monitoring` clears it.
    _discard_fdp = true;
}

void AgentReceiver::handle_fdcp(const ozu::datagram_batch& packets, const offset_list& offsets)
{
    if (!_activated) {
        OZU_RECEIVER_LOG(error, " AgentReceiver::not activated");
    } else if (!_monitoring[MONITOR_FDCP]) {
        OZU_RECEIVER_LOG(error, " AgentReceiver:: ignoring FDCP");
    } else if (!packets.empty()) {
        _agent->post_fdcp_message(packets, offsets);
    }
}

// FDP monitoring posts the batch at once. With FDCP alone monitored, the records wait in the
// queue, or are dropped after `discard_fdp_records`. In any other state they are ignored.
void AgentReceiver::handle_fdp(const ozu::datagram_batch& packets, const offset_list& offsets)
{
    if (!_activated) {
        OZU_RECEIVER_LOG(error, " AgentReceiver::not activated");
    } else if (!_monitoring[MONITOR_FDCP] && !_monitoring[MONITOR_FDP]) {
        OZU_RECEIVER_LOG(info, " AgentReceiver:: nothing being monitored");
    } else if (_monitoring[MONITOR_FDP]) {
        if (packets.empty())
            OZU_RECEIVER_LOG(error, " AgentReceiver:: got an empty packet buffer!");
        else
            _agent->post_fdp_message(packets, offsets, 0);
    } else if (_discard_fdp) {
        OZU_RECEIVER_LOG(debug, " AgentReceiver:: dropping ", packets.size(), " fdp packets: no usable fdcp");
    } else {
        OZU_RECEIVER_LOG(info, " AgentReceiver:: fdp not being monitored: ", packets.size());
        if (packets.empty())
            return;
        OZU_LOG(_logger, ::csw::logging::level::info, "el_id: ", _el_id,
                "adding fdp packets to the queue... waiting for fdcp processing: ", packets.size());
        // The inner min keeps the subtraction from wrapping. With 4090 records queued there is
        // room for 6, so of a batch of 10 the first 6 are queued and the last 4 dropped.
        const std::size_t room = max_queued_fdp_records - std::min(_fdp_queue.size(), max_queued_fdp_records);
        // Bounded by the offsets too, so that both queues grow by the same number and stay paired.
        const std::size_t taken = std::min({room, packets.size(), offsets.size()});
        _fdp_queue.insert(_fdp_queue.end(), packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(taken));
        _fdp_offset_queue.insert(_fdp_offset_queue.end(), offsets.begin(),
                                 offsets.begin() + static_cast<std::ptrdiff_t>(taken));
        if (const std::uint64_t dropped = _fdp_queue_drops.count(packets.size() - taken))
            OZU_RECEIVER_LOG(warn, " dropped ", dropped, " fdp packets: ", max_queued_fdp_records,
                             " wait for the fdcp already");
    }
}

} // namespace fdc::fec

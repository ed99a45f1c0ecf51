/*
 * Carries an FEC object from waiting for its parameters, through collecting symbols, to the try at
 * decoding. An FDCP record sets up the decoder and moves the agent on to COLLECT, where a download
 * slot is requested and the symbol file opened. Each FDP batch is then cut into one-symbol
 * records, which meet the limits of the file's queue, then the decoder, then the file itself. The
 * decoder's answer either starts resolving at once or arms a timer that waits for reception to
 * fall quiet. The steps are tied together by _state and by flags for a pending transition, a
 * missing slot and a quiet period.
 */
#include "foundation/common/csw/logging/log_events.h"
#include "transport/fec/agent/fec_agent.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/fec_arithmetic.h"

#include <cstring>

namespace fdc::fec {

using S = OperationalStateEnum;

namespace {

// The pace assumed for the symbol file, in the same unit as _data_rate: open_symbol_file weighs
// one against the other to divide the memory.
constexpr std::uint32_t storage_rate = 262144;
// Counts records as received, before they are cut, so one run may handle more symbols than this.
constexpr std::uint32_t packets_per_run = 100;
constexpr std::uint32_t resolve_period_per_block_ms = 100;

// The cast matters where char is signed: a byte of 0x80 or above would otherwise widen to a
// negative number and match no type or encoding constant.
std::uint8_t byte_at(const ozu::datagram_buffer& packet, std::size_t offset)
{
    return static_cast<std::uint8_t>((*packet)[offset]);
}

// Copies instead of casting the pointer, since a record may start at an offset not aligned for
// Value. The bytes are taken in host order and no bound is checked: the caller must have compared
// the packet's size first.
template <class Value>
Value read_at(const ozu::datagram_buffer& packet, std::size_t offset)
{
    Value value{};
    std::memcpy(&value, packet->data() + offset, sizeof value);
    return value;
}

// Divides to the nearest whole number, halves going up: 7 / 2 gives (14 + 2) / 4 = 4. A zero
// divisor gives 0.
std::uint32_t rounded(std::uint64_t a, std::uint64_t b)
{
    return b == 0 ? 0 : static_cast<std::uint32_t>((2 * a + b) / (2 * b));
}

} // namespace

// The FEC parameters

void Agent::process_fdcp(ozu::datagram_batch packets, offset_list offsets)
{
    if (_activation_state != activation_state::STARTED) {
        OZU_AGENT_LOG(error, " process fdcp: ignoring not in STARTED state");
    } else if (_waiting_for_state_change_response) {
        OZU_AGENT_LOG(error, " process fdcp: FRM response pending");
    } else if (_state != S::WAITING_FOR_FDCP) {
        OZU_AGENT_LOG(error, " process fdcp: not waiting for FDCP");
    } else if (packets.size() != offsets.size()) {
        OZU_AGENT_LOG(error, " process fdcp: the size of bufVec and offsets must be same: ", packets.size(), " , ",
                      offsets.size());
    } else if (_symbols_kept && look_again_at_kept_symbols() == stored_file::this_object) {
        // The look just taken clears _symbols_kept unless the file still cannot be read, so the
        // next branch tests the fresh answer. A file dropped as damaged or as another object's
        // falls through to the ordinary reading of the parameters below.
        post_wfdcp_to_loading();
    } else if (_symbols_kept) {
        // Reception would write over the kept file: the parameters wait with it, and the data behind them in the
        // receiver, until it reads or the window ends.
        OZU_AGENT_LOG(info, " FDCP received while the kept ROD file cannot be read yet: it waits");
        _held_fdcp = std::move(packets);
        _held_fdcp_offsets = std::move(offsets);
    } else {
        // A record that is merely malformed leaves the state as it was and the next one is tried;
        // the first accepted ends the search, and so does a failure that moves the agent out of
        // WAITING_FOR_FDCP.
        for (std::size_t i = 0; i < packets.size() && _state == S::WAITING_FOR_FDCP; ++i) {
            if (process_fdcp_message(packets[i], offsets[i]))
                return;
        }
        // The receiver builds one record for an object: its packets will never be of use.
        if (_state == S::WAITING_FOR_FDCP && _receiver)
            _receiver->discard_fdp_records();
    }
}

// Also used by collect_from_fdt, with a record built from the FDT entry at offset 0. True means
// that the decoder took the parameters and the step to collecting was posted; false covers both a
// record passed over and an object that has failed, so a caller that must tell them apart looks at
// _state.
bool Agent::process_fdcp_message(const ozu::datagram_buffer& packet, std::uint32_t offset)
{
    // The sum is made in 64 bits, so that an offset near the 32-bit maximum cannot wrap and pass
    // the test.
    if (!packet || packet->size() < std::uint64_t{offset} + 1) {
        OZU_AGENT_LOG(error, " process fdcp: FDCP message size is invalid");
        return false;
    }
    if (byte_at(packet, offset) != fdcp_message_type) {
        OZU_AGENT_LOG(error, " Unknown FDCP message received: ignoring");
        return false;
    }
    // Eight bytes are needed because the encoding id, the last field read here, is at offset + 7.
    if (packet->size() < std::uint64_t{offset} + 8) {
        OZU_AGENT_LOG(error, " process fdcp: FDCP message size is invalid");
        return false;
    }
    const auto transfer_length = read_at<std::uint32_t>(packet, offset + fdcp_offset::transfer_length);
    if (transfer_length == 0) {
        OZU_AGENT_LOG(error, " process fdcp: FDCP message file size is invalid");
        return false;
    }
    // Stored before the scheme's own parameters are parsed and the decoder is created; a later
    // record that is tried overwrites it.
    _transfer_length = transfer_length;
    const std::uint8_t encoding = byte_at(packet, offset + 7);
    bool configured = false;
    if (encoding == COMPACT_NO_CODE)
        configured = process_compact_no_code_fdcp(packet, offset);
    else if (encoding == RAPTOR || encoding == raptor_q_code)
        configured = process_raptor_fdcp(packet, offset, encoding == raptor_q_code);
    else
        OZU_AGENT_LOG(error, " Unknown encoding id received");
    if (!configured || !create_decoder(failure_reason::no_decoder))
        return false;
    if (!_decoder->initialize_decoder(_el_id, packet, offset)) {
        OZU_AGENT_LOG(error, " decoder initialization failed");
        post_wfdcp_to_failed(failure_reason::decoder_refused);
        return false;
    }
    // The per-block counts are filled before the transition is posted; a pause during collection
    // compares them with what the decoder received.
    count_needed_symbols();
    post_wfdcp_to_collecting();
    return true;
}

// Enters COLLECT whether or not a slot is granted. When it is refused, no symbol file is opened
// here and _awaiting_slot makes process_fdp ask again with its next batch.
void Agent::start_rx_fdp()
{
    OZU_DEBUG(_logger, " FEC AGENT:: start_rx_fdp ");
    if (_receiver) {
        _receiver->start_fdp_monitoring();
        _receiver->stop_monitoring(MONITOR_FDCP);
    }
    _packets_collected = 0;
    set_state(S::COLLECT);
    _awaiting_slot = !take_download_slot();
    if (!_awaiting_slot)
        open_symbol_file();
}

/// A download refused its slot stays collecting without one, its packets dropped, and asks again with each batch of
/// packets that comes; at the end of its window it waits for repair as one that got too few symbols does.
bool Agent::take_download_slot()
{
    _memory_needed = memory_needed(block_records());
    OZU_AGENT_LOG(debug, " going to use: ", _memory_needed, " bytes of memory");
    // The flag still tells how the previous request ended, since start_rx_fdp assigns it only
    // after this method returns.
    _cpu = csw::base::make_shared<common::cpu_resource_description>(_awaiting_slot);
    _memory = csw::base::make_shared<common::memory_resource_description>(static_cast<std::uint32_t>(_memory_needed));
    _bandwidth = csw::base::make_shared<common::bandwidth_resource_description>(_el_id._channel, _data_rate);
    if (!_handles.resource_manager ||
        !_handles.resource_manager->request({_cpu, _memory, _bandwidth}, _allocation_id)) {
        // The descriptions are members, so after a refusal they are let go: the agent must not
        // appear to hold resources that it was not given.
        _cpu.reset();
        _memory.reset();
        _bandwidth.reset();
        // Logged for the first refusal only, as the request is repeated with every batch while the
        // slot is missing.
        if (!_awaiting_slot)
            OZU_AGENT_LOG(error, " insufficient resources");
        return false;
    }
    return true;
}

// Runs once a slot is granted, either at the start of collection or later from process_fdp. It
// relies on _memory_needed as take_download_slot left it, and divides that memory between the
// packet buffer and the queue of pending writes.
void Agent::open_symbol_file()
{
    _awaiting_slot = false;
    const source_block_list blocks = block_records();
    _file_access_manager =
        _file_access_manager_factory.create(_fec_type, _transfer_length, _encoding_symbol_length, blocks);
    OZU_AGENT_LOG(debug, " create_file_access_manager for fec_type: ", _fec_type.load());
    calculate_flush_frequency();

    const std::uint32_t T = _encoding_symbol_length;
    std::uint32_t needed = T == 0 ? 0 : static_cast<std::uint32_t>(_memory_needed / T);
    if (needed < 2) {
        OZU_AGENT_LOG(error, " num_packets_needed is less than 2: using 2.. this may fail download");
        needed = 2;
    }
    // The symbols are shared in the ratio of the two rates, so faster reception gives the queue
    // more. With 100 symbols and a _data_rate of 65536, the buffer gets 100 * 262144 / 327680 = 80
    // and the queue 20.
    std::uint32_t for_buffer = rounded(std::uint64_t{needed} * storage_rate, std::uint64_t{storage_rate} + _data_rate);
    std::uint32_t for_queue = rounded(std::uint64_t{needed} * _data_rate, std::uint64_t{_data_rate} + storage_rate);
    // Neither share may stay at zero: with no pending bytes allowed, process_fdp_message would
    // hold back every packet for as long as the file manager is active. The empty share takes one
    // symbol from the other. For 2 symbols at a rate of 1000, rounding gives 2 and 0, which
    // becomes 1 and 1.
    if (for_buffer == 0 || for_queue == 0) {
        if (for_queue >= 2) {
            --for_queue;
            for_buffer = 1;
        } else if (for_queue == 0 && for_buffer >= 2) {
            --for_buffer;
            for_queue = 1;
        } else {
            for_buffer = for_queue = 1;
        }
    }
    OZU_AGENT_LOG(
        info, " min_diff ", abs_value(std::int64_t{for_buffer} * _data_rate - std::int64_t{for_queue} * storage_rate),
        " num_packets_needed ", needed, " num_packets_for_buffer ", for_buffer, " num_packets_for_queue ", for_queue);
    // Counts symbol bytes without headers, while process_fdp_message multiplies the queued writes
    // by the full record length, so the limit is reached no later than at for_queue writes.
    _max_pending_bytes = for_queue * T;
    const std::uint32_t buffer_size = for_buffer * T;
    OZU_AGENT_LOG(info, " memory_needed ", _memory_needed, " memory_size ", buffer_size, " max pending bytes ",
                  _max_pending_bytes, " at fdr ", _data_rate, " and fsr ", storage_rate);
    const std::uint16_t header_size = fdp_header_size();
    if (header_size == 0) {
        OZU_AGENT_LOG(error, " _fec_type: ", _fec_type.load(), " unknown!");
        return;
    }
    _file_access_manager->set_configuration(_el_id, _agent_path, _final_file_path,
                                            static_cast<FileAccessManagerNotificationInterface*>(this), _handles.loop,
                                            _handles.memory_allocator);
    _file_access_manager->set_fec_parameters(static_cast<std::uint8_t>(_fec_type.load()), _transfer_length, T,
                                             header_size, _alignment, blocks, _extra);
    // Comes last, after the paths, the loop and the FEC parameters have been handed over.
    _file_access_manager->initialize(buffer_size, _max_pending_bytes);
}

// Unlike open_symbol_file, this creates and initializes no file manager: the one already present
// is given the parameters and paused at once, and the object then waits in REPAIRABLE for a
// resume.
void Agent::pre_loaded_to_repairable()
{
    set_state(S::REPAIRABLE);
    const source_block_list blocks = block_records();
    _memory_needed = memory_needed(blocks);
    const std::uint16_t header_size = fdp_header_size();
    if (header_size == 0 || !_file_access_manager) {
        OZU_AGENT_LOG(error, " _fec_type: ", _fec_type.load(), " unknown!");
        return;
    }
    _file_access_manager->set_fec_parameters(static_cast<std::uint8_t>(_fec_type.load()), _transfer_length,
                                             _encoding_symbol_length, header_size, _alignment, blocks, _extra);
    _file_access_manager->pause();
}

// Symbols

void Agent::process_fdp(ozu::datagram_batch packets, offset_list offsets, std::uint32_t start)
{
    if (_activation_state != activation_state::STARTED) {
        OZU_DROPPED_RECORD_LOG(not_started, " process fdp message ignoring NOT STARTED");
        return;
    }
    if (_waiting_for_state_change_response) {
        OZU_DROPPED_RECORD_LOG(response_pending, " process fdp message ignoring FRM RESPONSE PENDING");
        return;
    }
    if (packets.size() != offsets.size()) {
        OZU_AGENT_LOG(error, " process fdp: the size of bufVec and offsets must be same: ", packets.size(), " , ",
                      offsets.size());
        return;
    }
    // A batch that arrives without a slot is dropped whole if the request is refused again; if it
    // is granted, the symbol file is opened first and this same batch is stored.
    if (_awaiting_slot && _state == S::COLLECT) {
        if (!take_download_slot())
            return;
        open_symbol_file();
    }
    ozu::datagram_batch held_back;
    offset_list held_back_offsets;
    std::uint32_t run = 0;
    for (std::size_t i = start; i < packets.size(); ++i) {
        ozu::datagram_batch symbols;
        offset_list symbol_offsets;
        split_fdp_record(packets[i], offsets[i], symbols, symbol_offsets);
        for (std::size_t k = 0; k < symbols.size(); ++k) {
            bool rebuffer = false;
            if (process_fdp_message(symbols[k], symbol_offsets[k], rebuffer) && rebuffer) {
                held_back.push_back(symbols[k]);
                held_back_offsets.push_back(symbol_offsets[k]);
            }
        }
        // Long batches are handled in runs, so that other queued work can come between them. A
        // batch of 250 takes records 0 to 99, then 100 to 199, then 200 to 249, each time with the
        // new start index. A batch of exactly 100 posts nothing further.
        if (++run == packets_per_run && i + 1 < packets.size()) {
            post_fdp_message(packets, offsets, static_cast<std::uint32_t>(i + 1));
            OZU_AGENT_LOG(debug, " processed ", run, " pkts");
            break;
        }
    }
    // Posted after the rest of the batch. These records already hold one symbol each, so they pass
    // through the cutting again unchanged.
    if (!held_back.empty())
        post_fdp_message(held_back, held_back_offsets, 0);
}

/// Cuts a record of several symbols into records of one each. A record that is too short for its header, of an
/// unknown type or of a block out of range gives none.
void Agent::split_fdp_record(const ozu::datagram_buffer& packet, std::uint32_t offset, ozu::datagram_batch& packets,
                             offset_list& offsets)
{
    const std::uint16_t header_size = fdp_header_size();
    // The fixed minimum stands beside the header size because that size is 0 for an unknown
    // scheme, and the type and block number are read before that case is turned away.
    if (!packet || packet->size() < std::uint64_t{offset} + 5 || packet->size() < std::uint64_t{offset} + header_size) {
        OZU_DROPPED_RECORD_LOG(bad_record_size, " process fdp message ignoring INVALID PACKET SIZE");
        return;
    }
    if (byte_at(packet, offset) != fdp_message_type) {
        OZU_DROPPED_RECORD_LOG(bad_record_format, " process fdp message ignoring INVALID PACKET FORMAT");
        return;
    }
    if (read_at<std::uint16_t>(packet, offset + fdp_offset::sbn) >= _num_source_blocks) {
        OZU_DROPPED_RECORD_LOG(bad_block, " process fdp message ignoring invalid srcBlock");
        return;
    }
    if (header_size == 0)
        return;
    const std::uint32_t T = _encoding_symbol_length;
    const std::uint64_t payload = packet->size() - offset - header_size;
    // Rounds up, so a short tail counts as a symbol: a payload of 2500 bytes with T = 1000 gives
    // 3, the last with 500 bytes of its own.
    const std::uint64_t count = T == 0 ? 0 : (payload + T - 1) / T;
    _max_symbols_per_record = std::max<std::uint64_t>(_max_symbols_per_record, count);
    if (count == 0) {
        OZU_DROPPED_RECORD_LOG(bad_symbol_count, " invalid number of symbols per packet!: ", 0, " , ", payload, " , ",
                               T);
        return;
    }
    // A single symbol is passed on in its own buffer and at its own offset, without a copy. If it
    // is shorter than T, process_fdp_message pads it.
    if (count == 1) {
        packets.push_back(packet);
        offsets.push_back(offset);
        return;
    }
    const bool no_code = _fec_type == COMPACT_NO_CODE;
    const std::uint32_t first = no_code ? read_at<std::uint16_t>(packet, offset + fdp_offset::esi)
                                        : read_at<std::uint32_t>(packet, offset + fdp_offset::esi);
    OZU_AGENT_LOG(debug, " the starting esi is: ", first, " , num_symbols is: ", count);
    // Without a code an ESI has 16 bits: a symbol past the largest would wrap to one at the start of the block.
    const std::uint64_t last_esi = no_code ? UINT16_MAX : UINT32_MAX;
    // With 16-bit ESIs, a record of 4 symbols from 65534 would end at 65537: the loop below keeps
    // 65534 and 65535 and leaves out the other two. The sum is in 64 bits, so it cannot wrap at
    // the 32-bit limit either.
    if (first + count - 1 > last_esi) {
        OZU_DROPPED_RECORD_LOG(past_last_esi, " process fdp message ignoring the symbols past esi ", last_esi,
                               " of a record from esi ", first);
    }
    for (std::uint64_t k = 0; k < count && first + k <= last_esi; ++k) {
        // Filled with zeros from the start, so a last symbol shorter than T is padded without a
        // further step. The header is copied from the original record, and then only its ESI is
        // replaced.
        auto record = csw::base::make_shared<std::string>(header_size + T, '\0');
        std::memcpy(record->data(), packet->data() + offset, header_size);
        if (no_code) {
            const auto esi = static_cast<std::uint16_t>(first + k);
            std::memcpy(record->data() + fdp_offset::esi, &esi, sizeof esi);
        } else {
            const auto esi = static_cast<std::uint32_t>(first + k);
            std::memcpy(record->data() + fdp_offset::esi, &esi, sizeof esi);
        }
        const std::uint64_t begin = offset + header_size + k * T;
        const std::uint64_t length = std::min<std::uint64_t>(T, packet->size() - begin);
        std::memcpy(record->data() + header_size, packet->data() + begin, length);
        packets.push_back(std::move(record));
        // Each new record begins with its header, whatever the offset was in the packet it came
        // from.
        offsets.push_back(0);
    }
}

// Takes one symbol through the file's limits, the decoder and the symbol file. False means that
// the record was refused; true also covers a symbol that the decoder discarded and one to be
// offered again, which rebuffer marks.
bool Agent::process_fdp_message(const ozu::datagram_buffer& packet, std::uint32_t offset, bool& rebuffer)
{
    rebuffer = false;
    // Tested for each symbol, because an earlier one of the same batch may already have started
    // resolving.
    if (_state != S::COLLECT && _state != S::REPAIRING) {
        OZU_AGENT_LOG(debug, " process fdp message ignoring because neither in COLLECING or REPAIRING state ",
                      _state.load());
        return false;
    }
    const std::uint16_t header_size = fdp_header_size();
    if (header_size == 0 || packet->size() < std::uint64_t{offset} + header_size) {
        OZU_DROPPED_RECORD_LOG(bad_record_size, " process fdp message ignoring INVALID PACKET SIZE");
        return false;
    }
    if (byte_at(packet, offset) != fdp_message_type) {
        OZU_DROPPED_RECORD_LOG(bad_record_format, " process fdp message ignoring INVALID PACKET FORMAT");
        return false;
    }
    const auto sbn = read_at<std::uint16_t>(packet, offset + fdp_offset::sbn);
    if (sbn >= _num_source_blocks) {
        OZU_DROPPED_RECORD_LOG(bad_block, " process fdp message ignoring invalid srcBlock");
        return false;
    }
    const std::uint32_t esi = _fec_type == COMPACT_NO_CODE ? read_at<std::uint16_t>(packet, offset + fdp_offset::esi)
                                                           : read_at<std::uint32_t>(packet, offset + fdp_offset::esi);
    _last_esi = esi;
    const std::uint64_t end = std::uint64_t{offset} + header_size + _encoding_symbol_length;
    if (end > packet->size()) {
        OZU_AGENT_LOG(debug, " process fdp message has smaller packet size: ", packet->size(), ", ", end, "resizing");
        // Pads the packet's own buffer in place, so that the decoder and the file find a full
        // symbol.
        packet->resize(end, '\0');
    } else if (end < packet->size()) {
        OZU_DROPPED_RECORD_LOG(bad_symbol_length, " process fdp message ignoring invalid packet size: ", packet->size(),
                               ", ", end);
    }
    const std::uint32_t record_length = header_size + _encoding_symbol_length;
    if (_file_access_manager && _file_access_manager->is_active()) {
        // Both limits are tested before the decoder sees the header. A symbol held back has
        // therefore not been counted as received, and is new to the decoder when it returns.
        if (std::uint64_t{_file_access_manager->get_queued_write_count()} * record_length >= _max_pending_bytes) {
            OZU_AGENT_LOG(debug, " rebuffering packet since number of writes queued exceeds maximum");
            rebuffer = true;
            return true;
        }
        if (!_file_access_manager->check_packet_buffer_availability(sbn)) {
            OZU_AGENT_LOG(debug, " rebuffering packet since there is no space in the packet buffer");
            rebuffer = true;
            return true;
        }
    }
    bool discarded = true, resolve_now = false, resolve_possible = false;
    // The decoder decides first and the file is written after: a discarded symbol is neither
    // stored nor counted in _packets_collected.
    if (!_decoder->add_fdp_header(packet, offset, discarded, resolve_now, resolve_possible)) {
        OZU_DROPPED_RECORD_LOG(bad_record_format, " process fdp message ignoring INVALID PACKET FORMAT");
        return false;
    }
    if (discarded) {
        OZU_AGENT_LOG(debug, " process fdp message ignoring PACKET DISCARDED");
        return true;
    }
    OZU_AGENT_LOG(debug, " start_offset: ", offset);
    if (_file_access_manager)
        _file_access_manager->write_symbol(sbn, esi, packet, offset);
    const std::uint32_t collected = ++_packets_collected;
    OZU_AGENT_LOG(debug, " collected ", collected, " packets of size: ", packet->size());
    // A frequency of 0 turns the periodic flush off, and testing it first also keeps the remainder
    // from dividing by zero.
    if (_flush_frequency != 0 && collected % _flush_frequency == 0 && _file_access_manager) {
        _file_access_manager->flush();
        OZU_AGENT_LOG(info, " flushing after ", _flush_frequency, " packets; total packets collected ", collected);
    }
    if (collected % 100 == 0)
        OZU_AGENT_LOG(info, " collected ", collected, " packets of size: ", packet->size());
    // Tells a running resolve timer that a symbol came during its period, so that it waits for
    // another one.
    _quiet = false;
    if (resolve_now) {
        if (_state == S::COLLECT) {
            OZU_AGENT_LOG(debug, " post_collecting_to_resolving ");
            post_collecting_to_resolving();
        } else {
            OZU_AGENT_LOG(debug, " post_repairing_to_resolving ");
            post_repairing_to_resolving();
        }
    } else if (resolve_possible && !_resolve_timer_pending && _state != S::REPAIRING) {
        // Undoes the reset just above: the symbol that arms the timer must not count as traffic
        // within the new period. No timer is armed while repairing, though one armed during
        // collection may still fire then.
        _quiet = true;
        const std::chrono::milliseconds period = resolve_period();
        OZU_AGENT_LOG(info, " resolvepossible: scheduled timer for ", period.count() / 1000, " : ",
                      period.count() % 1000);
        schedule_resolve_timer();
    }
    return true;
}

// Grows with the number of blocks: 30 blocks wait 3000 ms, which the log shows as "3 : 0".
std::chrono::milliseconds Agent::resolve_period() const
{
    return std::chrono::milliseconds(std::uint64_t{_num_source_blocks} * resolve_period_per_block_ms);
}

// Starts resolving only after a whole period without a new symbol. With a period of 3 s armed at 0
// s and a symbol at 1 s, the expiry at 3 s arms the timer again, and the one at 6 s resolves if
// nothing else came.
void Agent::resolve_timer_event()
{
    // Cleared first, since process_fdp_message arms no timer while this flag is set.
    _resolve_timer_pending = false;
    OZU_AGENT_LOG(debug, " resolve timer event");
    if (!_quiet) {
        OZU_AGENT_LOG(debug, "not processing the resolve timer for now");
        _quiet = true;
        const std::chrono::milliseconds period = resolve_period();
        OZU_AGENT_LOG(info, " resolve_timer_event: scheduled timer for ", period.count() / 1000, " : ",
                      period.count() % 1000);
        schedule_resolve_timer();
        return;
    }
    // Collection must still be STARTED, as a pause ends it by its own path. The repairing branch
    // has no such condition, because repair goes on while the agent is paused.
    if (_state == S::COLLECT && _activation_state == activation_state::STARTED && !_waiting_for_state_change_response) {
        OZU_AGENT_LOG(info, " resolve timer event: attempting resolve ");
        post_collecting_to_resolving();
    } else if (_state == S::REPAIRING && !_waiting_for_state_change_response) {
        OZU_AGENT_LOG(info, " resolve timer event: attempting resolve while in repairing state ");
        post_repairing_to_resolving();
    } else {
        OZU_AGENT_LOG(debug, " resolve timer event ignored. Not in proper state");
    }
}

} // namespace fdc::fec

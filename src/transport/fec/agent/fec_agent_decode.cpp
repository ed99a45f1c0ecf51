#include "transport/fec/agent/fec_agent.h"

namespace fdc::fec {

using S = OperationalStateEnum;

namespace {

constexpr std::uint32_t no_such_file = 2;

/// "{ 3 4 7 }", or "{ }" for none.
template <class List>
std::string braced(const List& values)
{
    std::string text = "{ ";
    for (const auto value : values)
        text += std::to_string(value) + ' ';
    return text + '}';
}

} // namespace

// Loading a stored object

void Agent::load_event()
{
    OZU_AGENT_LOG(trace, " load_event called");
    const auto configuration = csw::base::make_shared<FECConfiguration>();
    _file_access_manager = _file_access_manager_factory.create();
    _file_access_manager->set_configuration(_el_id, _agent_path, _final_file_path,
                                            static_cast<FileAccessManagerNotificationInterface*>(this), _handles.loop,
                                            _handles.memory_allocator);
    // Damaged since the look, the file fails the configuration's check below.
    if (_file_access_manager->open_file_reader() == stored_symbols::not_now)
        return post_loading_to_wfdcp();
    _file_access_manager->read_fec_configuration(configuration);
    OZU_AGENT_LOG(debug, " Dumping configuration information", " file_size = ", configuration->transfer_length,
                  " num_src_blocks = ", configuration->source_blocks, " es_len = ", configuration->symbol_length,
                  " num_sub_blocks = ", configuration->sub_blocks, " al = ", configuration->alignment,
                  " encoding_id = ", configuration->scheme_code);
    const std::uint8_t encoding = configuration->scheme_code;
    if (encoding == RAPTOR || encoding == RAPTOR_Q || encoding == 128) {
        if (!load_agent_raptor_fec_configuration(*configuration, encoding)) {
            OZU_AGENT_LOG(error, " load_agent_raptor_fec_configuration failed");
            return post_loading_to_failed(failure_reason::internal);
        }
    } else if (encoding == COMPACT_NO_CODE) {
        if (!load_agent_compact_no_code_fec_configuration(*configuration)) {
            OZU_AGENT_LOG(error, " load_agent_compact_no_code_fec_configuration failed");
            return post_loading_to_failed(failure_reason::internal);
        }
    } else {
        OZU_AGENT_LOG(error, " Unknown encoding id received");
        return post_loading_to_failed(failure_reason::internal);
    }
    if (!create_decoder(failure_reason::no_decoder))
        return;
    calculate_flush_frequency();
    if (!_decoder->initialize_decoder(_el_id, configuration)) {
        OZU_AGENT_LOG(error, " decoder initialization failed");
        return post_loading_to_failed(failure_reason::decoder_refused);
    }
    count_needed_symbols();
    sbn_esi_list stored;
    _file_access_manager->get_received_symbols(stored);
    std::uint32_t count = 0;
    for (const auto& [sbn, esis] : stored) {
        OZU_AGENT_LOG(debug, " SBN = ", sbn, ", total number of ESIs = ", esis.size(), ", ESIs = ", braced(esis));
        count += static_cast<std::uint32_t>(esis.size());
    }
    bool discarded = false, complete = false, decodable = false;
    _decoder->add_symbols_info(stored, discarded, complete, decodable);
    _decoder->get_object_state(complete, decodable);
    _packets_collected = count;
    if (!complete) {
        OZU_AGENT_LOG(info, " Agent is not resolveready");
        post_loading_to_loaded();
    } else {
        OZU_AGENT_LOG(info, " Agent is resolveready, moving to resolving state");
        post_loading_to_resolving();
    }
    OZU_AGENT_LOG(trace, " load_event completed");
}

// Resolving and decoding, a block and a sub-block at a time

/// A deactivation asked for ends the resolving or the decoding at its next step, once the step before has been
/// answered: nothing more is read, decoded, written or flushed, and the result goes as with any failure there. The
/// object fails with the deactivation's reason, and keeps its symbols for a storage that went away.
bool Agent::stops_for_deactivation()
{
    if (!_deactivation_asked)
        return false;
    OZU_AGENT_LOG(info, " deactivated in ", get_state_name(_state), ": the object ends there, without its result");
    if (_state == S::RESOLVE)
        post_resolving_to_failed(_deactivation_reason);
    else
        post_decoding_to_failed(_deactivation_reason);
    return true;
}

void Agent::resolving_state_worker(std::uint16_t block)
{
    if (_state != S::RESOLVE || stops_for_deactivation())
        return;
    std::uint32_t pending = 0;
    if (!_decoder->resolve(block, resolve_step_per_mille(_fec_type), pending)) {
        OZU_AGENT_LOG(error, " decoder resolve failed: moving to failed state");
        return post_resolving_to_failed(failure_reason::resolve);
    }
    if (pending != 0) {
        post_resolving_worker(block);
        return;
    }
    _current_block = block;
    OZU_AGENT_LOG(info, " decoder resolve completed for block:", block);
    post_resolving_to_decoding();
}

void Agent::decoding_state_worker(std::uint16_t block)
{
    if (_state != S::DECODE || stops_for_deactivation())
        return;
    if (_current_block >= _num_source_blocks || _current_sub_block >= _sub_blocks_per_block[_current_block]) {
        OZU_AGENT_LOG(error, " blocknumber exceeds numblocks");
        return post_decoding_to_failed(failure_reason::internal);
    }
    if (_current_sub_block >= _sub_symbol_sizes.size()) {
        OZU_AGENT_LOG(error, " did not find entry in subSymbolSizeMap!");
        return post_decoding_to_failed(failure_reason::internal);
    }
    if (_current_sub_block >= _sub_symbol_offsets.size()) {
        OZU_AGENT_LOG(error, " did not find entry in subSymbolOffsetMap!");
        return post_decoding_to_failed(failure_reason::internal);
    }
    const auto sbn = static_cast<std::uint16_t>(_current_block);
    std::vector<std::uint32_t> sizes;
    if (!_decoder->get_block_memory_sizes(sbn, _sub_symbol_sizes[_current_sub_block], sizes) || sizes.empty()) {
        OZU_AGENT_LOG(error, " get receiver memory sizes failed!");
        return post_decoding_to_failed(failure_reason::internal);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i)
        OZU_AGENT_LOG(debug, "block memory size[", i, "] =  ", sizes[i]);
    if (!holds_decode_memory_for(sizes)) {
        give_back_decode_memory();
        OZU_AGENT_LOG(debug, " block memory size =  ", sizes[0]);
        _block_memory = common::allocate_block(_handles.memory_allocator, sizes[0]);
        _block_memory_size = sizes[0];
        if (!_block_memory) {
            OZU_AGENT_LOG(error, " block memory allocation failure");
            return fail_for_decode_memory(sizes[0] != 0);
        }
        if (sizes.size() > 1) {
            OZU_AGENT_LOG(debug, " temporary memory size =  ", sizes[1]);
            _temporary_memory = common::allocate_block(_handles.memory_allocator, sizes[1]);
            _temporary_memory_size = sizes[1];
            if (!_temporary_memory && sizes[1] != 0) {
                OZU_AGENT_LOG(error, " temporary memory allocation failure");
                return fail_for_decode_memory(true);
            }
        }
    } else {
        OZU_AGENT_LOG(debug, " reusing decode block memory");
    }
    std::fill_n(_block_memory.get(), _block_memory_size, std::uint8_t{0});
    std::vector<std::uint8_t*> areas{_block_memory.get()};
    if (_temporary_memory_size != 0 && _temporary_memory) {
        std::fill_n(_temporary_memory.get(), _temporary_memory_size, std::uint8_t{0});
        areas.push_back(_temporary_memory.get());
    }
    if (!_decoder->initialize_code_block(sbn, areas, _sub_symbol_sizes[_current_sub_block])) {
        OZU_AGENT_LOG(error, " decoder init code block failure");
        return post_decoding_to_failed(failure_reason::decode);
    }
    std::vector<std::uint8_t*> locations;
    if (!_decoder->get_receiver_block_locations(block, locations) || locations.empty()) {
        OZU_AGENT_LOG(error, " received block location failure");
        return post_decoding_to_failed(failure_reason::internal);
    }
    _file_access_manager->read(sbn, static_cast<std::uint16_t>(_current_sub_block), locations[0], sizes[0],
                               _decoder->get_symbols_received(sbn));
}

/// A pool that is dry for now leaves the symbols sound: they stay for a later start, which decodes them. A size of 0,
/// which the pool never gives, is no such cause.
void Agent::fail_for_decode_memory(bool pool_dry)
{
    _keeps_symbol_file = pool_dry;
    if (pool_dry)
        OZU_AGENT_LOG(warn, " ROD file cannot be decoded now (no decode memory free): the object ends, and the file is "
                            "kept for a later start");
    post_decoding_to_failed(failure_reason::no_memory);
}

/// Whether the memory held serves as the decoder's areas: as many as it asks for, each at least the size it asks. The
/// memory mode, and so the number of areas, is chosen for each block on its own.
bool Agent::holds_decode_memory_for(const std::vector<std::uint32_t>& sizes) const
{
    const bool holds_second = _temporary_memory && _temporary_memory_size != 0;
    if (!_block_memory || _block_memory_size < sizes[0] || holds_second != (sizes.size() > 1))
        return false;
    return !holds_second || _temporary_memory_size >= sizes[1];
}

void Agent::read_response(bool success)
{
    if (_state != S::DECODE || stops_for_deactivation())
        return;
    if (!success) {
        OZU_AGENT_LOG(error, " read of ", _current_block, " , ", _current_sub_block, " failed");
        keeps_symbol_file_for_now(" ROD file cannot be read");
        return post_decoding_to_failed(failure_reason::file_access);
    }
    post_decode_block_substate_worker(static_cast<std::uint16_t>(_current_block));
}

void Agent::decode_block_substate_worker(std::uint16_t block)
{
    if (_state != S::DECODE || stops_for_deactivation())
        return;
    std::uint32_t pending = 0;
    if (!_decoder->decode_block(block, decode_step_per_mille(_fec_type), pending)) {
        OZU_AGENT_LOG(error, " decoder decode failed");
        return post_decoding_to_failed(failure_reason::decode);
    }
    if (pending != 0) {
        post_decode_block_substate_worker(block);
        return;
    }
    OZU_AGENT_LOG(info, " decoder decode completed for block ", _current_block, " subblock ", _current_sub_block);
    write_sub_block_result();
}

// The result

/// Digests the sub-block's bytes that lie within the object, and appends the sub-block to the result file; with
/// descriptors only those bytes, since nothing cuts the application's file short afterwards.
void Agent::write_sub_block_result()
{
    const std::uint32_t K = _source_symbols_per_block[_current_block];
    if (_current_sub_block >= _sub_symbol_sizes.size()) {
        OZU_AGENT_LOG(error, " did not find block: ", _current_block, " subblock: ", _current_sub_block, " !");
        return post_decoding_to_failed(failure_reason::internal);
    }
    std::vector<std::uint8_t*> locations;
    if (!_decoder->get_receiver_block_locations(static_cast<std::uint16_t>(_current_block), locations) ||
        locations.empty()) {
        OZU_AGENT_LOG(error, " get receiver block locations failed!");
        return post_decoding_to_failed(failure_reason::internal);
    }
    const std::uint32_t length = K * _sub_symbol_sizes[_current_sub_block];
    const std::uint32_t before = _digested_bytes;
    _digested_bytes += length;
    const std::uint32_t F = _transfer_length;
    std::uint32_t within = 0;
    // A sub-block that begins where the object ends is padding only; one that begins beyond it is a fault.
    if (before < F)
        within = std::min(length, F - before);
    else if (before > F)
        OZU_AGENT_LOG(error, " error in checksum calculation! ", length, " , ", _digested_bytes, " , ", F);
    if (within != 0)
        MD5Update(&_md5_context, locations[0], within);
    const bool descriptors = _el_id._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
    const std::uint32_t written = descriptors ? within : length;
    if (written == 0) {
        write_response(true);
        return;
    }
    _file_access_manager->write_result(locations[0], written);
}

void Agent::write_response(bool success)
{
    if (_state != S::DECODE || stops_for_deactivation())
        return;
    if (!success) {
        OZU_AGENT_LOG(error, " write to file system failed");
        keeps_symbol_file_for_now(" ROD file cannot be decoded into its result file");
        return post_decoding_to_failed(failure_reason::file_access);
    }
    OZU_AGENT_LOG(info, " write completed for block ", _current_block, " subblock ", _current_sub_block);
    std::vector<std::uint8_t*> locations;
    if (!_decoder->get_receiver_block_locations(static_cast<std::uint16_t>(_current_block), locations)) {
        OZU_AGENT_LOG(error, " get receiver block location failed");
        return post_decoding_to_failed(failure_reason::file_access);
    }
    if (_current_sub_block + 1 < _sub_blocks_per_block[_current_block]) {
        ++_current_sub_block;
        post_decoding_worker(static_cast<std::uint16_t>(_current_block));
    } else if (_current_block + 1 < _num_source_blocks) {
        give_back_decode_memory();
        if (!_decoder->clear_block(static_cast<std::uint16_t>(_current_block))) {
            OZU_AGENT_LOG(error, " clear block failed");
            return post_decoding_to_failed(failure_reason::internal);
        }
        _current_sub_block = 0;
        ++_current_block;
        post_decoding_to_resolving();
    } else {
        give_back_decode_memory();
        _file_access_manager->flush_result();
    }
}

void Agent::flush_response(bool success)
{
    if (_state != S::DECODE || stops_for_deactivation())
        return;
    if (!success) {
        OZU_AGENT_LOG(error, " result file flush failed");
        return post_decoding_to_failed(failure_reason::file_access);
    }
    if (!_file_access_manager->close_result()) {
        OZU_AGENT_LOG(error, " result file close failed");
        return post_decoding_to_failed(failure_reason::file_access);
    }
    if (_el_id._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR &&
        csw::base::file::truncate_file(_final_file_path, _transfer_length) != 0) {
        OZU_AGENT_LOG(error, " file truncate failed for ", _final_file_path,
                      " with error code: ", csw::base::file::get_last_error());
        return post_decoding_to_failed(failure_reason::file_access);
    }
    post_decoding_to_completed();
}

void Agent::post_decoding_to_completed()
{
    record_time(_decoding_end);
    OZU_DEBUG(_logger, "Decoding completed successfully");
    OZU_DEBUG(_logger, "Recorded the end time for decoding for el_id: ", _el_id, " with TOI: ", _el_id.first_toi());
    ++_decoded_blocks;
    give_back_grants(true, true, false);
    md5_digest digest{};
    MD5Final(digest.data(), &_md5_context);
    {
        const std::lock_guard lock(_shared_mutex);
        _calculated_md5 = md5_to_hex(digest);
        _md5_computed = true;
    }
    OZU_AGENT_LOG(error, " calculated md5 checksum: ", _calculated_md5);
    if (_symbols_from_before && !_repair_entered && !_el_id._md5.empty() && _calculated_md5 != _el_id._md5)
        return receive_afresh();
    _pending_state = S::COMPLETED;
    _waiting_for_state_change_response = true;
    log_state_exit();
    // The reception event waits for the end: a deactivation that comes before it fails the object.
    _file_access_manager->cleanup(true);
}

/// The symbols taken up from before a restart were not all this object's: those of an earlier version of the same size
/// that nothing told apart, or damaged ones. In place of a result that its MD5 refuses, which would never be received
/// again, the object is received once more from the air, on a new symbol file. An object that went to repair is not:
/// its broadcast may be over.
void Agent::receive_afresh()
{
    OZU_AGENT_LOG(error, " decoded object has the MD5 ", _calculated_md5, " where the FDT names ", _el_id._md5,
                  ": the symbols stored before were not all its own, receiving it afresh");
    _symbols_from_before = false;
    restart_md5();
    _decoded_blocks = 0;
    _packets_collected = 0;
    {
        const std::lock_guard lock(_shared_mutex);
        _sub_symbol_sizes.clear();
        _sub_symbol_offsets.clear();
    }
    delete_result_file();
    give_back_everything();
    // The receiver made its one FDCP record from the first packets of the reception before: a new one makes another.
    make_receiver();
    _pending_state = S::WAITING_FOR_FDCP;
    _waiting_for_state_change_response = true;
    log_state_exit();
    _file_access_manager->cleanup(true);
}

void Agent::delete_result_file()
{
    if (_el_id._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR)
        return;
    if (_file_access_manager)
        _file_access_manager->close_result();
    if (csw::base::file::remove(_final_file_path) != 0 && csw::base::file::get_last_error() != no_such_file)
        OZU_AGENT_LOG(error, " unlink failed for ", _final_file_path,
                      " with error code: ", csw::base::file::get_last_error());
}

void Agent::post_decoding_to_failed(std::uint32_t reason)
{
    record_time(_decoding_end);
    OZU_DEBUG(_logger, "Decoding failed");
    OZU_DEBUG(_logger, "Recorded the end time for decoding for el_id: ", _el_id, " with TOI: ", _el_id.first_toi());
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_decoding_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    delete_result_file();
    fail_with_cleanup(reason, true);
}

/// As a failure in DECODE: a deactivation mid-decode ends here too, and leaves no partial result behind.
void Agent::post_resolving_to_failed(std::uint32_t reason)
{
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_resolving_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    delete_result_file();
    fail_with_cleanup(reason, true);
}

void Agent::post_repairing_to_failed(std::uint32_t reason)
{
    cancel_resolve_timer();
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_repairing_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    fail_with_cleanup(reason, true);
}

void Agent::post_loading_to_failed(std::uint32_t reason)
{
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_loading_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    fail_with_cleanup(reason, false);
}

void Agent::post_wfdcp_to_failed(std::uint32_t reason)
{
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_wfdcp_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    if (_receiver)
        _receiver->stop_monitoring(MONITOR_FDCP);
    fail_with_cleanup(reason, false);
}

} // namespace fdc::fec

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/log_events.h"
#include "transport/fec/agent/fec_agent.h"
#include "transport/fec/storage/object_reception_log_event.h"
#include "transport/flute_client/interface/fdc_utils.h"

namespace fdc::fec {

using S = OperationalStateEnum;

// Requesting a transition: the target, the owner's notice, the exit event, and at once the carrying out, which may
// wait for an answer of the file access manager.

void Agent::request(OperationalStateEnum target, bool tell_owner, bool log_exit)
{
    _pending_state = target;
    _waiting_for_state_change_response = true;
    if (tell_owner && _owner && !completion_meets_deactivation())
        _owner->state_change_request(_el_id, _state, target);
    if (log_exit)
        log_state_exit();
    process_state_change();
}

void Agent::post_reset_to_wfdcp()
{
    request(S::WAITING_FOR_FDCP);
}

void Agent::post_reset_to_loading()
{
    request(S::LOADING);
}

/// A kept symbol file that reads once the agent waits for its parameters is taken up as at a start.
void Agent::post_wfdcp_to_loading()
{
    request(S::LOADING);
}

/// A symbol file that the look found sound but that the load cannot read for now is kept as at a start: the agent
/// waits for the parameters beside it, with no file access manager to write over it or delete it, and looks again.
/// Paused meanwhile, the object ends there and the file stays for a later start.
void Agent::post_loading_to_wfdcp()
{
    OZU_AGENT_LOG(warn, kept_symbols_text);
    _file_access_manager.reset(); // it has read nothing, and holds nothing
    _symbols_from_before = false;
    _symbols_kept = true;
    request(S::WAITING_FOR_FDCP);
    if (_state == S::WAITING_FOR_FDCP && _activation_state == activation_state::STARTED)
        keep_looking_at_kept_symbols();
}

void Agent::post_wfdcp_to_collecting()
{
    request(S::COLLECT);
    record_time(_reception_start);
    _reception_end = _reception_start;
}

void Agent::post_loading_to_loaded()
{
    request(S::LOADED);
}

void Agent::post_loading_to_resolving()
{
    restart_md5();
    request(S::RESOLVE);
}

void Agent::post_loaded_to_repairable()
{
    request(S::REPAIRABLE);
}

void Agent::post_resolving_to_decoding()
{
    request(S::DECODE);
}

void Agent::post_repairing_to_resolving()
{
    OZU_AGENT_LOG(debug, " post_repairing_to_resolving Func: post_Repairing_to_resolving ");
    cancel_resolve_timer();
    restart_md5();
    request(S::RESOLVE);
}

void Agent::post_repairing_to_completed()
{
    request(S::COMPLETED, true, false);
}

void Agent::post_decoding_to_resolving()
{
    ++_decoded_blocks;
    request(S::RESOLVE, false);
}

/// An object that waits for repair takes nothing from the air, so it gives its download slot back with the rest: the
/// objects that wait for repair together, thousands on a busy day, would otherwise refuse the downloads on the air. A
/// return to reception asks for a slot again.
void Agent::post_collecting_to_repairable()
{
    cancel_resolve_timer();
    if (_awaiting_slot) // repair needs the symbol file that the refused slot never opened
        open_symbol_file();
    give_back_grants(true, true, true);
    if (_receiver)
        _receiver->stop_monitoring(MONITOR_FDP);
    request(S::REPAIRABLE);
}

void Agent::post_collecting_to_resolving()
{
    cancel_resolve_timer();
    if (_receiver)
        _receiver->stop_monitoring(MONITOR_FDP);
    give_back_grants(false, false, true);
    restart_md5();
    request(S::RESOLVE);
    record_time(_reception_end);
    _decoding_start = _reception_end;
    OZU_DEBUG(_logger,
              "Recorded the timestamp for \"object reception end time\" / \"decode start time\" for el_id: ", _el_id,
              " with TOI: ", _el_id.first_toi());
}

void Agent::post_collecting_to_failed(std::uint32_t reason)
{
    cancel_resolve_timer();
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_collecting_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    if (_receiver)
        _receiver->stop_monitoring(MONITOR_FDP);
    fail_with_cleanup(reason, true);
}

void Agent::post_repairable_to_failed(std::uint32_t reason)
{
    _failure_reason = reason;
    OZU_DEBUG(_logger, "post_repairable_to_failed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    fail_with_cleanup(reason, true);
}

/// The common end of every failure: the grants back, FAILED requested, and the symbol file removed unless the
/// storage went away. Without a file access manager the transition is carried out at once.
void Agent::fail_with_cleanup(std::uint32_t reason, bool has_grants)
{
    if (has_grants)
        give_back_grants(true, true, true);
    give_back_decode_memory();
    _pending_state = S::FAILED;
    _waiting_for_state_change_response = true;
    log_state_exit();
    if (_file_access_manager) {
        _file_access_manager->cleanup(reason != failure_reason::storage_unmounted && !_keeps_symbol_file);
    } else if (_owner) {
        _owner->state_change_request(_el_id, _state, S::FAILED);
    }
    if (_decoder) {
        OZU_AGENT_LOG(error, "Finalizing decoder");
        _decoder->finalize_decoder();
    }
    if (!_file_access_manager)
        process_state_change();
}

void Agent::cleanup_response()
{
    if (!_waiting_for_state_change_response) {
        OZU_AGENT_LOG(event, " Agent:: unexpected state change response received");
        return;
    }
    if (_pending_state == S::FAILED)
        OZU_AGENT_LOG(debug, " cleanup command response received: going to failed state");
    if (_owner && !completion_meets_deactivation())
        _owner->state_change_request(_el_id, _state, _pending_state);
    process_state_change();
}

/// A file that cannot take the symbols of repair, which only this answer tells, fails the flush before the reading.
/// An object that already fails, for what failed the flush too, ends once.
void Agent::toggle_mode_response(bool success)
{
    if (_state != S::RESOLVE || _waiting_for_state_change_response)
        return;
    if (success)
        return post_resolving_worker(0);
    keeps_symbol_file_for_now(" ROD file cannot take symbols");
    post_resolving_to_failed(failure_reason::file_access);
}

// Carrying a transition out, by the command state.

void Agent::process_state_change()
{
    OZU_AGENT_LOG(debug, " Agent::process_state_change");
    if (!_waiting_for_state_change_response) {
        OZU_AGENT_LOG(event, " Agent:: unexpected state change response received");
        return;
    }
    _waiting_for_state_change_response = false;
    switch (_activation_state.load()) {
    case activation_state::STARTED:
        OZU_AGENT_LOG(debug, " Agent::state change response in START");
        break;
    case activation_state::PAUSED:
        OZU_AGENT_LOG(debug, " state change response while PAUSED");
        break;
    case activation_state::DEACTIVATED:
        OZU_AGENT_LOG(debug, " state change response while deactivated");
        break;
    default:
        OZU_AGENT_LOG(error, " Agent::process_state_change called in inappropriate state");
        return;
    }
    OZU_AGENT_LOG(debug, " Agent: opstate: ", get_state_name(_state), " dest: ", get_state_name(_pending_state));
    if (!carry_out())
        OZU_AGENT_LOG(error,
                      _activation_state == activation_state::STARTED ? " Unknown state transition"
                      : _activation_state == activation_state::PAUSED
                          ? " Unknown state transition in PAUSED state"
                          : " Unknown state transition in DEACTIVATED state",
                      ": ", get_state_name(_state), " to ", get_state_name(_pending_state));
}

namespace {

bool is_failable(S state)
{
    return state == S::WAITING_FOR_FDCP || state == S::COLLECT || state == S::RESOLVE || state == S::DECODE ||
           state == S::REPAIRABLE || state == S::REPAIRING;
}

} // namespace

/// The transition tables of the three command states in one. Paused, a start of reception ends the object with
/// reason 12, a load that the pause met goes on to its end, or to REPAIRABLE as a pause in LOADED does, and repair
/// still completes the object; deactivated, every step but an ending enters its state and ends the object there with
/// the deactivation's reason, 11 for a failed repair. A completion that comes once a deactivation has been asked for,
/// but for a failed repair, fails with that reason in its place, without the object. False for a pair that the
/// command state does not accept.
bool Agent::carry_out()
{
    const S from = _state;
    const bool started = _activation_state == activation_state::STARTED;
    const bool paused = _activation_state == activation_state::PAUSED;
    const bool deactivated = _activation_state == activation_state::DEACTIVATED;
    const std::uint32_t ended_with = _deactivation_reason;
    const std::uint32_t stop_reason = paused ? failure_reason::paused : ended_with;
    switch (_pending_state) {
    case S::LOADING:
        if ((from != S::RESET && from != S::WAITING_FOR_FDCP) || !started)
            return false;
        if (from == S::WAITING_FOR_FDCP && _receiver)
            _receiver->stop_monitoring(MONITOR_FDCP);
        pre_reset_to_loading();
        return true;
    case S::LOADED:
        if (from != S::LOADING || deactivated)
            return false;
        set_state(S::LOADED);
        if (paused)
            post_loaded_to_repairable();
        return true;
    case S::WAITING_FOR_FDCP:
        if (from != S::RESET && from != S::DECODE && from != S::LOADING)
            return false;
        if (started) {
            pre_reset_to_wfdcp();
        } else {
            enter(S::WAITING_FOR_FDCP);
            post_wfdcp_to_failed(stop_reason);
        }
        return true;
    case S::COLLECT:
        if (from == S::REPAIRABLE && started) {
            pre_repairable_to_collecting();
        } else if (from != S::WAITING_FOR_FDCP) {
            return false;
        } else if (started) {
            start_rx_fdp();
        } else {
            if (_receiver)
                _receiver->stop_monitoring(MONITOR_FDCP);
            enter(S::COLLECT);
            post_collecting_to_failed(stop_reason);
        }
        return true;
    case S::RESOLVE:
        if (from == S::LOADING && !deactivated) {
            pre_loading_to_resolving();
        } else if (from != S::COLLECT && from != S::REPAIRING && from != S::DECODE) {
            return false;
        } else if (deactivated) {
            enter(S::RESOLVE);
            post_resolving_to_failed(ended_with);
        } else if (from == S::DECODE) {
            pre_decoding_to_resolving();
        } else if (from == S::REPAIRING) {
            pre_repairing_to_resolving();
        } else {
            pre_collecting_to_resolving();
        }
        return true;
    case S::DECODE:
        if (from != S::RESOLVE)
            return false;
        if (deactivated) {
            enter(S::DECODE);
            post_decoding_to_failed(ended_with);
        } else {
            pre_resolving_to_decoding();
        }
        return true;
    case S::COMPLETED:
        if (from == S::DECODE && _deactivation_asked)
            drop_decoded_object();
        else if (from == S::DECODE)
            pre_decoding_to_completed();
        else if (from == S::REPAIRING && _deactivation_asked)
            post_repairing_to_failed(ended_with);
        else if (from == S::REPAIRING)
            pre_repairing_to_completed();
        else
            return false;
        return true;
    case S::FAILED:
        if (!is_failable(from) && (from != S::LOADING || deactivated))
            return false;
        move_to_failed();
        return true;
    case S::REPAIRABLE:
        if (from == S::LOADED && paused) {
            pre_loaded_to_repairable();
        } else if (from != S::COLLECT) {
            return false;
        } else if (deactivated) {
            enter(S::REPAIRABLE);
            post_repairable_to_failed(ended_with);
        } else {
            pre_collecting_to_repairable();
        }
        return true;
    case S::REPAIRING:
        if (from != S::REPAIRABLE)
            return false;
        if (deactivated) {
            enter(S::REPAIRING);
            post_repairing_to_failed(ended_with);
        } else {
            pre_repairable_to_repairing();
        }
        return true;
    default:
        OZU_AGENT_LOG(error, " Unknown dest state");
        return false;
    }
}

void Agent::enter(OperationalStateEnum state)
{
    set_state(state);
}

// The carrying-out side

void Agent::pre_reset_to_wfdcp()
{
    OZU_AGENT_LOG(debug, "start rx fdcp");
    if (_receiver)
        _receiver->start_monitoring(MONITOR_FDCP);
    set_state(S::WAITING_FOR_FDCP);
    utils::trace("pre_reset_to_wfdcp");
}

void Agent::pre_reset_to_loading()
{
    _symbols_from_before = true;
    set_state(S::LOADING);
    post_loading_worker();
    utils::trace("pre_reset_to_loading");
}

void Agent::pre_collecting_to_resolving()
{
    set_state(S::RESOLVE);
    utils::trace("pre_collecting_to_resolving");
    _current_block = 0;
    _current_sub_block = 0;
    if (_file_access_manager)
        _file_access_manager->toggle_mode();
    else
        post_resolving_to_failed(failure_reason::file_access);
}

void Agent::pre_repairing_to_resolving()
{
    pre_collecting_to_resolving();
    utils::trace("pre_repairing_to_resolving");
}

void Agent::pre_decoding_to_resolving()
{
    set_state(S::RESOLVE);
    post_resolving_worker(static_cast<std::uint16_t>(_current_block));
    utils::trace("pre_decoding_to_resolving");
}

void Agent::pre_loading_to_resolving()
{
    set_state(S::RESOLVE);
    post_resolving_worker(0);
    utils::trace("pre_collecting_to_resolving");
}

void Agent::pre_resolving_to_decoding()
{
    OZU_AGENT_LOG(debug, " decoding block: ", _current_block);
    _current_sub_block = 0;
    post_decoding_worker(static_cast<std::uint16_t>(_current_block));
    set_state(S::DECODE);
    utils::trace("pre_resolving_to_decoding");
}

void Agent::pre_collecting_to_repairable()
{
    set_state(S::REPAIRABLE);
    if (_file_access_manager)
        _file_access_manager->pause();
    utils::trace("pre_collecting_to_repairable");
}

void Agent::pre_repairable_to_collecting()
{
    _bandwidth = csw::base::make_shared<common::bandwidth_resource_description>(_el_id._channel, _data_rate);
    _memory = csw::base::make_shared<common::memory_resource_description>(static_cast<std::uint32_t>(_memory_needed));
    common::resource_list wanted{_bandwidth, _memory};
    // An object loaded from its symbol file has never collected, and so holds no download slot yet.
    const bool needs_slot = !_cpu;
    if (needs_slot) {
        _cpu = csw::base::make_shared<common::cpu_resource_description>();
        wanted.push_back(_cpu);
    }
    std::uint32_t allocation_id = 0;
    if (!_handles.resource_manager || !_handles.resource_manager->request(wanted, allocation_id)) {
        _bandwidth.reset();
        _memory.reset();
        if (needs_slot)
            _cpu.reset();
        OZU_AGENT_LOG(error, " insufficient resources");
        return stay_repairable();
    }
    _allocation_id = allocation_id;
    if (_receiver) {
        if (!_receiver->is_activated()) // still so after loading
            _receiver->activate();
        _receiver->set_el_id(_el_id);
        OZU_AGENT_LOG(debug, " FEC AGENT:: start_rx_fdp ");
        _receiver->start_fdp_monitoring();
    }
    set_state(S::COLLECT);
}

/// Refused a slot on its way back to reception, the object goes on waiting for repair as it did before the resume:
/// paused, its symbol file closed. A later resume asks for a slot again.
void Agent::stay_repairable()
{
    _activation_state = activation_state::PAUSED;
    if (_file_access_manager)
        _file_access_manager->pause();
}

void Agent::pre_repairable_to_repairing()
{
    _memory = csw::base::make_shared<common::memory_resource_description>(static_cast<std::uint32_t>(_memory_needed));
    std::uint32_t allocation_id = 0;
    if (!_handles.resource_manager || !_handles.resource_manager->request({_memory}, allocation_id)) {
        _memory.reset();
        OZU_AGENT_LOG(error, " insufficient resources");
        return post_repairable_to_failed(failure_reason::admission_refused);
    }
    _allocation_id = allocation_id;
    _repair_entered = true;
    _first_repair_symbol_seen = false;
    set_state(S::REPAIRING);
}

void Agent::pre_decoding_to_completed()
{
    OZU_DEBUG(_logger, "pre_decoding_to_completed: Logging object_reception_event for el_id: ", _el_id);
    log_object_reception_event();
    end_in(S::COMPLETED);
    utils::trace("pre_decoding_to_completed");
}

void Agent::pre_repairing_to_completed()
{
    end_in(S::COMPLETED);
    utils::trace("pre_repairing_to_completed");
}

/// The decoded object was closed, and its symbol file cleaned up, as its deactivation was asked for: it fails as one
/// deactivated in DECODE, its reception event says so, and its result goes.
void Agent::drop_decoded_object()
{
    OZU_AGENT_LOG(info, " deactivated as its decoding ended: the object fails without its result");
    _failure_reason = _deactivation_reason.load();
    log_object_reception_event();
    delete_result_file();
    _pending_state = S::FAILED;
    _waiting_for_state_change_response = true;
    if (_owner)
        _owner->state_change_request(_el_id, _state, S::FAILED);
    process_state_change();
}

void Agent::move_to_failed()
{
    end_in(S::FAILED);
    utils::trace("moved to failed state");
}

/// COMPLETED or FAILED. The state is set before the owner hears of the end, and what is still held goes back.
void Agent::end_in(OperationalStateEnum final_state)
{
    _state = final_state;
    cancel_resolve_timer();
    give_back_everything();
    if (_receiver && (_receiver->is_monitoring(MONITOR_FDCP) || _receiver->is_monitoring(MONITOR_FDP)))
        _receiver->deactivate();
    if (_activation_state == activation_state::DEACTIVATED)
        finish_deactivation();
}

// The resolve timer. Its expiry comes through the plain inbox and is then counted like all other work.

void Agent::schedule_resolve_timer()
{
    if (_resolve_timer_pending) {
        OZU_AGENT_LOG(info, " resolve timer already pending");
        return;
    }
    if (!_resolve_timer.start(_inbox, resolve_period(), &self::resolve_timer_expired)) {
        OZU_AGENT_LOG(error, " resolve timer schedule failed!: ");
        return;
    }
    ++_resolve_timer_id;
    OZU_AGENT_LOG(info, " resolve timer scheduled with id: ", _resolve_timer_id);
    _resolve_timer_pending = true;
}

void Agent::cancel_resolve_timer()
{
    OZU_AGENT_LOG(debug, " cancel resolve timer called: ", _resolve_timer_id);
    if (_resolve_timer_pending) {
        _resolve_timer.stop();
        _resolve_timer_pending = false;
    }
}

void Agent::resolve_timer_expired()
{
    post_runnable("ResolveTimerEventRunnable", &self::resolve_timer_event);
}

// Reports and what an ending gives back

void Agent::record_time(csw::base::time_spec& stamp) const
{
    stamp = ozu::CoordinatedTimeService::now();
}

void Agent::log_object_reception_event() const
{
    object_reception object;
    {
        const std::lock_guard lock(_shared_mutex);
        object.url = _content_location;
        object.md5 = _md5_base64;
        object.size = _transfer_length;
        object.fec_encoding_id = static_cast<std::uint32_t>(_fec_type.load());
        object.alignment = _alignment;
        object.symbol_size = static_cast<std::uint16_t>(_symbol_size_per_block.empty() ? 0 : _symbol_size_per_block[0]);
        object.source_blocks = _num_source_blocks;
        object.sub_blocks = static_cast<std::uint16_t>(_sub_blocks_per_block.empty() ? 0 : _sub_blocks_per_block[0]);
    }
    object.max_symbols_per_packet = _max_symbols_per_record;
    object.successful_blocks = static_cast<std::uint16_t>(_decoded_blocks);
    object.reception_start = _reception_start;
    object.reception_end = _reception_end;
    object.decoding_start = _decoding_start;
    object.decoding_end = _decoding_end;
    object.failure_code = static_cast<std::uint8_t>(_failure_reason);
    object.mount_point = _el_id._mount_point;
    csw::logging::log_events::get_instance()->log_event(
        fec_agent_object_reception_log_event(ozu::CoordinatedTimeService::now(), _el_id, object, _decoder.get()));
}

void Agent::restart_md5()
{
    MD5Init(&_md5_context);
    _digested_bytes = 0;
    const std::lock_guard lock(_shared_mutex);
    _md5_computed = false;
}

/// Each description is given back once, under the id that it was granted with or a later one, which the admission
/// control does not tell apart.
void Agent::give_back_grants(bool cpu, bool memory, bool bandwidth)
{
    common::resource_list held;
    for (auto [wanted, grant] :
         {std::pair{cpu, &_cpu}, std::pair{memory, &_memory}, std::pair{bandwidth, &_bandwidth}}) {
        if (wanted && *grant)
            held.push_back(std::move(*grant));
        if (wanted)
            grant->reset();
    }
    if (!held.empty() && _handles.resource_manager)
        _handles.resource_manager->release(held, _allocation_id);
}

void Agent::give_back_decode_memory()
{
    _block_memory.reset();
    _block_memory_size = 0;
    _temporary_memory.reset();
    _temporary_memory_size = 0;
}

void Agent::give_back_everything()
{
    give_back_grants(true, true, true);
    give_back_decode_memory();
    if (_decoder)
        _decoder->finalize_decoder();
}

} // namespace fdc::fec

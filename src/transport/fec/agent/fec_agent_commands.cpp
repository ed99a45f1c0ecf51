#include "foundation/vkosal/error.h"
#include "transport/fec/agent/fec_agent.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/interface/fec_arithmetic.h"
#include "transport/flute_client/interface/file_info_interface.h"

#include <numeric>
#include <utility>

namespace fdc::fec {

using S = OperationalStateEnum;
using A = activation_state;

void Agent::activate_event()
{
    OZU_AGENT_LOG(debug, " Agent::activate called");
    if (_activation_state == A::CREATED) {
        _activation_state = A::ACTIVATED;
        utils::trace("activate_event");
    } else {
        OZU_AGENT_LOG(error, " Agent::activate called in inappropriate state");
    }
    if (_owner)
        _owner->agent_activated(_el_id);
}

void Agent::start_event(std::uint32_t data_rate, std::uint32_t fraction)
{
    OZU_AGENT_LOG(debug, " Agent::start called");
    if (_activation_state == A::ACTIVATED) {
        _data_rate = data_rate;
        _fraction = fraction;
        _activation_state = A::STARTED;
        make_receiver();
        const stored_file found = _file_access_manager_factory.temp_file_available(_el_id, _agent_path)
                                      ? look_at_stored_file()
                                      : stored_file::other;
        if (found == stored_file::this_object) {
            OZU_AGENT_LOG(info, " ROD file already exists,", " moving to LOADING state");
            post_reset_to_loading();
        } else {
            _symbols_kept = found == stored_file::kept;
            if (_symbols_kept)
                OZU_AGENT_LOG(warn, kept_symbols_text);
            post_reset_to_wfdcp();
            if (_symbols_kept)
                keep_looking_at_kept_symbols();
        }
    } else if (_activation_state == A::STARTED) {
        OZU_AGENT_LOG(info, " Agent::start called in START state");
    } else {
        OZU_AGENT_LOG(error, " Agent::start called in inappropriate state ", _state.load());
    }
    if (_owner)
        _owner->agent_started(_el_id);
}

void Agent::make_receiver()
{
    _receiver = csw::base::make_shared<AgentReceiver>(static_cast<receiver_sink*>(this), _el_id, _handles.flute_manager,
                                                      _handles.file_info);
    _receiver->activate();
}

/// A symbol file left from before may hold another object's symbols: a file lent again, or one of an earlier version
/// under the same name. Its header must agree with what the FDT says now, its MD5 too where both name one; where it
/// does not, reception starts afresh and the new symbol file replaces it. So does a file that cannot be read: cut
/// short, damaged or replaced by something else, its symbols are dropped and the object comes again from the air.
/// Such a file is deleted at once, so that an object that fails before it collects anything leaves nothing behind
/// for a later start to find again; a lent descriptor is the application's, and the next symbols overwrite it.
/// A file that could not be read only for want of a descriptor or of memory is none of these: it is kept.
Agent::stored_file Agent::look_at_stored_file() const
{
    FECConfiguration stored;
    std::string stored_md5;
    se::fec_info fec;
    std::uint64_t transfer_length = 0;
    const auto& info = _handles.file_info;
    switch (_file_access_manager_factory.stored_configuration(_el_id, _agent_path, _handles.memory_allocator, stored,
                                                              stored_md5)) {
    case stored_symbols::read:
        break;
    case stored_symbols::not_now:
        return stored_file::kept;
    case stored_symbols::unreadable:
        OZU_AGENT_LOG(warn, " ROD file cannot be read: its symbols are dropped and the object is received afresh");
        drop_unreadable_symbol_file();
        return stored_file::other;
    }
    if (!info || !info->get_fec_info(_el_id, fec) || !info->get_transfer_length(_el_id, transfer_length))
        return stored_file::this_object;
    if (!stored_md5.empty() && !_el_id._md5.empty() && stored_md5 != _el_id._md5) {
        OZU_AGENT_LOG(info, " ROD file holds another object (MD5 ", stored_md5, ") than the FDT names (MD5 ",
                      _el_id._md5, "): starting afresh");
        return stored_file::other;
    }
    const auto scheme = [](std::uint64_t code) { return code == raptor_q_code ? std::uint64_t{RAPTOR_Q} : code; };
    const auto differs = [](std::uint64_t announced, std::uint64_t kept) {
        return announced != 0 && announced != kept;
    };
    bool same = transfer_length == stored.transfer_length && scheme(fec._Encoding_ID) == scheme(stored.scheme_code) &&
                !differs(fec._Encoding_Symbol_Length, stored.symbol_length);
    if (same && fec._Encoding_ID != COMPACT_NO_CODE && fec._Scheme_Specific_Info.size() >= 4) {
        const auto* specific = reinterpret_cast<const std::uint8_t*>(fec._Scheme_Specific_Info.data());
        const bool raptor = fec._Encoding_ID == RAPTOR;
        same = !differs(raptor ? specific[0] << 8 | specific[1] : specific[0], stored.source_blocks) &&
               !differs(raptor ? specific[2] : specific[1] << 8 | specific[2], stored.sub_blocks) &&
               !differs(specific[3], stored.alignment);
    }
    if (!same)
        OZU_AGENT_LOG(info, " ROD file holds another object (transfer length ", stored.transfer_length, ", encoding ",
                      stored.scheme_code, ", symbol length ", stored.symbol_length, ", ", stored.source_blocks,
                      " blocks) than the FDT names (transfer length ", transfer_length, ", encoding ", fec._Encoding_ID,
                      ", symbol length ", fec._Encoding_Symbol_Length, "): starting afresh");
    return same ? stored_file::this_object : stored_file::other;
}

void Agent::drop_unreadable_symbol_file() const
{
    std::string path;
    if (!_file_access_manager_factory.temp_file_path(_el_id, _agent_path, path) || path.empty())
        return;
    if (csw::base::file::remove(path) != 0 && csw::base::file::get_last_error() != VKOSAL_ENOENT)
        OZU_AGENT_LOG(error, " the unreadable ROD file ", path, " cannot be deleted (error ",
                      csw::base::file::get_last_error(), "): the next symbols replace it");
}

/// A kept symbol file is looked at again as the FEC parameters come, every `kept_symbols_period` while it waits, and
/// at the end of the window. Once it reads it is taken up, or dropped if it proves damaged or another object's; a file
/// that has gone meanwhile leaves reception to start afresh.
Agent::stored_file Agent::look_again_at_kept_symbols()
{
    const stored_file found = _file_access_manager_factory.temp_file_available(_el_id, _agent_path)
                                  ? look_at_stored_file()
                                  : stored_file::other;
    if (found == stored_file::kept)
        return found;
    _symbols_kept = false;
    _kept_symbols_timer.stop();
    OZU_AGENT_LOG(info, found == stored_file::this_object ? " the kept ROD file reads now: its symbols are taken up"
                                                          : " the kept ROD file is not taken up");
    return found;
}

void Agent::keep_looking_at_kept_symbols()
{
    constexpr std::chrono::seconds kept_symbols_period{1};
    if (!_kept_symbols_timer.start(_inbox, kept_symbols_period, &self::kept_symbols_timer_expired))
        OZU_AGENT_LOG(error, " the timer that looks at the kept ROD file again cannot be scheduled");
}

void Agent::kept_symbols_timer_expired()
{
    post_runnable("KeptSymbolsTimerEventRunnable", &self::kept_symbols_timer_event);
}

/// A symbol file that cannot be read back for now, as a resume takes the object on from REPAIRABLE, is kept with the
/// object: the resume is tried again every `kept_symbols_period` while the object is not paused or ended, and a
/// paused object tries again at its next resume.
void Agent::retry_resume_later()
{
    if (!std::exchange(_resume_retried, true))
        OZU_AGENT_LOG(warn, " ROD file cannot be read back now (no descriptor or memory free): it is kept, and the "
                            "resume is tried again");
    _resume_waits = true;
    keep_looking_at_kept_symbols();
}

void Agent::retry_resume()
{
    _resume_waits = false;
    if (_state != S::REPAIRABLE || _activation_state != A::STARTED || _waiting_for_state_change_response ||
        !_file_access_manager || (_pending_state != S::COLLECT && _pending_state != S::REPAIRING))
        return;
    _file_access_manager->resume();
}

void Agent::kept_symbols_timer_event()
{
    if (_resume_waits)
        return retry_resume();
    if (!_symbols_kept || _state != S::WAITING_FOR_FDCP || _activation_state != A::STARTED ||
        _waiting_for_state_change_response)
        return;
    switch (look_again_at_kept_symbols()) {
    case stored_file::kept:
        return keep_looking_at_kept_symbols();
    case stored_file::this_object:
        _held_fdcp.clear();
        _held_fdcp_offsets.clear();
        return post_wfdcp_to_loading();
    case stored_file::other:
        if (!_held_fdcp.empty())
            process_fdcp(std::exchange(_held_fdcp, {}), std::exchange(_held_fdcp_offsets, {}));
        return;
    }
}

/// Decoding is worth a try only when no block lacks source symbols' worth of symbols.
bool Agent::every_block_has_its_source_symbols() const
{
    if (!_decoder)
        return _source_symbols_per_block.empty();
    for (std::uint32_t block = 0; block < _source_symbols_per_block.size(); ++block) {
        if (_decoder->get_symbols_received(static_cast<std::uint16_t>(block)) < _source_symbols_per_block[block])
            return false;
    }
    return true;
}

void Agent::pause_event(std::uint32_t /*value*/)
{
    OZU_AGENT_LOG(debug, " pause event received");
    if (_activation_state == A::STARTED) {
        _activation_state = A::PAUSED;
        const stored_file kept = _symbols_kept && _state == S::WAITING_FOR_FDCP && !_waiting_for_state_change_response
                                     ? look_again_at_kept_symbols()
                                     : stored_file::other;
        if (_waiting_for_state_change_response) {
            OZU_AGENT_LOG(info, " PAUSE received while waiting for state change response");
        } else if (kept == stored_file::this_object) {
            // Taken up as at a start, and paused as a load that the pause meets.
            if (_receiver)
                _receiver->deactivate();
            _activation_state = A::STARTED;
            post_wfdcp_to_loading();
            _activation_state = A::PAUSED;
        } else if (kept == stored_file::kept) {
            if (_receiver)
                _receiver->deactivate();
            _kept_symbols_timer.stop();
            OZU_AGENT_LOG(info, " the window ended while the kept ROD file could not be read: it stays for a later "
                                "start");
            post_wfdcp_to_failed(failure_reason::paused);
        } else if (_state == S::WAITING_FOR_FDCP && collect_from_fdt()) {
            if (_receiver)
                _receiver->deactivate();
            OZU_LOG(_logger, ::csw::logging::level::info, "el_id:", _el_id,
                    " No packet received within the bcast window: every symbol waits for repair");
            post_collecting_to_repairable();
        } else if (_state == S::WAITING_FOR_FDCP) {
            if (_receiver)
                _receiver->deactivate();
            OZU_LOG(_logger, ::csw::logging::level::info, "el_id: ", _el_id,
                    "No FDCP received withing bcast window, transition from WFDCP to failed");
            post_wfdcp_to_failed(failure_reason::paused);
        } else if (_state == S::COLLECT) {
            if (_receiver)
                _receiver->deactivate();
            OZU_AGENT_LOG(
                info, " collected pkts:", _packets_collected.load(), " min pkts required:",
                std::accumulate(_source_symbols_per_block.begin(), _source_symbols_per_block.end(), std::uint64_t{0}));
            if (every_block_has_its_source_symbols()) {
                post_collecting_to_resolving();
            } else {
                post_collecting_to_repairable();
                OZU_LOG(_logger, ::csw::logging::level::info, "el_id:", _el_id,
                        " Started the move from collecting to Repairable because not enough packets to attempt ");
            }
        } else if (_state == S::LOADED) {
            post_loaded_to_repairable();
        } else {
            OZU_LOG(_logger, ::csw::logging::level::debug, "el_id: ", _el_id, "Pause received: ignoring");
        }
    } else if (_activation_state == A::PAUSED) {
        OZU_AGENT_LOG(debug, " Agent::pause called in PAUSED state");
    } else {
        OZU_AGENT_LOG(error, " Agent::pause called in inappropriate state");
    }
    if (_owner && !_ended)
        _owner->agent_paused(_el_id);
}

/// The FEC parameters that the first packet would have brought are the FDT entry's own, so an object that no packet
/// reached is known all the same, and goes on as one collecting without a symbol. The step to COLLECT is carried out as
/// during reception, with its admission and symbol file, and the pause then applies to it. False where the entry tells
/// no usable parameters, the agent still waiting for its first packet; or where the decoder or the admission refused
/// them, the agent then failed with their reason.
bool Agent::collect_from_fdt()
{
    se::fec_info fec;
    std::uint64_t transfer_length = 0;
    const auto& info = _handles.file_info;
    if (!info || !info->get_fec_info(_el_id, fec) || !info->get_transfer_length(_el_id, transfer_length))
        return false;
    std::string record = make_fdcp_record(_el_id, fec, transfer_length, _logger);
    if (record.empty())
        return false;
    _activation_state = A::STARTED;
    const bool collecting = process_fdcp_message(csw::base::make_shared<std::string>(std::move(record)), 0) &&
                            _state == S::COLLECT && !_waiting_for_state_change_response;
    _activation_state = A::PAUSED;
    return collecting;
}

void Agent::resume_event(std::uint32_t mode)
{
    OZU_AGENT_LOG(debug, " Agent::resume called");
    bool result = true;
    const auto ignoring = [this] {
        OZU_LOG(_logger, ::csw::logging::level::debug, "el_id: ", _el_id, "resume received: ignoring");
    };
    if (mode == resume_mode::repair) {
        if (_activation_state != A::PAUSED) {
            OZU_AGENT_LOG(error, " Agent::resume called in inappropriate state ", _state.load());
            result = false;
        } else {
            _activation_state = A::STARTED;
            if (_waiting_for_state_change_response) {
                OZU_AGENT_LOG(info, " RESUME received while waiting for state change response");
            } else if (_state == S::REPAIRABLE) {
                std::uint32_t received = 0;
                for (std::uint32_t block = 0; block < _num_source_blocks; ++block)
                    received += round_div(_decoder ? _decoder->get_fraction_collected(std::uint16_t(block)) : 0, 10);
                _missing_percent = 100 - std::min<std::uint32_t>(100, round_div(received, _num_source_blocks));
                sbn_esi_list missing;
                if (_decoder && _decoder->get_missing_symbols(missing)) {
                    ozu::missing_symbol_list list;
                    for (const auto& [sbn, esis] : missing) {
                        if (!esis.empty())
                            list.emplace_back(sbn, std::vector<std::int32_t>(esis.begin(), esis.end()));
                    }
                    {
                        const std::lock_guard lock(_shared_mutex);
                        _missing_symbols = std::move(list);
                    }
                    begin_repair();
                } else {
                    OZU_AGENT_LOG(error, " Agent::Cannot find missing symbols info");
                    OZU_AGENT_LOG(debug, " Agent::post_repairable_to_failed");
                    post_repairable_to_failed(failure_reason::paused);
                    result = false;
                }
            } else {
                ignoring();
            }
        }
    } else if (mode == resume_mode::reception) {
        if (_activation_state == A::STARTED) {
            if (_waiting_for_state_change_response) {
                OZU_AGENT_LOG(info, " RESUME received while waiting for state change response");
            } else if (_state == S::COLLECT && _receiver) {
                _receiver->set_el_id(_el_id);
                if (_receiver->continue_monitoring())
                    OZU_AGENT_LOG(debug, " RESUME received while in collect state");
                else
                    OZU_AGENT_LOG(error, " Failed to continue RESUME received while in collect state");
            } else {
                ignoring();
            }
        } else if (_activation_state == A::PAUSED) {
            _activation_state = A::STARTED;
            if (_waiting_for_state_change_response) {
                OZU_AGENT_LOG(info, " RESUME received while waiting for state change response");
            } else if (_state == S::REPAIRABLE && _file_access_manager) {
                if (_receiver)
                    _receiver->set_el_id(_el_id);
                _pending_state = S::COLLECT;
                _file_access_manager->resume();
            } else {
                ignoring();
            }
        } else {
            OZU_AGENT_LOG(error, " Agent::resume called in inappropriate state ", _state.load());
            result = false;
        }
    }
    if (_owner && !_ended)
        _owner->resume_complete(_el_id, result);
}

void Agent::begin_repair()
{
    _pending_state = S::REPAIRING;
    copy_repair_information();
    if (_file_access_manager)
        _file_access_manager->resume();
    else
        post_repairable_to_failed(failure_reason::no_memory);
}

void Agent::deactivate_event(std::uint32_t reason)
{
    OZU_AGENT_LOG(debug, " Agent::deactivate called");
    switch (_activation_state.load()) {
    case A::STARTED:
        if (_receiver)
            _receiver->deactivate();
        [[fallthrough]];
    case A::PAUSED:
        _activation_state = A::DEACTIVATED;
        if (_waiting_for_state_change_response) {
            OZU_AGENT_LOG(info, " deactivate received while waiting for state change response");
            return;
        }
        switch (_state.load()) {
        case S::WAITING_FOR_FDCP:
            OZU_AGENT_LOG(info, " deactivating by transition to failed state");
            return post_wfdcp_to_failed(reason);
        case S::COLLECT:
            OZU_AGENT_LOG(info, " deactivating by transition to failed state");
            return post_collecting_to_failed(reason);
        case S::REPAIRABLE:
            OZU_AGENT_LOG(info, " deactivating by transition to failed state");
            return post_repairable_to_failed(reason);
        case S::REPAIRING:
            OZU_AGENT_LOG(info, " deactivating by transition to failed state");
            return post_repairing_to_failed(reason);
        case S::RESOLVE:
        case S::DECODE:
            // The step in flight is answered first: the next one ends the object.
            OZU_LOG(_logger, ::csw::logging::level::info, "el_id: ", _el_id, "deactivating from ", _state.load());
            return;
        default:
            return finish_deactivation();
        }
    case A::DEACTIVATED:
        OZU_AGENT_LOG(info, " Agent::deactivate already deactivated");
        // The first deactivation ends an object that resolves, decodes or changes state at its next step, and the
        // symbol file goes with it.
        if (!_ended && (_waiting_for_state_change_response || _state == S::RESOLVE || _state == S::DECODE))
            return;
        return finish_deactivation();
    default:
        _activation_state = A::DEACTIVATED;
        return finish_deactivation();
    }
}

/// The last thing that an agent does: it leaves the task manager, so that nothing queued for it runs, gives back what
/// it holds, and tells its owner, which may let go of it at once.
void Agent::finish_deactivation()
{
    if (_ended)
        return;
    check_pending_tasks();
    _ended = true;
    TaskManager::instance().remove_element(_el_id);
    _tasks.close();
    _inbox.close();
    drop_untaken_fetched_file();
    cancel_resolve_timer();
    give_back_everything();
    if (_state == S::RESOLVE || _state == S::DECODE)
        delete_result_file();
    // Its queued work would no longer run: letting go of it gives its memory back, and the symbol file stays.
    _file_access_manager.reset();
    if (_receiver)
        _receiver->deactivate();
    if (_owner)
        _owner->deactivate_complete(_el_id);
}

void Agent::check_pending_tasks() const
{
    const std::uint32_t pending = TaskManager::instance().get_task_count(_el_id);
    if (pending != 0)
        OZU_AGENT_LOG(error, " Agent deactivate called with ", pending, " tasks pending!");
}

void Agent::deactivate_entire_file_event(const ozu::FileRepairResponseMessage& response)
{
    OZU_AGENT_LOG(debug, " Agent::deactivate_entire_file called");
    {
        const std::lock_guard lock(_shared_mutex);
        if (_fetched_file_queued == response.fileLocation)
            _fetched_file_queued.clear();
    }
    if (_deactivation_asked) {
        OZU_AGENT_LOG(info, " the file fetched whole comes as the object is deactivated: it is not taken");
        return drop_fetched_file(response);
    }
    // Paused, as at the end of a broadcast window, repair goes on, and so the file completes the object too.
    const bool takes_commands = _activation_state == A::STARTED || _activation_state == A::PAUSED;
    if (!takes_commands || _waiting_for_state_change_response || _state != S::REPAIRING) {
        OZU_AGENT_LOG(error, " the file fetched whole is not taken in state ", _state.load(), " command state ",
                      _activation_state.load(), _waiting_for_state_change_response ? ", a transition pending" : "");
        return drop_fetched_file(response);
    }
    if (response.fileLocation.empty() && _el_id._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR) {
        // Nothing to take, and no other repair is asked for: the object would wait in REPAIRING for ever.
        OZU_AGENT_LOG(error, " the file fetched whole has no location: the object fails");
        return post_repairing_to_failed(failure_reason::file_access);
    }
    _final_file_path = response.fileLocation;
    {
        const std::lock_guard lock(_shared_mutex);
        _md5_computed = true;
        _calculated_md5 = response.calculatedMD5;
    }
    OZU_DEBUG(_logger, "Content location :: ", _content_location);
    if (_el_id._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR) {
        const std::string path = get_rod_file_path();
        if (path.empty() || csw::base::file::remove(path) != 0)
            OZU_ERROR(_logger, "Couldn't delete paritally downloaded rod file :  ", path);
    }
    post_repairing_to_completed();
}

/// The file was handed to this object alone, which does not take it: it is nobody's now. On an application's
/// descriptors the file is the application's own, and has no location.
void Agent::drop_fetched_file(const ozu::FileRepairResponseMessage& response) const
{
    if (response.fileLocation.empty() || _el_id._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR)
        return;
    if (csw::base::file::remove(response.fileLocation) != 0 && csw::base::file::get_last_error() != VKOSAL_ENOENT)
        OZU_AGENT_LOG(error, " the file fetched whole ", response.fileLocation,
                      " is not deleted, error code: ", csw::base::file::get_last_error());
}

void Agent::drop_untaken_fetched_file()
{
    ozu::FileRepairResponseMessage untaken;
    {
        const std::lock_guard lock(_shared_mutex);
        untaken.fileLocation = std::exchange(_fetched_file_queued, {});
    }
    if (untaken.fileLocation.empty())
        return;
    OZU_AGENT_LOG(info, " the file fetched whole ", untaken.fileLocation,
                  " is deleted: the agent ends before taking it");
    drop_fetched_file(untaken);
}

/// Empty unless the symbol file exists.
std::string Agent::get_rod_file_path() const
{
    std::string path;
    return _file_access_manager_factory.temp_file_path(_el_id, _agent_path, path) ? path : std::string();
}

void Agent::receiver_error()
{
    if (_waiting_for_state_change_response) {
        OZU_AGENT_LOG(info, " ignoring receiver error failure");
    } else if (_state == S::WAITING_FOR_FDCP) {
        OZU_AGENT_LOG(error, " process fdcp Receiver Error in wfdcp state");
        post_wfdcp_to_failed(failure_reason::receiver);
    } else if (_state == S::COLLECT) {
        OZU_AGENT_LOG(error, " process fdp message Receiver Error in collecting state");
        post_collecting_to_failed(failure_reason::receiver);
    } else {
        OZU_AGENT_LOG(info, " ignoring receiver error failure");
    }
}

void Agent::write_command_failure()
{
    if (_waiting_for_state_change_response) {
        OZU_AGENT_LOG(info, " ignoring write command failure");
    } else if (_state == S::COLLECT) {
        OZU_AGENT_LOG(error, " process fdp message UNABLE TO STORE DATA in collecting state");
        keeps_symbol_file_for_now(" ROD file cannot take symbols");
        post_collecting_to_failed(failure_reason::symbol_write);
    } else if (_state == S::RESOLVE) {
        // The symbols that completed the object came in the batch that the file could not take.
        OZU_AGENT_LOG(error, " process fdp message UNABLE TO STORE DATA in resolving state");
        keeps_symbol_file_for_now(" ROD file cannot take symbols");
        post_resolving_to_failed(failure_reason::file_access);
    } else {
        OZU_AGENT_LOG(info, " ignoring write command failure");
    }
}

/// The symbols stored as of the last flush may be sound: they stay for a later start, which loads them.
void Agent::keeps_symbol_file_for_now(const char* what)
{
    _keeps_symbol_file = _file_access_manager && _file_access_manager->failed_for_now();
    if (_keeps_symbol_file)
        OZU_AGENT_LOG(warn, what,
                      " now (no descriptor or memory free): the object ends, and the file is kept for a "
                      "later start");
}

/// An object that already ends, as a cancel that came before the answer ends it, ends once and for that cause.
void Agent::pause_response(bool success)
{
    OZU_AGENT_LOG(debug, " received pause response event");
    if (success || _state == S::FAILED || _state == S::COMPLETED || _waiting_for_state_change_response)
        return;
    OZU_AGENT_LOG(error, " received FAILED pause response event: moving to failed state");
    keeps_symbol_file_for_now(" ROD file cannot take symbols");
    post_repairable_to_failed(failure_reason::no_memory);
}

void Agent::resume_response(bool success)
{
    OZU_AGENT_LOG(debug, " received resume response event");
    if (_pending_state != S::COLLECT && _pending_state != S::REPAIRING) {
        OZU_AGENT_LOG(error, " ignoring resume response event in state: ", _state.load());
        return;
    }
    if (_state != S::REPAIRABLE || _waiting_for_state_change_response) {
        OZU_AGENT_LOG(error, " ignoring resume response event in state: ", _state.load());
        return;
    }
    if (!success && _file_access_manager && _file_access_manager->failed_for_now())
        return retry_resume_later();
    const S target = _pending_state;
    request(target);
    if (success || _state != target)
        return;
    OZU_AGENT_LOG(error, " received FAILED resume response event: moving to failed state");
    if (target == S::COLLECT)
        post_collecting_to_failed(failure_reason::no_memory);
    else
        post_repairing_to_failed(failure_reason::no_memory);
}

} // namespace fdc::fec

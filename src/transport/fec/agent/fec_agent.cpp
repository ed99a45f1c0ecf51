#include "transport/fec/agent/fec_agent.h"

#include "foundation/common/csw/logging/log_events.h"
#include "transport/fec/storage/fec_state_notification_subject.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/file_info_interface.h"

#include <array>
#include <numeric>

namespace fdc::fec {

namespace {

std::string final_path_of(const std::string& directory, const el_id& element)
{
    std::string path = directory;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + std::to_string(element._handle);
}

} // namespace

Agent::Agent(const el_id& element, std::uint32_t mount_type, const std::string& directory,
             AgentNotificationInterface* owner, const agent_handles& handles, bool registered)
    : _el_id(element),
      _mount_type(mount_type),
      _agent_path(directory),
      _final_file_path(final_path_of(directory, element)),
      _owner(owner),
      _handles(handles),
      _registered(registered),
      _ended(!registered),
      _inbox(this, handles.loop),
      _tasks(this, element, handles.loop)
{
    OZU_AGENT_LOG(info, " Agent::constructor called : ", static_cast<const void*>(this));
    OZU_DEBUG(_logger, "temp Fd: ", _el_id._temp_fd, "Final FD: ", _el_id._final_fd);
    if (!registered)
        OZU_AGENT_LOG(error, " Agent::constructor: the element has an agent already; this one does nothing");
    read_fdt_texts();
    create_progress_data();
    create_state_notification_subject();
}

void Agent::create_progress_data()
{
    _progress_data =
        csw::base::make_shared<file_download_progress_data_impl>(static_cast<const AgentProgressInterface*>(this));
}

void Agent::create_state_notification_subject()
{
    _state_subject = csw::base::make_shared<fec_state_notification_subject>();
}

Agent::~Agent()
{
    _tasks.close();
    _inbox.close();
    OZU_AGENT_LOG(info, " Agent::destructor called : ", static_cast<const void*>(this));
    shutdown();
    _progress_data->set_agent_pointer(nullptr);
}

void Agent::read_fdt_texts()
{
    const auto& info = _handles.file_info;
    if (!info)
        return;
    info->get_content_type(_el_id, _content_type);
    info->get_content_encoding(_el_id, _content_encoding);
    info->get_content_location(_el_id, _content_location);
    info->get_md5(_el_id, _md5);
    info->get_md5_base64(_el_id, _md5_base64);
}

void Agent::shutdown()
{
    _tasks.close();
    _inbox.close();
    _resolve_timer.stop();
    _resolve_timer_pending = false;
    _kept_symbols_timer.stop();
    if (!_ended) {
        _ended = true;
        TaskManager::instance().remove_element(_el_id);
    }
    drop_untaken_fetched_file();
    give_back_everything();
    _receiver.reset();
    _file_access_manager.reset();
}

// Posting. Each runs on any thread.

void Agent::activate()
{
    post_runnable("ActivateRunnable:", &self::activate_event);
}

void Agent::start(std::uint32_t data_rate, std::uint32_t fraction)
{
    post_runnable("StartRunnable", &self::start_event, data_rate, fraction);
}

void Agent::pause(std::uint32_t value)
{
    post_runnable("PauseRunnable:", &self::pause_event, value);
}

void Agent::resume(std::uint32_t mode)
{
    post_runnable("ResumeRunnable:", &self::resume_event, mode);
}

void Agent::deactivate(std::uint32_t reason)
{
    // A failed repair lets the last block's decoding complete, if it is under way: the symbols it brought may have
    // made the object decodable already.
    if (reason != failure_reason::repair_failed && !_deactivation_asked.exchange(true))
        _deactivation_reason = reason;
    post_runnable("DeactivateRunnable:", &self::deactivate_event, reason);
}

void Agent::deactivate_entire_file(const ozu::FileRepairResponseMessage& response)
{
    // The file is the agent's from here: should the step that takes it never run, the agent deletes it.
    {
        const std::lock_guard lock(_shared_mutex);
        _fetched_file_queued = response.fileLocation;
    }
    if (!post_runnable("deactivate_entire_fileRunnable:", &self::deactivate_entire_file_event, response))
        drop_untaken_fetched_file();
}

void Agent::post_fdcp_message(const ozu::datagram_batch& packets, const offset_list& offsets)
{
    post_runnable("FDCPMessageRunnable:", &self::process_fdcp, packets, offsets);
}

void Agent::post_fdp_message(const ozu::datagram_batch& packets, const offset_list& offsets, std::uint32_t start)
{
    post_runnable("FDPMessageRunnable:", &self::process_fdp, packets, offsets, start);
}

void Agent::post_loading_worker()
{
    post_runnable("LoadingStateWorkerRunnable:", &self::post_load);
}

void Agent::post_load()
{
    post_runnable("LoadRunnable:", &self::load_event);
}

void Agent::post_resolving_worker(std::uint16_t block)
{
    post_runnable("ResolvingStateWorkerRunnable:", &self::resolving_state_worker, block);
}

void Agent::post_decoding_worker(std::uint16_t block)
{
    post_runnable("DecodingStateWorkerRunnable:", &self::decoding_state_worker, block);
}

void Agent::post_decode_block_substate_worker(std::uint16_t block)
{
    post_runnable("DecodeBlockSubstateWorkerRunnable:", &self::decode_block_substate_worker, block);
}

void Agent::post_receiver_error()
{
    post_runnable("ReceiverErrorRunnable:", &self::receiver_error);
}

void Agent::write_command_failure_response()
{
    post_runnable("WriteCommandFailureResponseRunnable:", &self::write_command_failure);
}

void Agent::read_command_response(bool success)
{
    post_runnable("ReadCommandResponseRunnable:", &self::read_response, success);
}

void Agent::cleanup_command_response()
{
    post_runnable("CleanupCommandResponseRunnable:", &self::cleanup_response);
}

void Agent::famgr_pause_response(bool success)
{
    post_runnable("FAMgrPauseResponseRunnable:", &self::pause_response, success);
}

void Agent::famgr_resume_response(bool success)
{
    post_runnable("FAMgrResumeResponseRunnable:", &self::resume_response, success);
}

void Agent::toggle_mode_command_response(bool success)
{
    post_runnable("ToggleModeCommandResponseRunnable:", &self::toggle_mode_response, success);
}

void Agent::result_write_response(bool success)
{
    post_runnable("ResultWriteResponseRunnable:", &self::write_response, success);
}

void Agent::result_flush_response(bool success)
{
    post_runnable("ResultFlushResponseRunnable:", &self::flush_response, success);
}

// Immediate operations

void Agent::update_el_id(const el_id& element)
{
    if (&element != &_el_id) {
        const std::lock_guard lock(_shared_mutex);
        _el_id = element;
    }
    if (_receiver)
        _receiver->set_el_id(_el_id);
    OZU_DEBUG(_logger, "FEC AGENT: size of toi list ", _el_id.toi_list.size());
}

el_id Agent::get_el_id() const
{
    const std::lock_guard lock(_shared_mutex);
    return _el_id;
}

std::string Agent::get_state_name(OperationalStateEnum state) const
{
    static constexpr std::array<const char*, 12> names = {"RESET",   "LOADING",    "LOADED",    "WAITING_FOR_FDCP",
                                                          "COLLECT", "RESOLVE",    "DECODE",    "COMPLETED",
                                                          "FAILED",  "REPAIRABLE", "REPAIRING", "UNKNOWN"};
    const auto value = static_cast<std::uint32_t>(state);
    return value < names.size() ? names[value] : "INCORRECT_STATE";
}

std::uint32_t Agent::error_code_of(std::uint32_t reason)
{
    static constexpr std::array<std::uint32_t, 13> codes = {0, 20, 20, 2, 2, 20, 3, 8, 6, 1, 7, 20, 4};
    return reason < codes.size() ? codes[reason] : 20;
}

std::string Agent::get_calculated_md5() const
{
    const std::lock_guard lock(_shared_mutex);
    return _md5_computed ? _calculated_md5 : std::string();
}

csw::base::shared_ptr<ozu::file_download_state_subject> Agent::get_state_notification_subject() const
{
    return _state_subject;
}

csw::base::shared_ptr<ozu::file_download_progress_data_interface> Agent::get_progress_data() const
{
    return _progress_data;
}

std::vector<std::uint32_t> Agent::get_source_symbols_per_block() const
{
    const std::lock_guard lock(_shared_mutex);
    return _source_symbols_per_block;
}

namespace {

std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> for_every_block(std::size_t blocks,
                                                                                 const std::vector<std::uint32_t>& row)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> table;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        for (std::uint32_t j = 0; j < row.size(); ++j)
            table.emplace(std::pair{b, j}, row[j]);
    }
    return table;
}

} // namespace

std::map<Agent::block_key, std::uint32_t> Agent::get_sub_symbol_sizes() const
{
    const std::lock_guard lock(_shared_mutex);
    return for_every_block(_sub_blocks_per_block.size(), _sub_symbol_sizes);
}

std::map<Agent::block_key, std::uint32_t> Agent::get_sub_symbol_offsets() const
{
    const std::lock_guard lock(_shared_mutex);
    return for_every_block(_sub_blocks_per_block.size(), _sub_symbol_offsets);
}

/// Any thread: the count is kept up to date on the loop.
std::uint32_t Agent::get_total_needed_symbols_to_be_collected_for_startOfDecoding() const
{
    OZU_TRACE(_logger, "get_total_needed_symbols_to_be_collected_for_startOfDecoding Invoked for element ",
              get_el_id());
    const std::int32_t type = _fec_type;
    const std::uint32_t needed = _needed_symbols;
    if (type == RAPTOR || type == RAPTOR_Q) {
        OZU_TRACE(_logger, "get_total_needed_symbols_to_be_collected_for_startOfDecoding _fec_type == RAPTOR || "
                           "_fec_type == RAPTOR_Q ");
        OZU_TRACE(_logger,
                  "get_total_needed_symbols_to_be_collected_for_startOfDecoding "
                  "my_total_needed_symbols_to_be_collected_for_startOfDecoding  ",
                  needed);
    } else if (type == COMPACT_NO_CODE) {
        OZU_TRACE(_logger,
                  "get_total_needed_symbols_to_be_collected_for_startOfDecoding _fec_type == COMPACT_NO_CODE ");
        OZU_TRACE(_logger,
                  "get_total_needed_symbols_to_be_collected_for_startOfDecoding "
                  "my_total_needed_symbols_to_be_collected_for_startOfDecoding ",
                  needed);
    }
    return needed;
}

/// With a code, what the decoder takes at most; without one, every source symbol of every block.
void Agent::count_needed_symbols()
{
    std::uint32_t needed = 0;
    if (_fec_type == RAPTOR || _fec_type == RAPTOR_Q)
        needed = _decoder->get_total_max_symbols();
    else if (_fec_type == COMPACT_NO_CODE)
        needed = std::accumulate(_source_symbols_per_block.begin(), _source_symbols_per_block.end(), 0U);
    _needed_symbols = needed;
}

// Publishing the state

bool Agent::is_logged_state(OperationalStateEnum state) const
{
    using S = OperationalStateEnum;
    return (state >= S::LOADING && state <= S::DECODE) || state == S::REPAIRABLE || state == S::REPAIRING;
}

void Agent::set_state(OperationalStateEnum state)
{
    _state = state;
    if (is_logged_state(state))
        csw::logging::log_events::get_instance()->log_event(
            common::fec_decoder_enter_event(_el_id, static_cast<std::uint32_t>(state)));
}

void Agent::log_state_exit() const
{
    if (is_logged_state(_state))
        csw::logging::log_events::get_instance()->log_event(
            common::fec_decoder_exit_event(_el_id, static_cast<std::uint32_t>(_state.load())));
}

void Agent::notify_state_change_to_Observers(OperationalStateEnum state)
{
    using S = OperationalStateEnum;
    OZU_TRACE(_logger, "notify_state_change_to_Observers Invoked with OperationalStateEnum ", state, " for element ",
              _el_id);
    auto published = ozu::file_download_state::in_progress;
    if (state == S::COMPLETED)
        published = ozu::file_download_state::complete;
    else if (state == S::FAILED || state == S::REPAIRABLE || state > S::REPAIRING)
        published = ozu::file_download_state::suspended;
    if (_state_subject) {
        OZU_TRACE(_logger, "notify_state_change_to_Observers  myFileDownloadState ", published);
        _state_subject->notify(published);
    }
    OZU_TRACE(_logger, "notify_state_change_to_Observers  Leaving");
}

void Agent::notify_state_change_to_Observers(ozu::file_download_state state)
{
    OZU_TRACE(_logger, "notify_state_change_to_Observers Invoked with aFileDownloadState ", state, " for element ",
              _el_id);
    if (_state_subject)
        _state_subject->notify(state);
    else
        OZU_TRACE(_logger, "notify_state_change_to_Observers theStateChangeNotificationSubject is nil");
    OZU_TRACE(_logger, "notify_state_change_to_Observers Leaving");
}

} // namespace fdc::fec

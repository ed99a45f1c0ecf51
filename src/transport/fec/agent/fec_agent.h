#pragma once

#include "foundation/common/csw/loop_timer.h"
#include "foundation/vkosal/md5.h"
#include "transport/fec/agent/fec_agentreceiver.h"
#include "transport/fec/interface/agent_interface.h"
#include "transport/fec/storage/file_access_manager_factory.h"
#include "transport/fec/storage/file_download_progress_data_impl.h"
#include "transport/fec/storage/task_inbox.h"
#include "transport/file_repair/interface/file_repair_response.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/memory_allocator_interface.h"
#include "transport/flute_client/interface/resource_manager_interface.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace fdc::fec {

struct refusal_texts;

/// Follows one delivery object through its FEC states, on the delivery client's loop. Commands, packets, the answers
/// of its file access manager and its own work slices all reach it as work of its `task_inbox`, so nothing is left to
/// run once its element has left the task manager or the agent has gone, even if a new agent takes the element.
///
/// File repair and the readers of the progress data call from their own threads. What they read is guarded by
/// `_shared_mutex`, a leaf lock, or is atomic.
class Agent final : public AgentInterface,
                    public std::enable_shared_from_this<Agent>,
                    private FileAccessManagerNotificationInterface,
                    private AgentProgressInterface,
                    private receiver_sink
{
public:
    /// `directory` holds the object's files; empty for an element with descriptors. `registered` is false when
    /// another agent has the element: then this one drops every command.
    Agent(const el_id& element, std::uint32_t mount_type, const std::string& directory,
          AgentNotificationInterface* owner, const agent_handles& handles, bool registered);
    ~Agent() override;

    // AgentInterface
    void activate() override;
    void start(std::uint32_t data_rate, std::uint32_t fraction) override;
    void pause(std::uint32_t value) override;
    void resume(std::uint32_t mode) override;
    void deactivate(std::uint32_t reason) override;
    void deactivate_entire_file(const ozu::FileRepairResponseMessage& response) override;
    void shutdown() override;
    void update_el_id(const el_id& element) override;
    void file_repair_request_intiated() override;
    void notify_state_change_to_Observers(OperationalStateEnum state) override;
    void notify_state_change_to_Observers(ozu::file_download_state state) override;
    OperationalStateEnum get_state() const override { return _state; }
    std::string get_state_name(OperationalStateEnum state) const override;
    activation_state get_activation_state() const override { return _activation_state; }
    std::uint32_t get_number_of_collected_symbols() const override { return _packets_collected; }
    std::uint32_t get_last_esi() const override { return _last_esi; }
    bool is_repair_attempted() const override { return _repair_entered; }
    std::uint32_t get_capture_error() const override { return error_code_of(_failure_reason); }
    std::string get_content_type() const override { return _content_type; }
    std::string get_content_encoding() const override { return _content_encoding; }
    std::string get_md5() const override { return _md5; }
    std::string get_calculated_md5() const override;
    const std::string& get_object_path() const override { return _final_file_path; }
    csw::base::shared_ptr<ozu::file_download_state_subject> get_state_notification_subject() const override;
    csw::base::shared_ptr<ozu::file_download_progress_data_interface> get_progress_data() const override;

    // AgentFileRepairInterface
    el_id get_el_id() const override;
    std::string get_content_location() const override { return _content_location; }
    std::string get_md5_base64() const override { return _md5_base64; }
    std::uint32_t get_mount_type() const override { return _mount_type; }
    std::int32_t get_fec_type() const override { return _fec_type; }
    std::uint32_t get_transfer_length() const override { return _transfer_length; }
    std::uint16_t get_encoding_symbol_length() const override { return _encoding_symbol_length; }
    std::uint32_t get_missing_percentage() const override { return _missing_percent; }
    ozu::missing_symbol_list get_missing_symbols() const override;
    std::vector<se::alternate_location> get_alternate_content_location_1() const override;
    std::vector<se::alternate_location> get_alternate_content_location_2() const override;
    std::vector<std::string> get_base_url_1() const override;
    std::vector<std::string> get_base_url_2() const override;
    std::string get_etag() const override;
    std::uint32_t get_repair_attribute() const override { return _repair_attribute; }
    void compute_missing_byte_ranges() override;
    std::map<std::uint32_t, ozu::MissingByteRangeInfo> get_missing_byte_range_info() const override;
    std::map<ozu::byte_range, std::uint32_t> get_byte_range_key_map() const override;
    std::vector<std::uint32_t> get_byte_range_keys() const override;
    bool add_missing_symbols(const std::vector<ozu::FileRepairSymbol>& symbols) override;
    bool add_missing_byte_range_symbols(const ozu::MissingByteRangeInfo& run) override;

    /// The capture error of a failure reason.
    static std::uint32_t error_code_of(std::uint32_t reason);

    /// Runs of consecutive ESIs of each block, the longest first; runs of equal length keep their order.
    static std::vector<std::pair<std::int32_t, std::vector<std::vector<std::int32_t>>>>
    group_missing_runs(const ozu::missing_symbol_list& missing);

    /// The FDP record of a repaired symbol, or of several consecutive ones.
    static ozu::datagram_buffer make_fdp_record(std::int32_t fec_type, std::uint64_t toi, std::uint16_t sbn,
                                                std::uint64_t esi, const char* data, std::uint64_t length);

    // For tests and the reception log.
    std::uint32_t get_flush_frequency() const { return _flush_frequency; }
    std::uint32_t get_extra() const { return _extra; }
    std::uint32_t get_decoded_block_count() const { return _decoded_blocks; }
    std::uint32_t get_failure_reason() const { return _failure_reason; }
    std::vector<std::uint32_t> get_source_symbols_per_block() const override;
    /// By (block, sub-block): a table as long as the object has sub-blocks in all, made for the asking.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> get_sub_symbol_sizes() const;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> get_sub_symbol_offsets() const;

private:
    using self = Agent;
    using block_key = std::pair<std::uint32_t, std::uint32_t>;

    /// The layout of the object's blocks, from an FDCP record or a symbol file.
    struct layout
    {
        std::int32_t fec_type = 0;
        std::uint32_t transfer_length = 0;
        std::uint16_t symbol_length = 0;
        std::uint8_t alignment = 0;
        std::uint32_t extra = 0;
        std::uint32_t blocks = 0;
        std::uint32_t sub_blocks = 0;       ///< N of every block
        std::uint32_t max_block_length = 0; ///< B, without a code only
    };

    // fec_agent.cpp: construction, accessors, posting
    /// Posts counted work. While it runs, the agent stays alive even if its owner lets go of it meanwhile. False, with
    /// nothing posted, once the agent has ended.
    template <class... Parameters, class... Arguments>
    bool post_runnable(const char* name, void (Agent::*member)(Parameters...), Arguments&&... arguments)
    {
        if (_ended)
            return false;
        return _tasks.post(name, &self::run_guarded<Parameters...>, member,
                           std::decay_t<Parameters>(std::forward<Arguments>(arguments))...);
    }

    template <class... Parameters>
    void run_guarded(void (Agent::*member)(Parameters...), std::decay_t<Parameters>... arguments)
    {
        const auto keep = weak_from_this().lock();
        (this->*member)(std::move(arguments)...);
    }
    void post_fdcp_message(const ozu::datagram_batch& packets, const offset_list& offsets) override;
    void post_fdp_message(const ozu::datagram_batch& packets, const offset_list& offsets, std::uint32_t start) override;
    void post_receiver_error() override;
    // The agent's own next steps.
    void post_loading_worker();
    void post_load();
    void post_resolving_worker(std::uint16_t block);
    void post_decoding_worker(std::uint16_t block);
    void post_decode_block_substate_worker(std::uint16_t block);
    void write_command_failure_response() override;
    void read_command_response(bool success) override;
    void cleanup_command_response() override;
    void famgr_pause_response(bool success) override;
    void famgr_resume_response(bool success) override;
    void toggle_mode_command_response(bool success) override;
    void result_write_response(bool success) override;
    void result_flush_response(bool success) override;
    std::uint32_t get_symbol_size() const override { return _encoding_symbol_length; }
    std::uint32_t get_total_needed_symbols_to_be_collected_for_startOfDecoding() const override;
    std::uint32_t get_successful_blocks() const override { return _decoded_blocks; }
    void read_fdt_texts();
    void create_progress_data();
    void create_state_notification_subject();
    std::string get_rod_file_path() const;
    void count_needed_symbols();
    void set_state(OperationalStateEnum state);
    void log_state_exit() const;
    bool is_logged_state(OperationalStateEnum state) const;

    // fec_agent_commands.cpp
    void activate_event();
    void start_event(std::uint32_t data_rate, std::uint32_t fraction);
    void pause_event(std::uint32_t value);
    bool collect_from_fdt();
    void resume_event(std::uint32_t mode);
    void deactivate_event(std::uint32_t reason);
    void deactivate_entire_file_event(const ozu::FileRepairResponseMessage& response);
    void receiver_error();
    void write_command_failure();
    void pause_response(bool success);
    void resume_response(bool success);
    void begin_repair();
    void drop_fetched_file(const ozu::FileRepairResponseMessage& response) const;
    /// Deletes the file fetched whole whose taking was queued and will not run now.
    void drop_untaken_fetched_file();
    void finish_deactivation();
    void check_pending_tasks() const;
    bool every_block_has_its_source_symbols() const;
    /// What a symbol file stored before holds for this object.
    enum class stored_file
    {
        this_object, ///< its symbols are taken up
        other,       ///< none, another object's, or unreadable and dropped: reception starts afresh
        kept         ///< not readable now, for a cause that can pass: kept, and looked at again
    };
    /// The one line of a symbol file kept so, at the look or at the load.
    static constexpr const char* kept_symbols_text = " ROD file cannot be read now (no descriptor or memory free): it "
                                                     "is kept, and looked at again before reception writes over it";
    stored_file look_at_stored_file() const;
    /// Deletes the element's symbol file that cannot be read, unless it is a lent descriptor.
    void drop_unreadable_symbol_file() const;
    /// Looks at the kept symbol file again; a file that reads now is taken up, one still unreadable stays kept.
    stored_file look_again_at_kept_symbols();
    void keep_looking_at_kept_symbols();
    void kept_symbols_timer_expired();
    void kept_symbols_timer_event();
    void retry_resume_later();
    void retry_resume();
    /// A symbol file that failed only for a cause that can pass is kept as the object ends, as of its last flush, with
    /// one line that tells why: `what` cannot be done now.
    void keeps_symbol_file_for_now(const char* what);

    // fec_agent_state_machine.cpp
    void request(OperationalStateEnum target, bool tell_owner = true, bool log_exit = true);
    void process_state_change();
    bool carry_out();
    void enter(OperationalStateEnum state);
    void post_reset_to_wfdcp();
    void post_reset_to_loading();
    void post_wfdcp_to_loading();
    void post_loading_to_wfdcp();
    void post_wfdcp_to_collecting();
    void post_loading_to_loaded();
    void post_loading_to_resolving();
    void post_loaded_to_repairable();
    void post_collecting_to_repairable();
    void post_collecting_to_resolving();
    void post_resolving_to_decoding();
    void post_decoding_to_resolving();
    void post_repairing_to_resolving();
    void post_repairing_to_completed();
    void post_collecting_to_failed(std::uint32_t reason);
    void post_repairable_to_failed(std::uint32_t reason);
    void pre_reset_to_wfdcp();
    void pre_reset_to_loading();
    void pre_collecting_to_resolving();
    void pre_repairing_to_resolving();
    void pre_decoding_to_resolving();
    void pre_loading_to_resolving();
    void pre_decoding_to_completed();
    void pre_repairing_to_completed();
    void move_to_failed();
    void pre_resolving_to_decoding();
    void pre_collecting_to_repairable();
    void pre_repairable_to_collecting();
    void pre_repairable_to_repairing();
    void end_in(OperationalStateEnum final_state);
    void drop_decoded_object();
    /// Whether the transition asked for is a completion that a deactivation turns into a failure, of which the owner
    /// is not told.
    bool completion_meets_deactivation() const
    {
        return _pending_state == OperationalStateEnum::COMPLETED && _deactivation_asked;
    }
    void toggle_mode_response(bool success);
    void cleanup_response();
    void schedule_resolve_timer();
    void cancel_resolve_timer();
    void resolve_timer_expired();
    void log_object_reception_event() const;
    void restart_md5();
    void give_back_grants(bool cpu, bool memory, bool bandwidth);
    void give_back_decode_memory();
    void give_back_everything();

    // fec_agent_configuration.cpp
    bool process_compact_no_code_fdcp(const ozu::datagram_buffer& packet, std::uint32_t offset);
    bool process_raptor_fdcp(const ozu::datagram_buffer& packet, std::uint32_t offset, bool raptor_q);
    bool load_agent_compact_no_code_fec_configuration(const FECConfiguration& configuration);
    bool load_agent_raptor_fec_configuration(const FECConfiguration& configuration, std::uint8_t encoding_id);
    bool configure(const layout& object, bool from_fdcp, const refusal_texts& texts);
    void calculate_flush_frequency();
    bool create_decoder(std::uint32_t failure_if_missing);
    source_block_list block_records() const;
    /// The first byte of block `b` within the object.
    std::uint64_t block_offset(std::uint32_t b) const;
    std::uint32_t memory_needed(const source_block_list& blocks) const;
    std::uint16_t fdp_header_size() const;

    // fec_agent_collect.cpp
    void process_fdcp(ozu::datagram_batch packets, offset_list offsets);
    bool process_fdcp_message(const ozu::datagram_buffer& packet, std::uint32_t offset);
    void start_rx_fdp();
    bool take_download_slot();
    void open_symbol_file();
    void stay_repairable();
    void pre_loaded_to_repairable();
    void process_fdp(ozu::datagram_batch packets, offset_list offsets, std::uint32_t start);
    void split_fdp_record(const ozu::datagram_buffer& packet, std::uint32_t offset, ozu::datagram_batch& packets,
                          offset_list& offsets);
    bool process_fdp_message(const ozu::datagram_buffer& packet, std::uint32_t offset, bool& rebuffer);
    void resolve_timer_event();
    std::chrono::milliseconds resolve_period() const;

    // fec_agent_decode.cpp
    void load_event();
    bool stops_for_deactivation();
    void resolving_state_worker(std::uint16_t block);
    void decoding_state_worker(std::uint16_t block);
    bool holds_decode_memory_for(const std::vector<std::uint32_t>& sizes) const;
    void fail_for_decode_memory(bool pool_dry);
    void read_response(bool success);
    void decode_block_substate_worker(std::uint16_t block);
    void write_sub_block_result();
    void write_response(bool success);
    void flush_response(bool success);
    void post_decoding_to_completed();
    void receive_afresh();
    /// In place of the one held before, which it releases.
    void make_receiver();
    void post_decoding_to_failed(std::uint32_t reason);
    void post_resolving_to_failed(std::uint32_t reason);
    void post_repairing_to_failed(std::uint32_t reason);
    void post_loading_to_failed(std::uint32_t reason);
    void post_wfdcp_to_failed(std::uint32_t reason);
    void fail_with_cleanup(std::uint32_t reason, bool has_grants);
    void delete_result_file();
    void record_time(csw::base::time_spec& stamp) const;

    // fec_agent_repair.cpp
    bool check_if_this_is_firstSymbol_received_via_fileRepair();
    void notify_symbols_received_via_file_repair();
    void report_first_repair_symbol();
    void copy_repair_information();

    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    el_id _el_id;
    const std::uint32_t _mount_type;
    const std::string _agent_path;
    std::string _final_file_path;
    AgentNotificationInterface* const _owner;
    const agent_handles _handles;
    bool _registered;
    std::atomic<bool> _ended{false}; ///< the element has left the task manager, and the agent takes no more work

    // What the owner asked, and where the object is.
    std::atomic<OperationalStateEnum> _state{OperationalStateEnum::RESET};
    std::atomic<activation_state> _activation_state{activation_state::CREATED};
    /// From the owner's call on, before its command runs: the owner may give back what the object is written into as
    /// soon as it has asked, so the decoding writes nothing more and the object no longer completes.
    std::atomic<bool> _deactivation_asked{false};
    /// The reason of the first deactivation asked for, which the object fails with; a failed repair is not one.
    std::atomic<std::uint32_t> _deactivation_reason{failure_reason::deactivated};
    OperationalStateEnum _pending_state = OperationalStateEnum::RESET;
    bool _waiting_for_state_change_response = false;
    std::atomic<std::uint32_t> _failure_reason{0};

    // From the FDT entry.
    std::string _content_type;
    std::string _content_encoding;
    std::string _content_location;
    std::string _md5;
    std::string _md5_base64;

    // The layout of the object. Written on the loop; the tables under `_shared_mutex`.
    std::atomic<std::int32_t> _fec_type{0};
    std::atomic<std::uint32_t> _transfer_length{0};
    std::atomic<std::uint16_t> _encoding_symbol_length{0};
    std::uint8_t _alignment = 0;
    std::uint32_t _extra = 0;
    std::uint32_t _num_source_blocks = 0;
    std::vector<std::uint32_t> _source_symbols_per_block;
    std::vector<std::uint32_t> _symbol_size_per_block;
    std::vector<std::uint32_t> _bytes_per_block;
    std::vector<std::uint32_t> _sub_blocks_per_block;
    // Every block has the same sub-blocks, so each table is kept once, by sub-block; empty once decoding has begun
    // afresh.
    std::vector<std::uint32_t> _sub_symbol_sizes;
    std::vector<std::uint32_t> _sub_symbol_offsets;

    // Collecting.
    csw::base::shared_ptr<AgentReceiver> _receiver;
    csw::base::shared_ptr<DecoderInterface> _decoder;
    static inline const FileAccessManagerFactory _file_access_manager_factory{};
    csw::base::shared_ptr<FileAccessManagerInterface> _file_access_manager;
    std::uint32_t _data_rate = 0;
    std::uint32_t _fraction = 0;
    std::uint64_t _memory_needed = 0;
    std::uint32_t _max_pending_bytes = 262144;
    std::uint32_t _flush_frequency = 0;
    std::atomic<std::uint32_t> _packets_collected{0};
    std::atomic<std::uint32_t> _needed_symbols{0}; ///< before decoding can start, as the decoder tells
    std::atomic<std::uint32_t> _last_esi{0};
    std::uint32_t _max_symbols_per_record = 0;
    bool _resolve_timer_pending = false;
    /// The kinds of record that are dropped for what their sender put in them, or for when they came; each kind is
    /// told a few times a second, as a flood of them must not become a flood of lines.
    enum dropped_record
    {
        not_started,
        response_pending,
        bad_record_size,
        bad_record_format,
        bad_block,
        bad_symbol_count,
        past_last_esi,
        bad_symbol_length,
        dropped_record_kinds
    };
    std::array<flute::line_budget, dropped_record_kinds> _dropped_record_lines;
    std::uint64_t _resolve_timer_id = 0; ///< counts the schedulings, so that a log tells them apart
    bool _quiet = false;

    // Admission.
    csw::base::shared_ptr<common::resource_description_interface> _cpu;
    csw::base::shared_ptr<common::resource_description_interface> _memory;
    csw::base::shared_ptr<common::resource_description_interface> _bandwidth;
    std::uint32_t _allocation_id = 0;

    // Decoding and the result.
    std::uint32_t _current_block = 0;
    std::uint32_t _current_sub_block = 0;
    common::pool_block _block_memory{nullptr, {}};
    std::uint32_t _block_memory_size = 0;
    common::pool_block _temporary_memory{nullptr, {}};
    std::uint32_t _temporary_memory_size = 0;
    std::atomic<std::uint32_t> _decoded_blocks{0};
    MD5_CTX _md5_context{};
    std::uint32_t _digested_bytes = 0;
    bool _md5_computed = false; ///< under `_shared_mutex`, with `_calculated_md5`
    std::string _calculated_md5;
    bool _symbols_from_before = false; ///< the object took up a stored symbol file
    bool _awaiting_slot = false;       ///< collecting, refused its download slot: it holds no grant and no symbol file
    /// Waiting for its parameters, with a stored symbol file that could not be read yet and that reception would write
    /// over; the FEC parameters that came meanwhile wait with it.
    bool _symbols_kept = false;
    /// In REPAIRABLE, its symbol file could not be read back for now as a resume took it on: the resume is tried
    /// again at the next tick of the timer that looks at kept files.
    bool _resume_waits = false;
    bool _resume_retried = false; ///< said once in the log
    /// Its reception or decoding could not write or read the symbol file for now: the object fails, and the file stays
    /// for a later start.
    bool _keeps_symbol_file = false;
    ozu::datagram_batch _held_fdcp;
    offset_list _held_fdcp_offsets;
    csw::base::time_spec _reception_start{};
    csw::base::time_spec _reception_end{};
    csw::base::time_spec _decoding_start{};
    csw::base::time_spec _decoding_end{};

    // Repair. The lists and maps under `_shared_mutex`.
    std::atomic<bool> _repair_entered{false};
    std::atomic<bool> _first_repair_symbol_seen{false};
    std::atomic<std::uint32_t> _missing_percent{0};
    std::atomic<std::uint32_t> _repair_attribute{0};
    ozu::missing_symbol_list _missing_symbols;
    std::vector<se::alternate_location> _alternate_location_1;
    std::vector<se::alternate_location> _alternate_location_2;
    std::vector<std::string> _base_url_1;
    std::vector<std::string> _base_url_2;
    std::string _etag;
    std::map<std::uint32_t, ozu::MissingByteRangeInfo> _missing_byte_range_info;
    std::map<ozu::byte_range, std::uint32_t> _byte_range_key_map;
    std::vector<std::uint32_t> _byte_range_keys;
    /// The file fetched whole that `deactivate_entire_file` queued, until its step takes or deletes it.
    std::string _fetched_file_queued;

    mutable std::mutex _shared_mutex;
    csw::base::shared_ptr<ozu::file_download_state_subject> _state_subject;
    csw::base::shared_ptr<file_download_progress_data_impl> _progress_data;

    csw::base::loop_timer _resolve_timer;
    csw::base::loop_timer _kept_symbols_timer;
    csw::base::inbox<Agent> _inbox; ///< only for the timers' expiries
    task_inbox<Agent> _tasks;       ///< last, so that it closes first
};

/// Step tables and decoder factories, as the agent factory sets them.
std::uint32_t resolve_step_per_mille(std::int32_t type);
std::uint32_t decode_step_per_mille(std::int32_t type);
const DecoderFactoryInterface* find_decoder_factory(std::int32_t type);

} // namespace fdc::fec

/// A line of an agent about its element: `OZU_AGENT_LOG(error, " decoder resolve failed")`.
#define OZU_AGENT_LOG(line_level, ...)                                                                                 \
    OZU_LOG(_logger, ::csw::logging::level::line_level, "el_id: ", _el_id, __VA_ARGS__)

/// The same for a dropped record of that kind, within its kind's budget: `OZU_DROPPED_RECORD_LOG(bad_block, ...)`.
#define OZU_DROPPED_RECORD_LOG(kind, ...)                                                                              \
    OZU_SOME_LOG(_dropped_record_lines[kind], _logger, error, "el_id: ", _el_id, __VA_ARGS__)

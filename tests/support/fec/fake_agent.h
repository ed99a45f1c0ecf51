#pragma once

#include "foundation/common/csw/concat.h"
#include "transport/fec/interface/agent_interface.h"
#include "transport/file_repair/interface/file_repair_response.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ozu::test {

/// An FEC agent that does nothing by itself. It notes each command as a line ("activate", "start 50000 200",
/// "pause 1", "resume 0", "deactivate 11", "deactivate_entire_file /x", "update_el_id 3", "shutdown"), answers what
/// the test sets, and reports to its owner when the test says so. Like a real one it holds its element in the task
/// manager from its creation until its deactivation is complete, it is shut down, or it is let go. It has no lock.
class fake_agent final : public fdc::fec::AgentInterface
{
public:
    using state = fdc::fec::OperationalStateEnum;

    fake_agent(const fdc::el_id& element, std::uint32_t mount_type, std::string directory,
               fdc::fec::AgentNotificationInterface* owner);
    ~fake_agent() override;

    // The test's side

    /// Asks the owner for the change, then makes it, as a real agent does.
    void move_to(state target);

    /// Leaves the task manager and reports `deactivate_complete`, which may let go of the agent.
    void complete_deactivation();

    /// The reports that answer commands.
    void report_activated() { _owner->agent_activated(_element); }
    void report_first_repaired_symbol() { _owner->first_symbol_received_via_unicast(_element); }

    /// The last command, or empty.
    std::string last_command() const { return commands.empty() ? std::string() : commands.back(); }
    bool is_in_task_manager() const;

    // What it was given and asked
    const std::uint32_t mount_type;
    const std::string directory;
    fdc::fec::AgentNotificationInterface* const owner_seen; ///< as given to the factory
    std::vector<std::string> commands;
    std::vector<ozu::file_download_state> published; ///< what the observers were told, FEC states turned into these
    std::vector<std::vector<ozu::FileRepairSymbol>> repaired_symbols;

    // What it answers
    state current = state::RESET;
    fdc::fec::activation_state activation = fdc::fec::activation_state::CREATED;
    std::uint32_t collected_symbols = 0;
    std::uint32_t last_esi = 0;
    bool repair_attempted = false;
    std::uint32_t capture_error = 0;
    std::string content_type = "text/plain";
    std::string content_encoding;
    std::string md5;
    std::string calculated_md5;
    std::string object_path; ///< the directory and the handle unless set
    std::string content_location = "http://example.com/file.bin";
    std::int32_t fec_type = 0;
    std::uint32_t transfer_length = 0;
    std::uint16_t encoding_symbol_length = 0;
    /// Its own, as a real agent's; a test may replace it.
    csw::base::shared_ptr<ozu::file_download_state_subject> subject =
        std::make_shared<ozu::file_download_state_subject>();
    csw::base::shared_ptr<ozu::file_download_progress_data_interface> progress;

    // Commands
    void activate() override;
    void start(std::uint32_t data_rate, std::uint32_t fraction) override;
    void pause(std::uint32_t value) override;
    void resume(std::uint32_t mode) override;
    void deactivate(std::uint32_t reason) override;
    void deactivate_entire_file(const ozu::FileRepairResponseMessage& response) override;

    // Immediate operations
    void shutdown() override;
    void update_el_id(const fdc::el_id& element) override;
    void file_repair_request_intiated() override {}
    void notify_state_change_to_Observers(state target) override;
    void notify_state_change_to_Observers(ozu::file_download_state target) override { published.push_back(target); }
    state get_state() const override { return current; }
    std::string get_state_name(state value) const override;
    fdc::fec::activation_state get_activation_state() const override { return activation; }
    std::uint32_t get_number_of_collected_symbols() const override { return collected_symbols; }
    std::uint32_t get_last_esi() const override { return last_esi; }
    bool is_repair_attempted() const override { return repair_attempted; }
    std::uint32_t get_capture_error() const override { return capture_error; }
    std::string get_content_type() const override { return content_type; }
    std::string get_content_encoding() const override { return content_encoding; }
    std::string get_md5() const override { return md5; }
    std::string get_calculated_md5() const override { return calculated_md5; }
    const std::string& get_object_path() const override { return object_path; }
    csw::base::shared_ptr<ozu::file_download_state_subject> get_state_notification_subject() const override
    {
        return subject;
    }
    csw::base::shared_ptr<ozu::file_download_progress_data_interface> get_progress_data() const override
    {
        return progress;
    }

    // As file repair sees it
    fdc::el_id get_el_id() const override { return _element; }
    std::string get_content_location() const override { return content_location; }
    std::string get_md5_base64() const override { return md5; }
    std::uint32_t get_mount_type() const override { return mount_type; }
    std::int32_t get_fec_type() const override { return fec_type; }
    std::uint32_t get_transfer_length() const override { return transfer_length; }
    std::uint16_t get_encoding_symbol_length() const override { return encoding_symbol_length; }
    std::uint32_t get_missing_percentage() const override { return 0; }
    ozu::missing_symbol_list get_missing_symbols() const override { return {}; }
    std::vector<fdc::se::alternate_location> get_alternate_content_location_1() const override { return {}; }
    std::vector<fdc::se::alternate_location> get_alternate_content_location_2() const override { return {}; }
    std::vector<std::string> get_base_url_1() const override { return {}; }
    std::vector<std::string> get_base_url_2() const override { return {}; }
    std::string get_etag() const override { return {}; }
    std::uint32_t get_repair_attribute() const override { return 0; }
    void compute_missing_byte_ranges() override {}
    std::map<std::uint32_t, ozu::MissingByteRangeInfo> get_missing_byte_range_info() const override { return {}; }
    std::map<ozu::byte_range, std::uint32_t> get_byte_range_key_map() const override { return {}; }
    std::vector<std::uint32_t> get_byte_range_keys() const override { return {}; }
    bool add_missing_symbols(const std::vector<ozu::FileRepairSymbol>& symbols) override;
    bool add_missing_byte_range_symbols(const ozu::MissingByteRangeInfo&) override { return true; }

private:
    void leave_task_manager();

    fdc::el_id _element;
    fdc::fec::AgentNotificationInterface* _owner;
    bool _in_task_manager = false;
};

/// Makes `fake_agent`s and keeps sight of them without owning them. Like the real factory it makes no second agent
/// for an element that has one in the task manager: it returns null then. It notes each setting as a line in
/// `settings` ("resolve 0 100", "decode 1 25", "write 8192", "read 16384").
class fake_agent_factory final : public fdc::fec::AgentFactoryInterface
{
public:
    void set_handles(fdc::fec::agent_handles given) override { handles = std::move(given); }
    void set_resolve_step_per_mille(std::int32_t type, std::uint32_t step) override
    {
        settings.push_back(csw::base::concat("resolve ", type, ' ', step));
    }
    void set_decode_step_per_mille(std::int32_t type, std::uint32_t step) override
    {
        settings.push_back(csw::base::concat("decode ", type, ' ', step));
    }
    void set_max_write_block(std::uint32_t bytes) override { settings.push_back(csw::base::concat("write ", bytes)); }
    void set_max_read_block(std::uint32_t bytes) override { settings.push_back(csw::base::concat("read ", bytes)); }

    csw::base::shared_ptr<fdc::fec::AgentInterface> create(const fdc::el_id& element, std::uint32_t mount_type,
                                                           const std::string& directory,
                                                           fdc::fec::AgentNotificationInterface* owner) override;

    /// The latest agent made for the handle, while somebody holds it; else null.
    std::shared_ptr<fake_agent> agent(std::uint32_t handle) const;

    /// How many agents were made, and how many of them are still held by somebody.
    std::size_t made() const { return _made.size(); }
    std::size_t alive() const;

    /// While set, `create` returns null.
    bool refuse = false;
    fdc::fec::agent_handles handles;
    std::vector<std::string> settings;

private:
    std::vector<std::weak_ptr<fake_agent>> _made;
};

} // namespace ozu::test

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "transport/file_repair/interface/file_repair_response.h"
#include "transport/flute_client/capture/fec_resource_manager.h"

#include <functional>

namespace fdc::ff {

/// The whole file that a repair fetched to a path, on its way to the delivery client's loop: deleted, with one line,
/// unless the answer that carries it has run there and taken it over.
class fetched_file_claim
{
public:
    explicit fetched_file_claim(std::string location) : _location(std::move(location)) {}
    fetched_file_claim(const fetched_file_claim&) = delete;
    fetched_file_claim& operator=(const fetched_file_claim&) = delete;

    ~fetched_file_claim()
    {
        if (_location.empty())
            return;
        const auto* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ff);
        OZU_INFO(logger, "The fetched file ", _location,
                 " is deleted with its repair answer, which the delivery client's loop dropped");
        if (csw::base::file::remove(_location) != 0)
            OZU_ERROR(logger, "The fetched file ", _location, " of a dropped repair answer is not deleted");
    }

    void take() { _location.clear(); }

private:
    std::string _location;
};

/// Carries the end of one repair from file repair's thread onto the delivery client's loop. It may outlive the
/// resource manager, whose answers it then drops.
class FileRepairCallbackImpl final : public ozu::FileRepairCallbackIntf
{
public:
    using error_post = std::function<void(const fec_resource_manager::repair_error_parameters&)>;
    using response_post =
        std::function<void(const ozu::FileRepairResponseMessage&, const std::shared_ptr<fetched_file_claim>&)>;

    FileRepairCallbackImpl(error_post post_repair_error, response_post post_repair_response)
        : _post_repair_error(std::move(post_repair_error)), _post_repair_response(std::move(post_repair_response))
    {}

    void fileRepairResponse(const ozu::FileRepairResponseMessage& response) override
    {
        if (!response.agent)
            return;
        if (!response.success) {
            _post_repair_error({response.agent->get_el_id(), response.agent});
        } else if (response.entireFileDownloaded) {
            _post_repair_response(response, std::make_shared<fetched_file_claim>(response.fileLocation));
        }
        // Otherwise the repaired symbols have reached the agent already, which goes on by itself.
    }

private:
    const error_post _post_repair_error;
    const response_post _post_repair_response;
};

void fec_resource_manager::set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair)
{
    _file_repair = std::move(file_repair);
}

void fec_resource_manager::start_repair(const el_id& element)
{
    agent_entry* const entry = find_active(element);
    if (!entry) {
        log_no_repair(element);
        return;
    }
    OZU_DEBUG(_logger, "state transition from Repairable to Repairing ");
    entry->agent->resume(fec::resume_mode::repair);
}

void fec_resource_manager::cancel_repair(const el_id& element)
{
    const agent_entry* const entry = find(element);
    if (!entry) {
        OZU_ERROR(_logger, "Cancel repair failed agent: ", element, " not found");
        return;
    }
    if (_file_repair)
        _file_repair->cancelFileRepair(entry->agent->get_content_location(), entry->agent->get_el_id()._handle);
}

void fec_resource_manager::request_file_repair(const el_id& element)
{
    const agent_entry* const entry = find_active(element);
    if (!entry) {
        log_no_repair(element);
        return;
    }
    if (!_file_repair) {
        OZU_ERROR(_logger, "el_id: ", element, " cannot be repaired: there is no file repair");
        handle_repair_error({element, entry->agent});
        return;
    }
    OZU_DEBUG(_logger, "Now starting repairing the file with call for FILE repair function");
    auto request = std::make_shared<ozu::FileRepairRequestMessage>();
    request->fec_agent = entry->agent;
    // The repair works with the layer's own duplicates, which it keeps open for as long as it needs them, and takes
    // none of its own: a file that waits for repair costs no more descriptors than its capture.
    // The numbers go with their keeper: a refresh may give the agent another pair before the repair takes them.
    if (entry->descriptors && entry->descriptors->duplicated()) {
        const el_id given = entry->agent->get_el_id();
        request->descriptors = entry->descriptors;
        request->temp_fd = given._temp_fd;
        request->final_fd = given._final_fd;
    }
    auto callback =
        std::make_shared<FileRepairCallbackImpl>(_inbox.callback(&fec_resource_manager::handle_repair_error),
                                                 _inbox.callback(&fec_resource_manager::handle_repair_response));
    _file_repair->requestFileRepair({std::move(request), std::move(callback)});
}

void fec_resource_manager::handle_repair_response(const ozu::FileRepairResponseMessage& response,
                                                  const std::shared_ptr<fetched_file_claim>& claim)
{
    claim->take();
    const el_id element = response.agent->get_el_id();
    agent_entry* const entry = find_active(element);
    if (!entry || entry->agent != response.agent) {
        log_no_repair(element, response.agent.get());
        drop_whole_file(response);
        return;
    }
    // The agent takes the file under that name: it is no longer an earlier agent's.
    if (entry->stale_whole_file == response.fileLocation)
        entry->stale_whole_file.clear();
    indicate_decoding_started(told(*entry, element));
    handle_whole_file(response);
}

void fec_resource_manager::log_no_repair(const el_id& element, const AgentFileRepairInterface* answered)
{
    // An agent that a cancel ended stays known until it has gone: what reaches it since is the cancel's doing. An
    // agent that ends for another cause while a new capture of the element waits for it was not cancelled, and an
    // answer for an agent that a new one has replaced is not the new one's.
    const agent_entry* const entry = find(element);
    if (!entry)
        OZU_ERROR(_logger, "Repairing failed because agent: ", element, " not found");
    else if (answered && entry->agent.get() != answered)
        OZU_INFO(_logger, "el_id: ", element, " has a new agent: the repair answer for its earlier one is dropped");
    else if (entry->cancelled)
        OZU_INFO(_logger, "el_id: ", element, " has been cancelled: its repair is dropped");
    else
        OZU_INFO(_logger, "el_id: ", element, " is ending while a new capture waits for it: its repair is dropped");
}

void fec_resource_manager::drop_whole_file(const ozu::FileRepairResponseMessage& response)
{
    // On descriptors the file is the application's own; a path is the repair's copy, which nobody takes now. While
    // a new agent of the element owns the name, which its own repair writes again, the file waits for that agent to
    // go.
    if (response.fileLocation.empty())
        return;
    agent_entry* const entry = find(response.agent->get_el_id());
    if (entry && entry->agent != response.agent) {
        entry->stale_whole_file = response.fileLocation;
        return;
    }
    if (csw::base::file::remove(response.fileLocation) != 0)
        OZU_ERROR(_logger, "The fetched file ", response.fileLocation, " of a capture that has gone is not deleted");
}

void fec_resource_manager::drop_stale_whole_file(agent_entry& entry)
{
    if (entry.stale_whole_file.empty())
        return;
    if (csw::base::file::remove(entry.stale_whole_file) != 0)
        OZU_ERROR(_logger, "The fetched file ", entry.stale_whole_file, " of a capture that has gone is not deleted");
    entry.stale_whole_file.clear();
}

void fec_resource_manager::handle_repair_error(const repair_error_parameters& failed)
{
    agent_entry* const entry = find_active(failed.element);
    if (!entry || entry->agent != failed.agent) {
        OZU_DEBUG(_logger, "el_id: ", failed.element, " not present");
        return;
    }
    entry->agent->deactivate(fec::failure_reason::repair_failed);
    entry->deactivating = true;
}

void fec_resource_manager::indicate_decoding_started(const el_id& element)
{
    OZU_DEBUG(_logger, "indicate decoding started to FD_GW");
    if (_receiver)
        _receiver->decodingStarted(element);
}

void fec_resource_manager::handle_whole_file(const ozu::FileRepairResponseMessage& response)
{
    const agent_entry* const entry = find_active(response.agent->get_el_id());
    if (!entry)
        return;
    OZU_DEBUG(_logger, "state transition from Repairing of deactivate_entire_file ");
    entry->agent->deactivate_entire_file(response);
}

void fec_resource_manager::first_symbol_received_via_unicast(const el_id& element)
{
    _inbox.post(&fec_resource_manager::handle_first_repaired_symbol, element);
}

void fec_resource_manager::handle_first_repaired_symbol(const el_id& element)
{
    OZU_TRACE(_logger, "fec_resource_manager::first_symbol_received_via_unicast() Invoked fpr element  ", element);
    if (!_registered)
        return;
    const agent_entry* const entry = find_active(element);
    if (!entry) {
        OZU_ERROR(_logger, "first_symbol_received_via_unicast() element not found ", element);
        return;
    }
    entry->agent->notify_state_change_to_Observers(ozu::file_download_state::in_progress);
    OZU_TRACE(_logger, "fec_resource_manager::first_symbol_received_via_unicast() Leaving ");
}

} // namespace fdc::ff

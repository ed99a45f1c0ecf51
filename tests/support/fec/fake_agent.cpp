/*
 * Commands such as `start` only append a line to `commands`; reports reach the owner when the test
 * calls `move_to` or `complete_deactivation`. The element's entry in the shared TaskManager links
 * agent and factory: the constructor adds it, `leave_task_manager` takes it out, and `create`
 * returns null while it is there. The factory holds weak pointers, so whoever keeps the result of
 * `create` decides how long an agent lives.
 */
#include "tests/support/fec/fake_agent.h"

#include "foundation/common/csw/concat.h"
#include "transport/flute_client/interface/task_manager.h"

namespace ozu::test {

using fdc::fec::TaskManager;

// `object_path` is built from the member `directory`, as `path` has been moved from by then, so
// `directory` must stay declared before it. Directory "/d" and handle 7 give "/d/7".
fake_agent::fake_agent(const fdc::el_id& element, std::uint32_t mount, std::string path,
                       fdc::fec::AgentNotificationInterface* owner)
    : mount_type(mount),
      directory(std::move(path)),
      owner_seen(owner),
      object_path(directory + "/" + std::to_string(element._handle)),
      _element(element),
      _owner(owner)
{
    _in_task_manager = TaskManager::instance().add_element(_element);
}

fake_agent::~fake_agent()
{
    leave_task_manager();
}

void fake_agent::move_to(state target)
{
    // The owner is told first, so `get_state` still answers the old state during the call. The
    // agent has to outlive the call, since `current` is written after it.
    _owner->state_change_request(_element, current, target);
    current = target;
}

void fake_agent::complete_deactivation()
{
    // The entry goes before the report, so that the owner can have a new agent created for the
    // same element from within the callback.
    leave_task_manager();
    _owner->deactivate_complete(_element);
}

bool fake_agent::is_in_task_manager() const
{
    return _in_task_manager && TaskManager::instance().has_element(_element);
}

void fake_agent::leave_task_manager()
{
    // The flag lets one removal through at most; a second, say from the destructor, could take out
    // the entry of a newer agent for the same element.
    if (_in_task_manager) {
        TaskManager::instance().remove_element(_element);
        _in_task_manager = false;
    }
}

void fake_agent::activate()
{
    commands.emplace_back("activate");
}

void fake_agent::start(std::uint32_t data_rate, std::uint32_t fraction)
{
    commands.push_back(csw::base::concat("start ", data_rate, " ", fraction));
}

void fake_agent::pause(std::uint32_t value)
{
    commands.push_back(csw::base::concat("pause ", value));
}

void fake_agent::resume(std::uint32_t mode)
{
    commands.push_back(csw::base::concat("resume ", mode));
}

void fake_agent::deactivate(std::uint32_t reason)
{
    commands.push_back(csw::base::concat("deactivate ", reason));
}

void fake_agent::deactivate_entire_file(const ozu::FileRepairResponseMessage& response)
{
    commands.push_back("deactivate_entire_file " + response.fileLocation);
}

void fake_agent::shutdown()
{
    commands.emplace_back("shutdown");
    leave_task_manager();
}

void fake_agent::update_el_id(const fdc::el_id& element)
{
    _element = element;
    commands.push_back(csw::base::concat("update_el_id ", element.first_toi()));
}

void fake_agent::notify_state_change_to_Observers(state target)
{
    switch (target) {
    case state::COMPLETED:
        published.push_back(ozu::file_download_state::complete);
        break;
    case state::FAILED:
    case state::REPAIRABLE:
    case state::UNKNOWN:
        published.push_back(ozu::file_download_state::suspended);
        break;
    default:
        published.push_back(ozu::file_download_state::in_progress);
    }
}

std::string fake_agent::get_state_name(state value) const
{
    static const char* const names[] = {"RESET",  "LOADING",   "LOADED", "WAITING_FOR_FDCP", "COLLECT",   "RESOLVE",
                                        "DECODE", "COMPLETED", "FAILED", "REPAIRABLE",       "REPAIRING", "UNKNOWN"};
    // The names follow the enum's values, so 4 gives "COLLECT". A negative value becomes a large
    // index, so one comparison covers both ends.
    const auto index = static_cast<std::uint32_t>(value);
    return index < std::size(names) ? names[index] : "INCORRECT_STATE";
}

bool fake_agent::add_missing_symbols(const std::vector<ozu::FileRepairSymbol>& symbols)
{
    repaired_symbols.push_back(symbols);
    return true;
}

csw::base::shared_ptr<fdc::fec::AgentInterface> fake_agent_factory::create(const fdc::el_id& element,
                                                                           std::uint32_t mount_type,
                                                                           const std::string& directory,
                                                                           fdc::fec::AgentNotificationInterface* owner)
{
    if (refuse || TaskManager::instance().has_element(element))
        return nullptr;
    auto made = std::make_shared<fake_agent>(element, mount_type, directory, owner);
    _made.push_back(made);
    return made;
}

std::shared_ptr<fake_agent> fake_agent_factory::agent(std::uint32_t handle) const
{
    // Goes from newest to oldest and skips agents already destroyed. The handle compared is the
    // current one, after any `update_el_id`.
    for (auto made = _made.rbegin(); made != _made.rend(); ++made) {
        if (auto agent = made->lock(); agent && agent->get_el_id()._handle == handle)
            return agent;
    }
    return nullptr;
}

std::size_t fake_agent_factory::alive() const
{
    std::size_t count = 0;
    for (const auto& made : _made)
        count += made.expired() ? 0 : 1;
    return count;
}

} // namespace ozu::test

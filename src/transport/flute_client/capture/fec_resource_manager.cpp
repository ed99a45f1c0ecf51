/*
 * Owns the FEC agents, one entry per element handle, and translates commands into agent calls and
 * agent state changes into notifications. Deactivation finishes later, in deactivate_complete(),
 * so a capture that arrives for the same handle meanwhile waits in the entry's successor, with its
 * window and visitors, and starts once the old agent has gone. Agents that clear() detaches wait
 * for the same call in _retiring. Symbol files on storages that went are tracked in two maps:
 * _stranded for a download that lost its storage, _left_away for stale files of one that resumed
 * elsewhere.
 */
#include "transport/flute_client/capture/fec_resource_manager.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/interface/task_manager.h"

#include <utility>
#include <vector>

namespace fdc::ff {

using fec::OperationalStateEnum;

namespace {

std::uint32_t number(OperationalStateEnum state)
{
    return static_cast<std::uint32_t>(state);
}

/// -1 for no number lent, or for one that cannot be duplicated, which `error` then tells.
std::int32_t duplicate(std::int32_t fd, std::uint32_t& error)
{
    // 0 counts as nothing lent, like a negative number, and leaves error untouched.
    if (fd <= 0)
        return -1;
    const std::int32_t made = csw::base::file::duplicate_fd(fd);
    // Keeps the first failure: if both descriptors of a pair fail, the error of the temporary one
    // is the one reported.
    if (made < 0 && error == 0)
        error = csw::base::file::get_last_error();
    return made;
}

/// The layer's own descriptors of an element on an application's descriptors, or null for any other element.
csw::base::shared_ptr<lent_pair> lend(const el_id& element)
{
    if (element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR)
        return nullptr;
    return std::make_shared<lent_pair>(element);
}

// Absent is kept apart from failed because a file may be missing just because its storage is not
// mounted. Callers then check on_storage_away() and try again later, whereas a failure is logged
// and given up.
enum class removal
{
    deleted,
    absent,
    failed
};

removal remove_symbols(const std::string& symbols)
{
    if (csw::base::file::remove(symbols) == 0)
        return removal::deleted;
    // The error is read straight after the failed remove, before another call can replace it.
    // Anything but a missing file counts as failed.
    return csw::base::file::get_last_error() == VKOSAL_ENOENT ? removal::absent : removal::failed;
}

/// Whether `path` lies on an external storage that is not mounted now.
bool on_storage_away(const std::string& path)
{
    // Stays empty when the path belongs to an external storage but no mounted one matches it,
    // which is what the test below relies on.
    std::string mount;
    return csw::base::file::get_mount_type(path, mount) == csw::base::file::MOUNT_EXTERNAL && mount.empty();
}

} // namespace

// Both duplicates write to _error while the members are initialised, so _error has to be declared
// ahead of _temp and _final. The lent numbers are kept beside the duplicates to translate in both
// directions.
lent_pair::lent_pair(const el_id& element)
    : _lent_temp(element._temp_fd),
      _lent_final(element._final_fd),
      _temp(duplicate(element._temp_fd, _error)),
      _final(duplicate(element._final_fd, _error))
{}

// Closes the duplicates alone; the lent numbers still belong to the application. Whoever shares
// the pair keeps the duplicates open, so the entry must hold it for as long as its agent may
// write.
lent_pair::~lent_pair()
{
    for (const std::int32_t fd : {_temp, _final})
        if (fd >= 0)
            csw::base::file::close_fd(fd);
}

// Lent numbers to duplicates, for what goes to the agent. With 40 and 41 lent and duplicated as 57
// and 58, an element with 40 and 41 comes out with 57 and 58. A number that is not the lent one,
// or has no duplicate, passes unchanged.
el_id lent_pair::given(el_id element) const
{
    if (element._temp_fd == _lent_temp && _temp >= 0)
        element._temp_fd = _temp;
    if (element._final_fd == _lent_final && _final >= 0)
        element._final_fd = _final;
    return element;
}

// The reverse of given(), for what goes to the receiver: 57 and 58 become 40 and 41 again. The
// application knows just the numbers it lent.
el_id lent_pair::told(el_id element) const
{
    if (element._temp_fd == _temp && _temp >= 0)
        element._temp_fd = _lent_temp;
    if (element._final_fd == _final && _final >= 0)
        element._final_fd = _lent_final;
    return element;
}

bool lent_pair::lends(const el_id& element) const
{
    return element._temp_fd == _lent_temp && element._final_fd == _lent_final;
}

fec_resource_manager::fec_resource_manager(ff_handles handles)
    : _handles(std::move(handles)), _inbox(this, _handles.loop)
{}

fec_resource_manager::~fec_resource_manager()
{
    // shutdown() closes the inbox as well, so close() runs twice on this path and has to allow it.
    _inbox.close();
    shutdown();
}

// The two members are tested for different things: _registered decides whether commands and agent
// reports are acted on, _receiver whether there is somebody to notify.
void fec_resource_manager::register_notification(notification_interface* receiver)
{
    _receiver = receiver;
    _registered = true;
}

void fec_resource_manager::clear()
{
    // Taken out before the loop, so that a state change an agent reports while it is being
    // deactivated finds nobody registered and is dropped. The local copy is used just to give back
    // the object names.
    notification_interface* const receiver = std::exchange(_receiver, nullptr);
    _registered = false;
    for (auto& [handle, entry] : _agents) {
        // The name it took goes with the receiver, which would not hear of its end.
        if (receiver && !entry.object_path.empty())
            receiver->leaves_object_at(entry.element, entry.object_path);
        // Its repair ends with it, and lets go of the agent.
        if (_file_repair)
            _file_repair->cancelFileRepair(entry.agent->get_content_location(), entry.agent->get_el_id()._handle);
        entry.agent->deactivate(fec::failure_reason::internal);
        entry.deactivating = true;
        // A capture waiting behind this agent ends with the registration, and its duplicated
        // descriptors are released.
        entry.successor.reset();
        // The entry outlives _agents because the agent is still finishing. It keeps the agent and
        // its descriptors alive until deactivate_complete() finds it here, or until hold() moves
        // it back for a new capture of the same handle.
        _retiring.insert_or_assign(handle, std::move(entry));
    }
    _agents.clear();
}

void fec_resource_manager::shutdown()
{
    _inbox.close();
    _receiver = nullptr;
    _registered = false;
    // Retiring agents are included: with the inbox closed, no deactivate_complete() will arrive to
    // remove them.
    for (auto* const agents : {&_agents, &_retiring}) {
        for (auto& [handle, entry] : *agents) {
            drop_stale_whole_file(entry); // nobody takes it at the next start
            entry.agent->shutdown();
            fec::TaskManager::instance().remove_element(entry.element); // its queued work never runs now
        }
        agents->clear();
    }
}

fec_resource_manager::agent_entry* fec_resource_manager::find(std::uint32_t handle)
{
    const auto found = _agents.find(handle);
    return found == _agents.end() ? nullptr : &found->second;
}

fec_resource_manager::agent_entry* fec_resource_manager::find(const el_id& element)
{
    return find(element._handle);
}

// Finds the agent just while it still stands for the element's current capture. An entry that was
// cancelled, or that has a capture waiting behind it, does not count. One that is deactivating
// because its storage went still does, so its last state changes are published.
fec_resource_manager::agent_entry* fec_resource_manager::find_active(const el_id& element)
{
    agent_entry* const entry = find(element);
    return entry && !entry->cancelled && !entry->successor ? entry : nullptr;
}

// False means that the capture has failed and the receiver was told. In every other case the
// caller goes on to start the broadcast window, also when the capture has to wait.
bool fec_resource_manager::activate(const el_id& element, std::uint32_t mount)
{
    if (!_registered)
        return true; // the window's start says so
    OZU_EVENT(_logger, " agent activate el_id: ", element, " mount pnt type : ", element._mount_point_type,
              " mount point name : ", element._mount_point);
    OZU_DEBUG(_logger, "temp Fd: ", element._temp_fd, "Final FD: ", element._final_fd);
    return hold(element, mount) || create_agent(element, mount);
}

bool fec_resource_manager::hold(const el_id& element, std::uint32_t mount)
{
    if (const auto retiring = _retiring.find(element._handle); retiring != _retiring.end()) {
        // Brings back an agent that clear() had detached. It is still marked as deactivating, so
        // the new capture waits behind it below instead of running a second agent on the same
        // symbol file.
        _agents.insert_or_assign(element._handle, std::move(retiring->second));
        _retiring.erase(retiring);
    }
    agent_entry* const entry = find(element);
    if (!entry)
        return false;
    if (entry->deactivating) {
        OZU_EVENT(_logger, "el_id: ", element, " waits for its earlier agent to deactivate");
        // The descriptors are duplicated now and not when the agent is created, since the
        // application may have closed its own by then. A second capture during the wait replaces
        // the first, together with its window and visitors.
        entry->successor = held_capture{element, mount, std::nullopt, lend(element), {}};
    } else {
        // The handle has a working agent already. It is kept as it is, and the window start that
        // follows goes to it.
        OZU_EVENT(_logger, "agent activated el_id: ", element, " size of agent map is: ", _agents.size());
    }
    return true;
}

el_id fec_resource_manager::told(const agent_entry& entry, const el_id& element)
{
    return entry.descriptors ? entry.descriptors->told(element) : element;
}

// An empty string and no value differ: empty means that the element writes through descriptors and
// needs no directory, no value means that its mount point is unknown, and then no agent can be
// created.
std::optional<std::string> fec_resource_manager::directory_for(const el_id& element) const
{
    if (element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR)
        return std::string();
    const auto found = _handles.mounts.find({element._mount_point_type, element._mount_point});
    if (found == _handles.mounts.end())
        return std::nullopt;
    return found->second;
}

bool fec_resource_manager::create_agent(const el_id& element, std::uint32_t mount,
                                        csw::base::shared_ptr<lent_pair> descriptors)
{
    // A capture that waited brings the pair it duplicated on arrival. For a direct one the
    // duplicates are made here.
    if (!descriptors)
        descriptors = lend(element);
    const std::optional<std::string> directory = directory_for(element);
    if (!directory) {
        OZU_EVENT(_logger, "agent activate el_id: ", element, " did not find mount pnt: ", element._mount_point);
    }
    // The lent numbers themselves may be another file's by the time the agent writes: the pool lets go of them at a
    // stop, before the cancel reaches this loop.
    const bool refused = descriptors && descriptors->refused() != 0;
    csw::base::shared_ptr<fec::AgentInterface> agent;
    if (directory && !refused && _handles.agent_factory)
        agent = _handles.agent_factory->create(descriptors ? descriptors->given(element) : element, mount, *directory,
                                               this);
    // One exit for an unknown mount point, descriptors that could not be duplicated, and a factory
    // that is missing or returns nothing. Nothing has been stored for the handle by then, so there
    // is nothing to undo.
    if (!agent) {
        if (refused)
            OZU_ERROR(_logger, "el_id: ", element, " lends descriptors ", element._temp_fd, " and ", element._final_fd,
                      " that cannot be duplicated (error ", descriptors->refused(),
                      "): the capture fails rather than write through numbers that may become another file's");
        else
            OZU_ERROR(_logger, "el_id: ", element, " has no agent, so its capture fails");
        if (_receiver) {
            // The receiver may end what `element` refers to.
            // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
            const el_id failed = element;
            _receiver->error(error_code::capture_failed, failed, false);
        }
        return false;
    }
    // Forgets the stranded file just when the new agent uses the same path. If the download lost
    // an external storage and resumes on the internal one, the paths differ and the record stays,
    // so that the old file can be deleted once the storage is back.
    if (const auto stranded = _stranded.find(element._handle);
        stranded != _stranded.end() && stranded->second.symbols == utils::symbol_file_path(element, *directory))
        _stranded.erase(stranded); // its symbols are this agent's again
    // Stale, also where this agent works: it must not load them.
    drop_symbols_left_away(element._handle, {});
    drop_symbols_left_elsewhere(element, *directory);
    _agents.insert_or_assign(
        element._handle,
        agent_entry{element, agent, false, false, std::nullopt, false, std::move(descriptors), {}, false, {}});
    // An element on descriptors takes no name, so its object_path stays empty, and that is also
    // how clear() and deactivate_complete() know that there is no name to give back.
    if (_receiver && element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR) {
        // A repair's whole file moves the object elsewhere later: the name taken is this one.
        _agents.at(element._handle).object_path = agent->get_object_path();
        _receiver->writes_object_at(element, agent->get_object_path());
    }
    // Comes after the entry is stored and the name announced, because the agent's reports are
    // looked up in _agents: a state change without an entry would be dropped.
    agent->activate();
    OZU_EVENT(_logger, "agent activated el_id: ", element, " size of agent map is: ", _agents.size());
    return true;
}

void fec_resource_manager::broadcast_window_start(const el_id& element, std::uint32_t data_rate, std::uint16_t fraction)
{
    if (!_registered) {
        OZU_ERROR(_logger, "invalid registration!");
        return;
    }
    agent_entry* const entry = find(element);
    if (!entry) {
        OZU_ERROR(_logger, "start failed because agent: ", element, " not found");
        OZU_ERROR(_logger, "size of agent map is: ", _agents.size());
        return;
    }
    if (entry->successor) {
        // Kept until the earlier agent has gone; start_successor() then replays it. A later start
        // during the wait overwrites it.
        entry->successor->window.emplace(data_rate, fraction);
        return;
    }
    entry->agent->start(data_rate, fraction);
    OZU_EVENT(_logger, "broadcast window start el_id: ", element, " ipport: ", element._channel,
              " fraction:", fraction);
}

void fec_resource_manager::broadcast_window_end(const el_id& element, std::uint32_t pause)
{
    agent_entry* const entry = _registered && pause != 0 ? find_active(element) : nullptr;
    if (!entry)
        return;
    // Cleared before the pause. Otherwise an agent that had just loaded its stored symbols and
    // turns REPAIRABLE because of this pause would be sent back to reception by
    // state_change_request(), although the broadcast is over.
    entry->loaded = false;
    entry->agent->pause(pause);
    OZU_EVENT(_logger, "End of broadcast window for el_id: ", element);
}

void fec_resource_manager::deactivate(const el_id& element, std::uint32_t code)
{
    OZU_SCOPE_TRACE(_logger, "deactivate");
    if (!_registered)
        return;
    agent_entry* const entry = find(element);
    if (!entry) {
        // The element's last capture has gone after its agent: nothing resumes what it left on a storage that went.
        if (code == fec::failure_reason::deactivated && _retiring.count(element._handle) == 0)
            drop_stranded_symbols(element._handle);
        return;
    }
    // The cancel is meant for the waiting capture, not for the agent ahead of it, which is
    // deactivating already. Dropping the successor is enough, and no agent is started when the
    // earlier one completes.
    if (entry->successor) {
        OZU_EVENT(_logger, "el_id: ", element, " cancelled while its earlier agent deactivates");
        entry->successor.reset();
        return;
    }
    entry->agent->deactivate(code);
    entry->deactivating = true;
    // Both flags stay set once set, whatever codes follow. After storage_unmounted and then
    // deactivated, the entry is storage_lost and cancelled at once: its symbol file is still
    // recorded as stranded, but its state changes are no longer published.
    entry->storage_lost = entry->storage_lost || code == fec::failure_reason::storage_unmounted;
    entry->cancelled = entry->cancelled || code == fec::failure_reason::deactivated;
    OZU_EVENT(_logger, "agent deactivated el_id: ", element);
}

bool fec_resource_manager::check_deactivate(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "check_deactivate");
    agent_entry* const entry = _registered ? find_active(element) : nullptr;
    if (!entry)
        return true;
    // While the object is being resolved or decoded, or once it is complete, the answer is no,
    // since a cancel would throw away a finished or nearly finished download.
    const OperationalStateEnum state = entry->agent->get_state();
    if (state == OperationalStateEnum::RESOLVE || state == OperationalStateEnum::DECODE ||
        state == OperationalStateEnum::COMPLETED) {
        OZU_EVENT(_logger, "el_id: ", element, " is currently in RESOLVING, DECODING, COMPLETED state");
        return false;
    }
    OZU_EVENT(_logger, "el_id: ", element, " is NOT in RESOLVING, DECODING, COMPLETED state: ", number(state));
    if (state == OperationalStateEnum::COLLECT) {
        OZU_EVENT(_logger, "el_id: ", element, " collected packets: ", entry->agent->get_number_of_collected_symbols());
    }
    return true;
}

void fec_resource_manager::drop_expired_symbols(const el_id& element)
{
    // Done even when the element has an agent: create_agent() forgets a stranded file that its
    // agent works on, so one still recorded lies elsewhere and is stale. The file in the element's
    // own directory, handled below, is left alone while an agent, live or retiring, may be using
    // it.
    drop_stranded_symbols(element._handle);
    if (find(element) || _retiring.count(element._handle) != 0)
        return;
    const std::optional<std::string> directory = directory_for(element);
    // An empty directory means descriptors, for which there is no symbol file path to build.
    if (!directory || directory->empty())
        return;
    const std::string symbols = utils::symbol_file_path(element, *directory);
    switch (remove_symbols(symbols)) {
    case removal::deleted:
        OZU_EVENT(_logger, "el_id: ", element, " expired uncaptured: its symbol file is deleted");
        return;
    case removal::failed:
        OZU_ERROR(_logger, "el_id: ", element, " expired, and its symbol file ", symbols, " is not deleted");
        return;
    case removal::absent:
        return;
    }
}

// Looks for the element's symbol file in the directory of each known mount except its own. Were an
// old file left there, a later resume on that mount could load outdated symbols.
void fec_resource_manager::drop_symbols_left_elsewhere(const el_id& element, const std::string& own)
{
    const auto stranded = _stranded.find(element._handle);
    for (const auto& [mount, directory] : _handles.mounts) {
        if (directory == own)
            continue;
        const std::string symbols = utils::symbol_file_path(element, directory);
        if (stranded != _stranded.end() && stranded->second.symbols == symbols)
            continue; // left on a storage that went, and dropped as such
        switch (remove_symbols(symbols)) {
        case removal::deleted:
            OZU_EVENT(_logger, "el_id: ", element, " resumes on another storage: the symbol file ", symbols,
                      " that an earlier download left is deleted");
            break;
        case removal::failed:
            OZU_ERROR(_logger, "el_id: ", element, " resumes on another storage, and the symbol file ", symbols,
                      " that an earlier download left is not deleted");
            break;
        case removal::absent:
            // Missing may just mean out of reach. The path is noted so that update_mount_points()
            // can delete the file when the storage returns.
            if (on_storage_away(symbols))
                remember_left_away(element._handle, symbols);
            break;
        }
    }
}

void fec_resource_manager::remember_left_away(std::uint32_t handle, const std::string& symbols)
{
    // A handle can have several paths, one for each storage it left. The scan keeps a path from
    // being noted again each time the download resumes while that storage is still away.
    const auto [first, last] = _left_away.equal_range(handle);
    for (auto known = first; known != last; ++known)
        if (known->second == symbols)
            return;
    OZU_EVENT(_logger, "handle: ", handle, " the symbol file ", symbols,
              " that an earlier download left is deleted once its storage is back");
    _left_away.emplace(handle, symbols);
}

void fec_resource_manager::drop_symbols_left_away(std::uint32_t handle, const std::string& own)
{
    const auto [first, last] = _left_away.equal_range(handle);
    for (auto left = first; left != last;) {
        const std::string& symbols = left->second;
        // Nothing can be deleted yet, so the record is kept for a later call.
        if (on_storage_away(symbols)) {
            ++left;
            continue;
        }
        // The live agent's own file is treated as absent: the record is dropped but the file
        // stays. create_agent() passes an empty path instead, so there even a file in the new
        // agent's directory goes before the agent can load it.
        switch (symbols == own ? removal::absent : remove_symbols(symbols)) {
        case removal::deleted:
            OZU_EVENT(_logger, "handle: ", handle, " the symbol file ", symbols,
                      " that an earlier download left on a storage that was away is deleted");
            break;
        case removal::failed:
            OZU_ERROR(_logger, "The symbol file ", symbols, " that an earlier download left is not deleted");
            break;
        case removal::absent:
            break;
        }
        // Also reached after a failed delete, so that file is not tried again. The reference
        // symbols points into the erased record and must not be used past this line.
        left = _left_away.erase(left);
    }
}

void fec_resource_manager::accept(
    const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor, std::uint32_t handle)
{
    OZU_TRACE(_logger, "fec_resource_manager::accept() Invoked ");
    agent_entry* const entry = find(handle);
    if (!visitor) {
        OZU_ERROR(_logger, "fec_resource_manager::accept() aFileDownloadProgressMonitorInterface is nil");
    } else if (!entry) {
        OZU_ERROR(_logger, "fec_resource_manager::accept() el_id not found in fec_agent list");
    } else if (entry->successor) {
        OZU_DEBUG(_logger, "el_id: ", entry->element, " shows its progress once its earlier agent has gone");
        // There is no agent to show yet. start_successor() hands the visitor over if it still
        // exists by then.
        entry->successor->visitors.push_back(visitor);
    } else {
        // A copy of the pointer, so the agent survives both visits even if the visitor's code
        // leads to the removal of the entry.
        const csw::base::shared_ptr<fec::AgentInterface> agent = entry->agent;
        visitor->visit(agent->get_progress_data());
        visitor->visit(agent->get_state_notification_subject());
    }
    OZU_TRACE(_logger, "fec_resource_manager::accept() Leaving ");
}

bool fec_resource_manager::refresh_registered_element(const el_id& element)
{
    agent_entry* const entry = find(element);
    if (!entry)
        return false;
    OZU_DEBUG(_logger, "element id registered", element);
    if (entry->successor) {
        // Just the waiting capture takes the new data; the earlier agent is on its way out and is
        // not resumed.
        entry->successor->element = announced(entry->successor->element, element);
        return true;
    }
    const csw::base::shared_ptr<fec::AgentInterface> agent = entry->agent;
    // The entry keeps the element with the lent numbers, but the agent was created with the
    // duplicates. They are put back in before the update, or the agent would switch to numbers
    // that may belong to another file.
    const el_id given = entry->descriptors ? entry->descriptors->given(entry->element) : entry->element;
    agent->update_el_id(announced(given, element));
    agent->resume(fec::resume_mode::reception);
    return true;
}

// Takes the four fields that a new FDT announcement may change and leaves the rest of kept as it
// was, mount point and descriptors included. A kept descriptor of 57 stays 57 even if the notice
// says 40.
el_id fec_resource_manager::announced(el_id kept, const el_id& notice)
{
    kept.toi_list = notice.toi_list;
    kept.cache_directive = notice.cache_directive;
    kept._arrival_time = notice._arrival_time;
    kept._expiry_time = notice._expiry_time;
    return kept;
}

void fec_resource_manager::update_mount_points()
{
    OZU_EVENT(_logger, "Update mount point received");
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    OZU_EVENT(_logger, "Update mount point received", mounts.size());
    const std::string scratch = ozu::OzuParamsManager::getInstance()->getScratchSpacePath();
    for (const auto& [name, root] : mounts) {
        std::string path = csw::base::file::map_path(scratch, csw::base::file::MOUNT_EXTERNAL, name);
        if (path.empty() || path.back() != '/')
            path += '/';
        // Known mounts are added or overwritten but not removed here, so the directory of a
        // storage that went stays listed, and drop_symbols_left_elsewhere() can still note the
        // files on it. The mount is recorded even if its directory cannot be created.
        _handles.mounts.insert_or_assign({csw::base::file::MOUNT_EXTERNAL, name}, path);
        if (!csw::base::file::create_directory(path)) {
            OZU_ERROR(_logger, "Failed to to create scratch space ", path, " continuing ...");
        } else {
            OZU_DEBUG(_logger, "able to create directory ", path);
        }
        OZU_EVENT(_logger, " mount point name ", name, " mount point path : ", path);
    }
    // A storage that is back holds the symbols of downloads that have since moved elsewhere, and of those let go of
    // while it was away. One that has not moved may resume there under the same handle and take its symbols back, so
    // its file stays while its session is monitored and its FDT entry lasts.
    std::vector<std::uint32_t> gone;
    // Handles are collected first because drop_stranded_symbols() may erase from _stranded, which
    // must not happen during this loop. An agent found here works on another path, as its creation
    // would have removed the record of its own.
    for (const auto& [handle, stranded] : _stranded) {
        if (stranded.let_go || find(handle))
            gone.push_back(handle);
    }
    for (const std::uint32_t handle : gone)
        drop_stranded_symbols(handle);
    // The symbols that a download left on a storage that was away when it resumed elsewhere are stale, unless the
    // handle's agent has started on them since.
    std::vector<std::uint32_t> handles;
    // Reduces the records to distinct handles. Equal keys are adjacent, so comparing with the last
    // one is enough: 7, 7, 9 gives 7, 9.
    for (const auto& [handle, symbols] : _left_away)
        if (handles.empty() || handles.back() != handle)
            handles.push_back(handle);
    for (const std::uint32_t handle : handles) {
        // Stays empty when the handle has no agent or its element is on descriptors; then each
        // noted file that can be reached is deleted.
        std::string own;
        if (const agent_entry* const entry = find(handle))
            if (const std::optional<std::string> directory = directory_for(entry->element);
                directory && !directory->empty())
                own = utils::symbol_file_path(entry->element, *directory);
        drop_symbols_left_away(handle, own);
    }
}

// Ends the record in all cases but one: if the storage is still away, the record stays with let_go
// set, and update_mount_points() calls this again when mounts change. A failed delete is logged
// and not repeated.
void fec_resource_manager::drop_stranded_symbols(std::uint32_t handle)
{
    const auto stranded = _stranded.find(handle);
    if (stranded == _stranded.end())
        return;
    const std::string& symbols = stranded->second.symbols;
    switch (remove_symbols(symbols)) {
    case removal::deleted:
        OZU_EVENT(_logger, "handle: ", handle, " its symbol file left on a storage that went is deleted");
        break;
    case removal::failed:
        OZU_ERROR(_logger, "The symbol file ", symbols, " left on a storage that went is not deleted");
        break;
    case removal::absent:
        if (on_storage_away(symbols)) {
            stranded->second.let_go = true; // its storage is still away: deleted once it is back
            return;
        }
        break;
    }
    _stranded.erase(stranded);
}

// While an agent is live or still retiring, the download may have moved to another storage, and
// the callers leave its stranded file for later: an agent in _agents settles it in
// deactivate_complete(), or update_mount_points() does once the storage is back.
bool fec_resource_manager::moved_by_live_agent(std::uint32_t handle)
{
    return find(handle) || _retiring.count(handle) != 0;
}

void fec_resource_manager::drop_stranded_symbols(const session_id& session)
{
    // Collected first, since the calls below erase from the map that this loop walks.
    std::vector<std::uint32_t> gone;
    for (const auto& [handle, stranded] : _stranded) {
        if (stranded.session == session && !moved_by_live_agent(handle))
            gone.push_back(handle);
    }
    for (const std::uint32_t handle : gone) {
        OZU_EVENT(_logger, "handle: ", handle, " nothing monitors ", session,
                  " any more: the symbols its download left on a storage that went are let go of");
        drop_stranded_symbols(handle);
    }
}

void fec_resource_manager::drop_stranded_symbols(const el_id& element)
{
    if (_stranded.count(element._handle) == 0 || moved_by_live_agent(element._handle))
        return;
    OZU_EVENT(_logger, "el_id: ", element, " nothing that would capture it again monitors ", element.session(),
              " any more: the symbols its download left on a storage that went are let go of");
    drop_stranded_symbols(element._handle);
}

// Changes nothing: what the manager does next follows from the agent's state changes, not from
// this report.
void fec_resource_manager::resume_complete(const el_id& element, bool success)
{
    OZU_DEBUG(_logger, "Resume Complete called");
    if (success) {
        OZU_DEBUG(_logger, "resume complete for el_id: ", element);
    } else {
        OZU_DEBUG(_logger, "Couldn't calculate the missing percent or missing symbol list ");
    }
}

void fec_resource_manager::deactivate_complete(const el_id& element)
{
    OZU_SCOPE_TRACE(_logger, "deactivate_complete");
    const auto retired = _retiring.find(element._handle);
    // Checked before _registered, since a retiring agent belongs to a registration that has ended.
    // Nobody is notified, and erasing the entry releases the agent and its descriptors.
    if (retired != _retiring.end()) {
        drop_stale_whole_file(retired->second);
        _retiring.erase(retired);
        return;
    }
    if (!_registered)
        return;
    const auto found = _agents.find(element._handle);
    if (found == _agents.end())
        return;
    drop_stale_whole_file(found->second);
    if (_receiver && !found->second.object_path.empty())
        _receiver->leaves_object_at(found->second.element, found->second.object_path);
    // Moved out now because the entry that holds it is erased before the waiting capture starts.
    std::optional<held_capture> next = std::move(found->second.successor);
    // The path and session are recorded while the entry still exists. Elements on descriptors are
    // left out, as they have no symbol file in a mount's directory.
    if (found->second.storage_lost && found->second.element._mount_point_type != csw::base::file::MOUNT_DESCRIPTOR) {
        if (const std::optional<std::string> directory = directory_for(found->second.element))
            _stranded.insert_or_assign(element._handle,
                                       stranded_file{utils::symbol_file_path(found->second.element, *directory),
                                                     found->second.element.session()});
    } else if (!next) {
        drop_stranded_symbols(element._handle); // the download that moved off the lost storage has ended
    }
    // Has to come before start_successor(), which stores a new entry under the same handle and
    // must not have it erased here.
    _agents.erase(found);
    OZU_EVENT(_logger, "agent deleted el_id: ", element);
    if (next)
        start_successor(std::move(*next));
}

// Replays what arrived during the wait, in order: the agent, then the visitors, then the window,
// so a monitor is attached before reception starts. The new entry has no successor, so accept()
// and broadcast_window_start() now reach the agent itself.
void fec_resource_manager::start_successor(held_capture next)
{
    if (!create_agent(next.element, next.mount, std::move(next.descriptors)))
        return;
    // Not kept alive here: a monitor that went while the capture waited shows nothing.
    for (const auto& kept : next.visitors)
        if (const auto visitor = kept.lock())
            accept(visitor, next.element._handle);
    if (next.window)
        broadcast_window_start(next.element, next.window->first, next.window->second);
}

void fec_resource_manager::state_change_request(const el_id& element, OperationalStateEnum current,
                                                OperationalStateEnum target)
{
    OZU_EVENT(_logger, "state change req for el_id: ", element, " src_state:", number(current),
              " dest_state:", number(target));
    if (!_registered)
        return;
    agent_entry* const entry = find_active(element);
    if (!entry) {
        OZU_DEBUG(_logger, "el_id: ", element, " not present");
        return;
    }
    // A copy, since the receiver may change what `element` refers to; with the numbers that the application lent.
    const el_id kept = told(*entry, element);
    // Holds the agent through publish(), during which the receiver may cancel the capture and the
    // entry may go.
    const csw::base::shared_ptr<fec::AgentInterface> agent = entry->agent;
    OZU_EVENT(_logger, "state change req for el_id: ", kept, " src_state:", agent->get_state_name(current),
              " dest_state:", agent->get_state_name(target));
    // An agent started during its broadcast that finds the symbols stored before a restart, and too few of them,
    // pauses itself and becomes REPAIRABLE. That is told as for any incomplete object; but its broadcast goes on, so it
    // then goes back to reception, until the end of the broadcast or the FDT's expiry sends it to repair.
    const bool resumes = std::exchange(entry->loaded, false) && current == OperationalStateEnum::LOADED &&
                         target == OperationalStateEnum::REPAIRABLE;
    // Set after the exchange above has consumed the old value, so the flag covers just the next
    // change. A started agent that reaches LOADED sets it; if LOADED to REPAIRABLE follows,
    // resumes is true, and any other change clears it.
    entry->loaded =
        target == OperationalStateEnum::LOADED && agent->get_activation_state() == fec::activation_state::STARTED;
    publish(kept, *agent, current, target);
    const agent_entry* const still = resumes ? find_active(kept) : nullptr; // the capture may have ended
    // Looked up again after the notification, and the agent compared as well: the receiver may
    // have ended this capture, and an entry found under the handle now could hold a different
    // agent.
    if (still && still->agent == agent) {
        OZU_DEBUG(_logger, "el_id: ", kept, " loaded its stored symbols and goes on receiving");
        agent->resume(fec::resume_mode::reception);
    }
}

void fec_resource_manager::publish(const el_id& element, fec::AgentInterface& agent, OperationalStateEnum current,
                                   OperationalStateEnum target)
{
    const std::uint64_t size = agent.get_transfer_length();
    switch (target) {
    // The agent gets this pause directly; broadcast_window_end() would ignore a 0. It then shares
    // the steps of COLLECT.
    case OperationalStateEnum::LOADED:
        agent.pause(0);
        [[fallthrough]];
    case OperationalStateEnum::COLLECT:
        OZU_DEBUG(_logger, "el_id: ", element, " size: ", size);
        // The object's sizes are passed on just when the agent leaves WAITING_FOR_FDCP, so COLLECT
        // or LOADED entered from another state, such as after a resume, does not send them again.
        if (current != OperationalStateEnum::WAITING_FOR_FDCP)
            return;
        OZU_DEBUG(_logger, "Processed FDCP header for the first ALC packet. Moved from WFDCP to COLLECTING state and "
                           "sending Per-Object information to higher layers");
        agent.notify_state_change_to_Observers(target);
        if (_receiver)
            _receiver->content_description_update(element, size, agent.get_encoding_symbol_length());
        return;
    case OperationalStateEnum::RESOLVE:
        if (_receiver)
            _receiver->decodingStarted(element);
        return;
    case OperationalStateEnum::COMPLETED: {
        // The path, repair flag and last symbol are read before the observers hear of the change,
        // so their reaction cannot alter what the receiver is told.
        const std::string location = agent.get_object_path();
        const bool repaired = agent.is_repair_attempted();
        const std::uint32_t last_esi = agent.get_last_esi();
        OZU_DEBUG(_logger, "el_id: ", element, " _is_repaired: ", repaired, " _last_esi: ", last_esi);
        agent.notify_state_change_to_Observers(target);
        if (_receiver) {
            _receiver->capture_complete(location, size, agent.get_content_type(), agent.get_content_encoding(),
                                        agent.get_calculated_md5(), element, repaired, last_esi);
        }
        return;
    }
    case OperationalStateEnum::FAILED: {
        const bool repaired = agent.is_repair_attempted();
        OZU_DEBUG(_logger, " is file repaired el_id: ", element, " ", repaired);
        agent.notify_state_change_to_Observers(target);
        if (_receiver)
            _receiver->error(agent.get_capture_error(), element, repaired);
        return;
    }
    case OperationalStateEnum::REPAIRABLE: {
        OZU_DEBUG(_logger, " broadcast window ended and file not downloaded el_id: ", element, " size: ", size);
        const bool repaired = agent.is_repair_attempted();
        agent.notify_state_change_to_Observers(target);
        // Sent through error() but not final: repair_pending tells the receiver that the object is
        // incomplete, and the agent stays for repair or for more reception.
        if (_receiver)
            _receiver->error(error_code::repair_pending, element, repaired);
        return;
    }
    case OperationalStateEnum::REPAIRING:
        OZU_DEBUG(_logger, " In Reparing state el_id: ", element, " size: ", size);
        request_file_repair(element);
        return;
    // The remaining states are internal to the agent, and neither observers nor receiver hear of
    // them from here.
    default:
        return;
    }
}

} // namespace fdc::ff

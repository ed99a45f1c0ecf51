#include "control/modem_link/interface/coordinated_time_service.h"
#include "transport/flute_client/interface/fdc_log_events.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <utility>

// Monitors, broadcast windows and the progress of captures.

namespace fdc::se {
namespace {

template <typename Items, typename Key, typename Field>
auto find_counted(Items& items, const Key& key, Field field)
{
    return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.*field == key; });
}

} // namespace

void FDSyncEngineImpl::monitor(const session_id& session, const std::vector<ipaddressport>& channels,
                               const std::string& node, bool persist, std::uint32_t mount_type)
{
    _inbox.post_named("MonitorRunnable", &FDSyncEngineImpl::handle_monitor, session, channels, node, persist,
                      mount_type);
}

void FDSyncEngineImpl::cancel_monitor(const session_id& session, const std::vector<ipaddressport>& channels,
                                      const std::string& node, bool persist)
{
    _inbox.post_named("CancelMonitorRunnable", &FDSyncEngineImpl::handle_cancel_monitor, session, channels, node,
                      persist);
}

void FDSyncEngineImpl::broadcast_window_start(const session_set& sessions, const std::string& interface_name,
                                              std::uint32_t interface_index)
{
    _inbox.post_named("SEBroadcastWindowStartRunnable", &FDSyncEngineImpl::handle_broadcast_window_start_event,
                      sessions, interface_name, interface_index);
}

void FDSyncEngineImpl::broadcast_window_end(const session_set& sessions)
{
    _inbox.post_named("SEBroadcastWindowEndRunnable", &FDSyncEngineImpl::handle_broadcast_window_end_event, sessions);
}

void FDSyncEngineImpl::announce_available(const fd_entry& entry)
{
    if (_notification)
        _notification->file_available(std::string(entry._location), entry._content_length, 1, std::string(entry._type),
                                      el_id(entry._elid));
}

void FDSyncEngineImpl::announce_removed(const fd_entry& entry, bool force, std::uint32_t reason)
{
    if (_notification)
        _notification->file_removed(std::string(entry._location), el_id(entry._elid), force, reason);
}

bool FDSyncEngineImpl::announce_again(const fd_entry& entry)
{
    if (entry._state == entry_state::COMPLETED) {
        OZU_DEBUG(_logger, "SE file_available with el_id: ", entry._elid,
                  " File available not sent when FDT is completed");
        return false;
    }
    // Expired, it is no longer on offer: its wait is only for the captures asked for while it was. Offered anew, it
    // would bring back by repair the file that an app was given and has since deleted.
    if (entry._awaits_late_capture) {
        OZU_DEBUG(_logger, "SE file_available with el_id: ", entry._elid,
                  " not sent: its FDT expired, and it waits only for the captures on their way");
        return false;
    }
    OZU_INFO(_logger, "SE file_available with el_id: ", entry._elid);
    announce_available(entry);
    return true;
}

void FDSyncEngineImpl::record_first_monitor(session_data& session, const std::vector<ipaddressport>& channels,
                                            const std::string& node)
{
    session._nodes.push_back({node, 1});
    session._node_added = true;
    for (const ipaddressport& channel : channels)
        session._channels.push_back({channel, 1});
}

void FDSyncEngineImpl::report_error(std::uint32_t code, const session_id& key)
{
    if (_notification)
        _notification->monitor_error(code, key);
}

void FDSyncEngineImpl::handle_monitor(const session_id& key, const std::vector<ipaddressport>& channels,
                                      const std::string& node, bool persist, std::uint32_t mount_type)
{
    const auto found = _sessionMap.find(key);
    if (found == _sessionMap.end()) {
        monitor_new_session(key, channels, node, persist, mount_type);
        return;
    }
    session_data& session = found->second;
    if (session._session_state == session_state::INACTIVE) {
        monitor_inactive_session(key, session, channels, node, persist, mount_type);
        return;
    }
    // Each monitor gets what it asked for: one that does not ask for the session to be kept takes nothing from one
    // that did.
    if (persist)
        ++session._keeping_monitors;
    session._persist = session._keeping_monitors != 0;
    session._mount = mount_type;
    mark_changed(key);
    monitor_active_session(key, session, channels, node);
}

bool FDSyncEngineImpl::start_session(const session_id& key, session_data& session,
                                     const std::vector<ipaddressport>& channels)
{
    const auto handler = SessionMgr::make(weak_from_this(), _inbox.loop());
    if (!_flute_manager->start_session(key, channels, handler)) {
        OZU_ERROR(_logger, "start session failed for: ", key.address);
        report_error(error_code::session_start_failed, key);
        return false;
    }
    OZU_INFO(_logger, "session started for: ", key.address);
    session._session_handler = handler;
    return true;
}

void FDSyncEngineImpl::monitor_new_session(const session_id& key, const std::vector<ipaddressport>& channels,
                                           const std::string& node, bool persist, std::uint32_t mount_type)
{
    session_data session;
    session._key = key;
    session._persist = persist;
    session._keeping_monitors = persist ? 1 : 0;
    session._mount = mount_type;
    if (!start_session(key, session, channels))
        return;
    record_first_monitor(session, channels, node);
    _sessionMap.emplace(key, std::move(session));
    mark_changed(key);
    if (persist)
        this->persist();
}

void FDSyncEngineImpl::monitor_active_session(const session_id& key, session_data& session,
                                              const std::vector<ipaddressport>& channels, const std::string& node)
{
    const auto known_node = find_counted(session._nodes, node, &monitored_node::node);
    if (known_node != session._nodes.end()) {
        OZU_DEBUG(_logger, "node: ", node, " is already being monitored: adding refcount");
        ++known_node->refcount;
    } else {
        OZU_INFO(_logger, "added ", node, " to list of monitored nodes for session ", key.address);
        session._nodes.push_back({node, 1});
        session._node_added = true;
    }
    std::vector<ipaddressport> added;
    for (const ipaddressport& channel : channels) {
        const auto known = find_counted(session._channels, channel, &monitored_channel::channel);
        if (known != session._channels.end()) {
            OZU_DEBUG(_logger, "incrementing refcount for channel ", channel);
            ++known->refcount;
            continue;
        }
        OZU_INFO(_logger, "added ", channel, " to list of monitored channels for session ", key.address);
        session._channels.push_back({channel, 1});
        added.push_back(channel);
    }
    if (!added.empty() && !_flute_manager->add_channels(key, added)) {
        OZU_ERROR(_logger, "add channels failed for: ", key.address);
        report_error(error_code::add_channels_failed, key);
        return;
    }
    // A new node hears the files that a node overlapping it has made entries of (a whole session's, as for a content
    // type) as a known one does: once the instance has been taken in this window, its repeats announce none of them.
    for (const entry_ptr& entry : overlapping_entries(session, node))
        announce_again(*entry);
    if (session._persist)
        persist();
}

void FDSyncEngineImpl::monitor_inactive_session(const session_id& key, session_data& session,
                                                const std::vector<ipaddressport>& channels, const std::string& node,
                                                bool persist, std::uint32_t mount_type)
{
    OZU_DEBUG(_logger, "Monitor received for an inactive session");
    session._session_state = session_state::ACTIVE;
    _inactive_sessions.erase(key);
    if (!start_session(key, session, channels)) {
        // No monitor holds it, so no cancel would end it: it stays restored as it was stored, for a later monitor,
        // until the clean-up of inactive sessions drops it.
        session._session_state = session_state::INACTIVE;
        _inactive_sessions.insert(key);
        return;
    }
    // A stored session's claim is its first monitor, whose keep it takes.
    const bool was_kept = session._persist;
    session._keeping_monitors = persist ? 1 : 0;
    session._persist = persist;
    session._mount = mount_type;
    mark_changed(key);
    const csw::base::time_spec now = ozu::CoordinatedTimeService::now();
    const entry_list entries = session._fd_entry_list.copy();
    for (const entry_ptr& entry : entries) {
        const std::uint32_t state = entry->_state;
        if (entry->_expiry_time < now && (state == entry_state::WINDOW_ENDED || state == entry_state::EXPIRED ||
                                          state == entry_state::DOWNLOADING)) {
            OZU_DEBUG(_logger, "el_id: ", entry->_elid, " FDT expires. will start repair if needed");
            entry->_state = entry_state::EXPIRED;
            session._fd_entry_list.touch(*entry);
            schedule_start_repair(entry->_location, entry->_elid, false, cancel_reason::fdt_expiry);
        }
        if (announce_again(*entry) && entry->_state == entry_state::EXPIRED && _notification) {
            OZU_INFO(_logger, "SE fdt_expired with el_id: ", entry->_elid);
            _notification->fdt_expiry(std::string(entry->_location), el_id(entry->_elid));
        }
    }
    // A restored session has neither.
    record_first_monitor(session, channels, node);
    // A session that is no longer to be kept leaves the stored table at once. Until another session's change is
    // written, the table would otherwise hold it as it was before this monitor came, its downloads since stored as
    // untouched, and the next start would take it back and keep their symbols for it.
    if (session._persist || was_kept)
        this->persist();
}

void FDSyncEngineImpl::handle_cancel_monitor(const session_id& key, const std::vector<ipaddressport>& channels,
                                             const std::string& node, bool persist)
{
    const auto found = _sessionMap.find(key);
    if (found == _sessionMap.end()) {
        OZU_ERROR(_logger, "cancel monitor failed for : ", key.address, " not found!");
        report_error(error_code::unknown_session, key);
        return;
    }
    session_data& session = found->second;
    OZU_INFO(_logger, "Clean up monitor cancel event ");
    const auto known_node = find_counted(session._nodes, node, &monitored_node::node);
    if (known_node == session._nodes.end()) {
        OZU_ERROR(_logger, "SE cancel monitor did not find ", node, " for session ", key.address);
        report_error(error_code::unknown_node, key);
        return;
    }
    if (--known_node->refcount == 0) {
        OZU_DEBUG(_logger, "SE removing ", node, " from list for session ", key.address);
        session._nodes.erase(known_node);
    }
    const bool was_kept = session._persist;
    if (persist && session._keeping_monitors != 0)
        --session._keeping_monitors;
    session._persist = session._keeping_monitors != 0;
    std::vector<ipaddressport> removed;
    for (const ipaddressport& channel : channels) {
        const auto known = find_counted(session._channels, channel, &monitored_channel::channel);
        if (known == session._channels.end()) {
            OZU_ERROR(_logger, "SE did not find channel ", channel, " in list for session ", key.address);
            continue;
        }
        if (--known->refcount == 0) {
            OZU_DEBUG(_logger, "SE removing ", channel, " from list for session ", key.address);
            session._channels.erase(known);
            removed.push_back(channel);
        }
    }
    // A failed removal is told, and the session still stops with its last node: nothing else would stop it.
    if (!removed.empty() && !_flute_manager->remove_channels(key, removed)) {
        OZU_ERROR(_logger, "remove channels failed for: ", key.address);
        report_error(error_code::remove_channels_failed, key);
    }
    if (!session._nodes.empty()) {
        if (!was_kept || session._persist)
            return;
        // Its last keeping monitor has gone: it leaves the stored table at once, as in `handle_monitor`.
        OZU_INFO(_logger, "session ", key.address, " is no longer kept across restarts");
        mark_changed(key);
        this->persist();
        return;
    }
    release_awaiting_repairs(session);
    if (!_flute_manager->stop_session(key)) {
        OZU_ERROR(_logger, "stop session failed for: ", key.address);
        report_error(error_code::session_control_failed, key);
    }
    OZU_INFO(_logger, "session stopped for: ", key.address);
    notify_session_entries_removed(session);
    if (const auto stopped = _sessionMap.find(key); stopped != _sessionMap.end())
        erase_session(stopped);
    mark_changed(key);
    if (was_kept)
        this->persist();
}

void FDSyncEngineImpl::release_awaiting_repairs(const session_data& session)
{
    for (const entry_ptr& entry : all_entries(session))
        release_awaiting_repair(*entry);
}

void FDSyncEngineImpl::release_awaiting_repair(fd_entry& entry)
{
    // Also for an entry captured since its claim: a start of its repair still due would tell its expiry after its
    // session has gone.
    drop_start_repairs(entry._elid);
    // One that waited after its expiry for a late capture that has not come holds no symbols: it goes as told.
    if (entry._awaits_late_capture && !entry._captured)
        entry._repair_awaits_capture = false;
    const bool awaited = std::exchange(entry._repair_awaits_capture, false);
    const bool restored = std::exchange(entry._restored, false) && !entry._captured;
    if (!awaited && !restored)
        return;
    // The entry goes, so its capture will not come: its expiry is told once, which drops its symbols.
    if (awaited)
        OZU_INFO(_logger, "el_id: ", entry._elid, " goes uncaptured: its repair waits no more");
    else
        OZU_INFO(_logger, "el_id: ", entry._elid,
                 " goes uncaptured since the start: what an earlier download stored of it goes too");
    announce_removed(entry, false, cancel_reason::fdt_expiry);
}

void FDSyncEngineImpl::notify_session_entries_removed(const session_data& session)
{
    for (const entry_ptr& entry : all_entries(session)) {
        OZU_DEBUG(_logger, "el_id: ", entry->_elid, " cleaned up from session");
        announce_removed(*entry, true, cancel_reason::dropped);
    }
}

void FDSyncEngineImpl::handle_broadcast_window_start_event(const session_set& sessions,
                                                           const std::string& interface_name,
                                                           std::uint32_t interface_index)
{
    for (const session_id& key : sessions) {
        const auto found = _sessionMap.find(key);
        if (found == _sessionMap.end()) {
            OZU_ERROR(_logger, "handle_broadcast_window_start_event failed for : ", key.address, " not found!");
            report_error(error_code::unknown_session, key);
            continue;
        }
        if (!_flute_manager->session_transmission_start(key, interface_name, interface_index)) {
            OZU_ERROR(_logger, "session_transmission_start failed for: ", key.address);
            report_error(error_code::session_control_failed, key);
        }
        // The next repetition of each instance is then processed in full, and its files are announced again.
        ++found->second._windows_started;
        csw::logging::log_event(common::broadcast_window_start_event(key));
        OZU_INFO(_logger, "session started for: ", key.address);
    }
}

void FDSyncEngineImpl::handle_broadcast_window_end_event(const session_set& sessions)
{
    for (const session_id& key : sessions) {
        const auto found = _sessionMap.find(key);
        if (found == _sessionMap.end()) {
            OZU_ERROR(_logger, "handle_broadcast_window_end_event failed for : ", key.address, " not found!");
            report_error(error_code::unknown_session, key);
            continue;
        }
        if (!_flute_manager->session_transmission_stop(key)) {
            OZU_ERROR(_logger, "session_transmission_end failed for: ", key.address);
            report_error(error_code::session_control_failed, key);
        }
        csw::logging::log_event(common::broadcast_window_end_event(key));
        OZU_INFO(_logger, "session stopped for: ", key.address);
        bool changed = false;
        // Only the files still announced, and nothing more, end with the window.
        for (const entry_ptr& entry : init_entries(found->second)) {
            entry->_state = entry_state::WINDOW_ENDED;
            found->second._fd_entry_list.touch(*entry);
            changed = true;
            OZU_DEBUG(_logger, "el_id: ", entry->_elid, "broadcast window end event from sync engine");
            announce_removed(*entry, false, cancel_reason::broadcast_end);
        }
        if (changed)
            mark_changed(key);
        if (changed && found->second._persist)
            persist();
    }
}

session_data* FDSyncEngineImpl::session_of_capture(const el_id& element, entry_ptr& entry)
{
    const auto session = _sessionMap.find(element.session());
    if (session == _sessionMap.end()) {
        OZU_ERROR(_logger, "session not found for element id : ", element);
        return nullptr;
    }
    const auto found = session->second._element_map.find(element._handle);
    if (found != session->second._element_map.end())
        entry = found->second;
    return &session->second;
}

std::vector<offered_file> FDSyncEngineImpl::late_capture_waiters(const session_id& session, const std::string& node,
                                                                 const std::weak_ptr<const void>& receiver) const
{
    std::vector<offered_file> waiting;
    const auto found = _sessionMap.find(session);
    if (found == _sessionMap.end() || found->second._session_state == session_state::INACTIVE)
        return waiting;
    for (const entry_ptr& entry : overlapping_entries(found->second, node)) {
        if (entry->_awaits_late_capture && !whole_for(found->second, entry->_elid._handle, receiver))
            waiting.push_back({entry->_location, entry->_content_length, entry->_type, entry->_elid});
    }
    return waiting;
}

bool FDSyncEngineImpl::whole_for(const session_data& session, std::uint32_t handle,
                                 const std::weak_ptr<const void>& receiver)
{
    const auto receivers = session._whole_for.find(handle);
    return receivers != session._whole_for.end() &&
           std::any_of(receivers->second.begin(), receivers->second.end(), [&](const std::weak_ptr<const void>& each) {
               return !each.owner_before(receiver) && !receiver.owner_before(each);
           });
}

void FDSyncEngineImpl::capture_left(const el_id& element)
{
    entry_ptr entry;
    session_data* const session = session_of_capture(element, entry);
    if (!entry || !entry->_awaits_late_capture || !entry->_captured || entry->_state != entry_state::EXPIRED)
        return;
    // Its repair ended with the capture: the next capture within the wait goes to repair as the first did, and with
    // none the entry goes at the wait's end rather than stay for a capture that is no more. Out of the table, it goes
    // first past the bound again, as a push while it was captured passed it over. A start of its repair still due
    // would reach the next capture's download as a second repair beside its own, or tell an expiry for none.
    drop_start_repairs(entry->_elid);
    entry->_captured = false;
    entry->_repair_awaits_capture = true;
    if (session->_pushed_out.count(element._handle) != 0)
        session->_pushed_out_waiting.insert(element._handle);
    OZU_DEBUG(_logger, "el_id: ", entry->_elid, " is no longer captured: it waits again for the captures on their way");
}

bool FDSyncEngineImpl::update_entry(const el_id& element, const std::weak_ptr<const void>& receiver)
{
    entry_ptr entry;
    session_data* const session = session_of_capture(element, entry);
    if (!entry)
        return false;
    entry->_state = entry_state::COMPLETED;
    if (!receiver.expired() && !whole_for(*session, element._handle, receiver))
        session->_whole_for[element._handle].push_back(receiver);
    session->_fd_entry_list.touch(*entry);
    // Out of the table it is not stored. It stays, as in the table, until its FDT's expiry and the wait after it (the
    // other applications' captures may still be on their way), or until the next file joins the table.
    if (session->_pushed_out.count(element._handle) != 0) {
        session->_pushed_out_completed.insert(element._handle);
        return true;
    }
    mark_changed(session->_key);
    if (session->_persist)
        persist();
    return true;
}

void FDSyncEngineImpl::download_starts_again(const el_id& element)
{
    entry_ptr entry;
    session_of_capture(element, entry);
    if (!entry || entry->_state != entry_state::EXPIRED)
        return;
    // Its repair went with the download before: the next capture's download asks for it again as it starts. One still
    // due for the download before would be a second: the new download's own, a second after its start, replaces it.
    drop_start_repairs(entry->_elid);
    entry->_repair_awaits_capture = true;
}

bool FDSyncEngineImpl::handle_mount_point_update(const el_id& element)
{
    entry_ptr entry;
    session_data* const session = session_of_capture(element, entry);
    if (!entry)
        return false;
    entry->_captured = true;
    // The download writes its symbols on this capture's mount, also once its window has ended or its FDT expired; a
    // start keeps a stored entry's symbols on its mount alone.
    const bool moved = entry->_elid._mount_point_type != element._mount_point_type ||
                       entry->_elid._mount_point != element._mount_point;
    entry->_elid._mount_point_type = element._mount_point_type;
    entry->_elid._mount_point = element._mount_point;
    OZU_DEBUG(_logger, "el_id: ", entry->_elid, "mount point type : ", entry->_elid._mount_point_type,
              "mount point name : ", entry->_elid._mount_point);
    // Made whole by a late capture's repair after its FDT expired: no carousel carries it any more, so the next
    // capture's download goes to repair as that one's did.
    if (entry->_awaits_late_capture && entry->_state == entry_state::COMPLETED) {
        entry->_state = entry_state::EXPIRED;
        entry->_repair_awaits_capture = true;
    }
    // As for the capture that came within the second after the monitor, the download reloads its symbols first.
    if (std::exchange(entry->_repair_awaits_capture, false) && entry->_state == entry_state::EXPIRED)
        schedule_start_repair(entry->_location, entry->_elid, false, cancel_reason::fdt_expiry);
    const bool downloads = entry->_state != entry_state::WINDOW_ENDED && entry->_state != entry_state::EXPIRED;
    if (downloads)
        entry->_state = entry_state::DOWNLOADING;
    session->_fd_entry_list.touch(*entry);
    if ((!downloads && !moved) || session->_pushed_out.count(element._handle) != 0)
        return downloads; // nothing to store, or not stored
    mark_changed(session->_key);
    if (session->_persist)
        persist();
    return downloads;
}

} // namespace fdc::se

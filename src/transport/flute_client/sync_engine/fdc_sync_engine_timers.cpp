#include "control/modem_link/interface/coordinated_time_service.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>

namespace fdc::se {
namespace {

using namespace std::chrono_literals;

constexpr auto deletion_period = 1s;
constexpr auto cleanup_delay = 25s;
/// Lets a revived download reload its stored symbols before it goes to repair.
constexpr auto start_repair_delay = 1s;
/// How long an entry whose FDT expired before any capture came waits for a capture that an application asked for as
/// the file was offered, and that comes late: the capture waits for the application's files first.
constexpr std::int64_t late_capture_seconds = 30;

} // namespace

FDSyncEngineImpl::FDSyncEngineImpl(csw::base::shared_ptr<csw::base::io_service> loop,
                                   csw::base::shared_ptr<flute::ManagerInterface> flute_manager)
    : _flute_manager(std::move(flute_manager)), _inbox(this, std::move(loop))
{
    // The engine is built on another thread while its loop runs: its timers start once the table is in.
    if (!load())
        OZU_ERROR(_logger, "Error while loading FDT table data"); // after the load's own line, which tells why
    schedule_deletion_timer();
    schedule_cleanup_timer();
}

FDSyncEngineImpl::~FDSyncEngineImpl()
{
    _inbox.close();
}

void FDSyncEngineImpl::stop_timers()
{
    _deletion_timer.stop();
    // The change that waited for its turn, one that was left for the next write (a capture's files), or the whole
    // write that a failed one owes: a last try, with no timer after.
    const bool owed = _pacing.owed_at_end();
    if (_table_write_timer.stop() || owed || stored_change_waits())
        persist(owed);
    _whole_retry_timer.stop();
    _pacing.timer_stopped();
}

// Each expiry runs on the loop already, and hands the work on as a unit of its own name.

void FDSyncEngineImpl::schedule_deletion_timer()
{
    const bool scheduled = _deletion_timer.start(_inbox, deletion_period, [this] {
        _inbox.post_named("SEDeletionTimerEventRunnable", &FDSyncEngineImpl::process_deletion_timer_event);
        schedule_deletion_timer();
    });
    if (!scheduled)
        OZU_ERROR(_logger, "deletion timer failed flute manager disabled");
}

void FDSyncEngineImpl::schedule_cleanup_timer()
{
    OZU_DEBUG(_logger, "Timer scheduling for cleanup for inactive sessions");
    const bool scheduled = _cleanup_timer.start(_inbox, cleanup_delay, [this] {
        OZU_DEBUG(_logger, "Posting job for cleanup for inactive sessions");
        _inbox.post_named("CleanupInactiveSessionTimerEventRunnable", &FDSyncEngineImpl::process_cleanup_timer_event);
    });
    if (!scheduled) {
        OZU_ERROR(_logger, "Timer failed scheduling for cleanup for inactive sessions");
        return;
    }
    _captures_may_come_back = true;
}

void FDSyncEngineImpl::schedule_start_repair(const std::string& location, const el_id& element, bool force,
                                             std::uint32_t reason)
{
    OZU_DEBUG(_logger, "Timer scheduling for start repair on fdt expiry");
    const std::uint64_t id = ++_last_start_repair_id;
    const start_repair_record record{location, element, force, reason, id};
    const bool scheduled = _start_repair_timers[id].start(_inbox, start_repair_delay, [this, id, record] {
        OZU_DEBUG(_logger, "Posting job to move to repairing state after fdt expiry  ");
        _inbox.post_named("StartRepairRunnable", &FDSyncEngineImpl::handle_start_repair, record);
        _start_repair_timers.erase(id);
    });
    if (!scheduled) {
        OZU_ERROR(_logger, "Timer failed scheduling for start repair on fdt expiry");
        _start_repair_timers.erase(id);
        return;
    }
    _due_start_repairs.emplace(std::make_pair(element.session(), element._handle), id);
}

void FDSyncEngineImpl::drop_start_repairs(const el_id& element)
{
    const auto [first, last] = _due_start_repairs.equal_range({element.session(), element._handle});
    for (auto due = first; due != last; ++due)
        _start_repair_timers.erase(due->second);
    _due_start_repairs.erase(first, last);
}

void FDSyncEngineImpl::handle_start_repair(const start_repair_record& record)
{
    const auto [first, last] = _due_start_repairs.equal_range({record.element.session(), record.element._handle});
    const auto due = std::find_if(first, last, [&](const auto& each) { return each.second == record.id; });
    if (due == last)
        return; // its expiry was told as its entry left
    _due_start_repairs.erase(due);
    // Told while nothing captures the file, the expiry would cost the revived download its stored symbols, and a
    // capture that the application takes up a little later would have the whole file repaired.
    if (const auto session = _sessionMap.find(record.element.session()); session != _sessionMap.end()) {
        const auto entry = session->second._element_map.find(record.element._handle);
        if (entry != session->second._element_map.end() && !entry->second->_captured) {
            if (await_capture(session->second, *entry->second)) {
                OZU_INFO(_logger, "el_id: ", record.element, " is not captured yet: its repair waits for its capture");
                return;
            }
            entry->second->_restored = false; // its expiry is told now, once
        }
    }
    if (_notification)
        _notification->file_removed(record.location, record.element, record.force, record.reason);
}

void FDSyncEngineImpl::process_deletion_timer_event()
{
    OZU_INFO(_logger, "SE processing deletion timer event");
    const csw::base::time_spec now = ozu::CoordinatedTimeService::now();
    // The due entries first, as the receiver of a report may delete entries and sessions.
    std::vector<std::pair<session_id, std::uint32_t>> due;
    for (auto each = _expiries.begin(); each != _expiries.end() && !(now < std::get<0>(*each)); ++each)
        due.emplace_back(std::get<1>(*each), std::get<2>(*each));
    bool changed = false;
    for (const auto& [key, handle] : due) {
        const auto session = _sessionMap.find(key);
        if (session == _sessionMap.end() || session->second._session_state == session_state::INACTIVE)
            continue;
        const auto entry = session->second._element_map.find(handle);
        if (entry == session->second._element_map.end())
            continue;
        if (!expire_entry(session->second, entry->second, now))
            continue;
        mark_changed(key);
        changed = changed || session->second._persist;
    }
    if (changed)
        persist_fdt_change();
}

bool FDSyncEngineImpl::expire_entry(session_data& session, const entry_ptr& given, const csw::base::time_spec& now)
{
    const entry_ptr entry = given; // NOLINT(performance-unnecessary-copy-initialization): the maps may let go of it
    if (now < entry->_expiry_time)
        return false;
    switch (entry->_state) {
    case entry_state::INIT:
        if (!entry->_captured && await_late_capture(session, entry, now))
            return true;
        [[fallthrough]];
    case entry_state::COMPLETED:
        // Whole for the captures that came in time: another application's capture may still be on its way.
        if (entry->_state == entry_state::COMPLETED && await_late_capture(session, entry, now))
            return true;
        OZU_DEBUG(_logger, "SE removing expired FDT for session: ", entry->_elid._session_address,
                  " with expiry time : ", entry->_expiry_time.seconds, " current: ", now.seconds,
                  "location : ", entry->_location);
        return remove_entry(session, entry);
    case entry_state::EXPIRED:
        if (!entry->_awaits_late_capture || entry->_captured)
            return false;
        // No capture came: the entry goes uncaptured, as it would have at its expiry.
        entry->_repair_awaits_capture = false;
        OZU_DEBUG(_logger, "el_id: ", entry->_elid, " goes: no capture came after its expiry");
        return remove_entry(session, entry);
    default: {
        entry->_state = entry_state::EXPIRED;
        session._fd_entry_list.touch(*entry);
        OZU_DEBUG(_logger, "el_id: ", entry->_elid, " FDT expires. will start repair if needed");
        const bool stored = session._pushed_out.count(entry->_elid._handle) == 0;
        if (entry->_restored && !entry->_captured) {
            // As for a download that a monitor revived expired: told now, the expiry would delete the symbols that
            // an earlier life stored, which a capture that comes back later resumes from.
            if (await_capture(session, *entry)) {
                OZU_INFO(_logger, "el_id: ", entry->_elid,
                         " is not captured since the start: its repair waits for its capture");
                return stored;
            }
            entry->_restored = false; // its expiry is told now, once
        }
        announce_removed(*entry, false, cancel_reason::fdt_expiry);
        return stored;
    }
    }
}

bool FDSyncEngineImpl::await_late_capture(session_data& session, const entry_ptr& given,
                                          const csw::base::time_spec& now)
{
    const entry_ptr waiting = given; // NOLINT(performance-unnecessary-copy-initialization): the table lets go of it
    fd_entry& entry = *waiting;
    // Offered in this life: a capture that an application asked for as the file was offered, and that comes a little
    // later, goes to repair, as it would have had it come before the expiry. What an earlier life stored goes as
    // before, and an entry waits so once.
    if (entry._restored || entry._repair_awaits_capture || entry._awaits_late_capture)
        return false;
    entry._state = entry_state::EXPIRED;
    entry._captured = false; // what captured it has ended: the wait is for the captures to come
    entry._repair_awaits_capture = true;
    entry._awaits_late_capture = true;
    // Due again when the wait ends, so that the tick of each second still visits only the entries due.
    unindex_entry(session, entry);
    entry._expiry_time = {now.seconds + late_capture_seconds, now.nanoseconds};
    index_entry(session, entry);
    OZU_DEBUG(_logger, "el_id: ", entry._elid, " expires uncaptured: a capture that comes within ",
              late_capture_seconds, " s goes to repair");
    // It leaves the stored table, as at its expiry before the wait, and waits out of it: a start neither offers it
    // again nor tells its expiry, and it takes no place of the table's.
    if (session._fd_entry_list.contains(waiting))
        push_out(session, waiting);
    else if (session._pushed_out.count(entry._elid._handle) != 0)
        session._pushed_out_waiting.insert(entry._elid._handle);
    return true;
}

bool FDSyncEngineImpl::end_late_wait(session_data& session, fd_entry& entry)
{
    // Named by an FDT that has not expired, it waits again after that one's expiry.
    if (!std::exchange(entry._awaits_late_capture, false))
        return false;
    // A late capture that came goes on to its repair.
    if (entry._captured || entry._state != entry_state::EXPIRED)
        return false;
    entry._repair_awaits_capture = false;
    become_init(session, entry);
    OZU_DEBUG(_logger, "el_id: ", entry._elid, " is on the air again: it waits no more for a late capture");
    return true;
}

bool FDSyncEngineImpl::await_capture(const session_data& session, fd_entry& entry)
{
    if (!_captures_may_come_back)
        return false;
    entry._repair_awaits_capture = true;
    _awaiting_captures.emplace(session._key, entry._elid._handle);
    return true;
}

void FDSyncEngineImpl::index_entry(const session_data& session, const fd_entry& entry)
{
    _expiries.emplace(entry._expiry_time, session._key, entry._elid._handle);
    _sessions_by_handle.emplace(entry._elid._handle, session._key);
}

void FDSyncEngineImpl::unindex_entry(const session_data& session, const fd_entry& entry)
{
    _expiries.erase({entry._expiry_time, session._key, entry._elid._handle});
    const auto [first, last] = _sessions_by_handle.equal_range(entry._elid._handle);
    const auto found = std::find_if(first, last, [&](const auto& each) { return each.second == session._key; });
    if (found != last)
        _sessions_by_handle.erase(found);
}

void FDSyncEngineImpl::refresh_times(session_data& session, fd_entry& entry, const csw::base::time_spec& expiry,
                                     const csw::base::time_spec& now)
{
    const bool indexed = session._element_map.count(entry._elid._handle) != 0;
    if (indexed)
        unindex_entry(session, entry);
    entry._expiry_time = entry._elid._expiry_time = expiry;
    entry._arrival_time = entry._elid._arrival_time = now;
    if (indexed)
        index_entry(session, entry);
    session._fd_entry_list.touch(entry);
}

void FDSyncEngineImpl::erase_session(std::map<session_id, session_data>::iterator session)
{
    for (const auto& [handle, entry] : session->second._element_map)
        unindex_entry(session->second, *entry);
    if (const std::size_t out = session->second._pushed_out_bytes; out != 0) {
        _pushed_out_by_bytes.erase({out, session->first});
        _pushed_out_total -= out;
    }
    _inactive_sessions.erase(session->first);
    _sessionMap.erase(session);
}

void FDSyncEngineImpl::process_cleanup_timer_event()
{
    OZU_DEBUG(_logger, "SE processing cleanup for inactive sessions timer event");
    _captures_may_come_back = false;
    // A capture that comes back after a start has come by now: a download still waiting for one gives up what an
    // earlier life stored of it. Its entry stays, and a capture that still comes repairs the whole file.
    for (const auto& [key, handle] : std::exchange(_awaiting_captures, {})) {
        const auto session = _sessionMap.find(key);
        if (session == _sessionMap.end())
            continue;
        const auto entry = session->second._element_map.find(handle);
        if (entry == session->second._element_map.end() || !entry->second->_repair_awaits_capture)
            continue;
        const entry_ptr waiting = entry->second;
        waiting->_repair_awaits_capture = false;
        waiting->_restored = false;
        OZU_INFO(_logger, "el_id: ", waiting->_elid, " is not captured after the start: its repair waits no more");
        announce_removed(*waiting, false, cancel_reason::fdt_expiry);
    }
    // In the order of their keys, as the table holds them.
    std::vector<inactive_session> dropped;
    while (!_inactive_sessions.empty()) {
        const auto session = _sessionMap.find(*_inactive_sessions.begin());
        if (session == _sessionMap.end()) {
            _inactive_sessions.erase(_inactive_sessions.begin());
            continue;
        }
        dropped.push_back({session->first, session->second._mount});
        mark_changed(session->first);
        erase_session(session);
    }
    if (dropped.empty())
        return;
    OZU_DEBUG(_logger, "INACTIVE sessions are found,  they are being addressed");
    if (_notification)
        _notification->cleanup_inactive_sessions(dropped);
    persist();
}

} // namespace fdc::se

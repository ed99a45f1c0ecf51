#include "services/bc_dash_gateway/store/dash_storage_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/time_utils.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"

#include <algorithm>
#include <chrono>

namespace ozu {

dash_storage_manager::dash_storage_manager(ddf_uri_map& entries, const std::string& root,
                                           csw::base::shared_ptr<csw::base::io_service> loop,
                                           std::uint32_t cleanup_interval, std::uint32_t segment_ttl,
                                           file_deleter deleter, open_test is_open, entry_eraser erase,
                                           service_emptied emptied)
    : _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _entries(entries),
      // A period of 0 would run one job after another until the first entry expires.
      _cleanup_interval(std::max<std::uint32_t>(cleanup_interval, 1)),
      _segment_ttl{static_cast<std::int64_t>(segment_ttl), 0},
      _delete(std::move(deleter)),
      _is_open(std::move(is_open)),
      _erase(std::move(erase)),
      _emptied(std::move(emptied)),
      _inbox(this, std::move(loop))
{
    ozu_utils::clearDirectory(root);
    // Marked and counted in the order they were stored, so that a buffer past its bound loses its oldest first.
    auto held = _entries.copy();
    std::vector<const std::pair<const std::string, ddf_file_info>*> by_age;
    by_age.reserve(held.size());
    for (const auto& entry : held)
        by_age.push_back(&entry);
    std::sort(by_age.begin(), by_age.end(),
              [](const auto* left, const auto* right) { return left->second.generation < right->second.generation; });
    for (const auto* entry : by_age)
        entry_stored(entry->first, entry->second);
}

dash_storage_manager::~dash_storage_manager()
{
    _inbox.close();
    _timer.stop();
}

void dash_storage_manager::start_cleanup_activity()
{
    // Only one caller arms the timer; the others find the cleanup started.
    if (_cleanup_started.exchange(true))
        return;
    OZU_DEBUG(_logger, "Dash storage manager starting cleanup activity");
    schedule_cleanup_timer(_cleanup_interval);
}

void dash_storage_manager::entry_stored(const std::string& uri, const ddf_file_info& info)
{
    const bool buffered = !info.keep && info.tsb && info.tsb_files != 0;
    if (!buffered) {
        // Counted before in the buffer, it would hold a place there that no file takes, and a file would go before its
        // time for it.
        const csw::base::scope_lock lock(_bufferMutex);
        if (!stored_since(uri, info)) {
            forget_count(uri, buffer_key{info.service, true});
            forget_count(uri, buffer_key{info.service, false});
        }
    }
    if (info.keep)
        return;
    {
        const csw::base::scope_lock lock(_dueMutex);
        _due.emplace(expiry(info, _segment_ttl), uri);
    }
    {
        const csw::base::scope_lock lock(_namesMutex);
        _names[info.service].insert(uri);
    }
    if (buffered)
        count_in_buffer(uri, info);
}

void dash_storage_manager::count_in_buffer(const std::string& uri, const ddf_file_info& info)
{
    {
        const csw::base::scope_lock lock(_bufferMutex);
        if (stored_since(uri, info))
            return;
        // Counted before as the other kind: an MPD update has named it since, or no longer names it.
        forget_count(uri, buffer_key{info.service, !info.tsb_segment});
        buffer_account& account = _buffers[buffer_of(info)];
        account.bound = info.tsb_files;
        const auto counted = account.entries.find(uri);
        if (counted != account.entries.end()) {
            if (counted->second.generation == info.generation)
                return;
            uncount(account, counted);
        }
        const std::uint64_t order = account.next_order++;
        account.entries.emplace(uri, buffer_entry{info.generation, order, false});
        account.by_age.emplace(order, uri);
        if (account.entries.size() - account.going <= account.bound || account.trim_posted)
            return;
        account.trim_posted = true;
    }
    _inbox.post(&dash_storage_manager::handle_trim, buffer_of(info));
}

bool dash_storage_manager::stored_since(const std::string& uri, const ddf_file_info& info) const
{
    // By order: a store takes its generation as the map takes its entry, so the map's entry is the later of two at
    // once, and the one that a trim looks at.
    const auto now = _entries.find(uri);
    return now && now->generation > info.generation;
}

dash_storage_manager::buffer_key dash_storage_manager::buffer_of(const ddf_file_info& info)
{
    return {info.service, info.tsb_segment};
}

void dash_storage_manager::forget_count(const std::string& uri, buffer_key buffer)
{
    const auto account = _buffers.find(buffer);
    if (account == _buffers.end())
        return;
    const auto counted = account->second.entries.find(uri);
    if (counted == account->second.entries.end())
        return;
    uncount(account->second, counted);
    if (account->second.entries.empty() && !account->second.trim_posted)
        _buffers.erase(account);
}

void dash_storage_manager::uncount(buffer_account& account, std::map<std::string, buffer_entry>::iterator entry)
{
    if (entry->second.going)
        --account.going;
    else
        account.by_age.erase(entry->second.order);
    account.entries.erase(entry);
}

void dash_storage_manager::settle_in_buffer(const std::string& uri, const ddf_file_info& checked, bool gone)
{
    const csw::base::scope_lock lock(_bufferMutex);
    const auto account = _buffers.find(buffer_of(checked));
    if (account == _buffers.end())
        return;
    const auto entry = account->second.entries.find(uri);
    if (entry == account->second.entries.end() || entry->second.generation != checked.generation)
        return;
    if (gone) {
        uncount(account->second, entry);
        if (account->second.entries.empty() && !account->second.trim_posted)
            _buffers.erase(account);
    } else if (entry->second.going) {
        // Held open: it stays counted, and is the first that a later trim takes once closed.
        entry->second.going = false;
        --account->second.going;
        account->second.by_age.emplace(entry->second.order, uri);
    }
}

void dash_storage_manager::handle_trim(buffer_key buffer)
{
    auto chosen = std::make_shared<std::vector<chosen_entry>>();
    {
        const csw::base::scope_lock lock(_bufferMutex);
        const auto found = _buffers.find(buffer);
        if (found == _buffers.end())
            return;
        buffer_account& account = found->second;
        account.trim_posted = false;
        // Oldest first; the newest stays.
        while (account.entries.size() - account.going > account.bound && account.by_age.size() > 1) {
            const auto oldest = account.by_age.begin();
            const auto entry = account.entries.find(oldest->second);
            const auto info = _entries.find(oldest->second);
            if (!info || info->keep || info->generation != entry->second.generation) {
                // Gone, or stored again, another way: it takes nothing of the buffer any more.
                uncount(account, entry);
                continue;
            }
            entry->second.going = true;
            ++account.going;
            chosen->push_back(chosen_entry{oldest->second, expiry(*info, _segment_ttl)});
            account.by_age.erase(oldest);
        }
    }
    if (chosen->empty())
        return;
    OZU_DEBUG(_logger, "tsb : service ", buffer.first, " holds more ", buffer.second ? "segments" : "other files",
              " than its buffer may; its oldest ", chosen->size(), " go");
    handle_deletion(deletion{std::move(chosen), 0, false, false});
}

void dash_storage_manager::schedule_cleanup_timer(std::uint64_t seconds)
{
    if (!_timer.start(_inbox, std::chrono::seconds(seconds), &dash_storage_manager::handle_timer_event))
        OZU_ERROR(_logger, "timer failed scratch cleanup disabled");
}

void dash_storage_manager::handle_timer_event()
{
    OZU_DEBUG(_logger, "DASH storage cleanup cleanup started");
    handle_cleanup();
}

csw::base::time_spec dash_storage_manager::expiry(const ddf_file_info& info, csw::base::time_spec ttl)
{
    csw::base::time_spec end = info.arrival + ttl;
    if (info.tsb)
        end.seconds += static_cast<std::int64_t>(info.tsb_depth) +
                       static_cast<std::int64_t>(ozu_utils::whole_uint32(info.segment_duration));
    return end;
}

void dash_storage_manager::handle_cleanup()
{
    OZU_DEBUG(_logger, "BCDGW Cleanup thread started");
    const csw::base::time_spec now = CoordinatedTimeService::now();
    // The marks whose time has come are taken out; the rest wait. So a run costs what has expired, and the jobs then
    // take the chosen entries ten at a time.
    std::vector<std::pair<csw::base::time_spec, std::string>> expired;
    {
        const csw::base::scope_lock lock(_dueMutex);
        const auto end = _due.lower_bound(due_mark{now, std::string()});
        expired.assign(_due.begin(), end);
        _due.erase(_due.begin(), end);
    }
    auto chosen = std::make_shared<std::vector<chosen_entry>>();
    std::vector<std::pair<csw::base::time_spec, std::string>> held_open;
    for (auto& [end, uri] : expired) {
        const auto info = _entries.find(uri);
        if (!info || info->keep || expiry(*info, _segment_ttl) != end)
            continue; // gone, or stored again since with a mark of its own
        if (info->tsb)
            OZU_DEBUG(_logger, "updated TTL for TSB : ", end.seconds, "  last modified :   ", info->arrival.seconds,
                      "  ttl value ", info->tsb_depth, " segment duration: ", info->segment_duration);
        // A file that a player holds open cannot go yet; its turn comes at a later run.
        if (_is_open && _is_open(info->location)) {
            held_open.emplace_back(end, std::move(uri));
            continue;
        }
        chosen->push_back(chosen_entry{std::move(uri), end});
    }
    bool waiting = false;
    {
        const csw::base::scope_lock lock(_dueMutex);
        for (auto& [end, uri] : held_open)
            _due.emplace(end, std::move(uri));
        waiting = !_due.empty();
    }
    OZU_DEBUG(_logger, "file_list size: ", chosen->size());
    handle_deletion(deletion{std::move(chosen), 0, true, waiting});
}

void dash_storage_manager::handle_deletion(const deletion& job)
{
    const std::size_t end = std::min(job.entries->size(), job.from + entries_per_job);
    const std::vector<chosen_entry> batch(job.entries->begin() + static_cast<std::ptrdiff_t>(job.from),
                                          job.entries->begin() + static_cast<std::ptrdiff_t>(end));
    if (end < job.entries->size()) {
        OZU_DEBUG(_logger, "Num operations exceed limit, scheduling another job immediately");
        _inbox.post(&dash_storage_manager::handle_deletion, deletion{job.entries, end, job.periodic, job.waiting});
        erase_entries(batch, job.periodic);
        return;
    }
    if (job.periodic) {
        if (job.waiting)
            schedule_cleanup_timer(_cleanup_interval);
        else
            _cleanup_started = false;
    }
    erase_entries(batch, job.periodic);
    OZU_DEBUG(_logger, "Cleanup Complete");
    // An entry stored since the copy was taken found the cleanup started and did not start it, and an entry whose
    // file was opened meanwhile stays: the cleanup goes on for them.
    if (job.periodic && !job.waiting && has_unkept_entry())
        start_cleanup_activity();
}

bool dash_storage_manager::has_unkept_entry() const
{
    const csw::base::scope_lock lock(_dueMutex);
    return !_due.empty();
}

void dash_storage_manager::cleanup_on_stop_service(std::uint32_t service)
{
    OZU_DEBUG(_logger, "tsb : DASH storage cleanup started on stop service");
    _inbox.post(&dash_storage_manager::handle_stop_service_cleanup,
                cleanup_params{service, CoordinatedTimeService::now()});
}

void dash_storage_manager::handle_stop_service_cleanup(cleanup_params params)
{
    OZU_DEBUG(_logger, "tsb : BCDGW Cleanup thread started on stop service");
    auto chosen = std::make_shared<std::vector<chosen_entry>>(stopped_entries(params));
    OZU_DEBUG(_logger, "tsb : file_list_onstop_service size:  ", chosen->size());
    // Names that were all stale leave nothing for an erase to tell.
    if (chosen->empty() && _emptied && !holds_entries(params.service_id))
        _emptied(params.service_id);
    handle_deletion(deletion{std::move(chosen), 0, false, false});
    OZU_DEBUG(_logger, "tsb : Cleanup Complete on stop service ");
}

std::vector<chosen_entry> dash_storage_manager::stopped_entries(const cleanup_params& params)
{
    std::vector<chosen_entry> chosen;
    // Under the lock, a name dropped here as stale is named again by a store of its entry that comes after the look-up.
    const csw::base::scope_lock lock(_namesMutex);
    const auto found = _names.find(params.service_id);
    if (found == _names.end())
        return chosen;
    std::set<std::string>& names = found->second;
    for (auto it = names.begin(); it != names.end();) {
        const auto info = _entries.find(*it);
        if (!info || info->keep || info->service != params.service_id) {
            it = names.erase(it);
            continue;
        }
        if (!(params.stop_time < info->arrival))
            chosen.push_back(chosen_entry{*it, expiry(*info, _segment_ttl)});
        ++it;
    }
    if (names.empty())
        _names.erase(found);
    return chosen;
}

void dash_storage_manager::entry_erased(const std::string& uri, const ddf_file_info& info)
{
    if (info.keep)
        return;
    settle_in_buffer(uri, info, true);
    forget_name(uri, info.service);
    forget_mark(uri, expiry(info, _segment_ttl));
}

void dash_storage_manager::forget_name(const std::string& uri, std::uint32_t service)
{
    {
        const csw::base::scope_lock lock(_namesMutex);
        const auto found = _names.find(service);
        if (found == _names.end() || _entries.contains(uri))
            return;
        found->second.erase(uri);
        if (!found->second.empty())
            return;
        _names.erase(found);
    }
    if (_emptied)
        _emptied(service);
}

void dash_storage_manager::forget_mark(const std::string& uri, csw::base::time_spec end)
{
    // Stored again, it has a mark of its own, which may be the same. Looked at under the marks' lock, which a store
    // takes after the map's to mark its entry: a store that the look misses marks only once this drop is done. So the
    // marks' lock is taken before the map's, and never the other way round.
    const csw::base::scope_lock lock(_dueMutex);
    if (_entries.contains(uri))
        return;
    if (_mark_drop_hook)
        _mark_drop_hook(uri);
    // Found by its expiry and its URI both, so that the marks of other entries due at that time are not walked.
    const auto mark = _due.find(due_mark{end, uri});
    if (mark != _due.end())
        _due.erase(mark);
}

std::size_t dash_storage_manager::marked_entries() const
{
    const csw::base::scope_lock lock(_dueMutex);
    return _due.size();
}

bool dash_storage_manager::holds_entries(std::uint32_t service) const
{
    const csw::base::scope_lock lock(_namesMutex);
    return _names.count(service) != 0;
}

std::size_t dash_storage_manager::named_entries() const
{
    const csw::base::scope_lock lock(_namesMutex);
    std::size_t names = 0;
    for (const auto& [service, uris] : _names)
        names += uris.size();
    return names;
}

bool dash_storage_manager::delete_files(const std::vector<std::string>& uris)
{
    std::vector<chosen_entry> named;
    named.reserve(uris.size());
    for (const std::string& uri : uris)
        named.push_back(chosen_entry{uri, std::nullopt});
    erase_entries(named, false);
    return true;
}

dash_storage_manager::erase_outcome dash_storage_manager::erase_checked(const std::string& uri,
                                                                        const ddf_file_info& checked)
{
    return _entries.erase_if(uri, [&](const ddf_file_info& now) { return now.generation == checked.generation; })
               ? erase_outcome::erased
               : erase_outcome::replaced;
}

void dash_storage_manager::erase_entries(const std::vector<chosen_entry>& chosen, bool marks_taken)
{
    if (chosen.empty())
        return;
    bool held = false;
    for (const auto& [uri, chosen_expiry] : chosen) {
        const auto info = _entries.find(uri);
        if (!info) {
            OZU_ERROR(_logger, "Did not find: ", uri, " in _uri_location_map. Not deleting it.");
            continue;
        }
        // Stored again since the cleanup chose it (a segment delivered anew): the entry is a fresh one, with a mark of
        // its own, and stays for it.
        if (chosen_expiry && (info->keep || expiry(*info, _segment_ttl) != *chosen_expiry)) {
            OZU_DEBUG(_logger, uri, " was stored again since it was chosen; it stays");
            continue;
        }
        OZU_DEBUG(_logger, "Found: ", uri, " in _uri_location_map");
        // A file that a player holds open, or opens while the job runs, cannot go: an in-memory file would stay for
        // good. It waits for a periodic run that finds it closed. The erase takes only the entry just checked: one
        // stored again from another thread meanwhile is a fresh segment, with a mark of its own.
        const erase_outcome outcome = _erase ? _erase(uri, *info) : erase_checked(uri, *info);
        if (outcome == erase_outcome::replaced) {
            OZU_DEBUG(_logger, uri, " was stored again as it was to go; it stays");
            continue;
        }
        settle_in_buffer(uri, *info, outcome == erase_outcome::erased);
        if (outcome == erase_outcome::held_open) {
            OZU_DEBUG(_logger, "A player holds ", info->location, " open; it stays for now");
            // The periodic run took the entry's mark out: without it back, no later run would look at the entry again.
            if (marks_taken)
                entry_stored(uri, *info);
            held = true;
            continue;
        }
        forget_name(uri, info->service);
        if (!marks_taken)
            forget_mark(uri, expiry(*info, _segment_ttl));
        OZU_INFO(_logger, "Delete file ", info->location);
        // Without the file delivery manager the file stays until the next start empties the root.
        if (!_delete || !_delete(*info))
            OZU_ERROR(_logger, "No file delivery manager: ", info->location, " stays until the next start");
    }
    if (held)
        start_cleanup_activity();
}

} // namespace ozu

#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/reception_reporting/reception_reporting.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>

namespace ozu {

using csw::base::reliable_data_storage;

namespace {

/// The kept ids are read within this bound: a handle and an id a line, for far more services than an announcement
/// names.
constexpr std::uint64_t max_kept_ids_bytes = std::uint64_t{1} << 20;
constexpr std::size_t max_id_bytes = 1024;

/// The handle of a stored service file's path ("…/service_<handle>.dat"), if it is one.
std::optional<std::int32_t> stored_handle(std::string_view path)
{
    constexpr std::string_view prefix = "service_";
    constexpr std::string_view suffix = ".dat";
    path.remove_prefix(path.rfind('/') + 1);
    if (path.size() <= prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
        path.substr(path.size() - suffix.size()) != suffix)
        return std::nullopt;
    const std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    std::int32_t handle = 0;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), handle);
    if (failed != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return handle;
}

/// The kept ids as stored; none where there are none or they cannot be read, with one line where they are damaged.
std::map<std::int32_t, std::string> read_kept_ids(const std::string& name, const csw::logging::logger_iface* logger)
{
    std::map<std::int32_t, std::string> ids;
    auto& storage = reliable_data_storage::get_instance();
    if (!storage.exists(name))
        return ids;
    std::string data;
    std::string minor;
    std::string major;
    csw::base::read_fault fault = csw::base::read_fault::none;
    const auto result = storage.retrieve(name, data, minor, major, max_kept_ids_bytes, &fault);
    if (result != csw::base::retrieve_result::ok || !storage.writes_major(major)) {
        const std::string why = result == csw::base::retrieve_result::ok     ? " are of major version " + major
                                : fault == csw::base::read_fault::unreadable ? " cannot be read now"
                                                                             : " are damaged";
        OZU_ERROR(logger, "The kept service ids of the stored reception reports ", name, why,
                  ": each stored file is taken as its handle's service, unless the services were numbered anew");
        return ids;
    }
    std::string_view rest(data);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t space = std::min(line.find(' '), line.size());
        std::int32_t handle = 0;
        const auto [digits_end, failed] = std::from_chars(line.data(), line.data() + space, handle);
        if (failed != std::errc() || digits_end != line.data() + space || line.size() - space > max_id_bytes + 1)
            continue;
        ids[handle] = std::string(line.substr(std::min(space + 1, line.size())));
    }
    return ids;
}

} // namespace

reception_reporting::stored_plan reception_reporting::plan_stored_services(const std::vector<std::string>& files)
{
    stored_plan plan;
    _kept_ids = read_kept_ids(kept_ids_file, _logger);
    _kept_ids_loaded = false;
    std::set<std::int32_t> handles;
    for (const auto& [serviceId, adp] : _serviceToAdpMap)
        handles.insert(serviceId);
    if (_sdDatabase)
        _sdDatabase->get_service_ids_of(handles, plan.ids);
    std::map<std::string_view, std::int32_t> handle_of;
    for (const auto& [handle, id] : plan.ids) {
        if (!id.empty())
            handle_of.emplace(id, handle);
    }
    std::set<std::int32_t> listed;
    for (const auto& file : files) {
        const auto stored = stored_handle(file);
        if (!stored || !listed.insert(*stored).second)
            continue;
        std::optional<std::int32_t> target;
        const bool has_procedure = handles.count(*stored) != 0;
        if (const auto kept = _kept_ids.find(*stored); kept != _kept_ids.end()) {
            const auto now = kept->second.empty() ? handle_of.end() : handle_of.find(kept->second);
            if (now != handle_of.end())
                target = now->second;
            else if (!kept->second.empty() && !_services_renumbered && has_procedure && plan.ids.count(*stored) == 0)
                target = *stored; // its service is not known by its id now: the handle stands
        } else if (!_services_renumbered && has_procedure) {
            target = *stored;
        }
        if (!target)
            continue;
        const auto [at, added] = plan.source.emplace(*target, *stored);
        if (!added && *stored == *target)
            at->second = *stored;
    }
    // Each listed file is the source of one handle at most.
    plan.dropped = listed.size() - plan.source.size();
    for (const auto& [handle, stored] : plan.source)
        plan.moved += handle != stored ? 1 : 0;
    // A file that the listing did not show is looked for under its own handle, as it always was.
    for (const std::int32_t handle : handles) {
        if (listed.count(handle) == 0)
            plan.source.emplace(handle, handle);
    }
    return plan;
}

void reception_reporting::write_restored_services(const stored_plan& plan, std::vector<std::string>& files)
{
    // Where each stored file's reports go when another handle takes them up: a file goes to one handle at most, so
    // the moves make chains and rings.
    std::map<std::int32_t, std::int32_t> taken_by;
    for (const auto& [handle, stored] : plan.source) {
        if (stored_handle_of(handle) != stored)
            taken_by.emplace(stored, handle);
    }
    _holding_stores = false;
    const std::map<std::int32_t, std::string> ids = loaded_service_ids(plan);
    std::set<std::int32_t> written;
    // By stored handle, the spare that holds a copy of a ring's file, which the ring writes over before the service
    // that takes its reports is written.
    std::map<std::int32_t, std::int32_t> aside;
    bool unstored = false; // `_kept_ids` holds ids not yet written
    const auto write = [&](std::int32_t handle) {
        written.insert(handle);
        // A handle that names the file kept for another service goes to a spare before its kept id is looked at.
        keep_off_kept_file(handle, &files);
        const auto source = plan.source.find(handle);
        const bool own = source != plan.source.end() && source->second == stored_handle_of(handle);
        bool marked = true;
        if (!own) {
            // What the file held is under its new handle by now, or dropped: the file is marked while it is replaced,
            // and the handles written before it are named by their ids.
            const auto kept = _kept_ids.find(stored_handle_of(handle));
            if (kept != _kept_ids.end() && !kept->second.empty()) {
                kept->second.clear();
                unstored = true;
            }
            if (std::exchange(unstored, false) || _kept_ids_unstored)
                marked = store_kept_ids();
        }
        // One that could not be read was just told, and is read again by its first change. One that took its own
        // file and log up stores what the restore changed of it, if anything; any other is written whole. A file
        // whose mark could not be written is not written over: a start would read it as the service that it names.
        if (marked && _unread_services.count(handle) == 0) {
            OZU_DEBUG(_logger, "Writing the stored reception reports of service ", handle,
                      " again, or what the restore changed of them");
            store_changes(handle);
        }
        // Where its new file could not be written, the reports stay in the file that they were read from, with its
        // log, for this life, and the next start moves them again; a ring's file, written over by then, in its copy.
        // One that takes up no file goes to a spare handle, which no kept id names yet.
        const auto file = _stored_files.find(handle);
        if (!own && (!marked || (file != _stored_files.end() && file->second.whole_failed))) {
            const auto copy = source == plan.source.end() ? aside.end() : aside.find(source->second);
            if (copy != aside.end())
                store_under(handle, copy->second);
            else if (source != plan.source.end())
                store_under(handle, source->second);
            else if (!marked)
                store_under(handle, spare_handle(files));
            if (!marked)
                OZU_ERROR(_logger, "The stored reception reports of service ", handle, " stay in ",
                          stored_name_of(handle),
                          " for this life: the kept service ids could not be written, and the next start moves them");
        }
        if (const auto id = ids.find(handle); !own && id != ids.end()) {
            _kept_ids[stored_handle_of(handle)] = id->second;
            unstored = true;
        }
    };
    for (const auto& entry : _reception_report_service_map) {
        const std::int32_t head = entry.first;
        if (written.count(head) != 0)
            continue;
        // The handles that take up the reports of the one before, from `head` on: each is written before the one
        // whose reports it takes, so that every file holds what no other holds until its reports are under their
        // new handle.
        std::vector<std::int32_t> chain{head};
        bool ring = false;
        for (auto next = taken_by.find(head); next != taken_by.end() && written.count(next->second) == 0 &&
                                              _reception_report_service_map.count(next->second) != 0;
             next = taken_by.find(next->second)) {
            if (next->second == head || chain.size() > taken_by.size()) {
                ring = next->second == head;
                break;
            }
            chain.push_back(next->second);
        }
        if (ring) {
            // A ring has no end to begin at: the reports of `head` wait under a spare handle while it is replaced.
            const auto id = ids.find(chain[1]);
            const std::optional<std::int32_t> spare =
                id == ids.end() ? std::nullopt : keep_aside(head, id->second, files);
            if (!spare) {
                // Without the spare, each write would replace the only file of the next one's reports: the ring's
                // services keep their stored files for this life, and the next start moves them again.
                std::string handles;
                for (const std::int32_t handle : chain) {
                    store_under(handle, plan.source.at(handle));
                    handles += (handles.empty() ? "" : ", ") + std::to_string(handle);
                }
                const std::uint32_t error = csw::base::file::get_last_error();
                OZU_ERROR(_logger, "The stored reception reports of services ", handles,
                          " move round a ring whose spare copy could not be written (error ", error,
                          "): they stay in their stored files for this life, and the next start moves them again");
            } else {
                aside.emplace(head, *spare);
                write(head);
                chain.erase(chain.begin());
            }
        }
        for (auto handle = chain.rbegin(); handle != chain.rend(); ++handle)
            write(*handle);
    }
}

std::int32_t reception_reporting::spare_handle(const std::vector<std::string>& files) const
{
    std::set<std::int32_t> taken;
    for (const auto& entry : _reception_report_service_map)
        taken.insert(entry.first);
    for (const auto& entry : _serviceToAdpMap)
        taken.insert(entry.first);
    for (const auto& entry : _kept_ids)
        taken.insert(entry.first);
    for (const auto& entry : _stored_under)
        taken.insert(entry.second);
    for (const auto& file : files) {
        if (const auto stored = stored_handle(file))
            taken.insert(*stored);
    }
    std::int32_t spare = taken.empty() || *taken.rbegin() == INT32_MAX ? 0 : *taken.rbegin() + 1;
    while (taken.count(spare) != 0)
        --spare;
    return spare;
}

std::optional<std::int32_t> reception_reporting::keep_aside(std::int32_t handle, const std::string& id,
                                                            std::vector<std::string>& files)
{
    const std::int32_t spare = spare_handle(files);
    // Marked until both of its files are whole.
    _kept_ids[spare] = std::string();
    store_kept_ids();
    change_log from(_logger);
    from.set_table_name(persistence_file_name_for_serviceId(handle));
    change_log to(_logger);
    to.set_table_name(persistence_file_name_for_serviceId(spare));
    const std::string path = reliable_data_storage::path_of(persistence_file_name_for_serviceId(spare));
    files.push_back(path);
    const auto copy = [](const std::string& from_path, const std::string& to_path) {
        std::string bytes;
        const int read = csw::base::file::read_whole_file(from_path, bytes, UINT64_MAX);
        if (read != 0)
            return !csw::base::file::is_regular_file(from_path) && bytes.empty();
        return csw::base::file::write_whole_file(to_path, bytes) == 0;
    };
    // The spare stays marked when a copy fails: the load deletes it with the other files to go.
    if (!copy(reliable_data_storage::path_of(persistence_file_name_for_serviceId(handle)), path) ||
        !copy(from.path(), to.path()))
        return std::nullopt;
    _kept_ids[spare] = id;
    store_kept_ids();
    return spare;
}

std::map<std::int32_t, std::string> reception_reporting::loaded_service_ids(const stored_plan& plan) const
{
    std::map<std::int32_t, std::string> kept;
    for (const auto& [serviceId, queues] : _reception_report_service_map) {
        const auto id = plan.ids.find(serviceId);
        if (id != plan.ids.end() && !id->second.empty() && id->second.size() <= max_id_bytes &&
            id->second.find('\n') == std::string::npos)
            kept.emplace(stored_handle_of(serviceId), id->second);
    }
    return kept;
}

bool reception_reporting::keep_ids_before_drops(const stored_plan& plan, const std::vector<std::string>& files)
{
    std::map<std::int32_t, std::string> kept = loaded_service_ids(plan);
    std::set<std::int32_t> held;
    for (const auto& entry : _reception_report_service_map)
        held.insert(stored_handle_of(entry.first));
    for (const auto& file : files) {
        const auto stored = stored_handle(file);
        if (stored && held.count(*stored) == 0)
            kept.emplace(*stored, std::string());
    }
    if (kept == _kept_ids && !_kept_ids_unstored)
        return true;
    _kept_ids = std::move(kept);
    return store_kept_ids();
}

void reception_reporting::keep_loaded_service_ids(const stored_plan& plan)
{
    std::map<std::int32_t, std::string> kept = loaded_service_ids(plan);
    _kept_ids_loaded = true;
    if (kept == _kept_ids && !_kept_ids_unstored)
        return;
    _kept_ids = std::move(kept);
    store_kept_ids();
}

void reception_reporting::keep_service_id(std::int32_t serviceId)
{
    if (!_kept_ids_loaded)
        return;
    const auto known = _serviceIdsMap.find(serviceId);
    const std::string id = known != _serviceIdsMap.end() ? known->second : get_service_id_string(serviceId);
    if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos)
        return;
    const auto [at, added] = _kept_ids.try_emplace(stored_handle_of(serviceId), id);
    if (!added && at->second == id && !_kept_ids_unstored)
        return;
    at->second = id;
    store_kept_ids();
}

bool reception_reporting::store_kept_ids()
{
    OZU_DEBUG(_logger, "Storing the kept service ids of the stored reception reports");
    // Past the bound the files of the highest handles are kept by no id, as a store of an earlier version was.
    std::string data;
    for (const auto& [handle, id] : _kept_ids) {
        std::string line = std::to_string(handle);
        if (!id.empty())
            line.append(1, ' ').append(id);
        line += '\n';
        if (data.size() + line.size() > max_kept_ids_bytes)
            break;
        data += line;
    }
    _kept_ids_unstored = !reliable_data_storage::get_instance().store(kept_ids_file, data);
    if (_kept_ids_unstored)
        OZU_ERROR(_logger, "Could not write the kept service ids of the stored reception reports ", kept_ids_file);
    return !_kept_ids_unstored;
}

} // namespace ozu

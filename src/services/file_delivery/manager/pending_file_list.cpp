#include "services/file_delivery/manager/pending_file_list.h"

#include "foundation/common/utils/string_constants.h"

#include <algorithm>

namespace ozu {
namespace {

template <typename Entries, typename Match>
bool copy_all(const Entries& entries, std::vector<pending_file_entry>& out, Match match)
{
    const std::size_t before = out.size();
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out), match);
    return out.size() != before;
}

template <typename Entries, typename Match>
bool copy_first(const Entries& entries, pending_file_entry& out, Match match)
{
    const auto found = std::find_if(entries.begin(), entries.end(), match);
    if (found == entries.end())
        return false;
    out = *found;
    return true;
}

bool waits_for(const pending_file_entry& entry, std::uint64_t request_id)
{
    return std::find(entry.request_ids.begin(), entry.request_ids.end(), request_id) != entry.request_ids.end();
}

} // namespace

bool pending_file_list::getFilesByCaptureHandle(std::uint32_t capture_handle,
                                                std::vector<pending_file_entry>& out) const
{
    return copy_all(_entries, out, [&](const pending_file_entry& e) { return e.capture_handle == capture_handle; });
}

bool pending_file_list::getFilesOfSession(std::uint32_t service_id, std::uint32_t session_index,
                                          std::vector<pending_file_entry>& out) const
{
    return copy_all(_entries, out, [&](const pending_file_entry& e) {
        return e.service_id == service_id && e.session_index == session_index;
    });
}

bool pending_file_list::findByElementId(const element_info& element, pending_file_entry& out) const
{
    return copy_first(_entries, out, [&](const pending_file_entry& e) { return e.element == element; });
}

bool pending_file_list::findByFileUri(const std::string& uri, pending_file_entry& out) const
{
    return copy_first(_entries, out, [&](const pending_file_entry& e) { return e.file_uri == uri; });
}

bool pending_file_list::findByServiceAndUri(std::uint32_t service_id, const std::string& uri,
                                            pending_file_entry& out) const
{
    return copy_first(_entries, out,
                      [&](const pending_file_entry& e) { return e.service_id == service_id && e.file_uri == uri; });
}

void pending_file_list::removeByCaptureHandle(std::uint32_t capture_handle)
{
    const auto found = std::find_if(_entries.begin(), _entries.end(),
                                    [&](const pending_file_entry& e) { return e.capture_handle == capture_handle; });
    if (found != _entries.end())
        _entries.erase(found);
}

void pending_file_list::removeAllByCaptureHandle(std::uint32_t capture_handle)
{
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [&](const pending_file_entry& e) { return e.capture_handle == capture_handle; }),
                   _entries.end());
}

void pending_file_list::removeRequest(std::uint32_t capture_handle, std::uint64_t request_id)
{
    const auto found = std::find_if(_entries.begin(), _entries.end(),
                                    [&](const pending_file_entry& e) { return e.capture_handle == capture_handle; });
    if (found == _entries.end())
        return;
    auto& ids = found->request_ids;
    const auto id = std::find(ids.begin(), ids.end(), request_id);
    if (id == ids.end())
        return;
    if (ids.size() == 1)
        _entries.erase(found);
    else
        ids.erase(id);
}

std::vector<std::uint32_t> pending_file_list::getCaptureHandlesOfRequest(std::uint64_t request_id) const
{
    std::vector<std::uint32_t> handles;
    for (const pending_file_entry& entry : _entries) {
        for (const std::uint64_t id : entry.request_ids) {
            if (id == request_id)
                handles.push_back(entry.capture_handle);
        }
    }
    return handles;
}

std::set<std::uint64_t> pending_file_list::getFdtExpiryTimesOfRequest(std::uint32_t service_id,
                                                                      std::uint64_t request_id) const
{
    std::set<std::uint64_t> times;
    for (const pending_file_entry& entry : _entries) {
        if (entry.service_id == service_id && waits_for(entry, request_id))
            times.insert(static_cast<std::uint64_t>(entry.element._expiry_time.seconds));
    }
    return times;
}

void pending_file_list::getCapturedFileList(std::vector<captured_file_entry>& out) const
{
    for (const pending_file_entry& entry : _entries) {
        if (entry.content_type == envelope_content_type)
            continue;
        captured_file_entry file;
        file.service_id = static_cast<std::int32_t>(entry.service_id);
        file.uri = entry.file_uri;
        out.push_back(file);
    }
}

std::vector<pending_file_list::monitor_ptr> pending_file_list::getMonitorsOfService(std::uint32_t service_id) const
{
    std::vector<monitor_ptr> monitors;
    for (const pending_file_entry& entry : _entries) {
        if (entry.service_id == service_id)
            monitors.push_back(entry.progress_monitor);
    }
    return monitors;
}

std::vector<pending_file_list::monitor_ptr> pending_file_list::getMonitorsOfFile(std::uint32_t service_id,
                                                                                 const std::string& uri) const
{
    std::vector<monitor_ptr> monitors;
    for (const pending_file_entry& entry : _entries) {
        if (entry.service_id == service_id && entry.file_uri == uri)
            monitors.push_back(entry.progress_monitor);
    }
    return monitors;
}

} // namespace ozu

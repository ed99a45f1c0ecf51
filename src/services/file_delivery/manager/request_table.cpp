#include "services/file_delivery/manager/request_table.h"

#include "transport/flute_client/interface/fdc_utils.h"

#include <algorithm>

namespace ozu {
namespace {

template <typename Table, typename Match>
bool copy_first(const Table& table, request_type& out, Match match)
{
    const auto found = std::find_if(table.begin(), table.end(), match);
    if (found == table.end())
        return false;
    out = *found;
    return true;
}

} // namespace

bool request_table::findByRequestId(std::uint64_t request_id, request_type& request) const
{
    return copy_first(_requests, request, [&](const request_type& r) { return r.request_id == request_id; });
}

bool request_table::findByCaptureHandle(std::uint32_t capture_handle, request_type& request) const
{
    return copy_first(_requests, request, [&](const request_type& r) { return r.capture_handle == capture_handle; });
}

bool request_table::findByServiceId(std::uint32_t service_id, request_type& request) const
{
    return copy_first(_requests, request, [&](const request_type& r) { return r.service_id == service_id; });
}

bool request_table::findByServiceAndPath(std::uint32_t service_id, const std::string& path, request_type& request) const
{
    return copy_first(_requests, request,
                      [&](const request_type& r) { return r.service_id == service_id && r.path == path; });
}

bool request_table::getCaptureHandlesOfService(std::uint32_t service_id, std::vector<std::uint32_t>& handles) const
{
    bool found = false;
    for (const request_type& request : _requests) {
        if (request.service_id == service_id) {
            handles.push_back(request.capture_handle);
            found = true;
        }
    }
    return found;
}

bool request_table::hasPathRequestCovering(std::uint32_t service_id, const std::string& path) const
{
    return std::any_of(_requests.begin(), _requests.end(), [&](const request_type& r) {
        return r.service_id == service_id && r.content_type.empty() && fdc::utils::paths_overlap(r.path, path);
    });
}

void request_table::resetStatesOfService(std::uint32_t service_id)
{
    for (request_type& request : _requests) {
        if (request.service_id != service_id)
            continue;
        const bool once =
            request.request_state == request_kind::capture_once || request.request_state == request_kind::resumed_once;
        request.request_state = once ? request_kind::resumed_once : request_kind::resumed_automatic;
    }
}

void request_table::removeByRequestId(std::uint64_t request_id)
{
    const auto found = std::find_if(_requests.begin(), _requests.end(),
                                    [&](const request_type& r) { return r.request_id == request_id; });
    if (found != _requests.end())
        _requests.erase(found);
}

} // namespace ozu

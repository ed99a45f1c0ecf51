#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/file_download_progress_monitor_interface.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

/// One file asked of the delivery client and not yet completed, failed or cancelled.
struct pending_file_entry
{
    std::string file_uri;
    std::string second_uri; ///< the storage path, on the completion's copies only
    element_info element;
    std::uint32_t state = 1;
    bool waits_for_repair = false; ///< its capture is being repaired, or waits for its repair to begin
    std::uint32_t fdt_value = 0;
    std::vector<std::uint64_t> request_ids; ///< the requests that wait for the file; the first stands for them
    std::uint32_t capture_handle = 0;
    std::uint64_t request_time_seconds = 0;
    std::uint64_t request_time_fraction = 0; ///< microseconds
    std::uint32_t service_id = 0;
    /// The service's session when the entry was made, or none while no start of one had been heard, the first of which
    /// it takes (`joinSession`): that session's deletion ends the capture. Told as 0 where a number is asked for.
    std::optional<std::uint32_t> session_index;
    std::string content_type;
    csw::base::shared_ptr<file_download_progress_monitor_interface> progress_monitor;
};

/// The files in download, in the order of their requests. Several entries may share a capture handle. Used under the
/// manager's lock only.
///
/// Each entry is indexed by its capture handle, element handle, URI, service and URI, session and requests, so that a
/// look-up, an addition or a removal costs a logarithm of the entries held (a URI's comparisons included), and a list
/// costs the entries it gives, however many others wait, for repair or otherwise. What is listed comes in the order of
/// addition.
class pending_file_list
{
public:
    using monitor_ptr = csw::base::shared_ptr<file_download_progress_monitor_interface>;

    void addFile(const pending_file_entry& entry);
    bool getFilesByCaptureHandle(std::uint32_t capture_handle, std::vector<pending_file_entry>& out) const;
    bool getFilesOfSession(std::uint32_t service_id, std::uint32_t session_index,
                           std::vector<pending_file_entry>& out) const;
    /// Whether an entry of the session waits, without copying any.
    bool hasFilesOfSession(std::uint32_t service_id, std::uint32_t session_index) const;
    /// The service's entries made while no session of it was known are of `session_index` from now on. Costs the
    /// entries that it moves, plus a logarithm of what is held.
    void joinSession(std::uint32_t service_id, std::uint32_t session_index);
    /// The first with an equal element record.
    bool findByElementId(const element_info& element, pending_file_entry& out) const;
    bool findByFileUri(const std::string& uri, pending_file_entry& out) const;
    /// Whether an entry of that service brings the element of that handle.
    bool bringsElement(std::uint32_t service_id, std::uint32_t handle) const;
    /// Whether an entry brings that element under that URI, whichever entry of the URI comes first.
    bool hasFile(const std::string& uri, const element_info& element) const;
    /// The first of that service with that URI.
    bool findByServiceAndUri(std::uint32_t service_id, const std::string& uri, pending_file_entry& out) const;
    /// Every entry of that service with that URI.
    bool getFilesOfServiceAndUri(std::uint32_t service_id, const std::string& uri,
                                 std::vector<pending_file_entry>& out) const;
    /// Marks every entry of the capture as waiting for repair.
    void markWaitingForRepair(std::uint32_t capture_handle);
    std::size_t size() const { return _entries.size(); }
    void removeByCaptureHandle(std::uint32_t capture_handle);
    /// Every entry of the capture.
    void removeAllByCaptureHandle(std::uint32_t capture_handle);
    /// The entries of the capture that bring that file of that service; its other files' stay.
    void removeFileOfCapture(std::uint32_t capture_handle, std::uint32_t service_id, const std::string& uri);
    /// Drops the request from the first entry of the capture; the entry goes with its last request.
    void removeRequest(std::uint32_t capture_handle, std::uint64_t request_id);
    /// One handle for each time an entry waits for the request, in the order of the entries.
    std::vector<std::uint32_t> getCaptureHandlesOfRequest(std::uint64_t request_id) const;
    /// The earliest FDT expiry, in whole seconds, from `from` on, of the service's entries that wait for the request;
    /// `any` tells whether they have one at all. A look-up, however many entries wait.
    bool nextFdtExpiryOfRequest(std::uint32_t service_id, std::uint64_t request_id, std::uint64_t from,
                                std::uint64_t& expiry, bool& any) const;
    /// Counts the request's FDT expiries in the next-event indices: made when it becomes the first request of its
    /// service and path, as the next-event query looks at those alone. Costs a logarithm of what is held.
    void watchRequest(std::uint32_t service_id, std::uint64_t request_id);
    /// Ends `watchRequest`, when the request is no longer the first of its path. Nothing when it was not watched.
    void unwatchRequest(std::uint32_t service_id, std::uint64_t request_id);
    /// Calls `visit(expiry, service_id)` once for each service of which a watched request has the earliest FDT expiry
    /// from `now` on, as `nextFdtExpiryOfRequest` finds them. Each request's next expiry is kept in time order: what
    /// passed since the last call is stepped over once, so that a call costs the services it names plus a logarithm,
    /// amortised. A clock set back before the last call's `now` counts every watched request once again.
    template <typename Visit>
    void eachEarliestFdtExpiry(std::uint64_t now, Visit visit)
    {
        pass_expiries_before(now);
        const auto first = _next_expiries.begin();
        if (first == _next_expiries.end())
            return;
        const std::uint64_t earliest = std::get<0>(*first);
        for (auto at = first; at != _next_expiries.end() && std::get<0>(*at) == earliest;) {
            ++_steps;
            const std::uint32_t service_id = std::get<1>(*at);
            visit(earliest, service_id);
            if (service_id == std::numeric_limits<std::uint32_t>::max())
                return;
            at = _next_expiries.lower_bound({earliest, service_id + 1, 0});
        }
    }
    /// Whether a watched request of the service has no FDT expiry from `now` on: a look-up.
    bool hasWatchedRequestWithoutExpiry(std::uint32_t service_id, std::uint64_t now) const;
    /// The index entries that the next-event calls above have read: a measure of their cost.
    std::size_t steps() const { return _steps; }
    /// Each entry but metadata envelopes, with its service and URI only.
    void getCapturedFileList(std::vector<captured_file_entry>& out) const;
    /// Names every entry of the service: it costs what the service holds.
    std::vector<monitor_ptr> getMonitorsOfService(std::uint32_t service_id) const;
    std::vector<monitor_ptr> getMonitorsOfFile(std::uint32_t service_id, const std::string& uri) const;

private:
    /// The order of addition: an entry's number.
    using position = std::uint64_t;
    using positions = std::set<position>;
    /// A view of the URI of an entry held, which lives as long as the entry.
    using service_uri = std::pair<std::uint32_t, std::string_view>;
    using session = std::pair<std::uint32_t, std::optional<std::uint32_t>>;
    using service_request = std::pair<std::uint32_t, std::uint64_t>;

    template <typename Key, typename Looked>
    static const positions* of(const std::map<Key, positions, std::less<>>& index, const Looked& key);
    /// Takes the position out of an index whose keys view URIs held.
    template <typename Key, typename Rekey>
    void unlink_viewed(std::map<Key, positions, std::less<>>& index, const Key& key, position at,
                       const std::string& uri, Rekey rekey);
    template <typename Key>
    void copy(const std::map<Key, positions, std::less<>>& index, const Key& key,
              std::vector<pending_file_entry>& out) const;
    void link_request(position at, const pending_file_entry& entry, std::uint64_t request_id);
    void unlink_request(position at, const pending_file_entry& entry, std::uint64_t request_id);
    void erase(position at);

    position _next = 0;
    std::map<position, pending_file_entry> _entries;
    std::map<std::uint32_t, positions, std::less<>> _by_capture;
    std::map<std::uint32_t, positions, std::less<>> _by_element;
    std::map<std::string_view, positions, std::less<>> _by_uri;
    std::map<service_uri, positions, std::less<>> _by_service_uri;
    std::map<session, positions, std::less<>> _by_session;
    std::map<std::uint32_t, positions, std::less<>> _by_service;
    /// An entry appears once for each time it waits for the request.
    std::map<std::uint64_t, std::multiset<position>> _by_request;
    /// The FDT expiries of the entries of each service that wait for each request.
    std::map<service_request, std::multiset<std::uint64_t>> _expiries;
    /// What the next-event indices hold of a watched request: its earliest FDT expiry from the last call's `now` on
    /// (0 for none) and its latest (0 for none).
    struct watched_expiries
    {
        std::uint64_t next = 0;
        std::uint64_t latest = 0;
    };
    void link_watched(watched_expiries& watched, std::uint32_t service_id, std::uint64_t request_id,
                      std::uint64_t expiry);
    void unlink_watched(watched_expiries& watched, std::uint32_t service_id, std::uint64_t request_id,
                        std::uint64_t expiry, const std::multiset<std::uint64_t>* left);
    void set_next(watched_expiries& watched, std::uint32_t service_id, std::uint64_t request_id, std::uint64_t next);
    void set_latest(watched_expiries& watched, std::uint32_t service_id, std::uint64_t latest);
    void pass_expiries_before(std::uint64_t now);

    std::map<service_request, watched_expiries> _watched;
    /// The watched requests with an expiry from `_floor` on, in the order of their next one.
    std::set<std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>> _next_expiries;
    /// The latest expiry of each watched request of each service, 0 for those with none.
    std::map<std::uint32_t, std::multiset<std::uint64_t>> _latest_of_service;
    /// The `now` of the last next-event call.
    std::uint64_t _floor = 0;
    std::size_t _steps = 0;
};

} // namespace ozu

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// The request kinds as a request is made, and as a resume leaves them.
namespace request_kind {
inline constexpr std::uint32_t resumed_once = 0; ///< a capture-once request after a resume
inline constexpr std::uint32_t resumed_automatic = 1;
inline constexpr std::uint32_t capture_once = 2;
inline constexpr std::uint32_t automatic = 3;
} // namespace request_kind

/// One capture request of the owner.
struct request_type
{
    std::uint32_t service_id = 0;
    std::uint32_t request_state = request_kind::automatic;
    std::string path;                 ///< empty for a capture by content type
    std::string content_type;         ///< empty for a capture by path
    std::uint64_t request_id = 0;     ///< the manager handle that the owner holds
    std::uint32_t capture_handle = 0; ///< the monitor's handle at the delivery client
    std::uint32_t session_schedule_handle = 0;
    std::uint32_t file_schedule_handle = 0;
    std::uint32_t carousel_interval_handle = 0;
    bool progress_enabled = false;
    bool second_flag = false; ///< the request waits for another application's download
};

/// The owner's requests, in the order in which they were made. Lookups give copies; a change is a removal and an
/// addition, which moves the request to the end. Used under the manager's lock only.
///
/// Indexed by request id, capture handle, service, and service and path: a look-up costs a logarithm of the requests
/// held, and what a service's requests give costs that service's requests alone.
class request_table
{
public:
    /// True when the request is by path and the first of its service and path.
    bool addRequest(const request_type& request);
    bool findByRequestId(std::uint64_t request_id, request_type& request) const;
    bool findByCaptureHandle(std::uint32_t capture_handle, request_type& request) const;
    bool findByServiceId(std::uint32_t service_id, request_type& request) const;
    bool findByServiceAndPath(std::uint32_t service_id, const std::string& path, request_type& request) const;
    /// As `findByServiceAndPath`, of the requests by path alone: for "" the first of the whole service's, never a
    /// request by content type, whose path is empty too.
    bool findPathRequest(std::uint32_t service_id, const std::string& path, request_type& request) const;
    /// The request that asks for the files that come with `source`: as `findPathRequest`, or, for "" where the whole
    /// service has no request, the first request by content type, whose files come with an empty source too.
    bool findSourceRequest(std::uint32_t service_id, const std::string& source, request_type& request) const;
    /// Appends, in table order; true when the service has a request.
    bool getCaptureHandlesOfService(std::uint32_t service_id, std::vector<std::uint32_t>& handles) const;
    /// Whether a path request of the service overlaps `path` as directories do. Requests by content type never count.
    /// With `rides_only`, only a request that rides on another application's download (`second_flag`) counts.
    ///
    /// This and the next two look up each folder of `path` and take what lies within it as one range of the paths:
    /// they cost the folders' look-ups plus the requests on the paths that overlap `path`, never the service's other
    /// requests. An empty `path` overlaps every path of the service.
    bool hasPathRequestCovering(std::uint32_t service_id, const std::string& path, bool rides_only = false) const;
    /// How many of the requests that `hasPathRequestCovering` counts there are.
    std::size_t countPathRequestsCovering(std::uint32_t service_id, const std::string& path,
                                          bool rides_only = false) const;
    /// Of the requests that `hasPathRequestCovering` counts, the one that covers `path` most closely: the request of
    /// `path` itself or of its deepest folder that has one, else the first whose path lies within `path`; of one path,
    /// the first in table order. Without `rides`, a request that rides on another application's download
    /// (`second_flag`) does not count.
    bool findPathRequestCovering(std::uint32_t service_id, const std::string& path, request_type& request,
                                 bool rides = true) const;
    /// After a resume: a capture-once request stays one (0), every other becomes 1.
    void resetStatesOfService(std::uint32_t service_id);
    /// True when the last request by path of its service and path went. `next_first` is set to the request that
    /// becomes the first of that service and path in its stead, if one does.
    bool removeByRequestId(std::uint64_t request_id, std::optional<std::uint64_t>& next_first);
    /// Whether the request is the one that `findByServiceAndPath` finds for its service and path, a request by path
    /// of `service_id`. A look-up.
    bool isFirstPathRequest(std::uint32_t service_id, std::uint64_t request_id) const;
    /// Whether a request by path of the service names `path`, or, without one, any path.
    bool hasPathRequest(std::uint32_t service_id, const std::string& path) const;
    bool hasPathRequest(std::uint32_t service_id) const;
    /// Copies of every request, in table order.
    std::vector<request_type> requests() const;
    /// The first request of the service in table order, with its place there, whose path overlaps one of `paths` as
    /// directories and that tells again the files stored before it: a request by path of neither capture-once kind.
    /// Each path's folders are looked up and what lies below it is one range, so that it costs a logarithm of the
    /// requests held for each folder, plus the requests on the paths.
    std::optional<std::pair<std::uint64_t, request_type>>
    firstRetellingRequest(std::uint32_t service_id, const std::vector<std::string>& paths) const;
    /// Copies of the service's requests, in table order.
    std::vector<request_type> requestsOfService(std::uint32_t service_id) const;

private:
    using position = std::uint64_t; ///< the order of addition
    using positions = std::set<position>;

    template <typename Index, typename Key>
    bool copy_first(const Index& index, const Key& key, request_type& request) const;

    using path_index = std::map<std::pair<std::uint32_t, std::string>, positions, std::less<>>;
    /// The first key of the service with a path: a request by content type has none.
    path_index::const_iterator firstPathOf(std::uint32_t service_id) const;
    /// Calls `each(on_path, holds, depth)` with the requests of every path of the service that overlaps `path` as
    /// directories do, once a path, until it returns false: first the paths that hold `path` (the whole service, then
    /// its folders from the outermost, `depth` the length of each as a folder), then, with `holds` false, those that
    /// lie within it, in the order of the paths. The whole service's requests are those by path alone.
    template <typename Each>
    void eachPathCovering(std::uint32_t service_id, const std::string& path, Each&& each) const;

    position _next = 0;
    std::map<position, request_type> _requests;
    std::map<std::uint64_t, position> _by_id;
    std::map<std::uint32_t, positions> _by_capture;
    std::map<std::uint32_t, positions> _by_service;
    path_index _by_path;
    /// The requests by path of the whole service, whose path is empty, as the content types' are.
    std::map<std::uint32_t, positions> _of_whole_service;
    /// The service of each request that `findByServiceAndPath` finds for a path, by its id.
    std::map<std::uint64_t, std::uint32_t> _first_of_path;
};

} // namespace ozu

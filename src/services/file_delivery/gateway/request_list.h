#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// One request of an application for a path of a service.
struct path_params_type
{
    std::uint64_t handle = 0; ///< the manager's handle of the capture; only meaningful with `has_handle`
    bool has_handle = false;  ///< false until this application's manager has issued a handle for the request
    std::int32_t ref_count = 0;
    std::string app_instance_id;
    std::string opaque_data;
    std::int32_t sub_id = 0;
    /// Which of the gateway's starts of a path made the request, 0 for one restored: the same app's start of the same
    /// path after its request went is another request, whose notices are its own.
    std::uint64_t made = 0;
    std::uint64_t in_band_handle = 0;
    bool has_in_band_handle = false;
    bool download_already_started = false; ///< it rides on another application's download
    /// The applications whose downloads, which go on, this request took over, directly or down a line of hand-overs:
    /// the files that they finish are offered here.
    std::vector<std::string> taken_over_from;
    bool myReportingProgressEnable = false;
    /// The manager handles that the request held before a hand-over gave it a capture of its own: what the manager
    /// finished for them is still this request's.
    std::vector<std::uint64_t> former_handles;

    /// Whether the manager's request `manager_handle` serves, or served before a hand-over, this request.
    bool served_by(std::uint64_t manager_handle) const
    {
        return (has_handle && handle == manager_handle) ||
               std::find(former_handles.begin(), former_handles.end(), manager_handle) != former_handles.end();
    }

    bool took_over_from(const std::string& giver) const
    {
        return std::find(taken_over_from.begin(), taken_over_from.end(), giver) != taken_over_from.end();
    }

    /// Takes over the downloads of `givers`: each application once, and never this request's own, however often the
    /// download has gone back and forth between them.
    void take_over_from(const std::vector<std::string>& givers)
    {
        taken_over_from.clear();
        for (const std::string& giver : givers) {
            if (giver != app_instance_id && !took_over_from(giver))
                taken_over_from.push_back(giver);
        }
    }
};

using path_entry = std::pair<std::string, path_params_type>;
using pathlist = std::list<path_entry>;

/// An application's requests on one service, in the order they were made, with their places by path and by
/// manager handle, so that a notice finds its request in a logarithm of the requests held and not by a walk.
///
/// A list in every other way. A change of an entry's handle made in place is told with `handle_changed`; until it
/// is, the look-up by handle does not find the entry under its new handle.
/// The accessors of a class that keeps its elements in a list of its own, in their order: `Derived::held()` gives it.
template <typename Derived, typename List>
class list_of_held
{
public:
    using value_type = typename List::value_type;

    auto begin() { return items().begin(); }
    auto end() { return items().end(); }
    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }
    auto rbegin() { return items().rbegin(); }
    auto rend() { return items().rend(); }
    auto rbegin() const { return items().rbegin(); }
    auto rend() const { return items().rend(); }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    value_type& front() { return items().front(); }
    const value_type& front() const { return items().front(); }
    value_type& back() { return items().back(); }
    const value_type& back() const { return items().back(); }

private:
    List& items() { return static_cast<Derived&>(*this).held(); }
    const List& items() const { return static_cast<const Derived&>(*this).held(); }
};

class request_list : public list_of_held<request_list, pathlist>
{
public:
    using value_type = path_entry;
    using iterator = pathlist::iterator;
    using const_iterator = pathlist::const_iterator;

    request_list() = default;
    request_list(std::initializer_list<path_entry> entries);
    request_list(const request_list& other);
    request_list(request_list&& other) noexcept;
    request_list& operator=(const request_list& other);
    request_list& operator=(request_list&& other) noexcept;
    ~request_list() = default;

    void push_back(path_entry entry);
    template <typename... Args>
    path_entry& emplace_back(Args&&... args)
    {
        push_back(path_entry(std::forward<Args>(args)...));
        return _entries.back();
    }
    void pop_back() { erase(std::prev(_entries.end())); }
    iterator erase(const_iterator at);
    void clear();

    /// The handle of `at` was changed in place.
    void handle_changed(const_iterator at);

    /// The first request of exactly that path, or `end()`.
    iterator find(const std::string& path);
    /// Every request of exactly that path, in the order made. Costs a logarithm and the requests of the path.
    std::vector<iterator> all_of(const std::string& path);
    /// The first request of exactly that path, or null.
    const path_entry* first_of(const std::string& path) const;
    /// The first request, in the order made, whose path begins with `prefix`, or null. Costs the paths that do.
    const path_entry* first_beginning_with(const std::string& prefix) const;
    /// The last request, in the order made, that holds the handle, or null.
    const path_entry* last_with_handle(std::uint64_t handle) const;

private:
    /// What the indexes hold of one entry: its place in the order, and the handle that it is found by.
    using by_order = std::map<std::uint64_t, const_iterator>;
    using by_path = std::map<std::string, by_order>;
    /// Its path's place is kept, so that an entry whose contents were moved out is still taken out of the index.
    struct node
    {
        std::uint64_t order = 0;
        by_path::iterator path;
        bool indexed_handle = false;
        std::uint64_t handle = 0;
    };

    void index(const_iterator at);
    void unindex_handle(node& place);
    void rebuild();

    friend class list_of_held<request_list, pathlist>;
    pathlist& held() { return _entries; }
    const pathlist& held() const { return _entries; }

    pathlist _entries;
    std::map<const path_entry*, node> _nodes;
    by_path _by_path;
    std::map<std::uint64_t, by_order> _by_handle;
    std::uint64_t _next_order = 0;
};

} // namespace ozu

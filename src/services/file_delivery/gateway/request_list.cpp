#include "services/file_delivery/gateway/request_list.h"

namespace ozu {

request_list::request_list(std::initializer_list<path_entry> entries) : _entries(entries)
{
    rebuild();
}

request_list::request_list(const request_list& other) : _entries(other._entries)
{
    rebuild();
}

request_list::request_list(request_list&& other) noexcept
    : _entries(std::move(other._entries)),
      _nodes(std::move(other._nodes)),
      _by_path(std::move(other._by_path)),
      _by_handle(std::move(other._by_handle)),
      _next_order(other._next_order)
{
    // The moved entries keep their nodes and addresses, so the indexes move with them.
    other.clear();
}

request_list& request_list::operator=(const request_list& other)
{
    if (this != &other) {
        _entries = other._entries;
        rebuild();
    }
    return *this;
}

request_list& request_list::operator=(request_list&& other) noexcept
{
    if (this != &other) {
        _entries = std::move(other._entries);
        _nodes = std::move(other._nodes);
        _by_path = std::move(other._by_path);
        _by_handle = std::move(other._by_handle);
        _next_order = other._next_order;
        other.clear();
    }
    return *this;
}

void request_list::push_back(path_entry entry)
{
    _entries.push_back(std::move(entry));
    index(std::prev(_entries.cend()));
}

request_list::iterator request_list::erase(const_iterator at)
{
    const auto found = _nodes.find(&*at);
    if (found != _nodes.end()) {
        unindex_handle(found->second);
        const auto same = found->second.path;
        same->second.erase(found->second.order);
        if (same->second.empty())
            _by_path.erase(same);
        _nodes.erase(found);
    }
    return _entries.erase(at);
}

void request_list::clear()
{
    _entries.clear();
    _nodes.clear();
    _by_path.clear();
    _by_handle.clear();
    _next_order = 0;
}

void request_list::handle_changed(const_iterator at)
{
    const auto found = _nodes.find(&*at);
    if (found == _nodes.end())
        return;
    unindex_handle(found->second);
    if (at->second.has_handle) {
        found->second.indexed_handle = true;
        found->second.handle = at->second.handle;
        _by_handle[at->second.handle].emplace(found->second.order, at);
    }
}

request_list::iterator request_list::find(const std::string& path)
{
    const auto same = _by_path.find(path);
    // An empty erase turns the index's place into a place that may change the entry.
    return same == _by_path.end() ? _entries.end()
                                  : _entries.erase(same->second.begin()->second, same->second.begin()->second);
}

std::vector<request_list::iterator> request_list::all_of(const std::string& path)
{
    std::vector<iterator> found;
    if (const auto same = _by_path.find(path); same != _by_path.end()) {
        found.reserve(same->second.size());
        for (const auto& [order, at] : same->second)
            found.push_back(_entries.erase(at, at));
    }
    return found;
}

const path_entry* request_list::first_of(const std::string& path) const
{
    const auto same = _by_path.find(path);
    return same == _by_path.end() ? nullptr : &*same->second.begin()->second;
}

const path_entry* request_list::first_beginning_with(const std::string& prefix) const
{
    const path_entry* first = nullptr;
    std::uint64_t first_order = 0;
    for (auto same = _by_path.lower_bound(prefix);
         same != _by_path.end() && same->first.compare(0, prefix.size(), prefix) == 0; ++same) {
        const auto& [order, at] = *same->second.begin();
        if (!first || order < first_order) {
            first = &*at;
            first_order = order;
        }
    }
    return first;
}

const path_entry* request_list::last_with_handle(std::uint64_t handle) const
{
    const auto same = _by_handle.find(handle);
    if (same == _by_handle.end())
        return nullptr;
    // An entry whose handle changed in place, untold, is passed over rather than answered under its old handle.
    for (auto held = same->second.rbegin(); held != same->second.rend(); ++held)
        if (held->second->second.has_handle && held->second->second.handle == handle)
            return &*held->second;
    return nullptr;
}

void request_list::index(const_iterator at)
{
    node place;
    place.order = _next_order++;
    place.path = _by_path.try_emplace(at->first).first;
    place.path->second.emplace(place.order, at);
    if (at->second.has_handle) {
        place.indexed_handle = true;
        place.handle = at->second.handle;
        _by_handle[place.handle].emplace(place.order, at);
    }
    _nodes.emplace(&*at, place);
}

void request_list::unindex_handle(node& place)
{
    if (!place.indexed_handle)
        return;
    place.indexed_handle = false;
    const auto same = _by_handle.find(place.handle);
    if (same == _by_handle.end())
        return;
    same->second.erase(place.order);
    if (same->second.empty())
        _by_handle.erase(same);
}

void request_list::rebuild()
{
    _nodes.clear();
    _by_path.clear();
    _by_handle.clear();
    _next_order = 0;
    for (auto at = _entries.cbegin(); at != _entries.cend(); ++at)
        index(at);
}

} // namespace ozu

/*
 * Keeps services in a linked list, in the order added, beside a multimap from service id to list
 * position. The index holds list iterators, which survive appends and the erasure of other
 * services, so each change to the list has to be matched in the index. Copies build their own
 * index, while moves swap both containers together.
 */
#include "services/file_delivery/gateway/app_service_list.h"

#include <utility>

namespace ozu {

void service_info::clear()
{
    service_id = 0;
    paths.clear();
}

// The copied index would point into the other list, so it is built anew from this one's nodes.
app_service_list::app_service_list(const app_service_list& other) : _services(other._services)
{
    rebuild();
}

app_service_list::app_service_list(app_service_list&& other) noexcept
{
    // The moved services keep their nodes, so the index moves with them.
    _services.swap(other._services);
    _by_id.swap(other._by_id);
}

app_service_list& app_service_list::operator=(const app_service_list& other)
{
    // The copy is finished before anything here changes, so an exception while copying leaves this
    // list as it was.
    return *this = app_service_list(other);
}

app_service_list& app_service_list::operator=(app_service_list&& other) noexcept
{
    // The old contents end up in `taken` and go with it, and `other` is left empty. A self-move
    // gets its own contents back.
    app_service_list taken(std::move(other));
    _services.swap(taken._services);
    _by_id.swap(taken._by_id);
    return *this;
}

void app_service_list::push_back(service_info service)
{
    // Read before the service is moved from.
    const std::int32_t service_id = service.service_id;
    _services.push_back(std::move(service));
    // A multimap puts an equal key after those it holds, which keeps services of one id in the
    // order added.
    _by_id.emplace(service_id, std::prev(_services.end()));
}

namespace {

void add_paths(service_info& into, const request_list& paths)
{
    for (const auto& entry : paths) {
        if (into.paths.find(entry.first) == into.paths.end())
            into.paths.push_back(entry);
    }
}

} // namespace

void app_service_list::merge(service_info service)
{
    const auto held = find(service.service_id);
    if (held == end()) {
        push_back(std::move(service));
        return;
    }
    add_paths(*held, service.paths);
}

void app_service_list::merge_same_ids()
{
    for (auto at = _services.begin(); at != _services.end();) {
        // Needs an index that matches the ids, as `find` must give a real place here. Ids 5, 7, 5
        // become 5, 7: the third service finds the first, hands over its paths and is erased.
        const auto first = find(at->service_id);
        if (first == at) {
            ++at;
            continue;
        }
        add_paths(*first, at->paths);
        at = erase(at);
    }
}

app_service_list::iterator app_service_list::erase(const_iterator at)
{
    // Has to come first, as it reads the id from the node and compares its iterator.
    unindex(at);
    return _services.erase(at);
}

void app_service_list::clear()
{
    _services.clear();
    _by_id.clear();
}

app_service_list::iterator app_service_list::find(std::int32_t service_id)
{
    // `lower_bound` gives the first of several equal ids, where a multimap's own `find` may give
    // any of them.
    const auto found = _by_id.lower_bound(service_id);
    return found == _by_id.end() || found->first != service_id ? _services.end() : found->second;
}

app_service_list::const_iterator app_service_list::find(std::int32_t service_id) const
{
    const auto found = _by_id.lower_bound(service_id);
    return found == _by_id.end() || found->first != service_id ? _services.end() : const_iterator(found->second);
}

void app_service_list::unindex(const_iterator at)
{
    const auto [first, last] = _by_id.equal_range(at->service_id);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == at) {
            _by_id.erase(entry);
            return;
        }
    }
    // Its id was changed in place and not told yet: it is found under the one that it had.
    for (auto entry = _by_id.begin(); entry != _by_id.end(); ++entry) {
        if (entry->second == at) {
            _by_id.erase(entry);
            return;
        }
    }
}

void app_service_list::rebuild()
{
    _by_id.clear();
    for (auto at = _services.begin(); at != _services.end(); ++at)
        _by_id.emplace(at->service_id, at);
}

} // namespace ozu

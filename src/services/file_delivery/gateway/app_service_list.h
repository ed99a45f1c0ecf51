#pragma once

#include "services/file_delivery/gateway/request_list.h"

#include <cstdint>
#include <list>
#include <map>

namespace ozu {

struct service_info
{
    std::int32_t service_id = 0;
    request_list paths;

    void clear();
};

/// An application's services, in the order they were added, with their places by service id, so that a request or a
/// notice that names one service finds it in a logarithm of the app's services and not by a walk.
///
/// A list in every other way, that only grows at its end. Ids changed in place are told with `ids_changed`; until then
/// the look-up by id does not find those services under their new ids.
class app_service_list : public list_of_held<app_service_list, std::list<service_info>>
{
public:
    using value_type = service_info;
    using iterator = std::list<service_info>::iterator;
    using const_iterator = std::list<service_info>::const_iterator;
    using reverse_iterator = std::list<service_info>::reverse_iterator;
    using const_reverse_iterator = std::list<service_info>::const_reverse_iterator;

    app_service_list() = default;
    app_service_list(const app_service_list& other);
    app_service_list(app_service_list&& other) noexcept;
    app_service_list& operator=(const app_service_list& other);
    app_service_list& operator=(app_service_list&& other) noexcept;
    ~app_service_list() = default;

    void push_back(service_info service);
    /// Adds `service` as one service of its id: its paths go last in the first service of that id, each one that
    /// service does not hold yet, in their order; a service of an id not held goes last.
    void merge(service_info service);
    iterator erase(const_iterator at);
    /// Erases each service that `remove` is true of; gives how many went.
    template <typename Remove>
    std::size_t remove_if(Remove remove)
    {
        std::size_t removed = 0;
        for (auto at = _services.begin(); at != _services.end();) {
            if (remove(static_cast<const service_info&>(*at))) {
                at = erase(at);
                ++removed;
            } else {
                ++at;
            }
        }
        return removed;
    }
    void clear();

    /// Services were given other ids in place: every service is indexed again, at the cost of a walk.
    void ids_changed() { rebuild(); }
    /// After `ids_changed`: each service that shares its id with an earlier one is merged into it, as with `merge`, so
    /// that the list keeps one service an id. Costs a walk.
    void merge_same_ids();

    /// The first service of that id, or `end()`.
    iterator find(std::int32_t service_id);
    const_iterator find(std::int32_t service_id) const;
    /// Calls `visit` with each service of that id, in the order added; a stored table may hold more than one.
    template <typename Visit>
    void each_of(std::int32_t service_id, Visit visit)
    {
        const auto [first, last] = _by_id.equal_range(service_id);
        for (auto at = first; at != last; ++at)
            visit(*at->second);
    }
    /// The same, giving each service's place in the list.
    template <typename Visit>
    void each_place_of(std::int32_t service_id, Visit visit)
    {
        const auto [first, last] = _by_id.equal_range(service_id);
        for (auto at = first; at != last; ++at)
            visit(at->second);
    }

private:
    /// Each id's services in the order added: a service is only appended, and goes last among those of its id.
    using by_id = std::multimap<std::int32_t, iterator>;

    /// Takes the service of `at` out of the index.
    void unindex(const_iterator at);
    void rebuild();

    friend class list_of_held<app_service_list, std::list<service_info>>;
    std::list<service_info>& held() { return _services; }
    const std::list<service_info>& held() const { return _services; }

    std::list<service_info> _services;
    by_id _by_id;
};

} // namespace ozu

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ozu {

/// The element table's elements of each service that each app is linked to, as runs of the table's orders: every
/// element of the service whose order lies in one of the app's runs is linked to it, and every element that is linked
/// lies in one. A walk of the service's elements that the app is not linked to passes a run at the cost of a look-up,
/// so it costs the elements that it finds. Each call is given the orders of the service's elements as they are then;
/// each costs a logarithm of what is held. Not locked: the table's lock covers it.
class link_runs
{
public:
    using orders = std::set<std::uint64_t>;

    /// The element of `order`, among `of_service`, is now linked to `app`.
    void link(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service);
    /// The element of `order`, among `of_service`, is no longer linked to `app`.
    void unlink(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service);
    /// The element of `order` that was linked to `app` has left the service, whose elements are now `of_service`.
    void left(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service);
    /// The orders of `of_service` that are not linked to `app`, rising. Runs that no element parts are joined.
    std::vector<std::uint64_t> unlinked(std::int32_t service_id, const std::string& app, const orders& of_service);
    /// The orders of `of_service` that are linked to `app`, rising: a look-up a run, and the elements that it finds.
    std::vector<std::uint64_t> linked(std::int32_t service_id, const std::string& app, const orders& of_service);
    void clear() { _runs.clear(); }

private:
    /// First order to last order, both within the run.
    using runs = std::map<std::uint64_t, std::uint64_t>;
    /// The app's runs of the service; null for none.
    runs* runs_of(std::int32_t service_id, const std::string& app);
    /// Takes out the run that holds `order`, if any.
    static std::optional<std::pair<std::uint64_t, std::uint64_t>> take_run(runs* of_app, std::uint64_t order);
    /// The run that holds `order`, or the end.
    static runs::iterator run_of(runs& of_app, std::uint64_t order);
    /// Keeps the part of a run from `first` to `last` if one of `of_service` lies within it.
    static void keep_if_held(runs& of_app, std::uint64_t first, std::uint64_t last, const orders& of_service);
    /// Forgets the app's runs of the service once it has none left.
    void forget_if_empty(std::int32_t service_id, const std::string& app);

    std::unordered_map<std::int32_t, std::unordered_map<std::string, runs>> _runs;
};

} // namespace ozu

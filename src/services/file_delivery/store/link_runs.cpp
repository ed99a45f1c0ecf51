/*
 * Keeps, for a service and an app, separate closed ranges of table orders, the map's key being a
 * range's first order and its value the last, so that asking whether an order is linked takes one
 * search. The caller passes the service's current orders with each change, and ranges are joined,
 * cut or dropped against them; a range may also span orders that no element holds. An order is
 * linked or unlinked while the service's set still holds it, whereas its leaving is reported after
 * the set has lost it.
 */
#include "services/file_delivery/store/link_runs.h"

#include <iterator>
#include <utility>

namespace ozu {

link_runs::runs::iterator link_runs::run_of(runs& of_app, std::uint64_t order)
{
    // Runs never overlap, so only the last one that starts at or before the order can hold it.
    // With runs 2-5 and 9-12, order 7 steps back from 9 to 2-5 and fails there, as 5 is below 7.
    auto run = of_app.upper_bound(order);
    if (run == of_app.begin())
        return of_app.end();
    --run;
    return run->second >= order ? run : of_app.end();
}

void link_runs::keep_if_held(runs& of_app, std::uint64_t first, std::uint64_t last, const orders& of_service)
{
    // The first element at or after the start settles it: if that lies past the end, the range
    // covers no element and is not kept.
    const auto held = of_service.lower_bound(first);
    if (held != of_service.end() && *held <= last)
        of_app.emplace(first, last);
}

void link_runs::forget_if_empty(std::int32_t service_id, const std::string& app)
{
    const auto of_service = _runs.find(service_id);
    if (of_service == _runs.end())
        return;
    const auto of_app = of_service->second.find(app);
    if (of_app != of_service->second.end() && of_app->second.empty())
        of_service->second.erase(of_app);
    if (of_service->second.empty())
        _runs.erase(of_service);
}

void link_runs::link(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service)
{
    runs& of_app = _runs[service_id][app];
    if (run_of(of_app, order) != of_app.end())
        return;
    std::uint64_t first = order;
    std::uint64_t last = order;
    // No element of the service lies between the element and its neighbours: their runs and it make one.
    const auto at = of_service.find(order);
    // Elements 3, 5 and 9 with runs 1-3 and 9-9: linking 5 takes 1 from the run before and 9 from
    // the run after, and leaves the single run 1-9.
    if (at != of_service.end()) {
        if (at != of_service.begin()) {
            if (const auto before = run_of(of_app, *std::prev(at)); before != of_app.end()) {
                first = before->first;
                of_app.erase(before);
            }
        }
        if (const auto next = std::next(at); next != of_service.end()) {
            if (const auto after = run_of(of_app, *next); after != of_app.end()) {
                last = after->second;
                of_app.erase(after);
            }
        }
    }
    of_app.emplace(first, last);
}

link_runs::runs* link_runs::runs_of(std::int32_t service_id, const std::string& app)
{
    const auto of_services = _runs.find(service_id);
    if (of_services == _runs.end())
        return nullptr;
    const auto of_app = of_services->second.find(app);
    return of_app == of_services->second.end() ? nullptr : &of_app->second;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> link_runs::take_run(runs* of_app, std::uint64_t order)
{
    if (!of_app)
        return std::nullopt;
    const auto run = run_of(*of_app, order);
    if (run == of_app->end())
        return std::nullopt;
    // Copied out before the erase, which destroys the map's own pair.
    const std::pair<std::uint64_t, std::uint64_t> taken = *run;
    of_app->erase(run);
    return taken;
}

void link_runs::unlink(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service)
{
    runs* const of_app = runs_of(service_id, app);
    const auto run = take_run(of_app, order);
    if (!run)
        return;
    const auto [first, last] = *run;
    // Run 2-8 without 5 leaves 2-4 and 6-8, each only if an element lies in it. The two tests also
    // keep order - 1 from wrapping at 0 and order + 1 at the maximum.
    if (first < order)
        keep_if_held(*of_app, first, order - 1, of_service);
    if (order < last)
        keep_if_held(*of_app, order + 1, last, of_service);
    forget_if_empty(service_id, app);
}

void link_runs::left(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service)
{
    runs* const of_app = runs_of(service_id, app);
    // The run stays whole while another element lies within it: no element holds the order any more.
    if (const auto run = take_run(of_app, order)) {
        keep_if_held(*of_app, run->first, run->second, of_service);
        forget_if_empty(service_id, app);
    }
}

std::vector<std::uint64_t> link_runs::unlinked(std::int32_t service_id, const std::string& app,
                                               const orders& of_service)
{
    std::vector<std::uint64_t> found;
    // Stands in for an app with no runs, so that the walk needs no null test and finds every
    // element unlinked.
    runs none;
    runs* const linked = runs_of(service_id, app);
    runs* const of_app = linked ? linked : &none;
    auto at = of_service.begin();
    while (at != of_service.end()) {
        const auto run = run_of(*of_app, *at);
        if (run == of_app->end()) {
            found.push_back(*at);
            ++at;
            continue;
        }
        const auto past = of_service.upper_bound(run->second);
        // A run that follows with no element between, as an element's leaving leaves it, is joined to this one.
        if (past != of_service.end()) {
            if (const auto next = run_of(*of_app, *past); next != of_app->end()) {
                // The position stays where it is: the next turn finds the widened run again and
                // looks past its new end, so a chain of runs joins into one.
                run->second = next->second;
                of_app->erase(next);
                continue;
            }
        }
        at = past;
    }
    return found;
}

std::vector<std::uint64_t> link_runs::linked(std::int32_t service_id, const std::string& app, const orders& of_service)
{
    std::vector<std::uint64_t> found;
    const runs* const of_app = runs_of(service_id, app);
    if (!of_app)
        return found;
    for (const auto& [first, last] : *of_app) {
        for (auto at = of_service.lower_bound(first); at != of_service.end() && *at <= last; ++at)
            found.push_back(*at);
    }
    return found;
}

} // namespace ozu

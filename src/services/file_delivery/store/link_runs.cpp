#include "services/file_delivery/store/link_runs.h"

#include <iterator>

namespace ozu {

link_runs::runs::iterator link_runs::run_of(runs& of_app, std::uint64_t order)
{
    auto run = of_app.upper_bound(order);
    if (run == of_app.begin())
        return of_app.end();
    --run;
    return run->second >= order ? run : of_app.end();
}

void link_runs::keep_if_held(runs& of_app, std::uint64_t first, std::uint64_t last, const orders& of_service)
{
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

void link_runs::unlink(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service)
{
    const auto of_services = _runs.find(service_id);
    if (of_services == _runs.end())
        return;
    const auto of_app = of_services->second.find(app);
    if (of_app == of_services->second.end())
        return;
    const auto run = run_of(of_app->second, order);
    if (run == of_app->second.end())
        return;
    const auto [first, last] = *run;
    of_app->second.erase(run);
    if (first < order)
        keep_if_held(of_app->second, first, order - 1, of_service);
    if (order < last)
        keep_if_held(of_app->second, order + 1, last, of_service);
    forget_if_empty(service_id, app);
}

void link_runs::left(std::int32_t service_id, const std::string& app, std::uint64_t order, const orders& of_service)
{
    const auto of_services = _runs.find(service_id);
    if (of_services == _runs.end())
        return;
    const auto of_app = of_services->second.find(app);
    if (of_app == of_services->second.end())
        return;
    // The run stays as it is while another element lies within it: no element holds the order any more.
    const auto run = run_of(of_app->second, order);
    if (run == of_app->second.end())
        return;
    const auto held = of_service.lower_bound(run->first);
    if (held == of_service.end() || *held > run->second)
        of_app->second.erase(run);
    forget_if_empty(service_id, app);
}

std::vector<std::uint64_t> link_runs::unlinked(std::int32_t service_id, const std::string& app,
                                               const orders& of_service)
{
    std::vector<std::uint64_t> found;
    runs none;
    runs* of_app = &none;
    if (const auto of_services = _runs.find(service_id); of_services != _runs.end()) {
        if (const auto linked = of_services->second.find(app); linked != of_services->second.end())
            of_app = &linked->second;
    }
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
                run->second = next->second;
                of_app->erase(next);
                continue;
            }
        }
        at = past;
    }
    return found;
}

} // namespace ozu

// The rounds of notices of files whose FDTs never came, and their bound.

#include "services/file_delivery/manager/unavailable_rounds.h"

#include <utility>

namespace ozu {

unavailable_rounds::outcome unavailable_rounds::told(std::uint32_t service, const std::string& file,
                                                     const std::string& path, std::size_t notices)
{
    of_service& of = _services[service];
    outcome result;
    auto at = of.rounds.find(file);
    const bool made = at == of.rounds.end();
    if (made) {
        if (const auto mark = of.dropped.find(file); mark != of.dropped.end()) {
            // The same request told again begins a later round; any other notice is a late one of the round dropped.
            if (mark->second.paths.count(path) != 0) {
                forget_mark(of, mark);
            } else {
                mark->second.paths.insert(path);
                if (mark->second.paths.size() >= notices)
                    forget_mark(of, mark);
                if (of.rounds.empty() && of.dropped.empty())
                    _services.erase(service);
                result.of_dropped = true;
                return result;
            }
        }
        at = of.rounds.emplace(file, round{}).first;
    } else if (at->second.paths.count(path) == 0) {
        at->second.paths.insert(path);
        result.first = false;
        if (at->second.paths.size() >= notices)
            erase(of, at);
        return result;
    } else {
        of.order.erase(at->second.begun);
    }
    // A new round, or a later one of a request told again, whose other notices never came.
    at->second = {++_last, {path}, false};
    of.order.emplace(at->second.begun, file);
    if (notices <= 1)
        erase(of, at);
    else if (made && of.rounds.size() > bound) {
        result.dropped = of.order.begin()->second;
        drop_oldest(of);
    }
    if (of.rounds.empty() && of.dropped.empty())
        _services.erase(service);
    return result;
}

void unavailable_rounds::restarted(std::uint32_t service, const std::string& file)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return;
    if (const auto at = of->second.rounds.find(file); at != of->second.rounds.end())
        at->second.restarted = true;
    if (const auto mark = of->second.dropped.find(file); mark != of->second.dropped.end())
        mark->second.restarted = true;
}

void unavailable_rounds::begin(std::uint32_t service, const std::string& file)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return;
    if (const auto at = of->second.rounds.find(file); at != of->second.rounds.end() && at->second.restarted)
        erase(of->second, at);
    if (const auto mark = of->second.dropped.find(file); mark != of->second.dropped.end() && mark->second.restarted)
        forget_mark(of->second, mark);
    if (of->second.rounds.empty() && of->second.dropped.empty())
        _services.erase(of);
}

std::size_t unavailable_rounds::size() const
{
    std::size_t open = 0;
    for (const auto& [service, of] : _services)
        open += of.rounds.size();
    return open;
}

void unavailable_rounds::erase(of_service& of, std::map<std::string, round>::iterator at)
{
    of.order.erase(at->second.begun);
    of.rounds.erase(at);
}

void unavailable_rounds::forget_mark(of_service& of, std::map<std::string, round>::iterator mark)
{
    of.dropped_order.erase(mark->second.begun);
    of.dropped.erase(mark);
}

void unavailable_rounds::drop_oldest(of_service& of)
{
    const auto oldest = of.order.begin();
    const auto at = of.rounds.find(oldest->second);
    // Its mark keeps the round, apart from the order of rounds; the oldest mark goes past the bound. A file has a round
    // or a mark, never both.
    of.dropped_order.emplace(oldest->first, oldest->second);
    of.dropped.insert_or_assign(oldest->second, std::move(at->second));
    of.order.erase(oldest);
    of.rounds.erase(at);
    if (of.dropped_order.size() > bound)
        forget_mark(of, of.dropped.find(of.dropped_order.begin()->second));
}

} // namespace ozu

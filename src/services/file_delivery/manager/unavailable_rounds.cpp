// The rounds of notices of files whose FDTs never came, and their bound.

#include "services/file_delivery/manager/unavailable_rounds.h"

namespace ozu {

unavailable_rounds::outcome unavailable_rounds::told(std::uint32_t service, const std::string& file,
                                                     const std::string& path, std::size_t notices, bool own)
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
                if (own)
                    mark->second.own = path;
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
        if (own)
            at->second.own = path;
        result.first = false;
        if (at->second.paths.size() >= notices)
            erase(of, at);
        return result;
    } else {
        of.order.erase(at->second.begun);
    }
    // A new round, or a later one of a request told again, whose other notices never came.
    at->second = {++_last, {path}, own ? std::optional<std::string>(path) : std::nullopt, false};
    of.order.emplace(at->second.begun, at);
    if (notices <= 1)
        erase(of, at);
    else if (made && of.rounds.size() > bound) {
        result.dropped = of.order.begin()->second->first;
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

void unavailable_rounds::forget(std::uint32_t service, const std::string& path,
                                const std::function<expected(const std::string& file)>& now)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return;
    // Whether a round, or a mark, has every notice that it still expects: the gone request's, if it came, counts only
    // where another request stands for it, and the own requests' only while one of them covers the file. One whose
    // notice was told and that still expects one more stays open, so that it is not told again.
    const auto complete = [&](round& each, const std::string& file) {
        const expected still = now(file);
        if (!still.still_told)
            each.paths.erase(path);
        if (still.own_gone && each.own) {
            each.paths.erase(*each.own);
            each.own.reset();
        }
        return each.paths.size() >= still.notices;
    };
    close_complete(of, path, complete);
}

void unavailable_rounds::ride_gone(std::uint32_t service, const std::string& path,
                                   const std::function<std::size_t(const std::string& file)>& notices)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return;
    // The ride's notice counts as come: the ride told again begins a later round.
    close_complete(of, path, [&](round& each, const std::string& file) {
        each.paths.insert(path);
        return each.paths.size() >= notices(file);
    });
}

void unavailable_rounds::close_complete(std::map<std::uint32_t, of_service>::iterator of, const std::string& path,
                                        const std::function<bool(round& each, const std::string& file)>& complete)
{
    for (const auto at : covered(of->second.rounds, path))
        if (complete(at->second, at->first))
            erase(of->second, at);
    for (const auto mark : covered(of->second.dropped, path))
        if (complete(mark->second, mark->first))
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

void unavailable_rounds::erase(of_service& of, by_file::iterator at)
{
    of.order.erase(at->second.begun);
    of.rounds.erase(at);
}

void unavailable_rounds::forget_mark(of_service& of, by_file::iterator mark)
{
    of.dropped_order.erase(mark->second.begun);
    of.dropped.erase(mark);
}

std::vector<unavailable_rounds::by_file::iterator> unavailable_rounds::covered(by_file& files, const std::string& path)
{
    std::vector<by_file::iterator> found;
    if (path.empty()) {
        for (auto at = files.begin(); at != files.end(); ++at)
            found.push_back(at);
        return found;
    }
    const std::string folder = path.back() == '/' ? path : path + '/';
    // The files that hold the path, one for each of its folders, and the path itself.
    for (std::size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (const auto at = files.find(folder.substr(0, slash)); at != files.end())
            found.push_back(at);
    // The files within it, which sort together after it.
    for (auto at = files.lower_bound(folder); at != files.end() && at->first.compare(0, folder.size(), folder) == 0;
         ++at)
        found.push_back(at);
    return found;
}

void unavailable_rounds::drop_oldest(of_service& of)
{
    const auto oldest = of.order.begin();
    // Its mark keeps the round, moved whole apart from the order of rounds; the oldest mark goes past the bound. A file
    // has a round or a mark, never both.
    const auto mark = of.dropped.insert(of.rounds.extract(oldest->second)).position;
    of.dropped_order.emplace(oldest->first, mark);
    of.order.erase(oldest);
    if (of.dropped_order.size() > bound)
        forget_mark(of, of.dropped_order.begin()->second);
}

} // namespace ozu

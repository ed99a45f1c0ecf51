// The files that path rides left to the downloads they ride on, and their bound.

#include "services/file_delivery/manager/left_unheard_files.h"

namespace ozu {

// Each service keeps two maps in step: files finds an entry by file and path, order finds the
// oldest by its stamp. Every change here touches both, and the removals by take, forget_file and
// forget_path drop a service once its last entry goes.
std::optional<std::pair<std::string, std::string>>
left_unheard_files::left(std::uint32_t service, const std::string& file, const std::string& path)
{
    of_service& of = _services[service];
    // The stamp advances even when the entry exists. With a at 1 and b at 2, leaving a again moves
    // it to 3, so b becomes the oldest.
    const auto [at, made] = of.files.try_emplace({file, path}, ++_last);
    if (!made) {
        of.order.erase(at->second);
        at->second = _last;
    }
    of.order.emplace(_last, at->first);
    if (of.files.size() <= bound)
        return std::nullopt;
    const auto oldest = of.order.begin();
    // Copied, because the erasures below destroy the key it would otherwise refer to.
    std::pair<std::string, std::string> dropped = oldest->second;
    of.files.erase(dropped);
    of.order.erase(oldest);
    return dropped;
}

bool left_unheard_files::take(std::uint32_t service, const std::string& file, const std::string& path)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return false;
    const auto at = of->second.files.find({file, path});
    if (at == of->second.files.end())
        return false;
    erase(service, of->second, at);
    return true;
}

void left_unheard_files::forget_file(std::uint32_t service, const std::string& file)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return;
    // Keys sort by file first, and the empty path sorts before any other, so the file's entries
    // follow in one run.
    auto at = of->second.files.lower_bound({file, std::string()});
    while (at != of->second.files.end() && at->first.first == file) {
        of->second.order.erase(at->second);
        at = of->second.files.erase(at);
    }
    if (of->second.files.empty())
        _services.erase(of);
}

void left_unheard_files::forget_path(std::uint32_t service, const std::string& path)
{
    const auto of = _services.find(service);
    if (of == _services.end())
        return;
    // The path is the key's second part, so its entries are scattered and the whole map is walked.
    for (auto at = of->second.files.begin(); at != of->second.files.end();) {
        if (at->first.second != path) {
            ++at;
            continue;
        }
        of->second.order.erase(at->second);
        at = of->second.files.erase(at);
    }
    if (of->second.files.empty())
        _services.erase(of);
}

std::size_t left_unheard_files::size() const
{
    std::size_t held = 0;
    for (const auto& [service, of] : _services)
        held += of.files.size();
    return held;
}

void left_unheard_files::erase(std::uint32_t service, of_service& of, std::map<key, std::uint64_t>::iterator at)
{
    // The stamp is read before its entry goes; the last erase may destroy what of refers to.
    of.order.erase(at->second);
    of.files.erase(at);
    if (of.files.empty())
        _services.erase(service);
}

} // namespace ozu

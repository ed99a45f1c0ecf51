#include "services/file_delivery/interface/fdt_http_map.h"

#include "services/file_delivery/interface/met_interface.h"

namespace ozu {

std::string fdt_http_map_t::key_of(const std::string& app, std::int32_t service_id, const std::string& fdt_uri,
                                   const std::string& mapping)
{
    // Joined by tabs, which no app id or service number holds. The mapping follows the URI, after a tab of its own,
    // only under no service; the keys of a file of a service stay as they were.
    std::string key = app + "\t" + std::to_string(service_id) + "\t" + fdt_uri;
    if (service_id == met_interface::no_service)
        key.append("\t").append(mapping);
    return key;
}

std::string fdt_http_map_t::exchange(const std::string& key, const std::string& mapping)
{
    const csw::base::scope_lock lock(mutex);
    std::string& held = map[key];
    std::string former = held;
    held = mapping;
    return former;
}

bool fdt_http_map_t::erase(const fd_file_info& info, const std::string& mapping)
{
    const csw::base::scope_lock lock(mutex);
    const auto found = map.find(key_of(info, mapping));
    if (found == map.end())
        return true;
    if (found->second != mapping)
        return false;
    map.erase(found);
    return true;
}

void fdt_http_map_t::rekey(const std::vector<move>& moves)
{
    const csw::base::scope_lock lock(mutex);
    std::vector<const move*> taken;
    taken.reserve(moves.size());
    for (const move& moved : moves) {
        const auto found = map.find(moved.from);
        if (found == map.end() || found->second != moved.mapping)
            continue;
        map.erase(found);
        taken.push_back(&moved);
    }
    for (const move* moved : taken)
        map.emplace(moved->to, moved->mapping);
}

void fdt_http_map_t::clear()
{
    const csw::base::scope_lock lock(mutex);
    map.clear();
}

fdt_http_map_t& fdt_http_map()
{
    static fdt_http_map_t instance;
    return instance;
}

} // namespace ozu

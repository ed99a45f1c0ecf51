#include "services/file_delivery/interface/fdt_http_map.h"

namespace ozu {

void fdt_http_map_t::erase(const std::string& fdt_uri)
{
    const csw::base::scope_lock lock(mutex);
    map.erase(fdt_uri);
}

fdt_http_map_t& fdt_http_map()
{
    static fdt_http_map_t instance;
    return instance;
}

} // namespace ozu

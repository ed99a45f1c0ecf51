#include "transport/flute_client/interface/fdt_records.h"

#include <cstdlib>

namespace fdc::se {

std::uint64_t expires_to_utc(const std::string& expires)
{
    constexpr std::uint64_t ntp_seconds_at_1970 = 2208988800;
    return std::strtoull(expires.c_str(), nullptr, 0) - ntp_seconds_at_1970;
}

} // namespace fdc::se

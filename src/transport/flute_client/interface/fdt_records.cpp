#include "transport/flute_client/interface/fdt_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace fdc::se {

std::uint64_t expires_to_utc(const std::string& expires)
{
    constexpr std::uint64_t ntp_seconds_at_1970 = 2208988800;
    constexpr std::uint64_t latest = INT64_MAX;
    const char* text = expires.c_str();
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    // strtoull takes a minus sign and negates what follows: no such time is after 1970.
    if (*text == '-')
        return 0;
    errno = 0;
    const unsigned long long ntp = std::strtoull(text, nullptr, 0);
    if (errno == ERANGE)
        return latest;
    return ntp < ntp_seconds_at_1970 ? 0 : std::min<std::uint64_t>(ntp - ntp_seconds_at_1970, latest);
}

} // namespace fdc::se

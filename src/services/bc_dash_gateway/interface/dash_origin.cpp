#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"

#include <algorithm>

namespace ozu {

std::string dash_origin_of(const std::string& url)
{
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size())
        return {};
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i])
            return {};
    }
    const std::size_t end = std::min(url.find_first_of("/?#", scheme.size()), url.size());
    std::string host = url.substr(scheme.size(), end - scheme.size());
    // Credentials would let a URL name one host and reach another.
    if (host.empty() || host.find('@') != std::string::npos)
        return {};
    std::string port = "80";
    // The last colon splits off a port only if no "]" follows it: "[::1]" keeps port 80, while
    // "[::1]:8080" gives host "[::1]" and port "8080".
    if (const std::size_t colon = host.rfind(':');
        colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        // Leading zeros go but the last digit stays: "0080" becomes "80" and "000" becomes "0".
        port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
    }
    if (host.empty())
        return {};
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return host + ":" + port;
}

} // namespace ozu

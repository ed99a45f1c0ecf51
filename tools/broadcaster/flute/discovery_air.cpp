#include "tools/broadcaster/flute/discovery_air.h"

namespace ozu::broadcaster {

service announcement_service()
{
    return file_service("announcement", 9);
}

std::string bootstrap_file()
{
    return multipart(fragments_of({announcement_service()}));
}

carousel file_on_air(const service& carrier, const std::string& uri, const std::string& content,
                     const std::string& content_type, std::uint64_t bits_per_second)
{
    flute_session session;
    session.tsi = carrier.session.tsi;
    session.objects.push_back({1, uri, content});
    session.objects.back().content_type = content_type;
    return {std::move(session), carrier.session.group, carrier.session.port, bits_per_second};
}

carousel announcement_on_air(const std::string& announcement)
{
    const service carrier = announcement_service();
    return file_on_air(carrier, carrier.base_uri + "sa.multipart", announcement, "application/octet-stream");
}

} // namespace ozu::broadcaster

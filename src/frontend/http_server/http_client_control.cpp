/*
 * Keeps one process-wide map from socket descriptor to client address, guarded by its own mutex;
 * when a descriptor number is used again, the newer address replaces the old.
 */
#include "frontend/http_server/http_client_control.h"

namespace HTTPServer {

ClientAddressMap& ClientAddressMap::instance()
{
    static ClientAddressMap map;
    return map;
}

void ClientAddressMap::SetClientAddress(int descriptor, const ::ipaddress& address)
{
    const std::lock_guard lock(_mutex);
    _addresses[descriptor] = address;
}

::ipaddress ClientAddressMap::GetClientAddress(int descriptor) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _addresses.find(descriptor);
    return found == _addresses.end() ? ::ipaddress() : found->second;
}

} // namespace HTTPServer

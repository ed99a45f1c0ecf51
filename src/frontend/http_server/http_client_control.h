#pragma once

#include "foundation/common/csw/net/ipaddress.h"

#include <map>
#include <mutex>

namespace HTTPServer {

class HTTPClientConnectionHandler;

/// How a connection handler gives itself back to its pool when its connection has ended. Called on its own thread.
class iHTTPClientControlCallback
{
public:
    virtual ~iHTTPClientControlCallback() = default;
    virtual void RestoreResource(HTTPClientConnectionHandler* handler) = 0;
};

/// The client address of each accepted socket, for the response log. One for the process; any thread.
class ClientAddressMap
{
public:
    static ClientAddressMap& instance();

    void SetClientAddress(int descriptor, const ::ipaddress& address);
    /// "0.0.0.0" for a descriptor that was never accepted.
    ::ipaddress GetClientAddress(int descriptor) const;

private:
    mutable std::mutex _mutex;
    std::map<int, ::ipaddress> _addresses;
};

} // namespace HTTPServer

#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/net/ipaddress.h"

#include <cstdint>
#include <string>

namespace adp {

/// What the socket server tells the message classes about its connections.
class client_address_source
{
public:
    virtual ~client_address_source() = default;

    /// The peer address of the app instance's connection; "0.0.0.0" when it has none.
    virtual ipaddress getClientIPAddressForGivenAppInstanceID(const std::string& appInstanceId) = 0;
};

} // namespace adp

/// The process-wide way from a message to the socket server that received it.
namespace ozs_helper {

/// Installs the server, or none with null. The server stays alive until it has installed none again. Any thread.
void setOzsRef(adp::client_address_source* server);

/// Installs none if `server` is the one installed, so that a server that ends after its successor has started leaves
/// the successor in place. Any thread.
void clearOzsRef(const adp::client_address_source* server);

/// The peer address of the app instance's connection; "0.0.0.0" without a server or a connection. Any thread.
ipaddress getClientIpAddress(const std::string& appInstanceId);

} // namespace ozs_helper

namespace ozu {

/// A message came from a client. Text log only.
class ui_to_ozs_message_event : public csw::logging::text_event
{
public:
    explicit ui_to_ozs_message_event(std::uint32_t clientId);
};

/// A message goes to a client, to an app or to the Java side. Text log only.
class ozs_to_ui_message_event : public csw::logging::text_event
{
public:
    explicit ozs_to_ui_message_event(const std::string& text);
};

} // namespace ozu

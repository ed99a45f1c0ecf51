#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>

class ipaddress;

namespace adp {

/// Where the transport reports its connections, on its own thread; a teardown that `close_client` causes comes on
/// the caller's thread instead.
class transport_mgr_callback_interface
{
public:
    virtual ~transport_mgr_callback_interface() = default;

    /// One framed text; `read_length` is the size of the read that brought it, the same for each text of that read.
    virtual void message_received(const csw::base::shared_ptr<std::string>& message, const std::uint32_t& read_length,
                                  const std::int32_t& client_id) = 0;
    virtual void connection_established(const std::int32_t& client_id, const ipaddress& peer) = 0;
    virtual void connection_teardown(const std::int32_t& client_id) = 0;
};

} // namespace adp

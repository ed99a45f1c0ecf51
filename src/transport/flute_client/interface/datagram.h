#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <string>
#include <vector>

namespace ozu {

/// Exactly the bytes of one received datagram. The pointer travels from the socket to the FEC layer; the bytes are
/// never copied on the way, and the FEC layer may rewrite them.
using datagram_buffer = csw::base::shared_ptr<std::string>;

/// Datagrams of one flow, in the order of their arrival.
using datagram_batch = std::vector<datagram_buffer>;

} // namespace ozu

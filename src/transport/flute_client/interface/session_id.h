#pragma once

#include "foundation/common/csw/net/ipaddress.h"

#include <cstdint>
#include <iosfwd>

namespace fdc {

/// The identity of one FLUTE session, throughout the delivery client.
struct session_id
{
    ipaddressport address; ///< the destination address and port
    std::uint64_t tsi = 0;
};

bool operator==(const session_id& a, const session_id& b);
bool operator!=(const session_id& a, const session_id& b);

/// By TSI, then by address.
bool operator<(const session_id& a, const session_id& b);

/// As in "5 239.1.1.1:4000".
std::ostream& operator<<(std::ostream& out, const session_id& session);

// The FLUTE receiver's and the sync engine's names for it.
namespace flute {
using session_key = session_id;
}

namespace se {
using fdc::session_id;
}

} // namespace fdc

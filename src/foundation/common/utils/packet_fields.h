#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/record.h"

// Fields that the diagnostic packets of several components share.

namespace ozu {

/// Ten bytes: bits 32 to 47 in two, then bits 0 to 31 in eight.
inline void pack_tmgi(csw::base::record_writer out, std::uint64_t tmgi)
{
    out.u16(tmgi >> 32).u64(static_cast<std::uint32_t>(tmgi));
}

/// For version 6 the 16 bytes of the address, and for any other its IPv4 value in eight.
inline void pack_ip_address(csw::base::record_writer out, const ipaddress& address, unsigned ip_version)
{
    if (ip_version == 6)
        out.each(address.get_ipv6(), &csw::base::record_writer::u8);
    else
        out.u64(address.get_ipv4());
}

} // namespace ozu

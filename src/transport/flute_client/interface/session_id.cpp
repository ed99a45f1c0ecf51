#include "transport/flute_client/interface/session_id.h"

#include "foundation/common/csw/concat.h"

#include <ostream>
#include <tuple>

namespace fdc {

bool operator==(const session_id& a, const session_id& b)
{
    return a.tsi == b.tsi && a.address == b.address;
}

bool operator!=(const session_id& a, const session_id& b)
{
    return !(a == b);
}

bool operator<(const session_id& a, const session_id& b)
{
    return std::tie(a.tsi, a.address) < std::tie(b.tsi, b.address);
}

std::ostream& operator<<(std::ostream& out, const session_id& session)
{
    return out << csw::base::concat(session.tsi, ' ', session.address.to_string());
}

} // namespace fdc

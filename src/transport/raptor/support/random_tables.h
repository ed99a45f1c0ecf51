#pragma once

#include "transport/raptor/support/numbers.h"

namespace tu {

/// V0 to V3 of RFC 6330, section 5.5. RFC 5053, section 5.6, has the same V0 and V1.
extern const u32 random_tables[4][256];

} // namespace tu

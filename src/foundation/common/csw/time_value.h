#pragma once

#include "foundation/vkosal/types.h"

namespace csw::base {

/// A point in time or a span, as `seconds` and `nanoseconds`; it can be compared, added and subtracted.
using time_spec = vkosal_timespec;

} // namespace csw::base

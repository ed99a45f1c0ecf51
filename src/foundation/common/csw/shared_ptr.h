#pragma once

#include <memory>

namespace csw::base {

/// Distinct pointers to one object may be copied and released on any threads; the last release destroys it there.
/// One pointer variable must not be assigned while another thread reads it.
using std::shared_ptr;

using std::make_shared;

} // namespace csw::base

#pragma once

#include "control/ozu_params/interface/debug_params.h"
#include "control/ozu_params/schema/debug_file.h"

namespace ozu {

/// Replaces each setting that the file gives, and leaves the others. A service that already has a tune-away priority
/// keeps it.
void take_debug_settings(const DebugFile::PRYLDebugParams& file, PRYLDebugParams& params);

} // namespace ozu

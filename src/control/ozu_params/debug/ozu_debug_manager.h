#pragma once

#include "control/ozu_params/interface/debug_params.h"
#include "control/ozu_params/interface/parameter_file_parse_result.h"

#include <string>

namespace ozu {

/// Reads "debug_params.xml" and "loglevels.xml" from the storage root, and keeps their settings for the parameters
/// manager. Takes no lock: both files are read at start-up, and nothing changes afterwards.
///
/// A file that is invalid changes no setting. A file that is missing or empty marks a device that is not being
/// debugged, so the minidumps in the base directory are deleted.
class OzuDebugManager
{
public:
    /// Fixes the paths of both files, so the base path must be set by now.
    explicit OzuDebugManager(const PRYLDebugParams& defaults);

    /// Takes every setting that "debug_params.xml" gives.
    ParameterFileParseResult parse_debug_params();

    /// Takes `LogLevels`, and nothing else, from "loglevels.xml".
    ParameterFileParseResult parse_log_levels();

    /// Hands all settings to the parameters manager. False when there is none.
    bool apply_debug_params() const;

    /// Seconds.
    uint32_t get_state_change_timer() const { return _PRYLDebugParams._ozuStateChangeTimer; }

private:
    std::string _debugParamsFile;
    std::string _logLevelsFile;
    PRYLDebugParams _PRYLDebugParams;
};

} // namespace ozu

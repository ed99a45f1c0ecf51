#pragma once

#include <string>
#include <string_view>

namespace ozu {

/// What the gateway puts after a Release-12 MPD copy's path, without its extension, to write its SAND file beside it.
inline constexpr char dash_sand_suffix[] = "_sand.xml";

/// Replaces the file at `path` with `data` by writing beside it and renaming, so that a reader opens the old file or
/// the new one, never a part, and a player that holds the old one open keeps reading it. On false the old file stays.
bool dash_replace_file(const std::string& path, std::string_view data);

} // namespace ozu

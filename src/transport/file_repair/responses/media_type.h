#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ozu::file_repair_io {

/// A Content-Type value: its media type and parameter names in lower case, and the parameters' values without
/// their enclosing quotes. A parameter that is named twice keeps its first value.
struct media_type
{
    std::string type;
    bool has_parameters = false; ///< a ";" followed the media type
    std::map<std::string, std::string> parameters;
    std::set<std::string> quoted; ///< the parameters whose value came in quotes
    std::set<std::string> bare;   ///< the names that came without "=" and a value
};

media_type parse_media_type(std::string_view value);

/// Header names compared without regard to letter case.
struct header_name_less
{
    bool operator()(const std::string& a, const std::string& b) const;
};

using header_table = std::map<std::string, std::string, header_name_less>;

/// Adds the HTTP response headers, pair by pair up to the shorter list; a name already present keeps its value.
void add_headers(header_table& table, const std::vector<std::string>& names, const std::vector<std::string>& values);

} // namespace ozu::file_repair_io

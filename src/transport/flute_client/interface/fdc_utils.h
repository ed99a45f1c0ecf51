#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fdc::utils {

/// Whether one directory is the other or lies within it. The empty path overlaps every path.
bool paths_overlap(std::string_view a, std::string_view b);

/// How an ordered index of paths finds those but "" that overlap `path`, which is not empty, as directories: `folder`
/// is called with each of its folders, with and without the final '/', and what lies below it is the range that is
/// returned, from "path/" up to, not including, "path0" ('0' follows '/').
template <typename Folder>
std::pair<std::string, std::string> overlapping_paths(std::string_view path, Folder folder)
{
    std::string below(path);
    if (below.back() != '/')
        below.push_back('/');
    const std::string_view folders = below;
    for (std::size_t slash = below.find('/'); slash != std::string::npos; slash = below.find('/', slash + 1)) {
        folder(folders.substr(0, slash));
        folder(folders.substr(0, slash + 1));
    }
    std::string past = below;
    past.back() = '/' + 1;
    return {std::move(below), std::move(past)};
}

/// Appends the pieces between the delimiters, less the empty ones.
void split(std::string_view text, std::string_view delimiter, std::vector<std::string>& pieces);

/// Writes the text at INFO in pieces of 105 characters, each but the first after ">>>".
void log_long_text(const csw::logging::logger_iface* logger, std::string_view text);

/// The session's directory in the scratch space, as in "7_239.1.1.1_5000".
std::string session_directory_name(const session_id& session);

/// The file that keeps the symbols of an object while it is received. `directory` ends in "/".
std::string symbol_file_path(const el_id& element, const std::string& directory);

/// Whether `name` is made of decimal digits alone, as a handle in a scratch name is.
bool all_digits(std::string_view name);

/// Whether `name` is that of a session's folder in the scratch space, "<TSI>_<address>_<port>", and `file` that of an
/// object's symbol file in it, "<handle>_rod", as `session_directory_name` and `symbol_file_path` make them.
bool names_a_session_directory(std::string_view name);
bool names_a_symbol_file(std::string_view file);

/// The name, in a scratch folder, of a copy of the object `element` made for the capture `capture`, which is told of
/// it in place of the download's own file "<element handle>": "<element handle>_<capture handle>".
std::string scratch_copy_name(std::uint32_t element, std::uint32_t capture);

/// Whether `name`, a file name of a scratch folder, is a copy of an object as `scratch_copy_name` names one, and of
/// which element, in `element`.
bool scratch_copy_of(std::string_view name, std::uint32_t& element);

/// Marks where an operation begins or ends, for a profiler to hook. It does nothing.
inline void trace(std::string_view /*operation*/) {}

} // namespace fdc::utils

#pragma once

#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/parsers/sd_parser_interface.h"
#include "foundation/common/csw/file.h"

#include <cstdint>
#include <list>
#include <optional>
#include <string_view>

namespace ozu {

/// Reads one bootstrap or announcement file, a multipart/related body, and has each part parsed by its content type.
///
/// The syntax is not quite that of MIME. It is stricter about the container: lines end in CR LF; MIME-Version,
/// Content-Type and an optional Content-Description are its only headers, in that order; the boundary is quoted, comes
/// first, has 1 to `longest_boundary` characters and is followed by a ";". A line that is the delimiter, with "--" or
/// blanks and tabs after it, ends a part. The container is more lenient about the parts: their body begins at the first
/// line that has no colon or starts with "<". Empty lines never count, and an indented line continues the one before
/// it, in a body too. The parsers get lines that end in LF.
class sd_parser_multipartMime
{
public:
    static constexpr std::uint64_t largest_container = largest_announcement;
    /// The longest boundary that MIME allows; a longer one refuses the container.
    static constexpr std::size_t longest_boundary = 70;

    /// True if the container's headers are accepted, whatever becomes of its parts: a bad one is logged and skipped,
    /// within the `fault_budget` of the container. Reads the file a `read_window` at a time, and holds the text of one
    /// part at a time; the body of a part that no parser reads is passed over.
    bool parse(const std::string& path);

    /// In the order of the parts.
    const std::list<sd_parsed_ptr>& getParsedObjectList() const { return _parsedObjects; }

    /// Sends a part that cannot be used to the diagnostic log, an event for each line or, in markup, for each tag and
    /// each text between two tags: at most `told_pieces` of them, each cut to `csw::logging::excerpt_limit` bytes,
    /// and then one that counts the rest.
    static void logMIMEFragment(std::string_view fragment);
    static constexpr std::size_t told_pieces = 256;

private:
    // The container
    bool read_file(const std::string& path);
    /// Whether `wanted` bytes lie ahead in the window, which it fills from the file as needed.
    bool buffered(std::size_t wanted);
    /// The bytes that the window takes in from the file next.
    std::size_t next_read() const;
    void close_file();
    /// False at the end of the file; `line` then holds what there is of an unfinished one.
    bool read_line(std::string& line);
    bool is_delimiter_line(const std::string& line) const;
    bool parse_header();
    bool parse_header_line(std::string_view expected, std::string& value);
    bool parse_content_type(const std::string& value);
    bool parse_boundary(const std::string& parameter);
    void skip_preamble();
    bool read_part(std::string& text);

    /// False only if a parser has refused the entity.
    bool process(sd_mimeEntity& entity);

public:
    /// The most bytes of the file read in one step; a smaller file is read in one step of its own size. Kept below the
    /// heap's threshold for blocks of their own (128 KiB), which a freed larger block raises for good.
    static constexpr std::size_t read_window = std::size_t{64} << 10;

private:
    csw::base::scoped_file _file;
    std::uint64_t _read = 0;
    std::optional<std::uint64_t> _size; ///< What the file held when it was opened, if that could be learnt.
    std::string _content;               ///< A window on the file; the bytes before `_position` are read.
    std::size_t _position = 0;
    std::string _delimiter;
    bool _boundaryLineRead = false; ///< The first delimiter stood in place of the description.
    std::list<sd_parsed_ptr> _parsedObjects;
};

} // namespace ozu

#include "control/service_discovery/manager/sd_parser_multipartMime.h"

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/text_utils.h"

namespace ozu {
namespace {

constexpr auto npos = std::string::npos;
using csw::logging::excerpt;
constexpr char content_description[] = "Content-Description";

std::string trimmed(std::string_view text)
{
    std::string result(text);
    ozu_utils::trim(result);
    return result;
}

bool split_name_and_value(std::string_view line, std::string& name, std::string& value)
{
    const std::size_t colon = line.find(':');
    if (colon == npos)
        return false;
    name = trimmed(line.substr(0, colon));
    value = trimmed(line.substr(colon + 1));
    return true;
}

/// Takes the headers of a part, from `offset` on, into the entity and gives the offset of its body, or `npos` when the
/// text ends first; `offset` is then where the next line would begin.
std::size_t scan_part_headers(std::string_view text, sd_mimeEntity& entity, std::size_t& offset)
{
    for (;;) {
        ozu_utils::skipWhitespace(text, offset);
        const std::size_t end = text.find('\n', offset);
        if (end == npos)
            return npos;

        // A root element is no header, although its namespace has a colon.
        std::string name;
        std::string value;
        if (text[offset] == '<' || !split_name_and_value(text.substr(offset, end - offset), name, value))
            return offset;

        if (name == "Content-Type")
            entity._contentType = value;
        else if (name == "Content-Location")
            entity._contentLocation = value;
        else if (name == "Content-Transfer-Encoding")
            entity._contentTransferEncoding = value;
        offset = end;
    }
}

/// Takes the headers of a part into the entity and gives the offset of its body, or `npos` if it has none.
std::size_t parse_part_headers(std::string_view text, sd_mimeEntity& entity)
{
    std::size_t offset = 0;
    const std::size_t body = scan_part_headers(text, entity, offset);
    if (body == npos)
        OZU_ERROR(sd_logger(), "read line failed at offset: ", offset, " for: ", excerpt(text));
    return body;
}

/// Whether anything reads the body of a part with these headers: its parser, or the log of a part without a type or a
/// location.
bool body_is_read(const sd_mimeEntity& entity)
{
    CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
    return entity._contentType.empty() || entity._contentLocation.empty() ||
           ozu_utils::equalsIgnoreCase(entity._contentTransferEncoding, base64_encoding) ||
           sd_parser_factory::getParserType(entity._contentType, type);
}

/// Takes the part's text into the entity's body, so that a large part is not copied, and leaves its headers in `text`.
bool parse_mime_entity(std::string& text, sd_mimeEntity& entity)
{
    const std::size_t body_start = parse_part_headers(text, entity);
    if (body_start == npos)
        return false;
    entity._body = std::move(text);
    text = entity._body.substr(0, body_start);
    entity._body.erase(0, body_start);
    OZU_INFO(sd_logger(), "Content-Type:", excerpt(entity._contentType));
    OZU_INFO(sd_logger(), "Content-Location:", excerpt(entity._contentLocation));
    OZU_INFO(sd_logger(), "Content-Transfer-Encoding:", excerpt(entity._contentTransferEncoding));
    OZU_INFO(sd_logger(), "last offset: ", body_start, " body: ", excerpt(entity._body));
    return true;
}

/// Logs why the container is refused.
template <typename... Pieces>
bool refuse(const Pieces&... reason)
{
    OZU_ERROR(sd_logger(), reason...);
    return false;
}

} // namespace

bool sd_parser_multipartMime::parse(const std::string& path)
{
    if (!read_file(path)) {
        OZU_INFO(sd_logger(), "parse: unable to open Multipart MIME file.");
        return false;
    }
    if (!parse_header()) {
        close_file();
        return refuse("Parse header failed!");
    }
    if (!_boundaryLineRead)
        skip_preamble();

    const fault_budget budget(path);
    for (std::string text; read_part(text);) {
        sd_mimeEntity entity;
        if (!parse_mime_entity(text, entity)) {
            if (may_tell_fault())
                OZU_ERROR(sd_logger(), "parsing mime entity failed... ignoring!");
            continue;
        }
        const auto tell_part = [&] {
            if (may_tell_fault())
                logMIMEFragment(text + entity._body);
        };
        if (entity._contentType.empty() || entity._contentLocation.empty())
            tell_part();
        if (!process(entity))
            tell_part();
    }
    close_file();
    return true;
}

/// One larger than `largest_container` is refused unread. The file is then read as its lines are, a window at a time.
bool sd_parser_multipartMime::read_file(const std::string& path)
{
    _file.reset(csw::base::file::open(path, "r"));
    if (!_file)
        return refuse("Unable to open file: ", path);
    std::uint64_t bytes = 0;
    if (csw::base::file::fsize(_file, &bytes) != 0)
        return true;
    if (bytes > largest_container) {
        _file.reset();
        return refuse("Refused ", path, ": larger than ", largest_container, " bytes");
    }
    _size = bytes;
    return true;
}

/// A window's worth, or what the file said it held and one byte more, which finds its end in the same read; a file
/// that has grown since is read on, a window at a time.
std::size_t sd_parser_multipartMime::next_read() const
{
    std::uint64_t room = std::min<std::uint64_t>(read_window, largest_container - _read);
    if (_size && *_size >= _read)
        room = std::min(room, *_size - _read + 1);
    return static_cast<std::size_t>(room);
}

/// A read error counts as the end of the file, and so does the container's bound.
bool sd_parser_multipartMime::buffered(std::size_t wanted)
{
    while (_content.size() - _position < wanted && _file) {
        if (_position > 0) {
            _content.erase(0, _position);
            _position = 0;
        }
        const std::size_t had = _content.size();
        const std::size_t room = next_read();
        _content.resize(had + room);
        const auto got = static_cast<std::size_t>(csw::base::file::read(_content.data() + had, 1, room, _file));
        _content.resize(had + got);
        _read += got;
        if (got == 0 || _read >= largest_container)
            close_file();
    }
    return _content.size() - _position >= wanted;
}

void sd_parser_multipartMime::close_file()
{
    if (_file.close() != 0)
        OZU_ERROR(sd_logger(), "file close failed for sd parser!");
}

bool sd_parser_multipartMime::read_line(std::string& line)
{
    line.clear();
    while (buffered(1)) {
        _position = std::min(_content.find_first_not_of(" \t\r\n", _position), _content.size());
        if (_position < _content.size())
            break;
    }
    while (buffered(1)) {
        const std::string_view rest = std::string_view(_content).substr(_position);
        const std::size_t cr = rest.find('\r');
        if (cr == npos) {
            line += rest;
            _position = _content.size();
            continue;
        }
        line += rest.substr(0, cr);
        _position += cr;

        const std::size_t end_size = buffered(2) ? 2 : 1; // before the view: filling may move the window
        const std::string_view line_end = std::string_view(_content).substr(_position, end_size);
        _position += line_end.size();
        if (line_end != "\r\n") {
            line += line_end;
            continue;
        }
        const char following = buffered(1) ? _content[_position] : '\0';
        if (following != ' ' && following != '\t')
            return true;
    }
    return false;
}

/// One pass over the line: the delimiter, the close mark "--" if any, then transport padding alone (and the CR of a
/// line that the end of the file cut off).
bool sd_parser_multipartMime::is_delimiter_line(const std::string& line) const
{
    std::string_view rest(line);
    if (rest.substr(0, _delimiter.size()) != _delimiter)
        return false;
    rest.remove_prefix(_delimiter.size());
    if (rest.substr(0, 2) == "--")
        rest.remove_prefix(2);
    return rest.find_first_not_of(" \t\r") == npos;
}

bool sd_parser_multipartMime::parse_header()
{
    std::string version;
    if (!parse_header_line("MIME-Version", version))
        return refuse("parse header line for MIME-Version failed!");
    if (version != "1.0")
        return refuse("Version mismatch: ", excerpt(version), " needed 1.0");

    std::string content_type;
    if (!parse_header_line("Content-Type", content_type))
        return refuse("parse header line for Content-Type failed!");
    OZU_DEBUG(sd_logger(), "Content-Type: ", excerpt(content_type));
    if (!parse_content_type(content_type))
        return false;

    std::string description;
    if (!parse_header_line(content_description, description))
        return refuse("parse header line for Content-Description failed");
    OZU_DEBUG(sd_logger(), "Content-Description: ", excerpt(description));
    return true;
}

bool sd_parser_multipartMime::parse_header_line(std::string_view expected, std::string& value)
{
    std::string line;
    if (!read_line(line))
        return refuse("could not read line");
    // The first delimiter may stand in place of the description, as elsewhere with transport padding after it.
    if (expected == content_description && line.compare(0, _delimiter.size(), _delimiter) == 0 &&
        line.find_first_not_of(" \t", _delimiter.size()) == npos) {
        _boundaryLineRead = true;
        return true;
    }

    std::string name;
    if (!split_name_and_value(line, name, value))
        return refuse("could not find split name and value ", excerpt(line));
    if (name != expected)
        return refuse("found name is not ", expected, " but ", excerpt(name));
    return true;
}

bool sd_parser_multipartMime::parse_content_type(const std::string& value)
{
    const std::size_t first = value.find(';');
    if (first == npos)
        return refuse("Content-Type separator ; not found!");
    if (trimmed(value.substr(0, first)) != "multipart/related")
        return refuse("Is not multipart/related!");

    const std::size_t second = value.find(';', first + 1);
    if (second == npos)
        return refuse("Content-Type separator ; for boundary not found!");
    if (!parse_boundary(value.substr(first + 1, second - first - 1)))
        return false;
    OZU_DEBUG(sd_logger(), "delimiter: ", excerpt(_delimiter), " type: ", excerpt(value.substr(second + 1)));
    return true;
}

bool sd_parser_multipartMime::parse_boundary(const std::string& parameter)
{
    OZU_DEBUG(sd_logger(), "boundary parameter: ", excerpt(parameter));
    const std::size_t equals = parameter.find('=');
    if (parameter.substr(0, equals).find("boundary") == npos)
        return refuse("did not find boundary string!");
    const std::size_t opening = parameter.find('"', equals == npos ? 0 : equals);
    if (opening == npos)
        return refuse("did not find the first quotation mark!");

    const std::string quoted = parameter.substr(opening + 1);
    const std::string boundary = quoted.substr(0, quoted.rfind('"'));
    if (boundary.empty() || boundary.size() > longest_boundary)
        return refuse("Refused a boundary of ", boundary.size(), " characters: it has 1 to ", longest_boundary);
    OZU_DEBUG(sd_logger(), "boundary: ", excerpt(boundary));
    _delimiter = "--" + boundary;
    return true;
}

/// Tells the first line of a preamble, and how many there were, in one line.
void sd_parser_multipartMime::skip_preamble()
{
    std::string first;
    std::size_t skipped = 0;
    const auto tell = [&] {
        if (skipped > 0)
            OZU_ERROR(sd_logger(), "read line: ", excerpt(first), " ignoring! (", skipped, " lines in all)");
    };
    for (std::string line; read_line(line);) {
        if (is_delimiter_line(line))
            return tell();
        if (skipped++ == 0)
            first = std::move(line);
    }
    tell();
    OZU_ERROR(sd_logger(), "could not read line!");
}

/// The text begins and ends with LF. False if no delimiter is left to end a part; the last need not end its own line.
bool sd_parser_multipartMime::read_part(std::string& text)
{
    text = "\n";
    // The body of a part that nothing reads is passed over: it may be as large as the container.
    sd_mimeEntity headers;
    std::size_t scanned = 0;
    bool body_started = false;
    bool kept = true;
    std::string line;
    while (read_line(line) && !is_delimiter_line(line)) {
        if (!kept)
            continue;
        text.append(line).push_back('\n');
        if (!body_started && scan_part_headers(text, headers, scanned) != npos) {
            body_started = true;
            kept = body_is_read(headers);
        }
    }
    return is_delimiter_line(line);
}

bool sd_parser_multipartMime::process(sd_mimeEntity& entity)
{
    CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
    if (ozu_utils::equalsIgnoreCase(entity._contentTransferEncoding, base64_encoding)) {
        entity._contentTransferEncoding = base64_encoding;
        type = MBMS_BASE64;
    } else if (!sd_parser_factory::getParserType(entity._contentType, type)) {
        if (may_tell_fault())
            OZU_ERROR(sd_logger(), "ContentType for: ", excerpt(entity._contentType), " not found!");
    }

    const auto parser = sd_parser_factory::createParser(type);
    if (!parser) {
        if (may_tell_fault())
            OZU_ERROR(sd_logger(), "createParser failed for: ", excerpt(entity._contentType));
        return true;
    }
    const std::size_t body_bytes = entity._body.size();
    sd_parsed_ptr parsed = parser->parse(entity);
    if (!parsed) {
        if (may_tell_fault()) {
            OZU_ERROR(sd_logger(), "parse failed for: ", excerpt(entity._contentType));
            OZU_ERROR(sd_logger(), "body: ", excerpt(entity._body));
        }
        return false;
    }
    parsed->set_source_bytes(body_bytes);
    _parsedObjects.push_back(std::move(parsed));
    OZU_INFO(sd_logger(), "added object into parsed list for: ", excerpt(entity._contentType));
    return true;
}

} // namespace ozu

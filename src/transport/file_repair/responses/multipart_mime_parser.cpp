/*
 * Copies the content of the first part of a stored multipart/related body into a file and takes
 * its MD5 on the way. parseMultipartMime opens the files and decides the final result; readBody
 * goes through the body once, forwards: optional MIME header, preamble, first delimiter, part
 * header, content. parseContentType must succeed before any delimiter is sought, because it sets
 * _boundary. What is learned on the way stays in the parser's fields for its getters, and _md5 is
 * set only once the content has been written completely.
 */
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/text_utils.h"
#include "transport/file_repair/responses/body_io.h"
#include "transport/file_repair/responses/media_type.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <optional>

namespace ozu {
namespace {

using file_repair_io::body_reader;
using file_repair_io::header_table;

/// A field name longer than this is taken for no name.
constexpr std::size_t longest_field_name = 256;

/// The texts of one header's log lines.
struct header_texts
{
    const char* at_end;
    const char* at_blank_line;
    // Also begins the error lines for a header line that is too long and for a header past its
    // bounds.
    const char* bad_line;
};

constexpr header_texts mime_header{"End of file is received while reading mime header",
                                   "A blank line is read while reading mime header",
                                   "Mime header line is not in correct format"};
constexpr header_texts message_header{"End of file is received while reading message header",
                                      "A blank line is read while reading message header",
                                      "Message header line is not in correct format"};

/// Reads header lines up to an empty line or the end of the file. False, after an ERROR line, for a header that
/// passes its bounds or holds a line too long: such a body is malformed.
bool read_header(body_reader& in, header_table& table, csw::logging::logger_iface* logger, const header_texts& texts)
{
    const std::string bad_line = std::string(": ") + texts.bad_line;
    file_repair_io::fault_lines bad_lines(logger, "could not find split name and value ", bad_line.c_str());
    std::string line;
    std::size_t bytes = 0;
    for (std::size_t lines = 0;; ++lines) {
        if (!in.read_line(line, true)) {
            if (in.too_long()) {
                OZU_ERROR(logger, texts.bad_line, ": a line is longer than ", body_reader::longest_line, " bytes");
                return false;
            }
            // The end of the file is not a failure here. The caller goes on with the fields read
            // so far, and a body that stops at this point fails later, when no delimiter is found.
            OZU_ERROR(logger, "could not read line");
            OZU_ERROR(logger, texts.at_end);
            return true;
        }
        if (line.empty()) {
            OZU_INFO(logger, "CRLF is read while reading header");
            OZU_INFO(logger, texts.at_blank_line);
            return true;
        }
        // Lines without a colon count towards both bounds too, as the count comes before the colon
        // is sought. The empty line that ends the header does not: a header of exactly
        // most_header_lines lines still passes.
        bytes += line.size();
        if (lines == file_repair_io::most_header_lines || bytes > file_repair_io::most_header_bytes) {
            OZU_ERROR(logger, texts.bad_line, ": the header holds more than ", file_repair_io::most_header_lines,
                      " lines or ", file_repair_io::most_header_bytes, " bytes");
            return false;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            bad_lines.add(line);
            continue;
        }
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        ozu_utils::trim(name);
        ozu_utils::trim(value);
        // Of two fields with the same name, the first is kept.
        table.emplace(std::move(name), std::move(value));
    }
}

/// Whether the body begins with a header field ("name:") or with the empty line that ends an empty header. Else it has
/// no MIME header of its own: it begins with its preamble or its first delimiter, which are never header lines.
bool begins_with_header(body_reader& in)
{
    // Only looks ahead: nothing is consumed, so read_header or the search for the delimiter still
    // starts at the first byte. The extra byte leaves room for the colon after a name of the
    // greatest length.
    const std::string_view start = in.fill(longest_field_name + 1);
    if (start.substr(0, 2) == "\r\n")
        return true;
    const auto alphanumeric = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (start.empty() || !alphanumeric(start[0]))
        return false;
    // "Content-Type: x" reaches its colon at index 12 and counts as a header, while "Hello world:
    // x" stops at the space at index 5 and is taken for preamble.
    for (std::size_t k = 1; k < start.size() && k <= longest_field_name; ++k) {
        const auto value = static_cast<unsigned char>(start[k]);
        if (value == ':')
            return true;
        if (value <= 0x20 || value >= 0x7f)
            return false;
    }
    return false;
}

void log_headers(const header_table& table, csw::logging::logger_iface* logger)
{
    for (const auto& [name, value] : table)
        OZU_DEBUG(logger, "Header name is ", name, ", header value is ", value);
}

// The pointer refers into the table and is valid only as long as the table and that entry live.
const std::string* find(const header_table& table, const char* name)
{
    const auto found = table.find(name);
    return found == table.end() ? nullptr : &found->second;
}

/// Copies a part's header into its field.
void take(const header_table& headers, const char* name, std::string& field, const char* found_text,
          const char* missing_text, csw::logging::logger_iface* logger)
{
    // A missing field is no error; the parser's field then keeps the value it had, which is empty
    // in a new parser.
    const std::string* value = find(headers, name);
    if (!value) {
        OZU_INFO(logger, missing_text);
        return;
    }
    field = *value;
    OZU_DEBUG(logger, found_text, field);
}

} // namespace

FileRepairMultipartMimeParser::FileRepairMultipartMimeParser() : _logger(csw::logging::get_logger(log_tag::ozu_fr)) {}

// Fills _boundary with the two leading hyphens included, and _type when there is one. False means
// that the body cannot be split; _boundary is then left as it was.
bool FileRepairMultipartMimeParser::parseContentType(const std::string& value)
{
    const file_repair_io::media_type media = file_repair_io::parse_media_type(value);
    _contentType = media.type;
    OZU_DEBUG(_logger, "Content-Type = ", _contentType);
    if (!media.has_parameters) {
        OZU_ERROR(_logger, "Content-Type separator ; not found!");
        return false;
    }
    if (media.type != "multipart/related") {
        OZU_ERROR(_logger, "Is not multipart/related!");
        return false;
    }
    const auto boundary = media.parameters.find("boundary");
    // A boundary named without "=" is in media.bare and not among the parameters, so it ends here
    // as well; the distinction only chooses the log line.
    if (boundary == media.parameters.end()) {
        OZU_ERROR(_logger, media.bare.count("boundary") != 0 ? "unable to find = in the boundary string"
                                                             : "Did not find boundary string!");
        return false;
    }
    if (media.quoted.count("boundary") == 0) {
        OZU_INFO(_logger, "First quotation mark is not present in boundary value");
        OZU_INFO(_logger, "Second quotation mark is not present in boundary value");
    }
    // Both boundary= and boundary="" come here. The delimiter would otherwise be just two hyphens,
    // which ordinary content may hold.
    if (boundary->second.empty()) {
        OZU_ERROR(_logger, " boundary string is empty");
        return false;
    }
    if (!file_repair_io::acceptable_boundary(_logger, boundary->second, "Refused the Content-Type"))
        return false;
    _boundary = "--" + boundary->second;
    OZU_DEBUG(_logger, "boundary = ", _boundary);
    const auto type = media.parameters.find("type");
    // The type parameter is optional: without it, _type stays unset and the result is still true.
    if (type == media.parameters.end()) {
        OZU_INFO(_logger, "Did not find type string!");
        return true;
    }
    if (media.quoted.count("type") == 0) {
        OZU_INFO(_logger, "First quotation mark is not present in type value");
        OZU_INFO(_logger, "Second quotation mark is not present in type value");
    }
    _type = type->second;
    OZU_DEBUG(_logger, "type = ", _type);
    return true;
}

// Each step leaves the reader where the next one begins, so their order is fixed. On failure, part
// of the content may already have been written to out_file.
bool FileRepairMultipartMimeParser::readBody(csw::base::file_handle in_file, csw::base::file_handle out_file,
                                             const std::vector<std::string>& headerNames,
                                             const std::vector<std::string>& headerValues)
{
    body_reader in(in_file);

    header_table mime_headers;
    if (!begins_with_header(in)) {
        OZU_INFO(_logger, "The body has no MIME header of its own");
    } else if (!read_header(in, mime_headers, _logger, mime_header)) {
        OZU_ERROR(_logger, "Parse header failed!");
        return false;
    }
    if (headerNames.size() != headerValues.size())
        OZU_INFO(_logger, "Number of HTTP response headers names and values are not equal");
    // The body's own fields must already be in the table: add_headers does not replace a name, and
    // this order is what lets them win over the HTTP response headers.
    file_repair_io::add_headers(mime_headers, headerNames, headerValues);
    log_headers(mime_headers, _logger);
    if (const std::string* version = find(mime_headers, "MIME-Version")) {
        _mimeVersion = *version;
        OZU_DEBUG(_logger, "MIME-Version = ", _mimeVersion);
    } else {
        OZU_INFO(_logger, "MIME-Version is not found in multipart mime header");
    }
    const std::string* content_type = find(mime_headers, "Content-Type");
    if (!content_type) {
        OZU_ERROR(_logger, "Content-Type is not found in multipart mime/HTTP response header");
        return false;
    }
    if (!parseContentType(*content_type)) {
        OZU_ERROR(_logger, "Boundary is not extracted from Content-Type value");
        OZU_ERROR(_logger, "Parse header failed!");
        return false;
    }

    // The preamble, up to the first delimiter line, is no part of the body (RFC 2046): it is passed over whatever its
    // lines hold, one line of log for all of them.
    std::size_t preamble_lines = 0;
    const std::optional<file_repair_io::line_kind> kind = in.skip_to_delimiter(_boundary, preamble_lines);
    if (!kind) {
        OZU_ERROR(_logger, "Could not read line!");
        OZU_ERROR(_logger, "No delimiter line follows a preamble of ", preamble_lines, " lines");
        return false;
    }
    // A closing delimiter as the first one means a multipart body without parts, so there is no
    // content to copy.
    if (*kind == file_repair_io::line_kind::closing) {
        OZU_ERROR(_logger, "The body closes before its first part");
        return false;
    }
    if (preamble_lines > 0)
        OZU_DEBUG(_logger, "Passed over a preamble of ", preamble_lines, " lines");

    // read_header stops at the first empty line, so an empty line left before the part's fields
    // would end the header before any of them was read.
    in.skip_whitespace();
    header_table part_headers;
    if (!read_header(in, part_headers, _logger, message_header))
        return false;
    log_headers(part_headers, _logger);
    take(part_headers, "Content-Location", _contentLocation,
         "Content-Location = ", "Content-Location is not found in message header", _logger);
    take(part_headers, "Content-Type", _partContentType,
         "Content-Type = ", "Content-Type is not found in message header", _logger);
    take(part_headers, "Content-Transfer-Encoding", _contentTransferEncoding,
         "Content-Transfer-Encoding = ", "Content-Transfer-Encoding is not found in message header", _logger);

    // The content may hold any bytes, the delimiter's first characters too: only CR LF and the whole delimiter
    // end it.
    const std::string delimiter = "\r\n" + _boundary;
    file_repair_io::body_writer out(out_file, _pair_guard);
    for (;;) {
        // Each round looks at a window of the body without consuming it. With the boundary abc,
        // the delimiter is CR LF and --abc, 7 bytes, and the window asked for is 7 * 2 + 4096 =
        // 4110 bytes.
        const std::string_view buffered = in.fill(delimiter.size() * 2 + 4096);
        const std::size_t found = buffered.find(delimiter);
        // The CR LF before the delimiter belongs to the delimiter and is not written. Empty
        // content gives found = 0 and a write of no bytes. The digest is read only after finish()
        // has succeeded, so a failed write never yields an MD5.
        if (found != std::string_view::npos) {
            if (!out.write(buffered.substr(0, found)) || !out.finish()) {
                logWriteFailure(out);
                return false;
            }
            OZU_INFO(_logger, "Boundary is found while reading buffer");
            _md5 = out.md5_hex();
            OZU_INFO(_logger, "Calculated MD5 of the File Repair Multipart mime Parser is ", _md5);
            return true;
        }
        // Fewer bytes than one delimiter means that the input has ended or failed, and the content
        // is cut short. Without this exit, the subtraction below would wrap round, as the sizes
        // are unsigned.
        if (buffered.size() < delimiter.size()) {
            OZU_ERROR(_logger,
                      in.failed() ? "Error occured while reading buffer" : "EOF is received while reading buffer");
            OZU_ERROR(_logger, "Mime message is not terminated with boundary string");
            return false;
        }
        // Keeps the bytes that may begin a delimiter.
        const std::size_t safe = buffered.size() - delimiter.size() + 1;
        // With 4110 bytes buffered and a delimiter of 7, safe is 4104 and 6 bytes stay. A whole
        // delimiter would have been found, so only those last 6 can begin one that continues in
        // the next window. As safe is at least 1, each round moves forward.
        if (!out.write(buffered.substr(0, safe))) {
            logWriteFailure(out);
            return false;
        }
        in.consume(safe);
    }
}

// A pair that was taken back gets its own line and nothing more. For other failures, the byte
// counts come first when the writer knows them, then the general line.
void FileRepairMultipartMimeParser::logWriteFailure(const file_repair_io::body_writer& out)
{
    if (out.taken_back()) {
        OZU_ERROR(_logger, "writeBuffer:", fdc::pair_taken_back_text, ": the content is not written");
        return;
    }
    if (out.short_write())
        OZU_ERROR(_logger, "writeBuffer: Total bytes written is ", out.short_write()->written, " instead of ",
                  out.short_write()->wanted);
    OZU_ERROR(_logger, "writeBuffer: the content could not be written");
}

bool FileRepairMultipartMimeParser::parseMultipartMime(const std::string& inputPath, const std::string& outputPath,
                                                       const std::vector<std::string>& headerNames,
                                                       const std::vector<std::string>& headerValues,
                                                       csw::base::file_handle outFile)
{
    csw::base::scoped_file in(csw::base::file::open(inputPath, "rb"));
    if (!in) {
        OZU_ERROR(_logger, "parseMultipartMime: unable to open input file ", inputPath);
        return false;
    }
    csw::base::scoped_file own_out;
    if (outFile)
        OZU_ERROR(_logger, "setting out file as temp file pointer ", outFile);
    if (!outFile) {
        // Opening with "wb" empties an existing file at outputPath before the body has been looked
        // at, so a body that fails to parse still costs the old content.
        own_out.reset(csw::base::file::open(outputPath, "wb"));
        if (!own_out) {
            OZU_ERROR(_logger, "parseMultipartMime: unable to open output file ", outputPath);
            return false;
        }
    }
    // A handle handed in wins over outputPath, which is then not used. own_out stays empty in that
    // case, so the close below leaves the caller's handle alone.
    const bool parsed = readBody(in, outFile ? outFile : own_out.get(), headerNames, headerValues);
    in.close();
    // Buffered bytes may reach the disk only at the close, so an error here turns even a good
    // parse into false and drops the digest with it.
    if (own_out && own_out.close() != 0) {
        OZU_ERROR(_logger, "File close failed for multipart mime parser!");
        _md5.clear();
        return false;
    }
    // Clearing on failure keeps md5() from returning a digest that does not belong to this body.
    if (parsed)
        OZU_INFO(_logger, "File repair multipart mime file is processed correctly");
    else
        _md5.clear();
    return parsed;
}

} // namespace ozu

/*
 * Reads a multipart/byteranges HTTP body that was saved to a file and hands the bytes of its parts
 * to a sink. The response headers supply the boundary, which is kept in `_boundary` for the scan
 * that follows. The scan goes round in three steps: find a delimiter line, read the part's header,
 * then copy exactly as many bytes as its Content-Range announces. The overload that fills a list
 * only wraps the one that takes a sink. Parts are delivered as they are read, so a call that
 * returns false may already have passed some on.
 */
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/text_utils.h"
#include "transport/file_repair/responses/body_io.h"
#include "transport/file_repair/responses/media_type.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace ozu {
namespace {

/// A decimal number without sign that fits 63 bits.
std::optional<std::uint64_t> decimal(std::string_view text)
{
    // Eighteen digits give at most 999999999999999999, which is below 2^63, so the arithmetic
    // below cannot wrap. Leading zeros count towards the limit. An empty text must be refused
    // here, because the loop would turn it into 0.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return value;
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    // For an empty text or one of spaces only, `substr(first)` would throw, so the text goes back
    // as it came.
    if (first == std::string_view::npos)
        return text;
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits at the first colon and compares the name without regard to case or surrounding spaces, so
// " content-range : bytes 0-4/9" yields "bytes 0-4/9". `value` is written only on a match.
bool is_content_range(std::string_view line, std::string& value)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !ozu_utils::equalsIgnoreCase(trimmed(line.substr(0, colon)), "Content-Range"))
        return false;
    value = trimmed(line.substr(colon + 1));
    return true;
}

} // namespace

// In "bytes 0-499/1234" the text after the unit has its dash at 1 and its slash at 5, which gives
// "0", "499" and "1234". A total of "*" is refused, since `decimal` takes digits only. The outputs
// are written before the last check, so use them only when the result is true.
bool FileRepairMultipartMimeParser::parseContentRange(const std::string& value, std::uint64_t& startRange,
                                                      std::uint64_t& endRange, std::uint64_t& totalSize)
{
    static constexpr std::string_view unit = "bytes ";
    if (!ozu_utils::startsWith(value, unit)) {
        OZU_ERROR(_logger, "Content_range doesnt have bytes in the value not a valid content range format ");
        return false;
    }
    const std::string_view range = std::string_view(value).substr(unit.size());
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) {
        OZU_ERROR(_logger, "  Content_range doesnt have data range start and end with dash not a valid content range ");
        return false;
    }
    // Searching from the dash onwards keeps `slash - dash - 1` from wrapping. A slash before the
    // dash ends up in the first number, which `decimal` then refuses.
    const std::size_t slash = range.find('/', dash);
    if (slash == std::string_view::npos) {
        OZU_ERROR(_logger, "Content_range doesn't have total size of the file so not a valid content range ");
        return false;
    }
    const auto start = decimal(range.substr(0, dash));
    const auto end = decimal(range.substr(dash + 1, slash - dash - 1));
    const auto total = decimal(range.substr(slash + 1));
    if (!start || !end || !total) {
        OZU_ERROR(_logger, "Content_range is not a valid content range: ", file_repair_io::quoted(value));
        return false;
    }
    startRange = *start;
    endRange = *end;
    totalSize = *total;
    // This lets the caller compute `end - start + 1` without wrapping and get at least 1. Both
    // ends are inclusive: with a total of 500 the last valid end is 499, and a total of 0 is
    // refused.
    if (startRange > endRange || endRange >= totalSize) {
        OZU_ERROR(_logger, "MaxSizeRequested not less than startRange or EndRange ");
        return false;
    }
    return true;
}

bool FileRepairMultipartMimeParser::processContentType(const std::string& contentType, std::string& boundary)
{
    OZU_TRACE(_logger, "FileRepairFileProcessor::processContentType(): contentType = ", contentType);
    const file_repair_io::media_type media = file_repair_io::parse_media_type(contentType);
    if (media.type != "multipart/byteranges") {
        OZU_ERROR(_logger,
                  "FileRepairFileProcessor::processContentType(): multipart/byteranges not found in ContentType");
        return false;
    }
    const auto found = media.parameters.find("boundary");
    if (found == media.parameters.end() || found->second.empty()) {
        OZU_ERROR(_logger, "FileRepairFileProcessor::processContentType(): boundary not found in ContentType");
        return false;
    }
    if (!file_repair_io::acceptable_boundary(_logger, found->second,
                                             "FileRepairFileProcessor::processContentType(): refused"))
        return false;
    // Assigned after the last check, so a refused header leaves the caller's boundary as it was.
    boundary = found->second;
    return true;
}

bool FileRepairMultipartMimeParser::parse_http_response(const std::string& bodyPath,
                                                        const std::vector<std::string>& headerNames,
                                                        const std::vector<std::string>& headerValues,
                                                        std::list<ByteRangeData>& ranges)
{
    /// Keeps each part whole.
    class list_sink final : public ByteRangeSink
    {
    public:
        explicit list_sink(std::list<ByteRangeData>& ranges) : _ranges(ranges) {}
        void begin(std::uint64_t start, std::uint64_t end) override { _part = {start, end, {}}; }
        void data(std::uint64_t, std::string_view bytes) override { _part.data.append(bytes); }
        // A part enters the list only when complete. One that breaks off is dropped, while those
        // finished before it stay in the list even if the parse returns false.
        void end() override { _ranges.push_back(std::move(_part)); }

    private:
        std::list<ByteRangeData>& _ranges;
        ByteRangeData _part;
    } sink(ranges);
    return parse_http_response(bodyPath, headerNames, headerValues, sink);
}

bool FileRepairMultipartMimeParser::parse_http_response(const std::string& bodyPath,
                                                        const std::vector<std::string>& headerNames,
                                                        const std::vector<std::string>& headerValues,
                                                        ByteRangeSink& sink)
{
    OZU_TRACE(_logger, "FileRepairFileProcessor::parse_http_response() filename = ", bodyPath);
    const auto named = std::find_if(headerNames.begin(), headerNames.end(), [](const std::string& name) {
        return ozu_utils::equalsIgnoreCase(name, "Content-Type");
    });
    OZU_TRACE(_logger, "FileRepairFileProcessor::parse_http_response() indexLocation = ", named - headerNames.begin());
    file_repair_io::header_table headers;
    file_repair_io::add_headers(headers, headerNames, headerValues);
    const auto content_type = headers.find("Content-Type");
    if (content_type == headers.end()) {
        OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response(): Content-Type is not present in header");
        return false;
    }
    if (!processContentType(content_type->second, _boundary)) {
        OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response(): Invalid Content-Type value");
        return false;
    }
    OZU_TRACE(_logger, "FileRepairFileProcessor::parse_http_response(): found boundry : ", _boundary);

    csw::base::scoped_file file(csw::base::file::open(bodyPath, "rb"));
    std::uint64_t body_size = 0;
    if (!file || csw::base::file::fsize(file, &body_size) != 0) {
        OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response(): unable to open Multipart MIME file.");
        return false;
    }
    file_repair_io::body_reader in(file);
    const auto too_long = [&] {
        OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response(): a line is longer than ",
                  file_repair_io::body_reader::longest_line, " bytes");
        return false;
    };
    file_repair_io::fault_lines ignored(_logger,
                                        "FileRepairFileProcessor::parse_http_response(): a line is ignored! =  ");
    const std::string delimiter = "--" + _boundary;
    bool boundary_seen = false;
    std::size_t preamble_lines = 0;
    std::string line;
    std::string range_value; // of each part in turn
    for (;;) {
        // The preamble, before the first delimiter, is no part of the body; a line between parts is a fault.
        std::optional<file_repair_io::line_kind> kind;
        if (boundary_seen) {
            in.skip_whitespace();
            kind = in.read_delimiter_line(delimiter, &line);
        } else {
            kind = in.skip_to_delimiter(delimiter, preamble_lines);
        }
        // A closing delimiter before any opening one is a failure, as `boundary_seen` is still
        // false. After an opening one, input that ends without a closing delimiter is accepted,
        // unless the reader has failed or met an overlong line.
        if (!kind || *kind == file_repair_io::line_kind::closing) {
            // What follows the closing delimiter is the epilogue, which is not read.
            if (!kind && boundary_seen && in.too_long())
                return too_long();
            if (!boundary_seen)
                OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response() First boundary not found");
            return boundary_seen && !in.failed();
        }
        if (*kind == file_repair_io::line_kind::other) {
            if (in.too_long())
                return too_long();
            ignored.add(line);
            continue;
        }
        if (!boundary_seen && preamble_lines > 0)
            OZU_DEBUG(_logger, "FileRepairFileProcessor::parse_http_response(): passed over a preamble of ",
                      preamble_lines, " lines");
        boundary_seen = true;

        // The part's header runs to an empty line; its data follows at once.
        bool has_range = false;
        bool header_whole = false;
        std::size_t header_lines = 0;
        std::size_t header_bytes = 0;
        in.skip_whitespace();
        while (in.read_line(line, false)) {
            if (line.empty()) {
                header_whole = true;
                break;
            }
            header_bytes += line.size();
            // The count is raised before the comparison, so a header of exactly
            // `most_header_lines` lines still passes.
            if (++header_lines > file_repair_io::most_header_lines ||
                header_bytes > file_repair_io::most_header_bytes) {
                OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response(): a part header holds more than ",
                          file_repair_io::most_header_lines, " lines or ", file_repair_io::most_header_bytes, " bytes");
                return false;
            }
            // The first Content-Range line decides; later ones in the same header are not looked
            // at.
            if (!has_range)
                has_range = is_content_range(line, range_value);
        }
        if (in.too_long())
            return too_long();
        // Without a range the length of the data is unknown, so nothing is delivered. The next
        // round reads that data as lines between parts until a delimiter turns up.
        if (!has_range)
            continue;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t total = 0;
        if (!parseContentRange(range_value, start, end, total)) {
            OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response() start & end range not found");
            return false;
        }
        const std::uint64_t count = end - start + 1;
        // Checked before `begin`, so a part that announces more than the file holds does not reach
        // the sink. `min` keeps the subtraction from wrapping. With a body of 1000 bytes and data
        // starting at 900, the range 0-99 fits and 0-100 is refused.
        if (!header_whole || count > body_size - std::min(body_size, in.position())) {
            OZU_ERROR(_logger,
                      "FileRepairFileProcessor::parse_http_response() wrong data read doesnt match expected size!!");
            return false;
        }
        sink.begin(start, end);
        // The data is taken by count, so it may itself contain the delimiter. `taken` is the
        // offset within the part: for 250 bytes of which 200 are buffered, the sink gets 200 bytes
        // at offset 0 and the rest from offset 200.
        for (std::uint64_t taken = 0; taken < count;) {
            const std::string_view buffered = in.fill(1);
            // Reading can still come up short after the size check; the sink has then had `begin`
            // but gets no `end`.
            if (buffered.empty()) {
                OZU_ERROR(_logger, "FileRepairFileProcessor::parse_http_response() wrong data read doesnt match "
                                   "expected size!!");
                return false;
            }
            // Bytes beyond `count` belong to what follows the part and stay in the reader. The
            // minimum cannot exceed the buffer's size, so the cast loses nothing.
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffered.size(), count - taken));
            sink.data(taken, buffered.substr(0, piece));
            in.consume(piece);
            taken += piece;
        }
        sink.end();
    }
}

} // namespace ozu

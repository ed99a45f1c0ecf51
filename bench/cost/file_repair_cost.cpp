// What the bodies of repair answers cost their readers, by shape.
//
// "file_repair_byteranges" reads the multipart/byteranges body of a 206 answer up to 16 MiB, the answer to a byte-range
// request over a file of that size; every part's bytes go to a sink that keeps them as the repair does, one range at a
// time. The plain body has parts of 64 KiB behind a boundary of 16 characters. "file_repair_related" reads the
// multipart/related body of an entire file up to 16 MiB, what a file of 8 MiB in base64 may hold, through the file
// processor into a file. Its plain body has a MIME header, one line of preamble and the content in one part.
//
// "file_repair_symbol_ranges" reads the same answers to a repair of many short ranges: its plain body has a part of
// 256 bytes for each, as a file of small symbols asks, and beside it are parts of one byte, or of many header lines,
// which cost their header's lines and no more. A part costs some 1,800 instructions whatever its size, so against the
// 64 KiB parts of the first row, which take less than the 5 ms that a time is judged against at the least, parts of
// one byte cost 28 ms for 16 MiB, though their cost grows with their bytes alone.
//
// Each input is the Content-Type of the answer on its first line, then the body, which the reader stores once.
#include "bench/cost/cost.h"
#include "transport/file_repair/responses/file_repair_file_processor.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ozu::bench::cost {
namespace {

constexpr std::size_t largest_body = 16 << 20;
constexpr std::size_t part_bytes = 64 * 1024;
const std::string plain_boundary = "3d6b6a416f9b5b2a";

/// A folder of the process's own, removed when it ends.
const std::string& work_folder()
{
    static const std::string folder = [] {
        char name[] = "/tmp/ozu_repair_cost_XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    static const struct remover
    {
        ~remover() { std::filesystem::remove_all(folder); }
    } remove_at_exit;
    return folder;
}

/// Where the body of `input` is stored, written on the first read of that input only.
struct stored
{
    std::string content_type;
    std::string path;
};

stored store(const std::string& input)
{
    static const void* last_data = nullptr;
    static std::size_t last_size = 0;
    static stored last;
    if (input.data() == last_data && input.size() == last_size)
        return last;
    const std::size_t line_end = input.find('\n');
    last.content_type = input.substr(0, line_end);
    last.path = work_folder() + "/body";
    std::ofstream(last.path, std::ios::binary)
        .write(input.data() + line_end + 1, static_cast<std::streamsize>(input.size() - line_end - 1));
    last_data = input.data();
    last_size = input.size();
    return last;
}

/// Bytes of content that hold neither CR nor LF.
std::string content(std::size_t bytes, unsigned seed)
{
    std::string out(bytes, '\0');
    unsigned value = seed;
    for (char& byte : out) {
        value = value * 1103515245 + 12345;
        byte = static_cast<char>('0' + (value >> 16) % 64);
    }
    return out;
}

// multipart/byteranges

std::string byteranges_type(const std::string& boundary)
{
    return "multipart/byteranges; boundary=" + boundary + "\n";
}

std::string range_part(const std::string& boundary, std::size_t first, std::size_t count, std::size_t total)
{
    return "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
           std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" + std::to_string(total) + "\r\n\r\n" +
           content(count, static_cast<unsigned>(first)) + "\r\n";
}

/// Parts of `part` bytes up to the size, and the closing line.
std::string byteranges_body(const std::string& boundary, std::size_t bytes, std::size_t part, std::string head = {})
{
    std::string body = byteranges_type(boundary) + head;
    for (std::size_t first = 0; body.size() + part + 200 < bytes; first += part)
        body += range_part(boundary, first, part, bytes);
    return body + "--" + boundary + "--\r\n";
}

/// Lines of `line` dashes up to the size, then one part: a boundary that a line of dashes misses at its last byte.
std::string dash_lines(const std::string& boundary, std::size_t bytes, std::size_t line)
{
    std::string body = byteranges_type(boundary);
    const std::string dashes(line, '-');
    while (body.size() + line + 200 < bytes)
        body += dashes + "\r\n";
    return body + range_part(boundary, 0, 16, 16) + "--" + boundary + "--\r\n";
}

std::string lines_of(std::size_t count, char fill, std::size_t bytes)
{
    std::string lines;
    const std::string line(count, fill);
    while (lines.size() + count + 2 < bytes)
        lines += line + "\r\n";
    return lines;
}

/// Keeps each part's bytes, as the repair keeps each range it asked for.
class keeping_sink final : public ByteRangeSink
{
public:
    void begin(std::uint64_t, std::uint64_t) override { _part.clear(); }
    void data(std::uint64_t, std::string_view bytes) override { _part.append(bytes); }
    void end() override { ++_parts; }

private:
    std::string _part;
    std::size_t _parts = 0;
};

void read_byteranges(const std::string& input)
{
    const stored body = store(input);
    FileRepairMultipartMimeParser parser;
    keeping_sink sink;
    parser.parse_http_response(body.path, {"Content-Type"}, {body.content_type}, sink);
}

reader byteranges_reader()
{
    reader made;
    made.bound = largest_body;
    made.plain = [](std::size_t bytes) { return byteranges_body(plain_boundary, bytes, part_bytes); };
    made.hostile = {
        // A boundary far past the standard's 70 characters, then lines of dashes.
        {"boundary_32000_dash_lines",
         [](std::size_t bytes) { return dash_lines(std::string(31999, '-') + "x", bytes, 64000); }},
        {"boundary_70_dash_lines",
         [](std::size_t bytes) { return dash_lines(std::string(69, '-') + "x", bytes, 64000); }},
        {"boundary_70_short_dash_lines",
         [](std::size_t bytes) { return dash_lines(std::string(69, '-') + "x", bytes, 72); }},
        {"preamble_lines",
         [](std::size_t bytes) {
             return byteranges_body(plain_boundary, bytes, part_bytes, lines_of(8, 'p', bytes / 2));
         }},
    };
    made.read = read_byteranges;
    return made;
}

constexpr std::size_t symbol_bytes = 256;

/// Parts of `part` bytes, each with `extra` header lines more than a part needs.
std::string parts_with_header_lines(std::size_t bytes, std::size_t part, std::size_t extra)
{
    std::string lines;
    for (std::size_t n = 0; n < extra; ++n)
        lines += "X-Note-" + std::to_string(n) + ": x\r\n";
    std::string body = byteranges_type(plain_boundary);
    for (std::size_t first = 0; body.size() + part + lines.size() + 200 < bytes; first += part) {
        std::string each = range_part(plain_boundary, first, part, bytes);
        each.insert(each.find("Content-Range"), lines);
        body += each;
    }
    return body + "--" + plain_boundary + "--\r\n";
}

reader symbol_ranges_reader()
{
    reader made;
    made.bound = largest_body;
    made.plain = [](std::size_t bytes) { return byteranges_body(plain_boundary, bytes, symbol_bytes); };
    made.hostile = {
        {"one_byte_parts", [](std::size_t bytes) { return byteranges_body(plain_boundary, bytes, 1); }},
        {"one_byte_parts_boundary_70",
         [](std::size_t bytes) { return byteranges_body(std::string(69, '-') + "x", bytes, 1); }},
        {"parts_of_many_header_lines", [](std::size_t bytes) { return parts_with_header_lines(bytes, 1, 60); }},
    };
    made.read = read_byteranges;
    return made;
}

// multipart/related

std::string related_head(const std::string& boundary, bool own_header)
{
    const std::string type = "multipart/related; boundary=\"" + boundary + "\"; type=\"application/octet-stream\"";
    if (!own_header)
        return type + "\n";
    return "text/plain\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n";
}

/// The head, the preamble and the delimiter, the part's header, content up to the size, and the closing delimiter.
std::string related_body(const std::string& boundary, bool own_header, const std::string& preamble, std::size_t bytes,
                         const std::string& fill = {})
{
    std::string body = related_head(boundary, own_header) + preamble + "--" + boundary +
                       "\r\nContent-Type: application/octet-stream\r\nContent-Location: file.bin\r\n\r\n";
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    const std::size_t left = bytes > body.size() + closing.size() ? bytes - body.size() - closing.size() : 0;
    if (fill.empty()) {
        body += content(left, 7);
    } else {
        while (body.size() + fill.size() + closing.size() < bytes)
            body += fill;
    }
    return body + closing;
}

void read_related(const std::string& input)
{
    const stored body = store(input);
    FileRepairFileProcessor processor;
    processor.processMultipartRelatedByPath(body.path, work_folder() + "/intermediate", work_folder() + "/final",
                                            {"Content-Type"}, {body.content_type});
}

reader related_reader()
{
    reader made;
    made.bound = largest_body;
    made.plain = [](std::size_t bytes) { return related_body(plain_boundary, true, "preamble\r\n", bytes); };
    const std::string long_boundary = std::string(69, '-') + "x";
    made.hostile = {
        // A body without a MIME header of its own, whose preamble is most of it.
        {"preamble_short_lines",
         [](std::size_t bytes) { return related_body(plain_boundary, false, lines_of(8, 'p', bytes / 2), bytes); }},
        {"preamble_long_lines",
         [](std::size_t bytes) { return related_body(plain_boundary, false, lines_of(64000, 'p', bytes / 2), bytes); }},
        {"preamble_dash_lines",
         [long_boundary](std::size_t bytes) {
             return related_body(long_boundary, false, lines_of(64000, '-', bytes / 2), bytes);
         }},
        // Content of CR LF and the delimiter but its last character, over and over.
        {"content_near_delimiters",
         [long_boundary](std::size_t bytes) {
             return related_body(long_boundary, true, "", bytes, "\r\n--" + std::string(69, '-'));
         }},
        {"content_of_line_ends",
         [](std::size_t bytes) { return related_body(plain_boundary, true, "", bytes, "\r\n"); }},
    };
    made.read = read_related;
    return made;
}

} // namespace

OZU_COST_READER(file_repair_byteranges, byteranges_reader);
OZU_COST_READER(file_repair_symbol_ranges, symbol_ranges_reader);
OZU_COST_READER(file_repair_related, related_reader);

} // namespace ozu::bench::cost

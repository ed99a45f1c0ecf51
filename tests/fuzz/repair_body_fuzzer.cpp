// Hands the input to the file repair's readers of response bodies, as the HTTP client stores them. The first byte
// picks the reader, the first line is the response's Content-Type and the rest is the body: a multipart/byteranges
// answer, a multipart/related entire file (copied, or decoded from base64) read by paths or through open handles.

#include "foundation/common/csw/file.h"
#include "transport/file_repair/responses/file_repair_file_processor.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace file = csw::base::file;

// Files below "/ramfs" live in memory, so that no input touches the disk.
const std::string body_path = "/ramfs/repair/body";
const std::string intermediate_path = "/ramfs/repair/intermediate";
const std::string final_path = "/ramfs/repair/final";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void byteranges(const std::vector<std::string>& names, const std::vector<std::string>& values)
{
    ozu::FileRepairMultipartMimeParser parser;
    std::list<ozu::ByteRangeData> ranges;
    parser.parse_http_response(body_path, names, values, ranges);
    for (const ozu::ByteRangeData& range : ranges) {
        check(range.startRange <= range.endRange);
        check(range.data.size() == range.endRange - range.startRange + 1);
    }
}

void entire_file_by_path(const std::vector<std::string>& names, const std::vector<std::string>& values)
{
    ozu::FileRepairFileProcessor processor;
    if (processor.processMultipartRelatedByPath(body_path, intermediate_path, final_path, names, values))
        check(processor.md5().size() == 32);
}

void entire_file_by_handles(const std::vector<std::string>& names, const std::vector<std::string>& values)
{
    const csw::base::scoped_file temp(file::open(intermediate_path, "w+b"));
    const csw::base::scoped_file final_file(file::open(final_path, "w+b"));
    check(temp && final_file);
    ozu::FileRepairFileProcessor processor;
    bool left_in_temp = true;
    if (!processor.processMultipartRelated(body_path, temp.get(), final_file.get(), names, values, left_in_temp))
        check(!left_in_temp);
}

void header_values(const std::string& value)
{
    ozu::FileRepairMultipartMimeParser parser;
    std::uint64_t first = 0, last = 0, total = 0;
    if (parser.parseContentRange(value, first, last, total))
        check(first <= last && last < total);
    std::string boundary;
    if (parser.processContentType(value, boundary))
        check(!boundary.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t line_end = input.find('\n');
    const std::string content_type(input.substr(0, line_end));
    const std::string_view body = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

    for (const std::string& path : {body_path, intermediate_path, final_path})
        file::remove(path);
    check(file::write_whole_file(body_path, body) == 0);
    const std::vector<std::string> names = {"Content-Length", "Content-Type"};
    const std::vector<std::string> values = {std::to_string(body.size()), content_type};
    switch (data[0] % 4) {
    case 0:
        byteranges(names, values);
        break;
    case 1:
        entire_file_by_path(names, values);
        break;
    case 2:
        entire_file_by_handles(names, values);
        break;
    default:
        header_values(content_type);
        break;
    }
    return 0;
}

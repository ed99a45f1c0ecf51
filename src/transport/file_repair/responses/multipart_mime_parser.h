#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace fdc {
class pair_writes;
}

namespace ozu {

namespace file_repair_io {
class body_writer;
}

/// One part of a multipart/byteranges body: bytes `startRange` to `endRange` of the file, both included.
struct ByteRangeData
{
    std::uint64_t startRange = 0;
    std::uint64_t endRange = 0;
    std::string data; ///< exactly endRange - startRange + 1 bytes, of any value
};

/// Takes the parts of a multipart/byteranges body as they are read.
class ByteRangeSink
{
public:
    virtual ~ByteRangeSink() = default;
    /// A part of bytes `start` to `end` of the file, both included, begins.
    virtual void begin(std::uint64_t start, std::uint64_t end) = 0;
    /// The next bytes of that part, `offset` bytes after its first.
    virtual void data(std::uint64_t offset, std::string_view bytes) = 0;
    /// The part has had all its bytes.
    virtual void end() = 0;
};

/// Reads one stored repair body. Bodies come from HTTP servers: whatever they hold costs at most a log line to
/// "ozu_fr" and false. Header names and media types are matched without regard to letter case. Use one parser a
/// body, on one thread at a time.
class FileRepairMultipartMimeParser
{
public:
    FileRepairMultipartMimeParser();
    virtual ~FileRepairMultipartMimeParser() = default;

    /// Copies the content of the first part of a multipart/related body at `inputPath` into `outFile`, or when
    /// that is null into a new file at `outputPath`, and digests it. The body may begin with its own MIME header (a
    /// header field or an empty line first), whose fields win over the HTTP response headers given as two parallel
    /// lists; its preamble is passed over. The content ends at CR LF and
    /// the whole delimiter. True once the content has all been written and the output flushed, or for a file of
    /// the parser's own closed; a handle handed in is flushed and left open, after the content. Whatever the
    /// result, no file of the parser's own stays open.
    bool parseMultipartMime(const std::string& inputPath, const std::string& outputPath,
                            const std::vector<std::string>& headerNames, const std::vector<std::string>& headerValues,
                            csw::base::file_handle outFile = nullptr);

    /// Hands each part with a Content-Range of the multipart/byteranges body at `bodyPath` to `sink` as it is read,
    /// in body order and in pieces, so that no part is ever held whole here. A part's length comes from its
    /// Content-Range alone, and is checked against the bytes left in the body before its first byte is read. True
    /// when the body ended after at least one delimiter line and every part was whole; the preamble and the epilogue
    /// are passed over. A header line or a line between parts longer than `body_reader::longest_line`, or a part
    /// header past its bounds, makes the body malformed: false.
    bool parse_http_response(const std::string& bodyPath, const std::vector<std::string>& headerNames,
                             const std::vector<std::string>& headerValues, ByteRangeSink& sink);

    /// As above, appending one record for each part; records appended before a failure stay.
    bool parse_http_response(const std::string& bodyPath, const std::vector<std::string>& headerNames,
                             const std::vector<std::string>& headerValues, std::list<ByteRangeData>& ranges);

    /// Reads "bytes first-last/total" with first <= last < total, all decimal. Otherwise false, and the outputs
    /// mean nothing.
    bool parseContentRange(const std::string& value, std::uint64_t& startRange, std::uint64_t& endRange,
                           std::uint64_t& totalSize);

    /// Takes the boundary of a multipart/byteranges type, without its quotes. False, and `boundary` untouched, for
    /// another media type, or a boundary missing or not of 1 to 70 characters without control bytes.
    bool processContentType(const std::string& contentType, std::string& boundary);

    /// After a true `parseMultipartMime`: the digest of the copied content, as 32 lower-case hexadecimal digits.
    const std::string& md5() const { return _md5; }
    /// The guard of the lent pair that a handle handed in from now on belongs to, under which its content is written
    /// (`body_writer`), or none. It must outlive the parse.
    void guard_writes(const fdc::pair_writes* guard) { _pair_guard = guard; }
    /// The first part's Content-Transfer-Encoding, empty when it has none.
    const std::string& contentTransferEncoding() const { return _contentTransferEncoding; }
    /// The delimiter of a multipart/related body ("--" and the boundary), or a byteranges body's bare boundary.
    const std::string& boundary() const { return _boundary; }
    /// The type parameter of a multipart/related body.
    const std::string& type() const { return _type; }

private:
    bool parseContentType(const std::string& value);
    bool readBody(csw::base::file_handle in, csw::base::file_handle out, const std::vector<std::string>& headerNames,
                  const std::vector<std::string>& headerValues);
    void logWriteFailure(const file_repair_io::body_writer& out);

    csw::logging::logger_iface* const _logger;
    std::string _mimeVersion;
    std::string _contentType;
    std::string _boundary;
    std::string _type;
    std::string _contentLocation;
    std::string _partContentType;
    std::string _contentTransferEncoding;
    std::string _md5;
    const fdc::pair_writes* _pair_guard = nullptr;
};

} // namespace ozu

#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/file_repair/responses/file_repair_base64_decoder.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <string>
#include <vector>

namespace ozu {

/// Turns the stored multipart/related body of an entire file into the file and the MD5 of its content, which is
/// not compared here. Use one processor a body.
class FileRepairFileProcessor
{
public:
    FileRepairFileProcessor();
    virtual ~FileRepairFileProcessor() = default;

    /// Copies the first part's content into `tempFile`, which must be open for reading and writing. Base64 content
    /// is then decoded from the start of `tempFile` into `finalFile`; other content stays in `tempFile`, and
    /// `contentLeftInTemp` tells so. Both handles stay open and the caller's. `contentLeftInTemp` is false after false.
    /// With the guard of the lent pair that the two files are, each write goes in under it (`body_writer`).
    bool processMultipartRelated(const std::string& responseFile, csw::base::file_handle tempFile,
                                 csw::base::file_handle finalFile, const std::vector<std::string>& headerNames,
                                 const std::vector<std::string>& headerValues, bool& contentLeftInTemp,
                                 const fdc::pair_writes* guard = nullptr);

    /// The same over paths: the content goes to `intermediatePath`, and is decoded from there or renamed to
    /// `finalPath`. The intermediate file may remain for the caller to remove.
    bool processMultipartRelatedByPath(const std::string& responseFile, const std::string& intermediatePath,
                                       const std::string& finalPath, const std::vector<std::string>& headerNames,
                                       const std::vector<std::string>& headerValues);

    /// After a true result: the MD5 of the file's final content, as 32 lower-case hexadecimal digits.
    const std::string& md5() const { return _md5; }

private:
    bool isBase64() const;

    csw::logging::logger_iface* const _logger;
    FileRepairMultipartMimeParser _multipartMimeParser;
    FileRepairBase64Decoder _base64Decoder;
    std::string _md5;
};

} // namespace ozu

/*
 * Takes a saved multipart response, extracts its content and, if that is base64, decodes it into
 * the final file. The work runs in two stages, the MIME parser into an intermediate file and then
 * the decoder from there, and the encoding the parser reports decides whether the second is
 * needed. One entry point works on open handles, the other on paths. `_md5` is set only on success
 * and comes from whichever stage produced the final content.
 */
#include "transport/file_repair/responses/file_repair_file_processor.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/text_utils.h"

namespace ozu {

FileRepairFileProcessor::FileRepairFileProcessor() : _logger(csw::logging::get_logger(log_tag::ozu_fr)) {}

// Asks the parser about the message it handled last, so call it only after a successful parse.
bool FileRepairFileProcessor::isBase64() const
{
    if (ozu_utils::equalsIgnoreCase(_multipartMimeParser.contentTransferEncoding(), "base64"))
        return true;
    OZU_INFO(_logger,
             "File repair content transfer encoding for downloaded file is not base64, so no decoding is done");
    return false;
}

bool FileRepairFileProcessor::processMultipartRelated(const std::string& responseFile, csw::base::file_handle tempFile,
                                                      csw::base::file_handle finalFile,
                                                      const std::vector<std::string>& headerNames,
                                                      const std::vector<std::string>& headerValues,
                                                      bool& contentLeftInTemp, const fdc::pair_writes* guard)
{
    contentLeftInTemp = false;
    // Set on each call, null included, so that a guard from an earlier call does not stay in
    // force.
    _multipartMimeParser.guard_writes(guard);
    _base64Decoder.guard_writes(guard);
    // With one handle missing the decoder would turn to its paths, and none are given to it here.
    if (!tempFile || !finalFile) {
        OZU_ERROR(_logger, "File repair multipart mime file is not parsed correctly: a file handle is missing");
        return false;
    }
    if (!_multipartMimeParser.parseMultipartMime(responseFile, {}, headerNames, headerValues, tempFile)) {
        OZU_ERROR(_logger, "File repair multipart mime file is not parsed correctly");
        return false;
    }
    if (!isBase64()) {
        // The content is not copied to `finalFile`; the flag tells the caller to take it from
        // `tempFile`. In all other outcomes it stays false.
        contentLeftInTemp = true;
        _md5 = _multipartMimeParser.md5();
        OZU_INFO(_logger, "Calculated MD5 of the File Repair File Processor is ", _md5);
        return true;
    }
    // The parser has just written to `tempFile` and the decoder reads from the current position,
    // so it must be rewound first. The handle therefore has to allow both writing and reading.
    if (csw::base::file::seek(tempFile, 0, csw::base::file::FROM_START) != 0 ||
        !_base64Decoder.decodeBase64File({}, {}, tempFile, finalFile)) {
        OZU_ERROR(_logger, "File Repair downloaded file is not base64 decoded correctly");
        return false;
    }
    _md5 = _base64Decoder.md5();
    return true;
}

bool FileRepairFileProcessor::processMultipartRelatedByPath(const std::string& responseFile,
                                                            const std::string& intermediatePath,
                                                            const std::string& finalPath,
                                                            const std::vector<std::string>& headerNames,
                                                            const std::vector<std::string>& headerValues)
{
    if (!_multipartMimeParser.parseMultipartMime(responseFile, intermediatePath, headerNames, headerValues)) {
        OZU_ERROR(_logger, "File repair multipart mime file is not parsed correctly");
        return false;
    }
    if (isBase64()) {
        if (!_base64Decoder.decodeBase64File(intermediatePath, finalPath, nullptr, nullptr)) {
            OZU_ERROR(_logger, "File Repair downloaded file is not base64 decoded correctly");
            return false;
        }
        _md5 = _base64Decoder.md5();
        return true;
    }
    // Content that needs no decoding is already final, so the file is moved rather than copied.
    // After a decoding, by contrast, the intermediate file is still in place.
    if (csw::base::file::rename(intermediatePath, finalPath) != 0) {
        OZU_ERROR(_logger, "File Repair: file ", intermediatePath, "is not renamed to ", finalPath, "correctly");
        return false;
    }
    _md5 = _multipartMimeParser.md5();
    OZU_INFO(_logger, "Calculated MD5 of the File Repair File Processor is ", _md5);
    return true;
}

} // namespace ozu

/*
 * Builds the log lines of a repair by handing text to the text_event base. Most constructors pass
 * a bracketed tag followed by label and value pairs directly in the base's list. The summary has
 * pairs that appear only for an entire file, which a fixed list cannot leave out, so summary_text
 * joins its line first and the event passes that as a single element.
 */
#include "transport/file_repair/responses/file_repair_log_events.h"

namespace ozu {
namespace {

// Gives the boolean fields one form in these lines, 1 or 0, so true is logged as 1.
int flag(bool value)
{
    return value ? 1 : 0;
}

// The two flags stand side by side, as do the last two strings, so arguments in the wrong order
// would still compile. Keep the order equal to that of the file_repair_summary_event constructor,
// which forwards them one for one.
std::string summary_text(std::int32_t repairId, const std::string& fileUri, const std::string& contentMd5,
                         std::int32_t serviceId, std::uint64_t symbolSize, std::int32_t missingPercent,
                         double threshold, bool fullFileRepairEnable, bool entireFile, const std::string& fileLocation,
                         const std::string& calculatedMd5)
{
    std::string text =
        csw::base::concat("[FILE_REPAIR_SUMMARY_EVENT]", "Repair Id:", repairId, "File Uri:", fileUri,
                          "Content MD5:", contentMd5, "Service ID:", serviceId, "Size Encoding Symbol:", symbolSize,
                          "Missing Percent:", missingPercent, "Threshold:", threshold,
                          "Full File Repair Enable:", flag(fullFileRepairEnable), "Entire File:", flag(entireFile));
    // For a repair of parts, the location and MD5 arguments are ignored, whatever they hold.
    if (entireFile)
        text += csw::base::concat("File Location:", fileLocation, "Calculated MD5:", calculatedMd5);
    return text;
}

} // namespace

// The flag comes second here but ninth in the summary event. Integers and booleans convert into
// each other silently, so a swapped repairId and entireFile would not be reported as an error.
request_file_repair_event::request_file_repair_event(std::int32_t repairId, bool entireFile, const std::string& fileUri,
                                                     const std::string& contentMd5, std::int32_t serviceId,
                                                     std::int32_t symbolSize)
    : text_event({"[REQUEST_FILE_REPAIR_EVENT]", "Repair Id:", repairId, "Entire File:", flag(entireFile), "File Uri:",
                  fileUri, "Content MD5:", contentMd5, "Service ID:", serviceId, "Size Encoding Symbol:", symbolSize})
{}

file_repair_http_request_event::file_repair_http_request_event(std::int32_t repairId, const std::string& requestUri)
    : text_event({"[FILE_REPAIR_HTTP_REQUEST_EVENT]", "Repair Id:", repairId, "Repair Request HttpUri:", requestUri})
{}

// This line carries the HTTP message id and no repair id.
file_repair_http_response_event::file_repair_http_response_event(std::int32_t httpMessageId, std::int32_t statusCode)
    : text_event({"[FILE_REPAIR_HTTP_RESPONSE_EVENT]", "HTTP Message Id:", httpMessageId, "Status Code:", statusCode})
{}

full_file_repair_event::full_file_repair_event(std::int32_t repairId, const std::string& entityData)
    : text_event({"[FILE_REPAIR_HTTP_RESPONSE_EVENT]", "Repair Id:", repairId, "Entity Data:", entityData})
{}

file_repair_summary_event::file_repair_summary_event(std::int32_t repairId, const std::string& fileUri,
                                                     const std::string& contentMd5, std::int32_t serviceId,
                                                     std::uint64_t symbolSize, std::int32_t missingPercent,
                                                     double threshold, bool fullFileRepairEnable, bool entireFile,
                                                     const std::string& fileLocation, const std::string& calculatedMd5)
    : text_event({summary_text(repairId, fileUri, contentMd5, serviceId, symbolSize, missingPercent, threshold,
                               fullFileRepairEnable, entireFile, fileLocation, calculatedMd5)})
{}

} // namespace ozu

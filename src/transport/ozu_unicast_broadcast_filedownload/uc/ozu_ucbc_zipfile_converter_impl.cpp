/*
 * Inflates a gzip file into a neighbour of the same name plus "_temp", by way of a draft that
 * takes the final name only once the inflation has succeeded.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_zipfile_converter_impl.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"

namespace ozu {

bool ozu_ucbc_zipfile_converter_impl::extractGivenZipFileAndReturnTheExtractedFile(const std::string& input,
                                                                                   std::string& output)
{
    const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);
    OZU_DEBUG(logger, "extractGivenZipFileAndReturnTheExtractedFile() - Invoked for the file ", input);
    // Set before any check, so the caller gets this path even when the call returns false: "a.gz"
    // gives "a.gz_temp".
    output = input + "_temp";
    if (!ozu_utils::fileExists(input)) {
        OZU_ERROR(logger, "extractGivenZipFileAndReturnTheExtractedFile() - The input file is absent ");
        return false;
    }
    // Inflated into a draft of its own, so that two inflations of one file at once never share a file.
    const std::string draft = ozu_ucbc_downloadedfile_handler::draftPathFor(output);
    // The order matters: a failed inflation, also one past the limit, ends the expression before
    // the draft can replace what is at `output`.
    return ozu_utils::unZipTheSourceFileAndCopyToDestinationFile(input, draft, max_inflated_size) &&
           ozu_ucbc_downloadedfile_handler::putDraftInPlace(draft, output);
}

} // namespace ozu

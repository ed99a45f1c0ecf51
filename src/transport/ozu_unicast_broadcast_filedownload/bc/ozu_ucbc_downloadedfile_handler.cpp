#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_zipfile_converter_interface.h"

#include <atomic>

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

constexpr char copy_suffix[] = "_temp";

} // namespace

ozu_ucbc_downloadedfile_handler::ozu_ucbc_downloadedfile_handler(
    csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> zipConverter)
    : theZipFileInterfaceSharedPointer(std::move(zipConverter))
{}

bool ozu_ucbc_downloadedfile_handler::createAnCopyOfTheDownloadedFile(const std::string& source,
                                                                      std::string& destination)
{
    OZU_DEBUG(logger, "createAnCopyOfTheDownloadedFile() Invoked with data  ", source);
    if (!ozu_utils::fileExists(source)) {
        OZU_ERROR(logger, "createAnCopyOfTheDownloadedFile() - The input file is absent ");
        return false;
    }
    if (handleDownloadedZippedFileScenario(source, destination)) {
        return true;
    }
    OZU_DEBUG(
        logger,
        "createAnCopyOfTheDownloadedFile() - The file can be a normal nonzip file or unzipping would have failed");
    // Derived here too, so that a plain copy never lands on the delivered file itself.
    destination = source + copy_suffix;
    const std::string draft = draftPathFor(destination);
    if (std::string content; csw::base::file::read_whole_file(source, content) == 0 &&
                             csw::base::file::write_whole_file(draft, content) == 0 &&
                             putDraftInPlace(draft, destination)) {
        return true;
    }
    csw::base::file::remove(draft);
    OZU_ERROR(logger, "createAnCopyOfTheDownloadedFile() - copy_file failed from file  ", source, " to file ",
              destination);
    return false;
}

bool ozu_ucbc_downloadedfile_handler::handleDownloadedZippedFileScenario(const std::string& source,
                                                                         std::string& destination)
{
    OZU_DEBUG(logger, "handleDownloadedZippedFileScenario() Invoked with data  ", source);
    if (!theZipFileInterfaceSharedPointer) {
        OZU_ERROR(logger, "handleDownloadedZippedFileScenario() theZipFileInterfaceSharedPointer is nil ");
        return false;
    }
    const bool inflated =
        theZipFileInterfaceSharedPointer->extractGivenZipFileAndReturnTheExtractedFile(source, destination);
    OZU_DEBUG(
        logger,
        "handleDownloadedZippedFileScenario() extractGivenZipFileAndReturnTheExtractedFile() Returned with data  ",
        source);
    OZU_DEBUG(logger,
              "handleDownloadedZippedFileScenario() extractGivenZipFileAndReturnTheExtractedFile() Returned value  ",
              inflated ? 1 : 0);
    return inflated;
}

std::string ozu_ucbc_downloadedfile_handler::draftPathFor(const std::string& destination)
{
    static std::atomic<std::uint64_t> drafts{0};
    return destination + ".draft" + std::to_string(++drafts);
}

bool ozu_ucbc_downloadedfile_handler::putDraftInPlace(const std::string& draft, const std::string& destination)
{
    if (csw::base::file::rename(draft, destination) == 0) {
        return true;
    }
    OZU_ERROR(logger, "createAnCopyOfTheDownloadedFile() - the copy could not be put in place at ", destination);
    csw::base::file::remove(draft);
    return false;
}

} // namespace ozu

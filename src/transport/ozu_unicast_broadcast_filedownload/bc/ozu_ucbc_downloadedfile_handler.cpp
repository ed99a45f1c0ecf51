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

/// Copies `source` into the new file `destination` a piece at a time, so that a delivered file of any size costs one
/// piece of memory. An empty source counts as one that cannot be read.
bool copyInPieces(const std::string& source, const std::string& destination)
{
    const csw::base::scoped_file in(csw::base::file::open(source, "rb"));
    if (!in) {
        return false;
    }
    csw::base::scoped_file out(csw::base::file::open(destination, "wb"));
    if (!out) {
        return false;
    }
    constexpr std::uint64_t piece_size = 64 * 1024;
    std::string piece(piece_size, '\0');
    std::uint64_t copied = 0;
    for (;;) {
        const std::uint64_t read = csw::base::file::read(piece.data(), 1, piece_size, in);
        if (read == 0) {
            break;
        }
        if (csw::base::file::write(piece.data(), 1, read, out) != read) {
            return false;
        }
        copied += read;
    }
    return copied != 0 && csw::base::file::eof(in) != 0 && out.close() == 0;
}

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
    if (copyInPieces(source, draft) && putDraftInPlace(draft, destination)) {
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

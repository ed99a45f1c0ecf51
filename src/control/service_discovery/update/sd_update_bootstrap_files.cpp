/*
 * Takes bootstrap files that arrive by unicast, over broadcast or by side-loading, as well as
 * received announcements, and feeds them to service discovery. The bootstrap handlers meet in
 * processBootstrap, which parses the file and, on success, starts the announcement capture and may
 * keep a debug copy; they differ in what a failure leads to and in who deletes the file.
 * _sideLoadedBootstrap remembers the fingerprint of the side-loaded file last accepted, so that
 * the same file is not parsed twice; processing another bootstrap file or deleting the record
 * clears it. Announcements take their own path through handleProcessMultipartMimeUpdate, which
 * inflates gzip data first.
 */
#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/zlib_inflate.h"
#include "foundation/common/utils/file_utils.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

// The bootstrap files from their three sources, and the announcements.

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::logging::log_event;

constexpr char temporary_bootstrap[] = "service_discovery/sa_bootstrap_temp.txt";
constexpr char stored_bootstrap[] = "service_discovery/sa_bootstrap.txt";
constexpr char inflated_announcement[] = "sa_ota_uncompressed.txt";
constexpr char parsing_failed[] = "Parsing of service announcement failed";
/// An announcement from outside that would inflate past this counts as one that does not inflate.
constexpr std::uint64_t max_inflated_size = 64ull << 20;

std::string mapped(const char* name)
{
    return file::map_path(name, file::MOUNT_INTERNAL);
}

// Asks for the size and ignores the number, so an empty file counts as existing too.
bool exists(const std::string& path)
{
    std::uint64_t bytes = 0;
    return file::size(path, &bytes) == 0;
}

void log_failed_bootstrap(const char* message)
{
    timeval now{};
    getCurrentTime(now);
    log_event(BootstrapFailedParsingLogEvent(now.tv_sec, now.tv_usec, getServiceDiscoveryBootStrapURI(), message));
}

} // namespace

// Deletes path whether or not the file is accepted, so callers pass a working copy and not the
// side-loaded original.
bool sd_updateManager::handleProcessingOfBootstrapFile(const std::string& path)
{
    return processBootstrap(path, true);
}

// Parses the file and acts on its content only if it is accepted. With removeFile false the caller
// still needs the file afterwards and has to delete it itself.
bool sd_updateManager::processBootstrap(const std::string& path, bool removeFile)
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::handleProcessingOfBootstrapFile() entering");
    // Whatever this file is, the database no longer holds what the side-loaded one gave it.
    _sideLoadedBootstrap.reset();
    const bool accepted = processSdMultipartMime(path);
    if (accepted) {
        initiateAnnouncementFileCapture();
        // The debug copy has to be made here, before path may be removed below.
        storeBootStrapFile(path);
    } else {
        OZU_ERROR(sd_logger(), "Failed to process initial service discovery multipart MIME. ");
        _bootstrapEvent.set_text("Problem in parsing the bootstrap file");
        log_event(_bootstrapEvent);
    }
    if (removeFile)
        file::remove(path);
    OZU_DEBUG(sd_logger(), "sd_updateManager::handleProcessingOfBootstrapFile() leaving");
    return accepted;
}

void sd_updateManager::storeBootStrapFile(const std::string& path)
{
    if (!isAnnouncementStorageEnabled()) {
        OZU_DEBUG(sd_logger(), "storeBootStrapFile() BootStrap file not to be stored as the debug parameter is false ");
        return;
    }
    OZU_DEBUG(sd_logger(), "storeBootStrapFile() BootStrap file to be stored. ");
    ozu_utils::copyFile(path, mapped(stored_bootstrap));
}

void sd_updateManager::handleCaptureBootstrapFile(const std::string& path)
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::handleCaptureBootstrapFile() entering");
    // Zero stands for no request outstanding. It is set before the processing, so a refused file
    // does not hold up the next request either.
    _bootstrapRequestId = 0;
    if (!handleProcessingOfBootstrapFile(path)) {
        constexpr char failed[] = "handleCaptureBootstrapFile() - handleProcessingOfBootstrapFile failed";
        OZU_ERROR(sd_logger(), failed);
        OZU_ERROR(sd_logger(), "handleCaptureBootstrapFile() Setting the sd_updateManager to COMPONENT_FAILED state");
        setStateFailed(bootstrap_file_refused);
        log_failed_bootstrap(failed);
        // A refused file must not stay in the unicast cache, or a later ordinary request could be
        // given the same bytes again.
        requestDeletionOfDownloadedFileInUnicastCache();
    }
    OZU_DEBUG(sd_logger(), "sd_updateManager::handleCaptureBootstrapFile() leaving");
}

// A refused broadcast file is logged but, unlike a refused unicast one, does not set the failed
// state. The file at path is deleted on every way out, including the early one after a stop.
void sd_updateManager::handleBroadCastDownloadedBootstrapFile(const std::string& path)
{
    OZU_DEBUG(sd_logger(), "handleBroadCastDownloadedBootstrapFile() entering");
    // Delivered before the stop, and reaching the loop after it: the stopped manager stores and caches nothing of it.
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(sd_logger(), "The bootstrap file ", path,
                  " delivered over broadcast reached the loop after the stop, "
                  "and is dropped");
        file::remove(path);
        return;
    }
    // The file is kept through the processing because the unicast cache takes it from path
    // afterwards.
    if (!processBootstrap(path, false)) {
        OZU_ERROR(sd_logger(),
                  "handleBroadCastDownloadedBootstrapFile() - handleProcessingOfBootstrapFile failed for file ", path);
    } else if (_unicastBroadcastFileDownload) {
        OZU_DEBUG(sd_logger(), "handleBroadCastDownloadedBootstrapFile() storing the broadcast file in unicast cache ");
        // Filed under the configured bootstrap URI, so that a later unicast request for that URI
        // can be served from it.
        _unicastBroadcastFileDownload->updateUCCacheWithGivenFileForGivenURI(getServiceDiscoveryBootStrapURI(), path);
    } else {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] handleBroadCastDownloadedBootstrapFile() - "
                               "theUnicastFileDownloadInterfaceSharedPointer is nil ");
    }
    file::remove(path);
    OZU_DEBUG(sd_logger(), "handleBroadCastDownloadedBootstrapFile() leaving");
}

// Says yes only if the fingerprint could be taken, equals the remembered one, and the announcement
// service still exists. seen is written before these tests, so the caller gets the new fingerprint
// on a no as well; a file that cannot be read leaves it empty and never counts as unchanged.
bool sd_updateManager::sideLoadedBootstrapUnchanged(const std::string& path,
                                                    std::optional<file_fingerprint>& seen) const
{
    seen = fingerprint_of(path);
    return seen && seen == _sideLoadedBootstrap && _sd && _sd->isAnnouncementServiceExists();
}

void sd_updateManager::handleSideLoadedBootstrapFile(const std::string& path)
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::handleSideLoadedBootstrapFile() Entering");
    std::optional<file_fingerprint> seen;
    if (sideLoadedBootstrapUnchanged(path, seen)) {
        OZU_DEBUG(sd_logger(), "handleSideLoadedBootstrapFile() The BootStrap file is the one taken before: not read "
                               "again. ");
        // The parsing that is skipped would have started the capture, so it is started here.
        initiateAnnouncementFileCapture();
        // Makes up for a debug copy that was deleted or never made, for instance because storage
        // was switched on after the file was first read.
        if (isAnnouncementStorageEnabled() && !exists(mapped(stored_bootstrap)))
            storeBootStrapFile(path);
        OZU_DEBUG(sd_logger(), "sd_updateManager::handleSideLoadedBootstrapFile() leaving");
        return;
    }
    OZU_DEBUG(sd_logger(), "handleSideLoadedBootstrapFile() Copying the BootStrap file to a temporary file. ");
    // Processing deletes the file it is given, so it works on a copy and the side-loaded original
    // stays for later activations.
    const std::string copy = mapped(temporary_bootstrap);
    ozu_utils::copyFile(path, copy);
    timeval now{};
    getCurrentTime(now);
    log_event(OZUCommonSideloading({now.tv_sec, now.tv_usec * 1000}, OZUCommonSideloading::BOOTSTRAP_FILE, copy));
    if (handleProcessingOfBootstrapFile(copy)) {
        // Set only now, because processBootstrap clears it at its start. seen was taken before the
        // copying, so a file replaced in between shows another fingerprint next time and is read
        // again.
        _sideLoadedBootstrap = seen;
    } else {
        constexpr char failed[] = "handleSideLoadedBootstrapFile() - handleProcessingOfBootstrapFile failed";
        OZU_ERROR(sd_logger(), failed);
        log_failed_bootstrap(failed);
    }
    OZU_DEBUG(sd_logger(), "sd_updateManager::handleSideLoadedBootstrapFile() leaving");
}

void sd_updateManager::requestDeletionOfDownloadedFileInUnicastCache()
{
    if (!_unicastBroadcastFileDownload)
        return;
    const std::string uri = getServiceDiscoveryBootStrapURI();
    OZU_DEBUG(sd_logger(),
              "requestDeletionOfDownloadedFileInUnicastCache() Requesting UCBC to clear the cache of the "
              "bootstrap uri -  ",
              uri);
    _unicastBroadcastFileDownload->clearStoredCacheDataForGivenURI(uri);
}

void sd_updateManager::deleteAnnouncementFileRecordAndBootStrapFile()
{
    OZU_DEBUG(sd_logger(), "deleteAnnouncementFileRecordAndBootStrapFile() Entering");
    // With the record gone, even an unchanged side-loaded file must be parsed again, so its
    // fingerprint is forgotten, also when _sd is null.
    _sideLoadedBootstrap.reset();
    if (_sd) {
        OZU_DEBUG(sd_logger(), "deleteAnnouncementFileRecordAndBootStrapFile() Deleting the Announcement Record from "
                               "ServiceDescription Database");
        _sd->deleteAnnouncementFileRecordAndBootStrapFile();
    } else {
        OZU_ERROR(sd_logger(), "[NIL_POINTER] deleteAnnouncementFileRecordAndBootStrapFile() _sd is nil");
    }
    OZU_DEBUG(sd_logger(), "deleteAnnouncementFileRecordAndBootStrapFile() Leaving");
}

void sd_updateManager::deleteBootStrapFile()
{
    OZU_DEBUG(sd_logger(), "deleteBootStrapFile() invoked ");
    file::remove(mapped(stored_bootstrap));
    OZU_DEBUG(sd_logger(), "deleteBootStrapFile() leaving");
}

// The record's content type decides whether the file is inflated; contentType goes only into the
// log event of the plain branch. Whatever the outcome, the received file is removed and the idle
// notification is sent. The result is true only if _sd accepted the announcement.
bool sd_updateManager::handleProcessMultipartMimeUpdate(const std::uint32_t& status, const std::string& contentType,
                                                        const fd_params& record)
{
    OZU_DEBUG(sd_logger(), "handleProcessMultipartMimeUpdate");
    timeval now{};
    getCurrentTime(now);
    bool accepted = false;
    if (record.content_type == sd_content_type::gzip) {
        OZU_DEBUG(sd_logger(), "handleProcessMultipartMimeUpdate: Got compressed file. ");
        const std::string target = mapped(inflated_announcement);
        log_event(SDSuccessfulReceptionLogEvent(now.tv_sec, now.tv_usec, status, record.location, 1, record.file_size,
                                                record.md5));
        // The limit is 64 << 20, that is 67,108,864 bytes of output, which bounds what a small
        // compressed file can write.
        if (csw::base::zlib_inflate::file_uncompress(record.location, target, max_inflated_size) != 0) {
            // It would fail again at each later start, which takes a received announcement that is still there.
            OZU_ERROR(sd_logger(), "file_uncompress() fails to uncompress file ", record.location, ": it is deleted");
            file::remove(record.location);
        } else {
            OZU_DEBUG(sd_logger(), "handleProcessMultipartMimeUpdate: Processing multipart MIME update request ");
            // A null _sd counts as a failed parsing and is logged as one.
            accepted = _sd && _sd->processMultipartMimeUpdate(target);
            if (!accepted)
                log_event(SDFailedParsingLogEvent(now.tv_sec, now.tv_usec, inflated_announcement, parsing_failed));
            // Neither the inflated copy nor the compressed original is kept for a retry, even when
            // the parsing failed.
            file::remove(target);
            file::remove(record.location);
        }
    } else {
        log_event(SDSuccessfulReceptionLogEvent(now.tv_sec, now.tv_usec, status, record.location,
                                                contentType == sd_content_type::gzip ? 1 : 0, record.file_size,
                                                record.md5));
        OZU_DEBUG(sd_logger(), "handleProcessMultipartMimeUpdate: Processing multipart MIME update request ");
        accepted = _sd && _sd->processMultipartMimeUpdate(record.location);
        if (!accepted)
            log_event(SDFailedParsingLogEvent(now.tv_sec, now.tv_usec, record.location, parsing_failed));
        file::remove(record.location);
    }
    sendIdleNotification();
    return accepted;
}

} // namespace ozu

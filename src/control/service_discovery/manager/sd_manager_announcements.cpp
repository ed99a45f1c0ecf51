#include "control/ozu_params/interface/ozu_manager_log_events.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/manager/sd_manager.h"
#include "control/service_discovery/manager/sd_parser_multipartMime.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"

#include <algorithm>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::logging::log_event;

constexpr char parsing_failed[] = "FAILED TO PARSE MULTIPART MIME!";

bool getParsedObjectList(const std::string& path, sd_fragment_list& fragments)
{
    OZU_DEBUG(sd_logger(), "sd_manager::getParsedObjectList entering");
    sd_parser_multipartMime parser;
    const bool accepted = parser.parse(path);
    if (accepted)
        fragments = parser.getParsedObjectList();
    else
        OZU_ERROR(sd_logger(), "sd_manager::getParsedObjectList Failed - mmObj.parse(sa).");
    OZU_DEBUG(sd_logger(), "sd_manager::getParsedObjectList leaving");
    return accepted;
}

void store_announcement_if_wanted(const std::string& path)
{
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    if (!params || !params->getSDEnableAnnouncementStorage())
        return;
    OZU_DEBUG(sd_logger(), "processMultipartMimeUpdate: Copy new SA file to sa_ota.txt");
    if (!ozu_utils::copyFile(path, file::map_path(persisted::announcement_path, file::MOUNT_INTERNAL)))
        OZU_ERROR(sd_logger(), "Failed to copy ", persisted::announcement_path);
}

} // namespace

bool sd_manager::processSdMultipartMime(const std::string& path)
{
    OZU_DEBUG(sd_logger(), "sd_manager::processSdMultipartMime entering");
    const bool applied = database() && applyBootstrap(path);
    OZU_DEBUG(sd_logger(), "sd_manager::processSdMultipartMime leaving");
    return applied;
}

bool sd_manager::applyBootstrap(const std::string& path)
{
    sd_fragment_list fragments;
    if (!getParsedObjectList(path, fragments)) {
        OZU_INFO(sd_logger(), parsing_failed);
        return false;
    }

    const auto held = lockScope("processSdMultipartMime: Trying to aquire scope lock.",
                                "processSdMultipartMime: Aquired scope lock.");
    NotificationFlags flags;
    if (!database()->Add_bootstrap_service_description(fragments, flags)) {
        OZU_ERROR(sd_logger(), "Error: Failed to process bootstrap multipart mime.");
        return false;
    }
    // A bootstrap plans no service's event, except for those of a stored table that its write read late.
    planJoinedServices(*database(), flags);
    notify(flags);
    return true;
}

bool sd_manager::processMultipartMimeUpdate(const std::string& path)
{
    return processAnnouncement(path, true);
}

bool sd_manager::processAnnouncement(const std::string& path, bool delivered)
{
    OZU_DEBUG(sd_logger(), "sd_manager::processMultipartMimeUpdate entering");
    const bool applied = database() && applyAnnouncement(path, delivered);
    OZU_DEBUG(sd_logger(), "sd_manager::processMultipartMimeUpdate leaving");
    return applied;
}

bool sd_manager::applyAnnouncement(const std::string& path, bool delivered)
{
    sd_fragment_list fragments;
    if (!getParsedObjectList(path, fragments)) {
        OZU_ERROR(sd_logger(), parsing_failed);
        return false;
    }

    const auto held = lockScope("processMultipartMimeUpdate: Trying to aquire scope lock.",
                                "processMultipartMimeUpdate: Aquired scope lock.");
    // A side-loaded file read as the stop came is left to the next start, which its caller says.
    if (!delivered && _stopped)
        return false;
    NotificationFlags flags;
    if (!database()->update_service_description(fragments, flags))
        return false;
    // A side-loaded file is not the announcement that the file delivery marks as received: after a start that it
    // replaced the stored services in, the capture must still take that one again, at the same version.
    if (delivered)
        _announcementHeld = true;
    addServiceEvents(flags);
    RemoveUnusedFiles();
    notify(flags);
    store_announcement_if_wanted(path);
    return true;
}

void sd_manager::dropRefusedFragmentFile(const std::string& file, const std::string& uri,
                                         sd_serviceDescriptionDatabase::fragment_file_refusal why)
{
    const auto services = database();
    if (!services)
        return;
    std::function<void()> listener;
    {
        const auto held = lockScope("dropRefusedFragmentFile: Trying to aquire scope lock.",
                                    "dropRefusedFragmentFile: Aquired scope lock.");
        // A refusal that reaches the loop once the stop has come is dropped: the stopped manager fetches nothing.
        if (_stopped || !services->dropRefusedFragmentFile(file, uri, why))
            return;
        // As at a start that refused it: no lookup serves the file until the announcement stores it again.
        _refusedFragmentFile = true;
        if (!_announcementHeld.exchange(false))
            return;
        listener = _onAnnouncementDropped;
    }
    if (listener)
        listener();
}

void sd_manager::processSideLoadedAnnnouncementFile(const std::string& path)
{
    OZU_DEBUG(sd_logger(), "sd_manager::processSideLoadedAnnnouncementFile entering");
    // Posted by the start: after the stop it changes, stores and tells nothing, and the file waits for the next start.
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(sd_logger(), "The side-loaded announcement ", path,
                  " arrived after the stop, and is left to the next start");
        return;
    }
    const auto now = static_cast<std::int64_t>(getCurrentTime());
    log_event(OZUCommonSideloading({now, 0}, OZUCommonSideloading::SERVICE_ANNOUNCEMENT, path));
    if (!processAnnouncement(path, false)) {
        const auto held = lockScope("processSideLoadedAnnnouncementFile: Trying to aquire scope lock.",
                                    "processSideLoadedAnnnouncementFile: Aquired scope lock.");
        if (_stopped) {
            OZU_ERROR(sd_logger(), "The side-loaded announcement ", path,
                      " was being read as the stop came, and is left to the next start after the stop");
            return;
        }
        log_event(SDFailedParsingLogEvent(getCurrentTime(), 0, persisted::announcement_file,
                                          "Parsing of side loaded service announcement failed"));
        // The start loaded nothing: what the announcement did not write over goes now, so that no later start without
        // it brings the discarded services back.
        const auto services = database();
        if (_sideLoadedStart && services && !services->persistToServiceDescriptionDatabasePersistFile())
            services->deleteServiceDescriptionDatabasePersistFile();
    }
    _sideLoadedStart = false;
    NotificationFlags flags;
    flags.setFlag(NotificationFlags::USD);
    planStoredServices(flags);
    notify(flags);
    OZU_DEBUG(sd_logger(), "sd_manager::processSideLoadedAnnnouncementFile leaving");
}

void sd_manager::planStoredServices(NotificationFlags& flags)
{
    const auto held =
        lockScope("planStoredServices: Trying to aquire scope lock.", "planStoredServices: Aquired scope lock.");
    // An announcement that this start applied has planned them already; after the stop nothing is planned.
    if (_stopped || _serviceEventsPlanned)
        return;
    addServiceEvents(flags);
}

void sd_manager::deleteAnnouncementFileRecordAndBootStrapFile()
{
    OZU_DEBUG(sd_logger(), "deleteAnnouncementFileRecordAndBootStrapFile() entering");
    if (const auto services = database()) {
        const csw::base::scope_lock held(_scopeLock);
        services->deleteAnnouncementRecordFromServiceDescription();
        // Its write may have read a stored table late, whose services then have no event yet.
        NotificationFlags flags;
        if (!_stopped && planJoinedServices(*services, flags))
            notify(flags);
    } else {
        OZU_DEBUG(sd_logger(),
                  "[NIL_POINTER] deleteAnnouncementFileRecordAndBootStrapFile()  _srvDescription_database is nil");
    }

    const std::string path = file::map_path(persisted::bootstrap_path, file::MOUNT_INTERNAL);
    OZU_DEBUG(sd_logger(), "deleteAnnouncementFileRecordAndBootStrapFile() BootStrap file to be delete is ", path);
    file::remove(path);
    OZU_DEBUG(sd_logger(), "deleteAnnouncementFileRecordAndBootStrapFile() leaving");
}

} // namespace ozu

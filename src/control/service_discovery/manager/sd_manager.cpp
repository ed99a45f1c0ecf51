#include "control/service_discovery/manager/sd_manager.h"

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::shared_ptr;

template <typename Member>
void release(shared_ptr<Member>& member, const char* when_empty)
{
    if (!std::atomic_exchange(&member, {}))
        OZU_ERROR(sd_logger(), when_empty);
}

/// What the middleware manager's `getter` answers; an empty pointer if there is no manager.
template <typename Component>
shared_ptr<Component> ask(ozu_manager_component_interface* manager,
                          shared_ptr<Component> (ozu_manager_component_interface::*getter)(), const char* without)
{
    if (manager)
        return (manager->*getter)();
    OZU_ERROR(sd_logger(), without);
    return nullptr;
}

} // namespace

sd_manager::sd_manager(ozu_manager_component_interface* manager, shared_ptr<csw::base::io_service> loop,
                       ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _mgr(manager), _inbox(this, std::move(loop))
{
    OZU_SCOPE_TRACE(sd_logger(), "sd_manager");
}

sd_manager::~sd_manager()
{
    _inbox.close();
    OZU_SCOPE_TRACE(sd_logger(), "~sd_manager");
}

void sd_manager::init()
{
    OZU_DEBUG(sd_logger(), "sd_manager::init entering");
    getNeighbours();
    createScheduleCallbacks();
    createEventCallbacks();
    const auto services = std::make_shared<sd_serviceDescriptionDatabase>(_file_session_scheduler);
    services->setFragmentFileRefusalListener(_inbox.callback(&sd_manager::dropRefusedFragmentFile));
    std::atomic_store(&_srvDescription_database, services);
    std::atomic_store(&_sdEventScheduler, std::make_shared<sd_event_scheduler>(_inbox.loop()));
    _serviceEventsPlanned = false;
    setStateInitialized(loadDatabase());
    OZU_DEBUG(sd_logger(), "sd_manager::init leaving");
}

void sd_manager::getNeighbours()
{
    using access = ozu_manager_component_interface;
    _file_session_scheduler = ask(_mgr, &access::getFSS, "getFileSessionScheduler() _mgr is Nil");
    _fileRepairCCI = ask(_mgr, &access::getFileRepairCommunicationInterface, "getFileRepairCCI() _mgr is Nil");
    _receptionReportingCCI =
        ask(_mgr, &access::getReceptionReportingCommunicationInterface, "getReceptionReportingCCI() _mgr is Nil");
}

shared_ptr<ServiceManagerInterface> sd_manager::getServiceManagerFromOZUManager() const
{
    return ask(_mgr, &ozu_manager_component_interface::getServiceManagerInterface,
               "getServiceManagerFromOZUManager() _mgr is Nil");
}

corruptionDetectionEnum sd_manager::loadDatabase()
{
    // The side-loaded announcement's services replace the stored ones whole when it is applied, in one write over
    // them: until then they stay stored, for a start that a crash keeps from getting that far.
    _sideLoadedStart = checkSideLoadedFileExists();
    _announcementHeld = false;
    _refusedFragmentFile = false;
    if (_sideLoadedStart) {
        OZU_ERROR(sd_logger(), "sd_manager::init() -- sideloaded announcement file present");
        return corruptionDetectionEnum::service_discovery_corrupt;
    }

    OZU_TRACE(sd_logger(),
              "sd_manager::init() Before _srvDescription_database->loadFromServiceDescriptionDatabasePersistFile()");
    const bool stored = csw::base::reliable_data_storage::get_instance().exists(persisted::service_database_file);
    const auto result = database()->loadFromServiceDescriptionDatabasePersistFile();
    // Only a database that holds an announcement's content stands for the one that the file delivery marks as
    // received; one that holds the announcement service alone, or nothing, lets the first capture take it again, and
    // so does one that the last start could not read and ended before it stored what it took in, and one whose log of
    // changes lost records as damaged, which may have held what the last announcement brought.
    _announcementHeld = stored && result == sd_serviceDescriptionDatabase::load_ok &&
                        database()->holdsAnnouncedContent() && !database()->lastLifeLeftUnstored() &&
                        !database()->droppedLoggedChanges();
    // A held service whose MPD or init segment is refused is served by no copy until the announcement stores it
    // again: the announcement then counts as not held either.
    if (_announcementHeld && database()->dropRefusedFragmentFiles()) {
        _refusedFragmentFile = true;
        _announcementHeld = false;
    }
    if (result != sd_serviceDescriptionDatabase::load_ok)
        OZU_ERROR(
            sd_logger(),
            "sd_manager::init() -- _srvDescription_database->loadFromServiceDescriptionDatabasePersistFile() failed");
    return static_cast<corruptionDetectionEnum>(result);
}

std::string sd_manager::sideLoadedFilePath()
{
    return file::map_path(persisted::announcement_file, file::MOUNT_INTERNAL);
}

bool sd_manager::checkSideLoadedFileExists()
{
    OZU_DEBUG(sd_logger(), "sd_manager::checkSideLoadedFileExists entering");
    // A look, not an open: what is no file in its place (a FIFO) is no side-loaded announcement, and costs no wait.
    const bool side_loaded = file::is_regular_file(sideLoadedFilePath());
    OZU_DEBUG(sd_logger(), "sd_manager::checkSideLoadedFileExists leaving");
    return side_loaded;
}

void sd_manager::start(const corruption_set&)
{
    OZU_INFO(sd_logger(), "Start called for sd_manager");
    _stopped = false;
    startServiceDiscovery();

    sd_service_list dash_services;
    if (const auto services = database())
        services->get_dash_services(dash_services);
    if (dash_services.empty()) {
        OZU_DEBUG(sd_logger(), "There are no DASH services in SDDB. Not sending MPD update notification");
    } else {
        OZU_DEBUG(sd_logger(), "There are DASH services in SDDB. Send MPD update notification");
        notifyChange(NotificationFlags::MPD);
    }
    setStateStarted();
}

void sd_manager::startServiceDiscovery()
{
    OZU_ERROR(sd_logger(), "sd_manager::start() ");
    // Even without a file: the notice that follows gives the monitors their first service update.
    _inbox.post(&sd_manager::processSideLoadedAnnnouncementFile, sideLoadedFilePath());
    registerScheduleCallbacks();
}

void sd_manager::shutdown()
{
    OZU_INFO(sd_logger(), "Stop called for sd_manager");
    {
        // An update that the loop is reading as the stop comes stores under this lock: it is stored before the stop,
        // or finds the stop once it takes the lock.
        const auto held = lockScope("shutdown: Trying to aquire scope lock.", "shutdown: Aquired scope lock.");
        _stopped = true;
        // The stop clears the scheduler's events.
        _serviceEventsPlanned = false;
    }
    stop();
    setStateShut();
}

void sd_manager::stop()
{
    OZU_SCOPE_TRACE(sd_logger(), "stop");
    if (getState() == COMPONENT_SHUT) {
        OZU_ERROR(sd_logger(), "stop() sd_manager is already in SHUTDOWN state. stop() is not processed");
        return;
    }

    _monitorSubject.detachAll();
    if (const auto scheduler = getEventScheduler())
        scheduler->clearAllEvents();
    else
        OZU_ERROR(sd_logger(), "stop() _sdEventScheduler is nil");
    deregisterScheduleCallbacks();
}

void sd_manager::reset()
{
    OZU_INFO(sd_logger(), "reset called for sd_manager");
    release(_srvDescription_database, "reset() _srvDescription_database is nil");
    release(_sdEventScheduler, "reset() _sdEventScheduler is nil");
    release(_serviceEventCbPtr, "reset() _serviceEventCbPtr is nil");
    release(_cleanupEventCbPtr, "reset() _cleanupEventCbPtr is nil");
    release(_file_session_scheduler, "reset() _file_session_scheduler is nil");
    _fileRepairCCI.reset();
    _receptionReportingCCI.reset();
}

std::unique_lock<csw::base::mutex> sd_manager::lockScope(const char* trying, const char* acquired)
{
    OZU_DEBUG(sd_logger(), trying);
    std::unique_lock held(_scopeLock);
    OZU_DEBUG(sd_logger(), acquired);
    return held;
}

std::uint64_t sd_manager::getCurrentTime()
{
    return getCurrentTimeInUnixFormatSeconds();
}

shared_ptr<sd_serviceDescriptionDatabase> sd_manager::database() const
{
    return std::atomic_load(&_srvDescription_database);
}

shared_ptr<sd_serviceDescription_database_interface> sd_manager::getServiceDescriptionDatabase()
{
    return database();
}

bool sd_manager::lastStartLeftAnnouncementUnstored() const
{
    const auto services = database();
    return services && services->lastLifeLeftUnstored();
}

bool sd_manager::startDroppedLoggedChanges() const
{
    const auto services = database();
    return services && services->droppedLoggedChanges();
}

void sd_manager::announcementMarksDropped()
{
    if (const auto services = database())
        services->announcementMarksDropped();
}

void sd_manager::setAnnouncementDroppedListener(std::function<void()> listener)
{
    const csw::base::scope_lock held(_scopeLock);
    _onAnnouncementDropped = std::move(listener);
}

bool sd_manager::isAnnouncementServiceExists() const
{
    OZU_DEBUG(sd_logger(), "sd_manager::isAnnouncementServiceExists entering");
    const auto services = database();
    if (!services)
        OZU_DEBUG(sd_logger(), "sd_manager::isAnnouncementServiceExists()  _srvDescription_database is nill");
    const bool exists = services && services->isAnnouncementServiceExists();
    OZU_DEBUG(sd_logger(), "sd_manager::isAnnouncementServiceExists leaving");
    return exists;
}

void sd_manager::getUnusedFileList(std::vector<std::string>& files) const
{
    if (const auto services = database())
        services->getUnusedFileList(files);
}

void sd_manager::setUnusedFileList(const std::vector<std::string>& files)
{
    if (const auto services = database())
        services->setUnusedFileList(files);
}

bool sd_manager::deleteFileFromRFS(const std::string& name)
{
    const auto services = database();
    return services && services->deleteFileFromRFS(name);
}

} // namespace ozu

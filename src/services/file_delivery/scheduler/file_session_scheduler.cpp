/*
 * Carries the scheduler through its life and brings schedule updates from the service description
 * database into it. `init` fetches the collaborators, `start` registers a monitor and builds the
 * first timeline, `shutdown` stops the timer and deregisters the monitor, and `reset` drops the
 * shared references. Between start and shutdown, a notice reaches the monitor, which reads the
 * schedules from the database and hands them to the scheduler to rebuild all or part of the
 * timeline. Calls to register and deregister the monitor in `start` and `shutdown` work on local
 * copies taken under the lock and are made after it is released. The small getters at the end
 * answer 0 while the collaborator they ask is absent.
 */
#include "services/file_delivery/scheduler/file_session_scheduler.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

/// Hands every schedule update of the database to the scheduler, on the service discovery manager's thread: of the
/// services that it names, or of every service when it names none.
class FileSessionScheduler::schedule_monitor_impl : public csw::patterns::Observer<sd_notice>
{
public:
    schedule_monitor_impl(csw::base::shared_ptr<sd_serviceDescription_database_interface> database,
                          FileSessionScheduler* scheduler)
        : _database(std::move(database)), _scheduler(scheduler)
    {}

    // Runs without the scheduler's lock while it reads the database into a local map, which is
    // then passed on by reference. A notice of any other type changes nothing.
    void update(const sd_notice& type) override
    {
        OZU_DEBUG(_scheduler->_logger, "Update() invoked ");
        if (type == MONITOR_SCHEDULE_UPDATE && type.names_services()) {
            // A notice that names its services changes their schedules alone: theirs are read, and their part of the
            // timeline is built again.
            OZU_ERROR(_scheduler->_logger, "FileSessionScheduler: Got schedule update.");
            OZU_DEBUG(_scheduler->_logger, "Update() MONITOR_SCHEDULE of ", type.services->size(), " services");
            schedule_map schedules;
            _database->get_schedule_params_of(*type.services, schedules);
            // The names go along with the map because the map alone cannot tell that a service has
            // gone: with 5 and 9 named and a schedule for 5 only, 9 still has to lose its events.
            _scheduler->processScheduleFragmentOf(*type.services, schedules);
        } else if (type == MONITOR_SCHEDULE_UPDATE) {
            OZU_ERROR(_scheduler->_logger, "FileSessionScheduler: Got schedule update.");
            schedule_map schedules;
            OZU_DEBUG(_scheduler->_logger, "Update() MONITOR_SCHEDULE invoking get_schedule_params from SDDataBase ");
            _database->get_schedule_params(schedules);
            OZU_DEBUG(_scheduler->_logger, "Update() MONITOR_SCHEDULE invoking processScheduleFragment ");
            _scheduler->processScheduleFragment(schedules);
        }
        OZU_DEBUG(_scheduler->_logger, "Update() leaving ");
    }

private:
    // Shared, so the database stays alive as long as the monitor does; `reset` has to release the
    // monitor too.
    const csw::base::shared_ptr<sd_serviceDescription_database_interface> _database;
    FileSessionScheduler* const _scheduler; ///< deregisters the monitor before it goes
};

// The position in the table is the numeric event type, so the names must keep the order of the
// enumeration. There are eight entries: 6 gives START_CAROUSEL_INTERVAL, while 8 is past the end
// and falls back to the INVALID entry.
const char* eventTypeToString(std::uint32_t type)
{
    static constexpr const char* names[] = {
        "INVALID",   "START_SESSION",           "STOP_SESSION",          "START_FILE", "STOP_FILE",
        "HINT_FILE", "START_CAROUSEL_INTERVAL", "HINT_CAROUSEL_INTERVAL"};
    return type < std::size(names) ? names[type] : names[INVALID];
}

FileSessionScheduler::FileSessionScheduler(ozu_manager_component_interface* manager,
                                           csw::base::shared_ptr<csw::base::io_service> loop,
                                           ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _logger(csw::logging::get_logger(log_tag::ozu_fss)),
      _mgr(manager),
      _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "New File Session Scheduler constructor called");
}

FileSessionScheduler::~FileSessionScheduler()
{
    _inbox.close();
    _timer.stop();
    // After `shutdown` the handle is 0, so the monitor is not deregistered a second time here.
    if (_sdManager && _scheduleMonitorHandle != 0)
        _sdManager->deregisterMonitor(_scheduleMonitorHandle);
}

void FileSessionScheduler::init()
{
    OZU_INFO(_logger, "Calling FSS init");
    auto sd_manager = _mgr ? _mgr->get_sd_manager() : nullptr;
    // A missing manager is only logged: initialisation still completes, and `start` then finds no
    // database and follows no schedules.
    if (!sd_manager)
        OZU_ERROR(_logger, "getSD Failed inside FSS :");
    {
        const csw::base::scope_lock lock(_mutex);
        _theParamsMgr = OzuParamsManager::getInstance();
        _coordinatedTimeService = CoordinatedTimeService::getInstance();
        if (!_coordinatedTimeService)
            OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
        _sdManager = std::move(sd_manager);
    }
    setStateInitialized();
}

void FileSessionScheduler::start(const corruption_set&)
{
    OZU_INFO(_logger, "Start called for FSS");
    csw::base::shared_ptr<sd_manager_interface> sd_manager;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> database;
    {
        const csw::base::scope_lock lock(_mutex);
        sd_manager = _sdManager;
        // Without a manager the database is empty as well, which the single check below relies on
        // before it uses either.
        _sdDatabase = sd_manager ? sd_manager->getServiceDescriptionDatabase() : nullptr;
        database = _sdDatabase;
        // Assigned whole, so a repeated start keeps no older periods. Daily and weekly have an
        // entry only when there is a parameters manager to give their length.
        _reoccurencePeriods = {{ParsedSessionSchedule::none, 0}};
        if (_theParamsMgr) {
            _reoccurencePeriods[ParsedSessionSchedule::daily] = _theParamsMgr->getNumberOfSecondsInDay();
            _reoccurencePeriods[ParsedSessionSchedule::weekly] = _theParamsMgr->getNumberOfSecondsInWeek();
        }
        _scheduleVersion = 0;
    }
    if (!database) {
        // Without schedules there is nothing to follow; the scheduler answers as for an empty timeline.
        OZU_ERROR(_logger, "Service Data Description Databse not created , Failed :");
        setStateStarted();
        return;
    }

    // Registered outside the lock: the service discovery manager calls the monitor under a lock of its own. Registered
    // before the schedules are read, so that an update in between is not lost.
    auto monitor = std::make_shared<schedule_monitor_impl>(database, this);
    const std::uint32_t handle = sd_manager->registerMonitor(monitor);
    {
        const csw::base::scope_lock lock(_mutex);
        _scheduleMonitor = std::move(monitor);
        _scheduleMonitorHandle = handle;
        // Read and built under one hold of the lock, in the lock order of scheduler before
        // database. The rebuild is called with the lock already held, which the recursive mutex
        // allows.
        schedule_map schedules;
        database->get_schedule_params(schedules);
        handleProcessScheduleFragment(schedules);
    }
    setStateStarted();
}

void FileSessionScheduler::shutdown()
{
    csw::base::shared_ptr<sd_manager_interface> sd_manager;
    std::uint32_t handle = 0;
    {
        const csw::base::scope_lock lock(_mutex);
        _shut = true;
        _timer.stop();
        _armedTimerId = 0;
        _armedEvent.reset();
        sd_manager = _sdManager;
        // Takes the handle and leaves 0 in one step. With handle 7, the first call deregisters 7;
        // a second call swaps 0 for 0 and skips the deregistration, as does the destructor.
        std::swap(handle, _scheduleMonitorHandle);
    }
    if (sd_manager && handle != 0)
        sd_manager->deregisterMonitor(handle);
    setStateShut();
}

// Belongs after `shutdown`: deregistering the monitor needs `_sdManager`, which is let go here,
// and the destructor skips it too once that pointer is empty. From then on the current time reads
// as 0.
void FileSessionScheduler::reset()
{
    const csw::base::scope_lock lock(_mutex);
    // The database knows the scheduler, and the monitor the database.
    _scheduleMonitor.reset();
    _sdManager.reset();
    _sdDatabase.reset();
    _coordinatedTimeService.reset();
}

void FileSessionScheduler::processScheduleFragment(const schedule_map& schedules)
{
    OZU_DEBUG(_logger, "processScheduleFragment() invoked ");
    handleProcessScheduleFragment(schedules);
    OZU_DEBUG(_logger, "processScheduleFragment() leaving ");
}

csw::base::time_spec FileSessionScheduler::now() const
{
    return _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
}

std::uint64_t FileSessionScheduler::getCurrentTimeInSeconds() const
{
    OZU_DEBUG(_logger, "getCurrentTimeInSeconds invoked ");
    if (!_coordinatedTimeService)
        OZU_DEBUG(_logger, "getCurrentTimeInSeconds _coordinatedTimeService is nil");
    const auto seconds = static_cast<std::uint64_t>(now().seconds);
    OZU_DEBUG(_logger, "getCurrentTimeInSeconds leaving with value ", seconds);
    return seconds;
}

// Asks the parameters at each call, so a changed value counts from the next call on. Without them
// the advance is 0, and the error line is the only sign that it was not configured so.
std::int64_t FileSessionScheduler::getAdvanceWakeupForFilesInSeconds() const
{
    OZU_DEBUG(_logger, "getAdvanceWakeupForFilesInSeconds invoked ");
    std::int64_t seconds = 0;
    if (_theParamsMgr)
        seconds = _theParamsMgr->getAdvanceWakeupForFiles();
    else
        OZU_ERROR(_logger, "getAdvanceWakeupForFilesInSeconds _theParamsMgr is nil ");
    OZU_DEBUG(_logger, "getAdvanceWakeupForFilesInSeconds leaving with value ", seconds);
    return seconds;
}

std::int64_t FileSessionScheduler::suppressReceptionTime() const
{
    return _theParamsMgr ? _theParamsMgr->getSupressReceptionTime() : 0;
}

} // namespace ozu

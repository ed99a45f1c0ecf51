#pragma once

#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_discovery/interface/sd_announcement_manager_interface.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/manager/sd_event_scheduler.h"
#include "foundation/component/component_communication_interface.h"
#include "foundation/component/ozu_component.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace ozu {

/// Owns the service description database and makes every change to it: it applies bootstrap, announcement and in-band
/// files, opens and ends services at the edges of their validity, deletes the files that nothing refers to, and tells
/// its monitors what has changed.
///
/// Operations are for the manager's loop unless marked otherwise. One that lacks the database or the event scheduler,
/// before `init` or after `reset`, does nothing and answers false or 0.
///
/// Lock order: the scope lock, which is held throughout a change and its notices; then the monitors' lock, or those of
/// the scheduler, the database, file repair, reception reporting and the file session scheduler.
class sd_manager : public OZUComponent, public sd_manager_interface, public sd_announcement_manager_interface
{
public:
    sd_manager(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
               ComponentNotificationCallbackInterface* callback);
    ~sd_manager() override;

    // The lifecycle, on the middleware manager's threads. No service event is planned before the first update.

    /// Loads the stored database, or discards it if an announcement has been side-loaded.
    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;

    // Any thread

    bool processInbandUpdate(std::uint32_t serviceId, const std::string& location, const std::string& uri,
                             const std::string& md5, inband_remover remove, inband_replaced replaced) override;
    std::uint32_t registerMonitor(monitor_ptr monitor) override;
    void deregisterMonitor(std::uint32_t handle) override;
    csw::base::shared_ptr<sd_serviceDescription_database_interface> getServiceDescriptionDatabase() override;
    void pendingActivityEnded(std::uint32_t service) override;

    bool isAnnouncementServiceExists() const override;
    bool holdsAnnouncement() const override { return _announcementHeld; }
    bool lastStartLeftAnnouncementUnstored() const override;
    bool startDroppedLoggedChanges() const override;
    bool refusedStoredFragmentFile() const override { return _refusedFragmentFile; }
    void announcementMarksDropped() override;
    void setAnnouncementDroppedListener(std::function<void()> listener) override;
    csw::base::shared_ptr<ServiceManagerInterface> getServiceManagerFromOZUManager() const;
    /// Seconds since 1970.
    static std::uint64_t getCurrentTime();

    std::uint32_t addEventToEventScheduler(const sd_event_scheduler::event_ptr& event) override;
    void removeEventFromEventScheduler(const std::string& name) override;
    bool isThereEventScheduledWithGivenName(const std::string& name) const override;
    bool getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time) const override;
    csw::base::shared_ptr<sd_event_scheduler_interface> getEventScheduler() const override;

    // The in-band files that have been applied, by URI. They are not remembered across restarts.
    bool check_GivenInbandFileURI_IsSameAs_PreviouslyProcessedFile(const std::string& uri, const std::string& md5);
    void store_Given_InbandURIAndFileMD5Sum(const std::string& uri, const std::string& md5);
    void erase_Given_InbandURIAndFileMD5Sum(const std::string& uri);

    // Bootstrap and announcement files, which stay the caller's

    bool processSdMultipartMime(const std::string& path) override;
    bool processMultipartMimeUpdate(const std::string& path) override;
    void deleteAnnouncementFileRecordAndBootStrapFile() override;

    // The files that no service uses any more

    void getUnusedFileList(std::vector<std::string>& files) const;
    void setUnusedFileList(const std::vector<std::string>& files);
    bool deleteFileFromRFS(const std::string& name);

private:
    struct sd_inband_message_data
    {
        std::string uri;
        std::string location;
        std::uint32_t serviceId;
        std::string md5;
        inband_remover remove;    ///< empty: the manager removes the file itself
        inband_replaced replaced; ///< empty: a later capture in the place is known by its queued update alone
    };

    /// A file's window that ended or was cancelled. The URI goes to the log alone: it is held only while the manager
    /// logs at DEBUG, and the windows of one file share one copy.
    struct FileSchedCBData
    {
        std::int32_t serviceId;
        std::shared_ptr<const std::string> fileURI;
    };

    class SessionSchedCB;
    class FileSchedCB;

    // Lifecycle
    void getNeighbours();
    corruptionDetectionEnum loadDatabase();
    void startServiceDiscovery();
    void stop();
    static std::string sideLoadedFilePath();
    static bool checkSideLoadedFileExists();

    csw::base::shared_ptr<sd_serviceDescriptionDatabase> database() const;
    /// Logs `trying` before it waits and `acquired` after.
    std::unique_lock<csw::base::mutex> lockScope(const char* trying, const char* acquired);

    // Announcements
    bool applyBootstrap(const std::string& path);
    /// `delivered` when the file came over the air or from the network, not side-loaded.
    bool processAnnouncement(const std::string& path, bool delivered);
    bool applyAnnouncement(const std::string& path, bool delivered);
    void processSideLoadedAnnnouncementFile(const std::string& path);
    /// A stored MPD or init segment that a lookup refused, dropped as a start drops one, and the announcement then
    /// taken as not held: the capture is told, once until the announcement is held again.
    void dropRefusedFragmentFile(const std::string& file, const std::string& uri,
                                 sd_serviceDescriptionDatabase::fragment_file_refusal why);

    // In-band updates
    void handleProcessInbandUpdate(const sd_inband_message_data& update);
    bool applyInband(const sd_inband_message_data& update, const std::string& content);
    /// Whether an update still queued names `location` with `md5`.
    bool inbandQueued(const std::string& location, const std::string& md5);
    /// Removes the update's file unless an update still queued names its place, which then reads it. False when it
    /// leaves it.
    bool removeInbandFile(const sd_inband_message_data& update);

    // Timed events
    void createEventCallbacks();
    void addServiceEvents(NotificationFlags& flags);
    /// At the start, once the side-loaded announcement has been applied or found wanting: a start that applied no
    /// announcement runs the whole pass here, which gives the stored services their events and removes the expired ones
    /// that no work keeps, as the announcement that it does not take again would have.
    void planStoredServices(NotificationFlags& flags);
    /// After a change of one service alone: replaces that service's event, and no other. One that has expired or gone
    /// is settled alone, as its own event would settle it: a kept service whose work has ended was removed as that work
    /// ended. False when the whole pass ran instead, the first update since the start, which plans every service's
    /// event, or when the manager is shut or lacks its scheduler and nothing was settled.
    bool addServiceEventOf(std::int32_t handle, NotificationFlags& flags);
    /// Gives the service its event for its validity now in place of the former; false, changing nothing, when it has
    /// expired or is gone.
    bool replaceServiceEvent(sd_event_scheduler_interface& scheduler, std::int32_t handle, NotificationFlags& flags);
    void handleServiceEvent(std::int32_t handle);
    /// Takes the events of `ended` off the scheduler and removes those that have expired, unless the reporting or
    /// repair components still have work for them, which are asked about these services alone.
    void expireEnded(sd_serviceDescriptionDatabase& services, sd_event_scheduler_interface& scheduler,
                     const std::set<std::int32_t>& ended, NotificationFlags& flags);
    /// When a write has joined the services of a stored table read late, which have no event yet, runs the whole pass
    /// that gives them theirs, once: true then, with the service list's change raised, and the notice that follows
    /// names no set.
    bool planJoinedServices(sd_serviceDescriptionDatabase& services, NotificationFlags& flags);
    /// Removes the kept service once neither component has work for it, and tells the monitors of it alone, or of all
    /// when its removal's write joined a stored table read late.
    void handlePendingActivityEnded(std::int32_t handle);
    void handleCleanupEvent();
    void setCleanupTimer();
    void RemoveUnusedFiles();
    void RemoveUnusedFiles(const std::vector<std::string>& files);

    // Notices
    /// `services` are those the update changed, or null when it may have changed any.
    void notify(const NotificationFlags& flags, const std::shared_ptr<const sd_notice::service_set>& services = {});
    void notifyChange(NotificationFlags::change_kind kind,
                      const std::shared_ptr<const sd_notice::service_set>& services = {});
    void sendServiceListUpdateNotification(const std::shared_ptr<const sd_notice::service_set>& services = {});
    void createScheduleCallbacks();
    void registerScheduleCallbacks();
    void deregisterScheduleCallbacks();
    void stopSession(std::int32_t serviceId);
    void deleteSession(std::int32_t serviceId);
    void stopFile(const FileSchedCBData& file);
    void deleteFile(const FileSchedCBData& file);

    ozu_manager_component_interface* const _mgr;
    csw::base::mutex _scopeLock;
    std::atomic<bool> _announcementHeld{false};    ///< From `init` on; see `holdsAnnouncement`.
    std::atomic<bool> _refusedFragmentFile{false}; ///< From `init` on; see `refusedStoredFragmentFile`.
    std::function<void()> _onAnnouncementDropped;  ///< under the scope lock
    /// Set by the stop under the scope lock, and cleared by the start: an update that the loop applies after the stop
    /// finds it there as it takes the lock to store, and stores nothing.
    std::atomic<bool> _stopped{false};
    /// Whether a whole pass has planned every service's event since `init` or the last stop, under `_scopeLock`. A
    /// start plans none; until a pass has, an update of one service plans all, as the expired services that an earlier
    /// life kept for their reports or repairs are kept by nobody in this one.
    bool _serviceEventsPlanned = false;
    /// When the service events last asked the reporting and repair components for their pending services.
    std::uint64_t _pendingActivityAskedAt = 0;
    bool _sideLoadedStart = false; ///< From `init` to the side-loaded processing on the loop, which the start posts.
    csw::patterns::Subject<sd_notice> _monitorSubject;

    // From `init` to `reset`. Other threads ask for the first two, so those are read and replaced atomically.
    csw::base::shared_ptr<sd_serviceDescriptionDatabase> _srvDescription_database;
    csw::base::shared_ptr<sd_event_scheduler> _sdEventScheduler;
    csw::base::shared_ptr<sd_event_callback> _serviceEventCbPtr;
    csw::base::shared_ptr<sd_event_callback> _cleanupEventCbPtr;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _file_session_scheduler;
    csw::base::shared_ptr<OzuComponentCommunicationInterface> _fileRepairCCI;
    csw::base::shared_ptr<OzuComponentCommunicationInterface> _receptionReportingCCI;

    FileSessionSchedulerInterface::session_subscriber _sessionSchedCB;
    FileSessionSchedulerInterface::file_subscriber _fileSchedCB;
    std::uint32_t _sessionSchedHandle = 0;
    std::uint32_t _fileSchedHandle = 0;

    std::mutex _inbandRecordMutex; ///< A leaf.
    std::map<std::string, std::string> _inbandRecord;

    std::mutex _inbandQueueMutex; ///< A leaf, also held while a file is removed.
    /// The MD5s of the in-band updates posted and not yet handled, by location.
    std::multimap<std::string, std::string> _inbandQueue;

    csw::base::inbox<sd_manager> _inbox;
};

} // namespace ozu

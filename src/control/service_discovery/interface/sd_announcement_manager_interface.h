#pragma once

#include "control/service_discovery/interface/sd_event_scheduler_interface.h"

#include <functional>

namespace ozu {

/// What the announcement's acquisition and capture ask of the service discovery manager, on the manager's loop, which
/// they share. The pointer that the middleware manager's `get_sd_manager` gives converts to it. Before the manager's
/// `init` and after its `reset` each answers false, 0 or an empty pointer.
class sd_announcement_manager_interface
{
public:
    virtual ~sd_announcement_manager_interface() = default;

    virtual bool isAnnouncementServiceExists() const = 0;
    /// Whether the services of an announcement are held: restored at `init` from the stored database, or applied
    /// since from a delivered file. False after a start whose stored database was missing, dropped or replaced by a
    /// side-loaded announcement, while the file delivery may still mark the announcement that it held as received.
    /// False too after a start that could not read the stored database and ended before it stored the services
    /// of the announcements that it took (`lastStartLeftAnnouncementUnstored`), and after one that dropped records of
    /// the stored database's log of changes as damaged (`startDroppedLoggedChanges`).
    virtual bool holdsAnnouncement() const = 0;
    virtual bool lastStartLeftAnnouncementUnstored() const = 0;
    virtual bool startDroppedLoggedChanges() const = 0;
    /// Whether a stored MPD or init segment of a held service was refused in this life, by the start or by a lookup
    /// since (the announcement is then not held until it comes again).
    virtual bool refusedStoredFragmentFile() const = 0;
    /// Once the file delivery has dropped its marks, which a start asks for where `holdsAnnouncement` is false.
    virtual void announcementMarksDropped() = 0;
    /// Told, on the manager's loop, when a lookup has refused a stored MPD or init segment of the announcement held:
    /// the announcement is no longer held, and the capture drops the file delivery's marks and takes it again, as a
    /// start that refused it does. Once until the announcement is held again. The capture sets it at its `init`; it
    /// may outlive the capture.
    virtual void setAnnouncementDroppedListener(std::function<void()> listener) = 0;

    // The files stay the caller's.

    /// Stores the announcement service that a bootstrap file describes.
    virtual bool processSdMultipartMime(const std::string& path) = 0;
    /// Applies an announcement. Also false if it is in force but could not be persisted.
    virtual bool processMultipartMimeUpdate(const std::string& path) = 0;
    virtual void deleteAnnouncementFileRecordAndBootStrapFile() = 0;

    virtual csw::base::shared_ptr<sd_event_scheduler_interface> getEventScheduler() const = 0;

    // Any thread

    /// Replaces an event of the same name. Gives the new one's id.
    virtual std::uint32_t addEventToEventScheduler(const sd_event_scheduler_interface::event_ptr& event) = 0;
    virtual void removeEventFromEventScheduler(const std::string& name) = 0;
    virtual bool isThereEventScheduledWithGivenName(const std::string& name) const = 0;
    virtual bool getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time) const = 0;
};

} // namespace ozu

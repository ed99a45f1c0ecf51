#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// A service id here is the service's handle in the service description database. Times are seconds since 1970.
// Subscribers are called on any thread, possibly under the scheduler's lock: they post to their own loop and return.

namespace ozu {

class SessionScheduleNotificationInterface
{
public:
    virtual ~SessionScheduleNotificationInterface() = default;

    /// With `noFileSchedule`, the session's files come without notices of their own.
    virtual void startSession(std::int32_t serviceId, bool noFileSchedule, std::uint32_t index) = 0;
    virtual void stopSession(std::int32_t serviceId) = 0;
    /// The occurrence with that index has stopped, which the scheduler tells in place of `stopSession`: occurrences
    /// of one service may overlap, and need not stop in the order they started. Told as `stopSession` unless a
    /// subscriber tells them apart.
    virtual void stopSessionOf(std::int32_t serviceId, std::uint32_t /*index*/) { stopSession(serviceId); }
    /// The occurrence with that index is cancelled.
    virtual void deleteSession(std::int32_t serviceId, std::uint32_t index) = 0;
};

class FileScheduleNotificationInterface
{
public:
    virtual ~FileScheduleNotificationInterface() = default;

    virtual void startFile(std::int32_t serviceId, const std::string& fileURI, const std::string& fileMD5) = 0;
    virtual void stopFile(std::int32_t serviceId, const std::string& fileURI) = 0;
    /// The file is cancelled.
    virtual void deleteFile(std::int32_t serviceId, const std::string& fileURI) = 0;
    /// The file is about to be sent.
    virtual void hintFile(std::int32_t serviceId, const std::string& fileURI) = 0;
};

class SessionScheduleCarouselIntervalNotificationInterface
{
public:
    virtual ~SessionScheduleCarouselIntervalNotificationInterface() = default;

    virtual void startCarouselInterval(std::int32_t serviceId, std::uint32_t index) = 0;
    /// An interval is about to start.
    virtual void hintCarouselInterval(std::int32_t serviceId, std::uint32_t index) = 0;
};

struct FSSServiceInfo
{
    // The current or next session; both 0 when there is none.
    std::uint64_t startTime = 0;
    std::uint64_t stopTime = 0;
    std::set<std::string> fileUriSet; ///< The files whose delivery has not ended.
};

using ServiceInfoMap = std::map<std::int32_t, FSSServiceInfo>;

/// Turns the announced schedules into timed notices. Any thread may call it.
class FileSessionSchedulerInterface
{
public:
    using session_subscriber = csw::base::shared_ptr<SessionScheduleNotificationInterface>;
    using file_subscriber = csw::base::shared_ptr<FileScheduleNotificationInterface>;
    using carousel_subscriber = csw::base::shared_ptr<SessionScheduleCarouselIntervalNotificationInterface>;

    static constexpr std::uint32_t all_services = 0xFFFFFFFF;
    /// A service gets no more events than this from one rebuild, file windows included; the running and the
    /// nearest ones are kept.
    static constexpr std::size_t max_events_per_service = 20000;

    virtual ~FileSessionSchedulerInterface() = default;

    // Each gives a handle, or 0 for an empty pointer, and keeps the subscriber until that handle is deregistered.
    virtual std::uint32_t registerForSessionUpdates(std::uint32_t serviceId, session_subscriber subscriber) = 0;
    virtual std::uint32_t registerForFileUpdates(std::uint32_t serviceId, file_subscriber subscriber) = 0;
    virtual std::uint32_t registerForAllSessionUpdates(session_subscriber subscriber) = 0;
    virtual std::uint32_t registerForAllFileUpdates(file_subscriber subscriber) = 0;
    /// Also 0 unless the service delivers files in carousels.
    virtual std::uint32_t registerForCarouselIntervalUpdates(std::uint32_t serviceId,
                                                             carousel_subscriber subscriber) = 0;

    virtual void deregisterForSessionUpdates(std::uint32_t handle) = 0;
    virtual void deregisterForFileUpdates(std::uint32_t handle) = 0;
    virtual void deregisterForCarouselIntervalUpdates(std::uint32_t handle) = 0;

    /// Repeats the starts of the files that are on the air to that subscriber, from the scheduler's loop.
    virtual void notifyPastFileStartEvents(std::uint32_t handle) = 0;
    /// Repeats the starts of the running intervals to that subscriber, at once.
    virtual void notifyPastCarouselIntervalEvents(std::uint32_t handle) = 0;

    /// Counts the intervals of that occurrence anew from now.
    virtual void resetCarouselIntervals(std::uint32_t serviceId, std::uint32_t sessionIndex) = 0;
    /// False, and an interval of 0, for an occurrence that is no carousel.
    virtual bool getCarouselIntervalInSeconds(std::uint32_t serviceId, std::uint32_t sessionIndex,
                                              std::uint64_t& intervalInSeconds) = 0;

    virtual bool isFutureTransmissionScheduledForFile(std::uint32_t serviceId, const std::string& fileURI) = 0;
    /// Replaces the content of `services`.
    virtual void getServiceInfo(ServiceInfoMap& services) = 0;
    /// The same for one service, without gathering the others; false, changing nothing, for one without a schedule.
    /// This stand-in gathers them all, for a scheduler that holds few.
    virtual bool getServiceInfoOf(std::int32_t serviceId, FSSServiceInfo& info)
    {
        ServiceInfoMap services;
        getServiceInfo(services);
        const auto found = services.find(serviceId);
        if (found == services.end())
            return false;
        info = std::move(found->second);
        return true;
    }
    /// The earliest time at which the file can next be received; 0 if there is none.
    virtual std::uint64_t getNextFileStartTime(std::uint32_t serviceId, const std::string& fileURI) = 0;
    /// Appends to `services` each service of which `getNextFileStartTime` may give another time for a file than it
    /// gave before `stamp` was handed out, but for the passing of time alone: its schedule was read again, an interval
    /// was reset or its files were forgotten. Appends `all_services` alone when it no longer knows which: then any
    /// start given before `stamp` may have changed. Returns the stamp for the next call. Costs the services appended.
    virtual std::uint64_t nextStartsChangedSince(std::uint64_t stamp, std::vector<std::uint32_t>& services) = 0;
    /// The stop of the service's last session, or the current time if none is left.
    virtual std::uint64_t getLastSessionScheduledEvent(std::uint32_t serviceId) = 0;
};

} // namespace ozu

#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <memory>

namespace ozu {

class ozu_manager_component_interface;
class sd_announcement_manager_interface;
class sd_event_callback;
struct sd_cb_event_data;

/// Plans the next capture of the announcement as the one event "CaptureOnceEvent" of the service discovery manager's
/// event scheduler, which holds the only record of it. When it fires, the update manager's capture actions run.
/// Everything runs on the service discovery manager's loop.
class sd_announcementFileCaptureOverBroadCast_scheduler
    : public std::enable_shared_from_this<sd_announcementFileCaptureOverBroadCast_scheduler>
{
public:
    /// `mgr` may be null; nothing is then planned.
    static std::shared_ptr<sd_announcementFileCaptureOverBroadCast_scheduler>
    create(ozu_manager_component_interface* mgr);
    ~sd_announcementFileCaptureOverBroadCast_scheduler();

    /// Replaces a planned capture, earlier or later.
    void scheduleAtGivenTime(const std::uint64_t& time);
    /// Moves a planned capture to `time` when that is not later; plans none that is not planned.
    void reScheduleAtGivenTime(const std::uint64_t& time);
    /// `time` is written only when true is returned.
    bool checkIfEventScheduled(std::uint64_t& time);
    void removeSchedule();
    void initiateCallBack();
    bool checkIfEventHasToBeScheduled(const std::uint64_t& time);
    bool checkIfEventHasToBeReScheduled(const std::uint64_t& time);

private:
    class sd_announcementFileCaptureOverBroadCast_scheduler_callback;

    explicit sd_announcementFileCaptureOverBroadCast_scheduler(ozu_manager_component_interface* mgr);

    csw::base::shared_ptr<sd_cb_event_data>
    createEventForAnnouncementFileCaptureOverBroadCast(const std::uint64_t& time);
    void createAndScheduleEventForAnnouncementFileCaptureOverBroadCast(const std::uint64_t& time);
    /// Logs under `operation` what is missing on the way.
    csw::base::shared_ptr<sd_announcement_manager_interface> sdManager(const char* operation) const;
    /// The two checks differ where no capture is planned: one to schedule says yes, one to re-schedule no.
    enum class plan_check
    {
        schedule,
        reschedule
    };
    /// Whether the planned capture is at `time` or later; what `check` says where none is planned, false where the
    /// manager is missing.
    bool isPlannedNoEarlierThan(const std::uint64_t& time, const char* prefix, plan_check check) const;

    ozu_manager_component_interface* _mgr;
    csw::base::shared_ptr<sd_event_callback> _callback;
};

} // namespace ozu

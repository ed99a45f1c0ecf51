#pragma once

#include "control/service_discovery/interface/sd_parsedObject_interface.h"
#include "control/service_discovery/interface/sd_usdelement_visitor_interface.h"

#include <list>

// Times are seconds since 1970. Lists are in document order, which counts for equality, and hold no empty pointers.

namespace ozu {

/// One window in which a file is on the air. A time that was not announced is 0.
struct ParsedDeliveryInfo
{
    bool operator==(const ParsedDeliveryInfo& other) const;
    bool operator!=(const ParsedDeliveryInfo& other) const;

    std::uint64_t startTime = 0;
    std::uint64_t stopTime = 0;
};

struct ParsedFileSchedule
{
    bool operator==(const ParsedFileSchedule& other) const;
    bool operator!=(const ParsedFileSchedule& other) const;

    std::string contentMD5; ///< Lower-case hexadecimal, or empty. It is neither compared nor persisted.
    std::string fileUri;
    bool cancelled = false;
    std::list<ParsedDeliveryInfo> deliveryInfoList;
};

/// Moves or cancels the session with that index. Both times are 0 when none were announced.
struct ParsedSessionScheduleOverride
{
    bool operator==(const ParsedSessionScheduleOverride& other) const;
    bool operator!=(const ParsedSessionScheduleOverride& other) const;

    std::uint32_t index = 0;
    bool cancelled = false;
    std::uint64_t startTime = 0;
    std::uint64_t stopTime = 0;
};

/// A session as announced: recurrences are not expanded and overrides are not applied.
struct ParsedSessionSchedule
{
    enum reoccurence_pattern : std::uint32_t
    {
        none = 0,
        daily = 1,
        weekly = 2
    };

    /// Sets the pattern and its text. Any text but "daily" and "weekly" gives `none` and an empty text.
    void setReoccurencePattern(const std::string& text);

    bool operator==(const ParsedSessionSchedule& other) const;
    bool operator!=(const ParsedSessionSchedule& other) const;

    std::uint64_t startTime = 0;
    std::uint64_t stopTime = sd_end_of_time;
    std::uint32_t numberOfTimes = 0;
    std::uint64_t reoccurenceStopTime = 0;
    std::uint32_t index = 0;
    bool mode = true;                    ///< Of recurrence and monitoring.
    std::uint64_t intervalInSeconds = 0; ///< Of recurrence and monitoring.
    reoccurence_pattern _reoccurencePattern = none;
    std::string _reoccurencePatternStr;
};

struct ParsedServiceSchedule
{
    bool operator==(const ParsedServiceSchedule& other) const;
    bool operator!=(const ParsedServiceSchedule& other) const;

    std::list<csw::base::shared_ptr<ParsedSessionSchedule>> sessionScheduleList;
    std::list<csw::base::shared_ptr<ParsedSessionScheduleOverride>> sessionScheduleOverrideList;
    std::list<csw::base::shared_ptr<ParsedFileSchedule>> fileScheduleList;
};

/// When the sessions and files of the services that refer to this fragment are on the air.
class sd_schedule : public sd_parsedObject_interface
{
public:
    using service_schedule_list = std::list<csw::base::shared_ptr<ParsedServiceSchedule>>;

    CONTENT_TYPE_ENUM getType() const override { return MBMS_SCHEDULE; }
    void print(std::ostream& out) const override;
    void accept(const sd_visitor_ptr& visitor) const;

    /// Logs what `print` writes, one INFO line for each record.
    void logContents() const;

    void setServiceScheduleList(service_schedule_list schedules) { _serviceScheduleList = std::move(schedules); }

    bool operator==(const sd_schedule& other) const;
    bool operator!=(const sd_schedule& other) const;

    service_schedule_list _serviceScheduleList;
};

} // namespace ozu

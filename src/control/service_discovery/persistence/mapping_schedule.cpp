/*
 * Converts an `sd_schedule` to its stored form and back, level by level: the schedule holds
 * service schedules, and each of these holds sessions, session overrides and file schedules with
 * their delivery windows. The list helpers call the pair for the element type, so a new level
 * needs only its own `pack` and `unpack`. Every time goes through the `TimeType` pair, which
 * stores a calendar text beside the seconds and reads back the seconds alone.
 */
#include "control/service_discovery/persistence/record_mapping.h"

namespace ozu::sd_persistence {

// Start and stop are written as they stand. That the stop follows the start is not checked here,
// nor in `unpack`.
void pack(stored::ParsedDeliveryInfoType& out, const ParsedDeliveryInfo& window)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ParsedDeliveryInfoType  entering ");
    pack(out.StartTime(), window.startTime);
    pack(out.StopTime(), window.stopTime);
}

void unpack(const stored::ParsedDeliveryInfoType& in, ParsedDeliveryInfo& window)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ParsedDeliveryInfoType  entering ");
    unpack(in.StartTime(), window.startTime);
    unpack(in.StopTime(), window.stopTime);
}

void pack(stored::ParsedFileScheduleType& out, const ParsedFileSchedule& file)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ParsedFileScheduleType  entering ");
    out.FileUri(file.fileUri);
    out.Cancelled(file.cancelled);
    // The windows are stored even when `cancelled` is set, so a cancelled file keeps its delivery
    // times across a reload.
    pack_each(out.ParsedDeliveryInfo(), file.deliveryInfoList);
}

void unpack(const stored::ParsedFileScheduleType& in, ParsedFileSchedule& file)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ParsedFileScheduleType  entering ");
    file.fileUri = in.FileUri();
    file.cancelled = in.Cancelled();
    unpack_each(in.ParsedDeliveryInfo(), file.deliveryInfoList);
}

void pack(stored::ParsedSessionScheduleOverrideType& out, const ParsedSessionScheduleOverride& change)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ParsedSessionScheduleOverrideType  entering ");
    // The index is stored as a value and not derived from the place in the list. It is not matched
    // against the sessions' indexes here, so an override whose session is absent is stored all the
    // same.
    out.Index(change.index);
    out.Cancelled(change.cancelled);
    pack(out.StartTime(), change.startTime);
    pack(out.StopTime(), change.stopTime);
}

void unpack(const stored::ParsedSessionScheduleOverrideType& in, ParsedSessionScheduleOverride& change)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ParsedSessionScheduleOverrideType  entering ");
    change.index = in.Index();
    change.cancelled = in.Cancelled();
    unpack(in.StartTime(), change.startTime);
    unpack(in.StopTime(), change.stopTime);
}

void pack(stored::ParsedSessionScheduleType& out, const ParsedSessionSchedule& session)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ParsedSessionScheduleType  entering ");
    pack(out.StartTime(), session.startTime);
    pack(out.StopTime(), session.stopTime);
    // The three times are written whatever they hold. A 0 is stored as 0 and not left out, so
    // `unpack` reads them without testing for presence.
    pack(out.ReoccurenceStopTime(), session.reoccurenceStopTime);
    out.NumberOfTimes(session.numberOfTimes);
    out.Index(session.index);
    // The pattern is stored in two forms, but `unpack` uses only the text on the next line. A
    // change to the pattern that leaves `_reoccurencePatternStr` as it was is therefore lost on
    // reload.
    out.ReoccurencePattern(session._reoccurencePattern);
    out.ReoccurencePatternStr(session._reoccurencePatternStr);
    out.RecurrenceAndMonitoringMode(session.mode);
    // The cast loses nothing for a parsed schedule: the parser limits the interval to 31,536,000
    // s, far below the 4,294,967,295 that 32 bits hold.
    out.RecurrenceAndMonitoringIntervalInSeconds(static_cast<std::uint32_t>(session.intervalInSeconds));
}

void unpack(const stored::ParsedSessionScheduleType& in, ParsedSessionSchedule& session)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ParsedSessionScheduleType  entering ");
    unpack(in.StartTime(), session.startTime);
    unpack(in.StopTime(), session.stopTime);
    unpack(in.ReoccurenceStopTime(), session.reoccurenceStopTime);
    session.numberOfTimes = in.NumberOfTimes();
    session.index = in.Index();
    // The setter is used instead of assigning the two pattern fields, and it is given the text
    // alone. The stored `ReoccurencePattern` is not consulted, so it cannot contradict the text.
    session.setReoccurencePattern(in.ReoccurencePatternStr());
    session.mode = in.RecurrenceAndMonitoringMode();
    session.intervalInSeconds = in.RecurrenceAndMonitoringIntervalInSeconds();
}

void pack(stored::ParsedServiceScheduleType& out, const ParsedServiceSchedule& schedule)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ParsedServiceScheduleType  entering ");
    pack_each(out.ParsedSessionSchedule(), schedule.sessionScheduleList);
    pack_each(out.ParsedSessionScheduleOverride(), schedule.sessionScheduleOverrideList);
    pack_each(out.ParsedFileSchedule(), schedule.fileScheduleList);
}

// The three lists are independent of each other, so their order here does not matter. Each has to
// be read from the element that `pack` wrote it to.
void unpack(const stored::ParsedServiceScheduleType& in, ParsedServiceSchedule& schedule)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ParsedServiceScheduleType  entering ");
    unpack_each(in.ParsedSessionSchedule(), schedule.sessionScheduleList);
    unpack_each(in.ParsedSessionScheduleOverride(), schedule.sessionScheduleOverrideList);
    unpack_each(in.ParsedFileSchedule(), schedule.fileScheduleList);
}

void pack(stored::ScheduleType& out, const sd_schedule& schedule)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::pack ScheduleType  entering ");
    out.ScheduleURI(schedule.getUri());
    pack_each(out.ParsedServiceSchedule(), schedule._serviceScheduleList);
}

void unpack(const stored::ScheduleType& in, sd_schedule& schedule)
{
    OZU_TRACE(sd_logger(), "sd_persistanceVisitorImpl::unpack ScheduleType  entering ");
    // The URI is set through the setter, while the service schedules are filled in place in the
    // member list.
    schedule.setUri(in.ScheduleURI());
    unpack_each(in.ParsedServiceSchedule(), schedule._serviceScheduleList);
}

} // namespace ozu::sd_persistence

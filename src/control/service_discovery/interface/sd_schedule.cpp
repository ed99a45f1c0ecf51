/*
 * Compares, prints and logs schedule fragments, which nest as services, then sessions, overrides
 * and files, then delivery windows. Equality works from the outside in: the URI first, then the
 * lists through same_entries, which compares the records behind the pointers and not the pointers
 * themselves. The first difference ends the whole comparison, and the levels around it add their
 * own log lines on the way out. Both print and logContents walk the tree through describe_records
 * and hand it a different writer. Nothing here takes a lock, so a schedule must not change while
 * it is compared or written.
 */
#include "control/service_discovery/interface/sd_schedule.h"

#include "control/service_discovery/interface/sd_accept.h"

#include <algorithm>
#include <ostream>

namespace ozu {
namespace {

using csw::base::concat;

constexpr char heading[] = "Parsed Schedule object: ";

/// `kind` names the record in the log.
template <typename Record>
bool same_entry(const Record* left, const Record* right, const char* kind)
{
    constexpr char prefix[] = "ParsedServiceSchedule::operator ==   ";
    // True when exactly one pointer is null. With only the left record present and the kind
    // ParsedFileSchedule, the log reads "(*myIterParsedFileSchedule1 != 0) &&
    // (*myIterParsedFileSchedule2 == 0)".
    if (!left != !right) {
        OZU_ERROR(sd_logger(), prefix, "(*myIter", kind, left ? "1 != 0" : "1 == 0", ") && (*myIter", kind,
                  right ? "2 != 0) " : "2 == 0) ");
        return false;
    }
    // Here both pointers are null or both are set, so testing the left one is enough to
    // dereference the two. Two null entries count as equal.
    if (left && *left != *right) {
        OZU_ERROR(sd_logger(), prefix, "(*(*myIter", kind, "1)) != (*(*myIter", kind, "2)) ");
        return false;
    }
    return true;
}

// Compares two lists of pointers position by position, so the same records in another order are
// different. A different size gives false without a log line, which is why ParsedServiceSchedule
// compares the sizes itself first.
template <typename List>
bool same_entries(const List& left, const List& right, const char* kind)
{
    // The size test must come first: std::equal is given no end for the right list and would run
    // past it if that list were shorter.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [kind](const auto& a, const auto& b) { return same_entry(a.get(), b.get(), kind); });
}

// Works for any record with startTime and stopTime: sessions, overrides and delivery windows share
// it. The titles passed in begin with a line break, which leaves an empty line between records in
// the printed text.
template <typename Record>
std::string describe_window(const char* title, const Record& record)
{
    return concat(title, "\n\tStart Time: ", record.startTime, "\n\tStop Time: ", record.stopTime);
}

std::string describe(const ParsedSessionSchedule& session)
{
    // The pattern is shown by its text, which is empty for none, so nothing follows that label
    // then. A session without an announced stop shows the default, 2114380800.
    return concat(describe_window("\nSession Schedule: ", session),
                  "\n\tReoccurence Pattern: ", session._reoccurencePatternStr,
                  "\n\tNumber Of Times: ", session.numberOfTimes,
                  "\n\tReoccurence Stop Time: ", session.reoccurenceStopTime, "\n\tIndex: ", session.index,
                  "\n\tMode: ", session.mode, "\n\tInterval (in secs): ", session.intervalInSeconds);
}

std::string describe(const ParsedSessionScheduleOverride& change)
{
    return concat(describe_window("\nSession Schedule Override: ", change), "\n\tCancelled: ", change.cancelled,
                  "\n\tIndex: ", change.index);
}

/// Hands `write` the text of each record.
template <typename Write>
void describe_records(const sd_schedule& schedule, Write write)
{
    // Visits the tree depth first, one call of write for each text. A service with two sessions,
    // one override and one file with three windows gives 1 + 2 + 1 + 1 + 3 = 8 calls. Pointers are
    // dereferenced untested, so the lists must hold no empty ones, although same_entry would
    // accept them.
    for (const auto& service : schedule._serviceScheduleList) {
        write("Service Schedule: ");
        for (const auto& session : service->sessionScheduleList)
            write(describe(*session));
        for (const auto& change : service->sessionScheduleOverrideList)
            write(describe(*change));
        for (const auto& file : service->fileScheduleList) {
            write(concat("\nFile Schedule: \n\tFile URI: ", file->fileUri, "\n\tCancelled: ", file->cancelled));
            // Windows follow their own file directly; their text does not name the file, so the
            // order is what ties them to it.
            for (const ParsedDeliveryInfo& window : file->deliveryInfoList)
                write(describe_window("\nDelivery Info: ", window));
        }
    }
}

} // namespace

// Times are compared exactly as held. A time that was not announced is 0 and so equals only
// another 0.
bool ParsedDeliveryInfo::operator==(const ParsedDeliveryInfo& other) const
{
    OZU_TRACE(sd_logger(), "ParsedDeliveryInfo::operator ==() entering ");
    return SD_SAME(startTime == other.startTime,
                   "ParsedDeliveryInfo::operator ==   startTime != aParsedDeliveryInfo.startTime ") &&
           SD_SAME(stopTime == other.stopTime,
                   "ParsedDeliveryInfo::operator ==   stopTime != aParsedDeliveryInfo.stopTime ");
}

bool ParsedDeliveryInfo::operator!=(const ParsedDeliveryInfo& other) const
{
    OZU_TRACE(sd_logger(), "ParsedDeliveryInfo::operator !=() entering ");
    return !SD_SAME(*this == other, "ParsedDeliveryInfo::operator !=   *this == aParsedDeliveryInfo ");
}

bool ParsedFileSchedule::operator==(const ParsedFileSchedule& other) const
{
    OZU_TRACE(sd_logger(), "ParsedFileSchedule::operator ==() entering ");
    // Goes through operator!= so that a differing window logs its own line as well. When two
    // schedules compared with operator!= differ only in the stop time of one window, eight lines
    // result, from the window outwards to sd_schedule.
    const auto same_window = [](const ParsedDeliveryInfo& a, const ParsedDeliveryInfo& b) { return !(a != b); };
    // The size test guards std::equal, which has no end for the other list. A file whose announced
    // digest alone has changed still compares equal, so this cannot be used to detect new content
    // under the same URI.
    return SD_SAME(fileUri == other.fileUri,
                   "ParsedFileSchedule::operator ==   fileUri != myParsedFileSchedule.fileUri ") &&
           SD_SAME(cancelled == other.cancelled,
                   "ParsedFileSchedule::operator ==   cancelled != myParsedFileSchedule.cancelled ") &&
           SD_SAME(deliveryInfoList.size() == other.deliveryInfoList.size(),
                   "ParsedFileSchedule::operator ==   deliveryInfoList.size() != "
                   "myParsedFileSchedule.deliveryInfoList.size()") &&
           SD_SAME(std::equal(deliveryInfoList.begin(), deliveryInfoList.end(), other.deliveryInfoList.begin(),
                              same_window),
                   "ParsedFileSchedule::operator ==   *myIter1 != *myIter2");
}

bool ParsedFileSchedule::operator!=(const ParsedFileSchedule& other) const
{
    OZU_TRACE(sd_logger(), "ParsedFileSchedule::operator !=() entering ");
    return !SD_SAME(*this == other, "ParsedFileSchedule::operator !=  *this == aParsedFileSchedule");
}

// The index takes part, so overrides with the same times for different sessions are different.
bool ParsedSessionScheduleOverride::operator==(const ParsedSessionScheduleOverride& other) const
{
    OZU_TRACE(sd_logger(), "ParsedSessionScheduleOverride::operator ==() entering ");
    return SD_SAME(index == other.index,
                   "ParsedSessionScheduleOverride::operator ==   index != aParsedSessionScheduleOverride.index ") &&
           SD_SAME(
               cancelled == other.cancelled,
               "ParsedSessionScheduleOverride::operator ==   cancelled != aParsedSessionScheduleOverride.cancelled ") &&
           SD_SAME(
               startTime == other.startTime,
               "ParsedSessionScheduleOverride::operator ==   startTime != aParsedSessionScheduleOverride.startTime ") &&
           SD_SAME(stopTime == other.stopTime,
                   "ParsedSessionScheduleOverride::operator ==   stopTime != aParsedSessionScheduleOverride.stopTime");
}

bool ParsedSessionScheduleOverride::operator!=(const ParsedSessionScheduleOverride& other) const
{
    OZU_TRACE(sd_logger(), "ParsedSessionScheduleOverride::operator !=() entering ");
    return !SD_SAME(*this == other,
                    "ParsedSessionScheduleOverride::operator !=   *this == aParsedSessionScheduleOverride");
}

void ParsedSessionSchedule::setReoccurencePattern(const std::string& text)
{
    // The whole text must match, case included: "weekly" gives weekly, while "Weekly" or "monthly"
    // gives none.
    _reoccurencePattern = text == "daily" ? daily : text == "weekly" ? weekly : none;
    // Derived from the pattern just set, so the two fields always agree after this call. Code that
    // writes one of them directly must keep the other in step, because equality and the printed
    // text use them separately.
    _reoccurencePatternStr = _reoccurencePattern == none ? std::string() : text;
}

// Defaults compare like announced values: a session without a stop time equals one announced to
// stop at sd_end_of_time, if the rest agrees.
bool ParsedSessionSchedule::operator==(const ParsedSessionSchedule& other) const
{
    OZU_TRACE(sd_logger(), "ParsedSessionSchedule::operator ==() entering ");
    return SD_SAME(startTime == other.startTime,
                   "ParsedSessionSchedule::operator ==  startTime != aParsedSessionSchedule.startTime ") &&
           SD_SAME(stopTime == other.stopTime,
                   "ParsedSessionSchedule::operator ==  stopTime != aParsedSessionSchedule.stopTime") &&
           SD_SAME(numberOfTimes == other.numberOfTimes,
                   "ParsedSessionSchedule::operator ==  numberOfTimes != aParsedSessionSchedule.numberOfTimes") &&
           SD_SAME(index == other.index, "ParsedSessionSchedule::operator ==  index != aParsedSessionSchedule.index") &&
           SD_SAME(reoccurenceStopTime == other.reoccurenceStopTime,
                   "ParsedSessionSchedule::operator ==  reoccurenceStopTime != "
                   "aParsedSessionSchedule.reoccurenceStopTime") &&
           SD_SAME(_reoccurencePattern == other._reoccurencePattern,
                   "ParsedSessionSchedule::operator ==  _reoccurencePattern != "
                   "aParsedSessionSchedule._reoccurencePattern") &&
           SD_SAME(_reoccurencePatternStr == other._reoccurencePatternStr,
                   "ParsedSessionSchedule::operator ==  _reoccurencePatternStr != "
                   "aParsedSessionSchedule._reoccurencePatternStr") &&
           SD_SAME(mode == other.mode, "ParsedSessionSchedule::operator ==  mode != aParsedSessionSchedule.mode") &&
           SD_SAME(intervalInSeconds == other.intervalInSeconds,
                   "ParsedSessionSchedule::operator ==  intervalInSeconds != aParsedSessionSchedule.intervalInSeconds");
}

bool ParsedSessionSchedule::operator!=(const ParsedSessionSchedule& other) const
{
    OZU_TRACE(sd_logger(), "ParsedSessionSchedule::operator !=() entering ");
    return !SD_SAME(*this == other, "ParsedSessionSchedule::operator ==  *this == aParsedSessionSchedule");
}

bool ParsedServiceSchedule::operator==(const ParsedServiceSchedule& other) const
{
    OZU_TRACE(sd_logger(), "ParsedServiceSchedule::operator ==() entering ");
    // Each list has its size compared before its entries, so a different count is logged as such.
    // Sessions come first, then overrides, then files; a difference in the sessions hides any in
    // the later lists from the log.
    return SD_SAME(sessionScheduleList.size() == other.sessionScheduleList.size(),
                   "ParsedServiceSchedule::operator ==   sessionScheduleList.size() != "
                   "myParsedServiceSchedule.sessionScheduleList.size()") &&
           same_entries(sessionScheduleList, other.sessionScheduleList, "ParsedSessionSchedule") &&
           SD_SAME(sessionScheduleOverrideList.size() == other.sessionScheduleOverrideList.size(),
                   "ParsedServiceSchedule::operator ==   sessionScheduleOverrideList.size() != "
                   "myParsedServiceSchedule.sessionScheduleOverrideList.size()") &&
           same_entries(sessionScheduleOverrideList, other.sessionScheduleOverrideList,
                        "ParsedSessionScheduleOverride") &&
           SD_SAME(fileScheduleList.size() == other.fileScheduleList.size(),
                   "ParsedServiceSchedule::operator ==   fileScheduleList.size() != "
                   "myParsedServiceSchedule.fileScheduleList.size()") &&
           same_entries(fileScheduleList, other.fileScheduleList, "ParsedFileSchedule");
}

bool ParsedServiceSchedule::operator!=(const ParsedServiceSchedule& other) const
{
    OZU_TRACE(sd_logger(), "ParsedServiceSchedule::operator !=() entering ");
    return !SD_SAME(*this == other, "ParsedServiceSchedule::operator !=   *this == aParsedServiceSchedule ");
}

void sd_schedule::print(std::ostream& out) const
{
    out << heading << '\n';
    // The writer ends each record with a line break of its own, in addition to those inside the
    // text.
    describe_records(*this, [&out](const std::string& record) { out << record << '\n'; });
}

void sd_schedule::logContents() const
{
    OZU_DEBUG(sd_logger(), heading);
    // The level is tested before the walk, which spares building a text for each record when INFO
    // is off. The heading above is at DEBUG and may be missing while the records are there.
    if (csw::logging::is_enabled(sd_logger(), csw::logging::level::info))
        describe_records(*this, [](const std::string& record) { OZU_INFO(sd_logger(), record); });
}

void sd_schedule::accept(const sd_visitor_ptr& visitor) const
{
    // The accept method is not virtual and the base class has none, so a caller must first cast
    // the fragment to sd_schedule.
    show_to_visitor("sd_schedule", *this, visitor);
}

bool sd_schedule::operator==(const sd_schedule& other) const
{
    OZU_TRACE(sd_logger(), "sd_schedule::operator ==() entering ");
    // Equal contents under different URIs are different fragments. The size of the source body is
    // not compared, so a restored schedule can equal a parsed one.
    return SD_SAME(_uri == other._uri, "sd_schedule::operator ==   getUri() != mysd_schedule.getUri() ") &&
           same_entries(_serviceScheduleList, other._serviceScheduleList, "ParsedServiceSchedule");
}

bool sd_schedule::operator!=(const sd_schedule& other) const
{
    OZU_TRACE(sd_logger(), "sd_schedule::operator !=() entering ");
    return !SD_SAME(*this == other, "sd_schedule::operator !=   *this == asd_schedule ");
}

} // namespace ozu

/*
 * Declares the data model of the schedule description, for Release 9 in one namespace and for
 * Release 12 in another. A scheduleDescriptionType holds service schedules, which in turn hold
 * session schedules, overrides and file schedules. The Release 12 session and file schedules
 * derive from the Release 9 ones and add members. The structs and the tables in the source file
 * have to change together, as a member is bound to XML only by its row there.
 */
#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

/// The Release 9 schedule description, and the extension elements that only the Release 12 one carries.
namespace scheduleDescription {

struct reoccurenceStartStopType
{
    XML_REQUIRED(xml::date_time, start);
    XML_REQUIRED(xml::date_time, stop);
    XML_OPTIONAL(std::string, reoccurencePattern);
    // This count and reoccurenceStopTime are independent: the model accepts both, either one or
    // neither.
    XML_OPTIONAL(std::uint32_t, numberOfTimes);
    XML_OPTIONAL(xml::date_time, reoccurenceStopTime);
    XML_OPTIONAL(std::uint32_t, index);
};

struct sessionScheduleOverride
{
    struct sequence_type
    {
        XML_REQUIRED(xml::date_time, start);
        XML_REQUIRED(xml::date_time, stop);
    };

    XML_REQUIRED(std::uint32_t, index);
    XML_OPTIONAL(bool, cancelled);
    // Start and stop come as a pair, since the group is optional but both of its members are
    // required. An override with index 2 and cancelled set may leave the group out; one that has a
    // start must also have a stop.
    XML_OPTIONAL(sequence_type, sequence);
};

struct fileURI : std::string
{
    XML_OPTIONAL(bool, cancelled);
};

struct deliveryInfo
{
    XML_OPTIONAL(xml::date_time, start);
    XML_OPTIONAL(xml::date_time, end);
};

struct fileSchedule
{
    // The struct keyword is needed because the member has the name of its type, and the plain name
    // would change its meaning within the class.
    XML_REQUIRED(struct fileURI, fileURI);
    XML_SEQUENCE(struct deliveryInfo, deliveryInfo);
};

/// The schedules of one service, in either release.
template <class SessionSchedule, class FileSchedule>
struct basic_service_schedule
{
    XML_OPTIONAL(std::string, serviceId);
    XML_OPTIONAL(std::string, serviceClass);
    XML_SEQUENCE(SessionSchedule, sessionSchedule);
    XML_SEQUENCE(struct sessionScheduleOverride, sessionScheduleOverride);
    XML_SEQUENCE(FileSchedule, fileSchedule);
};

struct serviceSchedule : basic_service_schedule<reoccurenceStartStopType, fileSchedule>
{};

struct scheduleDescriptionType
{
    XML_OPTIONAL(xml::date_time, scheduleUpdate);
    XML_REQUIRED(std::uint32_t, schemaVersion);
    XML_SEQUENCE(struct serviceSchedule, serviceSchedule);
};

/// Skips the elements and attributes of later releases.
extern const xml::document<scheduleDescriptionType> scheduleDescription_paggr;

struct data
{
    XML_REQUIRED(std::string, filterID);
};

struct receptionFiltering
{
    XML_SEQUENCE(struct data, data);
};

struct recurrenceAndMonitoringType
{
    XML_OPTIONAL(bool, mode);
    XML_REQUIRED(xml::duration, interval);
};

extern const xml::document<receptionFiltering> receptionFiltering_paggr;
extern const xml::document<std::string> FDTInstanceURI_paggr;
extern const xml::document<recurrenceAndMonitoringType> recurrenceAndMonitoring_paggr;

} // namespace scheduleDescription

/// The Release 12 schedule description.
namespace scheduleDescription_r12 {

using scheduleDescription::deliveryInfo;
using scheduleDescription::fileURI;
using scheduleDescription::sessionScheduleOverride;

struct reoccurenceStartStopType : scheduleDescription::reoccurenceStartStopType
{
    XML_OPTIONAL(std::string, sessionDescriptionURI);
    XML_OWNED(scheduleDescription::receptionFiltering, receptionFiltering);
    XML_REQUIRED(std::int8_t, delimiter);
    XML_OPTIONAL(std::string, FDTInstanceURI);
    XML_OPTIONAL(scheduleDescription::recurrenceAndMonitoringType, recurrenceAndMonitoring);
    // The second of two elements that are both called delimiter in the XML. A struct cannot have
    // two members of one name, so the table maps this one back with named().
    XML_REQUIRED(std::int8_t, delimiter1);
};

struct fileSchedule : scheduleDescription::fileSchedule
{
    XML_OPTIONAL(std::string, sessionId);
    XML_OWNED(xml::buffer, fileMD5);
    XML_DEFAULTED(bool, unicastOnly, false);
    XML_OWNED(scheduleDescription::receptionFiltering, receptionFiltering);
    XML_REQUIRED(std::int8_t, delimiter);
};

// Not derived from the Release 9 serviceSchedule: the two share only the template, since their
// sequences hold different types.
struct serviceSchedule : scheduleDescription::basic_service_schedule<reoccurenceStartStopType, fileSchedule>
{};

struct scheduleDescriptionType
{
    XML_OPTIONAL(xml::date_time, scheduleUpdate);
    XML_OPTIONAL(std::string, filterDescriptionReference);
    XML_REQUIRED(std::uint32_t, schemaVersion);
    XML_SEQUENCE(struct serviceSchedule, serviceSchedule);
};

/// Refuses a session or file schedule without its delimiters, which is how a Release 9 fragment is told apart.
extern const xml::document<scheduleDescriptionType> scheduleDescription_paggr;

} // namespace scheduleDescription_r12

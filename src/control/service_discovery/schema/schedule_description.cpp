/*
 * Binds the structs of the schedule description to their XML form: an XML_TYPE table ties the
 * members of a struct to elements and attributes, and xml::root names the element that a document
 * starts with. There are two sets of tables, one in each C++ namespace, and both describe a
 * scheduleDescription root in ns_2011, so the root alone does not tell the releases apart. Rows
 * common to both sets sit in macros, which name only members and so fit the structs of either
 * namespace.
 */
#include "control/service_discovery/schema/schedule_description.h"

#include "control/service_discovery/interface/schema_version.h"
#include "foundation/xml_binding/table.h"

using ozu::schema_version_namespace;

// The main tables of both releases take this as their namespace, and an element row without in()
// belongs to it. Being constexpr at namespace scope, these constants have internal linkage, which
// lets the user service description define an ns_2013 of its own with another value.
constexpr std::string_view ns_2011 = "urn:3gpp:metadata:2011:MBMS:scheduleDescription";
// The tables of data and receptionFiltering are in this namespace as a whole; the Release 12
// tables, which are in ns_2011, reach it row by row with in().
constexpr std::string_view ns_2012 = "urn:3gpp:metadata:2012:MBMS:scheduleDescription";
// Like ns_2012, it is the namespace of one whole table, recurrenceAndMonitoringType, and of single
// rows in the Release 12 tables.
constexpr std::string_view ns_2013 = "urn:3gpp:metadata:2013:MBMS:scheduleDescription";

// clang-format off

// The rows that both releases have.
#define SESSION_SCHEDULE_ROWS                                                                                          \
    XML_ELEMENT(start),                                                                                                \
    XML_ELEMENT(stop),                                                                                                 \
    XML_ELEMENT(reoccurencePattern),                                                                                   \
    XML_ELEMENT(numberOfTimes),                                                                                        \
    XML_ELEMENT(reoccurenceStopTime),                                                                                  \
    XML_ELEMENT(index)

// The serviceSchedule structs of both releases come from one template, so a member added to
// basic_service_schedule needs its row here, once, to be bound in both.
#define SERVICE_SCHEDULE_ROWS                                                                                          \
    XML_ATTRIBUTE(serviceId).as(xml::xs_anyURI),                                                                       \
    XML_ATTRIBUTE(serviceClass),                                                                                       \
    XML_ELEMENT(sessionSchedule),                                                                                      \
    XML_ELEMENT(sessionScheduleOverride),                                                                              \
    XML_ELEMENT(fileSchedule)

// The member serviceSchedule is a sequence, which by its type may be empty; required() is what
// asks for at least one element.
#define DESCRIPTION_ROWS                                                                                               \
    XML_ATTRIBUTE(scheduleUpdate),                                                                                     \
    XML_ELEMENT(schemaVersion).in(schema_version_namespace),                                                           \
    XML_ELEMENT(serviceSchedule).required()

namespace scheduleDescription {

// The two entries at the end let the table pass over content it has no row for, such as the
// delimiter or FDTInstanceURI of a Release 12 session schedule. Without them such a schedule would
// no longer fit the Release 9 document.
XML_TYPE(reoccurenceStartStopType, ns_2011, SESSION_SCHEDULE_ROWS, xml::other_elements, xml::any_attributes)
XML_TYPE(sessionScheduleOverride::sequence_type, ns_2011, XML_ELEMENT(start), XML_ELEMENT(stop))
XML_TYPE(sessionScheduleOverride, ns_2011, XML_ATTRIBUTE(index), XML_ATTRIBUTE(cancelled), XML_GROUP(sequence))
XML_TYPE(fileURI, ns_2011, XML_TEXT().as(xml::xs_anyURI), XML_ATTRIBUTE(cancelled))
XML_TYPE(deliveryInfo, ns_2011, XML_ATTRIBUTE(start), XML_ATTRIBUTE(end), xml::any_attributes)

XML_TYPE(fileSchedule, ns_2011,
         XML_ELEMENT(fileURI),
         XML_ELEMENT(deliveryInfo),
         xml::other_elements, xml::any_attributes)

XML_TYPE(serviceSchedule, ns_2011, SERVICE_SCHEDULE_ROWS, xml::other_elements, xml::any_attributes)
XML_TYPE(scheduleDescriptionType, ns_2011, DESCRIPTION_ROWS, xml::other_elements, xml::any_attributes)

XML_TYPE(data, ns_2012, XML_ATTRIBUTE(filterID).as(xml::xs_anyURI))
XML_TYPE(receptionFiltering, ns_2012, XML_ELEMENT(data).required())

XML_TYPE(recurrenceAndMonitoringType, ns_2013,
         XML_ATTRIBUTE(mode),
         XML_ELEMENT(interval),
         xml::other_elements, xml::any_attributes)
// clang-format on

constexpr xml::document<scheduleDescriptionType> scheduleDescription_paggr =
    xml::root<scheduleDescriptionType>(ns_2011, "scheduleDescription");
// The extern declaration in the header gives this constexpr definition external linkage. Without
// it the object would be local to this translation unit, and uses elsewhere would fail to link.
constexpr xml::document<receptionFiltering> receptionFiltering_paggr =
    xml::root<receptionFiltering>(ns_2012, "receptionFiltering");
// The value is a bare string with no table, so its lexical type is given as the second template
// argument, where a row would use as().
constexpr xml::document<std::string> FDTInstanceURI_paggr =
    xml::root<std::string, xml::xs_anyURI>(ns_2013, "FDTInstanceURI");
constexpr xml::document<recurrenceAndMonitoringType> recurrenceAndMonitoring_paggr =
    xml::root<recurrenceAndMonitoringType>(ns_2013, "recurrenceAndMonitoring");

} // namespace scheduleDescription

namespace scheduleDescription_r12 {

// clang-format off
XML_TYPE(reoccurenceStartStopType, ns_2011,
         XML_ATTRIBUTE(sessionDescriptionURI).in(ns_2013).as(xml::xs_anyURI),
         SESSION_SCHEDULE_ROWS,
         XML_ELEMENT(receptionFiltering).in(ns_2012),
         XML_ELEMENT(delimiter).in(schema_version_namespace),
         XML_ELEMENT(FDTInstanceURI).in(ns_2013).as(xml::xs_anyURI),
         XML_ELEMENT(recurrenceAndMonitoring).in(ns_2013),
         XML_ELEMENT(delimiter1).named("delimiter").in(schema_version_namespace),
         xml::other_elements, xml::any_attributes)

XML_TYPE(fileSchedule, ns_2011,
         XML_ATTRIBUTE(sessionId).in(ns_2012),
         XML_ATTRIBUTE(fileMD5).in(ns_2012),
         XML_ATTRIBUTE(unicastOnly).in(ns_2013),
         XML_ELEMENT(fileURI),
         XML_ELEMENT(deliveryInfo),
         XML_ELEMENT(receptionFiltering).in(ns_2012),
         XML_ELEMENT(delimiter).in(schema_version_namespace),
         xml::other_elements, xml::any_attributes)

XML_TYPE(serviceSchedule, ns_2011, SERVICE_SCHEDULE_ROWS, xml::other_elements, xml::any_attributes)

XML_TYPE(scheduleDescriptionType, ns_2011,
         XML_ATTRIBUTE(filterDescriptionReference).in(ns_2012).as(xml::xs_anyURI),
         DESCRIPTION_ROWS,
         xml::other_elements, xml::any_attributes)
// clang-format on

constexpr xml::document<scheduleDescriptionType> scheduleDescription_paggr =
    xml::root<scheduleDescriptionType>(ns_2011, "scheduleDescription");

} // namespace scheduleDescription_r12

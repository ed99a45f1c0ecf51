/*
 * Binds the associated delivery procedure descriptions of Release 9 and Release 12 to XML, and the
 * consumption report that the later one adds. Both descriptions have the same root name and
 * namespace, so the required `schemaVersion` of the Release 12 table is what separates them. Rows
 * shared by several types are macros, expanded inside each table so that they name that type's own
 * members and take its namespace. The consumption report can be a document of its own or a child
 * of the Release 12 description.
 */
#include "control/service_discovery/schema/associated_procedure.h"

#include "control/service_discovery/interface/schema_version.h"
#include "foundation/xml_binding/table.h"

// Used by the tables and roots of both releases, so a change here affects both.
constexpr std::string_view ns = "urn:3gpp:metadata:2005:MBMS:associatedProcedure";
// Also covers the rows that the consumption report shares with the other procedures: its
// `serviceURI` is in this namespace, while that of `postFileRepair` is in `ns`.
constexpr std::string_view extension_ns = "urn:3gpp:metadata:2005:MBMS:associatedProcedure-rel-12-extension";

// clang-format off

// The rows that several types have.
#define PROCEDURE_ROWS                                                                                                 \
    XML_ATTRIBUTE(offsetTime),                                                                                         \
    XML_ATTRIBUTE(randomTimePeriod),                                                                                   \
    XML_ELEMENT(serviceURI).required().as(xml::xs_anyURI)

// The rows are the same for both releases; the difference lies in the structs. Without the
// attribute, `reportType` is absent in Release 9 and "RAck" in Release 12. An absent
// `samplePercentage` is 100 in both.
#define REPORT_PROCEDURE_ROWS                                                                                          \
    PROCEDURE_ROWS,                                                                                                    \
    XML_ATTRIBUTE(samplePercentage).as(xml::xs_decimal),                                                               \
    XML_ATTRIBUTE(forceTimeIndependence),                                                                              \
    XML_ATTRIBUTE(reportType)

namespace associatedProcedure {

// This table and that of `bmFileRepairType` serve Release 12 too, which takes the types over with
// `using`. Only `reportProcedureType` is a separate struct there and needs a second table.
XML_TYPE(basicProcedureType, ns, PROCEDURE_ROWS)
XML_TYPE(reportProcedureType, ns, REPORT_PROCEDURE_ROWS)
XML_TYPE(bmFileRepairType, ns, XML_ATTRIBUTE(sessionDescriptionURI).as(xml::xs_anyURI))

XML_TYPE(associatedProcedureType, ns,
         XML_ELEMENT(postFileRepair),
         XML_ELEMENT(bmFileRepair),
         XML_ELEMENT(postReceptionReport),
         xml::other_elements)
// clang-format on

constexpr xml::document<associatedProcedureType> associatedProcedureDescription_paggr =
    xml::root<associatedProcedureType>(ns, "associatedProcedureDescription");

} // namespace associatedProcedure

namespace associatedProcedure_rel_12_extension {

// clang-format off
XML_ENUMERATION(knownUELocationType, "CGI", "ECGI", "MBMS SAI")

XML_TYPE(consumptionReportType, extension_ns,
         PROCEDURE_ROWS,
         XML_ATTRIBUTE(samplePercentage).as(xml::xs_decimal),
         XML_ATTRIBUTE(reportInterval),
         XML_ATTRIBUTE(reportClientId),
         XML_ELEMENT(location),
         xml::other_elements, xml::any_attributes)
// clang-format on

constexpr xml::document<consumptionReportType> consumptionReport_paggr =
    xml::root<consumptionReportType>(extension_ns, "consumptionReport");

// The text comes from the `XML_ENUMERATION` list, whose order has to follow the enumerators:
// `MBMS_SAI`, the third, gives "MBMS SAI" with a space.
std::string to_string(knownUELocationType location)
{
    return xml::enumerator_text(location);
}

} // namespace associatedProcedure_rel_12_extension

namespace associatedProcedure_r12 {

// clang-format off
XML_ENUMERATION(knownReportType, "RAck", "StaR", "StaR-all", "StaR-only")

XML_TYPE(reportProcedureType, ns, REPORT_PROCEDURE_ROWS)

XML_TYPE(associatedProcedureType, ns,
         XML_ELEMENT(postFileRepair),
         XML_ELEMENT(bmFileRepair),
         XML_ELEMENT(postReceptionReport),
         XML_ELEMENT(consumptionReport).in(extension_ns),
         XML_ELEMENT(schemaVersion).in(ozu::schema_version_namespace),
         xml::other_elements)
// clang-format on

constexpr xml::document<associatedProcedureType> associatedProcedureDescription_paggr =
    xml::root<associatedProcedureType>(ns, "associatedProcedureDescription");

// The enumerators cannot contain the hyphens of the XML texts, so the list supplies them:
// `StaR_all` gives "StaR-all". A new enumerator needs its text at the same position.
std::string to_string(knownReportType type)
{
    return xml::enumerator_text(type);
}

} // namespace associatedProcedure_r12

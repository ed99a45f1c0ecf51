#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

/// The Release 9 associated delivery procedure description.
namespace associatedProcedure {

struct basicProcedureType
{
    XML_OPTIONAL(std::uint64_t, offsetTime);
    XML_REQUIRED(std::uint64_t, randomTimePeriod);
    XML_SEQUENCE(std::string, serviceURI);
};

/// What the reception reporting procedure has in both releases.
struct basic_report_procedure : basicProcedureType
{
    XML_DEFAULTED(double, samplePercentage, 100);
    XML_DEFAULTED(bool, forceTimeIndependence, false);
};

struct reportProcedureType : basic_report_procedure
{
    /// Any text.
    XML_OPTIONAL(std::string, reportType);
};

struct bmFileRepairType
{
    XML_REQUIRED(std::string, sessionDescriptionURI);
};

/// The procedures that both releases have.
template <class ReportProcedure>
struct basic_procedures
{
    XML_OWNED(basicProcedureType, postFileRepair);
    XML_OPTIONAL(bmFileRepairType, bmFileRepair);
    XML_OWNED(ReportProcedure, postReceptionReport);
};

struct associatedProcedureType : basic_procedures<reportProcedureType>
{};

extern const xml::document<associatedProcedureType> associatedProcedureDescription_paggr;

} // namespace associatedProcedure

/// The consumption reporting procedure, which Release 12 added.
namespace associatedProcedure_rel_12_extension {

/// Any text; it is not checked against `knownUELocationType`.
using uELocationType = std::string;

enum class knownUELocationType : std::uint32_t
{
    CGI,
    ECGI,
    MBMS_SAI,
};

std::string to_string(knownUELocationType location);

struct consumptionReportType : associatedProcedure::basicProcedureType
{
    XML_DEFAULTED(double, samplePercentage, 100);
    XML_OPTIONAL(xml::duration, reportInterval);
    XML_DEFAULTED(bool, reportClientId, false);
    XML_OPTIONAL(uELocationType, location);
};

extern const xml::document<consumptionReportType> consumptionReport_paggr;

} // namespace associatedProcedure_rel_12_extension

/// The Release 12 associated delivery procedure description.
namespace associatedProcedure_r12 {

using associatedProcedure::basicProcedureType;
using associatedProcedure::bmFileRepairType;

enum class knownReportType : std::uint32_t
{
    RAck,
    StaR,
    StaR_all,
    StaR_only,
};

std::string to_string(knownReportType type);

struct reportProcedureType : associatedProcedure::basic_report_procedure
{
    /// Any text; it is not checked against `knownReportType`.
    XML_DEFAULTED(std::string, reportType, "RAck");
};

struct associatedProcedureType : associatedProcedure::basic_procedures<reportProcedureType>
{
    XML_OWNED(associatedProcedure_rel_12_extension::consumptionReportType, consumptionReport);
    XML_REQUIRED(std::uint32_t, schemaVersion);
};

/// Refuses a description without `schemaVersion`, which is how a Release 9 fragment is told apart.
extern const xml::document<associatedProcedureType> associatedProcedureDescription_paggr;

} // namespace associatedProcedure_r12

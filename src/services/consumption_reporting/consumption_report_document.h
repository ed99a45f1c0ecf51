#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

#include <cstdint>
#include <string>

namespace ozu {
struct ConsumptionReportManagement;
} // namespace ozu

/// The consumption report document, as far as the middleware writes it.
namespace consumptionreport {

inline constexpr std::string_view report_namespace = "urn:3gpp:metadata:2014:MBMS:consumptionreport";

struct MBMS_SAI_List
{
    XML_SEQUENCE(std::uint32_t, MBMS_SAI); ///< 1 to 64
};

struct locationSAIType
{
    XML_OWNED(MBMS_SAI_List, intraFreq_SAI);
    XML_SEQUENCE(MBMS_SAI_List, interFreq_SAI);
    XML_OWNED(MBMS_SAI_List, intersection_SAI);
};

struct consumptionReportType
{
    XML_REQUIRED(std::string, serviceId);
    XML_REQUIRED(std::uint8_t, consumptionType);
    XML_OPTIONAL(xml::date_time, reportTime);
    XML_OPTIONAL(std::string, clientId);
    XML_REQUIRED(locationSAIType, locationSAI); ///< the one location that the middleware reports
    XML_REQUIRED(std::uint32_t, schemaVersion);
};

extern const xml::document<consumptionReportType> consumptionReport_saggr;

} // namespace consumptionreport

namespace ozu {

/// Writes the record as a document, without the XML declaration. False when it cannot be written; `text` then
/// holds the fault. Each SAI list is cut at 64, and an empty group is left out.
bool createXmlContent(const ConsumptionReportManagement& record, std::string& text,
                      const csw::logging::logger_iface* logger);

} // namespace ozu

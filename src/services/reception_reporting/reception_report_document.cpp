#include "services/reception_reporting/reception_report_document.h"

#include "foundation/common/utils/string_constants.h"
#include "foundation/xml_binding/table.h"

namespace receptionreport {

namespace {
/// Declared on the root although no element uses it: the reporting servers expect it there.
constexpr char unused_default_namespace[] = "urn:3gpp:ns:metadata";
} // namespace

// clang-format off
XML_TYPE(fileUriType, report_namespace,
         XML_TEXT().as(xml::xs_anyURI),
         XML_ATTRIBUTE(receptionSuccess),
         XML_ATTRIBUTE(Content_MD5).named("Content-MD5"),
         xml::any_attributes)

XML_TYPE(fileURI, report_namespace,
         XML_TEXT().as(xml::xs_anyURI),
         XML_ATTRIBUTE(receptionSuccess),
         XML_ATTRIBUTE(Content_MD5).named("Content-MD5"),
         XML_ATTRIBUTE(clientId),
         xml::any_attributes)

XML_TYPE(rackType, report_namespace,
         XML_ELEMENT(fileURI))

XML_TYPE(qoeMetricsType, report_namespace,
         XML_ATTRIBUTE(sessionStartTime),
         XML_ATTRIBUTE(sessionStopTime),
         XML_ATTRIBUTE(networkResourceCellId),
         XML_ATTRIBUTE(numberOfLostObjects),
         XML_ATTRIBUTE(numberOfReceivedObjects),
         xml::other_elements, xml::any_attributes)

XML_TYPE(starType, report_namespace,
         XML_ATTRIBUTE(serviceId),
         XML_ATTRIBUTE(clientId),
         XML_ELEMENT(fileURI),
         XML_ELEMENT(qoeMetrics),
         xml::other_elements, xml::any_attributes)

XML_TYPE(receptionReportType, report_namespace,
         XML_ONE_OF(XML_ELEMENT(receptionAcknowledgement),
                    XML_ELEMENT(statisticalReport).required(),
                    xml::other_elements))
// clang-format on

constexpr xml::document<receptionReportType> receptionReport_paggr =
    xml::root<receptionReportType>(report_namespace, "receptionReport");
constexpr xml::document<receptionReportType> receptionReport_saggr = receptionReport_paggr;

std::string write_reception_report(const receptionReportType& report)
{
    xml::write_options options;
    options.default_namespace = unused_default_namespace;
    options.schema_location = std::string("receptionReport_") + ozu::version_text::middleware + ".xsd";
    return receptionReport_saggr.serialize(report, options);
}

} // namespace receptionreport

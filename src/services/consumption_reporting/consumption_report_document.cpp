#include "services/consumption_reporting/consumption_report_document.h"

#include "control/service_discovery/interface/schema_version.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/xml_binding/table.h"
#include "services/consumption_reporting/consumption_record.h"

#include <ctime>

namespace consumptionreport {

// clang-format off
XML_TYPE(MBMS_SAI_List, report_namespace,
         XML_ELEMENT(MBMS_SAI).named("MBMS-SAI").required().at_most(64))

XML_TYPE(locationSAIType, report_namespace,
         XML_ELEMENT(intraFreq_SAI).named("intraFreq-SAI"),
         XML_ELEMENT(interFreq_SAI).named("interFreq-SAI"),
         XML_ELEMENT(intersection_SAI).named("intersection-SAI"),
         xml::other_elements)

XML_TYPE(consumptionReportType, report_namespace,
         XML_ATTRIBUTE(serviceId),
         XML_ATTRIBUTE(consumptionType),
         XML_ATTRIBUTE(reportTime),
         XML_ATTRIBUTE(clientId),
         XML_ELEMENT(locationSAI),
         XML_ELEMENT(schemaVersion).in(ozu::schema_version_namespace),
         xml::other_elements, xml::any_attributes)
// clang-format on

constexpr xml::document<consumptionReportType> consumptionReport_saggr =
    xml::root<consumptionReportType>(report_namespace, "consumptionReport");

} // namespace consumptionreport

namespace ozu {
namespace {

constexpr std::size_t most_sais = 64;

consumptionreport::MBMS_SAI_List sai_list(const SaiList& sais)
{
    consumptionreport::MBMS_SAI_List list;
    const auto end = sais.size() > most_sais ? sais.begin() + most_sais : sais.end();
    list.MBMS_SAI().assign(sais.begin(), end);
    return list;
}

xml::date_time utc(std::uint64_t seconds)
{
    const auto when = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&when, &fields);
    return xml::date_time(fields.tm_year + 1900, static_cast<std::uint16_t>(fields.tm_mon + 1),
                          static_cast<std::uint16_t>(fields.tm_mday), static_cast<std::uint16_t>(fields.tm_hour),
                          static_cast<std::uint16_t>(fields.tm_min), fields.tm_sec, xml::time_zone(0, 0));
}

consumptionreport::consumptionReportType report_of(const ConsumptionReportManagement& record)
{
    consumptionreport::consumptionReportType report;
    report.serviceId(record.serviceId);
    if (!record.clientId.empty())
        report.clientId(record.clientId);
    report.consumptionType(static_cast<std::uint8_t>(record.crType));
    report.schemaVersion(1);
    report.reportTime(utc(record.reportTime));

    auto& location = report.locationSAI();
    if (!record.campedSaiList.empty())
        location.intraFreq_SAI(std::make_unique<consumptionreport::MBMS_SAI_List>(sai_list(record.campedSaiList)));
    for (const auto& group : record.allSaiGroups) {
        if (!group.empty())
            location.interFreq_SAI().push_back(sai_list(group));
    }
    if (!record.intersectionSaiList.empty()) {
        location.intersection_SAI(
            std::make_unique<consumptionreport::MBMS_SAI_List>(sai_list(record.intersectionSaiList)));
    }
    return report;
}

} // namespace

bool createXmlContent(const ConsumptionReportManagement& record, std::string& text,
                      const csw::logging::logger_iface* logger)
{
    xml::write_options options;
    options.default_namespace = std::string(consumptionreport::report_namespace);
    options.prefixes.push_back({"sv", std::string(schema_version_namespace)});
    options.schema_location = std::string("consumptionreport_") + version_text::middleware + ".xsd";
    try {
        text = consumptionreport::consumptionReport_saggr.serialize(report_of(record), options);
    } catch (const xml::serializer::exception& fault) {
        text = fault.text();
        OZU_ERROR(logger, "Serializer exception: ", text);
        return false;
    }
    OZU_DEBUG(logger, "XML String : ", text);
    return true;
}

} // namespace ozu

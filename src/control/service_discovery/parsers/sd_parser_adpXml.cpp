/*
 * Reads an associated procedure description into an sd_adp, first against the R12 schema and, if
 * that yields nothing, against the older one. map_document copies what both schemas share, and
 * parse_r12 then adds the consumption report. Procedure times above the limit are cut to it, so
 * they do not cost the whole fragment.
 */
#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "control/service_discovery/schema/associated_procedure.h"
#include "foundation/common/utils/time_utils.h"

namespace ozu {
namespace {

using csw::base::shared_ptr;

/// `value` of the procedure's attribute `name`, cut to the range of procedure times.
std::uint64_t procedure_seconds(const char* procedure, const char* name, std::uint64_t value)
{
    // The limit itself is still accepted. Above it, may_tell_fault decides only whether the cut is
    // logged; the value is cut either way.
    if (value <= longest_procedure_seconds)
        return value;
    if (may_tell_fault())
        OZU_ERROR(sd_logger(), "sd_parser_adpXml: ", procedure, " ", name, " ", value, " is more than the ",
                  longest_procedure_seconds, " seconds allowed, so ", longest_procedure_seconds, " is used");
    return longest_procedure_seconds;
}

/// The default of both sample percentages.
constexpr double full_sample = 100;

/// A new record with what every procedure has.
template <typename Record>
shared_ptr<Record> map_procedure(const associatedProcedure::basicProcedureType& source, const char* procedure)
{
    // The caller fills in whatever else its Record has. The procedure name serves only the log
    // lines.
    auto record = csw::base::make_shared<Record>();
    record->_offsetTime = procedure_seconds(procedure, "offsetTime", source.offsetTime());
    record->_randomTimePeriod = procedure_seconds(procedure, "randomTimePeriod", source.randomTimePeriod());
    append_all(source.serviceURI(), record->_serviceUriList);
    return record;
}

// map_document calls report_type without knowing the release; the type of the element picks the
// overload. This one passes the value on as it is.
std::string report_type(const associatedProcedure::reportProcedureType& source)
{
    return source.reportType();
}

std::string report_type(const associatedProcedure_r12::reportProcedureType& source)
{
    // A value that the schema reports as its default becomes an empty string, so the record can
    // tell it from one that was stated.
    return source.reportType_default() ? std::string() : source.reportType();
}

shared_ptr<ConsumptionReport>
map_consumption_report(const associatedProcedure_rel_12_extension::consumptionReportType& source)
{
    auto report = map_procedure<ConsumptionReport>(source, "consumptionReport");
    report->_locationValue = source.location();
    report->_samplePercentage =
        within_percent("consumptionReport samplePercentage", source.samplePercentage(), full_sample);
    // Without an interval the record keeps the value it was built with.
    if (source.reportInterval_present()) {
        // A report every 0 s would be a loop of uploads: no interval is the default one.
        const std::uint32_t seconds = ozu_utils::durationToSeconds(source.reportInterval());
        // Zero has to be caught before within_range, whose lower bound is 1: it stands for the
        // default interval, not for the shortest one. The field is left untouched in this case.
        if (seconds == 0) {
            if (may_tell_fault())
                OZU_ERROR(sd_logger(), "consumptionReport reportInterval 0 is outside 1 to ",
                          longest_announced_interval, ", so the default ", ConsumptionReport::default_report_interval,
                          " is used");
        } else {
            report->_reportIntervalInSeconds =
                within_range("consumptionReport reportInterval", seconds, 1U, longest_announced_interval);
        }
    }
    report->_reportClientId = source.reportClientId();
    return report;
}

/// The procedures that both releases have.
template <typename Document>
shared_ptr<sd_adp> map_document(const Document& document, const sd_mimeEntity& entity)
{
    // Each procedure is optional. One that is absent leaves its pointer in the sd_adp as it was
    // built, so users have to check before they follow it.
    auto adp = csw::base::make_shared<sd_adp>();
    adp->setUri(entity._contentLocation);
    if (const auto* repair = document.postFileRepair())
        adp->_fileRepair = map_procedure<postFileRepair>(*repair, "postFileRepair");
    if (const auto* reporting = document.postReceptionReport()) {
        adp->_receptionReporting = map_procedure<PostReceptionReporting>(*reporting, "postReceptionReport");
        adp->_receptionReporting->_samplePercentage =
            within_percent("postReceptionReport samplePercentage", reporting->samplePercentage(), full_sample);
        adp->_receptionReporting->_forceTimeIndependence = reporting->forceTimeIndependence();
        adp->_receptionReporting->_reportType = report_type(*reporting);
    }
    // The dump is written before parse_r12 adds the consumption report, so a report is missing
    // from this line even when the document has one.
    OZU_DEBUG(sd_logger(), describe_entity(entity), '\n', *adp);
    return adp;
}

shared_ptr<sd_adp> parse_r12(const sd_mimeEntity& entity)
{
    OZU_SCOPE_TRACE(sd_logger(), "parse_r12");
    const auto document = read_document(associatedProcedure_r12::associatedProcedureDescription_paggr, entity);
    // The empty pointer is what makes parse go on to the older schema.
    if (!document)
        return nullptr;
    auto adp = map_document(*document, entity);
    // Done here and not in map_document, because that template is also instantiated for the older
    // document type, from which no consumption report is read.
    if (const auto* report = document->consumptionReport())
        adp->_consumptionReport = map_consumption_report(*report);
    return adp;
}

shared_ptr<sd_adp> parse_legacy(const sd_mimeEntity& entity)
{
    OZU_SCOPE_TRACE(sd_logger(), "parse_legacy");
    const auto document = read_document(associatedProcedure::associatedProcedureDescription_paggr, entity);
    return document ? map_document(*document, entity) : nullptr;
}

} // namespace

// A fragment that fits neither schema is read twice and ends as an empty pointer. In the debug
// lines, result 0 means success and 1 failure.
sd_parsed_ptr sd_parser_adpXml::parse(const sd_mimeEntity& entity) const
{
    OZU_SCOPE_TRACE(sd_logger(), "parse");
    shared_ptr<sd_adp> adp = parse_r12(entity);
    OZU_DEBUG(sd_logger(), "sd_parser_adpXml: parse_r12 result: ", adp ? 0 : 1);
    if (adp)
        return adp;

    OZU_DEBUG(sd_logger(), "sd_parser_adpXml: adpXml parsing failed against R12, Parsing it against old schema");
    adp = parse_legacy(entity);
    OZU_DEBUG(sd_logger(), "sd_parser_adpXml: parse_r9 result: ", adp ? 0 : 1);
    return adp;
}

} // namespace ozu

#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/announcement/markup.h"

namespace ozu::broadcaster {
namespace {

using namespace markup;
using csw::base::concat;

constexpr char dash_type[] = "application/dash+xml";
constexpr char schema_version[] = "<sv:schemaVersion>1</sv:schemaVersion>\n";
constexpr char delimiter[] = "<sv:delimiter>0</sv:delimiter>\n";

std::string document(const char* root, const std::string& namespaces, const std::string& children)
{
    return declaration +
           element(root, namespaces + attribute("xmlns:sv", "urn:3gpp:metadata:2009:MBMS:schemaVersion"), children);
}

std::string patterns(const char* name, const std::vector<std::string>& base_patterns)
{
    return base_patterns.empty() ? std::string() : element(name, "", leaves("r12:basePattern", base_patterns));
}

std::string delivery_method(const service& described)
{
    return element(
        "deliveryMethod",
        attribute("sessionDescriptionURI", described.sdp_uri()) +
            attribute("associatedProcedureDescriptionURI", described.procedures ? described.adpd_uri() : "") +
            attribute("accessPointName", described.access_point_name),
        delimiter + patterns("r12:broadcastAppService", described.broadcast_patterns) +
            patterns("r12:unicastAppService", described.unicast_patterns) + delimiter);
}

std::string release_9_elements(const service& described)
{
    std::string text;
    if (!described.mpd.empty() && described.broadcast_patterns.empty())
        text += element("r9:mediaPresentationDescription", "", leaf("r9:mpdURI", described.mpd_uri()));
    if (described.schedule)
        text += element("r9:schedule", "", leaf("r9:scheduleDescriptionURI", described.schedule_uri()));
    if (!described.frequencies.empty()) {
        const std::string binding =
            leaves("r9:serviceArea", described.service_areas) + leaves("r9:radioFrequency", described.frequencies);
        text += element("r9:availabilityInfo", "", element("r9:infoBinding", "", binding));
    }
    return text + delimiter;
}

std::string release_12_elements(const service& described)
{
    std::string text;
    if (!described.mpd.empty() && !described.broadcast_patterns.empty())
        text += element("r12:appService",
                        attribute("appServiceDescriptionURI", described.mpd_uri()) + attribute("mimeType", dash_type));
    if (described.procedures && !described.procedures->consumption.servers.empty())
        text += element("r12:consumptionReporting", attribute("consumptionReportingURI", described.adpd_uri()));
    return text + delimiter;
}

const char* address_type(const std::string& address)
{
    return address.find(':') == std::string::npos ? "IN IP4 " : "IN IP6 ";
}

std::string tmgi_lines(const std::vector<std::uint64_t>& tmgis)
{
    std::string text;
    for (std::size_t i = 0; i < tmgis.size(); ++i)
        text += concat(i == 0 ? "a=mbms-mode:broadcast-mbsfn " : i == 1 ? "\na=alternative-tmgi:" : ",", tmgis[i]);
    return text + '\n';
}

std::string start_and_stop(std::uint64_t start, std::uint64_t stop)
{
    return leaf("start", date_time(start)) + leaf("stop", date_time(stop));
}

std::string to_xml(const scheduled_session& session)
{
    std::string text = start_and_stop(session.start, session.stop) + leaf("reoccurencePattern", session.recurrence) +
                       leaf("numberOfTimes", session.number_of_times) +
                       leaf("reoccurenceStopTime", date_time(session.recurrence_stop)) + leaf("index", session.index) +
                       delimiter;
    if (session.monitoring_interval)
        text += element("r12:recurrenceAndMonitoring", attribute("mode", session.monitoring_mode),
                        leaf("r12:interval", duration(*session.monitoring_interval)));
    return element("sessionSchedule", "", text + delimiter);
}

std::string to_xml(const session_override& change)
{
    return element("sessionScheduleOverride",
                   attribute("index", change.index) + attribute("cancelled", change.cancelled),
                   change.moved_to ? start_and_stop(change.moved_to->start, change.moved_to->stop) : "");
}

std::string to_xml(const scheduled_file& file)
{
    std::string text = leaf("fileURI", file.uri, attribute("cancelled", file.cancelled));
    for (const time_window& window : file.windows)
        text += element("deliveryInfo",
                        attribute("start", date_time(window.start)) + attribute("end", date_time(window.stop)));
    return element("fileSchedule", attribute("r11:fileMD5", base64(file.md5)), text + delimiter);
}

template <typename Entry>
std::string to_xml(const std::vector<Entry>& entries)
{
    std::string text;
    for (const Entry& entry : entries)
        text += to_xml(entry);
    return text;
}

/// `prefix` is that of the procedure's namespace.
std::string procedure_element(const std::string& prefix, const char* name, const procedure& common,
                              const std::string& attributes = {}, const std::string& children = {})
{
    if (common.servers.empty())
        return {};
    return element(prefix + name,
                   attribute("offsetTime", common.offset_time) +
                       attribute("randomTimePeriod", common.random_time_period) + attributes,
                   leaves(prefix + "serviceURI", common.servers) + children);
}

} // namespace

fragment usd_fragment(const service& described)
{
    const std::string namespaces = attribute("xmlns", "urn:3GPP:metadata:2005:MBMS:userServiceDescription") +
                                   attribute("xmlns:r7", "urn:3GPP:metadata:2007:MBMS:userServiceDescription") +
                                   attribute("xmlns:r9", "urn:3GPP:metadata:2009:MBMS:userServiceDescription") +
                                   attribute("xmlns:r12", "urn:3GPP:metadata:2013:MBMS:userServiceDescription");
    const std::string description =
        element("userServiceDescription",
                attribute("serviceId", described.id) + attribute("r7:serviceClass", described.service_class),
                leaf("name", described.name, attribute("lang", described.language)) +
                    leaf("serviceLanguage", described.language) + delivery_method(described) +
                    release_9_elements(described) + release_12_elements(described));
    return {"application/mbms-user-service-description+xml", described.usd_uri(),
            document("bundleDescription", namespaces, description + schema_version)};
}

fragment sdp_fragment(const std::string& uri, const session_description& session)
{
    std::string text =
        concat("v=0\no=- 1 1 ", address_type(session.source), session.source, "\ns=", session.name, "\nt=0 0\n");
    text += tmgi_lines(session.tmgis);
    text += concat("a=source-filter: incl ", address_type(session.source), "* ", session.source, '\n');
    text += concat("a=flute-tsi:", session.tsi, "\na=FEC-declaration:0 encoding-id=", session.fec_encoding_id, '\n');
    if (session.redundancy_percent)
        text += concat("a=FEC-redundancy-level:0 ", *session.redundancy_percent / 100.0, '\n');
    text += concat("m=application ", session.port, " FLUTE/UDP 0\n");
    text += concat("c=", address_type(session.group), session.group, "/1\nb=AS:", session.bandwidth_kbps, '\n');
    if (!session.qoe_metrics.empty())
        text += concat("a=3GPP-QoE-Metrics:", session.qoe_metrics, '\n');
    return {"application/sdp", uri, text};
}

fragment schedule_fragment(const std::string& uri, const schedule_description& schedule)
{
    const std::string namespaces = attribute("xmlns", "urn:3gpp:metadata:2011:MBMS:scheduleDescription") +
                                   attribute("xmlns:r11", "urn:3gpp:metadata:2012:MBMS:scheduleDescription") +
                                   attribute("xmlns:r12", "urn:3gpp:metadata:2013:MBMS:scheduleDescription");
    const std::string entries = to_xml(schedule.sessions) + to_xml(schedule.overrides) + to_xml(schedule.files);
    return {"application/mbms-schedule+xml", uri,
            document("scheduleDescription", namespaces, schema_version + element("serviceSchedule", "", entries))};
}

fragment adpd_fragment(const std::string& uri, const procedure_description& procedures)
{
    const reception_reporting& reception = procedures.reception;
    const consumption_reporting& consumption = procedures.consumption;
    std::string text = procedure_element("", "postFileRepair", procedures.file_repair);
    text += procedure_element("", "postReceptionReport", reception,
                              attribute("samplePercentage", reception.sample_percentage) +
                                  attribute("forceTimeIndependence", reception.force_time_independence) +
                                  attribute("reportType", reception.report_type));
    text += procedure_element("r12:", "consumptionReport", consumption,
                              attribute("samplePercentage", consumption.sample_percentage) +
                                  attribute("reportInterval", duration(consumption.interval)) +
                                  attribute("reportClientId", consumption.report_client_id),
                              leaf("r12:location", consumption.location));

    const std::string namespaces =
        attribute("xmlns", "urn:3gpp:metadata:2005:MBMS:associatedProcedure") +
        attribute("xmlns:r12", "urn:3gpp:metadata:2005:MBMS:associatedProcedure-rel-12-extension");
    return {"application/mbms-associated-procedure-description+xml", uri,
            document("associatedProcedureDescription", namespaces, text + schema_version)};
}

fragment mpd_fragment(const std::string& uri, const std::string& mpd)
{
    return {dash_type, uri, mpd};
}

fragment init_segment_fragment(const std::string& uri, const std::string& bytes)
{
    constexpr std::size_t line_length = 76;
    const std::string text = base64(bytes);
    std::string lines;
    for (std::size_t start = 0; start < text.size(); start += line_length)
        lines += text.substr(start, line_length) + '\n';
    return {"video/mp4", uri, lines, "base64"};
}

} // namespace ozu::broadcaster

// What service discovery's fragment readers cost on their own, by the shape of one fragment: the SDP of a session,
// whose part of an announcement has no bound but the container's; the associated procedure description, an XML
// document read within the XML bound, by the Rel-12 schema first and the older one when that refuses it; and the
// metadata envelope, which names the fragments.
//
// The container that cuts an announcement or a bootstrap file into these parts, and the database that they feed,
// have their rows beside the announcement's.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "control/service_discovery/interface/sd_folder.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "foundation/xml_binding/bounds.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ozu::bench::cost {
namespace {

/// An SDP may begin with a line that the reader ignores: this one marks an input that it is to refuse.
const std::string refused_mark = "x=refused\n";

bool refused_by_design(const std::string& input)
{
    return input.compare(0, refused_mark.size(), refused_mark) == 0;
}

/// Parses the fragment as service discovery does, and insists that it is taken. The container hands the parser a
/// part that it has read already: the part is made once for each input, and the reads of one input do not count it.
template <typename Parser>
void parse_taken(const std::string& input, const char* type)
{
    static sd_mimeEntity entity;
    static std::pair<const char*, std::size_t> made{};
    if (made != std::pair(input.data(), input.size())) {
        entity._contentType = type;
        entity._contentLocation = "http://example.com/fragment";
        entity._body = input;
        made = {input.data(), input.size()};
    }
    if (!Parser().parse(entity) && !refused_by_design(input))
        std::abort();
}

/// Where one name of a list element runs long: the text before the name, and the text after it.
struct long_name
{
    std::string before;
    std::string after;
};

/// An XML reader of a list, within the XML bound: the plain input lists elements that each name something of their
/// own, `nth(n)` the n-th; the hostile ones list the first of them again and again, or one whose name runs long. The
/// reader's own shapes and its read are the caller's to add.
reader listed_in_xml(const std::string& head, const std::string& tail, std::string (*nth)(std::size_t),
                     const std::string& element, const long_name& long_one)
{
    reader r;
    r.bound = xml::bounds::size;
    r.plain = [head, tail, nth](std::size_t bytes) { return repeated_between(head, tail, bytes, nth); };
    r.hostile = {
        {"one_" + element + "_repeated",
         [head, tail, nth](std::size_t bytes) {
             const std::string first = nth(0);
             return repeated_between(head, tail, bytes, [&first](std::size_t) { return first; });
         }},
        {"long_" + element,
         [head, tail, long_one](std::size_t bytes) {
             return one_long_run(head + long_one.before, long_one.after + tail, bytes, 'a');
         }},
    };
    return r;
}

// The SDP

const std::string sdp_head = "v=0\n"
                             "o=- 3420 1 IN IP4 198.51.100.7\n"
                             "s=File delivery\n"
                             "t=0 0\n"
                             "a=mbms-mode:broadcast-mbsfn 101\n"
                             "a=source-filter:incl IN IP4 * 198.51.100.7\n"
                             "a=flute-tsi:3\n"
                             "m=application 4000 FLUTE/UDP 0\n"
                             "c=IN IP4 233.252.0.1/127/1\n";

reader sdp_reader()
{
    reader r;
    r.bound = largest_announcement;
    // The lines of a session over and over, as a session described again and again would have them.
    r.plain = [](std::size_t bytes) {
        return repeated_between(sdp_head, "", bytes, [](std::size_t n) {
            const std::string tsi = std::to_string(n);
            return "b=AS:384\na=flute-tsi:" + tsi +
                   "\nc=IN IP4 233.252.0.1/127/1\na=FEC-declaration:0 encoding-id=1\n"
                   "a=FEC-redundancy-level:0 0.25\na=source-filter:incl IN IP4 * 198.51.100.7\n";
        });
    };
    r.hostile = {
        // Short TMGIs, each kept at many times its bytes: as many as a session may name, then one of them over and
        // over; and more than it may name, which refuse the SDP.
        {"most_alternative_tmgis",
         [](std::size_t bytes) {
             return repeated_between(sdp_head + "a=alternative-tmgi:1", "\n", bytes, [](std::size_t n) {
                 return "," + std::to_string(1000 + std::min(n, sd_parser_sdp::most_tmgis - 3));
             });
         }},
        {"too_many_alternative_tmgis",
         [](std::size_t bytes) {
             return repeated_between(refused_mark + sdp_head + "a=alternative-tmgi:1", "\n", bytes,
                                     [](std::size_t n) { return "," + std::to_string(1000 + n); });
         }},
        {"one_alternative_tmgi_repeated",
         [](std::size_t bytes) {
             return repeated_between(sdp_head + "a=alternative-tmgi:101", "\n", bytes,
                                     [](std::size_t) { return ",101"; });
         }},
        {"many_qoe_metric_names",
         [](std::size_t bytes) {
             return repeated_between(sdp_head + "a=3GPP-QoE-Metrics:metrics={Object_Loss", "};rate=End\n", bytes,
                                     [](std::size_t n) { return "|Metric_" + std::to_string(n); });
         }},
        {"many_qoe_metric_lines",
         [](std::size_t bytes) {
             return repeated_between(sdp_head, "", bytes, [](std::size_t) {
                 return "a=3GPP-QoE-Metrics:metrics={Object_Loss|Network_Resource};rate=End;resolution=5\n";
             });
         }},
        {"many_unknown_attributes",
         [](std::size_t bytes) {
             return repeated_between(sdp_head, "", bytes,
                                     [](std::size_t n) { return "a=x" + std::to_string(n % 97) + ":1\n"; });
         }},
        {"empty_lines",
         [](std::size_t bytes) { return repeated_between(sdp_head, "", bytes, [](std::size_t) { return "\n"; }); }},
        {"long_unknown_attribute",
         [](std::size_t bytes) { return one_long_run(sdp_head + "a=unknown:", "\n", bytes, 'x'); }},
        {"long_blank_value", [](std::size_t bytes) { return one_long_run(sdp_head + "b=AS:", "1\n", bytes, ' '); }},
        {"long_number",
         [](std::size_t bytes) { return one_long_run(sdp_head + "c=IN IP4 233.252.0.1/", "\n", bytes, '9'); }},
        {"many_separators",
         [](std::size_t bytes) { return one_long_run(sdp_head + "a=3GPP-QoE-Metrics:", "rate=End\n", bytes, ';'); }},
    };
    r.read = [](const std::string& input) { parse_taken<sd_parser_sdp>(input, "application/sdp"); };
    return r;
}

// The associated procedure description

const std::string procedure_head =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<associatedProcedureDescription xmlns="urn:3gpp:metadata:2005:MBMS:associatedProcedure">
<postFileRepair offsetTime="5" randomTimePeriod="10">
)";
const std::string procedure_tail =
    "</postFileRepair>\n"
    R"(<postReceptionReport randomTimePeriod="20" reportType="RAck"><serviceURI>http://report.example.com/</serviceURI></postReceptionReport>
<schemaVersion xmlns="urn:3gpp:metadata:2009:MBMS:schemaVersion">1</schemaVersion>
</associatedProcedureDescription>
)";

std::string service_uri(const std::string& uri)
{
    return "<serviceURI>" + uri + "</serviceURI>\n";
}

std::string nth_server(std::size_t n)
{
    return service_uri("http://repair" + std::to_string(n) + ".example.com/repair");
}

reader procedure_reader()
{
    // Repair servers of their own.
    reader r = listed_in_xml(procedure_head, procedure_tail, nth_server, "server",
                             {"<serviceURI>http://repair.example.com/", "</serviceURI>\n"});
    r.hostile.insert(
        r.hostile.end(),
        {
            // A report type that only the older schema takes, after everything else: the document is read twice.
            {"older_schema_at_the_end",
             [](std::size_t bytes) {
                 std::string tail = procedure_tail;
                 tail.replace(tail.find("RAck"), 4, "Other");
                 tail.erase(tail.find("<schemaVersion"),
                            tail.find("</associatedProcedureDescription>") - tail.find("<schemaVersion"));
                 return repeated_between(procedure_head, tail, bytes, nth_server);
             }},
            // Elements of another namespace, which the reader passes over.
            {"foreign_elements",
             [](std::size_t bytes) {
                 std::string head = procedure_head;
                 head.replace(head.find("associatedProcedure\">"), 21,
                              "associatedProcedure\" xmlns:x=\"urn:example:x\">");
                 return repeated_between(head + service_uri("http://repair.example.com/") + "</postFileRepair>\n",
                                         "</associatedProcedureDescription>\n", bytes, [](std::size_t n) {
                                             return "<x:other" + std::to_string(n % 13) + " a='1'/>\n";
                                         });
             }},
        });
    r.read = [](const std::string& input) {
        parse_taken<sd_parser_adpXml>(input, "application/mbms-associated-procedure-description+xml");
    };
    return r;
}

// The metadata envelope

const std::string envelope_head = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadataEnvelope xmlns="urn:3gpp:metadata:2005:MBMS:envelope">
)";
const std::string envelope_tail = "</metadataEnvelope>\n";

std::string item(const std::string& uri, const std::string& more = {})
{
    return "<item metadataURI=\"" + uri +
           "\" version=\"1\" contentType=\"application/mbms-user-service-description+xml\"" + more + "/>\n";
}

std::string nth_fragment(std::size_t n)
{
    return item("http://example.com/s" + std::to_string(n) + "/usd.xml");
}

reader envelope_reader()
{
    // The fragments of services of their own.
    reader r = listed_in_xml(envelope_head, envelope_tail, nth_fragment, "fragment",
                             {"<item metadataURI=\"http://example.com/", "\" version=\"1\" contentType=\"x\"/>\n"});
    r.hostile.insert(r.hostile.end(),
                     {
                         {"many_attributes_an_item",
                          [](std::size_t bytes) {
                              std::string more;
                              for (std::size_t n = 0; n < 200; ++n)
                                  more += " attribute" + std::to_string(1000 + n) +
                                          "=\"value\""; // within the bound of them
                              return repeated_between(envelope_head, envelope_tail, bytes, [more](std::size_t n) {
                                  return item("http://example.com/s" + std::to_string(n) + "/usd.xml", more);
                              });
                          }},
                     });
    r.read = [](const std::string& input) {
        parse_taken<sd_parser_metadataEnvelopeXml>(input, "application/mbms-envelope+xml");
    };
    return r;
}

} // namespace

OZU_COST_READER(sdp, sdp_reader);
OZU_COST_READER(envelope, envelope_reader);
OZU_COST_READER(procedure_description, procedure_reader);

} // namespace ozu::bench::cost

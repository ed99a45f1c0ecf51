#include "tools/broadcaster/announcement/announcement.h"

#include "tools/broadcaster/announcement/markup.h"

namespace ozu::broadcaster {
namespace {

using namespace markup;
using csw::base::concat;

constexpr char envelope_type[] = "application/mbms-envelope+xml";
constexpr char boundary[] = "announcement-part-boundary";

constexpr std::uint64_t start_of_2020 = 1577836800;
constexpr std::uint64_t start_of_2036 = 2082758400;
constexpr std::uint16_t base_port = 5000;

std::string live_mpd(const service& streamed)
{
    const std::string segments = element(
        "SegmentTemplate",
        R"( timescale="1" duration="1" startNumber="1" initialization="init.mp4" media="segment-$Number$.m4s")");
    const std::string representation =
        element("Representation", R"( id="1" bandwidth="500000" codecs="avc1.42c01e")", segments);
    const std::string period = element("Period", R"( id="1" start="PT0S")",
                                       element("AdaptationSet", R"( mimeType="video/mp4")", representation));
    return declaration +
           element("MPD",
                   R"( xmlns="urn:mpeg:dash:schema:mpd:2011" profiles="urn:mpeg:dash:profile:isoff-live:2011")"
                   R"( type="dynamic" minBufferTime="PT2S" timeShiftBufferDepth="PT30S")" +
                       attribute("availabilityStartTime", date_time(start_of_2020)),
                   leaf("BaseURL", streamed.base_uri) + period);
}

std::vector<fragment> fragments_of_one(const service& announced)
{
    std::vector<fragment> fragments = {usd_fragment(announced), sdp_fragment(announced.sdp_uri(), announced.session)};
    if (announced.schedule)
        fragments.push_back(schedule_fragment(announced.schedule_uri(), *announced.schedule));
    if (announced.procedures)
        fragments.push_back(adpd_fragment(announced.adpd_uri(), *announced.procedures));
    if (!announced.mpd.empty())
        fragments.push_back(mpd_fragment(announced.mpd_uri(), announced.mpd));
    if (!announced.init_segment.empty())
        fragments.push_back(init_segment_fragment(announced.init_segment_uri(), announced.init_segment));
    return fragments;
}

fragment envelope(const std::vector<fragment>& fragments, bool embed)
{
    std::string items;
    for (const fragment& listed : fragments) {
        items += element("item",
                         attribute("metadataURI", listed.uri) + attribute("version", listed.version) +
                             attribute("validFrom", date_time(listed.valid_from)) +
                             attribute("validUntil", date_time(listed.valid_until)) +
                             attribute("contentType", listed.content_type),
                         embed ? leaf("metadataFragment", listed.body) : "");
    }
    return {envelope_type, "http://example.com/envelope.xml",
            declaration +
                element("metadataEnvelope", attribute("xmlns", "urn:3gpp:metadata:2005:MBMS:envelope"), items)};
}

/// A receiver turns the line end before a boundary into a line feed, so the body's own last one is left out.
std::string mime_part(const fragment& part)
{
    std::string text =
        concat("--", boundary, "\r\nContent-Type: ", part.content_type, "\r\nContent-Location: ", part.uri, "\r\n");
    if (!part.transfer_encoding.empty())
        text += concat("Content-Transfer-Encoding: ", part.transfer_encoding, "\r\n");
    std::string_view body = part.body;
    if (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);
    return concat(text, "\r\n", body, "\r\n");
}

} // namespace

service file_service(const std::string& name, std::uint16_t number)
{
    service made;
    made.id = "urn:example:" + name;
    made.base_uri = "http://example.com/" + name + '/';
    made.service_class = "urn:example:class:files";
    made.name = name;
    made.session.name = name;
    made.session.group = concat("239.1.", number / 256, '.', number % 256);
    made.session.port = static_cast<std::uint16_t>(base_port + number);
    made.session.tsi = number;
    made.session.tmgis = {number};
    made.schedule = schedule_description{{{start_of_2020, start_of_2036}}, {}, {}};
    return made;
}

service dash_service(const std::string& name, std::uint16_t number)
{
    service made = file_service(name, number);
    made.service_class = "urn:example:class:streaming";
    made.mpd = live_mpd(made);
    made.init_segment = "initialisation segment of " + name;
    return made;
}

std::vector<fragment> fragments_of(const std::vector<service>& services)
{
    std::vector<fragment> fragments;
    for (const service& announced : services) {
        for (fragment& made : fragments_of_one(announced)) {
            made.version = announced.version;
            made.valid_from = announced.valid_from;
            made.valid_until = announced.valid_until;
            fragments.push_back(std::move(made));
        }
    }
    return fragments;
}

fragment envelope_of(const std::vector<fragment>& fragments)
{
    return envelope(fragments, false);
}

fragment inband_envelope_of(const std::vector<fragment>& fragments)
{
    return envelope(fragments, true);
}

std::string multipart(const std::vector<fragment>& fragments)
{
    std::vector<fragment> parts = {envelope_of(fragments)};
    parts.insert(parts.end(), fragments.begin(), fragments.end());
    return multipart_of_parts(parts);
}

std::string multipart_of_parts(const std::vector<fragment>& parts)
{
    std::string text = concat("MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"", boundary,
                              "\"; type=\"", envelope_type, "\"\r\nContent-Description: Service announcement\r\n\r\n");
    for (const fragment& part : parts)
        text += mime_part(part);
    return concat(text, "--", boundary, "--\r\n");
}

} // namespace ozu::broadcaster

// What the DASH gateway's MPD reader costs, by the shape of the MPD.

#include "bench/cost/cost.h"
#include "foundation/xml_binding/bounds.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace ozu::bench::cost {
namespace {

const char* const head = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                         "availabilityStartTime=\"2023-11-14T21:00:00Z\" minimumUpdatePeriod=\"PT5S\" "
                         "timeShiftBufferDepth=\"PT1M\">\n";

const char* const tail = "</MPD>\n";

/// Appends `chunk` when the document, closed with `room` bytes more, still fits `bytes`.
bool fits(std::string& mpd, const std::string& chunk, std::size_t bytes, std::size_t room = 8)
{
    if (mpd.size() + chunk.size() + room > bytes)
        return false;
    mpd += chunk;
    return true;
}

std::string base_urls(std::size_t count, const std::string& stem)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "<BaseURL>" + stem + std::to_string(i) + "/</BaseURL>";
    return text;
}

/// What a broadcaster sends: one MPD-level BaseURL, Periods of a video and an audio set of a few Representations each.
std::string plain(std::size_t bytes)
{
    std::string mpd = head;
    mpd += "<BaseURL>http://bc.example/live/</BaseURL>\n";
    for (std::size_t period = 0;; ++period) {
        const std::string p = std::to_string(period);
        std::string chunk = "<Period id=\"p" + p + "\" start=\"PT" + p + "S\" duration=\"PT1S\">\n";
        chunk += "<AdaptationSet mimeType=\"video/mp4\" segmentAlignment=\"true\">\n"
                 "<SegmentTemplate media=\"$RepresentationID$/seg-$Number$.m4s\" "
                 "initialization=\"$RepresentationID$/init.mp4\" timescale=\"1000\" duration=\"2000\"/>\n";
        for (int r = 0; r < 3; ++r)
            chunk += "<Representation id=\"v" + p + "_" + std::to_string(r) + "\" bandwidth=\"" +
                     std::to_string(1000000 * (r + 1)) + "\" width=\"1280\" height=\"720\" codecs=\"avc1.64001f\"/>\n";
        chunk += "</AdaptationSet>\n<AdaptationSet mimeType=\"audio/mp4\" lang=\"en\">\n"
                 "<SegmentTemplate media=\"$RepresentationID$/seg-$Number$.m4s\" "
                 "initialization=\"$RepresentationID$/init.mp4\" timescale=\"1000\" duration=\"2000\"/>\n"
                 "<Representation id=\"a" +
                 p + "\" bandwidth=\"128000\" codecs=\"mp4a.40.2\" audioSamplingRate=\"48000\"/>\n</AdaptationSet>\n";
        chunk += "</Period>\n";
        if (!fits(mpd, chunk, bytes))
            break;
    }
    return mpd + tail;
}

/// k BaseURLs at each of the four levels: every Representation resolves to k^4 segment URLs.
maker base_urls_a_level(std::size_t k)
{
    return [k](std::size_t bytes) {
        std::string mpd = head + base_urls(k, "http://bc.example/m");
        for (std::size_t period = 0;; ++period) {
            const std::string p = std::to_string(period);
            if (!fits(mpd,
                      "<Period id=\"p" + p + "\">" + base_urls(k, "p") + "<AdaptationSet>" + base_urls(k, "a") +
                          "<SegmentTemplate media=\"$RepresentationID$/seg-$Number$.m4s\" duration=\"2\"/>"
                          "<Representation id=\"v" +
                          p + "\" bandwidth=\"1000\">" + base_urls(k, "r") +
                          "</Representation></AdaptationSet></Period>\n",
                      bytes))
                break;
        }
        return mpd + tail;
    };
}

/// A few BaseURLs above one set of many small Representations: each of them is resolved once per combination.
std::string base_urls_over_many_representations(std::size_t bytes)
{
    std::string mpd = head + base_urls(4, "http://bc.example/m") + "<Period id=\"p\">" + base_urls(4, "p") +
                      "<AdaptationSet>" + base_urls(4, "a") +
                      "<SegmentTemplate media=\"$RepresentationID$/seg-$Number$.m4s\" duration=\"2\"/>\n";
    for (std::size_t r = 0; fits(mpd, "<Representation id=\"" + std::to_string(r) + "\"/>\n", bytes, 32); ++r) {
    }
    return mpd + "</AdaptationSet></Period>" + tail;
}

/// Many Representations of one segment URL: every segment that arrives fits all of them.
std::string one_url_for_every_representation(std::size_t bytes)
{
    std::string mpd = head + std::string("<BaseURL>http://bc.example/live/</BaseURL><Period id=\"p\"><AdaptationSet>"
                                         "<SegmentTemplate media=\"seg-$Number$.m4s\" duration=\"2\"/>\n");
    for (std::size_t r = 0; fits(mpd, "<Representation id=\"" + std::to_string(r) + "\"/>\n", bytes, 32); ++r) {
    }
    return mpd + "</AdaptationSet></Period>" + tail;
}

/// Many small Representations below `above`, inside one Period and AdaptationSet that `period` and `set` open.
std::string many_representations(std::size_t bytes, const std::string& above, const std::string& period,
                                 const std::string& set)
{
    std::string mpd = head + above + period + set;
    for (std::size_t r = 0; fits(mpd, "<Representation id=\"" + std::to_string(r) + "\"/>\n", bytes, 32); ++r) {
    }
    return mpd + "</AdaptationSet></Period>" + tail;
}

const char* const by_id = "<SegmentTemplate media=\"$RepresentationID$/seg-$Number$.m4s\" duration=\"2\"/>";

/// Two locations above Representations so small that their second walks pass the bound.
std::string two_base_urls_at_the_mpd(std::size_t bytes)
{
    return many_representations(bytes, base_urls(2, "http://bc.example/m"), "<Period id=\"p\">",
                                std::string("<AdaptationSet>") + by_id);
}

/// Two locations for a whole presentation of ordinary Representations: within the bound, each is walked twice.
std::string two_base_urls_over_ordinary_representations(std::size_t bytes)
{
    std::string mpd = head + base_urls(2, "http://bc.example/m") + "<Period id=\"p\"><AdaptationSet>" + by_id + "\n";
    for (std::size_t r = 0; fits(mpd,
                                 "<Representation id=\"v" + std::to_string(r) +
                                     "\" bandwidth=\"1000000\" width=\"1280\" height=\"720\"/>\n",
                                 bytes, 32);
         ++r) {
    }
    return mpd + "</AdaptationSet></Period>" + tail;
}

/// One long BaseURL, copied into the segment URL of every Representation below it.
std::string long_base_url(std::size_t bytes)
{
    return many_representations(bytes, "<BaseURL>http://bc.example/" + std::string(bytes / 4, 'x') + "/</BaseURL>",
                                "<Period id=\"p\">", std::string("<AdaptationSet>") + by_id);
}

/// One long Period id, copied into the record of every Representation of the Period.
std::string long_period_id(std::size_t bytes)
{
    return many_representations(bytes, "<BaseURL>http://bc.example/live/</BaseURL>",
                                "<Period id=\"" + std::string(bytes / 4, 'p') + "\">",
                                std::string("<AdaptationSet>") + by_id);
}

/// A long SegmentTimeline above many broadcast Representations, each of which is given a copy of its template.
std::string long_timeline(std::size_t bytes)
{
    std::string timeline = "<SegmentTemplate media=\"$RepresentationID$/$Number$.m4s\" "
                           "initialization=\"$RepresentationID$/init.mp4\"><SegmentTimeline>";
    for (std::size_t i = 0; timeline.size() < bytes / 2; ++i)
        timeline += "<S t=\"" + std::to_string(2 * i) + "\" d=\"2\"/>";
    timeline += "</SegmentTimeline></SegmentTemplate>";
    return many_representations(bytes, "<BaseURL>http://bc.example/live/</BaseURL>", "<Period id=\"p\">",
                                "<AdaptationSet>" + timeline);
}

/// Reads the MPD as a Release-12 service starts: parsed against a broadcast and a unicast pattern, rewritten to the
/// local server and saved; then drift monitoring looks up the segments that arrive.
void read(const std::string& input)
{
    const std::string path = "/tmp/ozu_cost_mpd_" + std::to_string(getpid()) + ".mpd";
    std::ofstream(path, std::ios::binary) << input;
    {
        mpd_handler handler;
        handler.parse_mpd(path, "http://bc.example/live/", {{"http://bc.example/"}, {"http://uc.example/"}},
                          "127.0.0.1:8080/service_7/");
        std::uint32_t state = 0;
        handler.update_mpd_uris("8080", "7", state, 0, "127.0.0.1");
        handler.write_mpd_to_file(path);
        for (int segment = 0; segment < 256; ++segment) {
            const auto found =
                handler.findSegmentNumber("http://bc.example/live/v0_0/seg-" + std::to_string(1000 + segment) + ".m4s");
            (void)found;
            (void)handler.findSegmentNumber("http://bc.example/live/seg-" + std::to_string(segment) + ".m4s");
        }
    }
    std::remove(path.c_str());
}

reader mpd_reader()
{
    reader result;
    result.bound = xml::bounds::size;
    result.plain = plain;
    result.hostile = {{"base_urls_32_a_level", base_urls_a_level(32)},
                      {"base_urls_4_a_level", base_urls_a_level(4)},
                      {"base_urls_2_a_level", base_urls_a_level(2)},
                      {"base_urls_over_many_representations", base_urls_over_many_representations},
                      {"two_base_urls_at_the_mpd", two_base_urls_at_the_mpd},
                      {"two_base_urls_over_ordinary_representations", two_base_urls_over_ordinary_representations},
                      {"long_base_url", long_base_url},
                      {"long_period_id", long_period_id},
                      {"long_timeline", long_timeline},
                      {"one_url_for_every_representation", one_url_for_every_representation}};
    result.read = read;
    return result;
}

} // namespace

OZU_COST_READER(mpd, mpd_reader);

} // namespace ozu::bench::cost

/*
 * Rewrites the parsed MPD in place so that its http URLs lead to the local server, and passes on
 * where a UTC timing source may go. `update_mpd_uris` walks the root's children once, changing
 * top-level BaseURLs itself and handing the SegmentTemplates below to
 * `update_segment_template_uris`. It stores the server host before the walk, since
 * `build_local_url` reads it for each URL. `update_init_uri` works apart from that walk and takes
 * its prefix and base from the caller.
 */
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"

namespace ozu {
namespace {

/// The MPD children after which the UTC timing source may stand.
bool is_anchor(const xmlNode* node)
{
    // BaseURL and Period have branches of their own in `update_mpd_uris`, so there this list
    // decides for the other children.
    for (const char* name : {"BaseURL", "ProgramInformation", "Location", "Metrics", "EssentialProperty",
                             "SupplementalProperty", "UTCTiming"})
        if (mpd::named(node, name))
            return true;
    return false;
}

} // namespace

bool mpd_handler::update_mpd_uris(const std::string& port, const std::string& service, std::uint32_t& utc_timing_state,
                                  std::uint32_t skip_rewrite, const std::string& server_host)
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL in update_mpd_uris()");
        return false;
    }
    xmlNode* const root = xmlDocGetRootElement(_mpd_doc);
    if (!root) {
        OZU_ERROR(_logger, "mpdRoot is NULL in update_mpd_uris()");
        return false;
    }
    _local_uri_prefix = server_host;
    // Ends as the last suitable child in document order, and stays null if there is none.
    xmlNode* anchor = nullptr;
    bool utc_timing_present = false;
    for (xmlNode* child = root->children; child; child = child->next) {
        if (mpd::named(child, "BaseURL")) {
            if (!skip_rewrite) {
                std::string text;
                // libxml2 returns an allocated copy that has to be released with xmlFree, or null,
                // which leaves `text` empty.
                if (xmlChar* const content = xmlNodeGetContent(child)) {
                    text = reinterpret_cast<const char*>(content);
                    xmlFree(content);
                }
                xml_types::trimWhitespace(text);
                // A relative BaseURL stays as it is: the segment URLs below it resolve under the local MPD URL.
                std::string rewritten = text;
                // An http URL moves under the local service path, while an https one is emptied,
                // so that its host no longer stands in the MPD.
                if (mpd::is_http_url(text))
                    build_local_url(port, service, text.substr(7), rewritten);
                else if (text.compare(0, 8, "https://") == 0)
                    rewritten.clear();
                // The old content is cleared first because the next call appends. That call takes
                // raw text, whereas xmlNodeSetContent expects escaped text and would misread the
                // '&' of a URL such as "a?x=1&y=2".
                xmlNodeSetContent(child, nullptr);
                xmlNodeAddContent(child, BAD_CAST rewritten.c_str());
                OZU_DEBUG(_logger, "base url changed to", rewritten);
            }
            anchor = child;
        } else if (mpd::named(child, "Period")) {
            // Passes over the whole Period, also as an anchor.
            if (skip_rewrite)
                continue;
            // A template may stand in the Period, the AdaptationSet or the Representation, and
            // each may carry URLs of its own, so the three levels are visited.
            for (xmlNode* in_period = child->children; in_period; in_period = in_period->next) {
                if (mpd::named(in_period, "SegmentTemplate"))
                    update_segment_template_uris(in_period, port, service);
                if (!mpd::named(in_period, "AdaptationSet"))
                    continue;
                for (xmlNode* in_set = in_period->children; in_set; in_set = in_set->next) {
                    if (mpd::named(in_set, "SegmentTemplate"))
                        update_segment_template_uris(in_set, port, service);
                    if (!mpd::named(in_set, "Representation"))
                        continue;
                    for (xmlNode* in_representation = in_set->children; in_representation;
                         in_representation = in_representation->next)
                        if (mpd::named(in_representation, "SegmentTemplate"))
                            update_segment_template_uris(in_representation, port, service);
                }
            }
            anchor = child;
        } else if (is_anchor(child)) {
            anchor = child;
            utc_timing_present = utc_timing_present || mpd::named(child, "UTCTiming");
        }
    }
    // Only after the walk are the last anchor and the presence of a UTCTiming known.
    add_utc_timing(root, anchor, utc_timing_present, port, service, utc_timing_state);
    return true;
}

// An attribute that is absent or not an http URL is left alone, and the result is still true. Tags
// such as $Number$ survive, since only the start of the value changes.
bool mpd_handler::update_segment_template_uris(xmlNode* segment_template, const std::string& port,
                                               const std::string& service)
{
    if (!segment_template) {
        OZU_ERROR(_logger, "segTemplNode is NULL");
        return false;
    }
    for (const char* name : {"initialization", "media"}) {
        std::string value;
        if (!get_attribute(segment_template, name, value) || !mpd::is_http_url(value))
            continue;
        std::string local;
        build_local_url(port, service, value.substr(7), local);
        // The value was not trimmed before, so blanks at its end would otherwise be carried into
        // the new URL.
        xml_types::trimWhitespace(local);
        set_attribute(segment_template, name, local);
        OZU_DEBUG(_logger, "created uri from path ", value.substr(7), " ", local);
    }
    return true;
}

// Each call rewrites the attribute from its present value, so a second call on the same template
// would change the result of the first.
bool mpd_handler::update_init_uri(xmlNode* segment_template, const std::string& local_uri_prefix,
                                  const std::string& local_base_url)
{
    if (!segment_template) {
        OZU_ERROR(_logger, "segTemplNode is NULL");
        return false;
    }
    std::string value;
    if (!get_attribute(segment_template, "initialization", value))
        return false;
    std::string rewritten;
    if (mpd::is_http_url(value)) {
        rewritten = local_uri_prefix + value.substr(7);
        OZU_DEBUG(_logger, "created Init uri from path  ", value.substr(7), " ", rewritten);
    } else {
        // Joined without a separator: "init.mp4" needs a base that ends in '/'.
        rewritten = local_base_url + value;
        OZU_DEBUG(_logger, "created Init uri from baseurl  ", local_base_url, " ", rewritten);
    }
    xml_types::trimWhitespace(rewritten);
    set_attribute(segment_template, "initialization", rewritten);
    return true;
}

} // namespace ozu

/*
 * Turns the parsed MPD into lists of segment URLs, origins and broadcast or unicast matches, and
 * bounds that work beforehand. The walk goes from the root through Period and AdaptationSet to
 * Representation, carrying one walk_state for each combination of the BaseURLs met so far.
 * Template values seen on the way down are kept in _period_level, _adaptation_level and
 * _representation_level, so a level must be read before its children. base_url_combinations_fit
 * prices the same walk without making any record and is meant to run before
 * createRepresentationUrlList. A change to how BaseURLs or templates are inherited must reach
 * both.
 */
#include "foundation/common/utils/uri_utils.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "services/bc_dash_gateway/mpd/mpd_ranges.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace ozu {

namespace {

/// What the walk of one element costs: its walks, and the bytes of the base URLs that they resolve.
struct walk_cost
{
    // The cost of the root is worked out from this default: one walk with no base URL bytes behind
    // it.
    std::uint64_t walks = 1;
    // A total over all the walks, not the figure for one: two walks that resolve 50 bytes each
    // give 100.
    std::uint64_t bytes = 0;
};

/// a + b and a * b, held at `cap` past it.
std::uint64_t held_sum(std::uint64_t a, std::uint64_t b, std::uint64_t cap)
{
    // The cap bounds the result, not the addition itself, so a and b must be small enough for
    // their sum not to wrap.
    return std::min(cap, a + b);
}
std::uint64_t held_product(std::uint64_t a, std::uint64_t b, std::uint64_t cap)
{
    // The division tests for overflow before anything is multiplied. With a cap of 10 and a = 3,
    // cap / a is 3: b = 4 gives the cap, while b = 3 gives 9. Testing a against zero first keeps
    // the division valid.
    return a != 0 && b > cap / a ? cap : std::min(cap, a * b);
}

std::uint64_t attribute_length(xmlNode* element, const char* name)
{
    // A null element counts as one without the attribute. An empty attribute gives 0 as well;
    // where the difference matters, template_length tells the two apart.
    const xmlAttr* const attribute = element ? xmlHasProp(element, BAD_CAST name) : nullptr;
    if (!attribute)
        return 0;
    std::uint64_t length = 0;
    // libxml2 can hold one attribute value as several child nodes, so their lengths are added up.
    // No string is built for it.
    for (const xmlNode* text = attribute->children; text; text = text->next)
        length += text->content ? xmlStrlen(text->content) : 0;
    return length;
}

/// The costs of an element walked as its parent's costs say: once for every walk of its parent and BaseURL of its
/// own, each resolving the parent's base URL and one of its own.
walk_cost cost_below(xmlNode* element, const walk_cost& parent, std::uint64_t cap)
{
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    // Once the count reaches the cap, the walks worked out below are at the cap too, so counting
    // more children would not raise them.
    for (xmlNode* child = element->children; child && count < cap; child = child->next) {
        if (!mpd::named(child, "BaseURL"))
            continue;
        ++count;
        for (const xmlNode* text = child->children; text; text = text->next)
            if (text->type == XML_TEXT_NODE && text->content)
                bytes = held_sum(bytes, static_cast<std::uint64_t>(xmlStrlen(text->content)), cap);
    }
    // Without a BaseURL of its own an element is still walked once for each walk of its parent,
    // just as passes() puts in an empty entry.
    count = std::max<std::uint64_t>(count, 1);
    walk_cost cost;
    cost.walks = held_product(parent.walks, count, cap);
    // parent.bytes already covers every walk of the parent, so it is repeated per BaseURL, and the
    // element's own bytes per parent walk. A parent with 2 walks and 100 bytes, over an element
    // with 3 BaseURLs of 30 bytes together, gives 6 walks and 3 * 100 + 2 * 30 = 360 bytes.
    cost.bytes = held_sum(held_product(count, parent.bytes, cap), held_product(parent.walks, bytes, cap), cap);
    return cost;
}

/// The length of an attribute of the element's first SegmentTemplate, if it has one with it.
std::optional<std::uint64_t> template_length(xmlNode* element, const char* name)
{
    // No value means that an outer level's attribute applies. An attribute that is present but
    // empty returns 0 and hides the outer one.
    xmlNode* const segment_template = mpd::first_child(element, "SegmentTemplate");
    if (!segment_template || !xmlHasProp(segment_template, BAD_CAST name))
        return std::nullopt;
    return attribute_length(segment_template, name);
}

/// What the walk of an MPD would cost: its walks beyond one an element, and the bytes of the records it would make.
/// Counting stops once either passes its cap.
struct document_cost
{
    std::uint64_t extra_walks = 0;
    std::uint64_t record_bytes = 0;
};

// Once a limit is passed the loops stop early, so the totals may be compared with the limits but
// not read as the full cost.
document_cost cost_of(xmlNode* root, std::uint64_t walk_cap, std::uint64_t byte_cap)
{
    document_cost total;
    const auto past = [&] { return total.extra_walks > walk_cap || total.record_bytes > byte_cap; };
    // One more than the larger limit, so that a total held here still compares as past either.
    // Limits of 10 and 1000 give 1001; a total held at 1000 could not exceed the second limit.
    const std::uint64_t cap = std::max(walk_cap, byte_cap) + 1;
    const auto add = [&](const walk_cost& cost) {
        // Walks are at least 1, so the subtraction cannot wrap. An element walked 6 times adds 5.
        total.extra_walks = held_sum(total.extra_walks, cost.walks - 1, cap);
    };
    const walk_cost mpd_cost = cost_below(root, {}, cap);
    add(mpd_cost);
    for (xmlNode* period = root->children; period && !past(); period = period->next) {
        if (!mpd::named(period, "Period"))
            continue;
        const walk_cost period_cost = cost_below(period, mpd_cost, cap);
        add(period_cost);
        // Looked up once for the Period and handed down, so that its template is not searched
        // again for each Representation. The same is done for each AdaptationSet.
        const std::optional<std::uint64_t> period_media = template_length(period, "media");
        const std::optional<std::uint64_t> period_init = template_length(period, "initialization");
        const std::optional<std::uint64_t> period_index = template_length(period, "index");
        const std::optional<std::uint64_t> period_switching = template_length(period, "bitstreamSwitching");
        const std::uint64_t period_id = attribute_length(period, "id");
        for (xmlNode* set = period->children; set && !past(); set = set->next) {
            if (!mpd::named(set, "AdaptationSet"))
                continue;
            const walk_cost set_cost = cost_below(set, period_cost, cap);
            add(set_cost);
            const std::optional<std::uint64_t> set_media = template_length(set, "media");
            const std::optional<std::uint64_t> set_init = template_length(set, "initialization");
            const std::optional<std::uint64_t> set_index = template_length(set, "index");
            const std::optional<std::uint64_t> set_switching = template_length(set, "bitstreamSwitching");
            for (xmlNode* representation = set->children; representation && !past();
                 representation = representation->next) {
                if (!mpd::named(representation, "Representation"))
                    continue;
                const walk_cost cost = cost_below(representation, set_cost, cap);
                add(cost);
                // Each record holds its base URL and media URL, and the ids of its Representation and Period; its
                // initialization URL is resolved beside it, and its index and bitstream-switching templates are
                // learnt as patterns of their own.
                const auto nearest = [&](const char* name, const std::optional<std::uint64_t>& in_set,
                                         const std::optional<std::uint64_t>& in_period) {
                    // The innermost level that has the attribute wins, in the order that
                    // parse_representation follows. With 60 in the Period, 40 in the set and none
                    // in the Representation, the length is 40.
                    return template_length(representation, name).value_or(in_set.value_or(in_period.value_or(0)));
                };
                const std::uint64_t own = nearest("media", set_media, period_media) +
                                          nearest("initialization", set_init, period_init) +
                                          nearest("index", set_index, period_index) +
                                          nearest("bitstreamSwitching", set_switching, period_switching) +
                                          attribute_length(representation, "id") + period_id;
                // Every walk makes a record with its own copy of these strings, while cost.bytes
                // is already a total. With 6 walks, 360 base URL bytes and own = 50, this adds 360
                // + 6 * 50 = 660.
                total.record_bytes =
                    held_sum(total.record_bytes, held_sum(cost.bytes, held_product(cost.walks, own, cap), cap), cap);
            }
        }
    }
    return total;
}

} // namespace

// Reads the tree and changes nothing in the handler. A total equal to its limit still fits.
bool mpd_handler::base_url_combinations_fit(xmlNode* root, std::size_t bytes) const
{
    // The elements first; then the walks, against the allowance they give.
    std::uint64_t elements = 1;
    for (xmlNode* period = root->children; period; period = period->next) {
        if (!mpd::named(period, "Period"))
            continue;
        ++elements;
        for (xmlNode* set = period->children; set; set = set->next) {
            if (!mpd::named(set, "AdaptationSet"))
                continue;
            ++elements;
            for (xmlNode* representation = set->children; representation; representation = representation->next)
                elements += mpd::named(representation, "Representation") ? 1 : 0;
        }
    }
    // The allowance grows with `bytes`: a fixed number plus one for each full
    // bytes_per_extra_base_url_combination, as the integer division drops the rest. The element
    // count above serves the error message only.
    const std::uint64_t allowed =
        mpd::most_extra_base_url_combinations + bytes / mpd::bytes_per_extra_base_url_combination;
    const std::uint64_t record_bytes = mpd::record_bytes_allowed(bytes);
    const document_cost cost = cost_of(root, allowed, record_bytes);
    // Both tests are needed: cost_of stops at whichever limit is passed first, so one total may
    // look small only because the other ended the count.
    if (cost.extra_walks > allowed) {
        OZU_ERROR(_logger, "MPD refused: its BaseURLs would have its ", elements, " elements walked more than ",
                  allowed, " times beyond once each");
        return false;
    }
    if (cost.record_bytes > record_bytes) {
        OZU_ERROR(_logger, "MPD refused: the segment URLs and ids of its Representations would come to more than ",
                  record_bytes, " bytes");
        return false;
    }
    return true;
}

// Gives one state for each pair of parent state and BaseURL, grouped by parent: 2 parents and 3
// BaseURLs make 6. The result is empty only if `parents` is.
std::vector<mpd_handler::walk_state> mpd_handler::passes(xmlNode* element, const std::vector<walk_state>& parents) const
{
    std::vector<baseUrl> urls;
    get_base_urls(element, urls);
    // One default entry keeps the loop below running once per parent, so an element without a
    // BaseURL passes its parents' states on.
    if (urls.empty())
        urls.emplace_back();
    std::vector<walk_state> result;
    result.reserve(parents.size() * urls.size());
    for (const walk_state& parent : parents)
        for (const baseUrl& url : urls) {
            // The copy carries down the parent's start number, segment duration and offset; what
            // follows changes only what this BaseURL states.
            walk_state pass = parent;
            // Two bases are kept side by side: base_url, joined as text, goes into the records and
            // pattern matches, while listing_base, resolved as a URI reference, goes to
            // list_representation_urls.
            append_url(url.url, pass.base_url);
            if (!url.url.empty())
                pass.listing_base = ozu_utils::resolve_uri_reference(pass.listing_base, url.url);
            // An inner offset replaces the inherited one and is not added to it: 2 from above and
            // 1 here leave 1.
            if (url.has_availability_time_offset)
                pass.availability_time_offset = url.availability_time_offset;
            result.push_back(std::move(pass));
        }
    return result;
}

void mpd_handler::add_origin(const std::string& url)
{
    // A URL for which no origin is found adds nothing, so the set never holds an empty entry from
    // here.
    if (const std::string origin = dash_origin_of(url); !origin.empty())
        _origins.insert(origin);
}

bool mpd_handler::createRepresentationUrlList(const std::string& mpd_url_path)
{
    OZU_DEBUG(_logger, "createRepresentationUrlList called with mpdUrlPath = ", mpd_url_path);
    xmlNode* const root = _mpd_doc ? xmlDocGetRootElement(_mpd_doc) : nullptr;
    if (!root) {
        OZU_ERROR(_logger, "mpdRoot is NULL in createRepresentationUrlList()");
        return false;
    }
    // What describes the listing starts afresh at each call. _url_info_list, _bandwidth_list and
    // the matched lists are not cleared here: the walk appends to them.
    _origins.clear();
    _initialization_urls.clear();
    _listed_patterns.clear();
    _listed_urls.clear();
    _listed_companions.clear();
    _listed_bytes = 0;
    _listing_complete = true;
    _listing_holders = {};
    // The host of the MPD itself counts as an origin, whether or not a segment lies there.
    add_origin(mpd_url_path);
    walk_state start;
    start.base_url = start.listing_base = mpd_url_path;
    // Each element is walked once, with every combination of the BaseURLs above it: the bound on them was checked
    // before the document was taken.
    const std::vector<walk_state> passed = passes(root, {start});
    for (xmlNode* period = root->children; period; period = period->next) {
        if (!mpd::named(period, "Period"))
            continue;
        std::uint64_t sum = 0;
        // The parse methods report failure only for a null element, which these loops do not pass.
        // A Representation without a bandwidth or a media template is no failure and still gets
        // its records.
        if (!parse_period(period, passed, sum)) {
            OZU_ERROR(_logger, "DSYNC :: could not parse period");
            return false;
        }
        // Periods follow one another in time, so the highest sum counts and not their total:
        // 5128000 and 3000000 leave 5128000. A larger value already held is kept.
        _max_audio_video_bitrate = std::max(_max_audio_video_bitrate, sum);
    }
    // Every unicast pattern is offered wherever a Representation was walked, whether or not it fits.
    if (!_url_info_list.empty())
        for (auto group = std::next(_base_url_patterns.begin(), _base_url_patterns.empty() ? 0 : 1);
             group != _base_url_patterns.end(); ++group)
            _uc_base_url_availability_list.insert(group->begin(), group->end());
    return true;
}

// `passed` must come from passes() for this same element, and the caller must have reset `level`
// so that nothing of a sibling is left in it.
void mpd_handler::read_level_template(xmlNode* element, mpd_level_info& level, int depth,
                                      std::vector<walk_state>& passed)
{
    level.media_present = false;
    level.element = element;
    // The first sourceURL found is kept, so SegmentBase goes before SegmentList. An initialization
    // in the SegmentTemplate, read last, replaces either.
    for (const char* const segments : {"SegmentBase", "SegmentList"}) {
        xmlNode* const holder = mpd::first_child(element, segments);
        xmlNode* const initialization = holder ? mpd::first_child(holder, "Initialization") : nullptr;
        if (!level.initialization_present && initialization)
            level.initialization_present = get_attribute(initialization, "sourceURL", level.initialization);
    }
    xmlNode* const segment_template = mpd::first_child(element, "SegmentTemplate");
    // Taking the front state below needs at least one entry.
    if (!segment_template || passed.empty())
        return;
    // The template's numbers are the same for every BaseURL combination.
    walk_state first = passed.front();
    // The copy starts with the inherited numbers, so whatever the template does not state is
    // written back unchanged. This relies on all states of one element sharing the same start
    // number and duration.
    parse_segment_template(segment_template, level, depth, first);
    for (walk_state& pass : passed) {
        pass.start_number = first.start_number;
        pass.segment_duration = first.segment_duration;
    }
    std::string initialization;
    if (get_attribute(segment_template, "initialization", initialization)) {
        level.initialization = std::move(initialization);
        // The flag tells parse_representation to fill in the identifiers; a sourceURL is used as
        // it stands.
        level.initialization_present = level.initialization_is_template = true;
    }
}

// The states are taken by value because they are reset below, while the caller uses its own again
// for the next Period.
bool mpd_handler::parse_period(xmlNode* period, std::vector<walk_state> states, std::uint64_t& bitrate)
{
    // Cleared before anything is read, so that a template, timescale or id of the previous Period
    // is not inherited.
    _period_level = {};
    bitrate = 0;
    if (!period) {
        OZU_ERROR(_logger, "periodNodePtr is NULL");
        return false;
    }
    // Each Period starts its numbering afresh.
    for (walk_state& state : states) {
        // DASH takes a missing startNumber as 1. A duration of 0.0 stands until a template states
        // a usable one.
        state.start_number = 1;
        state.segment_duration = 0.0;
    }
    // The results go unchecked because these attributes are optional: a Period without them is
    // still walked.
    get_seconds(period, "duration", mpd::longest_period_offset, _period_level.duration);
    get_attribute(period, "id", _period_level.id);
    get_seconds(period, "start", mpd::longest_period_offset, _period_level.start);
    // The states must exist before the template is read, since its numbers are written into them
    // and reach the AdaptationSets that way.
    std::vector<walk_state> passed = passes(period, states);
    read_level_template(period, _period_level, 0, passed);
    for (xmlNode* set = period->children; set; set = set->next) {
        if (!mpd::named(set, "AdaptationSet"))
            continue;
        std::uint64_t largest = 0;
        if (!parse_adaptation_set(set, passed, largest)) {
            OZU_ERROR(_logger, "DSYNC :: could not parse Representation Set");
            return false;
        }
        // The sets play together, so their largest rates add up: 5000000 for video and 128000 for
        // audio give 5128000.
        bitrate += largest;
    }
    return true;
}

bool mpd_handler::parse_adaptation_set(xmlNode* set, const std::vector<walk_state>& states, std::uint64_t& bitrate)
{
    // Only this level is reset. _period_level must already describe the enclosing Period, as the
    // templates below fall back on it.
    _adaptation_level = {};
    bitrate = 0;
    if (!set) {
        OZU_ERROR(_logger, "AdptSetNodePtr is NULL");
        return false;
    }
    std::vector<walk_state> passed = passes(set, states);
    read_level_template(set, _adaptation_level, 1, passed);
    for (xmlNode* representation = set->children; representation; representation = representation->next) {
        if (!mpd::named(representation, "Representation"))
            continue;
        std::int64_t bandwidth = 0;
        if (!parse_representation(representation, passed, bandwidth)) {
            OZU_ERROR(_logger, "DSYNC :: could not parse Representation Set");
            return false;
        }
        OZU_DEBUG(_logger, "tempAudioVideoBw = ", bandwidth);
        // One Representation of a set plays at a time, so the highest rate stands for the set:
        // 1000000, 3000000 and 5000000 give 5000000. The value was widened from 32 unsigned bits
        // or is 0, so the cast cannot wrap.
        bitrate = std::max(bitrate, static_cast<std::uint64_t>(bandwidth));
    }
    return true;
}

bool mpd_handler::parse_representation(xmlNode* representation, const std::vector<walk_state>& states,
                                       std::int64_t& bandwidth)
{
    _representation_level = {};
    bandwidth = 0;
    if (!representation) {
        OZU_ERROR(_logger, "repNodePtr is NULL");
        return false;
    }
    get_attribute(representation, "id", _representation_level.id);
    std::uint64_t rate = 0;
    // Without a usable bandwidth the rate stays 0 and _bandwidth_list gets no entry, so that list
    // cannot be indexed by Representation.
    if (get_count(representation, "bandwidth", 0, mpd::largest_count, rate)) {
        _representation_level.bandwidth = static_cast<std::uint32_t>(rate);
        _bandwidth_list.push_back(_representation_level.bandwidth);
        bandwidth = _representation_level.bandwidth;
    }
    std::vector<walk_state> passed = passes(representation, states);
    read_level_template(representation, _representation_level, 2, passed);
    // The nearest level with a media attribute supplies both the media URL and the template handed
    // to match_patterns. The start number and duration come from the pass instead, which has
    // gathered them over all levels.
    const mpd_level_info* const media = _representation_level.media_present ? &_representation_level
                                        : _adaptation_level.media_present   ? &_adaptation_level
                                        : _period_level.media_present       ? &_period_level
                                                                            : nullptr;
    // With no media at any level this stays empty, and each segment URL below is then the base URL
    // alone.
    const std::string media_url =
        media ? construct_url_mediatemplate(media->media, _representation_level.bandwidth, _representation_level.id)
              : std::string();
    // The initialization segment may lie on a host of its own: that of the nearest level whose template names one.
    const mpd_level_info* const initialization = _representation_level.initialization_present ? &_representation_level
                                                 : _adaptation_level.initialization_present   ? &_adaptation_level
                                                 : _period_level.initialization_present       ? &_period_level
                                                                                              : nullptr;
    const std::string init_path = !initialization ? std::string()
                                  : !initialization->initialization_is_template
                                      ? initialization->initialization
                                      : fill_identifiers(initialization->initialization,
                                                         _representation_level.bandwidth, _representation_level.id);
    // Each pass gives one record, so a Representation reached through 6 BaseURL combinations gets
    // 6.
    for (const walk_state& pass : passed) {
        std::string segment_url = pass.base_url;
        append_url(media_url, segment_url);
        OZU_DEBUG(_logger, "baseurl_mediaurl = ", segment_url);
        add_origin(segment_url);
        if (initialization) {
            // Named as a player resolves it, so that the look-up by URI finds the segment announced under it.
            std::string init_url = ozu_utils::resolve_uri_reference(pass.base_url, init_path);
            add_origin(init_url);
            _initialization_urls.insert(std::move(init_url));
        }
        list_representation_urls(pass.listing_base);

        url_info info;
        // A URL ending in "v1/$Number$.m4s" is split into a part ending in "v1/" and ".m4s". A
        // failed split is logged, and the record is added all the same.
        if (!split_media_url(segment_url, "$Number$", info.pre_segmenturi, info.post_segmenturi))
            OZU_ERROR(_logger,
                      " DSYNC :: ERROR cannot find $number$ in mediaurl in segement template. baseurl_mediaurl = ",
                      segment_url);
        xml_types::trimWhitespace(info.pre_segmenturi);
        xml_types::trimWhitespace(info.post_segmenturi);
        info.period_start = _period_level.start;
        info.period_duration = _period_level.duration;
        info.start_number = pass.start_number;
        info.representation_id = _representation_level.id;
        info.period_id = _period_level.id;
        info.segment_duration = pass.segment_duration;
        info.availability_time_offset = pass.availability_time_offset;
        // A SegmentTimeline at any of the levels marks the record, even if the media URL comes
        // from another level.
        info.timeline = _representation_level.timeline || _adaptation_level.timeline || _period_level.timeline;
        OZU_DEBUG(_logger, " DSYNC :: Period ID : ", info.period_id, "  representation ID : ", info.representation_id,
                  "  pre-segmentURI : ", info.pre_segmenturi, "  post-segmentURI : ", info.post_segmenturi,
                  "  segment start number : ", info.start_number, " segment duration : ", info.segment_duration,
                  "  AvailabilityTimeOffset : ", info.availability_time_offset);
        // Has to come before the move below, after which the strings of info can no longer be
        // relied on.
        match_patterns(representation, info, pass.base_url, media ? media->segment_template : nullptr);
        _url_info_list.push_back(std::move(info));
        OZU_DEBUG(_logger, " DSYNC :: _url_info_list size -  ", _url_info_list.size());
    }
    return true;
}

// Fills lists that are read by index: _matched_base_urls with _matched_representations, and
// _bc_local_base_urls with _bc_representations and _bc_segment_templates. Entries of one group
// must be pushed together.
void mpd_handler::match_patterns(xmlNode* representation, const url_info& info, const std::string& base_url,
                                 const std::shared_ptr<xmlNode>& segment_template)
{
    // However many patterns of a group fit, the Representation gets the one BaseURL of that group for this pass: the
    // text added depends on the pass, not on the pattern.
    bool broadcast = true;
    // The first group holds the broadcast patterns and the others the unicast ones. `matched`
    // starts anew for each group, so one pass can be recorded once in several groups.
    for (const auto& group : _base_url_patterns) {
        bool matched = false;
        for (const std::string& pattern : group) {
            // The pattern may lie anywhere in the text before the number, not just at its start.
            // An empty pattern is found in any text.
            if (info.pre_segmenturi.find(pattern) == std::string::npos)
                continue;
            OZU_TRACE(_logger, " pattern ", pattern, " matching with base url pattern ", info.pre_segmenturi);
            if (!broadcast) {
                if (!std::exchange(matched, true)) {
                    _matched_base_urls.push_back(base_url);
                    _matched_representations.push_back(representation);
                }
                continue;
            }
            std::string local_pattern;
            if (!change_base_url(pattern, local_pattern))
                OZU_DEBUG(_logger, "Failed adding bc url");
            // Placed ahead of the once-per-group test, so every fitting pattern is offered in its
            // local form: three that fit give three insertions but one matched entry.
            _bc_base_url_availability_list.insert(local_pattern);
            if (std::exchange(matched, true))
                continue;
            std::string local;
            if (!change_base_url(base_url, local))
                OZU_DEBUG(_logger, "Failed adding bc url");
            _matched_base_urls.push_back(local);
            _matched_representations.push_back(representation);
            _bc_local_base_urls.push_back(local);
            // Only a Representation's first match is given its copy: the walks of one Representation come together.
            const bool first = _bc_representations.empty() || _bc_representations.back() != representation;
            // Pushed only after `first` was worked out from the last entry; the other way round,
            // no Representation would ever count as first.
            _bc_representations.push_back(representation);
            _bc_segment_templates.push_back(first && segment_template ? copy_for_representation(segment_template.get())
                                                                      : nullptr);
        }
        // Cleared after the first group even if that group is empty, so its position alone makes
        // it the broadcast one.
        broadcast = false;
    }
}

namespace {

/// Whether a template's child stays out of its copies: the Representation inherits the SegmentTimeline of the level
/// that has it.
bool left_out_of_copies(const xmlNode* child)
{
    return mpd::named(child, "SegmentTimeline");
}

} // namespace

// Gives null if the copy is refused or fails, so entries of _bc_segment_templates may be null even
// for a first match.
std::shared_ptr<xmlNode> mpd_handler::copy_for_representation(xmlNode* segment_template)
{
    if (!may_copy(segment_template))
        return nullptr;
    // Mode 2 copies the node with its attributes and namespaces but no children, which leaves them
    // to be chosen below; mode 1 then copies each chosen child with all its descendants. The
    // deleter frees the node together with the children added to it.
    std::shared_ptr<xmlNode> copy(xmlCopyNode(segment_template, 2), [](xmlNode* node) { xmlFreeNode(node); });
    if (!copy)
        return nullptr;
    for (xmlNode* child = segment_template->children; child; child = child->next)
        if (!left_out_of_copies(child))
            xmlAddChild(copy.get(), xmlCopyNode(child, 1));
    return copy;
}

// A successful call charges the bytes to _copied_bytes, so it must be made once for each copy.
bool mpd_handler::may_copy(xmlNode* segment_template)
{
    // Counted no further than the copies may go, so that the count costs no more than a copy would; once one is
    // refused, so is every later one.
    if (_copies_refused)
        return false;
    // Taking the smaller value first makes the room 0, where a plain subtraction could wrap to a
    // huge number.
    const std::uint64_t room = _copy_room - std::min(_copy_room, _copied_bytes);
    std::uint64_t bytes = 0;
    // An explicit stack in place of recursion, so that deep nesting in the document does not use
    // up the call stack.
    std::vector<xmlNode*> pending{segment_template};
    while (!pending.empty() && bytes <= room) {
        xmlNode* const node = pending.back();
        pending.pop_back();
        bytes += mpd::bytes_a_copied_node + (node->content ? static_cast<std::uint64_t>(xmlStrlen(node->content)) : 0);
        for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
            bytes += mpd::bytes_a_copied_node;
            for (const xmlNode* text = attribute->children; text; text = text->next)
                bytes += text->content ? static_cast<std::uint64_t>(xmlStrlen(text->content)) : 0;
        }
        // Must skip just what copy_for_representation skips. The filter applies to direct children
        // of the template only; anything deeper is copied, and so counted.
        for (xmlNode* child = node->children; child; child = child->next)
            if (node != segment_template || !left_out_of_copies(child))
                pending.push_back(child);
    }
    // With a room of 1000 bytes and 400 copied, 600 are left: a template of 700 is refused, and a
    // later one of 100 is refused too although it would fit.
    if (bytes > room) {
        _copies_refused = true;
        OZU_ERROR(_logger,
                  "The SegmentTemplates copied into the MPD's broadcast Representations would come to more "
                  "than ",
                  _copy_room, " bytes: the rest are given none");
        return false;
    }
    _copied_bytes += bytes;
    return true;
}

// Writes the media URL, timeline flag and timescale to `level`, and the start number and duration
// to `state`. A missing or unusable duration still returns true.
bool mpd_handler::parse_segment_template(xmlNode* segment_template, mpd_level_info& level, int depth, walk_state& state)
{
    // A trace of the log: the host's standard output carries its messages to Java.
    OZU_TRACE(_logger, "### parsing SegmentTemplate ==>");
    if (!segment_template) {
        OZU_ERROR(_logger, "segTemplNodePtr is NULL");
        return false;
    }
    if (get_attribute(segment_template, "media", level.media)) {
        level.media_present = true;
        level.segment_template = mpd::copy_of(segment_template);
        OZU_DEBUG(_logger, "DSYNC :: media seg url at representation level ", level.media);
    }
    level.timeline = false;
    for (const xmlNode* child = segment_template->children; child && !level.timeline; child = child->next)
        level.timeline = mpd::named(child, "SegmentTimeline");
    std::uint64_t start_number = 0;
    // 0 is accepted as a start number. If the attribute is missing, the inherited number stays.
    if (get_count(segment_template, "startNumber", 0, mpd::largest_count, start_number)) {
        state.start_number = static_cast<std::uint32_t>(start_number);
        OZU_DEBUG(_logger, "DSYNC :: segment Start Number at representation level ", state.start_number);
    }
    // Every usable timescale is recorded, so that a child's duration in ticks is never taken for seconds.
    std::uint64_t timescale = 0;
    // The lowest value accepted is 1, which keeps the division below from dividing by zero.
    const bool own_timescale = get_count(segment_template, "timescale", 1, mpd::largest_count, timescale);
    if (own_timescale) {
        OZU_DEBUG(_logger, "DSYNC :: timescale present at level ", depth, " with value ", timescale);
        level.timescale_present = true;
        // Holds this level's own timescale only. An inherited one is not copied in, which is why
        // the look-up below tries the set and the Period in turn.
        level.timescale = static_cast<double>(timescale);
    }
    std::uint64_t duration = 0;
    if (!get_count(segment_template, "duration", 0, mpd::largest_count, duration))
        return true;
    // The template's own timescale comes first, then the set's for a Representation, then the
    // Period's, then one tick a second. A duration of 180180 at an own 90000 is 2.002 s; 4000 in a
    // Representation whose set states 1000 is 4 s.
    double ticks_per_second = own_timescale ? static_cast<double>(timescale) : 1.0;
    if (!own_timescale && depth == 2 && _adaptation_level.timescale_present) {
        ticks_per_second = static_cast<double>(static_cast<std::int64_t>(_adaptation_level.timescale));
        OZU_DEBUG(_logger, "DSYNC :: timescale updated from adaptation level ", ticks_per_second);
    } else if (!own_timescale && depth >= 1 && _period_level.timescale_present) {
        ticks_per_second = static_cast<double>(static_cast<std::int64_t>(_period_level.timescale));
        OZU_DEBUG(_logger, "DSYNC :: timescale updated from period level ", ticks_per_second);
    } else if (!own_timescale && depth >= 1) {
        OZU_DEBUG(_logger, "DSYNC :: timescale not present at any higher level ", 1);
    }
    const double seconds = static_cast<double>(duration) / ticks_per_second;
    // Leaving here without a write keeps the duration inherited from the level above.
    if (seconds > mpd::longest_segment) {
        OZU_ERROR(_logger, "The MPD's segment duration of ", duration, " ticks at ", ticks_per_second,
                  " a second lies past its bound of ", mpd::longest_segment, " s: it is taken as absent");
        return true;
    }
    state.segment_duration = seconds;
    return true;
}

// A URL that isGivenURIValid accepts replaces the base; other text is joined on with no separator,
// so "a/" and "b" give "a/b" but "a" and "b" give "ab". An empty URL leaves the base as it is.
void mpd_handler::append_url(const std::string& url, std::string& base)
{
    if (url.empty())
        return;
    if (ozu_utils::isGivenURIValid(url))
        base = url;
    else
        base += url;
}

} // namespace ozu

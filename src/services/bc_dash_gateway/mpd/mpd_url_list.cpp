#include "foundation/common/utils/uri_utils.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "services/bc_dash_gateway/mpd/mpd_ranges.h"

namespace ozu {

std::vector<mpd_handler::walk_state> mpd_handler::passes(xmlNode* element, const walk_state& state) const
{
    std::vector<baseUrl> urls;
    get_base_urls(element, urls);
    if (urls.empty())
        urls.emplace_back();
    std::vector<walk_state> result;
    for (const baseUrl& url : urls) {
        walk_state pass = state;
        append_url(url.url, pass.base_url);
        if (url.has_availability_time_offset)
            pass.availability_time_offset = url.availability_time_offset;
        result.push_back(std::move(pass));
    }
    return result;
}

void mpd_handler::add_origin(const std::string& url)
{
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
    _origins.clear();
    add_origin(mpd_url_path);
    walk_state start;
    start.base_url = mpd_url_path;
    for (const walk_state& pass : passes(root, start)) {
        for (xmlNode* period = root->children; period; period = period->next) {
            if (!mpd::named(period, "Period"))
                continue;
            std::uint64_t sum = 0;
            if (!parse_period(period, pass, sum)) {
                OZU_ERROR(_logger, "DSYNC :: could not parse period");
                return false;
            }
            _max_audio_video_bitrate = std::max(_max_audio_video_bitrate, sum);
        }
    }
    return true;
}

bool mpd_handler::parse_period(xmlNode* period, walk_state state, std::uint64_t& bitrate)
{
    _period_level = {};
    bitrate = 0;
    if (!period) {
        OZU_ERROR(_logger, "periodNodePtr is NULL");
        return false;
    }
    // Each Period starts its numbering afresh.
    state.start_number = 1;
    state.segment_duration = 0.0;
    get_seconds(period, "duration", mpd::longest_period_offset, _period_level.duration);
    get_attribute(period, "id", _period_level.id);
    get_seconds(period, "start", mpd::longest_period_offset, _period_level.start);
    for (walk_state pass : passes(period, state)) {
        _period_level.media_present = false;
        if (xmlNode* const segment_template = mpd::first_child(period, "SegmentTemplate"))
            parse_segment_template(segment_template, _period_level, 0, pass);
        for (xmlNode* set = period->children; set; set = set->next) {
            if (!mpd::named(set, "AdaptationSet"))
                continue;
            std::uint64_t largest = 0;
            if (!parse_adaptation_set(set, pass, largest)) {
                OZU_ERROR(_logger, "DSYNC :: could not parse Representation Set");
                return false;
            }
            bitrate += largest;
        }
    }
    return true;
}

bool mpd_handler::parse_adaptation_set(xmlNode* set, const walk_state& state, std::uint64_t& bitrate)
{
    _adaptation_level = {};
    bitrate = 0;
    if (!set) {
        OZU_ERROR(_logger, "AdptSetNodePtr is NULL");
        return false;
    }
    for (walk_state pass : passes(set, state)) {
        _adaptation_level.media_present = false;
        if (xmlNode* const segment_template = mpd::first_child(set, "SegmentTemplate"))
            parse_segment_template(segment_template, _adaptation_level, 1, pass);
        for (xmlNode* representation = set->children; representation; representation = representation->next) {
            if (!mpd::named(representation, "Representation"))
                continue;
            std::int64_t bandwidth = 0;
            if (!parse_representation(representation, pass, bandwidth)) {
                OZU_ERROR(_logger, "DSYNC :: could not parse Representation Set");
                return false;
            }
            OZU_DEBUG(_logger, "tempAudioVideoBw = ", bandwidth);
            bitrate = std::max(bitrate, static_cast<std::uint64_t>(bandwidth));
        }
    }
    return true;
}

bool mpd_handler::parse_representation(xmlNode* representation, const walk_state& state, std::int64_t& bandwidth)
{
    _representation_level = {};
    bandwidth = 0;
    if (!representation) {
        OZU_ERROR(_logger, "repNodePtr is NULL");
        return false;
    }
    get_attribute(representation, "id", _representation_level.id);
    std::uint64_t rate = 0;
    if (get_count(representation, "bandwidth", 0, mpd::largest_count, rate)) {
        _representation_level.bandwidth = static_cast<std::uint32_t>(rate);
        _bandwidth_list.push_back(_representation_level.bandwidth);
        bandwidth = _representation_level.bandwidth;
    }
    for (walk_state pass : passes(representation, state)) {
        _representation_level.media_present = false;
        if (xmlNode* const segment_template = mpd::first_child(representation, "SegmentTemplate"))
            parse_segment_template(segment_template, _representation_level, 2, pass);

        const mpd_level_info* const media = _representation_level.media_present ? &_representation_level
                                            : _adaptation_level.media_present   ? &_adaptation_level
                                            : _period_level.media_present       ? &_period_level
                                                                                : nullptr;
        std::string segment_url = pass.base_url;
        if (media)
            append_url(
                construct_url_mediatemplate(media->media, _representation_level.bandwidth, _representation_level.id),
                segment_url);
        OZU_DEBUG(_logger, "baseurl_mediaurl = ", segment_url);
        add_origin(segment_url);
        // The initialization segment may lie on a host of its own.
        for (xmlNode* level = representation; level; level = level->parent) {
            xmlNode* const level_template = mpd::first_child(level, "SegmentTemplate");
            std::string initialization;
            if (level_template && get_attribute(level_template, "initialization", initialization)) {
                std::string init_url = pass.base_url;
                append_url(initialization, init_url);
                add_origin(init_url);
                break;
            }
            if (mpd::named(level, "Period"))
                break;
        }

        url_info info;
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
        OZU_DEBUG(_logger, " DSYNC :: Period ID : ", info.period_id, "  representation ID : ", info.representation_id,
                  "  pre-segmentURI : ", info.pre_segmenturi, "  post-segmentURI : ", info.post_segmenturi,
                  "  segment start number : ", info.start_number, " segment duration : ", info.segment_duration,
                  "  AvailabilityTimeOffset : ", info.availability_time_offset);
        match_patterns(representation, info, pass.base_url, media ? media->segment_template : nullptr);
        _url_info_list.push_back(std::move(info));
        OZU_DEBUG(_logger, " DSYNC :: _url_info_list size -  ", _url_info_list.size());
    }
    return true;
}

void mpd_handler::match_patterns(xmlNode* representation, const url_info& info, const std::string& base_url,
                                 const std::shared_ptr<xmlNode>& segment_template)
{
    bool broadcast = true;
    for (const auto& group : _base_url_patterns) {
        for (const std::string& pattern : group) {
            const bool found = info.pre_segmenturi.find(pattern) != std::string::npos;
            if (!broadcast) {
                _uc_base_url_availability_list.insert(pattern);
                if (found) {
                    OZU_TRACE(_logger, " pattern ", pattern, " matching with base url pattern ", info.pre_segmenturi);
                    _matched_base_urls.push_back(base_url);
                    _matched_representations.push_back(representation);
                }
                continue;
            }
            if (!found)
                continue;
            OZU_TRACE(_logger, " pattern ", pattern, " matching with base url pattern ", info.pre_segmenturi);
            std::string local;
            if (!change_base_url(base_url, local))
                OZU_DEBUG(_logger, "Failed adding bc url");
            _matched_base_urls.push_back(local);
            _matched_representations.push_back(representation);
            _bc_local_base_urls.push_back(local);
            std::string local_pattern;
            if (!change_base_url(pattern, local_pattern))
                OZU_DEBUG(_logger, "Failed adding bc url");
            _bc_base_url_availability_list.insert(local_pattern);
            _bc_representations.push_back(representation);
            _bc_segment_templates.push_back(segment_template ? mpd::copy_of(segment_template.get()) : nullptr);
        }
        broadcast = false;
    }
}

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
    std::uint64_t start_number = 0;
    if (get_count(segment_template, "startNumber", 0, mpd::largest_count, start_number)) {
        state.start_number = static_cast<std::uint32_t>(start_number);
        OZU_DEBUG(_logger, "DSYNC :: segment Start Number at representation level ", state.start_number);
    }
    // Every usable timescale is recorded, so that a child's duration in ticks is never taken for seconds.
    std::uint64_t timescale = 0;
    const bool own_timescale = get_count(segment_template, "timescale", 1, mpd::largest_count, timescale);
    if (own_timescale) {
        OZU_DEBUG(_logger, "DSYNC :: timescale present at level ", depth, " with value ", timescale);
        level.timescale_present = true;
        level.timescale = static_cast<double>(timescale);
    }
    std::uint64_t duration = 0;
    if (!get_count(segment_template, "duration", 0, mpd::largest_count, duration))
        return true;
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
    if (seconds > mpd::longest_segment) {
        OZU_ERROR(_logger, "The MPD's segment duration of ", duration, " ticks at ", ticks_per_second,
                  " a second lies past its bound of ", mpd::longest_segment, " s: it is taken as absent");
        return true;
    }
    state.segment_duration = seconds;
    return true;
}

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

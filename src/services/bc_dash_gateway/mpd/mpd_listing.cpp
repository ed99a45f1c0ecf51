#include "foundation/common/utils/uri_utils.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

// What an MPD lists for the unicast fallback: every URL that a player of one of its Representations may ask for.

namespace ozu {
namespace {

/// Stands for a template's literal "$" while the template is resolved and split, so that it is not read as the start
/// of an identifier: a character that no XML text holds.
constexpr char literal_dollar = '\x01';

std::string with_dollars(std::string text)
{
    std::replace(text.begin(), text.end(), literal_dollar, '$');
    return text;
}

/// The SegmentTemplate attributes that name a URL beside its initialization, which the walk resolves with the init
/// segments; only the first names media segments.
constexpr std::array<const char*, 3> template_urls{"media", "index", "bitstreamSwitching"};
/// The elements that hold a URL in their sourceURL, within a SegmentBase, a SegmentList or a SegmentTemplate.
constexpr std::array<const char*, 3> source_elements{"Initialization", "RepresentationIndex", "BitstreamSwitching"};
constexpr std::array<const char*, 3> segment_holders{"SegmentBase", "SegmentList", "SegmentTemplate"};
constexpr std::size_t segment_template_holder = 2;

} // namespace

void mpd_handler::list_representation_urls(const std::string& base_url)
{
    const std::array<const mpd_level_info*, 3> levels{&_representation_level, &_adaptation_level, &_period_level};
    for (std::size_t at = 0; at < levels.size(); ++at) {
        listing_holders& holders = _listing_holders[at];
        if (holders.element == levels[at]->element)
            continue;
        holders = {levels[at]->element, {}};
        for (xmlNode* child = levels[at]->element ? levels[at]->element->children : nullptr; child; child = child->next)
            for (std::size_t kind = 0; kind < segment_holders.size(); ++kind)
                if (!holders.first[kind] && mpd::named(child, segment_holders[kind]))
                    holders.first[kind] = child;
    }
    const std::uint32_t bandwidth = _representation_level.bandwidth;
    const std::string& id = _representation_level.id;
    // A Representation of a single segment names it by its BaseURL.
    if (mpd::is_http_url(base_url))
        list_url(base_url, std::string(), false, true);
    for (const char* const name : template_urls)
        for (const listing_holders& level : _listing_holders) {
            xmlNode* const segment_template = level.first[segment_template_holder];
            std::string value;
            if (!segment_template || !get_attribute(segment_template, name, value))
                continue;
            list_url(base_url, fill_identifiers(value, bandwidth, id, literal_dollar), true,
                     std::string_view(name) == "media");
            break;
        }
    for (const listing_holders& level : _listing_holders)
        for (xmlNode* const holder : level.first) {
            const bool list = mpd::named(holder, "SegmentList");
            for (xmlNode* child = holder ? holder->children : nullptr; child; child = child->next) {
                if (!charge_listing(1))
                    return;
                std::string value;
                if (list && mpd::named(child, "SegmentURL")) {
                    if (get_attribute(child, "media", value))
                        list_url(base_url, value, false, true);
                    if (get_attribute(child, "index", value))
                        list_url(base_url, value, false, false);
                    continue;
                }
                for (const char* const name : source_elements)
                    if (mpd::named(child, name) && get_attribute(child, "sourceURL", value))
                        list_url(base_url, value, false, false);
            }
        }
}

void mpd_handler::list_url(const std::string& base_url, const std::string& reference, bool is_template, bool is_segment)
{
    const std::string resolved = ozu_utils::resolve_uri_reference(base_url, reference);
    std::pair<std::string, std::string> pattern;
    if (is_template && split_numbered(resolved, pattern.first, pattern.second)) {
        // The patterns are bounded with the records that the walk makes for them: the bound on an MPD counts every
        // template that a Representation's walk resolves.
        std::string prefix = with_dollars(std::move(pattern.first));
        add_origin(prefix);
        _listed_patterns.emplace(std::move(prefix), with_dollars(std::move(pattern.second)));
        return;
    }
    if (!charge_listing(resolved.size()))
        return;
    std::string url = is_template ? with_dollars(resolved) : resolved;
    add_origin(url);
    if (!is_segment)
        _listed_companions.insert(url);
    _listed_urls.insert(std::move(url));
}

bool mpd_handler::charge_listing(std::uint64_t bytes)
{
    if (!_listing_complete)
        return false;
    _listed_bytes += std::max<std::uint64_t>(bytes, 1);
    if (_listed_bytes <= _listed_room)
        return true;
    _listing_complete = false;
    OZU_ERROR(_logger, "The URLs that the MPD lists come to more than ", _listed_room,
              " bytes: the rest are not learnt, and no segment is refused for lying beside a listed one");
    return false;
}

} // namespace ozu

/*
 * Compares the envelope items of an announcement with those the database already knows, and limits
 * how many fragment bytes the service records may take from it. The constructor indexes fragments
 * and items by URI and keeps the known items of those URIs, so later answers rest on that state
 * and not on what the database changes while the announcement is applied.
 */
#include "control/service_discovery/database/sd_announcement.h"

#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/interface/sd_log.h"

namespace ozu {
namespace {

// Only a higher version counts, but validity times count when they differ in either direction:
// version 3 against a known 5 is still newer if its end time moved.
bool is_newer(const sd_envelopeItem& announced, const sd_envelopeItem& current)
{
    return announced._version > current._version || announced._validFrom != current._validFrom ||
           announced._validUntil != current._validUntil;
}

void log_change(const std::string& uri, const sd_envelopeItem& announced, const sd_envelopeItem& current)
{
    OZU_INFO(sd_logger(), "URI ", uri, " has been changed.");
    OZU_INFO(sd_logger(), "CheckForChangesInService() New Version ", announced._version);
    OZU_INFO(sd_logger(), "CheckForChangesInService() Current Version ", current._version);
    OZU_INFO(sd_logger(), "CheckForChangesInService() New ValidFrom ", announced._validFrom);
    OZU_INFO(sd_logger(), "CheckForChangesInService() Current ValidFrom ", current._validFrom);
    OZU_INFO(sd_logger(), "CheckForChangesInService() New ValidUntil ", announced._validUntil);
    OZU_INFO(sd_logger(), "CheckForChangesInService() Current ValidUntil ", current._validUntil);
}

} // namespace

bool ProcessEnvelope(const sd_fragment_list& fragments, sd_parsedEnvelope::item_list& items)
{
    // Without an envelope `items` stays as the caller passed it; an empty fragment pointer fails
    // the cast and is skipped.
    bool found = false;
    for (const auto& fragment : fragments) {
        if (const auto envelope = std::dynamic_pointer_cast<sd_parsedEnvelope>(fragment)) {
            OZU_INFO(sd_logger(), "MBMS_ENVELOPE type being proccessed!");
            items = envelope->getEnvelopeItemList();
            found = true;
        }
    }
    return found;
}

sd_announcement::sd_announcement(const sd_fragment_list& fragments, const sd_parsedEnvelope::item_list& items,
                                 const sd_envelope_map& current)
    : _current(current)
{
    for (const auto& fragment : fragments) {
        if (!fragment)
            continue;
        // A repeated URI keeps its first fragment, yet the bytes of the repeat still raise the
        // bound.
        _fragments.emplace(fragment->getUri(), fragment);
        _allowed += held_share * fragment->source_bytes();
    }
    BuildUriEnvelopeItemMap(items);

    for (const auto& [uri, item] : _uriEnvMap) {
        const auto known = current.find(uri);
        if (known == current.end())
            continue;
        // Holding the pointer keeps the former item in reach once `current` gets another one under
        // this URI.
        _before.emplace_hint(_before.end(), uri, known->second);
        // Must be settled here, since CheckForChangesInUri later raises the lower version and the
        // lag would no longer show.
        if (item->_version < known->second->_version && !is_newer(*item, *known->second))
            _outdated.insert(uri);
    }
}

bool sd_announcement::admit(const sd_parsedObject_interface& fragment)
{
    // `_held` never exceeds `_allowed`, so the subtraction cannot wrap. With fragments of 40000
    // and 10000 bytes the bound is 115536: the larger is admitted twice, a third time is refused
    // with 35536 left, and the smaller still fits.
    if (fragment.source_bytes() > _allowed - _held)
        return false;
    _held += fragment.source_bytes();
    return true;
}

void sd_announcement::BuildUriEnvelopeItemMap(const sd_parsedEnvelope::item_list& items)
{
    OZU_SCOPE_TRACE(sd_logger(), "BuildUriEnvelopeItemMap");
    // Each item is copied, so raising a version leaves the caller's list unchanged.
    for (const auto& item : items)
        _uriEnvMap.emplace(item->_metadata_uri, csw::base::make_shared<sd_envelopeItem>(*item));
}

bool sd_announcement::CheckForChangesInUri(const std::string& uri)
{
    const sd_envelope_map& before = _uriEnvMap.count(uri) != 0 ? _before : _current;
    const auto known = before.find(uri);
    if (known == before.end()) {
        OZU_DEBUG(sd_logger(), "CheckForChangesInService() URI ", uri,
                  " is not found in current envelope map. It is a new item. Returning true");
        return true;
    }
    const auto listed = _uriEnvMap.find(uri);
    if (listed == _uriEnvMap.end())
        return false;

    const sd_envelopeItem& current = *known->second;
    sd_envelopeItem& announced = *listed->second;
    // Taken before the version is raised; a repeated call gives the same result, because a raised
    // version equals the known one.
    const bool changed = is_newer(announced, current);
    if (changed)
        log_change(uri, announced, current);

    // A different content type is only logged and does not by itself make the result true.
    if (announced._content_type != current._content_type) {
        OZU_DEBUG(sd_logger(), "CheckForChangesInService() Content type of URI ", uri, " has been changed.");
        OZU_DEBUG(sd_logger(), "CheckForChangesInService() Content type was ", current._content_type,
                  " new content type is .", announced._content_type);
    }
    if (announced._version < current._version) {
        announced._version = current._version;
        OZU_DEBUG(sd_logger(), "CheckForChangesInService() Version of  ", uri, " updated to ", announced._version);
    }
    if (announced._content_type == sd_content_type::adp && announced._version != current._version) {
        OZU_DEBUG(sd_logger(), "CheckForChangesInService() URI ", uri, " has been changed.");
        OZU_DEBUG(sd_logger(), "CheckForChangesInService() Set the notification for type ", announced._content_type);
    }
    return changed;
}

} // namespace ozu

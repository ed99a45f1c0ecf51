#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"
#include "control/service_discovery/interface/sd_parsedEnvelope.h"

#include <string_view>
#include <unordered_map>

namespace ozu {

/// Gives the items of the last envelope among the fragments. False if there is none.
bool ProcessEnvelope(const sd_fragment_list& fragments, sd_parsedEnvelope::item_list& items);

/// An announcement while it is applied: finds its fragments, and tells which of them are news.
class sd_announcement
{
public:
    /// `fragments` and `current` must outlive it. `current` is what the database knew before; its later changes are
    /// not seen, so every service that shares a fragment gets the same answer. Only the items of the announcement's
    /// URIs may change meanwhile: those alone are kept as they were, a look-up each, and the rest stay where they are.
    sd_announcement(const sd_fragment_list& fragments, const sd_parsedEnvelope::item_list& items,
                    const sd_envelope_map& current);

    /// The first fragment with that URI; empty if there is none, or if it is of another kind.
    template <typename Fragment>
    csw::base::shared_ptr<Fragment> find(const std::string& uri) const
    {
        const auto entry = _fragments.find(uri);
        return entry == _fragments.end() ? nullptr : std::dynamic_pointer_cast<Fragment>(entry->second);
    }

    /// True for an unknown URI, a higher version or other validity times. A lower version in `uriEnvMap` is raised to
    /// the known one, so that a stored version does not go down.
    bool CheckForChangesInUri(const std::string& uri);

    /// Whether the announcement lags behind an in-band update of that fragment.
    bool is_outdated(const std::string& uri) const { return _outdated.count(uri) != 0; }

    /// The first envelope item of each URI.
    const sd_envelope_map& uriEnvMap() const { return _uriEnvMap; }

    /// Counts a fragment that a service record is about to hold, which then copies and stores what it holds. One
    /// fragment may be named by any number of services, so what the records of one announcement hold is bounded: at
    /// most `held_share` times the bytes of all its fragments, and `held_floor` bytes more. False, with nothing
    /// counted, when the fragment would pass that bound.
    bool admit(const sd_parsedObject_interface& fragment);
    static constexpr std::uint64_t held_share = 1;
    static constexpr std::uint64_t held_floor = std::uint64_t{64} << 10;

    /// The bytes of the fragments that the records hold so far, and the most that they may.
    std::uint64_t held_bytes() const { return _held; }
    std::uint64_t allowed_bytes() const { return _allowed; }

private:
    void BuildUriEnvelopeItemMap(const sd_parsedEnvelope::item_list& items);

    std::unordered_map<std::string_view, csw::base::shared_ptr<sd_parsedObject_interface>> _fragments;
    sd_envelope_map _uriEnvMap;
    /// What `current` held of the URIs of `_uriEnvMap`, and `current` itself for the others.
    sd_envelope_map _before;
    const sd_envelope_map& _current;
    std::set<std::string> _outdated;
    std::uint64_t _allowed = held_floor;
    std::uint64_t _held = 0;
};

} // namespace ozu

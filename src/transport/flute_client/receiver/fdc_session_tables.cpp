#include "transport/flute_client/receiver/fdc_session_tables.h"

#include <algorithm>
#include <utility>

namespace fdc::flute {

using csw::base::shared_ptr;

void session_tables::add_session(const shared_ptr<FluteSession>& session)
{
    const session_key& key = session->key();
    entered_session& entered = _sessions[key];
    const auto replaced = std::exchange(entered.session, session);
    // The session that goes is listed nowhere: what comes on a channel only it had would wait in it for ever. Its
    // channels stay the key's, so that their flows are left with it.
    if (replaced) {
        for (const auto& [channel, place] : entered.places)
            unlist(channel, key.tsi, place);
    }
    for (const ipaddressport& channel : session->channels()) {
        const auto [listed, fresh] = entered.places.try_emplace(channel, _next_place);
        if (!fresh)
            listed->second = _next_place;
        channel_sessions& sessions = _channels[channel];
        sessions.by_place.emplace(_next_place, session);
        sessions.by_tsi.emplace(std::pair(key.tsi, _next_place), session);
        --_next_place;
    }
}

void session_tables::unlist(const ipaddressport& channel, std::uint64_t tsi, std::uint64_t place)
{
    const auto sessions = _channels.find(channel);
    if (sessions == _channels.end())
        return;
    sessions->second.by_place.erase(place);
    sessions->second.by_tsi.erase({tsi, place});
    if (sessions->second.by_place.empty())
        _channels.erase(sessions);
}

void session_tables::remove_session(const session_key& key)
{
    const auto removed = _sessions.extract(key);
    if (!removed.empty()) {
        for (const auto& [channel, place] : removed.mapped().places)
            unlist(channel, key.tsi, place);
    }
    _waiting.erase(key);
    _objects.erase(key);
}

shared_ptr<FluteSession> session_tables::find_session(const session_key& key) const
{
    const auto entry = _sessions.find(key);
    return entry == _sessions.end() ? nullptr : entry->second.session;
}

std::vector<ipaddressport> session_tables::channels_of(const session_key& key) const
{
    std::vector<ipaddressport> channels;
    if (const auto entry = _sessions.find(key); entry != _sessions.end()) {
        for (const auto& [channel, place] : entry->second.places)
            channels.push_back(channel);
    }
    return channels;
}

bool session_tables::lists_channel(const ipaddressport& channel) const
{
    return _channels.count(channel) != 0;
}

session_tables::listed_session session_tables::find_listening(const ipaddressport& channel, std::uint64_t batch) const
{
    const auto sessions = _channels.find(channel);
    if (sessions == _channels.end())
        return {};
    for (const auto& [place, session] : sessions->second.by_place) {
        if (session->_listeningAfter < batch)
            return {place, session};
    }
    return {};
}

session_tables::listed_session session_tables::find_listening(const ipaddressport& channel, std::uint64_t tsi,
                                                              std::uint64_t batch) const
{
    const auto sessions = _channels.find(channel);
    if (sessions == _channels.end())
        return {};
    const auto& by_tsi = sessions->second.by_tsi;
    for (auto entry = by_tsi.lower_bound({tsi, 0}); entry != by_tsi.end() && entry->first.first == tsi; ++entry) {
        if (entry->second->_listeningAfter < batch)
            return {entry->first.second, entry->second};
    }
    return {};
}

bool session_tables::add_object(std::uint64_t toi, const shared_ptr<flute_object>& object)
{
    return _objects[object->element.session()][toi].emplace(object->element._handle, object).second;
}

bool session_tables::remove_object(const session_key& key, std::uint64_t toi, std::uint32_t handle)
{
    const auto session = _objects.find(key);
    if (session == _objects.end())
        return false;
    const auto entry = session->second.find(toi);
    if (entry == session->second.end())
        return false;
    const auto removed = entry->second.extract(handle);
    if (entry->second.empty())
        session->second.erase(entry);
    if (session->second.empty())
        _objects.erase(session);
    return !removed.empty();
}

const session_tables::objects_by_handle* session_tables::objects_of(const session_key& key, std::uint64_t toi) const
{
    const auto session = _objects.find(key);
    if (session == _objects.end())
        return nullptr;
    const auto entry = session->second.find(toi);
    return entry == session->second.end() ? nullptr : &entry->second;
}

bool session_tables::has_objects(const session_key& key, std::uint64_t toi) const
{
    return objects_of(key, toi) != nullptr;
}

bool session_tables::holds(const flute_object& object) const
{
    const session_key key = object.element.session();
    return std::any_of(object.element.toi_list.begin(), object.element.toi_list.end(), [&](std::uint64_t toi) {
        const objects_by_handle* objects = objects_of(key, toi);
        if (!objects)
            return false;
        const auto found = objects->find(object.element._handle);
        return found != objects->end() && found->second.get() == &object;
    });
}

shared_ptr<flute_object> session_tables::find_flute_object_of_session(std::uint64_t toi, const session_key& key) const
{
    const objects_by_handle* objects = objects_of(key, toi);
    return objects ? objects->begin()->second : nullptr;
}

} // namespace fdc::flute

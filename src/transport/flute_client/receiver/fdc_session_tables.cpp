#include "transport/flute_client/receiver/fdc_session_tables.h"

#include <algorithm>
#include <utility>

namespace fdc::flute {
namespace {

using csw::base::shared_ptr;

bool belongs_to(const flute_object& object, const session_key& key)
{
    return object.element._tsi == key.tsi && object.element._session_address == key.address;
}

void erase_key(session_tables::session_list& sessions, const session_key& key)
{
    const auto has_key = [&](const auto& session) { return session->key() == key; };
    sessions.erase(std::remove_if(sessions.begin(), sessions.end(), has_key), sessions.end());
}

} // namespace

void session_tables::add_session(const shared_ptr<FluteSession>& session)
{
    const auto replaced = std::exchange(_sessions[session->key()], session);
    for (const ipaddressport& channel : session->channels()) {
        session_list& sessions = _channels[channel];
        erase_key(sessions, session->key());
        sessions.insert(sessions.begin(), session);
    }
}

void session_tables::remove_session(const session_key& key)
{
    const auto removed = _sessions.extract(key);
    for (auto channel = _channels.begin(); channel != _channels.end();) {
        erase_key(channel->second, key);
        channel = channel->second.empty() ? _channels.erase(channel) : std::next(channel);
    }
    for (auto toi = _toiStore.begin(); toi != _toiStore.end();) {
        objects_by_handle& objects = toi->second;
        for (auto object = objects.begin(); object != objects.end();)
            object = belongs_to(*object->second, key) ? objects.erase(object) : std::next(object);
        toi = objects.empty() ? _toiStore.erase(toi) : std::next(toi);
    }
}

shared_ptr<FluteSession> session_tables::find_session(const session_key& key) const
{
    const auto entry = _sessions.find(key);
    return entry == _sessions.end() ? nullptr : entry->second;
}

session_tables::session_list session_tables::find_sessions_by_channel(const ipaddressport& channel) const
{
    const auto entry = _channels.find(channel);
    return entry == _channels.end() ? session_list() : entry->second;
}

session_tables::session_list session_tables::sessions() const
{
    session_list all;
    for (const auto& [key, session] : _sessions)
        all.push_back(session);
    return all;
}

bool session_tables::add_object(std::uint64_t toi, const shared_ptr<flute_object>& object)
{
    return _toiStore[toi].emplace(object->element._handle, object).second;
}

bool session_tables::remove_object(std::uint64_t toi, std::uint32_t handle)
{
    const auto entry = _toiStore.find(toi);
    if (entry == _toiStore.end())
        return false;
    const auto removed = entry->second.extract(handle);
    if (entry->second.empty())
        _toiStore.erase(entry);
    return !removed.empty();
}

bool session_tables::holds(const flute_object& object) const
{
    return std::any_of(object.element.toi_list.begin(), object.element.toi_list.end(), [&](std::uint64_t toi) {
        const auto entry = _toiStore.find(toi);
        if (entry == _toiStore.end())
            return false;
        const auto found = entry->second.find(object.element._handle);
        return found != entry->second.end() && found->second.get() == &object;
    });
}

shared_ptr<flute_object> session_tables::find_flute_object_of_session(std::uint64_t toi, const session_key& key) const
{
    const auto entry = _toiStore.find(toi);
    if (entry == _toiStore.end())
        return nullptr;
    for (const auto& [handle, object] : entry->second) {
        if (belongs_to(*object, key))
            return object;
    }
    return nullptr;
}

} // namespace fdc::flute

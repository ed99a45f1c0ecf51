#include "transport/flute_client/receiver/fdc_session_tables.h"

#include <algorithm>
#include <utility>

namespace fdc::flute {
namespace {

using csw::base::shared_ptr;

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
    _objects.erase(key);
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

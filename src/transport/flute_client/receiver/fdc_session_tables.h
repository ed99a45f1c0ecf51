#pragma once

#include "transport/flute_client/receiver/fdc_flute_session.h"

#include <cstdint>
#include <map>
#include <vector>

namespace fdc::flute {

/// How a packet finds its session and its object. Used on the delivery client's loop only.
class session_tables
{
public:
    using session_list = std::vector<csw::base::shared_ptr<FluteSession>>;

    /// Enters the session under its key and its channels, there in place of an earlier one with that key.
    void add_session(const csw::base::shared_ptr<FluteSession>& session);

    /// Forgets the key on every channel, and the objects of that session.
    void remove_session(const session_key& key);

    /// Empty for an unknown key.
    csw::base::shared_ptr<FluteSession> find_session(const session_key& key) const;

    /// The sessions that list the channel, the one that was started last first.
    session_list find_sessions_by_channel(const ipaddressport& channel) const;

    /// In the order of their keys.
    session_list sessions() const;

    /// Under the TOI in the session of its element. False when the TOI has an object with the same handle already,
    /// which stays.
    bool add_object(std::uint64_t toi, const csw::base::shared_ptr<flute_object>& object);

    /// False when the session's TOI has no object with that handle.
    bool remove_object(const session_key& key, std::uint64_t toi, std::uint32_t handle);

    bool has_objects(const session_key& key, std::uint64_t toi) const;

    /// Whether the object is registered under any of its element's TOIs.
    bool holds(const flute_object& object) const;

    /// Of the session's objects under the TOI, that with the lowest handle. Empty when the TOI is not registered.
    /// Costs two look-ups, however many sessions share the TOI.
    csw::base::shared_ptr<flute_object> find_flute_object_of_session(std::uint64_t toi, const session_key& key) const;

private:
    using objects_by_handle = std::map<std::uint32_t, csw::base::shared_ptr<flute_object>>;
    using objects_by_toi = std::map<std::uint64_t, objects_by_handle>;

    const objects_by_handle* objects_of(const session_key& key, std::uint64_t toi) const;

    std::map<session_key, csw::base::shared_ptr<FluteSession>> _sessions;
    std::map<ipaddressport, session_list> _channels;
    std::map<session_key, objects_by_toi> _objects; ///< of each session, by their whole TOIs
};

} // namespace fdc::flute

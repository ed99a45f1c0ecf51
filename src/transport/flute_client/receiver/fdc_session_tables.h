#pragma once

#include "transport/flute_client/receiver/fdc_flute_session.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace fdc::flute {

/// How a packet finds its session and its object. Used on the delivery client's loop only. Every call costs a few
/// look-ups, however many sessions are held, but those that say what they walk.
class session_tables
{
public:
    /// A session as a channel lists it. `place` orders the sessions of one channel: the one entered there last has the
    /// lowest.
    struct listed_session
    {
        std::uint64_t place = 0;
        csw::base::shared_ptr<FluteSession> session;
    };

    /// Enters the session under its key and its channels, in place of an earlier one with that key, which no channel
    /// lists any more. A channel that only the earlier one had stays among the key's until the key is removed.
    void add_session(const csw::base::shared_ptr<FluteSession>& session);

    /// Forgets the key on the channels that list it, and the objects of that session.
    void remove_session(const session_key& key);

    /// Empty for an unknown key.
    csw::base::shared_ptr<FluteSession> find_session(const session_key& key) const;

    /// The key's channels, of its session and of those that it replaced, in their order.
    std::vector<ipaddressport> channels_of(const session_key& key) const;

    bool lists_channel(const ipaddressport& channel) const;

    /// Of the sessions that list the channel and listened before batch `batch` was taken (`_listeningAfter`), the one
    /// entered there last; empty when none. Steps over each session entered after it, which listens only since.
    listed_session find_listening(const ipaddressport& channel, std::uint64_t batch) const;

    /// The same, of the sessions of the TSI alone.
    listed_session find_listening(const ipaddressport& channel, std::uint64_t tsi, std::uint64_t batch) const;

    /// Notes that the session queues packets for TOIs not registered yet, for the next expiry pass.
    void note_waiting(const session_key& key) { _waiting.insert(key); }

    /// The keys noted since the last call, in their order: every session with packets waiting is among them.
    std::set<session_key> take_waiting() { return std::exchange(_waiting, {}); }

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

    /// The sessions that list one channel, by their place there, and by their TSI and then their place.
    struct channel_sessions
    {
        std::map<std::uint64_t, csw::base::shared_ptr<FluteSession>> by_place;
        std::map<std::pair<std::uint64_t, std::uint64_t>, csw::base::shared_ptr<FluteSession>> by_tsi;
    };

    struct entered_session
    {
        csw::base::shared_ptr<FluteSession> session;
        std::map<ipaddressport, std::uint64_t> places; ///< on each channel that lists the key
    };

    const objects_by_handle* objects_of(const session_key& key, std::uint64_t toi) const;
    void unlist(const ipaddressport& channel, std::uint64_t tsi, std::uint64_t place);

    std::map<session_key, entered_session> _sessions;
    std::map<ipaddressport, channel_sessions> _channels;
    std::uint64_t _next_place = UINT64_MAX; ///< falls with each entry, so that the last entered comes first
    std::set<session_key> _waiting;
    std::map<session_key, objects_by_toi> _objects; ///< of each session, by their whole TOIs
};

} // namespace fdc::flute

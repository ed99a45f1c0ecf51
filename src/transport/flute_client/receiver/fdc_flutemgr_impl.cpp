/*
 * Keeps the receiver's sessions, the multicast flows monitored for them, and the objects that take
 * the packets of each TOI. A session has to be started first: starting its transmission or an
 * object download looks it up and returns false without it. Sessions that share a channel share
 * one monitor, opened for the first listener and cancelled after the last. A timer pass expires
 * packets whose TOI nobody registered. Handlers and receivers may call back into the manager, so
 * sessions are held by shared pointers across such calls and looked up again where they may have
 * gone.
 */
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"

#include "transport/flute_client/interface/fdc_log_events.h"

#include <algorithm>
#include <utility>

namespace fdc::flute {
namespace {

using csw::base::shared_ptr;
using csw::logging::log_event;

constexpr std::chrono::seconds deletion_period{1};

} // namespace

// Members are built in the order of their declaration, so the tables exist before the packet
// callback that is given them. The timer is started in the body because it posts through the
// inbox, which is the last member built.
FluteManager::FluteManager(shared_ptr<ozu::FDMCastSourceManagerInterface> sources,
                           const shared_ptr<csw::base::io_service>& loop)
    : _sources(std::move(sources)),
      _packetCallback(std::make_shared<FluteOZUCallback>(_tables, loop)),
      _inbox(this, loop)
{
    schedule_deletion_timer();
}

FluteManager::~FluteManager()
{
    stop();
}

// The inbox, the timer and the packet callback are shut before the flows and tables are taken
// down, so that work does not arrive for tables being emptied. Running it again, as the destructor
// does after an explicit stop, finds both containers empty and cancels no monitor twice.
void FluteManager::stop()
{
    _inbox.close();
    _deletionTimer.stop();
    _packetCallback->close();
    // The member is empty before the first monitor is cancelled; the map taken out of it lives
    // until the loop ends.
    for (const auto& [channel, flow] : std::exchange(_flows, {}))
        _sources->cancel_monitor(flow.handle);
    // Handlers are released only once the tables are empty.
    const session_tables released = std::exchange(_tables, {});
}

void FluteManager::register_notification(const shared_ptr<flute_notification_interface>& notification)
{
    _notification = notification;
}

void FluteManager::unregister_notification()
{
    _notification.reset();
}

/// The pass runs as a unit of its own name, so that the loop can tell it apart should it run too long.
void FluteManager::schedule_deletion_timer()
{
    // Each pass starts the timer again at its end, so the second is counted from the end of one
    // pass to the posting of the next, and a slow pass is not followed by a backlog.
    const bool scheduled = _deletionTimer.start(_inbox, deletion_period, [this] {
        _inbox.post_named("FluteManagerDeletionTimerEventRunnable", &FluteManager::process_deletion_timer_event);
    });
    if (!scheduled)
        OZU_ERROR(_logger, "deletion timer failed flute manager disabled");
}

void FluteManager::process_deletion_timer_event()
{
    OZU_INFO(_logger, "FluteManager processing deletion timer event");
    // Only the sessions with packets waiting, each held while its receivers are told.
    for (const session_key& key : _tables.take_waiting()) {
        // A receiver told about an earlier session in this loop may have stopped this one, so the
        // key can be stale.
        const auto session = _tables.find_session(key);
        if (!session)
            continue;
        expireUnregisteredAlcPackets(*session, _notification);
        // Taking the waiting keys cleared them, so a session that still has packets must be noted
        // again or no later pass would look at it. The pointers are compared because a receiver
        // may have stopped the session, or started another under the same key, during the expiry.
        if (!session->unregisteredAlcPackets.empty() && _tables.find_session(key) == session)
            _tables.note_waiting(key);
    }
    schedule_deletion_timer();
}

// Sessions

bool FluteManager::start_session(const session_key& key, const channel_list& channels,
                                 const shared_ptr<FDTCallbackInterface>& fdt_callback)
{
    const auto session = std::make_shared<FluteSession>(key, channels, fdt_callback);
    if (!session->is_valid()) {
        OZU_ERROR(_logger, "Failed creating a FluteSession");
        return false;
    }
    // Set before the session enters the tables, so that it is never found there without its
    // starting point. If the intake has taken 41 batches, the first that this session can get is
    // number 42.
    session->_listeningAfter = _packetCallback->batches_taken();
    _tables.add_session(session);
    OZU_INFO(_logger, "@@@ Flute session started: ", key);
    log_event(common::create_session_event(key));
    return true;
}

bool FluteManager::add_channels(const session_key& key, const channel_list& /*channels*/)
{
    log_event(common::add_channels_event(key));
    return true;
}

bool FluteManager::remove_channels(const session_key& key, const channel_list& /*channels*/)
{
    log_event(common::remove_channels_event(key));
    return true;
}

bool FluteManager::stop_session(const session_key& key)
{
    OZU_INFO(_logger, "Start: stop_session: ", key);
    // This pointer keeps the session alive to the end of the method, after the tables have let go
    // of it, even if the caller's key is a reference into the session.
    const auto session = _tables.find_session(key);
    if (!session) {
        OZU_ERROR(_logger, "stop_session could not find session: ", key);
        return false;
    }
    eraseUnregisteredAlcPacketMap(*session);
    stop_objects(*session);
    // Has to come before remove_session, because leave_flows finds the channels through the
    // tables.
    leave_flows(key); // also those of an earlier session that this one replaced
    end_transmission(*session);
    _tables.remove_session(key);
    OZU_DEBUG(_logger, "End: stop_session completed: ", key);
    log_event(common::destroy_session_event(key));
    return true;
}

/// One pass over the session's objects, however many: the entries of an element (one a TOI that it took, of each time
/// that its download started) are next to each other, and go together. Their handlers are released once all are out
/// of the tables.
void FluteManager::stop_objects(FluteSession& session)
{
    const auto objects = std::exchange(session._fluteObjects, {});
    for (auto entry = objects.begin(); entry != objects.end();) {
        const std::uint32_t handle = entry->first;
        const el_id& element = entry->second->element;
        bool removed = false;
        for (; entry != objects.end() && entry->first == handle; ++entry) {
            // The call stands to the left of the ||, so it is made for every TOI. An element with
            // TOIs 7 and 8 has two entries; once the first has removed both, the false results of
            // the second leave the flag true.
            for (const std::uint64_t toi : entry->second->element.toi_list)
                removed = _tables.remove_object(session.key(), toi, handle) || removed;
        }
        if (removed)
            log_event(common::stop_object_download_event(element));
        else
            OZU_ERROR(_logger, "stop_object failed for el_id: ", element);
    }
}

// Transmission

bool FluteManager::session_transmission_start(const session_key& key, const std::string& interface_name,
                                              std::uint32_t interface_index)
{
    const auto session = _tables.find_session(key);
    if (!session) {
        OZU_ERROR(_logger, "session transmission start could not find session: ", key);
        return false;
    }
    if (session->_transmissionStarted) {
        OZU_ERROR(_logger, "session transmission start already registered with MCAST Source: ", key);
        return true;
    }
    for (const ipaddressport& channel : session->channels()) {
        // Creates the entry if the channel has none. An empty listener set therefore means that no
        // monitor is open yet, which holds because leave_flows erases an entry with its last
        // listener. Sessions that join later use the monitor as it was opened, whatever interface
        // they name.
        monitored_flow& flow = _flows[channel];
        if (flow.listeners.empty())
            flow.handle = _sources->monitor(channel, interface_name, interface_index, _packetCallback);
        flow.listeners.insert(key);
        session->_transmissionStarted = true;
        session->_listeningAfter = _packetCallback->batches_taken();
    }
    log_event(
        common::session_transmission_start_event(key, interface_name, static_cast<std::int32_t>(interface_index)));
    return true;
}

bool FluteManager::session_transmission_stop(const session_key& key)
{
    const auto session = _tables.find_session(key);
    if (!session) {
        OZU_ERROR(_logger, "session_transmission_stop could not find session: ", key);
        return false;
    }
    // Without a started transmission the flows are left alone, and end_transmission only logs
    // that; the result is still true, as the session exists.
    if (session->_transmissionStarted)
        leave_flows(key);
    end_transmission(*session);
    return true;
}

void FluteManager::end_transmission(FluteSession& session)
{
    if (!session._transmissionStarted) {
        OZU_ERROR(_logger, "session transmission stop not registered with MCAST Source: ", session.key());
        return;
    }
    session._transmissionStarted = false;
    log_event(common::session_transmission_stop_event(session.key()));
    OZU_DEBUG(_logger, "session transmission stopped: ", session.key());
}

void FluteManager::leave_flows(const session_key& key)
{
    // With two sessions on a channel, the first to leave takes the set from two keys to one and
    // the monitor stays; the second empties it, and the monitor is cancelled and the entry erased.
    // A key that was not listening is erased without effect.
    for (const ipaddressport& channel : _tables.channels_of(key)) {
        const auto entry = _flows.find(channel);
        if (entry == _flows.end())
            continue;
        monitored_flow& flow = entry->second;
        flow.listeners.erase(key);
        if (flow.listeners.empty()) {
            _sources->cancel_monitor(flow.handle);
            _flows.erase(entry);
        }
    }
}

// Objects

bool FluteManager::start_object_download(const el_id& element, const shared_ptr<ALCCallbackInterface>& handler)
{
    // Held for the whole call, since a handler given queued packets may stop the session while its
    // TOIs are still being registered.
    const auto session = _tables.find_session(element.session());
    if (!session) {
        OZU_ERROR(_logger, "start_object_download could not find session");
        return false;
    }
    // From here on only the copy is used: the handler, which may be called, may destroy the caller's element.
    const auto object = std::make_shared<flute_object>(flute_object{element, handler});
    OZU_DEBUG(_logger, "size of the toi  list for el_id: ", element, "is : ", element.toi_list.size());
    // A TOI that already had the element's object is passed over, and the remaining ones are still
    // tried.
    for (const std::uint64_t toi : object->element.toi_list) {
        // The packets handed over may end the download, or the session, before its other TOIs are taken.
        if (register_toi(*session, toi, object) && !_tables.holds(*object)) {
            OZU_DEBUG(_logger, "download stopped while it started, el_id: ", object->element);
            break;
        }
    }
    log_event(common::start_object_download_event(object->element));
    return true;
}

bool FluteManager::register_toi(FluteSession& session, std::uint64_t toi, const shared_ptr<flute_object>& object)
{
    OZU_INFO(_logger, "FluteManager::start_object_download TOI= ", toi, " el_id: ", object->element);
    if (!_tables.add_object(toi, object)) {
        OZU_DEBUG(_logger, "already listening on toi : ", toi, "and el_id: ", object->element);
        return false;
    }
    OZU_DEBUG(_logger, "ALC handler installed");
    OZU_DEBUG(_logger, "Found session, trying add file to flute");
    // The entry is made before any packet is delivered, so that a handler that stops the download
    // from within the delivery finds it here to remove. Delivery comes last for the same reason:
    // the object may be gone when it returns.
    session._fluteObjects.emplace(object->element._handle, object);
    deliverQueuedAlcPackets(_tables, session, toi, queued_packets::since_refusal);
    OZU_EVENT(_logger, "start object download success!");
    return true;
}

bool FluteManager::stop_object_download(const el_id& element)
{
    const auto session = _tables.find_session(element.session());
    if (!session) {
        OZU_ERROR(_logger, "stop_object_download could not find session");
        return false;
    }
    OZU_DEBUG(_logger, "Found session, trying to remove object");
    const el_id stopped = element; // The caller's may belong to the handler that is released.
    bool removed = false;
    for (const std::uint64_t toi : stopped.toi_list)
        removed = unregister_toi(*session, toi, stopped);
    // Runs after the TOIs are out of the tables, because the test asks the tables: an entry goes
    // only if they no longer hold its object, and one that is still held stays.
    session->remove_flute_object(stopped, [this](const flute_object& object) { return _tables.holds(object); });
    if (removed)
        log_event(common::stop_object_download_event(stopped));
    return removed;
}

bool FluteManager::unregister_toi(FluteSession& session, std::uint64_t toi, const el_id& element)
{
    OZU_INFO(_logger, "FluteManager::stop_object_download TOI=", toi);
    // Done before the lookups, so packets queued for the TOI are dropped even when no object is
    // found under it.
    eraseUnregisteredAlcPackets(session, toi);
    if (!_tables.has_objects(session.key(), toi)) {
        OZU_ERROR(_logger, "stop_object_download failed to find flute object, bailing out");
        return false;
    }
    // Objects of several elements can be under one TOI, so finding some there does not mean that
    // this element's is among them; only the one with its handle is removed.
    if (!_tables.remove_object(session.key(), toi, element._handle)) {
        OZU_ERROR(_logger, "Did not find el_id: ", element, " in the toi store!");
        return false;
    }
    OZU_DEBUG(_logger, "@@@stop_object_download completed");
    return true;
}

} // namespace fdc::flute

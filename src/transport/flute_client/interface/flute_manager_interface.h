#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "transport/flute_client/interface/alc_callback_interface.h"
#include "transport/flute_client/interface/fdt_callback_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdc::flute {

/// Packets have waited more than 10 seconds for a TOI that no download has claimed.
inline constexpr std::uint32_t MISSING_FDT = 19;

/// What the FLUTE receiver reports beside the packets and the FDT instances.
class flute_notification_interface
{
public:
    virtual ~flute_notification_interface() = default;

    /// Called on the delivery client's loop. Errors of one kind on one session come a few at a time, however many
    /// objects they concern.
    virtual void flute_error(std::uint32_t error, const session_key& session, std::uint64_t toi) = 0;
};

using channel_list = std::vector<ipaddressport>;

/// The FLUTE receiver's sessions and object downloads. Call it on the delivery client's loop only.
class ManagerInterface
{
public:
    virtual ~ManagerInterface() = default;

    /// Replaces the one that is registered.
    virtual void register_notification(const csw::base::shared_ptr<flute_notification_interface>& notification) = 0;
    virtual void unregister_notification() = 0;

    /// Replaces a session of the same key. Nothing is received before its transmission starts.
    /// False without a callback.
    virtual bool start_session(const session_key& session, const channel_list& channels,
                               const csw::base::shared_ptr<FDTCallbackInterface>& fdt_callback) = 0;

    /// Both only log, and return true: a session keeps the channels that it was started with.
    virtual bool add_channels(const session_key& session, const channel_list& channels) = 0;
    virtual bool remove_channels(const session_key& session, const channel_list& channels) = 0;

    /// Drops the session with its held packets, its downloads and its flows. False for an unknown session.
    virtual bool stop_session(const session_key& session) = 0;

    /// Join and leave the session's channels. False only for an unknown session.
    virtual bool session_transmission_start(const session_key& session, const std::string& interface_name,
                                            std::uint32_t interface_index) = 0;
    virtual bool session_transmission_stop(const session_key& session) = 0;

    /// Sends the packets of each TOI of the element to `handler`; those that are held already, within this call.
    /// A TOI that is registered for the element's handle keeps its earlier handler. False for an unknown session.
    virtual bool start_object_download(const el_id& element,
                                       const csw::base::shared_ptr<ALCCallbackInterface>& handler) = 0;

    /// Returns whether the element's last TOI was registered.
    virtual bool stop_object_download(const el_id& element) = 0;

    /// Drops every session and ends the manager's own work. It may also be called once the loop has stopped.
    virtual void stop() = 0;
};

} // namespace fdc::flute

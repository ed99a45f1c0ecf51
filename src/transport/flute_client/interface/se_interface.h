#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fdc::se {

/// Why a file is reported as removed, as the capture layer takes it.
namespace cancel_reason {
inline constexpr std::uint32_t dropped = 0; ///< the sync engine or the caller has let go of the entry
inline constexpr std::uint32_t fdt_expiry = 1;
inline constexpr std::uint32_t broadcast_end = 2;
} // namespace cancel_reason

/// A session that was restored at start-up and that no monitor has claimed, with the mount type of its storage.
struct inactive_session
{
    session_id session;
    std::uint32_t mount_type = 0;
};

/// What the sync engine reports, on the delivery client's loop. A receiver may call the engine back from within any
/// of them, `delete_fdt_entry` included; the arguments are the engine's own copies.
class notification_interface
{
public:
    virtual ~notification_interface() = default;

    /// A file of a monitored session can be captured. `flag` is always 1.
    virtual void file_available(const std::string& location, std::uint64_t content_length, std::uint32_t flag,
                                const std::string& content_type, const el_id& element) = 0;

    /// The entry is gone or has gone stale, for a `cancel_reason`. Without `force` a running download may stay.
    virtual void file_removed(const std::string& location, const el_id& element, bool force, std::uint32_t reason) = 0;

    /// A monitor has revived a stored session, and the FDT entry of this file had expired meanwhile.
    virtual void fdt_expiry(const std::string& location, const el_id& element) = 0;

    /// These sessions have been dropped with their entries; their scratch subdirectories are the receiver's to clear.
    virtual void cleanup_inactive_sessions(const std::vector<inactive_session>& sessions) = 0;

    /// `code` is one of the session errors of `fdc::error_code`.
    virtual void monitor_error(std::uint32_t code, const session_id& session) = 0;
};

using session_set = std::set<session_id>;

/// A file as `file_available` tells it.
struct offered_file
{
    std::string location;
    std::uint64_t content_length = 0;
    std::string content_type;
    el_id element;
};

/// The delivery client's FDT database. The four session operations may be called on any thread: they are carried
/// out later on the delivery client's loop, in the order of the calls. All others belong to that loop.
class se_interface
{
public:
    virtual ~se_interface() = default;

    /// The engine holds the receiver until it is unregistered.
    virtual void register_notification(const csw::base::shared_ptr<notification_interface>& notification) = 0;
    virtual void unregister_notification() = 0;

    /// Starts the session with its first monitor, and announces the files within `node`. Monitors of one node are
    /// counted, and so are those of one channel. A stored session that is claimed announces all its entries again.
    /// The session is kept across restarts while any of its monitors asked with `persist`; one no longer kept leaves
    /// the stored table at once. A monitor that claims a stored session decides alone, being its first.
    virtual void monitor(const session_id& session, const std::vector<ipaddressport>& channels, const std::string& node,
                         bool persist, std::uint32_t mount_type) = 0;

    /// Takes back one monitor, with the `persist` it was made with; the session stops with its last node, and reports
    /// each entry removed. A revived download whose repair waited for a capture, and a restored entry never captured
    /// since the start, has its expiry reported first then. A session that its last keeping monitor leaves, while
    /// others stay, leaves the stored table at once.
    virtual void cancel_monitor(const session_id& session, const std::vector<ipaddressport>& channels,
                                const std::string& node, bool persist) = 0;

    /// Switch the reception of the sessions on and off.
    virtual void broadcast_window_start(const session_set& sessions, const std::string& interface_name,
                                        std::uint32_t interface_index) = 0;
    virtual void broadcast_window_end(const session_set& sessions) = 0;

    /// Takes the element's temporary and final files into its entry, which is found by the handle alone. False for
    /// an unknown element.
    virtual bool update_uri(const el_id& element) = 0;

    /// Forgets the entry, without a report.
    virtual void delete_fdt_entry(const el_id& element) = 0;

    /// New entries get handles above `handle`.
    virtual void set_ozu_handle(std::uint32_t handle) = 0;
    /// How new the entry of the handle is (see `fdc::element_ages`). Any thread.
    virtual std::uint64_t element_age(std::uint32_t handle) const { return handle; }

    /// The session's files within `node` whose FDT expired while nothing captured them and that wait, unannounced, for
    /// the captures asked for as they were offered, in the order of `monitor`'s announcements; none for a session that
    /// is not held. A file that a capture through `receiver` (compared only) had whole is not among them: its app was
    /// given it, and may have deleted it since. Costs what the node holds, as a monitor's announcements do.
    virtual std::vector<offered_file> late_capture_waiters(const session_id& session, const std::string& node,
                                                           const std::weak_ptr<const void>& receiver) const = 0;

    /// The element's last capture has gone before its download ended. An entry that waits after its expiry for the
    /// captures on their way waits again for one, as before the capture came, and goes uncaptured at the wait's end;
    /// the start of its repair still due goes with the capture. Nothing for any other entry.
    virtual void capture_left(const el_id& element) = 0;

    /// The element's download starts again for the captures left, into another capture's pair. Where its FDT has
    /// expired no carousel carries the file any more: the download that starts goes to repair, as the one before did.
    virtual void download_starts_again(const el_id& element) = 0;

    /// The element's capture, through `receiver` (its application's, compared only, as long as the entry lasts; may
    /// be empty), has completed. False for an unknown element.
    virtual bool update_entry(const el_id& element, const std::weak_ptr<const void>& receiver = {}) = 0;

    /// A capture of the element starts, to the mount point that it names, which its entry keeps. False for an unknown
    /// element, or for one whose window has ended or whose FDT has expired, which keeps the mount all the same. The
    /// repair of a revived download that waited for its capture is told a second later.
    virtual bool handle_mount_point_update(const el_id& element) = 0;
};

} // namespace fdc::se

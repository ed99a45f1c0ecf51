#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ozu {
class file_download_progress_monitor_visitor_interface;
}

namespace fdc {

/// The FLUTE delivery client, as file delivery drives it. Any thread may call, under any lock: each call is carried
/// out later on the client's loop, in the order of the calls, so a new handle can be used at once. After the client's
/// shut-down calls have no effect.
///
/// Monitors and captures draw their handles from one counter, which starts at 0. The client holds a callback until its
/// monitor or capture has ended, so a notice may still arrive after `cancel` has returned. Unknown handles are ignored.
class fdc_interface
{
public:
    using callback_ptr = csw::base::shared_ptr<fdc_notification_interface>;

    virtual ~fdc_interface() = default;

    /// Announces the session's files whose locations overlap `node`; all of them if it is empty. Nothing is received
    /// outside a broadcast window. With `persist` the session's FDT entries survive a restart. `mount_type` is a
    /// `csw::base::file::mount_type`, that of the storage for the session's files.
    virtual std::uint32_t monitor(const session_id& session, const std::vector<ipaddressport>& channels,
                                  const std::string& node, const callback_ptr& callback, bool persist,
                                  std::uint32_t mount_type) = 0;

    /// Downloads an announced element to the mount point, or the two descriptors, that the caller has put into it.
    /// Captures of one element share the download of the first.
    virtual std::uint32_t capture(const el_id& element, std::uint32_t mount_type, const callback_ptr& callback) = 0;

    /// Forgets the element's FDT entry, so that its file counts as new when an FDT instance names it again.
    virtual void delete_file_fdt(const el_id& element) = 0;

    /// Runs `work` on the client's loop, behind every notice that the client has sent so far: what `work` posts to a
    /// manager's loop runs there after those notices. Dropped after the shut-down.
    virtual void after_notices(std::function<void()> work) = 0;

    /// New elements get handles above `element_handle`.
    virtual void set_ozu_handle_fdt(std::uint32_t element_handle) = 0;
    /// How new the element of the handle is, which `fdc::element_ages` tells: a higher age is a newer element. Any
    /// thread.
    virtual std::uint64_t element_age(std::uint32_t handle) const { return handle; }

    /// Join and leave the channels of the monitors' sessions. A session's window is open while any of its monitors has
    /// it open: an end leaves it open for the others. A monitor made with the callback of one that holds the window
    /// open (an app's request added while its window is open) holds it too; the cancel of the last that holds it ends
    /// it for the monitors left. Every start reaches the sync engine, with its interface.
    virtual void broadcast_window_start(const std::vector<std::uint32_t>& monitors, const std::string& interface_name,
                                        std::uint32_t interface_index) = 0;
    virtual void broadcast_window_end(const std::vector<std::uint32_t>& monitors) = 0;

    /// Ends a monitor or a capture. A session ends with its last monitor, and its captures with `file_gone`.
    virtual void cancel(std::uint32_t handle) = 0;
    /// As `cancel`, for a monitor whose owner hands its work over to a monitor of its own that it asks for next: what
    /// downloads of the session lost with their storage left for the monitor's store, and what the session's downloads
    /// left stranded, stay until that store monitors the session again at the same node, as its new request of the
    /// path, or `end_hand_over` of the handle, whichever comes first. At the end with no new monitor they go, as at a
    /// cancel. Until then the session stays, its window ending with the cancel where no other monitor holds it. The
    /// store's new monitor is offered, once, the files of both monitors' nodes that wait after their expiry for the
    /// captures on their way, that no capture through the cancelled monitor's receiver holds and that no capture
    /// through the new monitor's receiver had whole: those captures are the new monitor's to take up, while a file its
    /// app was given stays the app's to keep or delete. A capture's receiver of its own (see
    /// `fdc_notification_interface::application_receiver`) counts as its application's. Another app's capture, and the
    /// file it had whole, are its own, though apps of one storage share the store. A capture's handle is cancelled
    /// plainly.
    virtual void cancel_for_hand_over(std::uint32_t monitor) = 0;
    virtual void end_hand_over(std::uint32_t monitor) = 0;

    /// The capture's storage has gone: the capture ends at once, told `error_code::storage_unmounted` once, and its
    /// callback is let go; so does every other capture of its element whose storage has gone too, and a later call
    /// for one of those does nothing. The download closes its files and leaves the symbol file in place; one that
    /// other captures share goes on for them, or starts again once for the next whose storage is still there (one
    /// into lent descriptors first), where it ran for one that went.
    virtual void mount_update_close_files(std::uint32_t capture) = 0;

    /// Lets `visitor` visit the element's download, on the client's loop. Without a download nothing is visited.
    virtual void
    get_download_progress(const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor,
                          const el_id& element) = 0;
};

} // namespace fdc

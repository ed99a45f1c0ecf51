#pragma once

// The object capture layer: from a capture request to a decoded file, through one FEC agent per element.

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/shared_ptr.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace csw::base {
class io_service;
}

namespace ozu {
class FileRepairInterface;
class file_download_progress_monitor_visitor_interface;
} // namespace ozu

namespace fdc::fec {
class AgentFactoryInterface;
}

namespace fdc::flute {
class ManagerInterface;
}

namespace fdc::ff {

/// Why a capture is cancelled. Only 0, 3 and 4 end it: after 1 and 2 the element stays ongoing and keeps its agent, so
/// that repair or the next broadcast window can finish it. Other values end it as 0 does.
enum cancel_fdt_reason : std::uint32_t
{
    CANCEL_OR_CLEANUP = 0,
    FDT_EXPIRY = 1, ///< the object goes to file repair; one that nothing captures loses its symbol file
    BROADCAST_END = 2,
    EXTERNAL_DRIVE_UNMOUNTED = 3, ///< the symbol file stays
    CANCEL_AFTER_CAPTURE_COMPLETE = 4
};

/// What the delivery client passes to `capture` for the start of a broadcast window.
inline constexpr std::uint64_t capture_data_rate = 50000;
inline constexpr std::uint16_t capture_fraction = 200;

/// What a capture holds of its own while its file is not whole and it has no download slot, whatever the file's size:
/// its FEC agent and receiver, their records, and while it waits for repair its file access manager, with a page of
/// its symbol file while it is repaired; some 16 KB at the most. A capture that collects with one of the 20 download
/// slots holds some 16 KiB more, pages of its symbol file; what it receives of its file comes beside it.
inline constexpr std::size_t capture_own_bytes = 16 * 1024;

/// The scratch directory of each mount, by mount type and mount point name. A directory ends in "/".
using mount_table = std::map<std::pair<csw::base::file::mount_type, std::string>, std::string>;

/// The delivery client's handles that the capture layer and its parts share.
struct ff_handles
{
    csw::base::shared_ptr<csw::base::io_service> loop; ///< the delivery client's
    csw::base::shared_ptr<flute::ManagerInterface> flute_manager;
    mount_table mounts;
    csw::base::shared_ptr<fec::AgentFactoryInterface> agent_factory; ///< set up before the first capture
};

/// A capture on its way to the delivery client's loop.
struct capture_params
{
    el_id element;
    std::uint64_t data_rate = capture_data_rate; ///< its low 32 bits go to the agent's `start`
    std::uint16_t fraction = capture_fraction;
    std::uint32_t mount = 0; ///< handed to the new agent
};

/// A cancel on its way to the delivery client's loop.
struct cancel_params
{
    el_id element;
    std::uint32_t reason = CANCEL_OR_CLEANUP; ///< a `cancel_fdt_reason`
};

/// The results of the capture layer, on the delivery client's loop. The receiver may call the capture layer back.
class notification_interface
{
public:
    virtual ~notification_interface() = default;

    /// The object is whole at `location`, in the scratch space unless file repair fetched it elsewhere; an element with
    /// descriptors is in its final file, and `location` then names nothing. `calculated_md5` is lower-case hexadecimal,
    /// empty when none was computed. The receiver ends the capture with `CANCEL_AFTER_CAPTURE_COMPLETE`.
    virtual void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                                  const std::string& content_encoding, const std::string& calculated_md5,
                                  const el_id& element, bool repaired, std::uint32_t last_esi) = 0;

    /// Once, from the object's first packet.
    virtual void content_description_update(const el_id& element, std::uint64_t object_size,
                                            std::uint64_t symbol_size) = 0;

    /// `code` is an `fdc::error_code` or the agent's own. `repair_pending` (18) does not end the capture.
    virtual void error(std::uint32_t code, const el_id& element, bool repaired) = 0;

    /// Enough symbols have come, and decoding has begun.
    virtual void decodingStarted(const el_id& element) = 0;

    /// A download of the element begins that writes its object at `path`, in the scratch space: the name is this
    /// download's from now on, whatever file an earlier completion of the element left there. Nothing by default.
    virtual void writes_object_at(const el_id& /*element*/, const std::string& /*path*/) {}

    /// The download told of by `writes_object_at` has gone, having completed at `path` or not. Nothing by default.
    virtual void leaves_object_at(const el_id& /*element*/, const std::string& /*path*/) {}
};

/// The object capture layer. All of it is for the delivery client's loop. `fdc::ff::ff_impl`
/// (`flute_client/capture/ff_impl.h`) is made with the handles and the scratch files' time to live in seconds; it then
/// empties every scratch directory but leaves their subdirectories.
///
///     register_notification, then capture and cancel each element, and in the end unregister_notification or shutdown
///
/// Two element ids are the same capture when they are equal: the TOIs, the mount and the files may change in between.
class ff_interface
{
public:
    virtual ~ff_interface() = default;

    /// Replaces the receiver of results. Nothing is captured or cancelled without one.
    virtual void register_notification(csw::base::shared_ptr<notification_interface> notification) = 0;

    /// Forgets the receiver and every capture, and deactivates every agent. The symbol files go with them.
    virtual void unregister_notification() = 0;

    // Both are carried out later on the loop, in the order of the calls, and are refused without a receiver.

    /// A capture that is ongoing already is dropped. A mount that the layer does not know ends it with
    /// `error_code::capture_failed`.
    virtual void capture(const el_id& element, std::uint64_t data_rate, std::uint16_t fraction,
                         std::uint32_t mount) = 0;
    virtual void cancel(const el_id& element, std::uint32_t reason) = 0;

    /// Whether the element is ongoing.
    virtual bool check_capture(const el_id& element) = 0;

    /// The elements that are ongoing, in the order they started, with their mounts and files.
    virtual std::vector<el_id> ongoing_captures() const = 0;

    /// Whether the element's file may be dropped: false while its agent resolves, decodes or has completed.
    virtual bool handle_cancel(const el_id& element) = 0;

    /// Hands the element's agent the new element id (new TOIs, a new window) and resumes its reception. False when the
    /// element has no agent.
    virtual bool refresh_registered_element(const el_id& element) = 0;

    /// Without it, an object that goes to repair fails at once with `error_code::capture_failed`.
    virtual void set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair) = 0;

    /// Takes the mount points that are registered now, under mount type 1, and creates their scratch directories.
    /// A storage that is back loses the symbol files that downloads ended by its loss left there and that nothing will
    /// resume: those of downloads that have moved elsewhere, and those let go of while it was away.
    virtual void update_mount_points() = 0;

    /// Nothing monitors the session any more, so none of its downloads ended by the loss of their storage resumes:
    /// deletes the symbol files that they left there, or, for a storage that is still away, once it is back. A file
    /// that a live agent of its element works with stays that agent's. Costs a walk of such files.
    virtual void drop_stranded_symbols(const session_id& session) = 0;
    /// Nothing that would capture the element again monitors its session any more: deletes the symbol file that its
    /// download left on a storage that went, as above, unless a live agent of the element works.
    virtual void drop_stranded_symbols(const el_id& element) = 0;

    /// Later on the loop, lets the visitor see the progress data and then the state subject of the element's agent.
    /// Nothing is visited when the element has no agent.
    virtual void accept(csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface> visitor,
                        const el_id& element) = 0;

    /// For the delivery client's shutdown, on the caller's thread once the loop has stopped: lets go of every agent at
    /// once, without their reports or posted work, and of the receiver. Symbol files stay for the next start.
    virtual void shutdown() = 0;
};

} // namespace fdc::ff

#pragma once

#include "transport/flute_client/interface/element_id.h"
#include "transport/flute_client/interface/scratch_copy.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fdc {

class pair_writes;

/// What `fdc_notification_interface::error` reports. A monitor outlives all its errors, among them
/// `flute::MISSING_FDT`. A capture ends with any but `repair_pending`, also with the other codes of its FEC agent.
namespace error_code {
inline constexpr std::uint32_t file_gone = 4; ///< the element has no FDT entry, or has lost it
inline constexpr std::uint32_t session_start_failed = 9;
inline constexpr std::uint32_t session_control_failed = 10; ///< stopping it, or switching its transmission
inline constexpr std::uint32_t add_channels_failed = 11;
inline constexpr std::uint32_t remove_channels_failed = 12;
inline constexpr std::uint32_t unknown_session = 13;
inline constexpr std::uint32_t unknown_node = 14;
inline constexpr std::uint32_t storage_unmounted = 17; ///< the capture's storage has gone; the capture has ended
inline constexpr std::uint32_t repair_pending = 18;    ///< incomplete; it waits for the next broadcast or for repair
inline constexpr std::uint32_t capture_failed = 20;
} // namespace error_code

/// The results of monitors and captures. They arrive on the delivery client's loop, which a callback must not hold up.
/// `handle` is the one that `monitor` or `capture` returned, and a notice may come before that call is back.
class fdc_notification_interface
{
public:
    virtual ~fdc_notification_interface() = default;

    /// A file within the monitor's node can be captured. It may be announced more than once. `flag` is always 1.
    virtual void monitor_callback(const std::string& content_location, std::uint64_t content_length, std::uint32_t flag,
                                  const std::string& content_type, const el_id& element, std::uint32_t handle) = 0;

    /// Ends the capture. The file at `location` is in the scratch space. The receivers of one `store` on one storage
    /// are told of one file, which the first of them to store it moves; the download's own, deleted after its time to
    /// live unless it is moved, or a copy, which its receivers move or delete. An element with descriptors is in its
    /// final file, and `location` then names nothing.
    /// `calculated_md5` is in lower-case hexadecimal; nobody has compared it with the element's.
    virtual void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                                  const std::string& content_encoding, const std::string& calculated_md5,
                                  const el_id& element, std::uint32_t handle, bool repaired,
                                  std::uint32_t last_esi) = 0;

    /// `capture_complete` of a copy made for this receiver's store (see `scratch_copy`), whose file is at
    /// `copy->path()` once it is whole. A receiver that can run the copy's stretches on a loop of its own gives it that
    /// loop
    /// (`scratch_copy::run_with`) and waits for it, and ends the capture as failed (`error_code::capture_failed`) where
    /// the copy fails. This one waits for the copy wherever the teller makes it.
    virtual void capture_complete_by_copy(const std::shared_ptr<scratch_copy>& copy, std::uint64_t size,
                                          const std::string& content_type, const std::string& content_encoding,
                                          const std::string& calculated_md5, const el_id& element, std::uint32_t handle,
                                          bool repaired, std::uint32_t last_esi)
    {
        copy->wait({}, [=, path = copy->path()](bool whole) {
            if (whole)
                capture_complete(path, size, content_type, content_encoding, calculated_md5, element, handle, repaired,
                                 last_esi);
            else
                error(error_code::capture_failed, handle, repaired, static_cast<std::uint32_t>(element._tsi),
                      static_cast<std::uint32_t>(element.first_toi()));
        });
    }

    /// The first packet of a captured object has told its sizes, in bytes.
    virtual void content_description_update(const el_id& element, std::uint64_t object_size, std::uint64_t symbol_size,
                                            std::uint32_t handle) = 0;

    /// `code` is an `error_code`. `tsi` and `toi` are cut to 32 bits, and 0 in the errors of a whole session.
    virtual void error(std::uint32_t code, std::uint32_t handle, bool repaired, std::uint32_t tsi,
                       std::uint32_t toi) = 0;

    virtual void decoding_started(std::uint32_t handle) = 0;

    /// For a monitor that revives a stored session: the FDT entry of the file just announced has expired meanwhile.
    virtual void fdt_expired(std::uint32_t handle, const el_id& element) = 0;

    /// What the receiver moves completed files into, compared only: receivers of one store share what one stores, as
    /// the others link to it, and run their notices on one loop. Receivers that name none share one store.
    virtual const void* store() const { return nullptr; }

    /// The receiver of the application that this one serves, compared only: a capture's receiver of its own (as on
    /// an application's lent descriptors) names the one of its application's monitors, which its notices reach, so
    /// that what the capture had is known as that application's. None where this one is its application's own.
    virtual std::shared_ptr<const fdc_notification_interface> application_receiver() const { return nullptr; }

    /// For a capture into lent descriptors: the lender's guard on what the client writes into the pair outside the
    /// capture's download, which then stops once the lender has taken the pair back; none where nobody guards it.
    virtual std::shared_ptr<const pair_writes> pair_guard() const { return nullptr; }
};

} // namespace fdc

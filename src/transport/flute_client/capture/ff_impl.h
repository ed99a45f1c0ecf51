#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/fec/interface/download_progress.h"
#include "transport/flute_client/capture/download_agent.h"
#include "transport/flute_client/capture/scratch_manager.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/ff_interface.h"

#include <list>
#include <map>
#include <vector>

namespace fdc::ff {

/// The object capture layer. It keeps the ongoing captures, carries requests to the download agent on the delivery
/// client's loop, and passes the results of the FEC layer on to the one registered receiver.
class ff_impl final : public ff_interface, public virtual notification_interface
{
public:
    /// Empties every mount's scratch directory, but not its subdirectories. `time_to_live_seconds` is how long a
    /// completed object's file is kept.
    ff_impl(const ff_handles& handles, std::uint32_t time_to_live_seconds);
    ff_impl(const ff_impl&) = delete;
    ff_impl& operator=(const ff_impl&) = delete;
    ~ff_impl() override;

    void register_notification(csw::base::shared_ptr<notification_interface> notification) override;
    void unregister_notification() override;
    void capture(const el_id& element, std::uint64_t data_rate, std::uint16_t fraction, std::uint32_t mount) override;
    void cancel(const el_id& element, std::uint32_t reason) override;
    bool check_capture(const el_id& element) override;
    std::vector<el_id> ongoing_captures() const override;
    bool handle_cancel(const el_id& element) override;
    bool refresh_registered_element(const el_id& element) override;
    void set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair) override;
    void update_mount_points() override;
    void drop_stranded_symbols(const session_id& session) override;
    void drop_stranded_symbols(const el_id& element) override;
    void accept(csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface> visitor,
                const el_id& element) override;
    void shutdown() override;

    // From the download agent
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                          const std::string& content_encoding, const std::string& calculated_md5, const el_id& element,
                          bool repaired, std::uint32_t last_esi) override;
    void content_description_update(const el_id& element, std::uint64_t object_size,
                                    std::uint64_t symbol_size) override;
    void error(std::uint32_t code, const el_id& element, bool repaired) override;
    void decodingStarted(const el_id& element) override;
    /// What an earlier completion of the element left at `path` to sweep is no longer what stands there: the new
    /// download's file is swept from its own completion on. Anything but a file at `path` (a folder, a link) is moved
    /// aside first, and so is anything but a folder at the session's folder of symbols, and anything but a file at
    /// the element's symbol file. Not passed on.
    void writes_object_at(const el_id& element, const std::string& path) override;
    /// A download that goes without completing at the name it took leaves what stands there to the sweep again.
    void leaves_object_at(const el_id& element, const std::string& path) override;

private:
    // On the loop
    void handle_capture(const capture_params& params);
    void handle_cancel_event(const cancel_params& params);
    void handle_accept(const ozu::FileDownloadProgressStruct& visit);
    void cancel_capture(const el_id& element, std::uint32_t reason);

    /// The ongoing capture equal to `element`, or the end of `_ongoing`.
    std::list<el_id>::iterator find_ongoing(const el_id& element);
    void erase_ongoing(std::list<el_id>::iterator ongoing);

    std::list<el_id> _ongoing; ///< in the order they started
    /// Each of `_ongoing` by its handle, so that a capture, a cancel and a check find theirs without a walk of all.
    std::multimap<std::uint32_t, std::list<el_id>::iterator> _ongoing_by_handle;
    csw::base::shared_ptr<notification_interface> _notification;
    scratch_manager _scratch;
    download_agent _download_agent;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ff);
    /// The two lines of each capture begun, at the level of errors: a sender that repeats its files begins many a
    /// second.
    flute::line_budget _capture_lines;
    csw::base::inbox<ff_impl> _inbox;
};

} // namespace fdc::ff

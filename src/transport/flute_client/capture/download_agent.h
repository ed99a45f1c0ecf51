#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/capture/fec_resource_manager.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/interface/ff_interface.h"

namespace fdc::ff {

/// Turns captures and cancels into the commands of the elements' FEC agents, and passes their results on to the
/// capture layer. Keeps nothing of its own for an element. Runs on the delivery client's loop, with no lock.
class download_agent final : public virtual notification_interface
{
public:
    explicit download_agent(const ff_handles& handles);
    download_agent(const download_agent&) = delete;
    download_agent& operator=(const download_agent&) = delete;
    ~download_agent() override;

    /// `capture_layer` must outlive the registration.
    void register_notification(notification_interface* capture_layer);
    /// Also deactivates every agent.
    void unregister_notification();
    /// For after the loop has stopped: lets go of every agent at once.
    void shutdown();

    /// Activates the element's agent and starts its broadcast window.
    void capture(const el_id& element, std::uint64_t data_rate, std::uint16_t fraction, std::uint32_t mount);
    /// Takes the steps of the `cancel_fdt_reason`.
    void cancel(const el_id& element, std::uint32_t reason);
    /// False while the element's agent resolves, decodes or has completed.
    bool check_cancel(const el_id& element);
    /// See `fec_resource_manager::drop_expired_symbols`.
    void drop_expired_symbols(const el_id& element);

    void accept(const csw::base::shared_ptr<ozu::file_download_progress_monitor_visitor_interface>& visitor,
                std::uint32_t handle);
    bool refresh_registered_element(const el_id& element);
    void update_mount_points();
    /// See `fec_resource_manager::drop_stranded_symbols`.
    void drop_stranded_symbols(const session_id& session);
    void drop_stranded_symbols(const el_id& element);
    void set_file_repair(csw::base::shared_ptr<ozu::FileRepairInterface> file_repair);

    // From the FEC resource manager, for the capture layer
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& content_type,
                          const std::string& content_encoding, const std::string& calculated_md5, const el_id& element,
                          bool repaired, std::uint32_t last_esi) override;
    void content_description_update(const el_id& element, std::uint64_t object_size,
                                    std::uint64_t symbol_size) override;
    void error(std::uint32_t code, const el_id& element, bool repaired) override;
    void decodingStarted(const el_id& element) override;
    void writes_object_at(const el_id& element, const std::string& path) override;
    void leaves_object_at(const el_id& element, const std::string& path) override;

private:
    notification_interface* _capture_layer = nullptr;
    fec_resource_manager _manager;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ff);
    flute::line_budget _capture_lines; ///< of each capture begun, at the level of errors
};

} // namespace fdc::ff

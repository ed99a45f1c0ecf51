#pragma once

#include "foundation/common/csw/loop_timer.h"
#include "transport/flute_client/receiver/fdc_fluteozu_callback.h"

#include <map>
#include <set>

namespace fdc::flute {

/// The FLUTE receiver's front. Once a second it lets every session with packets waiting drop those that nobody has
/// claimed in time.
class FluteManager final : public ManagerInterface
{
public:
    /// `loop` is the delivery client's.
    FluteManager(csw::base::shared_ptr<ozu::FDMCastSourceManagerInterface> sources,
                 const csw::base::shared_ptr<csw::base::io_service>& loop);
    ~FluteManager() override;

    void register_notification(const csw::base::shared_ptr<flute_notification_interface>& notification) override;
    void unregister_notification() override;
    bool start_session(const session_key& key, const channel_list& channels,
                       const csw::base::shared_ptr<FDTCallbackInterface>& fdt_callback) override;
    bool add_channels(const session_key& key, const channel_list& channels) override;
    bool remove_channels(const session_key& key, const channel_list& channels) override;
    bool stop_session(const session_key& key) override;
    bool session_transmission_start(const session_key& key, const std::string& interface_name,
                                    std::uint32_t interface_index) override;
    bool session_transmission_stop(const session_key& key) override;
    bool start_object_download(const el_id& element,
                               const csw::base::shared_ptr<ALCCallbackInterface>& handler) override;
    bool stop_object_download(const el_id& element) override;
    void stop() override;

private:
    /// A channel has one monitor however many sessions listen to it, so each batch enters the intake once.
    struct monitored_flow
    {
        ozu::MCastFlowHandle handle;
        std::set<session_key> listeners;
    };

    void schedule_deletion_timer();
    void process_deletion_timer_event();
    /// Leaves the flows of the channels that list the key, whichever of its sessions listened there.
    void leave_flows(const session_key& key);
    /// Marks the session's transmission stopped and tells of it, once its flows are left.
    void end_transmission(FluteSession& session);
    void stop_objects(FluteSession& session);
    /// False when the TOI had the element's object already.
    bool register_toi(FluteSession& session, std::uint64_t toi, const csw::base::shared_ptr<flute_object>& object);
    bool unregister_toi(FluteSession& session, std::uint64_t toi, const el_id& element);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    const csw::base::shared_ptr<ozu::FDMCastSourceManagerInterface> _sources;
    session_tables _tables;
    std::map<ipaddressport, monitored_flow> _flows;
    const csw::base::shared_ptr<FluteOZUCallback> _packetCallback;
    csw::base::shared_ptr<flute_notification_interface> _notification;
    csw::base::loop_timer _deletionTimer;
    csw::base::inbox<FluteManager> _inbox;
};

} // namespace fdc::flute

#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/observer.h"
#include "foundation/component/ozu_component.h"
#include "manager/interface/init_params.h"
#include "transport/fec/interface/agent_interface.h"
#include "transport/flute_client/interface/ff_interface.h"
#include "transport/flute_client/interface/mcast_source_manager_interface.h"
#include "transport/flute_client/interface/service_manager_interface.h"

#include <functional>

namespace ozu {
class FileRepairInterface;
class ozu_manager_component_interface;
} // namespace ozu

namespace fdc::se {
class FDSyncEngineImpl;
}

namespace fdc::sm {

class api_impl;

/// What the delivery client is set up with at start-up.
struct startup_params
{
    ff::mount_table mounts; ///< the scratch directories of mount types 0, 1 and 3
    std::string log_lvl;
    std::uint64_t cleanup_period = 0; ///< seconds
    std::uint64_t ttl = 0;            ///< seconds that a completed object's file is kept
    std::uint64_t max_memory = 0;     ///< bytes of the FEC pool
    std::uint64_t max_data_rate = 0;  ///< bits per second
    std::uint64_t max_write_block = 0;
    std::uint64_t max_read_block = 0;

    /// As it is logged at start-up.
    std::string to_string() const;
};

/// The two layers whose classes the delivery client does not know: the middleware manager makes them. Without the
/// agent factory every capture fails with `error_code::capture_failed`.
struct layer_makers
{
    std::function<csw::base::shared_ptr<ff::ff_interface>(ff::ff_handles handles, std::uint32_t ttl_seconds)>
        capture_layer;
    std::function<csw::base::shared_ptr<fec::AgentFactoryInterface>()> agent_factory;
};

/// Builds the delivery client's layers on its loop and wires them: the FLUTE manager, admission control, the FEC
/// layer with its memory pool, the capture layer, the sync engine and the API. The layers then work on that loop.
class service_manager
{
public:
    service_manager(csw::base::shared_ptr<ozu::FDMCastSourceManagerInterface> sources,
                    csw::base::shared_ptr<csw::base::io_service> loop, layer_makers makers);
    ~service_manager();

    /// Builds every layer, and returns whether the FEC memory pool could be reserved. Without a capture layer nothing
    /// is built and the answer is false.
    bool startup(const startup_params& params);

    void set_file_repair(const csw::base::shared_ptr<ozu::FileRepairInterface>& file_repair);

    /// Any thread: later on the loop, deletes the scratch files that no entry needs and recreates the directories.
    void update_mount_points();

    /// On the caller's thread once the loop has stopped. The symbol files stay for the next start.
    void shutdown();

    /// Empty before `startup` and after `shutdown`.
    csw::base::shared_ptr<fdc_interface> api() const;

private:
    bool initialize_fec(const startup_params& params);
    /// Makes each scratch folder of `params`, first removing what it holds where delivery does not continue across
    /// restarts and the ScratchSpacePath lies strictly below its storage root.
    void prepare_scratch_spaces(const startup_params& params) const;
    /// Deletes the symbol files that no entry of the sync engine's stored table holds (every one of a session that it
    /// does not name, and those of other handles in one that it names), in the scratch space of every mount known at
    /// the start; a mount that comes later has its scratch space purged then. While the stored table is kept unread,
    /// this waits until it reads, and spares the handles that this life gave meanwhile.
    void clear_unstored_sessions(const startup_params& params) const;
    void create_scratch_space(const std::string& directory) const;
    void handle_update_mount_points();

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_sm);
    const csw::base::shared_ptr<ozu::FDMCastSourceManagerInterface> _sources;
    const layer_makers _makers;
    csw::base::shared_ptr<flute::ManagerInterface> _flute_manager;
    csw::base::shared_ptr<fec::AgentFactoryInterface> _agent_factory;
    csw::base::shared_ptr<ff::ff_interface> _capture_layer;
    csw::base::shared_ptr<se::FDSyncEngineImpl> _sync_engine;
    csw::base::shared_ptr<common::memory_allocator_interface> _allocator;
    csw::base::shared_ptr<common::resource_manager_interface> _resource_manager;
    csw::base::shared_ptr<api_impl> _api;
    mutable csw::base::mutex _api_mutex; ///< guards `_api` alone, for readers on other threads
    csw::base::inbox<service_manager> _inbox;
};

} // namespace fdc::sm

namespace fdc {

/// The delivery client's component. Its layers live from `init` to `shutdown`; `start` only reports.
class fdc_service_manager final : public ozu::OZUComponent,
                                  public service_manager_interface,
                                  public csw::patterns::Observer<std::string>
{
public:
    /// Reports COMPONENT_FAILED with this reason from `init` when the FEC memory pool cannot be reserved, or when there
    /// is no parameters manager to take the start-up values from (then no layer is built).
    static constexpr std::uint32_t pool_failure = 10007;

    /// `manager` and `reports` are not owned. `loop` is the delivery client's.
    fdc_service_manager(ozu::ozu_manager_component_interface* manager,
                        csw::base::shared_ptr<csw::base::io_service> loop,
                        ozu::ComponentNotificationCallbackInterface* reports, const ozu::init_params& params,
                        sm::layer_makers makers);

    void init() override;
    void start(const ozu::corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override {}

    /// The mount points have changed. Any thread.
    void update(const std::string& value) override;

    csw::base::shared_ptr<fdc_interface> get_fdc_interface() override;

    /// Builds the layers from the start-up values.
    bool startup();

private:
    sm::startup_params make_startup_params() const;

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_sm);
    ozu::ozu_manager_component_interface* const _manager;
    const csw::base::shared_ptr<csw::base::io_service> _loop;
    const ozu::init_params _params;
    const sm::layer_makers _makers;
    sm::startup_params _startup_params;
    csw::base::mutex _mutex; ///< guards `_service_manager`, which other threads reach through `update` and the API
    std::unique_ptr<sm::service_manager> _service_manager;
};

} // namespace fdc

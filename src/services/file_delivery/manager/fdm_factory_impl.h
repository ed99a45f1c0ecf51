#pragma once

#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/component/ozu_component.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "transport/flute_client/interface/fdc_interface.h"

#include <mutex>

namespace ozu {

class FDMNotificationInterface;
class ozu_manager_component_interface;
class ServiceManagerInterface;

/// The component that builds the file delivery managers of one gateway: kind 1 for the file-delivery gateway, over
/// "FDRoot", kind 0 for the DASH gateway, over "DashRoot". Its storage exists from construction; the collaborators
/// are gathered by `init`, and given up by `reset`. A manager keeps its own references, so a `reset` leaves the
/// managers built before as they are.
class fdm_factory_impl final : public OZUComponent, public fdm_factory
{
public:
    fdm_factory_impl(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                     ComponentNotificationCallbackInterface* reports, std::uint32_t kind);

    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;

    /// Any thread.
    csw::base::shared_ptr<mgmnt_interface> create_fdm(const std::string& ownerName) override;

    /// Where the file store deletes through.
    csw::base::shared_ptr<storage_manager_interface> storage() const override { return _storage; }

private:
    const csw::logging::logger_iface* const _logger;
    ozu_manager_component_interface* const _component_interface;
    const csw::base::shared_ptr<csw::base::io_service> _loop;
    const csw::base::shared_ptr<storage_manager_interface> _storage;
    mutable std::mutex _mutex; ///< a leaf, over the collaborators
    csw::base::shared_ptr<ServiceManagerInterface> _service_manager;
    csw::base::shared_ptr<fdc::fdc_interface> _fdc_api;
    csw::base::shared_ptr<FileSessionSchedulerInterface> _scheduler;
    csw::base::shared_ptr<FDMNotificationInterface> _reception_reporting;
    csw::base::shared_ptr<FDMNotificationInterface> _consumption_reporting;
};

} // namespace ozu

/*
 * Builds file delivery managers from two sets of parts: the storage and loop held since
 * construction, and the collaborators that `init` fetches from the manager component. Every
 * manager built here shares that one storage and loop. `init`, `reset` and `create_fdm` take the
 * same mutex around the collaborators, so a manager is never built from a half-finished change. A
 * manager asked for before `init` gets null collaborators.
 */
#include "services/file_delivery/manager/fdm_factory_impl.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/store/met.h"
#include "services/file_delivery/store/storage_manager.h"
#include "transport/flute_client/interface/service_manager_interface.h"

namespace ozu {

fdm_factory_impl::fdm_factory_impl(ozu_manager_component_interface* manager,
                                   csw::base::shared_ptr<csw::base::io_service> loop,
                                   ComponentNotificationCallbackInterface* reports, std::uint32_t kind)
    : OZUComponent(reports),
      _logger(csw::logging::get_logger(log_tag::ozu_fdm)),
      _component_interface(manager),
      _loop(std::move(loop)),
      _storage(create_storage(kind))
{
    // The element table's failed writes are tried again on the factory's loop, also when no change comes.
    if (const auto table = std::dynamic_pointer_cast<met>(_storage->get_met()))
        table->set_retry_loop(_loop);
}

void fdm_factory_impl::init()
{
    if (_component_interface) {
        // Fetched ahead of the lock, so this call into the component runs without `_mutex` held.
        const auto delivery_client = _component_interface->getFdcServiceManager();
        const std::lock_guard lock(_mutex);
        _service_manager = _component_interface->getServiceManagerInterface();
        _scheduler = _component_interface->getFSS();
        _fdc_api = delivery_client ? delivery_client->get_fdc_interface() : nullptr;
        _reception_reporting = _component_interface->getReceptionReportingFDMNotificationInterface();
        _consumption_reporting = _component_interface->getConsumptionReportingFDMNotificationInterface();
    }
    if (!_fdc_api)
        OZU_ERROR(_logger, "fdm_factory init: no delivery client");
    // Reached also without a manager component or delivery client: that is logged as an error, but
    // does not stop the component from counting as initialized.
    setStateInitialized();
}

void fdm_factory_impl::start(const corruption_set&)
{
    setStateStarted();
}

// The collaborators stay in place here; only `reset` lets go of them.
void fdm_factory_impl::shutdown()
{
    // The element table's end: what its failed writes still owe is tried once more, and its tries of the loop stop.
    if (const auto table = _storage ? _storage->get_met() : nullptr)
        table->write_owed();
    setStateShut();
}

void fdm_factory_impl::reset()
{
    const std::lock_guard lock(_mutex);
    _service_manager.reset();
    _fdc_api.reset();
    _scheduler.reset();
}

// Each call gives a new manager, even for an `ownerName` used before.
csw::base::shared_ptr<mgmnt_interface> fdm_factory_impl::create_fdm(const std::string& ownerName)
{
    const std::lock_guard lock(_mutex);
    return std::make_shared<mgmnt_pimpl>(_service_manager, _scheduler, _fdc_api, _loop, _reception_reporting, ownerName,
                                         _storage, _consumption_reporting);
}

} // namespace ozu

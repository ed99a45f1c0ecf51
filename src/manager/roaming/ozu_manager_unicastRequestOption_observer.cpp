/*
 * Moves a unicast option from the notifying thread to the manager's loop: update() posts it to the
 * inbox, and execute() later hands it to the manager as a number.
 */
#include "manager/roaming/ozu_manager_unicastRequestOption_observer.h"

#include "foundation/common/csw/logging/logger.h"
#include "manager/interface/ozu_manager_interface.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

ozu_manager_unicastRequestOption_observer::ozu_manager_unicastRequestOption_observer(
    ozu_manager_interface& manager, csw::base::shared_ptr<csw::base::io_service> loop)
    : theOZUManager(manager), _inbox(this, std::move(loop))
{}

void ozu_manager_unicastRequestOption_observer::update(const unicastRequestOption& option)
{
    OZU_DEBUG(logger, "Update() unicastRequestOption invoked with ", option);
    // Checked before posting, as there is no queue to post to without a loop.
    if (!_inbox.loop()) {
        OZU_ERROR(logger, "[NIL_POINTER] Update() theIOService is nil");
        return;
    }
    // The option travels by value, since the reference may be gone when execute() runs.
    _inbox.post(&ozu_manager_unicastRequestOption_observer::execute, option);
}

void ozu_manager_unicastRequestOption_observer::execute(unicastRequestOption option)
{
    OZU_DEBUG(logger, "execute() unicastRequestOption invoked with ", option);
    theOZUManager.handleUnicastRequestOptionNotification(static_cast<std::uint32_t>(option));
}

} // namespace ozu

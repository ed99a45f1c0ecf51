#pragma once

#include "foundation/common/csw/io_service.h"
#include "foundation/component/component_notification_callback_interface.h"
#include "manager/interface/init_params.h"
#include "manager/interface/ozu_manager_component_interface.h"

#include <functional>

namespace ozu {

/// The manager's event loops, by what runs on them. Components that share a loop never run at the same time.
enum event_loop_index : std::uint32_t
{
    FLUTE_CLIENT_IOS = 0,
    DASH_FDM_IOS = 1,
    GATEWAYS_IOS = 2,
    FD_FDM_IOS = 3,
    RECEPTION_REPORTING_IOS = 4, ///< and the configuration updates
    FILE_SESSION_SCHEDULER_IOS = 5,
    SERVICE_DISCOVERY_IOS = 6,
    FILE_REPAIR_IOS = 7,
    SERVICE_MANAGER_IOS = 8, ///< and the modem link
    TIMER_MANAGER_IOS = 9,
    OZU_MANAGER_IOS = 10,
    COORDINATED_TIME_IOS = 11,
    APP_AUTHENTICATION_IOS = 12,
    FILE_DOWNLOAD_IOS = 13,
    HTTP_CLIENT_IOS = 14,
    CONSUMPTION_REPORTING_IOS = 15,
    MCAST_SOURCE_IOS = 16,
    GROUP_CALL_IOS = 17,
    FILE_DESC_POOL_IOS = 18,

    NUMBER_OF_IOS = 19,
    NO_IOS = NUMBER_OF_IOS, ///< for a component that works on its callers' threads
};

/// What a component is built from, within the manager's `initialize`. The manager lets go of its components before
/// its report handler and itself, so a component may keep both pointers; `params` lives only as long as that call.
struct component_context
{
    ozu_manager_component_interface* manager;
    csw::base::shared_ptr<csw::base::io_service> loop;
    ComponentNotificationCallbackInterface* reports;
    const init_params& params;
};

using component_maker = std::function<csw::base::shared_ptr<PrylCommonInterface>(const component_context&)>;

} // namespace ozu

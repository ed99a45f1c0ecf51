#pragma once

#include "control/modem_link/interface/embms_service_factory_interface.h"
#include "foundation/component/ozu_component.h"

#include <map>
#include <mutex>

namespace ozu {

class ozu_manager_component_interface;

/// Its registrations outlast `shutdown` and `reset`.
class embms_service_factory : public embms_service_factory_interface, public OZUComponent
{
public:
    embms_service_factory(ozu_manager_component_interface*, ComponentNotificationCallbackInterface* callback)
        : OZUComponent(callback)
    {}

    void register_embms_service_interface(std::int32_t type,
                                          csw::base::shared_ptr<EmbmsServiceInterface> implementation) override;
    csw::base::shared_ptr<EmbmsServiceInterface> get_embms_service_interface(std::int32_t type) override;
    void remove_embms_service_interface(std::int32_t type) override;

    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override {}

private:
    std::mutex _mutex; ///< no implementation is destroyed under it
    std::map<std::int32_t, csw::base::shared_ptr<EmbmsServiceInterface>> _implementations;
};

} // namespace ozu

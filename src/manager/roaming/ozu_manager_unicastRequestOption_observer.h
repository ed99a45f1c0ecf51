#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/observer.h"
#include "manager/interface/network_options.h"

namespace ozu {

class ozu_manager_interface;

/// Carries the state monitor's unicast option to the manager's loop.
class ozu_manager_unicastRequestOption_observer : public csw::patterns::Observer<unicastRequestOption>
{
public:
    /// `manager` must live as long as the loop runs. Without a loop every option is dropped.
    ozu_manager_unicastRequestOption_observer(ozu_manager_interface& manager,
                                              csw::base::shared_ptr<csw::base::io_service> loop);

    void update(const unicastRequestOption& option) override;

private:
    void execute(unicastRequestOption option);

    ozu_manager_interface& theOZUManager;
    csw::base::inbox<ozu_manager_unicastRequestOption_observer> _inbox;
};

} // namespace ozu

#pragma once

#include "transport/flute_client/interface/fdc_interface.h"

namespace fdc {

/// The delivery client's component, as other components get it from the middleware manager.
class service_manager_interface
{
public:
    virtual ~service_manager_interface() = default;

    /// For any thread. Empty before the component's `init` and after its `shutdown`.
    virtual csw::base::shared_ptr<fdc_interface> get_fdc_interface() = 0;
};

} // namespace fdc

#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>

namespace ozu {

class EmbmsServiceInterface;

/// The implementations of the modem's eMBMS service, by type. The modem link uses the one that the parameter
/// "eMBMSServiceType" names, by default 0; register it before the components are started. Any thread may call.
class embms_service_factory_interface
{
public:
    virtual ~embms_service_factory_interface() = default;

    /// Replaces any earlier implementation of that type.
    virtual void register_embms_service_interface(std::int32_t type,
                                                  csw::base::shared_ptr<EmbmsServiceInterface> implementation) = 0;

    /// Empty when the type has none.
    virtual csw::base::shared_ptr<EmbmsServiceInterface> get_embms_service_interface(std::int32_t type) = 0;

    virtual void remove_embms_service_interface(std::int32_t type) = 0;
};

} // namespace ozu

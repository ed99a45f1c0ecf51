#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "transport/flute_client/interface/session_id.h"

#include <cstdint>

namespace FDT {
struct FDT_InstanceType;
}
namespace FDT3926 {
struct FDT_Instance;
}
namespace FDT_R12 {
struct FDT_InstanceType;
}

namespace fdc::flute {

/// Receives the FDT instances of a session, on the delivery client's loop: each through the operation of its schema
/// generation, and again every time it is repeated. `flow` carried the instance, and `instance_id` has 20 bits.
class FDTCallbackInterface
{
public:
    virtual ~FDTCallbackInterface() = default;

    virtual void fdt_callback_main(const session_key& session, const ipaddressport& flow,
                                   const csw::base::shared_ptr<FDT::FDT_InstanceType>& instance,
                                   std::uint32_t instance_id) = 0;
    virtual void fdt_callback_rfc3926(const session_key& session, const ipaddressport& flow,
                                      const csw::base::shared_ptr<FDT3926::FDT_Instance>& instance,
                                      std::uint32_t instance_id) = 0;
    virtual void fdt_callback_r12(const session_key& session, const ipaddressport& flow,
                                  const csw::base::shared_ptr<FDT_R12::FDT_InstanceType>& instance,
                                  std::uint32_t instance_id) = 0;
};

} // namespace fdc::flute

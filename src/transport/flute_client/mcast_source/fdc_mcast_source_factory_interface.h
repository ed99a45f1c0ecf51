#pragma once

#include "transport/flute_client/interface/mcast_source_manager_interface.h"

#include <utility>

namespace ozu {

/// One multicast flow, and the callback that receives its batches on the receive thread.
class FDMCastSourceBase
{
public:
    FDMCastSourceBase(ipaddressport flow, csw::base::shared_ptr<FDMessageVectorCallBack> callback)
        : _flow(std::move(flow)), _callback(std::move(callback))
    {}
    virtual ~FDMCastSourceBase() = default;

protected:
    const ipaddressport _flow;
    const csw::base::shared_ptr<FDMessageVectorCallBack> _callback;
};

/// Makes sources and serves them all on one receive thread. One thread may call at a time, never the receive thread.
class FDMCastSourceFactoryInterface
{
public:
    virtual ~FDMCastSourceFactoryInterface() = default;

    /// Empty when no socket could be opened and bound, or the receive thread has no room for another. A failed join is
    /// only logged. The interface's name is not used.
    virtual csw::base::shared_ptr<FDMCastSourceBase>
    create_udp_source(const ipaddressport& flow, const std::string& interface_name, std::uint32_t interface_index,
                      const csw::base::shared_ptr<FDMessageVectorCallBack>& callback) = 0;

    /// Takes a source that this factory made. It does not wait: the socket closes as soon as the receive thread has
    /// let go of it.
    virtual void remove_udp_source(const csw::base::shared_ptr<FDMCastSourceBase>& source) = 0;

    /// Ends the receive thread and waits for it. No source receives afterwards.
    virtual void shutdown() = 0;
};

} // namespace ozu

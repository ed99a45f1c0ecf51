#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>

namespace ozu {

class mgmnt_interface;

/// What the DASH file store asks of the DASH gateway. The local HTTP server's connection threads call it; the store
/// holds its report lock across `notify404ForUri`, and the gateway takes no lock of the store.
class dash_store_gateway_interface
{
public:
    virtual ~dash_store_gateway_interface() = default;

    virtual bool isServiceExisting(std::uint32_t service) = 0;
    /// The player gave up on `url`, a unicast URL, of the service.
    virtual void notify404ForUri(const std::string& url, std::uint32_t service) = 0;
    /// The largest segment duration of the MPD prepared last, in whole seconds; 0 when none.
    virtual std::uint32_t getMaxSegmentDuration() = 0;
    /// The gateway's file delivery manager, which deletes stored segments; empty when it has none.
    virtual csw::base::shared_ptr<mgmnt_interface> getFdm() = 0;
    /// The `checked` copy of `uri`, of the service, was found changed from outside at an open, and its entry dropped:
    /// the gateway writes or takes the copy again and stores it anew. Told once a drop; posted to the gateway's loop.
    virtual void servedCopyChanged(const std::string& uri, std::uint32_t service) = 0;
};

} // namespace ozu

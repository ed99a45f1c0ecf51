#pragma once

#include "control/modem_link/interface/embms_types.h"

namespace ozu {

/// Told the modem's answer to each time request.
class EmbmsTimeCallbackInterface
{
public:
    virtual ~EmbmsTimeCallbackInterface() = default;

    /// Runs on the modem link's loop.
    virtual void timeResponse(const TimeResponseParams& response) = 0;
};

/// The modem link as the source of network time. Any thread may call.
class EmbmsTimeInterface
{
public:
    virtual ~EmbmsTimeInterface() = default;

    /// Asks the modem once. A request that cannot be sent is answered, later, as a failure.
    virtual void getTime() = 0;

    /// `callback` is not owned, and must live for as long as the modem link's loop runs.
    virtual void registerTimeCallback(EmbmsTimeCallbackInterface* callback) = 0;
};

} // namespace ozu

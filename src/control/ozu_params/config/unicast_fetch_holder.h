#pragma once

#include "control/ozu_params/interface/unicast_fetch_holder_interface.h"

#include <atomic>

namespace ozu {

/// Keeps the flag in memory. It starts false.
class OzuConfigManagerUnicastFetchHolder : public OzuConfigManagerUnicastFetchHolderInterface
{
public:
    bool isUnicastFetchRequired() const override { return _unicastFetchRequired; }
    void setUnicastFetchRequired(bool required) override { _unicastFetchRequired = required; }

private:
    std::atomic<bool> _unicastFetchRequired{false};
};

} // namespace ozu

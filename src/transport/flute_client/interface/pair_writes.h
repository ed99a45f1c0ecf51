#pragma once

#include <mutex>

namespace fdc {

/// The lender's guard on what the client writes into a capture's lent pair outside the capture's download, such as a
/// copy of a download that the capture shared: each block goes in under `hold()`, and none once `gone()`, which the
/// lender makes true, under that lock, when it takes the pair back. Any thread may call both.
class pair_writes
{
public:
    virtual ~pair_writes() = default;

    virtual std::unique_lock<std::mutex> hold() const = 0;
    /// Under `hold()`.
    virtual bool gone() const = 0;
};

} // namespace fdc

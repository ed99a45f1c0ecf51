#pragma once

#include <mutex>

namespace fdc {

/// The lender's guard on what goes into a capture's lent pair: the capture's download (its symbol and result writers,
/// a repair's answer) and the client's copies of a download that the capture shared. Each write goes in under
/// `hold()`, and none once `gone()`, which the lender makes true, under that lock, when it takes the pair back. Any
/// thread may call both.
class pair_writes
{
public:
    virtual ~pair_writes() = default;

    virtual std::unique_lock<std::mutex> hold() const = 0;
    /// Under `hold()`.
    virtual bool gone() const = 0;
};

/// Runs `write`, a write into the pair that answers whether it reached the file, under `guard`'s hold, and answers
/// false without running it once the lender has taken the pair back. Without a guard it only runs `write`. A buffered
/// stream is flushed inside `write` while a guard is given, so that no byte reaches the file after the hold.
template <class Write>
bool write_unless_gone(const pair_writes* guard, Write&& write)
{
    if (!guard)
        return write();
    const std::unique_lock<std::mutex> held = guard->hold();
    return !guard->gone() && write();
}

} // namespace fdc

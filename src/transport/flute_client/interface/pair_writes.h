#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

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
    /// Has `heard` run once when the lender takes the pair back, for as long as the returned hearing lives: on the
    /// lender's thread, under the hold, after the write in progress, so it may only post work. None runs once the
    /// hearing has gone. Null, and nothing heard, where the pair is gone already or the lender tells no one: work on
    /// the pair then finds it gone at its next write or step.
    virtual std::shared_ptr<const void> hear_take_back(std::function<void()> heard) const = 0;
};

/// A give-up of the pair waits for no more than one write of this many bytes under the hold.
inline constexpr std::size_t guarded_block = 64 * 1024;

/// What a write refused under a guard logs.
inline constexpr char pair_taken_back_text[] = " the lender has taken back the pair";

/// How a write into the pair went.
enum class guarded_write
{
    written,
    failed,     ///< it ran and failed
    taken_back, ///< it did not run: the lender has taken the pair back
};

/// Runs `write`, a write into the pair that answers whether it reached the file, under `guard`'s hold, and does not
/// run it once the lender has taken the pair back. Without a guard it only runs `write`. A buffered stream is flushed
/// inside `write` while a guard is given, so that no byte reaches the file after the hold.
template <class Write>
guarded_write write_into_pair(const pair_writes* guard, Write&& write)
{
    if (!guard)
        return write() ? guarded_write::written : guarded_write::failed;
    const std::unique_lock<std::mutex> held = guard->hold();
    if (guard->gone())
        return guarded_write::taken_back;
    return write() ? guarded_write::written : guarded_write::failed;
}

/// `write_into_pair`, true where the write reached the file.
template <class Write>
bool write_unless_gone(const pair_writes* guard, Write&& write)
{
    return write_into_pair(guard, std::forward<Write>(write)) == guarded_write::written;
}

/// Writes `size` bytes through `write(at, length)`, which writes the `length` bytes from `at` on and answers whether
/// they reached the file: in one call without a guard, and under one a piece of at most `guarded_block` bytes at a
/// time, each under a hold of its own. Stops at the first piece that does not go in.
template <class WritePiece>
guarded_write write_into_pair_in_pieces(const pair_writes* guard, std::size_t size, WritePiece&& write)
{
    const std::size_t piece = guard ? guarded_block : size;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = size - at < piece ? size - at : piece;
        if (const guarded_write went = write_into_pair(guard, [&] { return write(at, length); });
            went != guarded_write::written)
            return went;
    }
    return guarded_write::written;
}

} // namespace fdc

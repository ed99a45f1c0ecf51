#pragma once

#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/interface/temp_file_records.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The descriptors that applications lend, as every component that takes one gives it back. Built in the temporary
// file pool, which keeps them.

namespace ozu {

/// The descriptors that the application lends are the middleware's to close: each is closed once, where the pool
/// gives its file up, and the number is cleared. A number of 0 or below names none and closes nothing. Tests replace
/// the closing; an empty function restores it.
void setLentDescriptorCloser(std::function<void(std::int32_t)> closer);
void giveUpDescriptor(FileUriDescPair& file);
void giveUpDescriptors(std::vector<FileUriDescPair>& files);

/// The hand-back of a lent descriptor that another component works with outside the pool, such as a repair that
/// writes a fetched file into a download's pair on its own thread. While any hold is on a number, giving it up (a
/// stop, a cancelled capture, the pool's end) does not close it, so the number cannot pass to another file under
/// that work: it is closed, once, when the last hold is let go. Without a give-up, letting go closes nothing and the
/// pool keeps the descriptor.
///
/// Take the hold while the pair is still lent to the download that the work serves (before the work leaves the
/// thread that got the pair from the download's element), and let it go exactly once for each hold, whatever becomes
/// of the work: answered, failed, cancelled or dropped late. `holdLentDescriptor` returns false, and holds nothing,
/// for a number of 0 or below. Any thread may call both.
///
/// Who holds: the file delivery manager, for each capture that it starts on a pair, from the moment it passes the pair
/// to the delivery client until the client drops that capture and the manager has run its last notice (`fdcs_proxy`),
/// so that the capture layer's duplicates are always taken of the pair itself and the manager reads that pair; and
/// the gateway, for a file captured into a pair, from the manager's report until the gateway's loop has handled it
/// (the riders copy from the pair there).
bool holdLentDescriptor(std::int32_t descriptor);
void letGoOfLentDescriptor(std::int32_t descriptor);

/// A hold on both numbers of a pair for as long as the object lives, for work that names the pair on its way to
/// another thread: whatever shares it may use the numbers until the last copy goes. Take it where the pair is still
/// held or lent.
class held_lent_pair
{
public:
    held_lent_pair(std::int32_t undecoded, std::int32_t final);
    explicit held_lent_pair(const TempFilePair& pair);
    held_lent_pair(const held_lent_pair&) = delete;
    held_lent_pair& operator=(const held_lent_pair&) = delete;
    ~held_lent_pair();

    /// Whether the pool has given either number up since the hold was taken, or had before where it was taken on a
    /// number that another held: the pair is lent no more, and what names it has nothing to give back.
    bool given_up() const;
    /// Whether the pool has given either number up by itself (not at the application's asking, by its answer, a stop,
    /// a new root or its leaving): the app, which still asks for the file, is told that it is unavailable.
    bool given_up_by_the_pool() const;
    /// The file that the final number of the pair has open, which the hold keeps open: unknown where that number
    /// was not held. One fstat.
    lent_file_identity final_file() const;

private:
    std::vector<std::int32_t> _held;
    std::int32_t _final = 0; ///< the final number, where it is held
};

/// A guard on what another component writes into a lent pair outside its download, such as the file delivery
/// manager's copy of another application's file into the pair lent for a ride. Each write is made under `hold()`.
/// When the pool gives either number up while the guard lives (an acknowledgement, a stop, a new root, the pool's
/// end), the give-up waits for the write in progress, then runs `taken_back` once, on its own thread and before it
/// returns, and `gone()` is true from then on: nothing more is written into a pair that the pool has given back.
/// `taken_back` runs under the guard's lock, so it may cut back what was written and post work, nothing more; its
/// argument is true where the application asked for the give-up (its acknowledgement, a stop, a new root or its
/// leaving), false where the pool gave the pair up by itself. Only the pool's give-up of a number that a store keeps
/// is heard; a guard made while the pool gives a number up, or made on a number that another holds
/// (`holdLentDescriptor`) and the pool gave up already, is gone from the start, with that give-up's cause.
/// The pool takes the guard's lock under its own: a writer calls nothing of the pool while it holds it. The delivery
/// client's copies into a capture's pair take the same guard, which the capture's lender gives them, and `taken_back`
/// may then be empty.
class lent_pair_writes : public fdc::pair_writes
{
public:
    lent_pair_writes(const TempFilePair& pair, std::function<void(bool asked)> taken_back);
    /// No `taken_back` runs once it has returned.
    ~lent_pair_writes() override;
    lent_pair_writes(const lent_pair_writes&) = delete;
    lent_pair_writes& operator=(const lent_pair_writes&) = delete;

    std::unique_lock<std::mutex> hold() const override;
    /// Under `hold()`.
    bool gone() const override;
    /// Each hearing runs after `taken_back`, at the same give-up.
    std::shared_ptr<const void> hear_take_back(std::function<void()> heard) const override;
    /// Under `hold()`: true once the pool has given the pair up by itself, false while the pair is lent and where
    /// the application asked for the give-up. A pair gone from the start tells the cause of that earlier give-up.
    bool taken_back_by_the_pool() const;

    /// What the guard shares with the give-ups that it hears.
    struct state;

private:
    std::shared_ptr<state> _state;
};

} // namespace ozu

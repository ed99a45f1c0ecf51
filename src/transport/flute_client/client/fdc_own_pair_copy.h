#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fdc {
class pair_writes;
}

namespace fdc::sm {

/// A completed download copied into the lent pair of a capture that shared it, made by the delivery client a stretch a
/// unit of its loop before it tells the download's captures: the source's owner may write it again once told. Each file
/// is written in place by position, then cut to the copied length, so that it never holds fewer bytes meanwhile than it
/// held; both go through duplicates of the descriptors, which the copy closes when it ends, so that a pair let go of
/// meanwhile closes nothing that it reads or writes. A copy that stops unfinished leaves what it wrote: the pair is its
/// application's, which is told of it as failed or not at all. Where the pair's lender guards it (`guard`), each block
/// and each cut goes in under the guard's lock, and the copy fails at the first it finds the pair taken back: nothing
/// goes into a pair once its lender has let go of it, even before the capture's cancel reaches the client. Runs on one
/// thread.
class own_pair_copy
{
public:
    explicit own_pair_copy(std::shared_ptr<const pair_writes> guard = nullptr) : _guard(std::move(guard)) {}
    ~own_pair_copy();
    own_pair_copy(const own_pair_copy&) = delete;
    own_pair_copy& operator=(const own_pair_copy&) = delete;

    /// One more file of the pair: the first `length` bytes of `from` over `to`, or with none all that `from` holds now.
    /// Neither descriptor is taken. False where either cannot be duplicated, descriptor 0 or below is named, or `from`
    /// holds fewer bytes; the copy has then failed. One file under both holds itself already, and is not written.
    bool add(int from, int to, std::optional<std::uint64_t> length = std::nullopt);
    /// Copies at most a stretch (`scratch_copy::stretch`); true while bytes are left. When the last is there, each
    /// source must still have the length and the time of writing that it had when it was added.
    bool advance();
    /// Ends the copy where it stands; `whole()` stays false.
    void abandon();
    bool whole() const { return _state == state::whole; }
    /// Why a copy that is not whole failed, for the log; empty while it copies or once whole.
    const std::string& failure() const { return _failure; }

private:
    enum class state
    {
        copying,
        whole,
        failed
    };
    struct part
    {
        int from = -1;
        int to = -1;
        std::uint64_t length = 0;
        off_t source_length = 0; ///< when added
        timespec modified{};     ///< the source's, when added
        bool same = false;
    };

    void end(state ended, std::string failure = {});
    /// How the source of part `index` changed since it was added: empty where it did not.
    std::string changed(std::size_t index) const;
    /// `length` bytes of the part being copied from `_at`, or with 0 its cut, under the guard; false, the copy failed,
    /// where it could not be written or the pair went back.
    bool write_block(const part& file, std::uint64_t length);

    std::shared_ptr<const pair_writes> _guard;
    std::vector<part> _parts;
    std::size_t _next = 0; ///< the part being copied
    std::uint64_t _at = 0; ///< in it
    std::vector<char> _block;
    state _state = state::copying;
    std::string _failure;
};

} // namespace fdc::sm

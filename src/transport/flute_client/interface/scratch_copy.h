#pragma once

#include "foundation/common/csw/sweep_guard.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fdc {

/// A copy of a completed download for the captures of another store than the one told of the download's own file,
/// made a stretch at a time on the receivers' own loop rather than on the delivery client's, or, for a source that its
/// owner may write again once told, by the client a stretch a unit of its loop before it tells: the first `size` bytes
/// of the download's final file, read by position through a descriptor of the copy's own (so that the download's own
/// receivers may move or delete that file meanwhile), go to `path`, a new file in the scratch space of the captures'
/// storage. The copy owns both descriptors and closes them once it is whole, fails or goes. While it lives, no sweep of
/// unlisted files takes `path`. Until it is whole, what it wrote is removed when it fails, when every receiver waiting
/// for it has gone, or when it goes unfinished, as when the loop that runs it stops; a whole copy is its receivers' to
/// move or delete. Any thread may call; a stretch runs on one thread at a time.
class scratch_copy
{
public:
    /// Takes `source`, which it closes; creates `path` anew. `opened()` is false where either could not be opened.
    scratch_copy(int source, std::uint64_t size, std::string path);
    ~scratch_copy();
    scratch_copy(const scratch_copy&) = delete;
    scratch_copy& operator=(const scratch_copy&) = delete;

    bool opened() const { return _from >= 0 && _to >= 0; }
    const std::string& path() const { return _path; }

    /// A receiver that waits for the copy: `done(whole)` runs once when the copy is whole or has failed, in the order
    /// the receivers came, unless `wanted()` is false by then. Where the copy has ended already, `done` runs now.
    void wait(std::function<bool()> wanted, std::function<void(bool whole)> done);
    /// The first receiver that can run stretches on its loop gives `post`; the copy runs through it once `start`ed.
    void run_with(std::function<void(std::function<void()>)> post);
    /// Called by whoever told the receivers, once all of them wait: the stretches begin on the loop that `run_with`
    /// gave, or, where none was given, the copy is made whole here.
    void start();

    /// Copies one stretch now, on the caller's thread, before any receiver waits: for a source whose owner may write it
    /// again as soon as it is told, which the teller tells once the copy has ended. True while bytes are left. The
    /// receivers that wait later are told at once; `start` then does nothing.
    bool advance();
    /// For a copy that `advance` makes, once nobody will wait for it: one unfinished stops, and what it wrote, whole or
    /// not, is removed. A copy that a receiver waits for is left as it is.
    void abandon();

    /// What one stretch moves: a megabyte keeps a loop a few milliseconds.
    static constexpr std::size_t stretch = 1024 * 1024;

private:
    enum class state
    {
        copying,
        whole,
        failed
    };
    struct waiter
    {
        std::function<bool()> wanted;
        std::function<void(bool)> done;
    };

    /// Moves at most `most` bytes more, or ends the copy; true while bytes are left to copy. A copy `early` is made
    /// before any receiver waits, so none is asked whether it still wants it.
    bool step(std::size_t most, bool early = false);
    /// One step, then the next posted.
    void copy_stretch();
    /// No receiver waiting wants the copy any more.
    bool abandoned();
    void end(state ended, bool early = false);
    void close_descriptors();
    /// The source still has the length and the time of writing that it had when the copy began.
    bool source_unchanged() const;

    const std::string _path;
    const csw::base::file::sweep_guard _guard;
    const std::uint64_t _size;
    int _from = -1;
    int _to = -1;
    std::uint64_t _at = 0;
    std::vector<char> _block; ///< what a stretch reads into
    timespec _modified{};     ///< the source's, when the copy began
    off_t _length = 0;        ///< likewise
    std::mutex _mutex;        ///< a leaf, over the state and the waiters; no callback runs under it
    state _state = state::copying;
    std::vector<waiter> _waiters;
    std::function<void(std::function<void()>)> _post;
    std::weak_ptr<scratch_copy> _self;

    friend std::shared_ptr<scratch_copy> make_scratch_copy(int source, std::uint64_t size, std::string path);
};

/// A copy as above, which can post its own stretches; null where `source` or `path` could not be opened, with `source`
/// closed.
std::shared_ptr<scratch_copy> make_scratch_copy(int source, std::uint64_t size, std::string path);

} // namespace fdc

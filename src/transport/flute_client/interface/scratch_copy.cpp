/*
 * Copies the first bytes of an open file to a new path and tells the waiting receivers how it
 * went. `step` moves the bytes, driven either by `advance` from the caller or, after `start`, by
 * `copy_stretch` posting itself again and again; without a poster `start` does it all in place.
 * Receivers and the poster must be registered before `start`. `end` takes a running copy out of
 * `copying` once and calls the receivers. The mutex covers the state, the waiters and the poster,
 * but not the descriptors or the offset, which belong to the one thread running a stretch.
 */
#include "transport/flute_client/interface/scratch_copy.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace fdc {
namespace {

csw::logging::logger_iface* logger()
{
    return csw::logging::get_logger(ozu::log_tag::fdc_sm);
}

void say_nothing_waits(const std::string& path)
{
    OZU_INFO(logger(), "nothing waits for the copy into ", path, " any more: what it wrote is removed");
}

} // namespace

scratch_copy::scratch_copy(int source, std::uint64_t size, std::string path)
    : _path(std::move(path)), _guard(_path), _size(size), _from(source)
{
    struct stat status
    {};
    if (_from < 0 || ::fstat(_from, &status) != 0)
        return;
    // Kept for `source_unchanged`. `_length` is the whole file's length, which is compared only
    // with itself and may differ from `_size`, the bytes to copy.
    _modified = status.st_mtim;
    _length = status.st_size;
    // Nothing but a file of its own: a link at the name is refused, and a FIFO fails at once rather than keep the loop
    // waiting for a reader, or, read, take the copy, as does anything else that is no file.
    _to = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat opened
    {};
    if (_to >= 0 && (::fstat(_to, &opened) != 0 || !S_ISREG(opened.st_mode))) {
        csw::base::file::close_fd(_to);
        _to = -1;
    }
}

// Asked once the last byte is copied, so a change noticed then fails the whole copy, whichever
// stretch it fell in. A failed `fstat` counts as a change.
bool scratch_copy::source_unchanged() const
{
    struct stat now
    {};
    return ::fstat(_from, &now) == 0 && now.st_size == _length && now.st_mtim.tv_sec == _modified.tv_sec &&
           now.st_mtim.tv_nsec == _modified.tv_nsec;
}

scratch_copy::~scratch_copy()
{
    // Read before the descriptors are closed, since closing resets them to -1. A copy that never
    // opened removes nothing, so whatever was refused at the path stays there.
    const bool unfinished = _state == state::copying && opened();
    close_descriptors();
    if (unfinished) {
        OZU_INFO(logger(), "the copy into ", _path, " went unfinished: what it wrote is removed");
        csw::base::file::remove(_path);
    }
}

void scratch_copy::close_descriptors()
{
    for (int* fd : {&_from, &_to}) {
        if (*fd >= 0)
            csw::base::file::close_fd(*fd);
        *fd = -1;
    }
}

void scratch_copy::wait(std::function<bool()> wanted, std::function<void(bool whole)> done)
{
    std::unique_lock lock(_mutex);
    // The state is checked and the waiter added under one lock, so `end` cannot collect the
    // waiters in between and leave this one untold.
    if (_state == state::copying) {
        _waiters.push_back({std::move(wanted), std::move(done)});
        return;
    }
    const bool whole = _state == state::whole;
    lock.unlock();
    done(whole);
}

void scratch_copy::run_with(std::function<void(std::function<void()>)> post)
{
    const std::lock_guard lock(_mutex);
    if (!_post)
        _post = std::move(post);
}

bool scratch_copy::advance()
{
    return step(stretch, true);
}

void scratch_copy::abandon()
{
    bool whole = false;
    {
        const std::lock_guard lock(_mutex);
        if (!_waiters.empty() || _state == state::failed)
            return;
        // `end` does nothing for a copy that is already whole, so its file is removed here
        // instead. Marking it failed makes a later `wait` answer false.
        whole = _state == state::whole;
        if (whole)
            _state = state::failed;
    }
    say_nothing_waits(_path);
    if (whole)
        csw::base::file::remove(_path);
    else
        end(state::failed);
}

void scratch_copy::start()
{
    std::function<void(std::function<void()>)> post;
    {
        const std::lock_guard lock(_mutex);
        if (_state != state::copying)
            return;
        post = _post;
    }
    if (post) {
        // The capture locks `_self` now, so the posted task owns the copy and keeps it alive until
        // it runs. If the loop drops the task instead, the last owner's destructor removes the
        // unfinished file.
        post([copy = _self.lock()] {
            if (copy)
                copy->copy_stretch();
        });
        return;
    }
    // The first step asks for everything that is left and ends the copy, so the loop body has
    // nothing to do.
    while (step(SIZE_MAX)) {
    }
}

void scratch_copy::copy_stretch()
{
    // One stretch per task lets the loop do other work in between: 2.5 MiB takes three tasks, of
    // 1, 1 and 0.5 MiB. False means that `end` has run, so nothing more is posted.
    if (!step(stretch))
        return;
    std::function<void(std::function<void()>)> post;
    {
        const std::lock_guard lock(_mutex);
        post = _post;
    }
    post([copy = _self.lock()] {
        if (copy)
            copy->copy_stretch();
    });
}

bool scratch_copy::abandoned()
{
    std::vector<std::function<bool()>> asking;
    {
        // The questions are copied out so that they run without the mutex.
        const std::lock_guard lock(_mutex);
        for (const waiter& each : _waiters)
            asking.push_back(each.wanted);
    }
    // With no waiter at all this is true, so a copy started before anyone waits is given up at its
    // first step. An empty `wanted` counts as still wanting.
    return std::none_of(asking.begin(), asking.end(), [](const auto& wanted) { return !wanted || wanted(); });
}

bool scratch_copy::step(std::size_t most, bool early)
{
    if (!opened()) {
        end(state::failed);
        return false;
    }
    if (!early && abandoned()) {
        say_nothing_waits(_path);
        end(state::failed);
        return false;
    }
    const std::uint64_t length = std::min<std::uint64_t>(most, _size - _at);
    if (!ozu::ozu_utils::copyRange(_from, _to, _at, length, _block)) {
        OZU_ERROR(logger(), "the copy into ", _path, " could not copy byte ", _at, " of ", _size);
        end(state::failed);
        return false;
    }
    // Advances only after the whole range went in, so `_at` is also the start of the failed range
    // in the error above.
    _at += length;
    if (_at < _size)
        return true;
    // A download into an application's pair is that application's once told: it may write its file meanwhile.
    if (!source_unchanged()) {
        OZU_ERROR(logger(), "the file copied into ", _path, " was written again while it was copied");
        end(state::failed);
        return false;
    }
    end(state::whole, early);
    return false;
}

void scratch_copy::end(state ended, bool early)
{
    std::vector<waiter> waiting;
    {
        const std::lock_guard lock(_mutex);
        // Only the first end counts; a later call would find no waiters and must not remove a file
        // that has been handed over.
        if (_state != state::copying)
            return;
        _state = ended;
        waiting = std::move(_waiters);
        _waiters.clear();
    }
    close_descriptors();
    // Each receiver is asked once: one gone during the last stretch is not told, and a whole copy that no receiver
    // still wants is nobody's to remove.
    std::vector<waiter*> wanting;
    // The pointers stay valid because `waiting` is local and is not changed after this.
    for (waiter& each : waiting)
        if (!each.wanted || each.wanted())
            wanting.push_back(&each);
    if (ended == state::whole && wanting.empty() && !early) {
        say_nothing_waits(_path);
        ended = state::failed;
        const std::lock_guard lock(_mutex);
        _state = ended;
    }
    // Removed before anyone is told, so a receiver that hears of a failure does not find a partial
    // file at the path.
    if (ended == state::failed)
        csw::base::file::remove(_path);
    for (const waiter* each : wanting)
        each->done(ended == state::whole);
}

std::shared_ptr<scratch_copy> make_scratch_copy(int source, std::uint64_t size, std::string path)
{
    auto copy = std::make_shared<scratch_copy>(source, size, std::move(path));
    if (!copy->opened()) {
        if (copy->_to < 0 && copy->_from >= 0)
            OZU_ERROR(logger(), "the copy into ", copy->_path, " could not be created");
        return nullptr;
    }
    // Set here because a constructor cannot know its owning pointer. Without it the posted tasks
    // would capture null and copy nothing. Being weak, it does not keep the copy alive by itself.
    copy->_self = copy;
    return copy;
}

} // namespace fdc

/*
 * Copies files between duplicated descriptors in short turns, so that a caller can do other work
 * between them. Each add records a part and what its source looked like; each advance moves on
 * through the parts in order, with write_block doing the writes and the final cut. After the last
 * part the sources are compared with their records, which decides between whole and failed. Every
 * way out goes through end, which closes the duplicates and fixes the result.
 */
#include "transport/flute_client/client/fdc_own_pair_copy.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/flute_client/interface/pair_writes.h"
#include "transport/flute_client/interface/scratch_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fdc::sm {

own_pair_copy::~own_pair_copy()
{
    end(state::failed, "ended unfinished");
}

bool own_pair_copy::add(int from, int to, std::optional<std::uint64_t> length)
{
    if (_state != state::copying)
        return false;
    // The part joins the list before anything can fail, so that end also closes a duplicate whose
    // counterpart could not be made.
    part& added = _parts.emplace_back();
    // Descriptor 0 is nobody's lent file: a record that names it names no file at all.
    added.from = from > 0 ? csw::base::file::duplicate_fd(from) : -1;
    added.to = to > 0 ? csw::base::file::duplicate_fd(to) : -1;
    struct stat source
    {};
    struct stat target
    {};
    // The order matters: fstat runs only on valid descriptors, and a negative size is ruled out
    // before the cast to unsigned, where it would pass for a huge one.
    if (added.from < 0 || added.to < 0 || ::fstat(added.from, &source) != 0 || ::fstat(added.to, &target) != 0 ||
        source.st_size < 0 || (length && static_cast<std::uint64_t>(source.st_size) < *length)) {
        end(state::failed, "file " + std::to_string(_parts.size() - 1) + " (descriptor " + std::to_string(from) +
                               " into " + std::to_string(to) +
                               ") could not be opened, or holds fewer bytes than copied");
        return false;
    }
    added.source_length = source.st_size;
    added.modified = source.st_mtim;
    added.length = length.value_or(static_cast<std::uint64_t>(source.st_size));
    // Device and inode together identify a file, so two different descriptors of one file are
    // recognised too.
    added.same = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    return true;
}

bool own_pair_copy::advance()
{
    // Only copied bytes count towards the stretch; cuts and steps to the next part do not. A call
    // may thus finish several small files.
    for (std::uint64_t moved = 0; _state == state::copying && moved < scratch_copy::stretch;) {
        if (_next == _parts.size()) {
            std::string failure;
            // The descriptors must still be open here, as changed reads the sources through them;
            // end comes after it. With no parts added, the copy is whole at once.
            for (std::size_t index = 0; index < _parts.size() && failure.empty(); ++index)
                failure = changed(index);
            const state ended = failure.empty() ? state::whole : state::failed;
            end(ended, std::move(failure));
            break;
        }
        const part& file = _parts[_next];
        if (file.same || _at == file.length) {
            // A part of length 0 comes straight here and is only cut. For a target that held 500
            // bytes and gets 300, the cut drops the last 200.
            if (!file.same && !write_block(file, 0))
                break;
            ++_next;
            _at = 0;
            continue;
        }
        // _at is below file.length here and moved below the stretch, so neither remainder is 0,
        // the length that write_block takes as the order to cut.
        const std::uint64_t length =
            std::min<std::uint64_t>({scratch_copy::stretch - moved, file.length - _at, fdc::guarded_block});
        if (!write_block(file, length))
            break;
        _at += length;
        moved += length;
    }
    return _state == state::copying;
}

bool own_pair_copy::write_block(const part& file, std::uint64_t length)
{
    // Declared outside the branch so that the lock is held until the write is done; gone() is
    // asked under the same lock, and its answer holds for the write that follows.
    std::unique_lock<std::mutex> lock;
    if (_guard) {
        lock = _guard->hold();
        if (_guard->gone()) {
            end(state::failed, "its lender took the pair back");
            return false;
        }
    }
    const bool written = length == 0 ? ::ftruncate(file.to, static_cast<off_t>(file.length)) == 0
                                     : ozu::ozu_utils::copyRange(file.from, file.to, _at, length, _block);
    if (!written) {
        // Saved first, since the fstat in changed may overwrite errno. A source that changed is
        // reported in preference to the system's error, as it may be the cause.
        const int cause = errno;
        std::string failure = changed(_next);
        if (failure.empty())
            failure = std::string(length == 0 ? "the cut" : "a write") + " of file " + std::to_string(_next) +
                      " failed: " + std::strerror(cause);
        end(state::failed, std::move(failure));
    }
    return written;
}

std::string own_pair_copy::changed(std::size_t index) const
{
    const part& each = _parts[index];
    struct stat now
    {};
    if (::fstat(each.from, &now) != 0)
        return "source " + std::to_string(index) + " could not be read again: " + std::strerror(errno);
    // Size and time are both compared, down to the nanosecond, so that a rewrite of equal length
    // shows by its time.
    if (now.st_size == each.source_length && now.st_mtim.tv_sec == each.modified.tv_sec &&
        now.st_mtim.tv_nsec == each.modified.tv_nsec)
        return {};
    const auto at = [](const timespec& time) {
        return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
    };
    return "source " + std::to_string(index) + " (inode " + std::to_string(now.st_ino) +
           ") was written meanwhile: " + std::to_string(each.source_length) + " bytes at " + at(each.modified) +
           " then, " + std::to_string(now.st_size) + " at " + at(now.st_mtim) + " now";
}

void own_pair_copy::abandon()
{
    end(state::failed, "abandoned");
}

void own_pair_copy::end(state ended, std::string failure)
{
    // The first ending stands: abandon or the destructor after a whole copy changes nothing, and
    // no descriptor is closed twice.
    if (_state != state::copying)
        return;
    _state = ended;
    if (ended == state::failed)
        _failure = std::move(failure);
    for (part& each : _parts) {
        for (int* fd : {&each.from, &each.to}) {
            if (*fd >= 0)
                csw::base::file::close_fd(*fd);
            *fd = -1;
        }
    }
}

} // namespace fdc::sm

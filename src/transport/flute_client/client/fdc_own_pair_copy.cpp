#include "transport/flute_client/client/fdc_own_pair_copy.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/flute_client/interface/pair_writes.h"
#include "transport/flute_client/interface/scratch_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace fdc::sm {

own_pair_copy::~own_pair_copy()
{
    end(state::failed);
}

bool own_pair_copy::add(int from, int to, std::optional<std::uint64_t> length)
{
    if (_state != state::copying)
        return false;
    part& added = _parts.emplace_back();
    // Descriptor 0 is nobody's lent file: a record that names it names no file at all.
    added.from = from > 0 ? csw::base::file::duplicate_fd(from) : -1;
    added.to = to > 0 ? csw::base::file::duplicate_fd(to) : -1;
    struct stat source
    {};
    struct stat target
    {};
    if (added.from < 0 || added.to < 0 || ::fstat(added.from, &source) != 0 || ::fstat(added.to, &target) != 0 ||
        source.st_size < 0 || (length && static_cast<std::uint64_t>(source.st_size) < *length)) {
        end(state::failed);
        return false;
    }
    added.source_length = source.st_size;
    added.modified = source.st_mtim;
    added.length = length.value_or(static_cast<std::uint64_t>(source.st_size));
    added.same = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    return true;
}

bool own_pair_copy::advance()
{
    for (std::uint64_t moved = 0; _state == state::copying && moved < scratch_copy::stretch;) {
        if (_next == _parts.size()) {
            const bool unchanged = std::all_of(_parts.begin(), _parts.end(), [](const part& each) {
                struct stat now
                {};
                return ::fstat(each.from, &now) == 0 && now.st_size == each.source_length &&
                       now.st_mtim.tv_sec == each.modified.tv_sec && now.st_mtim.tv_nsec == each.modified.tv_nsec;
            });
            end(unchanged ? state::whole : state::failed);
            break;
        }
        const part& file = _parts[_next];
        if (file.same || _at == file.length) {
            if (!file.same && !write_block(file, 0))
                break;
            ++_next;
            _at = 0;
            continue;
        }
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
    std::unique_lock<std::mutex> lock;
    if (_guard) {
        lock = _guard->hold();
        if (_guard->gone()) {
            end(state::failed);
            return false;
        }
    }
    const bool written = length == 0 ? ::ftruncate(file.to, static_cast<off_t>(file.length)) == 0
                                     : ozu::ozu_utils::copyRange(file.from, file.to, _at, length, _block);
    if (!written)
        end(state::failed);
    return written;
}

void own_pair_copy::abandon()
{
    end(state::failed);
}

void own_pair_copy::end(state ended)
{
    if (_state != state::copying)
        return;
    _state = ended;
    for (part& each : _parts) {
        for (int* fd : {&each.from, &each.to}) {
            if (*fd >= 0)
                csw::base::file::close_fd(*fd);
            *fd = -1;
        }
    }
}

} // namespace fdc::sm

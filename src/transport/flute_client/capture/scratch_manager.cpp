#include "transport/flute_client/capture/scratch_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/utils/uri_utils.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace fdc::ff {

namespace {

/// The most files that one pass deletes.
constexpr std::size_t deletions_per_pass = 15;

csw::base::time_spec now()
{
    return ozu::CoordinatedTimeService::now();
}

} // namespace

scratch_manager::scratch_manager(const mount_table& mounts, csw::base::shared_ptr<csw::base::io_service> loop,
                                 std::uint32_t time_to_live_seconds)
    : _time_to_live{time_to_live_seconds, 0}, _inbox(this, std::move(loop))
{
    clear_scratch_space(mounts);
}

scratch_manager::~scratch_manager()
{
    stop();
}

void scratch_manager::stop()
{
    _inbox.close();
    _timer.stop();
}

void scratch_manager::clear_scratch_space(const mount_table& mounts) const
{
    // A scratch path that names a storage root itself, or leads out of it, would empty the folder of the stores, or
    // the data folder with its lock file, and one that names a store's folder that store: nothing is cleared there,
    // as a change of the scratch space deletes nothing.
    const std::string path = ozu::OzuParamsManager::getInstance()->getScratchSpacePath();
    if (const std::string_view why = ozu::ozu_utils::whyScratchIsNotCleared(path); !why.empty()) {
        OZU_ERROR(_logger, "Not clearing the scratch space at startup: its path \"", path, "\" ", why);
        return;
    }
    for (const auto& [mount, directory] : mounts) {
        OZU_INFO(_logger, "Clearing scratch space ", directory);
        std::vector<std::string> files;
        if (!csw::base::file::may_sweep(directory) || !csw::base::file::list_directory(directory, files) ||
            !csw::base::file::delete_files(files)) {
            OZU_ERROR(_logger, "Failed to clear scratch space at startup");
        }
    }
}

void scratch_manager::add_node(const std::string& path)
{
    pending_file file{path, now(), ++_generation};
    named_file& named = _paths[path];
    named.current = file.generation;
    ++named.waiting;
    if (_pending.empty()) {
        OZU_TRACE(_logger, "Scratch cleanup resumed");
        schedule();
    }
    OZU_TRACE(_logger, "scratch mngr add node:", path);
    // A step of the clock backwards puts the file before those added ahead of the clock as it now stands, so that
    // the list stays in the order of the deadlines and the pass that stops at the first not yet due misses none.
    const auto place = std::upper_bound(
        _pending.begin(), _pending.end(), file.added,
        [](const csw::base::time_spec& added, const pending_file& entry) { return added < entry.added; });
    _pending.insert(place, std::move(file));
}

void scratch_manager::taken_again(const std::string& path)
{
    // A later download of the element writes the name that an earlier completion's file had: the time to live of
    // that one must not end the new one's, halfway through its writing or before its receivers have taken it.
    if (const auto named = _paths.find(path); named != _paths.end()) {
        OZU_DEBUG(_logger, "scratch file ", path, " is written again: its earlier additions leave it");
        named->second.current = ++_generation;
        named->second.taken = named->second.current;
    }
}

void scratch_manager::let_go(const std::string& path)
{
    const auto named = _paths.find(path);
    if (named == _paths.end() || named->second.taken == 0)
        return;
    const bool completed_there = named->second.current != named->second.taken;
    named->second.taken = 0;
    if (completed_there) {
        if (named->second.waiting == 0)
            _paths.erase(named);
        return;
    }
    // Its earlier additions no longer delete what stands there, and nothing of its own was added.
    OZU_DEBUG(_logger, "scratch file ", path, " is left by the download that took it: it is swept in its turn");
    add_node(path);
}

void scratch_manager::schedule()
{
    const std::int32_t interval = ozu::OzuParamsManager::getInstance()->getScratchSpaceCleanupInterval();
    _timer_pending = _timer.start(_inbox, std::chrono::seconds(interval), &scratch_manager::handle_timer_event);
    if (!_timer_pending) {
        OZU_ERROR(_logger, "timer failed scratch cleanup disabled");
    }
}

void scratch_manager::handle_timer_event()
{
    OZU_DEBUG(_logger, "scratch cleanup started");
    _timer_pending = false;
    _inbox.post(&scratch_manager::cleanup, _time_to_live);
    if (!_pending.empty())
        schedule();
}

bool scratch_manager::due(const pending_file& file, const csw::base::time_spec& time_to_live,
                          const csw::base::time_spec& current) const
{
    const csw::base::time_spec deadline = file.added + time_to_live;
    OZU_TRACE(_logger, "Deadline for ", file.path, " is ", deadline.seconds, ":", deadline.nanoseconds);
    return deadline < current;
}

void scratch_manager::cleanup(const csw::base::time_spec& time_to_live)
{
    const csw::base::time_spec current = now();
    std::size_t deleted = 0;
    // The files wait in the order they were added in, by the clock, with one time to live: the first that is not due
    // ends the pass.
    while (!_pending.empty() && deleted < deletions_per_pass && due(_pending.front(), time_to_live, current)) {
        const pending_file& file = _pending.front();
        const auto named = _paths.find(file.path);
        // Only the file that it was added for, which stands there still: a later one at its path is another's.
        if (named->second.current == file.generation && csw::base::file::remove(file.path) == 0)
            ++deleted;
        if (--named->second.waiting == 0 && named->second.taken == 0)
            _paths.erase(named);
        _pending.pop_front();
    }
    OZU_DEBUG(_logger, "Pending elements for cleanup ", _pending.size());
    // Files that complete faster than a pass a period deletes would otherwise pile up for good: the next share
    // follows at once, behind whatever else waits on the loop.
    if (deleted == deletions_per_pass && !_pending.empty() && due(_pending.front(), time_to_live, current))
        _inbox.post(&scratch_manager::cleanup, time_to_live);
}

} // namespace fdc::ff

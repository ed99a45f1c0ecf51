#include "foundation/common/csw/sweep_guard.h"

#include "foundation/vkosal/error.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace csw::base::file {
namespace {

/// What the guards and the sweeps know of one path: while either holds it.
struct path_state
{
    std::size_t guards = 0;
    std::size_t candidates = 0;
    std::uint64_t last_guarded = 0; ///< when its last guard was made
};

/// The process's guards, and the paths of the sweeps that wait to delete them.
struct guard_registry
{
    std::mutex mutex;
    std::uint64_t clock = 0;
    std::unordered_map<std::string, path_state> paths;

    void forget_if_idle(std::unordered_map<std::string, path_state>::iterator at)
    {
        if (at->second.guards == 0 && at->second.candidates == 0)
            paths.erase(at);
    }
};

guard_registry& registry()
{
    static guard_registry instance;
    return instance;
}

/// Under the registry's lock: deletes the file, which nothing guards.
bool remove_now(const std::string& path)
{
    return remove(path) == 0 || get_last_error() == VKOSAL_ENOENT;
}

} // namespace

sweep_guard::sweep_guard(std::string path)
{
    if (path.empty())
        return;
    guard_registry& guards = registry();
    const std::lock_guard lock(guards.mutex);
    path_state& state = guards.paths[path];
    ++state.guards;
    state.last_guarded = ++guards.clock;
    _path = std::move(path);
}

sweep_guard::~sweep_guard()
{
    if (_path.empty())
        return;
    guard_registry& guards = registry();
    const std::lock_guard lock(guards.mutex);
    const auto found = guards.paths.find(_path);
    if (found == guards.paths.end())
        return;
    --found->second.guards;
    guards.forget_if_idle(found);
}

sweep_candidates::~sweep_candidates()
{
    if (_files.empty())
        return;
    guard_registry& guards = registry();
    const std::lock_guard lock(guards.mutex);
    for (const candidate& file : _files) {
        if (const auto found = guards.paths.find(file.path); found != guards.paths.end()) {
            --found->second.candidates;
            guards.forget_if_idle(found);
        }
    }
}

void sweep_candidates::add(const std::string& path)
{
    candidate file{path, 0};
    _files.reserve(_files.size() + 1);
    guard_registry& guards = registry();
    const std::lock_guard lock(guards.mutex);
    path_state& state = guards.paths[file.path];
    // A store that guards the name already may have judged it before the owner's table named it.
    if (state.guards != 0)
        return;
    ++state.candidates;
    file.judged = ++guards.clock;
    _files.push_back(std::move(file));
}

std::size_t sweep_candidates::remove_all()
{
    std::size_t removed = 0;
    guard_registry& guards = registry();
    for (const candidate& file : _files) {
        // One deletion a hold: a guard made meanwhile waits for one file at most.
        const std::lock_guard lock(guards.mutex);
        const auto found = guards.paths.find(file.path);
        if (found == guards.paths.end())
            continue;
        const path_state& state = found->second;
        if (state.guards == 0 && state.last_guarded < file.judged && remove_now(file.path))
            ++removed;
        --found->second.candidates;
        guards.forget_if_idle(found);
    }
    _files.clear();
    return removed;
}

bool remove_unguarded(const std::string& path)
{
    guard_registry& guards = registry();
    const std::lock_guard lock(guards.mutex);
    if (const auto found = guards.paths.find(path); found != guards.paths.end() && found->second.guards != 0)
        return false;
    return remove_now(path);
}

std::vector<std::string> files_to_sweep(const std::string& folder, const mount_map& mounts)
{
    std::vector<std::string> files;
    for (const auto& [name, root] : mounts) {
        const std::string directory = map_path(folder, MOUNT_EXTERNAL, name, mounts);
        if (directory.empty() || !may_sweep(directory))
            continue;
        list_directory_recursive(directory, files);
    }
    return files;
}

} // namespace csw::base::file

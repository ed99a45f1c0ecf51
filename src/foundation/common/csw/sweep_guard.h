#pragma once

#include "foundation/common/csw/file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace csw::base::file {

/// Keeps the file at `path` from every sweep of unlisted files while it lives: a file on its way to its store (a
/// received object in a scratch folder, a file being moved into place) that no table names yet. `path` is the name
/// that the file layer's listing gives the file. Guards of one path are counted; an empty path guards nothing. A
/// sweep that judged the file unlisted before the guard was made leaves it too (`sweep_candidates`). The guards'
/// lock is a leaf, held over one deletion at a time.
class sweep_guard
{
public:
    explicit sweep_guard(std::string path);
    ~sweep_guard();
    sweep_guard(const sweep_guard&) = delete;
    sweep_guard& operator=(const sweep_guard&) = delete;

private:
    std::string _path;
};

/// The files that one sweep judged unlisted under its owner's lock, deleted once that lock has been let go: each is
/// deleted unless a `sweep_guard` of its path lived when it was added or was made since, as when a store took the name
/// meanwhile. Those not deleted by `remove_all` are forgotten with the object.
class sweep_candidates
{
public:
    sweep_candidates() = default;
    ~sweep_candidates();
    sweep_candidates(const sweep_candidates&) = delete;
    sweep_candidates& operator=(const sweep_candidates&) = delete;

    /// Under the owner's lock: `path` is unlisted now.
    void add(const std::string& path);
    /// Outside it: deletes each file still unguarded, one at a time, and forgets them all. Returns how many it deleted.
    std::size_t remove_all();

private:
    struct candidate
    {
        std::string path;
        std::uint64_t judged = 0; ///< when it was added, against the guards made since
    };
    std::vector<candidate> _files;
};

/// Below `folder`, on each mount of `mounts`, every file that a sweep may delete there (`may_sweep`), as the file
/// layer's listing names it. Walks the folders; takes no lock of any owner.
std::vector<std::string> files_to_sweep(const std::string& folder, const mount_map& mounts);

/// Deletes `path` unless a `sweep_guard` of it lives; true when it was deleted, or was not there.
bool remove_unguarded(const std::string& path);

} // namespace csw::base::file

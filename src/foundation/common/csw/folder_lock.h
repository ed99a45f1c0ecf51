#pragma once

#include <string>

namespace csw::base {

/// Holds a data folder for one life of the process: an exclusive advisory lock (`flock`) on a lock file of its own
/// there, "middleware.lock", which nothing reads. The lock goes with the open descriptor, which no program that the
/// process runs inherits; the kernel lets go of it when the process ends, however it ends, so that a killed life leaves
/// no lock behind. A child forked by another thread holds a copy of the descriptor until it runs its program, so
/// `release` unlocks it before closing it: a restart in the process finds the folder free at once. Two holders in one
/// process exclude each other as two processes do.
class folder_lock
{
public:
    enum class result
    {
        held,           ///< this object holds the folder
        held_elsewhere, ///< another holder has the lock: a middleware is running on the folder
        unusable        ///< the folder or its lock file cannot be made or opened; `error` tells why
    };

    folder_lock() = default;
    ~folder_lock();
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

    /// Takes the lock on `folder` without waiting, making the folder and its lock file where they are missing, and
    /// lets go of one held before. Whatever has taken the lock file's place and is no regular file (a folder, a FIFO,
    /// a link) is moved aside first, with one line (`file::clear_place`), so that no such leftover refuses a start.
    result take(const std::string& folder);

    /// Lets go of the lock, if held, whatever copies of its descriptor a forked child still has.
    void release();

    bool held() const { return _descriptor >= 0; }

    /// Whether the lock file of `folder` is the one held: the same folder under another name, or through a link.
    /// Costs a look at the file.
    bool holds(const std::string& folder) const;

    /// The OS error number of the last `take` that was not `result::held`.
    int error() const { return _error; }

    /// The lock file of `folder`.
    static std::string path_in(const std::string& folder);

private:
    int _descriptor = -1;
    int _error = 0;
};

} // namespace csw::base

#include "foundation/common/csw/folder_lock.h"

#include "foundation/common/csw/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace csw::base {
namespace {

constexpr char lock_file_name[] = "middleware.lock";

/// A second try covers something of another kind put in the place between the clearing and the open.
constexpr int attempts = 2;

bool is_regular(int descriptor)
{
    struct stat status = {};
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

folder_lock::~folder_lock()
{
    release();
}

std::string folder_lock::path_in(const std::string& folder)
{
    return folder + "/" + lock_file_name;
}

void folder_lock::release()
{
    if (_descriptor < 0)
        return;
    // Unlocked before the close: a program that another thread spawns holds a copy of the descriptor from its fork
    // to its exec, and the close alone would leave the lock with that copy for as long.
    ::flock(_descriptor, LOCK_UN);
    ::close(_descriptor);
    _descriptor = -1;
}

bool folder_lock::holds(const std::string& folder) const
{
    struct stat held = {};
    struct stat named = {};
    return _descriptor >= 0 && ::fstat(_descriptor, &held) == 0 && ::stat(path_in(folder).c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

folder_lock::result folder_lock::take(const std::string& folder)
{
    release();
    const std::string path = path_in(folder);
    if (!file::create_directory(folder)) {
        _error = errno != 0 ? errno : ENOTDIR;
        return result::unusable;
    }
    _error = EINVAL;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!file::clear_place(path, file::place_kind::file))
            return result::unusable;
        // Without waiting and without following a link: a FIFO or a link swapped in after the clearing is refused.
        constexpr int how = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | how, 0600);
        // A lock file of an earlier life on a folder that is now read-only locks as well.
        if (descriptor < 0 && (errno == EROFS || errno == EACCES))
            descriptor = ::open(path.c_str(), O_RDONLY | how);
        if (descriptor < 0) {
            _error = errno;
            continue;
        }
        if (!is_regular(descriptor)) {
            ::close(descriptor);
            continue;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            _error = errno;
            ::close(descriptor);
            return _error == EWOULDBLOCK ? result::held_elsewhere : result::unusable;
        }
        _descriptor = descriptor;
        _error = 0;
        return result::held;
    }
    return result::unusable;
}

} // namespace csw::base

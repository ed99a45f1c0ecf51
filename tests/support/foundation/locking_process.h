#pragma once

#include <sys/types.h>

#include <string>

namespace ozu::test {

/// Another process that holds an exclusive `flock` on a file, as a running middleware holds its data folder's lock
/// file, until it is killed. The child makes only system calls, so that it may be forked from a process of many
/// threads.
class locking_process
{
public:
    /// Returns once the child holds the lock on `path`, made if missing. Throws if it could not take it.
    explicit locking_process(const std::string& path);
    locking_process(const locking_process&) = delete;
    locking_process& operator=(const locking_process&) = delete;
    /// Kills the child, if still alive, and reaps it.
    ~locking_process();

    /// Ends the child with SIGKILL, as a crash would, and reaps it: the kernel lets go of its lock.
    void kill();

private:
    pid_t _child = -1;
};

} // namespace ozu::test

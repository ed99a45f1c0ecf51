/*
 * Forks a child that locks a file and reports the outcome as one byte through a pipe, on which the
 * constructor blocks. The child then sleeps until `kill` ends and reaps it.
 */
#include "tests/support/foundation/locking_process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace ozu::test {

locking_process::locking_process(const std::string& path)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the locking process");
    const char* const name = path.c_str();
    _child = ::fork();
    if (_child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw std::runtime_error("the locking process could not be forked");
    }
    if (_child == 0) {
        ::close(ready[0]);
        const int descriptor = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const char held = descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1 || held != 'y')
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char held = 'n';
    ssize_t read = 0;
    // With the parent's write end closed, a child that dies before writing makes this return 0,
    // and `held` stays 'n'.
    do
        read = ::read(ready[0], &held, 1);
    while (read < 0 && errno == EINTR);
    ::close(ready[0]);
    if (read != 1 || held != 'y') {
        // No destructor runs for a constructor that throws, so the child is reaped here.
        kill();
        throw std::runtime_error("the locking process could not take its lock on " + path);
    }
}

locking_process::~locking_process()
{
    kill();
}

void locking_process::kill()
{
    if (_child <= 0)
        return;
    ::kill(_child, SIGKILL);
    int status = 0;
    while (::waitpid(_child, &status, 0) < 0 && errno == EINTR) {
    }
    // Makes a later call, such as the destructor's, return at once instead of signalling a pid
    // that may be reused.
    _child = -1;
}

} // namespace ozu::test

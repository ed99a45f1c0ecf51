// Counts the opens of files, and takes every free descriptor, for tests of the file-system work that a call does.
#pragma once

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace ozu::test {

/// The opens of the files in a folder from the time it is made, by any thread of any process: each open of one of
/// them, to read or to write, counts once, whether it succeeds only to be closed again or not.
class file_opens
{
public:
    explicit file_opens(const std::string& folder)
        : _queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          _watched(_queue >= 0 && ::inotify_add_watch(_queue, folder.c_str(), IN_OPEN) >= 0)
    {}
    ~file_opens()
    {
        if (_queue >= 0)
            ::close(_queue);
    }
    file_opens(const file_opens&) = delete;
    file_opens& operator=(const file_opens&) = delete;

    /// False where the folder could not be watched, and the count then means nothing.
    bool watched() const { return _watched; }

    /// The opens since the last call, or since the watch began.
    std::size_t take()
    {
        std::size_t opens = 0;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = ::read(_queue, events, sizeof events);
            if (got <= 0)
                return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int _queue;
    bool _watched;
};

/// No descriptor is free while it lives: each open fails with EMFILE.
class descriptors_taken
{
public:
    descriptors_taken()
    {
        ::getrlimit(RLIMIT_NOFILE, &_old);
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit low = _old;
        low.rlim_cur = static_cast<rlim_t>(lowest_free);
        _taken = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~descriptors_taken() { ::setrlimit(RLIMIT_NOFILE, &_old); }
    descriptors_taken(const descriptors_taken&) = delete;
    descriptors_taken& operator=(const descriptors_taken&) = delete;

    /// False where the limit could not be lowered, and opens go on as before.
    bool taken() const { return _taken; }

private:
    rlimit _old{};
    bool _taken = false;
};

} // namespace ozu::test

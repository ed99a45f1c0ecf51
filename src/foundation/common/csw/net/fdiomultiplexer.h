#pragma once

#include <cstdint>

namespace csw::net {

/// Bits, both of what is to be watched and of what has happened.
enum fd_event : std::uint32_t
{
    FD_READABLE = 1,
    FD_WRITABLE = 2,
    FD_EXCEPTIONAL = 4
};

/// Waits for any of many descriptors. One thread uses it; only `interrupt` may come from others.
class fdiomultiplexer
{
public:
    virtual ~fdiomultiplexer() = default;

    virtual bool init(int max_fds) = 0;
    virtual bool clean_up() = 0;

    /// False when there is no room for `fd`.
    virtual bool add_fd(int fd, std::uint32_t events) = 0;
    /// Also forgets what the last wait has found of `fd`. One that was never added counts as removed.
    virtual bool remove_fd(int fd) = 0;

    /// Returns the number of events, 0 after a time-out or an interrupt alone, -1 on failure.
    /// A negative `timeout_ms` sets no limit.
    virtual int monitor(int timeout_ms) = 0;
    /// Hands out each descriptor that the last wait has found ready, in the order of adding, and then -1.
    virtual int get_next_fd(std::uint32_t* events) = 0;
    /// Ends the current wait, or else the next one. Never blocks.
    virtual void interrupt() = 0;
};

} // namespace csw::net

#pragma once

#include "foundation/common/csw/net/fdiomultiplexer.h"
#include "foundation/vkosal/net.h"

#include <vector>

namespace csw::net {

/// The multiplexer over the OS layer's select. It watches at most 256 descriptors, its interrupt pipe among them.
class select : public fdiomultiplexer
{
public:
    select() = default;
    select(const select&) = delete;
    select& operator=(const select&) = delete;
    ~select() override;

    bool init(int max_fds) override;
    bool clean_up() override;
    bool add_fd(int fd, std::uint32_t events) override;
    bool remove_fd(int fd) override;
    int monitor(int timeout_ms) override;
    int get_next_fd(std::uint32_t* events) override;
    void interrupt() override;

private:
    /// One set for each kind of event.
    struct event_sets
    {
        void add(int fd, std::uint32_t events);
        void remove(int fd);
        std::uint32_t events_of(int fd) const;

        vkosal_fd_set readable;
        vkosal_fd_set writable;
        vkosal_fd_set exceptional;
    };

    int wait(const vkosal_timeval* timeout);
    void reset();

    event_sets _watched;
    event_sets _ready;
    std::vector<int> _registered;
    int _readIntrFd = -1;
    int _writeIntrFd = -1;
};

} // namespace csw::net

#pragma once

#include "foundation/common/csw/net/fdiomultiplexer.h"
#include "foundation/vkosal/net.h"

#include <cstdint>
#include <map>

namespace csw::net {

/// The multiplexer over the OS layer's select. It watches at most 256 descriptors, its interrupt pipe among them.
/// A wait costs what the OS layer's select costs, plus a logarithm of what is watched for each descriptor it finds
/// ready; handing one out costs a logarithm of what is ready. Adding a watched descriptor again replaces its events
/// and makes it the newest.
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

        vkosal_fd_set readable;
        vkosal_fd_set writable;
        vkosal_fd_set exceptional;
    };

    /// What a wait found ready of one descriptor.
    struct found
    {
        int fd;
        std::uint32_t events;
    };

    int wait(const vkosal_timeval* timeout);
    /// Takes what the last wait left in `_found` into `_ready`, each descriptor once.
    void collect_ready();
    void reset();

    event_sets _watched;
    event_sets _found;                        ///< what the last wait left in the OS layer's sets
    std::map<int, std::uint64_t> _registered; ///< each watched descriptor, and its place in the order of adding
    std::map<std::uint64_t, found> _ready;    ///< what the last wait found and is not yet handed out, by place
    std::uint64_t _next_place = 0;
    int _readIntrFd = -1;
    int _writeIntrFd = -1;
};

} // namespace csw::net

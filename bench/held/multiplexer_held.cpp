// The socket multiplexer of the delivery client's receive thread and of the app socket server, watching as many
// descriptors as it holds: a wake-up with one of them ready, a wake-up with every one ready, and a socket watched
// and then left, against every descriptor watched. Each handler reads what made its descriptor ready, as the
// receive thread does. The wake-ups are driven by hand on the benchmark's thread.
#include "bench/held/held.h"
#include "foundation/common/csw/net/fdiomultiplexermanager.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace ozu::bench::held {
namespace {

/// A pipe whose read end is watched.
struct watched_pipe
{
    watched_pipe()
    {
        if (::pipe(ends) != 0)
            std::abort();
    }
    ~watched_pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    watched_pipe(const watched_pipe&) = delete;
    watched_pipe& operator=(const watched_pipe&) = delete;

    int get_fd() const { return ends[0]; }
    void fill() const
    {
        if (::write(ends[1], "x", 1) != 1)
            std::abort();
    }

    int ends[2] = {-1, -1};
};

/// Reads the byte that made a pipe ready.
struct reader
{
    void handle_fd_event(const std::shared_ptr<watched_pipe>& pipe, std::uint32_t) const
    {
        char byte = 0;
        if (::read(pipe->ends[0], &byte, 1) == 1)
            ++*served;
    }

    std::size_t* served;
};

struct multiplexer_held
{
    multiplexer_held()
    {
        if (manager.init() != 0)
            std::abort();
    }

    void watch(const std::shared_ptr<watched_pipe>& pipe)
    {
        if (manager.add_fd_object(pipe, csw::net::FD_READABLE, &handler) != 0)
            std::abort();
    }

    /// One wake-up, which must serve `expected` handlers.
    void wake_up(std::size_t expected)
    {
        served = 0;
        manager.poll_multiplexer(0);
        if (served != expected)
            std::abort();
    }

    std::size_t served = 0;
    reader handler{&served};
    std::vector<std::shared_ptr<watched_pipe>> pipes;
    csw::net::fdiomultiplexermanager manager;
};

subject multiplexer_subject()
{
    subject s;
    // One place is left for the socket that comes and goes.
    s.bound = csw::net::fdiomultiplexermanager::max_watched - 1;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<multiplexer_held>();
        for (std::size_t n = 0; n < entries; ++n) {
            held->pipes.push_back(std::make_shared<watched_pipe>());
            held->watch(held->pipes.back());
        }
        held->manager.process_select_msg_queue();
        return std::vector<event>{
            {"wake_up_with_one_ready", false, [held](std::size_t) { held->wake_up(1); },
             [held, entries](std::size_t i) { held->pipes[i % entries]->fill(); }},
            {"wake_up_with_every_one_ready", true, [held, entries](std::size_t) { held->wake_up(entries); },
             [held](std::size_t) {
                 for (const auto& pipe : held->pipes)
                     pipe->fill();
             }},
            {"watch_one_and_leave_it", false,
             [held](std::size_t) {
                 const auto pipe = std::make_shared<watched_pipe>();
                 held->watch(pipe);
                 held->manager.process_select_msg_queue();
                 if (held->manager.remove_fd_object(pipe, true) != 0)
                     std::abort();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(multiplexer_wake_ups, multiplexer_subject);

} // namespace
} // namespace ozu::bench::held

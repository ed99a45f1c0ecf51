#pragma once

#include "foundation/common/csw/net/fdiomultiplexer.h"
#include "foundation/common/csw/shared_ptr.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace csw::net {

/// A watched socket together with its handler.
class fd_object_wrapper_base
{
public:
    virtual ~fd_object_wrapper_base() = default;

    virtual int get_fd() const = 0;
    virtual void handle(std::uint32_t events) = 0;
};

/// Lets one thread wait on up to `max_watched` sockets and call their handlers, one at a time.
///
/// The owner calls `init`, runs `start` on a thread of its own, and destroys the manager only when that thread has
/// left it. Any thread, a handler too, may add and remove sockets and shut the loop down. No lock is held while a
/// handler runs or is released.
/// A wake-up costs what is ready, a logarithm of what is watched for each, beside the wait itself, and serves each
/// ready socket once, in the order of adding. A socket closed while watched is forgotten when the wait fails for it,
/// which walks every handler once, when its number turns up ready, or at the latest within as many wake-ups as there
/// are handlers: each wake-up looks at one handler, in turn.
class fdiomultiplexermanager
{
public:
    template <typename SocketPointer, typename Handler>
    class fd_object_wrapper : public fd_object_wrapper_base
    {
    public:
        fd_object_wrapper(SocketPointer socket, Handler handler)
            : _socket(std::move(socket)), _handler(std::move(handler))
        {}

        int get_fd() const override { return _socket->get_fd(); }
        void handle(std::uint32_t events) override { _handler->handle_fd_event(SocketPointer(_socket), events); }

    private:
        const SocketPointer _socket;
        const Handler _handler;
    };

    /// The select's own interrupt pipe takes one of its places.
    static constexpr std::size_t max_watched = 255;

    fdiomultiplexermanager() = default;
    ~fdiomultiplexermanager();

    /// 0, or -1 on failure and the second time.
    int init();

    /// The loop. Returns 0 after `shutdown`, or -1 at once unless the manager is initialised and no more than that.
    int start();

    /// Has the loop call `work` on its thread after the handlers of each wait; while `work` answers true, the next
    /// wait only looks and does not block, so that what the owner keeps apart from its sockets goes on between them.
    /// Set before `start`.
    void set_between_waits(std::function<bool()> work) { _between_waits = std::move(work); }

    /// One wait, and the handlers that are then due. -1 before `init` and after `shutdown`.
    int poll_multiplexer(int timeout_ms);

    /// Applies the queued additions and removals, in order. For the loop's thread.
    void process_select_msg_queue();

    /// From now on calls `handler->handle_fd_event(socket, events)` while the socket is ready for any of the
    /// `fd_event` bits. The handler is a shared pointer, or a plain one to an object that outlives the loop.
    /// Never waits for the loop, and does nothing after `shutdown`. Returns 0, or -1 with a log line when
    /// `max_watched` other sockets are watched or about to be: the socket is then not watched.
    template <typename Socket, typename Handler>
    int add_fd_object(const base::shared_ptr<Socket>& socket, std::uint32_t events, Handler handler)
    {
        using wrapper = fd_object_wrapper<base::shared_ptr<Socket>, Handler>;
        return queue_addition(std::make_shared<wrapper>(socket, std::move(handler)), events);
    }

    /// Never waits for the loop, and returns 0: a call of the handler that is under way may still be running.
    /// To close the socket safely, release it; the manager's reference is then the last.
    template <typename Socket>
    int remove_fd_object(const base::shared_ptr<Socket>& socket)
    {
        return queue_removal(socket->get_fd());
    }

    /// For the loop's thread: removes the socket at once. -1 if it is not watched. The flag only selects this form.
    template <typename Socket>
    int remove_fd_object(const base::shared_ptr<Socket>& socket, bool /*on_loop_thread*/)
    {
        return remove_now(socket->get_fd());
    }

    /// Ends the loop, or keeps it from starting, and gives it a second to leave. Returns 0.
    int shutdown();

    bool is_exited() const { return _exited; }

private:
    enum state : std::uint32_t
    {
        constructed = 0,
        initialised = 1,
        running = 2,
        shutting_down = 3
    };

    using wrapper_pointer = base::shared_ptr<fd_object_wrapper_base>;

    struct message
    {
        int fd;
        std::uint32_t events;
        wrapper_pointer wrapper; ///< empty for a removal
    };

    int queue_addition(wrapper_pointer wrapper, std::uint32_t events);
    int queue_removal(int fd);
    /// The new length of the queue, or 0 if the message is dropped. Under `_mutex`.
    std::size_t enqueue(message request);
    /// Gives up the socket's place, unless the last message queued for its number is an addition. Under `_mutex`.
    void unclaim(int fd);
    int remove_now(int fd);
    bool forget(int fd);
    /// Walks every handler: for a wait that failed. True if it found one closed.
    bool forget_closed_sockets();
    /// Looks at the next handler in turn, at most one.
    void forget_next_if_closed();
    void forget_closed(int fd);
    void dispatch(int fd, std::uint32_t events);

    std::unique_ptr<fdiomultiplexer> _multiplexer;
    std::map<int, wrapper_pointer> _handlers; ///< the loop thread's alone
    int _next_looked_at = 0;                  ///< the number whose handler is looked at next, or the next above
    std::function<bool()> _between_waits;     ///< set before the loop starts

    std::mutex _mutex; ///< guards the queue, the claims, the thread id and every change of the two atomics
    std::condition_variable _exit_signal;
    std::vector<message> _queue;
    std::set<int> _claimed; ///< the sockets watched, or about to be, which `max_watched` bounds
    std::thread::id _loop_thread;
    std::atomic<state> _state{constructed};
    std::atomic<bool> _exited{false};
};

} // namespace csw::net

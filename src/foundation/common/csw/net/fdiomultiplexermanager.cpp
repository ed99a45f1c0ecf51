#include "foundation/common/csw/net/fdiomultiplexermanager.h"

#include "foundation/common/csw/net/select.h"
#include "foundation/vkosal/debug.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

namespace csw::net {

namespace {

constexpr int no_time_limit = -1;
constexpr int shutdown_attempts = 10;
constexpr std::chrono::milliseconds shutdown_patience{100};

int thread_id()
{
    return static_cast<int>(syscall(SYS_gettid));
}

} // namespace

fdiomultiplexermanager::~fdiomultiplexermanager()
{
    VKOSAL_PRINT(LOW, "[fdiomultiplexermanager::destructor], select get event %d", _state.load());
    // A handler may remove its socket as it is released.
    _state = shutting_down;
    _handlers.clear();
    _queue.clear();
}

int fdiomultiplexermanager::init()
{
    VKOSAL_PRINT(HIGH, "[fdiomultiplexermanager::init], threadid = %d, init IOMultiplexer ", thread_id());
    const std::lock_guard lock(_mutex);
    if (_state != constructed)
        return -1;
    auto multiplexer = std::make_unique<select>();
    if (!multiplexer->init(VKOSAL_FD_SETSIZE))
        return -1;
    _multiplexer = std::move(multiplexer);
    _state = initialised;
    return 0;
}

int fdiomultiplexermanager::start()
{
    std::unique_lock lock(_mutex);
    if (_state != initialised)
        return -1;
    _state = running;
    _loop_thread = std::this_thread::get_id();
    lock.unlock();

    VKOSAL_PRINT(HIGH, "[fdiomultiplexermanager::start], threadid = %d, enter loop monitoring IOMultiplexer ",
                 thread_id());
    for (bool more = false; _state != shutting_down;) {
        poll_multiplexer(more ? 0 : no_time_limit);
        more = _between_waits && _state != shutting_down && _between_waits();
    }
    VKOSAL_PRINT(HIGH, "fdiomultiplexermanager::start(): poll_mux thread exiting: threadid = %d", thread_id());

    lock.lock();
    _exited = true;
    _exit_signal.notify_all();
    return 0;
}

int fdiomultiplexermanager::poll_multiplexer(int timeout_ms)
{
    VKOSAL_PRINT(LOW, "[fdiomultiplexermanager::poll_multiplexer], threadid = %d", thread_id());
    if (_state == constructed || _state == shutting_down)
        return -1;
    forget_next_if_closed();
    int ready = _multiplexer->monitor(timeout_ms);
    // A socket closed while watched fails the wait; one whose number a stranger took is dropped when it turns up,
    // or when its turn to be looked at comes.
    if (ready < 0 && forget_closed_sockets())
        ready = _multiplexer->monitor(timeout_ms);
    process_select_msg_queue();
    VKOSAL_PRINT(LOW, "[fdiomultiplexermanager::start]threadid=%d, call fdiomultiplexermanager.monitor returns %d",
                 thread_id(), ready);

    while (ready > 0 && _state != shutting_down) {
        std::uint32_t events = 0;
        const int fd = _multiplexer->get_next_fd(&events);
        if (fd < 0)
            break;
        dispatch(fd, events);
        process_select_msg_queue();
    }
    return 0;
}

void fdiomultiplexermanager::process_select_msg_queue()
{
    VKOSAL_PRINT(LOW, "fdiomultiplexermanager::process_select_msg_queue");
    std::vector<message> requests;
    {
        const std::lock_guard lock(_mutex);
        requests.swap(_queue);
    }
    if (requests.empty())
        return;
    VKOSAL_PRINT(LOW, "select:: got the TOKEN");
    for (message& request : requests) {
        forget(request.fd);
        if (!request.wrapper)
            continue;
        if (_multiplexer->add_fd(request.fd, request.events)) {
            _handlers[request.fd] = std::move(request.wrapper);
            continue;
        }
        VKOSAL_PRINT(ERROR, "fdiomultiplexermanager: the multiplexer refused fd %d", request.fd);
        const std::lock_guard lock(_mutex);
        unclaim(request.fd);
    }
    VKOSAL_PRINT(LOW, "fdiomultiplexermanager: release the TOKEN");
}

int fdiomultiplexermanager::shutdown()
{
    std::unique_lock lock(_mutex);
    const state former = _state;
    if (former != constructed)
        _state = shutting_down;
    if (former != running) {
        VKOSAL_PRINT(LOW, "[fdiomultiplexermanager::shutdown], select get event %d", former);
        if (former == initialised)
            _exited = true;
        return 0;
    }
    if (_loop_thread == std::this_thread::get_id())
        return 0;

    for (int attempt = 0; attempt < shutdown_attempts && !_exited; ++attempt) {
        VKOSAL_PRINT(
            HIGH,
            "fdiomultiplexermanager::shutdown(): sending interrupt signal to shutdown the select thread: threadid = %d",
            thread_id());
        _multiplexer->interrupt();
        _exit_signal.wait_for(lock, shutdown_patience, [this] { return is_exited(); });
        VKOSAL_PRINT(HIGH,
                     "fdiomultiplexermanager::shutdown(): Waiting for the select thread to shutdown: threadid = %d , "
                     "count is %d",
                     thread_id(), attempt);
    }
    _exited = true;
    return 0;
}

int fdiomultiplexermanager::queue_addition(wrapper_pointer wrapper, std::uint32_t events)
{
    const int fd = wrapper->get_fd();
    VKOSAL_PRINT(HIGH, "[fdiomultiplexermanager::add_fd_object], threadid = %d, fd = %d", thread_id(), fd);
    const std::lock_guard lock(_mutex);
    if (_claimed.count(fd) == 0 && _claimed.size() >= max_watched && (_state == initialised || _state == running)) {
        VKOSAL_PRINT(ERROR, "fdiomultiplexermanager::add_fd_object: cannot watch fd %d: %d sockets are watched already",
                     fd, static_cast<int>(_claimed.size()));
        return -1;
    }
    if (const std::size_t length = enqueue({fd, events, std::move(wrapper)})) {
        _claimed.insert(fd);
        VKOSAL_PRINT(LOW, "select::messge put into to the queue %d ", static_cast<int>(length));
    } else {
        VKOSAL_PRINT(HIGH, "fdiomultiplexermanager::add_fd_object:: shutting down.");
    }
    return 0;
}

int fdiomultiplexermanager::queue_removal(int fd)
{
    VKOSAL_PRINT(HIGH, "[fdiomultiplexermanager::remove_fd_object], threadid = %d, fd = %d", thread_id(), fd);
    const std::lock_guard lock(_mutex);
    if (enqueue({fd, 0, nullptr}) == 0)
        VKOSAL_PRINT(HIGH, "fdiomultiplexermanager::remove_fd_object:: shutting down.");
    else
        unclaim(fd);
    return 0;
}

std::size_t fdiomultiplexermanager::enqueue(message request)
{
    if (_state != initialised && _state != running)
        return 0;
    _queue.push_back(std::move(request));
    _multiplexer->interrupt();
    return _queue.size();
}

void fdiomultiplexermanager::unclaim(int fd)
{
    const auto last =
        std::find_if(_queue.rbegin(), _queue.rend(), [fd](const message& request) { return request.fd == fd; });
    if (last == _queue.rend() || !last->wrapper)
        _claimed.erase(fd);
}

int fdiomultiplexermanager::remove_now(int fd)
{
    process_select_msg_queue();
    const bool forgotten = forget(fd);
    const std::lock_guard lock(_mutex);
    unclaim(fd);
    return forgotten ? 0 : -1;
}

bool fdiomultiplexermanager::forget(int fd)
{
    const auto entry = _handlers.extract(fd);
    return entry && _multiplexer->remove_fd(fd);
}

/// A socket that was closed while it was watched would fail every wait, or pass its number on to a stranger.
bool fdiomultiplexermanager::forget_closed_sockets()
{
    std::vector<int> closed;
    for (const auto& [fd, wrapper] : _handlers) {
        if (wrapper->get_fd() != fd)
            closed.push_back(fd);
    }
    for (const int fd : closed)
        forget_closed(fd);
    return !closed.empty();
}

/// One handler a wake-up, in turn by number, so that a socket closed while watched whose number went to a stranger
/// that never turns up ready is let go within as many wake-ups as there are handlers.
void fdiomultiplexermanager::forget_next_if_closed()
{
    if (_handlers.empty())
        return;
    auto next = _handlers.lower_bound(_next_looked_at);
    if (next == _handlers.end())
        next = _handlers.begin();
    const int fd = next->first;
    _next_looked_at = fd + 1;
    if (next->second->get_fd() != fd)
        forget_closed(fd);
}

void fdiomultiplexermanager::forget_closed(int fd)
{
    VKOSAL_PRINT(HIGH, "[fdiomultiplexermanager::poll_multiplexer], fd %d was closed while watched", fd);
    forget(fd);
    const std::lock_guard lock(_mutex);
    unclaim(fd);
}

void fdiomultiplexermanager::dispatch(int fd, std::uint32_t events)
{
    if (events != FD_READABLE)
        VKOSAL_PRINT(HIGH, "[fdiomultiplexermanager::poll_multiplexer], select get non-read event %d, on fd %d", events,
                     fd);
    VKOSAL_PRINT(LOW, "[fdiomultiplexermanager::poll_multiplexer], select get read event %d, on fd %d", events, fd);

    const auto entry = _handlers.find(fd);
    if (entry != _handlers.end() && entry->second->get_fd() != fd) {
        forget_closed(fd);
        return;
    }
    if (entry == _handlers.end()) {
        VKOSAL_PRINT(HIGH,
                     "[fdiomultiplexermanager::poll_multiplexer], select get event %d, on fd %d, but no handler for it",
                     events, fd);
        return;
    }
    const wrapper_pointer wrapper = entry->second; // The handler may remove itself.
    try {
        wrapper->handle(events);
    } catch (const std::exception& error) {
        VKOSAL_PRINT(FATAL, "[fdiomultiplexermanager::poll_multiplexer], handler of fd %d failed: %s", fd,
                     error.what());
    }
    VKOSAL_PRINT(LOW,
                 "[fdiomultiplexermanager::poll_multiplexer], select get event %d, on fd %d, Recv handler called, try "
                 "get_next_fd()",
                 events, fd);
}

} // namespace csw::net

/*
 * Waits until watched descriptors are ready and hands them out one by one, in the order they were
 * added. add_fd files a descriptor in the sets of `_watched` and gives it a rising place in
 * `_registered`. monitor lets wait run the select on a copy of the sets, then collect_ready merges
 * the outcome into `_ready`, keyed by place, which get_next_fd empties from the front. A pipe that
 * init registers lets interrupt end a wait, so init comes first.
 */
#include "foundation/common/csw/net/select.h"

#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"

#include <utility>

namespace csw::net {

namespace {

using interrupt_token = std::uint32_t;

/// One wake-up answers this many interrupts.
constexpr std::size_t interrupts_per_read = 256;

} // namespace

void select::event_sets::add(int fd, std::uint32_t events)
{
    // The kinds of event are bits, so one descriptor can go into up to three sets.
    if (events & FD_READABLE)
        vkosal_net_fd_set(fd, &readable);
    if (events & FD_WRITABLE)
        vkosal_net_fd_set(fd, &writable);
    if (events & FD_EXCEPTIONAL)
        vkosal_net_fd_set(fd, &exceptional);
}

void select::event_sets::remove(int fd)
{
    // Clears all three sets, as nothing records which events the descriptor was added with.
    for (vkosal_fd_set* set : {&readable, &writable, &exceptional})
        vkosal_net_fd_clr(fd, set);
}

select::~select()
{
    reset();
}

bool select::init(int max_fds)
{
    VKOSAL_PRINT(LOW, "select::init(%d)", max_fds);
    // `max_fds` is only checked, not stored. A refusal here comes before reset, so the former
    // state stays as it was.
    if (max_fds > static_cast<int>(VKOSAL_FD_SETSIZE)) {
        VKOSAL_PRINT(ERROR, "select::init(%d) fd_size too big, fail initialize", max_fds);
        return false;
    }
    reset();
    if (vkosal_net_pipe(&_readIntrFd, &_writeIntrFd) != 0) {
        VKOSAL_PRINT(HIGH, "select::Error creating the pipe");
        VKOSAL_PRINT(HIGH, "couldn't create Interrupt Pipe ");
        return false;
    }
    // Without this, a caller of interrupt could hang on a full pipe.
    vkosal_net_set_nonblocking(_writeIntrFd, VKOSAL_SET_NONBLOCKING, 1);
    VKOSAL_PRINT(LOW, "select::pipe _readIntrFd = %d, _writeIntrFd = %d", _readIntrFd, _writeIntrFd);
    return add_fd(_readIntrFd, FD_READABLE);
}

bool select::clean_up()
{
    VKOSAL_PRINT(LOW, "select::clean_up()");
    reset();
    return true;
}

bool select::add_fd(int fd, std::uint32_t events)
{
    VKOSAL_PRINT(LOW, "select::add_fd : %d ", fd);
    // Removing first gives the descriptor a new, last place. It also frees an entry, so adding one
    // of 256 watched descriptors again still passes the size check below.
    if (_registered.count(fd) != 0)
        remove_fd(fd);
    if (fd < 0 || _registered.size() == VKOSAL_FD_SETSIZE) {
        VKOSAL_PRINT(ERROR, "select::add_fd : cannot watch %d ", fd);
        return false;
    }
    _watched.add(fd, events);
    _registered.emplace(fd, _next_place++);
    VKOSAL_PRINT(LOW, "select::add_fd : done %d ", fd);
    return true;
}

bool select::remove_fd(int fd)
{
    VKOSAL_PRINT(LOW, "select::remove_fd : %d ", fd);
    const auto entry = _registered.find(fd);
    if (entry == _registered.end())
        return true;
    // What the last wait found goes too, else get_next_fd would still hand out the removed
    // descriptor. The descriptor itself is not closed.
    _ready.erase(entry->second);
    _registered.erase(entry);
    _watched.remove(fd);
    VKOSAL_PRINT(LOW, "select::remove_fd : %d done ", fd);
    return true;
}

int select::monitor(int timeout_ms)
{
    // 1500 ms becomes 1 s and 500000 us. For a negative timeout this value is unused: wait gets
    // null, which to select means no limit.
    const vkosal_timeval timeout{timeout_ms / 1000, timeout_ms % 1000 * 1000};
    _ready.clear();
    const int count = wait(timeout_ms < 0 ? nullptr : &timeout);
    if (count <= 0)
        return count;
    collect_ready();
    const auto place = _registered.find(_readIntrFd);
    const auto pipe = place == _registered.end() ? _ready.end() : _ready.find(place->second);
    if (pipe == _ready.end() || (pipe->second.events & FD_READABLE) == 0)
        return count;
    VKOSAL_PRINT(LOW, "select::monitor(), interrupted by interrupter fd");
    // Takes the tokens out, else the pipe would stay readable and the next wait would end at once.
    // One read holds 256 tokens of 4 bytes; any beyond that cause another wake-up.
    interrupt_token tokens[interrupts_per_read];
    vkosal_net_read(_readIntrFd, tokens, sizeof tokens);
    return count - 1;
}

int select::get_next_fd(std::uint32_t* events)
{
    VKOSAL_PRINT(LOW, "select::get_next_fd");
    if (_ready.empty())
        return -1;
    // Copied, because erasing the entry destroys it. The lowest place comes first, that is, the
    // descriptor added earliest.
    const found next = _ready.begin()->second;
    _ready.erase(_ready.begin());
    if (events) {
        *events = next.events;
        VKOSAL_PRINT(LOW, "select::get_next_fd access=%d", next.events);
    }
    return next.fd;
}

void select::interrupt()
{
    VKOSAL_PRINT(LOW, "select::interrupt(), try write to interrupt pipe fd = %d", _writeIntrFd);
    VKOSAL_PRINT(LOW, "select::Sending the Interrupt over Pipe");
    const interrupt_token token = 0;
    // A full pipe will end the wait just as well.
    if (vkosal_net_write(_writeIntrFd, &token, sizeof token) < 0 && vkosal_get_errno() != VKOSAL_EWOULDBLOCK)
        VKOSAL_PRINT(LOW, "select::Error Sending the Interrupt over Pipe");
}

int select::wait(const vkosal_timeval* timeout)
{
    for (;;) {
        // select overwrites the sets it is given, so each try, also one after an interrupted call,
        // needs a fresh copy of `_watched`.
        _found = _watched;
        const int count = vkosal_net_select(0, &_found.readable, &_found.writable, &_found.exceptional, timeout);
        if (count >= 0 || (vkosal_get_errno() != VKOSAL_EINTR && vkosal_get_errno() != VKOSAL_EWOULDBLOCK))
            return count;
    }
}

void select::collect_ready()
{
    for (const auto& [set, event] : {std::pair{&_found.readable, FD_READABLE}, std::pair{&_found.writable, FD_WRITABLE},
                                     std::pair{&_found.exceptional, FD_EXCEPTIONAL}}) {
        for (std::size_t i = 0; i < set->count; ++i) {
            const int fd = set->members[i];
            const auto entry = _registered.find(fd);
            if (entry == _registered.end())
                continue;
            // A descriptor in two sets gets one entry: the first set creates it with no events,
            // and each set then adds its own bit.
            found& ready = _ready.try_emplace(entry->second, found{fd, 0}).first->second;
            ready.events |= event;
        }
    }
}

void select::reset()
{
    // `_next_place` is left running, as only the order of places matters.
    _watched = _found = {};
    _registered.clear();
    _ready.clear();
    if (_readIntrFd >= 0)
        vkosal_net_close_pipe(&_readIntrFd, &_writeIntrFd);
}

} // namespace csw::net

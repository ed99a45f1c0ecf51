#include "foundation/vkosal/error.h"
#include "foundation/vkosal/net.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

using std::chrono::steady_clock;

/// One of the three sets of a wait: what is asked of its members, and which answers make one ready.
struct watch
{
    vkosal_fd_set* set;
    short wanted;
    short ready;
};

/// The number of distinct members. Sorts a copy, so that it costs a logarithm for each member.
int distinct_members(const vkosal_fd_set* set)
{
    if (!set)
        return 0;
    int sorted[VKOSAL_FD_SETSIZE];
    int* const end = std::copy(set->members, set->members + set->count, sorted);
    std::sort(sorted, end);
    return static_cast<int>(std::unique(sorted, end) - sorted);
}

/// The sets as one list for poll, which unlike select takes descriptors of any value.
class poll_list
{
public:
    poll_list(vkosal_fd_set* readable, vkosal_fd_set* writable, vkosal_fd_set* exceptional)
        : _watches{{readable, POLLIN, POLLIN | POLLHUP | POLLERR},
                   {writable, POLLOUT, POLLOUT | POLLERR},
                   {exceptional, POLLPRI, POLLPRI}}
    {
        for (const watch& each : _watches) {
            for (size_t i = 0; each.set && i < each.set->count; ++i) {
                _entries[_count] = {each.set->members[i], each.wanted, 0};
                _watch_of[_count++] = &each;
            }
        }
    }

    int wait(std::optional<steady_clock::time_point> deadline)
    {
        timespec limit{};
        if (deadline) {
            const auto left = vkosal_timespec::from(std::max(*deadline - steady_clock::now(), {}));
            limit = {left.seconds, left.nanoseconds};
        }
        return ppoll(_entries, _count, deadline ? &limit : nullptr, nullptr);
    }

    bool has_negative_member() const
    {
        return std::any_of(_entries, _entries + _count, [](const pollfd& entry) { return entry.fd < 0; });
    }

    bool has_closed_member() const
    {
        return std::any_of(_entries, _entries + _count, [](const pollfd& entry) { return entry.revents & POLLNVAL; });
    }

    /// Poll reports a hang-up whether it is wanted or not. Stops watching where that was all, and returns whether
    /// any member is really ready.
    bool sift()
    {
        bool any_ready = false;
        for (size_t i = 0; i < _count; ++i) {
            if (is_ready(i))
                any_ready = true;
            else if (_entries[i].revents != 0)
                _entries[i].fd = -1;
        }
        return any_ready;
    }

    /// Leaves the ready members in the sets and counts them, a duplicate once. Costs what is ready beside the pass.
    int publish()
    {
        for (const watch& each : _watches) {
            if (each.set)
                each.set->count = 0;
        }
        for (size_t i = 0; i < _count; ++i) {
            if (is_ready(i))
                vkosal_net_fd_set(_entries[i].fd, _watch_of[i]->set);
        }
        int ready = 0;
        for (const watch& each : _watches)
            ready += distinct_members(each.set);
        return ready;
    }

private:
    bool is_ready(size_t i) const { return (_entries[i].revents & _watch_of[i]->ready) != 0; }

    const watch _watches[3];
    pollfd _entries[3 * VKOSAL_FD_SETSIZE];
    const watch* _watch_of[3 * VKOSAL_FD_SETSIZE];
    size_t _count = 0;
};

steady_clock::time_point deadline_after(const vkosal_timeval& timeout)
{
    // Far enough for anyone, and near enough not to overflow the clock.
    constexpr int64_t longest_seconds = INT32_MAX;
    return steady_clock::now() + std::chrono::seconds(std::min(timeout.seconds, longest_seconds)) +
           std::chrono::microseconds(timeout.microseconds);
}

} // namespace

void vkosal_net_fd_zero(vkosal_fd_set* set)
{
    if (set)
        *set = {};
}

void vkosal_net_fd_set(int fd, vkosal_fd_set* set)
{
    if (set && set->count < VKOSAL_FD_SETSIZE)
        set->members[set->count++] = fd;
}

void vkosal_net_fd_clr(int fd, vkosal_fd_set* set)
{
    if (!set)
        return;
    int* const end = set->members + set->count;
    if (int* const slot = std::find(set->members, end, fd); slot != end)
        *slot = set->members[--set->count];
}

int vkosal_net_fd_isset(int fd, const vkosal_fd_set* set)
{
    return set && std::count(set->members, set->members + set->count, fd) > 0;
}

int vkosal_net_select(int, vkosal_fd_set* readable, vkosal_fd_set* writable, vkosal_fd_set* exceptional,
                      const vkosal_timeval* timeout)
{
    if (timeout && (timeout->seconds < 0 || timeout->microseconds < 0))
        return vkosal_fail(VKOSAL_EINVAL);
    poll_list list(readable, writable, exceptional);
    if (list.has_negative_member())
        return vkosal_fail(VKOSAL_EBADF);

    const auto deadline = timeout ? std::optional(deadline_after(*timeout)) : std::nullopt;
    do {
        if (const int result = list.wait(deadline); result <= 0)
            return result;
        if (list.has_closed_member())
            return vkosal_fail(VKOSAL_EBADF);
    } while (!list.sift());
    return list.publish();
}

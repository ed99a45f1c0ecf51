/*
 * Tests the layer's sockets, pipes, descriptor sets and name lookup. Descriptor sets are lists
 * with a count, so select can take any descriptor number and hand back the ready members by
 * rewriting the list. Pipes serve as the descriptors to wait for, since one written byte makes a
 * read end ready. Socket types, protocols and options are the layer's own indices, and values
 * outside its tables must fail before they mean anything to the platform.
 */
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/net.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Two milliseconds, for waits that are expected to run out. The other waits pass null and have no
// limit.
constexpr vkosal_timeval briefly{0, 2000};

// Owns both ends of a pipe and closes them when the test ends, also after a failed assertion.
struct pipe_ends
{
    pipe_ends() { vkosal_net_pipe(&read, &write); }
    ~pipe_ends() { vkosal_net_close_pipe(&read, &write); }

    void fill() const { vkosal_net_write(write, "x", 1); }

    int read = -1;
    int write = -1;
};

vkosal_fd_set set_of(std::initializer_list<int> fds)
{
    vkosal_fd_set set;
    for (const int fd : fds)
        vkosal_net_fd_set(fd, &set);
    return set;
}

std::vector<int> members(const vkosal_fd_set& set)
{
    // Entries past count are leftovers, so only the first count of them are copied.
    return {set.members, set.members + set.count};
}

/// The cause of a failure, or 0 if the call succeeded.
uint32_t cause(int result)
{
    return result < 0 ? vkosal_get_errno() : 0;
}

TEST(os_net, a_set_fills_its_gaps_from_the_end_and_never_overflows)
{
    vkosal_fd_set set = set_of({5, 6, 7});
    // The last member moves into the gap: 5, 6, 7 without 5 becomes 7, 6. Removing 9, which is not
    // there, changes nothing.
    vkosal_net_fd_clr(5, &set);
    vkosal_net_fd_clr(9, &set);
    EXPECT_THAT(members(set), ElementsAre(7, 6));
    for (int fd = 0; fd < 300; ++fd)
        vkosal_net_fd_set(fd, &set);
    // The list holds 256 members, and adding more has no effect.
    EXPECT_EQ(set.count, 256u);
}

TEST(os_net, select_leaves_the_ready_members_in_order_or_all_after_a_time_out)
{
    const pipe_ends a, b, c;
    vkosal_fd_set readable = set_of({c.read, b.read, a.read});
    // The first argument is 0 and yet the members are watched: the lists alone decide. After a
    // time-out the set is still whole and can be used again below.
    EXPECT_EQ(vkosal_net_select(0, &readable, nullptr, nullptr, &briefly), 0);
    EXPECT_EQ(readable.count, 3u);

    a.fill();
    c.fill();
    vkosal_fd_set writable = set_of({b.write});
    vkosal_fd_set exceptional = set_of({a.read});
    // The result adds up the ready members of all sets: two readable and one writable. A set with
    // nothing ready comes back empty, here the exceptional one.
    EXPECT_EQ(vkosal_net_select(0, &readable, &writable, &exceptional, nullptr), 3);
    EXPECT_THAT(members(readable), ElementsAre(c.read, a.read));
    EXPECT_THAT(members(writable), ElementsAre(b.write));
    EXPECT_THAT(members(exceptional), IsEmpty());
}

TEST(os_net, a_hang_up_is_readable_but_no_exception_and_a_closed_member_fails_the_wait)
{
    pipe_ends ends;
    // With -1 in its place, the destructor does not close this number a second time.
    const int closed = std::exchange(ends.write, -1);
    close(closed);
    vkosal_fd_set set = set_of({ends.read});
    // The time-out leaves the member in the set, so the next call can wait for it as readable.
    EXPECT_EQ(vkosal_net_select(0, nullptr, nullptr, &set, &briefly), 0);
    EXPECT_EQ(vkosal_net_select(0, &set, nullptr, nullptr, nullptr), 1);

    vkosal_net_fd_set(closed, &set);
    // One bad member fails the whole call at once, despite the null time-out, and the set keeps
    // both members.
    EXPECT_EQ(cause(vkosal_net_select(0, &set, nullptr, nullptr, nullptr)), VKOSAL_EBADF);
    EXPECT_EQ(set.count, 2u);
}

TEST(os_net, select_takes_descriptors_beyond_the_platforms_set)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The usual soft limit can lie below 2000, and the duplicate made below would then fail.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const pipe_ends ends;
    ends.fill();
    // Gives the lowest free number from 2000 up, well past the 1024 that the platform's own fd_set
    // can hold on Linux. It is a separate descriptor and needs its own close.
    const int high = fcntl(ends.read, F_DUPFD, 2000);
    ASSERT_GE(high, 2000);
    vkosal_fd_set set = set_of({high});
    EXPECT_EQ(vkosal_net_select(0, &set, nullptr, nullptr, nullptr), 1);
    EXPECT_THAT(members(set), ElementsAre(high));
    close(high);
}

TEST(os_net, refuses_indices_out_of_range_and_short_ipv6_addresses)
{
    EXPECT_EQ(cause(vkosal_net_socket(AF_INET, 3, 0)), VKOSAL_EINVAL);
    EXPECT_EQ(cause(vkosal_net_socket(AF_INET, 0, 6)), VKOSAL_EINVAL);

    const int fd = vkosal_net_socket(AF_INET6, VKOSAL_SOCK_DGRAM, VKOSAL_IPPROTO_UDP);
    const int on = 1;
    EXPECT_EQ(cause(vkosal_net_setsockopt(fd, 6, 0, &on, sizeof on)), VKOSAL_EINVAL);
    EXPECT_EQ(cause(vkosal_net_setsockopt(fd, 5, 24, &on, sizeof on)), VKOSAL_EINVAL);
    EXPECT_EQ(cause(vkosal_net_shutdown(fd, 3)), VKOSAL_EINVAL);
    // Zeroed apart from the family, so the bind that succeeds takes any address and a free port.
    sockaddr_storage any{};
    any.ss_family = AF_INET6;
    // 28 bytes are the platform's whole IPv6 address structure on Linux, but the layer asks for
    // more and accepts 40.
    EXPECT_EQ(cause(vkosal_net_bind(fd, reinterpret_cast<sockaddr*>(&any), 28)), VKOSAL_EINVAL);
    EXPECT_EQ(cause(vkosal_net_bind(fd, reinterpret_cast<sockaddr*>(&any), 40)), 0u);
    vkosal_net_close(fd);

    EXPECT_EQ(cause(vkosal_net_inet_pton(1, "1.2.3.4", &any)), VKOSAL_EAFNOSUPPORT);
    EXPECT_EQ(cause(vkosal_net_inet_pton(AF_INET, nullptr, &any)), VKOSAL_EINVAL);
}

TEST(os_net, name_resolution_answers_in_the_layers_indices)
{
    vkosal_net_addrinfo_t hints;
    hints.socket_type = VKOSAL_SOCK_DGRAM;
    vkosal_net_addrinfo_t* answers = nullptr;
    // A numeric address is answered without asking a name server. The hint limits the answers to
    // datagrams, which leaves a single entry.
    ASSERT_EQ(vkosal_net_getaddrinfo("10.1.2.3", &hints, &answers), VKOSAL_EAI_OK);
    EXPECT_EQ(answers->socket_type, VKOSAL_SOCK_DGRAM);
    EXPECT_EQ(answers->protocol, VKOSAL_IPPROTO_UDP);
    EXPECT_EQ(answers->address_length, sizeof(sockaddr_in));
    EXPECT_EQ(answers->next, nullptr);
    vkosal_net_freeaddrinfo(answers);

    EXPECT_EQ(vkosal_net_getaddrinfo("", &hints, &answers), VKOSAL_EAI_NONAME);
    // A failed call overwrites the pointer, so the list freed above cannot be used or freed again.
    EXPECT_EQ(answers, nullptr);
}

} // namespace

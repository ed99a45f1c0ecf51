#include "foundation/common/csw/net/select.h"
#include "tests/support/foundation/thread_time.h"

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace csw::net {
namespace {

using ozu::test::first_growing_size;
using ozu::test::least_thread_seconds;

/// Both ends of a local stream pair, closed with it.
struct stream_pair
{
    stream_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~stream_pair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    stream_pair(const stream_pair&) = delete;
    stream_pair& operator=(const stream_pair&) = delete;

    /// Makes the first end readable.
    void send() const { EXPECT_EQ(::write(ends[1], "x", 1), 1); }

    int ends[2] = {-1, -1};
};

/// What one wait hands out, in its order.
std::vector<std::pair<int, std::uint32_t>> ready_after_a_wait(select& multiplexer)
{
    std::vector<std::pair<int, std::uint32_t>> ready;
    multiplexer.monitor(0);
    std::uint32_t events = 0;
    for (int fd = multiplexer.get_next_fd(&events); fd >= 0; fd = multiplexer.get_next_fd(&events))
        ready.emplace_back(fd, events);
    return ready;
}

TEST(select, hands_out_each_ready_descriptor_once_in_the_order_of_adding)
{
    select multiplexer;
    ASSERT_TRUE(multiplexer.init(static_cast<int>(VKOSAL_FD_SETSIZE)));
    std::vector<stream_pair> pairs(4);
    for (const stream_pair& pair : pairs) {
        pair.send();
        ASSERT_TRUE(multiplexer.add_fd(pair.ends[0], FD_READABLE));
    }
    // A removal moves the last member of the OS layer's set into the gap; the order handed out stays that of adding.
    ASSERT_TRUE(multiplexer.remove_fd(pairs[0].ends[0]));
    ASSERT_TRUE(multiplexer.add_fd(pairs[0].ends[0], FD_READABLE | FD_WRITABLE));
    ASSERT_TRUE(multiplexer.remove_fd(pairs[2].ends[0]));
    using testing::Pair;
    EXPECT_THAT(ready_after_a_wait(multiplexer),
                testing::ElementsAre(Pair(pairs[1].ends[0], FD_READABLE), Pair(pairs[3].ends[0], FD_READABLE),
                                     Pair(pairs[0].ends[0], FD_READABLE | FD_WRITABLE)));

    // A descriptor removed after the wait is not handed out; the rest still are.
    multiplexer.monitor(0);
    ASSERT_TRUE(multiplexer.remove_fd(pairs[3].ends[0]));
    std::uint32_t events = 0;
    EXPECT_EQ(multiplexer.get_next_fd(&events), pairs[1].ends[0]);
    EXPECT_EQ(multiplexer.get_next_fd(&events), pairs[0].ends[0]);
    EXPECT_EQ(multiplexer.get_next_fd(&events), -1);
}

TEST(select, a_wake_up_with_every_descriptor_ready_costs_what_is_ready)
{
    // Linear in what is ready: at most 2.5 times as much when that doubles, plus what a busy machine adds.
    constexpr double busy_machine = 200e-6;
    const std::string grew = first_growing_size(
        {63, 127, 255}, busy_machine,
        [](unsigned watched) {
            select multiplexer;
            EXPECT_TRUE(multiplexer.init(static_cast<int>(VKOSAL_FD_SETSIZE)));
            std::vector<stream_pair> pairs(watched);
            for (const stream_pair& pair : pairs) {
                pair.send();
                EXPECT_TRUE(multiplexer.add_fd(pair.ends[0], FD_READABLE));
            }
            return least_thread_seconds(20, [&] { EXPECT_EQ(ready_after_a_wait(multiplexer).size(), watched); });
        },
        2.5);
    EXPECT_EQ(grew, "");
}

} // namespace
} // namespace csw::net

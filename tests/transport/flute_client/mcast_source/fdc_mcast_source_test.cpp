/*
 * Sends real multicast datagrams over the loopback interface and checks the receiving side at
 * three levels. A UDP source is driven by hand through handle_fd_event, a factory runs its sources
 * on a thread of its own, and a manager carries what that thread reads over to a loop that the
 * test runs itself. Recorders at the end of each path keep the datagrams, flows and arrival times.
 * Since sockets are read and closed on another thread, most checks poll, and loop->pending() tells
 * when a batch has been read but not yet delivered.
 */
#include "foundation/common/csw/net/fdiomultiplexermanager.h"
#include "foundation/vkosal/clock.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/wait_until.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_factory.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_manager.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_udp.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <mutex>

namespace ozu {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::SizeIs;

// Arrival times are compared with this, so it reads the monotonic clock, which a step of the wall
// clock does not move.
csw::base::time_spec monotonic_now()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return now;
}

/// Keeps what the sources deliver. A factory's source delivers on the factory's thread while the test reads, so what
/// is kept is read by copy.
class recorder : public FDMessageVectorCallBack
{
public:
    void on_packets(datagram_batch packets, const ipaddressport& flow, arrival_time arrived) override
    {
        const std::lock_guard lock(_mutex);
        if (calls)
            calls->push_back(this);
        _flows.push_back(flow);
        _arrivals.push_back(arrived);
        for (const datagram_buffer& packet : packets)
            _datagrams.push_back(*packet);
    }

    std::vector<std::string> datagrams() const
    {
        const std::lock_guard lock(_mutex);
        return _datagrams;
    }
    /// One for each batch.
    std::vector<ipaddressport> flows() const
    {
        const std::lock_guard lock(_mutex);
        return _flows;
    }
    /// One for each batch.
    std::vector<arrival_time> arrivals() const
    {
        const std::lock_guard lock(_mutex);
        return _arrivals;
    }

    /// One for each batch, of all recorders that share it; only where every batch comes on the test's thread.
    std::vector<const recorder*>* calls = nullptr;

private:
    // Guards the three vectors below; mutable because the const readers lock it too.
    mutable std::mutex _mutex;
    std::vector<ipaddressport> _flows;
    std::vector<arrival_time> _arrivals;
    std::vector<std::string> _datagrams;
};

const ipaddressport group = address_of("239.1.1.1", 4000);

// Polls, because a socket may be closed on the factory's thread some time after the call that gave
// it up has returned.
bool sockets_become(std::uint16_t port, std::size_t count)
{
    return wait_until([&] { return sockets_on_port(port) == count; });
}

TEST(udp_source, drains_its_socket_into_one_batch_without_empty_or_cut_datagrams)
{
    const capturing_log log(log_tag::fdc_mc);
    const auto received = std::make_shared<recorder>();
    FDMCastSourceUDP source(group, loopback_index(), received);
    ASSERT_TRUE(source.socket());

    // Exactly 4000 bytes is the longest datagram that still passes. With the 63 short ones, 64 are
    // expected.
    std::vector<std::string> whole{std::string(4000, 'x')};
    for (int i = 0; i < 63; ++i)
        whole.push_back(std::to_string(i));
    const csw::base::time_spec sent = monotonic_now();
    // These go out ahead of the good ones, so they have been read by the time all 64 are in. The
    // empty one is left out of the logged count, which names only the two that are too long.
    send_multicast(group, {"", std::string(4001, 'y'), std::string(65000, 'z')});
    send_multicast(group, whole);

    // The kernel may still be delivering.
    ASSERT_TRUE(wait_until([&] {
        source.handle_fd_event(source.socket(), 1);
        return received->datagrams().size() >= whole.size();
    }));
    const csw::base::time_spec handed_over = monotonic_now();
    EXPECT_EQ(received->datagrams(), whole);
    for (const arrival_time& arrived : received->arrivals()) {
        ASSERT_TRUE(arrived) << "each batch tells when it was taken off the socket";
        EXPECT_FALSE(*arrived < sent);
        EXPECT_FALSE(handed_over < *arrived);
    }
    // One batch for each datagram would make 64; fewer shows that one event takes several
    // datagrams off the socket.
    EXPECT_LT(received->flows().size(), whole.size());
    EXPECT_EQ(log.count("Dropped 2 datagrams of more than 4000 bytes on 239.1.1.1:4000"), 1U) << "one line for both";

    // An event with nothing left to read must not hand over an empty batch.
    const std::size_t batches = received->flows().size();
    source.handle_fd_event(source.socket(), 1);
    EXPECT_EQ(received->flows().size(), batches);
}

TEST(udp_source, asks_for_a_large_receive_buffer)
{
    // The kernel may grant a size other than the one asked for, so the source is compared with a
    // plain socket that asks for the same 4 MiB, not with the number itself.
    csw::net::udpsocket reference;
    reference.open();
    reference.set_receive_buffer_size(4 << 20);
    const FDMCastSourceUDP source(group, loopback_index(), nullptr);
    EXPECT_EQ(source.socket()->get_receive_buffer_size(), reference.get_receive_buffer_size());
}

// A failed join, here on an interface index that does not exist, is logged and still yields a
// source. A failed bind yields none.
TEST(source_factory, fails_on_a_bind_but_not_on_a_join)
{
    const capturing_log log(log_tag::fdc_mc);
    FDMCastSourceFactory factory;
    EXPECT_TRUE(factory.create_udp_source(address_of("239.1.1.1", 4001), "", 9999, std::make_shared<recorder>()));
    EXPECT_TRUE(log.contains("addToGroupWithIFIndex failed! ifIndex=9999"));

    csw::net::udpsocket exclusive;
    exclusive.open();
    ASSERT_EQ(exclusive.Bind(group), csw::net::SOCKET_OK);
    EXPECT_FALSE(factory.create_udp_source(group, "", loopback_index(), std::make_shared<recorder>()));
    EXPECT_TRUE(log.contains("Bind Failed to ipPort 239.1.1.1:4000"));
}

TEST(source_factory, refuses_a_source_that_its_thread_has_no_room_for_and_says_so)
{
    const capturing_log log(log_tag::fdc_mc);
    FDMCastSourceFactory factory;
    // Gives each source a port of its own, from 5000 up, so that sockets can be counted for one
    // source at a time.
    const auto flow = [](std::size_t i) { return address_of("239.1.3.1", static_cast<std::uint16_t>(5000 + i)); };
    std::vector<csw::base::shared_ptr<FDMCastSourceBase>> sources;
    for (std::size_t i = 0; i < csw::net::fdiomultiplexermanager::max_watched; ++i) {
        sources.push_back(factory.create_udp_source(flow(i), "", loopback_index(), std::make_shared<recorder>()));
        ASSERT_TRUE(sources.back()) << i;
    }
    const std::size_t refused = sources.size();
    EXPECT_FALSE(factory.create_udp_source(flow(refused), "", loopback_index(), std::make_shared<recorder>()));
    // The ports start at 5000, so 5255 in this line holds only while max_watched is 255; a change
    // of that bound changes the expected text.
    EXPECT_TRUE(log.contains("unable to create udp source for 239.1.3.1:5255"));
    // The refused source had a socket before the thread turned it down, and that socket must not
    // stay open.
    EXPECT_TRUE(sockets_become(static_cast<std::uint16_t>(5000 + refused), 0));

    // Giving up one source makes room for exactly one more. The flow refused before is now
    // accepted, and its datagram arrives, so the refusal did no harm to the thread.
    factory.remove_udp_source(sources.back());
    const auto received = std::make_shared<recorder>();
    const auto late = factory.create_udp_source(flow(refused), "", loopback_index(), received);
    ASSERT_TRUE(late);
    send_multicast(flow(refused), {"late"});
    EXPECT_TRUE(wait_until([&] { return received->datagrams().size() == 1; }));
}

TEST(source_factory, ends_its_thread_however_soon_it_is_shut_down)
{
    // /proc/self/task has one entry for each thread of the process, so the distance between the
    // iterators is the number of threads.
    const auto threads = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}); };
    FDMCastSourceFactory().shutdown(); // A sanitizer starts a thread of its own with the first one.
    const auto before = threads();
    // Shutting down straight after construction can come before the new thread has begun to wait.
    // A stop request lost in that gap would leave a thread behind, and fifty rounds make the gap
    // likely to be hit.
    for (int i = 0; i < 50; ++i)
        FDMCastSourceFactory().shutdown();
    EXPECT_TRUE(wait_until([&] { return threads() <= before; }));
}

TEST(source_factory, still_closes_sockets_after_shutdown)
{
    const capturing_log log(log_tag::fdc_mc);
    FDMCastSourceFactory factory;
    const auto early = factory.create_udp_source(group, "", loopback_index(), std::make_shared<recorder>());
    factory.shutdown();
    factory.shutdown();
    const auto late = factory.create_udp_source(group, "", loopback_index(), std::make_shared<recorder>());
    // The sockets are counted without polling from here on: with the thread gone,
    // remove_udp_source has to close the socket before it returns.
    EXPECT_EQ(sockets_on_port(4000), 2U);
    factory.remove_udp_source(early);
    factory.remove_udp_source(late);
    EXPECT_EQ(sockets_on_port(4000), 0U);
    EXPECT_EQ(log.count("IOMuxThread doesn't exists"), 3U);
}

class source_manager : public testing::Test
{
protected:
    source_manager() { manager.init(); }

    MCastFlowHandle monitor(const ipaddressport& flow, const std::shared_ptr<recorder>& callback)
    {
        // The interface name matches nothing, so what the tests receive depends on the index
        // alone.
        return manager.monitor(flow, "no such name", loopback_index(), callback);
    }

    bool receives(const std::shared_ptr<recorder>& callback, std::size_t count)
    {
        // Runs the loop on the test's thread, which is where the recorders of these tests are
        // called. It stops at `count` or more, so a test that rules out extra datagrams must check
        // the exact content as well.
        return loop->run_until([&] { return callback->datagrams().size() >= count; });
    }

    const std::shared_ptr<recorder> first = std::make_shared<recorder>();
    const std::shared_ptr<recorder> second = std::make_shared<recorder>();
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    recording_component_callback reports;
    // Declared last because it is built from the loop and the callback; it is therefore also
    // destroyed first, while both still exist.
    FDMCastSourceManager manager{&reports, loop};
};

TEST_F(source_manager, receives_only_the_group_and_port_of_a_flow)
{
    const std::pair<const char*, const char*> groups[] = {
        {"239.1.1.1", "239.1.1.2"}, {"ff3e::1234", "ff3e::1235"}, {"ff02::1234", "ff02::1235"}};
    for (const auto& [address, neighbour] : groups) {
        SCOPED_TRACE(address);
        const auto received = std::make_shared<recorder>();
        monitor(address_of(address, 4000), received);
        monitor(address_of(neighbour, 4000), second);
        // The strays are sent first, so one that leaked through would show up ahead of "one" in
        // the list.
        send_multicast(address_of(address, 4001), {"other port"});
        send_multicast(address_of(neighbour, 4000), {"other group"});
        send_multicast(address_of(address, 4000), {"one", "two"});
        ASSERT_TRUE(receives(received, 2));
        EXPECT_THAT(received->datagrams(), ElementsAre("one", "two"));
        EXPECT_EQ(received->flows().front(), address_of(address, 4000));
    }
}

TEST_F(source_manager, monitors_of_one_flow_share_a_socket_until_the_last_is_cancelled)
{
    const MCastFlowHandle early = monitor(group, first);
    const MCastFlowHandle late = monitor(group, second);
    EXPECT_EQ(early._flowHandle, 0U);
    EXPECT_EQ(late._flowHandle, 1U);
    EXPECT_EQ(sockets_on_port(4000), 1U);
    send_multicast(group, {"both"});
    ASSERT_TRUE(receives(second, 1));

    // Once the loop has work pending, this datagram has been read but not delivered. Cancelling at
    // that point must still keep it from the first recorder, while the second gets it.
    send_multicast(group, {"in flight"});
    ASSERT_TRUE(wait_until([&] { return loop->pending() > 0; }));
    manager.cancel_monitor(early);
    // A second cancel of the same handle must not count against the other monitor, or the shared
    // socket would close too early.
    manager.cancel_monitor(early);
    ASSERT_TRUE(receives(second, 2));
    EXPECT_THAT(first->datagrams(), ElementsAre("both"));

    manager.cancel_monitor(late);
    EXPECT_TRUE(sockets_become(4000, 0));
}

TEST_F(source_manager, calls_the_monitors_of_a_flow_in_the_order_in_which_they_were_made)
{
    std::vector<const recorder*> calls;
    first->calls = second->calls = &calls;
    // `second` is registered first, so the expected order differs from that of the declarations.
    // The wait is for `first`, the last to be called, so both calls have been made by then.
    monitor(group, second);
    monitor(group, first);
    send_multicast(group, {"one"});
    ASSERT_TRUE(receives(first, 1));
    EXPECT_THAT(calls, ElementsAre(second.get(), first.get()));
}

TEST_F(source_manager, a_flow_that_is_monitored_again_at_once_receives_each_datagram_once)
{
    // The socket of the previous round may still be open when the next one is made. If what it
    // reads reached the new monitor, a datagram would come twice and the total would pass 30.
    for (std::size_t round = 1; round <= 30; ++round) {
        const MCastFlowHandle handle = monitor(group, first);
        send_multicast(group, {std::to_string(round)});
        ASSERT_TRUE(receives(first, round));
        ASSERT_EQ(first->datagrams().back(), std::to_string(round));
        manager.cancel_monitor(handle);
    }
    EXPECT_EQ(first->datagrams().size(), 30U);
}

TEST_F(source_manager, what_a_closed_socket_read_reaches_no_monitor_of_a_later_socket_of_its_flow)
{
    const MCastFlowHandle before = monitor(group, first);
    send_multicast(group, {"before"});
    // Waits until "before" sits on the loop, so that the cancel and the new monitor both come
    // between its reading and its delivery.
    ASSERT_TRUE(wait_until([&] { return loop->pending() > 0; }));
    manager.cancel_monitor(before);
    monitor(group, second);
    send_multicast(group, {"after"});
    ASSERT_TRUE(receives(second, 1));
    // Runs whatever is left, so that a late delivery of "before" would show in the checks below.
    loop->run();
    EXPECT_THAT(second->datagrams(), ElementsAre("after"));
    EXPECT_THAT(first->datagrams(), testing::IsEmpty());
}

TEST_F(source_manager, does_not_try_again_for_a_flow_without_a_source)
{
    const capturing_log log(log_tag::fdc_mc);
    const ipaddressport foreign = address_of("192.0.2.1", 4000);
    csw::net::udpsocket exclusive;
    exclusive.open();
    ASSERT_EQ(exclusive.Bind(4000), csw::net::SOCKET_OK);
    // Port 4000 is taken, so no source can be made. The second monitor of the flow must find the
    // failure remembered: the log has one line, not two. Both handles can still be cancelled.
    const MCastFlowHandle handles[] = {monitor(foreign, first), monitor(foreign, second)};
    EXPECT_EQ(log.count("Source Manager unable to create monitor Source"), 1U);
    for (const MCastFlowHandle& handle : handles)
        manager.cancel_monitor(handle);
}

TEST_F(source_manager, bounds_what_waits_on_its_loop_and_leaves_each_flow_its_share)
{
    const capturing_log log(log_tag::fdc_mc, csw::logging::level::warn);
    const ipaddressport other = address_of("239.1.1.2", 4000);
    // With one monitor for each flow, its handle is also the socket number that handleMCastData
    // takes.
    const std::uint64_t socket = monitor(group, first)._flowHandle;
    const std::uint64_t other_socket = monitor(other, second)._flowHandle;
    // All entries of a batch share one buffer, so thousands of datagrams cost little more than
    // their pointers.
    const auto batch = [](std::size_t count) { return datagram_batch(count, std::make_shared<std::string>("d")); };
    // The receive thread's batches while the loop is held up: the third of the flooded flow would pass the bound.
    for (int i = 0; i < 3; ++i)
        manager.handleMCastData(batch(FDMCastSourceManager::max_waiting_datagrams / 2), group, socket);
    const csw::base::time_spec arrived{12, 345};
    manager.handleMCastData(batch(1), other, other_socket, arrived);
    loop->run();
    // The bound is 8192 and each batch holds 4096: two fill it, and the third is dropped whole, as
    // the log line below says.
    EXPECT_EQ(first->datagrams().size(), FDMCastSourceManager::max_waiting_datagrams);
    EXPECT_EQ(second->datagrams().size(), 1U) << "a flow with nothing waiting gets in";
    ASSERT_THAT(second->arrivals(), SizeIs(1));
    EXPECT_EQ(second->arrivals()[0], arrived) << "the time it was taken off the socket goes with it";
    EXPECT_EQ(log.count("Dropped 4096 datagrams of 239.1.1.1:4000: 8192 of the flow wait on the loop already"), 1U);

    manager.handleMCastData(batch(1), group, socket);
    loop->run();
    EXPECT_EQ(first->datagrams().size(), FDMCastSourceManager::max_waiting_datagrams + 1) << "room again once taken";
}

TEST_F(source_manager, reports_its_lifecycle)
{
    manager.start({});
    manager.shutdown();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT));
}

} // namespace
} // namespace ozu

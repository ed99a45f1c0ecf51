/*
 * Runs a service manager against a fixture's discovery, modem and clock, and checks what comes out
 * of it: the modem's requests, the listeners' recorded lines and the lists it holds. The tests
 * announce services, let clients activate and deactivate them, and shut down, destroy or question
 * the manager. Where calls come on several threads, a test holds them in a set order or joins them
 * before it checks the end state.
 */
#include "control/service_manager/interface/user_service_interface.h"
#include "manager/features/hysteresis_nullImplementation.h"
#include "tests/control/service_manager/service_manager_fixture.h"
#include "tests/support/foundation/wait_until.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace ozu::test {
namespace {

using component = service_manager_fixture;

class provider : public UserServiceInterface
{
public:
    explicit provider(std::function<std::list<std::uint32_t>()> started) : _started(std::move(started)) {}
    // The callable runs anew at each query, and its list is spliced behind the ids already there,
    // so several providers append in turn and none drops another's ids.
    void getStartedServices(std::list<std::uint32_t>& ids) override { ids.splice(ids.end(), _started()); }

private:
    std::function<std::list<std::uint32_t>()> _started;
};

TEST_F(component, lets_go_of_its_neighbours_and_is_harmless_afterwards)
{
    start();
    announce(1, stream, {11});
    activate(1, first);
    services->shutdown();
    EXPECT_FALSE(discovery->has_monitors());
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT));

    // The lists are noted after the shutdown, so the comparison below covers the late calls alone.
    // Of these the activation is refused, while the deactivation still reports success.
    const std::string lists = states();
    services->reset();
    forget();
    EXPECT_FALSE(activate(1, second));
    EXPECT_TRUE(deactivate(1, first));
    services->getSignalStrength();
    services->roamingNotification(IN_NETWORK, IN_NETWORK, false, true, "00101");
    EXPECT_EQ(states(), lists) << "no list is built again";
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

/// A notice of service discovery that already waits for the mutex as the shutdown takes the monitor away holds the
/// monitors' lock, so the deregistration waits for it: it finds the manager shut, and changes no list.
TEST_F(component, a_notice_waiting_for_the_mutex_as_the_monitor_goes_is_dropped)
{
    start();
    announce(1, files, {11});
    forget();
    const std::string before = states();

    std::promise<void> holding;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    first.listener->on_notice = [&](const std::string& line) {
        if (line != "interface gate 7")
            return;
        holding.set_value();
        released.wait();
    };
    const auto on_a_thread = [](std::atomic<pid_t>& thread, std::function<void()> work) {
        return std::async(std::launch::async, [&thread, work = std::move(work)] {
            // The kernel's thread id is stored before the work begins, since the work may block
            // for long; until then the zero tells waits() that there is no thread to look at.
            thread = static_cast<pid_t>(syscall(SYS_gettid));
            work();
        });
    };
    const auto waits = [](const std::atomic<pid_t>& thread) {
        return wait_until([&] { return thread != 0 && waits_for_a_lock(thread); });
    };
    // These are declared before the futures: a future from std::async joins its thread when
    // destroyed, so the ids outlive the threads that write them.
    std::atomic<pid_t> holder{0};
    std::atomic<pid_t> notifier{0};
    std::atomic<pid_t> stopper{0};
    auto held = on_a_thread(holder, [&] { services->interfaceUpdate("gate", 7); }); // inside the mutex
    holding.get_future().wait();
    // Service 2 gives the notice something to bring: were it handled, the new service would show
    // in the lists compared at the end.
    put(2, files, {12});
    auto notice = on_a_thread(notifier, [&] { discovery->notify(MONITOR_SERVICE_UPDATE); });
    // This must not end the test on failure. Leaving here would destroy the futures first, and
    // they would join threads still stuck behind the holder, which waits for a release that never
    // comes.
    EXPECT_TRUE(waits(notifier)) << "for the mutex";
    auto stopping = on_a_thread(stopper, [&] { services->shutdown(); });
    EXPECT_TRUE(waits(stopper)) << "for the monitors' lock";
    release.set_value();
    held.get();
    notice.get();
    stopping.get();

    EXPECT_EQ(states(), before);
    EXPECT_THAT(second.listener->take({"list"}), IsEmpty());
}

TEST_F(component, can_be_made_ready_for_use_without_the_middleware_manager)
{
    link->init();
    link->start({});
    announce(1, files, {11});
    auto standalone = std::make_shared<ServiceManager>(discovery, link, loop, nullptr);
    EXPECT_EQ(standalone->getFdServiceListInfo()->services.count(1), 1U);
    EXPECT_EQ(standalone->registerListener(first.listener), 0U);

    first.handle = standalone->addListener(first.listener);
    standalone->forwardToEmbmsManager();
    settle();
    ASSERT_TRUE(standalone->activate(1, first.handle));
    settle();
    EXPECT_THAT(first.results(), ElementsAre("confirmed 1"));
    announce(2, stream, {12});
    EXPECT_EQ(standalone->getStreamingServiceListInfo()->services.count(2), 1U);
    EXPECT_TRUE(standalone->deactivate(1, first.handle));
    EXPECT_THAT(deactivations(), ElementsAre(11));

    // With no answer from the modem, service 2 is still unconfirmed when the manager goes, and its
    // TMGI 12 must be deactivated all the same.
    modem->ignore(request::activate);
    ASSERT_TRUE(standalone->activate(2, first.handle));
    standalone.reset();
    EXPECT_FALSE(discovery->has_monitors());
    EXPECT_THAT(deactivations(), ElementsAre(11, 12)) << "nobody would free it";
    answer(12, 0);
    report_coverage(OUT_OF_COVERAGE); // reach nobody
    EXPECT_THAT(reports.states(), IsEmpty());
}

TEST_F(component, serves_registered_listeners_through_the_hysteresis_filter)
{
    const auto listener = std::make_shared<recording_service_listener>();
    EXPECT_EQ(services->registerListener(listener), 0U);
    EXPECT_EQ(services->fetchFdServiceListInfo(), nullptr);

    services->setHysteresisModule(std::make_shared<hysteresis_nullImplementation>(services));
    start();
    const std::uint32_t handle = services->registerListener(listener);
    announce(1, stream, {11});
    services->unregisterListener(handle);
    // Service 2 comes after the listener has left, so it adds no line to those recorded, yet the
    // fetched lists do gain it.
    announce(2, files, {12});
    EXPECT_THAT(listener->take(), ElementsAre("list 0 2", "list 1 2"));
    EXPECT_EQ(services->fetchStreamingServiceListInfo()->services.count(1), 1U);
    EXPECT_EQ(services->fetchFdServiceListInfo()->services.count(2), 1U);
    EXPECT_TRUE(services->isFdServiceListed(2));
    EXPECT_FALSE(services->isFdServiceListed(1));
}

TEST_F(component, passes_on_the_network_interface_of_the_modem)
{
    modem->configure([](fake_modem::settings& settings) {
        settings.interface_name = "rmnet3";
        settings.interface_index = 7;
    });
    start(false);
    services->forwardToEmbmsManager();
    settle();
    EXPECT_THAT(first.listener->take({"interface"}), ElementsAre("interface rmnet3 7"));
    std::string name;
    std::uint32_t index = 0;
    services->getNetworkInterface(name, index);
    EXPECT_EQ(name + std::to_string(index), "rmnet37");
}

TEST_F(component, asks_the_providers_for_their_services_without_its_lock)
{
    start();
    announce(1, files, {11});
    announce(2, files, {0x01'00F110, 0x01'32F451});
    announce(3, files, {0x01'130014, 0x02'32F451});
    services->update("00101");
    services->addUserServiceProvider(std::make_shared<provider>([this] {
        // The query comes from another thread, as a recursive mutex would let the calling one
        // through. If the manager held its lock while asking, this get() would never return.
        std::async(std::launch::async, [this] { services->isMoodService(1); }).get();
        return std::list<std::uint32_t>{2, 9, 1};
    }));
    services->addUserServiceProvider(std::make_shared<provider>([] { return std::list<std::uint32_t>{3, 1}; }));
    TmgiList tmgis = {5};
    services->getStartedUserServices(tmgis);
    // The 5 already in the list stays. The first provider's 2, 9 and 1 give 0x0100F110, nothing
    // for the unannounced 9, and 11; the second's 3 gives nothing and its 1 gives 11 again, so
    // repeats are kept.
    EXPECT_THAT(tmgis, ElementsAre(5, 0x01'00F110, 11, 11));
}

TEST_F(component, requests_announcements_and_reports_may_come_on_all_threads_at_once)
{
    start();
    const std::set<std::uint64_t> tmgis = {0x01'00F110, 0x01'32F451};
    announce(1, mood, tmgis, {1, 2});
    const auto repeat = [](auto work) {
        return std::async(std::launch::async, [work] {
            for (std::uint32_t round = 0; round < 60; ++round)
                work(round);
        });
    };
    const auto use = [this](const client& requester) {
        services->activate(1, requester.handle);
        services->broadcastDataStarted(1);
        services->getStreamingServiceListInfo();
        // Each round ends with a deactivation, so once the threads are joined no client still
        // wants the service, whatever the activation returned.
        deactivate(1, requester);
    };
    std::future<void> threads[] = {repeat([&](std::uint32_t) { use(first); }),
                                   repeat([&](std::uint32_t) { use(second); }), repeat([&](std::uint32_t) {
                                       announce(1, mood, tmgis, {1, 2});
                                   }),
                                   repeat([&](std::uint32_t round) {
                                       services->roamingNotification(IN_NETWORK, IN_NETWORK, round % 2, true, "00101");
                                   })};
    for (std::uint32_t round = 0; round < 60; ++round) {
        report_areas({1 + round % 2});
        report(&modem_says::cellGlobalIdNotification, round % 2 ? "001" : "234", round % 2 ? "01" : "15", "1");
    }
    for (auto& thread : threads)
        thread.get();

    forget();
    // Timers left running by the last rounds get a minute to expire, and must neither keep a
    // bearer nor reach the listener.
    clock.advance(1min);
    EXPECT_THAT(modem->active_tmgis(), IsEmpty());
    EXPECT_THAT(first.listener->take(), IsEmpty());
}

} // namespace
} // namespace ozu::test

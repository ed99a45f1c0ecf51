/*
 * Checks what apps can see and change through the gateway: registration and its limits, listings
 * with their URLs, class filters, opt-in and the association of apps with services. Each test
 * fills the fixture's fake service manager, database or parameters, calls the gateway, and reads
 * the result from a listing, from the gateway's own app records, or from counters and reports kept
 * by the fakes. Work that the gateway defers is done only when a test runs the fixture's loop.
 * Three tests measure how a listing behaves rather than what it holds: its allocations, its use of
 * the lock, and its run beside a reset on another thread.
 */
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/ozu_socket_server/recording_socket_server.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers write straight into the list held by the fake service manager and read it back
// through the gateway, so a test sees exactly what the gateway changed on the way.
class registration_test : public dash_gateway_fixture
{
protected:
    /// A listed service of `service_class` with a Release-9 and, when given, a Release-12 MPD reference.
    void list(std::uint32_t service, const std::string& service_class, const std::string& r9_uri,
              const std::string& r12_uri = {})
    {
        UserServiceInfo info;
        info.availabilityState = AVAILABLE;
        info.description._serviceClass = service_class;
        // Each call makes a reference of its own, so the two releases never share a location. The
        // stored path stands for the service manager's value: a listing must replace it in its
        // copy and leave it here.
        const auto reference = [](const std::string& uri) {
            auto mpd = std::make_shared<sd_mpd>();
            mpd->setUri(uri);
            mpd->_physical_location = "/sd/stored.mpd";
            return mpd;
        };
        // An empty URI leaves the pointer null, which listed_urls shows as "-".
        if (!r9_uri.empty())
            info.description._mpd = reference(r9_uri);
        if (!r12_uri.empty())
            info.description._mpdR12 = reference(r12_uri);
        // Listing the same id again replaces the earlier entry.
        services->streaming_services->services[service] = info;
    }

    // Gives the location of each listed MPD by service id. The map is ordered by id, so tests can
    // compare it with ElementsAre whatever the order in which services were added.
    std::map<std::uint32_t, std::string> listed_urls(const std::string& app)
    {
        csw::base::shared_ptr<ServiceListInfo> listed;
        gateway->getDashServices(app, listed);
        std::map<std::uint32_t, std::string> urls;
        for (const auto& [id, info] : listed->services) {
            // Release 12 needs both a Release-12 reference and an app that supports it. An app
            // that does support it still gets the Release-9 MPD of a service that has no other, as
            // service 4 does in the URL test below.
            const auto& mpd = info.description._mpdR12 && gateway->isR12Supported(app) ? info.description._mpdR12
                                                                                       : info.description._mpd;
            urls[id] = mpd ? mpd->_physical_location : "-";
        }
        return urls;
    }
};

TEST_F(registration_test, a_listing_copies_the_service_list_once)
{
    // Services of many names and no MPD: copying the list is nearly all that a listing allocates.
    for (std::uint32_t service = 1; service <= 64; ++service) {
        // Each service carries 8 pairs of 40-character strings, too long for the usual in-place
        // string storage, so a deep copy makes at least 16 allocations a service, or 64 x 16 =
        // 1024 in all.
        UserServiceInfo info;
        info.availabilityState = AVAILABLE;
        for (int name = 0; name < 8; ++name)
            info.description._nameLangList.emplace_back(std::string(40, 'n'), std::string(40, 'l'));
        services->streaming_services->services[service] = info;
    }
    // The baseline is one bare copy from the service manager, measured in the same process and on
    // the same data, so the test needs no fixed number of allocations.
    std::size_t before = allocations();
    services->getStreamingServiceListInfo();
    const std::size_t copy = allocations() - before;
    csw::base::shared_ptr<ServiceListInfo> listed;
    before = allocations();
    gateway->getDashServices("app", listed);
    const std::size_t listing = allocations() - before;
    ASSERT_EQ(listed->services.size(), 64u);
    EXPECT_EQ(listed->services.at(64).description._nameLangList.size(), 8u);
    // Guards the baseline: were the list shared instead of copied, `copy` would be tiny and the
    // comparison below would mean nothing.
    EXPECT_GT(copy, 64u * 16);
    // A quarter is left for the listing's own work. With a copy of 1200 allocations the limit is
    // 1500, while a second copy would bring 2400.
    EXPECT_LT(listing, copy + copy / 4) << "one copy costs " << copy << " allocations";
}

TEST_F(registration_test, the_first_registration_starts_the_server_and_makes_the_gateway_active)
{
    // Two apps, but one server start and one report of activity; only the request to the service
    // manager is made for each app.
    register_app("a");
    register_app("b");
    EXPECT_EQ(manager.dash_server_starts, 1);
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    EXPECT_THAT(services->requests(), ElementsAre("forwardToEmbmsManager", "forwardToEmbmsManager"));

    // A second registration of a known app keeps its first callback and version.
    auto second = std::make_shared<recording_dash_callback>();
    // Version 1.2.0 alone would not give Release 12, so the answer below stays true only if the
    // first version was kept.
    gateway->registerDashService("a", second, "1.2.0");
    EXPECT_TRUE(gateway->isR12Supported("a"));
    // Compares pointers: the record must hold the very callback of the first registration.
    EXPECT_EQ(gateway->apps().at("a")._callback, apps["a"]);
    // A null callback leaves no record at all, even with a good version.
    gateway->registerDashService("c", nullptr, "1.10.0");
    EXPECT_EQ(gateway->apps().count("c"), 0U);
}

// The middleware stops the gateway before the local server: a first registration after the stop, or after the reset,
// would start the server again for good. It is refused until the next init.
TEST_F(registration_test, a_registration_after_the_stop_is_refused_and_starts_no_server)
{
    gateway->start({});
    // Refusal is checked in both states, after the shutdown and again after the reset, since
    // either call could reopen the gateway by mistake.
    gateway->shutdown();
    EXPECT_FALSE(gateway->registerDashService("a", std::make_shared<recording_dash_callback>(), "1.10.0"));
    gateway->reset();
    EXPECT_FALSE(gateway->registerDashService("b", std::make_shared<recording_dash_callback>(), "1.10.0"));
    EXPECT_EQ(manager.dash_server_starts, 0);
    EXPECT_TRUE(gateway->apps().empty());

    // A later start of the same gateway takes apps again, and its first one starts the server.
    gateway->init();
    gateway->start({});
    EXPECT_TRUE(gateway->registerDashService("c", std::make_shared<recording_dash_callback>(), "1.10.0"));
    // The count was still 0 after the refused attempts, so this 1 belongs to "c" alone.
    EXPECT_EQ(manager.dash_server_starts, 1);
    EXPECT_EQ(gateway->apps().count("c"), 1U);
}

TEST_F(registration_test, the_gateway_registers_at_most_its_bound_of_apps)
{
    // All apps share one callback: the bound counts app names, not callbacks.
    const auto callback = std::make_shared<recording_dash_callback>();
    // Fills the gateway exactly to its bound. These are assertions because every later check needs
    // it full.
    for (std::size_t k = 0; k < bc_dash_gateway_interface::max_apps; ++k)
        ASSERT_TRUE(gateway->registerDashService("app" + std::to_string(k), callback, "1.0")) << k;
    {
        // The capture lives only in this block, so it hears the refusals and nothing of the
        // registrations around them.
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        for (int k = 0; k < 100; ++k)
            EXPECT_FALSE(gateway->registerDashService("one_too_many", callback, "1.0"));
        // At least one line must tell of the refusal, but 100 attempts may not write 100 lines:
        // the line budget caps them.
        const auto told = log.count("registration of app instance one_too_many refused");
        EXPECT_GE(told, 1u);
        EXPECT_LE(told, fdc::flute::line_budget::default_lines_per_second) << "a flood costs a few lines a second";
    }
    EXPECT_EQ(gateway->apps().size(), bc_dash_gateway_interface::max_apps);
    EXPECT_TRUE(gateway->registerDashService("app0", callback, "1.0")) << "a registered app is not counted again";
    // Leaving frees one place, and the name refused a hundred times above now gets it.
    gateway->deregisterDashService("app0");
    EXPECT_TRUE(gateway->registerDashService("one_too_many", callback, "1.0"));
}

TEST_F(registration_test, release_12_is_chosen_by_the_middle_number_of_the_version)
{
    // The number between the first two dots decides, and 10 is enough while 9 is not. "10.2.3"
    // fails because its 10 comes first, and "3.12" because no second dot closes the number.
    // "1.010.0" passes as decimal 10, where octal would give 8. A leading space or plus sign is
    // accepted, and what follows the second dot is not looked at. 4294967306 is 2^32 + 10, and the
    // longer values lie beyond 64 bits on either side.
    const std::pair<const char*, bool> cases[] = {{"1.10.0", true},
                                                  {"1.9.9", false},
                                                  {"10.2.3", false},
                                                  {"1.010.0", true},
                                                  {"2.9.5", false},
                                                  {"3.12", false},
                                                  {"1.a.2", false},
                                                  {"", false},
                                                  {"1. 12.x", true},
                                                  // Past 32 and 64 bits, where atoi's result wraps.
                                                  {"1.4294967306.0", true},
                                                  {"1.99999999999999999999.0", true},
                                                  {"1.-99999999999999999999.0", false},
                                                  {"1.+12.0", true}};
    for (const auto& [version, expected] : cases) {
        // The version doubles as the app name, so each case gets a record of its own; under one
        // shared name the first version would be kept for all of them.
        gateway->registerDashService(version, std::make_shared<recording_dash_callback>(), version);
        EXPECT_EQ(gateway->isR12Supported(version), expected) << version;
    }
    // An app that never registered counts as one without Release 12.
    EXPECT_FALSE(gateway->isR12Supported("unknown"));
}

TEST_F(registration_test, the_listing_names_each_mpd_at_the_local_server)
{
    // Host and port both end up in the listed URLs, so they are set before anything is listed.
    params.setDASHServerHostname("phone.local");
    manager.dash_http_port = 8080;
    register_app("r12");
    gateway->registerDashService("r9", std::make_shared<recording_dash_callback>(), "1.9.0");
    // The three services cover each choice: both releases, Release 9 only, and no MPD.
    list(3, "", "http://origin.example/live/r9.mpd", "http://origin.example/live/r12.mpd");
    list(4, "", "http://origin.example/only9.mpd");
    list(5, "", "");

    EXPECT_THAT(listed_urls("r12"),
                ElementsAre(std::pair{3U, "http://phone.local:8080/service_3/origin.example/live/r12.mpd"},
                            std::pair{4U, "http://phone.local:8080/service_4/origin.example/only9.mpd"},
                            std::pair{5U, "-"}));
    // The same list for an app at version 1.9.0: only service 3 differs, as it alone has a choice
    // of MPD.
    EXPECT_THAT(listed_urls("r9"),
                ElementsAre(std::pair{3U, "http://phone.local:8080/service_3/origin.example/live/r9.mpd"},
                            std::pair{4U, "http://phone.local:8080/service_4/origin.example/only9.mpd"},
                            std::pair{5U, "-"}));
    // The service manager's own list is left as it was.
    EXPECT_EQ(services->streaming_services->services.at(3).description._mpd->_physical_location, "/sd/stored.mpd");
}

TEST_F(registration_test, a_long_host_name_gives_the_whole_url)
{
    // The host has 49 characters and the whole URL 79, so a URL built in a short fixed buffer
    // would come out cut.
    const std::string host = "a-rather-long-host-name.of-the-device.example.org";
    params.setDASHServerHostname(host);
    register_app("app");
    list(3, "", "http://o/m.mpd");
    EXPECT_EQ(listed_urls("app").at(3), "http://" + host + ":8080/service_3/o/m.mpd");
}

TEST_F(registration_test, the_host_comes_from_the_app_connection_and_then_from_the_last_lookup)
{
    // An empty configured name makes the gateway look for the address itself; with no socket
    // server to ask, the answer is empty.
    params.setDASHServerHostname("");
    EXPECT_EQ(gateway->getDashServerHostId("app"), "");
    auto sockets = std::make_shared<recording_socket_server>();
    manager.socket_server = sockets;
    sockets->addresses["app"] = "192.0.2.7";
    EXPECT_EQ(gateway->getDashServerHostId("app"), "192.0.2.7");
    // No address is recorded for "other", so it gets the one found for "app" just before. The
    // order of these two lookups matters.
    EXPECT_EQ(gateway->getDashServerHostId("other"), "192.0.2.7");
    params.setDASHServerHostname("phone.local");
    // A configured name goes before both the app's connection and the remembered address.
    EXPECT_EQ(gateway->getDashServerHostId("app"), "phone.local");
}

/// A service manager whose copy of the streaming list runs `during_copy` first.
class copying_service_manager : public fake_service_manager
{
public:
    // The hook runs on the thread of the caller, inside its call, so whatever the hook waits for
    // holds up that listing too.
    ptr<ServiceListInfo> getStreamingServiceListInfo() override
    {
        if (during_copy)
            during_copy();
        return fake_service_manager::getStreamingServiceListInfo();
    }

    // May be left empty, in which case the copy is made at once.
    std::function<void()> during_copy;
};

// With no service listed, or none with an MPD yet, a listing costs its one line of the error level, and a burst of
// them one streaming-method check on the gateway's loop, not one each.
TEST_F(registration_test, a_burst_of_listings_with_nothing_to_list_logs_one_error_line_each_and_checks_once)
{
    register_app("app");
    auto sockets = std::make_shared<recording_socket_server>();
    manager.socket_server = sockets;
    sockets->addresses["app"] = "127.0.0.1";
    list(5, "", "");
    // Captured from the info level, since the test counts the line of the check as well as the
    // error lines.
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    constexpr std::size_t burst = 200;
    for (std::size_t k = 0; k < burst; ++k) {
        csw::base::shared_ptr<ServiceListInfo> listed;
        gateway->getDashServices("app", listed);
        ASSERT_EQ(listed->services.size(), 1U);
    }
    // Nothing has run the loop during the burst, so a check queued by each listing would still be
    // there and would now show up 200 times.
    loop->run();
    std::size_t errors = 0;
    // With position 0, rfind matches only at the start of the line; the comparison adds 1 or 0.
    for (const auto& line : log.messages())
        errors += line.rfind("[ERROR]", 0) == 0;
    // The total equals the count of the one expected message below, which leaves no room for any
    // other error line.
    EXPECT_EQ(errors, burst);
    EXPECT_EQ(log.count("[ERROR] get dash services called"), burst);
    EXPECT_EQ(log.count("Check and send streaming method update"), 1U);

    // A listing after the check has run asks for one of its own.
    csw::base::shared_ptr<ServiceListInfo> listed;
    // The request for a check must be open again once the check has run; if it stayed marked as
    // pending, the count would remain 1.
    gateway->getDashServices("app", listed);
    loop->run();
    EXPECT_EQ(log.count("Check and send streaming method update"), 2U);
}

TEST_F(registration_test, a_listing_holds_the_gateway_lock_only_to_copy_the_apps_record)
{
    const auto copying = std::make_shared<copying_service_manager>();
    // Both managers now point to the same list, so list(), which writes through `services`, also
    // fills what this one hands out.
    copying->streaming_services = services->streaming_services;
    manager.service_manager = copying;
    // A new gateway is built after the manager has been given the copying service manager, so that
    // it cannot hold the fixture's earlier one.
    gateway = std::make_shared<bc_dash_gateway>(&manager, loop, &reports);
    gateway->init();
    params.setDASHServerHostname("phone.local");
    register_app("app");
    list(1, "", "http://origin.example/a.mpd");

    // The gateway's loop takes the lock while the list is copied, on another thread: a listing that held it would
    // keep that thread waiting until the copy ends.
    std::future<void> beside;
    bool took_the_lock = false;
    copying->during_copy = [&] {
        // The future is kept outside the hook on purpose. The destructor of a future from
        // std::async waits for its task, so a local one would hang the test for good if the
        // listing held the lock.
        beside = std::async(std::launch::async, [&] { gateway->checkAndSendStreamingMethodUpdate(0); });
        // The wait is bounded: a listing that holds the lock makes the test fail after ten seconds
        // instead of blocking it.
        took_the_lock = beside.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    EXPECT_EQ(listed_urls("app").at(1), "http://phone.local:8080/service_1/origin.example/a.mpd");
    EXPECT_TRUE(took_the_lock);
    // The task uses the gateway and must have ended before the test's objects go.
    beside.wait();
}

// A listing comes on the app's thread while the manager's loop may be resetting the gateway: it lists from the
// service manager it found, or from none, and never from one that the reset is letting go.
TEST_F(registration_test, a_listing_beside_a_reset_lists_the_services_or_none)
{
    list(1, "", "http://origin.example/a.mpd");
    // The app's thread only counts odd results; the verdict is given once, on the test's thread,
    // after all rounds.
    std::atomic<std::size_t> odd{0};
    for (int round = 0; round < 100; ++round) {
        std::atomic<bool> reset{false};
        std::atomic<bool> listing{false};
        std::thread app([&] {
            do {
                csw::base::shared_ptr<ServiceListInfo> listed;
                gateway->getDashServices("app", listed);
                // With one service listed, 1 entry is right before the reset and 0 after it. A
                // null list or more than one entry is odd.
                odd += !listed || listed->services.size() > 1;
                listing = true;
            } while (!reset);
        });
        // Waits for one whole listing, so that the reset falls among running listings and not
        // before the thread has begun.
        while (!listing)
            std::this_thread::yield();
        gateway->reset();
        // Set only after the reset has returned, so the thread goes on listing throughout it.
        reset = true;
        app.join();
        // Makes the gateway usable again; without it the later rounds would reset a gateway that
        // is already reset.
        gateway->init();
    }
    EXPECT_EQ(odd, 0U);
}

TEST_F(registration_test, the_class_filter_keeps_only_the_classes_asked_for)
{
    // Services 1 and 4 have no class, so each filter below gives a different set of ids.
    register_app("app");
    list(1, "", "http://o/1.mpd");
    list(2, "news", "http://o/2.mpd");
    list(3, "sport", "http://o/3.mpd");
    list(4, "", "http://o/4.mpd");

    // An empty filter lists only the services without a class.
    EXPECT_THAT(listed_urls("app"), ElementsAre(testing::Key(1U), testing::Key(4U)));
    // A filter replaces the one before and does not add to it. Naming a class also drops the
    // services without one.
    EXPECT_TRUE(gateway->setServiceClassFilter("app", {"news"}));
    EXPECT_THAT(listed_urls("app"), ElementsAre(testing::Key(2U)));
    // The empty string in a filter stands for the services without a class; with it, all four are
    // listed.
    EXPECT_TRUE(gateway->setServiceClassFilter("app", {"news", "", "sport"}));
    EXPECT_THAT(listed_urls("app"),
                ElementsAre(testing::Key(1U), testing::Key(2U), testing::Key(3U), testing::Key(4U)));
    // A filter is refused for an app without a record, which is why the listing below stays
    // unfiltered.
    EXPECT_FALSE(gateway->setServiceClassFilter("stranger", {"news"}));
    // An unknown app is shown everything.
    EXPECT_EQ(listed_urls("stranger").size(), 4U);
}

TEST_F(registration_test, an_opt_out_is_stored)
{
    register_app("app");
    gateway->setOptInOptOut("app", 0);
    EXPECT_EQ(gateway->apps().at("app")._optInOut, 0U);
    // Any value other than 0 is stored as 1, here 5.
    gateway->setOptInOptOut("app", 5);
    EXPECT_EQ(gateway->apps().at("app")._optInOut, 1U);
    gateway->setOptInOptOut("stranger", 0);
    // Setting the option must not create a record for an app that never registered.
    EXPECT_EQ(gateway->apps().count("stranger"), 0U);
}

TEST_F(registration_test, association_counts_each_start)
{
    announce(7, live_mpd());
    register_app("a");
    start("a", 7);
    // The start has associated the app once already, so this adds a second entry for the same
    // service.
    gateway->associateAppWithService("a", 7);
    EXPECT_THAT(gateway->apps().at("a")._service_list, ElementsAre(7, 7));
    // The answer has one element per association, so the same app appears twice.
    EXPECT_THAT(gateway->getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID(7), ElementsAre("a", "a"));
    EXPECT_FALSE(gateway->isLastServiceOfApp("a", 7));
    // Takes away one entry, not all of them: the list goes from 7, 7 to 7, and only then is 7 the
    // app's last service.
    gateway->dissociateAppFromService("a", 7);
    EXPECT_TRUE(gateway->isLastServiceOfApp("a", 7));
    // False as well for a service that the app does not have, although its list holds a single
    // entry.
    EXPECT_FALSE(gateway->isLastServiceOfApp("a", 8));
    EXPECT_THAT(gateway->getAPPInstanceIDList_WhichAreSubscribed_ToGivenServiceID(8), IsEmpty());
}

TEST_F(registration_test, continuity_and_mood_services_may_go_on_over_unicast)
{
    const std::pair<sd_streaming_type, bool> cases[] = {{STREAMING_TYPE_BC_ONLY, false},
                                                        {STREAMING_TYPE_BC_UC_CONTINUITY, true},
                                                        {STREAMING_TYPE_MOOD, true},
                                                        {STREAMING_TYPE_NONE, false}};
    for (const auto& [type, expected] : cases) {
        // The same service is given each type in turn, so the gateway has to read the type at each
        // call.
        database->services[7]._streamingType = type;
        EXPECT_EQ(gateway->isServiceUnicastCapable(7), expected) << type;
    }
    // A service that the database does not know cannot go on over unicast.
    EXPECT_FALSE(gateway->isServiceUnicastCapable(8));
}

} // namespace
} // namespace ozu::test

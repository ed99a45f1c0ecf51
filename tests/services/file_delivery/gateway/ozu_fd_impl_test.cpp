/*
 * Drives a facade that passes apps' file delivery requests on to a gateway, before it has one,
 * while it holds one and after it lets it go. init() takes the gateway from manager.fd_gateway, so
 * a test fills that field first; reset() drops what init() took, whatever the manager still holds.
 * The cases follow the return values and output arguments an app sees, who must close lent
 * descriptors, a reset that races with requests, and requests that reach a gateway already shut
 * down. A test that installs a descriptor closer replaces it with an empty one before it ends,
 * because the closer refers to the test's locals.
 */
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/file_delivery/gateway/ozu_fd_impl.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/fake_fd_file_store.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <thread>

namespace ozu::test {
namespace {

TEST_F(fd_gateway_fixture, the_facade_forwards_to_the_gateway_it_found_and_does_nothing_without_one)
{
    ozu_fd_impl facade(&manager, &reports);
    facade.init();
    // The facade reports itself initialized even though the manager had no gateway to give it, so
    // a missing gateway shows in the answers to requests and not in the component's state.
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_FALSE(facade.set_service_class_filter("appA", {"x"}));
    facade.fd_register("appA", {}, nullptr, 1, 1, true, true, {});

    start();
    manager.fd_gateway = gateway;
    // A second init() without a reset() between them is enough to pick up a gateway that was
    // missing at the first.
    facade.init();
    facade.fd_register("appA", {}, nullptr, 1, 1, true, true, {});
    EXPECT_TRUE(facade.set_service_class_filter("appA", {"x"}));
    fd_request_result result;
    // appB was never registered here. The invalid status in result shows that the output argument
    // is passed through to the gateway and filled there, since the facade now holds one.
    facade.stop_fd_service("appB", 7, "a", result);
    EXPECT_EQ(result.status, "REQUEST_INVALID");

    facade.reset();
    // manager.fd_gateway is still set at this point, so the refusal comes from the facade having
    // let go of its own handle.
    EXPECT_FALSE(facade.set_service_class_filter("appA", {"x"}));
    manager.fd_gateway = nullptr;
}

TEST_F(fd_gateway_fixture,
       a_temporary_file_response_without_a_gateway_is_not_carried_out_and_its_numbers_stay_the_callers)
{
    std::vector<std::int32_t> closed;
    // 41 and 42 are invented numbers, not descriptors this test opened. Recording them in place of
    // closing them keeps the test from closing something else in the process that happens to have
    // that number.
    setLentDescriptorCloser([&](std::int32_t descriptor) { closed.push_back(descriptor); });
    TempFilesResponse response;
    response.serviceId = "s7";
    response.freeList = {{"tmp1", 41}};
    response.usedList = {{"tmp2", 42}};
    ozu_fd_impl facade(&manager, &reports);
    EXPECT_FALSE(facade.temp_file_response("appA", response)) << "before the gateway is found";

    start();
    manager.fd_gateway = gateway;
    facade.init();
    // True means that the gateway has taken over the numbers, and false that the caller must still
    // give them up. The closes are looked at only after settle(), and the free list's 41 comes
    // before the used list's 42.
    EXPECT_TRUE(facade.temp_file_response("appA", response));
    settle();
    EXPECT_THAT(closed, ElementsAre(41, 42)) << "the gateway closes what no pool of the app's takes";

    // After the middleware's stop the facade has no gateway: the caller holds the numbers still, to give them up.
    closed.clear();
    facade.reset();
    EXPECT_FALSE(facade.temp_file_response("appA", response));
    settle();
    EXPECT_THAT(closed, IsEmpty());
    setLentDescriptorCloser({});
    manager.fd_gateway = nullptr;
}

TEST_F(fd_gateway_fixture, a_request_that_crosses_the_stop_runs_against_a_live_gateway_or_finds_none)
{
    // The manager's stop resets the facade on its own thread while apps' requests still come on theirs. Each round
    // lends the facade the gateway through a handle of its own, so that the facade's reset lets the last of it go.
    start();
    register_app("appA");
    ozu_fd_impl facade(&manager, &reports);
    constexpr int rounds = 300;
    // Serves both as the main thread's loop counter and as the app thread's signal to end: once it
    // reaches 300 the app thread finishes its current pass and leaves its loop.
    std::atomic<int> round{0};
    std::atomic<bool> handle_out{false};
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<int> calls{0};
    std::thread app([&] {
        while (round.load() < rounds) {
            (facade.set_service_class_filter("appA", {"x"}) ? answered : refused)++;
            std::vector<captured_file_entry> files;
            facade.get_captured_file_list("appA", files);
            // Counted after both requests have returned, so a change in this number tells the main
            // thread that a whole pass has ended.
            ++calls;
        }
    });
    for (; round.load() < rounds; ++round) {
        // Raised before the handle exists, so that it cannot overwrite the false that the handle's
        // deleter stores when the last copy goes.
        handle_out = true;
        // This handle has a reference count separate from that of gateway, and its deleter only
        // lowers the flag. The gateway object therefore survives all 300 rounds, while the flag
        // shows when the facade and any request in flight have dropped their copies.
        manager.fd_gateway =
            std::shared_ptr<fd_gateway_interface>(gateway.get(), [&](fd_gateway_interface*) { handle_out = false; });
        facade.init();
        manager.fd_gateway = nullptr;
        ASSERT_TRUE(handle_out.load()) << "the facade holds the gateway it found";
        // Each round waits for a call of the app's to end while the facade holds the gateway, however the threads are
        // run: the next one is then on its way as the reset comes.
        for (const int before = calls.load(); calls.load() == before;)
            std::this_thread::yield();
        // Clears the facade's handle while the app thread may be inside a request. The wait that
        // follows ends only when no copy is left, so a copy kept by mistake shows as a test that
        // hangs.
        facade.reset();
        // The app's call in flight may hold the handle a little longer; it lets it go as it ends.
        while (handle_out.load())
            std::this_thread::yield();
    }
    // The thread works on the facade and the counters by reference, so it must end before they go
    // out of scope. After the join, the last check below has the facade to itself.
    app.join();
    // How the calls divide between answered and refused depends on how the threads are scheduled,
    // so only their sum is checked.
    EXPECT_GT(answered.load() + refused.load(), 0);
    EXPECT_FALSE(facade.set_service_class_filter("appA", {"x"})) << "after the last reset";
}

/// The bytes of every stored file below the storage's root, by its path.
std::map<std::string, std::string> stored_bytes(const temp_storage& storage)
{
    std::map<std::string, std::string> bytes;
    // Two such maps are equal only if the same paths hold the same bytes, so a file added, removed
    // or altered between two snapshots is noticed. A file rewritten with identical bytes is not.
    for (const auto& file : files_below(storage.root()))
        bytes.emplace(file, read_file(storage.path(file)));
    return bytes;
}

std::string truth(bool answer)
{
    return answer ? "true" : "false";
}

/// A request whose only answer is what it does.
std::function<std::string()> answers_nothing(std::function<void()> call)
{
    // The callable is moved into the returned function, which can then outlive this call. What the
    // callable itself captured by reference must still be alive when it runs.
    return [call = std::move(call)] {
        call();
        return std::string();
    };
}

/// A stop or a deletion, answered by its result: "<status> <service> <path>".
std::function<std::string()> result_of(std::function<void(fd_request_result&)> call)
{
    return [call = std::move(call)] {
        // A fresh result for each call keeps one request's status, service or path from showing up
        // in the next one's answer.
        fd_request_result result;
        call(result);
        return result.status + ' ' + std::to_string(result.service_id) + ' ' + result.path;
    };
}

std::string kept_or_changed(bool kept)
{
    return kept ? "kept" : "changed";
}

TEST_F(fd_gateway_fixture, a_request_after_the_gateway_s_shutdown_does_nothing_and_answers_as_one_it_cannot_serve)
{
    // The manager shuts the gateway down before the socket server stops taking requests, and resets the facade only
    // once every component has shut: a request in between reaches the shut gateway through the facade.
    const auto store = std::make_shared<fake_fd_file_store>();
    file_store = store;
    services->fd_services = std::make_shared<ServiceListInfo>();
    start();
    manager.fd_gateway = gateway;
    ozu_fd_impl facade(&manager, &reports);
    facade.init();
    const auto app = std::make_shared<recording_fd_app>();
    ASSERT_TRUE(facade.fd_register("appA", "dest", app, 60, 1, true, true, "/mnt/appA"));
    facade.start_fd_service("appA", 7, "a/b", 1, false, 1, "opaque");
    settle();
    const auto fdm = fdm_of(0);
    captured_file_entry file;
    file.service_id = 7;
    file.uri = "a/b";
    fdm->captured = {file};
    fdm->downloading = {file};
    const auto pool = pools->pools.at("appA");
    // Empties the logs of what the registration and the start of the service caused, so that
    // whatever they hold later was caused by a late request.
    for (call_log* calls : std::initializer_list<call_log*>{fdm.get(), pool.get(), app.get(), socket_server.get()})
        calls->take();
    const auto stored = stored_bytes(storage);
    ASSERT_FALSE(stored.empty()) << "the app table holds appA";

    gateway->shutdown();
    std::map<std::int32_t, int> closes;
    // Counts each close and also performs it: the descriptor row below opens real descriptors and
    // compares the process's open count.
    setLentDescriptorCloser([&](std::int32_t descriptor) {
        ++closes[descriptor];
        ::close(descriptor);
    });
    // One default entry, so that a call which clears the list or appends to it changes its size.
    const auto sentinel = std::vector<captured_file_entry>{{}};
    const std::set<std::string> classes{"x"};
    fd_gateway_interface& shut = *gateway; // what the facade does not pass on is called by the others directly
    const struct
    {
        // Both the label of a failure and the text that the gateway's log message must contain. It
        // therefore follows the name in the log, which can differ from the facade's method, as
        // setOptInOptOut does from set_opt_in_out.
        const char* operation;
        std::function<std::string()> call;
        std::string answer;
    } late_requests[] = {
        {"fd_register",
         [&] {
             return truth(
                 facade.fd_register("appLate", "dest", std::make_shared<recording_fd_app>(), 60, 1, true, true, ""));
         },
         "false"},
        {"set_service_class_filter", [&] { return truth(facade.set_service_class_filter("appA", classes)); }, "false"},
        {"stop_fd_service",
         result_of([&](fd_request_result& result) { facade.stop_fd_service("appA", 7, "a/b", result); }),
         "REQUEST_INVALID 7 a/b"},
        {"delete_file_ext",
         result_of([&](fd_request_result& result) { facade.delete_file_ext("appA", 7, "a/b", result); }),
         "REQUEST_INVALID 7 a/b"},
        {"get_file_download_status",
         [&] {
             std::string status;
             facade.get_file_download_state_list_json("appA", 7, "a/b", "a/b", status);
             return status;
         },
         "REQUEST_INVALID"},
        {"set_temp_root",
         [&] {
             // The expected answer is this starting value: the dropped request leaves the output
             // argument unwritten, unlike the status query above, which is answered with
             // REQUEST_INVALID.
             std::string result = "unset";
             facade.set_temp_file_root_location("appA", {}, "/elsewhere", result);
             return result;
         },
         "unset"},
        {"get_fd_services",
         [&] {
             const auto mine = std::make_shared<ServiceListInfo>();
             auto services = mine;
             facade.get_fd_services("appA", services);
             // Compares the pointers, so it tells whether the call put another list in place of
             // the caller's.
             return kept_or_changed(services == mine);
         },
         "kept"},
        {"get_captured_file_list",
         [&] {
             auto files = sentinel;
             facade.get_captured_file_list("appA", files);
             return kept_or_changed(files.size() == 1 && fdm->captured.size() == 1);
         },
         "kept"},
        {"get_captured_files_on_path",
         [&] {
             auto files = sentinel;
             shut.get_captured_files_on_path("appA", 7, "a/b", files);
             return kept_or_changed(files.size() == 1 && fdm->captured.size() == 1);
         },
         "kept"},
        {"get_running_service_list",
         [&] {
             std::vector<fd_running_service> services{{}};
             facade.get_running_service_list("appA", services);
             // The id is checked beside the size because a list replaced by one holding just
             // service 7 would also have one entry.
             return kept_or_changed(services.size() == 1 && services[0].service_id == 0);
         },
         "kept"},
        {"get_running_service_list of pending downloads",
         [&] {
             std::vector<PendingDownload> downloads{{}};
             facade.get_running_service_list_json("appA", downloads);
             return kept_or_changed(downloads.size() == 1 && downloads[0].source_uri.empty());
         },
         "kept"},
        {"get_file_download_state_list",
         [&] {
             auto files = sentinel;
             facade.get_file_download_state_list("appA", files);
             return kept_or_changed(files.size() == 1);
         },
         "kept"},
        {"tempFileResponse",
         [&] {
             // Taken before the two opens, so "held 0" means that the count is back where it was
             // once both are closed. A descriptor closed twice would show as 2 in the closes.
             const std::size_t before = open_descriptor_count();
             const int lent_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             const int lent_used = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             TempFilesResponse response{"s7", {{"tmp1", lent_free}}, {{"tmp2", lent_used}}};
             const bool taken = facade.temp_file_response("appA", response);
             settle();
             return std::string(taken ? "taken" : "left") + ", closed " + std::to_string(closes[lent_free]) + ' ' +
                    std::to_string(closes[lent_used]) + ", held " + std::to_string(open_descriptor_count() - before);
         },
         "taken, closed 1 1, held 0"},
        {"start_fd_service", answers_nothing([&] { facade.start_fd_service("appA", 7, "c/d", 1, false, 2, {}); }), ""},
        {"start_fd_service_capture_once",
         answers_nothing([&] { shut.start_fd_service_capture_once("appA", 7, "c/d", 1); }), ""},
        {"update_fd_service_path", answers_nothing([&] { facade.update_fd_service_path("appA", 7, {"a/b"}, 1); }), ""},
        {"stop_fd_service", answers_nothing([&] { facade.stop_fd_service_no_path("appA", 7, "a/b"); }), ""},
        {"fd_deregister", answers_nothing([&] { facade.fd_deregister("appA", 0); }), ""},
        {"file_available_response", answers_nothing([&] {
             facade.handle_file_available_response("appA", {"s7", "a/b", "a/b", "SUCCESS"});
         }),
         ""},
        {"download_progress_request",
         answers_nothing([&] { facade.download_progress_request("appA", 7, "a/b", {}, "true"); }), ""},
        {"setOptInOptOut", answers_nothing([&] { facade.set_opt_in_out("appA", 0); }), ""},
        {"set_storage_location", answers_nothing([&] { facade.set_storage_location("appA", "/mnt/other"); }), ""},
        {"delete_file", answers_nothing([&] { facade.delete_file("appA", 7, "a/b", false); }), ""},
        // A list's hand-back alone is still taken, until the reset: the socket server makes it as it stops.
    };
    for (const auto& request : late_requests) {
        capturing_log log(log_tag::ozu_bcdgw);
        EXPECT_EQ(request.call(), request.answer) << request.operation;
        // Lets work that the request may have queued run before the log and the recorders are
        // read, so that a delayed effect is charged to the request that caused it.
        settle();
        // Exactly one message is accepted, and it must hold both the operation's name and the
        // notice that it was dropped. A second message, or none, fails the row.
        EXPECT_THAT(log.messages(), ElementsAre(::testing::AllOf(::testing::HasSubstr(request.operation),
                                                                 ::testing::HasSubstr("shutdown: it is dropped"))))
            << request.operation;
        for (call_log* calls : std::initializer_list<call_log*>{fdm.get(), pool.get(), app.get(), socket_server.get()})
            EXPECT_THAT(calls->take(), IsEmpty()) << request.operation;
    }
    setLentDescriptorCloser({});
    EXPECT_EQ(fdms->made.size(), 1U) << "no manager is made after the stop";
    EXPECT_EQ(pools->pools.size(), 1U) << "no pool is made after the stop";
    EXPECT_EQ(stored_bytes(storage), stored) << "nothing is written after the stop";
    EXPECT_EQ(store->added + store->deleted, 0) << "the file store is left alone";
    // Still one app: the late fd_deregister did not remove appA, and the late fd_register did not
    // add appLate.
    EXPECT_EQ(gateway->stored_apps().size(), 1U);

    // A new start serves again.
    gateway->init();
    // appA is not registered again after the new init(), so this success also shows that its
    // registration outlasted the shutdown and the dropped requests.
    EXPECT_TRUE(facade.set_service_class_filter("appA", classes));
    facade.reset();
    manager.fd_gateway = nullptr;
}

} // namespace
} // namespace ozu::test

#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/recording_fdm_notifications.h"
#include "tests/support/flute_client/fake_delivery_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t news = 7;
constexpr char hello_md5[] = "5d41402abc4b2a76b9719d911017c592"; ///< of "hello"
constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; ///< of "world"

/// Builds real file delivery managers over one storage, on their own loop, between fakes of what lies under them.
class manager_factory : public fdm_factory
{
public:
    manager_factory(std::shared_ptr<fake_service_manager> services,
                    std::shared_ptr<fake_file_session_scheduler> scheduler, std::shared_ptr<manual_loop> loop)
        : _services(std::move(services)), _scheduler(std::move(scheduler)), _loop(std::move(loop))
    {}

    csw::base::shared_ptr<mgmnt_interface> create_fdm(const std::string&) override
    {
        made.push_back(
            std::make_shared<mgmnt_pimpl>(_services, _scheduler, client, _loop, reports, "FD_Gateway", store, reports));
        return made.back();
    }
    csw::base::shared_ptr<storage_manager_interface> storage() const override { return store; }

    const std::shared_ptr<fake_delivery_client> client = std::make_shared<fake_delivery_client>();
    const std::shared_ptr<recording_fdm_notifications> reports = std::make_shared<recording_fdm_notifications>();
    const std::shared_ptr<storage_manager> store = create_storage(STORAGE_KIND_FILE_DELIVERY);
    std::vector<std::shared_ptr<mgmnt_pimpl>> made;

private:
    const std::shared_ptr<fake_service_manager> _services;
    const std::shared_ptr<fake_file_session_scheduler> _scheduler;
    const std::shared_ptr<manual_loop> _loop;
};

/// A gateway whose apps' managers are real, over a real store and element table, on a loop apart from the gateway's:
/// what a manager reports waits on the gateway's loop until the test runs it.
class gateway_with_managers_test : public fd_gateway_fixture
{
protected:
    gateway_with_managers_test()
    {
        services->describe_service = [](std::uint32_t id, download_service_description_type& description) {
            description._service_id = static_cast<std::int32_t>(id);
            description._serviceType = 1;
            return true;
        };
        scheduler->without_carousels = {news};
        manager.fd_fdm_factory = managers;
    }

    void SetUp() override
    {
        start();
        app = std::make_shared<recording_fd_app>();
        ASSERT_TRUE(
            gateway->fd_register("appA", "dest-appA", app, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
        gateway->start_fd_service("appA", news, "news", 1, false, 1, {});
        run_both();
        app->take();
    }

    void run_both()
    {
        while (manager_loop->run() + loop->run() != 0) {
        }
    }

    /// The manager captures "hello" (or `world`, another version) at `uri`, element `element`, into a pair of real
    /// files that the app's pool lends; its report waits on the gateway's loop, or with `handled` false the delivery
    /// client's completion waits on the manager's.
    void captured(std::uint32_t element, const std::string& uri, bool world = false, bool handled = true)
    {
        announced(element, uri, world);
        const std::string name = storage.path("lent-" + std::to_string(element));
        pairs.emplace_back(name);
        pools->pools.at("appA")->answer(pairs.back().files);
        manager_loop->run();
        write_file(name + ".final", world ? "world" : "hello");
        completed(element, "", handled);
    }

    /// The file's session and schedule run, and its FDT announces `element` at `uri`, of "hello" or `world`.
    void announced(std::uint32_t element, const std::string& uri, bool world)
    {
        for (const auto& [handle, subscription] : scheduler->session_subscribers)
            subscription.subscriber->startSession(news, false, 1);
        for (const auto& [handle, subscription] : scheduler->file_subscribers)
            subscription.subscriber->startFile(news, uri, "");
        manager_loop->run();
        auto& client = *managers->client;
        element_info object;
        object._handle = element;
        object._tsi = 5;
        object._md5 = world ? world_md5 : hello_md5;
        object.toi_list = {element};
        client.announce(client.monitors.begin()->first, object, uri, 5, "text/plain");
        manager_loop->run();
    }

    /// The delivery client completes its capture of `element` at `location`; the manager's loop runs it if `handled`.
    void completed(std::uint32_t element, const std::string& location, bool handled)
    {
        auto& client = *managers->client;
        for (const auto& [capture, active] : client.captures) {
            if (active.element._handle == element) {
                client.complete(capture, location, 5, "text/plain");
                break;
            }
        }
        if (handled)
            manager_loop->run();
    }

    /// Two files of the test's storage, open for reading and writing while it lives.
    struct lent_pair
    {
        explicit lent_pair(const std::string& name)
        {
            for (const char* suffix : {".tmp", ".final"})
                write_file(name + suffix, "");
            files.undecodedTempFile = {name + ".tmp", ::open((name + ".tmp").c_str(), O_RDWR)};
            files.finalTempFile = {name + ".final", ::open((name + ".final").c_str(), O_RDWR)};
        }
        ~lent_pair()
        {
            ::close(static_cast<int>(files.undecodedTempFile.fileDescriptor));
            ::close(static_cast<int>(files.finalTempFile.fileDescriptor));
        }
        lent_pair(const lent_pair&) = delete;
        lent_pair& operator=(const lent_pair&) = delete;

        TempFilePair files;
    };
    std::list<lent_pair> pairs;

    const std::shared_ptr<manual_loop> manager_loop = manual_loop::create();
    const std::shared_ptr<manager_factory> managers =
        std::make_shared<manager_factory>(services, scheduler, manager_loop);
    std::shared_ptr<recording_fd_app> app;
};

TEST_F(gateway_with_managers_test, a_captured_file_is_told_to_the_app_once)
{
    captured(3, "news/a.txt");
    run_both();
    EXPECT_THAT(app->take(), ElementsAre("file_available 7 news/a.txt"));
}

// The app deletes the path while the report of its file is still on its way to it: it is not told of what it
// deleted, whether the deletion runs before the report is relayed or after, and the pair it lent for the file goes
// back to its pool, as its answer would have given it back.
TEST_F(gateway_with_managers_test, a_file_whose_path_the_app_deletes_before_its_report_is_relayed_is_not_told)
{
    const auto& pool = *pools->pools.at("appA");
    std::uint32_t element = 3;
    for (const bool run_first : {true, false}) {
        SCOPED_TRACE(run_first ? "the deletion runs before the report is relayed" : "it runs after");
        const std::string uri = run_first ? "news/a.txt" : "news/b.txt";
        captured(element, uri);
        gateway->delete_file("appA", news, uri, false);
        if (run_first)
            manager_loop->run();
        loop->run();
        run_both();
        EXPECT_THAT(app->take(), IsEmpty());
        EXPECT_EQ(std::count(pool.released_elements.begin(), pool.released_elements.end(), element), 1)
            << "given back once";
        std::string location;
        EXPECT_NE(managers->made.front()->resolve_path(uri, location), fdm_result::success) << "the file went";
        ++element;
    }
    // A file captured since at a path deleted is told.
    captured(element, "news/a.txt");
    run_both();
    EXPECT_THAT(app->take(), ElementsAre("file_available 7 news/a.txt"));
}

// The app clears the whole service's files while the report of one is still on its way: it is not told of what it
// cleared, and the pair it lent for the file goes back to its pool once. A file captured since is told.
TEST_F(gateway_with_managers_test, a_file_whose_service_the_app_clears_before_its_report_is_relayed_is_not_told)
{
    const auto& pool = *pools->pools.at("appA");
    captured(3, "news/a.txt");
    fd_request_result result;
    gateway->delete_file_ext("appA", news, "", result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    run_both();
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(pool.released_elements, ElementsAre(3u)) << "given back once";
    captured(4, "news/a.txt");
    run_both();
    EXPECT_THAT(app->take(), ElementsAre("file_available 7 news/a.txt"));
}

// A deletion of one file that names no path deletes nothing: the file whose report is on its way stays, and the app is
// told of it, whether the deletion runs before the report is relayed or after.
TEST_F(gateway_with_managers_test, a_deletion_that_names_no_path_leaves_the_file_whose_report_is_on_its_way_told)
{
    std::uint32_t element = 3;
    for (const bool run_first : {true, false}) {
        SCOPED_TRACE(run_first ? "the deletion runs before the report is relayed" : "it runs after");
        const std::string uri = run_first ? "news/a.txt" : "news/b.txt";
        captured(element++, uri);
        gateway->delete_file("appA", news, "", false);
        if (run_first)
            manager_loop->run();
        run_both();
        EXPECT_THAT(app->take(), ElementsAre("file_available 7 " + uri));
        std::string location;
        EXPECT_EQ(managers->made.front()->resolve_path(uri, location), fdm_result::success) << "the file stays";
    }
}

/// The same over HTTP: the app's files are stored in the middleware's own storage, a newer version of a path in the
/// place of the older.
class gateway_over_http_with_managers_test : public gateway_with_managers_test
{
protected:
    void SetUp() override
    {
        params.setHttpFileDeliveryPresent(true);
        gateway_with_managers_test::SetUp();
    }

    /// As `captured`, into the middleware's storage.
    void stored(std::uint32_t element, const std::string& uri, bool world, bool handled)
    {
        announced(element, uri, world);
        const std::string scratch = storage.path("scratch-" + std::to_string(element));
        write_file(scratch, world ? "world" : "hello");
        completed(element, scratch, handled);
    }
};

// The app deletes a path, and a file is stored there before the deletion runs, its capture ended before the app asked:
// the report of it goes after the deletion was asked for. The deletion takes only what the app held when it asked (the
// file that it was told of, or nothing); the file stored since stays, and the app is told of it once.
TEST_F(gateway_over_http_with_managers_test,
       a_file_stored_after_the_app_deleted_its_path_and_before_the_deletion_runs_stays)
{
    struct deletion_case
    {
        const char* name;
        const char* uri;
        bool held; ///< the app held the file that it was told of on the path as it asked
    };
    std::uint32_t element = 3;
    for (const auto& [name, uri, held] :
         {deletion_case{"a newer version in the place of the file told", "news/a.txt", true},
          deletion_case{"a file on a path that the app held nothing on", "news/b.txt", false}}) {
        SCOPED_TRACE(name);
        if (held) {
            stored(element++, uri, false, true);
            run_both();
            ASSERT_THAT(app->take(), ElementsAre(std::string("file_available 7 ") + uri));
            app->taken_files();
        }
        stored(element++, uri, held, false);
        gateway->delete_file("appA", news, uri, false);
        run_both();
        const auto told = app->taken_files();
        ASSERT_EQ(told.size(), 1U) << "the file stored since is told once";
        EXPECT_EQ(told.front().md5, held ? world_md5 : hello_md5);
        std::string location;
        ASSERT_EQ(managers->made.front()->resolve_path(uri, location), fdm_result::success)
            << "the file stored since went with the deletion";
        EXPECT_EQ(read_file(csw::base::file::map_path(location, csw::base::file::MOUNT_INTERNAL)),
                  held ? "world" : "hello");
    }
}

// The app leaves while the report of a file stored for it is on its way, and stays connected: the file is relayed to
// it while it is away, and its manager, whose notice awaits the answer, tells it again as the app comes back. The app
// has it once. Its answer, which comes once it is back, ends the notice; unanswered, the file is told again at a later
// return, as any file told and not answered is.
TEST_F(gateway_with_managers_test, a_file_relayed_to_an_app_away_is_not_told_again_at_its_return)
{
    const auto back = [&] {
        ASSERT_TRUE(
            gateway->fd_register("appA", "dest-appA", app, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
        run_both();
    };
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered once back" : "left unanswered");
        const std::string uri = answered ? "news/b.txt" : "news/a.txt";
        captured(answered ? 4 : 3, uri);
        gateway->fd_deregister("appA", -1);
        run_both();
        EXPECT_THAT(app->take(), ElementsAre("file_available 7 " + uri)) << "relayed while away";
        back();
        EXPECT_THAT(app->take(), IsEmpty()) << "its return";
        if (answered)
            gateway->file_available_response("appA", {"", "news", uri, "SUCCESS"});
        gateway->fd_deregister("appA", -1);
        run_both();
        back();
        const std::vector<std::string> later =
            answered ? std::vector<std::string>{} : std::vector<std::string>{"file_available 7 " + uri};
        EXPECT_EQ(app->take(), later) << "a later return";
        if (!answered)
            gateway->file_available_response("appA", {"", "news", uri, "SUCCESS"});
    }
}

// An app away and not connected hears of a file through the Java side: here it has no callback of its own, as the
// restore registers a stored app, and the socket server passes the notice on. It has the file once: the notice that
// its manager tells again as the app comes back, with its own callback, is not told.
TEST_F(gateway_with_managers_test, a_file_told_through_the_java_side_to_an_app_away_is_not_told_again_at_its_return)
{
    gateway->fd_deregister("appA", -1);
    gateway->handle_rttl_expiry("appA");
    run_both();
    ASSERT_TRUE(
        gateway->fd_register("appA", "dest-appA", nullptr, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    gateway->start_fd_service("appA", news, "news", 1, false, 1, {});
    run_both();
    socket_server->take();
    captured(3, "news/a.txt");
    gateway->fd_deregister("appA", -1);
    run_both();
    const auto told = [&] {
        std::vector<std::string> files;
        for (std::string& line : socket_server->take())
            if (line.rfind("file_available ", 0) == 0)
                files.push_back(std::move(line));
        return files;
    };
    EXPECT_THAT(told(), ElementsAre("file_available appA news/a.txt")) << "through the Java side while away";
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    run_both();
    EXPECT_THAT(app->take(), IsEmpty()) << "its return";
    EXPECT_THAT(told(), IsEmpty());
}

// The reports of two versions of one file, the later over the earlier, are on their way as the app leaves: both are
// relayed to it while it is away. Neither is told again as the app comes back, so that the last that it hears of the
// file is the later version.
TEST_F(gateway_with_managers_test, versions_of_a_file_relayed_to_an_app_away_are_not_told_again_at_its_return)
{
    captured(3, "news/a.txt");
    captured(4, "news/a.txt", true);
    gateway->fd_deregister("appA", -1);
    run_both();
    const auto versions = [&] {
        std::vector<std::string> md5s;
        for (const fd_params& told : app->taken_files())
            md5s.push_back(told.md5);
        app->take();
        return md5s;
    };
    EXPECT_THAT(versions(), ElementsAre(hello_md5, world_md5)) << "relayed while away";
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    run_both();
    EXPECT_THAT(versions(), IsEmpty()) << "its return";
}

} // namespace
} // namespace ozu::test

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/encoding_utils.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/fake_fd_file_store.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/file_opens.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/foundation/wait_until.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

namespace ozu::test {
namespace {

/// The identity of the file at `path`, as the descriptor that its app lent shows it.
lent_file_identity lent_identity_of(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY);
    const lent_file_identity identity = lent_file_identity::of_descriptor(descriptor);
    if (descriptor >= 0)
        ::close(descriptor);
    return identity;
}

/// A captured file "news/a.txt" of service 12 in the internal storage, written with four bytes.
captured_file_entry internal_news_file()
{
    captured_file_entry file;
    file.service_id = 12;
    file.uri = "news/a.txt";
    file.storage_location = csw::base::file::map_path("FDRoot/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    write_file(file.storage_location, "four");
    return file;
}

TEST_F(fd_gateway_fixture, over_http_a_file_is_served_under_the_app_the_service_and_a_hash_of_its_location)
{
    params.setHttpFileDeliveryPresent(true);
    params.setFDServerHostname("127.0.0.1");
    manager.fd_http_port = 8080;
    start();
    const auto store = std::make_shared<fake_fd_file_store>();
    gateway->set_fd_file_store(store);
    register_app("appA");
    const auto location = storage.internal_root() + "/f.txt";
    ASSERT_EQ(csw::base::file::write_whole_file(location, "x"), 0);
    captured_file_entry file;
    file.service_id = 12;
    file.uri = "http://host.example/news/a.txt";
    file.storage_location = location;
    captured_file_entry missing = file;
    missing.storage_location = location + ".gone";
    fdm_of(0)->captured = {file, missing};

    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    const auto hash = ozu_utils::md5Hex(location).substr(27);
    ASSERT_EQ(files.size(), 2U);
    EXPECT_THAT(store->uris,
                ElementsAre("appA/12/" + hash + "host.example/news/a.txt", "appA/12host.example/news/a.txt"));
    EXPECT_EQ(files[0].download_http_url, "http://127.0.0.1:8080/appA/12/" + hash + "host.example/news/a.txt");
}

TEST_F(fd_gateway_fixture, a_listed_lent_file_is_served_from_the_apps_storage_beside_a_full_quota)
{
    params.setMaxUnnotifiedFileDownloadQuota(4);
    start();
    const auto store = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    gateway->set_fd_file_store(store);
    register_app("appA");
    captured_file_entry file;
    file.service_id = 12;
    file.uri = "news/a.txt";
    file.storage_location = storage.internal_root() + "/lent.final";
    file.file_size = 5;
    file.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
    write_file(file.storage_location, "hello");
    file.lent_file = lent_identity_of(file.storage_location);
    captured_file_entry stored = file;
    stored.uri = "news/b.txt";
    stored.storage_location = csw::base::file::map_path("FDRoot/news/b.txt", csw::base::file::MOUNT_INTERNAL);
    stored.file_size = 4;
    stored.mount_point_info = csw::base::file::MOUNT_INTERNAL;
    write_file(stored.storage_location, "four");
    fdm_of(0)->captured = {stored, file};

    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    ASSERT_EQ(files.size(), 2U) << "the stored file fills the quota, which the lent one does not count against";
    EXPECT_EQ(files[1].storage_location, file.storage_location);
    EXPECT_EQ(files[1].file_size, 5U);
}

// The manager's list has just opened each lent file to check its generation: the gateway's check that the path still
// names the file looks at the path alone, so that a list of many lent files opens each once, not twice.
TEST_F(fd_gateway_fixture, a_listed_lent_file_is_served_without_another_open)
{
    start();
    gateway->set_fd_file_store(std::make_shared<fd_file_store>(nullptr, loop, &reports));
    register_app("appA");
    const std::string folder = storage.internal_root() + "/lent";
    ASSERT_TRUE(csw::base::file::ensure_directory(folder));
    std::vector<captured_file_entry> listed;
    for (const std::string name : {"a.txt", "b.txt"}) {
        captured_file_entry file;
        file.service_id = 12;
        file.uri = "news/" + name;
        file.storage_location = folder + "/" + name;
        file.file_size = 5;
        file.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
        write_file(file.storage_location, "hello");
        file.lent_file = lent_identity_of(file.storage_location);
        // As a file system that keeps a generation gives it.
        if (file.lent_file.generation == 0)
            file.lent_file.generation = 1;
        listed.push_back(file);
    }
    fdm_of(0)->captured = listed;
    file_opens opens(folder);
    ASSERT_TRUE(opens.watched());

    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files[1].storage_location, listed[1].storage_location);
    EXPECT_EQ(opens.take(), 0U);
}

// The manager's list looks at each lent file on disk, some milliseconds a thousand files: meanwhile another app's
// request is answered, and the list is served once it ends.
TEST_F(fd_gateway_fixture, a_list_of_captured_files_holds_no_other_request_while_the_manager_lists)
{
    start();
    gateway->set_fd_file_store(std::make_shared<fd_file_store>(nullptr, loop, &reports));
    register_app("appA");
    register_app("appB");
    fdm_of(0)->captured = {internal_news_file()};
    std::atomic<bool> answered{false};
    std::thread other;
    fdm_of(0)->on_list = [&] {
        other = std::thread([&] {
            std::vector<fd_running_service> running;
            gateway->get_running_service_list("appB", running);
            answered = true;
        });
        EXPECT_TRUE(wait_until([&] { return answered.load(); })) << "the other app waits for the list";
    };

    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    other.join();
    EXPECT_EQ(files.size(), 1U);
}

// The gateway lets go of its lock while the manager lists: what happens meanwhile decides whether the list is served.
// A list that ends once the gateway has shut down, or the app has gone or come back with another manager, serves
// nothing, and hands the files that it took back to the manager that took them, service by service, so that a later
// list takes them again, as one does that ends after the app has left (retained), whose answer no one receives; a file
// that two overlapping lists of the app find is served once. None leaves a descriptor open.
TEST_F(fd_gateway_fixture, a_list_that_ends_after_what_happened_meanwhile_serves_or_hands_back_its_files)
{
    struct meanwhile_case
    {
        const char* name;
        bool on_path;
        std::function<void()> happens;
        std::size_t served;
    };
    const auto shut = [this] { gateway->shutdown(); };
    const auto gone = [this] { gateway->fd_deregister("appA", 0); };
    const auto back = [this] {
        gateway->fd_deregister("appA", 0);
        register_app("appA");
    };
    // Retained, as an app with a service is: the manager stays, and the answer goes nowhere, or to a visit that did not
    // ask for it.
    const auto leaves = [this] {
        gateway->start_fd_service("appA", 12, "news", 1, false, 1, {});
        gateway->fd_deregister("appA", -1);
    };
    const auto leaves_and_comes_back = [&] {
        leaves();
        register_app("appA");
    };
    std::size_t served_meanwhile = 0;
    const auto listed_again = [&] {
        std::vector<captured_file_entry> other;
        std::thread([&] { gateway->get_captured_file_list("appA", other); }).join();
        served_meanwhile = other.size();
    };
    const std::vector<meanwhile_case> cases = {
        {"shutdown", false, shut, 0},
        {"shutdown, on a path", true, shut, 0},
        {"the app goes", false, gone, 0},
        {"the app goes, on a path", true, gone, 0},
        {"the app comes back", false, back, 0},
        {"the app comes back, on a path", true, back, 0},
        {"the app leaves", false, leaves, 0},
        {"the app leaves, on a path", true, leaves, 0},
        {"the app leaves and comes back", false, leaves_and_comes_back, 0},
        {"the app leaves and comes back, on a path", true, leaves_and_comes_back, 0},
        {"another list", false, listed_again, 2},
        {"another list, on a path", true, listed_again, 2},
    };
    for (const meanwhile_case& meanwhile : cases) {
        SCOPED_TRACE(meanwhile.name);
        start();
        gateway->set_fd_file_store(std::make_shared<fd_file_store>(nullptr, loop, &reports));
        register_app("appA");
        const auto lister = fdm_of(fdms->made.size() - 1);
        captured_file_entry other_service = internal_news_file();
        other_service.service_id = 13;
        other_service.uri = "news/c.txt";
        lister->captured = {internal_news_file(), other_service};
        bool once = false;
        lister->on_list = [&] {
            if (!std::exchange(once, true))
                meanwhile.happens();
        };
        const std::size_t descriptors = open_descriptor_count();
        std::vector<captured_file_entry> files;
        if (meanwhile.on_path)
            gateway->get_captured_files_on_path("appA", 12, "news", files);
        else
            gateway->get_captured_file_list("appA", files);
        settle();
        EXPECT_EQ(files.size() + std::exchange(served_meanwhile, 0), meanwhile.served) << "each file served once";
        if (meanwhile.served == 0 && meanwhile.on_path) {
            EXPECT_THAT(lister->take_of("return_captured_files"), ElementsAre("return_captured_files 12 news/a.txt"));
        } else if (meanwhile.served == 0) {
            EXPECT_THAT(lister->take_of("return_captured_files"),
                        ElementsAre("return_captured_files 12 news/a.txt", "return_captured_files 13 news/c.txt"));
        }
        if (fdms->made.size() > 1 && meanwhile.served == 0) {
            EXPECT_TRUE(fdm_of(fdms->made.size() - 1)->take_of("return_captured_files").empty())
                << "the new manager took nothing";
        }
        EXPECT_EQ(open_descriptor_count(), descriptors);
        lister->on_list = nullptr;
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
    }
}

// The app socket server stops after the gateway, and only then hands back the lists that its stop left unsent: they
// still go back to the app's manager, so that no later life keeps them from the app's lists.
TEST_F(fd_gateway_fixture, a_list_handed_back_after_the_shutdown_goes_back_to_its_manager)
{
    start();
    gateway->set_fd_file_store(std::make_shared<fd_file_store>(nullptr, loop, &reports));
    register_app("appA");
    const auto lister = fdm_of(fdms->made.size() - 1);
    lister->captured = {internal_news_file()};
    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    settle();
    ASSERT_EQ(files.size(), 1u);
    gateway->shutdown();
    gateway->return_captured_files("appA", 12, files);
    EXPECT_THAT(lister->take_of("return_captured_files"), ElementsAre("return_captured_files 12 news/a.txt"));
    gateway->reset();
}

// A file that the app deletes while its list runs is neither served nor put back into the file store; its other files
// are, and a deletion of a file that the list does not hold leaves the list whole.
TEST_F(fd_gateway_fixture, a_file_that_the_app_deletes_while_its_list_runs_is_neither_served_nor_stored)
{
    struct deletion_case
    {
        const char* name;
        std::function<void()> deletes;
        std::vector<std::string> served;         ///< by the whole list
        std::vector<std::string> served_on_path; ///< by the list of service 12's "news"
        /// By either list: what goes back to the manager, which takes back only what the app still has; a file
        /// deleted alone goes back behind its deletion, which the manager may have done before the list.
        std::vector<std::string> handed_back;
    };
    const std::vector<std::string> service_handed_back = {"return_captured_files 12 news/a.txt",
                                                          "return_captured_files 12 news/b.txt"};
    const std::vector<std::string> file_handed_back = {"return_captured_files_once_deleted 12 news/a.txt"};
    fd_request_result result;
    const std::vector<deletion_case> cases = {
        {"the file",
         [this] { gateway->delete_file("appA", 12, "news/a.txt", false); },
         {"news/b.txt", "news/c.txt"},
         {"news/b.txt"},
         file_handed_back},
        {"the file, asking for the outcome",
         [&] { gateway->delete_file_ext("appA", 12, "news/a.txt", result); },
         {"news/b.txt", "news/c.txt"},
         {"news/b.txt"},
         file_handed_back},
        // Deleted from the file system alone, its link stays in the manager's table, which keeps it as the list left
        // it; another version of the path that the list took goes back.
        {"the file, from the file system alone",
         [this] { gateway->delete_file("appA", 12, "news/a.txt", true); },
         {"news/b.txt", "news/c.txt"},
         {"news/b.txt"},
         file_handed_back},
        // The list names the file by another of its paths than the one deleted.
        {"the file by another of its paths",
         [this] {
             fdm_of(0)->listed_uris["news/first.txt"] = "news/a.txt";
             gateway->delete_file("appA", 12, "news/first.txt", false);
         },
         {"news/b.txt", "news/c.txt"},
         {"news/b.txt"},
         file_handed_back},
        {"every file of its service",
         [&] { gateway->delete_file_ext("appA", 12, "", result); },
         {"news/c.txt"},
         {},
         service_handed_back},
        {"the same URI of another service",
         [this] { gateway->delete_file("appA", 13, "news/a.txt", false); },
         {"news/a.txt", "news/b.txt", "news/c.txt"},
         {"news/a.txt", "news/b.txt"},
         {}},
        // A stop of a capture of the app on the service deletes every file that the app has of the service.
        {"the stop of its capture of the service",
         [&] { gateway->stop_fd_service("appA", 12, "news", result); },
         {"news/c.txt"},
         {},
         service_handed_back},
        // The manager lists after the stop's deletion, or before it: the gateway cannot tell a file that the app has
        // again from one deleted, and the manager takes back the first alone.
        {"the stop of its capture of the service and a start again",
         [&] {
             gateway->stop_fd_service("appA", 12, "news", result);
             gateway->start_fd_service("appA", 12, "news", 1, false, 1, {});
         },
         {"news/c.txt"},
         {},
         service_handed_back},
    };
    for (const deletion_case& deletion : cases) {
        for (const bool on_path : {false, true}) {
            SCOPED_TRACE(std::string(deletion.name) + (on_path ? ", on a path" : ""));
            start();
            const auto store = std::make_shared<fd_file_store>(nullptr, loop, &reports);
            gateway->set_fd_file_store(store);
            register_app("appA");
            gateway->start_fd_service("appA", 12, "news", 1, false, 1, {});
            std::vector<captured_file_entry> captured = {internal_news_file(), internal_news_file(),
                                                         internal_news_file()};
            for (const std::size_t i : {1, 2}) {
                captured[i].uri = i == 1 ? "news/b.txt" : "news/c.txt";
                captured[i].storage_location =
                    csw::base::file::map_path("FDRoot/" + captured[i].uri, csw::base::file::MOUNT_INTERNAL);
                write_file(captured[i].storage_location, "four");
            }
            captured[2].service_id = 13;
            fdm_of(0)->captured = captured;
            fdm_of(0)->on_list = deletion.deletes;
            std::vector<captured_file_entry> files;
            if (on_path)
                gateway->get_captured_files_on_path("appA", 12, "news", files);
            else
                gateway->get_captured_file_list("appA", files);
            settle();
            std::vector<std::string> served;
            for (const captured_file_entry& file : files)
                served.push_back(file.uri);
            const std::vector<std::string>& expected = on_path ? deletion.served_on_path : deletion.served;
            EXPECT_EQ(served, expected);
            EXPECT_EQ(fdm_of(0)->take_of("return_captured_files"), deletion.handed_back);
            for (const captured_file_entry& file : captured) {
                const bool in_list = std::count(expected.begin(), expected.end(), file.uri) != 0;
                EXPECT_EQ(store->DDF_deleteFileFromLocation(file.uri, "appA", file.service_id) == 1, in_list)
                    << file.uri;
            }
            fdm_of(0)->on_list = nullptr;
            gateway->reset();
            gateway.reset();
            fdms->made.clear();
        }
    }
}

// What the app deletes while its list runs is looked up for each listed file, not walked: a list of 2000 files beside
// 2000 deletions of other files of the service, sharing a long path, costs what it does beside one deletion.
TEST_F(fd_gateway_fixture, a_list_beside_many_deletions_made_while_it_runs_costs_what_it_does_beside_one)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    params.setHttpFileDeliveryPresent(true);
    params.setFDServerHostname("127.0.0.1");
    start();
    gateway->set_fd_file_store(std::make_shared<fake_fd_file_store>());
    register_app("appA");
    const std::string folder = "news/" + std::string(400, 'x');
    const captured_file_entry file = internal_news_file();
    std::vector<captured_file_entry> listed(2000, file);
    for (std::size_t i = 0; i < listed.size(); ++i)
        listed[i].uri = folder + "/f" + std::to_string(i);
    const auto round = [&](int deletions) {
        double deleting = 0;
        fdm_of(0)->captured = listed;
        fdm_of(0)->on_list = [&] {
            const double begin = thread_processor_seconds();
            for (int i = 0; i < deletions; ++i)
                gateway->delete_file("appA", 12, folder + "/d" + std::to_string(i), false);
            deleting = thread_processor_seconds() - begin;
        };
        std::vector<captured_file_entry> files;
        const double begin = thread_processor_seconds();
        gateway->get_captured_file_list("appA", files);
        const double spent = thread_processor_seconds() - begin - deleting;
        EXPECT_EQ(files.size(), listed.size());
        fdm_of(0)->take();
        return spent;
    };
    const compared_costs costs = costs_within(
        2.0, 2e-3, [&] { return round(1); }, [&] { return round(2000); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(fd_gateway_fixture, over_http_a_lent_file_whose_path_names_another_file_than_the_one_lent_is_not_served)
{
    params.setHttpFileDeliveryPresent(true);
    params.setFDServerHostname("127.0.0.1");
    start();
    const auto store = std::make_shared<fake_fd_file_store>();
    gateway->set_fd_file_store(store);
    register_app("appA");
    captured_file_entry file;
    file.service_id = 12;
    file.uri = "news/a.txt";
    file.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
    file.storage_location = storage.internal_root() + "/lent.final";
    write_file(file.storage_location, "hello");
    file.lent_file = lent_identity_of(file.storage_location);
    captured_file_entry elsewhere = file;
    elsewhere.uri = "news/b.txt";
    elsewhere.storage_location = storage.internal_root() + "/private";
    write_file(elsewhere.storage_location, "another app's bytes");
    fdm_of(0)->captured = {elsewhere, file};

    const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].uri, "news/a.txt");
    ASSERT_EQ(store->uris.size(), 1U);
    EXPECT_EQ(store->uris[0].find("news/b.txt"), std::string::npos) << store->uris[0];
    EXPECT_EQ(log.count("is not served: the path that it was lent with names another file now"), 1U);
}

TEST_F(fd_gateway_fixture, over_http_a_new_version_of_a_file_elsewhere_takes_the_place_of_the_old_url)
{
    params.setHttpFileDeliveryPresent(true);
    params.setFDServerHostname("127.0.0.1");
    start();
    const auto store = std::make_shared<fake_fd_file_store>();
    gateway->set_fd_file_store(store);
    {
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        fdt_http_map().map.clear();
    }
    register_app("appA");
    register_app("appB");
    captured_file_entry file;
    file.service_id = 13;
    file.uri = "news/b.txt";
    const auto list = [&](std::size_t app, const std::string& name) {
        file.storage_location = storage.internal_root() + "/" + name;
        EXPECT_EQ(csw::base::file::write_whole_file(file.storage_location, "x"), 0);
        fdm_of(app)->captured = {file};
        std::vector<captured_file_entry> files;
        gateway->get_captured_file_list(app == 0 ? "appA" : "appB", files);
        return "app" + std::string(1, static_cast<char>('A' + app)) + "/13/" +
               ozu_utils::md5Hex(file.storage_location).substr(27) + "news/b.txt";
    };
    const std::string first = list(0, "one");
    const std::string other_app = list(1, "one");
    EXPECT_THAT(store->dropped, IsEmpty());
    list(0, "one"); // the same URL: the store replaces the entry in place
    EXPECT_THAT(store->dropped, IsEmpty());
    const std::string moved = list(0, "two");
    EXPECT_THAT(store->dropped, ElementsAre(first)) << "and appB's URL " << other_app << " stays";
    EXPECT_THAT(store->uris, ElementsAre(first, other_app, first, moved));
}

TEST_F(fd_gateway_fixture, over_http_a_list_of_files_is_stored_in_one_write_before_it_is_answered)
{
    params.setHttpFileDeliveryPresent(true);
    params.setMaxUnnotifiedFileDownloadQuota(1u << 20);
    start();
    const auto store = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    gateway->set_fd_file_store(store);
    register_app("appA");
    constexpr int listed = 32;
    for (int n = 0; n < listed; ++n) {
        captured_file_entry file;
        file.service_id = 12;
        file.uri = "news/f" + std::to_string(n) + ".txt";
        file.storage_location = csw::base::file::map_path("FDRoot/" + file.uri, csw::base::file::MOUNT_INTERNAL);
        file.file_size = 1;
        write_file(file.storage_location, "x");
        fdm_of(0)->captured.push_back(file);
    }
    const std::size_t before = store->writes();
    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    ASSERT_EQ(files.size(), std::size_t{listed});
    EXPECT_EQ(store->writes(), before + 1);
    // What the answer names is already on disk.
    const auto locations = [](const served_file_map::map_type& map) {
        std::map<std::string, std::string> out;
        for (const auto& [url, info] : map)
            out.emplace(url, info.location);
        return out;
    };
    const auto stored = locations(fd_file_store(nullptr, loop, &reports).getURILocationMap());
    EXPECT_EQ(stored.size(), std::size_t{listed});
    EXPECT_EQ(stored, locations(store->getURILocationMap()));
}

/// An app's captured files served over HTTP from a real store, which they are listed into first.
class captured_files_on_path : public fd_gateway_fixture
{
protected:
    void SetUp() override
    {
        params.setHttpFileDeliveryPresent(true);
        params.setMaxUnnotifiedFileDownloadQuota(std::uint64_t{1} << 40);
        start();
        gateway->set_fd_file_store(store);
        {
            const csw::base::scope_lock lock(fdt_http_map().mutex);
            fdt_http_map().map.clear();
        }
        register_app("appA");
    }

    static captured_file_entry captured(std::int32_t service, const std::string& uri)
    {
        captured_file_entry file;
        file.service_id = service;
        file.uri = uri;
        file.storage_location = csw::base::file::map_path("FDRoot/" + uri, csw::base::file::MOUNT_INTERNAL);
        file.file_size = 1;
        return file;
    }

    /// Lists them all, as an app's request does: each is then in the store.
    void list_all(const std::vector<captured_file_entry>& held)
    {
        fdm_of(0)->captured = held;
        std::vector<captured_file_entry> files;
        gateway->get_captured_file_list("appA", files);
        ASSERT_EQ(files.size(), held.size());
    }

    std::vector<captured_file_entry> join(const std::vector<captured_file_entry>& held, std::uint32_t service,
                                          const std::string& path)
    {
        fdm_of(0)->captured = held;
        std::vector<captured_file_entry> files;
        gateway->get_captured_files_on_path("appA", service, path, files);
        return files;
    }

    std::shared_ptr<fd_file_store> store = std::make_shared<fd_file_store>(nullptr, loop, &reports);
};

TEST_F(captured_files_on_path, serve_the_service_s_files_on_the_path_again_and_renew_no_other_file)
{
    // On the path, below it, elsewhere on the service, and on the same path of another service.
    const std::vector<captured_file_entry> held{captured(12, "news/a.txt"), captured(12, "news/b/c.txt"),
                                                captured(12, "sport/d.txt"), captured(13, "news/a.txt")};
    list_all(held);
    const auto before = store->getURILocationMap();
    ASSERT_EQ(before.size(), held.size());
    clock.advance(std::chrono::seconds(30));

    const std::size_t writes = store->writes();
    const auto files = join(held, 12, "news/");
    std::vector<std::string> uris;
    for (const auto& file : files) {
        uris.push_back(file.uri);
        EXPECT_FALSE(file.download_http_url.empty()) << file.uri;
    }
    EXPECT_THAT(uris, ElementsAre("news/a.txt", "news/b/c.txt"));
    EXPECT_EQ(store->writes(), writes + 1);
    const auto after = store->getURILocationMap();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [url, info] : after) {
        const bool joined = info.serviceId == 12 && info.path.rfind("news/", 0) == 0;
        // The joined files' times to live begin again; the others' run on from when they were listed.
        EXPECT_EQ(info.last_modified.seconds, before.at(url).last_modified.seconds + (joined ? 30 : 0)) << url;
    }
}

// A join costs the files that it names: beside a thousand, two and four thousand served files of other services the
// gateway serves and stores its own file alone, where serving them all grows with them. The manager answers for the
// joined path alone (its own tests time that), so its fake hands over the joined file only.
TEST_F(captured_files_on_path, cost_as_much_beside_thousands_of_other_services_files_as_beside_a_thousand)
{
    std::vector<captured_file_entry> held;
    const auto join_beside = [&](unsigned others) {
        while (held.size() < others)
            held.push_back(captured(100 + static_cast<std::int32_t>(held.size() % 64),
                                    "other/f" + std::to_string(held.size()) + ".txt"));
        list_all(held);
        double best = std::numeric_limits<double>::max();
        for (int round = 0; round < 5; ++round) {
            fdm_of(0)->captured = {captured(12, "news/a.txt")};
            std::vector<captured_file_entry> files;
            const double began = thread_processor_seconds();
            gateway->get_captured_files_on_path("appA", 12, "news/", files);
            best = std::min(best, thread_processor_seconds() - began);
            EXPECT_EQ(files.size(), 1U);
        }
        RecordProperty("join_beside_" + std::to_string(others) + "_seconds", std::to_string(best));
        return best;
    };
    // The served files only grow here, so each size is timed after the one before: again, twice at most, if it
    // seems to grow, with its files served already.
    EXPECT_EQ(first_growing_size({1024, 2048, 4096}, 0.002, join_beside), "");
}

TEST_F(fd_gateway_fixture, over_http_the_host_is_the_configured_one_else_the_app_s_connection_else_the_last_one)
{
    params.setHttpFileDeliveryPresent(true);
    manager.fd_http_port = 8080;
    socket_server->addresses = {{"appA", "10.0.0.1"}, {"appB", "10.0.0.2"}};
    start();
    gateway->set_fd_file_store(std::make_shared<fake_fd_file_store>());
    captured_file_entry file;
    file.service_id = 12;
    file.uri = "a.txt";
    file.storage_location = storage.internal_root() + "/none";
    const std::vector<std::string> apps{"appA", "appB", "appC"};
    for (std::size_t i = 0; i < apps.size(); ++i) {
        register_app(apps[i]);
        fdm_of(i)->captured = {file};
    }
    const auto url_for = [&](const std::string& app) {
        std::vector<captured_file_entry> files;
        gateway->get_captured_file_list(app, files);
        return files.empty() ? std::string() : files.front().download_http_url;
    };
    EXPECT_EQ(url_for("appA"), "http://10.0.0.1:8080/appA/12a.txt");
    EXPECT_EQ(url_for("appB"), "http://10.0.0.2:8080/appB/12a.txt");
    EXPECT_EQ(url_for("appC"), "http://10.0.0.2:8080/appC/12a.txt"); // no connection: the last host
    params.setFDServerHostname("media.local");
    fdm_of(0)->captured = {file};
    EXPECT_EQ(url_for("appA"), "http://media.local:8080/appA/12a.txt");
}

TEST_F(fd_gateway_fixture, storage_locations_are_ignored_while_files_are_served_over_http)
{
    params.setHttpFileDeliveryPresent(true);
    start();
    register_app("appA");
    fdm_of(0)->take();
    gateway->set_storage_location("appA", "/sdcard");
    EXPECT_THAT(fdm_of(0)->take(), IsEmpty());
}

} // namespace
} // namespace ozu::test

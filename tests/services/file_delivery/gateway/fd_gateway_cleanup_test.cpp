#include "foundation/common/csw/file.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/foundation/wait_until.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// When the app lists its file again, against the store's cleanup of that file once its life has ended.
enum class listed
{
    /// From another thread, once the cleanup has found the file expired and not listed again, before its deletion.
    as_the_cleanup_deletes_it,
    /// The manager's list takes the file before the cleanup, which runs whole before the gateway serves it.
    taken_before_and_served_after_the_cleanup,
    /// From another thread, as a client of the local HTTP server deletes the file's URL, before the file's deletion.
    as_its_url_is_deleted,
};

struct expiry_case
{
    const char* name;
    listed when;
    bool over_http;
};

/// appA's file "news/a.txt" of service 12, held in the element table and on disk, listed once and served by a real
/// store whose cleanup deletes it through the real storage manager once its life of 100 s has ended.
class a_file_listed_again_as_its_life_ends : public fd_gateway_fixture, public testing::WithParamInterface<expiry_case>
{
protected:
    a_file_listed_again_as_its_life_ends()
    {
        params.setMaxFileDeliveryTTL(100);
        params.setSegmentCleaningInterval(30);
        params.setHttpFileDeliveryPresent(GetParam().over_http);
        params.setFDServerHostname("127.0.0.1");
        manager.fd_http_port = 8080;
        fdms->store = elements;
        served->set_storage_manager_source([this] {
            if (during_deletion)
                std::exchange(during_deletion, nullptr)();
            return elements;
        });
        file_store = served;
    }

    ~a_file_listed_again_as_its_life_ends() override { fdt_http_map().clear(); }

    void SetUp() override
    {
        start();
        served->init();
        register_app("appA");
        add_element_params element = app1_file("news/a.txt", 12, 1);
        element.app_instance_id = "appA";
        elements->table()->add_element(element);
        file.service_id = 12;
        file.uri = "news/a.txt";
        file.element = element.eid;
        file.file_size = 4;
        file.storage_location = csw::base::file::map_path("FDRoot/news/a.txt", csw::base::file::MOUNT_INTERNAL);
        write_file(file.storage_location, "four");
        first_list = list();
        ASSERT_EQ(first_list.size(), 1u);
    }

    /// The app's list of its captured files, as its manager gives the file each time.
    std::vector<captured_file_entry> list()
    {
        fdm_of(0)->captured = {file};
        std::vector<captured_file_entry> files;
        gateway->get_captured_file_list("appA", files);
        return files;
    }

    /// The files that the store serves, each by the location of its file.
    std::vector<std::string> served_locations() const
    {
        std::vector<std::string> locations;
        for (const auto& [key, info] : served->getURILocationMap())
            locations.push_back(info.location);
        for (const auto& [key, info] : served->location_map().copy())
            locations.push_back(info.location);
        return locations;
    }

    const std::shared_ptr<storage_manager> elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const std::shared_ptr<fd_file_store> served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    std::function<void()> during_deletion; ///< run once, as the cleanup deletes the file
    captured_file_entry file;
    std::vector<captured_file_entry> first_list; ///< as served, with its URL over HTTP
};

// A listed file always has its file behind it: the list that meets the cleanup serves the file with its file and its
// URL kept, or, once the cleanup has deleted it, leaves it out; never a URL whose file is gone.
TEST_P(a_file_listed_again_as_its_life_ends, is_served_with_its_file_or_left_out)
{
    std::vector<captured_file_entry> told;
    std::atomic<bool> listed_again{false};
    std::thread other;
    if (GetParam().when != listed::taken_before_and_served_after_the_cleanup) {
        during_deletion = [&] {
            other = std::thread([&] {
                told = list();
                listed_again = true;
            });
            // The list waits for the deletion where the two are kept apart; it may take the file before it otherwise.
            (void)wait_until([&] { return listed_again.load(); }, 300ms);
        };
        if (GetParam().when == listed::as_the_cleanup_deletes_it)
            clock.advance(120s);
        else
            EXPECT_EQ(served->DDF_deleteFile(served->getURILocationMap().begin()->first), 1u);
        other.join();
    } else {
        fdm_of(0)->on_list = [&] {
            fdm_of(0)->on_list = nullptr;
            clock.advance(120s);
        };
        told = list();
        listed_again = true;
    }
    ASSERT_TRUE(listed_again);
    EXPECT_FALSE(std::filesystem::exists(file.storage_location)) << "the cleanup deleted the file";

    for (const std::string& location : served_locations())
        EXPECT_TRUE(std::filesystem::exists(location)) << "served with its file gone: " << location;
    EXPECT_TRUE(told.empty()) << "told of a file whose life ended as it was listed";
    // A file captured again, its old link let go of as a download does, is listed and served as before.
    add_element_params element = app1_file("news/a.txt", 12, 2);
    element.app_instance_id = "appA";
    element_info_entry replaced;
    elements->table()->let_go_of_older_version("news/a.txt", 12, "appA", element.eid, replaced);
    elements->table()->add_element(element);
    write_file(file.storage_location, "four");
    file.element = element.eid;
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(served_locations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    orders, a_file_listed_again_as_its_life_ends,
    testing::Values(expiry_case{"listed_as_the_cleanup_deletes_it_over_http", listed::as_the_cleanup_deletes_it, true},
                    expiry_case{"listed_as_the_cleanup_deletes_it", listed::as_the_cleanup_deletes_it, false},
                    expiry_case{"taken_before_and_served_after_the_cleanup_over_http",
                                listed::taken_before_and_served_after_the_cleanup, true},
                    expiry_case{"taken_before_and_served_after_the_cleanup",
                                listed::taken_before_and_served_after_the_cleanup, false},
                    expiry_case{"listed_as_its_url_is_deleted_over_http", listed::as_its_url_is_deleted, true}),
    [](const testing::TestParamInfo<expiry_case>& each) { return std::string(each.param.name); });

/// The same file, listed once for a list that could not be given, and handed back.
class a_file_handed_back_from_an_unsent_list : public a_file_listed_again_as_its_life_ends
{};

// A file of a list that never reached the app goes back as it was before the list: its life in the store has not
// begun, so the store's cleanup leaves it, and the app's next list, however late, serves it.
TEST_P(a_file_handed_back_from_an_unsent_list, outlives_the_life_of_a_served_file_and_is_listed_again)
{
    gateway->return_captured_files("appA", 12, first_list);
    EXPECT_TRUE(served_locations().empty()) << "served for a list that never reached the app";
    clock.advance(120s);
    settle();
    EXPECT_TRUE(std::filesystem::exists(file.storage_location)) << "deleted though the app was never told of it";
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(served_locations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(modes, a_file_handed_back_from_an_unsent_list,
                         testing::Values(expiry_case{"over_http", listed::as_the_cleanup_deletes_it, true},
                                         expiry_case{"in_the_apps_storage", listed::as_the_cleanup_deletes_it, false}),
                         [](const testing::TestParamInfo<expiry_case>& each) { return std::string(each.param.name); });

} // namespace
} // namespace ozu::test

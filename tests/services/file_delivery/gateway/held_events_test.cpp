// One event beside much held: what it writes, what it looks at, and what a start's read of many changes costs.
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/file_delivery/gateway/app_table.h"
#include "services/file_delivery/gateway/service_names.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/logged_paths.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;

const std::string ids_file = "FDRoot/app_data/service_ids.dat";

/// Descriptions of the handles of `known`, or of every handle with `all`, each by the id "urn:service:<handle>"; the
/// look-ups of each handle's id are counted.
class counted_descriptions : public null_sd_database
{
public:
    void getServiceIdString(std::int32_t handle, std::string& id) const override
    {
        ++asked[handle];
        if (all || known.count(handle) > 0)
            id = "urn:service:" + std::to_string(handle);
    }
    std::int32_t getServiceHandle(const std::string& id) const override
    {
        for (const auto handle : known)
            if (id == "urn:service:" + std::to_string(handle))
                return handle;
        return no_service_handle;
    }
    bool all = false;
    std::set<std::int32_t> known;
    mutable std::map<std::int32_t, std::size_t> asked;
};

class held_events_test : public fd_gateway_fixture
{
protected:
    held_events_test()
    {
        reliable_data_storage::get_instance().set_versions("2", "2");
        manager.sd_manager = sd;
        sd->database = descriptions;
    }

    /// The folder of the logs of changes of the stores under `root`.
    static std::string changes_of(const std::string& root)
    {
        std::string folder = reliable_data_storage::path_of(root);
        const std::string stores = "reliable_data_storage/";
        folder.replace(folder.rfind(stores), stores.size(), "reliable_data_storage.changes/");
        return folder;
    }
    /// The root of a copy of the stores under "FDRoot", with their logs, as they stand.
    static std::string copy_of_the_stores()
    {
        const auto copy = [](const std::string& from, const std::string& to) {
            std::filesystem::remove_all(to);
            if (std::filesystem::exists(from))
                std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
        };
        copy(reliable_data_storage::path_of("FDRoot"), reliable_data_storage::path_of("FDRead"));
        copy(changes_of("FDRoot"), changes_of("FDRead"));
        return "FDRead";
    }

    /// The stored ids as a start reads them, by handle.
    static std::map<std::uint32_t, std::string> read_ids()
    {
        service_names names;
        names.set_root(copy_of_the_stores());
        names.load();
        return names.stored_ids();
    }
    /// The file of the ids as it was last written whole.
    static std::string whole_file()
    {
        std::string data;
        reliable_data_storage::get_instance().retrieve(ids_file, data, service_names::max_file_bytes);
        return data;
    }

    std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    std::shared_ptr<counted_descriptions> descriptions = std::make_shared<counted_descriptions>();
};

// A capture on a service new to the gateway and an app's clean-up each change one id: the change is appended, and
// the file is written whole again only once the changes outgrow it, each time as a start reads it.
TEST_F(held_events_test, a_new_service_and_a_clean_up_append_their_id_rather_than_write_every_id_held)
{
    descriptions->all = true;
    start();
    register_app("app1");
    std::map<std::uint32_t, std::string> expected;
    for (std::uint32_t s = 1; s <= 64; ++s) {
        gateway->start_fd_service("app1", s, "news/p", 1, false, 0, "");
        expected[s] = "urn:service:" + std::to_string(s);
    }
    settle();
    ASSERT_EQ(read_ids(), expected);
    const std::string written = whole_file();

    gateway->start_fd_service("app1", 1000, "news/p", 1, false, 0, "");
    settle();
    expected[1000] = "urn:service:1000";
    EXPECT_EQ(read_ids(), expected);
    register_app("other");
    gateway->start_fd_service("other", 2000, "x", 1, false, 0, "");
    settle();
    gateway->cleanup_app("other");
    settle();
    EXPECT_EQ(read_ids(), expected) << "the id of the service that the other app alone captured went with it";
    EXPECT_EQ(whole_file(), written) << "each change was appended";

    // Many more changes outgrow the file: it is written whole, and still reads with the changes after it.
    for (std::uint32_t s = 3000; s < 3400; ++s)
        gateway->start_fd_service("app1", s, "news/p", 1, false, 0, "");
    settle();
    for (std::uint32_t s = 3000; s < 3400; ++s)
        expected[s] = "urn:service:" + std::to_string(s);
    EXPECT_NE(whole_file(), written);
    EXPECT_EQ(read_ids(), expected);
}

// A model of the ids' changes in any order, also within one batch: a start reads the file and its log as they were
// when the last change was made.
TEST_F(held_events_test, any_sequence_of_changes_reads_back_as_it_was_made)
{
    for (const unsigned seed : {1U, 2U, 3U}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        service_names names;
        names.set_root("FDRoot");
        names.load();
        names.end_restore({});
        std::set<std::int32_t> carried;
        for (int step = 0; step < 400; ++step) {
            const auto handle = static_cast<std::uint32_t>(random() % 24);
            const std::string id = "urn:service:" + std::to_string(random() % 30);
            std::optional<service_names::write_batch> batch;
            if (random() % 4 == 0)
                batch.emplace(names);
            switch (random() % 6) {
            case 0:
            case 1:
                names.note(handle, id, random() % 3 != 0);
                break;
            case 2:
                if (random() % 2 == 0)
                    names.unnamed(handle);
                else
                    names.named(handle);
                break;
            case 3:
                names.drop_unnamed();
                break;
            case 4:
                if (const auto key = names.await(id, carried))
                    carried.insert(*key);
                break;
            default:
                if (!carried.empty()) {
                    const auto key = *std::next(carried.begin(), static_cast<long>(random() % carried.size()));
                    names.forget_awaited(key);
                    carried.erase(key);
                }
                break;
            }
            batch.reset();
            std::map<std::uint32_t, std::string> ids;
            for (std::uint32_t h = 0; h < 24; ++h)
                if (const auto held = names.id_of(h))
                    ids.emplace(h, *held);
            // A start of its own reads a copy: its load begins a log of its own when the one it read holds no
            // change, and that would be a log replaced from outside for the live one.
            service_names read;
            read.set_root(copy_of_the_stores());
            read.load();
            ASSERT_EQ(read.stored_ids(), ids) << "step " << step;
            ASSERT_EQ(read.awaited(), names.awaited()) << "step " << step;
        }
        EXPECT_GT(names.appends(), names.whole_writes()) << "most changes are appended";
        for (const char* root : {"FDRoot", "FDRead"}) {
            std::filesystem::remove_all(reliable_data_storage::path_of(root));
            std::filesystem::remove_all(changes_of(root));
        }
    }
}

// A notice that names one service looks only at the captures that wait for that service, not at every one that waits.
TEST_F(held_events_test, a_notice_naming_one_service_looks_at_none_of_the_captures_waiting_for_another)
{
    params.setEnableFDAcrossRestarts(true);
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({7, {{"a/b", {}}}});
        service_info waiting{8, {}};
        for (std::size_t p = 0; p < 32; ++p)
            waiting.paths.push_back({"news/item-" + std::to_string(p), {}});
        app->service_list.push_back(std::move(waiting));
        app->mount_type = csw::base::file::MOUNT_DESCRIPTOR;
        app->registration_ttl = 1000000123;
        app->_app_state = 1;
        table.end_restore();
        table.insert("app1", app);
        table.persist_data();
    }
    descriptions->known = {7};
    start();
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    services->fd_services = std::make_shared<ServiceListInfo>();
    services->fd_services->services[7];
    const auto notice = [&](std::uint32_t handle) {
        services->tell(&ServiceManagerListenerInterface::serviceListUpdate, ServiceTypeEnum::file_delivery,
                       service_list_update_state::descriptions_changed,
                       std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{handle}));
        settle();
    };
    const auto started = [&] {
        std::size_t count = 0;
        for (const auto& fdm : fdms->made)
            for (const auto& line : fdm->take())
                count += line.rfind("auto_capture 8 ", 0) == 0 ? 1 : 0;
        return count;
    };
    started();
    descriptions->asked.clear();
    notice(7);
    EXPECT_EQ(descriptions->asked[8], 0U);
    EXPECT_EQ(started(), 0U);

    descriptions->known = {7, 8};
    services->fd_services->services[8];
    notice(8);
    EXPECT_EQ(started(), 32U) << "a notice of their own service starts them all";
}

// A request or a notice that names one of an app's services finds it through the index of the app's services, not by
// a walk of them: beside a thousand it costs what it costs beside a few dozen.
TEST_F(held_events_test, an_apps_requests_naming_one_service_cost_the_same_however_many_services_it_captures_on)
{
    descriptions->all = true;
    start();
    register_app("app1");
    unsigned services_held = 0;
    std::map<unsigned, std::uint64_t> handles; // each path's capture, by its service
    const std::string growing = first_growing_size(
        {64, 256, 1024}, 20e-6,
        [&](unsigned services) {
            for (; services_held < services; ++services_held)
                gateway->start_fd_service("app1", services_held + 1, "p" + std::to_string(services_held + 1), 1, false,
                                          1, "op");
            settle();
            const std::string path = "p" + std::to_string(services);
            std::uint64_t& handle = handles[services];
            for (const auto& line : fdms->made.back()->take())
                if (line.rfind("auto_capture " + std::to_string(services) + ' ' + path + " -> ", 0) == 0)
                    handle = std::stoull(line.substr(line.rfind(' ') + 1));
            int round = 0;
            const double least = least_thread_seconds(5, [&] {
                for (int event = 0; event < 20; ++event, ++round) {
                    DwnldStatusRspParams status;
                    gateway->get_file_download_status("app1", services, path, "file", status);
                    EXPECT_EQ(status.status, "REQUEST_VALID");
                    gateway->download_progress_request("app1", services, path, {}, round % 2 ? "true" : "false");
                    fdms->made.back()->owner->fileDownloadProgressNotification(
                        services, path, "md5", 10, 100, 5, 100, false, static_cast<std::uint32_t>(handle));
                    settle();
                }
            });
            std::printf("%u services: %.2f us an event\n", services, least / 20 * 1e6);
            return least / 20;
        },
        1.5);
    EXPECT_TRUE(growing.empty()) << growing;
}

/// The processor time of a start's read of a table that holds `paths` paths of one service, added by its log of
/// changes since its last whole write, or, with `whole`, written whole after them.
double read_seconds(std::size_t paths, bool whole)
{
    temp_storage storage;
    store_logged_paths("app1", paths, whole);
    app_table read(true);
    read.set_app_root("FDRoot");
    const double began = thread_processor_seconds();
    read.load_app_data_from_file();
    const double took = thread_processor_seconds() - began;
    EXPECT_EQ(read._temp_app_id_map.at("app1")->service_list.front().paths.size(), paths);
    return took;
}

// Each path that the log adds is found by its service's index of paths, not by a walk of those before it: the log's
// replay costs a few times the read of the same table written whole, not as many times more as it holds paths.
TEST(held_events, a_start_replays_a_log_of_many_paths_of_one_service_at_the_cost_of_reading_them)
{
    constexpr std::size_t paths = 6000; // about what one app's stored record keeps of short paths
    const double whole = read_seconds(paths, true);
    const double logged = read_seconds(paths, false);
    // Below the floor the replay is quick whatever it walks; a busy machine slows both reads alike.
    if (logged < 0.1)
        return;
    EXPECT_LT(logged, 6 * whole) << whole << " s whole, " << logged << " s replayed";
}

} // namespace
} // namespace ozu::test

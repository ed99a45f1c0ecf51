#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/gateway/service_names.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/storage_manager.h"
#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/recording_pool_callbacks.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/copy_of_the_stores.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace ozu::test {
namespace {

/// While it lives, the pools close none of the descriptors that they lend: the test's numbers are made up.
struct made_up_numbers
{
    made_up_numbers()
    {
        setLentDescriptorCloser([](std::int32_t) {});
    }
    ~made_up_numbers() { setLentDescriptorCloser({}); }
    made_up_numbers(const made_up_numbers&) = delete;
    made_up_numbers& operator=(const made_up_numbers&) = delete;
};

/// Service descriptions that know the services the test names, as after the stored ones were lost and the
/// announcement is being taken again.
class described_services : public null_sd_database
{
public:
    void getServiceIdString(std::int32_t handle, std::string& id) const override
    {
        if (known.count(handle) > 0)
            id = renamed.count(handle) > 0 ? renamed.at(handle) : "urn:service:" + std::to_string(handle);
    }

    std::int32_t getServiceHandle(const std::string& id) const override
    {
        ++asked[id];
        for (const auto handle : known) {
            std::string named;
            getServiceIdString(handle, named);
            if (named == id)
                return handle;
        }
        return no_service_handle;
    }

    void keep_stored_handles(const std::map<std::uint32_t, std::string>& ids, std::int32_t highest) override
    {
        told = {ids, highest};
    }

    std::set<std::int32_t> known;
    std::map<std::int32_t, std::string> renamed; ///< the ids of the handles that "urn:service:N" does not name
    /// What `keep_stored_handles` was last given.
    std::optional<std::pair<std::map<std::uint32_t, std::string>, std::int32_t>> told;
    mutable std::map<std::string, std::size_t> asked; ///< the look-ups of each id
};

std::string bracketed(const std::vector<std::string>& uris);

/// An application that writes down each cleanup that reaches it: the service and the files that it is to keep.
class cleaned_up_app : public recording_fd_app
{
public:
    void handleMbmsCleanupRequest(const std::string&, std::uint32_t service,
                                  const CleanupRequestParams& request) override
    {
        cleanups.push_back(std::to_string(service) + ' ' + bracketed(request.usedTempFileUriList));
    }
    std::vector<std::string> cleanups;
};

class fd_gateway_restore_test : public fd_gateway_fixture
{
protected:
    /// Starts the gateway, and after it the pool factory of the middleware in place of the fake one, which reads back
    /// the stored pools; both loops run.
    std::shared_ptr<FileDescPoolMgrFactoryImpl> start_over_real_pools(const corruption_set& found = {})
    {
        const auto factory = std::make_shared<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
        manager.file_desc_pool_factory = factory;
        start(found);
        factory->init();
        factory->start(found);
        settle();
        return factory;
    }

    /// appA's pool lent t0 and t1 of service 7 to "x/y" when appA stopped its only capture of the service, "a/b"; the
    /// middleware stops before the pair comes back, and starts again on its stores, with what it `found` damaged
    /// after `between` ran: the pools of the new start.
    std::shared_ptr<FileDescPoolMgrFactoryImpl>
    restart_after_a_stop_while_lending(const corruption_set& found = {}, const std::function<void()>& between = {})
    {
        descriptions->known = {7};
        auto factory = start_over_real_pools();
        register_lending_four_files();
        factory->findFileDescPoolMgr("appA")->setFdmFdpmCallback(std::make_shared<recording_delivery_manager>());
        factory->findFileDescPoolMgr("appA")->getFreeFileDescPairReq(pair_asked(1, "x/y", "f"));
        settle();
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a/b", result);
        settle();
        gateway->reset();
        gateway.reset();
        factory->reset();
        if (between)
            between();
        return start_over_real_pools(found);
    }

    /// After `restart_after_a_stop_while_lending`: appA registers again, answers for t0 and t1, and the pair's
    /// download ends; the cleanups that reached appA's own callback. appA has gone again after.
    std::vector<std::string> cleanups_once_back(FileDescPoolMgrFactoryImpl& factory)
    {
        const auto app = std::make_shared<cleaned_up_app>();
        EXPECT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
        gateway->tempFileResponse("appA", {"urn:service:7", {}, {{"t0", 30}, {"t1", 31}}});
        gateway->update("mounts");
        settle();
        if (const auto pool = factory.findFileDescPoolMgr("appA"))
            pool->cancelCapture(7, "x/y");
        else
            ADD_FAILURE() << "appA has no pool";
        settle();
        gateway->fd_deregister("appA", 0);
        gateway->handle_rttl_expiry("appA");
        settle();
        return app->cleanups;
    }

    /// appA, registered with `app`, stopped service "urn:service:7", which handle 9 names now: the stored table notes
    /// the stop under 9, and the pool's cleanup of 9 reaches `app`. appA goes for good after.
    void the_stop_is_noted_on_handle_9(FileDescPoolMgrFactoryImpl& factory, cleaned_up_app& app)
    {
        const auto stored = stored_app("appA");
        ASSERT_TRUE(stored);
        EXPECT_THAT(stored->stopped_services, ElementsAre(9U));
        const auto pool = factory.findFileDescPoolMgr("appA");
        ASSERT_TRUE(pool);
        app.cleanups.clear();
        gateway->cleanupRequest("appA", 9, {"urn:service:7", "", {}}, pool.get());
        EXPECT_THAT(app.cleanups, ElementsAre("9 []")) << "the stopped service's own cleanup missed appA";
        end_once_appA_has_gone(factory);
    }

    /// appA goes for good; the pools of the middleware and the gateway end, and the fake pools stand in again.
    void end_once_appA_has_gone(FileDescPoolMgrFactoryImpl& factory)
    {
        gateway->fd_deregister("appA", 0);
        gateway->handle_rttl_expiry("appA");
        settle();
        factory.reset();
        gateway->reset();
        gateway.reset();
        manager.file_desc_pool_factory = pools;
    }

    /// appA registers with an app that writes down its cleanups, captures "a/b" on service 7 and lends its pool t0 to
    /// t3; both loops run.
    std::shared_ptr<cleaned_up_app> register_lending_four_files()
    {
        auto app = std::make_shared<cleaned_up_app>();
        EXPECT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
        gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
        settle();
        gateway->tempFileResponse("appA", {"urn:service:7", {{"t0", 100}, {"t1", 101}, {"t2", 102}, {"t3", 103}}, {}});
        settle();
        return app;
    }

    fd_gateway_restore_test()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        manager.sd_manager = sd;
        sd->database = descriptions;
        params.setEnableFDAcrossRestarts(true);
    }

    /// A whole app table of the retained "app1", capturing "a/b" on service 7 and "c/d" on service 8, and the stored
    /// ids of those two handles when `ids` is set: "app1" captures "7 a/b" and "8 c/d", and `more` paths "7 p/<n>"
    /// after "a/b". With `other`, also the retained "app2", capturing "e/f" on 7.
    void store_table(bool ids = false, bool other = false, std::size_t more = 0) const
    {
        if (ids)
            store_ids();
        std::vector<service_info> services{{7, {{"a/b", {}}}}, {8, {{"c/d", {}}}}};
        for (std::size_t p = 0; p < more; ++p)
            services.front().paths.push_back({"p/" + std::to_string(p), {}});
        store_app(services, other);
    }

    /// A whole app table of the retained "app1", capturing "a/b" on service 7 and "c/d" on service 8, with the ids
    /// "urn:service:7" and "urn:service:8" of those handles beside its captures.
    static void store_table_with_its_ids()
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        table.set_service_ids([](std::int32_t handle) { return "urn:service:" + std::to_string(handle); });
        table.end_restore();
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({7, {{"a/b", {}}}});
        app->service_list.push_back({8, {{"c/d", {}}}});
        app->registration_ttl = 1000000123;
        app->_app_state = 1;
        table.insert("app1", app);
        table.persist_data();
    }

    /// A whole app table of the retained "app1", with the captures of `services`, and with `other` the retained "app2".
    void store_app(const std::vector<service_info>& services, bool other = false) const
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        auto app = std::make_shared<fd_app_params_type>();
        for (const auto& service : services)
            app->service_list.push_back(service);
        app->mount_type = 4;
        app->temp_root = stored_root;
        app->registration_ttl = 1000000123;
        app->_app_state = 1;
        table.end_restore();
        table.insert("app1", app);
        if (other) {
            auto second = std::make_shared<fd_app_params_type>(*app);
            second->service_list = {};
            second->service_list.push_back({7, {{"e/f", {}}}});
            table.insert("app2", second);
        }
        table.persist_data();
    }

    /// The stored ids of handles 7 and 8, "urn:service:7" and "urn:service:8", written whole, as an earlier life leaves
    /// them: the log of a life before follows another file.
    void store_ids() const
    {
        ASSERT_TRUE(
            csw::base::reliable_data_storage::get_instance().store(ids_file, "7 urn:service:7\n8 urn:service:8\n"));
        service_names names;
        names.set_root("FDRoot");
        std::filesystem::remove(names.log_path());
    }

    /// Starts after the descriptions were taken anew, the stored handle 8 naming urn:service:7 now and urn:service:8
    /// not described yet, with `store_table(true)`; "app1" registers again.
    void start_with_8_undescribed()
    {
        descriptions->known = {8};
        descriptions->renamed = {{8, "urn:service:7"}};
        store_table(true);
        start({corruptionDetectionEnum::service_discovery_corrupt});
        register_app("app1");
    }

    /// `body` runs after `start_with_8_undescribed`, once before the restore and once after it, and the gateway stops.
    void on_each_side_of_the_restore(const std::function<void()>& body)
    {
        for (const bool restored : {false, true}) {
            SCOPED_TRACE(restored ? "after the restore" : "before the restore");
            start_with_8_undescribed();
            if (restored)
                let_the_restore_run();
            body();
            gateway->reset();
            gateway.reset();
        }
    }

    /// urn:service:8 is described, on 7, and listed: the captures that wait for it start.
    void describe_8_on_7()
    {
        descriptions->known = {7, 8};
        descriptions->renamed[7] = "urn:service:8";
        services_listed({{7}});
    }

    /// The restart's end and the mount points come, and so the restore runs.
    void let_the_restore_run()
    {
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
    }

    /// app1's file status on the element of that handle in `elements`, `absent` where it holds none.
    static std::uint32_t app1_status(const csw::base::shared_ptr<storage_manager>& elements, std::uint32_t handle,
                                     std::uint32_t absent)
    {
        for (const element_info_entry& element : elements->table()->elements())
            if (element.eid._handle == handle)
                return element.apps.at("app1")._file_status;
        return absent;
    }

    /// The element table of the gateway's managers, over `store_table()`.
    csw::base::shared_ptr<storage_manager> stored_app_and_elements()
    {
        store_table();
        auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = elements;
        return elements;
    }

    /// A copy of element 3 of "a/b" in a new final file under the inode number of the old pair's, whose let-go comes at
    /// the restart: the copy stays. With `stored_link`, the element table is read back by another start before it.
    void copy_stays_beside_a_let_go_under_the_old_number(bool stored_link);

    /// The middleware stops, and a new life of it starts on the stores as they are, with the holds of the last one
    /// ended; its restore runs, and "app1" registers again.
    void new_life_with_app1()
    {
        gateway->reset();
        gateway.reset();
        csw::base::reliable_data_storage::get_instance().end_holds();
        start({});
        let_the_restore_run();
        register_app("app1");
    }

    /// The middleware stops and starts again on the stores as they are, and its restore runs.
    void restart_and_restore()
    {
        gateway->reset();
        gateway.reset();
        start({});
        let_the_restore_run();
    }

    /// Starts after the descriptions were taken anew, the stored handles 7 and 8 naming each other's services now, with
    /// `store_table(true, other)`; "app1" registers again.
    void start_swapped(bool other = false)
    {
        descriptions->known = {7, 8};
        descriptions->renamed = {{7, "urn:service:8"}, {8, "urn:service:7"}};
        store_table(true, other);
        start({corruptionDetectionEnum::service_discovery_corrupt});
        register_app("app1");
    }

    void restore(const corruption_set& found, bool ids = false)
    {
        store_table(ids);
        start(found);
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
    }

    /// The service manager lists the services described so far, and tells its listeners, naming `named` as changed
    /// where it is given.
    void services_listed(const std::optional<std::set<std::uint32_t>>& named = std::nullopt)
    {
        services->fd_services = std::make_shared<ServiceListInfo>();
        for (const auto handle : descriptions->known)
            services->fd_services->services[static_cast<std::uint32_t>(handle)];
        services->tell(&ServiceManagerListenerInterface::serviceListUpdate, ServiceTypeEnum::file_delivery,
                       service_list_update_state::descriptions_changed,
                       named ? std::make_shared<const std::set<std::uint32_t>>(*named) : named_service_ids{});
        settle();
    }

    /// A stored file of "app1" at "FDRoot/<path>" on the service handle `service`, with the element handle `handle`.
    static void store_file(storage_manager& storage, const std::string& path, std::int32_t service,
                           std::uint32_t handle)
    {
        const auto file = csw::base::file::map_path("FDRoot/" + path, csw::base::file::MOUNT_INTERNAL);
        std::string folder;
        ASSERT_TRUE(csw::base::file::create_parent_directory(file, folder));
        std::ofstream(file) << "content of " << path;
        storage.table()->add_element(app1_file(path, service, handle));
    }

    /// Files are served over HTTP and live 100 s. The life before served app1's "news/a.txt" of urn:service:7, on
    /// handle 7, under "app1/7/news/a.txt": its element is in `elements`, its entry in the stored map. Returns the
    /// store of this life, not started, over `elements`.
    std::shared_ptr<fd_file_store> served_before(const csw::base::shared_ptr<storage_manager>& elements)
    {
        params.setHttpFileDeliveryPresent(true);
        params.setFDServerHostname("127.0.0.1");
        params.setMaxUnnotifiedFileDownloadQuota(1000);
        params.setMaxFileDeliveryTTL(100);
        params.setSegmentCleaningInterval(30);
        manager.fd_http_port = 8080;
        fdms->store = elements;
        const auto source = [elements] { return elements; };
        store_ids();
        add_element_params own = app1_file("news/a.txt", 7, 1);
        own.storage_location = "FDRoot/s7/news/a.txt";
        elements->table()->add_element(own);
        fd_file_info restored;
        restored.location = csw::base::file::map_path(own.storage_location, csw::base::file::MOUNT_INTERNAL);
        write_file(restored.location, "seven");
        restored.path = restored.fdt_uri = "news/a.txt";
        restored.serviceId = 7;
        restored.file_size = 5;
        restored.theAPPInstanceID = "app1";
        {
            fd_file_store before(nullptr, loop, &reports);
            before.set_storage_manager_source(source);
            before.init();
            EXPECT_TRUE(before.addToFileStore(restored_url, restored));
        }
        fdt_http_map().clear();
        const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
        served->set_storage_manager_source(source);
        file_store = served;
        return served;
    }

    /// app1's manager has captured "news/a.txt" of `service` anew, element `handle`, at "FDRoot/<folder>/news/a.txt",
    /// holding `content`; the gateway lists it. The file, as listed.
    captured_file_entry list_anew(storage_manager& elements, std::uint32_t service, std::uint32_t handle,
                                  const std::string& folder, const std::string& content)
    {
        add_element_params again = app1_file("news/a.txt", service, handle);
        again.storage_location = "FDRoot/" + folder + "/news/a.txt";
        elements.table()->add_element(again);
        captured_file_entry file;
        file.service_id = service;
        file.uri = "news/a.txt";
        file.element = again.eid;
        file.file_size = content.size();
        file.storage_location = csw::base::file::map_path(again.storage_location, csw::base::file::MOUNT_INTERNAL);
        write_file(file.storage_location, content);
        fdm_of(0)->captured = {file};
        std::vector<captured_file_entry> files;
        gateway->get_captured_file_list("app1", files);
        EXPECT_EQ(files.size(), 1u);
        return file;
    }

    static constexpr char restored_url[] = "app1/7/news/a.txt";

    /// The paths of the stored files that a capture of `service` is offered.
    static std::vector<std::string> offered(storage_manager& storage, std::int32_t service)
    {
        std::vector<std::string> paths;
        for (const auto& element : storage.table()->elements_to_link("", service, "app2"))
            paths.push_back(element.paths.front());
        return paths;
    }

    /// The life before stored "e/seven" of urn:service:7 (after "a/nine" of urn:service:9 where `nine`) in a table
    /// numbered anew, which says so beside its elements; the stored ids name urn:service:9 alone. This life's storage
    /// over them, whose read of the table failed: the read fault stays set.
    auto numbered_anew_and_unread(bool nine = false)
    {
        {
            const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
            if (nine)
                store_file(*storage, "a/nine", 9, 3);
            store_file(*storage, "e/seven", 7, 1);
            storage->renumber_services({{7, 7}, {9, 9}}, {{7, "urn:service:7"}, {9, "urn:service:9"}});
        }
        EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "9 urn:service:9\n"));
        csw::base::file::set_read_fault(VKOSAL_EIO);
        return create_storage(STORAGE_KIND_FILE_DELIVERY);
    }

    /// urn:service:7 is described, on a handle of its own, 5, and listed: "e/seven", set apart by a late read, follows
    /// it there.
    void seven_follows_onto_5(storage_manager& storage)
    {
        descriptions->known.insert(5);
        descriptions->renamed[5] = "urn:service:7";
        services_listed();
        EXPECT_THAT(offered(storage, 5), ElementsAre("e/seven"));
    }

    /// The table of `numbered_anew_and_unread`, which reads late at a start whose descriptions were taken anew and do
    /// not describe urn:service:7, by the write of app1's "g/later" on 9: "e/seven" is set apart, and the gateway's
    /// bind of it is posted to its loop.
    csw::base::shared_ptr<storage_manager> seven_set_apart_by_a_late_read()
    {
        auto table = numbered_anew_and_unread();
        fdms->store = table;
        descriptions->known = {7, 8};
        descriptions->renamed = {{7, "urn:service:other"}};
        start({corruptionDetectionEnum::service_discovery_corrupt});
        csw::base::file::set_read_fault(0);
        store_file(*table, "g/later", 9, 2);
        EXPECT_FALSE(table->holds_unread_table());
        return table;
    }

    /// A pending capture of `path` that waits under the first key given to an awaited id, as `pending` shows it.
    static std::string under_first_key(const std::string& path)
    {
        return std::to_string(static_cast<std::uint32_t>(service_names::first_awaited_key)) + " " + path;
    }

    /// The app's record in the stored table as a start reads it; none where the table holds none.
    static csw::base::shared_ptr<fd_app_params_type> stored_app(const std::string& id)
    {
        app_table reread(true);
        reread.set_app_root("FDRoot");
        reread.load_app_data_from_file();
        const auto app = reread._temp_app_id_map.find(id);
        return app == reread._temp_app_id_map.end() ? nullptr : app->second;
    }
    static csw::base::shared_ptr<fd_app_params_type> stored_app1() { return stored_app("app1"); }

    /// The size of "app1"'s whole record as stored.
    static std::size_t stored_record_bytes()
    {
        std::string packed;
        app_table::pack_app_params(*stored_app1(), packed);
        return packed.size();
    }

    /// "app1"'s captures in the stored table as a start reads it, as "<handle> <path>", in their order; with
    /// `reporting`, those alone that report their progress.
    static std::vector<std::string> stored_paths(bool reporting = false)
    {
        std::vector<std::string> paths;
        if (const auto app = stored_app1())
            for (const auto& service : app->service_list)
                for (const auto& [path, params] : service.paths)
                    if (!reporting || params.myReportingProgressEnable)
                        paths.push_back(std::to_string(service.service_id) + " " + path);
        return paths;
    }

    std::vector<std::string> pending(const std::string& app = "app1") const
    {
        std::vector<PendingDownload> downloads;
        gateway->get_running_service_list(app, downloads);
        std::vector<std::string> paths;
        for (const auto& download : downloads)
            paths.push_back(std::to_string(download.service_handle) + " " + download.source_uri);
        return paths;
    }

    /// The stored service ids, as "<handle> <id>" lines.
    /// The stored ids as a start reads them, the file with its log of changes, in the lines of the file. The start
    /// reads a copy: its load begins a log of its own, which on the live files would replace the gateway's log.
    std::string stored_ids() const
    {
        const copy_of_the_stores copy;
        service_names names;
        names.set_root("FDRoot");
        names.load();
        std::string data;
        for (const auto& [handle, id] : names.stored_ids())
            data += std::to_string(handle) + ' ' + id + '\n';
        for (const auto& [key, id] : names.awaited())
            data += std::to_string(key) + ' ' + id + '\n';
        return data;
    }

    /// Stored files on services 7, 8, 6 and 9 whose descriptions are lost: 7 and 8 swap, 6 is described later and 9
    /// kept no id. Each follows its service's id, whether a restore comes or not.
    void check_stored_files_follow_their_ids()
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = storage;
        const auto file_of = [](const std::string& path) {
            return csw::base::file::map_path("FDRoot/" + path, csw::base::file::MOUNT_INTERNAL);
        };
        std::uint32_t handle = 0;
        for (const auto& [service, path] : std::vector<std::pair<std::int32_t, std::string>>{
                 {7, "a/b/seven"}, {8, "c/d/eight"}, {6, "e/six"}, {9, "f/nine"}})
            store_file(*storage, path, service, ++handle);
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
            ids_file, "6 urn:service:6\n7 urn:service:7\n8 urn:service:8\n"));
        descriptions->known = {7, 8};
        descriptions->renamed = {{7, "urn:service:8"}, {8, "urn:service:7"}};
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
        restore({corruptionDetectionEnum::service_discovery_corrupt});

        const auto offered = [&](std::int32_t service) {
            std::vector<std::string> paths;
            for (const auto& element : storage->table()->elements_to_link("", service, "app2"))
                paths.push_back(element.paths.front());
            return paths;
        };
        EXPECT_THAT(offered(7), ElementsAre("c/d/eight"));
        EXPECT_THAT(offered(8), ElementsAre("a/b/seven"));
        EXPECT_THAT(offered(6), IsEmpty()) << "its service holds no handle yet";
        EXPECT_THAT(offered(9), IsEmpty());
        EXPECT_TRUE(std::filesystem::exists(file_of("e/six"))) << "its app still holds it";
        EXPECT_TRUE(std::filesystem::exists(file_of("f/nine"))) << "no capture names its service, but its app holds it";
        EXPECT_EQ(
            log.count("of the stored files, 2 follow their service's id to its handle, 2 wait without a service for "
                      "the apps that hold them, and 0 of services whose id is not kept are deleted"),
            1U);

        // The waiting file's service is described, on a handle of its own, before its captures start again.
        descriptions->known = {5, 7, 8};
        descriptions->renamed[5] = "urn:service:6";
        services_listed();
        EXPECT_THAT(offered(5), ElementsAre("e/six"));
        EXPECT_THAT(offered(7), ElementsAre("c/d/eight"));

        gateway->reset();
        gateway.reset();
        std::map<std::string, std::int32_t> stored;
        for (const auto& element : create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements())
            stored[element.paths.front()] = element.service_id;
        EXPECT_EQ(stored, (std::map<std::string, std::int32_t>{
                              {"a/b/seven", 8}, {"c/d/eight", 7}, {"e/six", 5}, {"f/nine", met_interface::no_service}}))
            << "as the next start reads them";
    }

    /// Whether the stored ids hold the line "<handle or key> <id>" on their log of changes alone, not on their file.
    testing::AssertionResult on_the_log_alone(const std::string& line) const
    {
        std::string on_file;
        if (csw::base::reliable_data_storage::get_instance().retrieve(ids_file, on_file, UINT64_MAX) !=
            csw::base::retrieve_result::ok)
            return testing::AssertionFailure() << "no stored ids";
        if (on_file.find(line) != std::string::npos)
            return testing::AssertionFailure() << "on the file: " << on_file;
        if (stored_ids().find(line) == std::string::npos)
            return testing::AssertionFailure() << "not on the log";
        return testing::AssertionSuccess();
    }

    const std::string ids_file = "FDRoot/app_data/service_ids.dat";
    std::string stored_root; ///< the temp root of the stored "app1"
    std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    std::shared_ptr<described_services> descriptions = std::make_shared<described_services>();
};

TEST_F(fd_gateway_restore_test, damaged_service_descriptions_leave_the_app_table_and_its_captures_whole)
{
    descriptions->known = {7};
    restore({corruptionDetectionEnum::service_discovery_corrupt}, true);
    ASSERT_EQ(fdms->made.size(), 1U) << "the app table is whole: its app is restored";
    const auto asked = fdm_of(0)->take();
    EXPECT_THAT(asked, testing::Contains("auto_capture 7 a/b -> 0"));
    EXPECT_THAT(asked, testing::Not(testing::Contains(testing::HasSubstr("auto_capture 8"))));
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d")) << "both stay the app's";
}

TEST_F(fd_gateway_restore_test, a_restored_capture_of_a_service_not_yet_described_is_pending_and_starts_when_it_comes)
{
    descriptions->known = {7};
    restore({});
    const auto fdm = fdm_of(0);
    EXPECT_THAT(fdm->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 8"))));

    services_listed(); // a list without service 8 leaves its capture waiting
    EXPECT_THAT(fdm->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 8"))));
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));

    descriptions->known = {7, 8};
    services_listed();
    EXPECT_THAT(fdm->take(), testing::Contains(testing::HasSubstr("auto_capture 8 c/d")));
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));
    EXPECT_TRUE(gateway->is_path_requested("app1", 8, "c/d"));
    csw::base::shared_ptr<fd_app_params_type> app;
    ASSERT_TRUE(gateway->get_app_params("app1", app));
    EXPECT_EQ(app->_app_state, 1U) << "retained still";

    services_listed();
    EXPECT_THAT(fdm->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 8")))) << "started once";
}

// Two stored apps, whose pools of the life before each lent a pair to its capture of service 7: the start's pools ask
// both apps for those files. app1 answers, and so brings the restore once the mount points come. Both are restored as
// retained, and a new app is served at once, but app2's capture waits for app2's own pool: for its answer, which
// brings the files that its download goes on in, or, where it never answers, for the request's time-out.
class stored_apps_restart_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(stored_apps_restart_test, a_stored_app_s_captures_start_once_its_own_pool_completes_its_restart)
{
    const made_up_numbers numbers; // the pools close none of them
    descriptions->known = {7, 8};
    store_table(false, true);
    for (const char* app : {"app1", "app2"}) {
        FileDescPoolMgrImpl before(&manager, loop, app, std::make_shared<recording_gateway>());
        before.setFdmFdpmCallback(std::make_shared<recording_delivery_manager>());
        FreeFileDescReqParams request;
        request.serviceHandle = 7;
        request.sourceUri = std::string(app) == "app1" ? "a/b" : "e/f";
        request.fileUri = "f";
        request.elementInfo._handle = 1;
        before.getFreeFileDescPairReq(request);
        settle();
        before.requestTempFilesResponse({"urn:service:7", {{"t0", 100}, {"t1", 101}, {"t2", 102}, {"t3", 103}}, {}});
        settle();
    }
    const auto factory = start_over_real_pools();
    gateway->tempFileResponse("app1", {"urn:service:7", {}, {{"t0", 30}, {"t1", 31}}});
    settle();
    gateway->update("mounts");
    settle();
    ASSERT_EQ(fdms->made.size(), 2U) << "both stored apps are restored";
    EXPECT_THAT(fdm_of(0)->take(), testing::Contains(testing::HasSubstr("auto_capture 7 a/b")));
    EXPECT_THAT(fdm_of(1)->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture"))))
        << "app2's pool still waits for its answer";
    EXPECT_THAT(pending("app2"), ElementsAre("7 e/f")) << "the capture stays app2's";
    services_listed();
    EXPECT_THAT(fdm_of(1)->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture"))));
    register_app("new");
    gateway->start_fd_service("new", 7, "x/y", 1, false, 1, {});
    settle();
    EXPECT_THAT(fdms->made.back()->take(), testing::Contains(testing::HasSubstr("auto_capture 7 x/y")))
        << "a new app is served at once";

    const bool answers = GetParam();
    if (answers)
        gateway->tempFileResponse("app2", {"urn:service:7", {}, {{"t0", 40}, {"t1", 41}}});
    else
        clock.advance(std::chrono::seconds(params.getnoContentURITime()));
    settle();
    EXPECT_THAT(fdm_of(1)->take(), testing::Contains(testing::HasSubstr("auto_capture 7 e/f")));
    csw::base::shared_ptr<fd_app_params_type> app;
    ASSERT_TRUE(gateway->get_app_params("app2", app));
    EXPECT_EQ(app->_app_state, 1U) << "retained still";
    EXPECT_THAT(fdm_of(0)->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture"))))
        << "app1's capture starts once";
    gateway->reset();
    gateway.reset();
    factory->reset();
}

INSTANTIATE_TEST_SUITE_P(app2, stored_apps_restart_test, testing::Values(true, false),
                         [](const auto& param) { return param.param ? "answers" : "never_answers"; });

TEST_F(fd_gateway_restore_test, after_a_loss_of_the_descriptions_a_stored_capture_follows_its_service_id)
{
    descriptions->known = {7, 8};
    start({});
    register_app("earlier");
    gateway->start_fd_service("earlier", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("earlier", 8, "c/d", 1, false, 1, {});
    gateway->reset();
    gateway.reset();

    // The descriptions taken anew give the two services other handles, and handle 7 to a third one.
    descriptions->known = {};
    restore({corruptionDetectionEnum::service_discovery_corrupt});
    const auto fdm = fdms->made.back();
    EXPECT_THAT(fdm->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture"))));
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));
    descriptions->known = {3, 4, 7};
    descriptions->renamed = {{3, "urn:service:8"}, {4, "urn:service:7"}, {7, "urn:service:other"}};
    services_listed();
    const auto asked = fdm->take();
    EXPECT_THAT(asked, testing::Contains(testing::HasSubstr("auto_capture 4 a/b")));
    EXPECT_THAT(asked, testing::Contains(testing::HasSubstr("auto_capture 3 c/d")));
    EXPECT_THAT(asked, testing::Not(testing::Contains(testing::HasSubstr("auto_capture 7"))));
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("4 a/b", "3 c/d"));
}

// The app table keeps each capture's service id beside its handle, in its log of changes and its whole writes: a start
// that lost both the stored descriptions and the stored service ids (a folder stands in their place) still finds each
// capture's service by its id, and the stored ids are written anew from the table's.
TEST_F(fd_gateway_restore_test, after_a_loss_of_the_descriptions_and_the_service_ids_a_capture_follows_its_own_id)
{
    const std::string path = csw::base::reliable_data_storage::path_of(ids_file);
    // In the log of changes alone; written whole by a load that replays it in a life that ends before its restore;
    // and written whole by the restore too.
    for (const int whole : {0, 1, 2}) {
        SCOPED_TRACE(whole);
        descriptions->known = {7, 8};
        descriptions->renamed.clear();
        start({});
        register_app("app1");
        gateway->start_fd_service("app1", 7, "a/b", 1, false, 1, {});
        gateway->start_fd_service("app1", 8, "c/d", 1, false, 1, {});
        settle();
        if (whole != 0) {
            gateway->reset();
            gateway.reset();
            start({});
            if (whole == 2) {
                pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
                gateway->update("mounts");
            }
            settle();
        }
        gateway->reset();
        gateway.reset();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path + "/inside");

        descriptions->known = {};
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
        start({corruptionDetectionEnum::service_discovery_corrupt});
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
        EXPECT_EQ(log.count("are dropped: the service descriptions were taken anew"), 0U);
        EXPECT_EQ(log.count("lack 2 that the app table keeps beside its captures"), 1U);
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d")) << "waiting for their services";
        descriptions->known = {3, 4, 7};
        descriptions->renamed = {{3, "urn:service:8"}, {4, "urn:service:7"}, {7, "urn:service:other"}};
        services_listed();
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("4 a/b", "3 c/d"));
        EXPECT_EQ(stored_ids(), "3 urn:service:8\n4 urn:service:7\n");
        gateway->reset();
        gateway.reset();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot"));
    }
}

TEST_F(fd_gateway_restore_test, damaged_stored_service_ids_cost_a_line_and_the_rebinding_alone)
{
    const std::string name = "FDRoot/app_data/service_ids.dat";
    const std::string path = csw::base::reliable_data_storage::path_of(name);
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (folder) {
            std::filesystem::create_directories(path + "/inside");
        } else {
            std::ofstream(path) << "not a stored item\n";
        }
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        descriptions->known = {7, 8};
        restore({});
        const auto lines = log.messages();
        EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("damaged and deleted")));
        EXPECT_EQ(log.contains("moved aside"), folder) << "the storage says where the folder went";
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("service_ids.dat") != std::string::npos; }),
            1)
            << "one line names it";
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"))
            << "with whole descriptions, the stored handles stand";
        EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().exists(name)) << "written anew";
        EXPECT_FALSE(std::filesystem::is_directory(path));
        gateway->reset();
        gateway.reset();
        std::filesystem::remove_all(path);
    }
}

TEST_F(fd_gateway_restore_test, stored_service_ids_of_another_major_version_cost_a_line_and_another_minor_is_read)
{
    const std::string ids = "FDRoot/app_data/service_ids.dat";
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        descriptions->known = {7, 8};
        store_table(true);
        restamp_versions(ids, layout.minor, layout.major);
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        start({});
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
        const auto lines = log.messages();
        EXPECT_EQ(log.count("The stored service ids " + ids + " are of major version " + layout.major +
                            " and deleted: the stored captures are known by their services' handles alone"),
                  layout.dropped ? 1U : 0U);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("service_ids.dat") != std::string::npos; }),
            layout.dropped ? 1 : 0);
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));
        gateway->reset();
        gateway.reset();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot"));
    }
}

// The ids gone from beside the captures that name their handles cost a line; a first start, with nothing stored, says
// nothing of them.
TEST_F(fd_gateway_restore_test, stored_service_ids_gone_from_beside_the_captures_cost_one_line)
{
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        start({});
        EXPECT_FALSE(log.contains("service_ids.dat"));
    }
    gateway->reset();
    gateway.reset();
    descriptions->known = {7, 8};
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    restore({});
    EXPECT_EQ(log.count("The file of the stored service ids " + ids_file +
                        " does not exist while stored captures or files name 2 services by handle or key"),
              1U);
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));
}

// A read that fails for a passing cause says nothing of the file: it stays as it is through that life, and the next
// start finds each stored capture's service again by its id after the descriptions were taken anew.
TEST_F(fd_gateway_restore_test, stored_service_ids_that_cannot_be_read_now_are_kept_for_the_next_start)
{
    descriptions->known = {7, 8, 9};
    store_table(true);
    const std::string path = csw::base::reliable_data_storage::path_of(ids_file);
    const std::string kept = read_file(path);
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        start({});
        csw::base::file::set_read_fault(0);
        const auto lines = log.messages();
        EXPECT_EQ(log.count("The stored service ids " + ids_file + " cannot be read now (error 5): they are kept"), 1U);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("service_ids.dat") != std::string::npos; }),
            1)
            << "one line names it";
    }
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    register_app("later");
    gateway->start_fd_service("later", 9, "e/f", 1, false, 1, {}); // a capture notes its service's id
    settle();
    EXPECT_EQ(read_file(path), kept) << "nothing of them is written in this life";
    gateway->reset();
    gateway.reset();

    descriptions->known = {};
    restore({corruptionDetectionEnum::service_discovery_corrupt});
    descriptions->known = {3, 4};
    descriptions->renamed = {{3, "urn:service:8"}, {4, "urn:service:7"}};
    services_listed();
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("4 a/b", "3 c/d"));
}

// A capture whose service's id the log of the stored ids alone holds: a start that cannot open that log now keeps it,
// and the capture goes on on its service; a later start that reads it, after the descriptions were taken anew, still
// finds the capture's service by its id.
TEST_F(fd_gateway_restore_test, a_capture_whose_id_the_kept_log_alone_held_follows_its_service_at_the_next_start)
{
    descriptions->known = {7, 8, 9};
    store_table(true);
    start({});
    let_the_restore_run();
    register_app("app1");
    gateway->start_fd_service("app1", 9, "e/f", 1, false, 1, {});
    settle();
    ASSERT_TRUE(on_the_log_alone("urn:service:9"));
    gateway->reset();
    gateway.reset();

    {
        // No descriptor free as the ids' log is read: it is kept, with its file. The descriptions were lost too, and
        // number the services anew.
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        descriptions->known = {3, 4, 5};
        descriptions->renamed = {{3, "urn:service:9"}, {4, "urn:service:7"}, {5, "urn:service:8"}};
        csw::base::file::set_open_fault(VKOSAL_EMFILE, {"service_ids.dat.log"});
        start({corruptionDetectionEnum::service_discovery_corrupt});
        csw::base::file::set_open_fault(0);
        ASSERT_EQ(log.count("service_ids.dat.log cannot be read now (error 24): it is kept"), 1U);
    }
    let_the_restore_run();
    services_listed();
    register_app("app1");
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("4 a/b", "5 c/d", "3 e/f"));
    gateway->start_fd_service("app1", 5, "g/h", 1, false, 1, {}); // a change of that life
    settle();
    gateway->reset();
    gateway.reset();

    // A new life, whose start reads the log; the descriptions are lost once more.
    csw::base::reliable_data_storage::get_instance().end_holds();
    descriptions->known = {10, 11, 12};
    descriptions->renamed = {{10, "urn:service:8"}, {11, "urn:service:9"}, {12, "urn:service:7"}};
    start({corruptionDetectionEnum::service_discovery_corrupt});
    let_the_restore_run();
    services_listed();
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("12 a/b", "10 c/d", "10 g/h", "11 e/f"));
}

// So too a capture that waits under its id's key, which the log alone holds: the start that keeps the log, and the
// next that reads it, find it waiting for that service, and it starts once the service is described.
TEST_F(fd_gateway_restore_test, a_capture_that_waits_under_a_key_the_kept_log_alone_held_starts_when_its_service_comes)
{
    start_with_8_undescribed();
    let_the_restore_run();
    ASSERT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
    ASSERT_TRUE(on_the_log_alone("-2 urn:service:8"));
    gateway->reset();
    gateway.reset();

    csw::base::file::set_open_fault(VKOSAL_EMFILE, {"service_ids.dat.log"});
    start({});
    csw::base::file::set_open_fault(0);
    let_the_restore_run();
    register_app("app1");
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
    new_life_with_app1();
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
    describe_8_on_7();
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d"));
}

// And a stored file that waits under its service's key, which the log alone held: the element table keeps the key's id
// beside it, so that the start that keeps the log offers it when its service comes, as a later start that reads the log
// does.
TEST_F(fd_gateway_restore_test, a_file_that_waits_under_a_key_the_kept_log_alone_held_is_offered_when_its_service_comes)
{
    auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    store_file(*storage, "e/six", 6, 1);
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "6 urn:service:6\n"));
    descriptions->known = {7};
    restore({corruptionDetectionEnum::service_discovery_corrupt});
    ASSERT_TRUE(on_the_log_alone("-2 urn:service:6"));
    gateway->reset();
    gateway.reset();
    fdms->store.reset();
    storage.reset();

    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the log kept" : "the log read");
        csw::base::reliable_data_storage::get_instance().end_holds();
        storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = storage;
        csw::base::file::set_open_fault(kept ? std::uint32_t{VKOSAL_EMFILE} : 0U, {"service_ids.dat.log"});
        start({});
        csw::base::file::set_open_fault(0);
        let_the_restore_run();
        EXPECT_THAT(offered(*storage, 7), IsEmpty());
        // Its service comes on the air.
        descriptions->known = {5, 7};
        descriptions->renamed[5] = "urn:service:6";
        services_listed();
        EXPECT_THAT(offered(*storage, 5), std::vector<std::string>{"e/six"});
        descriptions->known = {7};
        gateway->reset();
        gateway.reset();
        fdms->store.reset();
        storage.reset();
    }
}

// For a start that cannot read the stored descriptions, which then number the services by what the other stores keep:
// the kept ids of the captures' handles, and the highest handle that a stored capture or file names.
// A start after a reset writes the stored service ids as a first start does: the failures of the last life neither put
// off its first write nor give it a line that the ids are written again, with none before it that they could not be.
TEST_F(fd_gateway_restore_test, a_start_after_a_reset_begins_the_service_ids_writes_anew)
{
    descriptions->known = {7, 8};
    start();
    register_app("app1");
    // The folders of the stores turned read-only: the ids' record and their whole write fail, to the last life's end.
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    csw::base::file::set_write_fault(VKOSAL_EROFS, {"reliable_data_storage.changes/"});
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        gateway->start_fd_service("app1", 7, "a/b", 1, false, 1, "op");
        ASSERT_EQ(log.count("The stored service ids " + ids_file + " could not be written"), 1U);
        gateway->shutdown();
        gateway->reset();
    }
    csw::base::file::set_rename_fault(0);
    csw::base::file::set_write_fault(0);
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    gateway->init();
    gateway->start({});
    settle();
    register_app("app1");
    gateway->start_fd_service("app1", 8, "c/d", 1, false, 1, "op");
    EXPECT_EQ(log.count("The stored service ids " + ids_file + " are written again"), 0U);
    std::string data;
    ASSERT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(ids_file, data, UINT64_MAX),
              csw::base::retrieve_result::ok);
    EXPECT_NE(data.find("8 urn:service:8"), std::string::npos) << data;
}

TEST_F(fd_gateway_restore_test, the_descriptions_are_told_the_kept_ids_and_the_highest_handle_stored)
{
    for (const bool ids : {true, false}) {
        store_table(ids);
        start({});
        ASSERT_TRUE(descriptions->told);
        using ids_map = std::map<std::uint32_t, std::string>;
        const ids_map kept{{7, "urn:service:7"}, {8, "urn:service:8"}};
        EXPECT_EQ(descriptions->told->first, ids ? kept : ids_map());
        EXPECT_EQ(descriptions->told->second, 8);
        gateway->reset();
        gateway.reset();
        csw::base::reliable_data_storage::get_instance().remove(ids_file);
        descriptions->told.reset();
    }
}

// The restart asked a retained app that was away for the files that its pool still uses: one that registers again,
// before the restore or after it, has its pool ask it again for what is unanswered, and so does an app whose pool was
// kept while the app table that could not be written, or was full, holds no entry of it. A new app, or one that was
// registered already, is asked nothing so.
/// An app that records the requests for temporary files that reach it, as "<service> <count> [<files in use>]".
/// The files that a request of a pool names, as "[t0 t1]".
std::string bracketed(const std::vector<std::string>& uris)
{
    std::string listed;
    for (const auto& uri : uris)
        listed += (listed.empty() ? "" : " ") + uri;
    return '[' + listed + ']';
}

class asked_for_files_app : public recording_fd_app
{
public:
    void handleMbmsTempFileRequest(const std::string&, std::uint32_t service,
                                   const TempFileRequestParams& request) override
    {
        asked.push_back(std::to_string(service) + ' ' + std::to_string(request.count) + ' ' +
                        bracketed(request.usedTempFileUriList));
    }
    std::vector<std::string> asked;
};

// The pool of the retained app1 lent a pair to its capture of service 7 in the life before. After the restart app1 is
// not connected: the restart's request for the files still in use cannot reach it, and its time-out (or that of any
// later request while app1 stays away) gives up nothing of app1's. When app1 connects, later than that, it is asked
// for those files, with a time of its own from then; its answer brings them back, and the capture goes on in them.
// A request that app1 leaves unanswered once connected fails the service, as for any app.
TEST_F(fd_gateway_restore_test, a_retained_app_away_past_the_restarts_time_out_is_asked_when_it_connects)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "app1 answers" : "app1 does not answer");
        const std::function<void(std::int32_t)> closes_none = [](std::int32_t) {};
        setLentDescriptorCloser(closes_none);
        descriptions->known = {7, 8};
        store_table();
        {
            FileDescPoolMgrImpl before(&manager, loop, "app1", std::make_shared<recording_gateway>());
            before.setFdmFdpmCallback(std::make_shared<recording_delivery_manager>());
            before.getFreeFileDescPairReq(pair_asked(1, "a/b", "f"));
            settle();
            before.requestTempFilesResponse({"urn:service:7", {{"t0", 100}, {"t1", 101}}, {}});
            settle();
        }
        const auto factory = std::make_shared<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
        manager.file_desc_pool_factory = factory;
        const std::size_t made_before = fdms->made.size();
        start({});
        factory->init();
        factory->start({});
        gateway->update("mounts");
        settle();
        const std::chrono::seconds time_out(params.getnoContentURITime());
        clock.advance(time_out);
        settle();
        ASSERT_EQ(fdms->made.size(), made_before + 1) << "app1 is restored once the restart's request timed out";
        EXPECT_THAT(fdms->last()->take(), testing::Contains(testing::HasSubstr("auto_capture 7 a/b")));
        clock.advance(time_out / 2);
        settle();

        const auto app = std::make_shared<asked_for_files_app>();
        gateway->fd_register("app1", "dest-app1", app, 60, 1, true, true, "/mnt/app1");
        settle();
        EXPECT_THAT(app->asked, ElementsAre("7 0 [t0 t1]")) << "asked for the files still in use";
        // A new path of a service that app1's pool gave up is refused to app1.
        const auto blocked = [&](const std::string& path) {
            app->take();
            gateway->start_fd_service("app1", 7, path, 1, false, 1, {});
            settle();
            const bool refused = !app->take().empty();
            fd_request_result result;
            gateway->stop_fd_service("app1", 7, path, result);
            settle();
            return refused;
        };
        EXPECT_FALSE(blocked("x/1")) << "nothing of app1's was given up while it was away";
        const auto pool = factory->getFileDescPoolMgr("app1");
        const auto delivery = std::make_shared<recording_delivery_manager>();
        pool->setFdmFdpmCallback(delivery);
        clock.advance(time_out / 2);
        settle();
        if (answers) {
            gateway->tempFileResponse("app1", {"urn:service:7", {}, {{"t0", 30}, {"t1", 31}}});
            settle();
        } else {
            clock.advance(time_out / 2);
            settle();
        }
        EXPECT_EQ(blocked("x/2"), !answers);
        FreeFileDescReqParams again = pair_asked(1, "a/b", "f");
        again.elementInfo._temp_uri = "t0";
        again.elementInfo._final_uri = "t1";
        pool->getFreeFileDescPairReq(again);
        settle();
        if (answers) { // with no free file, the download's request waits for some, and gets the pair it holds
            EXPECT_THAT(app->asked, testing::Contains("7 10 []"));
            gateway->tempFileResponse("app1", {"urn:service:7", {{"u0", 50}, {"u1", 51}}, {}});
            settle();
        }
        EXPECT_THAT(delivery->take(), ElementsAre(answers ? "1 t0/30 t1/31 0" : "1 /0 /0 2"));
        gateway->reset();
        gateway.reset();
        factory->reset();
        manager.file_desc_pool_factory = pools;
        setLentDescriptorCloser({});
    }
}

TEST_F(fd_gateway_restore_test, a_retained_app_back_after_a_restart_is_asked_again_for_its_used_files)
{
    store_table();
    pools->getFileDescPoolMgr("app3"); // read from its own store, as the start reads every stored pool
    start({});
    register_app("app3");
    settle();
    EXPECT_THAT(pools->pools.at("app3")->take(), testing::Contains("askAgainAfterRestart"));
    register_app("app1");
    register_app("app2");
    settle();
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::Contains("askAgainAfterRestart"));
    EXPECT_THAT(pools->pools.at("app2")->take(), testing::Not(testing::Contains("askAgainAfterRestart")));
    gateway->reset();
    gateway.reset();
    pools->pools.clear();

    restore({});
    pools->getFileDescPoolMgr("app3");
    register_app("app1");
    register_app("app3");
    settle();
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::Contains("askAgainAfterRestart"));
    EXPECT_THAT(pools->pools.at("app3")->take(), testing::Contains("askAgainAfterRestart"));
    register_app("app1");
    settle();
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::Not(testing::Contains("askAgainAfterRestart")));
}

// The pool of a retained app lets go by itself, at the restart, of the pairs of two lent copies that the app was told
// of and has not answered for. Before the restore the app has no manager: the element table marks its link to the
// first copy itself. The app back, its manager hears of the second. Either way no return, list or later life tells the
// app of files that the pool's cleanup lets it delete.
TEST_F(fd_gateway_restore_test, a_lent_copy_whose_pair_the_restart_let_go_of_is_told_no_more)
{
    store_table();
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = elements;
    for (const std::uint32_t handle : {3U, 4U}) {
        add_element_params lent = app1_file("a/b", 7, handle);
        lent.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        lent.eid._temp_uri = "undecoded-" + std::to_string(handle);
        lent.eid._final_uri = "final-" + std::to_string(handle);
        lent.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
        lent.download_mode = DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
        elements->table()->add_element(lent);
    }
    const auto link_of = [&](std::uint32_t handle) { return app1_status(elements, handle, FILE_STATUS_IN_USE); };
    start({});
    pools->callback->lentPairLetGo("app1", 7, "a/b", 3, {}, {});
    EXPECT_EQ(link_of(3), FILE_STATUS_PAIR_GONE) << "the stored app would be told of the copy at its return";
    EXPECT_EQ(link_of(4), FILE_STATUS_IN_USE);

    register_app("app1");
    settle();
    fdm_of(0)->take();
    pools->callback->lentPairLetGo("app1", 7, "a/b", 4, {}, {});
    EXPECT_THAT(fdm_of(0)->take(), ElementsAre("lent_pair_let_go 7 a/b 4"));
    // The pool's record names the pair's final file: the manager tells an older record of the element by it from
    // the pair that the copy was captured into again since.
    pools->callback->lentPairLetGo("app1", 7, "a/b", 4, "final-4", {});
    EXPECT_THAT(fdm_of(0)->take(), ElementsAre("lent_pair_let_go 7 a/b 4 final-4"));
}

/// `params` of a copy captured into lent files, "undecoded-<handle>" and `final_uri`, that the app was told of and has
/// not answered for; `lent` is the final file as the link took it.
add_element_params unanswered_lent_copy(add_element_params params, const std::string& final_uri,
                                        const lent_file_identity& lent)
{
    params.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    params.eid._temp_uri = "undecoded-" + std::to_string(params.eid._handle);
    params.eid._final_uri = final_uri;
    params.lent_file = lent;
    params.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
    params.download_mode = DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
    return params;
}

// Apps reuse their temporary files' names: the pair that the pool let go of at the restart had its final file under a
// name that the app has since deleted and made again for the pair that the element's copy was captured into anew.
// The pool's record holds the final file as lent, so the let-go takes the link of that file alone; a record that
// holds none names the file by its path, as before.
TEST_F(fd_gateway_restore_test, a_let_go_of_a_pair_leaves_the_copy_in_a_new_file_of_the_same_name)
{
    store_table();
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = elements;
    const std::string final_uri = storage.path("final-3");
    write_file(final_uri, "old");
    // Held open, the old file keeps its number, which the new one cannot take.
    const csw::base::scoped_file old_file(csw::base::file::open(final_uri, "rb"));
    ASSERT_TRUE(old_file);
    const lent_file_identity old_pair = lent_file_identity::of_path(final_uri);
    std::filesystem::remove(final_uri);
    write_file(final_uri, "new");
    const lent_file_identity new_pair = lent_file_identity::of_path(final_uri);
    ASSERT_FALSE(old_pair == new_pair);
    elements->table()->add_element(unanswered_lent_copy(app1_file("a/b", 7, 3), final_uri, new_pair));
    const auto link = [&] { return elements->table()->elements().at(0).apps.at("app1")._file_status; };
    start({});
    pools->callback->lentPairLetGo("app1", 7, "a/b", 3, final_uri, old_pair);
    EXPECT_EQ(link(), FILE_STATUS_IN_USE) << "the copy in the new file went with the old pair";
    register_app("app1");
    settle();
    fdm_of(0)->take();
    pools->callback->lentPairLetGo("app1", 7, "a/b", 3, final_uri, old_pair);
    EXPECT_THAT(fdm_of(0)->take(), ElementsAre("lent_pair_let_go 7 a/b 3 " + final_uri));
    EXPECT_THAT(fdm_of(0)->pairs_let_go, ElementsAre(old_pair));
}

// A file system may give a deleted file's inode number at once to the next file made, as ext4 does: the app deleted
// the old pair's final file, and the file that it made next, under any name, holds the new copy of the element. The
// generation of the inode, where the file system keeps one, tells the two apart, also once the link that holds the
// new copy has been stored and read back by a later start, before which the middleware stopped again.
TEST_F(fd_gateway_restore_test, a_let_go_of_a_pair_leaves_the_copy_in_a_new_file_under_the_old_number)
{
    for (const bool stored_link : {false, true}) {
        SCOPED_TRACE(stored_link ? "its link read back by a later start" : "its link made in this life");
        copy_stays_beside_a_let_go_under_the_old_number(stored_link);
        gateway->reset();
        gateway.reset();
    }
}

void fd_gateway_restore_test::copy_stays_beside_a_let_go_under_the_old_number(bool stored_link)
{
    auto elements = stored_app_and_elements();
    const auto identity_of = [](const std::string& path) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const lent_file_identity identity = lent_file_identity::of_descriptor(descriptor);
        ::close(descriptor);
        return identity;
    };
    const std::string final_uri = storage.path("final-new");
    write_file(final_uri, "new");
    // As a file system that reuses a deleted file's number gives it: the same device and inode, another generation.
    lent_file_identity new_pair = identity_of(final_uri);
    if (new_pair.generation == 0)
        new_pair.generation = 1;
    lent_file_identity old_pair = new_pair;
    old_pair.generation = new_pair.generation + 1;
    elements->table()->add_element(unanswered_lent_copy(app1_file("a/b", 7, 3), final_uri, new_pair));
    if (stored_link) {
        elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = elements;
    }
    start({});
    pools->callback->lentPairLetGo("app1", 7, "a/b", 3, storage.path("final-old"), old_pair);
    EXPECT_EQ(elements->table()->elements().at(0).apps.at("app1")._file_status, FILE_STATUS_IN_USE)
        << "the copy in the new file went with the old pair";
}

// A pool record stored without its final file's identity names the pair by its path alone, and the app has deleted
// that file: the let-go has no file to judge a link by. The app's copy captured since into another pair, whose final
// file is still there as lent, stays with its link and its wait, whether the app is away or back; a copy whose link
// puts it in the file that is gone went with the pair.
TEST_F(fd_gateway_restore_test, a_let_go_named_by_a_final_file_that_is_gone_leaves_a_copy_in_another_pair)
{
    const auto elements = stored_app_and_elements();
    const std::string kept_uri = storage.path("final-new");
    write_file(kept_uri, "new");
    const std::string gone_uri = storage.path("final-old");
    write_file(gone_uri, "old");
    elements->table()->add_element(
        unanswered_lent_copy(app1_file("a/b", 7, 3), kept_uri, lent_file_identity::of_path(kept_uri)));
    elements->table()->add_element(
        unanswered_lent_copy(app1_file("c/d", 7, 4), gone_uri, lent_file_identity::of_path(gone_uri)));
    std::filesystem::remove(gone_uri);
    const auto status_of = [&](std::uint32_t handle) { return app1_status(elements, handle, FILE_STATUS_DELETE); };
    start({});
    pools->callback->lentPairLetGo("app1", 7, "a/b", 3, gone_uri, {});
    EXPECT_EQ(status_of(3), FILE_STATUS_IN_USE) << "the copy in another pair went with the pair let go of";
    register_app("app1");
    settle();
    fdm_of(0)->take();
    pools->callback->lentPairLetGo("app1", 7, "a/b", 3, gone_uri, {});
    EXPECT_TRUE(fdm_of(0)->take().empty()) << "the wait for the copy's answer went";
    pools->callback->lentPairLetGo("app1", 7, "c/d", 4, gone_uri, {});
    EXPECT_THAT(fdm_of(0)->take(), ElementsAre("lent_pair_let_go 7 c/d 4 " + gone_uri));
    gateway->reset();
    gateway.reset();
    start({});
    pools->callback->lentPairLetGo("app1", 7, "c/d", 4, gone_uri, {});
    EXPECT_EQ(status_of(4), FILE_STATUS_PAIR_GONE) << "the copy in the file that is gone stays the app's";
}

class lost_pairs_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

// The pool of a retained app lost pairs of service 7 at the restart with a damaged pool file, and kept the pair of
// element 4: the element table tells the app no more of the lent copies of the service's other elements that it has
// not answered for. An answered copy, a file of the app's own storage and another service's copy stay. The app back
// before the restore has a manager, which awaits its answers for the copies it told: it hears of each copy that
// went, by the pair that the copy's link held, so that an answer for one gives nothing back by its element while a
// copy that the manager told since in another pair still awaits its own.
TEST_P(lost_pairs_test, the_lent_copies_of_pairs_that_a_damaged_pool_lost_are_told_no_more)
{
    store_table();
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = elements;
    struct link
    {
        std::uint32_t handle;
        std::int32_t service;
        bool lent;
        std::uint32_t mode;
        bool gone;
    };
    const std::vector<link> links{{3, 7, true, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, true},
                                  {4, 7, true, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, false}, // kept
                                  {5, 7, true, DOWNLOAD_MODE_BACKGROUND, true},
                                  {6, 7, true, DOWNLOAD_MODE_FOREGROUND, false}, // answered
                                  {7, 7, false, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, false},
                                  {8, 8, true, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, false}};
    for (const link& made : links) {
        add_element_params params = app1_file("a/" + std::to_string(made.handle), made.service, made.handle);
        if (made.lent) {
            params.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
            params.eid._temp_uri = "undecoded-" + std::to_string(made.handle);
            params.eid._final_uri = storage.path("final-" + std::to_string(made.handle));
            write_file(params.eid._final_uri, "hello");
            params.lent_file = lent_file_identity::of_path(params.eid._final_uri);
            params.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
        }
        params.download_mode = made.mode;
        elements->table()->add_element(params);
    }
    start({});
    const bool back = GetParam();
    if (back)
        register_app("app1");
    pools->callback->lentPairsLost("app1", 7, {4});
    if (back) {
        std::vector<std::string> heard = fdm_of(0)->take();
        heard.erase(std::remove_if(heard.begin(), heard.end(),
                                   [](const std::string& call) { return call.rfind("lent_pair_let_go", 0) != 0; }),
                    heard.end());
        EXPECT_THAT(heard, ElementsAre("lent_pair_let_go 7 a/3 3 " + storage.path("final-3"),
                                       "lent_pair_let_go 7 a/5 5 " + storage.path("final-5")));
        const auto pair_of = [&](const char* name) { return lent_file_identity::of_path(storage.path(name)); };
        EXPECT_THAT(fdm_of(0)->pairs_let_go, ElementsAre(pair_of("final-3"), pair_of("final-5")));
    }
    for (const element_info_entry& element : elements->table()->elements()) {
        const auto made = std::find_if(links.begin(), links.end(),
                                       [&](const link& one) { return one.handle == element.eid._handle; });
        ASSERT_NE(made, links.end());
        EXPECT_EQ(element.apps.at("app1")._file_status != FILE_STATUS_IN_USE, made->gone) << "el_id " << made->handle;
    }
}

INSTANTIATE_TEST_SUITE_P(app1, lost_pairs_test, testing::Values(false, true),
                         [](const auto& param) { return param.param ? "back_before_the_restore" : "away"; });

class pairs_let_go_test : public lost_pairs_test
{};

// The pool of a retained app lets go by itself, at the restart, of many pairs of service 7 together: the element table
// stores the links that they change in one write, not one a pair under the gateway's lock, and the app's manager,
// where the app is back, hears of each pair.
TEST_P(pairs_let_go_test, the_lent_copies_of_pairs_let_go_of_together_are_stored_in_one_write)
{
    store_table();
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = elements;
    constexpr std::uint32_t lent = 64;
    std::vector<lent_copy_link> let_go;
    {
        const met_batch batch(elements->table().get());
        for (std::uint32_t handle = 1; handle <= lent; ++handle) {
            add_element_params params = app1_file("a/" + std::to_string(handle), 7, handle);
            params.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
            params.eid._final_uri = "final-" + std::to_string(handle);
            params.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
            params.download_mode = DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED;
            elements->table()->add_element(params);
            if (handle % 4 != 0)
                let_go.push_back({params.path, handle, params.eid._final_uri, {}});
        }
    }
    start({});
    const bool back = GetParam();
    if (back) {
        register_app("app1");
        settle();
        fdm_of(0)->take();
    }
    const std::size_t writes = elements->table()->writes();
    pools->callback->lentPairsLetGo("app1", 7, let_go);
    EXPECT_EQ(elements->table()->writes(), writes + 1);
    if (back) {
        std::vector<std::string> heard = fdm_of(0)->take();
        heard.erase(std::remove_if(heard.begin(), heard.end(),
                                   [](const std::string& call) { return call.rfind("lent_pair_let_go", 0) != 0; }),
                    heard.end());
        EXPECT_EQ(heard.size(), let_go.size());
    }
    for (const element_info_entry& element : elements->table()->elements())
        EXPECT_EQ(element.apps.at("app1")._file_status,
                  element.eid._handle % 4 != 0 ? FILE_STATUS_PAIR_GONE : FILE_STATUS_IN_USE)
            << "el_id " << element.eid._handle;
}

INSTANTIATE_TEST_SUITE_P(app1, pairs_let_go_test, testing::Values(false, true),
                         [](const auto& param) { return param.param ? "back_before_the_restore" : "away"; });

// A served file restored from the stored map after the service descriptions were lost follows its service to its new
// handle, as its element does: another service that now holds the old handle and captures the same URI elsewhere is
// served beside it, and the restored file keeps its URL until its life ends, when its own file goes.
TEST_F(fd_gateway_restore_test, a_restored_served_file_follows_its_service_to_its_new_handle)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const auto served = served_before(elements);
    const std::string restored_location = served->getURILocationMap().at(restored_url).location;

    // This life: urn:service:7 is on handle 8 now, and handle 7 is urn:service:other, which app1 captures too.
    descriptions->known = {7, 8};
    descriptions->renamed = {{8, "urn:service:7"}, {7, "urn:service:other"}};
    start({corruptionDetectionEnum::service_discovery_corrupt});
    served->init();
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
    EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, 8) << "the restored file keeps its old handle";

    register_app("app1");
    const captured_file_entry file = list_anew(*elements, 7, 2, "o7", "other");
    EXPECT_EQ(served->getURILocationMap().size(), 2u) << "the other service's file took the restored file's URL";

    clock.advance(std::chrono::seconds(120)); // past both lives
    EXPECT_FALSE(std::filesystem::exists(restored_location)) << "the restored file outlived its life";
    EXPECT_FALSE(std::filesystem::exists(file.storage_location));
    EXPECT_TRUE(served->getURILocationMap().empty());
    fdt_http_map().clear();
}

// The map of served files, numbered anew by the life before, which said so beside its entries, cannot be read at a
// start whose descriptions were taken anew, and the stored ids no longer name urn:service:7: read later, its entry of
// urn:service:7, which is not described, waits apart from every service as the element table's files do, and follows
// its service once it is described.
TEST_F(fd_gateway_restore_test, a_served_file_of_a_map_read_late_follows_its_service_once_it_is_described)
{
    {
        const auto before = create_storage(STORAGE_KIND_FILE_DELIVERY);
        const auto served = served_before(before);
        served->renumber_services({{7, 7}}, {{7, "urn:service:7"}});
        before->renumber_services({{7, 7}}, {{7, "urn:service:7"}});
        fdms->store = nullptr;
        file_store = nullptr;
    }
    fdt_http_map().clear();
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "9 urn:service:9\n"));
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    csw::base::file::set_read_fault(0);
    served->set_storage_manager_source([elements] { return elements; });
    file_store = served;
    fdms->store = elements;
    descriptions->known = {7, 8};
    descriptions->renamed = {{7, "urn:service:other"}};
    start({corruptionDetectionEnum::service_discovery_corrupt});
    served->init();
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 0u);
    fd_file_info later;
    later.location = csw::base::file::map_path("FDRoot/s8/g.txt", csw::base::file::MOUNT_INTERNAL);
    write_file(later.location, "g");
    later.path = later.fdt_uri = "g.txt";
    later.serviceId = 8;
    later.file_size = 1;
    later.theAPPInstanceID = "app1";
    ASSERT_TRUE(served->addToFileStore("app1/8/g.txt", later)); // the stored map reads by this write
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
    settle();
    descriptions->known.insert(5);
    descriptions->renamed[5] = "urn:service:7";
    services_listed();
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
    EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, 5) << "the served file waits under no service";
    fdt_http_map().clear();
}

// urn:service:7 went and came back on a new handle in lives that numbered nothing anew, and the element table still
// keeps the ids that an earlier renumbering gave its handles: a start that finds nothing of a renumbering left half
// done moves neither store, so that the served file and its element stay on one handle, whether the stored ids still
// name its old handle or already its new one.
class service_back_on_a_new_handle_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(service_back_on_a_new_handle_test, moves_no_store_apart_from_the_other)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const auto served = served_before(elements);
    elements->renumber_services({{7, 7}}, {{7, "urn:service:7"}});
    if (GetParam()) {
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "12 urn:service:7\n"));
    }
    descriptions->known = {12};
    descriptions->renamed = {{12, "urn:service:7"}};
    start({});
    served->init();
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
    ASSERT_EQ(elements->table()->elements().size(), 1u);
    EXPECT_EQ(elements->table()->elements().front().service_id, served->getURILocationMap().at(restored_url).serviceId)
        << "the element and its served file are on two handles";
    fdt_http_map().clear();
}

INSTANTIATE_TEST_SUITE_P(app1, service_back_on_a_new_handle_test, testing::Bool(), [](const auto& param) {
    return param.param ? std::string("ids_on_the_new_handle") : std::string("ids_on_the_old_handle");
});

// A start whose service descriptions were taken anew moves the served files first, then writes the element table, the
// app table and the stored ids. The stored ids follow only the handles that captures name, and a stop after the served
// files' write leaves them one numbering behind in any case: a next start whose descriptions were taken anew again
// moves the served files from the numbering that their own map says it holds, once, and the elements from the
// numbering that their own table says, whether the stop came after the served files' write alone, after the element
// table's too, after the app table's, or after every store's.
class renumbered_again_test : public fd_gateway_restore_test, public testing::WithParamInterface<int>
{
protected:
    /// The root of the stored files, and a copy of them beside it as they stand now.
    static std::pair<std::string, std::string> copy_aside()
    {
        std::string root;
        csw::base::file::get_base_path(root);
        const std::string aside = root + ".before";
        std::filesystem::copy(root, aside, std::filesystem::copy_options::recursive);
        return {root, aside};
    }

    /// The gateway stops, and every store with it.
    void stop_life(csw::base::shared_ptr<storage_manager>& elements, std::shared_ptr<fd_file_store>& served)
    {
        gateway->reset();
        gateway.reset();
        file_store = nullptr;
        served.reset();
        fdms->store = nullptr;
        elements = nullptr;
    }

    /// A life whose descriptions were taken anew, urn:service:7 on handle `seven` now and urn:service:8 on the next,
    /// stopped after the writes of the stores that the parameter counts, in the order of their writes: the served
    /// files, then the element table, then the app table, then the stored ids. Those that it came before are put back
    /// as the last life left them.
    void stop_amid_a_renumbering(csw::base::shared_ptr<storage_manager>& elements,
                                 std::shared_ptr<fd_file_store>& served, std::int32_t seven = 8)
    {
        namespace fs = std::filesystem;
        const int stores_written = GetParam();
        const std::vector<std::string> written = {fs::path(fd_file_store::getRFSFilePath()).filename().string(),
                                                  "met.dat", "app_table.dat"};
        elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
        served = served_before(elements);
        const auto [root, aside] = copy_aside();
        descriptions->known = {seven, seven + 1};
        descriptions->renamed = {{seven, "urn:service:7"}, {seven + 1, "urn:service:8"}};
        start({corruptionDetectionEnum::service_discovery_corrupt});
        served->init();
        ASSERT_EQ(served->getURILocationMap().at(restored_url).serviceId, seven);
        stop_life(elements, served);
        if (stores_written < 4)
            put_back(root, aside, std::vector<std::string>(written.begin(), written.begin() + stores_written));
        fs::remove_all(aside);
    }

    /// A new life's stores over what the last one left stored, started with `found` damaged.
    void next_life(csw::base::shared_ptr<storage_manager>& elements, std::shared_ptr<fd_file_store>& served,
                   const corruption_set& found)
    {
        fdt_http_map().clear();
        elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = elements;
        served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
        served->set_storage_manager_source([elements] { return elements; });
        file_store = served;
        start(found);
        served->init();
    }

    /// A next life that numbers nothing anew: the served file and its element are both on urn:service:7's handle
    /// `seven`.
    void start_on_one_numbering(csw::base::shared_ptr<storage_manager>& elements,
                                std::shared_ptr<fd_file_store>& served, std::int32_t seven)
    {
        next_life(elements, served, {});
        ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
        EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, seven);
        ASSERT_EQ(elements->table()->elements().size(), 1u);
        EXPECT_EQ(elements->table()->elements().front().service_id, seven)
            << "urn:service:7's element stays on the handle of the numbering before";
    }

    /// A next life, which numbers nothing anew, restores the retained "app1": each of its captures on its service,
    /// "a/b" of urn:service:7 on 8 and "c/d" of urn:service:8 on 9. Stops after.
    void the_next_life_restores_app1_on_its_services(csw::base::shared_ptr<storage_manager>& elements,
                                                     std::shared_ptr<fd_file_store>& served)
    {
        next_life(elements, served, {});
        let_the_restore_run();
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "9 c/d"))
            << "a capture is dropped, or follows another service";
        stop_life(elements, served);
    }

    /// Puts every stored file below `root` back as the copy `aside` holds it, and removes those made since, but the
    /// files whose names begin with one of `kept`. The files that did not change keep their times.
    static void put_back(const std::string& root, const std::string& aside, const std::vector<std::string>& kept)
    {
        namespace fs = std::filesystem;
        const auto is_kept = [&](const fs::path& file) {
            return std::any_of(kept.begin(), kept.end(),
                               [&](const std::string& name) { return file.filename().string().rfind(name, 0) == 0; });
        };
        const auto bytes_of = [](const fs::path& file) {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        std::vector<fs::path> made;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const fs::path last = fs::path(aside) / fs::relative(entry.path(), root);
            if (entry.is_regular_file() && !is_kept(entry.path()) && !fs::exists(last))
                made.push_back(entry.path());
        }
        for (const fs::path& file : made)
            fs::remove(file);
        for (const auto& entry : fs::recursive_directory_iterator(aside)) {
            const fs::path live = fs::path(root) / fs::relative(entry.path(), aside);
            if (entry.is_regular_file() && !is_kept(live) && bytes_of(entry.path()) != bytes_of(live))
                fs::copy_file(entry.path(), live, fs::copy_options::overwrite_existing);
        }
    }
};

TEST_P(renumbered_again_test, the_served_files_move_once_whatever_write_a_stop_came_after)
{
    csw::base::shared_ptr<storage_manager> elements;
    std::shared_ptr<fd_file_store> served;
    stop_amid_a_renumbering(elements, served);

    // The next life's descriptions are taken anew again, and number the services as this life's did.
    next_life(elements, served, {corruptionDetectionEnum::service_discovery_corrupt});
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
    EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, 8)
        << "the served file stays on urn:service:7's handle, not on urn:service:8's";
    ASSERT_EQ(elements->table()->elements().size(), 1u);
    EXPECT_EQ(elements->table()->elements().front().service_id, 8)
        << "urn:service:7's element is offered to urn:service:8's captures";
    fdt_http_map().clear();
}

// The next start finds the descriptions that the stopped one stored sound, and numbers nothing anew: each store still
// comes to their numbering, from the one that it says it holds, or from the stored ids' where it says none.
TEST_P(renumbered_again_test, the_stores_come_to_one_numbering_at_a_next_start_that_does_not_renumber)
{
    csw::base::shared_ptr<storage_manager> elements;
    std::shared_ptr<fd_file_store> served;
    stop_amid_a_renumbering(elements, served);

    start_on_one_numbering(elements, served, 8);
    // And a later start, numbering anew or not, moves nothing again.
    stop_life(elements, served);
    next_life(elements, served, {corruptionDetectionEnum::service_discovery_corrupt});
    EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, 8);
    ASSERT_EQ(elements->table()->elements().size(), 1u);
    EXPECT_EQ(elements->table()->elements().front().service_id, 8) << "the element moved twice";
    fdt_http_map().clear();
}

// The same with the app table stored with its own ids, and unread at the next start until a write reads it: its
// captures that the stop left numbered as before move to the handles that their services hold now, as a start would
// move them, and the life after brings each back on its service.
TEST_P(renumbered_again_test, a_retained_apps_captures_in_a_table_read_late_follow_their_services)
{
    store_table_with_its_ids();
    csw::base::shared_ptr<storage_manager> elements;
    std::shared_ptr<fd_file_store> served;
    stop_amid_a_renumbering(elements, served);
    csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"});
    next_life(elements, served, {});
    csw::base::file::set_open_fault(0);
    ASSERT_TRUE(gateway->stored_apps().holds_unread_table());
    let_the_restore_run(); // its write reads the table
    ASSERT_FALSE(gateway->stored_apps().holds_unread_table());
    services_listed();
    stop_life(elements, served);
    the_next_life_restores_app1_on_its_services(elements, served);
    fdt_http_map().clear();
}

// A start whose service descriptions were taken anew gives urn:service:7, not described yet, a key to wait under, and
// stores its served file and its element under it before the stored ids learn the key: a stop between leaves a key
// that no stored id names.
class key_only_the_stores_hold_test : public renumbered_again_test
{
protected:
    /// That life and its stop.
    void stop_before_the_ids_learn_the_key(csw::base::shared_ptr<storage_manager>& elements,
                                           std::shared_ptr<fd_file_store>& served)
    {
        namespace fs = std::filesystem;
        elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
        served = served_before(elements);
        const auto [root, aside] = copy_aside();
        descriptions->known = {9};
        descriptions->renamed = {{9, "urn:service:8"}};
        start({corruptionDetectionEnum::service_discovery_corrupt});
        served->init();
        ASSERT_LT(served->getURILocationMap().at(restored_url).serviceId, met_interface::no_service);
        stop_life(elements, served);
        put_back(root, aside, {fs::path(fd_file_store::getRFSFilePath()).filename().string(), "met.dat"});
        fs::remove_all(aside);
    }

    /// urn:service:7 on handle 12.
    void describe_the_waiting_service()
    {
        descriptions->known = {9, 12};
        descriptions->renamed = {{9, "urn:service:8"}, {12, "urn:service:7"}};
    }

    /// The next start numbers the services anew again, with urn:service:7 described then or only later.
    void check_numbered_anew_again(bool described_at_start)
    {
        csw::base::shared_ptr<storage_manager> elements;
        std::shared_ptr<fd_file_store> served;
        stop_before_the_ids_learn_the_key(elements, served);
        if (described_at_start)
            describe_the_waiting_service();
        next_life(elements, served, {corruptionDetectionEnum::service_discovery_corrupt});
        const auto [file, element] = services_of(*elements, *served);
        EXPECT_EQ(element, file) << "the element and its served file wait apart";
        describe_the_waiting_service();
        services_listed();
        EXPECT_EQ(services_of(*elements, *served), std::make_pair(12, 12))
            << "urn:service:7's element is offered to none";
        fdt_http_map().clear();
    }

    /// Where urn:service:7's served file and element stand.
    static std::pair<std::int32_t, std::int32_t> services_of(const storage_manager& elements,
                                                             const fd_file_store& served)
    {
        const auto& map = served.getURILocationMap();
        const auto table = elements.table()->elements();
        return {map.count(restored_url) == 0 ? met_interface::no_service : map.at(restored_url).serviceId,
                table.size() == 1 ? table.front().service_id : met_interface::no_service};
    }
};

// The next start, whose descriptions are sound, takes the key back from the stores, and the file follows urn:service:7
// to its handle once it is described.
TEST_F(key_only_the_stores_hold_test, is_followed_once_its_service_is_described)
{
    csw::base::shared_ptr<storage_manager> elements;
    std::shared_ptr<fd_file_store> served;
    stop_before_the_ids_learn_the_key(elements, served);
    describe_the_waiting_service();
    next_life(elements, served, {});
    EXPECT_EQ(services_of(*elements, *served), std::make_pair(12, 12))
        << "the files wait for ever under a key that no id names";
    fdt_http_map().clear();
}

// So it is where the renumbering put the services on handles that the stored ids name none of: no handle then names
// two services, and the stores still differ on where urn:service:7 is.
TEST_P(renumbered_again_test, the_stores_come_to_one_numbering_when_the_new_handles_were_never_stored)
{
    csw::base::shared_ptr<storage_manager> elements;
    std::shared_ptr<fd_file_store> served;
    stop_amid_a_renumbering(elements, served, 10);

    start_on_one_numbering(elements, served, 10);
    fdt_http_map().clear();
}

// The next start numbers the services anew again, urn:service:7 described by then or only later: the element, which
// a renumbering leaves under its key, and the served file keep waiting under the one key, and follow urn:service:7
// together.
TEST_F(key_only_the_stores_hold_test, stays_with_its_files_when_the_services_are_numbered_anew_again)
{
    check_numbered_anew_again(false);
}

TEST_F(key_only_the_stores_hold_test, stays_with_its_files_when_the_services_are_numbered_anew_again_described)
{
    check_numbered_anew_again(true);
}

std::string stop_name(const testing::TestParamInfo<int>& param)
{
    switch (param.param) {
    case 1:
        return "stopped_after_the_served_files";
    case 2:
        return "stopped_after_the_element_table";
    case 3:
        return "stopped_after_the_app_table";
    default:
        return "stopped_after_every_store";
    }
}

// The stopped start wrote the retained app's captures numbered anew, if it came to write them at all: the next start,
// which numbers nothing anew, and the one after, bring each capture back on the service that it was asked on.
TEST_P(renumbered_again_test, a_retained_apps_captures_go_on_on_their_services_at_a_next_start_that_does_not_renumber)
{
    store_table(true);
    csw::base::shared_ptr<storage_manager> elements;
    std::shared_ptr<fd_file_store> served;
    stop_amid_a_renumbering(elements, served);
    for (const char* life : {"the next life", "the one after"}) {
        SCOPED_TRACE(life);
        the_next_life_restores_app1_on_its_services(elements, served);
    }
    fdt_http_map().clear();
}

INSTANTIATE_TEST_SUITE_P(app1, renumbered_again_test, testing::Values(1, 2, 3, 4), stop_name);

// A restored served file whose service holds no handle at the start waits under its id's key, as its element does, and
// follows it to the handle that its service takes later: a new version of it then takes the place of its URL, as of
// any listed file's.
TEST_F(fd_gateway_restore_test, a_restored_served_file_waiting_for_its_service_follows_it_to_its_handle)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const auto served = served_before(elements);

    // This life: urn:service:7 is not described at the start, and comes later on handle 8.
    descriptions->known = {9};
    start({corruptionDetectionEnum::service_discovery_corrupt});
    served->init();
    ASSERT_EQ(served->getURILocationMap().count(restored_url), 1u);
    EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, service_names::first_awaited_key);
    descriptions->known = {8, 9};
    descriptions->renamed = {{8, "urn:service:7"}};
    services_listed({{8}});
    EXPECT_THAT(offered(*elements, 8), ElementsAre("news/a.txt"));
    EXPECT_EQ(served->getURILocationMap().at(restored_url).serviceId, 8) << "the served file stays under the key";

    register_app("app1");
    list_anew(*elements, 8, 2, "v2", "eight!");
    EXPECT_EQ(served->getURILocationMap().count(restored_url), 0u) << "the old version is served beside the new";
    EXPECT_EQ(served->getURILocationMap().size(), 1u);
    fdt_http_map().clear();
}

TEST_F(fd_gateway_restore_test, renumbered_services_each_follow_their_own_id_whatever_noted_a_handle_first)
{
    // The new handles of urn:service:7 and urn:service:8, and whether another app captures on the first before the
    // restore: a new handle that was another service's old one is noted while the stored captures are still numbered
    // as they were.
    struct renumbering
    {
        std::int32_t a;
        std::int32_t b;
        bool early;
    };
    for (const auto& [a, b, early] : {renumbering{8, 7, false}, renumbering{8, 9, false}, renumbering{9, 7, false},
                                      renumbering{8, 7, true}, renumbering{8, 9, true}}) {
        SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b) + (early ? " early" : ""));
        descriptions->known = {a, b};
        descriptions->renamed = {{a, "urn:service:7"}, {b, "urn:service:8"}};
        for (const auto& found :
             std::vector<corruption_set>{{corruptionDetectionEnum::service_discovery_corrupt}, {}}) {
            store_table(true);
            start(found);
            if (early) {
                register_app("other");
                gateway->start_fd_service("other", static_cast<std::uint32_t>(a), "e/f", 1, false, 1, {});
            }
            EXPECT_EQ(pools->callback->storedServiceId(8), "urn:service:8") << "the pools' pairs follow it too";
            pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
            gateway->update("mounts");
            settle();
            EXPECT_THAT(pending(),
                        testing::UnorderedElementsAre(std::to_string(a) + " a/b", std::to_string(b) + " c/d"))
                << "bound by id, after a loss of the descriptions as after their removal";
            EXPECT_EQ(stored_ids(),
                      a < b ? std::to_string(a) + " urn:service:7\n" + std::to_string(b) + " urn:service:8\n"
                            : std::to_string(b) + " urn:service:8\n" + std::to_string(a) + " urn:service:7\n")
                << "the ids of the new numbering alone";
            gateway->reset();
            gateway.reset();
        }
    }
}

TEST_F(fd_gateway_restore_test, after_a_loss_of_the_descriptions_a_capture_with_no_kept_id_is_dropped_with_a_line)
{
    descriptions->known = {7, 8};
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
    restore({corruptionDetectionEnum::service_discovery_corrupt});
    EXPECT_THAT(pending(), IsEmpty()) << "handle 7 may name another service now";
    EXPECT_EQ(log.count("are dropped: the service descriptions were taken anew"), 2U);
}

// The element table keeps each file's service by its handle. The descriptions taken anew after a loss number services
// 7 and 8 the other way round: each stored file follows its service's id to the handle that it holds now, one whose
// service holds none yet waits without a service until it does, and one whose handle kept no id (its capture stopped,
// its file still held) stays its app's under no service. A capture of a service is then offered that service's files
// alone.
TEST_F(fd_gateway_restore_test, after_a_loss_of_the_descriptions_each_stored_file_follows_its_service_id)
{
    check_stored_files_follow_their_ids();
}

// The start drops the loaded apps at once, and with them the stored ids that it read: the files still follow them.
TEST_F(fd_gateway_restore_test, without_a_restore_the_stored_files_still_follow_their_service_ids)
{
    params.setEnableFDAcrossRestarts(false);
    check_stored_files_follow_their_ids();
}

// Of the kept ids that hold no handle, a notice of the service list looks up only those that stored files wait for.
TEST_F(fd_gateway_restore_test, a_notice_of_the_service_list_looks_up_only_the_services_that_files_wait_for)
{
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    const std::string path = "e/six";
    store_file(*storage, path, 6, 1);
    std::string ids = "6 urn:service:6\n7 urn:service:7\n8 urn:service:8\n";
    for (int handle = 20; handle < 60; ++handle)
        ids += std::to_string(handle) + " urn:service:" + std::to_string(handle) + "\n";
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, ids));
    descriptions->known = {7, 8};
    restore({corruptionDetectionEnum::service_discovery_corrupt});

    descriptions->asked.clear();
    services_listed();
    services_listed();
    EXPECT_EQ(descriptions->asked["urn:service:6"], 2U);
    for (int handle = 20; handle < 60; ++handle)
        EXPECT_EQ(descriptions->asked.count("urn:service:" + std::to_string(handle)), 0U) << handle;

    descriptions->known = {5, 7, 8};
    descriptions->renamed[5] = "urn:service:6";
    services_listed();
    std::vector<std::string> offered;
    for (const auto& stored : storage->table()->elements_to_link("", 5, "app2"))
        offered.push_back(stored.paths.front());
    EXPECT_THAT(offered, ElementsAre(path));
}

// A file whose service holds no handle after a loss of the descriptions waits for its id across the starts that come
// before the service is described, whether or not a restore comes, and the key it waited under then goes.
TEST_F(fd_gateway_restore_test, a_stored_file_waits_for_its_service_id_across_later_starts)
{
    for (const bool across_restarts : {true, false}) {
        SCOPED_TRACE(across_restarts ? "with a restore" : "without a restore");
        params.setEnableFDAcrossRestarts(across_restarts);
        descriptions->known = {7};
        descriptions->renamed.clear();
        auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = storage;
        store_file(*storage, "e/six", 6, 1);
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "6 urn:service:6\n"));
        restore({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(offered(*storage, 6), IsEmpty()) << "handle 6 may name another service now";

        for (int start = 0; start < 2; ++start) { // the stored descriptions are whole at these starts
            gateway->reset();
            gateway.reset();
            storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
            fdms->store = storage;
            restore({});
            services_listed();
            EXPECT_THAT(offered(*storage, 6), IsEmpty()) << start;
        }
        descriptions->known = {5, 7};
        descriptions->renamed[5] = "urn:service:6";
        services_listed({{5}});
        EXPECT_THAT(offered(*storage, 5), ElementsAre("e/six"));
        EXPECT_EQ(stored_ids().find('-'), std::string::npos) << stored_ids();
        gateway->reset();
        gateway.reset();
        fdms->store.reset();
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().remove("FDRoot", true));
    }
}

// A file left under a key that no line names (its life could not write the stored ids) stays under it: a key given
// to another id is never one that files already carry.
TEST_F(fd_gateway_restore_test, a_new_key_is_none_that_stored_files_carry)
{
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    store_file(*storage, "e/six", 6, 1);
    store_file(*storage, "g/unknown", service_names::first_awaited_key, 2);
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "6 urn:service:6\n"));
    descriptions->known = {7};
    restore({corruptionDetectionEnum::service_discovery_corrupt});
    descriptions->known = {5, 7};
    descriptions->renamed[5] = "urn:service:6";
    services_listed({{5}});
    EXPECT_THAT(offered(*storage, 5), ElementsAre("e/six"));
    EXPECT_THAT(offered(*storage, service_names::first_awaited_key), ElementsAre("g/unknown"));
}

// A start that cannot read the file table moves its files under a key only in memory: the key stays written, so that
// a later start, which reads the table, still finds the service that they wait for, whose handle they then take.
TEST_F(fd_gateway_restore_test, a_key_stays_written_while_the_file_table_that_carries_it_is_unread)
{
    const std::string key = std::to_string(service_names::first_awaited_key);
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        store_file(*storage, "e/six", service_names::first_awaited_key, 1);
    }
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, key + " urn:service:6\n"));
    csw::base::file::set_read_fault(VKOSAL_EIO);
    fdms->store = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(fdms->store->holds_unread_table());
    descriptions->known = {5, 7};
    descriptions->renamed[5] = "urn:service:6";
    restore({});
    services_listed({{5}});
    EXPECT_THAT(stored_ids(), testing::HasSubstr(key + " urn:service:6\n")) << "the stop comes before the table reads";
    gateway->reset();
    gateway.reset();
    fdms->store.reset();

    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    restore({});
    EXPECT_THAT(offered(*storage, 5), ElementsAre("e/six"));
    EXPECT_EQ(stored_ids().find('-'), std::string::npos) << stored_ids();
}

// So does a start that can read the file table but not its log now: the log's file waits under the key, which stays
// written for the next life, which reads the log.
TEST_F(fd_gateway_restore_test, a_key_stays_written_while_the_log_of_the_file_table_that_carries_it_is_unread)
{
    const std::string key = std::to_string(service_names::first_awaited_key);
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        store_file(*storage, "e/one", 7, 1);
        ASSERT_TRUE(storage->table()->store_whole());
        store_file(*storage, "e/six", service_names::first_awaited_key, 2); // in the log alone
    }
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, key + " urn:service:6\n7 urn:s:7\n"));
    csw::base::file::set_open_fault(VKOSAL_EMFILE, {".log"});
    fdms->store = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_open_fault(0);
    descriptions->known = {5, 7};
    descriptions->renamed[5] = "urn:service:6";
    restore({});
    services_listed({{5, 7}});
    EXPECT_THAT(stored_ids(), testing::HasSubstr(key + " urn:service:6\n"));
    gateway->reset();
    gateway.reset();
    fdms->store.reset();

    csw::base::reliable_data_storage::get_instance().end_holds();
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    restore({});
    EXPECT_THAT(offered(*storage, 5), ElementsAre("e/six"));
}

// So does a start that can read the app table but not its log now: a capture that the log alone holds waits under
// the key, which stays written through the start and the notices of this life; the next life reads the log, and the
// capture starts once its service comes.
TEST_F(fd_gateway_restore_test, a_key_stays_written_while_the_log_of_the_app_table_that_carries_it_is_unread)
{
    const std::int32_t key = service_names::first_awaited_key;
    const std::string written = std::to_string(key) + " urn:service:8\n";
    store_app({{7, {{"a/b", {}}}}});
    std::string log_name;
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        table.set_service_ids([key](std::int32_t handle) {
            return handle == key ? std::optional<std::string>("urn:service:8") : std::nullopt;
        });
        table.load_app_data_from_file();
        table.note_path("app1", key, {"c/d", {}}, app_table::path_change::added_with_service);
        log_name = std::filesystem::path(table.log_path()).filename().string();
    }
    ASSERT_THAT(stored_paths(), testing::UnorderedElementsAre("7 a/b", std::to_string(key) + " c/d"));
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "7 urn:service:7\n" + written));
    descriptions->known = {7};
    csw::base::file::set_open_fault(VKOSAL_EMFILE, {log_name});
    start({});
    csw::base::file::set_open_fault(0);
    let_the_restore_run();
    register_app("app1");
    services_listed({{7}});
    EXPECT_THAT(stored_ids(), testing::HasSubstr(written)) << "the kept log's capture waits under it";
    new_life_with_app1();
    descriptions->known = {7, 8};
    services_listed({{8}});
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));
}

// Once the unread table reads in the same life, its files follow the service, and the next notice forgets the key.
TEST_F(fd_gateway_restore_test, a_key_kept_for_an_unread_file_table_goes_once_the_table_reads)
{
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        store_file(*storage, "e/six", service_names::first_awaited_key, 1);
    }
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
        ids_file, std::to_string(service_names::first_awaited_key) + " urn:service:6\n"));
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_read_fault(0);
    fdms->store = storage;
    descriptions->known = {5, 7};
    descriptions->renamed[5] = "urn:service:6";
    restore({});
    services_listed({{5}});
    store_file(*storage, "g/later", 7, 2); // the first write reads the stored table
    ASSERT_FALSE(storage->holds_unread_table());
    EXPECT_THAT(offered(*storage, 5), ElementsAre("e/six"));
    services_listed({{7}});
    EXPECT_EQ(stored_ids().find('-'), std::string::npos) << stored_ids();
}

// The file table, numbered anew by an earlier life that said so beside its elements, cannot be read at a start whose
// descriptions were taken anew, and the stored ids, which follow the captures alone, no longer name its service: read
// later, its element follows its own id to the handle that the id's service holds now, or, not described, waits apart
// from every service, with a line, until the service is described later in that life or at a later start.
enum class read_late_file_described
{
    at_the_read,
    later,
    after_a_restart
};

class read_late_own_ids_test : public fd_gateway_restore_test,
                               public testing::WithParamInterface<read_late_file_described>
{};

TEST_P(read_late_own_ids_test, follow_the_service_or_wait_apart_from_every_service)
{
    const bool described = GetParam() == read_late_file_described::at_the_read;
    const auto storage = numbered_anew_and_unread();
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(storage->holds_unread_table());
    fdms->store = storage;
    descriptions->known = {7, 8};
    descriptions->renamed = {{7, "urn:service:other"}};
    if (described)
        descriptions->renamed[8] = "urn:service:7";
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    start({corruptionDetectionEnum::service_discovery_corrupt});
    store_file(*storage, "g/later", 9, 2); // the table reads by this write at the latest
    ASSERT_FALSE(storage->holds_unread_table());
    EXPECT_THAT(offered(*storage, 7), IsEmpty()) << "urn:service:7's file is offered to urn:service:other";
    EXPECT_EQ(offered(*storage, 8), described ? std::vector<std::string>{"e/seven"} : std::vector<std::string>{})
        << "urn:service:7's file is sent to no service";
    EXPECT_EQ(log.count("name a service this start did not number and that holds no handle now (urn:service:7)"),
              described ? 0U : 1U);
    if (described)
        return;
    settle();
    auto now = storage;
    if (GetParam() == read_late_file_described::after_a_restart) {
        gateway->reset();
        gateway.reset();
        now = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = now;
        start();
    }
    // Its service is described, on a handle of its own: the file follows it there, and is stored so.
    seven_follows_onto_5(*now);
    gateway->reset();
    gateway.reset();
    std::map<std::string, std::int32_t> stored;
    for (const auto& element : create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements())
        stored[element.paths.front()] = element.service_id;
    EXPECT_EQ(stored["e/seven"], 5);
}

INSTANTIATE_TEST_SUITE_P(app1, read_late_own_ids_test,
                         testing::Values(read_late_file_described::at_the_read, read_late_file_described::later,
                                         read_late_file_described::after_a_restart),
                         [](const testing::TestParamInfo<read_late_file_described>& param) {
                             switch (param.param) {
                             case read_late_file_described::at_the_read:
                                 return std::string("described");
                             case read_late_file_described::later:
                                 return std::string("described_later");
                             case read_late_file_described::after_a_restart:
                                 break;
                             }
                             return std::string("described_after_a_restart");
                         });

// The table of the same files reads late only as the middleware stops, after the gateway's loop has ended, whether the
// process ends after the gateway's shutdown or the gateway is reset for another start in it: the files set apart still
// follow their service once it is described at the next start.
class read_late_at_a_stop_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(read_late_at_a_stop_test, files_set_apart_follow_their_service_later)
{
    const auto storage = numbered_anew_and_unread();
    fdms->store = storage;
    descriptions->known = {7, 8};
    descriptions->renamed = {{7, "urn:service:other"}};
    start({corruptionDetectionEnum::service_discovery_corrupt});
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(storage->holds_unread_table());
    store_file(*storage, "g/later", 9, 2); // the table reads by this write, and the loop never runs again
    ASSERT_FALSE(storage->holds_unread_table());
    if (GetParam())
        gateway->shutdown();
    else
        gateway->reset();
    gateway.reset();
    const auto now = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = now;
    start();
    seven_follows_onto_5(*now);
}

INSTANTIATE_TEST_SUITE_P(app1, read_late_at_a_stop_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("shut_down") : std::string("reset");
                         });

// The table of the same files reads late, and the gateway's bind of the ids that it set apart never reaches the disk:
// the middleware is killed before the bind is stored, or every write fails from the gateway's shutdown, where the bind
// comes after the table's last try, to the end of the life. The table that the late read wrote says which service
// its files wait for: the next start sets them apart again, or its own late read where it cannot read the table at
// first, and they follow their service once it is described.
enum class bind_lost
{
    killed_before_it_is_stored,
    writes_fail_from_the_shutdown,
    killed_and_read_late_again,
};

std::string bind_lost_name(bind_lost lost)
{
    static const char* const names[] = {"killed_before_it_is_stored", "writes_fail_from_the_shutdown",
                                        "killed_and_read_late_again"};
    return names[static_cast<std::size_t>(lost)];
}

class read_late_bind_lost_test : public fd_gateway_restore_test, public testing::WithParamInterface<bind_lost>
{};

TEST_P(read_late_bind_lost_test, files_set_apart_follow_their_service_at_the_next_start)
{
    const bool killed = GetParam() != bind_lost::writes_fail_from_the_shutdown;
    auto table = seven_set_apart_by_a_late_read();
    const std::filesystem::path internal = storage.internal_root();
    const std::filesystem::path as_killed = storage.path("killed");
    if (killed) {
        std::filesystem::copy(internal, as_killed, std::filesystem::copy_options::recursive);
        settle(); // the bind, stored on the live files alone
    } else {
        csw::base::file::set_write_fault(VKOSAL_EIO);
    }
    gateway->shutdown();
    gateway->reset();
    gateway.reset();
    fdms->store = nullptr;
    const std::weak_ptr<storage_manager> ended = table;
    table.reset(); // its end tries what it still owes, in vain while the writes fail
    ASSERT_TRUE(ended.expired());
    csw::base::file::set_write_fault(0);
    if (killed) {
        std::filesystem::remove_all(internal);
        std::filesystem::rename(as_killed, internal);
    }
    const bool late = GetParam() == bind_lost::killed_and_read_late_again;
    if (late)
        csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto now = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_read_fault(0);
    fdms->store = now;
    start();
    if (late) {
        ASSERT_TRUE(now->holds_unread_table());
        store_file(*now, "h/next", 8, 3);
        ASSERT_FALSE(now->holds_unread_table());
        settle();
    }
    seven_follows_onto_5(*now);
}

INSTANTIATE_TEST_SUITE_P(app1, read_late_bind_lost_test,
                         testing::Values(bind_lost::killed_before_it_is_stored,
                                         bind_lost::writes_fail_from_the_shutdown,
                                         bind_lost::killed_and_read_late_again),
                         [](const testing::TestParamInfo<bind_lost>& param) { return bind_lost_name(param.param); });

// The same kill, and the next start takes the descriptions anew: urn:service:7 is described on handle 9, which the
// stored files of urn:service:9 still carry, and urn:service:9 on 5. The gateway's loop runs between its init and its
// start: the files set apart are bound only once the start has moved the stored ones to this life's handles.
TEST_F(fd_gateway_restore_test, files_set_apart_before_a_kill_are_bound_after_the_next_start_numbers_the_stores)
{
    {
        auto table = seven_set_apart_by_a_late_read();
        const std::filesystem::path internal = storage.internal_root();
        const std::filesystem::path as_killed = storage.path("killed");
        std::filesystem::copy(internal, as_killed, std::filesystem::copy_options::recursive);
        gateway->reset();
        gateway.reset();
        fdms->store = nullptr;
        table.reset();
        std::filesystem::remove_all(internal);
        std::filesystem::rename(as_killed, internal);
    }
    const auto now = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = now;
    descriptions->known = {5, 9};
    descriptions->renamed = {{5, "urn:service:9"}, {9, "urn:service:7"}};
    gateway = std::make_shared<fd_gateway>(&manager, loop, &reports);
    gateway->init();
    settle();
    gateway->start({corruptionDetectionEnum::service_discovery_corrupt});
    settle();
    EXPECT_THAT(offered(*now, 9), ElementsAre("e/seven"));
    EXPECT_THAT(offered(*now, 5), ElementsAre("g/later"));
}

// A file stored before the one set apart goes, and the table is written, before the gateway takes the ids that the
// late read set apart: the file set apart still follows its service once it is described.
TEST_F(fd_gateway_restore_test, a_file_set_apart_by_a_late_read_follows_its_service_after_an_earlier_file_goes)
{
    const auto storage = numbered_anew_and_unread(true);
    fdms->store = storage;
    descriptions->known = {7, 8, 9};
    descriptions->renamed = {{7, "urn:service:other"}};
    start({corruptionDetectionEnum::service_discovery_corrupt});
    csw::base::file::set_read_fault(0);
    store_file(*storage, "g/later", 9, 2); // the table reads by this write
    ASSERT_FALSE(storage->holds_unread_table());
    ASSERT_THAT(offered(*storage, 9), testing::UnorderedElementsAre("a/nine", "g/later"));
    ASSERT_TRUE(storage->deleteTheGivenFile("a/nine", "app1", true));
    ASSERT_TRUE(storage->table()->store_whole()); // as a full log of changes has it written
    settle();
    seven_follows_onto_5(*storage);
}

// A start after a loss of the descriptions, with the file table unread, gives each kept id that holds no handle a
// key: the stored ids are written once for all of them, not once a key.
TEST_F(fd_gateway_restore_test, the_keys_that_a_start_gives_are_written_once)
{
    constexpr int kept = 200;
    std::string ids;
    for (int handle = 20; handle < 20 + kept; ++handle)
        ids += std::to_string(handle) + " urn:service:" + std::to_string(handle) + "\n";
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, ids));
    store_table();
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        store_file(*storage, "e/one", 7, 1);
    }
    csw::base::file::set_read_fault(VKOSAL_EIO);
    fdms->store = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(fdms->store->holds_unread_table());
    descriptions->known = {7};
    gateway = std::make_shared<fd_gateway>(&manager, loop, &reports);
    gateway->init();
    {
        // Each write of the stored ids fails, with a line of its own, and the file table still cannot be read.
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        csw::base::file::set_write_fault(VKOSAL_EIO);
        gateway->start({corruptionDetectionEnum::service_discovery_corrupt});
        csw::base::file::set_write_fault(0);
        csw::base::file::set_read_fault(0);
        EXPECT_EQ(log.count("The stored service ids " + ids_file +
                            " could not be written (error 5): their changes, and every change after them until a "
                            "write succeeds, are held in memory alone and lost at a restart"),
                  1U);
    }
}

// Ids whose folder turned read-only fail their whole writes at the rename, while their log of changes, in a folder of
// its own, still follows the ids on file: the changes go on to it once it has outgrown the file, and a restart loses
// none of them.
TEST_F(fd_gateway_restore_test, while_the_ids_cannot_be_written_whole_their_changes_go_on_to_the_log)
{
    std::map<std::uint32_t, std::string> noted;
    {
        service_names names;
        names.set_root("FDRoot");
        names.load();
        const auto note = [&](std::uint32_t handle) {
            noted[handle] = "urn:service:" + std::to_string(handle) + std::string(900, 'x');
            names.note(handle, noted[handle], true);
        };
        note(1);
        ASSERT_EQ(names.whole_writes(), 1U);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        std::uint32_t handle = 2;
        while (names.whole_writes() == 1U && handle < 100)
            note(handle++);
        ASSERT_EQ(names.whole_writes(), 2U) << "a whole write is due once the log has outgrown the file";
        note(handle++);
        names.unnamed(1);
        note(handle);
        noted.erase(1);
        EXPECT_TRUE(names.await("urn:service:awaited", {}).has_value());
        csw::base::file::set_rename_fault(0);
    }
    service_names names;
    names.set_root("FDRoot");
    names.load();
    EXPECT_EQ(names.stored_ids(), noted);
    EXPECT_THAT(names.awaited(),
                testing::ElementsAre(testing::Pair(service_names::first_awaited_key, "urn:service:awaited")));
}

// The ids noted while they cannot be written reach the file once it can, also when no change comes after: the gateway
// tries the write again on its loop, less often after each failure, until one succeeds, and a kill then loses none of
// them; no change tries meanwhile. After the shut-down, nothing waits on the loop.
TEST_F(fd_gateway_restore_test,
       the_ids_noted_while_they_cannot_be_written_are_stored_by_the_loop_without_another_change)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    descriptions->known = {7, 8, 9, 10, 11};
    restore({}); // "app1" captures on 7 and 8, whose ids are stored
    register_app("app1");
    const auto& names = gateway->stored_service_ids();
    // The disk turned read-only: the log of changes, and then every whole write, fails.
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    gateway->start_fd_service("app1", 9, "a/b", 1, false, 1, "op");
    const std::size_t writes = names.whole_writes();
    gateway->start_fd_service("app1", 10, "c/d", 1, false, 1, "op");
    EXPECT_EQ(names.whole_writes(), writes) << "no change writes the ids whole";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(names.whole_writes(), writes) << "the write is tried again while it fails";
    csw::base::file::set_write_fault(0);
    ASSERT_EQ(stored_ids(), "7 urn:service:7\n8 urn:service:8\n") << "the ids are held in memory alone";
    clock.advance(2 * csw::base::whole_write_pacing::retry_period); // twice as long after a second failure
    EXPECT_EQ(stored_ids(), "7 urn:service:7\n8 urn:service:8\n9 urn:service:9\n10 urn:service:10\n")
        << "stored without a change";
    const std::size_t stored = names.whole_writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(names.whole_writes(), stored) << "no write is tried while the writes succeed";
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    gateway->start_fd_service("app1", 11, "e/f", 1, false, 1, "op");
    gateway->shutdown();
    csw::base::file::set_write_fault(0);
    const std::size_t ended = names.whole_writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(names.whole_writes(), ended) << "the shut-down stops the tries";
}

/// Stores the ids "urn:service:1" and "urn:service:2" of the handles 1 and 2 under "FDRoot", the first by a whole write
/// and the second by the log of changes after it.
void store_two_ids_the_second_logged()
{
    service_names names;
    names.set_root("FDRoot");
    names.load();
    names.note(1, "urn:service:1", true);
    names.note(2, "urn:service:2", true);
    EXPECT_EQ(names.whole_writes(), 1U);
}

// A start that read the ids with a log of changes goes on with that log while it cannot write them whole: a change
// made then, before any whole write has worked, is kept by a restart.
TEST_F(fd_gateway_restore_test, a_start_that_read_a_log_keeps_appending_to_it_while_the_ids_cannot_be_written_whole)
{
    const auto id_of = [](std::uint32_t handle) { return "urn:service:" + std::to_string(handle); };
    store_two_ids_the_second_logged();
    {
        service_names names;
        names.set_root("FDRoot");
        names.load();
        ASSERT_EQ(names.stored_ids(), (std::map<std::uint32_t, std::string>{{1, id_of(1)}, {2, id_of(2)}}));
        const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        names.note(3, id_of(3), true);
    }
    csw::base::file::set_rename_fault(0);
    service_names names;
    names.set_root("FDRoot");
    names.load();
    EXPECT_EQ(names.stored_ids(), (std::map<std::uint32_t, std::string>{{1, id_of(1)}, {2, id_of(2)}, {3, id_of(3)}}));
}

// A start goes on with the log of the ids that it read, and the next change writes them whole: the last life's records
// are made durable first, so that a power loss before that change takes back no id that the start restored; so are
// those kept before a torn tail. Where the log cannot be synced, the next change writes the ids whole, as it does
// after a log that cannot go on.
TEST_F(fd_gateway_restore_test, a_power_loss_after_a_start_keeps_the_ids_of_the_log_that_it_replayed)
{
    namespace file = csw::base::file;
    const std::string name = "FDRoot/app_data/service_ids.dat";
    const std::string table = csw::base::reliable_data_storage::path_of(name);
    const std::string log = change_log::folder() + name + ".log";
    const auto id_of = [](std::uint32_t handle) { return "urn:service:" + std::to_string(handle); };
    const std::map<std::uint32_t, std::string> both{{1, id_of(1)}, {2, id_of(2)}};
    const struct
    {
        const char* what;
        bool failing;
        bool torn;
    } cases[] = {
        {"the log syncs", false, false}, {"the log's sync fails", true, false}, {"its tail is torn", false, true}};
    for (const auto& [what, failing, torn] : cases) {
        SCOPED_TRACE(what);
        csw::base::reliable_data_storage::get_instance().remove(name);
        std::filesystem::remove(log);
        power_loss loss;
        store_two_ids_the_second_logged();
        if (torn) // the first bytes of a third record, as a crash in its append leaves them
            std::ofstream(log, std::ios::app) << "torn";
        {
            const capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
            file::set_sync_fault(failing ? std::uint32_t{VKOSAL_EIO} : 0U, {"service_ids.dat.log"});
            service_names names;
            names.set_root("FDRoot");
            names.load();
            file::set_sync_fault(0);
            EXPECT_EQ(names.stored_ids(), both);
            EXPECT_EQ(names.whole_writes(), 0U);
            EXPECT_EQ(errors.count("The log of changes " + log + " could not be synced to the device (error 5)"),
                      failing ? 1U : 0U);
            EXPECT_EQ(errors.count("The log of changes " + log + " is damaged"), torn ? 1U : 0U);
            if (failing) {
                ASSERT_TRUE(loss.cut({table, log}));
                names.note(3, id_of(3), true);
                EXPECT_EQ(names.whole_writes(), 1U) << "the next change writes the ids whole";
                continue;
            }
        }
        ASSERT_TRUE(loss.cut({table, log}));
        service_names names;
        names.set_root("FDRoot");
        names.load();
        EXPECT_EQ(names.stored_ids(), both);
    }
}

// A notice that names the services it changed looks up those alone, however many ids stored files wait for.
TEST_F(fd_gateway_restore_test, a_notice_naming_its_services_looks_up_those_alone)
{
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    std::string ids;
    for (std::uint32_t handle = 20; handle < 60; ++handle) {
        store_file(*storage, "f/" + std::to_string(handle), static_cast<std::int32_t>(handle), handle);
        ids += std::to_string(handle) + " urn:service:" + std::to_string(handle) + "\n";
    }
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, ids));
    descriptions->known = {7};
    restore({corruptionDetectionEnum::service_discovery_corrupt});

    descriptions->asked.clear();
    descriptions->known = {5, 7};
    descriptions->renamed[5] = "urn:service:33";
    services_listed({{5}});
    EXPECT_THAT(offered(*storage, 5), ElementsAre("f/33"));
    std::size_t others = 0;
    for (const auto& [id, count] : descriptions->asked)
        others += id == "urn:service:33" ? 0 : count;
    EXPECT_EQ(others, 0U);
}

TEST_F(fd_gateway_restore_test, a_capture_once_keeps_its_service_id_for_a_later_renumbering)
{
    descriptions->known = {7};
    start({});
    register_app("once");
    gateway->start_fd_service_capture_once("once", 7, "x/y", 1);
    settle();
    EXPECT_EQ(stored_ids(), "7 urn:service:7\n");
}

TEST_F(fd_gateway_restore_test, a_stored_app_made_to_leave_before_the_restore_is_not_brought_back)
{
    store_table();
    start({});
    register_app("app1");
    gateway->fd_deregister("app1", 60);  // retained again, with its stored captures still to come
    gateway->handle_rttl_expiry("app1"); // its retention ends, as when a new app makes room
    ASSERT_FALSE(gateway->stored_apps().lookup("app1"));
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    EXPECT_FALSE(gateway->stored_apps().lookup("app1")) << "the restore does not bring it back";
    gateway->reset();
    app_table reloaded(true);
    reloaded.set_app_root("FDRoot");
    reloaded.load_app_data_from_file();
    EXPECT_EQ(reloaded._temp_app_id_map.count("app1"), 0U) << "nor does the next start";
}

TEST_F(fd_gateway_restore_test, the_stored_service_ids_go_with_the_last_capture_that_names_them)
{
    descriptions->known = {7, 8};
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, "7 urn:service:7\n9 urn:service:9\n"));
    start({}); // the app table is gone
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    EXPECT_EQ(stored_ids(), "") << "no capture is left to name them";
    gateway->reset();
    gateway.reset();

    restore({});
    EXPECT_EQ(stored_ids(), "7 urn:service:7\n8 urn:service:8\n");
    register_app("app1");
    gateway->fd_deregister("app1", 0);
    fd_request_result result;
    gateway->stop_fd_service("app1", 8, "c/d", result);
    EXPECT_EQ(stored_ids(), "7 urn:service:7\n8 urn:service:8\n") << "kept while the app is";
    gateway->cleanup_app("app1");
    EXPECT_EQ(stored_ids(), "");
}

TEST_F(fd_gateway_restore_test, a_capture_stopped_while_it_waits_for_its_service_never_starts)
{
    restore({});
    register_app("app1");
    fd_request_result result;
    gateway->stop_fd_service("app1", 8, "c/d", result);
    fdm_of(0)->take();
    descriptions->known = {7, 8};
    services_listed();
    EXPECT_THAT(fdm_of(0)->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 8"))));
    EXPECT_THAT(pending(), testing::ElementsAre("7 a/b"));
}

TEST_F(fd_gateway_restore_test, the_pool_of_an_app_that_no_table_knows_is_answered_at_once_before_the_restore)
{
    store_table();
    start({});
    const auto known = pools->getFileDescPoolMgr("app1");
    const auto absent = pools->getFileDescPoolMgr("gone");
    const auto kept = [](const std::string& id) { return TempFileRequestParams{id, {}, 0, {"used-1"}}; };
    pools->callback->tempFileRequest("gone", 9, kept("urn:service:9"));
    pools->callback->tempFileRequest("app1", 7, kept("urn:service:7"));
    pools->callback->tempFileRequest("gone", 9, {"urn:service:9", {}, 4, {}}); // new files: its time-out ends it
    EXPECT_THAT(pools->pools.at("gone")->take(), ElementsAre("requestTempFilesResponse urn:service:9"));
    EXPECT_THAT(pools->pools.at("app1")->take(), IsEmpty()) << "the stored app's platform answers for it";
    EXPECT_THAT(socket_server->take(), testing::Contains(testing::StartsWith("temp_file_request app1")));

    pools->callback->restartActionComplete("gone");
    gateway->update("mounts");
    settle();
    pools->callback->tempFileRequest("gone", 9, kept("urn:service:9"));
    EXPECT_THAT(pools->pools.at("gone")->take(), IsEmpty()) << "after the restore, nothing waits for it";
}

// The pool of a stored app keeps the files that it lent under its stored root: an app back before the restore that
// sets that root again keeps them, and only another root forgets them.
TEST_F(fd_gateway_restore_test, an_app_back_before_the_restore_that_sets_its_stored_root_keeps_its_pool)
{
    stored_root = "/t/app1";
    store_table();
    start({});
    register_app("app1");
    const auto pool = pools->getFileDescPoolMgr("app1");
    pools->pools.at("app1")->take();
    std::string result;
    gateway->set_temp_root("app1", "/t/app1", result);
    EXPECT_EQ(result, "SUCCESS");
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::Not(testing::Contains("temp_root_change")));
    gateway->set_temp_root("app1", "/t/other", result);
    EXPECT_EQ(result, "SUCCESS");
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::Contains("temp_root_change"));

    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    const auto entry = gateway->stored_apps().lookup("app1");
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)->temp_root, "/t/other") << "the restore keeps the root that the app set";
}

// A start that can read none of its stores takes the app table back at its first write, before it gives out handle 7:
// the notice that gives handle 7 to another service moves the taken-back capture on it to the handle that its own
// service, urn:service:7, is described under by then, or drops it where that is none; the capture on handle 8, whose
// service is the one stored beside it, stays.
class taken_back_handle_given_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(taken_back_handle_given_test, moves_its_capture_to_its_services_handle_or_drops_it)
{
    const bool described = GetParam();
    store_table_with_its_ids();
    descriptions->known = {8};
    csw::base::file::set_read_fault(VKOSAL_EIO);
    start({});
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(gateway->stored_apps().holds_unread_table());
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts"); // its write reads the table
    settle();
    ASSERT_FALSE(gateway->stored_apps().holds_unread_table());
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
    descriptions->known = {7, 8};
    descriptions->renamed[7] = "urn:other";
    if (described) {
        descriptions->known.insert(9);
        descriptions->renamed[9] = "urn:service:7";
    }
    services_listed({{7}});
    EXPECT_EQ(log.count("captures of its apps are dropped, as this life gave their service handles to other services"),
              described ? 0U : 1U);
    gateway->reset();
    gateway.reset();
    const std::vector<std::int32_t> kept = described ? std::vector<std::int32_t>{8, 9} : std::vector<std::int32_t>{8};
    EXPECT_THAT(stored_capture_handles("app1"), testing::UnorderedElementsAreArray(kept));
}

INSTANTIATE_TEST_SUITE_P(app1, taken_back_handle_given_test, testing::Bool(), [](const auto& case_of) {
    return case_of.param ? std::string("described_elsewhere") : std::string("not_described");
});

// A stored app back before the restore that stops one of its stored captures has it stopped, as it asked: the stop
// is carried out, and the restore starts only the capture that it kept.
TEST_F(fd_gateway_restore_test, a_stored_capture_stopped_by_its_app_back_before_the_restore_stays_stopped)
{
    descriptions->known = {7, 8};
    store_table();
    start({});
    register_app("app1");
    fd_request_result result;
    gateway->stop_fd_service("app1", 8, "c/d", result);
    EXPECT_EQ(result.status, "REQUEST_VALID") << "the app holds that capture, stored from its last life";
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::IsSupersetOf({"deregister 8", "cancelCapture 8 c/d"}))
        << "its pool gives up what it kept of the capture";
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    EXPECT_THAT(pending(), testing::ElementsAre("7 a/b")) << "the restore does not bring the stopped capture back";
    EXPECT_THAT(fdm_of(0)->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 8"))));
}

// Until the restore, the stored table keeps the captures of an app that came back, and a stop takes out the path
// stopped alone: a restart before the restore brings back what the app kept.
TEST_F(fd_gateway_restore_test, a_stored_app_back_before_the_restore_keeps_its_stored_captures_in_the_table)
{
    descriptions->known = {7, 8};
    store_table();
    start({});
    register_app("app1");
    EXPECT_THAT(stored_paths(), ElementsAre("7 a/b", "8 c/d"));
    fd_request_result result;
    gateway->stop_fd_service("app1", 8, "c/d", result);
    EXPECT_THAT(stored_paths(), ElementsAre("7 a/b"));
    gateway->stop_fd_service("app1", 8, "c/d", result);
    EXPECT_EQ(result.status, "REQUEST_INVALID") << "stopped already";
}

// Before the restore, a stop of one stored path writes that path's removal, not the app's record, whether the path was
// one of many, the last of its service or started again by the app.
TEST_F(fd_gateway_restore_test, a_stop_of_a_stored_path_before_the_restore_writes_that_path_alone)
{
    descriptions->known = {7, 8};
    store_table(false, false, 200);
    start({});
    register_app("app1");
    ASSERT_EQ(stored_paths().size(), 202U);
    gateway->start_fd_service("app1", 7, "p/100", 1, false, 1, {});
    const auto record = stored_record_bytes();
    const auto before = gateway->stored_apps().bytes_written();
    const auto stop = [&](std::uint32_t service, const std::string& path) {
        fd_request_result result;
        gateway->stop_fd_service("app1", service, path, result);
        EXPECT_EQ(result.status, "REQUEST_VALID") << service << " " << path;
    };
    for (std::size_t p = 0; p < 100; ++p)
        stop(7, "p/" + std::to_string(p));
    stop(8, "c/d");   // the last path of its service
    stop(7, "p/100"); // a path that the app started again
    // Each stop writing the app's record would write more than a hundred of them; the changes and the table written
    // whole again, when their log outgrows it, write a few.
    EXPECT_LT(gateway->stored_apps().bytes_written() - before, 4 * record);
    auto left = stored_paths();
    EXPECT_EQ(left.size(), 100U);
    EXPECT_THAT(left, testing::AllOf(testing::Contains("7 a/b"), testing::Contains("7 p/101"),
                                     testing::Not(testing::Contains("7 p/100")),
                                     testing::Not(testing::Contains(testing::StartsWith("8 ")))));
    restart_and_restore();
    std::sort(left.begin(), left.end());
    auto restored = pending();
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, left) << "a restart brings back what the app kept";
}

TEST_F(fd_gateway_restore_test, a_progress_switch_of_a_stored_path_before_the_restore_writes_that_path_alone)
{
    descriptions->known = {7, 8};
    store_table(false, false, 200);
    start({});
    register_app("app1");
    gateway->start_fd_service("app1", 7, "p/100", 1, false, 1, {});
    const auto reporting = [] {
        const auto paths = stored_paths(true);
        return std::set<std::string>(paths.begin(), paths.end());
    };
    ASSERT_TRUE(reporting().empty());
    const auto record = stored_record_bytes();
    const auto before = gateway->stored_apps().bytes_written();
    std::set<std::string> expected{"8 c/d", "7 p/100"};
    for (std::size_t p = 0; p < 100; ++p) {
        gateway->download_progress_request("app1", 7, "p/" + std::to_string(p), {}, "true");
        expected.insert("7 p/" + std::to_string(p));
    }
    gateway->download_progress_request("app1", 7, "p/0", {}, "false"); // switched back
    expected.erase("7 p/0");
    gateway->download_progress_request("app1", 8, "c/d", {}, "true");
    gateway->download_progress_request("app1", 7, "p/100", {}, "true"); // the app's own request of it
    // Each switch writing the app's record would write more than a hundred of them; the changes, each a path with its
    // settings, and the table written whole again when their log outgrows it, write a few.
    EXPECT_LT(gateway->stored_apps().bytes_written() - before, 8 * record);
    EXPECT_EQ(reporting(), expected);
    EXPECT_EQ(stored_paths().size(), 202U) << "no capture is lost or doubled";
    restart_and_restore();
    EXPECT_EQ(reporting(), expected)
        << "a restart before the restore keeps each switch, and the restore starts them so";
    EXPECT_EQ(stored_paths().size(), 202U);
}

// Before the restore, each request of an app that came back finds its stored captures as it will after the restore.
TEST_F(fd_gateway_restore_test, the_requests_of_a_stored_app_back_before_the_restore_act_on_its_stored_captures)
{
    const struct
    {
        const char* name;
        bool start_again;  // the app asks for "c/d" on 8 again before the restore
        bool stop;         // then stops it
        const char* after; // what is pending after the restore
    } cases[] = {{"kept", false, false, "7 a/b,8 c/d"},
                 {"started again", true, false, "7 a/b,8 c/d"},
                 {"started again and stopped", true, true, "7 a/b"}};
    const auto joined = [](std::vector<std::string> lines) { // in any order
        std::sort(lines.begin(), lines.end());
        std::string all;
        for (const auto& line : lines)
            all += (all.empty() ? "" : ",") + line;
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        descriptions->known = {7, 8};
        fdms->made.clear();
        store_table();
        start({});
        register_app("app1");
        EXPECT_EQ(joined(pending()), "7 a/b,8 c/d") << "pending before the restore as after it";
        DwnldStatusRspParams status;
        gateway->get_file_download_status("app1", 8, "c/d", "file", status);
        EXPECT_EQ(status.status, "REQUEST_VALID");
        gateway->get_file_download_status("app1", 8, "x/y", "file", status);
        EXPECT_EQ(status.status, "REQUEST_INVALID");
        if (c.start_again)
            gateway->start_fd_service("app1", 8, "c/d", 1, false, 1, {});
        EXPECT_EQ(joined(pending()), "7 a/b,8 c/d") << "listed once";
        if (c.stop) {
            fd_request_result result;
            gateway->stop_fd_service("app1", 8, "c/d", result);
            EXPECT_EQ(result.status, "REQUEST_VALID");
        }
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
        EXPECT_EQ(joined(pending()), c.after);
        const auto asked = fdm_of(0)->take();
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                                [](const std::string& line) { return line.rfind("auto_capture 8 c/d", 0) == 0; }),
                  1)
            << "captured once: " << testing::PrintToString(asked);
        gateway->reset();
        gateway.reset();
    }
}

// After the descriptions were taken anew, a stored capture's old handle may be another service's now: the stop of the
// stored capture before the restore must not end the app's live capture of the same path there.
TEST_F(fd_gateway_restore_test,
       a_stop_of_a_renumbered_stored_capture_before_the_restore_leaves_the_live_one_on_its_old_handle)
{
    descriptions->known = {7, 8};
    descriptions->renamed = {{7, "urn:service:8"}, {8, "urn:service:7"}};
    store_table(true);
    start({corruptionDetectionEnum::service_discovery_corrupt});
    register_app("app1");
    // "c/d" was stored on 8, urn:service:8, which is 7 now; the app asks for "c/d" on 8, urn:service:7 now.
    gateway->start_fd_service("app1", 8, "c/d", 1, false, 1, {});
    pools->pools.at("app1")->take();
    fd_request_result result;
    gateway->stop_fd_service("app1", 7, "c/d", result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    const auto told = pools->pools.at("app1")->take();
    EXPECT_THAT(told, testing::Not(testing::Contains("cancelCapture 8 c/d"))) << "the live capture on 8 is cancelled";
}

// The stored capture of "c/d" on 8 is stopped before the restore, its service holding another handle, while the app
// captures "x/y" on 8 in this life. Where its service was withdrawn and described again under 9, handle 8 is the
// service's own of before, and its element table links there go as its pairs go, also where the app has asked for
// "c/d" again on the handle of now, whose own stop then ends it there; where the start numbered the services anew, the
// stored links moved with their service, and those on 8 are of the service that 8 names now.
TEST_F(fd_gateway_restore_test, the_links_of_a_stopped_stored_capture_go_from_its_old_handle_only_where_they_stay_there)
{
    const struct
    {
        const char* name;
        bool anew;             // the start numbered the services anew, 8 naming urn:service:7 now
        std::int32_t links_on; // the service under which the table holds the stored file's link after the start
        bool asked_again;      // the app asks for "c/d" again on the handle of now before the stop
        std::vector<std::string> cleaned; // what the app's manager is told to clean up
    } cases[] = {{"moved in this life", false, 8, false, {"cleanup_met 8", "cleanup_met 9"}},
                 {"moved in this life, asked again there", false, 8, true, {"cleanup_met 8", "cleanup_met 9"}},
                 {"numbered anew at the start", true, 7, false, {"cleanup_met 7"}},
                 {"numbered anew, asked again there", true, 7, true, {"cleanup_met 7"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        descriptions->known = {7, 8};
        descriptions->renamed.clear();
        if (c.anew)
            descriptions->renamed = {{7, "urn:service:8"}, {8, "urn:service:7"}};
        store_table(true);
        const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = elements;
        elements->table()->add_element(app1_file("c/d/f", 8, 3));
        fdms->made.clear();
        start(c.anew ? corruption_set{corruptionDetectionEnum::service_discovery_corrupt} : corruption_set{});
        ASSERT_EQ(elements->table()->elements().at(0).service_id, c.links_on);
        register_app("app1");
        gateway->start_fd_service("app1", 8, "x/y", 1, false, 1, {});
        std::uint32_t now = 7;
        if (!c.anew) {
            descriptions->known = {7, 9};
            descriptions->renamed = {{9, "urn:service:8"}};
            now = 9;
        }
        if (c.asked_again)
            gateway->start_fd_service("app1", now, "c/d", 1, false, 1, {});
        fdm_of(0)->take();
        pools->pools.at("app1")->take();
        fd_request_result result;
        gateway->stop_fd_service("app1", now, "c/d", result);
        EXPECT_EQ(result.status, "REQUEST_VALID");
        EXPECT_THAT(pools->pools.at("app1")->take(), testing::Contains("cancelCapture 8 c/d"));
        EXPECT_THAT(fdm_of(0)->take_of("cleanup_met"), testing::UnorderedElementsAreArray(c.cleaned));
        gateway->reset();
        gateway.reset();
        fdms->store.reset();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("FDRoot")); // each case its own table
    }
}

// An app's wish for progress reports on a capture stays as it set it while the capture exists, and the app table
// stores it with the capture: after a restart, the restored capture reports its progress as before, and a switch
// that the app back before the restore makes on a stored capture holds after the restore, and after a restart before
// it. A capture whose service is described only after the restore keeps it too.
TEST_F(fd_gateway_restore_test, a_restored_capture_keeps_the_progress_reports_that_its_app_asked_for)
{
    const struct
    {
        const char* name;
        bool stored_on;    // the stored capture of "a/b" on 7 reports its progress
        const char* asked; // what the app back before the restore asks for "a/b" on 7, if anything
        bool restart;      // the middleware starts again after that, before the restore
        bool awaited;      // service 7 is described only after the restore
        bool reported;     // a progress report of "a/b" after the restore reaches the app
    } cases[] = {
        {"stored on, nothing asked", true, nullptr, false, false, true},
        {"stored off, switched on before the restore", false, "true", false, false, true},
        {"stored on, switched off before the restore", true, "false", false, false, false},
        {"stored off, switched on, a restart before the restore", false, "true", true, false, true},
        {"stored on, switched off, a restart before the restore", true, "false", true, false, false},
        {"stored on, its service described after the restore", true, nullptr, false, true, true},
        {"stored off, switched on, its service described after the restore", false, "true", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        descriptions->known = {8};
        if (!c.awaited)
            descriptions->known.insert(7);
        fdms->made.clear();
        path_params_type progress;
        progress.myReportingProgressEnable = c.stored_on;
        store_app({{7, {{"a/b", progress}}}});
        start({});
        auto app = register_app("app1");
        if (c.asked)
            gateway->download_progress_request("app1", 7, "a/b", {}, c.asked);
        if (c.restart) {
            gateway->reset();
            gateway.reset();
            fdms->made.clear();
            start({});
            app = register_app("app1");
        }
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
        if (c.awaited) {
            descriptions->known.insert(7);
            services_listed();
        }
        ASSERT_THAT(pending(), ElementsAre("7 a/b"));
        std::uint64_t handle = 0;
        const auto asked = fdm_of(0)->take();
        for (const auto& line : asked)
            if (const std::string made = "auto_capture 7 a/b -> "; line.compare(0, made.size(), made) == 0)
                handle = std::stoull(line.substr(made.size()));
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "progress " + std::to_string(handle) + " on"),
                  c.reported ? 1 : 0)
            << "the manager is told to report: " << testing::PrintToString(asked);
        app->take();
        fdm_of(0)->owner->fileDownloadProgressNotification(7, "a/b", "md5", 10, 100, 5, 100, false,
                                                           static_cast<std::uint32_t>(handle));
        settle();
        const auto told = app->take();
        const bool reported = std::any_of(told.begin(), told.end(),
                                          [](const std::string& line) { return line.rfind("progress ", 0) == 0; });
        EXPECT_EQ(reported, c.reported) << testing::PrintToString(told);
        // Switched on after the restore, the same report reaches the app.
        gateway->download_progress_request("app1", 7, "a/b", {}, "true");
        fdm_of(0)->owner->fileDownloadProgressNotification(7, "a/b", "md5", 20, 100, 5, 100, false,
                                                           static_cast<std::uint32_t>(handle));
        settle();
        EXPECT_THAT(app->take(), testing::Contains(testing::HasSubstr("progress app1 7")));
        gateway->reset();
        gateway.reset();
    }
}

// The record of an app back before the restore merges its stored captures, by their old handles, with its live ones:
// after the descriptions were taken anew, a restart before the restore must bring each back on its own service.
TEST_F(fd_gateway_restore_test, a_restart_before_the_restore_brings_a_renumbered_stored_capture_back_on_its_service)
{
    start_swapped();
    // "c/d" was stored on 8, urn:service:8, which is 7 now; the app asks for "x/y" on 8, urn:service:7 now.
    gateway->start_fd_service("app1", 8, "x/y", 1, false, 1, {});
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d", "8 x/y"));
    restart_and_restore();
    register_app("app1");
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d", "8 x/y"));
}

// The stored handles 7 and 8 name each other's services now. Whatever an app back before the restore does, what is
// written meanwhile brings every capture, stored or live, of it and of a stored app that is not back, on the service it
// was asked on at a restart, before the restore or after it.
TEST_F(fd_gateway_restore_test, each_write_before_the_restore_brings_every_capture_back_on_its_service_at_a_restart)
{
    const auto live = [this] { gateway->start_fd_service("app1", 8, "x/y", 1, false, 1, {}); };
    const std::vector<std::string> all = {"7 c/d", "8 a/b", "8 x/y"};
    const struct
    {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> after; // what "app1" has pending after the restart's restore
    } cases[] = {
        {"a start", live, all},
        {"a stop of a stored capture",
         [&] {
             fd_request_result result;
             gateway->stop_fd_service("app1", 7, "c/d", result);
         },
         {"8 a/b"}},
        {"a stop of a live capture",
         [&] {
             live();
             fd_request_result result;
             gateway->stop_fd_service("app1", 8, "x/y", result);
         },
         {"7 c/d", "8 a/b"}},
        {"a progress switch",
         [&] {
             live();
             gateway->download_progress_request("app1", 8, "x/y", "", "true");
         },
         all},
        {"a progress switch of a stored capture",
         [&] {
             gateway->download_progress_request("app1", 7, "c/d", "", "true");
             // Written with the capture, under the handle its service holds now.
             app_table reread(true);
             reread.set_app_root("FDRoot");
             reread.load_app_data_from_file();
             const auto& services = reread._temp_app_id_map.at("app1")->service_list;
             const auto stored = services.find(7);
             const auto* path = stored == services.end() ? nullptr : stored->paths.first_of("c/d");
             EXPECT_TRUE(path && path->second.myReportingProgressEnable);
         },
         {"7 c/d", "8 a/b"}},
        {"a filter",
         [&] {
             live();
             gateway->set_service_class_filter("app1", {"news"});
         },
         all},
        {"a temp root",
         [&] {
             live();
             std::string result;
             gateway->set_temp_root("app1", "/mine", result);
         },
         all},
        {"a deregistration",
         [&] {
             live();
             gateway->fd_deregister("app1", 60);
         },
         all},
        {"the restore",
         [&] {
             live();
             let_the_restore_run();
         },
         all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_swapped(true);
        c.act();
        settle();
        restart_and_restore();
        register_app("app1");
        auto after = pending();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after);
        EXPECT_THAT(pending("app2"), ElementsAre("8 e/f")) << "the stored app that is not back";
        gateway->reset();
        gateway.reset();
    }
}

// The descriptions give the stored handle 8 to urn:service:7, and urn:service:8 is not described yet: its stored
// capture waits under its id's key, which no description gives out, so that a restart, before the restore or after it,
// brings it back for its own service, where it starts once that comes.
TEST_F(fd_gateway_restore_test, a_stored_capture_whose_service_is_not_described_yet_waits_apart_from_its_old_handle)
{
    enum class restart
    {
        before_the_restore,
        before_the_ids_write, // the table's whole write came, and the ids with the key given did not
        after_the_restore,
    };
    for (const auto when : {restart::before_the_restore, restart::before_the_ids_write, restart::after_the_restore}) {
        SCOPED_TRACE(static_cast<int>(when));
        start_with_8_undescribed();
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
        if (when == restart::after_the_restore) {
            let_the_restore_run();
            EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
        }
        if (when == restart::before_the_ids_write) {
            gateway->reset();
            gateway.reset();
            store_ids();
            start({});
            let_the_restore_run();
        } else {
            restart_and_restore();
        }
        register_app("app1");
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
        describe_8_on_7();
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d")) << "started once its service came";
        gateway->reset();
        gateway.reset();
    }
}

// Before the restore, each notice that names a service writes the stored captures that it moves, as the table holds
// them, under the handle that their service takes, and back under their id's key when it leaves that handle again.
TEST_F(fd_gateway_restore_test, a_notice_before_the_restore_writes_the_stored_captures_under_their_services_handles)
{
    const auto written = [&] {
        const copy_of_the_stores copy;
        return stored_paths();
    };
    const std::string key = std::to_string(service_names::first_awaited_key);
    start_with_8_undescribed();
    EXPECT_THAT(written(), testing::UnorderedElementsAre("8 a/b", key + " c/d"));
    describe_8_on_7();
    EXPECT_THAT(written(), testing::UnorderedElementsAre("8 a/b", "7 c/d")) << "urn:service:8 came on 7";
    descriptions->known = {8};
    descriptions->renamed.erase(7);
    services_listed({{7}});
    EXPECT_THAT(written(), testing::UnorderedElementsAre("8 a/b", key + " c/d")) << "and left it";
    descriptions->known = {8, 9};
    descriptions->renamed[9] = "urn:service:8";
    services_listed({{9}});
    EXPECT_THAT(written(), testing::UnorderedElementsAre("8 a/b", "9 c/d")) << "and came on 9";
    restart_and_restore();
    register_app("app1");
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "9 c/d"));
}

// Before the restore, urn:service:8 is not described, and its stored handle names urn:service:7 now: its stored
// capture is written under its id's key. A stored file waits under another key, for urn:service:6, which comes while
// the file table is unread. The first notice after the table reads forgets the keys that nothing carries, whatever it
// names, and keeps the one that the capture is written under: the stored ids still name it, and so does the table,
// written whole again as urn:service:9 moves to 10. A restart then brings the capture back for urn:service:8.
TEST_F(fd_gateway_restore_test, a_key_that_a_stored_capture_is_written_under_outlives_a_notice_that_forgets_keys)
{
    const std::string six_key = std::to_string(service_names::first_awaited_key);
    const std::int32_t eight_key = service_names::first_awaited_key - 1; // below the key that the file holds
    const std::string eight_listed = std::to_string(static_cast<std::uint32_t>(eight_key)) + " c/d";
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        store_file(*storage, "e/six", service_names::first_awaited_key, 1);
    }
    store_app({{7, {{"a/b", {}}}}, {8, {{"c/d", {}}}}, {9, {{"g/h", {}}}}});
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
        ids_file, "7 urn:service:7\n8 urn:service:8\n9 urn:service:9\n" + six_key + " urn:service:6\n"));
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    csw::base::file::set_read_fault(0);
    fdms->store = storage;
    descriptions->known = {8};
    descriptions->renamed = {{8, "urn:service:7"}};
    start({});
    register_app("app1");
    ASSERT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", eight_listed, "9 g/h"));

    descriptions->known = {5, 8};
    descriptions->renamed[5] = "urn:service:6";
    ASSERT_TRUE(storage->holds_unread_table());
    services_listed({{5}});
    store_file(*storage, "g/later", 5, 2); // the first write reads the stored table
    ASSERT_FALSE(storage->holds_unread_table());
    descriptions->known = {5, 8, 10};
    descriptions->renamed[10] = "urn:service:9";
    services_listed({{10}});
    EXPECT_THAT(offered(*storage, 5), testing::UnorderedElementsAre("e/six", "g/later"));
    EXPECT_THAT(stored_ids(), testing::AllOf(testing::HasSubstr(std::to_string(eight_key) + " urn:service:8\n"),
                                             testing::Not(testing::HasSubstr(six_key + " "))));
    {
        const copy_of_the_stores copy;
        EXPECT_THAT(stored_paths(),
                    testing::UnorderedElementsAre("8 a/b", std::to_string(eight_key) + " c/d", "10 g/h"));
    }

    gateway->reset();
    gateway.reset();
    start({});
    let_the_restore_run();
    register_app("app1");
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", eight_listed, "10 g/h"));
    descriptions->known = {5, 7, 8, 10};
    descriptions->renamed[7] = "urn:service:8";
    services_listed({{7}});
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d", "10 g/h"))
        << "started once its service came";
}

// Before the restore, a stored capture is written under its id's key, and a notice brings its service, on 7. The
// notice writes the ids before the table moves the capture: the key stays written, so that a stop between the two
// writes finds a capture under a key that still names its service. A later start, which finds the capture moved,
// forgets the key.
TEST_F(fd_gateway_restore_test, a_key_stays_written_while_the_table_may_still_hold_a_stored_capture_under_it)
{
    const std::string key = std::to_string(service_names::first_awaited_key);
    start_with_8_undescribed();
    ASSERT_THAT(stored_ids(), testing::HasSubstr(key + " urn:service:8\n"));
    describe_8_on_7();
    ASSERT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d"));
    EXPECT_THAT(stored_ids(), testing::HasSubstr(key + " urn:service:8\n"));

    restart_and_restore();
    register_app("app1");
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d"));
    EXPECT_THAT(stored_ids(), testing::Not(testing::HasSubstr(key + " "))) << "nothing carries it";
}

// The app stops a stored capture that waits under its id's key by the handle that its pending list shows: the capture
// goes, and no later start brings it back.
TEST_F(fd_gateway_restore_test, a_capture_waiting_under_its_ids_key_is_stopped_by_the_handle_it_is_listed_on)
{
    on_each_side_of_the_restore([&] {
        fd_request_result result;
        gateway->stop_fd_service("app1", static_cast<std::uint32_t>(service_names::first_awaited_key), "c/d", result);
        EXPECT_EQ(result.status, "REQUEST_VALID");
        EXPECT_THAT(pending(), testing::ElementsAre("8 a/b"));
        restart_and_restore();
        register_app("app1");
        describe_8_on_7();
        EXPECT_THAT(pending(), testing::ElementsAre("8 a/b")) << "the stopped capture stays stopped";
        restart_and_restore();
        EXPECT_THAT(pending(), testing::ElementsAre("8 a/b")) << "and at a later start too";
    });
}

// The database gives a service new to it the next handle above the stored ones: a stored capture of an undescribed
// service waits where no service described later comes, before the restore or after it.
TEST_F(fd_gateway_restore_test, a_service_described_later_on_the_standing_handle_takes_no_stored_capture)
{
    on_each_side_of_the_restore([&] {
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")));
        descriptions->known = {8, 9}; // urn:service:9, new, on the next handle
        services_listed({{9}});
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", under_first_key("c/d")))
            << "not listed on urn:service:9's handle";
        // The app captures "c/d" of urn:service:9 too, and stops that capture.
        fd_request_result result;
        gateway->start_fd_service("app1", 9, "c/d", 1, false, 1, {});
        gateway->stop_fd_service("app1", 9, "c/d", result);
        restart_and_restore();
        register_app("app1");
        descriptions->known = {7, 8, 9};
        descriptions->renamed[7] = "urn:service:8";
        services_listed({{7}});
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d")) << "c/d follows urn:service:8";
    });
}

// Before the restore, a start after the descriptions were taken anew writes the app table whole in this life's
// numbering, then the stored ids: a stop between the two writes, or a table's write that failed, leaves one of them
// numbered as in the last life. The table keeps each capture's id beside it, in the same store, so the next start
// still brings each capture back on its own service. So too where the start forgot a key whose service came and gave
// it to another id, or gave a key that the ids it could not read held for another: the table's id is that of the
// captures written under the key.
TEST_F(fd_gateway_restore_test,
       a_stop_between_the_tables_write_and_the_ids_write_brings_each_capture_back_on_its_service)
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const auto contents = [&](const std::string& file) {
        std::string data;
        EXPECT_EQ(storage.retrieve(file, data, UINT64_MAX), csw::base::retrieve_result::ok) << file;
        return data;
    };
    const auto drop_ids_log = [] {
        service_names names;
        names.set_root("FDRoot");
        std::filesystem::remove(names.log_path());
    };
    // The last life: the services as they were described, and the app's captures restored, ids and all.
    const auto restored_as_described = [&] {
        descriptions->known = {7, 8};
        descriptions->renamed = {};
        store_table(true);
        start({});
        register_app("app1");
        let_the_restore_run();
        ASSERT_THAT(pending(), testing::UnorderedElementsAre("7 a/b", "8 c/d"));
        gateway->reset();
        gateway.reset();
    };
    const std::string first_key = std::to_string(service_names::first_awaited_key);
    const std::string awaiting_9 = "7 urn:service:7\n8 urn:service:8\n" + first_key + " urn:service:9\n";
    // The same, after which files waited for urn:service:9 under the first key.
    const auto awaiting_9_after = [&] {
        restored_as_described();
        ASSERT_TRUE(storage.store(ids_file, awaiting_9));
        drop_ids_log();
    };
    // The last life waited for urn:service:9 under the first key, and left the app's captures unrestored.
    const auto unrestored_awaiting_9 = [&] {
        store_table();
        ASSERT_TRUE(storage.store(ids_file, awaiting_9));
        drop_ids_log();
    };
    enum class put_back
    {
        ids,
        table,
        nothing,
    };
    struct row
    {
        const char* name;
        std::function<void()> last_life;
        std::set<std::int32_t> known; // this life's descriptions
        std::map<std::int32_t, std::string> renamed;
        put_back stopped_before; // the store whose write of this life never came
        bool ids_unread;         // this life cannot read the stored ids
        bool first_key_on_file;  // the ids on file hold the first key for urn:service:9 throughout this life
    };
    const std::map<std::int32_t, std::string> swapped{{7, "urn:service:8"}, {8, "urn:service:7"}};
    // In the last two, urn:service:9 comes on 9, and urn:service:8 is not described: its capture waits under a key.
    const std::map<std::int32_t, std::string> only_8_renamed{{8, "urn:service:7"}};
    const row rows[] = {
        {"the ids' write never came", restored_as_described, {7, 8}, swapped, put_back::ids, false, false},
        {"the table's write never came", restored_as_described, {7, 8}, swapped, put_back::table, false, false},
        {"a key forgotten, given again", unrestored_awaiting_9, {8, 9}, only_8_renamed, put_back::ids, false, true},
        {"a key given, the ids unread", awaiting_9_after, {8, 9}, only_8_renamed, put_back::nothing, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.last_life();
        app_table table(true);
        table.set_app_root("FDRoot");
        const auto table_file = table.persist_filename();
        const auto last = contents(r.stopped_before == put_back::table ? table_file : ids_file);
        // This life: the descriptions are taken anew, and the start writes both stores in this numbering.
        descriptions->known = r.known;
        descriptions->renamed = r.renamed;
        if (r.ids_unread)
            csw::base::file::set_read_fault(VKOSAL_EIO, {std::filesystem::path(table_file).filename().string(),
                                                         std::filesystem::path(table.log_path()).filename().string()});
        start({corruptionDetectionEnum::service_discovery_corrupt});
        csw::base::file::set_read_fault(0);
        register_app("app1");
        gateway->reset();
        gateway.reset();
        if (r.first_key_on_file) {
            const copy_of_the_stores copy;
            EXPECT_THAT(stored_paths(), testing::AllOf(testing::Contains(testing::EndsWith(" c/d")),
                                                       testing::Not(testing::Contains(first_key + " c/d"))))
                << "the table writes the capture under a key that the ids on file hold for no other id";
        }
        // One of the two as the last life wrote it, its log of this life gone with its write.
        if (r.stopped_before == put_back::table) {
            ASSERT_TRUE(storage.store(table_file, last));
            std::filesystem::remove(table.log_path());
        } else if (r.stopped_before == put_back::ids) {
            ASSERT_TRUE(storage.store(ids_file, last));
            drop_ids_log();
        } else {
            ASSERT_EQ(contents(ids_file), last) << "the ids that this life could not read are not written";
        }
        start({});
        let_the_restore_run();
        register_app("app1");
        // Every service is described now, as after the swap: each capture runs on its own service's handle.
        descriptions->known = {7, 8, 9};
        descriptions->renamed = swapped;
        services_listed({{7}});
        EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d"));
        gateway->reset();
        gateway.reset();
    }
}

// A capture that waited under a key moves to its service's handle once the service comes, and the key goes once
// nothing carries it. Stores that a stop left with the key gone from the ids and the capture still under it in the
// table lose nothing: the id that the table keeps beside the capture brings it back on its own service.
TEST_F(fd_gateway_restore_test, a_capture_left_under_a_forgotten_key_comes_back_on_its_service)
{
    const auto bytes_of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto put = [](const std::string& path, const std::string& data) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    };
    // The last life: urn:service:8 is not described, and c/d waits for it under a key.
    start_with_8_undescribed();
    let_the_restore_run();
    const std::string key = std::to_string(service_names::first_awaited_key);
    // The running list names the key as the capture's handle.
    const std::string listed_key = std::to_string(static_cast<std::uint32_t>(service_names::first_awaited_key));
    ASSERT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", listed_key + " c/d"));
    gateway->reset();
    gateway.reset();
    ASSERT_THAT(stored_paths(), testing::UnorderedElementsAre("8 a/b", key + " c/d"));
    app_table table(true);
    table.set_app_root("FDRoot");
    const std::string table_path = csw::base::reliable_data_storage::path_of(table.persist_filename());
    const std::string table_before = bytes_of(table_path);
    const std::string log_before = bytes_of(table.log_path());
    // This life: urn:service:8 comes, on 7, and c/d starts there.
    start({});
    let_the_restore_run();
    register_app("app1");
    describe_8_on_7();
    ASSERT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d"));
    gateway->reset();
    gateway.reset();
    // The ids without the key, the table as the last life wrote it.
    std::string ids;
    std::istringstream lines(stored_ids());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + ' ', 0) != 0)
            ids += line + '\n';
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(ids_file, ids));
    {
        service_names names;
        names.set_root("FDRoot");
        std::filesystem::remove(names.log_path());
    }
    put(table_path, table_before);
    put(table.log_path(), log_before);
    ASSERT_THAT(stored_paths(), testing::UnorderedElementsAre("8 a/b", key + " c/d"));
    ASSERT_EQ(stored_ids().find(key + ' '), std::string::npos) << stored_ids();
    start({});
    let_the_restore_run();
    register_app("app1");
    services_listed();
    EXPECT_THAT(pending(), testing::UnorderedElementsAre("8 a/b", "7 c/d"));
}

// The stored app1, registered again before the restore, stops a download that app2 rides on and leaves for good, its
// retention over: its pool works on for the restore while its own restart's actions wait for app1's answer, whatever
// another app's pool has reported meanwhile. Back before the restore, app1 takes that pool again, which asks it again
// for what the restart still waits on, and the end of the hand-over leaves the pool following service 7, on which it
// serves app1's capture now. A pool whose app is not back goes at the restore, from the factory too, once the
// hand-over's end has let it leave service 7; one whose restart's actions are complete goes with its app, as any.
TEST_F(fd_gateway_restore_test, an_app_back_before_the_restore_takes_the_pool_kept_for_it_again)
{
    struct leaving
    {
        const char* name;
        bool pending;          ///< app1's pool still waits for its answer to the restart
        bool another_reported; ///< app2's pool has completed its restart's actions before app1 leaves
        bool back;             ///< app1 registers again before the restore
    };
    for (const leaving& one :
         {leaving{"back before the restore", true, false, true}, leaving{"not back", true, false, false},
          leaving{"back after another pool reported", true, true, true},
          leaving{"its own pool reported", false, true, true}}) {
        SCOPED_TRACE(one.name);
        descriptions->known = {7, 8};
        store_table();
        start();
        // As the pools' start makes it from its stored file.
        const auto made = std::static_pointer_cast<fake_pool>(pools->getFileDescPoolMgr("app1"));
        made->restart_pending = one.pending;
        register_app("app1");
        register_app("app2");
        for (const char* app : {"app1", "app2"})
            gateway->start_fd_service(app, 7, "x", 1, false, 1, {});
        if (one.another_reported)
            pools->callback->restartActionComplete("app2");
        fd_request_result result;
        gateway->stop_fd_service("app1", 7, "x", result);
        gateway->fd_deregister("app1", -1);
        gateway->handle_rttl_expiry("app1");
        ASSERT_FALSE(gateway->is_app_registered("app1"));
        made->take();
        if (one.back) {
            register_app("app1");
            gateway->start_fd_service("app1", 7, "y", 1, false, 1, {});
            EXPECT_EQ(pools->pools.at("app1") == made, one.pending);
        }
        settle();
        const auto calls = made->take();
        const bool taken_again = one.pending && one.back;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "askAgainAfterRestart"), taken_again ? 1 : 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "deregister 7"), one.pending && !one.back ? 1 : 0);
        EXPECT_EQ(made->closed, one.pending ? 0 : 1) << "before the restore";
        let_the_restore_run();
        EXPECT_EQ(made->closed, taken_again ? 0 : 1);
        EXPECT_EQ(pools->pools.count("app1"), one.back ? 1U : 0U);
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
        pools->pools.clear();
    }
}

// A pool kept for the restore for an app that is not back by then goes at the restore: the app may still answer its
// restart's request, and the app's next pool is handed it, as that of a pool that went with its entry.
TEST_F(fd_gateway_restore_test, a_pool_kept_for_the_restore_hands_its_requests_out_to_the_apps_next_pool)
{
    descriptions->known = {7, 8};
    store_table();
    start();
    const auto made = std::static_pointer_cast<fake_pool>(pools->getFileDescPoolMgr("app1"));
    made->restart_pending = true;
    ASSERT_TRUE(gateway->fd_register("app1", "", nullptr, 60, 4, true, true, ""));
    gateway->fd_deregister("app1", -1);
    gateway->handle_rttl_expiry("app1");
    ASSERT_FALSE(gateway->is_app_registered("app1"));
    {
        const std::lock_guard<std::mutex> lock(made->requests_out_mutex);
        made->requests_out = {{7, {{100, 0}}}}; // the restart's request, which the app has not answered
    }
    let_the_restore_run();
    ASSERT_EQ(made->closed, 1);
    ASSERT_TRUE(gateway->fd_register("app1", "", nullptr, 60, 4, true, true, ""));
    EXPECT_THAT(pools->pools.at("app1")->take(), testing::Contains("succeedsFormerPool 7:1"));
    settle();
}

// The restored app1's captures wait for its pool's restart's actions; app1 leaves for good while they run, and its pool
// goes, closed before they report their end or after. Nothing of the app waits for that report: back, the app has a
// new pool, its capture asked again starts at once, and a later notice of its service starts no other.
TEST_F(fd_gateway_restore_test, an_app_whose_pool_went_within_its_restart_actions_waits_for_no_report_of_them)
{
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "the end reported after the pool went" : "the pool closed within its actions");
        descriptions->known = {7, 8};
        store_table();
        start();
        const auto made = std::static_pointer_cast<fake_pool>(pools->getFileDescPoolMgr("app1"));
        made->restart_pending = true;
        let_the_restore_run();
        EXPECT_THAT(fdm_of(0)->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 7"))));
        gateway->fd_deregister("app1", -1);
        gateway->handle_rttl_expiry("app1");
        settle();
        ASSERT_EQ(made->closed, 1);
        if (reported)
            pools->callback->restartActionComplete("app1");
        register_app("app1");
        ASSERT_NE(pools->pools.at("app1"), made);
        gateway->start_fd_service("app1", 7, "a/b", 1, false, 1, {});
        settle();
        EXPECT_THAT(fdms->made.back()->take(), testing::Contains("auto_capture 7 a/b -> 0"));
        socket_server->take();
        services_listed(std::set<std::uint32_t>{7});
        for (const auto& fdm : fdms->made)
            EXPECT_THAT(fdm->take(), testing::Not(testing::Contains(testing::HasSubstr("auto_capture 7"))));
        EXPECT_THAT(socket_server->take(), IsEmpty());
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
        pools->pools.clear();
    }
}

/// What the giver of a download in hand-over at the stop did after stopping it.
enum class giver_after_its_stop
{
    stayed,          ///< it is still registered at the stop
    left,            ///< it left, its pool dropped and its close queued
    came_back,       ///< it left and registered again: its next pool carries what the dropped one lent
    left_again,      ///< it came back and left once more: its next pool, dropped in turn, is still open at the stop
    came_back_twice, ///< it came back, left and came back again: its third pool carries what both lent
};

class hand_over_at_the_stop_test : public fd_gateway_restore_test,
                                   public testing::WithParamInterface<giver_after_its_stop>
{};

// appA's download of "a/b", on which appB rides, is in hand-over when the middleware stops: the loops drop the
// hand-over and its end. appA's pool file then keeps none of the pairs lent to the request handed over, as after a
// hand-over that ran: the next start neither asks appA to keep them nor for them, and lets it clean up the service.
TEST_P(hand_over_at_the_stop_test, leaves_none_of_the_givers_pairs_in_its_pool_file)
{
    const giver_after_its_stop giver = GetParam();
    const made_up_numbers numbers; // the pools close none of them
    descriptions->known = {7};
    const auto factory = start_over_real_pools();
    for (const char* app : {"appA", "appB"}) {
        register_app(app);
        gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
        settle();
    }
    ASSERT_THAT(fdm_of(0)->take(), testing::Contains("auto_capture 7 a/b -> 0")) << "appA downloads, appB rides";
    const auto pool = factory->findFileDescPoolMgr("appA");
    ASSERT_TRUE(pool);
    pool->setFdmFdpmCallback(std::make_shared<recording_delivery_manager>());
    pool->requestTempFilesResponse({"urn:service:7", {{"t0", 100}, {"t1", 101}, {"t2", 102}, {"t3", 103}}, {}});
    settle();
    FreeFileDescReqParams lent;
    lent.serviceHandle = 7;
    lent.sourceUri = "a/b";
    lent.fileUri = "f";
    lent.elementInfo._handle = 1;
    lent.request = 0;
    pool->getFreeFileDescPairReq(lent);
    settle();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    if (giver != giver_after_its_stop::stayed)
        gateway->fd_deregister("appA", 0);
    if (giver != giver_after_its_stop::stayed && giver != giver_after_its_stop::left) {
        register_app("appA");
        ASSERT_TRUE(factory->getFileDescPoolMgr("appA"));
    }
    if (giver == giver_after_its_stop::left_again || giver == giver_after_its_stop::came_back_twice)
        gateway->fd_deregister("appA", 0);
    if (giver == giver_after_its_stop::came_back_twice) {
        register_app("appA");
        ASSERT_TRUE(factory->getFileDescPoolMgr("appA"));
    }
    // The middleware's stop: the loops first, then every component's shutdown, then every reset.
    loop->stop();
    gateway->shutdown();
    factory->shutdown();
    gateway->reset();
    factory->reset();
    gateway.reset();

    const auto next_loop = manual_loop::create();
    const auto told = std::make_shared<recording_gateway>();
    FileDescPoolMgrFactoryImpl next(&manager, next_loop, &reports);
    next.init();
    next.setFdgwFdpmCallback(told);
    next.start({});
    next_loop->run();
    EXPECT_THAT(told->take(), ElementsAre("cleanupRequest appA 7 urn:service:7 []", "restartActionComplete appA"));
    next.reset();
}

INSTANTIATE_TEST_SUITE_P(giver, hand_over_at_the_stop_test,
                         testing::Values(giver_after_its_stop::stayed, giver_after_its_stop::left,
                                         giver_after_its_stop::came_back, giver_after_its_stop::left_again,
                                         giver_after_its_stop::came_back_twice),
                         [](const testing::TestParamInfo<giver_after_its_stop>& case_of) {
                             switch (case_of.param) {
                             case giver_after_its_stop::stayed:
                                 return "still_registered";
                             case giver_after_its_stop::left:
                                 return "left_after_its_stop";
                             case giver_after_its_stop::left_again:
                                 return "left_again_after_coming_back";
                             case giver_after_its_stop::came_back_twice:
                                 return "came_back_twice";
                             case giver_after_its_stop::came_back:
                                 break;
                             }
                             return "came_back_after_leaving";
                         });

// appA lent t0 to t3 to its pool for service 7, left with its capture going on, and was let go of once its retention
// passed, the pool's loop ending the capture before the gateway closed the pool. No pool lends those files now, and the
// app, gone, could be told nothing: back and capturing service 7 again, it is told once that it may remove them.
TEST_F(fd_gateway_restore_test, a_gone_apps_free_files_are_told_once_it_captures_their_service_again)
{
    const made_up_numbers numbers;
    descriptions->known = {7};
    const auto factory = start_over_real_pools();
    register_lending_four_files();
    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    ASSERT_FALSE(factory->findFileDescPoolMgr("appA"));
    const auto back = std::make_shared<cleaned_up_app>();
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", back, 60, 4, true, true, "/mnt/appA"));
    settle();
    gateway->start_fd_service("appA", 7, "c/d", 1, false, 1, {});
    settle();
    EXPECT_THAT(back->cleanups, ElementsAre("7 []")) << "t0 to t3 would stay the app's for good";
    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

/// What appA's pool holds of service 7 when appA stops its only capture of it, "a/b".
struct stop_case
{
    const char* name;
    const char* lent_to; ///< the source to which the pool lent t0 and t1, if any
    bool gone;           ///< appA left without retention, its service's pair still lent, before its pool's cleanup came
    std::vector<std::string> told;
};

void PrintTo(const stop_case& stop, std::ostream* out)
{
    *out << stop.name;
}

class stopped_capture_test : public fd_gateway_restore_test, public testing::WithParamInterface<stop_case>
{};

// appA's pool holds t0 to t3 of service 7. The pool ends the service on its loop once the gateway has taken the service
// off appA's list, and its cleanup still reaches appA, once no pair of the service is lent; an app that has gone is
// told nothing.
TEST_P(stopped_capture_test, tells_the_app_its_cleanup)
{
    const stop_case& stop = GetParam();
    const made_up_numbers numbers;
    descriptions->known = {7};
    const auto factory = start_over_real_pools();
    const auto app = register_lending_four_files();
    const auto pool = factory->findFileDescPoolMgr("appA");
    ASSERT_TRUE(pool);
    if (stop.lent_to) {
        pool->setFdmFdpmCallback(std::make_shared<recording_delivery_manager>());
        pool->getFreeFileDescPairReq(pair_asked(1, stop.lent_to, "f"));
        settle();
    }
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    settle();
    if (stop.gone) {
        gateway->fd_deregister("appA", 0);
        settle();
        const capturing_log log(log_tag::ozu_bcdgw);
        gateway->cleanupRequest("appA", 7, {"urn:service:7", {}, {}}, pool.get());
        EXPECT_TRUE(log.contains("Cleanup request received for non-existent App: appA"));
    }
    EXPECT_EQ(app->cleanups, stop.told);
    if (!stop.gone && stop.lent_to && std::string(stop.lent_to) != "a/b") {
        // The pair lent to another source ends with it: then every file of the service may go.
        pool->cancelCapture(7, stop.lent_to);
        settle();
        EXPECT_THAT(app->cleanups, ElementsAre("7 []"));
    }
    if (!stop.gone)
        gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

INSTANTIATE_TEST_SUITE_P(stops, stopped_capture_test,
                         testing::Values(stop_case{"with_every_file_free", nullptr, false, {"7 []"}},
                                         stop_case{"with_a_pair_lent_to_the_stopped_capture", "a/b", false, {"7 []"}},
                                         stop_case{"with_a_pair_lent_to_another_source", "x/y", false, {}},
                                         stop_case{"of_an_app_that_has_gone_since", "x/y", true, {}}),
                         [](const testing::TestParamInfo<stop_case>& case_of) {
                             return std::string(case_of.param.name);
                         });

// appA's pool lent t0 and t1 of service 7 to "x/y" when appA stopped its only capture of the service, "a/b"; the
// middleware stops before the pair comes back and starts again on its stores. appA, registered again, is told the
// pool's cleanup of the service once the pair's download ends, as it would have been without the restart, through
// its own callback.
TEST_F(fd_gateway_restore_test, a_stopped_service_is_cleaned_up_for_its_app_after_a_restart)
{
    const made_up_numbers numbers;
    const auto factory = restart_after_a_stop_while_lending();
    EXPECT_THAT(cleanups_once_back(*factory), ElementsAre("7 []")) << "told through appA's own callback";
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

// appA's pool lent t0 and t1 of service 7 to "x/y" when appA stopped its only capture of the service, "a/b"; the
// middleware stops before the pair comes back, and starts again on its stores with the app table unreadable for a
// while: the table reads at appA's registration, or at another app's before, and appA takes the notes of the services
// that it stopped as it would have at the start, and is told the pool's cleanup of the service through its own
// callback.
class late_table_stop_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(late_table_stop_test, cleans_up_a_stopped_service_for_its_app)
{
    const bool read_by_another = GetParam();
    const made_up_numbers numbers;
    auto factory = restart_after_a_stop_while_lending(
        {}, [] { csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"}); });
    csw::base::file::set_open_fault(0);
    ASSERT_TRUE(gateway->stored_apps().holds_unread_table());
    if (read_by_another) {
        register_app("other");
        ASSERT_FALSE(gateway->stored_apps().holds_unread_table());
    }
    EXPECT_THAT(cleanups_once_back(*factory), ElementsAre("7 []"));
    EXPECT_FALSE(gateway->stored_apps().holds_unread_table());
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

INSTANTIATE_TEST_SUITE_P(reads, late_table_stop_test, testing::Bool(), [](const auto& case_of) {
    return std::string(case_of.param ? "at_another_apps_registration" : "at_the_apps_registration");
});

// appA registers and goes for good before the app table reads, at the start or late, and registers again as the late
// one reads: the notes of its stops went with the registration that took them, or would have, and the pool's cleanup
// of the service does not reach appA.
class gone_before_read_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(gone_before_read_test, an_app_gone_since_is_owed_no_stopped_service)
{
    const bool read_late = GetParam();
    const made_up_numbers numbers;
    auto factory = restart_after_a_stop_while_lending({}, [&] {
        if (read_late)
            csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"});
    });
    ASSERT_TRUE(
        gateway->fd_register("appA", "dest-appA", std::make_shared<cleaned_up_app>(), 60, 4, true, true, "/mnt/appA"));
    settle();
    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    csw::base::file::set_open_fault(0);
    ASSERT_EQ(gateway->stored_apps().holds_unread_table(), read_late);
    EXPECT_THAT(cleanups_once_back(*factory), IsEmpty());
    EXPECT_FALSE(gateway->stored_apps().holds_unread_table());
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

INSTANTIATE_TEST_SUITE_P(reads, gone_before_read_test, testing::Bool(), [](const auto& case_of) {
    return std::string(case_of.param ? "read_late" : "read_at_the_start");
});

// The same, with the service descriptions lost between the two runs: they are taken anew, and number appA's stopped
// service 8 and another service 7. The note of the stop follows its service to handle 8: the pool's cleanup of the
// other service, which appA does not capture, does not reach appA, and the one of its stopped service does, whether the
// app table read at the start or late, at appA's registration or at another app's before.
enum class table_read
{
    at_the_start,
    at_the_apps_registration,
    at_another_apps_registration
};

const char* table_read_name(table_read read)
{
    switch (read) {
    case table_read::at_the_start:
        return "read_at_the_start";
    case table_read::at_the_apps_registration:
        return "read_at_the_apps_registration";
    case table_read::at_another_apps_registration:
        break;
    }
    return "read_at_another_apps_registration";
}

class renumbered_stop_test : public fd_gateway_restore_test, public testing::WithParamInterface<table_read>
{};

TEST_P(renumbered_stop_test, the_note_of_a_stopped_service_follows_its_service_to_its_new_handle)
{
    const bool read_late = GetParam() != table_read::at_the_start;
    const made_up_numbers numbers;
    const auto factory = restart_after_a_stop_while_lending({corruptionDetectionEnum::service_discovery_corrupt}, [&] {
        descriptions->known = {7, 8};
        descriptions->renamed = {{7, "urn:other"}, {8, "urn:service:7"}};
        if (read_late)
            csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"});
    });
    csw::base::file::set_open_fault(0);
    ASSERT_EQ(gateway->stored_apps().holds_unread_table(), read_late);
    if (!read_late) {
        const auto stored = stored_app("appA");
        ASSERT_TRUE(stored);
        EXPECT_THAT(stored->stopped_services, ElementsAre(8U)) << "a kill now would give the next start the old handle";
    }
    if (GetParam() == table_read::at_another_apps_registration)
        register_app("other");
    const auto app = std::make_shared<cleaned_up_app>();
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
    gateway->update("mounts");
    settle();
    const auto pool = factory->findFileDescPoolMgr("appA");
    ASSERT_TRUE(pool);
    app->cleanups.clear();
    gateway->cleanupRequest("appA", 7, {"urn:other", "", {"t9"}}, pool.get());
    EXPECT_THAT(app->cleanups, IsEmpty()) << "the stop's note reached another service's cleanup";
    gateway->cleanupRequest("appA", 8, {"urn:service:7", "", {}}, pool.get());
    EXPECT_THAT(app->cleanups, ElementsAre("8 []")) << "the stopped service's own cleanup missed appA";
    end_once_appA_has_gone(*factory);
}

INSTANTIATE_TEST_SUITE_P(tables, renumbered_stop_test,
                         testing::Values(table_read::at_the_start, table_read::at_the_apps_registration,
                                         table_read::at_another_apps_registration),
                         [](const auto& case_of) { return std::string(table_read_name(case_of.param)); });

// The same, with appA's stopped service not described yet at the start: its note waits with the service's id, under
// the id's key, and moves to the handle that the service is described under later, whether appA registers before the
// description or after it, and whether the app table reads at the start or at appA's registration after the
// description: the cleanup of that handle reaches appA, and the stored table holds the note under it.
enum class described_when
{
    after_the_registration,
    before_the_registration,
    before_a_late_read
};

class awaited_stop_test : public fd_gateway_restore_test, public testing::WithParamInterface<described_when>
{};

TEST_P(awaited_stop_test, the_note_of_a_stopped_service_takes_the_handle_that_its_service_is_described_under)
{
    const bool registered_first = GetParam() == described_when::after_the_registration;
    const made_up_numbers numbers;
    const auto factory = restart_after_a_stop_while_lending({corruptionDetectionEnum::service_discovery_corrupt}, [&] {
        descriptions->known = {};
        if (GetParam() == described_when::before_a_late_read)
            csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"});
    });
    ASSERT_EQ(gateway->stored_apps().holds_unread_table(), GetParam() == described_when::before_a_late_read);
    const auto described = [&] {
        descriptions->known = {9};
        descriptions->renamed = {{9, "urn:service:7"}};
        services_listed({{9}});
    };
    if (!registered_first)
        described();
    csw::base::file::set_open_fault(0);
    const auto app = std::make_shared<cleaned_up_app>();
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
    gateway->update("mounts");
    settle();
    if (registered_first)
        described();
    the_stop_is_noted_on_handle_9(*factory, *app);
}

INSTANTIATE_TEST_SUITE_P(descriptions, awaited_stop_test,
                         testing::Values(described_when::after_the_registration,
                                         described_when::before_the_registration, described_when::before_a_late_read),
                         [](const auto& case_of) {
                             switch (case_of.param) {
                             case described_when::after_the_registration:
                                 return std::string("described_after_the_registration");
                             case described_when::before_the_registration:
                                 return std::string("described_before_the_registration");
                             case described_when::before_a_late_read:
                                 break;
                             }
                             return std::string("described_before_a_late_read");
                         });

// appA's stopped service is not described at a start that numbers the services anew, and the middleware stops before
// it is: its note, stored under the id's key, still takes the handle that the service is described under at the next
// start, which finds the descriptions whole, or lost again, whether the app table reads at that start or late, at
// appA's registration or, with the descriptions lost again, at another app's before the service is described.
class awaited_over_a_stop_test : public fd_gateway_restore_test,
                                 public testing::WithParamInterface<std::tuple<bool, bool>>
{};

TEST_P(awaited_over_a_stop_test, the_note_of_a_stopped_service_takes_the_handle_that_its_service_is_described_under)
{
    const auto [read_late, lost_again] = GetParam();
    const made_up_numbers numbers;
    auto factory = restart_after_a_stop_while_lending({corruptionDetectionEnum::service_discovery_corrupt},
                                                      [&] { descriptions->known = {}; });
    gateway->reset();
    gateway.reset();
    factory->reset();
    descriptions->known = {9};
    descriptions->renamed = {{9, "urn:service:7"}};
    if (read_late)
        csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"});
    factory = lost_again ? start_over_real_pools({corruptionDetectionEnum::service_discovery_corrupt})
                         : start_over_real_pools();
    csw::base::file::set_open_fault(0);
    ASSERT_EQ(gateway->stored_apps().holds_unread_table(), read_late);
    if (lost_again) {
        register_app("other"); // a late read comes before the description
        ASSERT_FALSE(gateway->stored_apps().holds_unread_table());
    }
    services_listed({{9}});
    const auto app = std::make_shared<cleaned_up_app>();
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
    gateway->update("mounts");
    settle();
    the_stop_is_noted_on_handle_9(*factory, *app);
}

INSTANTIATE_TEST_SUITE_P(reads, awaited_over_a_stop_test, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const auto& case_of) {
                             return std::string(std::get<0>(case_of.param) ? "read_late" : "read_at_the_start") +
                                    (std::get<1>(case_of.param) ? "_descriptions_lost_again" : "");
                         });

// appA's pool lent t0 and t1 of service 7 to "x/y" when appA stopped its only capture of the service, "a/b"; the
// middleware stops before the pair comes back, and the service descriptions and the stored service ids are both lost,
// and the app table cannot be read, as it starts again with handle 7 naming another service. The pool cannot tell
// which service its pairs of handle 7 were kept for: they are dropped, with a line, and go from its stored file, so
// that no cleanup or request of the other service carries them, now or at the next start.
TEST_F(fd_gateway_restore_test, a_lent_pair_of_a_handle_that_kept_no_id_is_no_other_services)
{
    const made_up_numbers numbers;
    const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::warn);
    auto factory = restart_after_a_stop_while_lending({corruptionDetectionEnum::service_discovery_corrupt}, [&] {
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().remove("FDRoot/app_data/service_ids.dat"));
        csw::base::file::set_open_fault(VKOSAL_EMFILE, {"app_table.dat"});
        descriptions->renamed = {{7, "urn:other"}};
    });
    csw::base::file::set_open_fault(0);
    EXPECT_EQ(log.count("for service handle 7 kept no id of their service"), 1U);
    EXPECT_FALSE(
        csw::base::reliable_data_storage::get_instance().exists(FileDescPoolMgrImpl::getPersistFileName("appA", 7)))
        << "the next start would tell them to the other service";
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

// appA's pool lent t0 and t1 of service 7 to "x/y" when appA stopped its only capture of the service, "a/b"; the
// middleware stops before the pair comes back and starts again on its stores. appA registers again, and the middleware
// is killed just after the first write of that registration reached the disk: its record and the notes of the services
// that it stopped are one change, so that the next start still tells appA, back once more, the pool's cleanup of the
// service through its own callback.
TEST_F(fd_gateway_restore_test, a_kill_in_a_registration_after_a_restart_keeps_the_apps_stopped_services)
{
    const made_up_numbers numbers;
    auto factory = restart_after_a_stop_while_lending();
    const std::filesystem::path internal = storage.internal_root();
    const std::filesystem::path killed = storage.path("killed");
    bool written = false;
    csw::base::file::set_sync_hook([&](csw::base::file_handle) {
        if (!std::exchange(written, true))
            std::filesystem::copy(internal, killed, std::filesystem::copy_options::recursive);
    });
    ASSERT_TRUE(
        gateway->fd_register("appA", "dest-appA", std::make_shared<cleaned_up_app>(), 60, 4, true, true, "/mnt/appA"));
    csw::base::file::set_sync_hook({});
    ASSERT_TRUE(written);
    settle();
    gateway->reset();
    gateway.reset();
    factory->reset();
    std::filesystem::remove_all(internal);
    std::filesystem::rename(killed, internal);
    factory = start_over_real_pools();
    EXPECT_THAT(cleanups_once_back(*factory), ElementsAre("7 []"))
        << "the note of the stopped service was lost with the kill";
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

// The middleware restarts while appA's pool lends t0 and t1 of service 7, a service that appA stopped. The pool's last
// cleanup of the service ends what appA is owed of it: through appA's callback once appA is back, which then goes and
// registers again, or, before appA is back, as the restored pool's cleanup. appA, registered after that, is owed no
// cleanup of a service that it does not capture: its callback is not told one, which goes as for an app that stopped
// none.
class cleaned_up_stop_test : public fd_gateway_restore_test, public testing::WithParamInterface<bool>
{};

TEST_P(cleaned_up_stop_test, owes_nothing_more_after_a_restart)
{
    const bool back_first = GetParam();
    const made_up_numbers numbers;
    const auto factory = restart_after_a_stop_while_lending();
    auto app = std::make_shared<cleaned_up_app>();
    if (back_first) {
        ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
        gateway->tempFileResponse("appA", {"urn:service:7", {}, {{"t0", 30}, {"t1", 31}}});
        gateway->update("mounts");
        settle();
        factory->findFileDescPoolMgr("appA")->cancelCapture(7, "x/y");
        settle();
        ASSERT_THAT(app->cleanups, ElementsAre("7 []"));
        gateway->fd_deregister("appA", 0);
        gateway->handle_rttl_expiry("appA");
        settle();
    } else {
        const auto restored = factory->findFileDescPoolMgr("appA");
        ASSERT_TRUE(restored);
        gateway->cleanupRequest("appA", 7, {"urn:service:7", "", {}}, restored.get());
        settle();
    }
    app = std::make_shared<cleaned_up_app>();
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
    gateway->update("mounts");
    settle();
    const auto pool = factory->findFileDescPoolMgr("appA");
    ASSERT_TRUE(pool);
    gateway->cleanupRequest("appA", 7, {"urn:service:7", "", {"t9"}}, pool.get());
    settle();
    EXPECT_THAT(app->cleanups, IsEmpty()) << "a note of the stop outlived the cleanup that ended it";
    end_once_appA_has_gone(*factory);
}

INSTANTIATE_TEST_SUITE_P(cleanups, cleaned_up_stop_test, testing::Bool(), [](const auto& case_of) {
    return std::string(case_of.param ? "after_the_app_came_back_and_went" : "before_the_app_came_back");
});

// appA's pool asks for files of service 7 for a download of "a/b"; appA stops its capture and captures "a/b" again
// before the pool's loop has ended the service, and its answer to the first request crosses the stop. The cleanup of
// the stopped capture reaches appA as it captures again, and names no file of the new capture: the crossing answer's
// files, which appA may remove from then on, are given up, and the new download waits for files asked anew.
TEST_F(fd_gateway_restore_test, a_capture_begun_again_before_the_pools_cleanup_takes_no_file_that_the_cleanup_frees)
{
    const made_up_numbers numbers;
    descriptions->known = {7};
    const auto factory = start_over_real_pools();
    const auto app = std::make_shared<cleaned_up_app>();
    ASSERT_TRUE(gateway->fd_register("appA", "dest-appA", app, 60, 4, true, true, "/mnt/appA"));
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    settle();
    const auto pool = factory->findFileDescPoolMgr("appA");
    ASSERT_TRUE(pool);
    const auto delivery = std::make_shared<recording_delivery_manager>();
    pool->setFdmFdpmCallback(delivery);
    pool->getFreeFileDescPairReq(pair_asked(1, "a/b", "f"));
    settle();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->tempFileResponse("appA", {"urn:service:7", {{"t0", 100}, {"t1", 101}}, {}});
    settle();
    pool->getFreeFileDescPairReq(pair_asked(2, "a/b", "f"));
    settle();
    EXPECT_THAT(app->cleanups, ElementsAre("7 []"));
    EXPECT_THAT(delivery->take(), IsEmpty()) << "the new download writes into files that appA may remove";
    gateway->tempFileResponse("appA", {"urn:service:7", {{"u0", 200}, {"u1", 201}}, {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("2 u0/200 u1/201 0"));
    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    factory->reset();
    manager.file_desc_pool_factory = pools;
}

} // namespace
} // namespace ozu::test

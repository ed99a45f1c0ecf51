#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/logged_paths.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/copy_of_the_stores.h"
#include "tests/support/foundation/little_endian.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/foundation/table_life.h"
#include "tests/support/foundation/thread_time.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;

const std::string table_name = "FDRoot/app_data/app_table.dat";
const std::string told_damaged = "The stored app table " + table_name + " is damaged";

/// The table of one app, by default the user app "app1", with one path on service 7, as the format lays it out.
std::string one_app_table(std::uint64_t format = 1, const std::string& id = "app1", std::uint64_t mount_type = 4,
                          std::uint64_t retention = 1000000123, const std::string& mount_point = "")
{
    return le(format, 8) + le(1, 8)                                              // format version, app count
           + le(id.size(), 8) + id                                               // id
           + le(1, 8)                                                            // services
           + le(7, 8) + le(1, 8)                                                 // service 7, one path
           + le(3, 4) + "a/b" + le(2, 4) + "op" + le(9, 8) + le(0, 1) + le(1, 1) // path, opaque, sub id, flags
           + le(1, 8) + le(mount_type, 2)                                        // optIn, mount type
           + le(mount_point.size(), 8) + mount_point                             // mount point
           + le(1, 8) + le(3, 8) + "cls"                                         // filter
           + le(retention, 8) + le(1, 2)                                         // retention, state
           + le(4, 2) + "dest" + le(2, 2) + "/t";                                // destination, temp root
}

/// A table of the apps `ids`, each as `one_app_table` lays it out; `count` is the count written, by default theirs.
std::string table_of(const std::vector<std::string>& ids, std::optional<std::uint64_t> count = std::nullopt)
{
    std::string table = le(1, 8) + le(count.value_or(ids.size()), 8);
    for (const auto& id : ids)
        table += one_app_table(1, id).substr(16);
    return table;
}

/// `table` with bytes after it, up to `size`: the reader never comes to them.
std::string padded(std::string table, std::size_t size)
{
    table.resize(size, '\0');
    return table;
}

std::vector<std::string> user_ids(std::size_t count)
{
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < count; ++k)
        ids.push_back("app" + std::to_string(k));
    return ids;
}

class app_table_test : public fd_gateway_fixture
{
protected:
    app_table_test() { reliable_data_storage::get_instance().set_versions("2", "2"); }

    void store(const std::string& data, const std::string& minor = "2", const std::string& major = "2")
    {
        reliable_data_storage::get_instance().set_versions(minor, major);
        ASSERT_TRUE(reliable_data_storage::get_instance().store(table_name, data));
        reliable_data_storage::get_instance().set_versions("2", "2");
    }

    /// Mounts the card "card" and stores there a copy of `path` for `app`, as `app1_file` lays it out with the element
    /// handle 1; returns the copy's OS path.
    std::string add_card_copy(storage_manager& elements, const std::string& app, const std::string& path)
    {
        using csw::base::file::MOUNT_EXTERNAL;
        storage.add_mount("card");
        add_element_params on_card = app1_file(path, 7, 1);
        on_card.app_instance_id = app;
        on_card.eid._mount_point_type = MOUNT_EXTERNAL;
        on_card.eid._mount_point = "card";
        on_card.mount_point_info = MOUNT_EXTERNAL;
        on_card.mount_point = "card";
        const std::string card_file = csw::base::file::map_path(on_card.storage_location, MOUNT_EXTERNAL, "card");
        write_file(card_file, "the card's copy");
        elements.table()->add_element(on_card);
        return card_file;
    }

    /// As an older build stored them: "app1", which stores inside, with its links to a copy on the card ("news/card")
    /// and to one inside ("news/inside"). Returns the card copy's OS path.
    std::string store_inside_app_with_card_copy(storage_manager& elements)
    {
        store(one_app_table(1, "app1", csw::base::file::MOUNT_INTERNAL));
        const std::string card_file = add_card_copy(elements, "app1", "news/card");
        elements.table()->add_element(app1_file("news/inside", 7, 2));
        return card_file;
    }

    /// As `store_inside_app_with_card_copy`, then a start that cannot read the stored app table now.
    std::string start_with_the_table_unread(const std::shared_ptr<storage_manager>& elements)
    {
        const std::string card_file = store_inside_app_with_card_copy(*elements);
        fdms->store = elements;
        csw::base::file::set_read_fault(VKOSAL_EIO);
        start();
        csw::base::file::set_read_fault(0);
        return card_file;
    }

    /// The app as it is after the restore that the start waits for has run.
    csw::base::shared_ptr<fd_app_params_type> after_the_restore(const std::string& id)
    {
        pools->callback->restartActionComplete(id);
        gateway->update("mounts");
        settle();
        csw::base::shared_ptr<fd_app_params_type> app;
        EXPECT_TRUE(gateway->get_app_params(id, app));
        return app;
    }

    /// Loads the stored table into `table` as a start that cannot read it now, and ends the restore.
    static void load_unread(app_table& table)
    {
        table.set_app_root("FDRoot");
        csw::base::file::set_read_fault(VKOSAL_EIO);
        table.load_app_data_from_file();
        csw::base::file::set_read_fault(0);
        table.end_restore();
    }

    /// Stores "app1" capturing each path under its service handle, with the ids of the handles that `ids` gives.
    static void store_captures(const std::vector<std::pair<std::int32_t, std::string>>& captures,
                               app_table::service_id_lookup ids = {})
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        table.set_service_ids(std::move(ids));
        table.end_restore();
        auto app = std::make_shared<fd_app_params_type>();
        for (const auto& [service, path] : captures)
            app->service_list.push_back({service, {{path, {}}}});
        table.insert("app1", app);
        table.persist_data();
    }

    /// Stores "app1" in the table and "app2" in its log of changes, then starts again while `fault` fails the storage
    /// with EROFS.
    void start_again_after_a_log(void (*fault)(std::uint32_t))
    {
        start();
        register_app("app1");
        register_app("app2");
        gateway->reset();
        gateway.reset();
        fault(VKOSAL_EROFS);
        start();
    }

    std::string stored() const
    {
        std::string data;
        reliable_data_storage::get_instance().retrieve(table_name, data, UINT64_MAX);
        return data;
    }
};

/// The app that `one_app_table` lays out.
csw::base::shared_ptr<fd_app_params_type> one_app()
{
    auto app = std::make_shared<fd_app_params_type>();
    app->service_list.push_back({7, {{"a/b", {}}}});
    auto& request = app->service_list.front().paths.front().second;
    request.opaque_data = "op";
    request.sub_id = 9;
    request.myReportingProgressEnable = true;
    request.handle = 5; // not stored
    app->mount_type = 4;
    app->service_class_filter = {"cls"};
    app->registration_ttl = 1000000123;
    app->_app_state = 1;
    app->_wakeup_notification_destination_ID = "dest";
    app->temp_root = "/t";
    return app;
}

TEST_F(app_table_test, the_table_is_written_as_its_format_lays_it_out)
{
    app_table table(true);
    table.set_app_root("FDRoot");
    table.end_restore();
    table.insert("app1", one_app());
    table.persist_data();
    EXPECT_EQ(stored(), one_app_table());
}

// The service ids of the captures' handles follow the apps: a reader of the apps alone, as a table of an earlier
// format is read, stops before them, and bytes after the apps that are no ids of this kind are passed over.
TEST_F(app_table_test, the_ids_of_the_captures_services_follow_the_apps_and_are_passed_over_by_a_reader_of_the_apps)
{
    app_table table(true);
    table.set_app_root("FDRoot");
    table.set_service_ids(
        [](std::int32_t handle) { return handle == 7 ? std::optional<std::string>("urn:seven") : std::nullopt; });
    table.end_restore();
    table.insert("app1", one_app());
    table.persist_data();
    const std::string ids = le(0x4f5a555349445301, 8) + le(1, 8) + le(7, 8) + le(9, 4) + "urn:seven";
    EXPECT_EQ(stored(), one_app_table() + ids) << "the table of the earlier format, then the ids";

    const auto table_with = [&](const std::string& after) {
        store(one_app_table() + after);
        auto read = std::make_unique<app_table>(true);
        read->set_app_root("FDRoot");
        read->load_app_data_from_file();
        EXPECT_EQ(read->_load_result, corruptionDetectionEnum::none);
        EXPECT_EQ(read->_temp_app_id_map.count("app1"), 1U);
        return read->stored_service_ids();
    };
    using ids_read = std::map<std::int32_t, std::string>;
    EXPECT_EQ(table_with(ids), (ids_read{{7, "urn:seven"}}));
    for (const std::string& other : {std::string(), std::string(40, '\0'), ids.substr(0, ids.size() - 1),
                                     le(0x4f5a555349445301, 8) + le(1000, 8) + ids.substr(16)}) {
        SCOPED_TRACE(other.size());
        EXPECT_EQ(table_with(other), ids_read{});
    }
    // An id that may not be one is passed over alone: the ids beside it are kept.
    const auto entry = [](std::uint64_t handle, const std::string& id) {
        return le(handle, 8) + le(id.size(), 4) + id;
    };
    for (const std::string& bad : {std::string("\n"), std::string(), std::string(1025, 's')}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(table_with(le(0x4f5a555349445301, 8) + le(3, 8) + entry(7, "urn:seven") + entry(8, bad) +
                             entry(9, "urn:nine")),
                  (ids_read{{7, "urn:seven"}, {9, "urn:nine"}}));
    }
}

// The apps' notes of the services that their stops took off their lists follow the ids, and a change of one goes to the
// log alone; a table without them, as stored before, reads none, and one without ids reads them all the same.
TEST_F(app_table_test, the_notes_of_stopped_services_follow_the_ids_in_the_table_and_in_its_log)
{
    app_table table(true);
    table.set_app_root("FDRoot");
    table.set_service_ids(
        [](std::int32_t handle) { return handle == 7 ? std::optional<std::string>("urn:seven") : std::nullopt; });
    table.end_restore();
    const auto app = one_app();
    app->stopped_services = {8};
    table.insert("app1", app);
    table.persist_data();
    const std::string ids = le(0x4f5a555349445301, 8) + le(1, 8) + le(7, 8) + le(9, 4) + "urn:seven";
    const std::string notes = le(0x4f5a555354505301, 8) + le(1, 8) + le(4, 8) + "app1" + le(8, 8) + le(1, 1);
    EXPECT_EQ(stored(), one_app_table() + ids + notes);

    app->stopped_services = {9};
    table.note_stopped("app1", 9, true);
    table.note_stopped("app1", 8, false);
    EXPECT_EQ(table.whole_writes(), 1U) << "each note is a record of the log";
    EXPECT_EQ(stored(), one_app_table() + ids + notes);
    const auto notes_read = [] {
        app_table read(true);
        read.set_app_root("FDRoot");
        read.load_app_data_from_file();
        EXPECT_EQ(read._load_result, corruptionDetectionEnum::none);
        return read._temp_app_id_map.count("app1") != 0 ? read._temp_app_id_map.at("app1")->stopped_services
                                                        : std::set<std::uint32_t>{99};
    };
    EXPECT_EQ(notes_read(), std::set<std::uint32_t>{9});

    std::filesystem::remove(table.log_path());
    for (const auto& [after, expected] : std::vector<std::pair<std::string, std::set<std::uint32_t>>>{
             {"", {}}, {ids, {}}, {notes, {8}}, {ids + notes, {8}}, {ids + notes.substr(0, notes.size() - 1), {}}}) {
        SCOPED_TRACE(after.size());
        store(one_app_table() + after);
        EXPECT_EQ(notes_read(), expected);
    }
}

TEST_F(app_table_test, a_stored_table_is_read_back_whole)
{
    store(one_app_table());
    app_table table(true);
    table.set_app_root("FDRoot");
    table.load_app_data_from_file();
    EXPECT_EQ(table._load_result, corruptionDetectionEnum::none);
    ASSERT_EQ(table._temp_app_id_map.count("app1"), 1U);
    const auto& app = *table._temp_app_id_map.at("app1");
    ASSERT_EQ(app.service_list.size(), 1U);
    EXPECT_EQ(app.service_list.front().service_id, 7);
    const auto& [path, request] = app.service_list.front().paths.front();
    EXPECT_EQ(path, "a/b");
    EXPECT_EQ(request.opaque_data, "op");
    EXPECT_EQ(request.sub_id, 9);
    EXPECT_TRUE(request.myReportingProgressEnable);
    EXPECT_FALSE(request.has_handle);
    EXPECT_EQ(app.service_class_filter, std::set<std::string>{"cls"});
    EXPECT_EQ(app.registration_ttl, 1000000123U);
    EXPECT_EQ(app._app_state, 1U);
    EXPECT_EQ(app._wakeup_notification_destination_ID, "dest");
    EXPECT_EQ(app.temp_root, "/t");
}

TEST_F(app_table_test, a_stored_table_is_read_whole_however_many_paths_a_service_has)
{
    // More paths under one service than a 16-bit count holds, within the table's bound, and an app after them: each
    // count is read whole, as a writer that kept no share for each app wrote it.
    constexpr std::size_t paths = 70'000;
    fd_app_params_type many;
    many.service_list.push_back({7, {}});
    for (std::size_t k = 0; k < paths; ++k)
        many.service_list.front().paths.push_back({"p" + std::to_string(k), {}});
    many.service_class_filter = {"cls"};
    fd_app_params_type other;
    other.service_list.push_back({8, {{"q", {}}}});
    std::string table = le(1, 8) + le(2, 8) + le(4, 8) + "app1";
    app_table::pack_app_params(many, table);
    table += le(4, 8) + "app2";
    app_table::pack_app_params(other, table);
    store(table);

    app_table loaded(true);
    loaded.set_app_root("FDRoot");
    loaded.load_app_data_from_file();
    EXPECT_EQ(loaded._load_result, corruptionDetectionEnum::none);
    ASSERT_EQ(loaded._temp_app_id_map.size(), 2U);
    const auto& service = loaded._temp_app_id_map.at("app1")->service_list.front();
    ASSERT_EQ(service.paths.size(), paths);
    EXPECT_EQ(service.paths.back().first, "p" + std::to_string(paths - 1));
    EXPECT_EQ(loaded._temp_app_id_map.at("app1")->service_class_filter, std::set<std::string>{"cls"});
    EXPECT_EQ(loaded._temp_app_id_map.at("app2")->service_list.front().paths.front().first, "q");
    EXPECT_TRUE(reliable_data_storage::get_instance().exists(table_name));
}

TEST_F(app_table_test, what_the_load_finds_decides_its_result_and_what_stays)
{
    struct
    {
        const char* what;
        std::string data;
        std::string major;
        corruptionDetectionEnum result;
        bool kept;
        std::string told; ///< why, as the line says it
    } const cases[] = {
        {"cut short", one_app_table().substr(0, 40), "2", corruptionDetectionEnum::app_table_corrupt, false,
         "it is cut short or malformed"},
        {"a count of paths past the bytes that remain",
         one_app_table().replace(16 + 8 + 4 + 8 + 8, 8, le(std::uint64_t{1} << 40, 8)), "2",
         corruptionDetectionEnum::app_table_corrupt, false, "it is cut short or malformed"},
        // Refused from its size alone: the bound is room for the most apps at 256 KiB a record.
        {"one byte past its bound", padded(one_app_table(), 16 + app_table::max_stored_apps * (256 << 10) + 1), "2",
         corruptionDetectionEnum::app_table_corrupt, false,
         "it holds more than the " + std::to_string(16 + app_table::max_stored_apps * (256 << 10)) +
             " bytes that the table may take"},
        {"other major version", one_app_table(), "3", corruptionDetectionEnum::app_table_version_mismatch, false,
         "it is of major version 3"},
        {"format version 2", one_app_table(2), "2", corruptionDetectionEnum::none, true, "its format is of version 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.data, "2", c.major);
        app_table table(true);
        table.set_app_root("FDRoot");
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        table.load_app_data_from_file();
        EXPECT_EQ(table._load_result, c.result);
        EXPECT_EQ(reliable_data_storage::get_instance().exists(table_name), c.kept);
        EXPECT_EQ(log.count(told_damaged), 1u) << "once, at the level of errors, naming the file";
        EXPECT_EQ(log.count(told_damaged + ": " + c.told), 1u);
        EXPECT_FALSE(log.contains("its MD5")) << "its checksum was never taken";
    }
    app_table none(true);
    none.set_app_root("FDRoot");
    none.load_app_data_from_file();
    EXPECT_EQ(none._load_result, corruptionDetectionEnum::none);
}

TEST_F(app_table_test, a_stored_table_is_read_within_the_bound_of_apps)
{
    auto at_the_bound = user_ids(app_table::max_user_apps);
    at_the_bound.insert(at_the_bound.end(), {"serviceDiscovery", "app0", "app0"}); // an id twice counts once
    auto past_the_bound = user_ids(app_table::max_user_apps + 3);
    past_the_bound.insert(past_the_bound.begin() + 10, "serviceDiscovery");
    // A table past the bound keeps its first apps within it, as a whole write keeps them.
    std::set<std::string> first_within(past_the_bound.begin(), past_the_bound.begin() + app_table::max_user_apps + 1);
    const std::string past = told_damaged + ": it holds 3 apps past the bound of " +
                             std::to_string(app_table::max_stored_apps) + " apps, " +
                             std::to_string(app_table::max_user_apps) +
                             " of them users; the first within it are kept, and those past it dropped";
    struct
    {
        const char* what;
        std::string data;
        std::set<std::string> held;
        std::string told;
    } const cases[] = {
        {"a count past the bound, with nothing after it",
         table_of({}, app_table::max_stored_apps + 1),
         {},
         told_damaged},
        {"a count of 2^64 - 1", table_of({}, ~std::uint64_t{0}), {}, told_damaged},
        {"three user apps too many", table_of(past_the_bound), first_within, past},
        {"the bound of user apps and a system app", table_of(at_the_bound),
         std::set<std::string>(at_the_bound.begin(), at_the_bound.end()), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.data);
        app_table table(true);
        table.set_app_root("FDRoot");
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        table.load_app_data_from_file();
        EXPECT_EQ(reliable_data_storage::get_instance().exists(table_name), !c.held.empty());
        std::set<std::string> held;
        for (const auto& [id, app] : table._temp_app_id_map)
            held.insert(id);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(log.count(told_damaged), c.told.empty() ? 0u : 1u);
        EXPECT_EQ(log.count(c.told.empty() ? told_damaged : c.told), c.told.empty() ? 0u : 1u);
    }
}

TEST_F(app_table_test, a_damaged_file_is_cleared_and_reported_at_init)
{
    std::string folder;
    ASSERT_TRUE(csw::base::file::create_parent_directory(reliable_data_storage::path_of(table_name), folder));
    ASSERT_EQ(csw::base::file::write_whole_file(reliable_data_storage::path_of(table_name),
                                                "0123456789abcdef0123456789abcdef\n2\n2\n" + one_app_table()),
              0);
    const std::string ids = "FDRoot/app_data/service_ids.dat";
    ASSERT_TRUE(reliable_data_storage::get_instance().store(ids, "7 urn:service:7\n"));
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    start();
    EXPECT_EQ(log.count(told_damaged + ": it cannot be read, or its MD5 does not match"), 1u);
    EXPECT_EQ(gateway->getInitializedValue(), corruptionDetectionEnum::app_table_corrupt);
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(table_name));
    // The service ids of the captures went with the apps' data, unread: the clearing line names them.
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(ids));
    EXPECT_EQ(log.count("the stored service ids " + ids + " are deleted with them"), 1u);
}

/// A file delivered to "app1" on the internal storage, in the element table, and served under its path.
void deliver(storage_manager& storage, fd_file_store& served, const std::string& path, std::uint32_t handle)
{
    const std::string location = csw::base::file::map_path("FDRoot/" + path, csw::base::file::MOUNT_INTERNAL);
    write_file(location, "content of " + path);
    add_element_params element = app1_file(path, 7, handle);
    element.calculated_md5 = element.eid._md5;
    storage.table()->add_element(element);
    fd_file_info info;
    info.location = location;
    info.path = path;
    info.fdt_uri = path;
    info.file_size = 5;
    info.theAPPInstanceID = "app1";
    ASSERT_TRUE(served.addToFileStore(path, info));
}

// The refused table takes the stored element table and map of served files with the apps' data, but not their logs:
// both begin again empty in this life, so that the next start knows exactly the files of this life, and none of the
// earlier one, whose files are fetched again once.
TEST_F(app_table_test, a_refused_table_leaves_the_next_start_exactly_the_files_of_its_life)
{
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fd_file_store served(nullptr, loop, &reports);
        deliver(*storage, served, "news/old", 1);
    }
    std::string folder;
    const std::string table_path = reliable_data_storage::path_of(table_name);
    ASSERT_TRUE(csw::base::file::create_parent_directory(table_path, folder));
    ASSERT_EQ(
        csw::base::file::write_whole_file(table_path, "0123456789abcdef0123456789abcdef\n2\n2\n" + one_app_table()),
        0); // of an MD5 that does not match
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    file_store = served;
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        start();
        EXPECT_EQ(gateway->getInitializedValue(), corruptionDetectionEnum::app_table_corrupt);
        EXPECT_EQ(log.count("The apps' stored data is cleared: the file element table and the map of served files"),
                  1u);
    }
    EXPECT_TRUE(storage->table()->elements().empty());
    EXPECT_TRUE(served->uri_map().empty());
    deliver(*storage, *served, "news/new", 2);

    capturing_log next_log(log_tag::ozu_fdm, csw::logging::level::error);
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_THAT(elements.front().paths, ElementsAre("news/new"));
    EXPECT_EQ(elements.front().apps.count("app1"), 1u);
    EXPECT_FALSE(next_log.contains("damaged"));
    const auto map = fd_file_store(nullptr, loop, &reports).getURILocationMap();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "news/new");
}

/// The first path of each element of the table, in its order.
std::vector<std::string> first_paths(storage_manager& elements)
{
    std::vector<std::string> paths;
    for (const element_info_entry& element : elements.table()->elements())
        paths.push_back(element.paths.front());
    return paths;
}

// The start gives the element table each stored app's storage as the app table read it: a link that an older build made
// from an app that stores inside to a card's copy of a file goes, with that copy, which no app holds any more; the
// app's link to its own storage's copy stays.
TEST_F(app_table_test, the_start_drops_a_stored_link_of_an_app_to_another_storages_copy)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const std::string card_file = store_inside_app_with_card_copy(*elements);
    fdms->store = elements;

    // As a real start runs, before the card is mounted: its copy goes at the mount update, whatever apps are live.
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    csw::base::file::forget_mount_points();
    start();
    EXPECT_THAT(first_paths(*elements), ElementsAre("news/inside"));
    EXPECT_TRUE(std::filesystem::exists(card_file));
    csw::base::file::update_mount_points(mounts);
    gateway->update("mounts");
    settle();
    EXPECT_FALSE(std::filesystem::exists(card_file));
}

// The apps' managers share one element table: a mount-point notice has it take the files that no element names off the
// card, for all of them at once, and each app's manager still hears of the notice.
TEST_F(app_table_test, a_mount_point_notice_sweeps_the_shared_table_and_tells_every_app)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = elements;
    start();
    const std::string listed = add_card_copy(*elements, "app1", "news/listed");
    const std::string stray = csw::base::file::map_path("FDRoot/news/stray", csw::base::file::MOUNT_EXTERNAL, "card");
    write_file(stray, "no element names it");
    const std::vector<std::string> apps{"app1", "app2", "app3"};
    for (const std::string& app : apps)
        register_app(app);
    settle();
    for (std::size_t i = 0; i < apps.size(); ++i)
        fdm_of(i)->take();

    gateway->update("mounts");
    settle();
    EXPECT_TRUE(std::filesystem::exists(listed));
    EXPECT_FALSE(std::filesystem::exists(stray));
    for (std::size_t i = 0; i < apps.size(); ++i)
        EXPECT_THAT(fdm_of(i)->take(), ElementsAre("mount_point_update " + apps[i]));
}

// A stored app table that the start could not read gives its apps' storages when it reads, at this life's first change:
// the links of its apps to another storage's copy go then, as at a start.
TEST_F(app_table_test, an_app_table_read_late_drops_its_apps_links_to_another_storages_copy)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const std::string card_file = start_with_the_table_unread(elements);
    EXPECT_EQ(elements->table()->elements().size(), 2u) << "no stored app's storage is known yet";

    register_app("fresh");
    settle(); // the apps taken back are judged on the loop
    EXPECT_THAT(first_paths(*elements), ElementsAre("news/inside"));
    EXPECT_FALSE(std::filesystem::exists(card_file));
}

// The apps of a table read late are judged on the loop after the write that read it: one that registered again
// meanwhile, on the card, keeps its links to the card's copies, which the stored storage would have dropped.
TEST_F(app_table_test, an_app_of_a_table_read_late_that_registered_again_since_keeps_its_new_storages_files)
{
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const std::string card_file = start_with_the_table_unread(elements);

    register_app("fresh"); // its write reads the table: app1, stored inside, is taken back
    gateway->fd_register("app1", "dest-app1", std::make_shared<recording_fd_app>(), 60, csw::base::file::MOUNT_EXTERNAL,
                         true, true, "card");
    settle();
    EXPECT_TRUE(std::filesystem::exists(card_file));
    EXPECT_THAT(first_paths(*elements), testing::Contains("news/card"));
}

// In HTTP mode each app's copy is served under its own URL: the start that drops the link of the app that stores
// inside to the card's copy takes that app's URL with it, and its share of the quota, in this life and the next. The
// card's app keeps its URL and the copy.
TEST_F(app_table_test, the_start_drops_the_served_url_of_a_dropped_link)
{
    using csw::base::file::MOUNT_EXTERNAL;
    store(le(1, 8) + le(2, 8) + one_app_table(1, "app1", csw::base::file::MOUNT_INTERNAL).substr(16) +
          one_app_table(1, "app2", MOUNT_EXTERNAL, 1000000123, "card").substr(16));
    const auto elements = create_storage(STORAGE_KIND_FILE_DELIVERY);
    const std::string card_file = add_card_copy(*elements, "app2", "news/shared");
    elements->table()->associateTheGivenAPPWithGivenElement("news/shared", "app1", DOWNLOAD_MODE_FOREGROUND);
    const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    for (const std::string app : {"app1", "app2"}) {
        fd_file_info info;
        info.location = card_file;
        info.path = "news/shared";
        info.fdt_uri = "news/shared";
        info.serviceId = 7;
        info.file_size = 5;
        info.theAPPInstanceID = app;
        ASSERT_TRUE(served->addToFileStore(app + "/news/shared", info));
    }
    const double quota_before = served->getRemainingFileSizeQuota();
    fdms->store = elements;
    file_store = served;

    start();
    std::uint64_t handle = 0;
    EXPECT_EQ(served->DDF_fopen("app1/news/shared", &handle), 0u) << "app1 no longer holds the card's copy";
    ASSERT_EQ(served->DDF_fopen("app2/news/shared", &handle), 1u);
    served->DDF_fclose(handle);
    EXPECT_EQ(served->getRemainingFileSizeQuota(), quota_before + 5);
    EXPECT_TRUE(std::filesystem::exists(card_file));
    const auto next = fd_file_store(nullptr, loop, &reports).getURILocationMap();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next.begin()->first, "app2/news/shared");
}

// A table gone from beside its log is refused as a damaged one is: the element table and the map of served files,
// which link files to apps that are no longer restored, begin empty, so that those files are fetched and told again. A
// first start, with neither table nor log, keeps what it finds and says nothing.
TEST_F(app_table_test, a_table_missing_beside_its_log_empties_the_apps_files_and_a_first_start_keeps_them)
{
    const std::string delivered = csw::base::file::map_path("FDRoot/news/old", csw::base::file::MOUNT_INTERNAL);
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fdms->store = storage;
        const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
        file_store = served;
        deliver(*storage, *served, "news/old", 1);
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        start();
        EXPECT_FALSE(errors.contains("damaged"));
        EXPECT_FALSE(errors.contains("cleared"));
        EXPECT_EQ(gateway->getInitializedValue(), corruptionDetectionEnum::none);
        EXPECT_EQ(storage->table()->elements().size(), 1u);
        EXPECT_EQ(served->uri_map().size(), 1u);
        register_app("kept");
        gateway->start_fd_service("kept", 7, "a/1", 1, false, 3, "op"); // a change in the log
        ASSERT_TRUE(std::filesystem::is_regular_file(gateway->stored_apps().log_path()));
        gateway->reset();
        gateway.reset();
    }
    ASSERT_TRUE(reliable_data_storage::get_instance().remove(table_name));

    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    file_store = served;
    ASSERT_EQ(storage->table()->elements().size(), 1u);
    ASSERT_EQ(served->uri_map().size(), 1u);
    {
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        start();
        EXPECT_EQ(gateway->getInitializedValue(), corruptionDetectionEnum::app_table_corrupt);
        // The table's line, and the line of what went with it, as for a refused table.
        EXPECT_EQ(errors.count("damaged"), 1u);
        EXPECT_EQ(errors.count(told_damaged + ": it is missing while its log of changes is there"), 1u);
        EXPECT_EQ(errors.count("cleared"), 2u);
        EXPECT_EQ(errors.count("The apps' stored data is cleared: the file element table and the map of served files"),
                  1u);
    }
    EXPECT_TRUE(storage->table()->elements().empty());
    EXPECT_TRUE(served->uri_map().empty());
    EXPECT_FALSE(std::filesystem::exists(delivered)) << "the file is fetched again, not kept unlisted";
    EXPECT_EQ(gateway->get_registered_app_count(), 0u);
    EXPECT_TRUE(gateway->fd_register("new", "", nullptr, 86400, 4, true, true, ""));
    EXPECT_EQ(gateway->get_registered_app_count(), 1u);
    EXPECT_TRUE(create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements().empty());
    EXPECT_TRUE(fd_file_store(nullptr, loop, &reports).getURILocationMap().empty());
}

// A folder where the table belongs is moved aside by the first write, so that a retained app outlives the next restart.
TEST_F(app_table_test, a_folder_in_the_tables_place_leaves_the_next_start_its_apps)
{
    const std::string path = reliable_data_storage::path_of(table_name);
    ASSERT_TRUE(std::filesystem::create_directories(path + "/inside"));
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        table.load_app_data_from_file();
        table.end_restore();
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({7, {{"a/b", {}}}});
        app->registration_ttl = 1000000123;
        app->_app_state = 1;
        table.insert("app1", app);
        table.persist_data();
    }
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    EXPECT_EQ(restarted._load_result, corruptionDetectionEnum::none);
    EXPECT_EQ(restarted._temp_app_id_map.count("app1"), 1U);
    EXPECT_TRUE(std::filesystem::is_directory(path + ".aside/inside"));
}

// A read that fails for a passing cause (an I/O error, no memory) says nothing of the file: the table, the
// element table and the map of served files stay as they are, and a later start restores the apps.
TEST_F(app_table_test, a_table_that_cannot_be_read_now_is_kept_with_what_the_apps_stored)
{
    {
        const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
        fd_file_store served(nullptr, loop, &reports);
        deliver(*storage, served, "news/old", 1);
    }
    store(one_app_table());
    const std::string table_path = reliable_data_storage::path_of(table_name);
    const std::string stored_table = read_file(table_path);
    const auto storage = create_storage(STORAGE_KIND_FILE_DELIVERY);
    fdms->store = storage;
    const auto served = std::make_shared<fd_file_store>(nullptr, loop, &reports);
    file_store = served;
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        start();
        csw::base::file::set_read_fault(0);
        EXPECT_EQ(log.count("The stored app table " + table_name +
                            " cannot be read now (error 5): it is kept, no app is restored, and the first change "
                            "reads it again"),
                  1u);
        EXPECT_FALSE(log.contains("cleared"));
        EXPECT_EQ(gateway->getInitializedValue(), corruptionDetectionEnum::none);
    }
    gateway->update("mounts");
    settle();
    EXPECT_EQ(storage->table()->elements().size(), 1u);
    EXPECT_EQ(served->uri_map().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(csw::base::file::map_path("FDRoot/news/old", csw::base::file::MOUNT_INTERNAL)));
    EXPECT_EQ(read_file(table_path), stored_table);

    // An app of this life is stored beside those of the table, once it can be read.
    register_app("fresh");
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    EXPECT_EQ(restarted._load_result, corruptionDetectionEnum::none);
    EXPECT_EQ(restarted._temp_app_id_map.count("app1"), 1U);
    EXPECT_EQ(restarted._temp_app_id_map.count("fresh"), 1U);
}

// The first change after a start that kept the table unread reads it again: the apps that it holds stay beside this
// life's, an app of this life winning over a stored one of its id, also one that has left meanwhile; one damaged by
// then is written anew, and what this life's apps stored stays. While it still cannot be read nothing is written, in
// one line.
TEST_F(app_table_test, a_table_kept_unread_is_read_again_by_the_first_change_that_can_write)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged by then" : "reads by then");
        store(table_of({"app1", "app2", "gone"}));
        ASSERT_TRUE(reliable_data_storage::get_instance().store("FDRoot/app_data/mine", "of this life"));
        const std::string before = stored();
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        {
            app_table table(true);
            table.set_app_root("FDRoot");
            csw::base::file::set_read_fault(VKOSAL_EIO);
            table.load_app_data_from_file();
            EXPECT_TRUE(table._temp_app_id_map.empty());
            table.end_restore();
            const auto app_of = [&](const std::string& id, std::uint64_t ttl) {
                auto app = std::make_shared<fd_app_params_type>();
                app->registration_ttl = ttl;
                table.insert(id, app);
                table.note_app(id);
            };
            app_of("app2", 77);
            app_of("fresh", 78);
            app_of("gone", 80);
            table.erase("gone");
            table.note_app("gone");
            csw::base::file::set_read_fault(0);
            EXPECT_EQ(stored(), before);
            EXPECT_EQ(log.count("still cannot be read (error 5): it stays as it is, unwritten, and each change reads "
                                "it again"),
                      1u);
            if (damaged) {
                ASSERT_EQ(csw::base::file::write_whole_file(reliable_data_storage::path_of(table_name),
                                                            "0123456789abcdef0123456789abcdef\n2\n2\n" + before),
                          0); // of an MD5 that does not match
            }
            app_of("late", 79);
        }
        EXPECT_EQ(log.count("is damaged"), damaged ? 1u : 0u);
        if (damaged) {
            EXPECT_EQ(log.count(told_damaged + ": it cannot be read, or its MD5 does not match; it is written anew "
                                               "with this life's apps"),
                      1u);
        }
        EXPECT_FALSE(log.contains("cleared"));
        EXPECT_TRUE(reliable_data_storage::get_instance().exists("FDRoot/app_data/mine"));
        app_table restarted(true);
        restarted.set_app_root("FDRoot");
        restarted.load_app_data_from_file();
        EXPECT_EQ(restarted._load_result, corruptionDetectionEnum::none);
        const auto& apps = restarted._temp_app_id_map;
        EXPECT_EQ(apps.size(), damaged ? 3u : 4u);
        EXPECT_EQ(apps.count("app1"), damaged ? 0u : 1u);
        EXPECT_EQ(apps.count("gone"), 0u);
        for (const auto& [id, ttl] : {std::pair{"app2", 77u}, std::pair{"fresh", 78u}, std::pair{"late", 79u}}) {
            ASSERT_EQ(apps.count(id), 1u) << id;
            EXPECT_EQ(apps.at(id)->registration_ttl, ttl) << id;
        }
        ASSERT_TRUE(reliable_data_storage::get_instance().remove("FDRoot", true));
    }
}

// The start numbered the services anew while the table could not be read: 7 and 8 swapped, 6 got handle 5 later and 9
// kept no id. An app taken back later has its captures moved as the start moved those that it read, whether its
// service 6 got its handle before the table read or after, and whether it waited under its id's key or its handle.
TEST_F(app_table_test, a_table_read_again_after_a_renumbering_moves_its_captures_to_their_services_handles)
{
    for (const auto& [rebound_first, waits_under] : {std::pair{true, -1}, {false, -1}, {true, -2}, {false, -2}}) {
        SCOPED_TRACE(std::string(rebound_first ? "rebound before the read" : "rebound after the read") + ", waiting " +
                     std::to_string(waits_under));
        const std::int32_t awaited = waits_under == -1 ? 6 : waits_under;
        store_captures({{7, "a/b"}, {8, "c/d"}, {9, "e/f"}, {6, "g/h"}});
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
        {
            app_table table(true);
            load_unread(table);
            table.renumber_taken_back({{7, 8}, {8, 7}, {6, waits_under}});
            if (rebound_first)
                table.rebind_taken_back(awaited, 5);
            table.insert("fresh", std::make_shared<fd_app_params_type>());
            table.note_app("fresh");
            EXPECT_EQ(table.awaited_handles().count(awaited), rebound_first ? 0u : 1u);
            if (!rebound_first)
                table.rebind_taken_back(awaited, 5);
            EXPECT_TRUE(table.awaited_handles().empty());
        }
        EXPECT_EQ(log.count("The taken-back captures of app1 on service handle 9 are dropped"), 1u);
        EXPECT_FALSE(log.contains("on service handle 6"));
        app_table restarted(true);
        restarted.set_app_root("FDRoot");
        restarted.load_app_data_from_file();
        ASSERT_EQ(restarted._temp_app_id_map.count("app1"), 1u);
        std::vector<std::pair<std::int32_t, std::string>> captures;
        for (const auto& service : restarted._temp_app_id_map.at("app1")->service_list) {
            for (const auto& [path, params] : service.paths)
                captures.emplace_back(service.service_id, std::string(path));
        }
        std::sort(captures.begin(), captures.end());
        EXPECT_EQ(captures, (std::vector<std::pair<std::int32_t, std::string>>{{5, "g/h"}, {7, "c/d"}, {8, "a/b"}}));
        ASSERT_TRUE(reliable_data_storage::get_instance().remove("FDRoot", true));
    }
}

// A start that could read none of its stores numbered the services from 1 and gave handle 6 to another service: a
// table read again drops, in one line, the captures of the handles whose stored ids this life gives to others, and
// keeps those of its own id, of a handle that this life has not given out, and of one stored without an id.
TEST_F(app_table_test, a_table_read_again_drops_the_captures_of_handles_that_this_life_gave_to_other_services)
{
    using ids = std::map<std::int32_t, std::string>;
    const auto lookup_in = [](ids known) {
        return [known = std::move(known)](std::int32_t handle) -> std::optional<std::string> {
            const auto id = known.find(handle);
            return id == known.end() ? std::nullopt : std::optional(id->second);
        };
    };
    store_captures({{6, "a/b"}, {7, "c/d"}, {8, "e/f"}, {9, "g/h"}},
                   lookup_in({{6, "urn:six"}, {7, "urn:seven"}, {8, "urn:eight"}}));
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
    {
        app_table table(true);
        table.set_current_service_ids(lookup_in({{6, "urn:other"}, {7, "urn:seven"}, {9, "urn:nine"}}));
        load_unread(table);
        table.insert("fresh", std::make_shared<fd_app_params_type>());
        table.note_app("fresh");
    }
    EXPECT_EQ(log.count("The stored app table " + table_name +
                        " reads now: 1 captures of its apps are dropped, as this life gave their service handles to "
                        "other services"),
              1u);
    EXPECT_THAT(stored_capture_handles("app1"), testing::UnorderedElementsAre(7, 8, 9));
}

// The table reads again before this life gives out handle 1: its capture there keeps the id stored beside it until a
// service takes the handle. One of another id drops it, in the table's one line; one of its own id keeps it, and the
// next start still finds its id beside it, as this life notes none of that handle.
TEST_F(app_table_test, a_taken_back_capture_follows_its_stored_id_when_its_handle_is_given_out_later)
{
    for (const auto& [given, named] : {std::pair<std::string, bool>{"urn:other", true}, {"urn:one", false}}) {
        SCOPED_TRACE(given);
        std::map<std::int32_t, std::string> current;
        const auto current_of = [&current](std::int32_t handle) -> std::optional<std::string> {
            const auto id = current.find(handle);
            return id == current.end() ? std::nullopt : std::optional(id->second);
        };
        store_captures({{1, "a/b"}, {2, "c/d"}}, [](std::int32_t handle) -> std::optional<std::string> {
            return handle == 1 ? "urn:one" : "urn:two";
        });
        current[2] = "urn:two";
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
        {
            app_table table(true);
            table.set_service_ids([](std::int32_t) { return std::nullopt; }); // this life notes no id of them
            table.set_current_service_ids(current_of);
            load_unread(table);
            table.insert("fresh", std::make_shared<fd_app_params_type>());
            table.note_app("fresh");
            EXPECT_FALSE(log.contains("dropped"));
            current[1] = given;
            table.handles_given_out(named ? std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{1})
                                          : named_service_ids{});
            table.handles_given_out({}); // told again, it drops nothing more
        }
        const bool clashes = given != "urn:one";
        EXPECT_EQ(log.count("The stored app table " + table_name +
                            " read again: 1 captures of its apps are dropped, as this life gave their service handles "
                            "to other services"),
                  clashes ? 1u : 0u);
        EXPECT_EQ(stored_capture_handles("app1"),
                  (clashes ? std::vector<std::int32_t>{2} : std::vector<std::int32_t>{1, 2}));
        app_table restarted(true);
        restarted.set_app_root("FDRoot");
        restarted.load_app_data_from_file();
        const auto id = restarted.stored_service_ids().find(1);
        EXPECT_EQ(id == restarted.stored_service_ids().end() ? "" : id->second, clashes ? "" : "urn:one");
        ASSERT_TRUE(reliable_data_storage::get_instance().remove("FDRoot", true));
    }
}

// The start numbered 9 onto 7's handle, and 6 got that handle later: the taken-back app keeps one service of that id,
// its paths in the order it held them and a path held twice once, so that every look-up of the id sees them all.
TEST_F(app_table_test, captures_moved_onto_a_handle_that_the_app_holds_join_its_service_there)
{
    store_captures({{7, "a/b"}, {8, "c/d"}, {9, "a/b"}, {9, "e/f"}, {6, "g/h"}});
    {
        app_table table(true);
        load_unread(table);
        table.renumber_taken_back({{7, 7}, {8, 8}, {9, 7}, {6, -1}});
        table.insert("fresh", std::make_shared<fd_app_params_type>());
        table.note_app("fresh");
        table.rebind_taken_back(6, 7);
    }
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    ASSERT_EQ(restarted._temp_app_id_map.count("app1"), 1u);
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> services;
    for (const auto& service : restarted._temp_app_id_map.at("app1")->service_list) {
        services.emplace_back(service.service_id, std::vector<std::string>{});
        for (const auto& [path, params] : service.paths)
            services.back().second.emplace_back(path);
    }
    EXPECT_EQ(services, (std::vector<std::pair<std::int32_t, std::vector<std::string>>>{{7, {"a/b", "e/f", "g/h"}},
                                                                                        {8, {"c/d"}}}));
}

// A capture whose service never holds a handle in this life is not written under its stored handle, and is told as
// dropped once, when the table ends.
TEST_F(app_table_test, a_taken_back_capture_whose_service_never_comes_is_dropped_at_the_end)
{
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        table.end_restore();
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({6, {{"g/h", {}}}});
        app->service_list.push_back({7, {{"a/b", {}}}});
        table.insert("app1", app);
        table.persist_data();
    }
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::warn);
    {
        app_table table(true);
        load_unread(table);
        table.renumber_taken_back({{7, 7}, {6, -1}});
        table.insert("fresh", std::make_shared<fd_app_params_type>());
        table.note_app("fresh");
        EXPECT_FALSE(log.contains("dropped"));
    }
    EXPECT_EQ(log.count("The taken-back captures of app1 on service handle 6 are dropped"), 1u);
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    ASSERT_EQ(restarted._temp_app_id_map.count("app1"), 1u);
    const auto& services = restarted._temp_app_id_map.at("app1")->service_list;
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services.front().service_id, 7);
}

// Past the count of apps, the stored apps that a read again keeps give way to this life's.
TEST_F(app_table_test, an_app_of_this_life_keeps_its_place_beside_a_full_table_read_again)
{
    store(table_of(user_ids(app_table::max_user_apps)));
    {
        app_table table(true);
        load_unread(table);
        table.insert("zz_new", std::make_shared<fd_app_params_type>());
        table.note_app("zz_new");
    }
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    EXPECT_EQ(restarted._temp_app_id_map.size(), app_table::max_user_apps);
    EXPECT_EQ(restarted._temp_app_id_map.count("zz_new"), 1u);
}

// A refused right lasts: a table kept for it would stay unwritten in every life, and no app would survive a restart.
TEST_F(app_table_test, a_table_whose_read_is_refused_is_cleared_and_written_again)
{
    store(one_app_table());
    app_table table(true);
    table.set_app_root("FDRoot");
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    csw::base::file::set_read_fault(VKOSAL_EACCES);
    table.load_app_data_from_file();
    csw::base::file::set_read_fault(0);
    EXPECT_EQ(table._load_result, corruptionDetectionEnum::app_table_corrupt);
    EXPECT_EQ(log.count(told_damaged), 1u);
    EXPECT_FALSE(log.contains("cannot be read now"));
    table.persist_data();
    EXPECT_TRUE(reliable_data_storage::get_instance().exists(table_name));
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    EXPECT_EQ(restarted._load_result, corruptionDetectionEnum::none);
}

TEST_F(app_table_test, a_registration_before_the_restore_keeps_the_loaded_apps_in_the_file)
{
    params.setEnableFDAcrossRestarts(true);
    store(one_app_table());
    start();
    gateway->fd_register("serviceDiscovery", {}, nullptr, 10, 0, true, true, {});
    app_table reread(true);
    reread.set_app_root("FDRoot");
    reread.load_app_data_from_file();
    EXPECT_EQ(reread._temp_app_id_map.count("app1"), 1U);
    EXPECT_EQ(reread._temp_app_id_map.count("serviceDiscovery"), 1U);
}

TEST_F(app_table_test, the_restore_waits_for_both_reports_and_resumes_the_paths_as_retained_apps)
{
    params.setEnableFDAcrossRestarts(true);
    store(one_app_table());
    start();
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    EXPECT_TRUE(fdms->made.empty());
    gateway->update("mounts");
    settle();
    ASSERT_EQ(fdms->made.size(), 1U);
    EXPECT_THAT(fdm_of(0)->take(), testing::Contains("auto_capture 7 a/b -> 0"));
    csw::base::shared_ptr<fd_app_params_type> app;
    ASSERT_TRUE(gateway->get_app_params("app1", app));
    EXPECT_EQ(app->_app_state, 1U);
    EXPECT_EQ(app->temp_root, "/t");
    EXPECT_EQ(app->service_class_filter, std::set<std::string>{"cls"});
    pools->callback->restartActionComplete("again");
    EXPECT_EQ(fdms->made.size(), 1U); // once only
}

TEST_F(app_table_test, a_stored_system_app_without_a_time_to_live_is_not_restored_and_a_user_app_always_is)
{
    params.setEnableFDAcrossRestarts(true);
    const struct
    {
        const char* id;
        std::uint64_t mount_type;
        bool restored;
    } cases[] = {{"ConfigupdateOTA", 0, false}, {"app1", 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        store(one_app_table(1, c.id, c.mount_type, 0));
        fdms->made.clear();
        start();
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
        EXPECT_EQ(gateway->is_app_registered(c.id), c.restored);
        EXPECT_EQ(fdms->made.size(), c.restored ? 1U : 0U);
        gateway->reset();
        gateway.reset();
    }
}

TEST_F(app_table_test, temp_file_requests_of_a_persisted_app_reach_it_through_the_socket_server)
{
    params.setEnableFDAcrossRestarts(true);
    store(one_app_table());
    start();
    pools->callback->tempFileRequest("app1", 7, {});   // loaded, not restored yet
    pools->callback->tempFileRequest("nobody", 7, {}); // dropped
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts");
    settle();
    pools->callback->cleanupRequest("app1", 7, {}); // restored, without a callback
    EXPECT_THAT(socket_server->take(), ElementsAre("temp_file_request app1 /t", "cleanup_request app1 /t"));
}

TEST_F(app_table_test, a_late_temp_file_response_of_a_restored_app_without_a_pool_makes_none)
{
    params.setEnableFDAcrossRestarts(true);
    store(one_app_table());
    start();
    std::vector<std::int32_t> closed;
    ozu::setLentDescriptorCloser([&](std::int32_t descriptor) { closed.push_back(descriptor); });
    TempFilesResponse response;
    response.serviceId = "s7";
    response.freeList = {{"a", 41}};
    response.usedList = {{"b", 42}};
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        ASSERT_EQ(pools->pools.count("app1"), 0U);
        gateway->tempFileResponse("app1", response);
        EXPECT_EQ(pools->pools.count("app1"), 0U);
        EXPECT_THAT(closed, ElementsAre(41, 42));
        EXPECT_EQ(log.count("temp file response of app app1 that has no pool: its files are given up"), 1U);
    }
    // The pool that asked at the restart takes its answer.
    closed.clear();
    pools->getFileDescPoolMgr("app1");
    gateway->tempFileResponse("app1", response);
    EXPECT_THAT(pools->pools.at("app1")->take(), ElementsAre("requestTempFilesResponse s7"));
    EXPECT_THAT(closed, IsEmpty());
    ozu::setLentDescriptorCloser({});
}

TEST_F(app_table_test, a_start_without_a_restore_still_carries_the_stored_pools_requests_to_their_apps)
{
    // The pool of an app loaded from the table asks again for the files that its interrupted downloads held: left
    // unanswered, that request would hold every later one of the pool until its time-out.
    params.setEnableFDAcrossRestarts(false);
    store(one_app_table());
    start();
    pools->callback->cleanupRequest("app1", 7, {});
    pools->callback->tempFileRequest("app1", 7, {});
    pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
    gateway->update("mounts"); // no restore runs
    settle();
    pools->callback->tempFileRequest("app1", 7, {});
    pools->callback->tempFileRequest("nobody", 7, {}); // dropped
    EXPECT_THAT(socket_server->take(),
                ElementsAre("cleanup_request app1 /t", "temp_file_request app1 /t", "temp_file_request app1 /t"));
    EXPECT_EQ(fdms->made.size(), 0U) << "nothing is restored";
}

TEST_F(app_table_test, an_app_back_before_the_restore_stays_registered_with_its_own_settings)
{
    params.setEnableFDAcrossRestarts(true);
    store(one_app_table());
    start();
    register_app("app1");
    csw::base::shared_ptr<fd_app_params_type> back;
    ASSERT_TRUE(gateway->get_app_params("app1", back));
    EXPECT_EQ(back->service_class_filter, std::set<std::string>{"cls"})
        << "its stored filter serves it before the restore";
    std::string result;
    gateway->set_temp_root("app1", "/mine", result);
    const auto app = after_the_restore("app1");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->_app_state, 0U);
    EXPECT_EQ(app->temp_root, "/mine");
    EXPECT_EQ(app->service_class_filter, std::set<std::string>{"cls"});
    EXPECT_TRUE(gateway->is_path_requested("app1", 7, "a/b"));
}

TEST_F(app_table_test, an_app_that_came_back_and_left_before_the_restore_is_left_retained_with_its_files)
{
    for (const bool own_capture : {true, false}) {
        SCOPED_TRACE(own_capture);
        params.setEnableFDAcrossRestarts(true);
        store(one_app_table());
        start();
        register_app("app1");
        if (own_capture)
            gateway->start_fd_service("app1", 8, "x/y", 1, false, 1, {});
        gateway->fd_deregister("app1", -1);
        // Its element-table marks stay for the captures that the restore brings back.
        EXPECT_THAT(fdms->made.back()->take(), testing::Not(testing::Contains(testing::StartsWith("cleanup_met"))));
        const auto app = after_the_restore("app1");
        ASSERT_TRUE(app);
        EXPECT_EQ(app->_app_state, 1U);
        EXPECT_FALSE(gateway->is_active());
        EXPECT_TRUE(gateway->is_path_requested("app1", 7, "a/b"));
        EXPECT_EQ(gateway->is_path_requested("app1", 8, "x/y"), own_capture);
        EXPECT_THAT(fdms->made.back()->take(), testing::Not(testing::Contains(testing::StartsWith("cleanup_met"))));
        // The log of this life's changes follows the table stored at its start, which the next case stores again.
        const std::string log = gateway->stored_apps().log_path();
        gateway->reset();
        gateway.reset();
        std::filesystem::remove(log);
        fdms->made.clear();
    }
}

TEST_F(app_table_test, a_stored_user_app_holds_the_idle_notice_back_only_while_a_restore_is_coming)
{
    const struct
    {
        bool across_restarts;
        corruption_set found;
        bool idle;
    } cases[] = {{true, {}, false},
                 {false, {}, true},
                 {true, {corruptionDetectionEnum::service_discovery_corrupt}, false},
                 {true, {corruptionDetectionEnum::service_discovery_version_mismatch}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.across_restarts << ' ' << c.found.size());
        params.setEnableFDAcrossRestarts(c.across_restarts);
        store(one_app_table());
        reports.clear();
        start(c.found);
        EXPECT_EQ(reports.activity(), c.idle ? std::vector<bool>{false} : std::vector<bool>{});
        gateway->reset();
        gateway.reset();
    }
}

TEST_F(app_table_test, damage_of_the_stored_service_descriptions_leaves_the_table_and_its_restore_whole)
{
    params.setEnableFDAcrossRestarts(true);
    store(one_app_table());
    start({corruptionDetectionEnum::service_discovery_corrupt});
    pools->callback->restartActionComplete("x");
    gateway->update("mounts");
    settle();
    EXPECT_TRUE(reliable_data_storage::get_instance().exists(table_name));
    ASSERT_EQ(fdms->made.size(), 1U);
    EXPECT_THAT(fdm_of(0)->take(), testing::Contains("auto_capture 7 a/b -> 0"));
    EXPECT_TRUE(gateway->is_path_requested("app1", 7, "a/b"));
}

/// The table of the user apps "app0" to "app63", each retained with a path on service 7, as `one_app_table` lays it
/// out; "app7" left first.
std::string full_table()
{
    std::string table = le(1, 8) + le(app_table::max_user_apps, 8);
    for (const auto& id : user_ids(app_table::max_user_apps))
        table += one_app_table(1, id, 4, id == "app7" ? 1000000100 : 1000000123).substr(16);
    return table;
}

TEST_F(app_table_test, a_table_full_of_stored_apps_makes_room_for_a_new_app_before_and_after_the_restore)
{
    params.setEnableFDAcrossRestarts(true);
    store(full_table());
    start();
    const auto user = [this](const std::string& app) {
        return gateway->fd_register(app, "", nullptr, 86400, 4, true, true, "");
    };
    // Before either report: the stored app that left first goes as at the end of its retention.
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    // As the pools' start makes it from its stored file, its restart waiting for the app's answer.
    const auto loaded_pool = pools->getFileDescPoolMgr("app7");
    std::static_pointer_cast<fake_pool>(loaded_pool)->restart_pending = true;
    ASSERT_TRUE(user("newcomer"));
    EXPECT_EQ(fdms->made.size(), 2U) << "the one that leaves is made to be cleaned up";
    EXPECT_THAT(fdm_of(0)->take(), testing::Contains("cleanup_met"));
    EXPECT_FALSE(gateway->is_app_registered("app7"));
    EXPECT_EQ(pools->pools.count("app7"), 1U) << "the app's pool until the restore, which it may come back for";
    settle();
    EXPECT_EQ(std::static_pointer_cast<fake_pool>(loaded_pool)->closed, 0)
        << "its pool works on: the report of the restart's end that the restore waits for may be its own";
    EXPECT_FALSE(log.contains("refused"));
    // An app of the table that comes back is not counted again.
    ASSERT_TRUE(user("app3"));

    pools->callback->restartActionComplete("app7");
    gateway->update("mounts");
    settle();
    EXPECT_FALSE(gateway->is_app_registered("app7")) << "it is not restored";
    EXPECT_EQ(std::static_pointer_cast<fake_pool>(loaded_pool)->closed, 1);
    EXPECT_EQ(pools->pools.count("app7"), 0U);
    csw::base::shared_ptr<fd_app_params_type> restored;
    ASSERT_TRUE(gateway->get_app_params("app0", restored));
    EXPECT_EQ(restored->_app_state, 1U);
    EXPECT_TRUE(gateway->is_path_requested("app0", 7, "a/b"));
    // Retained now, the restored apps make room as any retained app does.
    ASSERT_TRUE(user("second_newcomer"));
    EXPECT_FALSE(log.contains("refused"));

    app_table reread(true);
    reread.set_app_root("FDRoot");
    reread.load_app_data_from_file();
    EXPECT_EQ(reread._temp_app_id_map.count("app7"), 0U);
    EXPECT_EQ(reread._temp_app_id_map.count("newcomer"), 1U);
    EXPECT_EQ(reread._temp_app_id_map.size(), app_table::max_user_apps);
}

TEST_F(app_table_test, stored_apps_that_no_restore_will_take_hold_no_place)
{
    const struct
    {
        bool across_restarts;
        corruption_set found;
    } cases[] = {{false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.across_restarts << ' ' << c.found.size());
        params.setEnableFDAcrossRestarts(c.across_restarts);
        store(full_table());
        fdms->made.clear();
        start(c.found);
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        for (const char* app : {"newcomer", "app7"}) {
            EXPECT_TRUE(gateway->fd_register(app, "", nullptr, 86400, 4, true, true, "")) << app;
            const auto pool = pools->getFileDescPoolMgr(app);
            gateway->fd_deregister(app, -1);
            settle();
            EXPECT_EQ(std::static_pointer_cast<fake_pool>(pool)->closed, 1) << app << ": nothing waits for its pool";
        }
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
        EXPECT_TRUE(gateway->fd_register("later", "", nullptr, 86400, 4, true, true, ""));
        EXPECT_EQ(fdms->made.size(), 3U) << "nothing is restored, and nothing is made to leave";
        EXPECT_FALSE(log.contains("refused"));
        EXPECT_FALSE(log.contains("makes room"));
        gateway->reset();
        gateway.reset();
    }
}

/// An app table filled past what its stored file may hold: `apps` user apps, each with `paths` capture paths of
/// `path_length` bytes on one service, the first with a mount point of `first_mount_length` bytes. The next start finds
/// `kept_apps` of them, each with its first `kept_paths` paths.
struct overfull_app_table
{
    const char* name;
    std::size_t apps;
    std::size_t paths;
    std::size_t path_length;
    std::size_t first_mount_length;
    std::size_t kept_apps;
    std::size_t kept_paths;
};

class overfull_app_table_test : public app_table_test, public testing::WithParamInterface<overfull_app_table>
{};

TEST_P(overfull_app_table_test, leaves_out_what_passes_the_bound_once_and_the_rest_loads)
{
    const overfull_app_table& shape = GetParam();
    app_table table(true);
    table.set_app_root("FDRoot");
    table.end_restore();
    for (std::size_t index = 0; index < shape.apps; ++index) {
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({7, {}});
        for (std::size_t path = 0; path < shape.paths; ++path) {
            std::string name = std::to_string(path) + '/';
            name.resize(std::max(name.size(), shape.path_length), 'p');
            app->service_list.front().paths.push_back({name, {}});
        }
        if (index == 0)
            app->mount_point.assign(shape.first_mount_length, 'm');
        table.insert("app" + std::to_string(1000 + index), app);
    }
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    table.persist_data();
    table.persist_data();
    EXPECT_EQ(log.count("leaves out"), 1U);
    EXPECT_LE(stored().size(), 16 + 67 * (std::size_t{256} << 10));

    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    EXPECT_EQ(log.count(told_damaged), 0U);
    EXPECT_EQ(restarted._load_result, corruptionDetectionEnum::none);
    ASSERT_EQ(restarted._temp_app_id_map.size(), shape.kept_apps);
    for (const auto& [id, app] : restarted._temp_app_id_map) {
        ASSERT_EQ(app->service_list.size(), 1U) << id;
        const auto& paths = app->service_list.front().paths;
        ASSERT_EQ(paths.size(), shape.kept_paths) << id;
        const std::string last = std::to_string(shape.kept_paths - 1) + '/';
        EXPECT_EQ(paths.back().first.compare(0, last.size(), last), 0) << id;
    }
}

// An app's record may take 256 KiB: 2,000 paths of 200 bytes keep 1,202; five paths of 60,000 bytes keep four; an app
// whose mount point alone is larger is left out; so are the user apps past the 64 that the table keeps.
INSTANTIATE_TEST_SUITE_P(shapes, overfull_app_table_test,
                         testing::Values(overfull_app_table{"many_paths_one_app", 1, 2'000, 200, 0, 1, 1'202},
                                         overfull_app_table{"long_names", 64, 5, 60'000, 0, 64, 4},
                                         overfull_app_table{"one_long_record", 3, 1, 10, 300'000, 2, 1},
                                         overfull_app_table{"many_apps", 70, 1, 10, 0, 64, 1}),
                         [](const testing::TestParamInfo<overfull_app_table>& test) {
                             return std::string(test.param.name);
                         });

/// Each app's record as the table lays it out.
std::map<std::string, std::string> packed(const app_map& apps)
{
    std::map<std::string, std::string> records;
    for (const auto& [id, app] : apps)
        app_table::pack_app_params(*app, records[id]);
    return records;
}

std::map<std::string, std::string> packed_live(const fd_gateway& gateway)
{
    app_map apps;
    gateway.stored_apps().copy_app_id_map(apps);
    return packed(apps);
}

/// What the next start reads of the table and its log.
std::map<std::string, std::string> packed_at_restart()
{
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    return packed(restarted._temp_app_id_map);
}

std::string path_number(std::size_t n)
{
    return "content/provider/item-" + std::to_string(n);
}

TEST_F(app_table_test, a_change_writes_what_it_changes_whatever_the_table_holds)
{
    // The bytes that each kind of change writes, beside n apps of twenty paths each, beside one app of n paths, and
    // beside one app of n services of a path each.
    const auto bytes_of_changes = [this](std::size_t apps, std::size_t paths, std::size_t services) {
        start();
        for (std::size_t a = 0; a < apps; ++a) {
            register_app("app" + std::to_string(a));
            for (std::size_t p = 0; p < paths; ++p)
                gateway->start_fd_service("app" + std::to_string(a), 1 + p % services, path_number(p), 1, false, 1,
                                          "op");
        }
        const app_table& table = gateway->stored_apps();
        std::map<std::string, std::uint64_t> bytes;
        const auto measure = [&](const std::string& change, const std::function<void()>& make) {
            const std::uint64_t before = table.bytes_written();
            make();
            bytes[change] = table.bytes_written() - before;
        };
        fd_request_result result{};
        measure("register", [&] { register_app("newcomer"); });
        measure("path", [&] { gateway->start_fd_service("app0", 2, "new/path", 1, false, 1, "op"); });
        measure("service", [&] { gateway->start_fd_service("app0", 9999, "new/service", 1, false, 1, "op"); });
        measure("progress", [&] { gateway->download_progress_request("app0", 2, "new/path", {}, "true"); });
        measure("stop_path", [&] { gateway->stop_fd_service("app0", 2, "new/path", result); });
        measure("stop_service", [&] { gateway->stop_fd_service("app0", 9999, "new/service", result); });
        measure("setting", [&] { gateway->setOptInOptOut("newcomer", 0); });
        measure("deregister", [&] { gateway->fd_deregister("newcomer", 0); });
        EXPECT_EQ(table.whole_writes(), 1U) << "only the first change, before any log follows a table";
        // Killed with those changes on the log: the next start reads the table as it is live.
        EXPECT_EQ(packed_at_restart(), packed_live(*gateway));
        gateway->reset();
        gateway.reset();
        reliable_data_storage::get_instance().remove(table_name);
        return bytes;
    };
    struct shape
    {
        std::size_t apps;
        std::size_t paths;    ///< of each app
        std::size_t services; ///< that each app's paths are spread over
    };
    for (const auto& [apps, paths, services] : {shape{8, 20, 4}, shape{1, 200, 4}, shape{1, 200, 200}}) {
        SCOPED_TRACE(testing::Message() << apps << " apps of " << paths << " paths on " << services << " services");
        const auto once = bytes_of_changes(apps, paths, services);
        // Twice the apps, or the paths, or the services and their paths; and four times.
        const auto times = [&](std::size_t n) {
            return apps != 1 ? bytes_of_changes(n * apps, paths, services)
                             : bytes_of_changes(1, n * paths, services == paths ? n * services : services);
        };
        const auto twice = times(2);
        const auto four_times = times(4);
        for (const auto& [change, bytes] : once) {
            EXPECT_GT(bytes, 0U) << change;
            // Whole writes grew with the table: 8 apps of 20 paths are some 9 KB, and so is an app of 200.
            EXPECT_LT(bytes, 1200U) << change;
            EXPECT_EQ(twice.at(change), bytes) << change;
            EXPECT_EQ(four_times.at(change), bytes) << change;
        }
    }
}

TEST_F(app_table_test, a_setting_or_a_return_writes_the_apps_settings_without_its_paths)
{
    // Each wrote the app's whole record, all its paths with it: some 9 KB at 200 paths, and twice that at 400.
    const auto bytes_of_changes = [this](std::size_t paths) {
        start();
        register_app("app");
        for (std::size_t p = 0; p < paths; ++p)
            gateway->start_fd_service("app", 1 + p % 4, path_number(p), 1, false, 1, "op");
        const app_table& table = gateway->stored_apps();
        const std::vector<std::pair<std::string, std::function<void()>>> changes{
            {"opt out", [&] { gateway->setOptInOptOut("app", 0); }},
            {"class filter",
             [&] {
                 gateway->set_service_class_filter("app", {"news", "sport"});
             }},
            {"temp root", [&] { gateway->setTempRootInAppMap("app", "/temp/app"); }},
            {"leave, retained", [&] { gateway->fd_deregister("app", 60); }},
            {"return", [&] { register_app("app"); }},
        };
        std::map<std::string, std::uint64_t> bytes;
        for (const auto& [change, make] : changes) {
            const std::uint64_t before = table.bytes_written();
            make();
            bytes[change] = table.bytes_written() - before;
        }
        EXPECT_EQ(table.whole_writes(), 1U) << "only the first change, before any log follows a table";
        // The next start reads each setting back over the app's paths.
        const auto live = packed_live(*gateway);
        EXPECT_EQ(packed_at_restart(), live);
        gateway->reset();
        gateway.reset();
        reliable_data_storage::get_instance().remove(table_name);
        return bytes;
    };
    const auto once = bytes_of_changes(200);
    const auto twice = bytes_of_changes(400);
    for (const auto& [change, bytes] : once) {
        EXPECT_GT(bytes, 0U) << change;
        EXPECT_LT(bytes, 300U) << change;
        EXPECT_EQ(twice.at(change), bytes) << change;
    }
}

TEST_F(app_table_test, a_path_costs_a_few_records_from_empty_to_past_the_tables_bound)
{
    // Past its bound the table wrote itself whole at every change: an app past its share left out its newest path,
    // and the next path passed the share again. 64 apps of 256 KiB fill the 16 MiB that the helper plays to.
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    app_table table(true);
    table.set_app_root("FDRoot");
    table.end_restore();
    constexpr std::size_t apps = app_table::max_user_apps;
    for (std::size_t a = 0; a < apps; ++a) {
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back(service_info{7, {}});
        table.insert("app" + std::to_string(a), app);
        table.note_app("app" + std::to_string(a));
    }
    table.persist_data();
    const auto path_of = [](std::size_t number) {
        path_entry entry;
        entry.first = path_number(number) + '/';
        entry.first.resize(200, 'p');
        entry.second.opaque_data.assign(600, 'o');
        return entry;
    };
    expect_a_life_of_a_few_records(
        "app table",
        [&](std::size_t number) {
            const std::string id = "app" + std::to_string(number % apps);
            const auto app = table.lookup(id);
            ASSERT_TRUE(app.has_value());
            auto& paths = (*app)->service_list.front().paths;
            paths.push_back(path_of(number));
            table.note_path(id, 7, paths.back(), app_table::path_change::added);
        },
        [&] { return table.bytes_written(); }, [&] { table.persist_data(); });
    EXPECT_EQ(log.count("leaves out"), 1U) << "the life passed the table's bound";

    // The next start finds each app filled to its share, with the paths that it added first.
    app_table restarted(true);
    restarted.set_app_root("FDRoot");
    restarted.load_app_data_from_file();
    EXPECT_EQ(log.count("damaged"), 0U);
    ASSERT_EQ(restarted._temp_app_id_map.size(), apps);
    constexpr std::size_t share = std::size_t{256} << 10;
    constexpr std::size_t one_path = 4 + 200 + 4 + 600 + 8 + 2;
    for (const auto& [id, app] : restarted._temp_app_id_map) {
        std::string block;
        app_table::pack_app_params(*app, block);
        const std::size_t record = 8 + id.size() + block.size();
        EXPECT_LE(record, share) << id;
        EXPECT_GT(record + one_path, share) << id;
        std::size_t number = std::stoul(id.substr(3));
        for (const auto& [path, params] : app->service_list.front().paths) {
            EXPECT_EQ(path, path_of(number).first) << id;
            number += apps;
        }
    }
}

TEST_F(app_table_test, a_restart_reads_back_every_kind_of_change_and_drops_a_damaged_tail_of_the_log)
{
    start();
    register_app("kept");
    register_app("gone");
    register_app("left");
    fd_request_result result{};
    for (const char* path : {"a/1", "a/2", "a/3"})
        gateway->start_fd_service("kept", 7, path, 1, false, 3, std::string("op-") + path);
    gateway->start_fd_service("kept", 8, "b/1", 1, false, 4, "op");
    gateway->start_fd_service("left", 7, "a/1", 1, false, 5, "op");
    const std::size_t whole = gateway->stored_apps().whole_writes();
    gateway->download_progress_request("kept", 7, "a/3", {}, "true"); // a path changed
    gateway->stop_fd_service("kept", 7, "a/2", result);               // a path removed
    gateway->stop_fd_service("kept", 8, "b/1", result);               // a service removed
    gateway->setOptInOptOut("kept", 0);                               // a setting
    gateway->fd_deregister("left", 0);                                // a state: retained with its service
    gateway->fd_deregister("gone", 0);                                // an app removed
    EXPECT_EQ(gateway->stored_apps().whole_writes(), whole);
    const auto before_last = packed_live(*gateway);
    ASSERT_EQ(before_last.count("gone"), 0U);
    ASSERT_EQ(before_last.count("left"), 1U);
    gateway->start_fd_service("kept", 9, "c/1", 1, false, 6, "op"); // the last change
    const auto live = packed_live(*gateway);
    const std::string log = gateway->stored_apps().log_path();
    EXPECT_EQ(gateway->stored_apps().whole_writes(), whole);
    gateway->reset();
    gateway.reset();

    // The table and its log as they were left, for each start below.
    namespace file = csw::base::file;
    const std::string table_file = reliable_data_storage::path_of(table_name);
    std::string table;
    std::string content;
    ASSERT_EQ(file::read_whole_file(table_file, table, UINT64_MAX), 0);
    ASSERT_EQ(file::read_whole_file(log, content, UINT64_MAX), 0);
    {
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        EXPECT_EQ(packed_at_restart(), live);
        EXPECT_FALSE(errors.contains("damaged"));
        // The start went on with the log that it replayed, which the next start replays again.
        EXPECT_EQ(packed_at_restart(), live);
        EXPECT_FALSE(errors.contains("damaged"));
    }
    // The last record cut short, or one of its bytes changed: it is dropped, with one line, and the rest is kept.
    std::string flipped = content;
    flipped[flipped.size() - 3] ^= 0x40;
    for (const std::string& damaged :
         {content.substr(0, content.size() - 1), content.substr(0, content.size() - 30), flipped}) {
        SCOPED_TRACE(damaged.size());
        ASSERT_EQ(file::write_whole_file(table_file, table), 0);
        ASSERT_EQ(file::write_whole_file(log, damaged), 0);
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        EXPECT_EQ(packed_at_restart(), before_last);
        EXPECT_EQ(errors.count("damaged"), 1U);
        EXPECT_EQ(errors.count("The log of changes " + log + " is damaged"), 1U);
        EXPECT_EQ(packed_at_restart(), before_last) << "the table kept is written whole";
        EXPECT_EQ(errors.count("damaged"), 1U);
    }
}

// A start whose table and log on file hold what it replays writes neither: it goes on with the log, and the next
// change, once its record is on the log, folds a log of changes into the table; a start after it reads both apps.
TEST_F(app_table_test, a_start_writes_nothing_where_its_table_and_log_hold_what_it_replays)
{
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the table written whole after its paths" : "its paths on the log");
        const stored_app_table files = store_logged_paths("app1", 3, whole);
        const std::string table = read_file(files.table);
        const std::string log = read_file(files.log);
        {
            app_table read(true);
            read.set_app_root("FDRoot");
            read.load_app_data_from_file();
            ASSERT_EQ(read._temp_app_id_map.count("app1"), 1U);
            EXPECT_EQ(read._temp_app_id_map.at("app1")->service_list.front().paths.size(), 3U);
            EXPECT_EQ(read.bytes_written(), 0U);
            EXPECT_EQ(read_file(files.table), table);
            EXPECT_EQ(read_file(files.log), log);

            read.insert("app2", std::make_shared<fd_app_params_type>());
            read.note_app("app2");
            EXPECT_EQ(read.writes() - read.whole_writes(), 1U) << "the change went on to the log";
            EXPECT_EQ(read.whole_writes(), whole ? 0U : 1U) << "a log of changes is folded in";
        }
        app_table again(true);
        again.set_app_root("FDRoot");
        again.load_app_data_from_file();
        EXPECT_EQ(again._temp_app_id_map.count("app2"), 1U);
        ASSERT_EQ(again._temp_app_id_map.count("app1"), 1U);
        EXPECT_EQ(again._temp_app_id_map.at("app1")->service_list.front().paths.size(), 3U);
        EXPECT_EQ(again.bytes_written(), 0U);
    }
}

/// How many paths of `app`, in all its services, the table file under the root "FDRoot" holds: none where it holds
/// no such app.
std::size_t paths_stored_under_fdroot(const std::string& app)
{
    app_table read(true);
    read.set_app_root("FDRoot");
    read.load_app_data_from_file();
    const auto stored = read._temp_app_id_map.find(app);
    std::size_t paths = 0;
    if (stored != read._temp_app_id_map.end())
        for (const auto& service : stored->second->service_list)
            paths += service.paths.size();
    return paths;
}

/// Reads the table stored under the root "FDRoot" as a start does, while each open of a log fails with `code`.
void load_while_logs_fail(app_table& table, std::uint32_t code)
{
    table.set_app_root("FDRoot");
    csw::base::file::set_open_fault(code, {".log"});
    table.load_app_data_from_file();
    csw::base::file::set_open_fault(0);
}

// A start that cannot open the log of changes now (no descriptor free) keeps it: the changes of that life stay in
// memory, no whole write of the table leaves the log's paths behind, and a start after it restores every path.
TEST_F(app_table_test, a_log_that_cannot_be_opened_now_is_kept_and_a_later_start_restores_every_path)
{
    const stored_app_table files = store_logged_paths("app1", 3);
    const std::string table = read_file(files.table);
    const std::string log = read_file(files.log);
    {
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        app_table read(true);
        load_while_logs_fail(read, VKOSAL_EMFILE);
        EXPECT_EQ(errors.count("is kept for a later start"), 1U);
        EXPECT_FALSE(errors.contains("dropped"));
        ASSERT_EQ(read._temp_app_id_map.count("app1"), 1U);
        read.end_restore();
        read.insert("app2", std::make_shared<fd_app_params_type>());
        read.note_app("app2");
        read.persist_data();
        EXPECT_TRUE(read.lookup("app2")) << "this life's change is kept in memory";
        EXPECT_EQ(read_file(files.table), table);
        EXPECT_EQ(read_file(files.log), log);
    }
    EXPECT_EQ(paths_stored_under_fdroot("app1"), 3U);
}

// A log under a bad sector fails every start's read with an I/O error: the first start keeps it, and the second drops
// it as damage, moved aside, so that the table takes its changes on file again from then on.
TEST_F(app_table_test, a_log_that_two_starts_in_a_row_cannot_read_for_an_io_error_stops_holding_its_table)
{
    const stored_app_table files = store_logged_paths("app1", 3);
    const auto start_adding = [](const std::string& app) {
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        csw::base::reliable_data_storage::get_instance().end_holds(); // a new life
        app_table read(true);
        load_while_logs_fail(read, VKOSAL_EIO);
        read.end_restore();
        add_app_on_7(read, app);
        return std::pair{errors.count("is kept for a later start"), errors.count("it is dropped as damaged")};
    };
    EXPECT_EQ(start_adding("app2"), std::pair(std::size_t{1}, std::size_t{0}));
    EXPECT_EQ(start_adding("app3"), std::pair(std::size_t{0}, std::size_t{1}));
    app_table again(true);
    again.set_app_root("FDRoot");
    again.load_app_data_from_file();
    EXPECT_EQ(again._temp_app_id_map.count("app3"), 1U) << "stored on file";
    EXPECT_TRUE(std::filesystem::is_regular_file(files.log + ".aside")) << "the unread log stays aside";
}

// A table held for the life whose log could not be read is tried again now and then for the whole life: its storage
// tells the hold once and its end once, whatever the retries, and the table its first change that could not be stored.
TEST_F(app_table_test, a_table_held_for_its_life_tells_its_hold_once_over_every_retry)
{
    store_logged_paths("app1", 3);
    auto& storage = csw::base::reliable_data_storage::get_instance();
    capturing_log lines(log_tag::ozu_bcdgw, csw::logging::level::error);
    {
        app_table read(true);
        load_while_logs_fail(read, VKOSAL_EMFILE);
        read.end_restore();
        read.insert("app2", std::make_shared<fd_app_params_type>());
        read.note_app("app2");
        read.persist_data();
        constexpr int retries = 50;
        for (int retry = 0; retry < retries; ++retry)
            read.write_owed();
        EXPECT_EQ(lines.count("is held as it is for this life, and not stored"), 1U);
        EXPECT_EQ(lines.count("[ERROR] The app table " + table_name + " could not be written (error 16)"), 1U);
    }
    EXPECT_EQ(lines.count("is no longer held"), 0U) << "until the hold ends";
    storage.end_holds();
    EXPECT_EQ(lines.count("app_table.dat is no longer held: 53 stores and removes of it were refused"), 1U);
    EXPECT_EQ(lines.count("is held as it is for this life"), 1U);
}

// A power loss keeps of a file what its syncs took, and an append to the log is not synced. A start that replays the
// last life's records and goes on with them makes them durable first, so that a power loss after it, before its first
// change is folded in, takes back nothing that it restored and acted upon; it writes nothing for it. Where the log
// cannot be synced, the start writes the table whole, as it did before it went on with its log, and a sync that fails
// costs one line, also when that write fails too. The records kept before a torn tail are made durable as well while
// the table cannot be written whole.
TEST_F(app_table_test, a_power_loss_after_a_start_keeps_the_records_of_the_log_that_it_replayed)
{
    namespace file = csw::base::file;
    const struct
    {
        const char* what;
        bool sync_fails;
        bool write_fails;
        bool torn;
        bool unread; ///< a last record of the log frames well and does not read
        std::size_t kept;
        std::size_t after_loss; ///< what a power loss leaves: none of what the log held where it could not be synced
    } cases[] = {
        {"the log syncs", false, false, false, false, 3, 3},
        {"the log's sync fails", true, false, false, false, 3, 3},
        {"the log's sync and the whole write fail", true, true, false, false, 3, 0},
        {"the log's tail is torn and the whole write fails", false, true, true, false, 2, 2},
        {"a record of the log does not read and the whole write fails", false, true, false, true, 3, 3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        power_loss loss;
        const stored_app_table files = store_logged_paths("app1", 3);
        if (each.torn)
            std::filesystem::resize_file(files.log, std::filesystem::file_size(files.log) - 3);
        if (each.unread)
            append_unread_record(files.log);
        {
            const capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
            file::set_sync_fault(each.sync_fails ? std::uint32_t{VKOSAL_EIO} : 0U, {"app_table.dat.log"});
            file::set_rename_fault(each.write_fails ? std::uint32_t{VKOSAL_EROFS} : 0U);
            app_table read(true);
            read.set_app_root("FDRoot");
            read.load_app_data_from_file();
            file::set_sync_fault(0);
            file::set_rename_fault(0);
            const auto app = read._temp_app_id_map.find("app1");
            EXPECT_EQ(app == read._temp_app_id_map.end() ? 0U : app->second->service_list.front().paths.size(),
                      each.kept);
            EXPECT_EQ(read.bytes_written() != 0, each.sync_fails || each.torn || each.unread)
                << "a whole write is tried";
            EXPECT_EQ(errors.count("The log of changes " + files.log + " could not be synced to the device (error 5)"),
                      each.sync_fails ? 1U : 0U);
            EXPECT_EQ(errors.count("The log of changes " + files.log +
                                   " could not be synced to the device (error 5): its table is stored whole"),
                      each.sync_fails ? 1U : 0U);
        }
        ASSERT_TRUE(loss.cut({files.table, files.log}));
        EXPECT_EQ(paths_stored_under_fdroot("app1"), each.after_loss);
    }
}

// A link in the log's place is no log of the storage, whatever it leads to: the start that finds it there, as one that
// finds a folder, writes the table whole and begins the log anew, the link moved aside with a line that names it.
// What the link leads to stays as it was.
TEST_F(app_table_test, a_start_moves_aside_a_link_in_the_place_of_its_log)
{
    for (const std::size_t paths : {0, 3}) {
        SCOPED_TRACE(paths);
        const stored_app_table files = store_logged_paths("app1", paths);
        const temp_directory outside;
        const std::string target = outside.path("log");
        const std::string log = read_file(files.log);
        write_file(target, log);
        ASSERT_TRUE(std::filesystem::remove(files.log));
        std::filesystem::create_symlink(target, files.log);
        {
            const capturing_log lines;
            app_table read(true);
            read.set_app_root("FDRoot");
            read.load_app_data_from_file();
            EXPECT_EQ(lines.count("is moved aside to " + files.log + ".aside"), 1U);
            EXPECT_EQ(read._temp_app_id_map.at("app1")->service_list.front().paths.size(), paths);
        }
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(files.log + ".aside")));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(files.log)));
        EXPECT_EQ(read_file(target), log);
        EXPECT_EQ(paths_stored_under_fdroot("app1"), paths);
        std::filesystem::remove(files.log + ".aside");
        std::filesystem::remove(files.log);
    }
}

// A start whose log takes an app past its share, here by a path grown in place, writes the table whole at once, as
// every whole write does: without the app's newest path, told once, so that the next start reads the app within it.
TEST_F(app_table_test, a_start_whose_log_takes_an_app_past_its_share_writes_the_table_whole_without_its_newest_path)
{
    {
        app_table table(true);
        table.set_app_root("FDRoot");
        table.end_restore();
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back(service_info{7, {}});
        table.insert("app1", app);
        table.note_app("app1");
        auto& paths = app->service_list.front().paths;
        path_entry big;
        big.first = "big";
        big.second.opaque_data.assign(std::size_t{250} << 10, 'o');
        paths.push_back(big);
        table.note_path("app1", 7, paths.back(), app_table::path_change::added);
        table.persist_data();
        const std::size_t whole = table.whole_writes();
        paths.push_back({"small", {}});
        table.note_path("app1", 7, paths.back(), app_table::path_change::added);
        paths.back().second.opaque_data.assign(std::size_t{12} << 10, 'p');
        table.note_path("app1", 7, paths.back(), app_table::path_change::changed);
        ASSERT_EQ(table.whole_writes(), whole) << "the growth went on to the log";
    }
    capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
    app_table read(true);
    read.set_app_root("FDRoot");
    read.load_app_data_from_file();
    EXPECT_GT(read.bytes_written(), std::uint64_t{250} << 10);
    EXPECT_EQ(errors.count("leaves out 1 capture paths"), 1U);
    EXPECT_EQ(paths_stored_under_fdroot("app1"), 1U);
}

// A log is begun only after its table was stored: a table gone from beside its log is a table lost, with every retained
// app, and is named once. A first start finds neither, and says nothing.
TEST_F(app_table_test, a_table_missing_beside_its_log_is_named_as_damaged_and_a_first_start_is_silent)
{
    {
        capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        EXPECT_TRUE(packed_at_restart().empty());
        EXPECT_EQ(errors.count("[ERROR]"), 0U);
    }
    start();
    register_app("kept");
    gateway->start_fd_service("kept", 7, "a/1", 1, false, 3, "op"); // a change in the log
    const std::string log = gateway->stored_apps().log_path();
    gateway->reset();
    gateway.reset();
    ASSERT_TRUE(std::filesystem::is_regular_file(log));
    ASSERT_TRUE(reliable_data_storage::get_instance().remove(table_name));

    capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
    EXPECT_TRUE(packed_at_restart().empty());
    EXPECT_EQ(errors.count("[ERROR]"), 1U);
    EXPECT_EQ(errors.count(told_damaged + ": it is missing while its log of changes is there; no app is restored"), 1U);
    EXPECT_FALSE(std::filesystem::exists(log));
}

// A stop whose write goes whole, here the one that finds the log full, stores the live table: without the path or
// the service that it stopped, so that the next start does not capture it again.
TEST_F(app_table_test, a_stop_whose_write_is_whole_stores_the_table_without_what_it_stopped)
{
    fd_request_result result{};
    for (const auto& [service, path] : {std::pair<std::uint32_t, const char*>{2, "stop/path"}, {3, "only/path"}}) {
        SCOPED_TRACE(path);
        start();
        register_app("app0");
        gateway->start_fd_service("app0", 2, "keep/path", 1, false, 1, "op");
        const app_table& table = gateway->stored_apps();
        bool whole_at_the_stop = false;
        for (int round = 0; round < 20000 && !whole_at_the_stop; ++round) {
            gateway->start_fd_service("app0", service, path, 1, false, 1, "op");
            // A change of another size now and then, so that the log fills at a stop as well as at a start.
            if (round % 7 == 0)
                gateway->download_progress_request("app0", 2, "keep/path", {}, round % 2 == 0 ? "true" : "false");
            const std::size_t before = table.whole_writes();
            gateway->stop_fd_service("app0", service, path, result);
            whole_at_the_stop = table.whole_writes() != before;
        }
        ASSERT_TRUE(whole_at_the_stop) << "the log never filled at a stop";
        const auto live = packed_live(*gateway);
        ASSERT_EQ(live.count("app0"), 1U);
        EXPECT_EQ(live.at("app0").find(path), std::string::npos);
        EXPECT_EQ(packed_at_restart(), live);
        gateway->reset();
        gateway.reset();
        reliable_data_storage::get_instance().remove(table_name);
    }
}

TEST_F(app_table_test, a_table_or_its_log_removed_or_damaged_while_in_use_is_stored_whole_at_the_next_change)
{
    // From outside, while the middleware runs: the stored table, or its log of changes, removed, cut or with a byte
    // turned. The next change must leave what the next start reads equal to the live table, not a log that follows no
    // stored table (every retained app and capture lost), nor a log begun again without its head.
    namespace file = csw::base::file;
    const struct
    {
        const char* what;
        bool log;
        std::function<void(const std::string&)> damage;
    } cases[] = {
        {"nothing", false, [](const std::string&) {}},
        {"table removed", false, [](const std::string& path) { std::filesystem::remove(path); }},
        {"table cut", false,
         [](const std::string& path) { std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2); }},
        {"table flipped", false,
         [](const std::string& path) {
             std::string bytes;
             ASSERT_EQ(file::read_whole_file(path, bytes, UINT64_MAX), 0);
             bytes[bytes.size() / 2] ^= 0x10;
             ASSERT_EQ(file::write_whole_file(path, bytes), 0);
         }},
        {"log removed", true, [](const std::string& path) { std::filesystem::remove(path); }},
        // What took the table's place is moved aside by the whole write, as a start moves it.
        {"table a folder", false,
         [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
        {"table a fifo", false,
         [](const std::string& path) {
             std::filesystem::remove(path);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        start();
        register_app("kept");
        gateway->start_fd_service("kept", 7, "a/1", 1, false, 3, "op");
        gateway->start_fd_service("kept", 7, "a/2", 1, false, 3, "op");
        const std::string table_file = reliable_data_storage::path_of(table_name);
        const std::string log = gateway->stored_apps().log_path();
        ASSERT_TRUE(std::filesystem::exists(table_file));
        ASSERT_TRUE(std::filesystem::exists(log));
        each.damage(each.log ? log : table_file);
        gateway->start_fd_service("kept", 8, "b/1", 1, false, 4, "op"); // the change after the damage
        const auto live = packed_live(*gateway);
        gateway->reset();
        gateway.reset();
        const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
        EXPECT_EQ(packed_at_restart(), live);
        reliable_data_storage::get_instance().remove(table_name);
        std::filesystem::remove(log);
        std::filesystem::remove_all(table_file + ".aside");
    }
}

// A table that cannot be written holds this life's changes in memory alone: one line names the first of them and the
// cause when the writes begin to fail, and one says when they succeed again, however many changes come between.
TEST_F(app_table_test, a_table_that_cannot_be_written_names_the_change_it_holds_in_memory_once_until_it_is_written)
{
    struct failing_change
    {
        const char* what;
        std::function<void()> make;
        std::string named;
    };
    const std::vector<failing_change> cases{
        {"registration", [&] { register_app("app2"); }, "the registration of APP app2"},
        {"capture", [&] { gateway->start_fd_service("app1", 2, "news/a", 1, false, 1, "op"); },
         "the capture of news/a by APP app1 on service handle 2"},
    };
    const std::string failed = "The app table " + table_name + " could not be written (error 30): ";
    for (const auto& [what, make, named] : cases) {
        SCOPED_TRACE(what);
        start();
        register_app("app1");
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
        // The table's disk turned read-only: the log of changes, and then every whole write, fails.
        csw::base::file::set_write_fault(VKOSAL_EROFS);
        make();
        for (const char* path : {"news/b", "news/c", "news/d"})
            gateway->start_fd_service("app1", 3, path, 1, false, 1, "op");
        csw::base::file::set_write_fault(0);
        EXPECT_EQ(log.count(failed), 1U);
        EXPECT_EQ(log.count(failed + named +
                            ", and every change after it, until a write succeeds is held in memory alone and lost at "
                            "a restart"),
                  1U);
        EXPECT_EQ(log.count("is written again"), 0U);
        gateway->start_fd_service("app1", 3, "news/e", 1, false, 1, "op");
        clock.advance(csw::base::whole_write_pacing::retry_period);
        EXPECT_EQ(
            log.count("The app table " + table_name + " is written again: the changes held in memory alone are stored"),
            1U);
        EXPECT_EQ(log.count(failed), 1U);
        gateway->reset();
        gateway.reset();
        reliable_data_storage::get_instance().remove(table_name);
    }
}

// A table whose folder turned read-only fails its whole writes at their rename, while its log of changes, in a folder
// of its own, still follows the table on file: once the log has outgrown the table, the changes go on to it while the
// whole writes fail, and a restart loses none of them.
TEST_F(app_table_test, while_the_whole_writes_fail_the_changes_go_on_to_the_log)
{
    const auto paths = [](std::size_t count) {
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({7, {}});
        for (std::size_t path = 0; path < count; ++path)
            app->service_list.front().paths.push_back({"news/" + std::string(64, 'p') + std::to_string(path), {}});
        return app;
    };
    app_table table(true);
    table.set_app_root("FDRoot");
    table.end_restore();
    table.insert("app1", paths(1));
    table.persist_data();
    const std::size_t whole = table.whole_writes();
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    // Each change stores the app's whole record, of some KiB, till the log has outgrown the table.
    std::size_t count = 64;
    for (; table.whole_writes() == whole || count < 128; ++count) {
        ASSERT_LT(count, 512u) << "no whole write was due";
        table.insert("app1", paths(count));
        table.note_app("app1");
    }
    table.insert("app2", paths(1));
    table.note_app("app2");
    csw::base::file::set_rename_fault(0);
    app_table read(true);
    read.set_app_root("FDRoot");
    read.load_app_data_from_file();
    ASSERT_EQ(read._temp_app_id_map.count("app2"), 1u);
    EXPECT_EQ(read._temp_app_id_map.at("app1")->service_list.front().paths.size(), count - 1);
}

// While the whole writes fail, a change that does not reach the log holds back every change after it, however small,
// until a whole write works: the log stays what the table went through up to that change, so that a restart finds the
// apps as they were before it, never a later change without it. Such a change is one whose record the log has no room
// for, as a batch of many apps makes, or one that writes the table whole, as the renumbering of the loaded captures
// does, while the pacing puts the write off.
TEST_F(app_table_test, a_change_that_misses_the_log_holds_back_every_later_change_until_a_whole_write)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    // Some 200 KiB of captures on service 7, named after `version`.
    const auto captures = [](char version) {
        auto app = std::make_shared<fd_app_params_type>();
        app->service_list.push_back({7, {}});
        for (int path = 0; path < 200; ++path)
            app->service_list.front().paths.push_back({std::string(1000, version) + std::to_string(path), {}});
        return app;
    };
    const auto versions = [](const app_map& apps) {
        std::map<std::string, std::string> found;
        for (const auto& [id, app] : apps) {
            std::string& services = found[id];
            for (const auto& service : app->service_list)
                services += std::to_string(service.service_id) + ':' +
                            (service.paths.empty() ? std::string() : service.paths.front().first.substr(0, 1));
        }
        return found;
    };
    // What a restart reads, as the files stand now.
    const auto on_file = [&] {
        const copy_of_the_stores copy;
        app_table read(true);
        read.set_app_root("FDRoot");
        read.load_app_data_from_file();
        return versions(read._temp_app_id_map);
    };
    const std::vector<std::pair<const char*, std::function<void(app_table&)>>> cases{
        {"a record past the log's room",
         [&](app_table& table) {
             const auto batch_of = [&](char version) {
                 const app_table::write_batch batch(table);
                 for (int a = 2; a < 47; ++a) {
                     table.insert("app" + std::to_string(a), captures(version));
                     table.note_app("app" + std::to_string(a));
                 }
             };
             batch_of('a'); // some 9 MiB of the log's 16
             const auto before = on_file();
             batch_of('b');
             table.insert("small", std::make_shared<fd_app_params_type>());
             table.note_app("small");
             EXPECT_EQ(on_file(), before);
         }},
        {"a whole write put off",
         [&](app_table& table) {
             // Two records of some 200 KiB outgrow the log's room beside the small table: the whole write fails, and
             // the log takes the second; the next whole write waits for a change a 256 bytes of the table, or 2 s.
             for (const char* id : {"app2", "app3"}) {
                 table.insert(id, captures('a'));
                 table.note_app(id);
             }
             const auto before = on_file();
             table.write_loaded_under({{7, 8}});
             table.insert("small", std::make_shared<fd_app_params_type>());
             table.note_app("small");
             EXPECT_EQ(on_file(), before);
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        store(one_app_table());
        {
            app_table table(true);
            table.set_app_root("FDRoot");
            table.load_app_data_from_file(); // "app1" on service 7, until the restore
            csw::base::file::set_rename_fault(VKOSAL_EROFS);
            change(table);
            csw::base::file::set_rename_fault(0);
            table.write_owed();
            EXPECT_EQ(on_file().count("small"), 1U) << "stored by the first whole write that works";
        }
        reliable_data_storage::get_instance().remove(table_name);
    }
}

// A start whose table cannot be written again after its log was read loses nothing yet: the line names the first change
// of this life that the table then cannot store.
TEST_F(app_table_test, a_start_that_cannot_write_the_table_it_read_names_the_first_change_it_cannot_store)
{
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    start_again_after_a_log([](std::uint32_t code) { csw::base::file::set_write_fault(code); });
    EXPECT_EQ(log.count("The app table " + table_name + " could not be written"), 0U);
    register_app("app3");
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(log.count("The app table " + table_name +
                        " could not be written (error 30): the registration of APP app3, and every change after it,"),
              1U);
}

// A start whose rewrite of the table it read fails goes on with the log that it read, which still follows the table on
// file: the first change goes on to it and then tries the whole write again, which fails; the changes after it go on
// to the log too, also after the loop's try again has failed, so that a kill loses none of them.
TEST_F(app_table_test, a_start_that_cannot_write_the_table_it_read_keeps_appending_to_its_log)
{
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
    start_again_after_a_log([](std::uint32_t code) { csw::base::file::set_rename_fault(code); });
    register_app("app3");
    const std::size_t tried = gateway->stored_apps().whole_writes();
    clock.advance(csw::base::whole_write_pacing::retry_period);
    ASSERT_GT(gateway->stored_apps().whole_writes(), tried) << "the loop tried again";
    register_app("app4");
    EXPECT_EQ(log.count("its log of changes takes no more"), 0U);
    EXPECT_EQ(log.count("The app table " + table_name + " could not be written (error 30): the registration of APP " +
                        "app3, and every change after it, until a write succeeds goes on to its log of changes"),
              1U);
    csw::base::file::set_rename_fault(0);
    const copy_of_the_stores killed; // a start after a kill reads the files as they stand now
    app_table read(true);
    read.set_app_root("FDRoot");
    read.load_app_data_from_file();
    for (const char* app : {"app1", "app2", "app3", "app4"})
        EXPECT_EQ(read._temp_app_id_map.count(app), 1U) << app;
}

/// The ids of the apps that a start reads from the table file under the root "FDRoot", in order.
std::vector<std::string> apps_stored_under_fdroot()
{
    app_table read(true);
    read.set_app_root("FDRoot");
    read.load_app_data_from_file();
    std::vector<std::string> ids;
    for (const auto& [id, app] : read._temp_app_id_map)
        ids.push_back(id);
    return ids;
}

// The restore ends while the whole writes fail: what leaves the table with it goes on to the log as a record, and so
// do the changes after it, so that a kill loses none of them. So after a start that went on with its log, and after
// one that could read the table whole.
TEST_F(app_table_test, a_restore_that_ends_while_the_writes_fail_keeps_the_changes_after_it_on_the_log)
{
    const auto on_file = [] {
        const copy_of_the_stores killed; // a start after a kill reads the files as they stand now
        return apps_stored_under_fdroot();
    };
    const auto end_the_restore = [&] {
        pools->callback->restartActionComplete("DUMMY_APP_INSTANCE_ID");
        gateway->update("mounts");
        settle();
    };
    {
        SCOPED_TRACE("after a start that went on with its log");
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        start_again_after_a_log([](std::uint32_t code) { csw::base::file::set_rename_fault(code); });
        register_app("app3");
        end_the_restore();
        register_app("app4");
        settle();
        csw::base::file::set_rename_fault(0);
        EXPECT_EQ(log.count("goes on to its log of changes while it has room"), 1U);
        EXPECT_EQ(log.count("its log of changes takes no more"), 0U);
        app_map live;
        gateway->stored_apps().copy_app_id_map(live);
        std::vector<std::string> ids;
        for (const auto& [id, app] : live)
            ids.push_back(id);
        EXPECT_THAT(ids, testing::IsSupersetOf({"app3", "app4"}));
        EXPECT_EQ(on_file(), ids) << "a start after a kill finds the apps as they are";
        gateway->reset();
        gateway.reset();
        reliable_data_storage::get_instance().remove(table_name);
    }
    {
        SCOPED_TRACE("after a start that read the table whole");
        const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
        params.setEnableFDAcrossRestarts(true);
        // A system app that the restore does not take, as it has no time to live, beside a user app that it restores.
        store(le(1, 8) + le(2, 8) + one_app_table(1, "ConfigupdateOTA", 0, 0).substr(16) +
              one_app_table(1, "app1").substr(16));
        start();
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        end_the_restore();
        ASSERT_FALSE(gateway->is_app_registered("ConfigupdateOTA"));
        register_app("app2");
        csw::base::file::set_rename_fault(0);
        EXPECT_THAT(on_file(), ElementsAre("app1", "app2"));
    }
}

// A note that changes nothing stored is no change that a write failing after it holds: the line names the first that
// it does hold.
TEST_F(app_table_test, a_failed_write_names_no_note_before_it_that_changed_nothing_stored)
{
    const std::vector<std::pair<const char*, std::function<void(app_table&)>>> cases{
        {"the end of an app that the table never held", [](app_table& table) { table.note_app("app99"); }},
        {"a capture of an app left out past the user apps that it keeps",
         [](app_table& table) {
             const std::string id = "app" + std::to_string(app_table::max_user_apps);
             auto app = std::make_shared<fd_app_params_type>();
             app->service_list.push_back(service_info{7, {}});
             table.insert(id, app);
             table.note_app(id);
             app->service_list.front().paths.push_back({"news/a", {}});
             table.note_path(id, 7, app->service_list.front().paths.back(), app_table::path_change::added);
         }},
    };
    for (const auto& [what, nothing] : cases) {
        SCOPED_TRACE(what);
        app_table table(true);
        table.set_app_root("FDRoot");
        table.end_restore();
        for (std::size_t a = 0; a < app_table::max_user_apps; ++a) {
            table.insert("app" + std::to_string(a), std::make_shared<fd_app_params_type>());
            table.note_app("app" + std::to_string(a));
        }
        nothing(table);
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        csw::base::file::set_write_fault(VKOSAL_EROFS);
        table.note_app("app0");
        csw::base::file::set_write_fault(0);
        EXPECT_EQ(
            log.count("The app table " + table_name +
                      " could not be written (error 30): the registration of APP app0, and every change after it,"),
            1U)
            << testing::PrintToString(log.messages());
        reliable_data_storage::get_instance().remove(table_name);
    }
}

// The changes made while the table cannot be written reach the file once it can, also when no change comes after: the
// gateway tries the write again on its loop, less often after each failure, until one succeeds, and a kill then loses
// none of them; no change tries meanwhile, on the thread that made it. While the writes succeed, and after the
// shut-down, nothing waits on the loop.
TEST_F(app_table_test, the_changes_made_while_the_table_cannot_be_written_are_stored_by_the_loop_without_another_change)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    const auto stored_paths = [] { return paths_stored_under_fdroot("app1"); };
    start();
    register_app("app1");
    // The table's disk turned read-only: the log of changes, and then every whole write, fails.
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    gateway->start_fd_service("app1", 3, "news/a", 1, false, 1, "op");
    const std::size_t writes = gateway->stored_apps().whole_writes();
    for (const char* path : {"news/b", "news/c", "news/d"})
        gateway->start_fd_service("app1", 3, path, 1, false, 1, "op");
    EXPECT_EQ(gateway->stored_apps().whole_writes(), writes) << "no change writes the table on its thread";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(gateway->stored_apps().whole_writes(), writes) << "the write is tried again while it fails";
    csw::base::file::set_write_fault(0);
    ASSERT_EQ(stored_paths(), 0U) << "the changes are held in memory alone";
    clock.advance(2 * csw::base::whole_write_pacing::retry_period); // twice as long after a second failure
    EXPECT_EQ(stored_paths(), 4U) << "stored without a change";
    const std::size_t stored = gateway->stored_apps().writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(gateway->stored_apps().writes(), stored) << "no write is tried while the writes succeed";
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    gateway->start_fd_service("app1", 3, "news/e", 1, false, 1, "op");
    gateway->shutdown();
    csw::base::file::set_write_fault(0);
    const std::size_t ended = gateway->stored_apps().writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(gateway->stored_apps().writes(), ended) << "the shut-down stops the tries";
}

// A second start of the gateway in one process keeps its app table as the first did: below the same root, where the
// first life stored it, and tried again on the loop after a whole write that failed.
TEST_F(app_table_test, a_start_after_a_reset_stores_the_app_table_as_the_first_start_did)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    const auto stored_apps = [] { return apps_stored_under_fdroot(); };
    start();
    register_app("app1");
    gateway->shutdown();
    gateway->reset();
    gateway->init();
    gateway->start({});
    settle();
    EXPECT_EQ(gateway->stored_apps()._temp_app_id_map.count("app1"), 1U) << "the first life's table is read";
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    register_app("app2");
    csw::base::file::set_write_fault(0);
    EXPECT_THAT(stored_apps(), ElementsAre("app1"));
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_THAT(stored_apps(), ElementsAre("app1", "app2")) << "stored by the loop without another change";
}

/// A table of `apps` apps of `paths` captures each on service 7, written whole once, and its first app.
struct captures_table
{
    captures_table(const std::string& root, std::size_t apps, std::size_t paths)
    {
        table->set_app_root(root);
        table->end_restore();
        const app_table::write_batch batch(*table);
        for (std::size_t a = 0; a < apps; ++a) {
            auto app = std::make_shared<fd_app_params_type>();
            app->service_list.push_back(service_info{7, {}});
            for (std::size_t path = 0; path < paths; ++path)
                app->service_list.front().paths.push_back({"news/" + std::to_string(path), {}});
            table->insert("app" + std::to_string(a), app);
            table->note_app("app" + std::to_string(a));
            first = a == 0 ? app : first;
        }
    }

    /// Captures a new path for the first app, as a change of its own.
    void capture()
    {
        first->service_list.front().paths.push_back({"later/" + std::to_string(captured++), {}});
        table->note_path("app0", 7, first->service_list.front().paths.back(), app_table::path_change::added);
    }

    std::unique_ptr<app_table> table = std::make_unique<app_table>(true);
    csw::base::shared_ptr<fd_app_params_type> first;
    std::size_t captured = 0;
};

// A disk turned read-only fails every whole write, and each change would try one: a capture costs the same beside a
// few stored captures and beside many, as the writes are tried only now and then.
TEST_F(app_table_test, while_the_table_cannot_be_written_a_capture_costs_the_same_beside_few_captures_and_many)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    std::vector<captures_table> tables;
    tables.emplace_back("FDFew", 1, 4);
    tables.emplace_back("FDMany", 32, 1024);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (captures_table& each : tables)
        each.table->persist_data();
    const auto captures = [&](captures_table& each) {
        const double start = thread_processor_seconds();
        for (int change = 0; change < 64; ++change)
            each.capture();
        return thread_processor_seconds() - start;
    };
    const compared_costs costs = costs_within(
        2.0, 2e-3, [&] { return captures(tables[0]); }, [&] { return captures(tables[1]); });
    csw::base::file::set_write_fault(0);
    std::printf("64 captures on a failing table beside 32k captures and beside 4: %.4f s against %.4f s\n",
                costs.larger, costs.smaller);
    EXPECT_TRUE(costs.within) << costs;
}

// What changes while the table cannot be written stays in memory, and is on file once a write can be made again: by a
// later change, or at the table's end.
TEST_F(app_table_test, the_changes_made_while_the_table_cannot_be_written_are_stored_once_it_can_and_at_its_end)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    const auto stored_paths = [] { return paths_stored_under_fdroot("app0"); };
    for (const bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "at its end" : "by a later change");
        captures_table stored("FDRoot", 8, 64);
        csw::base::file::set_write_fault(VKOSAL_EROFS);
        stored.table->persist_data();
        for (int change = 0; change < 8; ++change)
            stored.capture();
        csw::base::file::set_write_fault(0);
        ASSERT_EQ(stored_paths(), 64U) << "the changes are held in memory alone";
        if (at_end) {
            stored.table.reset();
        } else {
            // Within as many changes as the table's captures, which a whole write costs.
            while (stored.captured < 8 * 64 && stored_paths() == 64)
                stored.capture();
            stored.capture(); // in the log of changes after the whole write
        }
        EXPECT_EQ(stored_paths(), stored.first->service_list.front().paths.size());
        reliable_data_storage::get_instance().remove(table_name);
    }
}

// While the disk refuses the table's whole writes, the loop tries again less and less often, at last once a minute,
// and an app's request does not wait for a try: the table is written off the gateway's lock. Once the disk works
// again, the next try stores every change.
TEST_F(app_table_test, while_the_table_cannot_be_written_the_loops_tries_grow_apart_and_no_request_waits_for_them)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    start();
    register_app("app1");
    const std::string long_name(1000, 'p');
    for (int path = 0; path < 200; ++path) // some 200 KiB of captures
        gateway->start_fd_service("app1", 3, "news/" + long_name + std::to_string(path), 1, false, 1, "op");
    // The table's folder turned read-only, and its log's with it.
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    csw::base::file::set_write_fault(VKOSAL_EROFS, {"reliable_data_storage.changes/"});
    gateway->start_fd_service("app1", 3, "news/a", 1, false, 1, "op");
    std::size_t tries = 0;
    std::optional<bool> answered_meanwhile;
    std::future<double> request; // how long the app's request waited, in seconds
    csw::base::file::set_rename_hook([&](std::string_view to) {
        if (to.size() < table_name.size() || to.substr(to.size() - table_name.size()) != table_name)
            return;
        ++tries;
        if (answered_meanwhile)
            return;
        // An app asks on its socket's thread while the loop writes the table.
        request = std::async(std::launch::async, [&] {
            const auto asked = std::chrono::steady_clock::now();
            std::vector<fd_running_service> services;
            gateway->get_running_service_list("app1", services);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        });
        answered_meanwhile = request.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    clock.advance(std::chrono::minutes(1));
    const std::size_t first_minute = tries;
    clock.advance(std::chrono::minutes(4));
    const std::size_t next_minutes = tries - first_minute;
    csw::base::file::set_rename_hook(nullptr);
    csw::base::file::set_rename_fault(0);
    csw::base::file::set_write_fault(0);
    ASSERT_TRUE(answered_meanwhile.has_value()) << "no try in five minutes";
    const double waited = request.get();
    std::printf("tries of the whole write while it fails: %zu in the first minute, %zu in the four after; an app's "
                "request during a try waited %.4f s\n",
                first_minute, next_minutes, waited);
    EXPECT_TRUE(*answered_meanwhile) << "the request waited for the write";
    EXPECT_GE(first_minute, 3U);
    EXPECT_LE(first_minute, 5U);
    EXPECT_GE(next_minutes, 3U);
    EXPECT_LE(next_minutes, 5U);
    clock.advance(csw::base::whole_write_pacing::longest_retry_period);
    EXPECT_EQ(paths_stored_under_fdroot("app1"), 201U) << "stored by the first try that works";
    const std::size_t stored = gateway->stored_apps().whole_writes();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(gateway->stored_apps().whole_writes(), stored) << "no try once a write works";
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

/// A table of "app0" whose whole writes failed while its log went on, with an owed write taken to be stored off the
/// lock, as the gateway's loop takes it.
struct owed_write_out
{
    owed_write_out()
    {
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        const std::size_t whole = stored.table->whole_writes();
        while (stored.table->whole_writes() == whole)
            stored.capture();
        stored.capture(); // on the log while the writes fail
        csw::base::file::set_rename_fault(0);
        write = stored.table->take_owed_write();
    }
    captures_table stored{"FDRoot", 1, 4};
    std::optional<app_table::owed_write> write;
};

// The owed write that the gateway's loop stores off its lock, and the changes made meanwhile. Until the store begins,
// a change goes on to the log, which follows the table on file, and the store is not made: a kill after it keeps the
// change, and the write under the lock that follows stores it whole. A change once the store has begun, which may
// rename the table under the log, waits in memory without an error from the log: it is written whole after a store
// that worked, and goes on to the log after one that failed, so that a kill then keeps it.
TEST_F(app_table_test, the_changes_made_while_an_owed_write_is_stored_off_the_lock_outlive_a_kill)
{
    const auto paths_now = [](const owed_write_out& out) {
        return out.stored.first->service_list.front().paths.size();
    };
    for (const bool before_store : {true, false}) {
        for (const bool disk_works : {true, false}) {
            SCOPED_TRACE(std::string(before_store ? "a change before the store" : "a change after its rename") +
                         (disk_works ? ", which works" : ", which fails"));
            const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
            owed_write_out out;
            ASSERT_TRUE(out.write.has_value());
            const std::size_t errors = log.messages().size();
            csw::base::file::set_rename_fault(disk_works ? 0U : std::uint32_t{VKOSAL_EROFS});
            if (before_store)
                out.stored.capture();
            out.write->store();
            if (!before_store)
                out.stored.capture();
            std::size_t after_kill = 0;
            if (before_store) {
                const copy_of_the_stores killed;
                after_kill = paths_stored_under_fdroot("app0");
            }
            out.stored.table->settle_owed_write(std::move(*out.write));
            csw::base::file::set_rename_fault(0);
            if (before_store) {
                EXPECT_EQ(after_kill, paths_now(out)) << "a kill after the store loses the change on the log";
            }
            {
                const copy_of_the_stores killed;
                EXPECT_EQ(paths_stored_under_fdroot("app0"), paths_now(out)) << "a kill after the settling";
            }
            EXPECT_EQ(log.messages().size(), errors) << testing::PrintToString(log.messages());
            out.stored.table.reset();
            reliable_data_storage::get_instance().remove(table_name);
        }
    }
}

// A table that ends while its owed write is out stores itself whole: the write, stored after that, leaves it in place.
TEST_F(app_table_test, an_owed_write_stored_after_its_tables_end_leaves_the_later_table_on_file)
{
    const capturing_log quiet(log_tag::ozu_bcdgw, csw::logging::level::none);
    owed_write_out out;
    ASSERT_TRUE(out.write.has_value());
    out.stored.capture();
    const std::size_t paths = out.stored.first->service_list.front().paths.size();
    out.stored.table.reset();
    out.write->store();
    EXPECT_EQ(paths_stored_under_fdroot("app0"), paths);
}

} // namespace
} // namespace ozu::test

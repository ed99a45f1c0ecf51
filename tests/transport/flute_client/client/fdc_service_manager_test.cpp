/*
 * Drives the whole delivery client component from construction to shutdown on a hand-driven clock
 * and loop, with fakes for the network, file repair and FEC agents. A shared fixture supplies
 * layer makers that return a fake capture layer and keep what the component hands them, so a test
 * can look at the wiring from outside. Work that the component queues runs only when a test calls
 * loop->run(), and time moves only through clock.advance(). The restart tests first run a bare
 * sync engine to store a session table, then let init() read that table and clear or sweep the
 * scratch folders against it. The last tests send FDT and object packets through the fake network,
 * once as far as a completed file.
 */
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/folder_lock.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/error.h"
#include "tests/support/fec/fake_agent.h"
#include "tests/support/file_repair/fake_file_repair.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_capture_layer.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/flute_client/fdt_samples.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/client/fdc_service_manager.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/interface/resource_manager_interface.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Owns all that a component borrows. The component gets raw pointers to manager and reports, and
// the makers capture this, so a component must be gone before the fixture is; each test keeps it
// in a local variable for that reason.
class delivery_client_component : public ::testing::Test
{
protected:
    delivery_client_component()
    {
        // The scratch path is relative: it is resolved below each mount's root, and the tests
        // rebuild the same folders with map_path("scratch", ...). The memory size and write speed
        // come back as numbers in the expectations on the startup log and on the agent factory's
        // settings.
        params.setScratchSpacePath("scratch");
        params.setFECProcessingMaxMemorySize(65536);
        params.setFileSystemWriteSpeed(8192);
        manager.mcast_source_manager = network;
        manager.file_repair = repair;
    }

    // The capture layer maker returns the fixture's one fake each time, so a test that makes
    // several components in turn sees the same layer object and its recorded calls. It moves the
    // handles into the fixture, where they stay readable after init().
    fdc::sm::layer_makers makers()
    {
        return {[this](fdc::ff::ff_handles handles, std::uint32_t ttl) {
                    given_handles = std::move(handles);
                    given_ttl = ttl;
                    return layer;
                },
                [this] { return factory; }};
    }

    std::unique_ptr<fdc::fdc_service_manager> make_component()
    {
        return std::make_unique<fdc::fdc_service_manager>(&manager, loop, &reports, init, makers());
    }

    // Members are built from here down and destroyed in the opposite order, so the temporary
    // storage is there before anything that may use its folders and goes last.
    temp_storage storage;
    fake_params_manager params;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_mcast_source_manager> network = std::make_shared<fake_mcast_source_manager>();
    fake_component_access manager;
    recording_component_callback reports;
    init_params init;
    const std::shared_ptr<fake_file_repair> repair = std::make_shared<fake_file_repair>();
    const std::shared_ptr<fake_capture_layer> layer = std::make_shared<fake_capture_layer>();
    const std::shared_ptr<fake_agent_factory> factory = std::make_shared<fake_agent_factory>();
    // Empty, with a ttl of 0, until init() calls the capture layer maker; a test that passes its
    // own capture layer maker leaves both untouched.
    fdc::ff::ff_handles given_handles;
    std::uint32_t given_ttl = 0;
};

TEST_F(delivery_client_component, builds_and_wires_its_layers_at_init)
{
    capturing_log log(log_tag::fdc_sm);
    const auto component = make_component();
    EXPECT_EQ(component->get_fdc_interface(), nullptr);
    component->init();

    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_NE(component->get_fdc_interface(), nullptr);
    EXPECT_EQ(layer->file_repair, repair);
    EXPECT_NE(layer->notification, nullptr);
    EXPECT_EQ(given_ttl, 180u);
    // One entry for each scratch folder of a start without named mounts. The three clearing lines
    // counted in the next test match these three.
    ASSERT_EQ(given_handles.mounts.size(), 3u);
    EXPECT_EQ(given_handles.agent_factory, factory);
    EXPECT_NE(factory->handles.file_info, nullptr);
    EXPECT_EQ(factory->handles.loop, loop);
    // The write block of 8192 is the write speed set in the fixture's constructor, and the read
    // block expected here is twice that.
    EXPECT_THAT(factory->settings, ElementsAre("resolve 0 100", "decode 0 100", "resolve 1 1000", "decode 1 25",
                                               "resolve 6 1000", "decode 6 25", "write 8192", "read 16384"));
    // Twenty downloads collect at once; the next waits.
    ASSERT_NE(factory->handles.resource_manager, nullptr);
    // A request for one CPU description stands for one download's slot.
    const fdc::common::resource_list slot{std::make_shared<fdc::common::cpu_resource_description>()};
    std::vector<std::uint32_t> granted(20);
    // The index of id equals the number of slots already held, which is what the failure message
    // prints: the first request runs with 0 held, the twentieth with 19. The request after the
    // loop is the twenty-first and must be refused.
    for (std::uint32_t& id : granted)
        EXPECT_TRUE(factory->handles.resource_manager->request(slot, id)) << "with " << &id - granted.data() << " held";
    std::uint32_t refused = 0;
    EXPECT_FALSE(factory->handles.resource_manager->request(slot, refused));
    // All twenty slots go back before the component is started and shut down, so no grant outlives
    // the test's use of it.
    for (const std::uint32_t id : granted)
        factory->handles.resource_manager->release(slot, id);

    // The long line comes in pieces.
    std::string logged;
    // Each piece may begin with the ten characters "[INFO] >>>". They are cut off before joining,
    // since a value split between two pieces would otherwise have the prefix in its middle and no
    // substring search would find it.
    for (const std::string& line : log.messages())
        logged += line.rfind("[INFO] >>>", 0) == 0 ? line.substr(10) : line;
    const std::string internal = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/";
    EXPECT_THAT(logged, HasSubstr("FDF startup Params: mount: 0mount name  scratch: " + internal));
    EXPECT_LT(logged.find("mount: 1mount name"), logged.find("mount: 3mount name"));
    for (const char* value : {"cleanup_period:30s", "ttl:180s", "max_memory:65536B", "max_data_rate:1000000bps",
                              "max_write_block:8192B", "max_read_block:16384B"})
        EXPECT_THAT(logged, HasSubstr(value));
    EXPECT_TRUE(ozu_utils::fileExists(internal));

    component->start({});
    component->shutdown();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT));
    EXPECT_TRUE(layer->shut);
    // Shutdown drops the API, and the agent factory's hold on the sync engine with it, so neither
    // can be reached through the component or the factory any longer.
    EXPECT_EQ(component->get_fdc_interface(), nullptr);
    EXPECT_EQ(factory->handles.file_info, nullptr);
}

TEST_F(delivery_client_component, keeps_the_scratch_files_only_when_delivery_continues_across_restarts)
{
    const std::string stored = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/5";
    // The file is written anew in each round, and the round that keeps it comes first. The second
    // round therefore starts with a file on disk whatever the first one did, and its absence after
    // init() is the work of that start.
    for (const bool across_restarts : {true, false}) {
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(stored, "object"));
        params.setEnableFDAcrossRestarts(across_restarts);
        // A new log for each round, so the count of three covers one start and not the sum of
        // both.
        capturing_log log(log_tag::fdc_sm);
        const auto component = make_component();
        component->init();
        EXPECT_EQ(ozu_utils::fileExists(stored), across_restarts);
        const char* const line = across_restarts ? "Not removing recursively directory: " : "Removing recursively";
        EXPECT_EQ(log.count(line), 3u);
        component->shutdown();
    }
}

// A scratch path that names a storage root, or leads out of it, would have the start's recursive clearing and a mount
// change's sweep of unlisted files empty the stores, the apps' files and the folders' lock files: neither deletes
// anything then.
TEST_F(delivery_client_component, a_scratch_path_not_below_its_root_has_no_clearing_delete_anything)
{
    using csw::base::file::map_path;
    params.setEnableFDAcrossRestarts(false);
    // Two files that lie outside any proper scratch folder, and the lock file of each storage
    // root: all four would be reached by a recursive delete that began at a root.
    const std::vector<std::string> kept{map_path("reliable_data_storage/items/table", csw::base::file::MOUNT_INTERNAL),
                                        map_path("app/files/news.txt", csw::base::file::MOUNT_EXTERNAL),
                                        csw::base::folder_lock::path_in(storage.internal_root()),
                                        csw::base::folder_lock::path_in(storage.external_root())};
    // The first three name the root itself. The last two climb above it: in "a/../.." the first
    // ".." only cancels "a", and the second leaves the root.
    for (const char* path : {"", ".", "./", "..", "a/../.."}) {
        SCOPED_TRACE(path);
        params.setScratchSpacePath(path);
        // Written again for every path, so that a file lost under one path is not reported as lost
        // under the next ones too.
        for (const std::string& file : kept)
            ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(file, "kept"));
        capturing_log log(log_tag::fdc_sm);
        const auto component = make_component();
        component->init();
        for (const std::string& file : kept)
            EXPECT_TRUE(ozu_utils::fileExists(file)) << "at the start: " << file;
        // One line for the whole start, not one for each mount as in the ordinary clearing.
        EXPECT_EQ(log.count("Not removing the scratch space at startup"), 1U);
        // The mount change takes another way to deletion than the start does: update() only queues
        // the work, and the sweep happens in loop->run(). The files are therefore checked a second
        // time after it.
        component->update("mounted");
        loop->run();
        for (const std::string& file : kept)
            EXPECT_TRUE(ozu_utils::fileExists(file)) << "at a mount change: " << file;
        component->shutdown();
    }
}

TEST_F(delivery_client_component, deletes_at_init_the_received_files_of_sessions_that_the_stored_table_does_not_name)
{
    // A shutdown ended the session before its agent could delete the symbols it had received, on whichever mount its
    // capture stored: the device, memory, the external root or a named mount registered before the start.
    params.setEnableFDAcrossRestarts(true);
    // The named mount has to exist before the component starts, because the sweep under test runs
    // inside init().
    storage.add_mount("card");
    fdc::el_id received;
    received._handle = 12;
    received._session_address = address_of("127.0.0.1", 4000);
    received._tsi = 1;
    using csw::base::file::map_path;
    const std::vector<std::string> scratches{map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/",
                                             map_path("scratch", csw::base::file::MOUNT_RAM) + "/",
                                             map_path("scratch", csw::base::file::MOUNT_EXTERNAL) + "/",
                                             map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/"};
    std::vector<std::string> foreign;
    for (const std::string& scratch : scratches) {
        // No engine has stored a table in this test, so no session is named and this file has no
        // owner on any of the four scratches.
        ASSERT_TRUE(
            ozu_utils::writeGivenStringtoGivenFileLocation(fdc::utils::symbol_file_path(received, scratch), "symbols"));
        // What is not a session's symbols stays, should the scratch folder be set where other things are kept.
        for (const char* name : {"5", "file_repair_persistence/file_repair.dat", "1_127.0.0.1_4000/notes.txt",
                                 "1_127.0.0.1_4000/x/7_rod", "apps_1_2/12_rod"})
            foreign.push_back(scratch + name);
    }
    for (const std::string& path : foreign)
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "kept"));

    const auto component = make_component();
    component->init();
    for (const std::string& scratch : scratches)
        EXPECT_FALSE(ozu_utils::fileExists(fdc::utils::symbol_file_path(received, scratch))) << scratch;
    for (const std::string& path : foreign)
        EXPECT_TRUE(ozu_utils::fileExists(path)) << path;
    component->shutdown();
}

TEST_F(delivery_client_component, deletes_at_init_the_received_files_that_no_entry_of_a_stored_session_holds)
{
    // A kill came after a download of the session began and before the table's next write, or after an entry left the
    // table: its symbols lie in the folder of a session that the table names, and nothing would resume or delete them.
    params.setEnableFDAcrossRestarts(true);
    // Set before the first engine runs, so that the table is stored and later read back under the
    // same versions.
    csw::base::reliable_data_storage::get_instance().set_versions(persisted::minor_version, persisted::major_version);
    const fdc::session_id session{address_of("127.0.0.1", 4000), 1};
    std::uint32_t stored = 0; // the handle of the table's one entry
    {
        // This scope plays the earlier life. The engine is stopped and released at its end, and
        // only the stored table and the copied handle remain for the component built below.
        const auto flute = std::make_shared<fake_flute_manager>();
        const auto engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
        engine->monitor(session, {session.address}, "", true, 0);
        loop->run();
        fdc::se::fdt_file_entry file;
        file.content_location = "http://example.com/a.bin";
        file.toi = 1;
        file.content_length = file.transfer_length = 1000;
        file.fec_info._Encoding_ID = 6;
        file.fec_info._Encoding_Symbol_Length = 100;
        // Expiry is in NTP seconds, counted from 1900, while the clock counts from 1970.
        // 2'208'988'800 seconds lie between the two, so this adds the offset and 60 seconds: the
        // FDT is still valid when the component starts.
        engine->process_fdt(session, {{1, {file}, std::to_string(clock.now().seconds + 2'208'988'860), true}});
        ASSERT_EQ(engine->sessions().at(session)._element_map.size(), 1u);
        stored = engine->sessions().at(session)._element_map.begin()->first;
        engine->stop_timers();
    }
    fdc::el_id element;
    element._session_address = session.address;
    element._tsi = session.tsi;
    const std::string scratch = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/";
    const auto symbols_of = [&](std::uint32_t handle) {
        element._handle = handle;
        return fdc::utils::symbol_file_path(element, scratch);
    };
    // Three symbol files in one session folder. Only the first handle has an entry in the table;
    // the other two differ from it in nothing but the handle, so the sweep has to decide file by
    // file and not by folder.
    for (const std::uint32_t handle : {stored, stored + 1, stored + 40})
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(symbols_of(handle), "symbols"));

    const auto component = make_component();
    component->init();
    EXPECT_TRUE(ozu_utils::fileExists(symbols_of(stored))) << "the stored entry's symbols are resumed";
    EXPECT_FALSE(ozu_utils::fileExists(symbols_of(stored + 1)));
    EXPECT_FALSE(ozu_utils::fileExists(symbols_of(stored + 40)));
    component->shutdown();
}

TEST_F(delivery_client_component, keeps_a_stored_entry_s_received_files_only_on_the_mount_that_it_names)
{
    // A download that resumed on another storage or in an application's descriptors left its symbols where it had
    // begun: the start keeps a stored entry's symbols below its own mount's scratch folder alone. An entry captured
    // after its window ended names the capture's mount all the same.
    params.setEnableFDAcrossRestarts(true);
    csw::base::reliable_data_storage::get_instance().set_versions(persisted::minor_version, persisted::major_version);
    storage.add_mount("card");
    using csw::base::file::mount_type;
    const fdc::session_id session{address_of("127.0.0.1", 4000), 1};
    // Indexed in step with stored: entry 0 goes to internal storage, entry 1 to the external mount
    // "card", entry 2 to an application's descriptors. Which of the three files gets which mount
    // does not matter.
    const mount_type mounts[] = {csw::base::file::MOUNT_INTERNAL, csw::base::file::MOUNT_EXTERNAL,
                                 csw::base::file::MOUNT_DESCRIPTOR};
    std::vector<fdc::el_id> stored;
    {
        const auto flute = std::make_shared<fake_flute_manager>();
        const auto engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
        engine->monitor(session, {session.address}, "", true, 0);
        loop->run();
        std::vector<fdc::se::fdt_file_entry> files;
        for (const char* location :
             {"http://example.com/a.bin", "http://example.com/b.bin", "http://example.com/c.bin"}) {
            fdc::se::fdt_file_entry file;
            file.content_location = location;
            file.toi = files.size() + 1;
            file.content_length = file.transfer_length = 1000;
            file.fec_info._Encoding_ID = 6;
            file.fec_info._Encoding_Symbol_Length = 100;
            files.push_back(file);
        }
        engine->process_fdt(session, {{1, files, std::to_string(clock.now().seconds + 2'208'988'860), true}});
        for (const auto& [handle, entry] : engine->sessions().at(session)._element_map)
            stored.push_back(entry->_elid);
        ASSERT_EQ(stored.size(), std::size(mounts));
        // These are copies of the elements. The engine's own entries learn of the mounts only
        // through handle_mount_point_update() below.
        for (std::size_t at = 0; at < stored.size(); ++at) {
            stored[at]._mount_point_type = mounts[at];
            stored[at]._mount_point = mounts[at] == csw::base::file::MOUNT_EXTERNAL ? "card" : "";
        }
        // The order matters. Entries 0 and 2 are updated while the session is in its normal state
        // and the call returns true. Entry 1 is updated only after the window end has run on the
        // loop; the call then returns false, yet the mount must still reach the table, as the
        // check after the restart shows.
        ASSERT_TRUE(engine->handle_mount_point_update(stored[0]));
        ASSERT_TRUE(engine->handle_mount_point_update(stored[2]));
        engine->broadcast_window_end({session});
        loop->run();
        EXPECT_FALSE(engine->handle_mount_point_update(stored[1]));
        engine->stop_timers();
    }
    using csw::base::file::map_path;
    const std::vector<std::string> scratches{map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/",
                                             map_path("scratch", csw::base::file::MOUNT_RAM) + "/",
                                             map_path("scratch", csw::base::file::MOUNT_EXTERNAL) + "/",
                                             map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/"};
    // Twelve files: each of the three entries has symbols in each of the four scratch folders, as
    // if it had left some behind everywhere.
    for (const fdc::el_id& element : stored)
        for (const std::string& scratch : scratches)
            ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(fdc::utils::symbol_file_path(element, scratch),
                                                                       "symbols"));

    const auto component = make_component();
    component->init();
    // The one scratch where each entry's symbols may survive. Entry 0 keeps those in scratches[0]
    // and entry 1 those below "card" in scratches[3]. The empty string equals no scratch, so entry
    // 2 must lose all four; of twelve files, two remain.
    const std::string own[] = {scratches[0], scratches[3], ""};
    for (std::size_t at = 0; at < stored.size(); ++at) {
        for (const std::string& scratch : scratches)
            EXPECT_EQ(ozu_utils::fileExists(fdc::utils::symbol_file_path(stored[at], scratch)), scratch == own[at])
                << "entry " << at << " in " << scratch;
    }
    component->shutdown();
}

TEST_F(delivery_client_component, a_table_kept_unread_has_the_received_files_swept_once_it_reads)
{
    // The start cannot read the stored table for a passing cause: none of its sessions is held, yet their symbols
    // resume once it reads. The sweep waits until then, and spares the stored entries and this life's files.
    params.setEnableFDAcrossRestarts(true);
    csw::base::reliable_data_storage::get_instance().set_versions(persisted::minor_version, persisted::major_version);
    const fdc::session_id session{address_of("127.0.0.1", 4000), 1};
    const fdc::session_id mine{address_of("127.0.0.1", 4002), 2};
    // Serves both lives: it opens a persisted session on the given engine, names one file in it
    // and returns that file's handle. The loop runs in between so that the monitor has taken
    // effect before the FDT is processed.
    const auto announce = [&](fdc::se::FDSyncEngineImpl& engine, const fdc::session_id& key, const char* location) {
        engine.monitor(key, {key.address}, "", true, 0);
        loop->run();
        fdc::se::fdt_file_entry file;
        file.content_location = location;
        file.toi = 1;
        file.content_length = file.transfer_length = 1000;
        file.fec_info._Encoding_ID = 6;
        file.fec_info._Encoding_Symbol_Length = 100;
        engine.process_fdt(key, {{1, {file}, std::to_string(clock.now().seconds + 2'208'988'860), true}});
        return engine.sessions().at(key)._element_map.begin()->first;
    };
    std::uint32_t stored = 0;
    {
        const auto engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, std::make_shared<fake_flute_manager>());
        stored = announce(*engine, session, "http://example.com/a.bin");
        engine->stop_timers();
    }
    const std::string scratch = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/";
    const auto symbols_of = [&](const fdc::session_id& key, std::uint32_t handle) {
        fdc::el_id element;
        element._session_address = key.address;
        element._tsi = key.tsi;
        element._handle = handle;
        return fdc::utils::symbol_file_path(element, scratch);
    };
    for (const std::uint32_t handle : {stored, stored + 40})
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(symbols_of(session, handle), "symbols"));

    // The fault covers init() alone. Cleared straight after, it lets the later attempt to read the
    // table succeed, and it must not be left set, since it is not tied to this component.
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto component = make_component();
    component->init();
    csw::base::file::set_read_fault(0);
    EXPECT_TRUE(ozu_utils::fileExists(symbols_of(session, stored)));
    EXPECT_TRUE(ozu_utils::fileExists(symbols_of(session, stored + 40))) << "not swept while the table is unread";

    // The component gives out only its API, so the test reaches the real sync engine through the
    // handles that the agent factory received.
    const auto engine = std::dynamic_pointer_cast<fdc::se::FDSyncEngineImpl>(factory->handles.file_info);
    ASSERT_TRUE(engine);
    engine->set_ozu_handle(stored); // the element table names the stored entry
    const std::uint32_t own = announce(*engine, mine, "http://example.com/m.bin"); // a change: the table is read
    // Written before the clock moves, so that the sweep that follows the reading of the table
    // finds this life's symbols on disk and has to spare them.
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(symbols_of(mine, own), "symbols"));
    // One write interval after that change the table must have been read: kept_unread() turns
    // false and the stored session is held. Only then can the sweep tell the stored handle, which
    // stays, from stored + 40, which goes.
    clock.advance(fdc::se::FDSyncEngineImpl::table_write_interval);
    loop->run();
    ASSERT_FALSE(engine->kept_unread());
    ASSERT_EQ(engine->sessions().count(session), 1u);
    EXPECT_TRUE(ozu_utils::fileExists(symbols_of(session, stored))) << "the stored entry's symbols are resumed";
    EXPECT_TRUE(ozu_utils::fileExists(symbols_of(mine, own))) << "this life's file stays";
    EXPECT_FALSE(ozu_utils::fileExists(symbols_of(session, stored + 40)));
    component->shutdown();
}

TEST_F(delivery_client_component, a_mount_point_change_reaches_the_capture_layer_on_the_loop)
{
    const auto component = make_component();
    component->init();
    // A capture decodes on, though its FDT entry has been evicted: its files stay, a stray file goes.
    fdc::el_id decoding;
    decoding._handle = 5;
    decoding._session_address = address_of("239.1.1.1", 4000);
    decoding._tsi = 7;
    decoding._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    // The sync engine knows nothing of this element, since no FDT was processed here. The capture
    // layer's list of ongoing captures is the only thing that speaks for its files.
    layer->ongoing = {decoding};
    const std::string scratch = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL);
    // A capture has two files to protect: the object, named by its bare handle, and its symbols.
    // The stray "6" differs from the first only in having no ongoing capture with that handle.
    const std::vector<std::string> kept{scratch + "/5", fdc::utils::symbol_file_path(decoding, scratch + "/")};
    for (const std::string& path : kept)
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "x"));
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(scratch + "/6", "x"));

    component->update("mounted");
    // Nothing has reached the layer yet. update() may not touch it directly, because the capture
    // layer is to be called on the loop.
    EXPECT_THAT(layer->calls, ElementsAre());
    loop->run();
    EXPECT_THAT(layer->calls, ElementsAre("update_mount_points"));
    for (const std::string& path : kept)
        EXPECT_TRUE(ozu_utils::fileExists(path)) << path;
    EXPECT_FALSE(ozu_utils::fileExists(scratch + "/6"));
    component->shutdown();
}

// A plain test and not one of the fixture, whose fake parameters manager would be there for init()
// to find.
TEST(delivery_client_component_alone, fails_its_init_without_a_parameters_manager_and_builds_nothing)
{
    capturing_log log(log_tag::fdc_sm);
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    fake_component_access manager;
    recording_component_callback reports;
    bool built = false;
    fdc::sm::layer_makers makers{[&](fdc::ff::ff_handles, std::uint32_t) {
                                     built = true;
                                     return std::make_shared<fake_capture_layer>();
                                 },
                                 {}};
    fdc::fdc_service_manager component(&manager, loop, &reports, init_params{}, makers);
    component.init();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_FAILED));
    // The same reason as for a memory pool that cannot be made, so the reason alone does not tell
    // the two failures apart. The API does: it is null here and present in the test below.
    EXPECT_EQ(component.getFailedReason(), fdc::fdc_service_manager::pool_failure);
    EXPECT_EQ(log.count("Params manager is NULL"), 1u);
    EXPECT_FALSE(built);
    EXPECT_EQ(component.get_fdc_interface(), nullptr);
    // After a failed init() there are no layers, but a mount change and a shutdown may still
    // arrive. Both must pass quietly, and the shutdown is still reported.
    component.update("mounted");
    loop->run();
    component.shutdown();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_FAILED, COMPONENT_SHUT));
}

// The sanitizers reserve the address space that this test takes away, so it runs in the plain builds only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(delivery_client_component, fails_without_its_memory_pool_but_builds_everything)
{
    // 0xF0000000 bytes are 3.75 GiB, more than the 2 GiB of address space allowed below, so the
    // pool cannot be reserved however much memory the machine has.
    params.setFECProcessingMaxMemorySize(0xF0000000);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = 2ull << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    const auto component = make_component();
    component->init();
    // Restored before the first check on the result, since the limit holds for the whole process
    // and would otherwise weigh on everything that runs after. Only the soft limit was lowered, so
    // raising it again needs no privilege.
    setrlimit(RLIMIT_AS, &before);

    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_FAILED));
    EXPECT_EQ(component->getFailedReason(), fdc::fdc_service_manager::pool_failure);
    EXPECT_NE(component->get_fdc_interface(), nullptr);
    component->shutdown();
}
#endif

TEST_F(delivery_client_component, announces_the_files_of_an_fdt_received_in_a_window)
{
    using namespace std::chrono_literals;
    const auto component = make_component();
    component->init();
    const auto api = component->get_fdc_interface();
    const auto user = std::make_shared<recording_fdc_callback>();
    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const std::uint32_t monitor = api->monitor({channel, 7}, {channel}, "", user, false, 0);
    api->broadcast_window_start({monitor}, "embms0", 3);
    loop->run();
    ASSERT_EQ(network->monitors.size(), 1u);
    EXPECT_EQ(network->monitors.begin()->second.interface_index, 3u);

    network->receive(channel, batch_of(fdt_packets(7, 1, rfc3926_fdt)));
    // No entry of the FDT has TOI 99. The packet raises no error at once; it is reported only
    // after the clock has advanced by 11 seconds below.
    network->receive(channel, batch_of({object_packet(7, 99, 0, "orphan")}));
    loop->run();
    EXPECT_THAT(user->take(), ElementsAre("0 file plain.txt 1", "0 file cached.txt 2"));
    // The second file offered, cached.txt, has handle 2, which is the number in the layer's
    // "capture 2 mount 0".
    api->capture(user->offered.at(1), 0, user);
    loop->run();
    EXPECT_THAT(layer->calls, Contains("capture 2 mount 0"));

    clock.advance(11s);
    EXPECT_THAT(user->take(), ElementsAre("0 error 19 tsi 7 toi 99"));
    component->shutdown();
    EXPECT_TRUE(network->monitors.empty());

    // The agents went without deactivation, which would have deleted their symbol files; nothing is heard after.
    EXPECT_THAT(layer->calls, Not(Contains("unregister")));
    // The test still holds the API after the shutdown. Calls on it must be harmless and bring no
    // callback, neither when the loop runs nor when 30 seconds pass.
    api->cancel(monitor);
    api->monitor({channel, 7}, {channel}, "", user, false, 0);
    loop->run();
    clock.advance(30s);
    EXPECT_THAT(user->take(), ElementsAre());
}

TEST_F(delivery_client_component, a_captured_file_completes_through_the_real_capture_layer)
{
    // Only the capture layer is real here; the agents stay fake, so the test decides when a
    // download is activated, completed and deactivated.
    fdc::sm::layer_makers real_capture;
    real_capture.capture_layer = [](fdc::ff::ff_handles handles, std::uint32_t ttl) {
        return std::make_shared<fdc::ff::ff_impl>(std::move(handles), ttl);
    };
    real_capture.agent_factory = [this] { return factory; };
    fdc::fdc_service_manager component(&manager, loop, &reports, init, real_capture);
    component.init();
    const auto api = component.get_fdc_interface();
    const auto user = std::make_shared<recording_fdc_callback>();
    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const std::uint32_t monitor = api->monitor({channel, 7}, {channel}, "", user, false, 0);
    api->broadcast_window_start({monitor}, "embms0", 3);
    loop->run();
    network->receive(channel, batch_of(fdt_packets(7, 1, rfc3926_fdt)));
    loop->run();
    ASSERT_EQ(user->offered.size(), 2u);

    const std::uint32_t capture = api->capture(user->offered.at(0), 0, user);
    loop->run();
    // Handle 1 belongs to plain.txt, the first file offered.
    const auto agent = factory->agent(1);
    ASSERT_NE(agent, nullptr);
    // Each report of the agent is followed by a run of the loop, because the capture layer must
    // have dealt with one state before the next arrives.
    agent->report_activated();
    loop->run();
    // Set before the agent completes, since the completion message given to the user carries this
    // digest.
    agent->calculated_md5 = "beef";
    agent->move_to(fake_agent::state::COMPLETED);
    loop->run();
    EXPECT_THAT(user->take(),
                Contains(csw::base::concat(capture, " complete ", agent->get_object_path(), " 0 beef 1")));
    EXPECT_THAT(agent->commands, Contains("start 50000 200"));
    // The agent finishes its deactivation before the shutdown, so the capture has ended in the
    // ordinary way and is not cut off by it.
    agent->complete_deactivation();
    loop->run();
    component.shutdown();
}

TEST_F(delivery_client_component, starts_without_fec_agents)
{
    fdc::sm::layer_makers without_agents = makers();
    // An empty maker must be checked for and not called. The capture layer then gets a null agent
    // factory, and the start still succeeds.
    without_agents.agent_factory = nullptr;
    fdc::fdc_service_manager component(&manager, loop, &reports, init, without_agents);
    component.init();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_EQ(given_handles.agent_factory, nullptr);
    component.shutdown();
}

TEST_F(delivery_client_component, a_shutdown_before_init_only_reports)
{
    const auto component = make_component();
    component->shutdown();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_SHUT));
}

} // namespace
} // namespace ozu::test

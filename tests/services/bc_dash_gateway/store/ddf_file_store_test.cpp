#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/foundation/thread_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
namespace file = csw::base::file;

TEST_F(dash_store_test, serves_a_stored_segment_through_the_file_interface)
{
    add_segment("service_7/h/a.m4s", "segment bytes");

    std::uint64_t handle = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/h/a.m4s", &handle), 1u);
    std::uint64_t size = 0;
    EXPECT_EQ(store.DDF_ioctl(handle, DDF_IOCTL_FILE_SIZE, &size), 1u);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(read_all(handle), "segment bytes");
    EXPECT_EQ(store.DDF_seek(handle, 8, 0), 1u);
    std::uint64_t position = 0;
    EXPECT_EQ(store.DDF_ftell(handle, &position), 1u);
    EXPECT_EQ(position, 8u);
    EXPECT_EQ(store.DDF_fclose(handle), 1u);
    EXPECT_EQ(store.DDF_fclose(handle), 0u) << "a handle closes once";

    DDFFileInfo info;
    EXPECT_EQ(store.DDF_getFileInfo("service_7/h/a.m4s", &info), 1u);
    EXPECT_EQ(info.file_size, 13u);
    EXPECT_STREQ(info.mime_type, "application/octet-stream");
    EXPECT_EQ(store.DDF_deleteFile("service_7/h/a.m4s"), 1u);
    EXPECT_EQ(fetch("service_7/h/a.m4s"), "segment bytes") << "players share segments; DELETE keeps them";
}

TEST_F(dash_store_test, refuses_keys_without_a_running_service)
{
    add_segment("service_7/h/a.m4s", "a");
    add_segment("h/b.m4s", "b");
    add_segment("service_9/h/c.m4s", "c", 9);
    for (const char* uri : {"h/b.m4s", "service_x/h/a.m4s", "service_7", "service_9/h/c.m4s", ""}) {
        std::uint64_t handle = 0;
        EXPECT_EQ(store.DDF_fopen(uri, &handle), 0u) << uri;
        EXPECT_EQ(handle, 0u) << uri;
    }
    EXPECT_EQ(store.DDF_fopen("service_7/h/a.m4s", nullptr), 0u);
    gateway.stop(7);
    EXPECT_EQ(fetch("service_7/h/a.m4s"), std::nullopt) << "a stopped service serves nothing";
    EXPECT_EQ(http->requests().size(), 0u);
}

TEST_F(dash_store_test, a_new_location_for_a_key_deletes_the_old_file)
{
    const std::string first = add_segment("service_7/m.mpd", "old");
    store.addFileToStore("service_7/m.mpd", ddf_file_info(first, false));
    EXPECT_TRUE(exists(first)) << "the same location keeps its file";

    const std::string second = stored_file("m2.mpd", "new");
    store.addFileToStore("service_7/m.mpd", ddf_file_info(second, false));
    EXPECT_FALSE(exists(first));
    EXPECT_EQ(fetch("service_7/m.mpd"), "new");

    // A player that reads the old file keeps it until it closes, and then the file goes.
    std::uint64_t reading = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/m.mpd", &reading), 1u);
    const std::string third = stored_file("m3.mpd", "newer");
    store.addFileToStore("service_7/m.mpd", ddf_file_info(third, false));
    EXPECT_EQ(read_all(reading), "new");
    EXPECT_EQ(store.DDF_fclose(reading), 1u);
    loop->run(); // a counted file goes on the store's loop
    EXPECT_FALSE(exists(second));
    EXPECT_EQ(fetch("service_7/m.mpd"), "newer");
}

TEST_F(dash_store_test, a_replaced_file_that_the_store_removes_has_its_capture_count_forgotten)
{
    // The file delivery manager counts each capture into a place until its file goes; the store removes a replaced
    // file itself, at once or as its last player closes it, and the count goes with it.
    const auto fdm = std::make_shared<fake_fdm>();
    gateway.fdm = fdm;
    const auto capture = [&](const std::string& name, std::uint64_t sequence) {
        ddf_file_info info(stored_file(name, name), false);
        info.service = 7;
        info.store_sequence = sequence;
        if (sequence != 0)
            fdm->placed[info.location] = sequence;
        store.addFileToStore("service_7/h/a.m4s", info);
        return info.location;
    };
    const std::string first = capture("a1.m4s", 3);
    const std::string second = capture("a2.m4s", 4);
    EXPECT_FALSE(exists(first));
    EXPECT_EQ(fdm->take(), std::vector<std::string>{"remove_stored_path " + first + " 3"});

    std::uint64_t reading = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/h/a.m4s", &reading), 1u);
    const std::string third = capture("a3.m4s", 5);
    EXPECT_TRUE(fdm->take().empty()) << "a player still reads it";
    EXPECT_EQ(store.DDF_fclose(reading), 1u);
    loop->run(); // a counted file goes on the store's loop
    EXPECT_FALSE(exists(second));
    EXPECT_EQ(fdm->take(), std::vector<std::string>{"remove_stored_path " + second + " 4"});

    // A file that no capture counted has nothing to forget.
    capture("a4.m4s", 0);
    capture("a5.m4s", 6);
    EXPECT_EQ(fdm->take(), std::vector<std::string>{"remove_stored_path " + third + " 5"});
}

TEST_F(dash_store_test, keys_compare_byte_for_byte)
{
    add_segment("service_7/h/a.m4s", "a");
    for (const char* uri : {"service_7/h/A.m4s", "service_7//h/a.m4s", "service_7/h/a.m4s?x", "service_7/h/a%2Em4s"})
        EXPECT_EQ(store.getLocationForUri(uri), "") << uri;
}

TEST_F(dash_store_test, gives_the_sand_uri_recorded_for_an_mpd)
{
    std::string sand;
    EXPECT_EQ(store.DDF_getSandUri("service_7/m.mpd", sand), 0u);
    store.addToMpdUriSandUriMap("service_7/m.mpd", "http://sand.example/1");
    store.addToMpdUriSandUriMap("service_7/m.mpd", "http://sand.example/2");
    EXPECT_EQ(store.DDF_getSandUri("service_7/m.mpd", sand), 1u);
    EXPECT_EQ(sand, "http://sand.example/2");
    EXPECT_EQ(store.DDF_getSandUri("", sand), 0u);
    EXPECT_EQ(sand, "");
}

TEST_F(dash_store_test, a_stop_force_closes_only_that_services_handles_and_keeps_them_apart)
{
    add_segment("service_7/h/a.m4s", "seven");
    gateway.run(8);
    add_segment("service_8/h/b.m4s", "eight", 8);
    std::uint64_t held = 0;
    std::uint64_t other = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/h/a.m4s", &held), 1u);
    ASSERT_EQ(store.DDF_fopen("service_8/h/b.m4s", &other), 1u);
    metrics->take();

    store.storage_cleanup_onstopservice(7);
    EXPECT_EQ(metrics->take(), std::vector<std::string>{"stopped 7"});

    // The player that still holds the handle reaches no file, not even one opened since.
    std::uint64_t later = 0;
    ASSERT_EQ(store.DDF_fopen("service_8/h/b.m4s", &later), 1u);
    EXPECT_NE(later, held) << "handles are not reused";
    char buffer[8];
    std::int32_t count = -1;
    EXPECT_EQ(store.DDF_fread(held, buffer, sizeof buffer, &count), 1u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(store.DDF_seek(held, 0, 0), 0u);
    std::uint64_t position = 0;
    EXPECT_EQ(store.DDF_ftell(held, &position), 0u);
    std::uint64_t size = 0;
    EXPECT_EQ(store.DDF_ioctl(held, DDF_IOCTL_FILE_SIZE, &size), 0u);
    EXPECT_EQ(store.DDF_fclose(held), 0u);

    EXPECT_EQ(read_all(other), "eight");
    EXPECT_EQ(store.DDF_fclose(other), 1u);
    EXPECT_EQ(store.DDF_fclose(later), 1u);
}

TEST_F(dash_store_test, a_stop_between_the_service_check_and_the_open_hands_out_no_handle)
{
    const std::string location = add_segment("service_7/h/a.m4s", "seven");
    gateway.after_next_check([this] {
        gateway.stop(7);
        store.storage_cleanup_onstopservice(7);
    });
    std::uint64_t handle = 0;
    EXPECT_EQ(store.DDF_fopen("service_7/h/a.m4s", &handle), 0u);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(store.is_open(location));

    // The service runs again: the stop counted once, and a new open is served.
    gateway.run(7);
    EXPECT_EQ(fetch("service_7/h/a.m4s"), "seven");

    // A stop without a cleanup refuses the open under way too, and leaves the handles already out.
    ASSERT_EQ(store.DDF_fopen("service_7/h/a.m4s", &handle), 1u);
    gateway.after_next_check([this] {
        gateway.stop(7);
        store.serviceStopped(7);
    });
    std::uint64_t late = 0;
    EXPECT_EQ(store.DDF_fopen("service_7/h/a.m4s", &late), 0u);
    EXPECT_EQ(read_all(handle), "seven");
    EXPECT_EQ(store.DDF_fclose(handle), 1u);
}

TEST_F(dash_store_test, the_time_file_gives_the_time_of_each_request)
{
    const std::string key = "service_7" + store.utc_time_file_path();
    ddf_file_info info(store.utc_time_file_path(), false);
    info.keep = true;
    store.addFileToStore(key, info);

    // 2023-11-14T22:13:20Z plus what the clock is moved by.
    clock.advance(1s + 120ms);
    EXPECT_EQ(fetch(key), "2023-11-14T22:13:21.121Z");
    clock.advance(2s + 3ms + 500us);
    EXPECT_EQ(fetch(key), "2023-11-14T22:13:23.123Z");
    clock.advance(877ms);
    EXPECT_EQ(fetch(key), "2023-11-14T22:13:24.001Z") << "the milliseconds never end in 0";

    // A player that is still reading keeps its time, and the next one gets the new time.
    std::uint64_t reading = 0;
    ASSERT_EQ(store.DDF_fopen(key.c_str(), &reading), 1u);
    clock.advance(1s);
    EXPECT_EQ(fetch(key), "2023-11-14T22:13:25.001Z");
    EXPECT_EQ(read_all(reading), "2023-11-14T22:13:24.001Z");
    EXPECT_EQ(store.DDF_fclose(reading), 1u);
}

TEST_F(dash_store_test, start_up_empties_the_store_root_and_old_mpds_of_the_device_storage)
{
    // The in-memory storage starts empty with the process; the device storage keeps what an earlier run left.
    const std::string root = file::map_path("DashRoot/", file::MOUNT_INTERNAL);
    ASSERT_TRUE(file::create_directory(root + "service_3/"));
    const std::string segment = root + "service_3/left.m4s";
    const std::string mpd = root + "service_3/old.mpd";
    // The SAND file that a Release-12 service's MPD copy had beside it, when the middleware stopped while it ran.
    const std::string sand = root + "service_3/old_sand.xml";
    ASSERT_EQ(file::write_whole_file(segment, "x"), 0);
    ASSERT_EQ(file::write_whole_file(mpd, "<MPD/>"), 0);
    ASSERT_EQ(file::write_whole_file(sand, "<SAND/>"), 0);

    ddf_file_store ram(&manager, loop, &reports);
    ram.init();
    EXPECT_FALSE(exists(mpd)) << "old MPDs go whichever storage this run uses";
    EXPECT_FALSE(exists(sand)) << "and their SAND files with them";
    EXPECT_TRUE(exists(segment));

    params.setStreamingStorage("internal");
    ddf_file_store internal(&manager, loop, &reports);
    internal.init();
    EXPECT_FALSE(exists(segment));
    EXPECT_EQ(internal.utc_time_file_path(), root + "httpxsdate");
    EXPECT_TRUE(exists(internal.utc_time_file_path()));
}

// The in-memory storage lives as long as the process: a start on the device storage after a start in memory finds
// the in-memory root as a fresh process does.
TEST_F(dash_store_test, a_start_on_the_device_storage_empties_the_in_memory_root_of_an_earlier_start)
{
    const std::string ram_root = file::map_path("DashRoot/", file::MOUNT_RAM);
    add_segment("service_7/h/a.m4s", "came over the air");
    const std::string left = ram_root + "service_7/left.m4s";
    ASSERT_TRUE(file::create_directory(ram_root + "service_7/"));
    ASSERT_EQ(file::write_whole_file(left, "x"), 0);

    params.setStreamingStorage("internal");
    ddf_file_store internal(&manager, loop, &reports);
    internal.init();
    std::vector<std::string> held;
    file::list_directory_recursive(ram_root, held);
    EXPECT_TRUE(held.empty()) << held.size() << " files stay, the first " << (held.empty() ? "" : held.front());
}

// Whether a player holds a file open is one look-up, however many handles players hold: each segment that expires,
// and each replaced one, asks it.
TEST_F(dash_store_test, whether_a_file_is_open_costs_the_same_beside_few_or_many_open_handles)
{
    const std::string location = add_segment("service_7/h/asked.m4s", "asked");
    std::vector<std::uint64_t> handles;
    const auto asked_after = [&](unsigned held) {
        while (handles.size() < held) {
            const std::string uri = "service_7/h/o" + std::to_string(handles.size()) + ".m4s";
            add_segment(uri, "o");
            handles.emplace_back();
            EXPECT_EQ(store.DDF_fopen(uri.c_str(), &handles.back()), 1u);
        }
        const double start = thread_processor_seconds();
        for (int n = 0; n < 2'000; ++n)
            EXPECT_FALSE(store.is_open(location));
        return thread_processor_seconds() - start;
    };
    // The files and their handles only grow here, so the larger count is timed after the smaller: again, twice at
    // most, if it seems to grow, with its handles open already.
    EXPECT_EQ(first_growing_size({256, 8'192}, 0.02, asked_after, 3.0), "");

    // Two handles of one file: it is open until both have closed, or its service has stopped.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_EQ(store.DDF_fopen("service_7/h/asked.m4s", &first), 1u);
    ASSERT_EQ(store.DDF_fopen("service_7/h/asked.m4s", &second), 1u);
    EXPECT_EQ(store.DDF_fclose(first), 1u);
    EXPECT_TRUE(store.is_open(location));
    store.storage_cleanup_onstopservice(7);
    EXPECT_FALSE(store.is_open(location));
    EXPECT_EQ(store.DDF_fclose(second), 0u);
    EXPECT_FALSE(store.is_open(location));
}

// A stop costs what its own service holds: the handles of its players and the SAND files of its MPDs, not a look at
// those of every other service.
TEST_F(dash_store_test, a_stop_costs_the_same_beside_few_or_many_handles_and_sand_files_of_another_service)
{
    gateway.run(9);
    store.addToMpdUriSandUriMap("service_70/h/m.mpd", "service_70/h/m.sand");
    std::vector<std::uint64_t> handles;
    const auto stops_beside = [&](unsigned held) {
        while (handles.size() < held) {
            const std::string name = "service_9/h/o" + std::to_string(handles.size());
            add_segment(name + ".m4s", "other", 9);
            handles.emplace_back();
            EXPECT_EQ(store.DDF_fopen((name + ".m4s").c_str(), &handles.back()), 1u);
            store.addToMpdUriSandUriMap(name + ".mpd", name + ".sand");
        }
        double spent = 0;
        for (int stop = 0; stop < 500; ++stop) {
            const std::string uri = "service_7/h/one" + std::to_string(stop) + ".m4s";
            add_segment(uri, "x");
            std::uint64_t handle = 0;
            EXPECT_EQ(store.DDF_fopen(uri.c_str(), &handle), 1u);
            store.addToMpdUriSandUriMap("service_7/h/m.mpd", "service_7/h/m.sand");
            const double start = thread_processor_seconds();
            store.storage_cleanup_onstopservice(7);
            spent += thread_processor_seconds() - start;
            loop->run();
            EXPECT_EQ(store.DDF_fclose(handle), 0u) << "force-closed by the stop";
        }
        return spent;
    };
    // The other service's files only grow here, so the larger count is timed after the smaller: again, twice at most,
    // if it seems to grow, with its files held already.
    EXPECT_EQ(first_growing_size({512, 8'192}, 0.02, stops_beside, 3.0), "");

    // Each stop took its own service's, and only those.
    std::string sand;
    EXPECT_EQ(store.DDF_getSandUri("service_7/h/m.mpd", sand), 0u);
    EXPECT_EQ(store.DDF_getSandUri("service_70/h/m.mpd", sand), 1u);
    EXPECT_EQ(store.DDF_getSandUri("service_9/h/o8191.mpd", sand), 1u);
    EXPECT_EQ(read_all(handles.front()), "other");
    for (const std::uint64_t handle : handles)
        EXPECT_EQ(store.DDF_fclose(handle), 1u);
    store.storage_cleanup_onstopservice(9);
    EXPECT_EQ(store.DDF_getSandUri("service_9/h/o0.mpd", sand), 0u);
}

// On the device storage, a store that goes closes each descriptor that players still hold, once: none stays open, and a
// number that a stop's force-close gave back and another file took is not closed again.
TEST_F(dash_store_test, a_store_gone_closes_each_descriptor_that_players_hold_once)
{
    const auto open_descriptors = [] {
        std::vector<std::string> entries;
        file::list_directory("/proc/self/fd", entries);
        return entries.size();
    };
    params.setStreamingStorage("internal");
    const std::string root = file::map_path("DashRoot/", file::MOUNT_INTERNAL);
    std::size_t before = 0;
    int reused = -1;
    {
        ddf_file_store internal(&manager, loop, &reports);
        internal.init();
        internal.createHttpClientCallback(&gateway);
        gateway.run(8);
        ddf_file_info segment(root + "a.m4s", false);
        segment.service = 7;
        ASSERT_EQ(file::write_whole_file(segment.location, "on the device"), 0);
        internal.addFileToStore("service_7/h/a.m4s", segment);
        ddf_file_info other(root + "b.m4s", false);
        other.service = 8;
        ASSERT_EQ(file::write_whole_file(other.location, "of service 8"), 0);
        internal.addFileToStore("service_8/h/b.m4s", other);
        before = open_descriptors();
        std::uint64_t handle = 0;
        for (int held = 0; held < 3; ++held)
            ASSERT_EQ(internal.DDF_fopen("service_7/h/a.m4s", &handle), 1u);
        ASSERT_EQ(internal.DDF_fopen("service_8/h/b.m4s", &handle), 1u);
        EXPECT_EQ(open_descriptors(), before + 4);
        gateway.stop(8);
        internal.storage_cleanup_onstopservice(8);
        reused = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(reused, 0);
    }
    EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "a descriptor that another took was closed";
    ::close(reused);
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
} // namespace ozu::test

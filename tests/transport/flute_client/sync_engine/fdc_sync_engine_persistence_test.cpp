#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/transport/flute_client/sync_engine/se_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace fdc::se;
using namespace std::chrono_literals;

/// What the engine holds of each session that a table stores, an entry a line: its location, handle, state, TOIs,
/// mount point and temporary file.
std::vector<std::string> held_entries(const FDSyncEngineImpl& engine)
{
    std::vector<std::string> held;
    for (const auto& [key, session] : engine.sessions()) {
        if (!session._persist)
            continue;
        held.push_back(csw::base::concat(key, " mount ", session._mount));
        for (const entry_ptr& entry : session._fd_entry_list) {
            std::string tois;
            for (const std::uint64_t toi : entry->_elid.toi_list)
                tois += csw::base::concat(' ', toi);
            held.push_back(csw::base::concat(entry->_location, ' ', entry->_handle, ' ', entry->_state, tois, ' ',
                                             entry->_elid._mount_point, ' ', entry->_elid._temp_uri));
        }
    }
    return held;
}

class sync_engine_persistence : public se_fixture
{
protected:
    sync_engine_persistence()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        create_engine();
    }

    /// Shuts the engine down and lets it go, and makes a new one from the stored table.
    void restart()
    {
        engine->stop_timers();
        engine.reset();
        flute->calls.clear();
        notes->take();
        create_engine();
    }

    static std::string table_file()
    {
        std::string table;
        csw::base::reliable_data_storage::get_instance().retrieve(FDSyncEngineImpl::_fdt_table_file, table, UINT64_MAX);
        return table;
    }

    static std::string log_path()
    {
        return csw::base::file::map_path(std::string("reliable_data_storage.changes/") +
                                             FDSyncEngineImpl::_fdt_table_file + ".log",
                                         csw::base::file::MOUNT_INTERNAL);
    }

    static std::string log_file()
    {
        std::string bytes;
        ozu_utils::loadContentFromGivenFilePathInGivenString(log_path(), bytes, UINT64_MAX);
        return bytes;
    }

    /// The table as a start writes it, once it has replayed the log of changes: after a restart.
    std::string stored_table()
    {
        restart();
        return table_file();
    }

    void store_table(const std::string& table, const std::string& major = "2")
    {
        auto& storage = csw::base::reliable_data_storage::get_instance();
        storage.set_versions("5", major);
        storage.store(FDSyncEngineImpl::_fdt_table_file, table);
        storage.set_versions("2", "2");
    }

    /// Two persisted sessions, one of them with repair data, and one that is not persisted.
    void fill()
    {
        monitor("", true, 1);
        fdc::se::fdt_file_entry repairable = file("a.txt", 10, "aa");
        repairable.alternate_location_1 = {{1234, {"http://one/a.txt"}}};
        repairable.base_url_1 = {"http://base/"};
        repairable.etag = "v1";
        fdc::se::fdt_file_entry without_alternates = file("b.txt", 11);
        without_alternates.base_url_1 = {"http://base/"};
        without_alternates.etag = "v2";
        fdt(1, {repairable, without_alternates});
        ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
        engine->monitor(other, {channel}, "", true, 3);
        engine->monitor(unpersisted, {channel}, "", false, 0);
        loop->run();
        engine->process_fdt(other, {{1, {file("c.txt", 12)}, expires_in(60), true}});
        clock.advance(FDSyncEngineImpl::table_write_interval); // the change waits for its turn to be written
        engine->process_fdt(unpersisted, {{1, {file("d.txt", 13)}, expires_in(60), true}});
    }

    /// A persisted session of mount 1 with one file, "a.txt" of handle 1: the first write stores the table whole and
    /// begins its log.
    void store_a_file()
    {
        monitor("", true, 1);
        fdt(1, {file("a.txt", 1)});
    }

    /// The file of handle 1 now lies at the mount point `card`: a change of the application's, written at once.
    void move_to(const std::string& card) { move_to_in(1, card); }

    /// The same for the file of `handle`.
    void move_to_in(std::uint32_t handle, const std::string& card)
    {
        fdc::el_id mounted = element(handle);
        mounted._mount_point = card;
        ASSERT_TRUE(engine->handle_mount_point_update(mounted));
    }

    /// After a kill, as the engine leaves the table and its log now, a start holds every entry as the engine holds it,
    /// and writes the table as the engine's own whole write does now: the one that `change` makes while the log cannot
    /// take its record.
    void expect_a_kill_to_keep_what_a_whole_write_stores(const std::function<void()>& change)
    {
        const std::string kept_table = table_file();
        const std::string kept_log = log_file();
        const std::vector<std::string> held = held_entries(*engine);
        csw::base::file::set_write_fault(VKOSAL_EIO, {log_path()});
        change();
        csw::base::file::set_write_fault(0);
        const std::string whole = table_file();
        engine.reset(); // no stop
        csw::base::reliable_data_storage::get_instance().store(FDSyncEngineImpl::_fdt_table_file, kept_table);
        write_file(log_path(), kept_log);
        create_engine();
        EXPECT_EQ(held_entries(*engine), held);
        EXPECT_EQ(table_file(), whole);
    }

    /// The mount point of the file of handle 1 in a new engine, as a kill leaves the table and its log: no stop, and
    /// nothing written at the end.
    std::string mounted_after_a_kill()
    {
        engine.reset();
        create_engine();
        const auto entry = engine->find_entry(element(1));
        return entry ? entry->_elid._mount_point : std::string("no entry");
    }

    /// The table that a new engine stores for one session of the files, whose handles follow `handles_after`.
    std::string table_of(const std::vector<fdc::se::fdt_file_entry>& stored, std::uint32_t handles_after = 0)
    {
        csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
        restart();
        engine->set_ozu_handle(handles_after);
        monitor("", true, 1);
        fdt(1, stored);
        return stored_table();
    }

    std::string table_of(const fdc::se::fdt_file_entry& stored) { return table_of(std::vector{stored}); }

    /// A file with every text and list at its bound, under a location that begins with `name`.
    static fdc::se::fdt_file_entry at_the_bounds(const std::string& name)
    {
        using engine_t = FDSyncEngineImpl;
        fdc::se::fdt_file_entry filled = file(name + std::string(engine_t::max_uri_bytes - name.size(), 'l'), 1);
        filled.content_type.assign(engine_t::max_field_bytes, 't');
        filled.content_encoding.assign(engine_t::max_field_bytes, 'e');
        filled.etag.assign(engine_t::max_field_bytes, 'g');
        filled.fec_info._Scheme_Specific_Info.assign(engine_t::max_field_bytes, 's');
        const std::vector<std::string> uris(engine_t::max_repair_uris, std::string(engine_t::max_uri_bytes, 'u'));
        filled.base_url_1 = filled.base_url_2 = uris;
        filled.alternate_location_1 = filled.alternate_location_2 = {{1, uris}};
        return filled;
    }

    void next_second()
    {
        clock.advance(FDSyncEngineImpl::table_write_interval);
        loop->run();
    }

    /// Shuts the engine down, if there is one, and lets it go.
    void stop_engine()
    {
        if (engine)
            engine->stop_timers();
        engine.reset();
    }

    /// A new engine, whose persisted session of mount 1 holds the files, stored.
    void start_session_with(std::vector<fdc::se::fdt_file_entry> files)
    {
        create_engine();
        monitor("", true, 1);
        fdt(1, std::move(files));
        next_second();
    }

    /// A new engine from the table and a log of the one record after it.
    void start_from(const std::string& table, const std::string& record)
    {
        stop_engine();
        store_table(table);
        ozu::change_log log(csw::logging::get_logger(log_tag::fdc_se));
        log.set_table_name(FDSyncEngineImpl::_fdt_table_file);
        ASSERT_TRUE(log.restart(csw::base::reliable_data_storage::compute_md5(table)));
        ASSERT_TRUE(log.append(record));
        create_engine();
    }

    /// What the stored table and its log hold of the session: its entries in the stored part, an entry a line.
    std::vector<std::string> stored_part() const
    {
        std::vector<std::string> held;
        for (const entry_ptr& entry : engine->sessions().at(session)._fd_entry_list) {
            if (entry->_in_part)
                held.push_back(csw::base::concat(entry->_location.substr(0, 3), ' ', entry->_handle, ' ', entry->_state,
                                                 ' ', entry->_elid._mount_point.substr(0, 4)));
        }
        return held;
    }

    /// Moves the entry of element 2 from mount to mount until the log has no room left and a whole write is tried.
    bool past_the_logs_room()
    {
        for (int change = 0; change < 40; ++change) {
            const std::uint64_t before = engine->bytes_written();
            move_to_in(2, "card" + std::to_string(change));
            if (engine->bytes_written() - before > FDSyncEngineImpl::max_session_table_bytes / 2)
                return true;
        }
        return false;
    }

    /// As many files at the bounds as a session keeps, each of its own TOI: their entries pass the bound of the
    /// session's stored part, which leaves out the last.
    static std::vector<fdc::se::fdt_file_entry> past_a_parts_bound()
    {
        std::vector<fdc::se::fdt_file_entry> files;
        for (std::uint32_t i = 1; i <= FDSyncEngineImpl::max_entries; ++i) {
            files.push_back(at_the_bounds(std::to_string(i) + "-"));
            files.back().toi = i;
        }
        return files;
    }

    const fdc::session_id other{channel, 9};
    const fdc::session_id unpersisted{channel, 10};
};

std::string le64(std::uint64_t value)
{
    std::string bytes;
    csw::base::record_writer(bytes).u64(value);
    return bytes;
}

std::string le32(std::uint32_t value)
{
    std::string bytes;
    csw::base::record_writer(bytes).u32(value);
    return bytes;
}

/// The text with its first `from` replaced; empty when there is none.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

/// Of a table of one session, whose first entry's location begins with `first`: where that entry begins, or npos.
std::size_t first_entry_of(const std::string& table, const std::string& first)
{
    const std::size_t at = table.find(first);
    return at == std::string::npos ? at : at - 16; // the instance and the length of the location
}

/// The entries of a table of one session, whose first location begins with `first`, as they are stored.
std::string entries_of(const std::string& table, const std::string& first)
{
    const std::size_t entry = first_entry_of(table, first);
    return entry == std::string::npos ? std::string() : table.substr(entry, table.size() - 8 - entry);
}

/// A table of one session, whose first location begins with `first`, with the `count` stored `entries` in place of its
/// own.
std::string with_entries(const std::string& table, const std::string& first, const std::string& entries,
                         std::uint64_t count)
{
    const std::size_t entry = first_entry_of(table, first);
    if (entry == std::string::npos || entries.empty())
        return {};
    return table.substr(0, entry - 8) + le64(count) + entries + table.substr(table.size() - 8);
}

/// A table of one session and its one entry, whose location begins with `location`, with that entry `copies` times.
std::string with_copies_of_its_entry(const std::string& table, const std::string& location, std::uint64_t copies)
{
    std::string copied;
    const std::string entry = entries_of(table, location);
    for (std::uint64_t copy = 0; copy < copies; ++copy)
        copied += entry;
    return with_entries(table, location, copied, copies);
}

/// The locations of the session's entries, in their order.
std::vector<std::string> locations_of(const session_data& held)
{
    std::vector<std::string> locations;
    for (const entry_ptr& entry : held._fd_entry_list)
        locations.push_back(entry->_location);
    return locations;
}

/// The table of one session followed by the session of another table of one.
std::string followed_by(const std::string& table, const std::string& one_more)
{
    return table.substr(0, 8) + le64(2) + table.substr(16) + one_more.substr(16);
}

TEST_F(sync_engine_persistence, an_empty_table_is_the_counter_and_no_session)
{
    engine->set_ozu_handle(5);
    monitor("");
    engine->cancel_monitor(session, {channel}, "", true);
    loop->run();
    EXPECT_EQ(stored_table(), std::string("\5\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST_F(sync_engine_persistence, a_session_is_stored_as_its_key_then_its_entries)
{
    monitor("");
    fdc::se::fdt_file_entry carried = file("a.txt", 10);
    carried.channel = channel;
    fdt(3, {carried});
    const std::string address = bytes_of("09 00 00 00") + "239.1.1.1" + bytes_of("0f a0");
    const std::string expected = bytes_of("01 00 00 00 00 00 00 00  01 00 00 00 00 00 00 00") + address +
                                 bytes_of("07 00 00 00 00 00 00 00  01 00 00 00 00 00 00 00") +
                                 bytes_of("03 00 00 00 00 00 00 00  05 00 00 00 00 00 00 00") + "a.txt" + address;
    const std::string table = stored_table();
    EXPECT_EQ(table.substr(0, expected.size()), expected);
    // The entry ends with its state, its reason and a BRFR flag of 0; then comes the mount.
    EXPECT_EQ(table.substr(table.size() - 32), std::string(32, '\0'));
}

TEST_F(sync_engine_persistence, restores_persisted_sessions_inactive_with_their_entries)
{
    fill();
    restart();

    // The handle of d.txt went with no write.
    EXPECT_EQ(engine->handle_counter(), 3u);
    ASSERT_EQ(engine->sessions().size(), 2u);
    const session_data& restored = engine->sessions().at(session);
    EXPECT_EQ(restored._session_state, session_state::INACTIVE);
    EXPECT_EQ(restored._mount, 1u);
    EXPECT_TRUE(restored._nodes.empty());
    EXPECT_TRUE(restored._instance_map.empty());
    const entry_ptr a = engine->find_entry(element(1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->_state, entry_state::DOWNLOADING);
    EXPECT_EQ(a->_etag, "v1");
    EXPECT_THAT(a->_base_url_1, ElementsAre("http://base/"));
    ASSERT_EQ(a->_alternate_location_1.size(), 1u);
    EXPECT_EQ(a->_alternate_location_1[0].availability_time, 1234u);
    EXPECT_THAT(a->_elid.toi_list, ElementsAre(10u));
    EXPECT_EQ(a->_fec_info._Encoding_Symbol_Length, 1400u);
    EXPECT_EQ(a->_expiry_time.seconds, start + 60);
    EXPECT_EQ(engine->sessions().at(other)._mount, 3u);

    // Repair data is stored only with an alternate location.
    const entry_ptr b = engine->find_entry(element(2));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->_base_url_1.empty());
    EXPECT_EQ(b->_etag, "");
}

TEST_F(sync_engine_persistence, stores_only_the_tois_that_an_entry_keeps)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 100, "aa"), file("b.txt", 200, "bb")});
    for (std::uint32_t carousel = 1; carousel <= FDSyncEngineImpl::max_tois_per_entry; ++carousel)
        fdt(1 + carousel, {file("a.txt", 100 + carousel, "aa")});
    fdt(99, {file("b.txt", 105, "bb"), file("a.txt", 120, "aa")});
    std::vector<std::uint64_t> kept = engine->find_entry(element(1))->_elid.toi_list;
    ASSERT_EQ(kept.size(), FDSyncEngineImpl::max_tois_per_entry);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 105u), 0);

    restart();
    EXPECT_EQ(engine->find_entry(element(1))->_elid.toi_list, kept);
    EXPECT_THAT(engine->find_entry(element(2))->_elid.toi_list, ElementsAre(200u, 105u));
}

TEST_F(sync_engine_persistence, fdt_instances_cost_at_most_one_write_of_the_table_a_second)
{
    monitor("", true, 1);
    const auto stored = [this](const std::string& location) {
        return (table_file() + log_file()).find(location) != std::string::npos;
    };
    fdt(1, {file("first.txt", 1)});
    EXPECT_TRUE(stored("first.txt")) << "no FDT instance has been written in the second before";

    // A changing instance every 10 ms: the table is written once a second, with the last of them.
    for (std::uint32_t id = 2; id <= 300; ++id) {
        fdt(id, {file("file" + std::to_string(id) + ".txt", id)});
        const bool second_is_over = (id - 2) % 100 == 99;
        EXPECT_EQ(stored("file" + std::to_string(id) + ".txt"), false) << id;
        clock.advance(10ms);
        EXPECT_EQ(stored("file" + std::to_string(id) + ".txt"), second_is_over) << id;
    }

    // A change of the application's is written at once, with the instance that waits.
    fdt(301, {file("waiting.txt", 301)});
    ASSERT_TRUE(engine->handle_mount_point_update(element(engine->handle_counter())));
    EXPECT_TRUE(stored("waiting.txt"));
    // The shut-down writes the instance whose turn has not come.
    fdt(302, {file("last.txt", 302)});
    EXPECT_FALSE(stored("last.txt"));
    restart();
    EXPECT_TRUE(stored("last.txt"));
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.back()->_location, "last.txt");
}

TEST_F(sync_engine_persistence, a_restart_reads_back_every_kind_of_change_from_the_log_of_changes)
{
    const fdc::session_id cancelled{channel, 11};
    const fdc::session_id no_longer_kept{channel, 12};
    monitor("", true, 1); // the first write stores the table whole, and begins its log
    fdt(1, {file("a.txt", 1), file("b.txt", 2), file("c.txt", 3), file("d.txt", 4)});
    engine->monitor(other, {channel}, "", true, 3);
    engine->monitor(cancelled, {channel}, "", true, 0);
    engine->monitor(no_longer_kept, {channel}, "", true, 0);
    loop->run();
    engine->cancel_monitor(cancelled, {channel}, "", true);
    // Its keeping monitor goes while one that does not keep it stays.
    engine->monitor(no_longer_kept, {channel}, "second", false, 0);
    engine->cancel_monitor(no_longer_kept, {channel}, "", true);
    loop->run();
    engine->process_fdt(other, {{1, {file("e.txt", 5)}, expires_in(60), true}});
    clock.advance(FDSyncEngineImpl::table_write_interval);
    fdc::el_id mounted = element(1);
    mounted._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    mounted._mount_point = "card";
    ASSERT_TRUE(engine->handle_mount_point_update(mounted));
    ASSERT_TRUE(engine->update_entry(element(2)));
    fdc::el_id captured = element(3);
    captured._temp_uri = "/scratch/3";
    ASSERT_TRUE(engine->update_uri(captured));
    engine->delete_fdt_entry(element(4));
    engine->set_ozu_handle(500);
    engine->broadcast_window_end({other});
    loop->run();
    // Each change went to the log alone: the table holds the first session as it began.
    const std::string log = log_file();
    EXPECT_EQ(table_file().find("a.txt"), std::string::npos);
    EXPECT_NE(log.find("e.txt"), std::string::npos);

    const auto expect_every_change = [&] {
        EXPECT_EQ(engine->handle_counter(), 500u);
        ASSERT_EQ(engine->sessions().size(), 2u);
        EXPECT_EQ(engine->sessions().at(session)._mount, 1u);
        EXPECT_EQ(engine->sessions().at(other)._mount, 3u);
        const entry_ptr a = engine->find_entry(element(1));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->_state, entry_state::DOWNLOADING);
        EXPECT_EQ(a->_elid._mount_point, "card");
        EXPECT_EQ(state_of(2), entry_state::COMPLETED);
        ASSERT_NE(engine->find_entry(element(3)), nullptr);
        EXPECT_EQ(engine->find_entry(element(3))->_elid._temp_uri, "/scratch/3");
        EXPECT_EQ(engine->find_entry(element(4)), nullptr);
        EXPECT_EQ(engine->sessions().at(other)._fd_entry_list.front()->_state, entry_state::WINDOW_ENDED);
        // Every entry is found by its expiry and handle again.
        EXPECT_TRUE(engine->update_uri(captured));
    };
    restart();
    expect_every_change();
    // The start stored the replayed table whole, and began the log anew.
    EXPECT_NE(table_file().find("e.txt"), std::string::npos);
    EXPECT_LT(log_file().size(), 100u);
    restart();
    expect_every_change();
}

// The log holds the changes of entries, each change a record of the entries that it touched: a start after a kill
// holds every entry as the engine held it, and writes the table whole as the engine would have written it.
TEST_F(sync_engine_persistence, a_log_of_the_changes_of_entries_rebuilds_the_table_that_a_whole_write_stores)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 1, "aa"), file("b.txt", 2), file("c.txt", 3), file("d.txt", 4)});
    const std::string table = table_file();
    next_second();
    fdt(2, {file("a.txt", 10, "aa")}); // a second TOI, and new times
    ASSERT_TRUE(engine->update_entry(element(2)));
    fdc::el_id mounted = element(3);
    mounted._mount_point = "card";
    ASSERT_TRUE(engine->handle_mount_point_update(mounted));
    fdc::el_id captured = element(3);
    captured._temp_uri = "/scratch/3";
    ASSERT_TRUE(engine->update_uri(captured)); // written with the next change
    engine->delete_fdt_entry(element(4));      // so is this
    next_second();
    fdt(3, {file("e.txt", 5)});
    EXPECT_EQ(table_file(), table) << "each change went to the log";
    // Up to 15 entries, then a completed one makes room, then the oldest leaves the table for its capture, and goes
    // back in when it is named again.
    next_second();
    std::vector<fdc::se::fdt_file_entry> files;
    for (int n = 0; n < 11; ++n)
        files.push_back(file("f" + std::to_string(n), 20 + n));
    fdt(5, files);
    for (const char* name : {"g", "h"}) {
        next_second();
        fdt(6 + (name[0] - 'g'), {file(name, 40 + (name[0] - 'g'))});
    }
    ASSERT_EQ(engine->sessions().at(session)._pushed_out.count(3), 1u);
    next_second();
    fdt(8, {file("c.txt", 3)});
    ASSERT_EQ(engine->sessions().at(session)._pushed_out.count(3), 0u);
    next_second();
    fdt(9, {file("e.txt", 5)}); // new times
    monitor("more", true, 2);   // of another mount
    engine->monitor(other, {channel}, "", true, 3);
    loop->run();
    engine->process_fdt(other, {{1, {file("x.txt", 1), file("y.txt", 2)}, expires_in(5), true}});
    next_second();
    engine->process_fdt(other, {{2, {file("z.txt", 3)}, expires_in(60), true}});
    clock.advance(6s); // x.txt and y.txt expire
    loop->run();
    fdc::el_id z = element(engine->handle_counter());
    z._tsi = other.tsi;
    ASSERT_TRUE(engine->update_entry(z));
    next_second();
    EXPECT_EQ(table_file(), table) << "each change went to the log";

    // The table that a whole write stores now: a change that changes nothing.
    const std::string kept_table = table_file();
    expect_a_kill_to_keep_what_a_whole_write_stores([&] { ASSERT_TRUE(engine->update_entry(z)); });
    EXPECT_NE(table_file(), kept_table);
}

// Each kind of change of a stored session's entries, as its record of the log holds it: a start after a kill holds
// what the engine held, and writes the table whole as the engine would have.
TEST_F(sync_engine_persistence, each_kind_of_change_of_entries_replays_from_the_log_as_a_whole_write_stores_it)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a file replaced by one of another MD5", [&] { fdt(2, {file("a.txt", 1, "bb")}); }},
        {"a TOI given to a new file", [&] { fdt(2, {file("e.txt", 2)}); }},
        {"a removal and the same file named again",
         [&] {
             engine->delete_fdt_entry(element(2));
             fdt(2, {file("b.txt", 2)});
         }},
        {"a window's end and a new start",
         [&] {
             engine->broadcast_window_end({session});
             loop->run();
             next_second();
             engine->broadcast_window_start({session}, "eth0", 1);
             loop->run();
             fdt(2, {file("b.txt", 2)});
         }},
        {"a repeated instance, then a change",
         [&] {
             clock.advance(5s);
             fdt(1, {file("a.txt", 1, "aa"), file("b.txt", 2), file("c.txt", 3), file("d.txt", 4), file("e1", 6),
                     file("e2", 7), file("e3", 8), file("e4", 9)});
             next_second();
             ASSERT_TRUE(engine->update_entry(element(3)));
         }},
        {"a session revived after a start",
         [&] {
             restart();
             monitor("", true, 1);
             fdt(2, {file("a.txt", 1, "aa"), file("e.txt", 5)});
             next_second();
             ASSERT_TRUE(engine->update_entry(element(2)));
         }},
        {"a download whose FDT expires",
         [&] {
             ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
             next_second();
             clock.advance(61s);
             loop->run();
         }},
        {"a session revived with a download whose FDT expired",
         [&] {
             ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
             fdt(2, {file("l1", 31), file("l2", 32), file("l3", 33), file("l4", 34)}, 600);
             next_second();
             clock.advance(59s); // its expiry passes after the start, before the clean-up
             restart();
             clock.advance(2s);
             monitor("", true, 1);
             ASSERT_EQ(state_of(1), entry_state::EXPIRED);
         }},
        {"most entries leaving, and one joining",
         [&] {
             std::vector<fdc::se::fdt_file_entry> files;
             for (int n = 0; n < 7; ++n)
                 files.push_back(file("f" + std::to_string(n), 20 + n));
             fdt(2, files);
             next_second();
             for (std::uint32_t handle = 1; handle <= 14; ++handle)
                 engine->delete_fdt_entry(element(handle));
             fdt(3, {file("g.txt", 40)});
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        stop_engine();
        const temp_storage fresh;
        start_session_with({file("a.txt", 1, "aa"), file("b.txt", 2), file("c.txt", 3), file("d.txt", 4), file("e1", 6),
                            file("e2", 7), file("e3", 8), file("e4", 9)});
        change();
        next_second();
        expect_a_kill_to_keep_what_a_whole_write_stores([&] { monitor("more", true, 1); }); // a change of monitors
        engine->stop_timers();
        engine.reset();
    }
    create_engine();
}

// A record of changes that does not fit the session that it changes is damaged: it changes nothing, and it and the
// records after it are dropped with one line, the table written whole as it was before them.
TEST_F(sync_engine_persistence, a_record_of_changes_that_does_not_fit_its_session_is_dropped_with_those_after_it)
{
    const std::string before = table_of(std::vector{file("a.txt", 1), file("b.txt", 2)});
    const std::string after = table_of(std::vector{file("a.txt", 1), file("b.txt", 2), file("c.txt", 3)});
    engine->stop_timers();
    engine.reset();
    // The session's key, as the table has it: past the handle counter and the count, up to its TSI.
    const std::size_t tsi = before.find(le64(session.tsi), 16);
    const std::string key = before.substr(16, tsi + 8 - 16);
    // Version 2, a handle counter, no session stored whole, the changes of one: its key, mount 1, one location that
    // left, none changed in place, none joined; and no session gone.
    const auto changes = [&](const std::string& left) {
        return le64(2) + le64(9) + le64(0) + le64(1) + key + le64(1) + le64(1) + le64(left.size()) + left + le64(0) +
               le64(0) + le64(0);
    };
    const struct
    {
        const char* name;
        std::string record;
        bool damaged;
        std::vector<std::string> held;
    } cases[] = {
        {"a location that left, which the table does not hold", changes("z.txt"), true, {"a.txt", "b.txt"}},
        {"a location that left, which the table holds", changes("b.txt"), false, {"a.txt", "b.txt", "c.txt"}},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        store_table(before);
        ozu::change_log log(csw::logging::get_logger(log_tag::fdc_se));
        log.set_table_name(FDSyncEngineImpl::_fdt_table_file);
        ASSERT_TRUE(log.restart(csw::base::reliable_data_storage::compute_md5(before)));
        ASSERT_TRUE(log.append(run.record));
        ASSERT_TRUE(log.append(le64(1) + after + le64(0))); // a sound record after it
        const capturing_log errors(log_tag::fdc_se, csw::logging::level::error);
        create_engine();
        EXPECT_EQ(errors.count("does not read"), run.damaged ? 1u : 0u);
        EXPECT_EQ(locations_of(engine->sessions().at(session)), run.held);
        if (run.damaged) {
            EXPECT_EQ(table_file(), before);
        }
        engine->stop_timers();
        engine.reset();
    }
    create_engine();
}

// A log written before the changes of entries were stored apart holds each changed session whole: it is read as it
// was written.
TEST_F(sync_engine_persistence, a_log_of_whole_sessions_of_the_first_version_is_read_as_it_was_written)
{
    const std::string before = table_of(std::vector{file("a.txt", 1)});
    const std::string after = table_of(std::vector{file("a.txt", 1), file("b.txt", 2)});
    // The version, then the counter, the sessions stored whole as the table has them, and those gone: none.
    start_from(before, le64(1) + after + le64(0));
    EXPECT_EQ(locations_of(engine->sessions().at(session)), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(table_file(), after);
}

TEST_F(sync_engine_persistence, the_table_is_written_whole_again_once_its_log_outgrows_it)
{
    store_a_file();
    const std::uint64_t table_bytes = table_file().size();
    std::uint64_t longest_log = 0;
    for (int change = 0; change < 3'000; ++change) {
        move_to("card" + std::to_string(change));
        longest_log = std::max<std::uint64_t>(longest_log, log_file().size());
    }
    // Some 450 bytes a record: the log grew past half its bound, and was folded into the table.
    EXPECT_GT(longest_log, FDSyncEngineImpl::least_log_bytes / 2);
    EXPECT_LE(longest_log, FDSyncEngineImpl::least_log_bytes);
    EXPECT_GT(table_file().size(), table_bytes);
    restart();
    EXPECT_EQ(engine->find_entry(element(1))->_elid._mount_point, "card2999");
}

// A table whose folder turned read-only fails its whole writes at the rename, while its log of changes, in a folder of
// its own, still follows the table on file: the changes go on to it, in the life of the failure once the log has
// outgrown the table, and in a start whose rewrite of the replayed table fails, and a restart loses none of them.
TEST_F(sync_engine_persistence, while_the_whole_writes_fail_the_changes_go_on_to_the_log)
{
    for (const bool at_start : {false, true}) {
        SCOPED_TRACE(at_start ? "a start's rewrite fails" : "a whole write of this life fails");
        store_a_file();
        move_to("before"); // in the log of changes
        const std::string table = table_file();
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        std::string last = "after the start";
        if (at_start) {
            restart();
            monitor("", true, 1);
            move_to(last);
        } else {
            // Some 450 bytes a record: past the log's room, a whole write is tried, and fails.
            for (int change = 0; change < 700; ++change)
                move_to(last = "card" + std::to_string(change));
        }
        csw::base::file::set_rename_fault(0);
        EXPECT_EQ(table_file(), table) << "every whole write failed";
        restart();
        ASSERT_NE(engine->find_entry(element(1)), nullptr);
        EXPECT_EQ(engine->find_entry(element(1))->_elid._mount_point, last);
    }
}

// A power loss keeps of a file what its syncs took, and an append to the log is not synced. A start whose rewrite of
// the replayed table fails acts on what it restored from the log: those records reach the device first, also where
// the log ends in a torn or unreadable record, past which it takes no change.
TEST_F(sync_engine_persistence, a_power_loss_after_a_start_that_cannot_rewrite_the_table_keeps_what_it_restored)
{
    const std::string table_path = csw::base::reliable_data_storage::path_of(FDSyncEngineImpl::_fdt_table_file);
    for (const char* tail : {"whole", "torn", "unread"}) {
        SCOPED_TRACE(tail);
        csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
        restart();
        power_loss loss;
        store_a_file();
        restart();         // the table whole, and its log without a record
        move_to("before"); // in the log of changes, not synced
        if (tail == std::string("torn"))
            std::ofstream(log_path(), std::ios::app) << "torn";
        if (tail == std::string("unread"))
            append_unread_record(log_path());
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        restart();
        csw::base::file::set_rename_fault(0);
        ASSERT_TRUE(loss.cut({table_path, log_path()}));
        restart();
        ASSERT_NE(engine->find_entry(element(1)), nullptr);
        EXPECT_EQ(engine->find_entry(element(1))->_elid._mount_point, "before");
    }
}

// A table that cannot be written holds its changes in memory alone: one line says so with the cause when its writes
// begin to fail, and one when a write succeeds again, however many changes come between.
TEST_F(sync_engine_persistence, a_table_that_cannot_be_written_says_so_once_and_once_when_it_is_written_again)
{
    store_a_file();
    const std::string failed = "The stored FDT table fdt_table.dat could not be written (error 30): its changes, and "
                               "every change after them until a write succeeds, are held in memory alone and lost at "
                               "a restart";
    const capturing_log log(log_tag::fdc_se, csw::logging::level::info);
    // The disk turned read-only: the log of changes, and then every whole write, fails.
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (const char* card : {"card1", "card2", "card3"})
        move_to(card);
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(log.count(failed), 1U);
    EXPECT_EQ(log.count("[ERROR]"), 2U) << "the log's line and the table's: " << testing::PrintToString(log.messages());
    EXPECT_EQ(log.count("is written again"), 0U);
    move_to("card4");
    clock.advance(csw::base::whole_write_pacing::retry_period); // the write that the failed one owes
    EXPECT_EQ(log.count("The stored FDT table fdt_table.dat is written again: the changes held in memory alone are "
                        "stored"),
              1U);
    EXPECT_EQ(log.count(failed), 1U);
    restart();
    EXPECT_EQ(engine->find_entry(element(1))->_elid._mount_point, "card4");
}

// The last change of a broadcast that fails on a full disk reaches the table once space is freed, also when no change
// comes after: the engine tries the write again on its loop each retry period until one succeeds, and a kill then
// loses nothing; no change tries meanwhile. After the stop, nothing waits on the loop.
TEST_F(sync_engine_persistence, the_last_change_that_could_not_be_written_is_stored_by_the_loop_without_another_change)
{
    const capturing_log quiet(log_tag::fdc_se, csw::logging::level::none);
    store_a_file();
    csw::base::file::set_write_fault(VKOSAL_ENOSPC);
    move_to("card1");
    const std::uint64_t written = engine->bytes_written();
    move_to("card2");
    EXPECT_EQ(engine->bytes_written(), written) << "no change writes the table whole";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(engine->bytes_written(), written) << "the write is tried again while it fails";
    csw::base::file::set_write_fault(0); // space is freed, and no change comes
    clock.advance(csw::base::whole_write_pacing::retry_period);
    const std::uint64_t stored = engine->bytes_written();
    clock.advance(2 * csw::base::whole_write_pacing::retry_period);
    EXPECT_EQ(engine->bytes_written(), stored) << "no write is tried while the writes succeed";

    csw::base::file::set_write_fault(VKOSAL_ENOSPC);
    move_to("card3");
    engine->stop_timers();
    csw::base::file::set_write_fault(0);
    const std::uint64_t ended = engine->bytes_written();
    clock.advance(2 * csw::base::whole_write_pacing::retry_period);
    EXPECT_EQ(engine->bytes_written(), ended) << "the stop ends the tries";
    EXPECT_EQ(mounted_after_a_kill(), "card2");
}

// The files that a capture gives its entry go with the next change, and at the latest with the stop: a restart after
// it finds them, while an unkept session's change costs the stop no write.
TEST_F(sync_engine_persistence, a_change_left_for_the_next_write_is_written_at_the_stop)
{
    store_a_file();
    engine->monitor(unpersisted, {channel}, "", false, 0);
    loop->run();
    engine->process_fdt(unpersisted, {{1, {file("d.txt", 13)}, expires_in(60), true}});
    clock.advance(FDSyncEngineImpl::table_write_interval);
    const std::uint64_t written = engine->bytes_written();
    engine->stop_timers();
    EXPECT_EQ(engine->bytes_written(), written) << "nothing of a kept session waits";
    engine.reset();

    create_engine();
    monitor("", true, 1);
    fdc::el_id captured = element(1);
    captured._temp_uri = "/scratch/1";
    captured._final_uri = "/files/a.txt";
    ASSERT_TRUE(engine->update_uri(captured));
    restart();
    const entry_ptr restored = engine->find_entry(element(1));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->_elid._temp_uri, "/scratch/1");
    EXPECT_EQ(restored->_elid._final_uri, "/files/a.txt");
}

// A table read again, once a start could not read it, is stored whole with this life's sessions. While its folder
// cannot be written, they go on to its log, begun again after the stored table or going on after its records, with
// every session that the read again changed; once the folder can be written, the loop writes the table whole, also when
// no change comes. A kill loses none of them, before or after, and brings back no stored entry of a handle given again.
TEST_F(sync_engine_persistence, a_table_read_again_that_cannot_be_written_keeps_this_lifes_sessions_until_it_is_whole)
{
    const capturing_log quiet(log_tag::fdc_se, csw::logging::level::none);
    const struct
    {
        const char* name;
        const char* stored_at; ///< the mount point of the stored file, if any, in its log
        std::uint32_t handles_after;
        bool folder_works_again;
        const char* mounted_after_a_kill;
    } cases[] = {
        {"a kill while it fails", nullptr, 1, false, ""},
        {"the folder works again", nullptr, 1, true, ""},
        {"a log with records", "card0", 1, false, "card0"},
        {"a stored handle given again", nullptr, 0, false, "no entry"},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
        restart();
        store_a_file();
        restart(); // the table whole, and its log without a record
        if (run.stored_at)
            move_to(run.stored_at);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        restart();
        engine->set_ozu_handle(run.handles_after); // where the element table leaves off
        engine->monitor(other, {channel}, "", true, 3);
        loop->run();
        engine->process_fdt(other, {{1, {file("c.txt", 12)}, expires_in(60), true}});
        clock.advance(FDSyncEngineImpl::table_write_interval); // the table still cannot be read
        csw::base::file::set_read_fault(0);
        fdc::el_id mine = element(run.handles_after + 1);
        mine._tsi = other.tsi;
        mine._mount_point = "card1";
        csw::base::file::set_rename_fault(VKOSAL_EROFS, {"reliable_data_storage.tmp"}); // the table's folder alone
        ASSERT_TRUE(engine->handle_mount_point_update(mine)); // reads the table again, and fails to write it whole
        const std::string changes = log_file();
        clock.advance(2 * csw::base::whole_write_pacing::retry_period);
        EXPECT_EQ(log_file(), changes) << "a try that fails appends nothing when nothing changed";
        csw::base::file::set_rename_fault(0);
        EXPECT_EQ(table_file().find("c.txt"), std::string::npos);
        if (run.folder_works_again) {
            clock.advance(csw::base::whole_write_pacing::retry_period);
            EXPECT_NE(table_file().find("card1"), std::string::npos) << "the table is written whole";
            EXPECT_LT(log_file().size(), 100u) << "its log begins anew";
            const std::uint64_t stored = engine->bytes_written();
            clock.advance(2 * csw::base::whole_write_pacing::retry_period);
            EXPECT_EQ(engine->bytes_written(), stored) << "the write that works stops the tries";
        }
        EXPECT_EQ(mounted_after_a_kill(), run.mounted_after_a_kill);
        ASSERT_EQ(engine->sessions().count(other), 1u);
        const entry_ptr restored = engine->find_entry(mine);
        ASSERT_NE(restored, nullptr);
        EXPECT_EQ(restored->_location, "c.txt");
        EXPECT_EQ(restored->_elid._mount_point, "card1");
    }
}

// A start whose table cannot be written again after its log was read loses nothing yet: the line tells of the first
// change of this life that the table then cannot store.
TEST_F(sync_engine_persistence, a_start_that_cannot_write_the_table_it_read_tells_of_the_first_change_it_cannot_store)
{
    store_a_file();
    move_to("card1"); // in the log of changes
    const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    restart();
    EXPECT_EQ(log.count("The stored FDT table fdt_table.dat could not be written"), 0U);
    monitor("", true, 1);
    move_to("card2");
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(log.count("The stored FDT table fdt_table.dat could not be written (error 30): its changes, and every "
                        "change after them until a write succeeds, are held in memory alone and lost at a restart"),
              1U);
}

TEST_F(sync_engine_persistence, a_cut_or_damaged_record_of_the_log_and_what_follows_are_dropped_with_one_line)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 1), file("b.txt", 2)});
    ASSERT_TRUE(engine->update_entry(element(1)));
    const std::string before_last = log_file();
    ASSERT_TRUE(engine->update_entry(element(2)));
    const std::string whole = log_file();
    ASSERT_GT(whole.size(), before_last.size());
    const struct
    {
        const char* name;
        std::string log;
    } cases[] = {
        {"cut", whole.substr(0, whole.size() - 3)},
        {"damaged", whole.substr(0, whole.size() - 8) + std::string(8, 'x')},
        {"followed by a damaged one",
         whole.substr(0, before_last.size()) + std::string(40, '\1') + whole.substr(before_last.size())},
    };
    const std::string table = table_file();
    for (const auto& damage : cases) {
        store_table(table);
        // The table stored anew has the same bytes, so that the log still follows it.
        write_file(log_path(), damage.log);
        const capturing_log errors(log_tag::fdc_se, csw::logging::level::error);
        restart();
        EXPECT_THAT(errors.messages(), ElementsAre(::testing::HasSubstr("The log of changes"))) << damage.name;
        EXPECT_EQ(state_of(1), entry_state::COMPLETED) << damage.name;
        EXPECT_EQ(state_of(2), entry_state::INIT) << damage.name;
    }
}

TEST_F(sync_engine_persistence, a_session_stores_the_entries_that_fit_its_bound_and_says_so_once)
{
    const capturing_log log(log_tag::fdc_se, csw::logging::level::warn);
    monitor("", true, 1);
    for (int i = 1; i <= static_cast<int>(FDSyncEngineImpl::max_entries); ++i) {
        fdt(i, {at_the_bounds(std::to_string(i) + "-")});
        clock.advance(FDSyncEngineImpl::table_write_interval);
    }
    ASSERT_TRUE(engine->handle_mount_point_update(element(1))); // another write, which leaves out the same entry
    EXPECT_THAT(log.messages(), ElementsAre(::testing::HasSubstr(
                                    "The stored FDT table fdt_table.dat leaves out 1 of the 15 entries of session 7 "
                                    "239.1.1.1:4000, past the 1048576 bytes that a session's part may take")));
    EXPECT_LE(stored_table().size(), FDSyncEngineImpl::max_session_table_bytes + 64);

    restart();
    const auto& restored = engine->sessions().at(session)._fd_entry_list;
    ASSERT_EQ(restored.size(), FDSyncEngineImpl::max_entries - 1);
    EXPECT_EQ(restored.front()->_base_url_2.size(), FDSyncEngineImpl::max_repair_uris);
    EXPECT_EQ(restored.front()->_state, entry_state::DOWNLOADING);
}

// A session whose entries pass its part's bound stores the part once whole: each change after it writes what it
// changes, and a kill after any record restarts to the entries that the part holds.
TEST_F(sync_engine_persistence, a_change_of_a_session_past_its_bound_writes_the_change_and_replays_after_a_kill)
{
    fdc::se::fdt_file_entry added = at_the_bounds("16-");
    added.toi = 16;
    const struct
    {
        const char* name;
        std::function<void()> change;
        std::size_t stored;           ///< the entries that the part holds after it
        std::uint64_t most = 160'000; ///< bytes written: an entry at the bounds takes some 74 KB; the part, a MiB
    } cases[] = {
        {"a mount point",
         [&] {
             fdc::el_id mounted = element(2);
             mounted._mount_point = "card";
             ASSERT_TRUE(engine->handle_mount_point_update(mounted));
         },
         14},
        {"a mount point longer than the part has room for, which takes its entry out of the part",
         [&] {
             fdc::el_id mounted = element(2);
             const std::uint64_t room =
                 FDSyncEngineImpl::max_session_table_bytes - engine->sessions().at(session)._fd_entry_list.part_bytes();
             mounted._mount_point.assign(room + 1, 'm');
             ASSERT_TRUE(engine->handle_mount_point_update(mounted));
         },
         13},
        {"a completion", [&] { ASSERT_TRUE(engine->update_entry(element(3))); }, 14},
        {"a new file", [&] { fdt(2, {added}); }, 14},
        {"a removal, which brings the session back within its bound: the entry left out joins the part again",
         [&] {
             engine->delete_fdt_entry(element(4));
             ASSERT_TRUE(engine->update_entry(element(5)));
         },
         14},
        {"the entry left out, completed", [&] { ASSERT_TRUE(engine->update_entry(element(15))); }, 14},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        stop_engine();
        const temp_storage fresh;
        start_session_with(past_a_parts_bound());
        ASSERT_EQ(engine->sessions().at(session)._unstored_entries, 1u);
        const std::uint64_t before = engine->bytes_written();
        run.change();
        next_second();
        EXPECT_LT(engine->bytes_written() - before, run.most);
        const std::vector<std::string> stored = stored_part();
        EXPECT_EQ(stored.size(), run.stored);
        engine.reset(); // a kill: no stop
        create_engine();
        EXPECT_EQ(stored_part(), stored);
        // The start stored what it read whole: a restart from there holds the same.
        restart();
        EXPECT_EQ(stored_part(), stored);
    }
    stop_engine();
    create_engine();
}

// A session that comes back within its bound is written whole once: the entry its part left out, and each change of
// it since, outlive a kill.
TEST_F(sync_engine_persistence, a_session_back_within_its_bound_keeps_the_entry_its_part_left_out)
{
    start_session_with(past_a_parts_bound());
    ASSERT_EQ(engine->sessions().at(session)._unstored_entries, 1u);
    engine->delete_fdt_entry(element(1));
    next_second();
    engine->delete_fdt_entry(element(2));
    next_second();
    ASSERT_TRUE(engine->update_entry(element(15)));
    next_second();
    const auto& held = engine->sessions().at(session)._fd_entry_list;
    EXPECT_EQ(held.size(), FDSyncEngineImpl::max_entries - 2);
    EXPECT_LE(held.bytes(), FDSyncEngineImpl::max_session_table_bytes);
    engine.reset(); // a kill: no stop
    create_engine();
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), FDSyncEngineImpl::max_entries - 2);
    EXPECT_TRUE(engine->find_entry(element(15)) != nullptr);
}

// A session kept at its bound by a flow of files: each new file is left out, also one that takes the place of the
// oldest, and each removal brings the entries left out back into the part. The removal writes those entries again in
// their order, never the part whole where the one left out is the newest, and a kill after any number of them restarts
// to the table that a whole write stores.
TEST_F(sync_engine_persistence, a_session_kept_at_its_bound_writes_what_each_removal_brings_back_in_order)
{
    start_session_with(past_a_parts_bound());
    const entry_table& table = engine->sessions().at(session)._fd_entry_list;
    std::uint32_t next = FDSyncEngineImpl::max_entries;
    const auto add = [&] {
        fdc::se::fdt_file_entry added = at_the_bounds(std::to_string(++next) + "-");
        added.toi = next;
        const std::uint64_t before = engine->bytes_written();
        fdt(next, {added});
        next_second();
        EXPECT_LT(engine->bytes_written() - before, 160'000); // the new file, or the one it brings back, and the trim
    };
    const auto grow_the_tenth = [&] {
        fdc::el_id mounted = (*std::next(table.begin(), 9))->_elid;
        mounted._mount_point.assign(FDSyncEngineImpl::max_session_table_bytes - table.part_bytes() + 1'000, 'm');
        ASSERT_TRUE(engine->handle_mount_point_update(mounted));
        next_second();
    };
    const struct
    {
        const char* name;
        std::function<void()> before;
        std::size_t removals;
        std::uint64_t most; ///< bytes that the removal writes: an entry at the bounds takes some 74 KB, the part a MiB
        std::size_t left_out; ///< the newest, and as many before others
    } rounds[] = {
        {"the new file that passed the bound", [] {}, 1, 80'000, 1},
        {"after new files that took the place of the oldest",
         [&] {
             add();
             add();
         },
         1, 80'000, 1},
        {"an entry that grew past the part's room, before others: those from it on are written again", grow_the_tenth,
         2, 600'000, 2},
        {"the new file again", [] {}, 1, 80'000, 1},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        round.before();
        ASSERT_EQ(table.left_out(), round.left_out);
        ASSERT_FALSE(table.back()->_in_part);
        const std::uint64_t before = engine->bytes_written();
        for (std::size_t removal = 0; removal < round.removals; ++removal)
            engine->delete_fdt_entry(table.front()->_elid);
        monitor(std::string("node of ") + round.name, true, 1); // a change that writes the removal, and nothing stored
        next_second();
        EXPECT_LT(engine->bytes_written() - before, round.most);
        EXPECT_EQ(table.left_out(), 0u);
        if (&round != &std::end(rounds)[-1])
            add(); // the session is at its bound again: the new file is left out
    }
    next_second();
    expect_a_kill_to_keep_what_a_whole_write_stores([&] { monitor("more", true, 1); });
    EXPECT_EQ(stored_part().size(), engine->sessions().at(session)._fd_entry_list.size());
}

/// An entry of the session as a start reads it back: its file, handle, state and the length of its mount point.
std::string entry_line(const entry_ptr& entry)
{
    return csw::base::concat(entry->_location.substr(0, 4), ' ', entry->_handle, ' ', entry->_state, ' ',
                             entry->_elid._mount_point.size());
}

// A session at its bound through a random run of new files, trims, removals, growths, shrinks, completions, appends
// that fail, whole writes that fail and kills: a start from the table and its log reads back, entry for entry, the
// part that the engine holds stored; while no entry grew past the part's room, that part is the one a whole write
// stores, and a session within its bound leaves nothing out.
TEST_F(sync_engine_persistence, a_session_at_its_bound_replays_its_stored_part_after_any_run_of_changes)
{
    const auto lines = [this](const FDSyncEngineImpl& held, bool stored_only) {
        std::vector<std::string> found;
        for (const entry_ptr& entry : held.sessions().at(session)._fd_entry_list) {
            if (entry->_in_part || !stored_only)
                found.push_back(entry_line(entry));
        }
        return found;
    };
    for (const bool grows : {false, true}) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(csw::base::concat("seed ", seed, grows ? " with growths" : ""));
            stop_engine();
            const temp_storage fresh;
            start_session_with(past_a_parts_bound());
            std::mt19937 random(seed);
            std::uint32_t next = FDSyncEngineImpl::max_entries;
            bool whole_fails = false;
            bool grown_out = false;
            // An append that fails, or a log that cannot begin again after a whole write, closes the log until a whole
            // write succeeds: while those fail too, the changes wait in memory.
            bool owed = false;
            std::string owed_since;
            std::string trail; // the steps so far
            for (int step = 0; step < 50 && !HasFailure(); ++step) {
                const entry_table& table = engine->sessions().at(session)._fd_entry_list;
                const auto some_entry = [&] {
                    return (*std::next(table.begin(), static_cast<long>(random() % table.size())))->_elid;
                };
                const std::uint32_t op = random() % 8;
                const bool append_fails = random() % 6 == 0;
                trail += csw::base::concat(op, append_fails ? "a" : "", whole_fails ? "w " : " ");
                if (append_fails)
                    csw::base::file::set_write_fault(VKOSAL_EIO, {log_path()});
                if (op <= (grows ? 1u : 2u) || table.size() < 3) {
                    fdc::se::fdt_file_entry added = at_the_bounds(std::to_string(++next) + "-");
                    added.toi = next;
                    fdt(next, {added});
                } else if (op <= 4) {
                    engine->delete_fdt_entry(op == 3 ? table.front()->_elid : some_entry());
                    monitor("node " + std::to_string(step), true, 1); // a change that writes the removal
                } else if (op == 5) {
                    fdc::el_id mounted = some_entry();
                    static constexpr std::size_t sizes[] = {0, 4, 20'000, 20'000, 60'000, 200'000};
                    mounted._mount_point.assign(sizes[random() % (grows ? 6 : 2)], 'm');
                    grown_out = grown_out || grows;
                    engine->handle_mount_point_update(mounted);
                } else if (op == 6) {
                    engine->update_entry(some_entry());
                } else if (random() % 2 == 0) {
                    whole_fails = !whole_fails;
                    csw::base::file::set_rename_fault(whole_fails ? std::uint32_t{VKOSAL_EROFS} : 0u);
                }
                csw::base::file::set_write_fault(0);
                next_second();
                next_second();
                if (owed && table_file() != owed_since)
                    owed = false; // a whole write began the log again
                if (op != 7 && append_fails) {
                    owed = true;
                    owed_since = table_file();
                }
                if (owed && !whole_fails) {
                    clock.advance(csw::base::whole_write_pacing::retry_period);
                    loop->run();
                    owed = table_file() == owed_since;
                }
                if (owed)
                    continue;
                if (op == 7 && random() % 2 == 0) {
                    // A kill: no stop, and a start from what the table and its log hold.
                    const std::vector<std::string> stored = lines(*engine, true);
                    engine.reset();
                    csw::base::file::set_rename_fault(0);
                    whole_fails = false;
                    create_engine();
                    ASSERT_EQ(lines(*engine, false), stored) << trail;
                    monitor("", true, 1);
                    next_second();
                    trail += "kill ";
                    continue;
                }
                // A start from a copy of the table and its log, beside this engine.
                std::vector<std::string> read;
                {
                    csw::base::file::set_rename_fault(0);
                    const temp_storage aside;
                    std::filesystem::copy(fresh.internal_root(), aside.internal_root(),
                                          std::filesystem::copy_options::recursive |
                                              std::filesystem::copy_options::overwrite_existing);
                    read = lines(*std::make_shared<FDSyncEngineImpl>(loop, flute), false);
                }
                csw::base::file::set_external_base_path(fresh.external_root());
                csw::base::file::set_rename_fault(whole_fails ? std::uint32_t{VKOSAL_EROFS} : 0u);
                ASSERT_EQ(read, lines(*engine, true)) << trail;
                if (table.bytes() <= FDSyncEngineImpl::max_session_table_bytes) {
                    ASSERT_EQ(table.left_out(), 0u) << trail;
                }
                if (grown_out)
                    continue;
                std::uint64_t part = 0;
                std::vector<std::string> whole;
                for (const entry_ptr& entry : table) {
                    if (part + entry->_stored_bytes > FDSyncEngineImpl::max_session_table_bytes)
                        continue;
                    part += entry->_stored_bytes;
                    whole.push_back(entry_line(entry));
                }
                ASSERT_EQ(lines(*engine, true), whole) << trail;
            }
            csw::base::file::set_rename_fault(0);
        }
    }
    stop_engine();
    create_engine();
}

// An entry left out is measured again when it changes: one whose mount point shrank since the session was written
// whole is written with the session that a removal brings back within its bound, and outlives a kill.
TEST_F(sync_engine_persistence, an_entry_left_out_that_shrank_is_kept_when_its_session_comes_back_within_its_bound)
{
    start_session_with(past_a_parts_bound());
    fdc::el_id mounted = element(15);
    mounted._mount_point.assign(200'000, 'm');
    ASSERT_TRUE(engine->handle_mount_point_update(mounted));
    next_second();
    ASSERT_TRUE(past_the_logs_room()); // the table is written whole, and the entry measured
    const entry_table& table = engine->sessions().at(session)._fd_entry_list;
    ASSERT_EQ(table.left_out(), 1u);
    mounted._mount_point = "card";
    ASSERT_TRUE(engine->handle_mount_point_update(mounted));
    next_second();
    engine->delete_fdt_entry(element(1));
    ASSERT_TRUE(engine->update_entry(element(10)));
    next_second();
    EXPECT_EQ(table.left_out(), 0u);
    engine.reset(); // a kill: no stop
    create_engine();
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), FDSyncEngineImpl::max_entries - 1);
    EXPECT_TRUE(engine->find_entry(mounted) != nullptr);
}

// A whole write that fails leaves the stored part as the table and its log hold it: the changes that go on to the
// log while the whole writes fail replay after a kill.
TEST_F(sync_engine_persistence, a_session_past_its_bound_whose_whole_write_fails_logs_changes_that_replay)
{
    start_session_with(past_a_parts_bound());
    engine->delete_fdt_entry(element(1)); // back within the bound: the entry left out is written in with the rest
    ASSERT_TRUE(engine->update_entry(element(3)));
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    ASSERT_TRUE(past_the_logs_room()); // a whole write is tried, and fails
    ASSERT_TRUE(engine->update_entry(element(15)));
    ASSERT_TRUE(engine->update_entry(element(4)));
    next_second();
    const std::vector<std::string> stored = stored_part();
    EXPECT_EQ(stored.size(), 14u);
    engine.reset(); // a kill: no stop
    csw::base::file::set_rename_fault(0);
    const capturing_log errors(log_tag::fdc_se, csw::logging::level::error);
    create_engine();
    EXPECT_EQ(errors.count("does not read"), 0u);
    EXPECT_EQ(stored_part(), stored);
}

// A record that cannot be appended stores the table whole: an entry that grew past its part's room in that change,
// and the changes after it, replay after a kill as the part holds them.
TEST_F(sync_engine_persistence, a_session_past_its_bound_whose_record_cannot_be_appended_replays_what_follows)
{
    start_session_with(past_a_parts_bound());
    csw::base::file::set_write_fault(VKOSAL_EIO, {log_path()});
    fdc::el_id mounted = element(2);
    const std::uint64_t room =
        FDSyncEngineImpl::max_session_table_bytes - engine->sessions().at(session)._fd_entry_list.part_bytes();
    mounted._mount_point.assign(room + 1, 'm');
    const std::uint64_t before = engine->bytes_written();
    ASSERT_TRUE(engine->handle_mount_point_update(mounted));
    csw::base::file::set_write_fault(0);
    ASSERT_GT(engine->bytes_written() - before, FDSyncEngineImpl::max_session_table_bytes / 2); // written whole
    next_second();
    ASSERT_TRUE(engine->update_entry(element(3)));
    next_second();
    ASSERT_TRUE(engine->update_entry(element(15)));
    next_second();
    move_to_in(2, "card"); // which gives the part room for the first entry left out, the last that it held
    next_second();
    const std::vector<std::string> stored = stored_part();
    EXPECT_EQ(stored.size(), 14u);
    const capturing_log errors(log_tag::fdc_se, csw::logging::level::error);
    engine.reset(); // a kill: no stop
    create_engine();
    EXPECT_EQ(errors.count("does not read"), 0u);
    EXPECT_EQ(stored_part(), stored);
    restart();
    EXPECT_EQ(stored_part(), stored);
}

// A log of the engine before a session past its bound wrote its changes alone holds that session whole in each
// record: it is read as it was written.
TEST_F(sync_engine_persistence, a_log_that_holds_a_session_past_its_bound_whole_is_read_as_it_was_written)
{
    const std::vector<fdc::se::fdt_file_entry> files = past_a_parts_bound();
    const std::string after = table_of(files);
    const std::string before = table_of(std::vector(files.begin(), files.begin() + 2));
    // The version, then the counter and the session stored whole, no changes, none gone.
    start_from(before, le64(2) + after + le64(0) + le64(0));
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), FDSyncEngineImpl::max_entries - 1);
    EXPECT_EQ(table_file(), after);
}

TEST_F(sync_engine_persistence, the_table_stores_the_sessions_that_fit_its_bound_and_reads_them_back)
{
    const capturing_log log(log_tag::fdc_se, csw::logging::level::warn);
    std::vector<fdc::session_id> sessions;
    for (std::uint64_t tsi = 100; tsi < 117; ++tsi) {
        sessions.push_back({channel, tsi});
        engine->monitor(sessions.back(), {channel}, "", true, 1);
    }
    loop->run();
    for (const fdc::session_id& filled : sessions) {
        for (std::uint32_t i = 1; i <= FDSyncEngineImpl::max_entries; ++i)
            engine->process_fdt(filled, {{i, {at_the_bounds(std::to_string(i) + "-")}, expires_in(60), true}});
    }
    clock.advance(FDSyncEngineImpl::table_write_interval);
    EXPECT_EQ(log.count("past the 1048576 bytes that a session's part may take"), sessions.size());
    EXPECT_THAT(log.messages(), Contains(::testing::HasSubstr("The stored FDT table fdt_table.dat leaves out 1 "
                                                              "persisted sessions, past the 16777216 bytes")));

    restart();
    EXPECT_EQ(engine->sessions().size(), sessions.size() - 1);
    EXPECT_EQ(engine->sessions().count(sessions.back()), 0u);
}

TEST_F(sync_engine_persistence, a_stored_table_is_read_within_the_bounds_of_what_the_engine_stores)
{
    using engine_t = FDSyncEngineImpl;
    fdc::se::fdt_file_entry longest = file(std::string(engine_t::max_uri_bytes, 'x'), 1);
    fdc::se::fdt_file_entry repairable = file("repairable.txt", 777'777);
    repairable.base_url_1 = {"http://b0/", "http://b1/", "http://b2/", "http://b3/"};
    repairable.alternate_location_1 = {{1, {"a.txt"}}};
    const std::string at_bounds = table_of(at_the_bounds("big-"));
    const struct
    {
        const char* name;
        std::string table;
        std::string damaged;
    } cases[] = {
        {"a location past its bound", table_of(longest),
         replaced(table_of(longest), le64(engine_t::max_uri_bytes) + longest.content_location,
                  le64(engine_t::max_uri_bytes + 1) + longest.content_location + "x")},
        {"more base URLs than a list keeps", table_of(repairable),
         replaced(table_of(repairable), le64(4) + le32(10) + "http://b0/",
                  le64(5) + le32(10) + "http://bx/" + le32(10) + "http://b0/")},
        {"more TOIs than an entry keeps", table_of(repairable),
         replaced(
             table_of(repairable), le64(1) + le64(777'777),
             le64(engine_t::max_tois_per_entry + 1) +
                 [] {
                     std::string tois;
                     for (std::size_t toi = 0; toi <= engine_t::max_tois_per_entry; ++toi)
                         tois += le64(777'777 + toi);
                     return tois;
                 }())},
        {"a file past the table's bytes", table_of(repairable),
         table_of(repairable) + std::string(engine_t::max_table_bytes + 4096, '\0')},
    };
    for (const auto& damage : cases) {
        ASSERT_FALSE(damage.damaged.empty()) << damage.name;
        store_table(damage.table);
        restart();
        EXPECT_EQ(engine->sessions().size(), 1u) << damage.name;

        store_table(damage.damaged);
        const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
        restart();
        EXPECT_TRUE(engine->sessions().empty()) << damage.name;
        EXPECT_THAT(log.messages(), ElementsAre(::testing::HasSubstr("The stored FDT table fdt_table.dat is damaged"),
                                                "[ERROR] Error while loading FDT table data"))
            << damage.name;
    }
}

// A session may hold more entries than FDT processing keeps, once it was read so: it is stored within the bytes of a
// session's part whatever their count, and read back whole with the sessions after it, from the table and from its log.
// One whose entries pass those bytes is dropped with one line, and the sessions after it are read all the same.
TEST_F(sync_engine_persistence, a_stored_session_is_read_by_the_bytes_of_its_entries_and_the_sessions_after_it_too)
{
    using engine_t = FDSyncEngineImpl;
    const auto named = [](char batch, std::uint32_t i) { return std::string(1, batch) + std::to_string(10 + i); };
    std::string entries;
    std::string last;
    std::uint32_t handles = 0;
    for (const char batch : {'a', 'b', 'c'}) {
        std::vector<fdc::se::fdt_file_entry> files;
        for (std::uint32_t i = 0; i < engine_t::max_entries; ++i)
            files.push_back(file(named(batch, i), handles + i + 1));
        last = table_of(files, handles);
        entries += entries_of(last, named(batch, 0));
        handles += engine_t::max_entries;
    }
    const std::size_t many = 3 * engine_t::max_entries;
    const std::string after = table_of({file("after.txt", 99)}, handles); // of the last handle, and the counter
    const std::string one_more = replaced(after, le64(session.tsi), le64(other.tsi));
    const struct
    {
        const char* name;
        std::string table;
        std::size_t entries; ///< of the first session; 0 when it is dropped
    } cases[] = {
        {"many entries", followed_by(with_entries(last, named('c', 0), entries, many), one_more), many},
        {"a session past its bytes",
         followed_by(with_copies_of_its_entry(table_of(at_the_bounds("big-")), "big-", engine_t::max_entries),
                     one_more),
         0},
    };
    for (const auto& stored : cases) {
        SCOPED_TRACE(stored.name);
        ASSERT_FALSE(stored.table.empty() || one_more.empty());
        store_table(after.substr(0, 8) + stored.table.substr(8));
        const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
        restart();
        const auto& restored = engine->sessions();
        ASSERT_EQ(restored.count(other), 1u);
        EXPECT_THAT(locations_of(restored.at(other)), ElementsAre("after.txt"));
        EXPECT_EQ(engine->handle_counter(), handles + 1);
        if (stored.entries == 0) {
            EXPECT_EQ(restored.count(session), 0u);
            EXPECT_THAT(log.messages(),
                        ElementsAre(::testing::HasSubstr("The stored FDT table fdt_table.dat is damaged: the entries "
                                                         "of session 7 239.1.1.1:4000 take ")));
            EXPECT_THAT(log.messages(),
                        ElementsAre(::testing::HasSubstr("bytes, past the 1048576 that a session's part may take; it "
                                                         "is dropped, and the sessions after it are read")));
            continue;
        }
        EXPECT_THAT(log.messages(), IsEmpty());
        ASSERT_EQ(restored.count(session), 1u);
        EXPECT_EQ(restored.at(session)._fd_entry_list.size(), stored.entries);
        monitor("", true, 1); // a claim, which the engine writes to the log of changes with the session whole
        EXPECT_EQ(notes->take().size(), stored.entries);
        restart();
        ASSERT_EQ(engine->sessions().count(session), 1u);
        EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), stored.entries);
        EXPECT_EQ(engine->sessions().count(other), 1u);
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

TEST_F(sync_engine_persistence, a_revived_session_announces_its_files_and_repairs_expired_ones_a_second_later)
{
    fill();
    clock.advance(90s);
    restart();

    monitor("", true, 1);
    EXPECT_THAT(flute->calls, ElementsAre("start 7 239.1.1.1:4000 239.1.1.1:4000"));
    // b.txt expired before the restart.
    EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1", "expiry a.txt 1"));
    EXPECT_EQ(state_of(1), entry_state::EXPIRED);
    EXPECT_FALSE(engine->handle_mount_point_update(element(1))); // the application takes its capture up again
    clock.advance(1s);
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 0 1"));
}

/// A restored download whose window ends and starts again, as a new interface of the modem restarts it: the first
/// repetition of its instance after each start tells it again, the download goes on, and no removal is told.
TEST_F(sync_engine_persistence, a_revived_download_is_told_again_after_each_start_of_its_window)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 10, "aa")});
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    restart();
    monitor("", true, 1);
    EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1"));

    for (int start = 0; start < 2; ++start) {
        if (start != 0)
            engine->broadcast_window_end({session});
        engine->broadcast_window_start({session}, "lo", 1);
        loop->run();
        EXPECT_THAT(notes->take(), IsEmpty()) << start;
        fdt(1, {file("a.txt", 10, "aa")});
        EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1")) << start;
        fdt(1, {file("a.txt", 10, "aa")});
        EXPECT_THAT(notes->take(), IsEmpty()) << start;
    }
    EXPECT_EQ(state_of(1), entry_state::DOWNLOADING);
}

/// Told while nothing captured the file, the expiry would delete the symbols stored before the restart, and a capture
/// taken up a little later would have the whole file repaired.
TEST_F(sync_engine_persistence, the_repair_of_a_revived_download_waits_for_a_capture_that_comes_late)
{
    fill();
    clock.advance(90s);
    restart();
    monitor("", true, 1);
    notes->take();
    clock.advance(2s);
    EXPECT_THAT(notes->take(), IsEmpty());

    EXPECT_FALSE(engine->handle_mount_point_update(element(1)));
    loop->run();
    EXPECT_THAT(notes->take(), IsEmpty()) << "the download reloads its stored symbols first";
    clock.advance(1s);
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 0 1"));
    EXPECT_FALSE(engine->handle_mount_point_update(element(1))); // another capture of the file
    clock.advance(5s);
    EXPECT_THAT(notes->take(), IsEmpty());
}

/// A case of a test: what it does, by its name.
struct named_step
{
    const char* name;
    std::function<void()> run;
};

/// A monitor that asked for its session to be kept keeps it, whatever monitors that did not ask come after it or go:
/// each gets what it asked for, and its download resumes after a restart.
TEST_F(sync_engine_persistence, a_session_stays_kept_while_a_monitor_that_asked_for_it_stays)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 10), file("b/c.txt", 11)});
    monitor("b/", false, 0);
    EXPECT_TRUE(engine->handle_mount_point_update(element(1)));
    restart();
    ASSERT_EQ(engine->sessions().count(session), 1u);
    EXPECT_EQ(state_of(1), entry_state::DOWNLOADING);

    monitor("", true, 1);
    monitor("b/", false, 0);
    engine->cancel_monitor(session, {channel}, "b/", false);
    loop->run();
    EXPECT_TRUE(engine->handle_mount_point_update(element(2)));
    restart();
    ASSERT_EQ(engine->sessions().count(session), 1u);
    EXPECT_EQ(state_of(2), entry_state::DOWNLOADING);
}

/// A session that no monitor asks to keep any more leaves the table at once, though another monitor holds it: the
/// table would otherwise hold the session as it stood before, with a download begun since stored as untouched, and
/// the next start would take it back and keep the download's symbols for it.
TEST_F(sync_engine_persistence, a_session_no_longer_to_be_kept_leaves_the_table_at_once)
{
    const named_step cases[] = {
        {"its keeping monitor cancelled while one that does not keep it stays",
         [&] {
             monitor("", true, 1);
             fdt(1, {file("a.txt", 10)});
             monitor("b/", false, 0);
             engine->cancel_monitor(session, {channel}, "", true);
             loop->run();
         }},
        {"a stored session claimed by a monitor that does not keep it",
         [&] {
             monitor("", true, 1);
             fdt(1, {file("a.txt", 10)});
             restart();
             monitor("", false, 0);
         }},
    };
    for (const auto& each : cases) {
        csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
        restart();
        each.run();
        EXPECT_FALSE(engine->sessions().at(session)._persist) << each.name;
        EXPECT_TRUE(engine->handle_mount_point_update(element(engine->handle_counter()))) << each.name;
        restart();
        EXPECT_TRUE(engine->sessions().empty()) << each.name;
    }
}

/// Whatever its stored state says, an entry read back may hold symbols of an earlier life's download: one that leaves
/// its session with no capture since the start has its expiry told once, which deletes them; one captured since has
/// its symbols in the hands of its download.
TEST_F(sync_engine_persistence, a_restored_entry_that_leaves_its_session_uncaptured_has_its_expiry_told_once)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 10), file("b.txt", 11)});
    restart();
    monitor("", true, 1);
    EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1", "available b.txt 2"));
    EXPECT_TRUE(engine->handle_mount_point_update(element(2)));
    EXPECT_TRUE(engine->update_entry(element(2)));

    clock.advance(61s);
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 0 1"));
    EXPECT_TRUE(engine->sessions().at(session)._fd_entry_list.empty());
    engine->cancel_monitor(session, {channel}, "", true);
    loop->run();
    EXPECT_THAT(notes->take(), IsEmpty());
}

/// A restored download whose FDT expires in this life before its capture has come back keeps what an earlier life
/// stored of it, as one that had expired before the restart does: a capture that comes back within the clean-up after
/// the start goes to repair a second later, and one that has not come by then has the expiry told once, then. One that
/// expires after the clean-up has its expiry told at once.
TEST_F(sync_engine_persistence, a_restored_download_that_expires_uncaptured_waits_for_its_capture_until_the_cleanup)
{
    monitor("", true, 1);
    fdt(1, {file("a.txt", 10), file("b.txt", 11)}, 10);
    fdt(2, {file("c.txt", 12)}, 60);
    for (std::uint32_t handle = 1; handle <= 3; ++handle)
        ASSERT_TRUE(engine->handle_mount_point_update(element(handle)));
    restart();
    monitor("", true, 1);
    notes->take();

    clock.advance(11s);
    EXPECT_THAT(notes->take(), IsEmpty());
    EXPECT_EQ(state_of(1), entry_state::EXPIRED);
    EXPECT_FALSE(engine->handle_mount_point_update(element(2))); // b.txt's capture comes back
    loop->run();
    EXPECT_THAT(notes->take(), IsEmpty()) << "the download reloads its stored symbols first";
    clock.advance(1s);
    EXPECT_THAT(notes->take(), ElementsAre("removed b.txt 2 0 1"));

    clock.advance(12s);
    EXPECT_THAT(notes->take(), IsEmpty());
    clock.advance(1s); // the clean-up after the start
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 0 1"));
    clock.advance(36s);
    EXPECT_THAT(notes->take(), ElementsAre("removed c.txt 3 0 1"));
    clock.advance(3600s);
    EXPECT_THAT(notes->take(), IsEmpty());

    engine->cancel_monitor(session, {channel}, "", true);
    loop->run();
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 1 0", "removed b.txt 2 1 0", "removed c.txt 3 1 0"));
}

/// A download stored expired waits again in every life for a capture that may come back, and in every life no longer
/// than the clean-up after the start: what an earlier life stored of it goes then, though its session stays monitored.
TEST_F(sync_engine_persistence, a_revived_download_still_uncaptured_at_the_cleanup_after_the_start_gives_up_its_symbols)
{
    fill();
    clock.advance(90s);
    for (int life = 0; life < 3; ++life) {
        restart();
        monitor("", true, 1);
        EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1", "expiry a.txt 1")) << life;
        clock.advance(24s);
        EXPECT_THAT(notes->take(), IsEmpty()) << life;
        clock.advance(1s);
        const std::vector<std::string> told = notes->take();
        EXPECT_EQ(std::count(told.begin(), told.end(), "removed a.txt 1 0 1"), 1) << life;
        clock.advance(3600s);
        EXPECT_THAT(notes->take(), IsEmpty()) << life;
        EXPECT_EQ(state_of(1), entry_state::EXPIRED) << life;
    }
}

/// A revived download whose capture comes back within the second after the claim, and whose session then stops
/// before its repair is due, has nothing told after the stop.
TEST_F(sync_engine_persistence, a_revived_download_captured_before_its_repair_is_due_has_nothing_told_after_its_session)
{
    fill();
    clock.advance(90s);
    restart();
    monitor("", true, 1);
    EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1", "expiry a.txt 1"));
    EXPECT_FALSE(engine->handle_mount_point_update(element(1)));
    engine->cancel_monitor(session, {channel}, "", true);
    loop->run();
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 1 0"));
    clock.advance(2s);
    EXPECT_THAT(notes->take(), IsEmpty());
}

/// A revived download that leaves its session before its repair is due has its expiry told as it leaves, and not
/// again when the repair would have started.
TEST_F(sync_engine_persistence, a_revived_download_that_leaves_before_its_repair_is_due_has_its_expiry_told_once)
{
    const named_step cases[] = {
        {"its session ends",
         [&] {
             engine->cancel_monitor(session, {channel}, "", true);
             loop->run();
         }},
        {"it is replaced", [&] { fdt(2, {file("a.txt", 20, "another")}); }},
    };
    for (const auto& each : cases) {
        csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
        restart();
        fill();
        clock.advance(90s);
        restart();
        monitor("", true, 1);
        EXPECT_THAT(notes->take(), ElementsAre("available a.txt 1", "expiry a.txt 1")) << each.name;

        each.run();
        clock.advance(2s);
        const std::vector<std::string> told = notes->take();
        EXPECT_EQ(std::count(told.begin(), told.end(), "removed a.txt 1 0 1"), 1) << each.name;
    }
}

TEST_F(sync_engine_persistence, sessions_that_no_monitor_claims_go_after_25_seconds)
{
    fill();
    restart();
    monitor("", true, 1);
    notes->take();

    clock.advance(24s);
    EXPECT_EQ(engine->sessions().count(other), 1u);
    clock.advance(1s);
    EXPECT_THAT(notes->take(), ElementsAre("cleanup 9 239.1.1.1:4000 3"));
    EXPECT_EQ(engine->sessions().count(other), 0u);
    restart();
    EXPECT_EQ(engine->sessions().size(), 1u);
}

TEST_F(sync_engine_persistence, a_file_that_waits_after_its_expiry_for_a_late_capture_is_not_offered_after_a_restart)
{
    monitor("");
    fdt(1, {file("whole.txt", 10), file("untouched.txt", 11), file("kept.txt", 12)}, 2);
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    ASSERT_TRUE(engine->update_entry(element(1))); // whole for the capture that came
    fdt(2, {file("kept.txt", 12)}, 600);           // named again: not expired
    clock.advance(3s);                             // the first two expire: they wait for a late capture
    loop->run();
    ASSERT_EQ(state_of(1), entry_state::EXPIRED);
    ASSERT_EQ(state_of(2), entry_state::EXPIRED);
    restart();
    monitor("");
    clock.advance(2s);
    loop->run();
    EXPECT_THAT(notes->take(), ElementsAre("available kept.txt 3"))
        << "a file whole before its expiry, or gone uncaptured at it, is offered again after the start";
    EXPECT_EQ(state_of(1), 99u);
    EXPECT_EQ(state_of(2), 99u);
}

TEST_F(sync_engine_persistence, nothing_is_kept_when_delivery_does_not_continue_across_restarts)
{
    fill();
    params.setEnableFDAcrossRestarts(false);
    restart();
    EXPECT_TRUE(engine->sessions().empty());
    EXPECT_EQ(engine->handle_counter(), 0u);
}

TEST_F(sync_engine_persistence, each_failed_load_is_told_after_its_own_line)
{
    fill();
    const std::string table = stored_table();
    const struct
    {
        const char* name;
        std::function<void()> arrange;
        std::string own_line;
    } cases[] = {
        {"switched off", [&] { params.setEnableFDAcrossRestarts(false); },
         "[INFO] FD across restarts is disabled, so not loading persisted FDT entries"},
        // As on a first start, with no log either.
        {"missing",
         [&] {
             csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
             csw::base::file::remove(ozu::change_log::folder() + FDSyncEngineImpl::_fdt_table_file + ".log");
         },
         "[INFO] FDT table file doesn't exist in RFS"},
        // A log is begun only after its table was stored: the table was lost.
        {"missing beside its log",
         [&] {
             csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
             write_file(ozu::change_log::folder() + FDSyncEngineImpl::_fdt_table_file + ".log", "changes");
         },
         "[ERROR] The stored FDT table fdt_table.dat is damaged: it is missing while its log of changes is there; no "
         "session is restored"},
        {"other major version", [&] { store_table(table, "3"); }, "[ERROR] Major version mismatch for fdt table"},
    };
    for (const auto& failure : cases) {
        params.setEnableFDAcrossRestarts(true);
        store_table(table);
        failure.arrange();
        const capturing_log log(log_tag::fdc_se, csw::logging::level::info);
        restart();
        EXPECT_EQ(log.count(failure.own_line), 1U) << failure.name;
        EXPECT_EQ(log.count("[ERROR] Error while loading FDT table data"), 1U) << failure.name;
    }
    params.setEnableFDAcrossRestarts(true);
    store_table(table, "3");
    {
        const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
        restart();
        EXPECT_EQ(log.count("The stored FDT table fdt_table.dat is of major version 3: no session is restored"), 1U);
    }
    store_table(table);
    const capturing_log log(log_tag::fdc_se, csw::logging::level::info);
    restart();
    EXPECT_EQ(log.count("Error while loading FDT table data"), 0U);
}

// A passing cause (an I/O error, no memory) says nothing of the file: it stays, with its log, while it cannot be read,
// and the first change that can write reads it again as a start would. Its sessions come back inactive beside this
// life's, which win on one key.
TEST_F(sync_engine_persistence, a_table_that_cannot_be_read_now_is_kept_and_read_again_by_the_first_change)
{
    fill();
    restart();
    engine->monitor(other, {channel}, "", true, 3);
    loop->run();
    engine->process_fdt(other, {{2, {file("c.txt", 12), file("c2.txt", 14)}, expires_in(60), true}});
    clock.advance(FDSyncEngineImpl::table_write_interval);
    ASSERT_NE(log_file().find("c2.txt"), std::string::npos) << "a change in the log";
    const std::string path = csw::base::reliable_data_storage::path_of(FDSyncEngineImpl::_fdt_table_file);
    const std::string table = read_file(path);
    const std::string changes = log_file();

    const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    restart();
    EXPECT_TRUE(engine->sessions().empty());
    EXPECT_EQ(log.count("The stored FDT table fdt_table.dat cannot be read now (error 5): it is kept, no session is "
                        "restored, and the first change reads it again"),
              1u);
    EXPECT_EQ(log.count("is damaged"), 0u);
    engine->set_ozu_handle(2); // the element table names the stored session's handles
    const fdc::session_id mine{channel, 20};
    engine->monitor(mine, {channel}, "", true, 2);
    engine->monitor(other, {channel}, "", true, 3);
    loop->run();
    engine->process_fdt(mine, {{1, {file("m.txt", 30)}, expires_in(60), true}});
    clock.advance(FDSyncEngineImpl::table_write_interval);
    EXPECT_EQ(log.count("The stored FDT table fdt_table.dat still cannot be read (error 5): it stays as it is, "
                        "unwritten, and each change reads it again"),
              1u);
    csw::base::file::set_read_fault(0);
    EXPECT_EQ(read_file(path), table);
    EXPECT_EQ(log_file(), changes);

    engine->process_fdt(other, {{1, {file("o.txt", 31)}, expires_in(60), true}});
    clock.advance(FDSyncEngineImpl::table_write_interval);
    EXPECT_EQ(log.count("is damaged"), 0u);
    EXPECT_EQ(engine->sessions().at(session)._session_state, session_state::INACTIVE);
    EXPECT_GT(engine->handle_counter(), 3u);

    restart();
    ASSERT_EQ(engine->sessions().size(), 3u);
    EXPECT_THAT(locations_of(engine->sessions().at(session)), ElementsAre("a.txt", "b.txt"));
    EXPECT_THAT(locations_of(engine->sessions().at(other)), ElementsAre("o.txt"));
    EXPECT_THAT(locations_of(engine->sessions().at(mine)), ElementsAre("m.txt"));
}

// A start that cannot read the table gives handles from where the element table leaves off, which may be those of
// stored entries that no element names: such an entry read again is dropped, so that no handle names two entries.
// A table that names one file twice in a session (damaged, or written by another build) gives it one entry, which a
// new monitor hears once.
TEST_F(sync_engine_persistence, a_stored_session_that_names_a_file_twice_keeps_its_first_entry_with_one_line)
{
    const std::string twice = with_copies_of_its_entry(table_of(file("twice.txt", 10)), "twice.txt", 3);
    ASSERT_FALSE(twice.empty());
    store_table(twice);
    const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
    restart();
    ASSERT_EQ(engine->sessions().count(session), 1u);
    EXPECT_THAT(locations_of(engine->sessions().at(session)), ElementsAre("twice.txt"));
    EXPECT_THAT(log.messages(), ElementsAre("[ERROR] The stored FDT table fdt_table.dat names a file or a handle "
                                            "twice in one session: 2 later entries of it are dropped"));
    monitor("twice.txt", true, 1);
    EXPECT_THAT(notes->take(), ElementsAre("available twice.txt 1"));
}

TEST_F(sync_engine_persistence, a_stored_entry_whose_handle_this_life_gave_out_is_not_read_again)
{
    fill(); // "a.txt" and "b.txt" of handles 1 and 2 in the session, "c.txt" of 3 in the other
    restart();
    const capturing_log log(log_tag::fdc_se, csw::logging::level::warn);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    restart();
    engine->set_ozu_handle(1); // the element table names the handle 1 alone
    const fdc::session_id mine{channel, 20};
    engine->monitor(mine, {channel}, "", true, 2);
    loop->run();
    csw::base::file::set_read_fault(0);
    engine->process_fdt(mine, {{1, {file("m.txt", 30)}, expires_in(60), true}});

    EXPECT_EQ(log.count("The stored FDT table fdt_table.dat reads now: 1 of its entries are dropped, their handles "
                        "given to files of this life; an FDT that names their files again gives them new ones"),
              1u);
    const auto live_handles = [&] {
        std::multiset<std::uint32_t> handles;
        for (const auto& [key, held] : engine->sessions()) {
            for (const entry_ptr& entry : held._fd_entry_list)
                handles.insert(entry->_elid._handle);
        }
        return handles;
    };
    EXPECT_THAT(live_handles(), ElementsAre(1u, 2u, 3u));
    EXPECT_THAT(locations_of(engine->sessions().at(session)), ElementsAre("a.txt"));
    EXPECT_EQ(engine->sessions().at(mine)._element_map.count(2), 1u);
    // The stored "c.txt" of handle 3 is of the earlier life, older than "m.txt" of 2; the next entry, of 4, is newer
    // than both.
    EXPECT_EQ(engine->handle_counter(), 3u);
    EXPECT_LT(engine->element_age(1), engine->element_age(3));
    EXPECT_LT(engine->element_age(3), engine->element_age(2));
    EXPECT_LT(engine->element_age(2), engine->element_age(4));
    restart();
    EXPECT_THAT(live_handles(), ElementsAre(1u, 2u, 3u));
    EXPECT_THAT(locations_of(engine->sessions().at(mine)), ElementsAre("m.txt"));
}

TEST_F(sync_engine_persistence, a_table_of_another_major_version_or_damaged_starts_empty)
{
    fill();
    const std::string table = stored_table();
    store_table(table, "3");
    restart();
    EXPECT_TRUE(engine->sessions().empty());

    store_table(table, "2");
    const std::string path = csw::base::reliable_data_storage::path_of(FDSyncEngineImpl::_fdt_table_file);
    std::string bytes;
    ASSERT_TRUE(ozu_utils::loadContentFromGivenFilePathInGivenString(path, bytes, UINT64_MAX));
    bytes.back() ^= 1;
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, bytes));
    // Told once at the default levels, though the storage layer's own line is not shown there.
    const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
    restart();
    EXPECT_TRUE(engine->sessions().empty());
    EXPECT_THAT(log.messages(),
                ::testing::ElementsAre(::testing::HasSubstr("The stored FDT table fdt_table.dat is damaged: its MD5 "
                                                            "does not match"),
                                       "[ERROR] Error while loading FDT table data"));
}

TEST_F(sync_engine_persistence, a_table_cut_short_keeps_the_sessions_before_the_cut)
{
    fill();
    const std::string table = stored_table();
    store_table(table.substr(0, table.size() - 4));
    {
        const capturing_log log(log_tag::fdc_se, csw::logging::level::error);
        restart();
        EXPECT_THAT(log.messages(),
                    ::testing::ElementsAre(::testing::HasSubstr("The stored FDT table fdt_table.dat is damaged: it is "
                                                                "cut short or malformed at a session; 1 whole sessions "
                                                                "before it are restored"),
                                           "[ERROR] Error while loading FDT table data"));
    }
    EXPECT_EQ(engine->handle_counter(), 3u);
    EXPECT_EQ(engine->sessions().count(session), 1u);
    EXPECT_EQ(engine->sessions().count(other), 0u);

    store_table(table + "trailing");
    restart();
    EXPECT_EQ(engine->sessions().size(), 2u);
}

TEST_F(sync_engine_persistence, a_damaged_table_restores_whole_sessions_and_never_breaks_the_engine)
{
    fill();
    const std::string table = stored_table();
    // The mount of the last session is the table's last field; a number that is no mount type ends the reading there.
    std::string foreign_mount = table;
    foreign_mount[foreign_mount.size() - 8] = 77;
    store_table(foreign_mount);
    restart();
    EXPECT_EQ(engine->sessions().count(session), 1u);
    EXPECT_EQ(engine->sessions().count(other), 0u);

    for (std::size_t cut = 0; cut < table.size(); ++cut) {
        store_table(table.substr(0, cut));
        restart();
        const auto& restored = engine->sessions();
        ASSERT_LE(restored.size(), 1u) << cut;
        if (!restored.empty()) {
            EXPECT_EQ(restored.at(session)._fd_entry_list.size(), 2u) << cut;
        }
    }

    // Whatever a changed byte makes of the table, a monitor may claim it and its timers run.
    std::mt19937 random(12);
    for (int round = 0; round < 200; ++round) {
        std::string changed = table;
        changed[random() % changed.size()] = static_cast<char>(random());
        store_table(changed);
        restart();
        monitor("", true, 1);
        clock.advance(26s);
        EXPECT_LE(engine->sessions().size(), 1u) << round;
    }
}

/// A claim that fails claims nothing, whichever monitor made it: the session stays restored as it was stored, for a
/// later monitor or the next start, until the clean-up drops it with the others.
TEST_F(sync_engine_persistence, a_restored_session_that_fails_to_start_stays_restored_and_goes_with_the_others)
{
    for (const bool keeping : {true, false}) {
        csw::base::reliable_data_storage::get_instance().remove(FDSyncEngineImpl::_fdt_table_file);
        restart();
        fill();
        restart();
        flute->refuse = {"start"};
        monitor("", keeping, keeping ? 1 : 0);
        EXPECT_EQ(engine->sessions().at(session)._session_state, session_state::INACTIVE) << keeping;
        EXPECT_TRUE(engine->sessions().at(session)._persist) << keeping;
        EXPECT_THAT(notes->take(), ElementsAre("error 9 7 239.1.1.1:4000")) << keeping;
        restart();
        ASSERT_EQ(engine->sessions().count(session), 1u) << keeping << ": the next start has it as it was stored";
        EXPECT_EQ(engine->sessions().at(session)._mount, 1u) << keeping;

        monitor("", keeping, keeping ? 1 : 0);
        clock.advance(25s);
        EXPECT_TRUE(engine->sessions().empty()) << keeping;
        EXPECT_THAT(notes->take(),
                    ElementsAre("error 9 7 239.1.1.1:4000", "cleanup 7 239.1.1.1:4000 1", "cleanup 9 239.1.1.1:4000 3"))
            << keeping;
        flute->refuse.clear();
    }
}

} // namespace
} // namespace ozu::test

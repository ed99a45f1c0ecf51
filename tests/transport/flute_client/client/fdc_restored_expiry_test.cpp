// A download revived by a monitor after a restart, whose FDT expired meanwhile, keeps the symbols stored before the
// restart until its capture comes back, up to the clean-up after the start, and then goes to repair; leaving
// uncaptured, it deletes them.
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/transport/flute_client/client/capture_layer_fixture.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using namespace fdc::se;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

/// The delivery client's API over the real sync engine and capture layer, with a fake agent factory, after a restart.
class restored_expiry : public capture_layer_fixture
{
protected:
    restored_expiry()
    {
        params.setEnableFDAcrossRestarts(true);
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    }

    /// What a start before this one stored: a persisted session whose one file was downloading when the middleware
    /// stopped, its FDT expiring `lifetime` seconds on. Returns the file's element.
    fdc::el_id stored_download(std::int64_t lifetime = 60)
    {
        const auto before = std::make_shared<FDSyncEngineImpl>(loop, flute);
        before->monitor(session, {channel}, "", true, 0);
        loop->run();
        fdt_file_entry file;
        file.content_location = "a.txt";
        file.toi = 10;
        file.md5 = "md5";
        before->process_fdt(session, {{1, {file}, std::to_string(clock.now().seconds + lifetime + 2208988800), true}});
        const fdc::el_id element = before->sessions().at(session)._element_map.begin()->second->_elid;
        EXPECT_TRUE(before->handle_mount_point_update(element));
        before->stop_timers();
        return element;
    }

    /// The start after it, with the stored download's symbols on disk.
    void restart(const fdc::el_id& stored)
    {
        engine = std::make_shared<FDSyncEngineImpl>(loop, flute);
        api = std::make_shared<fdc::sm::api_impl>(loop, std::make_shared<fdc::ff::ff_impl>(layer_handles(), 180),
                                                  engine, flute);
        symbols = fdc::utils::symbol_file_path(stored, scratch);
        write_file(symbols, "symbols stored before the restart");
    }

    /// Captures the first file offered, and activates its agent; null when none is made.
    std::shared_ptr<fake_agent> capture_first_offered(const fdc::el_id& stored)
    {
        api->capture(user->offered.at(0), 0, user);
        loop->run();
        const auto agent = factory->agent(stored._handle);
        if (agent)
            agent->report_activated();
        loop->run();
        return agent;
    }

    /// Captures the first file offered: its download reloads the stored symbols first, and goes to repair a second
    /// later.
    void expect_reload_then_repair(const fdc::el_id& stored)
    {
        const auto agent = capture_first_offered(stored);
        ASSERT_NE(agent, nullptr);
        EXPECT_THAT(agent->commands, Not(Contains("resume 0"))) << "the download reloads its stored symbols first";
        clock.advance(1s);
        EXPECT_THAT(agent->commands, Contains("resume 0"));
        EXPECT_TRUE(path_exists(symbols));
    }

    std::shared_ptr<FDSyncEngineImpl> engine;
    std::shared_ptr<fdc::sm::api_impl> api;
    std::string symbols;
};

TEST_F(restored_expiry, a_capture_that_comes_back_late_finds_the_stored_symbols_and_goes_to_repair)
{
    const fdc::el_id stored = stored_download();
    clock.advance(90s); // the file's FDT expires while the middleware is down
    restart(stored);

    api->monitor(session, {channel}, "", user, true, 0);
    loop->run();
    ASSERT_EQ(user->offered.size(), 1u);
    clock.advance(2s); // the application takes its capture up only now
    EXPECT_TRUE(path_exists(symbols)) << "the expiry deleted the symbols of a download whose capture comes back";

    expect_reload_then_repair(stored);
    engine->stop_timers();
}

TEST_F(restored_expiry, a_download_whose_capture_has_not_come_back_by_the_cleanup_after_the_start_deletes_its_symbols)
{
    const fdc::el_id stored = stored_download();
    clock.advance(90s);
    restart(stored);

    api->monitor(session, {channel}, "", user, true, 0);
    loop->run();
    clock.advance(2s);
    EXPECT_TRUE(path_exists(symbols));
    clock.advance(23s); // the clean-up after the start, while the monitor stays
    loop->run();
    EXPECT_FALSE(path_exists(symbols)) << "the symbols of an earlier life stay while nothing wants them";
    engine->stop_timers();
}

/// The FDT of a restored download may also expire in this life, before the application takes its capture up again:
/// the stored symbols stay for the capture that comes back within the clean-up after the start, which goes to repair a
/// second later; with no capture, they go as the session ends.
class restored_expiry_later : public restored_expiry, public ::testing::WithParamInterface<bool>
{};

TEST_P(restored_expiry_later, a_download_that_expires_after_its_revive_keeps_its_stored_symbols_for_its_capture)
{
    const fdc::el_id stored = stored_download(10);
    restart(stored);
    const std::uint32_t monitor = api->monitor(session, {channel}, "", user, true, 0);
    loop->run();
    ASSERT_EQ(user->offered.size(), 1u);
    clock.advance(11s); // the file's FDT expires, and its capture has not come back
    loop->run();
    EXPECT_TRUE(path_exists(symbols)) << "the expiry deleted the symbols of a download whose capture may come back";

    if (GetParam()) {
        expect_reload_then_repair(stored);
    } else {
        api->cancel(monitor);
        loop->run();
        EXPECT_FALSE(path_exists(symbols)) << "nothing is left of a download whose capture never came";
        EXPECT_EQ(factory->made(), 0u);
    }
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(captured_again, restored_expiry_later, ::testing::Bool());

/// A monitor that stays beside the one cancelled: its node, or null for none, when the session ends with the cancel.
/// While the session lasts, an application may still capture the file offered to the monitor that has gone.
struct staying_monitor
{
    const char* node;
    bool symbols_kept;       ///< whether the file's capture may still come
    bool before_due = false; ///< the cancel comes before the repair is due
};

void PrintTo(const staying_monitor& each, std::ostream* out)
{
    *out << (each.node ? each.node : "none") << (each.before_due ? ", cancelled before the repair is due" : "");
}

class restored_expiry_cancel : public restored_expiry, public ::testing::WithParamInterface<staying_monitor>
{};

TEST_P(restored_expiry_cancel, a_download_keeps_its_stored_symbols_for_its_capture_until_its_session_ends)
{
    const fdc::el_id stored = stored_download();
    clock.advance(90s);
    restart(stored);
    const std::uint32_t monitor = api->monitor(session, {channel}, "", user, true, 0);
    if (GetParam().node)
        api->monitor(session, {channel}, GetParam().node, user, true, 0);
    loop->run();
    if (!GetParam().before_due) {
        clock.advance(2s); // the repair is due, and waits for a capture
        ASSERT_TRUE(path_exists(symbols));
    }

    api->cancel(monitor);
    loop->run();
    clock.advance(2s);
    loop->run();
    EXPECT_EQ(path_exists(symbols), GetParam().symbols_kept);
    EXPECT_EQ(factory->made(), 0u);
    if (GetParam().symbols_kept) { // the capture that comes reloads them, and goes to repair a second later
        expect_reload_then_repair(stored);
    }
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, restored_expiry_cancel,
                         ::testing::Values(staying_monitor{nullptr, false}, staying_monitor{"b/", true},
                                           staying_monitor{"a.txt", true}, staying_monitor{"b/", true, true},
                                           staying_monitor{"a.txt", true, true}));

/// How a revived download whose repair waits for its capture leaves its session before the session ends.
enum class leaving
{
    named_again_then_expired, ///< the FDT names the file again with its MD5 and a new TOI, and that FDT expires
    replaced,                 ///< the FDT names the file again with another MD5
    pushed_out,               ///< newer files push it out of the table, and past the bound of the entries kept out
};

void PrintTo(leaving each, std::ostream* out)
{
    static const char* const names[] = {"named again, then expired", "replaced", "pushed out"};
    *out << names[static_cast<int>(each)];
}

class restored_expiry_leaving : public restored_expiry, public ::testing::WithParamInterface<leaving>
{
protected:
    /// Processes an FDT instance of one File, which expires `seconds` from now.
    void fdt(std::uint32_t instance, const fdt_file_entry& file, std::int64_t seconds = 60)
    {
        engine->process_fdt(session, {{instance, {file}, std::to_string(clock.now().seconds + seconds + 2208988800)}});
        loop->run();
    }

    static fdt_file_entry file(const std::string& location, std::uint64_t toi, const std::string& md5)
    {
        fdt_file_entry entry;
        entry.content_location = location;
        entry.toi = toi;
        entry.md5 = md5;
        return entry;
    }
};

TEST_P(restored_expiry_leaving, a_download_that_leaves_its_session_uncaptured_drops_its_stored_symbols)
{
    const fdc::el_id stored = stored_download();
    clock.advance(90s);
    restart(stored);
    const std::uint32_t monitor = api->monitor(session, {channel}, "", user, true, 0);
    loop->run();
    clock.advance(2s); // the repair is due, and waits for a capture
    ASSERT_TRUE(path_exists(symbols));

    const auto holds_it = [&] { return engine->sessions().at(session)._element_map.count(stored._handle) != 0; };
    switch (GetParam()) {
    case leaving::named_again_then_expired:
        fdt(2, file("a.txt", 11, "md5"), 5);
        EXPECT_TRUE(path_exists(symbols)) << "announced again, the file may still be captured";
        clock.advance(6s);
        break;
    case leaving::replaced:
        fdt(2, file("a.txt", 11, "another md5"));
        break;
    case leaving::pushed_out: {
        const std::vector<std::string> uris(fdc::se::max_repair_uris, "http://" + std::string(4000, 'u'));
        for (std::uint32_t id = 2; holds_it() && id < 2000; ++id) {
            fdt_file_entry large = file("news/" + std::to_string(id), id, "m");
            large.base_url_1 = large.base_url_2 = uris;
            large.alternate_location_1 = large.alternate_location_2 = {{1, uris}};
            fdt(id, large);
        }
        break;
    }
    }
    ASSERT_FALSE(holds_it());
    EXPECT_FALSE(path_exists(symbols)) << "no entry is left to tell its expiry";
    EXPECT_EQ(engine->sessions().count(session), 1u);
    EXPECT_EQ(factory->made(), 0u);

    // Its expiry was told once: the session's end tells it no more, and would delete symbols stored again meanwhile.
    write_file(symbols, "written again");
    api->cancel(monitor);
    loop->run();
    EXPECT_EQ(engine->sessions().count(session), 0u);
    EXPECT_TRUE(path_exists(symbols));
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, restored_expiry_leaving,
                         ::testing::Values(leaving::named_again_then_expired, leaving::replaced, leaving::pushed_out));

} // namespace
} // namespace ozu::test

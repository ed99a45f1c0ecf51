// A download revived by a monitor after a restart, whose FDT expired meanwhile, keeps the symbols stored before the
// restart until its capture comes back, however late, and then goes to repair.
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
    /// stopped. Returns the file's element.
    fdc::el_id stored_download()
    {
        const auto before = std::make_shared<FDSyncEngineImpl>(loop, flute);
        before->monitor(session, {channel}, "", true, 0);
        loop->run();
        fdt_file_entry file;
        file.content_location = "a.txt";
        file.toi = 10;
        file.md5 = "md5";
        before->process_fdt(session, {{1, {file}, std::to_string(clock.now().seconds + 60 + 2208988800), true}});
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

    const auto agent = capture_first_offered(stored);
    ASSERT_NE(agent, nullptr);
    EXPECT_THAT(agent->commands, Not(Contains("resume 0"))) << "the download reloads its stored symbols first";
    clock.advance(1s);
    EXPECT_THAT(agent->commands, Contains("resume 0"));
    EXPECT_TRUE(path_exists(symbols));
    engine->stop_timers();
}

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
        const auto agent = capture_first_offered(stored);
        ASSERT_NE(agent, nullptr);
        EXPECT_THAT(agent->commands, Not(Contains("resume 0")));
        clock.advance(1s);
        EXPECT_THAT(agent->commands, Contains("resume 0"));
        EXPECT_TRUE(path_exists(symbols));
    }
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, restored_expiry_cancel,
                         ::testing::Values(staying_monitor{nullptr, false}, staying_monitor{"b/", true},
                                           staying_monitor{"a.txt", true}, staying_monitor{"b/", true, true},
                                           staying_monitor{"a.txt", true, true}));

} // namespace
} // namespace ozu::test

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
};

TEST_F(restored_expiry, a_capture_that_comes_back_late_finds_the_stored_symbols_and_goes_to_repair)
{
    const fdc::el_id stored = stored_download();
    clock.advance(90s); // the file's FDT expires while the middleware is down
    const auto engine = std::make_shared<FDSyncEngineImpl>(loop, flute);
    const auto layer = std::make_shared<fdc::ff::ff_impl>(layer_handles(), 180);
    const auto api = std::make_shared<fdc::sm::api_impl>(loop, layer, engine, flute);
    const std::string symbols = fdc::utils::symbol_file_path(stored, scratch);
    write_file(symbols, "symbols stored before the restart");

    api->monitor(session, {channel}, "", user, true, 0);
    loop->run();
    ASSERT_EQ(user->offered.size(), 1u);
    clock.advance(2s); // the application takes its capture up only now
    EXPECT_TRUE(path_exists(symbols)) << "the expiry deleted the symbols of a download whose capture comes back";

    api->capture(user->offered.at(0), 0, user);
    loop->run();
    const auto agent = factory->agent(stored._handle);
    ASSERT_NE(agent, nullptr);
    agent->report_activated();
    loop->run();
    EXPECT_THAT(agent->commands, Not(Contains("resume 0"))) << "the download reloads its stored symbols first";
    clock.advance(1s);
    EXPECT_THAT(agent->commands, Contains("resume 0"));
    EXPECT_TRUE(path_exists(symbols));
    engine->stop_timers();
}

} // namespace
} // namespace ozu::test

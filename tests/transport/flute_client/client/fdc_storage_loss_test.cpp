#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/flute_client/client/capture_layer_fixture.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

// A capture whose storage goes (`mount_update_close_files`), over the real capture layer and resource manager with
// fake agents: it is told once and let go with its lent pair, the captures that lose the same storage go with it, and
// the captures of other apps that share the file keep their download.

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

/// What a capture's pair went through: how often it was given back, and what its capture was told until then.
struct pair_record
{
    int released = 0;
    std::vector<std::string> told;
};

/// Holds the lent pair as the file delivery manager's callback does: closes both numbers when the client drops it.
struct pair_callback final : recording_fdc_callback
{
    pair_callback(fdc::el_id lent, std::shared_ptr<pair_record> kept)
        : element(std::move(lent)), record(std::move(kept))
    {}
    ~pair_callback() override
    {
        record->told = notes;
        ::close(element._temp_fd);
        ::close(element._final_fd);
        ++record->released;
    }
    fdc::el_id element;
    std::shared_ptr<pair_record> record;
};

/// One app's capture into its lent pair, "<name>.temp" and "<name>.final".
struct app
{
    fdc::el_id element;
    std::shared_ptr<pair_record> record = std::make_shared<pair_record>();
    std::shared_ptr<pair_callback> callback; ///< held by the test too, or only by the client
    std::uint32_t handle = 0;

    std::vector<std::string> notes() const { return callback ? callback->notes : record->told; }
    int released() const { return record->released; }
};

ino_t inode_of(int fd)
{
    struct stat status
    {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class storage_loss : public capture_layer_fixture
{
protected:
    storage_loss()
    {
        api->monitor(session, {channel}, "", user, false, 0);
        loop->run();
        fdc::se::fdt_file_entry file;
        file.content_location = "a.txt";
        file.toi = 10;
        file.md5 = "md5";
        engine->process_fdt(session, {{1, {file}, std::to_string(clock.now().seconds + 2208988860), true}});
    }

    ~storage_loss() override { api->shutdown(); }

    /// Captures the offered file into a new pair of `into`, which keeps its callback only with `keep`.
    void capture(app& into, const std::string& name, bool keep)
    {
        into.element = user->offered.at(0);
        into.element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        write_file(storage.path(name + ".temp"), "temp of " + name);
        write_file(storage.path(name + ".final"), "final of " + name);
        into.element._temp_fd = ::open(storage.path(name + ".temp").c_str(), O_RDWR);
        into.element._final_fd = ::open(storage.path(name + ".final").c_str(), O_RDWR);
        auto callback = std::make_shared<pair_callback>(into.element, into.record);
        if (keep)
            into.callback = callback;
        into.handle = api->capture(into.element, csw::base::file::MOUNT_DESCRIPTOR, std::move(callback));
        loop->run();
    }

    /// The running agent writes `bytes` into the final file of `name` and completes.
    void complete(const std::shared_ptr<fake_agent>& agent, const std::string& name, const std::string& bytes)
    {
        write_file(storage.path(name + ".final"), bytes);
        agent->transfer_length = static_cast<std::uint32_t>(bytes.size());
        agent->move_to(fake_agent::state::COMPLETED);
        loop->run();
    }

    std::string lost_note(const app& of) const { return csw::base::concat(of.handle, " error 17 tsi 7 toi 10"); }

    /// The layer's scratch spaces: the internal storage's and the card's.
    fdc::ff::ff_handles handles_with_a_card() const
    {
        fdc::ff::ff_handles handles = layer_handles();
        handles.mounts.emplace(std::pair{csw::base::file::MOUNT_EXTERNAL, std::string(card)}, card_scratch);
        return handles;
    }

    static constexpr char card[] = "card";
    const std::string card_scratch = storage.path("card_scratch/");
    const std::shared_ptr<fdc::ff::ff_impl> layer = std::make_shared<fdc::ff::ff_impl>(handles_with_a_card(), 180);
    const std::shared_ptr<fdc::se::FDSyncEngineImpl> engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
    const std::shared_ptr<fdc::sm::api_impl> api = std::make_shared<fdc::sm::api_impl>(loop, layer, engine, flute);
};

/// Whether the capture that loses its storage waits behind an agent of the file that still deactivates (an earlier
/// capture was cancelled), or its own agent was never started: either ends without a report.
class storage_loss_ended_silently : public storage_loss, public ::testing::WithParamInterface<bool>
{};

TEST_P(storage_loss_ended_silently, gives_the_pair_back_at_once_and_hears_of_no_later_download)
{
    const bool behind_deactivating = GetParam();
    std::shared_ptr<fake_agent> ending;
    if (behind_deactivating) {
        api->cancel(api->capture(user->offered.at(0), csw::base::file::MOUNT_INTERNAL,
                                 std::make_shared<recording_fdc_callback>()));
        loop->run();
        ending = factory->agent(user->offered.at(0)._handle);
    }
    app a;
    capture(a, "a", false);
    if (!behind_deactivating)
        ending = factory->agent(a.element._handle);
    ASSERT_TRUE(ending);

    api->mount_update_close_files(a.handle);
    loop->run();
    ending->complete_deactivation();
    loop->run();
    EXPECT_EQ(a.released(), 1) << "the capture that lost its storage still holds the app's lent pair";
    EXPECT_THAT(a.notes(), ElementsAre(lost_note(a)));

    // Another app captures the file on a pair of its own, and its download completes.
    app b;
    capture(b, "b", true);
    const auto agent = factory->agent(b.element._handle);
    ASSERT_TRUE(agent);
    ASSERT_NE(agent, ending);
    complete(agent, "b", "the file B downloaded");

    EXPECT_THAT(b.notes(), ElementsAre(StartsWith(csw::base::concat(b.handle, " complete "))));
    EXPECT_THAT(a.notes(), ElementsAre(lost_note(a))) << "the gone capture was told of B's download";
    EXPECT_EQ(read_all(storage.path("a.final")), "final of a") << "B's download was copied into A's lent pair";
}

INSTANTIATE_TEST_SUITE_P(storage_loss, storage_loss_ended_silently, ::testing::Bool());

TEST_F(storage_loss, of_a_capture_that_rides_leaves_the_download_going_for_the_others)
{
    app b;
    capture(b, "b", true);
    const auto agent = factory->agent(b.element._handle);
    ASSERT_TRUE(agent);
    agent->move_to(fake_agent::state::COLLECT);
    loop->run();
    b.callback->take();

    // A captures the same file to a path on its own storage, rides on B's download and loses its storage.
    const auto a_callback = std::make_shared<recording_fdc_callback>();
    app a;
    a.handle = api->capture(user->offered.at(0), csw::base::file::MOUNT_INTERNAL, a_callback);
    loop->run();
    const std::size_t before = agent->commands.size();
    api->mount_update_close_files(a.handle);
    loop->run();
    EXPECT_EQ(agent->commands.size(), before) << "A's storage loss cancelled B's download: " << agent->last_command();
    EXPECT_THAT(a_callback->take(), ElementsAre(lost_note(a)));
    EXPECT_TRUE(b.callback->notes.empty());

    // A later capture joins the download that still runs, and both apps that share it get the file.
    app c;
    capture(c, "c", true);
    EXPECT_EQ(factory->made(), 1u);
    complete(agent, "b", "the file B downloaded");
    EXPECT_THAT(b.notes(), ElementsAre(StartsWith(csw::base::concat(b.handle, " complete "))));
    EXPECT_THAT(c.notes(), ElementsAre(StartsWith(csw::base::concat(c.handle, " complete "))));
    EXPECT_EQ(read_all(storage.path("c.final")), "the file B downloaded");
    EXPECT_TRUE(a_callback->notes.empty());
}

TEST_F(storage_loss, of_the_downloading_capture_hands_the_download_to_the_next)
{
    app a;
    capture(a, "a", false);
    const auto first = factory->agent(a.element._handle);
    ASSERT_TRUE(first);
    app b;
    capture(b, "b", true);

    api->mount_update_close_files(a.handle);
    loop->run();
    EXPECT_EQ(first->last_command(), "deactivate 17");
    first->complete_deactivation();
    loop->run();
    EXPECT_EQ(a.released(), 1);
    EXPECT_THAT(a.notes(), ElementsAre(lost_note(a)));

    const auto second = factory->agent(b.element._handle);
    ASSERT_TRUE(second);
    ASSERT_NE(second, first) << "nothing downloads for B";
    EXPECT_EQ(inode_of(second->get_el_id()._final_fd), inode_of(b.element._final_fd)) << "it writes another pair";
    complete(second, "b", "the file B downloaded");
    EXPECT_THAT(b.notes(), ElementsAre(StartsWith(csw::base::concat(b.handle, " complete "))));
    EXPECT_THAT(a.notes(), ElementsAre(lost_note(a)));
    EXPECT_EQ(read_all(storage.path("a.final")), "final of a");
}

/// What else captures the file beside the three apps on the card that is pulled.
enum class beside_the_card
{
    nothing,
    a_lent_pair,
    a_path_on_the_internal_storage,
};

class card_loss : public storage_loss, public ::testing::WithParamInterface<beside_the_card>
{
protected:
    card_loss() { storage.add_mount(card); }
};

TEST_P(card_loss, takes_its_captures_together_and_starts_the_download_again_at_most_once)
{
    const capturing_log events(log_tag::log_events, csw::logging::level::event);
    // Three apps capture the file to paths on the card: the first one's download is shared by the two others.
    fdc::el_id on_the_card = user->offered.at(0);
    on_the_card._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    on_the_card._mount_point = card;
    std::vector<std::pair<std::uint32_t, std::shared_ptr<recording_fdc_callback>>> on_card;
    for (int apps = 0; apps < 3; ++apps) {
        const auto callback = std::make_shared<recording_fdc_callback>();
        on_card.emplace_back(api->capture(on_the_card, csw::base::file::MOUNT_EXTERNAL, callback), callback);
        loop->run();
    }
    const std::uint32_t element = on_the_card._handle;
    const auto first = factory->agent(element);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->directory, card_scratch);

    const beside_the_card other = GetParam();
    app lending;
    const auto on_internal = std::make_shared<recording_fdc_callback>();
    if (other == beside_the_card::a_lent_pair)
        capture(lending, "lending", true);
    if (other == beside_the_card::a_path_on_the_internal_storage) {
        api->capture(user->offered.at(0), csw::base::file::MOUNT_INTERNAL, on_internal);
        loop->run();
    }
    ASSERT_EQ(factory->made(), 1u);

    // The card goes. Each app's manager closes its own capture's files in turn, and an agent that lost the card
    // finishes its deactivation before the next manager's call comes.
    csw::base::file::update_mount_points({});
    std::set<const fake_agent*> deactivated;
    for (const auto& [handle, callback] : on_card) {
        api->mount_update_close_files(handle);
        loop->run();
        const auto agent = factory->agent(element);
        if (agent && agent->last_command() == "deactivate 17" && deactivated.insert(agent.get()).second) {
            agent->complete_deactivation();
            loop->run();
        }
    }

    for (const auto& [handle, callback] : on_card)
        EXPECT_THAT(callback->notes, ElementsAre(csw::base::concat(handle, " error 17 tsi 7 toi 10")));
    EXPECT_THAT(first->commands, ElementsAre("activate", StartsWith("start "), "pause 1", "deactivate 17"));
    EXPECT_EQ(events.count("[CANCEL_CAPTURE]"), 3u);
    const std::size_t starts = other == beside_the_card::nothing ? 1 : 2;
    EXPECT_EQ(factory->made(), starts) << "the download started again for a capture on the pulled card";
    EXPECT_EQ(events.count("[CAPTURE]"), starts);
    if (other == beside_the_card::nothing) {
        EXPECT_THAT(layer->ongoing_captures(), IsEmpty());
        EXPECT_EQ(factory->alive(), 1u) << "an agent outlived the download, beside the one the test holds";
        return;
    }
    const auto second = factory->agent(element);
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_THAT(second->commands, ElementsAre("activate", StartsWith("start "))) << "the download was ended again";
    if (other == beside_the_card::a_lent_pair) {
        EXPECT_EQ(inode_of(second->get_el_id()._final_fd), inode_of(lending.element._final_fd));
        EXPECT_TRUE(lending.notes().empty());
    } else {
        EXPECT_EQ(second->directory, scratch);
        EXPECT_TRUE(on_internal->notes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(storage_loss, card_loss,
                         ::testing::Values(beside_the_card::nothing, beside_the_card::a_lent_pair,
                                           beside_the_card::a_path_on_the_internal_storage));

/// How the card under a download that was handed on from a capture on it is found gone.
enum class card_gone_as
{
    a_later_capture_on_it_is_closed, ///< its manager closes the files of a capture on the card that joined
    the_download_fails,              ///< the download fails to write its scratch files there
};

class card_under_a_handed_on_download : public storage_loss, public ::testing::WithParamInterface<card_gone_as>
{
protected:
    card_under_a_handed_on_download() { storage.add_mount(card); }

    fdc::el_id on_the_card() const
    {
        fdc::el_id element = user->offered.at(0);
        element._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
        element._mount_point = card;
        return element;
    }

    /// The agent reports its activation, and a second passes: a download of an expired file has gone to repair.
    void activate(fake_agent& agent)
    {
        agent.report_activated();
        loop->run();
        clock.advance(1s);
        loop->run();
    }
};

// An app captures the file to a path on the card and another into its lent pair; the FDT expires and the download goes
// to repair, the first app leaves, and the download goes on for the pair, its scratch files still on the card. The card
// goes: the download can't go on there, and starts again into the pair, to repair, rather than fail the app whose pair
// is fine.
TEST_P(card_under_a_handed_on_download, starts_again_into_the_pair_left)
{
    const auto leaving_app = std::make_shared<recording_fdc_callback>();
    const std::uint32_t leaving = api->capture(on_the_card(), csw::base::file::MOUNT_EXTERNAL, leaving_app);
    loop->run();
    const auto first = factory->agent(on_the_card()._handle);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->directory, card_scratch);
    app b;
    capture(b, "b", true);
    activate(*first);
    clock.advance(60s); // the FDT expires
    loop->run();
    ASSERT_THAT(first->commands, ::testing::Contains("resume 0"));
    api->cancel(leaving);
    loop->run();
    ASSERT_EQ(factory->made(), 1u);
    ASSERT_THAT(first->commands, ::testing::Not(::testing::Contains(StartsWith("deactivate"))));

    csw::base::file::update_mount_points({});
    if (GetParam() == card_gone_as::a_later_capture_on_it_is_closed) {
        const auto late = std::make_shared<recording_fdc_callback>();
        const std::uint32_t joined = api->capture(on_the_card(), csw::base::file::MOUNT_EXTERNAL, late);
        loop->run();
        api->mount_update_close_files(joined);
        loop->run();
        EXPECT_THAT(late->notes, ElementsAre(csw::base::concat(joined, " error 17 tsi 7 toi 10")));
        EXPECT_EQ(first->last_command(), "deactivate 17") << "the download on the card that went goes on";
    } else {
        first->capture_error = fdc::fec::failure_reason::symbol_write;
        first->move_to(fake_agent::state::FAILED);
        loop->run();
    }
    first->complete_deactivation();
    loop->run();
    EXPECT_TRUE(b.callback->notes.empty()) << ::testing::PrintToString(b.callback->notes);

    const auto second = factory->agent(on_the_card()._handle);
    ASSERT_TRUE(second);
    ASSERT_NE(second, first) << "the download did not start again";
    EXPECT_EQ(inode_of(second->get_el_id()._final_fd), inode_of(b.element._final_fd)) << "not into the pair left";
    activate(*second);
    EXPECT_THAT(second->commands, ::testing::Contains("resume 0")) << "the download starts again, not to repair";
    complete(second, "b", "the file repaired");
    EXPECT_THAT(b.notes(), ElementsAre(StartsWith(csw::base::concat(b.handle, " complete "))));
    EXPECT_TRUE(leaving_app->notes.empty());
}

INSTANTIATE_TEST_SUITE_P(storage_loss, card_under_a_handed_on_download,
                         ::testing::Values(card_gone_as::a_later_capture_on_it_is_closed,
                                           card_gone_as::the_download_fails));

// An app on the internal storage leaves the download to an app on the card, a third app captures on the internal
// storage too, and the card goes: the download's scratch files are on the internal storage still, and it goes on for
// the third app rather than start again.
TEST_F(card_under_a_handed_on_download, that_stays_goes_on_when_the_taker_loses_its_own)
{
    const fdc::el_id internal = user->offered.at(0);
    const std::uint32_t leaving =
        api->capture(internal, csw::base::file::MOUNT_INTERNAL, std::make_shared<recording_fdc_callback>());
    loop->run();
    const auto agent = factory->agent(internal._handle);
    ASSERT_TRUE(agent);
    ASSERT_EQ(agent->directory, scratch);
    const auto on_card = std::make_shared<recording_fdc_callback>();
    const std::uint32_t taker = api->capture(on_the_card(), csw::base::file::MOUNT_EXTERNAL, on_card);
    const auto third = std::make_shared<recording_fdc_callback>();
    const std::uint32_t staying = api->capture(internal, csw::base::file::MOUNT_INTERNAL, third);
    loop->run();
    agent->report_activated();
    loop->run();
    api->cancel(leaving);
    loop->run();
    ASSERT_THAT(agent->commands, ::testing::Not(::testing::Contains(StartsWith("deactivate"))));

    csw::base::file::update_mount_points({});
    api->mount_update_close_files(taker);
    loop->run();
    EXPECT_THAT(on_card->notes, ElementsAre(csw::base::concat(taker, " error 17 tsi 7 toi 10")));
    EXPECT_THAT(agent->commands, ::testing::Not(::testing::Contains(StartsWith("deactivate"))))
        << "the download on the storage that stays was ended";
    EXPECT_EQ(factory->made(), 1u) << "the download started again";

    write_file(agent->get_object_path(), "whole");
    for (const auto state : {fake_agent::state::WAITING_FOR_FDCP, fake_agent::state::COLLECT,
                             fake_agent::state::RESOLVE, fake_agent::state::DECODE, fake_agent::state::COMPLETED})
        agent->move_to(state);
    loop->run();
    EXPECT_THAT(third->notes, ::testing::Contains(StartsWith(csw::base::concat(staying, " complete "))));
    EXPECT_THAT(third->notes, ::testing::Not(::testing::Contains(::testing::HasSubstr(" error "))));
}

} // namespace
} // namespace ozu::test

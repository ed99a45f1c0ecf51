#include "foundation/common/utils/file_utils.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_capture_layer.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace fdc::se;

/// The API between the real sync engine and a fake capture layer and FLUTE manager.
class delivery_client_api : public ::testing::Test
{
protected:
    std::uint32_t monitor(const std::string& node = "", const std::shared_ptr<recording_fdc_callback>& to = nullptr)
    {
        const std::uint32_t handle = api->monitor(session, {channel}, node, to ? to : user, false, 0);
        loop->run();
        return handle;
    }

    std::uint32_t capture(const fdc::el_id& element, std::uint32_t mount = 0)
    {
        const std::uint32_t handle = api->capture(element, mount, user);
        loop->run();
        return handle;
    }

    void announce(std::uint32_t instance, const std::vector<std::string>& locations, std::uint32_t first_toi = 10)
    {
        std::vector<fdt_file_entry> files;
        for (const std::string& location : locations) {
            fdt_file_entry& file = files.emplace_back();
            file.content_location = location;
            file.toi = first_toi++;
            file.md5 = "md5 of " + location;
        }
        engine->process_fdt(session, {{instance, files, std::to_string(clock.now().seconds + 2208988860), true}});
    }

    /// With the scratch space at "scratch" and a card "card" mounted, monitors and announces "a.txt": the element as a
    /// capture inside names it, and as one on the card does. Returns the card's root.
    std::string announce_inside_and_on_a_card(fdc::el_id& inside, fdc::el_id& on_card)
    {
        params.setScratchSpacePath("scratch");
        const std::string card_root = storage.add_mount("card");
        monitor();
        announce(1, {"a.txt"});
        inside = user->offered.at(0);
        on_card = inside;
        on_card._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
        on_card._mount_point = "card";
        return card_root;
    }

    void run(const std::function<void()>& call)
    {
        call();
        loop->run();
    }

    std::vector<std::string> capture_calls() { return std::exchange(layer->calls, {}); }

    /// `element` into a pair lent as `name`.tmp and `name`.final, which hold `temp` and `final`. The fixture closes it.
    fdc::el_id lent_pair(fdc::el_id element, const std::string& name, const std::string& temp, const std::string& final)
    {
        const auto lend = [&](const std::string& file, const std::string& content) {
            write_file(storage.path(file), content);
            return lent_descriptors.emplace_back(::open(storage.path(file).c_str(), O_RDWR));
        };
        element._temp_uri = name + ".tmp";
        element._temp_fd = lend(element._temp_uri, temp);
        element._final_uri = name + ".final";
        element._final_fd = lend(element._final_uri, final);
        return element;
    }

    ~delivery_client_api() override
    {
        for (const int fd : lent_descriptors)
            ::close(fd);
    }

    std::uint32_t state_of(const fdc::el_id& element) const
    {
        const entry_ptr entry = engine->find_entry(element);
        return entry ? entry->_state : 99;
    }

    temp_storage storage;
    fake_params_manager params;
    manual_clock clock;
    const std::shared_ptr<manual_loop> loop = manual_loop::create();
    const std::shared_ptr<fake_flute_manager> flute = std::make_shared<fake_flute_manager>();
    const std::shared_ptr<fake_capture_layer> layer = std::make_shared<fake_capture_layer>();
    const std::shared_ptr<FDSyncEngineImpl> engine = std::make_shared<FDSyncEngineImpl>(loop, flute);
    const std::shared_ptr<fdc::sm::api_impl> api = std::make_shared<fdc::sm::api_impl>(loop, layer, engine, flute);
    const std::shared_ptr<recording_fdc_callback> user = std::make_shared<recording_fdc_callback>();
    const ipaddressport channel = address_of("239.1.1.1", 4000);
    const fdc::session_id session{channel, 7};
    std::vector<int> lent_descriptors;
};

TEST_F(delivery_client_api, a_monitored_file_is_captured_to_its_end)
{
    EXPECT_EQ(monitor(), 0u);
    announce(1, {"a.txt"});
    EXPECT_THAT(user->take(), ElementsAre("0 file a.txt 1"));
    const fdc::el_id element = user->offered.at(0);
    EXPECT_EQ(capture(element), 1u);
    EXPECT_THAT(capture_calls(), ElementsAre("refresh 1", "capture 1 mount 0"));
    EXPECT_EQ(state_of(element), entry_state::DOWNLOADING);

    layer->notification->content_description_update(element, 1000, 100);
    layer->notification->decodingStarted(element);
    layer->notification->capture_complete("/scratch/1", 1000, "text/plain", "", "beef", element, false, 9);
    EXPECT_THAT(user->take(), ElementsAre("1 sizes 1 1000 100", "1 decoding", "1 complete /scratch/1 1000 beef 1"));
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 4"));
    EXPECT_EQ(state_of(element), entry_state::COMPLETED);

    capturing_log log(log_tag::fdc_sm);
    run([&] { api->cancel(1); });
    EXPECT_TRUE(log.contains("handle cancel event: unknown handle: 1"));
    EXPECT_THAT(capture_calls(), IsEmpty());
}

TEST_F(delivery_client_api, a_report_of_one_download_costs_its_own_captures_not_every_capture_held)
{
    monitor();
    std::uint32_t files = 0;
    const auto hold = [&](std::uint32_t held) {
        for (; files < held; ++files) {
            announce(files + 1, {"day/" + std::to_string(files)}, files + 10);
            capture(user->offered.back());
        }
        user->take();
        capture_calls();
    };
    // The allocations of so many reports of the newest download's sizes, and of its start of decoding.
    const auto allocations_of_reports = [&] {
        const fdc::el_id element = user->offered.back();
        const std::size_t before = allocations();
        for (int report = 0; report < 100; ++report) {
            layer->notification->content_description_update(element, 1000, 100);
            layer->notification->decodingStarted(element);
        }
        const std::size_t spent = allocations() - before;
        EXPECT_EQ(user->take().size(), 200u) << "each reaches its capture";
        return spent;
    };
    hold(64);
    const std::size_t few = allocations_of_reports();
    hold(2'048);
    const std::size_t many = allocations_of_reports();
    // A copy of every capture for each report takes some 10 allocations a capture: 4 million more here.
    EXPECT_LE(many, few + 100) << few << " allocations with 64 captures held, " << many << " with 2,048";
}

TEST_F(delivery_client_api, a_file_notice_costs_the_monitors_of_its_session_not_every_monitor_held)
{
    const auto others = std::make_shared<recording_fdc_callback>();
    std::uint32_t held = 0;
    const auto hold = [&](std::uint32_t count) {
        for (; held < count; ++held)
            api->monitor({channel, 100 + held}, {channel}, "", others, false, 0);
        loop->run();
    };
    monitor("news");
    announce(1, {"news/a.txt"});
    const fdc::el_id element = user->offered.at(0);
    user->take();
    // The allocations of so many notices of each kind about the monitored file.
    const auto allocations_of_notices = [&] {
        const std::size_t before = allocations();
        for (int notice = 0; notice < 100; ++notice) {
            api->handle_file_available("news/a.txt", 5, 0, "text/plain", element);
            api->handle_fdt_expiry("news/a.txt", element);
            flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 5);
        }
        const std::size_t spent = allocations() - before;
        EXPECT_EQ(user->take().size(), 300u) << "each reaches its monitor";
        capture_calls();
        return spent;
    };
    hold(64);
    const std::size_t few = allocations_of_notices();
    hold(2'048);
    const std::size_t many = allocations_of_notices();
    EXPECT_THAT(others->notes, IsEmpty());
    // A copy of every monitor for each notice takes a few allocations a monitor: some 1.2 million more here.
    EXPECT_LE(many, few + 300) << few << " allocations with 64 monitors of other sessions held, " << many
                               << " with 2,048";
}

TEST_F(delivery_client_api, a_capture_of_a_file_the_engine_does_not_know_fails_with_all_its_copies)
{
    monitor();
    fdc::el_id unknown;
    unknown._handle = 9;
    unknown._session_address = channel;
    unknown._tsi = 7;
    unknown.toi_list = {33};
    api->capture(unknown, 0, user);
    api->capture(unknown, 0, user);
    loop->run();
    EXPECT_THAT(user->take(), ElementsAre("1 error 4 tsi 7 toi 33", "2 error 4 tsi 7 toi 33"));
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 9 reason 0", "cancel 9 reason 0"));
}

TEST_F(delivery_client_api, holds_a_callback_until_its_capture_has_ended)
{
    monitor();
    announce(1, {"a.txt"});
    auto callback = std::make_shared<recording_fdc_callback>();
    const std::weak_ptr<recording_fdc_callback> watched = callback;
    const std::uint32_t handle = api->capture(user->offered.at(0), 0, callback);
    callback.reset();
    loop->run();

    api->cancel(handle);
    layer->notification->decodingStarted(user->offered.at(0));
    ASSERT_FALSE(watched.expired());
    EXPECT_THAT(watched.lock()->notes, ElementsAre("1 decoding"));
    loop->run();
    EXPECT_TRUE(watched.expired());
}

TEST_F(delivery_client_api, captures_of_one_file_share_its_download_until_the_last_is_cancelled)
{
    monitor();
    announce(1, {"a.txt"});
    const fdc::el_id element = user->offered.at(0);
    const std::uint32_t first = capture(element);
    const std::uint32_t second = capture(element);
    EXPECT_THAT(capture_calls(), ElementsAre("refresh 1", "capture 1 mount 0"));

    run([&] { api->cancel(first); });
    EXPECT_THAT(capture_calls(), IsEmpty());
    layer->notification->decodingStarted(element);
    EXPECT_THAT(user->take(), ElementsAre("0 file a.txt 1", "2 decoding"));
    run([&] { api->cancel(second); });
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 0"));
}

TEST_F(delivery_client_api, a_download_into_descriptors_moves_on_to_the_next_capture_when_its_own_goes)
{
    monitor();
    announce(1, {"a.txt"});
    fdc::el_id into_first = user->offered.at(0);
    into_first._temp_fd = 10;
    into_first._final_fd = 11;
    fdc::el_id into_second = into_first;
    into_second._temp_fd = 20;
    into_second._final_fd = 21;
    const std::uint32_t first = capture(into_first, csw::base::file::MOUNT_DESCRIPTOR);
    capture(into_second, csw::base::file::MOUNT_DESCRIPTOR);
    EXPECT_EQ(engine->find_entry(into_first)->_elid._temp_fd, 10);
    capture_calls();

    run([&] { api->cancel(first); });
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 0", "capture 1 mount 4"));
    EXPECT_EQ(layer->captured.back()._temp_fd, 20);
    EXPECT_EQ(engine->find_entry(into_first)->_elid._final_fd, 21);
}

TEST_F(delivery_client_api, a_download_on_a_path_moves_on_to_a_capture_there_or_starts_again_into_the_next_s_pair)
{
    monitor();
    announce(1, {"a.txt"});
    const fdc::el_id on_path = user->offered.at(0);
    fdc::el_id into = on_path;
    into._temp_fd = 20;
    into._final_fd = 21;
    const std::uint32_t first = capture(on_path);
    capture(into, csw::base::file::MOUNT_DESCRIPTOR);
    const std::uint32_t second = capture(on_path, csw::base::file::MOUNT_EXTERNAL);
    capture_calls();

    run([&] { api->cancel(first); });
    EXPECT_THAT(capture_calls(), IsEmpty()) << "the capture on a path keeps the download";
    // With only a capture into descriptors left, the download starts again into its pair.
    run([&] { api->cancel(second); });
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 0", "capture 1 mount 4"));
    EXPECT_EQ(layer->captured.back()._temp_fd, 20);
    EXPECT_EQ(layer->captured.back()._final_fd, 21);
}

TEST_F(delivery_client_api, a_download_reported_into_numbers_that_the_running_download_does_not_write_is_dropped)
{
    monitor();
    announce(1, {"a.txt"});
    const fdc::el_id into_first = lent_pair(user->offered.at(0), "a", "", "");
    const fdc::el_id into_second = lent_pair(into_first, "b", "", "");
    // A pair that the running download does not write, such as one that a capture which has gone gave back.
    const fdc::el_id unrelated = lent_pair(into_first, "other", "unrelated", "unrelated");
    capture(into_first, csw::base::file::MOUNT_DESCRIPTOR);
    capture(into_second, csw::base::file::MOUNT_DESCRIPTOR);
    capture(user->offered.at(0));
    user->take();
    capture_calls();

    {
        const capturing_log log(log_tag::fdc_sm);
        layer->notification->capture_complete("other.final", 9, "text/plain", "", "beef", unrelated, false, 0);
        loop->run();
        EXPECT_EQ(log.count("which the running download does not write: dropped"), 1);
    }
    EXPECT_THAT(user->take(), IsEmpty()) << "a late report tells no capture";
    EXPECT_THAT(capture_calls(), IsEmpty()) << "the running download goes on";
    EXPECT_EQ(state_of(into_first), entry_state::DOWNLOADING);
    for (const char* name : {"a.tmp", "a.final", "b.tmp", "b.final"})
        EXPECT_EQ(read_file(storage.path(name)), "") << name;

    write_file(storage.path("a.final"), "the bytes");
    layer->notification->capture_complete("a.final", 9, "text/plain", "", "beef", into_first, false, 0);
    loop->run();
    // The capture on a path is told of a copy of its own.
    const std::string copy = user->completed_at.back();
    EXPECT_THAT(user->take(), ElementsAre("1 complete a.final 9 beef 1", "2 complete a.final 9 beef 1",
                                          "3 complete " + copy + " 9 beef 1"));
    EXPECT_EQ(read_file(storage.path("b.final")), "the bytes");
    EXPECT_EQ(read_file(copy), "the bytes");
}

/// A receiver that moves the file that it is told of out of the scratch space at once, as a store does.
struct moving_receiver : recording_fdc_callback
{
    explicit moving_receiver(std::string to) : to(std::move(to)) {}

    void capture_complete(const std::string& location, std::uint64_t size, const std::string& type,
                          const std::string& encoding, const std::string& md5, const fdc::el_id& element,
                          std::uint32_t handle, bool repaired, std::uint32_t last_esi) override
    {
        recording_fdc_callback::capture_complete(location, size, type, encoding, md5, element, handle, repaired,
                                                 last_esi);
        moved = std::rename(location.c_str(), to.c_str()) == 0;
    }

    const std::string to;
    bool moved = false;
};

TEST_F(delivery_client_api, a_path_capture_on_another_storage_than_the_download_is_told_of_its_own_copy_there)
{
    using csw::base::file::map_path;
    fdc::el_id inside;
    fdc::el_id on_card;
    announce_inside_and_on_a_card(inside, on_card);
    // The download goes into the internal scratch space for the first capture; one on a card and a second one inside
    // share it. The first to be told moves the file away before the others are told.
    const auto first = std::make_shared<moving_receiver>(storage.path("stored"));
    const auto card = std::make_shared<recording_fdc_callback>();
    const auto second = std::make_shared<recording_fdc_callback>();
    run([&] { api->capture(inside, csw::base::file::MOUNT_INTERNAL, first); });
    run([&] { api->capture(on_card, csw::base::file::MOUNT_EXTERNAL, card); });
    run([&] { api->capture(inside, csw::base::file::MOUNT_INTERNAL, second); });
    EXPECT_THAT(capture_calls(), Contains("capture 1 mount 0"));
    const std::string downloaded = map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/1";
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(downloaded, "the bytes"));

    layer->notification->capture_complete(downloaded, 9, "text/plain", "", "beef", inside, false, 0);
    loop->run();
    EXPECT_TRUE(first->moved);
    EXPECT_EQ(read_file(storage.path("stored")), "the bytes");
    // Under a name of its own, the first capture's, which no later download of the element writes.
    EXPECT_THAT(second->take(), ElementsAre("3 complete " + downloaded + "_1 9 beef 1"))
        << "the same storage shares it";
    // Named for its capture, so that no later completion of the element makes a copy at its path.
    const std::string copy = map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/1_2";
    EXPECT_THAT(card->take(), ElementsAre("2 complete " + copy + " 9 beef 1"));
    ASSERT_EQ(card->completed.size(), 1u);
    EXPECT_EQ(card->completed.front()._mount_point_type, csw::base::file::MOUNT_EXTERNAL);
    EXPECT_EQ(card->completed.front()._mount_point, "card");
    EXPECT_EQ(read_file(copy), "the bytes") << "the card's own copy, on the card";
}

// Two stores, each with a capture inside and one on a card, in the order: the second store on the card, the first
// inside, the second inside, the first on the card. The first store inside is told of the download's own file, under
// its capture's name; every other capture of a copy on its own storage, named for its capture, and no other file is
// made.
TEST_F(delivery_client_api, captures_of_two_stores_on_two_storages_are_each_told_of_a_file_of_their_own)
{
    using csw::base::file::map_path;
    fdc::el_id inside;
    fdc::el_id on_card;
    const std::string card_root = announce_inside_and_on_a_card(inside, on_card);
    int first_store = 0;
    int second_store = 0;
    struct placed
    {
        const void* store;
        const fdc::el_id& element;
        std::shared_ptr<recording_fdc_callback> told = std::make_shared<recording_fdc_callback>();
        std::uint32_t handle = 0;
    };
    std::vector<placed> captures{
        {&second_store, on_card}, {&first_store, inside}, {&second_store, inside}, {&first_store, on_card}};
    for (placed& each : captures) {
        each.told->of_store = each.store;
        run([&] { each.handle = api->capture(each.element, each.element._mount_point_type, each.told); });
    }
    const std::string downloaded = map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/1";
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(downloaded, "the bytes"));

    layer->notification->capture_complete(downloaded, 9, "text/plain", "", "beef", inside, false, 0);
    loop->run();
    std::vector<std::string> expected;
    for (const placed& each : captures) {
        ASSERT_EQ(each.told->completed_at.size(), 1u) << testing::PrintToString(each.told->take());
        const std::string& at = each.told->completed_at.front();
        const fdc::el_id& told = each.told->completed.front();
        const auto mount = static_cast<csw::base::file::mount_type>(each.element._mount_point_type);
        const std::string own =
            map_path("scratch", mount, each.element._mount_point) + "/1_" + std::to_string(each.handle);
        EXPECT_EQ(at, own);
        EXPECT_EQ(told._mount_point_type, each.element._mount_point_type) << at;
        EXPECT_EQ(told._mount_point, each.element._mount_point) << at;
        EXPECT_EQ(read_file(at), "the bytes");
        expected.push_back(at);
    }
    std::vector<std::string> made;
    for (const std::string& root : {storage.internal_root(), card_root})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                made.push_back(entry.path().string());
    std::sort(expected.begin(), expected.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, expected) << "one file for each store on each storage, and nothing else";
}

// A receiver that runs the stretches of its copies on a loop of its own, which the test turns.
struct receiver_with_a_loop : recording_fdc_callback
{
    std::vector<std::function<void()>> posted;
    void capture_complete_by_copy(const std::shared_ptr<fdc::scratch_copy>& copy, std::uint64_t size,
                                  const std::string& type, const std::string& encoding, const std::string& md5,
                                  const fdc::el_id& element, std::uint32_t handle, bool repaired,
                                  std::uint32_t last_esi) override
    {
        copy->run_with([this](std::function<void()> work) { posted.push_back(std::move(work)); });
        recording_fdc_callback::capture_complete_by_copy(copy, size, type, encoding, md5, element, handle, repaired,
                                                         last_esi);
    }
    /// Runs what was posted, and what that posts, in turn; returns how many stretches ran.
    std::size_t run_stretches()
    {
        std::size_t stretches = 0;
        while (!posted.empty()) {
            const std::function<void()> stretch = std::move(posted.front());
            posted.erase(posted.begin());
            stretch();
            ++stretches;
        }
        return stretches;
    }
};

// The copy for another store is made by its receiver on a loop of the receiver's, a stretch at a time, not on the
// client's: the client's notice copies nothing, and the copy reads the download through a descriptor of its own, so
// that the download's own store may move the file meanwhile.
TEST_F(delivery_client_api, a_copy_for_another_store_is_made_by_its_receiver_off_the_client_s_loop)
{
    using csw::base::file::map_path;
    fdc::el_id inside;
    fdc::el_id on_card;
    announce_inside_and_on_a_card(inside, on_card);
    int first_store = 0;
    int second_store = 0;
    const auto owner = std::make_shared<recording_fdc_callback>();
    const auto other = std::make_shared<receiver_with_a_loop>();
    owner->of_store = &first_store;
    other->of_store = &second_store;
    std::uint32_t owning = 0;
    run([&] { owning = api->capture(inside, inside._mount_point_type, owner); });
    std::uint32_t copying = 0;
    run([&] { copying = api->capture(on_card, on_card._mount_point_type, other); });
    const std::string bytes((5u << 20) / 2, 'x');
    const std::string downloaded = map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/1";
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(downloaded, bytes));

    layer->notification->capture_complete(downloaded, bytes.size(), "text/plain", "", "beef", inside, false, 0);
    loop->run();
    const std::string copy =
        map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/1_" + std::to_string(copying);
    const std::string named = downloaded + "_" + std::to_string(owning);
    EXPECT_EQ(owner->completed_at, std::vector<std::string>{named});
    EXPECT_THAT(other->take(), IsEmpty());
    EXPECT_EQ(read_file(copy), "") << "copied on the client's loop";
    ASSERT_EQ(::rename(named.c_str(), storage.path("stored").c_str()), 0);
    EXPECT_EQ(other->run_stretches(), 3u);
    EXPECT_THAT(other->take(),
                ElementsAre(csw::base::concat(copying, " complete ", copy, ' ', bytes.size(), " beef 1")));
    EXPECT_EQ(read_file(copy), bytes);
}

// A path capture of another store shares a download into an application's pair. That application may write its final
// file again as soon as it is told, and the other store's copy is whole by then.
TEST_F(delivery_client_api, a_copy_of_a_pair_download_survives_the_pair_s_app_reusing_its_file)
{
    fdc::el_id inside;
    fdc::el_id on_card;
    announce_inside_and_on_a_card(inside, on_card);
    const std::string bytes(100000, 'x');
    fdc::el_id into = lent_pair(inside, "a", "", bytes);
    into._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    int second_store = 0;
    const auto other = std::make_shared<receiver_with_a_loop>();
    other->of_store = &second_store;
    capture(into, csw::base::file::MOUNT_DESCRIPTOR);
    std::uint32_t copying = 0;
    run([&] { copying = api->capture(on_card, on_card._mount_point_type, other); });
    user->take();

    layer->notification->capture_complete("a.final", bytes.size(), "text/plain", "", "beef", into, false, 0);
    loop->run();
    const auto told = user->take();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told.front().find("complete"), std::string::npos) << told.front();
    // Told, the application uses its pair again.
    ASSERT_EQ(::ftruncate(into._final_fd, 0), 0);
    ASSERT_EQ(::pwrite(into._final_fd, "next", 4, 0), 4);
    other->run_stretches();
    const std::string copy =
        csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/1_" + std::to_string(copying);
    EXPECT_THAT(other->take(),
                ElementsAre(csw::base::concat(copying, " complete ", copy, ' ', bytes.size(), " beef 1")));
    EXPECT_EQ(read_file(copy), bytes);
}

// Where the download's file should be, something else stands as it completes: a link to a file outside the scratch
// space, or a FIFO that nothing writes. The copy for another store's capture, or into the pair of a capture into
// descriptors, reads neither: that capture fails at once, without the client's loop waiting on the FIFO, and nothing
// of the file outside reaches its store or its pair.
class download_in_no_file : public delivery_client_api, public testing::WithParamInterface<std::tuple<bool, bool>>
{
protected:
    download_in_no_file()
    {
        owner->of_store = &stores[0];
        other->of_store = &stores[1];
    }

    int stores[2] = {};
    const std::shared_ptr<recording_fdc_callback> owner = std::make_shared<recording_fdc_callback>();
    const std::shared_ptr<recording_fdc_callback> other = std::make_shared<recording_fdc_callback>();
};

TEST_P(download_in_no_file, a_copy_of_a_download_reads_nothing_but_a_file)
{
    const auto [fifo, into_a_pair] = GetParam();
    fdc::el_id inside;
    fdc::el_id on_card;
    announce_inside_and_on_a_card(inside, on_card);
    run([&] { api->capture(inside, inside._mount_point_type, owner); });
    std::uint32_t copying = 0;
    if (into_a_pair) {
        fdc::el_id own = lent_pair(inside, "b", "", "");
        own._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        run([&] { copying = api->capture(own, csw::base::file::MOUNT_DESCRIPTOR, other); });
    } else {
        run([&] { copying = api->capture(on_card, on_card._mount_point_type, other); });
    }
    const std::string downloaded = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/1";
    const std::string outside = storage.path("outside");
    write_file(outside, "the secret");
    std::filesystem::create_directories(std::filesystem::path(downloaded).parent_path());
    if (fifo)
        ASSERT_EQ(::mkfifo(downloaded.c_str(), 0600), 0);
    else
        std::filesystem::create_symlink(outside, downloaded);

    auto told = std::async(std::launch::async, [&] {
        layer->notification->capture_complete(downloaded, 10, "text/plain", "", "beef", inside, false, 0);
        loop->run();
    });
    const bool waited = told.wait_for(std::chrono::seconds(5)) == std::future_status::timeout;
    if (waited) {
        // Lets the copy that waits for a writer go on.
        const int writer = ::open(downloaded.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    told.get();
    EXPECT_FALSE(waited) << "the client's loop waited on the FIFO";
    EXPECT_THAT(other->take(), ElementsAre(csw::base::concat(copying, " error ", fdc::error_code::capture_failed,
                                                             " tsi ", inside._tsi, " toi ", inside.first_toi())));
    if (into_a_pair) {
        EXPECT_EQ(read_file(storage.path("b.final")), "");
    }
    const std::string copy =
        csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/1_" + std::to_string(copying);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(copy))) << copy;
    EXPECT_EQ(read_file(outside), "the secret");
}

INSTANTIATE_TEST_SUITE_P(standing_there, download_in_no_file, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& param) {
                             return std::string(std::get<0>(param.param) ? "a_fifo" : "a_link") +
                                    (std::get<1>(param.param) ? "_copied_into_a_pair" : "_copied_for_another_store");
                         });

// A receiver that also writes the handle of each completion or error it is told into a list that several share.
struct ordered_receiver : recording_fdc_callback
{
    explicit ordered_receiver(std::vector<std::uint32_t>& told) : order(told) {}
    std::vector<std::uint32_t>& order;
    void capture_complete(const std::string& location, std::uint64_t size, const std::string& type,
                          const std::string& encoding, const std::string& md5, const fdc::el_id& element,
                          std::uint32_t handle, bool repaired, std::uint32_t last_esi) override
    {
        order.push_back(handle);
        recording_fdc_callback::capture_complete(location, size, type, encoding, md5, element, handle, repaired,
                                                 last_esi);
    }
    void error(std::uint32_t code, std::uint32_t handle, bool repaired, std::uint32_t tsi, std::uint32_t toi) override
    {
        order.push_back(handle);
        recording_fdc_callback::error(code, handle, repaired, tsi, toi);
    }
};

/// What the capture `handle` is told, if anything: "complete" of `at`, or an error with its code.
std::vector<std::string> told(std::uint32_t handle, const std::string& what, const std::string& at, std::size_t size)
{
    if (what.empty())
        return {};
    if (what == "complete")
        return {csw::base::concat(handle, " complete ", at, ' ', size, " beef 1")};
    return {csw::base::concat(handle, ' ', what, " tsi 7 toi 10")};
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/// A capture of a completion that a fixture holds, and where its notice names the object.
struct held_capture
{
    std::uint32_t handle;
    recording_fdc_callback* receiver;
    std::string at;
};

struct crossing;

/// A completed download whose notice is held while copies of it run, for the two kinds below: what a crossing needs of
/// either.
class held_completion : public delivery_client_api
{
public:
    virtual void complete() = 0;
    /// In handle order.
    virtual std::vector<held_capture> captures() = 0;
    /// The source of the copies is written again, as its owner may once it no longer waits for the notice.
    virtual void write_source_again() = 0;
    /// Completes, runs the first stretch, crosses it with `the`, and checks what each capture was told once all is
    /// done: each capture still there told once, after the copies, and failed where its copy failed; one that went told
    /// nothing more; a copy that nobody waits for any more stopped, and removed where it is a file of ours. The
    /// download is neither started again nor cancelled but as completed, and no descriptor of a copy is left open.
    void cross(const crossing& the);
    /// Has `app` watch the session, completes, posts other work that notes in `seen` what `finds` says then, and sends
    /// a session error, which reaches `app`. Then runs the loop a unit at a time until it is idle; returns the watching
    /// monitor, and in `units` how many units ran.
    std::uint32_t complete_beside_other_work(const std::shared_ptr<recording_fdc_callback>& app,
                                             const std::function<std::string()>& finds, std::vector<std::string>& seen,
                                             std::size_t& units)
    {
        const std::uint32_t watching = monitor("", app);
        app->take();
        capture_calls();
        complete();
        loop->post(csw::base::make_runnable("other work", [&seen, finds, this] {
            seen.push_back(csw::base::concat("other work, told ", order.size(), ", copied ", finds()));
        }));
        flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 10);
        EXPECT_THAT(order, IsEmpty()) << "told before the copies have ended";
        units = 0;
        while (loop->run_one())
            ++units;
        return watching;
    }

    using delivery_client_api::api;
    using delivery_client_api::clock;
    using delivery_client_api::engine;
    using delivery_client_api::loop;
    using delivery_client_api::session;
    const std::string bytes = std::string((5u << 20) / 2, 'p'); ///< three stretches
    int stores[2] = {0, 0};
    std::vector<std::uint32_t> order; ///< of the completions and errors told, to either app
    std::uint32_t source = 0;         ///< the capture whose files the copies read
    std::uint32_t target = 0;         ///< the capture whose own lent pair "b" a copy fills
    std::uint32_t card = 0;           ///< the capture of another store told of a copy of ours, if any
    std::string copy;                 ///< the card's copy, if any
    std::size_t descriptors = 0;      ///< open before the download completes
};

/// A download into an app's lent pair that a capture of another store on a card shares, and a second capture of the
/// pair's app into a pair of its own, in that order of handles. The card's capture is told of a copy of the pair's
/// final file, which reads the lent pair; the second pair gets a copy of the lent pair.
class pair_shared_with_a_card : public held_completion
{
public:
    pair_shared_with_a_card()
    {
        fdc::el_id inside;
        announce_inside_and_on_a_card(inside, on_card);
        into = lent_pair(inside, "a", "", bytes);
        into._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        pair_app->of_store = &stores[0];
        card_app->of_store = &stores[1];
        run([&] { on_pair = api->capture(into, csw::base::file::MOUNT_DESCRIPTOR, pair_app); });
        run([&] { card_handle = api->capture(on_card, on_card._mount_point_type, card_app); });
        const fdc::el_id own = lent_pair(into, "b", "", "");
        run([&] { on_own_pair = api->capture(own, csw::base::file::MOUNT_DESCRIPTOR, pair_app); });
        copy = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/1_" +
               std::to_string(card_handle);
        source = on_pair;
        target = on_own_pair;
        card = card_handle;
        pair_app->take();
        capture_calls();
        descriptors = open_descriptor_count();
    }

    void complete() override
    {
        layer->notification->capture_complete("a.final", bytes.size(), "text/plain", "", "beef", into, false, 0);
    }
    std::vector<held_capture> captures() override
    {
        return {{on_pair, pair_app.get(), "a.final"},
                {card_handle, card_app.get(), copy},
                {on_own_pair, pair_app.get(), "a.final"}};
    }
    void write_source_again() override
    {
        EXPECT_EQ(::pwrite(into._final_fd, "q", 1, static_cast<off_t>(bytes.size())), 1);
    }
    std::string completed(std::uint32_t handle, const std::string& at) const
    {
        return csw::base::concat(handle, " complete ", at, ' ', bytes.size(), " beef 1");
    }

    const std::shared_ptr<ordered_receiver> pair_app = std::make_shared<ordered_receiver>(order);
    const std::shared_ptr<ordered_receiver> card_app = std::make_shared<ordered_receiver>(order);
    fdc::el_id into;
    fdc::el_id on_card;
    std::uint32_t on_pair = 0, card_handle = 0, on_own_pair = 0;
};

// The copies of the lent pair, for the card's store and into the second pair, run a stretch at a time on the client's
// loop, which runs other work between their stretches. Every capture is told only once they have ended, the pair's app
// among them, in handle order and in one unit; a notice that came meanwhile, of another file to the same app, follows.
TEST_F(pair_shared_with_a_card, the_copy_runs_in_stretches_and_every_capture_is_told_after_it_in_handle_order)
{
    const auto part = [&](const std::string& file) {
        return std::filesystem::file_size(file) < bytes.size() ? "part" : "all";
    };
    std::vector<std::string> seen;
    std::size_t units = 0;
    const std::uint32_t watching = complete_beside_other_work(
        pair_app, [&] { return csw::base::concat(part(copy), " and ", part(storage.path("b.final"))); }, seen, units);
    EXPECT_THAT(seen, ElementsAre("other work, told 0, copied part and part"));
    EXPECT_GE(units, 8u) << "three stretches of each copy, the telling, and the work between";
    EXPECT_THAT(order, ElementsAre(on_pair, card_handle, on_own_pair, watching));
    EXPECT_THAT(pair_app->take(), ElementsAre(completed(on_pair, "a.final"), completed(on_own_pair, "a.final"),
                                              csw::base::concat(watching, " error 19 tsi 7 toi 10")));
    EXPECT_THAT(card_app->take(), ElementsAre(completed(card_handle, copy)));
    EXPECT_TRUE(read_file(copy) == bytes);
    EXPECT_TRUE(read_file(storage.path("b.final")) == bytes);
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 4"));
    EXPECT_EQ(state_of(into), entry_state::COMPLETED);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

/// A download to the scratch space of a capture to a path, shared by a capture of another store into a lent pair, in
/// that order of handles: the pair's capture is told of a copy of the download in its own pair, which reads the
/// scratch file that the path's capture is told of.
class scratch_shared_with_a_pair : public held_completion
{
public:
    scratch_shared_with_a_pair()
    {
        params.setScratchSpacePath("scratch");
        monitor();
        announce(1, {"a.txt"});
        const fdc::el_id inside = user->offered.at(0);
        path_app->of_store = &stores[0];
        pair_app->of_store = &stores[1];
        run([&] { on_path = api->capture(inside, inside._mount_point_type, path_app); });
        fdc::el_id own = lent_pair(inside, "b", "", "stale bytes");
        own._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        run([&] { on_pair = api->capture(own, csw::base::file::MOUNT_DESCRIPTOR, pair_app); });
        element = inside;
        downloaded = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/1";
        EXPECT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(downloaded, bytes));
        source = on_path;
        target = on_pair;
        capture_calls();
        descriptors = open_descriptor_count();
    }

    void complete() override
    {
        layer->notification->capture_complete(downloaded, bytes.size(), "text/plain", "", "beef", element, false, 0);
    }
    std::vector<held_capture> captures() override
    {
        return {{on_path, path_app.get(), told_at()}, {on_pair, pair_app.get(), downloaded}};
    }
    void write_source_again() override
    {
        const int fd = ::open(told_at().c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, "q", 1, static_cast<off_t>(bytes.size())), 1);
        ::close(fd);
    }

    const std::shared_ptr<ordered_receiver> path_app = std::make_shared<ordered_receiver>(order);
    const std::shared_ptr<ordered_receiver> pair_app = std::make_shared<ordered_receiver>(order);
    fdc::el_id element;
    std::string downloaded; ///< the scratch file
    std::uint32_t on_path = 0, on_pair = 0;
    /// The name that the scratch file takes as the path's capture is told of it.
    std::string told_at() const { return downloaded + "_" + std::to_string(on_path); }
};

// The copy into the pair runs a stretch at a time on the client's loop, with other work between its stretches; both
// captures are told once it has ended, in handle order, and a notice that came meanwhile follows them.
TEST_F(scratch_shared_with_a_pair, the_copy_into_the_pair_runs_in_stretches_and_both_are_told_after_it_in_handle_order)
{
    std::vector<std::string> seen;
    std::size_t units = 0;
    const std::uint32_t watching = complete_beside_other_work(
        pair_app, [&] { return std::string(read_file(storage.path("b.final")) == bytes ? "all" : "part"); }, seen,
        units);
    EXPECT_THAT(seen, ElementsAre("other work, told 0, copied part"));
    EXPECT_GE(units, 5u) << "three stretches, the telling, and the work between";
    EXPECT_THAT(order, ElementsAre(on_path, on_pair, watching));
    EXPECT_EQ(path_app->take(), told(on_path, "complete", told_at(), bytes.size()));
    EXPECT_EQ(pair_app->take(), joined(told(on_pair, "complete", downloaded, bytes.size()),
                                       {csw::base::concat(watching, " error 19 tsi 7 toi 10")}));
    ASSERT_EQ(pair_app->completed.size(), 1u);
    EXPECT_EQ(pair_app->completed[0]._final_uri, "b.final");
    EXPECT_TRUE(read_file(storage.path("b.final")) == bytes);
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 4"));
    EXPECT_EQ(state_of(element), entry_state::COMPLETED);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// What crosses the copies of a held completion after their first stretch.
struct crossing
{
    const char* name;
    bool from_scratch; ///< of `scratch_shared_with_a_pair`, else of `pair_shared_with_a_card`
    std::function<void(held_completion&)> act;
    const char* told; ///< what each capture of the fixture is told, in handle order, if anything: "complete,,error 17"
    bool copy_kept;   ///< the card's copy is left, where there is one
    bool filled;      ///< the pair "b" holds the download's bytes: its copy was not stopped
    const char* then_the_layer = nullptr; ///< every call the capture layer had, where the crossing asks it more
};

void PrintTo(const crossing& each, std::ostream* out)
{
    *out << each.name;
}

void held_completion::cross(const crossing& the)
{
    const std::vector<held_capture> held = captures();
    complete();
    ASSERT_TRUE(loop->run_one());
    the.act(*this);
    for (const held_capture& capture : held)
        EXPECT_THAT(capture.receiver->completed, IsEmpty()) << "told before the copies have ended";
    loop->run();

    std::map<recording_fdc_callback*, std::vector<std::string>> expected;
    std::istringstream each(the.told);
    for (const held_capture& capture : held) {
        std::string what;
        std::getline(each, what, ',');
        expected[capture.receiver] =
            joined(expected[capture.receiver], told(capture.handle, what, capture.at, bytes.size()));
    }
    for (auto& [receiver, notes] : expected)
        EXPECT_THAT(receiver->take(), testing::UnorderedElementsAreArray(notes));
    if (!copy.empty()) {
        EXPECT_EQ(std::filesystem::exists(copy), the.copy_kept);
        EXPECT_EQ(the.copy_kept && read_file(copy) == bytes, the.copy_kept);
    }
    EXPECT_EQ(read_file(storage.path("b.final")) == bytes, the.filled);
    const std::vector<std::string> calls = capture_calls();
    if (the.then_the_layer) {
        EXPECT_EQ(testing::PrintToString(calls), the.then_the_layer) << "in that order";
    } else {
        for (const std::string& call : calls)
            EXPECT_EQ(call, "cancel 1 reason 4");
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

/// Cancels the capture `role` of the fixture after `units` more units of the loop.
std::function<void(held_completion&)> cancelling(std::uint32_t held_completion::*role, int units = 0)
{
    return [role, units](held_completion& the) {
        for (int unit = 0; unit < units; ++unit)
            the.loop->run_one();
        the.api->cancel(the.*role);
    };
}

/// The storage of the capture `role` goes.
std::function<void(held_completion&)> removing_storage_of(std::uint32_t held_completion::*role)
{
    return [role](held_completion& the) { the.api->mount_update_close_files(the.*role); };
}

/// The source's capture goes, and after a stretch its file is written again.
void source_written_again(held_completion& the)
{
    the.api->cancel(the.source);
    the.loop->run_one();
    the.write_source_again();
}

/// A fixture made by a test of its own.
template <class fixture>
struct made final : fixture
{
    void TestBody() override {}
};

class copy_crossing : public ::testing::TestWithParam<crossing>
{
protected:
    const std::unique_ptr<held_completion> held =
        GetParam().from_scratch ? std::unique_ptr<held_completion>(std::make_unique<made<scratch_shared_with_a_pair>>())
                                : std::make_unique<made<pair_shared_with_a_card>>();
};

TEST_P(copy_crossing, leaves_each_capture_told_once_and_no_copy_or_descriptor_behind)
{
    held->cross(GetParam());
}

using H = held_completion;

// Told, in handle order: for a lent pair, the capture into it, the card's capture, the capture into the second pair;
// for a scratch file, the path's capture and the pair's. The stretches of a pair's two copies alternate: three units
// more bring a cancel behind the card's last, four behind the second pair's; one behind the scratch file's copy.
INSTANTIATE_TEST_SUITE_P(
    during_the_copy, copy_crossing,
    testing::Values(
        crossing{"the_card_s_capture_is_cancelled", false, cancelling(&H::card), "complete,,complete", false, true},
        crossing{"the_card_s_capture_is_cancelled_as_its_copy_ends", false, cancelling(&H::card, 3),
                 "complete,,complete", false, true},
        crossing{"the_card_is_removed", false, removing_storage_of(&H::card), "complete,error 17,complete", false,
                 true},
        crossing{"the_pair_s_capture_is_cancelled", false, cancelling(&H::source), ",complete,complete", true, true},
        crossing{"the_pair_s_capture_goes_and_its_file_is_written_again", false, source_written_again,
                 ",error 20,error 20", false, true},
        crossing{"the_second_pair_s_capture_is_cancelled", false, cancelling(&H::target), "complete,complete,", true,
                 false},
        crossing{"the_second_pair_s_capture_is_cancelled_as_its_copy_ends", false, cancelling(&H::target, 4),
                 "complete,complete,", true, true},
        crossing{"the_second_pair_s_storage_goes", false, removing_storage_of(&H::target), "complete,complete,error 17",
                 true, false},
        crossing{"a_second_completion_of_the_pair", false, [](H& the) { the.complete(); }, "complete,complete,complete",
                 true, true},
        crossing{"the_client_stops_during_the_pair_s_copies", false, [](H& the) { the.api->shutdown(); }, ",,", false,
                 false},
        crossing{"the_capture_into_a_copy_of_the_scratch_file_is_cancelled", true, cancelling(&H::target), "complete,",
                 false, false},
        crossing{"the_capture_into_a_copy_of_the_scratch_file_is_cancelled_as_it_ends", true, cancelling(&H::target, 1),
                 "complete,", false, true},
        crossing{"the_storage_of_the_capture_into_a_copy_of_the_scratch_file_goes", true,
                 removing_storage_of(&H::target), "complete,error 17", false, false},
        crossing{"the_scratch_file_s_capture_is_cancelled", true, cancelling(&H::source), ",complete", false, true},
        crossing{"the_scratch_file_s_capture_goes_and_the_file_is_written_again", true, source_written_again,
                 ",error 20", false, true},
        crossing{"a_second_completion_into_the_scratch_space", true, [](H& the) { the.complete(); },
                 "complete,complete", false, true},
        crossing{"the_client_stops_during_the_scratch_file_s_copy", true, [](H& the) { the.api->shutdown(); }, ",",
                 false, false}),
    [](const auto& each) { return std::string(each.param.name); });

/// A capture's receiver that gives the client the guard of the pool on its lent pair, taken as the file delivery
/// manager takes it, with its hold.
struct guarded_receiver final : recording_fdc_callback
{
    explicit guarded_receiver(const TempFilePair& pair) : guard(std::make_shared<const lent_pair_writes>(pair, nullptr))
    {}
    std::shared_ptr<const fdc::pair_writes> pair_guard() const override { return guard; }
    const std::shared_ptr<const lent_pair_writes> guard;
};

/// How the pool lets go of the pair that the copy fills.
enum class taken_back
{
    at_the_acknowledgement,
    by_the_pool_alone, ///< as when the pool file's bound leaves the pair out
};

/// A download to the scratch space of a capture to a path, shared by a capture into a pair that a real pool lends: the
/// client copies the download into that pair a stretch a unit, and the pool takes the pair back after the first.
class own_pair_taken_back : public delivery_client_api, public ::testing::WithParamInterface<taken_back>
{
protected:
    own_pair_taken_back()
    {
        setLentDescriptorCloser([this](std::int32_t fd) {
            ++closes[fd];
            ::close(fd);
        });
        params.setScratchSpacePath("scratch");
        monitor("", path_app);
        announce(1, {"a.txt"});
        element = path_app->offered.at(0);
        path_app->take();
        run([&] { on_path = api->capture(element, element._mount_point_type, path_app); });

        for (const char* name : {"b.tmp", "b.final"})
            write_file(storage.path(name), "");
        lender.addFreeTempFiles({{"b.tmp", ::open(storage.path("b.tmp").c_str(), O_RDWR)},
                                 {"b.final", ::open(storage.path("b.final").c_str(), O_RDWR)}});
        fdc::el_id own = element;
        own._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        EXPECT_TRUE(lender.allocateFileDescPair({own, "news", "a.txt", 1, {}}, lent));
        own._temp_uri = lent.undecodedTempFile.fileUri;
        own._temp_fd = lent.undecodedTempFile.fileDescriptor;
        own._final_uri = lent.finalTempFile.fileUri;
        own._final_fd = lent.finalTempFile.fileDescriptor;
        hold = std::make_unique<held_lent_pair>(lent);
        pair_app = std::make_shared<guarded_receiver>(lent);
        run([&] { on_pair = api->capture(own, csw::base::file::MOUNT_DESCRIPTOR, pair_app); });
        downloaded = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/1";
        EXPECT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(downloaded, bytes));
        capture_calls();
        descriptors = open_descriptor_count();
    }

    ~own_pair_taken_back() override
    {
        lender.clearAll();
        setLentDescriptorCloser({});
    }

    const std::shared_ptr<recording_fdc_callback> path_app = std::make_shared<recording_fdc_callback>();
    const std::string bytes = std::string(5u << 20, 'p'); ///< five stretches
    fdc::el_id element;
    std::string downloaded;
    TempFilesStore lender;
    TempFilePair lent;
    std::unique_ptr<held_lent_pair> hold; ///< the manager's, until the client lets go of the capture
    std::shared_ptr<guarded_receiver> pair_app;
    std::uint32_t on_pair = 0;
    std::uint32_t on_path = 0;
    std::map<std::int32_t, int> closes;
    std::size_t descriptors = 0; ///< open before the download completes
};

// The pool takes the pair back while the client copies the download into it, before any cancel of the capture reaches
// the client: from the give-up on, nothing more goes into either file, which the app may fill again at once; the pair's
// capture is told that it failed, the path's that its file is complete, and once the hold goes each number closes
// once, and files that take the numbers again keep their bytes.
TEST_P(own_pair_taken_back, the_copy_writes_nothing_more_into_the_pair_from_the_give_up_on)
{
    layer->notification->capture_complete(downloaded, bytes.size(), "text/plain", "", "beef", element, false, 0);
    ASSERT_TRUE(loop->run_one());
    const std::size_t copied = read_file(storage.path("b.final")).size();
    ASSERT_GT(copied, 0u) << "the copy has begun";
    ASSERT_LT(copied, bytes.size()) << "the copy has not ended";
    if (GetParam() == taken_back::at_the_acknowledgement)
        lender.releaseUsedFileDescPair("news", "a.txt");
    else
        ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    EXPECT_TRUE(closes.empty()) << "the manager's hold keeps the numbers open";
    // The files are the app's again, and it fills them.
    write_file(storage.path("b.tmp"), "the app's own");
    write_file(storage.path("b.final"), "the app's own");
    loop->run();

    EXPECT_TRUE(read_file(storage.path("b.tmp")) == "the app's own") << "the copy wrote into a pair given back";
    EXPECT_TRUE(read_file(storage.path("b.final")) == "the app's own") << "the copy wrote into a pair given back";
    EXPECT_THAT(pair_app->take(), ElementsAre(csw::base::concat(on_pair, " error 20 tsi 7 toi 10")));
    ASSERT_EQ(path_app->completed.size(), 1u);
    EXPECT_EQ(path_app->completed_at.at(0), downloaded + "_" + std::to_string(on_path));
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 4"));

    hold.reset();
    for (const FileUriDescPair* file : {&lent.undecodedTempFile, &lent.finalTempFile})
        EXPECT_EQ(closes[file->fileDescriptor], 1) << file->fileUri;
    EXPECT_EQ(open_descriptor_count(), descriptors - 2) << "only the pair given back closes";
    // Files opened now may take the numbers that closed.
    for (const char* name : {"next.tmp", "next.final"})
        write_file(storage.path(name), "others");
    const int next[] = {::open(storage.path("next.tmp").c_str(), O_RDWR),
                        ::open(storage.path("next.final").c_str(), O_RDWR)};
    loop->run();
    EXPECT_EQ(read_file(storage.path("next.tmp")), "others");
    EXPECT_EQ(read_file(storage.path("next.final")), "others");
    for (const int fd : next)
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(crossings, own_pair_taken_back,
                         ::testing::Values(taken_back::at_the_acknowledgement, taken_back::by_the_pool_alone),
                         [](const auto& each) {
                             return each.param == taken_back::at_the_acknowledgement ? "at_the_acknowledgement"
                                                                                     : "by_the_pool_alone";
                         });

/// The session's own monitor, made first in both fixtures.
std::uint32_t session_monitor(const held_completion& the)
{
    return the.source - 1;
}

/// A new FDT instance in which "a.txt" is announced anew under another TOI, or left out.
std::function<void(held_completion&)> announcing_a_txt(bool changed)
{
    return [changed](held_completion& the) {
        std::vector<fdt_file_entry> files(1);
        files[0].content_location = changed ? "a.txt" : "z.txt";
        files[0].toi = 20;
        files[0].md5 = "another md5";
        the.engine->process_fdt(the.session, {{2, files, std::to_string(the.clock.now().seconds + 2208988860), true}});
    };
}

// The layer's calls: the completion's own cancel comes first, then the held file's entry leaves with its session or
// its version, and a new file's refresh goes ahead of nothing of the held file's.
constexpr char the_session_goes[] = "{ \"cancel 1 reason 4\", \"cancel 1 reason 0\", \"cancel 1 reason 1\" }";
constexpr char a_new_version[] =
    "{ \"refresh 2\", \"cancel 1 reason 4\", \"cancel 1 reason 0\", \"cancel 1 reason 1\" }";
constexpr char another_file[] = "{ \"refresh 2\", \"cancel 1 reason 4\" }";

// Events of the session or of the held file's owner that cross the copies: each capture still there is told once,
// after the copies, and nothing is left behind.
INSTANTIATE_TEST_SUITE_P(
    session_events_during_the_copy, copy_crossing,
    testing::Values(
        crossing{"the_only_monitor_of_the_pair_s_session_is_handed_over_to_nobody", false,
                 [](H& the) {
                     the.api->cancel_for_hand_over(session_monitor(the));
                     the.api->end_hand_over(session_monitor(the));
                 },
                 "complete,complete,complete", true, true, the_session_goes},
        crossing{"the_pair_s_session_goes_inactive", false,
                 [](H& the) {
                     the.api->handle_cleanup_inactive_sessions({{the.session, csw::base::file::MOUNT_INTERNAL},
                                                                {the.session, csw::base::file::MOUNT_EXTERNAL}});
                 },
                 "complete,complete,complete", true, true},
        crossing{"the_pair_s_fdt_expires", false,
                 [](H& the) { the.api->handle_fdt_expiry("a.txt", dynamic_cast<pair_shared_with_a_card&>(the).into); },
                 "complete,complete,complete", true, true},
        crossing{"the_pair_s_session_errs", false,
                 [](H& the) { the.api->handle_monitor_error(fdc::flute::MISSING_FDT, the.session, 7, 10, "probe"); },
                 "complete,complete,complete", true, true},
        crossing{"the_window_of_the_pair_s_session_ends", false,
                 [](H& the) { the.api->broadcast_window_end({session_monitor(the)}); }, "complete,complete,complete",
                 true, true},
        crossing{"the_only_monitor_of_the_pair_s_session_goes", false,
                 [](H& the) { the.api->cancel(session_monitor(the)); }, "complete,complete,complete", true, true,
                 the_session_goes},
        crossing{"the_pair_s_app_deregisters", false,
                 [](H& the) {
                     the.api->cancel(the.source);
                     the.api->cancel(the.target);
                 },
                 ",complete,", true, false},
        crossing{"the_pair_s_file_changes_in_a_new_fdt", false, announcing_a_txt(true), "complete,complete,complete",
                 true, true, a_new_version},
        crossing{"the_pair_s_file_leaves_the_fdt", false, announcing_a_txt(false), "complete,complete,complete", true,
                 true, another_file},
        crossing{"the_window_of_the_scratch_file_s_session_ends", true,
                 [](H& the) { the.api->broadcast_window_end({session_monitor(the)}); }, "complete,complete", false,
                 true},
        crossing{"the_only_monitor_of_the_scratch_file_s_session_goes", true,
                 [](H& the) { the.api->cancel(session_monitor(the)); }, "complete,complete", false, true,
                 the_session_goes},
        crossing{"the_scratch_file_changes_in_a_new_fdt", true, announcing_a_txt(true), "complete,complete", false,
                 true, a_new_version},
        crossing{"the_scratch_file_leaves_the_fdt", true, announcing_a_txt(false), "complete,complete", false, true,
                 another_file}),
    [](const auto& each) { return std::string(each.param.name); });

// A download into a capture's own pair is handed to the capture layer with the lender's guard of that pair, under which
// its writers fill the pair; a download to a path takes none.
TEST_F(delivery_client_api, a_download_into_a_lent_pair_takes_its_lender_s_guard_to_the_capture_layer)
{
    const auto path_app = std::make_shared<recording_fdc_callback>();
    monitor("", path_app);
    announce(1, {"a.txt", "b.txt"});
    ASSERT_EQ(path_app->offered.size(), 2U);
    fdc::el_id into_pair = path_app->offered.at(0);
    into_pair._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    for (const char* name : {"b.tmp", "b.final"})
        write_file(storage.path(name), "");
    TempFilePair lent{{"b.tmp", ::open(storage.path("b.tmp").c_str(), O_RDWR)},
                      {"b.final", ::open(storage.path("b.final").c_str(), O_RDWR)}};
    into_pair._temp_fd = lent.undecodedTempFile.fileDescriptor;
    into_pair._final_fd = lent.finalTempFile.fileDescriptor;
    const auto pair_app = std::make_shared<guarded_receiver>(lent);
    run([&] { api->capture(into_pair, csw::base::file::MOUNT_DESCRIPTOR, pair_app); });
    const fdc::el_id to_path = path_app->offered.at(1);
    run([&] { api->capture(to_path, to_path._mount_point_type, path_app); });

    ASSERT_EQ(layer->captured.size(), 2U);
    EXPECT_EQ(layer->captured.at(0)._pair_guard, pair_app->guard);
    EXPECT_EQ(layer->captured.at(1)._pair_guard, nullptr);
    for (const FileUriDescPair* file : {&lent.undecodedTempFile, &lent.finalTempFile})
        ::close(file->fileDescriptor);
}

// Another application's capture of another file of the session, asked while the copy for the card runs, reaches the
// capture layer at once: the copy concerns neither its file nor its app, and the symbols of its file are on the air
// now.
TEST_F(pair_shared_with_a_card, another_app_s_capture_of_another_file_does_not_wait_for_the_copy)
{
    announce(2, {"a.txt", "b.txt"});
    const auto offered = std::find_if(user->offered.begin(), user->offered.end(),
                                      [&](const fdc::el_id& each) { return each._handle != into._handle; });
    ASSERT_NE(offered, user->offered.end());
    const fdc::el_id other_file = *offered;
    const auto other_app = std::make_shared<recording_fdc_callback>();
    capture_calls();
    complete();
    ASSERT_TRUE(loop->run_one()); // the first stretch
    api->capture(other_file, 0, other_app);
    const std::string asked = csw::base::concat("capture ", other_file, " mount 0");
    while (order.empty() && std::find(layer->calls.begin(), layer->calls.end(), asked) == layer->calls.end() &&
           loop->run_one()) {
    }
    EXPECT_THAT(order, IsEmpty()) << "another app's capture waits for a copy that is none of its business";
    EXPECT_THAT(capture_calls(), ElementsAre(asked));
    loop->run();
    EXPECT_THAT(order, ElementsAre(on_pair, card_handle, on_own_pair));
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 4"));
    EXPECT_THAT(other_app->take(), IsEmpty());
}

struct notice_meanwhile;

/// Beside the copy for the card, another application, of a store of its own, monitors the session, which names
/// "b.txt" as well, and the pair's app monitors it too.
class pair_copy_beside_another_app : public pair_shared_with_a_card
{
public:
    /// With "a.txt" held, the notice of the row, then an error of the session: the other app hears the two in that
    /// order.
    void notice_then_error(const notice_meanwhile& row);

    pair_copy_beside_another_app()
    {
        other_app->of_store = &other_store;
        announce(2, {"a.txt", "b.txt"});
        other_file = user->offered.back();
        run([&] { other_watching = api->monitor(session, {channel}, "", other_app, false, 0); });
        pair_watching = monitor("", pair_app);
        other_app->take();
        pair_app->take();
        capture_calls();
        flute->calls.clear();
    }

    /// Runs the loop up to the unit that tells the held completion, and gives what the capture layer and the FLUTE
    /// manager were asked before it.
    void run_until_told(std::vector<std::string>& layer_before, std::vector<std::string>& flute_before)
    {
        while (order.empty() && loop->run_one()) {
            if (order.empty()) {
                layer_before = layer->calls;
                flute_before = flute->calls;
            }
        }
        ASSERT_FALSE(order.empty());
    }

    /// Without the refreshes of known elements that each announcement brings.
    static std::vector<std::string> but_refreshes(std::vector<std::string> calls)
    {
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](const std::string& call) { return call.rfind("refresh ", 0) == 0; }),
                    calls.end());
        return calls;
    }

    int other_store = 0;
    const std::shared_ptr<recording_fdc_callback> other_app = std::make_shared<recording_fdc_callback>();
    fdc::el_id other_file;
    std::uint32_t other_watching = 0, pair_watching = 0;
};

// During the copy the other app's cancel of its capture of another file, its window start and a new monitor of it on
// a new channel reach the layers at once; its capture of the held file waits, and downloads it anew once the held
// completion has been told.
TEST_F(pair_copy_beside_another_app, runs_another_app_s_calls_at_once_and_holds_back_a_capture_of_the_held_file)
{
    ASSERT_NE(other_file._handle, into._handle);
    const std::uint32_t other_capture = api->capture(other_file, 0, other_app);
    loop->run();
    capture_calls();
    complete();
    ASSERT_TRUE(loop->run_one()); // the first stretch
    api->capture(user->offered.at(0), 0, other_app);
    api->cancel(other_capture);
    api->broadcast_window_start({other_watching}, "embms0", 3);
    api->monitor(session, {channel, address_of("239.1.1.2", 4000)}, "", other_app, false, 0);

    std::vector<std::string> layer_before, flute_before;
    run_until_told(layer_before, flute_before);
    EXPECT_THAT(but_refreshes(layer_before), ElementsAre(csw::base::concat("cancel ", other_file, " reason 0")));
    EXPECT_THAT(flute_before, ElementsAre("window_start 7 239.1.1.1:4000 embms0 3", HasSubstr("add 7 239.1.1.1:4000")));
    loop->run();
    EXPECT_THAT(order, ElementsAre(on_pair, card_handle, on_own_pair));
    EXPECT_THAT(but_refreshes(capture_calls()), ElementsAre(csw::base::concat("cancel ", other_file, " reason 0"),
                                                            "cancel 1 reason 4", "capture 1 mount 0"));
}

// A notice of the session in every unit, during the copy and after it: the other app is told each at once, and the
// pair's app each after its completions; from the unit that tells them on, it has been told every notice sent.
TEST_F(pair_copy_beside_another_app, a_steady_stream_of_notices_is_told_at_once_elsewhere_and_drains_once_told)
{
    std::size_t sent = 0;
    std::function<void()> send = [&] {
        flute->notification->flute_error(fdc::flute::MISSING_FDT, session, ++sent);
        if (sent < 40)
            loop->post(csw::base::make_runnable("stream", send));
    };
    complete();
    send();
    const auto errors_to = [](recording_fdc_callback& app) {
        return static_cast<std::size_t>(std::count_if(app.notes.begin(), app.notes.end(), [](const std::string& note) {
            return note.find(" error 19 ") != std::string::npos;
        }));
    };
    bool told = false;
    std::size_t units = 0;
    while (loop->run_one()) {
        ++units;
        EXPECT_EQ(errors_to(*other_app), sent) << "after unit " << units;
        told = told || !order.empty();
        EXPECT_EQ(errors_to(*pair_app), told ? sent : 0u) << "after unit " << units;
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(sent, 40u);
    const std::vector<std::string> notes = pair_app->take();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0], completed(on_pair, "a.final"));
    EXPECT_EQ(notes[1], completed(on_own_pair, "a.final"));
}

// What reaches a store among the held captures' during the copy, a session's error and a new file, follows its
// completion in the order it came, while the other app is told of both at once.
TEST_F(pair_copy_beside_another_app, a_held_store_is_told_what_came_meanwhile_after_its_completion_in_order)
{
    const std::uint32_t card_watching = monitor("", card_app);
    card_app->take();
    other_app->take();
    complete();
    ASSERT_TRUE(loop->run_one()); // the first stretch
    flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 10);
    announce(3, {"a.txt", "b.txt", "c.txt"});
    ASSERT_THAT(card_app->notes, IsEmpty());
    const std::vector<std::string> other_told = other_app->take();
    ASSERT_EQ(other_told.size(), 2u);
    EXPECT_EQ(other_told[0], csw::base::concat(other_watching, " error 19 tsi 7 toi 10"));
    EXPECT_THAT(other_told[1], HasSubstr(csw::base::concat(other_watching, " file c.txt ")));

    loop->run();
    const std::vector<std::string> card_told = card_app->take();
    ASSERT_EQ(card_told.size(), 3u);
    EXPECT_EQ(card_told[0], completed(card_handle, copy));
    EXPECT_EQ(card_told[1], csw::base::concat(card_watching, " error 19 tsi 7 toi 10"));
    EXPECT_THAT(card_told[2], HasSubstr(csw::base::concat(card_watching, " file c.txt ")));
    EXPECT_TRUE(read_file(copy) == bytes);
}

/// A notice that waits whole for the held completion although the other app, which shares nothing of it, is told of it.
struct notice_meanwhile
{
    const char* name;
    /// Of "b.txt", which the other app captures; the pair's app asks for it during the copy, and its capture waits.
    /// Else of the held "a.txt", to the other app's monitor.
    bool of_a_capture;
    std::function<void(fdc::sm::api_impl&, const fdc::el_id&)> notice;
    const char* heard; ///< by the other app, after the handle of its monitor or capture
};

void PrintTo(const notice_meanwhile& each, std::ostream* out)
{
    *out << each.name;
}

void pair_copy_beside_another_app::notice_then_error(const notice_meanwhile& row)
{
    const fdc::el_id element = row.of_a_capture ? other_file : into;
    std::uint32_t hears_on = other_watching;
    if (row.of_a_capture) {
        hears_on = api->capture(other_file, 0, other_app);
        loop->run();
        capture_calls();
    }
    complete();
    ASSERT_TRUE(loop->run_one()); // the first stretch
    if (row.of_a_capture)
        api->capture(other_file, 0, pair_app);
    loop->post(csw::base::make_runnable("notices", [&] {
        row.notice(*api, element);
        flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 10);
    }));
    loop->run();
    EXPECT_THAT(other_app->take(), ElementsAre(csw::base::concat(hears_on, ' ', row.heard),
                                               csw::base::concat(other_watching, " error 19 tsi 7 toi 10")));
    EXPECT_THAT(order, ElementsAre(on_pair, card_handle, on_own_pair, pair_watching));
}

class held_notice_order : public ::testing::TestWithParam<notice_meanwhile>
{
protected:
    made<pair_copy_beside_another_app> held;
};

TEST_P(held_notice_order, reaches_the_other_app_before_a_later_error_of_the_session)
{
    held.notice_then_error(GetParam());
}

INSTANTIATE_TEST_SUITE_P(while_a_completion_is_held, held_notice_order,
                         testing::Values(notice_meanwhile{"a_file_available", false,
                                                          [](fdc::sm::api_impl& api, const fdc::el_id& a) {
                                                              api.handle_file_available("a.txt", 5, 1, "text/plain", a);
                                                          },
                                                          "file a.txt 1"},
                                         notice_meanwhile{"an_fdt_expiry", false,
                                                          [](fdc::sm::api_impl& api, const fdc::el_id& a) {
                                                              api.handle_fdt_expiry("a.txt", a);
                                                          },
                                                          "expired 1"},
                                         notice_meanwhile{"a_content_description", true,
                                                          [](fdc::sm::api_impl& api, const fdc::el_id& b) {
                                                              api.handle_content_description_update(b, 1000, 100);
                                                          },
                                                          "sizes 2 1000 100"},
                                         notice_meanwhile{"a_start_of_decoding", true,
                                                          [](fdc::sm::api_impl& api, const fdc::el_id& b) {
                                                              api.handle_decoding_started(b);
                                                          },
                                                          "decoding"}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_F(delivery_client_api,
       a_pair_download_reported_after_its_capture_went_is_dropped_and_the_path_capture_downloads_on)
{
    monitor();
    announce(1, {"a.txt"});
    fdc::el_id into = lent_pair(user->offered.at(0), "a", "", "the bytes");
    into._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    const std::uint32_t on_pair = capture(into, csw::base::file::MOUNT_DESCRIPTOR);
    capture(user->offered.at(0));
    capture_calls();
    run([&] { api->cancel(on_pair); });
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 0", "capture 1 mount 0"));
    user->take();

    // The pair's download ended as its capture went, and its report comes after: the path capture is told nothing of
    // numbers no longer lent, and its own download goes on untouched.
    {
        const capturing_log log(log_tag::fdc_sm);
        layer->notification->capture_complete("", 9, "text/plain", "", "beef", into, false, 0);
        loop->run();
        EXPECT_EQ(log.count("which no capture that is left lent: dropped"), 1);
    }
    EXPECT_THAT(user->take(), IsEmpty());
    EXPECT_THAT(capture_calls(), IsEmpty());
    EXPECT_EQ(state_of(into), entry_state::DOWNLOADING);
}

TEST_F(delivery_client_api, each_capture_into_descriptors_of_its_own_is_told_of_its_own_copy_of_the_shared_download)
{
    monitor();
    announce(1, {"a.txt"});
    // A download of several copy blocks, written with a padded last symbol; a second pair holding more stale bytes.
    std::string bytes(120000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    const fdc::el_id into_first = lent_pair(user->offered.at(0), "a", "symbols", bytes + "pad");
    const fdc::el_id into_second = lent_pair(into_first, "b", "stale bytes", std::string(200000, 'x'));
    fdc::el_id into_closed = into_first;
    into_closed._temp_fd = -1;
    into_closed._final_fd = -1;
    // The download's descriptors are read wherever another stream of theirs left them.
    ASSERT_EQ(::lseek(into_first._final_fd, 7, SEEK_SET), 7);
    capture(into_first, csw::base::file::MOUNT_DESCRIPTOR);
    capture(into_second, csw::base::file::MOUNT_DESCRIPTOR);
    capture(into_closed, csw::base::file::MOUNT_DESCRIPTOR);
    user->take();

    layer->notification->capture_complete("a.final", bytes.size(), "text/plain", "", "beef", into_first, false, 0);
    loop->run();
    EXPECT_THAT(user->take(), ElementsAre("1 complete a.final 120000 beef 1", "2 complete a.final 120000 beef 1",
                                          "3 error 20 tsi 7 toi 10"));
    ASSERT_EQ(user->completed.size(), 2u);
    EXPECT_EQ(user->completed[0]._final_fd, into_first._final_fd);
    EXPECT_EQ(user->completed[1]._final_uri, "b.final");
    EXPECT_EQ(user->completed[1]._temp_fd, into_second._temp_fd);
    EXPECT_TRUE(read_file(storage.path("b.final")) == bytes);
    EXPECT_EQ(read_file(storage.path("b.tmp")), "symbols");
    EXPECT_EQ(::lseek(into_first._final_fd, 0, SEEK_CUR), 7);
}

TEST_F(delivery_client_api, a_capture_that_shares_a_download_whose_final_file_is_short_is_not_told_it_is_complete)
{
    monitor();
    announce(1, {"a.txt"});
    const fdc::el_id into_first = lent_pair(user->offered.at(0), "a", "symbols", std::string(65536, 'a'));
    capture(into_first, csw::base::file::MOUNT_DESCRIPTOR);
    capture(lent_pair(into_first, "b", "", ""), csw::base::file::MOUNT_DESCRIPTOR);
    user->take();

    layer->notification->capture_complete("a.final", 120000, "text/plain", "", "beef", into_first, false, 0);
    loop->run();
    EXPECT_THAT(user->take(), ElementsAre("1 complete a.final 120000 beef 1", "2 error 20 tsi 7 toi 10"));
}

TEST_F(delivery_client_api, announces_a_file_again_only_while_it_has_no_agent)
{
    const auto news = std::make_shared<recording_fdc_callback>();
    monitor("");
    monitor("news", news);
    announce(1, {"news/a.txt", "sport/b.txt"});
    EXPECT_THAT(user->take(), ElementsAre("0 file news/a.txt 1", "0 file sport/b.txt 2"));
    EXPECT_THAT(news->take(), ElementsAre("1 file news/a.txt 1"));

    layer->registered = {1};
    capture_calls();
    announce(2, {"news/a.txt", "sport/b.txt"}, 20);
    EXPECT_THAT(user->take(), ElementsAre("0 file sport/b.txt 2"));
    EXPECT_THAT(news->take(), IsEmpty());
    EXPECT_THAT(capture_calls(), ElementsAre("refresh 1", "refresh 1", "refresh 2"));
}

TEST_F(delivery_client_api, a_capture_waiting_for_repair_stays_and_any_other_error_ends_it)
{
    monitor();
    announce(1, {"a.txt", "b.txt"});
    const fdc::el_id a = user->offered.at(0);
    const fdc::el_id b = user->offered.at(1);
    capture(a);
    capture(b);
    user->take();
    capture_calls();

    layer->notification->error(fdc::error_code::repair_pending, a, false);
    layer->notification->capture_complete("/scratch/1", 5, "", "", "", a, true, 0);
    layer->notification->error(fdc::error_code::capture_failed, b, false);
    EXPECT_THAT(user->take(), ElementsAre("1 error 18 tsi 7 toi 10", "1 complete /scratch/1 5  1 repaired",
                                          "2 error 20 tsi 7 toi 11"));
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 4", "cancel 2 reason 0"));
    EXPECT_EQ(engine->find_entry(b), nullptr);

    // A layer may refuse a capture within the call itself.
    announce(2, {"c.txt"}, 12);
    const fdc::el_id c = user->offered.back();
    layer->on_capture = [&](const fdc::el_id& element) {
        layer->notification->error(fdc::error_code::capture_failed, element, false);
    };
    const std::uint32_t refused = capture(c);
    EXPECT_THAT(user->take(), Contains(csw::base::concat(refused, " error 20 tsi 7 toi 12")));
    EXPECT_EQ(engine->find_entry(c), nullptr);
}

TEST_F(delivery_client_api, removed_files_end_their_captures_only_when_the_engine_drops_them)
{
    const std::uint32_t monitor_handle = monitor();
    announce(1, {"a.txt", "b.txt"});
    const std::uint32_t a = capture(user->offered.at(0));
    user->take();
    capture_calls();

    // The window ends while b.txt is untouched and a.txt downloads.
    layer->downloading = {1};
    run([&] { api->broadcast_window_end({monitor_handle}); });
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 2 reason 2"));
    EXPECT_THAT(user->take(), IsEmpty());

    run([&] { api->cancel(monitor_handle); });
    EXPECT_THAT(user->take(), ElementsAre(csw::base::concat(a, " error 4 tsi 7 toi 10")));
    // Each entry leaves the FDT with its session: told as an expiry as well, which drops its stranded symbols.
    EXPECT_THAT(capture_calls(),
                ElementsAre("cancel 1 reason 0", "cancel 1 reason 1", "cancel 2 reason 0", "cancel 2 reason 1"));
    run([&] { api->cancel(a); });
    EXPECT_THAT(capture_calls(), IsEmpty());
}

// Apps monitor one session each for themselves: one that ends its window, having its file already, leaves the window
// open for another whose download runs in it, and the window ends with the last of them.
TEST_F(delivery_client_api, a_session_window_stays_open_until_the_last_monitor_in_it_ends_it)
{
    const auto card_user = std::make_shared<recording_fdc_callback>();
    const std::uint32_t inside = monitor();
    const std::uint32_t card = monitor("", card_user);
    run([&] { api->broadcast_window_start({inside}, "embms0", 3); });
    run([&] { api->broadcast_window_start({card}, "embms0", 3); });
    announce(1, {"a.txt"});
    api->capture(card_user->offered.at(0), 0, card_user);
    loop->run();
    flute->calls.clear();
    capture_calls();

    run([&] { api->broadcast_window_end({inside}); });
    EXPECT_THAT(flute->calls, IsEmpty());
    EXPECT_THAT(capture_calls(), IsEmpty()) << "the download goes on";
    EXPECT_EQ(state_of(card_user->offered.at(0)), entry_state::DOWNLOADING);

    run([&] { api->broadcast_window_end({card}); });
    EXPECT_THAT(flute->calls, ElementsAre("window_stop 7 239.1.1.1:4000"));
}

// A request that an app adds while its window is open gets no start of its own: it holds the window with the app's
// others, so the cancel of the app's first request leaves it downloading. A monitor of an app whose window is closed
// holds nothing: the last holder's cancel ends the window.
TEST_F(delivery_client_api, a_monitor_added_while_its_apps_window_is_open_holds_the_window_with_it)
{
    const std::uint32_t first = monitor();
    run([&] { api->broadcast_window_start({first}, "embms0", 3); });
    const std::uint32_t rider = monitor("sport");
    announce(1, {"sport/a.txt"});
    capture(user->offered.at(0));
    flute->calls.clear();
    capture_calls();

    run([&] { api->cancel(first); });
    EXPECT_THAT(flute->calls, IsEmpty());
    EXPECT_THAT(capture_calls(), IsEmpty()) << "the download goes on";
    EXPECT_EQ(state_of(user->offered.at(0)), entry_state::DOWNLOADING);
    run([&] { api->broadcast_window_end({rider}); });
    EXPECT_THAT(flute->calls, ElementsAre("window_stop 7 239.1.1.1:4000"));

    flute->calls.clear();
    const auto other_app = std::make_shared<recording_fdc_callback>();
    const std::uint32_t holder = monitor("", other_app);
    run([&] { api->broadcast_window_start({holder}, "embms0", 3); });
    monitor("news"); // of the app whose window is closed
    run([&] { api->cancel(holder); });
    EXPECT_THAT(flute->calls, ElementsAre("window_start 7 239.1.1.1:4000 embms0 3", "window_stop 7 239.1.1.1:4000"));
}

// The card app's second monitor, added while its window is open, holds it; the card app's first is cancelled while the
// inside app still holds the window; the inside app's end then leaves the card app's download in its window.
TEST_F(delivery_client_api, another_apps_end_leaves_the_window_to_a_monitor_added_while_its_apps_window_was_open)
{
    const auto card_user = std::make_shared<recording_fdc_callback>();
    const std::uint32_t inside = monitor();
    const std::uint32_t card = monitor("", card_user);
    run([&] { api->broadcast_window_start({inside}, "embms0", 3); });
    run([&] { api->broadcast_window_start({card}, "embms0", 3); });
    monitor("sport", card_user); // added while the card app's session runs: no start names it
    announce(1, {"sport/a.txt"});
    api->capture(card_user->offered.at(0), 0, card_user);
    loop->run();
    flute->calls.clear();
    capture_calls();
    run([&] { api->cancel(card); });
    EXPECT_THAT(flute->calls, IsEmpty());
    run([&] { api->broadcast_window_end({inside}); });
    EXPECT_THAT(flute->calls, IsEmpty()) << "the card app's rider still downloads in its app's window";
    EXPECT_EQ(state_of(card_user->offered.at(0)), entry_state::DOWNLOADING);
}

// The card app has ended its window, then makes a request; the inside app's last holder is cancelled: no app that has
// the window open is left, and it ends.
TEST_F(delivery_client_api, a_monitor_of_an_app_that_ended_its_window_keeps_nothing_open)
{
    const auto card_user = std::make_shared<recording_fdc_callback>();
    const std::uint32_t inside = monitor();
    const std::uint32_t card = monitor("", card_user);
    run([&] { api->broadcast_window_start({inside, card}, "embms0", 3); });
    run([&] { api->broadcast_window_end({card}); });
    monitor("sport", card_user);
    flute->calls.clear();
    run([&] { api->cancel(inside); });
    EXPECT_THAT(flute->calls, ElementsAre("window_stop 7 239.1.1.1:4000")) << "no app has the window open";
}

// Each monitor's cancel takes back what that monitor asked for: the session stays kept while one that asked for it
// stays, whichever monitor of another wish goes, and is no longer kept once the last that asked has gone.
TEST_F(delivery_client_api, a_session_is_kept_while_a_monitor_that_asked_for_it_stays)
{
    const auto monitor_keeping = [&](const std::string& node, bool persist) {
        const std::uint32_t handle = api->monitor(session, {channel}, node, user, persist, 0);
        loop->run();
        return handle;
    };
    const std::uint32_t keeping = monitor_keeping("", true);
    const std::uint32_t plain = monitor_keeping("news/", false);
    monitor_keeping("sport/", false);
    EXPECT_TRUE(engine->sessions().at(session)._persist);
    run([&] { api->cancel(plain); });
    EXPECT_TRUE(engine->sessions().at(session)._persist);
    run([&] { api->cancel(keeping); });
    EXPECT_FALSE(engine->sessions().at(session)._persist);
}

// What downloads of a session left on a storage that went waits for a capture of the session to come back while a
// monitor of it stays: the cancel of the session's last monitor lets the capture layer drop it.
TEST_F(delivery_client_api, the_last_monitor_of_a_session_lets_go_of_what_its_lost_downloads_left)
{
    const fdc::session_id other{channel, 8};
    const std::uint32_t first = monitor();
    const std::uint32_t second = monitor("news/");
    const std::uint32_t elsewhere = api->monitor(other, {channel}, "", user, false, 0);
    loop->run();
    run([&] { api->cancel(first); });
    EXPECT_THAT(layer->unmonitored, IsEmpty()) << "another monitor of the session stays";
    run([&] { api->cancel(elsewhere); });
    EXPECT_THAT(layer->unmonitored, ElementsAre(other));
    run([&] { api->cancel(second); });
    EXPECT_THAT(layer->unmonitored, ElementsAre(other, session));
}

// A download whose captures to a path went with their storage waits for a store that lost it to capture it there again:
// the capture layer lets go of what it left once no monitor of the session is left of such a store, while other apps
// still monitor the session. A store whose service is paused keeps its monitor, and so the file.
TEST_F(delivery_client_api, a_download_lost_with_its_storage_is_let_go_of_with_the_last_monitor_of_a_store_that_lost_it)
{
    int watching_store = 0;
    int paused_store = 0;
    int stopping_store = 0;
    user->of_store = &watching_store;
    const auto paused = std::make_shared<recording_fdc_callback>();
    paused->of_store = &paused_store;
    const auto stopping = std::make_shared<recording_fdc_callback>();
    stopping->of_store = &stopping_store;
    const std::uint32_t watching = monitor();
    const std::uint32_t kept = monitor("", paused);
    const std::uint32_t first = monitor("", stopping);
    const std::uint32_t second = monitor("news/", stopping);
    announce(1, {"a.txt", "b.txt"});
    const fdc::el_id a = user->offered.at(0);
    const fdc::el_id b = user->offered.at(1);
    const std::uint32_t on_paused = api->capture(a, csw::base::file::MOUNT_EXTERNAL, paused);
    const std::uint32_t on_stopping = api->capture(b, csw::base::file::MOUNT_EXTERNAL, stopping);
    loop->run();
    run([&] { api->mount_update_close_files(on_paused); });
    run([&] { api->mount_update_close_files(on_stopping); });

    run([&] { api->cancel(first); });
    EXPECT_THAT(layer->let_go, IsEmpty()) << "another monitor of the store that lost b.txt stays";
    run([&] { api->cancel(second); });
    EXPECT_THAT(layer->let_go, ElementsAre(b._handle));
    run([&] { api->cancel(watching); });
    EXPECT_THAT(layer->let_go, ElementsAre(b._handle)) << "the paused store may capture a.txt there again";
    EXPECT_THAT(layer->unmonitored, IsEmpty());
    run([&] { api->cancel(kept); });
    EXPECT_THAT(layer->unmonitored, ElementsAre(session));
    EXPECT_THAT(layer->let_go, ElementsAre(b._handle));
}

// A store that lost a download with its storage monitors the session again while another store monitors it: in a
// hand-over its monitor is cancelled and at once asked for anew, and a manager made again at a re-init is another
// receiver of the same store. Either may capture the file there again, so the capture layer keeps what it left.
TEST_F(delivery_client_api, a_download_lost_with_its_storage_is_kept_while_its_store_monitors_the_session_again)
{
    for (const bool hand_over : {true, false}) {
        SCOPED_TRACE(hand_over ? "a hand-over" : "a re-init");
        int watching_store = 0;
        int losing_store = 0;
        user->of_store = &watching_store;
        const auto lost = std::make_shared<recording_fdc_callback>();
        lost->of_store = &losing_store;
        const std::uint32_t watching = monitor();
        const std::uint32_t before = monitor("", lost);
        announce(1, {"a.txt"});
        const std::uint32_t on_card = api->capture(lost->offered.at(0), csw::base::file::MOUNT_EXTERNAL, lost);
        loop->run();
        run([&] { api->mount_update_close_files(on_card); });

        std::uint32_t after = 0;
        if (hand_over) {
            run([&] {
                api->cancel(before);
                after = api->monitor(session, {channel}, "", lost, false, 0);
            });
        } else {
            const auto made_again = std::make_shared<recording_fdc_callback>();
            made_again->of_store = &losing_store;
            after = monitor("", made_again);
            run([&] { api->cancel(before); });
        }
        EXPECT_THAT(layer->let_go, IsEmpty());
        EXPECT_THAT(layer->unmonitored, IsEmpty());
        run([&] { api->cancel(after); });
        EXPECT_THAT(layer->let_go, ElementsAre(lost->offered.at(0)._handle)) << "no monitor of the store is left";
        run([&] { api->cancel(watching); });
        layer->let_go.clear();
        layer->unmonitored.clear();
    }
}

// A hand-over cancels its store's monitor and asks for one anew, while the client's loop runs between the two (the
// owner copies files meanwhile): what the store's download lost with the card left stays for the new monitor, and so
// does what the session's downloads left stranded where the cancelled monitor was the session's only one. A hand-over
// that ends with no new monitor lets go of them then, as a cancel does.
TEST_F(delivery_client_api, a_hand_over_keeps_what_its_store_lost_for_its_next_monitor_of_the_session)
{
    struct hand_over_case
    {
        const char* name;
        bool another_store_watches;
        bool monitors_again;
    };
    for (const hand_over_case& each :
         {hand_over_case{"another store watches", true, true}, hand_over_case{"the only monitor", false, true},
          hand_over_case{"another store watches, no new monitor", true, false},
          hand_over_case{"the only monitor, no new monitor", false, false}}) {
        SCOPED_TRACE(each.name);
        int watching_store = 0;
        int losing_store = 0;
        user->of_store = &watching_store;
        const auto lost = std::make_shared<recording_fdc_callback>();
        lost->of_store = &losing_store;
        std::vector<std::uint32_t> left;
        if (each.another_store_watches)
            left.push_back(monitor());
        const std::uint32_t before = monitor("", lost);
        announce(1, {"a.txt"});
        const std::uint32_t a = lost->offered.at(0)._handle;
        const std::uint32_t on_card = api->capture(lost->offered.at(0), csw::base::file::MOUNT_EXTERNAL, lost);
        loop->run();
        run([&] { api->mount_update_close_files(on_card); });

        run([&] { api->cancel_for_hand_over(before); });
        EXPECT_THAT(layer->let_go, IsEmpty());
        EXPECT_THAT(layer->unmonitored, IsEmpty());
        if (each.monitors_again)
            left.push_back(monitor("", lost));
        run([&] { api->end_hand_over(before); });
        if (each.monitors_again) {
            EXPECT_THAT(layer->let_go, IsEmpty()) << "the hand-over's store monitors the session again";
            EXPECT_THAT(layer->unmonitored, IsEmpty());
            run([&] { api->cancel(left.back()); });
            left.pop_back();
        }
        if (each.another_store_watches) {
            EXPECT_THAT(layer->let_go, ElementsAre(a)) << "no monitor of the store is left";
            EXPECT_THAT(layer->unmonitored, IsEmpty());
        } else {
            EXPECT_THAT(layer->unmonitored, ElementsAre(session)) << "no monitor of the session is left";
        }
        for (const std::uint32_t handle : left)
            run([&] { api->cancel(handle); });
        layer->let_go.clear();
        layer->unmonitored.clear();
    }
}

// The interface of the window changes while two apps are in it, and each ends its window and starts it again there:
// the end of each is held back while the other holds the window, and each start reaches the sync engine with the new
// interface; the reception is never stopped under the other app.
TEST_F(delivery_client_api, a_window_started_on_another_interface_is_started_there_without_a_stop)
{
    const std::uint32_t inside = monitor();
    const std::uint32_t card = monitor();
    run([&] { api->broadcast_window_start({inside, card}, "embms0", 3); });
    flute->calls.clear();
    for (const std::uint32_t app : {inside, card}) {
        run([&] { api->broadcast_window_end({app}); });
        run([&] { api->broadcast_window_start({app}, "embms1", 4); });
    }
    EXPECT_THAT(flute->calls,
                ElementsAre("window_start 7 239.1.1.1:4000 embms1 4", "window_start 7 239.1.1.1:4000 embms1 4"));
}

TEST_F(delivery_client_api, a_changed_file_ends_its_capture_and_is_offered_anew)
{
    monitor();
    announce(1, {"a.txt"});
    capture(user->offered.at(0));
    user->take();
    capture_calls();

    std::vector<fdt_file_entry> changed(1);
    changed[0].content_location = "a.txt";
    changed[0].toi = 20;
    changed[0].md5 = "another md5";
    engine->process_fdt(session, {{2, changed, std::to_string(clock.now().seconds + 2208988860), true}});
    EXPECT_THAT(user->take(), ElementsAre("1 error 4 tsi 7 toi 10", "0 file a.txt 2"));
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 0", "cancel 1 reason 1", "refresh 2"));
}

TEST_F(delivery_client_api, a_download_whose_fdt_expires_goes_to_repair_once)
{
    using namespace std::chrono_literals;
    monitor();
    announce(1, {"a.txt"});
    const std::uint32_t handle = capture(user->offered.at(0));
    capture_calls();
    clock.advance(61s);
    clock.advance(5s);
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 1"));
    layer->notification->error(fdc::error_code::repair_pending, user->offered.at(0), false);
    layer->notification->capture_complete("/scratch/1", 5, "", "", "", user->offered.at(0), true, 0);
    EXPECT_THAT(user->take(), ElementsAre("0 file a.txt 1", csw::base::concat(handle, " error 18 tsi 7 toi 10"),
                                          csw::base::concat(handle, " complete /scratch/1 5  1 repaired")));
}

TEST_F(delivery_client_api, session_errors_reach_every_monitor_of_the_session)
{
    monitor("news");
    monitor("sport");
    flute->refuse = {"window_start"};
    capturing_log log(log_tag::fdc_sm);
    run([&] { api->broadcast_window_start({0, 1, 77}, "embms0", 3); });
    EXPECT_TRUE(log.contains("Could find session for handle: 77 ignoring!"));
    EXPECT_EQ(std::count(flute->calls.begin(), flute->calls.end(), "window_start 7 239.1.1.1:4000 embms0 3"), 1);

    flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 5);
    EXPECT_THAT(user->take(), ElementsAre("0 error 10 tsi 0 toi 0", "1 error 10 tsi 0 toi 0", "0 error 19 tsi 7 toi 5",
                                          "1 error 19 tsi 7 toi 5"));
    // Each error of the session is one line, however many monitor it: a flood of them costs its own lines alone.
    EXPECT_EQ(log.count("APP CB monitor-error for session:"), 1U);
    EXPECT_EQ(log.count("handle_flute_error for session:"), 1U);
}

/// A user whose `hook` runs before each notice that it is given.
struct hooked_fdc_callback : recording_fdc_callback
{
    std::function<void()> hook;

    void monitor_callback(const std::string& location, std::uint64_t length, std::uint32_t flag,
                          const std::string& type, const fdc::el_id& element, std::uint32_t handle) override
    {
        run_hook();
        recording_fdc_callback::monitor_callback(location, length, flag, type, element, handle);
    }
    void error(std::uint32_t code, std::uint32_t handle, bool repaired, std::uint32_t tsi, std::uint32_t toi) override
    {
        run_hook();
        recording_fdc_callback::error(code, handle, repaired, tsi, toi);
    }
    void fdt_expired(std::uint32_t handle, const fdc::el_id& element) override
    {
        run_hook();
        recording_fdc_callback::fdt_expired(handle, element);
    }
    void run_hook()
    {
        if (hook)
            std::exchange(hook, nullptr)();
    }
};

TEST_F(delivery_client_api, a_file_notice_reaches_each_monitor_of_its_session_and_path_once_in_the_order_made)
{
    const auto other = std::make_shared<recording_fdc_callback>();
    const fdc::session_id elsewhere{channel, 8};
    const auto monitor_elsewhere = [&] {
        const std::uint32_t handle = api->monitor(elsewhere, {channel}, "", other, false, 0);
        loop->run();
        return handle;
    };
    monitor_elsewhere();
    const std::uint32_t news = monitor("news");
    monitor_elsewhere();
    const std::uint32_t all = monitor("");
    const std::uint32_t sport = monitor("sport");
    announce(1, {"news/a.txt"});
    const fdc::el_id element = user->offered.at(0);
    EXPECT_THAT(user->take(), ElementsAre(csw::base::concat(news, " file news/a.txt 1"),
                                          csw::base::concat(all, " file news/a.txt 1")));

    api->handle_fdt_expiry("news/a.txt", element);
    flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 5);
    EXPECT_THAT(user->take(), ElementsAre(csw::base::concat(news, " expired 1"), csw::base::concat(all, " expired 1"),
                                          csw::base::concat(news, " error 19 tsi 7 toi 5"),
                                          csw::base::concat(all, " error 19 tsi 7 toi 5"),
                                          csw::base::concat(sport, " error 19 tsi 7 toi 5")));
    EXPECT_THAT(other->take(), IsEmpty());

    // A monitor that goes leaves its session's other monitors, and those that come later, as they were.
    run([&] { api->cancel(all); });
    const std::uint32_t later = monitor("news");
    user->take();
    api->handle_fdt_expiry("news/a.txt", element);
    EXPECT_THAT(user->take(),
                ElementsAre(csw::base::concat(news, " expired 1"), csw::base::concat(later, " expired 1")));
}

TEST_F(delivery_client_api, a_monitor_cancelled_by_an_earlier_callback_of_the_same_notice_is_not_told_of_it)
{
    const auto first = std::make_shared<hooked_fdc_callback>();
    const std::uint32_t cancelling = monitor("", first);
    std::uint32_t cancelled = monitor("");
    const std::uint32_t staying = monitor("");
    const auto cancel_in_next_notice = [&] { first->hook = [&] { run([&] { api->cancel(cancelled); }); }; };
    announce(1, {"a.txt"});
    const fdc::el_id element = first->offered.at(0);
    // Each notice with a fresh monitor to cancel, after the one that its callback cancelled.
    const std::vector<std::pair<std::string, std::function<void()>>> notices = {
        {"error 19 tsi 7 toi 5", [&] { flute->notification->flute_error(fdc::flute::MISSING_FDT, session, 5); }},
        {"expired 1", [&] { api->handle_fdt_expiry("a.txt", element); }},
        {"file a.txt 1", [&] { announce(2, {"a.txt"}, 20); }},
    };
    std::uint32_t next_staying = staying;
    for (const auto& [note, notice] : notices) {
        first->take(); // what a new monitor is told of the files known already
        user->take();
        cancel_in_next_notice();
        notice();
        EXPECT_THAT(first->take(), ElementsAre(csw::base::concat(cancelling, ' ', note))) << note;
        EXPECT_THAT(user->take(), ElementsAre(csw::base::concat(next_staying, ' ', note))) << note;
        cancelled = std::exchange(next_staying, monitor(""));
    }
}

TEST_F(delivery_client_api, relays_expiry_progress_and_an_unmounted_storage)
{
    monitor();
    announce(1, {"a.txt"});
    const fdc::el_id element = user->offered.at(0);
    const std::uint32_t handle = capture(element);
    capture_calls();

    api->handle_fdt_expiry("a.txt", element);
    EXPECT_THAT(user->take(), ElementsAre("0 file a.txt 1", "0 expired 1"));
    run([&] { api->get_download_progress(nullptr, element); });
    run([&] { api->mount_update_close_files(handle); });
    run([&] { api->cancel(handle); }); // the capture ended with its storage
    EXPECT_THAT(capture_calls(), ElementsAre("accept 1", "cancel 1 reason 3"));
}

TEST_F(delivery_client_api, a_file_captured_again_after_its_storage_went_away_is_downloaded_again)
{
    monitor();
    announce(1, {"a.txt"});
    const fdc::el_id element = user->offered.at(0);
    const std::uint32_t lost = capture(element, csw::base::file::MOUNT_EXTERNAL);
    run([&] { api->mount_update_close_files(lost); }); // the capture ends with its storage
    EXPECT_THAT(capture_calls(), ElementsAre("refresh 1", "capture 1 mount 1", "cancel 1 reason 3"));

    const std::uint32_t again = capture(element);
    EXPECT_THAT(capture_calls(), ElementsAre("capture 1 mount 0"));
    run([&] { api->cancel(lost); });
    EXPECT_THAT(capture_calls(), IsEmpty()) << "the new capture keeps its download";
    run([&] { api->cancel(again); });
    EXPECT_THAT(capture_calls(), ElementsAre("cancel 1 reason 0"));
}

TEST_F(delivery_client_api, seeds_the_handles_and_forgets_entries_on_request)
{
    monitor();
    run([&] { api->set_ozu_handle_fdt(30); });
    announce(1, {"a.txt"});
    const fdc::el_id element = user->offered.at(0);
    EXPECT_EQ(element._handle, 31u);
    run([&] { api->delete_file_fdt(element); });
    EXPECT_EQ(engine->find_entry(element), nullptr);
}

TEST_F(delivery_client_api, clears_the_scratch_directory_of_sessions_that_nobody_claimed)
{
    params.setScratchSpacePath("scratch");
    storage.add_mount("card");
    // Wherever a capture of the session stored its symbols, whatever mount its first monitor named: an app's
    // descriptors, which have no scratch space, beside a path capture on the device, in memory or on a card.
    using csw::base::file::map_path;
    std::vector<std::string> directories;
    for (const std::string& root :
         {map_path("scratch", csw::base::file::MOUNT_INTERNAL), map_path("scratch", csw::base::file::MOUNT_RAM),
          map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card")}) {
        directories.push_back(root + "/7_239.1.1.1_4000");
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(directories.back() + "/1_rod", "symbols"));
    }
    const std::string other = map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/8_239.1.1.1_4000/1_rod";
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(other, "symbols of a session that stays"));

    for (const auto mount : {csw::base::file::MOUNT_INTERNAL, csw::base::file::MOUNT_DESCRIPTOR}) {
        capturing_log log(log_tag::fdc_sm);
        api->handle_cleanup_inactive_sessions({{session, mount}});
        for (const std::string& directory : directories)
            EXPECT_FALSE(ozu_utils::fileExists(directory + "/1_rod")) << directory << " after a session on " << mount;
        EXPECT_TRUE(ozu_utils::fileExists(other));
        for (const std::string& directory : directories)
            ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(directory + "/1_rod", "symbols"));
    }
}

} // namespace
} // namespace ozu::test

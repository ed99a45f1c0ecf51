// A file offered to applications whose FDT expires before their captures come, as when the apps' files are slow to
// come under load, still reaches each app that captures it a little later: the download goes to repair, as it would
// have had the captures come before the expiry. So too for an app whose capture comes after the file was whole for
// another. A capture that comes long after gets the file gone, as before.
#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/flute_client/client/capture_layer_fixture.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>

namespace ozu::test {
namespace {

using namespace fdc::se;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::PrintToString;
using ::testing::StartsWith;

struct late_capture
{
    std::chrono::seconds after_expiry; ///< when the apps capture the file offered
    bool repaired;                     ///< whether their download goes to repair
};

void PrintTo(const late_capture& each, std::ostream* out)
{
    *out << each.after_expiry.count() << " s after the expiry";
}

class late_capture_after_expiry_base : public capture_layer_fixture
{
protected:
    std::string expires_in(std::int64_t seconds) const
    {
        return std::to_string(clock.now().seconds + seconds + 2208988800);
    }
    static fdt_file_entry file_named(const std::string& location, std::uint32_t toi)
    {
        fdt_file_entry file;
        file.content_location = location;
        file.toi = toi;
        file.md5 = "md5";
        return file;
    }

    /// Both apps monitor the session, and each is offered a.txt, whose FDT lasts 4 s.
    void offer_to_both()
    {
        api->monitor(session, {channel}, "", user, true, 0);
        api->monitor(session, {channel}, "", other, true, 0);
        loop->run();
        engine->process_fdt(session, {{1, {file_named("a.txt", 10)}, expires_in(4), true}});
        loop->run();
        ASSERT_EQ(user->offered.size(), 1u);
        ASSERT_EQ(other->offered.size(), 1u);
    }

    /// a.txt, whose FDT lasts 4 s, is offered to the session's monitors, and expires uncaptured: it waits for the
    /// captures on their way.
    void offer_and_let_expire()
    {
        engine->process_fdt(session, {{1, {file_named("a.txt", 10)}, expires_in(4), true}});
        loop->run();
        clock.advance(5s);
        loop->run();
    }

    /// The download's agent reports its activation, and `then` passes: a download that goes to repair has been told
    /// so by then.
    std::vector<std::string> activated(fake_agent& agent, std::chrono::seconds then)
    {
        agent.report_activated();
        loop->run();
        clock.advance(then);
        loop->run();
        return agent.commands;
    }

    /// `by` captures `file` and has it whole: its download activates, completes and goes. Into the pair that `file`
    /// names where it names one.
    void capture_whole(const fdc::el_id& file, const std::shared_ptr<recording_fdc_callback>& by)
    {
        const bool lent = file._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
        const std::uint32_t capture =
            api->capture(file, lent ? std::uint32_t{csw::base::file::MOUNT_DESCRIPTOR} : 0u, by);
        loop->run();
        const auto downloading = factory->agent(file._handle);
        ASSERT_NE(downloading, nullptr);
        downloading->report_activated();
        loop->run();
        api->handle_capture_complete(lent ? file._final_uri : scratch + "a.txt", 9, "text/plain", "", "md5", file,
                                     false, 0);
        loop->run();
        ASSERT_THAT(by->take(), Contains(HasSubstr(csw::base::concat(capture, " complete "))));
        downloading->complete_deactivation();
        loop->run();
    }

    /// `by` captures `file` after its FDT expired: the download goes to repair within `then` of its activation, and no
    /// error is told of it.
    void expect_capture_repaired(const fdc::el_id& file, const std::shared_ptr<recording_fdc_callback>& by,
                                 std::chrono::seconds then = 1s)
    {
        const std::uint32_t capture = api->capture(file, 0, by);
        loop->run();
        const auto agent = factory->agent(file._handle);
        ASSERT_NE(agent, nullptr) << "the capture found no file: " << PrintToString(by->take());
        EXPECT_THAT(activated(*agent, then), Contains("resume 0")) << "the capture does not go to repair";
        EXPECT_THAT(by->take(), Not(Contains(HasSubstr(csw::base::concat(capture, " error ")))));
        engine->stop_timers();
    }

    /// The element captured into a pair lent as `name`.temp and `name`.final, both empty; the test closes them.
    fdc::el_id lent_to(fdc::el_id element, const std::string& name)
    {
        element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        write_file(storage.path(name + ".temp"), "");
        write_file(storage.path(name + ".final"), "");
        element._temp_fd = ::open(storage.path(name + ".temp").c_str(), O_RDWR);
        element._final_fd = ::open(storage.path(name + ".final").c_str(), O_RDWR);
        return element;
    }

    const std::shared_ptr<FDSyncEngineImpl> engine = std::make_shared<FDSyncEngineImpl>(loop, flute);
    const std::shared_ptr<fdc::sm::api_impl> api = std::make_shared<fdc::sm::api_impl>(
        loop, std::make_shared<fdc::ff::ff_impl>(layer_handles(), 180), engine, flute);
    const std::shared_ptr<recording_fdc_callback> other = std::make_shared<recording_fdc_callback>();

    /// `user` and `other` each capture for a store of their own. `other`'s monitor of the session, which is returned,
    /// follows `user`'s where `beside`.
    std::uint32_t monitor_for_two_stores(bool beside)
    {
        user->of_store = &first_store;
        other->of_store = &second_store;
        if (beside)
            api->monitor(session, {channel}, "", user, true, 0);
        const std::uint32_t giver = api->monitor(session, {channel}, "", other, true, 0);
        loop->run();
        return giver;
    }

    /// `other`'s store hands the request of `giver` over to a new monitor of its own at the same node, returned: one
    /// through `taker`, or through a new receiver of the store.
    std::shared_ptr<recording_fdc_callback> hand_over(std::uint32_t giver,
                                                      std::shared_ptr<recording_fdc_callback> taker = nullptr)
    {
        if (!taker)
            taker = std::make_shared<recording_fdc_callback>();
        taker->of_store = &second_store;
        api->cancel_for_hand_over(giver);
        api->monitor(session, {channel}, "", taker, true, 0);
        api->end_hand_over(giver);
        loop->run();
        return taker;
    }

    static std::ptrdiff_t offers_of(const std::vector<fdc::el_id>& offered, const fdc::el_id& file)
    {
        return std::count_if(offered.begin(), offered.end(),
                             [&](const fdc::el_id& each) { return each._handle == file._handle; });
    }

    int first_store = 0;
    int second_store = 0;
};

/// A capture's receiver of its own, as on a pair that its app lent, whose notices reach those of `app`'s monitors.
struct pair_receiver : recording_fdc_callback
{
    explicit pair_receiver(std::shared_ptr<recording_fdc_callback> of) : app(std::move(of))
    {
        of_store = app->of_store;
    }
    std::shared_ptr<const fdc::fdc_notification_interface> application_receiver() const override { return app; }
    const std::shared_ptr<recording_fdc_callback> app;
};

class late_capture_after_expiry : public late_capture_after_expiry_base,
                                  public ::testing::WithParamInterface<late_capture>
{};

TEST_P(late_capture_after_expiry, each_app_that_captures_the_file_soon_after_its_fdt_expired_has_it_repaired)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    user->take();
    other->take();

    clock.advance(5s + GetParam().after_expiry); // the FDT expires before either app's capture comes
    loop->run();
    const capturing_log log(log_tag::fdc_sm);
    const std::uint32_t first = api->capture(user->offered.at(0), 0, user);
    const std::uint32_t second = api->capture(other->offered.at(0), 0, other);
    loop->run();
    const auto gone = [](std::uint32_t handle) {
        return csw::base::concat(handle, " error ", fdc::error_code::file_gone);
    };
    if (!GetParam().repaired) {
        EXPECT_THAT(user->take(), Contains(HasSubstr(gone(first))));
        EXPECT_THAT(other->take(), Contains(HasSubstr(gone(second))));
        EXPECT_EQ(factory->made(), 0u);
        engine->stop_timers();
        return;
    }
    const auto agent = factory->agent(user->offered.at(0)._handle);
    ASSERT_NE(agent, nullptr) << "the late capture found no file to download";
    EXPECT_THAT(activated(*agent, 1s), Contains("resume 0")) << "the download does not go to repair";
    EXPECT_THAT(user->take(), Not(Contains(HasSubstr(gone(first)))));
    EXPECT_THAT(other->take(), Not(Contains(HasSubstr(gone(second)))));
    EXPECT_EQ(factory->made(), 1u) << "the two apps' captures share one download";
    EXPECT_EQ(log.count("[ERROR]"), 0u) << "a late capture that goes to repair is no error";
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, late_capture_after_expiry,
                         ::testing::Values(late_capture{0s, true}, late_capture{20s, true}, late_capture{40s, false}));

struct capture_after_whole
{
    std::chrono::seconds after_expiry; ///< when the second app captures the file
    bool pushed_out;                   ///< whether newer files took the file's place in the table before it was whole
    bool repaired;                     ///< whether the second app's download goes to repair
};

void PrintTo(const capture_after_whole& each, std::ostream* out)
{
    *out << each.after_expiry.count() << " s after the expiry" << (each.pushed_out ? ", out of the table" : "");
}

class capture_after_whole_for_another : public late_capture_after_expiry_base,
                                        public ::testing::WithParamInterface<capture_after_whole>
{};

TEST_P(capture_after_whole_for_another, an_app_whose_capture_comes_after_the_file_was_whole_for_another_has_it_repaired)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    const fdc::el_id offered = other->offered.at(0);
    const std::uint32_t first = api->capture(user->offered.at(0), 0, user);
    loop->run();
    auto downloading = factory->agent(offered._handle);
    ASSERT_NE(downloading, nullptr);
    downloading->report_activated();
    loop->run();
    if (GetParam().pushed_out) { // newer files take its place while it downloads
        std::vector<fdt_file_entry> newer;
        for (std::uint32_t toi = 20; toi < 35; ++toi)
            newer.push_back(file_named("n" + std::to_string(toi), toi));
        engine->process_fdt(session, {{2, newer, expires_in(600), true}});
        loop->run();
        ASSERT_EQ(engine->sessions().at(session)._pushed_out.count(offered._handle), 1u);
    }
    api->handle_capture_complete(scratch + "a.txt", 9, "text/plain", "", "md5", offered, false, 0);
    loop->run();
    ASSERT_THAT(user->take(), Contains(HasSubstr(csw::base::concat(first, " complete "))));
    downloading->complete_deactivation();
    loop->run();
    downloading.reset();

    // The other app's capture, asked for as the file was offered, comes only after its FDT expired.
    clock.advance(5s + GetParam().after_expiry);
    loop->run();
    const std::uint32_t second = api->capture(offered, 0, other);
    loop->run();
    const std::string gone = csw::base::concat(second, " error ", fdc::error_code::file_gone);
    if (!GetParam().repaired) {
        EXPECT_THAT(other->take(), Contains(HasSubstr(gone)));
        engine->stop_timers();
        return;
    }
    const auto agent = factory->agent(offered._handle);
    ASSERT_NE(agent, nullptr) << "the late capture found no file to download: " << PrintToString(other->take());
    EXPECT_EQ(factory->made(), 2u) << "a download of its own";
    EXPECT_THAT(activated(*agent, 1s), Contains("resume 0")) << "the download does not go to repair";
    EXPECT_THAT(other->take(), Not(Contains(HasSubstr(gone))));
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, capture_after_whole_for_another,
                         ::testing::Values(capture_after_whole{0s, false, true}, capture_after_whole{20s, true, true},
                                           capture_after_whole{0s, true, true}, capture_after_whole{28s, true, true},
                                           capture_after_whole{40s, false, false}));

struct monitored_while_it_waits
{
    const char* how;
    bool whole; ///< the first app's download made the file whole before its FDT expired
};

void PrintTo(const monitored_while_it_waits& each, std::ostream* out)
{
    *out << each.how;
}

class monitor_while_the_file_waits : public late_capture_after_expiry_base,
                                     public ::testing::WithParamInterface<monitored_while_it_waits>
{};

// An app that comes back while an expired file waits for the late captures must not be offered it anew: it may have
// deleted the file it was given, and a capture for the offer would bring the file back by repair.
TEST_P(monitor_while_the_file_waits, offers_no_one_the_expired_file_and_the_late_capture_still_has_it_repaired)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    const fdc::el_id offered = other->offered.at(0);
    if (GetParam().whole) {
        ASSERT_NO_FATAL_FAILURE(capture_whole(offered, user));
    }
    clock.advance(5s); // expired: the file waits for the captures on their way
    loop->run();
    const auto returning = std::make_shared<recording_fdc_callback>();
    api->monitor(session, {channel}, "", returning, true, 0);
    loop->run();
    EXPECT_THAT(returning->offered, ::testing::IsEmpty()) << "the expired file is offered to a new monitor";
    EXPECT_EQ(user->offered.size(), 1u) << "the expired file is offered again";
    EXPECT_EQ(other->offered.size(), 1u) << "the expired file is offered again";

    expect_capture_repaired(offered, other);
}

INSTANTIATE_TEST_SUITE_P(, monitor_while_the_file_waits,
                         ::testing::Values(monitored_while_it_waits{"untouched", false},
                                           monitored_while_it_waits{"whole for another app", true}));

struct named_again
{
    const char* how;
    std::uint32_t instance; ///< of the FDT that names the file again
    std::uint32_t toi;
    bool capture_after_its_expiry; ///< the capture comes after the new FDT has expired too
};

void PrintTo(const named_again& each, std::ostream* out)
{
    *out << each.how << (each.capture_after_its_expiry ? ", captured late again" : ", captured on the air");
}

class file_named_again_while_it_waits : public late_capture_after_expiry_base,
                                        public ::testing::WithParamInterface<named_again>
{};

TEST_P(file_named_again_while_it_waits, is_offered_again_and_waits_again_after_the_new_fdt_expires)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    const fdc::el_id offered = user->offered.at(0);
    user->take();
    clock.advance(10s); // expired 6 s ago, nothing captured it: it waits for a late capture
    loop->run();
    engine->process_fdt(session, {{GetParam().instance, {file_named("a.txt", GetParam().toi)}, expires_in(20), true}});
    loop->run();
    EXPECT_GE(user->offered.size(), 2u) << "the file on the air again is not offered again";
    if (GetParam().capture_after_its_expiry) {
        clock.advance(25s); // the new FDT expired 5 s ago: the file waits again for a late capture
        loop->run();
    }
    const std::uint32_t capture = api->capture(offered, 0, user);
    loop->run();
    const auto agent = factory->agent(offered._handle);
    ASSERT_NE(agent, nullptr) << "the capture found no file: " << PrintToString(user->take());
    const std::vector<std::string> commands = activated(*agent, 2s);
    EXPECT_THAT(user->take(), Not(Contains(HasSubstr(csw::base::concat(capture, " error ")))));
    if (GetParam().capture_after_its_expiry)
        EXPECT_THAT(commands, Contains("resume 0")) << "the late capture does not go to repair";
    else
        EXPECT_THAT(commands, Not(Contains("resume 0"))) << "a file on the air goes to repair";
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, file_named_again_while_it_waits,
                         ::testing::Values(named_again{"its instance repeated", 1, 10, false},
                                           named_again{"its instance repeated", 1, 10, true},
                                           named_again{"a new instance", 2, 10, false},
                                           named_again{"a new instance", 2, 10, true},
                                           named_again{"a new instance under a new TOI", 2, 11, false},
                                           named_again{"a new instance under a new TOI", 2, 11, true}));

TEST_F(late_capture_after_expiry_base, an_app_whose_capture_comes_after_a_late_apps_repair_has_it_repaired_at_once)
{
    const auto third = std::make_shared<recording_fdc_callback>();
    api->monitor(session, {channel}, "", third, true, 0);
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    const fdc::el_id offered = other->offered.at(0);
    clock.advance(5s); // expired, and nothing captured it
    loop->run();
    api->capture(offered, 0, other);
    loop->run();
    auto repairing = factory->agent(offered._handle);
    ASSERT_NE(repairing, nullptr);
    ASSERT_THAT(activated(*repairing, 1s), Contains("resume 0"));
    api->handle_capture_complete(scratch + "a.txt", 9, "text/plain", "", "md5", offered, true, 0);
    loop->run();
    repairing->complete_deactivation();
    loop->run();
    repairing.reset();

    clock.advance(2s); // well within the wait
    loop->run();
    expect_capture_repaired(offered, third, 2s); // not left waiting on the air that no longer carries it
}

struct handed_over
{
    const char* how;
    bool beside_another; ///< another app's monitor of the session stays through the hand-over
    bool captured;       ///< the app's late capture had come, and goes with the request handed over
    /// The other app stores where this one does, and so shares its store; its own late capture has come and goes on.
    bool another_captures = false;
};

void PrintTo(const handed_over& each, std::ostream* out)
{
    *out << each.how;
}

class hand_over_while_the_file_waits : public late_capture_after_expiry_base,
                                       public ::testing::WithParamInterface<handed_over>
{};

// The app's request is handed over to a new request of its own while the expired file waits for the captures on
// their way: the capture that the old request would have taken up is the new one's to take, so the new monitor is
// offered the file, once, and its capture goes to repair. The other app is offered nothing again.
TEST_P(hand_over_while_the_file_waits, offers_the_waiting_file_once_to_the_new_monitor_of_the_store)
{
    const std::uint32_t giver = monitor_for_two_stores(GetParam().beside_another);
    if (GetParam().another_captures)
        user->of_store = &second_store;
    offer_and_let_expire();
    ASSERT_EQ(other->offered.size(), 1u);
    const fdc::el_id offered = other->offered.at(0);
    if (GetParam().captured) {
        const std::uint32_t late = api->capture(offered, 0, other);
        loop->run();
        ASSERT_NE(factory->agent(offered._handle), nullptr);
        api->cancel(late); // with the request handed over
    }
    if (GetParam().another_captures) {
        api->capture(user->offered.at(0), 0, user);
        loop->run();
        ASSERT_NE(factory->agent(offered._handle), nullptr);
    }

    const auto taker = hand_over(giver);
    if (auto cancelled = factory->agent(offered._handle); cancelled && !GetParam().another_captures) {
        cancelled->complete_deactivation();
        loop->run();
    }
    const auto of_file = [&](const std::vector<fdc::el_id>& elements) { return offers_of(elements, offered); };
    EXPECT_THAT(flute->calls, Not(Contains(StartsWith("stop ")))) << "the session stops within the hand-over";
    ASSERT_EQ(of_file(taker->offered), 1)
        << "the new monitor of the store is not offered the waiting file once: " << PrintToString(taker->take());
    EXPECT_EQ(of_file(user->offered), GetParam().beside_another ? 1 : 0) << "another app is offered it again";
    EXPECT_EQ(of_file(other->offered), 1) << "the monitor handed over is told again";

    expect_capture_repaired(taker->offered.at(0), taker);
}

INSTANTIATE_TEST_SUITE_P(, hand_over_while_the_file_waits,
                         ::testing::Values(handed_over{"beside another app's monitor", true, false},
                                           handed_over{"as the session's only monitor", false, false},
                                           handed_over{"with its late capture cancelled", true, true},
                                           handed_over{"alone, with its late capture cancelled", false, true},
                                           handed_over{"beside another app of its storage that captures it late", true,
                                                       false, true}));

struct whole_before_the_hand_over
{
    const char* how;
    enum class app
    {
        taking_over,
        handing_over,
        of_another_storage
    } whole_for;       ///< whose capture had the file whole
    bool offered;      ///< whether the new monitor is offered it
    bool lent = false; ///< that capture was into a pair that its app lent, through a receiver of its own
};

void PrintTo(const whole_before_the_hand_over& each, std::ostream* out)
{
    *out << each.how;
}

class hand_over_after_the_file_was_whole : public late_capture_after_expiry_base,
                                           public ::testing::WithParamInterface<whole_before_the_hand_over>
{};

// A capture had the file whole before its FDT expired, and the file waits for the captures still on their way when
// the app's request is handed over to another app of its storage. An app that was given the file is not offered it
// again, though it may have deleted it since: offered anew, it would come back by repair. An app that was not given
// it takes it up, also where another app of its storage, which shares its store, had it whole.
TEST_P(hand_over_after_the_file_was_whole, offers_the_new_monitor_only_a_file_that_its_app_was_not_given)
{
    using app = whole_before_the_hand_over::app;
    const std::uint32_t giver = monitor_for_two_stores(true);
    const auto taker = std::make_shared<recording_fdc_callback>();
    taker->of_store = &second_store;
    engine->process_fdt(session, {{1, {file_named("a.txt", 10)}, expires_in(4), true}});
    loop->run();
    ASSERT_EQ(other->offered.size(), 1u);
    const fdc::el_id offered = other->offered.at(0);
    const std::map<app, std::shared_ptr<recording_fdc_callback>> apps{
        {app::taking_over, taker}, {app::handing_over, other}, {app::of_another_storage, user}};
    const auto& whole_for = apps.at(GetParam().whole_for);
    if (GetParam().lent) {
        const fdc::el_id into = lent_to(offered, "whole");
        ASSERT_NO_FATAL_FAILURE(capture_whole(into, std::make_shared<pair_receiver>(whole_for)));
        for (const int fd : {into._temp_fd, into._final_fd})
            ::close(fd);
    } else {
        ASSERT_NO_FATAL_FAILURE(capture_whole(offered, whole_for));
    }
    clock.advance(5s); // the FDT expires: the file waits for the captures on their way
    loop->run();

    hand_over(giver, taker);
    EXPECT_EQ(offers_of(taker->offered, offered), GetParam().offered ? 1 : 0) << PrintToString(taker->take());
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(
    , hand_over_after_the_file_was_whole,
    ::testing::Values(whole_before_the_hand_over{"whole for the app that takes over",
                                                 whole_before_the_hand_over::app::taking_over, false},
                      whole_before_the_hand_over{"whole for the app of its storage that hands over",
                                                 whole_before_the_hand_over::app::handing_over, true},
                      whole_before_the_hand_over{"whole for another storage's app",
                                                 whole_before_the_hand_over::app::of_another_storage, true},
                      whole_before_the_hand_over{"whole in a pair that the app that takes over lent",
                                                 whole_before_the_hand_over::app::taking_over, false, true},
                      whole_before_the_hand_over{"whole in a pair that the app of its storage that hands over lent",
                                                 whole_before_the_hand_over::app::handing_over, true, true}));

// The request is handed over twice within one wait, the first taker's late capture on its way as its request goes:
// each new monitor is offered the file once, the last one's download goes to repair once, and once the wait has ended
// the session holds nothing of the file, neither its entry nor the receivers that had it whole.
TEST_F(late_capture_after_expiry_base, two_hand_overs_within_one_wait_offer_the_file_once_each_and_leave_nothing)
{
    std::uint32_t monitor = monitor_for_two_stores(true);
    offer_and_let_expire();
    const fdc::el_id offered = other->offered.at(0);
    std::vector<std::shared_ptr<recording_fdc_callback>> takers;
    std::optional<std::uint32_t> late;
    for (int round = 0; round < 2; ++round) {
        const auto taker = takers.emplace_back(std::make_shared<recording_fdc_callback>());
        taker->of_store = &second_store;
        api->cancel_for_hand_over(monitor);
        if (late)
            api->cancel(*late); // with the request handed over, after its monitor
        const std::uint32_t taken = api->monitor(session, {channel}, "", taker, true, 0);
        api->end_hand_over(monitor);
        loop->run();
        if (const auto cancelled = factory->agent(offered._handle); late && cancelled) {
            cancelled->complete_deactivation();
            loop->run();
        }
        ASSERT_EQ(offers_of(taker->offered, offered), 1) << "round " << round << PrintToString(taker->take());
        monitor = taken;
        late = api->capture(taker->offered.at(0), 0, taker);
        loop->run();
    }
    EXPECT_EQ(offers_of(takers.front()->offered, offered), 1) << "the first taker is offered it again";
    EXPECT_EQ(offers_of(user->offered, offered), 1);
    const auto agent = factory->agent(offered._handle);
    ASSERT_NE(agent, nullptr);
    const auto commands = activated(*agent, 2s);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "resume 0"), 1) << PrintToString(commands);
    api->handle_capture_complete(scratch + "a.txt", 9, "text/plain", "", "md5", offered, true, 0);
    loop->run();
    EXPECT_THAT(takers.back()->take(), Contains(HasSubstr(csw::base::concat(*late, " complete "))));
    agent->complete_deactivation();
    loop->run();

    clock.advance(40s); // the wait has ended
    loop->run();
    const session_data& held = engine->sessions().at(session);
    EXPECT_EQ(held._element_map.count(offered._handle), 0u) << "the entry stays after the wait";
    EXPECT_TRUE(held._whole_for.empty()) << "the receivers that had it whole stay after the wait";
    EXPECT_TRUE(held._pushed_out.empty());
    EXPECT_EQ(engine->pushed_out_total(), 0u);
    EXPECT_THAT(flute->calls, Not(Contains(StartsWith("stop "))));
    engine->stop_timers();
}

// The app whose request is handed over captures the waiting file late into a pair that it lent, through a receiver of
// its own, for another of its requests, and that capture goes on through the hand-over: the new monitor, which the app
// makes through the receiver of the one before, is not offered the file again.
TEST_F(late_capture_after_expiry_base, a_hand_over_while_its_app_captures_the_waiting_file_into_a_pair_offers_it_not)
{
    const std::uint32_t giver = monitor_for_two_stores(true);
    offer_and_let_expire();
    ASSERT_EQ(other->offered.size(), 1u);
    const fdc::el_id into = lent_to(other->offered.at(0), "own");
    const auto pair = std::make_shared<pair_receiver>(other);
    api->capture(into, csw::base::file::MOUNT_DESCRIPTOR, pair);
    loop->run();
    ASSERT_NE(factory->agent(into._handle), nullptr);

    hand_over(giver, other);
    EXPECT_EQ(offers_of(other->offered, into), 1) << "offered again beside its own capture of it";
    EXPECT_EQ(offers_of(user->offered, into), 1);
    for (const int fd : {into._temp_fd, into._final_fd})
        ::close(fd);
    engine->stop_timers();
}

// The store asks for another of its paths on the session within the hand-over, before the new request of the path
// handed over: that monitor takes nothing over, and the new request of the path is still offered the waiting file.
TEST_F(late_capture_after_expiry_base, a_monitor_of_another_path_of_the_store_within_a_hand_over_takes_nothing_over)
{
    int store = 0;
    other->of_store = &store;
    const std::uint32_t giver = api->monitor(session, {channel}, "", other, true, 0);
    loop->run();
    offer_and_let_expire();
    ASSERT_EQ(other->offered.size(), 1u);
    const auto elsewhere = std::make_shared<recording_fdc_callback>();
    elsewhere->of_store = &store;
    const auto taker = std::make_shared<recording_fdc_callback>();
    taker->of_store = &store;
    api->cancel_for_hand_over(giver);
    api->monitor(session, {channel}, "sport/", elsewhere, true, 0);
    api->monitor(session, {channel}, "", taker, true, 0);
    api->end_hand_over(giver);
    loop->run();
    EXPECT_THAT(elsewhere->offered, ::testing::IsEmpty());
    ASSERT_EQ(taker->offered.size(), 1u) << "the new request of the path is not offered the waiting file";
    EXPECT_EQ(taker->offered.at(0)._handle, other->offered.at(0)._handle);
    engine->stop_timers();
}

// Two apps capture the waiting file late into pairs that they lent; the first stops, and the download starts again
// into the second app's pair: no carousel carries the file any more, so that download goes to repair as the first did.
TEST_F(late_capture_after_expiry_base, a_late_download_that_starts_again_into_another_pair_goes_to_repair)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    clock.advance(5s); // expired, and nothing captured it
    loop->run();
    const fdc::el_id first = lent_to(user->offered.at(0), "first");
    const fdc::el_id second = lent_to(other->offered.at(0), "second");
    const std::uint32_t stopped = api->capture(first, csw::base::file::MOUNT_DESCRIPTOR, user);
    loop->run();
    ASSERT_THAT(activated(*factory->agent(first._handle), 1s), Contains("resume 0"));
    const std::uint32_t left = api->capture(second, csw::base::file::MOUNT_DESCRIPTOR, other);
    loop->run();
    const std::size_t made = factory->made();
    api->cancel(stopped);
    loop->run();
    if (const auto cancelled = factory->agent(first._handle); cancelled && factory->made() == made)
        cancelled->complete_deactivation();
    loop->run();
    ASSERT_GT(factory->made(), made) << "the download does not start again into the second pair";
    const auto agent = factory->agent(second._handle);
    ASSERT_NE(agent, nullptr);
    EXPECT_THAT(activated(*agent, 2s), Contains("resume 0")) << "the download starts again on the air";
    EXPECT_THAT(other->take(), Not(Contains(HasSubstr(csw::base::concat(left, " error ")))));
    for (const fdc::el_id& each : {first, second})
        for (const int fd : {each._temp_fd, each._final_fd})
            ::close(fd);
    engine->stop_timers();
}

// The app's late capture goes within the second before its download would start its repair, and another app's late
// capture comes within that second too: the new download goes to repair once, a second after its own start, and the
// repair due for the download that went starts nothing.
TEST_F(late_capture_after_expiry_base, a_late_capture_cancelled_before_its_repair_began_leaves_no_repair_due)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    const fdc::el_id offered = user->offered.at(0);
    clock.advance(5s); // expired, and nothing captured it
    loop->run();
    const std::uint32_t first = api->capture(offered, 0, user);
    loop->run();
    const auto gone = factory->agent(offered._handle);
    ASSERT_NE(gone, nullptr);
    gone->report_activated();
    loop->run();
    api->cancel(first);
    loop->run();
    gone->complete_deactivation();
    loop->run();
    const std::size_t made = factory->made();
    api->capture(other->offered.at(0), 0, other);
    loop->run();
    ASSERT_GT(factory->made(), made) << "the second late capture starts no download";
    const auto agent = factory->agent(offered._handle);
    const auto commands = activated(*agent, 3s);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "resume 0"), 1) << PrintToString(commands);
    EXPECT_THAT(gone->commands, Not(Contains("resume 0"))) << PrintToString(gone->commands);
    engine->stop_timers();
}

// Three apps capture the waiting file late into pairs that they lent, and the download starts again into the next
// pair as each stops, the first time before its repair began: the download that is left goes to repair once.
TEST_F(late_capture_after_expiry_base, a_late_download_that_starts_again_before_its_repair_began_goes_to_repair_once)
{
    const auto third = std::make_shared<recording_fdc_callback>();
    api->monitor(session, {channel}, "", third, true, 0);
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    ASSERT_EQ(third->offered.size(), 1u);
    clock.advance(5s); // expired, and nothing captured it
    loop->run();
    const std::vector<fdc::el_id> pairs{lent_to(user->offered.at(0), "first"), lent_to(other->offered.at(0), "second"),
                                        lent_to(third->offered.at(0), "third")};
    const std::vector<std::shared_ptr<recording_fdc_callback>> apps{user, other, third};
    std::vector<std::uint32_t> captures;
    for (std::size_t each = 0; each < pairs.size(); ++each)
        captures.push_back(api->capture(pairs[each], csw::base::file::MOUNT_DESCRIPTOR, apps[each]));
    loop->run();
    // The first stops within the second before its repair, the second once its own has begun.
    for (const std::uint32_t stopped : {captures[0], captures[1]}) {
        const std::size_t made = factory->made();
        factory->agent(pairs[0]._handle)->report_activated();
        loop->run();
        if (stopped == captures[1]) {
            clock.advance(2s);
            loop->run();
            const auto& commands = factory->agent(pairs[0]._handle)->commands;
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "resume 0"), 1) << PrintToString(commands);
        }
        api->cancel(stopped);
        loop->run();
        if (const auto cancelled = factory->agent(pairs[0]._handle); cancelled && factory->made() == made)
            cancelled->complete_deactivation();
        loop->run();
        ASSERT_GT(factory->made(), made) << "the download does not start again into the next pair";
    }
    const auto agent = factory->agent(pairs[2]._handle);
    ASSERT_NE(agent, nullptr);
    const auto commands = activated(*agent, 3s);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "resume 0"), 1) << PrintToString(commands);
    for (const fdc::el_id& each : pairs)
        for (const int fd : {each._temp_fd, each._final_fd})
            ::close(fd);
    engine->stop_timers();
}

// The app's late capture of the waiting file goes with its request handed over while the notice of a file of another
// session to its store is held for the copy into its second pair, so that the cancel waits behind that notice: the new
// monitor, which an app makes through the receiver of the one before, is still offered the file, as the capture it
// would have found is gone by the time it is told.
TEST_F(late_capture_after_expiry_base, a_hand_over_while_a_notice_to_its_store_is_held_offers_the_waiting_file)
{
    int store = 0;
    user->of_store = &store;
    const auto second_pair = std::make_shared<recording_fdc_callback>();
    second_pair->of_store = &store;
    const fdc::session_id elsewhere{channel, session.tsi + 1};
    const std::uint32_t giver = api->monitor(session, {channel}, "", user, true, 0);
    api->monitor(elsewhere, {channel}, "", user, true, 0);
    loop->run();
    engine->process_fdt(session, {{1, {file_named("a.txt", 10)}, expires_in(4), true}});
    engine->process_fdt(elsewhere, {{1, {file_named("b.txt", 11)}, expires_in(60), true}});
    loop->run();
    ASSERT_EQ(user->offered.size(), 2u);
    const fdc::el_id waiting = user->offered.at(0);
    fdc::el_id whole = lent_to(user->offered.at(1), "b1");
    write_file(storage.path("b1.final"), "bytes");
    const fdc::el_id own = lent_to(user->offered.at(1), "b2");
    api->capture(whole, csw::base::file::MOUNT_DESCRIPTOR, user);
    api->capture(own, csw::base::file::MOUNT_DESCRIPTOR, second_pair);
    loop->run();
    clock.advance(5s); // a.txt expires uncaptured and waits
    loop->run();
    const std::uint32_t late = api->capture(waiting, 0, user);
    loop->run();
    ASSERT_NE(factory->agent(waiting._handle), nullptr);

    api->handle_capture_complete(whole._final_uri, 5, "text/plain", "", "md5", whole, false, 0);
    api->cancel_for_hand_over(giver);
    api->cancel(late);
    api->monitor(session, {channel}, "", user, true, 0);
    api->end_hand_over(giver);
    loop->run();
    if (const auto cancelled = factory->agent(waiting._handle)) {
        cancelled->complete_deactivation();
        loop->run();
    }
    EXPECT_EQ(std::count_if(user->offered.begin(), user->offered.end(),
                            [&](const fdc::el_id& each) { return each._handle == waiting._handle; }),
              2)
        << PrintToString(user->take());
    for (const fdc::el_id& each : {whole, own})
        for (const int fd : {each._temp_fd, each._final_fd})
            ::close(fd);
    engine->stop_timers();
}

// Where the store monitors the session no more by the hand-over's end, the session's last monitor has gone then: the
// session stops with its files, the waiting one among them, and its window ended with the cancel, as at a stop.
TEST_F(late_capture_after_expiry_base, a_hand_over_that_ends_with_no_new_monitor_stops_the_session_at_its_end)
{
    const std::uint32_t giver = api->monitor(session, {channel}, "", other, true, 0);
    api->broadcast_window_start({giver}, "lo", 1);
    loop->run();
    offer_and_let_expire();
    flute->calls.clear();
    api->cancel_for_hand_over(giver);
    loop->run();
    EXPECT_THAT(flute->calls, ::testing::ElementsAre(StartsWith("window_stop ")));
    EXPECT_EQ(engine->sessions().count(session), 1u);
    api->end_hand_over(giver);
    loop->run();
    EXPECT_THAT(flute->calls, Contains(StartsWith("stop ")));
    EXPECT_EQ(engine->sessions().count(session), 0u);
    EXPECT_EQ(other->offered.size(), 1u);
    engine->stop_timers();
}

// A request that its app stops and asks for again is a new one, not a successor: its work ended with the stop, and the
// new monitor, as any that comes within the wait, is not offered the expired file.
TEST_F(late_capture_after_expiry_base, a_request_stopped_and_asked_again_within_the_wait_is_not_offered_the_file)
{
    int store = 0;
    other->of_store = &store;
    api->monitor(session, {channel}, "", user, true, 0); // keeps the session through the stop
    const std::uint32_t stopped = api->monitor(session, {channel}, "", other, true, 0);
    loop->run();
    offer_and_let_expire();
    const auto again = std::make_shared<recording_fdc_callback>();
    again->of_store = &store;
    api->cancel(stopped);
    api->monitor(session, {channel}, "", again, true, 0);
    loop->run();
    EXPECT_THAT(again->offered, ::testing::IsEmpty());
    EXPECT_EQ(user->offered.size(), 1u);
    engine->stop_timers();
}

// A late capture that its app cancels within the wait leaves nothing that waits for it: the entry waits for the
// captures still on their way, and goes at the wait's end as one that nothing captured.
TEST_F(late_capture_after_expiry_base, a_late_capture_cancelled_within_the_wait_leaves_its_entry_to_go_at_its_end)
{
    api->monitor(session, {channel}, "", user, true, 0);
    loop->run();
    offer_and_let_expire();
    const fdc::el_id offered = user->offered.at(0);
    const std::uint32_t late = api->capture(offered, 0, user);
    loop->run();
    ASSERT_THAT(activated(*factory->agent(offered._handle), 1s), Contains("resume 0"));
    api->cancel(late);
    loop->run();
    if (const auto cancelled = factory->agent(offered._handle))
        cancelled->complete_deactivation();
    clock.advance(40s);
    loop->run();
    const session_data& held = engine->sessions().at(session);
    EXPECT_EQ(held._element_map.count(offered._handle), 0u) << "the entry stays for the capture cancelled";
    EXPECT_EQ(held._pushed_out.count(offered._handle), 0u);
    EXPECT_EQ(engine->pushed_out_total(), 0u);
    engine->stop_timers();
}

struct apps_late
{
    const char* how;
    bool first_lends;  ///< the first app captures into a pair that it lent, else into the scratch space
    bool second_lends; ///< the same for the second app
    bool first_leaves; ///< the first app cancels its capture while the repair is out
};

void PrintTo(const apps_late& each, std::ostream* out)
{
    *out << each.how;
}

class apps_that_capture_late : public late_capture_after_expiry_base, public ::testing::WithParamInterface<apps_late>
{
protected:
    /// Notes the agent made for the file last, so that the commands of every one can be counted once it has gone.
    void keep_agent(std::uint32_t handle)
    {
        if (const auto agent = factory->agent(handle);
            agent && std::find(agents.begin(), agents.end(), agent) == agents.end())
            agents.push_back(agent);
    }
    std::ptrdiff_t repairs_started() const
    {
        std::ptrdiff_t started = 0;
        for (const auto& agent : agents)
            started += std::count(agent->commands.begin(), agent->commands.end(), "resume 0");
        return started;
    }
    fdc::el_id captured_late(const fdc::el_id& offered, bool lends, const std::string& name)
    {
        return lends ? lent_to(offered, name) : offered;
    }
    std::uint32_t capture(const fdc::el_id& file, const std::shared_ptr<recording_fdc_callback>& by)
    {
        const bool lent = file._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
        const std::uint32_t handle =
            api->capture(file, lent ? std::uint32_t{csw::base::file::MOUNT_DESCRIPTOR} : 0u, by);
        loop->run();
        keep_agent(file._handle);
        return handle;
    }
    std::vector<std::shared_ptr<fake_agent>> agents;
};

// Apps of one element whose captures come after its FDT expired share one repair: a late app that comes while the
// repair is out joins it, and one that leaves meanwhile drops out of it without ending it for the others. Each app
// left is given the file once, into its own pair or at the download's place.
TEST_P(apps_that_capture_late, share_one_repair_that_each_joins_or_leaves_while_it_is_out)
{
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    clock.advance(5s); // expired, and nothing captured it
    loop->run();
    const fdc::el_id first = captured_late(user->offered.at(0), GetParam().first_lends, "first");
    const fdc::el_id second = captured_late(other->offered.at(0), GetParam().second_lends, "second");
    const std::uint32_t leaving = capture(first, user);
    ASSERT_EQ(agents.size(), 1u);
    ASSERT_THAT(activated(*agents.back(), 1s), Contains("resume 0"));

    const std::uint32_t staying = capture(second, other); // while the repair is out
    if (GetParam().first_leaves) {
        api->cancel(leaving);
        loop->run();
        keep_agent(first._handle);
        if (agents.size() == 1 && agents.back()->last_command().rfind("deactivate", 0) == 0) {
            agents.back()->complete_deactivation(); // the download ends with the capture: one may start again
            loop->run();
            keep_agent(first._handle);
        }
    }
    const std::shared_ptr<fake_agent> downloading = agents.back();
    if (agents.size() > 1)
        downloading->report_activated();
    clock.advance(2s);
    loop->run();
    std::string commands;
    for (const auto& agent : agents)
        commands += PrintToString(agent->commands);
    EXPECT_EQ(repairs_started(), 1) << "downloads: " << commands;

    // The repair brings the whole file where the download writes it: the pair of the first app, where that app stays
    // and lent it, else the scratch space.
    const bool into_pair = downloading->get_el_id()._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR;
    ASSERT_EQ(into_pair, GetParam().first_lends && !GetParam().first_leaves);
    const fdc::el_id writing = into_pair ? first : downloading->get_el_id();
    const std::string at = into_pair ? storage.path("first.final") : scratch + "a.txt";
    write_file(at, "whole");
    api->handle_capture_complete(at, 5, "text/plain", "", "md5", writing, true, 0);
    for (int stretch = 0; stretch < 100 && loop->run() != 0; ++stretch) {
    }
    const auto completions = [](const std::vector<std::string>& notes, std::uint32_t handle) {
        return std::count_if(notes.begin(), notes.end(), [&](const std::string& note) {
            return note.rfind(csw::base::concat(handle, " complete "), 0) == 0;
        });
    };
    const std::vector<std::string> told_other = other->take();
    EXPECT_EQ(completions(told_other, staying), 1) << PrintToString(told_other);
    EXPECT_THAT(told_other, Not(Contains(HasSubstr(csw::base::concat(staying, " error ")))));
    const std::vector<std::string> told_user = user->take();
    EXPECT_EQ(completions(told_user, leaving), GetParam().first_leaves ? 0 : 1) << PrintToString(told_user);
    if (GetParam().second_lends) {
        EXPECT_EQ(read_file(storage.path("second.final")), "whole") << "the file is not in the staying app's pair";
    }
    for (const fdc::el_id& each : {first, second})
        if (each._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR)
            for (const int fd : {each._temp_fd, each._final_fd})
                ::close(fd);
    engine->stop_timers();
}

INSTANTIATE_TEST_SUITE_P(, apps_that_capture_late,
                         ::testing::Values(apps_late{"both on paths", false, false, false},
                                           apps_late{"both on paths, the first leaves", false, false, true},
                                           apps_late{"both into pairs", true, true, false},
                                           apps_late{"the first into a pair, the second on a path", true, false, false},
                                           apps_late{"the first on a path, the second into a pair", false, true, false},
                                           apps_late{"the first on a path and leaves, the second into a pair", false,
                                                     true, true}));

// The file's FDT expires while its download resolves what it has, which it may not be cancelled in, and the app that
// captured it to a path leaves, with only an app that captures it into a pair it lent left: the download goes on for
// that app, as one whose repair is out does. Begun again, it would find no carousel, and ask for the whole file by
// repair, or fail where none may be had.
TEST_F(late_capture_after_expiry_base, a_download_decoding_as_its_fdt_expires_goes_on_for_the_pair_left)
{
    using fdc::fec::OperationalStateEnum;
    ASSERT_NO_FATAL_FAILURE(offer_to_both());
    const fdc::el_id first = user->offered.at(0);
    const fdc::el_id second = lent_to(other->offered.at(0), "second");
    const std::uint32_t leaving = api->capture(first, 0, user);
    loop->run();
    const auto agent = factory->agent(first._handle);
    ASSERT_NE(agent, nullptr);
    activated(*agent, 0s);
    const std::uint32_t staying = api->capture(second, csw::base::file::MOUNT_DESCRIPTOR, other);
    loop->run();
    for (const auto state : {OperationalStateEnum::WAITING_FOR_FDCP, OperationalStateEnum::COLLECT,
                             OperationalStateEnum::RESOLVE, OperationalStateEnum::DECODE})
        agent->move_to(state);
    clock.advance(5s); // the FDT expires as it decodes
    loop->run();
    api->cancel(leaving);
    loop->run();
    EXPECT_EQ(factory->made(), 1u) << "the download starts again";
    EXPECT_THAT(agent->commands, Not(Contains(StartsWith("deactivate")))) << PrintToString(agent->commands);

    write_file(scratch + "a.txt", "whole");
    api->handle_capture_complete(scratch + "a.txt", 5, "text/plain", "", "md5", agent->get_el_id(), false, 0);
    for (int stretch = 0; stretch < 100 && loop->run() != 0; ++stretch) {
    }
    const std::vector<std::string> told = other->take();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [&](const std::string& note) {
                                return note.rfind(csw::base::concat(staying, " complete "), 0) == 0;
                            }),
              1)
        << PrintToString(told);
    EXPECT_EQ(read_file(storage.path("second.final")), "whole");
    for (const int fd : {second._temp_fd, second._final_fd})
        ::close(fd);
    engine->stop_timers();
}

} // namespace
} // namespace ozu::test

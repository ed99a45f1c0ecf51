#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/md5.h"
#include "tests/control/service_discovery/manager/manager_fixture.h"

#include <array>

namespace ozu::test {
namespace {

using broadcaster::inband_envelope_of;
using testing::Contains;
using testing::HasSubstr;

constexpr char envelope_uri[] = "http://example.com/inband.xml";
constexpr std::uint8_t failed_parsing = 5;
constexpr std::size_t content_code_offset = 10;
constexpr std::uint16_t usd_dump_packet = 14;
constexpr std::size_t fragment_number_offset = 10;

class inband : public manager_fixture
{
protected:
    inband()
    {
        tv.procedures.emplace().file_repair.servers = {"http://example.com/repair"};
        announce({tv});
        notices();
        packets.clear();
        mpd.version = schedule.version = adp.version = 2;
    }

    void deliver(const std::string& content, const std::string& md5)
    {
        EXPECT_TRUE(manager->processInbandUpdate(1, received(content), envelope_uri, md5, {}, {}));
        EXPECT_EQ(notes, "");
        loop->run();
    }

    /// Gives the notices.
    std::string send(const std::vector<fragment>& fragments)
    {
        const std::string content = inband_envelope_of(fragments).body;
        deliver(content, md5_to_hex(md5_of(content)));
        return notices();
    }

    std::string served_mpd() const
    {
        std::string uri, path;
        manager->getServiceDescriptionDatabase()->get_mpd(1, uri, path, MPD_VERSION_R9);
        return read_file(path);
    }

    service tv = dash_service("tv", 1);
    fragment mpd = broadcaster::mpd_fragment(tv.mpd_uri(), "\n\t <MPD id=\"new\"/>\n  ");
    fragment schedule = broadcaster::schedule_fragment(tv.schedule_uri(), {{{start_time, start_time + 60}}, {}, {}});
    fragment adp = broadcaster::adpd_fragment(tv.adpd_uri(), {{{"http://example.com/other"}}, {}, {}});
};

TEST_F(inband, applies_each_kind_of_fragment_and_removes_the_file)
{
    EXPECT_EQ(send({schedule}), "23");
    EXPECT_EQ(send({adp}), "1");
    EXPECT_EQ(send({mpd}), "53");
    EXPECT_EQ(served_mpd(), "<MPD id=\"new\"/>\n");
    EXPECT_FALSE(path_exists(received_file));
    EXPECT_THAT(packets.payloads(usd_dump_packet, 0), testing::Contains(HasSubstr("metadataEnvelope")));
}

TEST_F(inband, skips_the_file_that_it_has_applied_last_under_that_uri_and_removes_it)
{
    EXPECT_EQ(send({schedule}), "23");
    EXPECT_EQ(send({schedule}), "");
    EXPECT_FALSE(path_exists(received_file));

    EXPECT_EQ(send({adp}), "1");
    EXPECT_EQ(send({schedule}), "23");
    manager->erase_Given_InbandURIAndFileMD5Sum(envelope_uri);
    EXPECT_EQ(send({schedule}), "23");
}

/// Runs its action at the first notice: a capture stored and told while an update is being applied.
class acting_monitor : public csw::patterns::Observer<sd_notice>
{
public:
    explicit acting_monitor(std::function<void()> action) : _action(std::move(action)) {}

    void update(const sd_notice&) override
    {
        if (_action)
            std::exchange(_action, {})();
    }

private:
    std::function<void()> _action;
};

// Two captures of the URI are stored one after the other in the same place, and the second is told before the first
// one's update has removed the file: the place is the second's, whose update applies its envelope and removes it.
TEST_F(inband, leaves_the_place_of_a_file_to_the_later_capture_stored_into_it)
{
    struct crossing
    {
        const char* name;
        bool first_applied_before;       ///< the first is a repeat
        bool second_while_first_applies; ///< else told before the first one's update runs
        const char* notices;
    };
    const std::string first = inband_envelope_of({schedule}).body;
    const std::string second = inband_envelope_of({adp}).body;
    const auto tell = [this](const std::string& content) {
        ASSERT_TRUE(
            manager->processInbandUpdate(1, received(content), envelope_uri, md5_to_hex(md5_of(content)), {}, {}));
    };
    for (const crossing& test : {crossing{"a repeat told before the newer", true, false, "1"},
                                 crossing{"the first read after the second was stored", false, false, "1"},
                                 crossing{"the second stored while the first applies", false, true, "231"}}) {
        SCOPED_TRACE(test.name);
        manager->erase_Given_InbandURIAndFileMD5Sum(envelope_uri);
        if (test.first_applied_before) {
            EXPECT_EQ(send({schedule}), "23");
        }
        log.clear();
        const std::uint32_t monitor =
            test.second_while_first_applies
                ? manager->registerMonitor(std::make_shared<acting_monitor>([&] { tell(second); }))
                : 0;
        tell(first);
        if (!test.second_while_first_applies)
            tell(second);
        loop->run();
        manager->deregisterMonitor(monitor);
        EXPECT_EQ(notices(), test.notices);
        EXPECT_FALSE(path_exists(received_file));
        EXPECT_FALSE(log.contains("MD5Sum is not matching"));
    }
}

// Two apps' captures of the same envelope, each through its own store, are both told before the first one's update
// runs: each update hands the file back to its own store, which lets go of that app's record alone while the other's
// holds the file.
TEST_F(inband, hands_the_file_back_to_each_store_that_told_it_also_while_a_later_update_is_queued)
{
    const std::string body = inband_envelope_of({schedule}).body;
    const std::string md5 = md5_to_hex(md5_of(body));
    std::array<int, 2> removals{};
    for (int& removed : removals)
        ASSERT_TRUE(manager->processInbandUpdate(1, received(body), envelope_uri, md5, [&removed] { ++removed; }, {}));
    loop->run();
    EXPECT_EQ(removals, (std::array<int, 2>{1, 1}));
    EXPECT_EQ(notices(), "23");
}

// Two versions of an envelope are stored in one place before the older one's update runs, each told with its store's
// remover: the older update, new or a repeat, leaves the file to the newer one's, and still hands it back to its own
// store, which lets go of that update's record alone.
TEST_F(inband, hands_the_file_back_to_the_store_of_an_update_whose_place_holds_a_later_capture)
{
    const std::string older = inband_envelope_of({schedule}).body;
    const std::string newer = inband_envelope_of({adp}).body;
    for (const bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "a repeat" : "a new file");
        manager->erase_Given_InbandURIAndFileMD5Sum(envelope_uri);
        if (repeat) {
            EXPECT_EQ(send({schedule}), "23");
        }
        log.clear();
        std::array<int, 2> removals{};
        ASSERT_TRUE(manager->processInbandUpdate(1, received(older), envelope_uri, md5_to_hex(md5_of(older)),
                                                 [&removals] { ++removals[0]; }, {}));
        ASSERT_TRUE(manager->processInbandUpdate(1, received(newer), envelope_uri, md5_to_hex(md5_of(newer)),
                                                 [&removals] { ++removals[1]; }, {}));
        loop->run();
        EXPECT_EQ(removals, (std::array<int, 2>{1, 1}));
        EXPECT_EQ(notices(), "1");
        EXPECT_FALSE(log.contains("MD5Sum is not matching"));
    }
}

TEST_F(inband, applies_all_fragments_of_an_envelope_each_with_its_own_item)
{
    schedule.valid_until = start_time + 30;
    EXPECT_EQ(send({mpd, schedule, adp}), "5231");
    EXPECT_EQ(served_mpd(), "<MPD id=\"new\"/>\n");
    const auto dumps = packets.payloads(usd_dump_packet, 0);
    EXPECT_EQ(std::count_if(dumps.begin(), dumps.end(),
                            [](const std::string& dump) { return dump.at(fragment_number_offset) == 1; }),
              3)
        << "the file once for each fragment";
    EXPECT_EQ(send({mpd, schedule, adp}), "");

    clock.advance(30s);
    EXPECT_EQ(handle_of(tv), -1);
}

// Each fragment would otherwise cost a copy of the service, a persistence of the whole database and a dump of the
// whole file.
TEST_F(inband, many_fragments_of_one_envelope_are_stored_once_and_dumped_a_few_times)
{
    const std::vector<fragment> fragments(40, schedule);
    log.clear();
    EXPECT_EQ(send(fragments), "23");
    EXPECT_EQ(log.count("The persistance file - service description database is updated"), 1u);
    const auto dumps = packets.payloads(usd_dump_packet, 0);
    EXPECT_EQ(std::count_if(dumps.begin(), dumps.end(),
                            [](const std::string& dump) { return dump.at(fragment_number_offset) == 1; }),
              8);
    EXPECT_TRUE(
        log.contains("the envelope gave 40 fragments; its text goes to the diagnostic channel for the first 8"));
}

TEST_F(inband, applies_what_it_can_and_tries_such_a_file_again)
{
    fragment unparsable = adp;
    unparsable.body = "<broken>";
    fragment unknown = schedule;
    unknown.content_type += "; charset=utf-8";
    fragment foreign = mpd;
    foreign.uri = "http://example.com/other.mpd";

    for (const fragment& bad : {unparsable, unknown, foreign}) {
        EXPECT_EQ(send({bad}), "");
        EXPECT_EQ(send({bad, schedule}), "23");
        EXPECT_EQ(send({bad, schedule}), "23");
        EXPECT_FALSE(path_exists(received_file));
    }
    EXPECT_EQ(log.count("FAILED TO UPDATE INBAND!"), 9u);
    EXPECT_EQ(served_mpd(), tv.mpd);

    std::vector<int> codes;
    for (const std::string& payload : packets.payloads(announcement_packet, failed_parsing))
        codes.push_back(payload.at(content_code_offset));
    EXPECT_THAT(codes, ElementsAre(3, 3, 3, 1, 1, 1));
}

TEST_F(inband, removes_a_file_with_another_digest_or_one_that_it_cannot_read)
{
    const std::string content = inband_envelope_of({mpd}).body;
    std::string upper_case = md5_to_hex(md5_of(content));
    for (char& digit : upper_case)
        digit = static_cast<char>(std::toupper(digit));
    deliver(content, upper_case);
    EXPECT_FALSE(path_exists(received_file));

    deliver("", "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(path_exists(received_file));
    EXPECT_EQ(notices(), "");
    EXPECT_EQ(served_mpd(), tv.mpd);
}

TEST_F(inband, refuses_an_envelope_larger_than_a_document_may_be_unread_and_removes_it)
{
    const std::string content = inband_envelope_of({mpd}).body;
    ASSERT_TRUE(manager->processInbandUpdate(1, received(content), envelope_uri, md5_to_hex(md5_of(content)), {}, {}));
    // Sparse, so that only an attempt to read it would cost its size.
    ASSERT_EQ(csw::base::file::truncate_file(received_file, std::int64_t{1} << 36), 0);
    loop->run();
    EXPECT_TRUE(log.contains("process_Inband: refused " + received_file + ": larger than 4194304 bytes"));
    EXPECT_FALSE(path_exists(received_file));
    EXPECT_EQ(notices(), "");
    EXPECT_EQ(served_mpd(), tv.mpd);
}

TEST_F(inband, keeps_a_copy_on_request_even_of_what_is_no_envelope)
{
    const std::string copy = internal("service_discovery/inband/serviceId_1/received.txt");
    deliver("abc", "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_FALSE(path_exists(copy));
    EXPECT_TRUE(log.contains("Failed to parse Inband envelope."));

    params.setSDEnableInbandStorage(true);
    deliver("abc", "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(read_file(copy), "abc");
    EXPECT_FALSE(path_exists(received_file));
}

// The store that holds a received file removes it, with its record, whatever became of its update: the store keeps a
// newer capture that it has put in the place since, whose update is still to be told here.
TEST_F(inband, leaves_the_removal_of_a_file_to_the_store_that_holds_it)
{
    struct outcome
    {
        const char* name;
        std::string content;
        std::string md5;
    };
    const std::string body = inband_envelope_of({schedule}).body;
    const std::string md5 = md5_to_hex(md5_of(body));
    int removals = 0;
    for (const outcome& test :
         {outcome{"applied", body, md5}, outcome{"a repeat", body, md5},
          outcome{"another digest", body, std::string(32, '0')}, outcome{"unreadable", "", md5}}) {
        SCOPED_TRACE(test.name);
        removals = 0;
        ASSERT_TRUE(manager->processInbandUpdate(1, received(test.content), envelope_uri, test.md5,
                                                 [&removals] { ++removals; }, {}));
        loop->run();
        EXPECT_EQ(removals, 1);
        EXPECT_TRUE(path_exists(received_file));
    }
}

// Bytes of another digest, or more than a document may hold, are a damaged file, unless the store that holds the place
// has put a later capture there since, before that capture's update came: that file is the later update's, which
// refuses it in its own line, and no fault of this one. The store is handed the file back either way, and keeps a
// later capture's.
TEST_F(inband, tells_a_later_capture_stored_in_the_place_from_a_damaged_file)
{
    const std::string later = inband_envelope_of({schedule}).body;
    for (const bool too_large : {false, true}) {
        for (const bool replaced : {true, false}) {
            SCOPED_TRACE(std::string(too_large ? "too large, " : "another digest, ") +
                         (replaced ? "replaced" : "damaged"));
            const std::size_t errors = log.count("[ERROR] ");
            int removals = 0;
            ASSERT_TRUE(manager->processInbandUpdate(
                1, received(later), envelope_uri, too_large ? md5_to_hex(md5_of(later)) : std::string(32, '0'),
                [&removals] { ++removals; }, [replaced] { return replaced; }));
            if (too_large) { // sparse, so that only an attempt to read it would cost its size
                ASSERT_EQ(csw::base::file::truncate_file(received_file, std::int64_t{1} << 36), 0);
            }
            loop->run();
            EXPECT_EQ(log.count("[ERROR] ") - errors, replaced ? 0U : 1U);
            EXPECT_EQ(removals, 1);
            EXPECT_EQ(notices(), "");
        }
    }
}

// Whatever becomes of an update, the place it named is free once it has ended: a damaged file put there later, told
// without a remover, is the manager's to remove, and no longer waits for an update that would never come.
TEST_F(inband, an_update_frees_its_place_whatever_becomes_of_it_also_across_a_stop_and_a_new_life)
{
    struct outcome
    {
        const char* name;
        std::function<void(const std::string& md5)> tell; ///< tells one update of `body`, which may stay on the loop
    };
    const std::string body = inband_envelope_of({schedule}).body;
    const auto with_remover = [this, &body](const std::string& md5, int& removals,
                                            sd_manager::inband_replaced replaced) {
        ASSERT_TRUE(manager->processInbandUpdate(
            1, received(body), envelope_uri, md5, [&removals] { ++removals; }, std::move(replaced)));
    };
    int removals = 0;
    const auto once = [&](const std::string& md5) { with_remover(md5, removals, {}); };
    const auto replaced = [&](const std::string&) {
        with_remover(std::string(32, '0'), removals, [] { return true; });
    };
    const auto unreadable = [&](const std::string& md5) {
        once(md5);
        csw::base::file::remove(received_file);
    };
    const auto too_large = [&](const std::string& md5) {
        once(md5);
        ASSERT_EQ(csw::base::file::truncate_file(received_file, std::int64_t{1} << 36), 0);
    };
    // The update in flight is handled between the lives, without a database, or in the next one.
    const auto across_a_new_life = [&](bool handled_between) {
        return [&, handled_between](const std::string& md5) {
            once(md5);
            manager->shutdown();
            manager->reset();
            if (handled_between)
                loop->run();
            manager->init();
            manager->registerMonitor(std::make_shared<noting_monitor>(notes));
            manager->start({});
        };
    };
    for (const outcome& test : {outcome{"applied", once}, outcome{"a repeat", once},
                                outcome{"another digest", [&](const std::string&) { once(std::string(32, '0')); }},
                                outcome{"a later capture in its place", replaced}, outcome{"unreadable", unreadable},
                                outcome{"too large", too_large}, outcome{"between two lives", across_a_new_life(true)},
                                outcome{"in the next life", across_a_new_life(false)}}) {
        SCOPED_TRACE(test.name);
        removals = 0;
        test.tell(md5_to_hex(md5_of(body)));
        loop->run();
        EXPECT_EQ(removals, 1);
        notices();

        const std::size_t refused = log.count("MD5Sum is not matching");
        deliver("damaged", std::string(32, '1'));
        EXPECT_EQ(log.count("MD5Sum is not matching"), refused + 1);
        EXPECT_FALSE(path_exists(received_file));
    }
    EXPECT_EQ(send({adp}), "1");
}

// An update still queued as the manager stops, on a loop that runs on, is dropped with one line: it stores nothing,
// tells nobody and changes no service, and its file goes back to the store that told it.
TEST_F(inband, an_update_handled_after_the_stop_stores_nothing_and_tells_nobody)
{
    const std::string body = inband_envelope_of({schedule}).body;
    int removals = 0;
    ASSERT_TRUE(manager->processInbandUpdate(1, received(body), envelope_uri, md5_to_hex(md5_of(body)),
                                             [&removals] { ++removals; }, {}));
    const auto database = manager->getServiceDescriptionDatabase();
    sd_serviceDescription before;
    ASSERT_TRUE(database->get_service(1, SD_STREAMING_SERVICE, before));
    manager->shutdown();
    const auto written = stores_and_notices();
    loop->run();
    EXPECT_EQ(stores_and_notices(), written) << "nothing stored or told";
    sd_serviceDescription after;
    ASSERT_TRUE(database->get_service(1, SD_STREAMING_SERVICE, after));
    EXPECT_EQ(after._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime,
              before._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime);
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(log.count("after the stop"), 1U);
}

// The stop may also come while the loop reads and parses the update: what the handling finds then, once it takes the
// manager's lock to apply the update, is the stop, and the update stores nothing and changes no service.
TEST_F(inband, an_update_that_the_stop_overtakes_as_it_is_read_stores_nothing)
{
    const std::string body = inband_envelope_of({schedule}).body;
    ASSERT_TRUE(manager->processInbandUpdate(1, received(body), envelope_uri, md5_to_hex(md5_of(body)), {}, {}));
    const auto database = manager->getServiceDescriptionDatabase();
    sd_serviceDescription before;
    ASSERT_TRUE(database->get_service(1, SD_STREAMING_SERVICE, before));
    const auto written = stop_as_the_loop_logs("The inband file is new file");
    EXPECT_EQ(stores_and_notices(), written) << "nothing stored or told";
    sd_serviceDescription after;
    ASSERT_TRUE(database->get_service(1, SD_STREAMING_SERVICE, after));
    EXPECT_EQ(after._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime,
              before._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime);
    EXPECT_FALSE(path_exists(received_file));
    EXPECT_EQ(log.count("after the stop"), 1U);
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

// The service's event follows the validity that the update gives it; it is the one event of the service.
TEST_F(inband, moves_the_event_of_its_service_to_the_validity_that_it_gives)
{
    const auto scheduler = manager->getEventScheduler();
    std::uint64_t before = 0;
    ASSERT_TRUE(scheduler->getScheduleTimeForGivenEvent("ServiceEvent", before));
    fragment shorter = schedule;
    shorter.valid_until = start_time + 600;
    ASSERT_LT(start_time + 600, before);
    EXPECT_EQ(send({shorter}), "23");

    std::uint64_t after = 0;
    ASSERT_TRUE(scheduler->getScheduleTimeForGivenEvent("ServiceEvent", after));
    EXPECT_EQ(after, start_time + 600);
    scheduler->removeEventFromEventScheduler("ServiceEvent");
    EXPECT_FALSE(scheduler->isThereEventScheduledWithGivenName("ServiceEvent"));
}

// An update that ends its own service settles that service alone, as its own event would: a kept service whose work
// has ended goes as its components tell that end, not with some other service's update.
TEST_F(inband, an_update_that_ends_its_service_removes_it_alone_and_names_it)
{
    service news = file_service("news", 7);
    news.valid_until = start_time + 10;
    ASSERT_TRUE(announce({tv, news}));
    const std::int32_t news_handle = handle_of(news);
    const std::int32_t tv_handle = handle_of(tv);
    ASSERT_NE(news_handle, -1);
    reporting->pending = {static_cast<std::uint32_t>(news_handle)};
    clock.advance(11s);
    loop->run();
    ASSERT_NE(handle_of(news), -1) << "kept for its reports";
    notices();
    reporting->lists = repair->lists = reporting->asked = 0;

    const auto monitor = std::make_shared<naming_monitor>();
    manager->registerMonitor(monitor);
    // Valid in its last second, so the update applies, and over by the same second's measure.
    fragment ends_now = schedule;
    ends_now.valid_until = start_time + 11;
    EXPECT_EQ(send({ends_now}), "231");
    EXPECT_EQ(handle_of(tv), -1);
    EXPECT_NE(handle_of(news), -1) << "its reports are still to be sent";
    const std::string named = csw::base::concat(tv_handle, " ");
    EXPECT_THAT(monitor->named, ElementsAre(named, named, named));
    EXPECT_EQ(reporting->lists + repair->lists, 0U) << "no component is asked for all that it holds";
    EXPECT_EQ(reporting->asked, 1U) << "only about the service that ended";

    // An update of the kept service itself changes it alone and keeps it while its reports wait.
    reporting->asked = 0;
    monitor->named.clear();
    fragment kept_schedule =
        broadcaster::schedule_fragment(news.schedule_uri(), {{{start_time + 20, start_time + 60}}, {}, {}});
    kept_schedule.version = 3;
    send({kept_schedule});
    EXPECT_NE(handle_of(news), -1);
    EXPECT_EQ(reporting->lists + repair->lists, 0U);
    EXPECT_LE(reporting->asked, 1U);
}

// An expired service that the last life kept for its reports, whose work is still pending at the start, is kept by
// this one too, and goes when that work ends: as its component tells, or at its next look, which an update of another
// service does not bring. Every other service has its event from the start on.
TEST_F(inband, a_service_kept_by_the_last_life_goes_in_this_one_and_every_service_has_its_event)
{
    service news = file_service("news", 7);
    news.valid_until = start_time + 10;
    service later = file_service("later", 8);
    later.valid_until = start_time + 100;
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "its work ends in this life" : "an update of another service comes");
        clock.set_system_time({start_time, 0});
        storage().remove("service_discovery_persist.xml");
        restart();
        ASSERT_TRUE(announce({tv, news, later}));
        reporting->pending = {static_cast<std::uint32_t>(handle_of(news))};
        clock.advance(11s);
        loop->run();
        ASSERT_NE(handle_of(news), -1) << "kept for its reports";

        restart();
        notices();
        ASSERT_NE(handle_of(news), -1) << "its reports are still pending at the start";
        reporting->pending = {};
        if (told) {
            manager->pendingActivityEnded(static_cast<std::uint32_t>(handle_of(news)));
            loop->run();
            EXPECT_EQ(notices(), "231");
            EXPECT_EQ(handle_of(news), -1);
            continue;
        }
        EXPECT_EQ(send({schedule}), "23");
        EXPECT_NE(handle_of(news), -1) << "an update of another service looks at no kept one";
        clock.advance(90s);
        loop->run();
        EXPECT_EQ(handle_of(later), -1) << "the end of its validity came";
        EXPECT_EQ(handle_of(news), -1) << "looked at again as another service ends";
        EXPECT_EQ(notices(), "231");
    }
}

// The services of a stored table that the start could not read join at the write that reads it, an update's, a
// removal's at a timed event or as a kept service's last work ends, or that of a bootstrap or of its failure: they
// have their events from then on, as those of the table read at the start have theirs from the first update.
TEST_F(inband, the_services_of_a_stored_table_read_late_have_their_events)
{
    enum class join
    {
        update,
        timed_removal,
        ended_work,
        bootstrap_cleared,
        bootstrap
    };
    service later = file_service("later", 8);
    later.valid_until = start_time + 1000;
    service ending = file_service("ending", 9);
    for (const join way :
         {join::update, join::timed_removal, join::ended_work, join::bootstrap_cleared, join::bootstrap}) {
        SCOPED_TRACE(way == join::update              ? "joined at an update"
                     : way == join::timed_removal     ? "joined at the removal of an expired service"
                     : way == join::ended_work        ? "joined at the removal of a kept service whose work ended"
                     : way == join::bootstrap_cleared ? "joined as the announcement's record is cleared"
                                                      : "joined at a bootstrap");
        const bool expires_first = way == join::timed_removal || way == join::ended_work;
        ending.valid_until = start_time + (!expires_first ? 2000 : way == join::timed_removal ? 70 : 10);
        clock.set_system_time({start_time, 0});
        storage().remove("service_discovery_persist.xml");
        reporting->pending = {};
        restart();
        // The service found while the table is unread takes the second handle, whose stored service is then dropped.
        ASSERT_TRUE(announce({tv, file_service("dropped", 10), later}));
        csw::base::file::set_read_fault(VKOSAL_EIO, {"received.txt"});
        restart();
        const bool announced = announce({tv, ending});
        csw::base::file::set_read_fault(0);
        ASSERT_TRUE(announced);
        ASSERT_EQ(handle_of(later), -1) << "the stored table is still unread";
        if (way == join::ended_work) {
            // Kept for its reports as it expires, within the wait after the failed read.
            reporting->pending = {static_cast<std::uint32_t>(handle_of(ending))};
            clock.advance(11s);
            loop->run();
            ASSERT_NE(handle_of(ending), -1) << "kept for its reports";
            ASSERT_EQ(handle_of(later), -1) << "the stored table is still unread";
        }
        notices();

        // Past the wait after the failed read.
        const auto waited = expires_first ? 71s : 61s;
        clock.advance(way == join::ended_work ? waited - 11s : waited);
        loop->run();
        if (way == join::update) {
            fragment newer = schedule;
            newer.version = 3;
            send({newer});
        } else if (way == join::ended_work) {
            const auto monitor = std::make_shared<naming_monitor>();
            manager->registerMonitor(monitor);
            reporting->pending = {};
            manager->pendingActivityEnded(static_cast<std::uint32_t>(handle_of(ending)));
            loop->run();
            EXPECT_EQ(handle_of(ending), -1);
            EXPECT_THAT(monitor->named, Contains("*")) << "the services that joined are named by no set";
        } else if (way == join::bootstrap_cleared) {
            manager->deleteAnnouncementFileRecordAndBootStrapFile();
            loop->run();
            EXPECT_THAT(notices(), HasSubstr("3")) << "the service list has changed";
        } else if (way == join::bootstrap) {
            ASSERT_TRUE(manager->processSdMultipartMime(received(multipart(fragments_of({tv})))));
            loop->run();
            EXPECT_THAT(notices(), HasSubstr("3")) << "the service list has changed";
        }
        ASSERT_NE(handle_of(later), -1) << "joined as the table was read";
        notices();
        clock.advance(1001s - waited);
        loop->run();
        EXPECT_EQ(handle_of(later), -1) << "the end of its validity came";
        EXPECT_EQ(notices(), "231");
    }
}

} // namespace
} // namespace ozu::test

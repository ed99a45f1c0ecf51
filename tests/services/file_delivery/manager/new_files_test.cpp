#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/error.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "transport/flute_client/interface/scratch_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string content_of(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr char hello_md5[] = "5d41402abc4b2a76b9719d911017c592"; ///< of "hello"

enum class first_app;

class new_files : public fdm_test
{
protected:
    /// `other` captures the news service, and then this app stores `content` of element 3 (digest "e5") at
    /// "news/a.txt": the other app's monitor, to which the file is not announced yet.
    std::uint32_t stored_beside(mgmnt_pimpl& other, std::uint64_t& handle, const std::string& content = "hello")
    {
        other.auto_capture(news, "news", handle, 0, {}, false, false, 0);
        const std::uint32_t other_monitor = client->monitors.rbegin()->first;
        announce(3, "news/a.txt", content.size(), "e5");
        complete(3, received("a", content), content.size(), "e5");
        other_owner->take();
        return other_monitor;
    }

    void stored_by_this_app_told_after(first_app how);

    new_files()
    {
        // The versions that the middleware stamps on its files, so that a restart reads them back.
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        start();
    }

    /// A manager that captures the news service in a session that runs.
    void start()
    {
        make(mount);
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        sessions(news).startSession(news, false, 1);
        files(news).startFile(news, "news/a.txt", "");
        loop->run();
        owner->take();
    }

    /// Returns once a file written now bears a later change time than the element table and its log of changes were
    /// last written with, so that what is changed next is changed after them on a file system of any grain of time.
    void past_the_tables_last_write()
    {
        const auto changed = [](const std::string& path) { return csw::base::file::look_at(path).changed; };
        const std::uint64_t written =
            std::max(changed(csw::base::reliable_data_storage::path_of("FDRoot/ovhd/met.dat")),
                     changed(csw::base::file::map_path("reliable_data_storage.changes/FDRoot/ovhd/met.dat.log",
                                                       csw::base::file::MOUNT_INTERNAL)));
        ASSERT_NE(written, 0U) << "the element table is stored nowhere";
        const std::string probe = storage.path("later");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            write_file(probe, "later");
        } while (changed(probe) <= written && std::chrono::steady_clock::now() < limit);
        ASSERT_GT(changed(probe), written) << "no later change time within a minute";
    }

    /// A new life on the stored data: the element table read back from its file, and a new delivery client.
    void restart()
    {
        store = create_storage(STORAGE_KIND_FILE_DELIVERY);
        client = std::make_shared<fake_delivery_client>();
        start();
    }

    /// A new life, after a process that ended without the manager's end, whose start cannot read the stored table; it
    /// captures the news service's envelopes.
    void restart_unread(std::vector<std::shared_ptr<mgmnt_pimpl>>& ended_unseen)
    {
        ended_unseen.push_back(std::exchange(fdm, nullptr));
        csw::base::file::set_read_fault(VKOSAL_EIO);
        store = create_storage(STORAGE_KIND_FILE_DELIVERY);
        csw::base::file::set_read_fault(0);
        client = std::make_shared<fake_delivery_client>();
        start();
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
    }

    /// This app's downloads store "hello" at "news/e.xml", then "world" over it; then a new life begins as in
    /// `restart_unread`. The counts that the two were told with, in order.
    std::vector<std::uint64_t> replaced_then_restarted_unread(std::vector<std::shared_ptr<mgmnt_pimpl>>& ended_unseen)
    {
        constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
        std::vector<std::uint64_t> counts;
        for (const bool newer : {false, true}) {
            announce(newer ? 5 : 4, "news/e.xml", 5, newer ? world_md5 : hello_md5, envelope_content_type);
            complete(newer ? 5 : 4, received("e", newer ? "world" : "hello"), 5, newer ? world_md5 : hello_md5,
                     envelope_content_type);
            counts.push_back(owner->sequences.back());
        }
        restart_unread(ended_unseen);
        return counts;
    }

    /// This app's download stores "hello" at "news/e.xml"; then a new life begins as in `restart_unread`. The count
    /// that "hello" was told with.
    std::uint64_t stored_then_restarted_unread(std::vector<std::shared_ptr<mgmnt_pimpl>>& ended_unseen)
    {
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
        const std::uint64_t older = owner->sequences.back();
        restart_unread(ended_unseen);
        return older;
    }

    /// This app's download stores "world" at "news/e.xml", over what is there.
    void stores_world()
    {
        constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
        announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
        complete(5, received("e", "world"), 5, world_md5, envelope_content_type);
    }

    /// A new life, after a process that ended without the manager's end; it captures the news service's envelopes.
    void restart_capturing(std::vector<std::shared_ptr<mgmnt_pimpl>>& ended_unseen)
    {
        ended_unseen.push_back(std::exchange(fdm, nullptr));
        restart();
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
    }

    /// What stays at `stored`, the place of "news/e.xml", after the reader's deletion of the envelope told with
    /// `count`:
    /// "" where no file is left.
    std::string after_deletion(const std::string& stored, std::uint64_t count)
    {
        fdm->delete_stored_path({"news/e.xml", stored}, count, news);
        loop->run();
        return std::filesystem::exists(stored) ? content_of(stored) : "";
    }

    /// The capture-complete notices among the owner's calls since the last look.
    std::vector<std::string> told() { return owner->take_of("capture_complete"); }

    /// The handles of the elements of "news/a.txt" that `app` is linked to.
    std::set<std::uint32_t> linked_to(const std::string& app) const
    {
        std::set<std::uint32_t> handles;
        for (const element_info_entry& element : store->table()->elements()) {
            if (element.has_path("news/a.txt") && element.apps.count(app) != 0)
                handles.insert(element.eid._handle);
        }
        return handles;
    }

    /// With "hello" of element 3 announced to this app, which stores to a path: it downloads a copy of its own, and is
    /// told of that copy alone.
    void downloads_its_own_copy()
    {
        ASSERT_EQ(client->captures.size(), 1U) << "it downloads a copy of its own";
        complete(3, received("a", "hello"), 5, hello_md5);
        EXPECT_THAT(told(), ElementsAre("capture_complete 7 [news/a.txt] " +
                                        csw::base::file::map_path("FDRoot/service_7/news/a.txt",
                                                                  csw::base::file::MOUNT_INTERNAL) +
                                        " 5"));
    }

    void announce(std::uint32_t element, const std::string& uri, std::uint64_t size = 5, const std::string& md5 = {},
                  const std::string& type = "text/plain")
    {
        client->announce(monitor(), object(element, md5), uri, size, type);
        loop->run();
    }

    /// Completes the capture of the element with the given calculated MD5.
    void complete(std::uint32_t element, const std::string& location, std::uint64_t size, const std::string& md5,
                  const std::string& type = "text/plain", bool repaired = false)
    {
        const std::uint32_t capture = capture_of(element);
        const auto ended = client->captures.at(capture);
        client->captures.erase(capture);
        ended.callback->capture_complete(location, size, type, "", md5, ended.element, capture, repaired, 0);
        loop->run();
    }

    /// The delivery client begins to decode the element's file.
    void begin_decoding(std::uint32_t element)
    {
        const std::uint32_t capture = capture_of(element);
        client->captures.at(capture).callback->decoding_started(capture);
        loop->run();
    }

    /// This app follows `service` too, and stores `uri` from the news service (element 3, "hello") and then from
    /// `service` (element 4, `body` under `md5`).
    void receive_from_news_and(std::uint32_t service, const std::string& uri, const std::string& news_md5,
                               const std::string& body, const std::string& md5)
    {
        fdm->auto_capture(service, "news", handle, 1, {}, false, false, 0);
        const std::uint32_t service_monitor = client->monitors.rbegin()->first;
        sessions(service).startSession(service, false, 1);
        loop->run();
        announce(3, uri, 5, news_md5);
        complete(3, received("a", "hello"), 5, news_md5);
        client->announce(service_monitor, object(4, md5), uri, body.size(), "text/plain");
        loop->run();
        complete(4, received("b", body), body.size(), md5);
    }

    /// Records "hello" of element 3 for `app`, unacknowledged, in the pair "<pair>.tmp" and "<pair>.final" that it
    /// lent.
    void store_lent_hello(const std::string& app, const std::string& pair)
    {
        write_file(storage.path(pair + ".final"), "hello");
        store_in_lent_pair(app, news, "news/a.txt", object(3, hello_md5), storage.path(pair + ".tmp"),
                           storage.path(pair + ".final"), DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    }

    /// Neither this app nor `other` holds "news/a.txt", nor is its file at `stored` left; then both let go of all
    /// their files, for the next case.
    void expect_none_left(mgmnt_pimpl& other, const std::string& stored)
    {
        EXPECT_FALSE(std::filesystem::exists(stored));
        std::string location;
        EXPECT_EQ(fdm->resolve_path("news/a.txt", location), fdm_result::not_resolved) << location;
        EXPECT_EQ(other.resolve_path("news/a.txt", location), fdm_result::not_resolved) << location;
        for (const element_info_entry& left : store->table()->elements())
            EXPECT_FALSE(left.has_path("news/a.txt")) << "a record of el_id " << left.eid._handle;
        std::filesystem::remove(stored);
        fdm->cleanup_met();
        other.cleanup_met();
    }

    std::uint64_t handle = 0;
    /// Where the manager of each life stores its files.
    csw::base::file::mount_type mount = csw::base::file::MOUNT_INTERNAL;
};

TEST_F(new_files, a_new_file_is_captured_once_stored_and_reported)
{
    announce(3, "news/a.txt", 5, "e5");
    announce(3, "news/a.txt", 5, "e5"); // a repeated FDT
    ASSERT_EQ(client->captures.size(), 1U);
    EXPECT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_FALSE(fdm->is_file_pending(tv, "news/a.txt")); // another service's file of the same name

    complete(3, received("a", "hello"), 5, "e5");
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_EQ(content_of(stored), "hello");
    // The last awaited file of the session is in: its reception ends.
    EXPECT_THAT(owner->take(), Contains("capture_complete 7 [news/a.txt] " + stored + " 5"));
    EXPECT_THAT(reception->take(), Contains("fileReceived 7 news/a.txt 1 0 1"));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

TEST_F(new_files, an_error_that_follows_a_completion_undoes_nothing)
{
    announce(3, "news/a.txt", 5, "e5");
    const std::uint32_t capture = capture_of(3);
    const auto ended = client->captures.at(capture);
    ended.callback->capture_complete(received("a", "hello"), 5, "text/plain", "", "e5", ended.element, capture, false,
                                     0);
    ended.callback->error(fdc::error_code::capture_failed, capture, false, 5, 3);
    loop->run();
    const auto told = owner->take();
    EXPECT_THAT(told, Contains(StartsWith("capture_complete 7 [news/a.txt]")));
    EXPECT_THAT(told, Not(Contains(StartsWith("file_download_error"))));
    EXPECT_THAT(reception->take(), Contains("fileReceived 7 news/a.txt 1 0 1"));
}

TEST_F(new_files, a_completion_that_no_request_takes_leaves_nothing_in_the_scratch_space)
{
    // The capture goes while its completion is on the way: before the client tells it (the proxy is detached), before
    // the manager's loop runs it, or with the manager itself. Nothing asks for the file, and no one else would delete
    // it.
    for (const int order : {0, 1, 2}) {
        SCOPED_TRACE(order);
        if (order != 0)
            restart();
        announce(3, "news/a.txt", 5, "e5");
        const std::uint32_t capture = capture_of(3);
        const auto ended = client->captures.at(capture);
        const std::string location = received("a", "hello");
        if (order == 0)
            fdm->cancel_capture(handle, true);
        ended.callback->capture_complete(location, 5, "text/plain", "", "e5", ended.element, capture, false, 0);
        if (order == 1)
            fdm->cancel_capture(handle, false);
        if (order == 2) {
            fdm->shutdown();
            fdm.reset();
        }
        loop->run();
        client->notices_sent();
        loop->run();
        EXPECT_FALSE(std::filesystem::exists(location));
        EXPECT_THAT(told(), IsEmpty());
    }
}

/// Where the shut-down, which stops the delivery client's loop before the managers' loops, finds a file that no
/// manager takes, or its removal.
enum class stopped_under
{
    the_notice,                   ///< its notice waits on the managers' loop, the client's loop stopped already
    the_removal_for_the_client,   ///< the removal waits on the client's loop
    the_removal_for_the_managers, ///< the client's loop has passed the removal on to the managers' loop
    a_refused_file,               ///< the manager refuses the file while the client's loop is stopped
};

class unclaimed_file_at_the_stop : public new_files, public ::testing::WithParamInterface<stopped_under>
{};

// Each stop refuses or drops the work that it finds, but the removal of the file from the scratch space survives it:
// what the client's loop does not run goes onto the managers' loop, behind the notices there, and what the managers'
// loop does not run removes the file at once. Nothing else would remove it before the next start.
TEST_P(unclaimed_file_at_the_stop, still_leaves_the_scratch_space)
{
    const auto client_loop = manual_loop::create();
    client->loop = client_loop;
    if (GetParam() == stopped_under::a_refused_file) {
        params.setMaxUnnotifiedFileDownloadQuota(100);
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    }
    announce(3, "news/a.txt", 5);
    const std::uint32_t capture = capture_of(3);
    const auto ended = client->captures.at(capture);
    client->captures.erase(capture);
    const std::string location = received("a", "hello");
    const auto tell = [&](std::uint64_t size) {
        ended.callback->capture_complete(location, size, "text/plain", "", "", ended.element, capture, false, 0);
    };
    switch (GetParam()) {
    case stopped_under::the_notice:
        tell(5);
        client_loop->stop();
        loop->stop();
        break;
    case stopped_under::the_removal_for_the_client:
        tell(5);
        fdm->cancel_capture(handle, false); // the notice then runs with nothing to take the file
        loop->run();
        ASSERT_EQ(client_loop->pending(), 1U);
        client_loop->stop();
        EXPECT_TRUE(std::filesystem::exists(location)) << "the removal waits behind the managers' notices";
        loop->run();
        break;
    case stopped_under::the_removal_for_the_managers:
        tell(5);
        fdm->cancel_capture(handle, false);
        loop->run();
        client_loop->run();
        ASSERT_EQ(loop->pending(), 1U);
        client_loop->stop();
        loop->stop();
        break;
    case stopped_under::a_refused_file:
        client_loop->stop();
        tell(200); // over the quota
        loop->run();
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(location)) << "the unclaimed file outlives the stops";
    EXPECT_THAT(told(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(stops, unclaimed_file_at_the_stop,
                         ::testing::Values(stopped_under::the_notice, stopped_under::the_removal_for_the_client,
                                           stopped_under::the_removal_for_the_managers, stopped_under::a_refused_file));

/// How the first of two apps' captures of one download drops the file that the client tells both of.
enum class first_app
{
    cancels,           ///< its capture is cancelled before the notice
    goes,              ///< its manager goes after the notice, before its loop ran, with no proxy left
    refuses,           ///< its name for the file escapes its folder
    finds_another_md5, ///< its FDT named another digest than the file's
};

/// The client tells both captures of the one file, the first app's before this one's: whichever way the first drops
/// it, the file waits behind this app's notice, which stores it.
void new_files::stored_by_this_app_told_after(first_app how)
{
    auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    const char* const other_uri = how == first_app::refuses ? "news/../../y.txt" : "news/a.txt";
    client->announce(other_monitor, object(3, how == first_app::finds_another_md5 ? "e6" : "e5"), other_uri, 5,
                     "text/plain");
    announce(3, "news/a.txt", 5, "e5");
    ASSERT_EQ(client->captures.size(), 2U);
    const std::string location = received("a", "hello");
    {
        const auto captures = client->captures;
        if (how == first_app::cancels)
            other->cancel_capture(other_handle, true);
        for (const auto& [capture, ended] : captures)
            ended.callback->capture_complete(location, 5, "text/plain", "", "e5", ended.element, capture, false, 0);
        client->captures.clear();
    }
    if (how == first_app::goes) {
        client->monitors.erase(other_monitor);
        other.reset();
    }
    loop->run();
    client->notices_sent();
    loop->run();
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_THAT(told(), ElementsAre("capture_complete 7 [news/a.txt] " + stored + " 5"));
    EXPECT_EQ(content_of(stored), "hello");
    EXPECT_FALSE(std::filesystem::exists(location));
}

/// What goes while the copy that another store's download gives this app's capture is made.
enum class while_copied
{
    nothing,
    the_capture,
    the_manager,
};

class copy_for_this_store : public new_files, public ::testing::WithParamInterface<while_copied>
{};

// A download that another store was told of reaches this app's capture to a path as a copy that the manager makes a
// stretch a unit of its own loop, not on the delivery client's: the notice returns before a byte is copied, and the app
// is told once the copy is whole. A cancel of the capture, or the manager's stop, meanwhile ends the copy at its next
// stretch and leaves nothing of it: no file in the scratch folder, none stored, no notice and no descriptor open.
TEST_P(copy_for_this_store, is_made_on_the_manager_s_loop_and_leaves_nothing_once_its_capture_goes)
{
    const std::string bytes(3u << 20, 'x');
    announce(3, "news/a.txt", bytes.size());
    const std::string download = storage.path("elsewhere/3");
    write_file(download, bytes);
    const std::string copied = received("3_1", "");
    ASSERT_EQ(::unlink(copied.c_str()), 0);
    const std::vector<std::string> scratch = files_below(storage.path("scratch"));
    const std::size_t descriptors = open_descriptor_count();

    auto copy = fdc::make_scratch_copy(::open(download.c_str(), O_RDONLY | O_CLOEXEC), bytes.size(), copied);
    ASSERT_TRUE(copy);
    const std::uint32_t capture = capture_of(3);
    const auto ended = client->captures.at(capture);
    client->captures.erase(capture);
    ended.callback->capture_complete_by_copy(copy, bytes.size(), "text/plain", "", "", ended.element, capture, false,
                                             0);
    copy->start();
    copy.reset();
    EXPECT_EQ(content_of(copied), "") << "the copy was made on the delivery client's loop";
    ASSERT_TRUE(loop->run_one());
    const std::size_t part = content_of(copied).size();
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, bytes.size()) << "one unit of the loop copied the whole file";
    if (GetParam() == while_copied::the_capture)
        fdm->cancel_capture(handle, false);
    if (GetParam() == while_copied::the_manager)
        fdm->shutdown();
    loop->run();

    const bool taken = GetParam() == while_copied::nothing;
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    const std::vector<std::string> notices = told();
    EXPECT_EQ(notices, taken ? std::vector<std::string>{"capture_complete 7 [news/a.txt] " + stored + " " +
                                                        std::to_string(bytes.size())}
                             : std::vector<std::string>{});
    EXPECT_EQ(std::filesystem::exists(stored), taken);
    EXPECT_EQ(taken ? content_of(stored) : bytes, bytes);
    EXPECT_EQ(files_below(storage.path("scratch")), scratch);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(crossings, copy_for_this_store,
                         ::testing::Values(while_copied::nothing, while_copied::the_capture,
                                           while_copied::the_manager));

TEST_F(new_files, a_file_that_one_capture_left_unclaimed_is_stored_by_another_told_after_it)
{
    stored_by_this_app_told_after(first_app::cancels);
}

TEST_F(new_files, a_file_told_to_a_manager_that_has_gone_is_stored_by_another_told_after_it)
{
    stored_by_this_app_told_after(first_app::goes);
}

TEST_F(new_files, a_file_that_one_manager_refuses_is_stored_by_another_told_after_it)
{
    stored_by_this_app_told_after(first_app::refuses);
}

TEST_F(new_files, a_file_whose_md5_one_manager_refuses_is_stored_by_another_told_after_it)
{
    stored_by_this_app_told_after(first_app::finds_another_md5);
}

// A file stored while the app is there is reported to the gateway, which may relay the report only once the app has
// left and come back: the notice told again as it comes back and the late report, each asking whether the file still
// awaits its notice as it is relayed, give the app the file once.
TEST_F(new_files, a_file_reported_as_its_app_leaves_and_comes_back_is_told_once)
{
    announce(3, "news/a.txt", 5);
    complete(3, received("a", "hello"), 5, hello_md5);
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    std::size_t given = 0;
    for (const std::string& report : told()) {
        SCOPED_TRACE(report);
        given += fdm->awaits_notice(news, "news/a.txt");
    }
    EXPECT_EQ(given, 1u);
}

// However often the app leaves and comes back before the gateway relays the report, and whether the gateway relays it
// once the app is back or while it is away again (where the notice reaches no one), the app is given the file once.
TEST_F(new_files, a_file_reported_as_its_app_leaves_and_comes_back_again_and_again_is_told_once)
{
    struct visits
    {
        const char* name;
        int returns;
        bool relayed_in_the_last_absence;
    };
    const visits rows[] = {
        {"two returns", 2, false},
        {"three returns", 3, false},
        {"relayed in the second absence", 2, true},
    };
    std::uint32_t element = 3;
    for (const visits& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string uri = "news/" + std::to_string(element) + ".txt";
        announce(element, uri, 5);
        complete(element, received(std::to_string(element), "hello"), 5, hello_md5);
        ++element;
        std::vector<std::string> inbox = told();
        std::size_t given = 0;
        const auto relay = [&](bool there) {
            for (const std::string& report : std::exchange(inbox, {})) {
                SCOPED_TRACE(report);
                given += fdm->awaits_notice(news, uri) && there;
            }
        };
        for (int visit = 1; visit <= row.returns; ++visit) {
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            if (row.relayed_in_the_last_absence && visit == row.returns)
                relay(false);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
            for (std::string& report : told())
                inbox.push_back(std::move(report));
        }
        relay(true);
        EXPECT_EQ(given, 1u);
        fdm->file_acknowledged(uri, news, "news");
    }
}

// A version stored while the app was away, its list's, and a newer one stored once it is back: the reports reach the
// gateway in the order they went, each judged by its own version's link as it is relayed. The older one's tells
// nothing; the newer one is given once, by its report, also where the app leaves and comes back between the two.
TEST_F(new_files, a_newer_version_stored_once_the_app_is_back_awaits_its_notice)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    for (const bool leaves_between : {false, true}) {
        SCOPED_TRACE(leaves_between ? "it leaves and comes back between the two reports" : "it stays");
        const std::string uri = leaves_between ? "news/b.txt" : "news/a.txt";
        const std::uint32_t older = leaves_between ? 5 : 3;
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        announce(older, uri, 5, hello_md5);
        complete(older, received(uri + ".1", "hello"), 5, hello_md5);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        announce(older + 1, uri, 5, world_md5);
        complete(older + 1, received(uri + ".2", "world"), 5, world_md5);
        ASSERT_THAT(told(), ::testing::SizeIs(2));
        EXPECT_FALSE(fdm->awaits_notice(news, uri)) << "the older version's report";
        std::size_t given = 0;
        std::size_t reports = 1;
        if (leaves_between) {
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
            reports += told().size();
        }
        for (std::size_t relayed = 0; relayed < reports; ++relayed)
            given += fdm->awaits_notice(news, uri);
        EXPECT_EQ(given, 1u) << "the newer version";
        fdm->file_acknowledged(uri, news, "news");
    }
}

// The app's answer to an older version's notice comes after a newer version is stored, and before the newer one's
// report is relayed: the answer is for the notice that went out, and the newer version still awaits its own, told by
// its report once, also where the app leaves and comes back before that report is relayed, until its own answer.
TEST_F(new_files, an_answer_to_an_older_version_leaves_the_newer_one_s_report_on_its_way_awaiting)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    // An answer that names a service holding no notice of the URI, as one whose handle moved since, is taken for every
    // service's: it still leaves the newer version awaiting.
    constexpr std::uint32_t moved = news + 1;
    const struct
    {
        const char* name;
        bool leaves_before_the_relay;
        std::uint32_t answered_service;
    } cases[] = {
        {"it stays", false, news},
        {"it leaves and comes back before the newer report", true, news},
        {"its answer names a service that holds no notice of the file", false, moved},
    };
    std::uint32_t older = 3;
    for (const auto& [name, leaves_before_the_relay, answered_service] : cases) {
        SCOPED_TRACE(name);
        const std::string uri = "news/" + std::to_string(older) + ".txt";
        announce(older, uri, 5, hello_md5);
        complete(older, received(uri + ".1", "hello"), 5, hello_md5);
        ASSERT_THAT(told(), ::testing::SizeIs(1));
        ASSERT_TRUE(fdm->awaits_notice(news, uri)) << "the older version's report";
        announce(older + 1, uri, 5, world_md5);
        complete(older + 1, received(uri + ".2", "world"), 5, world_md5);
        std::size_t reports = told().size();
        fdm->file_acknowledged(uri, answered_service, "news");
        if (leaves_before_the_relay) {
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
            reports += told().size();
        }
        std::size_t given = 0;
        for (std::size_t relayed = 0; relayed < reports; ++relayed)
            given += fdm->awaits_notice(news, uri);
        EXPECT_EQ(given, 1u) << "the newer version";
        announce(older + 1, uri, 5, world_md5);
        EXPECT_THAT(told(), ::testing::IsEmpty()) << "its next FDT, its notice gone out in this life";
        // Its notice went out and awaits the app's answer: the next return tells it again, and its answer ends that.
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        EXPECT_THAT(told(), ::testing::SizeIs(1)) << "told again as the app comes back";
        fdm->file_acknowledged(uri, news, "news");
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        EXPECT_THAT(told(), ::testing::IsEmpty()) << "answered";
        older += 2;
    }
}

TEST_F(new_files, a_background_file_over_the_quota_leaves_the_scratch_space)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    announce(3, "news/a.txt", 5);
    const std::string location = received("a", "hello");
    complete(3, location, 200, ""); // the completed object is larger than announced, and than the quota
    EXPECT_THAT(told(), IsEmpty());
    client->notices_sent();
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(location));
}

TEST_F(new_files, another_content_type_starts_nothing)
{
    std::uint64_t typed = 0;
    fdm->cancel_capture(handle, false);
    fdm->auto_capture_content_type(news, "application/sdp", typed, 0);
    announce(3, "news/a.txt");
    EXPECT_THAT(client->captures, IsEmpty());
}

TEST_F(new_files, a_wrong_md5_delivers_nothing_and_leaves_nothing_pending)
{
    announce(3, "news/a.txt", 5, "e5");
    const std::string location = received("a", "hello");
    complete(3, location, 5, "bad");
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/a.txt 0 10"));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_TRUE(std::ifstream(location).good()) << "it waits behind the notices sent with it";
    client->notices_sent();
    loop->run();
    EXPECT_FALSE(std::ifstream(location).good());
    // Letter case counts.
    announce(4, "news/b.txt", 5, "E5");
    begin_decoding(4);
    owner->take();
    complete(4, received("b", "hello"), 5, "e5");
    EXPECT_FALSE(fdm->is_file_pending(news, "news/b.txt"));
    // Its schedule is not running: nothing to report, but its decoding ends.
    EXPECT_THAT(owner->take(), ElementsAre("decoding_ended 7"));
}

TEST_F(new_files, a_repaired_file_with_a_wrong_md5_is_told_as_a_failed_repair)
{
    announce(3, "news/a.txt", 5, "e5");
    complete(3, received("a", "hello"), 5, "bad", "text/plain", true);
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/a.txt 0 10"));
    EXPECT_THAT(reception->take(), Contains("fileReceived 7 news/a.txt 0 1 0"));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));

    // Without a schedule that runs, its decoding ends for the owner, as that of any failed capture.
    announce(4, "news/b.txt", 5, "e5");
    begin_decoding(4);
    owner->take();
    complete(4, received("b", "hello"), 5, "bad", "text/plain", true);
    EXPECT_THAT(owner->take(), Contains("decoding_ended 7"));
    EXPECT_THAT(reception->take(), Contains("fileReceived 7 news/b.txt 0 1 0"));
}

// The owner counts the decodings it hears begin: a file that fails ends its decoding once if it began, and not at all
// if it never did, whether or not its schedule lists it and a notice of its fate follows. A delivered file's decoding
// ends with the application's answer.
TEST_F(new_files, only_a_decoding_that_began_ends_and_only_once)
{
    struct way
    {
        const char* name;
        std::function<void(std::uint32_t)> end;
        bool delivered;
    };
    const way ways[] = {
        {"a failed capture",
         [this](std::uint32_t element) {
             client->fail(capture_of(element), fdc::error_code::capture_failed);
             loop->run();
         },
         false},
        {"a wrong MD5", [this](std::uint32_t element) { complete(element, received("x", "hello"), 5, "bad"); }, false},
        {"a failed repair",
         [this](std::uint32_t element) { complete(element, received("x", "hello"), 5, "bad", "text/plain", true); },
         false},
        {"a delivered file", [this](std::uint32_t element) { complete(element, received("x", "hello"), 5, "e5"); },
         true},
    };
    std::uint32_t element = 10;
    for (const auto& [name, end, delivered] : ways) {
        for (const bool began : {false, true}) {
            // The running schedule lists "news/a.txt": its failure is told to the owner, that of the others is not.
            const std::string uri = ++element == 12 ? "news/a.txt" : "news/x" + std::to_string(element) + ".txt";
            SCOPED_TRACE(std::string(name) + " of " + uri + (began ? ", decoding" : ", not decoding"));
            announce(element, uri, 5, "e5");
            if (began)
                begin_decoding(element);
            EXPECT_EQ(testing::Matches(Contains("decoding_started 7"))(owner->take()), began);
            end(element);
            const auto told = owner->take();
            EXPECT_EQ(std::count(told.begin(), told.end(), "decoding_ended 7"), began && !delivered ? 1 : 0);
        }
    }
}

TEST_F(new_files, a_uri_leading_out_of_the_root_writes_nothing_and_leaves_nothing_pending)
{
    files(news).startFile(news, "news/../../x.txt", "");
    loop->run();
    owner->take();
    announce(3, "news/../../x.txt");
    const std::string location = received("x", "evil");
    complete(3, location, 4, "");
    client->notices_sent(); // the refused file goes behind the notices sent with it
    loop->run();
    EXPECT_FALSE(std::ifstream(location).good());
    EXPECT_FALSE(std::ifstream(storage.path("internal/x.txt")).good());
    EXPECT_FALSE(fdm->is_file_pending(news, "news/../../x.txt"));
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/../../x.txt 0 10"));
}

TEST_F(new_files, a_kept_md5_mismatch_copy_stays_under_the_root)
{
    params.setStoreMD5MismatchedFile(true);
    files(news).startFile(news, "news/../../y.txt", "");
    loop->run();
    announce(3, "news/a.txt", 5, "e5");
    complete(3, received("a", "hello"), 5, "bad");
    announce(4, "news/../../y.txt", 5, "e5");
    const std::string location = received("y", "evil");
    complete(4, location, 4, "bad");
    client->notices_sent();
    loop->run();
    EXPECT_FALSE(std::ifstream(location).good());
    std::vector<std::string> kept;
    for (const auto& file : std::filesystem::recursive_directory_iterator(storage.path("")))
        if (file.is_regular_file())
            kept.push_back(file.path().lexically_relative(storage.path("")).string());
    // The copy of the rejected file of a good URI is kept; one of a URI that would leave its directory (for
    // "appRoot/data/y.txt", still inside this test's storage) is not.
    EXPECT_THAT(kept, Contains(testing::EndsWith("service_7/news/a.txt")));
    EXPECT_THAT(kept, Not(Contains(testing::HasSubstr("y.txt"))));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/../../y.txt"));
}

/// The folder in which a kept copy of a rejected "news/a.txt" lies, and that copy.
std::string kept_copy_folder()
{
    return csw::base::file::map_path("appRoot/data/service_7/news", csw::base::file::MOUNT_INTERNAL);
}

/// The folder in which the app's kept copies are drafted.
std::string kept_drafts_folder()
{
    return csw::base::file::map_path("appRoot/data/kept_drafts", csw::base::file::MOUNT_INTERNAL);
}

class kept_md5_mismatch_copy : public new_files
{
protected:
    kept_md5_mismatch_copy() { params.setStoreMD5MismatchedFile(true); }
    ~kept_md5_mismatch_copy() override
    {
        release();
        csw::base::file::set_rename_hook({});
    }

    /// Completes `element` of "news/a.txt" with the wrong MD5 on another thread, the copy that is kept of it held at
    /// its first rename into the kept copy's folder or the drafts' until `release`. False where the copy was never
    /// held.
    bool complete_held(std::uint32_t element)
    {
        files(news).startFile(news, "news/a.txt", "");
        announce(element, "news/a.txt", 5, "e5");
        owner->take();
        held = released = false;
        csw::base::file::set_rename_hook([this](std::string_view to) {
            std::unique_lock lock(mutex);
            const auto into = [to](const std::string& folder) { return to.substr(0, folder.size()) == folder; };
            if (held || !(into(kept_copy_folder()) || into(kept_drafts_folder())))
                return;
            held = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
        });
        const std::uint32_t capture = capture_of(element);
        const auto ended = client->captures.at(capture);
        client->captures.erase(capture);
        location = received("a", "hello");
        ended.callback->capture_complete(location, 5, "text/plain", "", "bad", ended.element, capture, false, 0);
        delivering = std::thread([this] { loop->run(); });
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return held; });
    }

    /// The copy goes on, and the completion ends.
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        if (delivering.joinable())
            delivering.join();
        client->notices_sent();
        loop->run();
    }

    std::string location;
    std::thread delivering;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// The copy of a rejected file that the debug setting keeps is made off the manager's lock: a look-up of another path,
// and a cancel of the capture, return while it is made. Once whole it is put into place and the owner is told of the
// mismatch, as before; a capture cancelled meanwhile wants no copy, and its draft goes.
TEST_F(kept_md5_mismatch_copy, is_made_off_the_manager_s_lock)
{
    std::uint32_t element = 3;
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "the capture cancelled during the copy" : "nothing else");
        ASSERT_TRUE(complete_held(element++));
        auto look_up = std::async(std::launch::async, [this, cancelled] {
            std::string where;
            if (cancelled)
                fdm->cancel_capture(handle, false);
            return fdm->resolve_path("news/b.txt", where);
        });
        const bool returned = look_up.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        release();
        EXPECT_TRUE(returned) << "the look-up waited for the copy";
        EXPECT_EQ(look_up.get(), fdm_result::not_resolved);
        EXPECT_EQ(files_below(kept_copy_folder()),
                  cancelled ? std::vector<std::string>{} : std::vector<std::string>{"a.txt"});
        EXPECT_EQ(content_of(kept_copy_folder() + "/a.txt"), cancelled ? "" : "hello");
        EXPECT_THAT(files_below(kept_drafts_folder()), IsEmpty());
        EXPECT_THAT(owner->take_of("file_download_error"),
                    cancelled ? std::vector<std::string>{}
                              : std::vector<std::string>{"file_download_error 7 news/a.txt 0 10"});
        EXPECT_FALSE(std::filesystem::exists(location));
        std::filesystem::remove_all(kept_copy_folder());
    }
}

// A copy that fails, for want of room or of its folder, logs what it logged, leaves no draft and tells the owner of
// the mismatch all the same.
TEST_F(new_files, a_kept_md5_mismatch_copy_that_fails_leaves_no_draft)
{
    params.setStoreMD5MismatchedFile(true);
    namespace file = csw::base::file;
    const auto renames_from = [](const char* draft) {
        return [draft](bool on) { file::set_rename_fault(on ? std::uint32_t{VKOSAL_ENOENT} : 0, {draft}); };
    };
    const std::pair<const char*, std::function<void(bool)>> failures[] = {
        {"no room", [](bool on) { file::set_write_fault(on ? std::uint32_t{VKOSAL_ENOSPC} : 0, {".copying"}); }},
        {"the copy's draft is not renamed", renames_from(".copying")},
        {"the kept copy's draft is not made", renames_from(".copied")},
        {"no folder can be made for the kept copy, whose draft is made", [](bool on) {
             std::filesystem::remove_all(kept_copy_folder());
             if (on)
                 write_file(kept_copy_folder(), "a file in the folder's place");
         }}};
    std::uint32_t element = 3;
    for (const auto& [name, set] : failures) {
        SCOPED_TRACE(name);
        const std::string uri = "news/f" + std::to_string(++element) + ".txt";
        files(news).startFile(news, uri, "");
        announce(element, uri, 5, "e5");
        owner->take();
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        set(true);
        complete(element, received("a", "hello"), 5, "bad");
        set(false);
        EXPECT_EQ(log.count("File copy error from "), 1U) << testing::PrintToString(log.lines());
        EXPECT_THAT(files_below(file::map_path("appRoot", file::MOUNT_INTERNAL)),
                    Each(AllOf(Not(HasSubstr(".txt")), Not(HasSubstr(".copied")))))
            << "a draft or a copy was left";
        EXPECT_THAT(owner->take_of("file_download_error"), ElementsAre("file_download_error 7 " + uri + " 0 10"));
        std::filesystem::remove_all(kept_copy_folder());
    }
}

// The completion of a rejected file reaches the manager in its order among its capture's other notices: a failure
// sent after it finds the capture ended, one sent before it ends the capture first, and a wait for repair keeps it.
TEST_F(new_files, a_kept_md5_mismatch_completion_keeps_its_place_among_its_capture_s_notices)
{
    params.setStoreMD5MismatchedFile(true);
    struct way
    {
        const char* name;
        bool error_first;
        std::uint32_t code;
        bool kept;
    };
    const way ways[] = {
        {"a failure after the completion", false, fdc::error_code::capture_failed, true},
        {"a failure before the completion", true, fdc::error_code::capture_failed, false},
        {"a wait for repair before the completion", true, fdc::error_code::repair_pending, true},
    };
    std::uint32_t element = 3;
    for (const auto& [name, error_first, code, kept] : ways) {
        SCOPED_TRACE(name);
        const std::string file = "o" + std::to_string(++element) + ".txt";
        files(news).startFile(news, "news/" + file, "");
        announce(element, "news/" + file, 5, "e5");
        owner->take();
        const std::uint32_t capture = capture_of(element);
        const auto ended = client->captures.at(capture);
        client->captures.erase(capture);
        const auto fail = [&, code = code] { ended.callback->error(code, capture, false, 0, 0); };
        if (error_first)
            fail();
        ended.callback->capture_complete(received("o", "hello"), 5, "text/plain", "", "bad", ended.element, capture,
                                         false, 0);
        if (!error_first)
            fail();
        loop->run();
        client->notices_sent();
        loop->run();
        EXPECT_EQ(files_below(kept_copy_folder()), kept ? std::vector<std::string>{file} : std::vector<std::string>{});
        EXPECT_EQ(owner->take_of("file_download_error").size(), 1U);
        EXPECT_FALSE(fdm->is_file_pending(news, "news/" + file));
        std::filesystem::remove_all(kept_copy_folder());
    }
}

// The draft of a kept copy is no other file's kept copy, whatever the names of the files of its folder, nor the draft
// of the copy kept under another name of the same element.
TEST_F(new_files, a_kept_md5_mismatch_copy_leaves_the_kept_copies_beside_it)
{
    params.setStoreMD5MismatchedFile(true);
    const std::pair<std::uint32_t, std::string> names[] = {{3, "a.txt.copied"}, {4, "a.txt"}, {4, "c.txt"}};
    for (const auto& [element, file] : names) {
        files(news).startFile(news, "news/" + file, "");
        announce(element, "news/" + file, 5, "e5");
    }
    complete(3, received("a", "of 3"), 5, "bad");
    complete(4, received("a", "of 4"), 5, "bad");
    EXPECT_EQ(files_below(kept_copy_folder()), (std::vector<std::string>{"a.txt", "a.txt.copied", "c.txt"}));
    for (const auto& [element, file] : names)
        EXPECT_EQ(content_of(kept_copy_folder() + "/" + file), "of " + std::to_string(element)) << file;
    EXPECT_THAT(files_below(kept_drafts_folder()), IsEmpty());
}

TEST_F(new_files, background_downloads_stay_within_the_quota)
{
    params.setMaxUnnotifiedFileDownloadQuota(100);
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    announce(3, "news/forty.txt", 40);
    complete(3, received("forty", std::string(40, 'x')), 40, "");
    owner->take();

    announce(4, "news/sixty.txt", 60);
    EXPECT_EQ(capture_of(4), 0xFFFFFFFFU);
    EXPECT_FALSE(fdm->is_file_pending(news, "news/sixty.txt")); // nothing pending for a capture never sent
    // A size from the air that would wrap the sum is over the quota too.
    announce(6, "news/huge.txt", std::numeric_limits<std::uint64_t>::max() - 20);
    EXPECT_EQ(capture_of(6), 0xFFFFFFFFU);
    announce(5, "news/fiftynine.txt", 59);
    EXPECT_NE(capture_of(5), 0xFFFFFFFFU);
}

TEST_F(new_files, repair_pending_keeps_the_capture_and_a_later_completion_delivers)
{
    announce(3, "news/a.txt");
    client->fail(capture_of(3), fdc::error_code::repair_pending);
    loop->run();
    EXPECT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_THAT(owner->take(), IsEmpty());
    complete(3, received("a", "hello"), 5, "");
    EXPECT_THAT(owner->take(), Contains(StartsWith("capture_complete 7 [news/a.txt]")));
}

TEST_F(new_files, a_file_announced_anew_stays_pending_and_found_by_its_uri_once_the_first_capture_completes)
{
    announce(3, "news/a.txt");
    announce(4, "news/a.txt"); // the same name, a new object: captured beside the first
    const std::uint32_t second = capture_of(4);
    ASSERT_NE(second, 0xFFFFFFFFU);
    complete(3, received("a", "hello"), 5, "");
    EXPECT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
    client->fail(second, fdc::error_code::capture_failed);
    loop->run();
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

// A repeated FDT of an element already pending joins its capture, whatever else waits under the name or the element.
TEST_F(new_files, a_pending_element_announced_again_is_captured_once_and_told_once_under_each_name)
{
    announce(3, "news/a.txt");
    announce(4, "news/a.txt"); // a new object of the name, beside the first
    announce(3, "news/a2.txt");
    for (int fdt = 0; fdt < 2; ++fdt) {
        announce(4, "news/a.txt");
        announce(3, "news/a2.txt");
    }
    ASSERT_EQ(client->captures.size(), 2U) << "one for each element";

    complete(3, received("a", "hello"), 5, "");
    EXPECT_THAT(told(), ElementsAre(StartsWith("capture_complete 7 [news/a.txt]"),
                                    StartsWith("capture_complete 7 [news/a2.txt]")));
    complete(4, received("b", "hello"), 5, "");
    EXPECT_THAT(told(), ElementsAre(StartsWith("capture_complete 7 [news/a.txt]")));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_THAT(client->captures, IsEmpty());
}

TEST_F(new_files, a_failed_capture_ends_every_entry_and_reports_a_failed_reception)
{
    announce(3, "news/a.txt");
    const std::uint32_t capture = capture_of(3);
    client->announce(monitor(), object(3), "news/a2.txt", 5, "text/plain"); // the same object under another name
    loop->run();
    client->fail(capture, fdc::error_code::capture_failed);
    loop->run();
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a2.txt"));
    const auto reports = reception->take();
    EXPECT_THAT(reports, Contains("fileReceived 7 news/a.txt 0 0 0"));
    EXPECT_THAT(reports, Contains("fileReceived 7 news/a2.txt 0 0 0"));
    EXPECT_THAT(owner->take(), Contains("file_download_error 7 news/a.txt 0 10"));
    EXPECT_THAT(owner->failed_elements, Contains(std::optional<std::uint32_t>(3))) << "told without its version";
}

TEST_F(new_files, a_file_stored_for_another_app_is_linked_and_reported_at_once)
{
    announce(3, "news/a.txt", 5, "e5");
    complete(3, received("a", "hello"), 5, "e5");

    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->capture_once(news, "news", other_handle, 0);
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] " + stored + " 5"));
}

// Two apps' captures of one file, and between their stores a third app's newer version moved into its place: the
// second store links its app to the stored element, and tells it the size and digest of the bytes in place.
TEST_F(new_files, a_second_store_of_a_capture_tells_the_version_that_moved_into_its_place_in_between)
{
    auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(3, "e5"), "news/a.txt", 5, "text/plain");
    announce(3, "news/a.txt", 5, "e5");
    const auto both = std::exchange(client->captures, {});
    ASSERT_EQ(both.size(), 2U);
    const std::string location = received("a", "hello");
    both.begin()->second.callback->capture_complete(location, 5, "text/plain", "", "e5", both.begin()->second.element,
                                                    both.begin()->first, false, 0);
    loop->run();
    const bool this_app_first = !owner->digests.empty();

    auto third_owner = std::make_shared<recording_fdm_owner>("appC");
    auto third =
        std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store, consumption);
    third->init("appRoot", csw::base::file::MOUNT_INTERNAL, third_owner, false, {});
    std::uint64_t third_handle = 0;
    third->auto_capture(news, "news", third_handle, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(4, "f15"), "news/a.txt", 15, "text/plain");
    loop->run();
    complete(4, received("c", "a newer version"), 15, "f15");
    ASSERT_EQ(third_owner->digests.back(), "f15");

    const auto second = std::next(both.begin());
    second->second.callback->capture_complete(location, 5, "text/plain", "", "e5", second->second.element,
                                              second->first, false, 0);
    loop->run();
    recording_fdm_owner& told_second = this_app_first ? *other_owner : *owner;
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_EQ(content_of(stored), "a newer version");
    EXPECT_THAT(told_second.take_of("capture_complete"),
                ElementsAre("capture_complete 7 [news/a.txt] " + stored + " 15"));
    EXPECT_EQ(told_second.digests, std::vector<std::string>{"f15"}) << "the digest of the bytes told";
}

// Two apps share each download of a file: this app's store moves it into place, the other's finds it there. Once
// both have acknowledged the first version, the second one's move replaces the other app's older version as well:
// its link goes, and the other app's notice of the newer version awaits its answer, as this app's does.
TEST_F(new_files, a_newer_version_moved_into_place_by_another_app_replaces_the_apps_older_one)
{
    auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    for (const auto& [element, body] : {std::pair<std::uint32_t, std::string>{3, "hello"}, {4, "a newer one"}}) {
        const std::string md5 = "d" + std::to_string(element);
        announce(element, "news/a.txt", body.size(), md5);
        client->announce(other_monitor, object(element, md5), "news/a.txt", body.size(), "text/plain");
        loop->run();
        const std::string location = received("a", body);
        complete(element, location, body.size(), md5);
        complete(element, location, body.size(), md5);
        ASSERT_EQ(other_owner->take_of("capture_complete").size(), 1U) << "linked to the file in place";
        EXPECT_TRUE(other->awaits_notice(news, "news/a.txt")) << "the notice of el_id " << element;
        EXPECT_THAT(linked_to("appB"), ElementsAre(element));
        fdm->file_acknowledged("news/a.txt");
        other->file_acknowledged("news/a.txt");
        loop->run();
    }
    other->cancel_capture(other_handle, true);
    loop->run();
}

// Three apps share a file, whose reports are still on their way as a newer version comes for two of them: the third
// keeps the older element, which the other app lets go of as the first app's move puts the newer one in place. The
// other app's report of the older version tells nothing, its link gone with the newer one on its way, which is
// given once.
TEST_F(new_files, a_report_of_an_older_version_that_a_third_app_keeps_tells_nothing_once_the_newer_one_replaced_it)
{
    auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    const auto third_owner = std::make_shared<recording_fdm_owner>("appC");
    auto third =
        std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store, consumption);
    third->init("appRoot", csw::base::file::MOUNT_INTERNAL, third_owner, false, {});
    std::uint64_t third_handle = 0;
    third->auto_capture(news, "news", third_handle, 0, {}, false, false, 0);
    const std::uint32_t third_monitor = client->monitors.rbegin()->first;
    announce(3, "news/a.txt", 5, "d3");
    client->announce(other_monitor, object(3, "d3"), "news/a.txt", 5, "text/plain");
    client->announce(third_monitor, object(3, "d3"), "news/a.txt", 5, "text/plain");
    loop->run();
    const std::string older = received("a", "hello");
    for (int app = 0; app < 3; ++app)
        complete(3, older, 5, "d3");
    announce(4, "news/a.txt", 11, "d4");
    client->announce(other_monitor, object(4, "d4"), "news/a.txt", 11, "text/plain");
    loop->run();
    const std::string newer = received("a", "a newer one");
    complete(4, newer, 11, "d4");
    complete(4, newer, 11, "d4");
    ASSERT_EQ(other_owner->take_of("capture_complete").size(), 2U) << "a report of each version";
    ASSERT_THAT(linked_to("appB"), ElementsAre(4U));
    EXPECT_FALSE(other->awaits_notice(news, "news/a.txt")) << "the older version's report";
    EXPECT_TRUE(other->awaits_notice(news, "news/a.txt")) << "the newer version's report";
    other->cancel_capture(other_handle, true);
    third->cancel_capture(third_handle, true);
    loop->run();
}

// A table that an earlier build stored with the other app linked to both versions of the file, the older one
// acknowledged and the newer one moved over it in their place: the next life's retelling of the newer one lets go of
// the older link, so that the notice awaits the app's answer.
TEST_F(new_files, a_retold_newer_version_lets_go_of_the_older_one_that_a_stored_table_links_beside_it)
{
    const std::string place = "FDRoot/service_7/news/a.txt";
    write_file(csw::base::file::map_path(place, csw::base::file::MOUNT_INTERNAL), "a newer one");
    for (const auto& [element, size, mode] :
         {std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>{3, 5, DOWNLOAD_MODE_FOREGROUND},
          {4, 11, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED}}) {
        add_element_params params;
        params.path = "news/a.txt";
        params.eid = object(element, "d" + std::to_string(element));
        params.eid._mount_point_type = csw::base::file::MOUNT_INTERNAL;
        params.storage_location = place;
        params.file_size = size;
        params.mount_point_info = csw::base::file::MOUNT_INTERNAL;
        params.service_id = news;
        params.calculated_md5 = params.eid._md5;
        params.app_instance_id = "appB";
        params.download_mode = mode;
        params.placed = element; // the newer one's move came last
        store->get_met()->add_element(params);
    }
    ASSERT_THAT(linked_to("appB"), ElementsAre(3U, 4U));
    restart();
    auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(4, "d4"), "news/a.txt", 11, "text/plain");
    loop->run();
    EXPECT_EQ(other_owner->take_of("capture_complete").size(), 1U) << "told again";
    EXPECT_TRUE(other->awaits_notice(news, "news/a.txt"));
    EXPECT_THAT(linked_to("appB"), ElementsAre(4U));
    other->cancel_capture(other_handle, true);
    loop->run();
}

TEST_F(new_files, a_copy_stored_on_a_storage_that_has_gone_is_neither_linked_nor_told_and_the_file_comes_anew)
{
    // The other app stores the file on the external storage, which then goes.
    const auto other = another_app(csw::base::file::MOUNT_EXTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    client->announce(other_monitor, object(3, "e5"), "news/a.txt", 5, "text/plain");
    loop->run();
    complete(3, received("a", "hello"), 5, "e5");
    csw::base::file::forget_mount_points();

    // Neither a new capture's look at the stored files nor the file's announcement tells of the unreachable copy; the
    // announcement downloads it again.
    std::uint64_t once = 0;
    fdm->capture_once(news, "news", once, 0);
    loop->run();
    announce(3, "news/a.txt", 5, "e5");
    EXPECT_THAT(told(), IsEmpty());
    EXPECT_EQ(client->captures.size(), 1U);
}

// Another app's copy on the card is none of this app's, which stores inside: neither a capture's look at the stored
// files nor the file's announcement links it or tells of it. The announcement downloads a copy of its own, which the
// card's loss leaves alone and a later life finds and tells.
TEST_F(new_files, a_copy_on_another_storage_is_neither_linked_nor_told_and_the_apps_own_copy_outlives_that_storage)
{
    const auto other = another_app(csw::base::file::MOUNT_EXTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    client->announce(other_monitor, object(3, hello_md5), "news/a.txt", 5, "text/plain");
    loop->run();
    complete(3, received("b", "hello"), 5, hello_md5);
    ASSERT_THAT(other_owner->take(), Contains(StartsWith("capture_complete 7 [news/a.txt]")));

    std::uint64_t once = 0;
    fdm->capture_once(news, "news", once, 0);
    loop->run();
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());
    ASSERT_EQ(client->captures.size(), 1U) << "it downloads a copy of its own";
    complete(3, received("a", "hello"), 5, hello_md5);
    const std::string inside =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_THAT(told(), ElementsAre("capture_complete 7 [news/a.txt] " + inside + " 5"));
    for (const element_info_entry& element : store->table()->elements())
        EXPECT_EQ(element.apps.count("appA"), element._mount_point_info == csw::base::file::MOUNT_INTERNAL ? 1U : 0U)
            << element.storage_location << " on mount " << element._mount_point_info;

    csw::base::file::forget_mount_points(); // the card goes
    store->table()->update_mount_point();
    EXPECT_EQ(content_of(inside), "hello");
    restart();
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), ElementsAre("capture_complete 7 [news/a.txt] " + inside + " 5"));
    EXPECT_THAT(client->captures, IsEmpty());
}

TEST_F(new_files, a_file_announced_to_another_app_after_it_was_stored_is_linked_and_reported_at_once)
{
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    const std::uint32_t other_monitor = stored_beside(*other, other_handle);

    client->announce(other_monitor, object(3, "e5"), "news/a.txt", 5, "text/plain");
    loop->run();
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] " + stored + " 5"));
    // Told once: no download of its own follows to tell the same file again as it ends.
    for (const auto& [capture, ended] : std::map(client->captures))
        ended.callback->capture_complete(received("b", "hello"), 5, "text/plain", "", "e5", ended.element, capture,
                                         false, 0);
    loop->run();
    EXPECT_THAT(other_owner->take_of("capture_complete"), IsEmpty());
    EXPECT_TRUE(other->awaits_notice(news, "news/a.txt"));
    EXPECT_EQ(other->report_record_count(), 0U);
}

// The stored file that another app would be linked to at its FDT goes: removed from the storage behind the store's
// back before the link, it is no file to be told of, and the app downloads a copy of its own; after the link, while its
// report is on its way, the first app's deletion of its path, or of the file it was told with its count, takes that
// app's link alone, and the report tells the file.
enum class linked_copy_goes
{
    before_the_fdt,
    deleted_after_the_link,
    deleted_as_told_after_the_link
};

class linked_file_goes : public new_files, public testing::WithParamInterface<linked_copy_goes>
{};

TEST_P(linked_file_goes, and_the_app_that_would_be_linked_to_it_still_gets_it_once)
{
    const linked_copy_goes when = GetParam();
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    const std::uint32_t other_monitor = stored_beside(*other, other_handle);
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    ASSERT_EQ(content_of(stored), "hello");
    ASSERT_EQ(owner->sequences.size(), 1U);
    const std::uint64_t told_count = owner->sequences.front();
    if (when == linked_copy_goes::before_the_fdt) {
        ASSERT_EQ(csw::base::file::remove(stored), 0);
    }

    client->announce(other_monitor, object(3, "e5"), "news/a.txt", 5, "text/plain");
    loop->run();
    if (when == linked_copy_goes::deleted_after_the_link)
        fdm->delete_paths({{"news/a.txt", stored}}, news, false);
    else if (when == linked_copy_goes::deleted_as_told_after_the_link)
        fdm->delete_stored_path({"news/a.txt", stored}, told_count, news);
    loop->run();
    for (const auto& [capture, ended] : std::map(client->captures))
        ended.callback->capture_complete(received("b", "hello"), 5, "text/plain", "", "e5", ended.element, capture,
                                         false, 0);
    loop->run();
    EXPECT_THAT(other_owner->take_of("capture_complete"),
                ElementsAre("capture_complete 7 [news/a.txt] " + stored + " 5"));
    EXPECT_TRUE(other->awaits_notice(news, "news/a.txt"));
    EXPECT_EQ(content_of(stored), "hello") << "the file that the app is told of";
    EXPECT_EQ(other->report_record_count(), 0U);
    other->cancel_capture(other_handle, true);
    loop->run();
}

INSTANTIATE_TEST_SUITE_P(at, linked_file_goes,
                         testing::Values(linked_copy_goes::before_the_fdt, linked_copy_goes::deleted_after_the_link,
                                         linked_copy_goes::deleted_as_told_after_the_link),
                         [](const testing::TestParamInfo<linked_copy_goes>& param) {
                             if (param.param == linked_copy_goes::before_the_fdt)
                                 return "removed_before_the_fdt";
                             return param.param == linked_copy_goes::deleted_after_the_link
                                        ? "its_path_deleted_by_its_first_app_after_the_link"
                                        : "the_file_told_deleted_by_its_first_app_after_the_link";
                         });

// The file that this app stored is no longer whole in its place when another app would be linked to it, at that app's
// request or at its FDT: removed or cut short behind the store's back, or replaced by something of the file's size, a
// folder (of the size that a folder has here) or a link to a copy of the bytes outside the storage. None of these is
// the stored copy: the other app is linked to none and told of none, and its FDT brings a download of its own, which
// takes the place and is told once (a folder in the file's place, which holds no stored file, is moved aside).
enum class stored_copy_in_place
{
    removed,
    cut_short,
    a_folder,
    a_link_to_a_copy_outside
};

/// At the other app's request or else at its FDT, and what stands in the place.
using stored_copy_case = std::tuple<bool, stored_copy_in_place>;

class stored_copy_not_whole : public new_files, public testing::WithParamInterface<stored_copy_case>
{};

TEST_P(stored_copy_not_whole, and_the_other_app_downloads_its_own)
{
    const auto [at_the_request, in_place] = GetParam();
    std::string content = "hello";
    if (in_place == stored_copy_in_place::a_folder) {
        const std::string probe = storage.path("probe");
        std::filesystem::create_directories(probe);
        std::uint64_t bytes = 0;
        ASSERT_EQ(csw::base::file::size(probe, &bytes), 0);
        content.assign(bytes, 'x');
    }
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    std::uint32_t other_monitor = 0;
    if (at_the_request) {
        announce(3, "news/a.txt", content.size(), "e5");
        complete(3, received("a", content), content.size(), "e5");
    } else {
        other_monitor = stored_beside(*other, other_handle, content);
    }
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    ASSERT_EQ(content_of(stored), content);
    ASSERT_EQ(csw::base::file::remove(stored), 0);
    if (in_place == stored_copy_in_place::cut_short) {
        write_file(stored, content.substr(1));
    } else if (in_place == stored_copy_in_place::a_folder) {
        std::filesystem::create_directory(stored);
    } else if (in_place == stored_copy_in_place::a_link_to_a_copy_outside) {
        write_file(storage.path("outside.txt"), content);
        std::filesystem::create_symlink(storage.path("outside.txt"), stored);
    }
    if (at_the_request) {
        other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
        loop->run();
        other_monitor = client->monitors.rbegin()->first;
        EXPECT_THAT(other_owner->take_of("capture_complete"), IsEmpty()) << "told at its request";
    }

    client->announce(other_monitor, object(3, "e5"), "news/a.txt", content.size(), "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take_of("capture_complete"), IsEmpty()) << "told at its FDT";
    ASSERT_FALSE(client->captures.empty()) << "no download of its own";
    for (const auto& [capture, ended] : std::map(client->captures))
        ended.callback->capture_complete(received("b", content), content.size(), "text/plain", "", "e5", ended.element,
                                         capture, false, 0);
    loop->run();
    EXPECT_THAT(other_owner->take_of("capture_complete"),
                ElementsAre("capture_complete 7 [news/a.txt] " + stored + " " + std::to_string(content.size())));
    EXPECT_EQ(csw::base::file::look_at(stored).what, csw::base::file::file_state::kind::regular);
    EXPECT_EQ(content_of(stored), content);
    if (in_place == stored_copy_in_place::a_link_to_a_copy_outside) {
        EXPECT_EQ(content_of(storage.path("outside.txt")), content) << "the link's target is left alone";
    }
    other->cancel_capture(other_handle, true);
    loop->run();
}

std::string stored_copy_case_name(const testing::TestParamInfo<stored_copy_case>& info)
{
    static const char* const what_stands[] = {"removed", "cut_short", "a_folder", "a_link_to_a_copy_outside"};
    return std::string(std::get<0>(info.param) ? "at_the_request_" : "at_the_fdt_") +
           what_stands[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    by_another_app, stored_copy_not_whole,
    testing::Combine(testing::Bool(),
                     testing::Values(stored_copy_in_place::removed, stored_copy_in_place::cut_short,
                                     stored_copy_in_place::a_folder, stored_copy_in_place::a_link_to_a_copy_outside)),
    stored_copy_case_name);

TEST_F(new_files, a_file_that_only_another_apps_lent_pair_holds_is_downloaded_anew_and_its_pair_never_told)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    // Another app holds the file, and only in the pair that it lent.
    store_lent_hello("appB", "b");

    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty()) << "told of no file of another app's";
    ASSERT_NO_FATAL_FAILURE(downloads_its_own_copy());

    // A later life, before the app answers, tells it of no lent pair.
    restart();
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), Each(Not(HasSubstr("b.final"))));
}

TEST_F(new_files, a_capture_started_beside_another_apps_lent_pair_links_nothing_and_downloads_its_own_copy)
{
    // Another app holds the file, and only in the pair that it lent.
    store_lent_hello("appB", "b");

    // This app, which stores to a path, starts a capture: the stored pair is none of its files.
    fdm->cancel_capture(handle, false);
    owner->take();
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    loop->run();
    EXPECT_THAT(owner->take(), Not(Contains(StartsWith("file_previously_downloaded"))));
    for (const element_info_entry& element : store->table()->elements())
        EXPECT_EQ(element.apps.count("appA"), 0U) << element.storage_location;

    announce(3, "news/a.txt", 5, hello_md5);
    downloads_its_own_copy();
}

// A record stored before the lent files' identities were kept holds none: the next life takes the identity of its
// only link's lent file from the path, and tells the app of it once.
TEST_F(new_files, an_unacknowledged_lent_file_stored_without_its_identity_is_told_once_in_a_later_life)
{
    store_lent_hello("appA", "a");

    mount = csw::base::file::MOUNT_DESCRIPTOR; // the app lends its files in the later life too
    restart();
    announce(3, "news/a.txt", 5, hello_md5);
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), ElementsAre(HasSubstr(storage.path("a.final") + " 5")));
    EXPECT_THAT(client->captures, IsEmpty());
}

TEST_F(new_files, an_app_hears_of_the_file_of_the_service_it_follows_when_another_service_has_one_of_that_name)
{
    // Another app follows service 8 only.
    constexpr std::uint32_t sport = 8;
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(sport, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;

    // The news service and service 8 both send "news/index.html"; this app stores both, the news service's first.
    receive_from_news_and(sport, "news/index.html", "e-news", "sport!", "e-sport");
    other_owner->take();

    for (int fdt = 0; fdt < 2; ++fdt) {
        const std::size_t captures = client->captures.size();
        client->announce(other_monitor, object(4, "e-sport"), "news/index.html", 6, "text/plain");
        loop->run();
        if (fdt == 0) {
            const std::string stored =
                csw::base::file::map_path("FDRoot/service_8/news/index.html", csw::base::file::MOUNT_INTERNAL);
            EXPECT_THAT(other_owner->take(), Contains("capture_complete 8 [news/index.html] " + stored + " 6"));
        } else {
            // Linked to service 8's file, the next FDT finds it there: nothing is told or captured again.
            EXPECT_THAT(other_owner->take(), Not(Contains(StartsWith("capture_complete"))));
            EXPECT_EQ(client->captures.size(), captures);
        }
    }
    for (const element_info_entry& element : store->table()->elements())
        EXPECT_EQ(element.apps.count("appB"), element.service_id == static_cast<std::int32_t>(sport) ? 1U : 0U)
            << "service " << element.service_id;
}

TEST_F(new_files, a_capture_once_request_hears_of_a_file_stored_for_it_in_the_past)
{
    announce(3, "news/a.txt", 5, "e5");
    complete(3, received("a", "hello"), 5, "e5");
    fdm->cancel_capture(handle, false);
    std::uint64_t once = 0;
    fdm->capture_once(news, "news", once, 0);
    owner->take();
    announce(3, "news/a.txt", 5, "e5");
    EXPECT_THAT(owner->take(), ElementsAre("file_previously_downloaded 7 [news/a.txt]"));
    EXPECT_THAT(client->captures, IsEmpty());
}

TEST_F(new_files, a_stored_file_that_the_app_has_not_acknowledged_is_told_once_in_a_later_life)
{
    announce(3, "news/a.txt", 5, hello_md5);
    complete(3, received("a", "hello"), 5, hello_md5);
    const std::string notice =
        "capture_complete 7 [news/a.txt] " +
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL) + " 5";
    EXPECT_THAT(told(), ElementsAre(notice));
    announce(3, "news/a.txt", 5, hello_md5); // the life that told it tells nothing more
    EXPECT_THAT(told(), IsEmpty());

    // A stop before the app acknowledged, as one between the storing and the notice.
    restart();
    announce(3, "news/a.txt", 5, hello_md5);
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), ElementsAre(notice));
    EXPECT_TRUE(fdm->awaits_notice(news, "news/a.txt")) << "as the gateway relays the report";
    EXPECT_THAT(client->captures, IsEmpty());

    // The app comes back without acknowledging: once more. Away, it hears nothing.
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(told(), ElementsAre(notice));
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());

    // Never of a file that is no longer the one stored.
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    write_file(stored, "hello again");
    restart();
    {
        // Nor is the file read again at each FDT of the life that found it changed.
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        announce(3, "news/a.txt", 5, hello_md5);
        announce(3, "news/a.txt", 5, hello_md5);
        fdm->get_captured_file_list();
        EXPECT_EQ(log.count("is no longer whole"), 1U);
    }
    EXPECT_THAT(told(), IsEmpty());
    write_file(stored, "hello");

    // Acknowledged, it is never told again.
    fdm->file_acknowledged("news/a.txt");
    restart();
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());
    EXPECT_THAT(client->captures, IsEmpty());
}

// The app's stored file, not acknowledged before a stop, is removed or cut short behind the store's back, or a link
// or a folder takes its place: the next life's FDT of it downloads it again, also where the app's return found it so
// first, and the app is told of it once, whole.
TEST_F(new_files, a_stored_file_lost_before_the_app_acknowledged_it_is_downloaded_again_in_a_later_life)
{
    struct loss
    {
        const char* name;
        std::uint32_t element;
        std::function<void(const std::string& stored)> lose;
        bool found_first_by_the_apps_return = false;
    };
    const auto remove = [](const std::string& stored) { csw::base::file::remove(stored); };
    const std::vector<loss> losses = {
        {"removed", 3, remove},
        // Later than the table's last write, as under load: the start finds the place changed since, and records
        // the bytes there as a move of no element's, with their size and no digest, which is no whole copy.
        {"cut short", 4,
         [&](const std::string& stored) {
             past_the_tables_last_write();
             write_file(stored, "hel");
         }},
        {"a link in its place", 5,
         [&](const std::string& stored) {
             csw::base::file::remove(stored);
             write_file(storage.path("outside.txt"), "hello");
             std::filesystem::create_symlink(storage.path("outside.txt"), stored);
         }},
        {"removed, found so first as the app comes back", 6, remove, true},
        {"a link in its place, found so first as the app comes back", 8,
         [&](const std::string& stored) {
             csw::base::file::remove(stored);
             write_file(storage.path("outside.txt"), "hello");
             std::filesystem::create_symlink(storage.path("outside.txt"), stored);
         },
         true},
        // Only the store's copy takes the place then, moving the folder aside, as it holds no file in use.
        {"a folder in its place", 7,
         [&](const std::string& stored) {
             csw::base::file::remove(stored);
             std::filesystem::create_directories(stored + "/left");
         }},
    };
    for (const loss& each : losses) {
        SCOPED_TRACE(each.name);
        const std::string uri = "news/" + std::to_string(each.element) + ".txt";
        const std::string stored =
            csw::base::file::map_path("FDRoot/service_7/" + uri, csw::base::file::MOUNT_INTERNAL);
        const std::string notice = "capture_complete 7 [" + uri + "] " + stored + " 5";
        announce(each.element, uri, 5, hello_md5);
        complete(each.element, received("a", "hello"), 5, hello_md5);
        ASSERT_THAT(told(), ElementsAre(notice));
        each.lose(stored);
        restart();
        if (each.found_first_by_the_apps_return) {
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
            // The files that earlier cases left whole and unacknowledged are told again: this one is not.
            EXPECT_THAT(told(), Not(Contains(notice))) << "told of a file that is not there whole at the app's return";
        }
        announce(each.element, uri, 5, hello_md5);
        EXPECT_THAT(told(), IsEmpty()) << "told of a file that is not there whole";
        ASSERT_EQ(client->captures.size(), 1U) << "not downloaded again";
        announce(each.element, uri, 5, hello_md5);
        EXPECT_EQ(client->captures.size(), 1U);
        complete(each.element, received("a", "hello"), 5, hello_md5);
        EXPECT_THAT(told(), ElementsAre(notice));
        EXPECT_EQ(csw::base::file::look_at(stored).what, csw::base::file::file_state::kind::regular);
        EXPECT_EQ(content_of(stored), "hello");
        announce(each.element, uri, 5, hello_md5);
        EXPECT_THAT(told(), IsEmpty());
        EXPECT_THAT(client->captures, IsEmpty());
    }
}

// The app's stored file, not acknowledged, is lost behind the store's back, and the next FDT of it downloads it again,
// in a later life or once the app is back; the app's answer to the notice that it had comes while that download runs,
// or once it has ended and its report is still on its way. The download puts the file back in its place, and the app,
// which has that version, is not told of it again, then or at its next return.
TEST_F(new_files, a_lost_file_acknowledged_while_it_downloads_again_is_stored_and_not_told_again)
{
    std::uint32_t element = 3;
    for (const bool restarted : {true, false}) {
        for (const bool answered_first : {true, false}) {
            SCOPED_TRACE(std::string(restarted ? "found lost in a later life" : "found lost as the app comes back") +
                         (answered_first ? ", answered before the download ends" : ", answered as its report goes"));
            const std::string uri = "news/" + std::to_string(element) + ".txt";
            const std::string stored =
                csw::base::file::map_path("FDRoot/service_7/" + uri, csw::base::file::MOUNT_INTERNAL);
            const std::string notice = "capture_complete 7 [" + uri + "] " + stored + " 5";
            announce(element, uri, 5, hello_md5);
            complete(element, received("a", "hello"), 5, hello_md5);
            ASSERT_THAT(told(), ElementsAre(notice));
            ASSERT_TRUE(fdm->awaits_notice(news, uri)) << "as the gateway relays the report";
            csw::base::file::remove(stored);
            if (restarted) {
                restart();
            } else {
                fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
                fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
                told();
            }
            announce(element, uri, 5, hello_md5);
            ASSERT_EQ(client->captures.size(), 1U) << "not downloaded again";
            if (answered_first)
                fdm->file_acknowledged(uri, news, "news");
            complete(element, received("a", "hello"), 5, hello_md5);
            if (!answered_first)
                fdm->file_acknowledged(uri, news, "news");
            EXPECT_EQ(content_of(stored), "hello");
            // The manager reports every file that it stores; the gateway tells it where its link awaits a notice.
            EXPECT_THAT(told(), ElementsAre(notice));
            EXPECT_FALSE(fdm->awaits_notice(news, uri)) << "told again at its completion";
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
            announce(element, uri, 5, hello_md5);
            EXPECT_THAT(told(), IsEmpty()) << "told again at the app's return or the next FDT";
            EXPECT_THAT(client->captures, IsEmpty());
            ++element;
        }
    }
}

// Two services send a file of one name, and the app holds both copies, not acknowledged; both are lost and downloaded
// again, and the app answers each service's notice while the reports of the new copies are on their way. Each answer
// covers its own service's copy: neither is told again as its report is relayed.
TEST_F(new_files, the_answers_of_two_services_while_their_lost_files_download_again_each_cover_their_own_copy)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    constexpr std::uint32_t sport = 8;
    const std::string uri = "news/a.txt";
    receive_from_news_and(sport, uri, hello_md5, "world", world_md5);
    const std::uint32_t sport_monitor = client->monitors.rbegin()->first;
    ASSERT_THAT(told(), ::testing::SizeIs(2));
    ASSERT_TRUE(fdm->awaits_notice(news, uri));
    ASSERT_TRUE(fdm->awaits_notice(sport, uri));
    const std::string stored[] = {
        csw::base::file::map_path("FDRoot/service_7/" + uri, csw::base::file::MOUNT_INTERNAL),
        csw::base::file::map_path("FDRoot/service_8/" + uri, csw::base::file::MOUNT_INTERNAL)};
    for (const std::string& place : stored)
        csw::base::file::remove(place);
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    told();
    announce(3, uri, 5, hello_md5);
    client->announce(sport_monitor, object(4, world_md5), uri, 5, "text/plain");
    loop->run();
    ASSERT_EQ(client->captures.size(), 2U) << "not both downloaded again";
    complete(3, received("a", "hello"), 5, hello_md5);
    complete(4, received("b", "world"), 5, world_md5);
    ASSERT_THAT(told(), ::testing::SizeIs(2));
    fdm->file_acknowledged(uri, news, "news");
    fdm->file_acknowledged(uri, sport, "news");
    EXPECT_EQ(content_of(stored[0]), "hello");
    EXPECT_EQ(content_of(stored[1]), "world");
    EXPECT_FALSE(fdm->awaits_notice(news, uri)) << "the news service's copy told again";
    EXPECT_FALSE(fdm->awaits_notice(sport, uri)) << "the other service's copy told again";
    EXPECT_EQ(fdm->report_record_count(), 0U);
}

// The app's told file, not acknowledged, is lost and downloaded again, and a newer version is stored on its path while
// the report of the copy is on its way, with the app there or away; the app deletes the newer version once told of it.
// The newer version takes the older one's place, and the report of the lost copy ahead of it then tells nothing: no
// record nor mark of that copy stays held.
TEST_F(new_files, a_deletion_of_a_file_told_behind_a_lost_copys_report_leaves_nothing_of_that_copy_held)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    std::uint32_t element = 3;
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "the newer version stored while the app is away" : "stored with the app there");
        const std::string uri = "news/" + std::to_string(element) + ".txt";
        const std::string stored =
            csw::base::file::map_path("FDRoot/service_7/" + uri, csw::base::file::MOUNT_INTERNAL);
        announce(element, uri, 5, hello_md5);
        complete(element, received(uri + ".1", "hello"), 5, hello_md5);
        ASSERT_THAT(told(), ::testing::SizeIs(1));
        ASSERT_TRUE(fdm->awaits_notice(news, uri));
        csw::base::file::remove(stored);
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        told();
        announce(element, uri, 5, hello_md5);
        ASSERT_EQ(client->captures.size(), 1U) << "not downloaded again";
        complete(element, received(uri + ".2", "hello"), 5, hello_md5);
        if (away)
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        announce(element + 1, uri, 5, world_md5);
        complete(element + 1, received(uri + ".3", "world"), 5, world_md5);
        EXPECT_EQ(content_of(stored), "world");
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        told();
        std::string location;
        ASSERT_EQ(fdm->resolve_path(uri, location), fdm_result::success);
        fdm->delete_stored_path({uri, location}, owner->sequences.back(), news);
        loop->run();
        EXPECT_FALSE(std::filesystem::exists(stored));
        EXPECT_EQ(fdm->report_record_count(), 0U) << "a record or mark of the lost copy held";
        element += 2;
    }
}

TEST_F(new_files, an_app_that_comes_back_or_lists_its_files_is_told_with_the_stored_digest_and_no_file_is_read)
{
    // The digest stored is not that of the bytes: a check that read the file would find it changed and tell nothing.
    constexpr char stored_md5[] = "0123456789abcdef0123456789abcdef";
    announce(3, "news/a.txt", 5, stored_md5);
    complete(3, received("a", "hello"), 5, stored_md5);
    const std::string notice =
        "capture_complete 7 [news/a.txt] " +
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL) + " 5";
    EXPECT_THAT(told(), ElementsAre(notice));
    for (const bool listed : {false, true}) {
        restart();
        if (listed) {
            fdm->get_captured_file_list();
        } else {
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        }
        EXPECT_THAT(told(), ElementsAre(notice)) << (listed ? "listed" : "came back");
    }
}

// A file stored while the app was away, and taken from its list once it is back, is not told at its next FDT: the line
// that says why does not say that the app acknowledged it.
TEST_F(new_files, a_listed_file_heard_again_says_that_it_was_listed_or_acknowledged)
{
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    announce(3, "news/a.txt", 5, hello_md5);
    complete(3, received("a", "hello"), 5, hello_md5);
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    ASSERT_EQ(fdm->get_captured_file_list().size(), 1U);
    told();

    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());
    EXPECT_EQ(log.count("Stored file news/a.txt of el_id: 3 is not told to the app: the app has acknowledged it, or "
                        "taken it from its list of files"),
              1U);
}

TEST_F(new_files, the_manager_keeps_a_mark_only_of_the_files_told_that_await_the_apps_answer)
{
    // Over weeks an app hears of many files: a mark of each would grow without end.
    announce(3, "news/a.txt", 5, hello_md5);
    complete(3, received("a", "hello"), 5, hello_md5);
    announce(4, "news/e.xml", 5, {}, envelope_content_type);
    complete(4, received("e", "hello"), 5, {}, envelope_content_type);
    EXPECT_EQ(fdm->told_file_count(), 1U);
    // The app answers once the report is relayed, as its notice reaches it.
    EXPECT_TRUE(fdm->awaits_notice(news, "news/a.txt"));
    fdm->file_acknowledged("news/a.txt");
    EXPECT_EQ(fdm->told_file_count(), 0U);
    told();
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());
}

TEST_F(new_files, an_owner_that_never_answers_and_deletes_what_it_was_told_leaves_nothing_held)
{
    // An owner always in the foreground that never answers, as a segment store, deletes each file once it is done
    // with it, by the file told or by its path alone: over a day of files nothing of them may stay held.
    constexpr std::uint32_t files = 5;
    for (const bool by_told_file : {true, false}) {
        SCOPED_TRACE(by_told_file ? "deleted by the file told" : "deleted by its path");
        const std::uint32_t first = by_told_file ? 10 : 20;
        std::vector<std::pair<fdm_path_pair, std::uint64_t>> stored;
        for (std::uint32_t element = first; element < first + files; ++element) {
            const std::string uri = "news/s" + std::to_string(element) + ".txt";
            announce(element, uri, 5, hello_md5);
            complete(element, received("s" + std::to_string(element), "hello"), 5, hello_md5);
            std::string location;
            ASSERT_EQ(fdm->resolve_path(uri, location), fdm_result::success) << uri;
            stored.push_back({{uri, location}, owner->sequences.back()});
        }
        ASSERT_EQ(told().size(), files);
        EXPECT_EQ(fdm->told_file_count(), files);
        for (const auto& [path, sequence] : stored) {
            if (by_told_file)
                fdm->delete_stored_path(path, sequence, news);
            else
                fdm->delete_paths({path}, news, false);
        }
        loop->run();
        EXPECT_EQ(fdm->told_file_count(), 0U);
        // A deletion by the file told comes after its report reached the owner; one by path alone may come while the
        // report is still on its way, whose record stays for the owner to judge it by as it relays it.
        if (by_told_file) {
            EXPECT_EQ(fdm->report_record_count(), 0U);
        }
        for (const auto& [path, sequence] : stored) {
            EXPECT_FALSE(std::filesystem::exists(path.second)) << path.second;
            for (const element_info_entry& left : store->table()->elements())
                EXPECT_FALSE(left.has_path(path.first) && left.apps.count("appA") != 0) << path.first;
        }
        // A file stored again on a deleted path is a new file, and is told.
        announce(first + files, stored.front().first.first, 5, hello_md5);
        complete(first + files, received("again", "hello"), 5, hello_md5);
        EXPECT_EQ(told().size(), 1U);
        fdm->delete_paths({stored.front().first}, news, false);
        loop->run();
    }
}

// An owner that never asks of its reports nor answers them, as a segment store, is told of a file replaced in its place
// all day, as a list of segments is: what the manager holds of it stays one mark and one count of the replaced
// versions' reports beside the record of the last, until the owner deletes the file told. An owner that asks as it
// relays each report still has each judged by its own version: only the last tells the file.
TEST_F(new_files, the_reports_of_a_file_replaced_in_its_place_hold_what_its_last_version_does)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    constexpr std::uint32_t versions = 40;
    for (const bool owner_asks : {false, true}) {
        SCOPED_TRACE(owner_asks ? "the owner asks of each report as it relays it" : "the owner never asks");
        const std::string uri = owner_asks ? "news/asked.mpd" : "news/live.mpd";
        const std::uint32_t first = owner_asks ? 100 : 10;
        std::pair<fdm_path_pair, std::uint64_t> last;
        for (std::uint32_t element = first; element < first + versions; ++element) {
            const bool odd = element % 2 != 0;
            announce(element, uri, 5, odd ? world_md5 : hello_md5);
            complete(element, received(uri + std::to_string(element), odd ? "world" : "hello"), 5,
                     odd ? world_md5 : hello_md5);
            std::string location;
            ASSERT_EQ(fdm->resolve_path(uri, location), fdm_result::success);
            last = {{uri, location}, owner->sequences.back()};
        }
        ASSERT_EQ(told().size(), versions);
        EXPECT_EQ(fdm->told_file_count(), 1U) << "the last version's mark";
        EXPECT_EQ(fdm->report_record_count(), 2U) << "the replaced versions' count and the last version's record";
        if (owner_asks) {
            std::vector<std::uint32_t> given;
            for (std::uint32_t element = first; element < first + versions; ++element) {
                if (fdm->awaits_notice(news, uri))
                    given.push_back(element);
            }
            EXPECT_THAT(given, ::testing::ElementsAre(first + versions - 1));
        }
        fdm->delete_stored_path(last.first, last.second, news);
        loop->run();
        EXPECT_FALSE(std::filesystem::exists(last.first.second));
        EXPECT_EQ(fdm->told_file_count(), 0U);
        EXPECT_EQ(fdm->report_record_count(), 0U);
    }
}

// The app deletes a path by its name while the report of the version stored there is still on its way to the gateway,
// and a newer version comes before that report is relayed: each report is judged by its own version as it is relayed,
// also where the newer version's bytes are the deleted one's. The deleted version's tells nothing; the newer one is
// given once.
TEST_F(new_files, a_report_on_its_way_as_the_app_deletes_its_path_is_judged_by_its_own_version)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    std::uint32_t element = 3;
    for (const bool same_bytes : {false, true}) {
        SCOPED_TRACE(same_bytes ? "the newer version holds the deleted one's bytes" : "it holds other bytes");
        const std::string uri = same_bytes ? "news/b.txt" : "news/a.txt";
        announce(element, uri, 5, hello_md5);
        complete(element, received(uri + ".1", "hello"), 5, hello_md5);
        std::string location;
        ASSERT_EQ(fdm->resolve_path(uri, location), fdm_result::success);
        fdm->delete_paths({{uri, location}}, news, false);
        loop->run();
        const char* const newer_md5 = same_bytes ? hello_md5 : world_md5;
        announce(element + 1, uri, 5, newer_md5);
        complete(element + 1, received(uri + ".2", same_bytes ? "hello" : "world"), 5, newer_md5);
        ASSERT_EQ(told().size(), 2U);
        EXPECT_FALSE(fdm->awaits_notice(news, uri)) << "the deleted version's report";
        EXPECT_TRUE(fdm->awaits_notice(news, uri)) << "the newer version's report";
        EXPECT_EQ(fdm->report_record_count(), 0U);
        element += 2;
    }
}

// The other app deletes its path while the report of the file is still on its way, and the carousel's next FDT links
// it again to the same element, which this app keeps: the report from before the deletion tells nothing, and the new
// link's is given once.
TEST_F(new_files, a_report_on_its_way_as_the_app_deletes_its_path_tells_nothing_once_it_is_linked_again_to_that_file)
{
    auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    announce(3, "news/a.txt", 5, hello_md5);
    client->announce(other_monitor, object(3, hello_md5), "news/a.txt", 5, "text/plain");
    loop->run();
    const std::string location = received("a", "hello");
    complete(3, location, 5, hello_md5);
    complete(3, location, 5, hello_md5);
    std::string stored;
    ASSERT_EQ(other->resolve_path("news/a.txt", stored), fdm_result::success);
    other->delete_paths({{"news/a.txt", stored}}, news, false);
    loop->run();
    client->announce(other_monitor, object(3, hello_md5), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_owner->take_of("capture_complete").size(), 2U) << "before the deletion, and at the new link";
    EXPECT_FALSE(other->awaits_notice(news, "news/a.txt")) << "the report from before the deletion";
    EXPECT_TRUE(other->awaits_notice(news, "news/a.txt")) << "the new link's report";
    EXPECT_EQ(other->report_record_count(), 0U);
    other->cancel_capture(other_handle, true);
    loop->run();
}

TEST_F(new_files, a_scheduled_envelope_whose_fdt_came_is_not_told_missing_at_the_end_of_its_window)
{
    files(news).startFile(news, "news/e.xml", "");
    loop->run();
    announce(4, "news/e.xml", 5, {}, envelope_content_type);
    owner->take();
    files(news).stopFile(news, "news/e.xml");
    loop->run();
    for (const std::string& call : owner->take())
        EXPECT_THAT(call, Not(StartsWith("file_download_error"))) << call;
}

TEST_F(new_files, a_file_stored_while_the_app_is_away_is_left_to_its_list_of_captured_files)
{
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    announce(3, "news/a.txt", 5, hello_md5);
    complete(3, received("a", "hello"), 5, hello_md5);
    restart();
    announce(3, "news/a.txt", 5, hello_md5);
    EXPECT_THAT(told(), IsEmpty());
    ASSERT_EQ(fdm->get_captured_file_list().size(), 1U);
}

TEST_F(new_files, deletions_report_each_file_that_stays)
{
    announce(3, "news/a.txt", 5, "e5");
    complete(3, received("a", "hello"), 5, "e5");
    owner->take();
    EXPECT_EQ(fdm->delete_paths({{"news/a.txt", ""}, {"news/none.txt", storage.path("none")}}, news, false), 0U);
    loop->run();
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/none.txt 0 5", "paths_deleted 1"));
}

// A file stored on a path after the app asked for the path's deletion and before the deletion runs (over the file
// that the app held there, or where it held nothing) stays: the path is told as not deleted, as any path that stays.
TEST_F(new_files, a_path_stored_again_before_its_deletion_runs_stays_and_is_told_as_not_deleted)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a newer version over the file held" : "nothing held when asked");
        const std::uint32_t element = held ? 4 : 3;
        if (held) {
            announce(3, "news/a.txt", 5, hello_md5);
            complete(3, received("a", "hello"), 5, hello_md5);
        }
        announce(element, "news/a.txt", 5, held ? world_md5 : hello_md5);
        owner->take();
        // The capture's end is on the manager's loop before the deletion is asked for.
        const std::uint32_t capture = capture_of(element);
        const auto ended = client->captures.at(capture);
        client->captures.erase(capture);
        ended.callback->capture_complete(received("a", held ? "world" : "hello"), 5, "text/plain", "",
                                         held ? world_md5 : hello_md5, ended.element, capture, false, 0);
        EXPECT_EQ(fdm->delete_paths({{"news/a.txt", ""}}, news, false), 0U);
        loop->run();
        const std::vector<std::string> calls = owner->take();
        EXPECT_THAT(calls, Contains(StartsWith("capture_complete 7 [news/a.txt] "))) << "the file stored since is told";
        EXPECT_THAT(calls, Not(Contains(StartsWith("paths_deleted"))));
        EXPECT_THAT(calls, Contains("file_download_error 7 news/a.txt 0 5"));
        std::string location;
        ASSERT_EQ(fdm->resolve_path("news/a.txt", location), fdm_result::success) << "the path stays";
        fdm->delete_paths({{"news/a.txt", ""}}, news, false);
        loop->run();
        EXPECT_THAT(owner->take_of("paths_deleted"), ElementsAre("paths_deleted 1")) << "a deletion asked now takes it";
    }
}

TEST_F(new_files, a_deletion_that_names_a_file_deletes_the_path_only_while_it_is_stored_there)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    // A late deletion names the file that the path was stored in before it was captured again elsewhere: that file
    // goes, while the path and the file it is stored in now stay.
    for (const auto& [named, goes] : {std::pair{stored, true}, std::pair{storage.path("earlier_a.txt"), false}}) {
        announce(3, "news/a.txt", 5, "e5");
        complete(3, received("a", "hello"), 5, "e5");
        owner->take();
        if (!goes)
            std::ofstream(named) << "earlier";
        EXPECT_EQ(fdm->delete_paths({{"news/a.txt", named}}, news, false), 0U);
        loop->run();
        EXPECT_EQ(owner->take(), goes ? std::vector<std::string>{"paths_deleted 1"} : std::vector<std::string>{})
            << named;
        EXPECT_FALSE(std::filesystem::exists(named)) << named;
        EXPECT_EQ(std::filesystem::exists(stored), !goes) << named;
        std::string location;
        EXPECT_EQ(fdm->resolve_path("news/a.txt", location), goes ? fdm_result::not_resolved : fdm_result::success)
            << named;
    }
}

TEST_F(new_files, a_deletion_of_a_file_stored_for_a_second_service_under_the_same_digest_removes_that_copy)
{
    // Service 8 sends the same file under the same digest: its copy is stored, while the path keeps the first one.
    constexpr std::uint32_t sport = 8;
    receive_from_news_and(sport, "news/a.txt", "e5", "hello", "e5");
    owner->take();
    const std::string first = csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    const std::string second =
        csw::base::file::map_path("FDRoot/service_8/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    ASSERT_TRUE(std::filesystem::exists(second));

    EXPECT_EQ(fdm->delete_paths({{"news/a.txt", second}}, sport, false), 0U);
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(first));
    std::string location;
    EXPECT_EQ(fdm->resolve_path("news/a.txt", location), fdm_result::success);
}

// Two apps capture a file at once, the second linking to the first one's copy, and then its newer version the same
// way: each app holds the newer version alone, and once each has deleted the path, in either order, neither the file
// nor any record of it is left.
TEST_F(new_files, a_file_captured_twice_by_two_apps_goes_with_one_deletion_by_each)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    std::uint32_t element = 2;
    for (const bool this_app_first : {true, false}) {
        SCOPED_TRACE(this_app_first ? "this app deletes first" : "the other app deletes first");
        for (const auto& [content, md5] : {std::pair{"hello", hello_md5}, std::pair{"world", world_md5}}) {
            announce(++element, "news/a.txt", 5, md5);
            client->announce(other_monitor, object(element, md5), "news/a.txt", 5, "text/plain");
            loop->run();
            ASSERT_EQ(client->captures.size(), 2U) << "each app downloads its own copy";
            const auto captures = std::exchange(client->captures, {});
            int copy = 0;
            for (const auto& [capture, ended] : captures) {
                ended.callback->capture_complete(received("c" + std::to_string(++copy), content), 5, "text/plain", "",
                                                 md5, ended.element, capture, false, 0);
                loop->run();
            }
        }
        EXPECT_EQ(content_of(stored), "world");
        for (mgmnt_pimpl* app :
             this_app_first ? std::vector{fdm.get(), other.get()} : std::vector{other.get(), fdm.get()}) {
            app->delete_paths({{"news/a.txt", {}}}, news, false);
            loop->run();
        }
        expect_none_left(*other, stored);
    }
    other->cancel_capture(other_handle, true);
    loop->run();
}

// This app stores a file, and the other app a newer version over it; this app is then linked to the newer one, by a
// request or at its FDT, with its own copy never coming: the link lets go of its older version, as a download of its
// own would, and one deletion by each app leaves neither file nor record.
TEST_F(new_files, a_link_to_another_apps_newer_version_replaces_the_apps_older_one)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    for (const bool by_request : {true, false}) {
        SCOPED_TRACE(by_request ? "linked by a request" : "linked at its FDT");
        const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
        std::uint64_t other_handle = 0;
        other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
        const std::uint32_t other_monitor = client->monitors.rbegin()->first;
        announce(by_request ? 3 : 5, "news/a.txt", 5, hello_md5);
        complete(by_request ? 3 : 5, received("a", "hello"), 5, hello_md5);
        client->announce(other_monitor, object(by_request ? 4 : 6, world_md5), "news/a.txt", 5, "text/plain");
        loop->run();
        complete(by_request ? 4 : 6, received("b", "world"), 5, world_md5);
        owner->take();
        if (by_request) {
            std::uint64_t again = 0;
            fdm->auto_capture(news, "news", again, 1, {}, false, false, 0);
            loop->run();
        } else {
            announce(6, "news/a.txt", 5, world_md5);
            client->captures.clear();
        }
        EXPECT_EQ(told().size(), 1U) << "told of the other app's newer file";
        fdm->delete_paths({{"news/a.txt", {}}}, news, false);
        loop->run();
        other->delete_paths({{"news/a.txt", {}}}, news, false);
        loop->run();
        expect_none_left(*other, stored);
        other->cancel_capture(other_handle, true);
        loop->run();
    }
}

// The other app stores a file, and this app a newer version over it; this app is then linked to the other app's
// older element, by a request or at its FDT: the link keeps this app's own record of the file that the place holds,
// and tells the digest of that file. A later download of this app's own then lets go of both its older elements.
TEST_F(new_files, a_link_to_another_apps_older_version_keeps_the_apps_newer_one)
{
    constexpr char third_md5[] = "dd5c8bf51558ffcbe5007071908e9524"; // of "third"
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    for (const bool by_request : {true, false}) {
        SCOPED_TRACE(by_request ? "linked by a request" : "linked at its FDT");
        const std::uint32_t older = by_request ? 3 : 5;
        const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
        std::uint64_t other_handle = 0;
        other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
        const std::uint32_t other_monitor = client->monitors.rbegin()->first;
        client->announce(other_monitor, object(older, hello_md5), "news/a.txt", 5, "text/plain");
        loop->run();
        complete(older, received("a", "hello"), 5, hello_md5);
        announce(older + 1, "news/a.txt", 5, world_md5);
        complete(older + 1, received("b", "world"), 5, world_md5);
        owner->take();
        ASSERT_EQ(content_of(stored), "world");
        if (by_request) {
            std::uint64_t again = 0;
            fdm->auto_capture(news, "news", again, 1, {}, false, false, 0);
            loop->run();
        } else {
            announce(older, "news/a.txt", 5, hello_md5);
            client->captures.clear();
        }
        EXPECT_EQ(told().size(), 1U) << "told of the link";
        EXPECT_EQ(owner->digests.back(), world_md5) << "told the digest of the older file, not of the file there";
        EXPECT_THAT(linked_to("appA"), ElementsAre(older, older + 1))
            << "the app's own newer version was let go of for a link to an older one";
        EXPECT_EQ(content_of(stored), "world");
        announce(older + 2, "news/a.txt", 5, third_md5);
        complete(older + 2, received("c", "third"), 5, third_md5);
        EXPECT_THAT(linked_to("appA"), ElementsAre(older + 2)) << "an own download kept an older version";
        for (mgmnt_pimpl* app : {fdm.get(), other.get()}) {
            app->delete_paths({{"news/a.txt", {}}}, news, false);
            loop->run();
        }
        other->cancel_capture(other_handle, true);
        loop->run();
        std::filesystem::remove(stored);
        fdm->cleanup_met();
        other->cleanup_met();
    }
}

// The other app stores a file, and this app a newer version over it; this app, away, captures the path again and is
// linked to the other app's older element in the background. Its list, whole or of the path, names that file with the
// size and digest of the bytes at its place, by which it is served, not with the older version's.
class listed_in_place : public new_files, public ::testing::WithParamInterface<bool>
{};

TEST_P(listed_in_place, a_listed_link_to_another_apps_older_version_names_the_bytes_in_its_place)
{
    const bool on_path = GetParam();
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(3, "d3"), "news/a.txt", 5, "text/plain");
    loop->run();
    complete(3, received("a", "hello"), 5, "d3");
    announce(4, "news/a.txt", 11, "d4");
    complete(4, received("b", "a newer one"), 11, "d4");
    ASSERT_EQ(content_of(stored), "a newer one");
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    std::uint64_t again = 0;
    fdm->auto_capture(news, "news", again, 1, {}, false, false, 0);
    loop->run();
    const std::vector<captured_file_entry> listed =
        on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed.front().element._handle, 3U) << "the older element, linked in the background";
    EXPECT_EQ(listed.front().storage_location, stored);
    EXPECT_EQ(listed.front().file_size, 11U);
    EXPECT_EQ(listed.front().md5, "d4");
}

INSTANTIATE_TEST_SUITE_P(lists, listed_in_place, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& list) {
    return list.param ? "of_the_path" : "whole";
});

// Service discovery deletes each envelope once it has read it, through the manager that stored it, and late: a newer
// envelope of the URI may have been stored in its place since, whose own deletion comes after its own reading.
TEST_F(new_files, an_envelope_deleted_once_read_goes_with_its_record_and_leaves_a_newer_one_stored_in_its_place)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
    loop->run();
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
    complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
    const std::uint64_t first = owner->sequences.back();
    announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
    complete(5, received("e", "world"), 5, world_md5, envelope_content_type);
    const std::uint64_t second = owner->sequences.back();

    fdm->delete_stored_path({"news/e.xml", stored}, first, news);
    loop->run();
    EXPECT_EQ(content_of(stored), "world");
    fdm->delete_stored_path({"news/e.xml", stored}, second, news);
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_EQ(store->stored_sequence(stored), 0U);
    std::string location;
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location;
    // Nothing is left that would call it stored: its next FDT brings it again, for discovery to read once more.
    announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
    EXPECT_EQ(client->captures.size(), 1U);
}

// The counts that envelopes were told with outlive the process: after a restart, a deletion that names the count of an
// envelope from before it leaves a newer one stored in its place, since the restart or before it by this app's own
// download, with this app's link to it; the newer one's own count then takes it.
TEST_F(new_files, a_deletion_with_a_count_from_before_a_restart_leaves_the_newer_envelope_in_its_place)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    for (const bool newer_before_restart : {false, true}) {
        SCOPED_TRACE(newer_before_restart ? "the newer one stored before the restart" : "stored since");
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
        std::vector<std::uint64_t> counts;
        for (const bool newer : {false, true}) {
            const std::uint32_t element = newer ? 5 : 4;
            announce(element, "news/e.xml", 5, newer ? world_md5 : hello_md5, envelope_content_type);
            complete(element, received("e", newer ? "world" : "hello"), 5, newer ? world_md5 : hello_md5,
                     envelope_content_type);
            counts.push_back(owner->sequences.back());
            if (newer == newer_before_restart) {
                // The process ends without the manager's end: the next life reads the table as this one left it.
                ended_unseen.push_back(std::exchange(fdm, nullptr));
                restart();
                EXPECT_EQ(store->stored_sequence(stored), counts.back()) << "taken up at the start";
                fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
                loop->run();
            }
        }
        EXPECT_NE(counts.front(), counts.back());
        std::string location;
        fdm->delete_stored_path({"news/e.xml", stored}, counts.front(), news);
        loop->run();
        EXPECT_EQ(content_of(stored), "world");
        EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::success) << "this app's link to the newer one";
        fdm->delete_stored_path({"news/e.xml", stored}, counts.back(), news);
        loop->run();
        EXPECT_FALSE(std::filesystem::exists(stored));
        EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location;
    }
}

// A start that cannot read the stored table counts its moves from nothing: an envelope stored and told then, as the
// table reads, keeps the count that it was told with, and its deletion after the next restart removes it.
TEST_F(new_files, an_envelope_told_while_the_stored_table_could_not_be_read_is_deleted_by_its_count_after_a_restart)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
    loop->run();
    announce(3, "news/f.xml", 5, hello_md5, envelope_content_type);
    complete(3, received("f", "hello"), 5, hello_md5, envelope_content_type);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    restart_unread(ended_unseen);
    announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
    complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
    const std::uint64_t told = owner->sequences.back();
    ASSERT_EQ(store->table()->elements().size(), 2U) << "the stored table was read as the envelope was stored";
    ended_unseen.push_back(std::exchange(fdm, nullptr));
    restart();
    EXPECT_EQ(store->stored_sequence(stored), told) << "taken up at the start";
    fdm->delete_stored_path({"news/e.xml", stored}, told, news);
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(stored));
    std::string location;
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location;
}

// A start that cannot read the stored table gives no count that a life before it told: a deletion by the count of an
// envelope from before it leaves the newer one that this life stored in its place, in this life and after the next
// restart, which reads the table; the newer one's own count then takes it.
TEST_F(new_files, a_deletion_with_a_count_from_before_a_start_that_could_not_read_the_table_leaves_the_newer_envelope)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    const std::uint64_t older = stored_then_restarted_unread(ended_unseen);
    stores_world();
    const std::uint64_t newer = owner->sequences.back();
    ASSERT_FALSE(store->holds_unread_table());
    EXPECT_NE(newer, older);
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after the next restart" : "in the life that stored it");
        if (restarted)
            restart_capturing(ended_unseen);
        EXPECT_EQ(after_deletion(stored, older), "world");
    }
    EXPECT_EQ(after_deletion(stored, newer), "");
}

// A life that never reads its stored table stores none of its moves: the envelope that it moved over a stored one is
// not the file that the stored count names, and the reader's deletion by that count, after the next start, leaves it;
// so do the starts after, which read the place from the log of changes and then from the table written whole. A
// deletion of the path itself still removes it.
TEST_F(new_files, a_deletion_by_a_stored_count_leaves_the_envelope_that_a_life_which_never_read_the_table_moved_there)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    const std::uint64_t older = stored_then_restarted_unread(ended_unseen);
    csw::base::file::set_read_fault(VKOSAL_EIO, {"e", "e.xml"});
    stores_world();
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(store->holds_unread_table());
    ASSERT_EQ(content_of(stored), "world");
    for (const char* start : {"judging the move", "replaying its record", "reading the table"}) {
        restart_capturing(ended_unseen);
        EXPECT_EQ(after_deletion(stored, older), "world") << "after the start " << start;
    }
    EXPECT_EQ(after_deletion(stored, 0), "");
}

// The counts of a stored table that a start could not read are taken up once it reads: the deletion of an envelope that
// this app's own download replaced before the restart leaves the newer one, with this app's link to it.
TEST_F(new_files, a_deletion_with_a_count_from_before_a_start_leaves_the_newer_envelope_once_the_table_reads_late)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    const std::vector<std::uint64_t> counts = replaced_then_restarted_unread(ended_unseen);
    announce(3, "news/f.xml", 5, hello_md5, envelope_content_type);
    complete(3, received("f", "hello"), 5, hello_md5, envelope_content_type);
    ASSERT_FALSE(store->holds_unread_table());

    std::string location;
    EXPECT_EQ(after_deletion(stored, counts.front()), "world");
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::success) << "this app's link to the newer one";
    EXPECT_EQ(after_deletion(stored, counts.back()), "");
}

// The same, where the reader's deletion is the first change of the life, which reads the table late itself: it is
// judged by the counts that the read gives back. While the table still cannot be read, the deletion leaves the file,
// which the table may name.
TEST_F(new_files, a_deletion_from_before_a_start_that_is_the_first_change_to_read_the_table_leaves_the_newer_envelope)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    const std::vector<std::uint64_t> counts = replaced_then_restarted_unread(ended_unseen);
    ASSERT_TRUE(store->holds_unread_table());
    csw::base::file::set_read_fault(VKOSAL_EIO);
    EXPECT_EQ(after_deletion(stored, counts.front()), "world") << "while the table cannot be read";
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(store->holds_unread_table());

    std::string location;
    EXPECT_EQ(after_deletion(stored, counts.front()), "world");
    EXPECT_FALSE(store->holds_unread_table());
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::success) << "this app's link to the newer one";
    EXPECT_EQ(after_deletion(stored, counts.back()), "");
}

// A deletion by path alone that is the first change of a life whose table was not read at its start reads the table
// first: the app's record of the path, and its file, go, and are not back once the table reads. While the table still
// cannot be read, the deletion is told as not done, not as done.
TEST_F(new_files, a_deletion_by_path_alone_before_the_table_reads_deletes_the_file_that_the_table_names)
{
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen;
    replaced_then_restarted_unread(ended_unseen);
    ASSERT_TRUE(store->holds_unread_table());
    owner->take_of("paths_deleted");
    csw::base::file::set_read_fault(VKOSAL_EIO);
    fdm->delete_paths({{"news/e.xml", {}}}, news, false);
    loop->run();
    csw::base::file::set_read_fault(0);
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/e.xml 0 5")) << "while the table cannot be read";
    ASSERT_TRUE(store->holds_unread_table());

    fdm->delete_paths({{"news/e.xml", {}}}, news, false);
    loop->run();
    EXPECT_THAT(owner->take_of("paths_deleted"), ElementsAre("paths_deleted 1"));
    EXPECT_FALSE(store->holds_unread_table());
    std::string location;
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << "the record went";
    EXPECT_FALSE(std::filesystem::exists(stored));
}

// An app linked to each envelope at its FDT, where another app's downloads moved them into the place, holds the older
// one until its own deletion of it, which a restart in between still lets it go of: that app moved no file there.
TEST_F(new_files, an_app_linked_to_another_apps_envelopes_lets_go_of_the_older_one_named_from_before_a_restart)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    std::shared_ptr<mgmnt_pimpl> other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
    other->auto_capture_content_type(news, envelope_content_type, other_handle, 1);
    loop->run();
    std::vector<std::uint64_t> counts;
    for (const bool newer : {false, true}) {
        const std::uint32_t element = newer ? 5 : 4;
        const std::string md5 = newer ? world_md5 : hello_md5;
        announce(element, "news/e.xml", 5, md5, envelope_content_type);
        complete(element, received("e", newer ? "world" : "hello"), 5, md5, envelope_content_type);
        client->announce(client->monitors.rbegin()->first, object(element, md5), "news/e.xml", 5,
                         envelope_content_type);
        loop->run();
        ASSERT_EQ(other_owner->take_of("capture_complete").size(), 1U) << "linked to the stored envelope";
        counts.push_back(other_owner->sequences.back());
    }
    ASSERT_TRUE(store->get_met()->find_element(object(4, hello_md5), other_owner->get_app_instance_id()));
    // The process ends without the managers' ends: the next life reads the table as this one left it.
    const std::vector<std::shared_ptr<mgmnt_pimpl>> ended_unseen{std::exchange(fdm, nullptr), other};
    restart();
    other = another_app(csw::base::file::MOUNT_INTERNAL);
    other->delete_stored_path({"news/e.xml", stored}, counts.front(), news);
    loop->run();
    EXPECT_FALSE(store->get_met()->find_element(object(4, hello_md5), other_owner->get_app_instance_id()))
        << "the older envelope's record is let go of";
    EXPECT_EQ(content_of(stored), "world");
    std::string location;
    EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success) << "its link to the newer one";
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::success) << "the mover's link to it";
}

// A manager that goes before its loop runs the deletion of an envelope read still runs it at its end, without a word
// to the app: the file and its record are gone after the end and in the next life. A deletion late for a newer
// envelope stored in its place since leaves that one, as the loop would have, but the newer one, whose reader asked
// nothing, goes at the end as one never read.
TEST_F(new_files, an_envelope_whose_deletion_is_asked_just_before_its_manager_goes_is_deleted_at_the_end)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    struct end_case
    {
        const char* name;
        bool stored_again; ///< a newer envelope was stored in the place after the one whose deletion is asked
        bool both_asked;   ///< the newer one's deletion is asked too, after the older one's
        const char* left;  ///< what the place holds after the end, empty for nothing
    };
    const std::vector<end_case> cases = {
        {"the envelope told last", false, false, ""},
        {"an older envelope, stored again since", true, false, ""},
        {"both, in turn", true, true, ""},
    };
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    for (const end_case& end : cases) {
        SCOPED_TRACE(end.name);
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
        std::vector<std::uint64_t> asked = {owner->sequences.back()};
        if (end.stored_again) {
            announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
            complete(5, received("e", "world"), 5, world_md5, envelope_content_type);
            if (end.both_asked)
                asked.push_back(owner->sequences.back());
        }
        owner->take();
        for (const std::uint64_t sequence : asked)
            EXPECT_EQ(fdm->delete_stored_path({"news/e.xml", stored}, sequence, news), fdm_result::success);
        fdm.reset(); // a stop, or the app going, before the loop runs what was posted
        EXPECT_THAT(owner->take(), IsEmpty()) << "the end tells the app nothing";
        const bool goes = std::string(end.left).empty();
        EXPECT_EQ(std::filesystem::exists(stored), !goes);
        if (!goes) {
            EXPECT_EQ(content_of(stored), end.left);
        }
        EXPECT_EQ(store->get_met()->find_element("news/e.xml", owner->get_app_instance_id()), !goes) << "the record";
        restart();
        std::string location;
        EXPECT_EQ(fdm->resolve_path("news/e.xml", location), goes ? fdm_result::not_resolved : fdm_result::success)
            << "in the next life";
        EXPECT_EQ(std::filesystem::exists(stored), !goes);
        fdm->cleanup_met();
        csw::base::file::remove(stored);
        owner->take();
    }
}

// At a stop the loops end before the managers do: an envelope stored and told whose update the stop dropped is never
// read, and its reader asks for no deletion, or asks once the manager has gone. The manager's end deletes it, so that
// its next FDT captures it again; one whose deletion was asked and a newer one stored since go too, and another
// app's copy stays, whether that app's link or this app's entry goes first.
TEST_F(new_files, an_envelope_told_and_not_deleted_when_its_manager_goes_is_deleted_and_captured_again_next_life)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    struct end_case
    {
        const char* name;
        bool late_reader;  ///< the reader asks for the deletion after the manager has gone
        bool stored_again; ///< a newer envelope, never read, is stored in the place after the one read
        bool other_app;    ///< another app holds a copy of the same envelope
        bool app_gone;     ///< this app's entry goes first, taking its links (`cleanup_met`)
    };
    const std::vector<end_case> cases = {
        {"never read", false, false, false, false},
        {"read after the manager went", true, false, false, false},
        {"an older one read, a newer one stored since", false, true, false, false},
        {"another app's copy", false, false, true, false},
        {"another app's copy, this app gone first", false, false, true, true},
    };
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    for (const end_case& end : cases) {
        SCOPED_TRACE(end.name);
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        std::shared_ptr<mgmnt_pimpl> other;
        std::uint64_t other_handle = 0;
        if (end.other_app) {
            other = another_app(csw::base::file::MOUNT_INTERNAL);
            other->auto_capture_content_type(news, envelope_content_type, other_handle, 1);
        }
        loop->run();
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
        const auto reader = stored_path_deletion(fdm, {"news/e.xml", stored}, owner->sequences.back(), news);
        if (end.other_app) {
            client->announce(client->monitors.rbegin()->first, object(4, hello_md5), "news/e.xml", 5,
                             envelope_content_type);
            loop->run();
            ASSERT_EQ(other_owner->take_of("capture_complete").size(), 1U) << "linked to the stored envelope";
        }
        if (end.stored_again) {
            reader();
            announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
            complete(5, received("e", "world"), 5, world_md5, envelope_content_type);
        }
        owner->take();
        if (end.app_gone)
            fdm->cleanup_met();
        fdm.reset(); // a stop, or the app going, after the loop that would have run the update has ended
        if (end.late_reader)
            reader();
        EXPECT_THAT(owner->take(), IsEmpty()) << "the end tells the app nothing";
        EXPECT_EQ(std::filesystem::exists(stored), end.other_app) << "the file";
        EXPECT_EQ(store->get_met()->find_element("news/e.xml", owner->get_app_instance_id()), end.other_app)
            << "the record";
        std::string location;
        EXPECT_FALSE(store->get_met()->resolve_path("news/e.xml", location, owner->get_app_instance_id()))
            << "this app's link";
        if (other) {
            EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success) << "the other app's copy";
            other->cancel_capture(other_handle, true);
            other->cleanup_met();
            other.reset();
            loop->run();
        }
        restart();
        EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << "in the next life";
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
        announce(6, "news/e.xml", 5, hello_md5, envelope_content_type);
        EXPECT_NE(capture_of(6), 0xFFFFFFFF) << "the next life captures the envelope again, for its reader";
        fdm->cleanup_met();
        csw::base::file::remove(stored);
        owner->take();
        restart();
    }
}

// The same envelope captured twice over into its place: the first reader's late deletion leaves the copy that the
// second notice tells of.
TEST_F(new_files, an_envelope_captured_again_into_its_place_stays_for_the_second_reader_after_the_first_deletes_it)
{
    fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
    loop->run();
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
    announce(5, "news/e.xml", 5, hello_md5, envelope_content_type);
    ASSERT_EQ(client->captures.size(), 2U);
    complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
    const std::uint64_t first = owner->sequences.back();
    complete(5, received("e2", "hello"), 5, hello_md5, envelope_content_type);
    ASSERT_EQ(told().size(), 2U);
    const std::uint64_t second = owner->sequences.back();
    EXPECT_NE(first, second);

    EXPECT_EQ(after_deletion(stored, first), "hello");
    EXPECT_EQ(after_deletion(stored, second), "");
}

// Two apps capture the same envelope at once, each its own copy, which the second moves over the first: whichever app
// deletes it first once read lets go of its own record alone, and the file goes with the last app's deletion.
TEST_F(new_files, an_envelope_captured_for_two_apps_at_once_goes_with_the_second_deletion_in_either_order)
{
    for (const bool this_app_first : {true, false}) {
        SCOPED_TRACE(this_app_first ? "this app deletes first" : "the other app deletes first");
        const std::string uri = this_app_first ? "news/e.xml" : "news/f.xml";
        const std::uint32_t element = this_app_first ? 4 : 6;
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
        std::uint64_t other_handle = 0;
        other->auto_capture_content_type(news, envelope_content_type, other_handle, 1);
        loop->run();
        const std::uint32_t other_monitor = client->monitors.rbegin()->first;
        const std::string stored =
            csw::base::file::map_path("FDRoot/service_7/" + uri, csw::base::file::MOUNT_INTERNAL);
        announce(element, uri, 5, hello_md5, envelope_content_type);
        client->announce(other_monitor, object(element, hello_md5), uri, 5, envelope_content_type);
        loop->run();
        ASSERT_EQ(client->captures.size(), 2U);
        // This app's capture, asked for first, completes first; the other app's copy goes over it.
        const auto captures = client->captures;
        client->captures.clear();
        int copy = 0;
        for (const auto& [capture, ended] : captures)
            ended.callback->capture_complete(received("e" + std::to_string(++copy), "hello"), 5, envelope_content_type,
                                             "", hello_md5, ended.element, capture, false, 0);
        loop->run();
        ASSERT_EQ(told().size(), 1U);
        ASSERT_EQ(other_owner->take_of("capture_complete").size(), 1U);
        const std::pair<mgmnt_pimpl*, std::uint64_t> mine{fdm.get(), owner->sequences.back()};
        const std::pair<mgmnt_pimpl*, std::uint64_t> theirs{other.get(), other_owner->sequences.back()};
        const auto& [first, second] = this_app_first ? std::pair{mine, theirs} : std::pair{theirs, mine};

        first.first->delete_stored_path({uri, stored}, first.second, news);
        loop->run();
        EXPECT_EQ(content_of(stored), "hello");
        second.first->delete_stored_path({uri, stored}, second.second, news);
        loop->run();
        EXPECT_FALSE(std::filesystem::exists(stored));
        std::string location;
        EXPECT_EQ(fdm->resolve_path(uri, location), fdm_result::not_resolved) << location;
        EXPECT_EQ(other->resolve_path(uri, location), fdm_result::not_resolved) << location;
        other->cancel_capture(other_handle, true);
        loop->run();
    }
}

// This app and another each capture the service's envelopes, through managers on one storage.
class envelope_readers : public new_files
{
protected:
    envelope_readers()
    {
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        other->auto_capture_content_type(news, envelope_content_type, other_handle, 1);
        loop->run();
        other_monitor = client->monitors.rbegin()->first;
    }

    ~envelope_readers() override
    {
        other->cancel_capture(other_handle, true);
        loop->run();
    }

    /// Completes each capture asked for, in order, with the bytes of `content` of `md5`.
    void complete_each(const std::string& content = "hello", const std::string& md5 = hello_md5)
    {
        const auto captures = std::exchange(client->captures, {});
        int copy = 0;
        for (const auto& [capture, ended] : captures) {
            ended.callback->capture_complete(received("e" + std::to_string(++copy), content), 5, envelope_content_type,
                                             "", md5, ended.element, capture, false, 0);
            loop->run();
        }
    }

    /// This app stores "hello"; the other app then stores "world", a newer envelope, over it.
    void stored_over_by_the_other()
    {
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        complete_each();
        client->announce(other_monitor, object(5, world_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        ASSERT_EQ(client->captures.size(), 1U);
        complete_each("world", world_md5);
    }

    /// Neither app's record nor the file is left; then both let go of all the service's files, for the next case.
    void expect_gone_for_both(const std::string& trace = {})
    {
        EXPECT_FALSE(std::filesystem::exists(stored)) << "kept:" << trace;
        std::string location;
        EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location << trace;
        EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location << trace;
        fdm->cleanup_met(news);
        other->cleanup_met(news);
        loop->run();
        std::filesystem::remove(stored);
    }

    /// This app's manager goes; then the other app's deletions of its older and of its newer envelope come: the first
    /// leaves the newer file and the other app's record of it, the second takes them. A new manager of this app
    /// follows.
    void gone_before_the_other_deletes_older_then_newer()
    {
        fdm.reset();
        delete_through(*other, other_owner->sequences.front());
        EXPECT_EQ(content_of(stored), "world") << "the file that the newer update opens";
        std::string location;
        EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success) << "the newer record";
        delete_through(*other, other_owner->sequences.back());
        start();
    }

    /// Deletes the envelope through `manager` with the count it was told of.
    void delete_through(mgmnt_pimpl& manager, std::uint64_t sequence)
    {
        manager.delete_stored_path({"news/e.xml", stored}, sequence, news);
        loop->run();
    }

    const std::shared_ptr<mgmnt_pimpl> other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    std::uint32_t other_monitor = 0;
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    static constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
};

// This app captures the envelope twice over while the other app captures it once between: the other app's deletion,
// late behind this app's second copy, still lets go of its own record, and the file goes with this app's last one.
TEST_F(envelope_readers, one_linked_by_the_other_app_between_two_own_copies_goes_with_the_last_deletion)
{
    announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
    client->announce(other_monitor, object(4, hello_md5), "news/e.xml", 5, envelope_content_type);
    loop->run();
    announce(5, "news/e.xml", 5, hello_md5, envelope_content_type);
    ASSERT_EQ(client->captures.size(), 3U);
    complete_each();
    ASSERT_EQ(owner->sequences.size(), 2U);
    ASSERT_EQ(other_owner->sequences.size(), 1U);

    delete_through(*other, other_owner->sequences.back());
    delete_through(*fdm, owner->sequences.front());
    EXPECT_EQ(content_of(stored), "hello");
    delete_through(*fdm, owner->sequences.back());
    EXPECT_FALSE(std::filesystem::exists(stored));
    std::string location;
    EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location;
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location;
}

// The other app stores a newer envelope over this app's: this app's late deletion of the older one lets go of its own
// record, and leaves the newer file to the other app's.
TEST_F(envelope_readers, a_late_deletion_of_one_that_the_other_app_stored_a_newer_one_over_leaves_that_one)
{
    ASSERT_NO_FATAL_FAILURE(stored_over_by_the_other());
    ASSERT_EQ(other_owner->sequences.size(), 1U);

    delete_through(*fdm, owner->sequences.back());
    EXPECT_EQ(content_of(stored), "world");
    std::string location;
    EXPECT_EQ(fdm->resolve_path("news/e.xml", location), fdm_result::not_resolved) << location;
    EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success);
    delete_through(*other, other_owner->sequences.back());
    EXPECT_FALSE(std::filesystem::exists(stored));
}

// The other app stores a newer envelope over this app's, and the two deletions come in either order, the later one
// also after this app let go of its files: the last of them takes the file, the records and the place's count, which no
// later store needs, with it.
TEST_F(envelope_readers, the_last_deletion_of_a_place_stored_over_forgets_its_count)
{
    enum class order
    {
        older_first,
        newer_first,
        newer_first_after_a_let_go
    };
    for (const order deletions : {order::older_first, order::newer_first, order::newer_first_after_a_let_go}) {
        SCOPED_TRACE(static_cast<int>(deletions));
        owner->sequences.clear();
        other_owner->sequences.clear();
        ASSERT_NO_FATAL_FAILURE(stored_over_by_the_other());
        if (deletions != order::older_first)
            delete_through(*other, other_owner->sequences.back());
        if (deletions == order::newer_first_after_a_let_go) {
            fdm->cleanup_met(news);
            loop->run();
        }
        delete_through(*fdm, owner->sequences.back());
        if (deletions == order::older_first)
            delete_through(*other, other_owner->sequences.back());
        EXPECT_EQ(store->stored_sequence(stored), 0U) << "a count kept for a place that holds nothing";
        expect_gone_for_both();
    }
}

// This app lets go of the service's files while its envelope's reading is still due: the deletion that the reading
// then asks for leaves the file that the other app's record holds.
TEST_F(envelope_readers, a_deletion_after_this_app_let_go_of_one_leaves_the_other_apps_file)
{
    announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
    client->announce(other_monitor, object(4, hello_md5), "news/e.xml", 5, envelope_content_type);
    loop->run();
    ASSERT_EQ(client->captures.size(), 2U);
    complete_each();
    ASSERT_EQ(owner->sequences.size(), 1U);
    ASSERT_EQ(other_owner->sequences.size(), 1U);

    fdm->cleanup_met(news);
    delete_through(*fdm, owner->sequences.back());
    EXPECT_EQ(content_of(stored), "hello");
    std::string location;
    EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success);
    delete_through(*other, other_owner->sequences.back());
    EXPECT_FALSE(std::filesystem::exists(stored));
}

// Both apps capture an envelope, then both its newer version, before service discovery reads either: the file goes
// with the last of the four deletions that the reading hands back, in any order that keeps each app's own.
TEST_F(envelope_readers, two_versions_for_both_apps_go_with_the_last_deletion_in_any_order)
{
    // Each letter a deletion: 'a' this app's older, 'A' its newer, 'b' and 'B' the other app's.
    for (const std::string order : {"abAB", "aAbB", "abBA", "baAB", "baBA", "bBaA"}) {
        SCOPED_TRACE(order);
        owner->sequences.clear();
        other_owner->sequences.clear();
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        client->announce(other_monitor, object(4, hello_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        ASSERT_EQ(client->captures.size(), 2U);
        complete_each();
        announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
        client->announce(other_monitor, object(5, world_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        ASSERT_EQ(client->captures.size(), 2U);
        complete_each("world", world_md5);
        ASSERT_EQ(owner->sequences.size(), 2U);
        ASSERT_EQ(other_owner->sequences.size(), 2U);
        for (const char deletion : order) {
            const bool own = deletion == 'a' || deletion == 'A';
            const auto& told = (own ? owner : other_owner)->sequences;
            delete_through(own ? *fdm : *other, deletion == 'a' || deletion == 'b' ? told.front() : told.back());
        }
        expect_gone_for_both();
    }
}

// A late deletion asked just before the manager goes, of an envelope that the other app stored a newer one over, lets
// go of this app's record at the end, and tells the app nothing.
TEST_F(envelope_readers, a_late_deletion_run_at_the_manager_end_lets_go_of_the_record_and_tells_the_app_nothing)
{
    ASSERT_NO_FATAL_FAILURE(stored_over_by_the_other());
    owner->take();
    EXPECT_EQ(fdm->delete_stored_path({"news/e.xml", stored}, owner->sequences.back(), news), fdm_result::success);
    const std::string app = owner->get_app_instance_id();
    fdm.reset();
    EXPECT_THAT(owner->take(), IsEmpty()) << "the end tells the app nothing";
    std::string location;
    EXPECT_FALSE(store->get_met()->resolve_path("news/e.xml", location, app)) << "the record";
    EXPECT_EQ(content_of(stored), "world");
    start();
}

// Two apps capture two versions of an envelope in a seeded order, and each told capture's deletion is handed back in
// the order told, some while later captures come, as service discovery reads them: no record names a file that has
// gone, and the file goes with the last deletion.
TEST_F(envelope_readers, two_apps_versions_and_deletions_in_any_order_lose_no_file_and_keep_none)
{
    std::uint32_t toi = 10;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        owner->sequences.clear();
        other_owner->sequences.clear();
        struct told_capture
        {
            bool own;
            std::uint64_t sequence;
        };
        std::deque<told_capture> due;
        std::string trace;
        const auto deliver_one = [&] {
            const told_capture update = due.front();
            due.pop_front();
            trace += update.own ? " dA" : " dB";
            delete_through(update.own ? *fdm : *other, update.sequence);
        };
        for (int step = 0; step < 8; ++step) {
            const unsigned op = random() % 3;
            if (op == 2 && !due.empty()) {
                deliver_one();
            } else {
                const bool own = random() % 2 == 0;
                const bool newer = random() % 2 == 0;
                const std::size_t mine = owner->sequences.size(), theirs = other_owner->sequences.size();
                trace += std::string(own ? " cA" : " cB") + (newer ? "w" : "h");
                const std::string md5 = newer ? world_md5 : hello_md5;
                if (own)
                    announce(++toi, "news/e.xml", 5, md5, envelope_content_type);
                else
                    client->announce(other_monitor, object(++toi, md5), "news/e.xml", 5, envelope_content_type);
                loop->run();
                complete_each(newer ? "world" : "hello", md5);
                for (std::size_t i = mine; i < owner->sequences.size(); ++i)
                    due.push_back({true, owner->sequences[i]});
                for (std::size_t i = theirs; i < other_owner->sequences.size(); ++i)
                    due.push_back({false, other_owner->sequences[i]});
            }
            // An app's record names a file that is there.
            std::string location;
            for (mgmnt_pimpl* app : {fdm.get(), other.get()}) {
                EXPECT_TRUE(app->resolve_path("news/e.xml", location) != fdm_result::success ||
                            std::filesystem::exists(stored))
                    << "lost:" << trace;
            }
        }
        while (!due.empty())
            deliver_one();
        expect_gone_for_both(trace);
    }
}

// At the manager's end the deletion of an envelope over which another app has stored a newer one since lets go of
// this app's link alone, as the loop would have, and tells the app nothing.
TEST_F(new_files, an_envelope_stored_over_by_another_app_lets_go_of_this_apps_link_at_the_end_untold)
{
    constexpr char world_md5[] = "7d793037a0760186574b0282f2f435e7"; // of "world"
    fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture_content_type(news, envelope_content_type, other_handle, 1);
    loop->run();
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/e.xml", csw::base::file::MOUNT_INTERNAL);
    announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
    complete(4, received("e", "hello"), 5, hello_md5, envelope_content_type);
    ASSERT_EQ(told().size(), 1U);
    client->announce(client->monitors.rbegin()->first, object(5, world_md5), "news/e.xml", 5, envelope_content_type);
    loop->run();
    complete(5, received("f", "world"), 5, world_md5, envelope_content_type);
    ASSERT_EQ(other_owner->take_of("capture_complete").size(), 1U);
    owner->take();
    fdm->delete_stored_path({"news/e.xml", stored}, owner->sequences.back(), news);
    fdm.reset();
    EXPECT_THAT(owner->take(), IsEmpty()) << "the end tells the app nothing";
    std::string location;
    EXPECT_FALSE(store->get_met()->resolve_path("news/e.xml", location, owner->get_app_instance_id()));
}

// This app's envelope is stored over by the other app's newer one, and neither is read when this app's manager goes:
// its end lets go of this app's record alone, and the newer file stays for the other app's reader.
TEST_F(envelope_readers, the_end_of_a_manager_leaves_a_newer_envelope_that_another_app_stored_over_its_own)
{
    ASSERT_NO_FATAL_FAILURE(stored_over_by_the_other());
    fdm.reset();
    EXPECT_EQ(content_of(stored), "world");
    std::string location;
    EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success);
    EXPECT_FALSE(store->get_met()->resolve_path("news/e.xml", location, owner->get_app_instance_id()));
    delete_through(*other, other_owner->sequences.back());
    EXPECT_FALSE(std::filesystem::exists(stored));
}

// This app stores an envelope; the other app is linked to it at its FDT, then takes its own copy, then stores a newer
// one over it. Service discovery runs behind: each older update finds the newer file in the place and hands its
// deletion back, in the order told or with the other app's first, leaving the place to the newer update, which then
// opens the file.
TEST_F(envelope_readers, updates_left_to_a_later_one_hand_back_and_leave_the_later_file)
{
    for (const bool this_app_first : {true, false}) {
        SCOPED_TRACE(this_app_first ? "this app's update first" : "the other app's link first");
        owner->sequences.clear();
        other_owner->sequences.clear();
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        complete_each();
        client->announce(other_monitor, object(4, hello_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        complete_each();
        client->announce(other_monitor, object(5, world_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        complete_each("world", world_md5);
        ASSERT_EQ(owner->sequences.size(), 1U);
        ASSERT_EQ(other_owner->sequences.size(), 3U) << "linked at its FDT, its own copy, the newer one";
        const auto& theirs = other_owner->sequences;
        for (const std::uint64_t older : {theirs[0], theirs[1]})
            EXPECT_TRUE(stored_path_replaced(other, stored, older)()) << "the store tells that " << older << " is late";

        if (this_app_first)
            delete_through(*fdm, owner->sequences.back());
        delete_through(*other, theirs[0]);
        if (!this_app_first)
            delete_through(*fdm, owner->sequences.back());
        delete_through(*other, theirs[1]);
        EXPECT_EQ(content_of(stored), "world") << "the file that the newer update opens";
        std::string location;
        EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success) << "the newer record";
        delete_through(*other, theirs[2]);
        expect_gone_for_both();
    }
}

// The other app stores an envelope and then a newer one over it, while service discovery runs behind; this app takes
// the newer one, linked to it at its FDT or by its own copy, and goes before reading it. Its end lets go of its link,
// and the other app's older update, handed back late, still leaves the newer file to the newer update.
TEST_F(envelope_readers, the_end_of_a_reader_of_the_newer_envelope_leaves_it_to_the_other_apps_later_update)
{
    std::uint32_t my_monitor = monitor();
    for (const bool by_copy : {false, true}) {
        SCOPED_TRACE(by_copy ? "linked by its own copy" : "linked at its FDT");
        other_owner->sequences.clear();
        owner->sequences.clear();
        const std::uint32_t older = by_copy ? 6 : 4, newer = older + 1;
        client->announce(other_monitor, object(older, hello_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        complete_each();
        const auto this_app_announced = [&] {
            client->announce(my_monitor, object(newer, world_md5), "news/e.xml", 5, envelope_content_type);
            loop->run();
        };
        client->announce(other_monitor, object(newer, world_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        if (by_copy)
            this_app_announced(); // before the other app's copy is stored: this app downloads its own
        complete_each("world", world_md5);
        if (!by_copy) {
            this_app_announced();
            client->captures.clear(); // this app's own copy never comes
        }
        ASSERT_EQ(other_owner->sequences.size(), 2U);
        ASSERT_EQ(owner->sequences.size(), 1U) << "this app is told of the newer one";
        gone_before_the_other_deletes_older_then_newer();
        my_monitor = client->monitors.rbegin()->first;
        fdm->auto_capture_content_type(news, envelope_content_type, handle, 1);
        loop->run();
        expect_gone_for_both();
    }
}

// The other app stores an envelope, then takes the newer one that this app stored, by its own copy; this app goes
// before service discovery reads either. The other app's deletion of the older one, late behind its copy of the newer
// one, leaves that one, which only its record holds now, to the newer update.
TEST_F(envelope_readers, a_late_deletion_of_an_older_envelope_leaves_the_newer_copy_that_replaced_it)
{
    client->announce(other_monitor, object(4, hello_md5), "news/e.xml", 5, envelope_content_type);
    loop->run();
    complete_each();
    announce(5, "news/e.xml", 5, world_md5, envelope_content_type);
    client->announce(other_monitor, object(5, world_md5), "news/e.xml", 5, envelope_content_type);
    loop->run();
    ASSERT_EQ(client->captures.size(), 2U) << "each app downloads its own copy";
    complete_each("world", world_md5);
    ASSERT_EQ(other_owner->sequences.size(), 2U);
    fdm->cleanup_met();
    gone_before_the_other_deletes_older_then_newer();
    expect_gone_for_both();
}

class envelope_linked_at_its_fdt : public envelope_readers
{
protected:
    /// This app is told of the other app's envelope at once, linked to it with the count of the other app's move, and
    /// never reads it; with `newer`, the other app stores a newer one over it. This app's end lets go of its link
    /// alone.
    void ends_unread(bool newer)
    {
        client->announce(other_monitor, object(4, hello_md5), "news/e.xml", 5, envelope_content_type);
        loop->run();
        complete_each();
        announce(4, "news/e.xml", 5, hello_md5, envelope_content_type);
        client->captures.clear(); // this app's own copy never comes
        ASSERT_FALSE(owner->sequences.empty());
        ASSERT_EQ(other_owner->sequences.size(), 1U);
        EXPECT_EQ(owner->sequences.back(), other_owner->sequences.back()) << "the count of the file it is linked to";
        if (newer) {
            client->announce(other_monitor, object(5, world_md5), "news/e.xml", 5, envelope_content_type);
            loop->run();
            complete_each("world", world_md5);
        }
        fdm.reset();
        EXPECT_EQ(content_of(stored), newer ? "world" : "hello") << "the other app's file";
        std::string location;
        EXPECT_EQ(other->resolve_path("news/e.xml", location), fdm_result::success);
        EXPECT_FALSE(store->get_met()->resolve_path("news/e.xml", location, owner->get_app_instance_id()));
        for (const std::uint64_t sequence : other_owner->sequences)
            delete_through(*other, sequence);
        EXPECT_FALSE(std::filesystem::exists(stored));
    }
};

TEST_F(envelope_linked_at_its_fdt, the_end_of_the_manager_lets_go_of_its_link_alone)
{
    ends_unread(false);
}
TEST_F(envelope_linked_at_its_fdt, the_end_of_the_manager_leaves_a_newer_one_stored_over_it)
{
    ends_unread(true);
}

// Three apps are announced two versions of an envelope in a seeded order. Each announcement may link the app at once
// to the copy that another app stored, and starts a capture of its own, which completes then, later or never; service
// discovery hands back each told capture's deletion in the order that app was told of them, the apps' turns mixed.
// An update still to be read whose file stands in the place finds it there, and once every deletion has run neither
// the file nor any app's record of it is left.
TEST_F(envelope_readers, three_apps_versions_and_deletions_in_any_order_lose_no_file_and_keep_none)
{
    const auto third_owner = std::make_shared<recording_fdm_owner>("appC");
    const auto third =
        std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store, consumption);
    third->init("appRoot", csw::base::file::MOUNT_INTERNAL, third_owner, false, {});
    std::uint64_t third_handle = 0;
    third->auto_capture_content_type(news, envelope_content_type, third_handle, 1);
    loop->run();
    struct reader
    {
        mgmnt_pimpl* manager;
        recording_fdm_owner* owner;
        std::uint32_t monitor;
        std::size_t seen;
        std::deque<std::uint64_t> due;
    };
    std::uint32_t toi = 10;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<reader> readers{{fdm.get(), owner.get(), monitor(), 0, {}},
                                    {other.get(), other_owner.get(), other_monitor, 0, {}},
                                    {third.get(), third_owner.get(), client->monitors.rbegin()->first, 0, {}}};
        for (reader& app : readers)
            app.owner->sequences.clear();
        std::map<std::uint32_t, bool> newer_of; // each capture asked, by its element
        std::string trace;
        const auto collect = [&] {
            for (reader& app : readers) {
                for (; app.seen < app.owner->sequences.size(); ++app.seen)
                    app.due.push_back(app.owner->sequences[app.seen]);
            }
        };
        const auto deliver = [&](reader& app) {
            trace += " d" + std::to_string(&app - readers.data());
            const std::uint64_t sequence = app.due.front();
            app.due.pop_front();
            delete_through(*app.manager, sequence);
        };
        const auto capture_ends = [&](bool completes) {
            auto at = client->captures.begin();
            std::advance(at, random() % client->captures.size());
            const auto [capture, ended] = *at;
            const bool newer = newer_of.at(ended.element._handle);
            trace += std::string(completes ? " c" : " f") + (newer ? "w" : "h");
            if (!completes) {
                client->fail(capture, fdc::error_code::capture_failed);
                loop->run();
                return;
            }
            client->captures.erase(capture);
            ended.callback->capture_complete(received("e" + std::to_string(capture), newer ? "world" : "hello"), 5,
                                             envelope_content_type, "", newer ? world_md5 : hello_md5, ended.element,
                                             capture, false, 0);
            loop->run();
        };
        for (int step = 0; step < 14; ++step) {
            const unsigned op = random() % 4;
            if (op == 0 || (client->captures.empty() && op != 3)) {
                reader& app = readers[random() % 3];
                const bool newer = random() % 2 == 0;
                trace += " a" + std::to_string(&app - readers.data()) + (newer ? "w" : "h");
                newer_of[++toi] = newer;
                client->announce(app.monitor, object(toi, newer ? world_md5 : hello_md5), "news/e.xml", 5,
                                 envelope_content_type);
                loop->run();
            } else if (op == 1 || op == 2) {
                capture_ends(op == 1);
            } else {
                std::vector<reader*> waiting;
                for (reader& app : readers) {
                    if (!app.due.empty())
                        waiting.push_back(&app);
                }
                if (!waiting.empty())
                    deliver(*waiting[random() % waiting.size()]);
            }
            collect();
            // The file that an update still to be read was told of is there while nothing has been stored over it.
            const std::uint64_t now = store->stored_sequence(stored);
            for (const reader& app : readers) {
                for (const std::uint64_t sequence : app.due)
                    EXPECT_TRUE(sequence != now || std::filesystem::exists(stored)) << "lost:" << trace;
            }
        }
        while (!client->captures.empty())
            capture_ends(random() % 2 == 0);
        collect();
        for (bool any = true; any;) {
            any = false;
            for (reader& app : readers) {
                if (!app.due.empty() && random() % 2 == 0)
                    deliver(app);
                any = any || !app.due.empty();
            }
        }
        EXPECT_FALSE(std::filesystem::exists(stored)) << "kept:" << trace;
        for (const reader& app : readers) {
            std::string location;
            EXPECT_EQ(app.manager->resolve_path("news/e.xml", location), fdm_result::not_resolved)
                << "app " << &app - readers.data() << " keeps " << location << ":" << trace;
        }
        for (const element_info_entry& left : store->table()->elements())
            EXPECT_FALSE(left.has_path("news/e.xml")) << "a record of el_id " << left.eid._handle << ":" << trace;
        EXPECT_EQ(store->stored_sequence(stored), 0U) << "a count kept:" << trace;
        for (const reader& app : readers)
            app.manager->cleanup_met(news);
        loop->run();
        std::filesystem::remove(stored);
    }
    third->cancel_capture(third_handle, true);
    loop->run();
}

} // namespace
} // namespace ozu::test

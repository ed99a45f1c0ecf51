#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/encoding_utils.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/manager/left_unheard_files.h"
#include "services/file_delivery/manager/told_files.h"
#include "services/file_delivery/manager/unavailable_rounds.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/thread_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const TempFilePair pair_one{{"t0", 100}, {"t1", 101}};

/// The digest of "hello", the bytes of the first version that the tests download.
const std::string m1 = ozu_utils::md5Hex("hello");

/// Two temporary files of the test's own, open for as long as the pair lives, as the pool lends them: each
/// descriptor names the file that its URI names.
struct open_pair
{
    /// The URIs are "<name>.tmp" and "<name>.final", or their complete paths with `full_paths`.
    open_pair(const temp_storage& storage, const std::string& name, bool full_paths = false)
    {
        write_file(storage.path(name + ".tmp"), "");
        write_file(storage.path(name + ".final"), "");
        const auto uri = [&](const std::string& file) { return full_paths ? storage.path(file) : file; };
        files.undecodedTempFile = {uri(name + ".tmp"), open_file(storage.path(name + ".tmp"))};
        files.finalTempFile = {uri(name + ".final"), open_file(storage.path(name + ".final"))};
    }
    ~open_pair()
    {
        ::close(static_cast<int>(files.undecodedTempFile.fileDescriptor));
        ::close(static_cast<int>(files.finalTempFile.fileDescriptor));
    }
    static std::int32_t open_file(const std::string& path) { return ::open(path.c_str(), O_RDWR); }

    TempFilePair files;
};

/// A store of the pool's own that lends the one pair "b.tmp" and "b.final" of real files, with every close of a lent
/// descriptor counted, and really made, while it lives.
struct counting_lender
{
    explicit counting_lender(const temp_storage& storage)
    {
        setLentDescriptorCloser([this](std::int32_t fd) {
            ++closes[fd];
            ::close(fd);
        });
        write_file(storage.path("b.tmp"), "");
        write_file(storage.path("b.final"), "");
        lender.addFreeTempFiles({{"b.tmp", open_pair::open_file(storage.path("b.tmp"))},
                                 {"b.final", open_pair::open_file(storage.path("b.final"))}});
    }
    ~counting_lender()
    {
        lender.clearAll();
        setLentDescriptorCloser({});
    }
    counting_lender(const counting_lender&) = delete;
    counting_lender& operator=(const counting_lender&) = delete;

    /// What a pool of this store answers to `lendsPair`: whether the store still lends `pair` under that path and file.
    std::function<bool(std::uint32_t, const std::string&, const std::string&, const TempFilePair&)> lends_as_the_store()
    {
        return [this](std::uint32_t, const std::string& source, const std::string& file, const TempFilePair& pair) {
            const TempFilePair used = lender.getUsedFileDescPair(source, file);
            return used.undecodedTempFile.fileDescriptor == pair.undecodedTempFile.fileDescriptor &&
                   used.finalTempFile.fileDescriptor == pair.finalTempFile.fileDescriptor;
        };
    }

    std::map<std::int32_t, int> closes;
    TempFilesStore lender;
};

class temp_files : public fdm_test
{
protected:
    /// The owner relays each report of a lent copy as it comes, as the gateway does, asking whether it still awaits
    /// its notice.
    temp_files()
    {
        start();
        owner->on_lent_report = [this](std::uint32_t service, const std::string& path) {
            if (fdm)
                fdm->awaits_notice(service, path);
        };
    }

    /// A manager on the app's own files that captures the news service in a session that runs.
    void start()
    {
        make(csw::base::file::MOUNT_DESCRIPTOR);
        capture_news();
    }

    /// The app's capture of the news service, in a session that runs.
    void capture_news()
    {
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        sessions(news).startSession(news, false, 1);
        files(news).startFile(news, "news/a.txt", "");
        loop->run();
        owner->take();
    }

    /// As the gateway stops the app's request and asks for `path` in its place: the app's links of the service go
    /// with the request, and the new one takes its handle.
    void ask_anew_for(const std::string& path)
    {
        fdm->cancel_capture(handle, false);
        fdm->cleanup_met(news);
        fdm->auto_capture(news, path, handle, 1, {}, false, false, 0);
        loop->run();
        owner->take();
    }

    void announce(std::uint32_t element, const std::string& uri, const std::string& md5 = {})
    {
        client->announce(monitor(), object(element, md5), uri, 5, "text/plain");
        loop->run();
    }

    /// `element` of news/a.txt, "hello", is captured into a pair lent afresh under `name`. Returns its notice.
    std::string capture_lent(std::uint32_t element, const std::string& md5, const std::string& name)
    {
        announce(element, "news/a.txt", md5);
        pool->answer(lent.emplace_back(storage, name, true).files);
        loop->run();
        write_file(storage.path(name + ".final"), "hello");
        client->complete(capture_of(element), "", 5, "text/plain");
        loop->run();
        return "capture_complete 7 [news/a.txt] " + storage.path(name + ".tmp") + "/" + storage.path(name + ".final") +
               " 5 news";
    }
    std::list<open_pair> lent; ///< the pairs of `capture_lent`

    /// A stop and a new life of the app on the stored data: the element table read back from its file. Without
    /// `capture`, the app's capture of the news service is not in place yet, as before its restore.
    void next_life(bool capture = true)
    {
        store = create_storage(STORAGE_KIND_FILE_DELIVERY);
        client = std::make_shared<fake_delivery_client>();
        if (capture)
            start();
        else
            make(csw::base::file::MOUNT_DESCRIPTOR);
    }

    /// Another app, on storage of its own, downloads `element` of news/a.txt, whose 5 bytes `content` it stores at
    /// `name`. Returns that app's manager.
    std::shared_ptr<mgmnt_pimpl> another_app_stores(std::uint32_t element, const std::string& md5,
                                                    const std::string& name, const std::string& content)
    {
        auto stored = another_app(csw::base::file::MOUNT_INTERNAL);
        std::uint64_t stored_handle = 0;
        stored->auto_capture(news, "news", stored_handle, 0, {}, false, false, 0);
        client->announce(client->monitors.rbegin()->first, object(element, md5), "news/a.txt", 5, "text/plain");
        loop->run();
        write_file(storage.path(name), content);
        client->complete(capture_of(element), storage.path(name), 5, "text/plain");
        loop->run();
        return stored;
    }

    std::uint64_t handle = 0;
};

TEST_F(temp_files, an_fdt_entry_asks_the_pool_once_and_the_capture_starts_with_the_pair)
{
    announce(3, "news/a.txt");
    announce(3, "news/a.txt");
    ASSERT_EQ(pool->requests.size(), 1U);
    EXPECT_EQ(pool->requests.front().sourceUri, "news");
    EXPECT_THAT(client->captures, IsEmpty());

    pool->answer(pair_one);
    loop->run();
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    EXPECT_EQ(client->captures.at(capture).element._temp_uri, "t0");
    EXPECT_EQ(client->captures.at(capture).element._final_fd, 101);
    announce(3, "news/a.txt");
    EXPECT_THAT(pool->requests, IsEmpty());

    client->complete(capture, "", 5, "text/plain");
    loop->run();
    EXPECT_THAT(owner->take(), Contains("capture_complete 7 [news/a.txt] t0/t1 5 news"));
    // Told with the request and the version that the pair was lent for, which the owner tells and gives back by.
    ASSERT_EQ(owner->origins.size(), 1U);
    EXPECT_EQ(owner->origins[0].request, std::optional<std::uint64_t>(handle));
    EXPECT_EQ(owner->origins[0].element, std::optional<std::uint32_t>(3));
}

TEST_F(temp_files, a_file_announced_again_while_it_waits_for_its_pair_is_captured_under_its_newest_tois)
{
    // While the pair is awaited, the FDT gives TOI 3 to another file and names this one under 9.
    announce(3, "news/a.txt");
    element_info renumbered = object(3);
    renumbered.toi_list = {9};
    client->announce(monitor(), renumbered, "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(pool->requests.size(), 1U);

    pool->answer(pair_one);
    loop->run();
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    EXPECT_EQ(client->captures.at(capture).element.toi_list, (std::vector<std::uint64_t>{9}));
}

TEST_F(temp_files, a_lent_file_that_the_app_has_not_acknowledged_is_told_once_in_a_later_life)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const std::string notice = capture_lent(3, m1, "t");
    EXPECT_THAT(owner->take(), Contains(notice));

    // A stop before the app acknowledged; the next life reads the table back and hears the FDT again.
    next_life();
    announce(3, "news/a.txt", m1);
    announce(3, "news/a.txt", m1);
    const auto calls = owner->take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), notice), 1);
    EXPECT_THAT(pool->requests, IsEmpty());
}

// The app answers in a later life before it is told of the file again: the answer is that of the notice of the former
// life, and names its version, whose pair the pool restored as lent for it. A version told in neither life is not
// named.
TEST_F(temp_files, an_answer_in_a_later_life_before_the_file_is_told_again_names_the_version_told_before)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const std::string notice = capture_lent(3, m1, "t");
    ASSERT_THAT(owner->take(), Contains(notice));

    next_life();
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), IsEmpty()) << "answered already";
    EXPECT_THAT(fdm->file_acknowledged("news/b.txt", news, "news"), IsEmpty());
}

/// The app is told news/a.txt of the news service, element 3 in pair "t", and of the sport service, element 4 in
/// pair "u", in one life.
class two_services_told : public temp_files
{
protected:
    two_services_told()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        scheduler->without_carousels.insert(sport);
        fdm->auto_capture(sport, "news", sport_handle, 1, {}, false, false, 0);
        sessions(sport).startSession(sport, false, 1);
        files(sport).startFile(sport, "news/a.txt", "");
        loop->run();
        owner->take();
        notice = capture_lent(3, m1, "t");
        EXPECT_THAT(owner->take(), Contains(notice));
        EXPECT_THAT(owner->take(), Contains(sport_captures(4, "hallo", "u")));
    }

    /// `element` of the sport service's news/a.txt, `content`, is captured into a pair lent afresh under `name`.
    /// Returns its notice.
    std::string sport_captures(std::uint32_t element, const std::string& content, const std::string& name)
    {
        client->announce(client->monitors.rbegin()->first, object(element, ozu_utils::md5Hex(content)), "news/a.txt", 5,
                         "text/plain");
        loop->run();
        pool->answer(lent.emplace_back(storage, name, true).files);
        loop->run();
        write_file(storage.path(name + ".final"), content);
        client->complete(capture_of(element), "", 5, "text/plain");
        loop->run();
        return "capture_complete 8 [news/a.txt] " + storage.path(name + ".tmp") + "/" + storage.path(name + ".final") +
               " 5 news";
    }

    static constexpr std::uint32_t sport = 8;
    std::uint64_t sport_handle = 0;
    std::string notice; ///< the news service's notice
};

// The app's answer of one service, after a restart, leaves the other service's notice awaiting its own answer, which
// still names its version.
// The app's answer for a service whose request this life stopped after telling the URI again, and whose links went
// with it, answers nothing: the other service's notice, told before the restart, keeps its version for its own answer.
TEST_F(two_services_told, a_late_answer_of_a_request_stopped_in_this_life_leaves_a_former_life_notice_to_its_own_answer)
{
    next_life();
    fdm->auto_capture(sport, "news", sport_handle, 1, {}, false, false, 0);
    loop->run();
    owner->take();
    client->announce(client->monitors.rbegin()->first, object(4, ozu_utils::md5Hex("hallo")), "news/a.txt", 5,
                     "text/plain");
    loop->run();
    ASSERT_THAT(owner->take(), Contains("capture_complete 8 [news/a.txt] " + storage.path("u.tmp") + "/" +
                                        storage.path("u.final") + " 5 news"))
        << "told again in this life";
    fdm->cancel_capture(sport_handle, false);
    fdm->cleanup_met(sport);
    loop->run();
    owner->take();
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), IsEmpty());
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

TEST_F(two_services_told, an_answer_in_a_later_life_leaves_another_service_s_notice_of_the_uri_to_its_own_answer)
{
    next_life();
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), ElementsAre(4U));
}

// After a restart only one service's file is told again: the other service's answer is that of its notice of the
// former life, names its own version, and leaves the notice told again to its own answer.
TEST_F(two_services_told, an_answer_in_a_later_life_of_a_service_not_told_again_names_its_own_version)
{
    next_life();
    announce(3, "news/a.txt", m1);
    ASSERT_THAT(owner->take(), Contains(notice)) << "told again in this life";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), ElementsAre(4U));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), IsEmpty()) << "answered already";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

// A service that answered before the restart and answers again after it, while this life told the URI again for
// another service alone, answers nothing: the other service's notice still awaits its own answer.
TEST_F(two_services_told, an_answer_given_again_in_a_later_life_leaves_the_notice_told_again_to_its_own_answer)
{
    ASSERT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), ElementsAre(4U));
    next_life();
    announce(3, "news/a.txt", m1);
    ASSERT_THAT(owner->take(), Contains(notice)) << "told again in this life";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), IsEmpty()) << "answered in the former life";
    announce(3, "news/a.txt", m1);
    EXPECT_THAT(owner->take(), Not(Contains(notice))) << "told twice in one life";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

// One service's answer leaves the other service's notice of the URI, still awaiting its own answer, told: the next
// FDT does not tell it again.
TEST_F(two_services_told, an_answer_of_one_service_leaves_another_s_notice_told)
{
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), ElementsAre(4U));
    announce(3, "news/a.txt", m1);
    EXPECT_THAT(owner->take(), Not(Contains(notice))) << "told twice in one life";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

/// How the sport service's notice came to await no answer any more, unanswered.
enum class ended_by
{
    request_stopped,
    request_stopped_links_kept,
    pair_let_go
};

const char* name_of(ended_by way)
{
    switch (way) {
    case ended_by::request_stopped:
        return "request_stopped";
    case ended_by::request_stopped_links_kept:
        return "request_stopped_links_kept";
    case ended_by::pair_let_go:
        return "pair_let_go";
    }
    return "";
}

void PrintTo(ended_by way, std::ostream* out)
{
    *out << name_of(way);
}

class late_answer_of_a_wait_ended : public two_services_told, public ::testing::WithParamInterface<ended_by>
{};

// The sport service's notice awaits no answer any more: its request stopped, its links gone with it or still there,
// or its pair went back by itself. Its late answer names nothing, and leaves the news service's notice told and
// awaiting its own answer, in the element table too, so that a later life still names its version.
TEST_P(late_answer_of_a_wait_ended, names_nothing_and_leaves_another_service_s_notice_to_its_own_answer)
{
    switch (GetParam()) {
    case ended_by::request_stopped:
        fdm->cancel_capture(sport_handle, false);
        fdm->cleanup_met(sport);
        break;
    case ended_by::request_stopped_links_kept:
        fdm->cancel_capture(sport_handle, false);
        break;
    case ended_by::pair_let_go:
        fdm->lent_pair_let_go(sport, "news/a.txt", 4, storage.path("u.final"), {});
        break;
    }
    loop->run();
    owner->take();
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), IsEmpty());
    EXPECT_EQ(log.count("await no answer any more: it answers nothing"), 1U);
    announce(3, "news/a.txt", m1);
    EXPECT_THAT(owner->take(), Not(Contains(notice))) << "told twice in one life";
    next_life();
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

INSTANTIATE_TEST_SUITE_P(ways, late_answer_of_a_wait_ended,
                         ::testing::Values(ended_by::request_stopped, ended_by::request_stopped_links_kept,
                                           ended_by::pair_let_go),
                         [](const auto& test) { return std::string(name_of(test.param)); });

// The sport service's pair goes back by itself, and a newer version of the file is told to it since: its answer is
// that notice's, and names its version.
TEST_F(two_services_told, a_service_told_anew_after_its_notice_ceased_to_await_answers_the_new_notice)
{
    fdm->lent_pair_let_go(sport, "news/a.txt", 4, storage.path("u.final"), {});
    loop->run();
    ASSERT_THAT(owner->take(), Contains(sport_captures(5, "hullo", "v")));
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), ElementsAre(5U));
    EXPECT_EQ(log.count("it answers nothing"), 0U);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), IsEmpty()) << "answered already";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

class late_answer_after_the_links_went : public two_services_told, public ::testing::WithParamInterface<bool>
{};

// After a restart, the sport service's links of its notice of the former life go: its request of this life stops, or
// it is not restored. Its late answer names nothing, and leaves the news service's notice awaiting its own answer,
// which still names its version.
TEST_P(late_answer_after_the_links_went, names_nothing_and_leaves_another_service_s_notice_to_its_own_answer)
{
    next_life();
    if (GetParam()) {
        fdm->auto_capture(sport, "news", sport_handle, 1, {}, false, false, 0);
        loop->run();
        fdm->cancel_capture(sport_handle, false);
    }
    fdm->cleanup_met(sport);
    loop->run();
    owner->take();
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", sport, "news"), IsEmpty());
    EXPECT_EQ(log.count("links went in this life: it answers nothing"), 1U);
    next_life();
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
}

INSTANTIATE_TEST_SUITE_P(restored, late_answer_after_the_links_went, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "request_of_this_life_stopped" : "not_restored");
});

// A lent file told before the restart is found changed when it is due to be told again: no notice goes out, and the
// app's answer is still that of the former life's notice, which names its version, so that its restored pair goes
// back.
TEST_F(temp_files, an_answer_in_a_later_life_to_a_file_found_changed_since_names_the_version_told_before)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const std::string notice = capture_lent(3, m1, "t");
    ASSERT_THAT(owner->take(), Contains(notice));

    next_life();
    write_file(storage.path("moved"), "other bytes");
    ASSERT_EQ(::rename(storage.path("moved").c_str(), storage.path("t.final").c_str()), 0);
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    announce(3, "news/a.txt", m1);
    ASSERT_EQ(log.count("names another file now"), 1U);
    ASSERT_THAT(owner->take(), Not(Contains(notice)));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), IsEmpty()) << "answered already";
}

// The app's own download of a file that another app stored before is linked to the stored element: its pair counts as
// lent for that one, and its notice names that one, so that a dropped notice gives the pair back and a later life tells
// the unanswered file again.
TEST_F(temp_files, an_unanswered_download_of_a_file_stored_before_under_another_element_is_told_once_in_a_later_life)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const auto other = another_app_stores(3, m1, "s", "hello");
    const std::string notice = capture_lent(4, m1, "t");
    const std::string undecoded = storage.path("t.tmp");
    EXPECT_THAT(owner->take(), Contains(notice));
    // An owner that drops the notice gives the pair back by the element that the notice names.
    ASSERT_FALSE(owner->origins.empty());
    EXPECT_EQ(owner->origins.back().element, pool->lent_for.at(undecoded));
    EXPECT_EQ(pool->lent_for.at(undecoded), 3U);

    next_life();
    announce(4, "news/a.txt", m1);
    const auto calls = owner->take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), notice), 1);
}

TEST_F(temp_files, a_lent_file_stored_while_the_app_was_away_is_told_where_it_is_when_the_app_lists_its_files)
{
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    const std::string notice = capture_lent(3, m1, "t");
    owner->take();

    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(owner->take(), IsEmpty()); // the list tells it first
    const auto listed = fdm->get_captured_file_list();
    ASSERT_EQ(listed.size(), 1U);
    // Listed where its bytes are, with their size: the table counts a lent file as empty.
    EXPECT_EQ(listed[0].storage_location, storage.path("t.final"));
    EXPECT_EQ(listed[0].file_size, 5U);
    EXPECT_THAT(owner->take(), ElementsAre(notice));
    fdm->get_captured_file_list();
    EXPECT_THAT(owner->take(), IsEmpty());
}

/// When the report of a lent file reaches the gateway, which relays it where its file still awaits the notice.
enum class lent_report_relayed
{
    stored_away_relayed_once_back_before_the_list,
    stored_away_relayed_after_the_list,
    stored_there_relayed_after_a_leave_and_a_return,
};

void PrintTo(lent_report_relayed when, std::ostream* out)
{
    static const char* const names[] = {"stored_away_relayed_once_back_before_the_list",
                                        "stored_away_relayed_after_the_list",
                                        "stored_there_relayed_after_a_leave_and_a_return"};
    *out << names[static_cast<int>(when)];
}

class lent_report_of_a_return : public temp_files, public ::testing::WithParamInterface<lent_report_relayed>
{
protected:
    /// The app's lent copy of news/a.txt is captured, away or there as the row names, and relayed at the moment that
    /// it names; the app comes back and lists its files. Returns the files listed; `given` counts the notices that
    /// reach the app. `on_path` lists only the files on that path.
    std::vector<captured_file_entry> capture_and_return(std::size_t& given, const std::string& on_path = {})
    {
        owner->on_lent_report = nullptr; // relayed here, at the moment each row names
        const lent_report_relayed when = GetParam();
        const auto relay = [&](const std::string& notice) {
            for (const std::string& report : owner->take())
                given += report == notice && fdm->awaits_notice(news, "news/a.txt");
        };
        const bool there = when == lent_report_relayed::stored_there_relayed_after_a_leave_and_a_return;
        if (!there)
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        const std::string notice = capture_lent(3, m1, "t");
        if (there)
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        if (when == lent_report_relayed::stored_away_relayed_once_back_before_the_list)
            relay(notice);
        auto listed = on_path.empty() ? fdm->get_captured_file_list() : fdm->get_captured_files_on_path(news, on_path);
        relay(notice);
        return listed;
    }
};

// A report of a lent file may reach the gateway only once the app has come back, before or after its list: relayed
// where it still awaits its notice, as the gateway asks of each, it and the notices of the return and of the list give
// the app the file once, which its answer takes.
TEST_P(lent_report_of_a_return, gives_the_file_once)
{
    std::size_t given = 0;
    capture_and_return(given);
    EXPECT_EQ(given, 1U);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3));
}

// Another app stored the file on a path before: the app's copy in its own pair is linked to that stored element. Its
// list names that copy as a lent file, never the other app's, and the app is told of its pair once.
TEST_P(lent_report_of_a_return, of_a_file_stored_before_on_a_path_gives_the_apps_own_copy_once)
{
    const auto other = another_app_stores(3, m1, "s", "hello");
    owner->take();
    std::size_t given = 0;
    const auto listed = capture_and_return(given);
    EXPECT_EQ(given, 1U);
    for (const captured_file_entry& file : listed) {
        EXPECT_EQ(file.storage_location, storage.path("t.final"));
        EXPECT_EQ(file.mount_point_info, csw::base::file::MOUNT_DESCRIPTOR);
    }
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3));
}

// The same copy listed by its path alone is named in the app's own pair as well, and told once.
TEST_P(lent_report_of_a_return, of_a_file_stored_before_on_a_path_listed_by_its_path_gives_the_apps_own_copy_once)
{
    const auto other = another_app_stores(3, m1, "s", "hello");
    owner->take();
    std::size_t given = 0;
    const auto listed = capture_and_return(given, "news/a.txt");
    EXPECT_EQ(given, 1U);
    // Told at once while the app was there, it is no longer in the background to be listed.
    if (GetParam() == lent_report_relayed::stored_there_relayed_after_a_leave_and_a_return) {
        EXPECT_THAT(listed, IsEmpty());
    } else {
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_EQ(listed.front().storage_location, storage.path("t.final"));
        EXPECT_EQ(listed.front().mount_point_info, csw::base::file::MOUNT_DESCRIPTOR);
    }
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3));
}

INSTANTIATE_TEST_SUITE_P(relayed, lent_report_of_a_return,
                         ::testing::Values(lent_report_relayed::stored_away_relayed_once_back_before_the_list,
                                           lent_report_relayed::stored_away_relayed_after_the_list,
                                           lent_report_relayed::stored_there_relayed_after_a_leave_and_a_return));

// After a restart the app lists its files, whole or by a join of the path, before its capture is restored: the list
// carries the lent file, whose notice, which names the app's pair, goes out when the capture comes. Answered, it is
// told in no later life.
TEST_F(temp_files, a_lent_file_listed_before_its_capture_is_restored_is_told_once_when_the_capture_comes)
{
    const std::pair<const char*, std::function<std::vector<captured_file_entry>()>> lists[] = {
        {"whole", [&] { return fdm->get_captured_file_list(); }},
        {"join", [&] { return fdm->get_captured_files_on_path(news, "news"); }},
    };
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    std::uint32_t element = 3;
    for (const auto& [name, list] : lists) {
        SCOPED_TRACE(name);
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        const std::string pair = std::string("t") + name;
        const std::string notice = capture_lent(element, ozu_utils::md5Hex(pair), pair);
        owner->take();

        next_life(false);
        const auto listed = list();
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_EQ(listed[0].storage_location, storage.path(pair + ".final"));
        EXPECT_FALSE(listed[0].told);
        EXPECT_THAT(owner->take(), IsEmpty()) << "no capture to tell it for yet";
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        loop->run();
        EXPECT_THAT(owner->take(), ElementsAre(notice));
        EXPECT_THAT(fdm->get_captured_file_list(), IsEmpty());
        EXPECT_THAT(owner->take(), IsEmpty());
        EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(element));

        next_life();
        announce(element, "news/a.txt", ozu_utils::md5Hex(pair));
        EXPECT_THAT(owner->take(), Not(Contains(notice)));
        ++element;
    }
}

// Each FDT of a stored file that the app is not told of again leaves one line that says why.
TEST_F(temp_files, a_stored_file_heard_again_and_not_told_says_why)
{
    const std::string notice = capture_lent(3, m1, "t");
    EXPECT_THAT(owner->take(), Contains(notice));
    const struct
    {
        std::function<void()> before;
        const char* why;
    } cases[] = {
        {[] {}, "its notice went out in this life, or since the app came back, and awaits the app's answer"},
        {[&] { fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND); },
         "the app is away, and is told once it is back"},
        {[&] {
             fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
             EXPECT_THAT(owner->take(), ElementsAre(notice)) << "told again once back";
             fdm->file_acknowledged("news/a.txt");
         },
         "the app has acknowledged it, or taken it from its list of files"},
    };
    for (const auto& each : cases) {
        each.before();
        const capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
        announce(3, "news/a.txt", m1);
        EXPECT_THAT(owner->take(), Not(Contains(notice))) << each.why;
        EXPECT_EQ(log.count(std::string("Stored file news/a.txt of el_id: 3 is not told to the app: ") + each.why), 1U)
            << each.why;
    }
}

// The gateway asked of the lent file's report as it relayed it, and the app leaves and comes back without an answer:
// the return tells the file again, which the gateway's notice held for riders' copies meanwhile leaves to it.
TEST_F(temp_files, a_relayed_lent_file_still_unanswered_is_told_again_at_the_apps_return)
{
    const std::string told = capture_lent(3, m1, "a");
    EXPECT_THAT(owner->take(), Contains(told));
    ASSERT_TRUE(fdm->awaits_notice(news, "news/a.txt"));
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(owner->take(), Contains(told));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt"), ElementsAre(3U));
}

TEST_F(temp_files, an_answer_names_the_versions_told_and_a_version_whose_pair_was_lent_since_is_not_told_again)
{
    const std::string first = capture_lent(3, m1, "a");
    EXPECT_THAT(owner->take(), Contains(first));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt"), ElementsAre(3U));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt"), IsEmpty()) << "answered already";

    // Told again and unanswered, the second version's pair goes to a third version while the app is away.
    const std::string second = capture_lent(4, "m2", "b");
    EXPECT_THAT(owner->take(), Contains(second));
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    pool->lent_for[storage.path("b.tmp")] = 5;
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(owner->take(), Not(Contains(second))) << "the pair may hold the third version, in part";
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt"), ElementsAre(4U));
}

// The app was told of version 3 in pair a for its request, stops the request and asks for the path again; the file,
// still on the air under the same element, is captured anew into pair c and told. What comes then for the old notice
// can tell which pair it is for only as far as it names one.
TEST_F(temp_files, what_comes_late_for_a_stopped_requests_notice_after_the_new_notice_of_the_same_element)
{
    struct late
    {
        const char* name;
        /// What comes late, given the new notice, then the new notice's own answer, whose elements it returns.
        std::function<std::vector<std::uint32_t>(const std::string&)> come;
        std::vector<std::uint32_t> answered; ///< the elements whose pairs that answer gives back
    };
    const late lates[] = {
        // The pool lets go by itself of the old pair, after the new notice went out: the copy in the new pair is still
        // told, and still awaits the app's answer.
        {"the pool's let-go of the old pair",
         [&](const std::string& new_notice) {
             fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"),
                                   lent_file_identity::of_path(storage.path("a.final")));
             fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
             fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
             EXPECT_THAT(owner->take(), Contains(new_notice)) << "told again once the app is back";
             return fdm->file_acknowledged("news/a.txt", news);
         },
         {3}},
        // The answer names the service, path and URI alone, as the new notice's would: it is taken for the notice
        // told last, and the new notice's own answer finds nothing more to give back.
        {"the app's answer for the old notice",
         [&](const std::string&) {
             EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news), ElementsAre(3U)) << "taken for the new notice";
             return fdm->file_acknowledged("news/a.txt", news);
         },
         {}},
    };
    for (const auto& [name, come, answered] : lates) {
        SCOPED_TRACE(name);
        const std::string old_notice = capture_lent(3, m1, "a");
        EXPECT_THAT(owner->take(), Contains(old_notice));
        ask_anew_for("news");
        const std::string new_notice = capture_lent(3, m1, "c");
        ASSERT_THAT(owner->take(), Contains(new_notice));
        EXPECT_EQ(come(new_notice), answered);
        ask_anew_for("news"); // the next row starts from a request without links
    }
}

// The pool lets go by itself of pair a, whose copy of version 3 the app was told of; the app, asking anew, lends a
// new pair under the same names, in new files, and version 3 is captured into it and told again. A let-go that
// comes then names the final file by a name that both pairs bore: the file that it had open tells which pair went,
// and the wait for the app's answer and the link to its copy go, or stay, together.
TEST_F(temp_files, a_let_go_under_names_that_a_new_pair_took_since_is_judged_by_the_file_it_had_open)
{
    struct late
    {
        const char* name;
        bool of_the_new_pair; ///< the let-go is of the pair lent since, not of the one that went before
    };
    for (const auto& [name, of_the_new_pair] : {late{"the old pair's", false}, late{"the new pair's", true}}) {
        SCOPED_TRACE(name);
        const std::string old_notice = capture_lent(3, m1, "a");
        EXPECT_THAT(owner->take(), Contains(old_notice));
        const lent_file_identity old_pair = lent_file_identity::of_path(storage.path("a.final"));
        ask_anew_for("news");
        // The old pair's files stay open in its descriptors, as a hold keeps them, while the names go to new files.
        ASSERT_EQ(::unlink(storage.path("a.tmp").c_str()), 0);
        ASSERT_EQ(::unlink(storage.path("a.final").c_str()), 0);
        const std::string new_notice = capture_lent(3, m1, "a");
        ASSERT_THAT(owner->take(), Contains(new_notice));
        const lent_file_identity new_pair = lent_file_identity::of_path(storage.path("a.final"));
        ASSERT_FALSE(new_pair == old_pair);

        fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"), of_the_new_pair ? new_pair : old_pair);
        std::string location;
        EXPECT_EQ(fdm->resolve_path("news/a.txt", location),
                  of_the_new_pair ? fdm_result::not_resolved : fdm_result::success)
            << "the link to the copy in the new pair";
        EXPECT_EQ(fdm->file_acknowledged("news/a.txt", news),
                  of_the_new_pair ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{3})
            << "the answer for the copy in the new pair gives that pair back";
        ask_anew_for("news"); // the next row starts from a request without links
        lent.clear();
    }
}

// The app awaits its answer for version 3, told in pair a, when the element table's link moves to a newer copy of
// the same element in pair c, whose notice has not gone out yet. The pool then lets go of c by itself: the link to
// the copy in c goes, so that nothing tells or lists that copy again, and the notice told in a still awaits its answer.
TEST_F(temp_files, a_let_go_of_a_newer_untold_copys_pair_takes_its_link_and_leaves_the_older_notice_awaited)
{
    const std::string notice = capture_lent(3, m1, "a");
    ASSERT_THAT(owner->take(), Contains(notice));
    const open_pair& newer = lent.emplace_back(storage, "c", true);
    write_file(storage.path("c.final"), "hello");
    const lent_file_identity in_c = lent_file_identity::of_path(storage.path("c.final"));
    const std::vector<element_info_entry> stored = store->table()->elements();
    ASSERT_EQ(stored.size(), 1U);
    ASSERT_TRUE(store->table()->link_with_own_files(stored.front(), "appA", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED,
                                                    newer.files.undecodedTempFile.fileUri,
                                                    newer.files.finalTempFile.fileUri, in_c));
    std::string location;
    ASSERT_EQ(fdm->resolve_path("news/a.txt", location), fdm_result::success);

    fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("c.final"), in_c);
    EXPECT_EQ(fdm->resolve_path("news/a.txt", location), fdm_result::not_resolved) << "the link to the copy in c";
    EXPECT_EQ(fdm->file_acknowledged("news/a.txt", news), std::vector<std::uint32_t>{3})
        << "the answer for the notice told in a gives that pair back";
}

// The pool lets go by itself of pair a, whose copy of version 3 the app was told of and has not answered, and the
// element's next pass downloads it again into pair c. The app's answer that comes while c is written is that of the
// notice of a, whose wait went with its pair: it gives back nothing, so that c stays lent while the download fills it.
// The copy in c is the app's to hear of, in files that it was not told of: it is told, and awaits its own answer,
// which gives c back.
TEST_F(temp_files, an_answer_while_a_lost_lent_copy_downloads_again_into_a_new_pair_leaves_that_pair_to_its_own_notice)
{
    ASSERT_THAT(owner->take(), Contains(capture_lent(3, m1, "a")));
    fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"),
                          lent_file_identity::of_path(storage.path("a.final")));
    announce(3, "news/a.txt", m1);
    ASSERT_EQ(pool->requests.size(), 1U) << "downloaded again into a new pair";
    pool->answer(lent.emplace_back(storage, "c", true).files);
    loop->run();
    ASSERT_NE(capture_of(3), 0xFFFFFFFFU);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), IsEmpty())
        << "c is not given back as it is written";
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    const std::string in_c =
        "capture_complete 7 [news/a.txt] " + storage.path("c.tmp") + "/" + storage.path("c.final") + " 5 news";
    EXPECT_THAT(owner->take(), Contains(in_c));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), ElementsAre(3U)) << "its own answer gives c back";
}

// The app was told of version 3 in pair a for its request of "news", stops that request and asks for "news/a.txt"
// alone; the file, still on the air under the same element, is captured anew into pair c and told for the new
// request. The late answer for the old notice names the old path: it leaves the new notice awaiting its own answer,
// which gives back c.
TEST_F(temp_files, a_late_answer_that_names_a_stopped_requests_path_leaves_the_notice_told_since_for_another_path)
{
    const std::string old_notice = capture_lent(3, m1, "a");
    EXPECT_THAT(owner->take(), Contains(old_notice));
    ask_anew_for("news/a.txt");
    announce(3, "news/a.txt", m1);
    pool->answer(lent.emplace_back(storage, "c", true).files);
    loop->run();
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    ASSERT_THAT(owner->take(), Contains("capture_complete 7 [news/a.txt] " + storage.path("c.tmp") + "/" +
                                        storage.path("c.final") + " 5 news/a.txt"));
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news"), IsEmpty()) << "the old notice's answer";
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::info);
    EXPECT_THAT(fdm->file_acknowledged("news/a.txt", news, "news/a.txt"), ElementsAre(3U));
    EXPECT_EQ(log.count("it answers nothing"), 0U);
}

// The same URI is told of two services, in a pair each, and the app answers once for each service: each answer names
// the elements of its own service, so the second still gives back its pair. An answer that names no service, or one
// that no notice of the URI was told of, answers every one.
TEST(told_files_test, an_answer_names_the_elements_told_of_its_own_service)
{
    told_files told;
    element_info first;
    first._handle = 3;
    element_info second;
    second._handle = 4;
    told.told(7, "news/a.txt", first);
    told.handed_pair(8, "news/a.txt", second);
    EXPECT_THAT(told.forget("news/a.txt", 7), ElementsAre(3U));
    EXPECT_THAT(told.forget("news/a.txt", 8), ElementsAre(4U)) << "the other service's notice still awaited it";
    EXPECT_THAT(told.forget("news/a.txt", 8), IsEmpty());
    told.told(7, "news/a.txt", first);
    told.told(8, "news/a.txt", second);
    told.told(8, "news/b.txt", second);
    EXPECT_THAT(told.forget("news/a.txt", std::nullopt), ElementsAre(3U, 4U));
    EXPECT_THAT(told.forget("news/b.txt", 9), ElementsAre(4U)) << "a service renumbered since answers every notice";
}

// A service answers twice, as an app told a file again after it came back may: the second answer is no answer of the
// other services, whose notices still give back their own pairs, the last of them as well.
TEST(told_files_test, a_service_that_answers_again_answers_no_other_service_s_notice)
{
    told_files told;
    element_info element;
    for (const std::uint32_t service : {7U, 8U, 9U}) {
        element._handle = service - 4;
        told.handed_pair(service, "news/a.txt", element);
    }
    EXPECT_THAT(told.forget("news/a.txt", 7), ElementsAre(3U));
    EXPECT_THAT(told.forget("news/a.txt", 7), IsEmpty());
    EXPECT_THAT(told.forget("news/a.txt", 8), ElementsAre(4U));
    EXPECT_THAT(told.forget("news/a.txt", 7), IsEmpty());
    EXPECT_THAT(told.forget("news/a.txt", 8), IsEmpty());
    EXPECT_THAT(told.forget("news/a.txt", 9), ElementsAre(5U));
    element._handle = 6;
    told.handed_pair(7, "news/a.txt", element);
    EXPECT_THAT(told.forget("news/a.txt", 8), ElementsAre(6U)) << "once every notice was answered, a service "
                                                                  "renumbered since answers the URI's next ones";
}

// A retained app that never answers, told a new version every 10 s for a day: the versions told in one pair, which
// the pool lends again for each newer version, or on the app's own storage, leave the newest awaited alone; those in
// pairs of their own stay until the answer, or until their pairs go back by themselves.
TEST(told_files_test, an_unanswered_file_awaits_one_element_a_pair_whatever_its_versions)
{
    constexpr std::uint32_t day = 8640;
    for (const auto mount : {csw::base::file::MOUNT_DESCRIPTOR, csw::base::file::MOUNT_INTERNAL}) {
        told_files told;
        element_info version;
        version._mount_point_type = mount;
        version._final_uri = mount == csw::base::file::MOUNT_DESCRIPTOR ? "a.final" : "";
        for (std::uint32_t handle = 1; handle <= day; ++handle) {
            version._handle = handle;
            told.told(7, "news/a.txt", version);
        }
        EXPECT_THAT(told.forget("news/a.txt", 7), ElementsAre(day));
    }

    told_files told;
    element_info version;
    version._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    for (const auto& [handle, pair] : {std::pair{3U, "a.final"}, {4U, "b.final"}, {5U, "c.final"}, {6U, ""}}) {
        version._handle = handle;
        version._final_uri = pair;
        told.told(7, "news/a.txt", version);
    }
    told.let_go(7, "news/a.txt", 4, {});
    EXPECT_THAT(told.forget("news/a.txt", 7), ElementsAre(3U, 5U, 6U));
}

TEST_F(temp_files, a_newer_version_lent_afresh_on_a_told_path_is_told_by_the_next_join)
{
    const std::string first = capture_lent(3, m1, "a");
    // The app goes away unanswered; the file's next version is lent afresh meanwhile, and the app comes back.
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    const std::string second = capture_lent(4, "m2", "b");
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(owner->take(), Contains(first)) << "told again since the app came back";

    const std::vector<captured_file_entry> joined = fdm->get_captured_files_on_path(news, "news");
    ASSERT_EQ(joined.size(), 1U);
    EXPECT_EQ(joined[0].element._handle, 4U);
    EXPECT_THAT(owner->take(), ElementsAre(second)) << "the version on the path told before is another file";
    EXPECT_TRUE(joined[0].told);
    fdm->return_captured_files(news, joined);
    EXPECT_THAT(fdm->get_captured_files_on_path(news, "news"), IsEmpty());
    EXPECT_THAT(owner->take(), IsEmpty()) << "told once";
}

/// When a copy whose pair the pool let go of by itself would be told again.
enum class told_again
{
    comes_back,              ///< the app returns from the background
    lists_its_files,         ///< the app asks for its captured files
    joins_the_path,          ///< the app asks for its captured files on the path
    next_life_hears_the_fdt, ///< a later life hears the file's FDT again
    next_life_comes_back,    ///< a later life, which the app leaves and returns to
};

struct let_go_moment
{
    const char* name;
    told_again moment;
    bool away; ///< the app was in the background when both versions came
};

void PrintTo(const let_go_moment& row, std::ostream* out)
{
    *out << row.name;
}

class pair_let_go_by_the_pool : public temp_files, public ::testing::WithParamInterface<let_go_moment>
{};

// The pool lets go by itself of the pair of version 3, which the app was told of or is to hear of from its list, and
// the app is told that it is unavailable: its cleanup lets the app delete those files. The app's manager never tells
// or lists that copy again, in this life or a later one; version 4, in a pair of its own on the same path, is told
// as before.
TEST_P(pair_let_go_by_the_pool, the_copy_in_it_is_never_told_again)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const let_go_moment& row = GetParam();
    if (row.away)
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    const std::string gone = capture_lent(3, m1, "a");
    const std::string newer = capture_lent(4, "m2", "b");
    owner->take();
    fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"), {});

    std::vector<captured_file_entry> listed;
    switch (row.moment) {
    case told_again::comes_back:
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        break;
    case told_again::lists_its_files:
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        listed = fdm->get_captured_file_list();
        break;
    case told_again::joins_the_path:
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        listed = fdm->get_captured_files_on_path(news, "news");
        break;
    case told_again::next_life_hears_the_fdt:
        next_life();
        announce(3, "news/a.txt", m1);
        break;
    case told_again::next_life_comes_back:
        next_life();
        fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
        fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        break;
    }
    const auto calls = owner->take();
    EXPECT_THAT(calls, Not(Contains(gone)));
    for (const captured_file_entry& file : listed)
        EXPECT_EQ(file.element._handle, 4U) << "version 3 is listed";
    // Only what tells the app every unanswered file tells version 4: the FDT of version 3 tells nothing.
    if (row.moment != told_again::next_life_hears_the_fdt) {
        EXPECT_THAT(calls, Contains(newer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    moments, pair_let_go_by_the_pool,
    ::testing::Values(let_go_moment{"comes_back", told_again::comes_back, false},
                      let_go_moment{"lists_its_files_after_being_away", told_again::lists_its_files, true},
                      let_go_moment{"joins_the_path_after_being_away", told_again::joins_the_path, true},
                      let_go_moment{"next_life_hears_the_fdt", told_again::next_life_hears_the_fdt, false},
                      let_go_moment{"next_life_comes_back", told_again::next_life_comes_back, false}),
    [](const auto& test) { return std::string(test.param.name); });

/// What comes between the pool's letting go of a lent pair and the next pass of the same element.
struct pass_after_let_go
{
    const char* name;
    bool acknowledged; ///< the app had acknowledged the copy before its pair went
    bool next_life;    ///< the app stopped and started again before the next pass
};

void PrintTo(const pass_after_let_go& row, std::ostream* out)
{
    *out << row.name;
}

class next_pass_after_let_go : public temp_files, public ::testing::WithParamInterface<pass_after_let_go>
{};

// The pool lets go by itself of the pair of version 3 before the app took the file. The app still asks, and the
// file is still on the air: its next pass asks the pool for a new pair, and the copy in that one is told once, in
// this life and after a restart. A copy that the app acknowledged stays its own and is captured no more.
TEST_P(next_pass_after_let_go, asks_a_new_pair_and_tells_the_copy_in_it_once)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const pass_after_let_go& row = GetParam();
    // The notices of captured files alone: the session's stop once the file is in is none of them.
    const auto told = [&] {
        std::vector<std::string> notices;
        for (std::string& call : owner->take())
            if (call.rfind("capture_complete", 0) == 0)
                notices.push_back(std::move(call));
        return notices;
    };
    const auto pair_of = [&](const std::string& name) {
        return lent_file_identity::of_path(storage.path(name + ".final"));
    };
    capture_lent(3, m1, "a");
    owner->take();
    if (row.acknowledged)
        fdm->file_acknowledged("news/a.txt");
    fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"), pair_of("a"));
    if (row.next_life)
        next_life();
    owner->take();
    std::string location;
    EXPECT_EQ(fdm->resolve_path("news/a.txt", location),
              row.acknowledged ? fdm_result::success : fdm_result::not_resolved);

    announce(3, "news/a.txt", m1);
    if (row.acknowledged) {
        EXPECT_THAT(pool->requests, IsEmpty()) << "the acknowledged copy is captured again";
        EXPECT_THAT(told(), IsEmpty());
        return;
    }
    // Each pass after a pair that went asks for a new one, whose copy is told once.
    const auto captured_again = [&](const std::string& name) {
        EXPECT_EQ(pool->requests.size(), 1U) << "the app, still asking, never gets the file again";
        if (pool->requests.empty())
            return std::string();
        pool->answer(lent.emplace_back(storage, name, true).files);
        loop->run();
        write_file(storage.path(name + ".final"), "hello");
        client->complete(capture_of(3), "", 5, "text/plain");
        loop->run();
        const std::string notice = "capture_complete 7 [news/a.txt] " + storage.path(name + ".tmp") + "/" +
                                   storage.path(name + ".final") + " 5 news";
        EXPECT_THAT(told(), ElementsAre(notice));
        announce(3, "news/a.txt", m1);
        EXPECT_THAT(pool->requests, IsEmpty()) << "told more than once";
        EXPECT_THAT(told(), IsEmpty());
        return notice;
    };
    captured_again("c");
    EXPECT_EQ(fdm->resolve_path("news/a.txt", location), fdm_result::success);
    // A late word of the pair that went leaves the copy in the new one.
    fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"), pair_of("a"));
    announce(3, "news/a.txt", m1);
    EXPECT_THAT(pool->requests, IsEmpty()) << "a late word of the older pair took the new copy";
    EXPECT_THAT(told(), IsEmpty());
    // The copy in the new pair is the app's own: it goes the same way, and comes again the same way.
    fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("c.final"), pair_of("c"));
    announce(3, "news/a.txt", m1);
    const std::string last = captured_again("d");
    // And it is listed and told after a restart as any unacknowledged copy.
    next_life();
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(told(), ElementsAre(last)) << "the new copy is still taken for the one that went";
}

INSTANTIATE_TEST_SUITE_P(passes, next_pass_after_let_go,
                         ::testing::Values(pass_after_let_go{"in_the_same_life", false, false},
                                           pass_after_let_go{"after_a_restart", false, true},
                                           pass_after_let_go{"of_an_acknowledged_copy", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

class file_schedule_after_let_go : public temp_files, public ::testing::WithParamInterface<bool>
{};

// A file schedule of the file starts again once the app holds it: its session starts for it again only where the
// app's lent copy went with its pair, which the pool let go of by itself.
TEST_P(file_schedule_after_let_go, starts_the_session_again_only_for_a_copy_whose_pair_went)
{
    const bool let_go = GetParam();
    capture_lent(3, m1, "a");
    if (let_go)
        fdm->lent_pair_let_go(news, "news/a.txt", 3, storage.path("a.final"), {});
    files(news).stopFile(news, "news/a.txt");
    loop->run();
    services->forget_requests();
    files(news).startFile(news, "news/a.txt", m1);
    loop->run();
    const std::vector<std::string> asked = services->requests();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "activate 7 1"), let_go ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(pairs, file_schedule_after_let_go, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "let_go" : "held"); });

TEST_F(temp_files, an_fdt_that_expires_while_its_file_waits_for_a_pair_is_the_files_next_event)
{
    const auto expire = [&](std::uint32_t element) {
        client->monitors.at(monitor()).callback->fdt_expired(monitor(), object(element));
        loop->run();
    };
    expire(3); // no file waits: nothing is recorded
    announce(3, "news/a.txt");
    sessions(news).stopSession(news);
    loop->run();
    std::uint64_t time = 1;
    EXPECT_FALSE(fdm->fdm_get_next_schedule_event(news, "news", time));
    EXPECT_EQ(time, 0U);

    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    expire(3);
    EXPECT_FALSE(fdm->fdm_get_next_schedule_event(news, "news", time));
    EXPECT_EQ(time, now + 2);
}

TEST_F(temp_files, a_failed_pool_answer_starts_nothing_and_gives_the_file_up)
{
    announce(3, "news/a.txt");
    pool->answer({}, FreeFileDescRspParams::application_failed);
    loop->run();
    EXPECT_THAT(client->captures, IsEmpty());
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/a.txt 0 10"));
    // A later FDT of the file asks again.
    announce(3, "news/a.txt");
    EXPECT_EQ(pool->requests.size(), 1U);
}

TEST_F(temp_files, a_cancel_hands_back_the_pairs_of_its_captures)
{
    announce(3, "news/a.txt");
    pool->answer(pair_one);
    loop->run();
    const std::uint32_t capture = capture_of(3);
    const auto callback = client->monitors.at(monitor()).callback;
    fdm_temp_file_map handed_back;
    EXPECT_EQ(fdm->cancel_capture(handle, true, handed_back), fdm_result::success);
    ASSERT_EQ(handed_back.count(3), 1U);
    EXPECT_EQ(handed_back.at(3).finalTempFile.fileUri, "t1");
    EXPECT_THAT(client->cancelled, Contains(capture));
    // Detached: the delivery client's notices reach nobody.
    callback->monitor_callback("news/b.txt", 5, 1, "text/plain", object(4), monitor());
    loop->run();
    EXPECT_THAT(pool->requests, IsEmpty());
}

TEST_F(temp_files, a_file_that_waited_for_its_pair_is_asked_for_again_after_a_cancel)
{
    announce(3, "news/a.txt");
    ASSERT_EQ(pool->requests.size(), 1U);
    fdm->cancel_capture(handle, false);
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    announce(3, "news/a.txt");
    EXPECT_EQ(pool->requests.size(), 2U);
}

// Every decoding that the owner heard begin also ends for it, and every lent pair goes back to the pool, on each way
// in which a file is not delivered. A failure's give-back names its element: its news may come after the pool lent the
// same files for the file's newer version, which keeps them.
TEST_F(temp_files, a_file_that_is_not_delivered_ends_its_decoding_and_gives_its_pair_back)
{
    struct way
    {
        const char* name;
        const char* uri;
        std::function<void(std::uint32_t)> end;
        bool releases; ///< a cancel leaves the pair to the gateway, which cancels the capture at the pool too
    };
    const way ways[] = {
        {"a capture that fails for a file its schedule does not list", "news/b.txt",
         [this](std::uint32_t capture) { client->fail(capture, fdc::error_code::capture_failed); }, true},
        {"a cancel of the capture", "news/a.txt", [this](std::uint32_t) { fdm->cancel_capture(handle, false); }, false},
    };
    for (const auto& [name, uri, end, releases] : ways) {
        SCOPED_TRACE(name);
        announce(3, uri);
        pool->answer(pair_one);
        loop->run();
        const std::uint32_t capture = capture_of(3);
        ASSERT_NE(capture, 0xFFFFFFFFU);
        client->captures.at(capture).callback->decoding_started(capture);
        loop->run();
        EXPECT_THAT(owner->take(), ElementsAre("decoding_started 7"));
        pool->take();
        end(capture);
        loop->run();
        EXPECT_THAT(owner->take(), Contains("decoding_ended 7"));
        if (releases) {
            EXPECT_THAT(pool->take(), Contains("release t0 t1"));
            EXPECT_THAT(std::exchange(pool->released_elements, {}), ElementsAre(3U));
        }
        fdm->cancel_capture(handle, false);
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        loop->run();
        owner->take();
        pool->take();
    }
}

/// How a capture on a lent pair loses its file's schedule.
struct withdrawal
{
    bool whole_session;      ///< its session is deleted, or else its file's schedule
    bool after_transmission; ///< the file's transmission has ended, or else it still runs
    /// The capture also brings the file as news/c.txt, which no schedule lists and whose record names no pair; a
    /// file's schedule withdrawn is then that one's.
    bool two_names;
};

void PrintTo(const withdrawal& row, std::ostream* out)
{
    *out << (row.whole_session ? "session deleted" : "file deleted") << (row.after_transmission ? " after" : " during")
         << " the transmission" << (row.two_names ? ", two names" : "");
}

class withdrawn_capture : public temp_files, public ::testing::WithParamInterface<withdrawal>
{};

// A capture under way whose schedule is withdrawn is cancelled, and its pair goes back to the pool once: by the
// notice that its file failed where its transmission had ended, and by the manager, which tells nothing, where it
// still ran. The give-back follows the cancel, so the pool frees nothing that the delivery client may still write.
TEST_P(withdrawn_capture, gives_its_pair_back_once_after_the_cancel)
{
    const withdrawal row = GetParam();
    announce(3, "news/a.txt");
    pool->answer(pair_one);
    loop->run();
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    if (row.two_names) {
        announce(3, "news/c.txt");
        ASSERT_THAT(pool->requests, IsEmpty()) << "not the same capture";
    }
    if (row.after_transmission) {
        files(news).stopFile(news, "news/a.txt");
        loop->run();
    }
    owner->take();
    owner->failed_elements.clear();
    pool->take();
    std::vector<std::vector<std::uint32_t>> cancelled_at_release;
    pool->on_release = [&] { cancelled_at_release.push_back(client->cancelled); };

    if (row.whole_session)
        sessions(news).deleteSession(news, 1);
    else
        files(news).deleteFile(news, row.two_names ? "news/c.txt" : "news/a.txt");
    loop->run();
    pool->on_release = {};

    EXPECT_FALSE(fdm->is_file_pending(news, "news/c.txt"));
    const std::vector<std::string> told = owner->take();
    if (row.two_names && !row.whole_session) {
        // The capture still brings news/a.txt, whose schedule runs: it goes on with its pair.
        EXPECT_THAT(client->cancelled, Not(Contains(capture)));
        EXPECT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
        EXPECT_THAT(told, Not(Contains(::testing::HasSubstr("file_download_error")))) << ::testing::PrintToString(told);
        EXPECT_THAT(pool->take(), Not(Contains(::testing::HasSubstr("release"))));
        EXPECT_THAT(pool->released_elements, IsEmpty());
        return;
    }
    EXPECT_THAT(client->cancelled, Contains(capture));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    const auto errors = std::count_if(
        told.begin(), told.end(), [](const std::string& call) { return call.rfind("file_download_error", 0) == 0; });
    if (row.after_transmission) {
        EXPECT_EQ(errors, 1) << ::testing::PrintToString(told);
        EXPECT_THAT(told, Contains("file_download_error 7 news/a.txt " + std::to_string(handle) + " 10"));
        EXPECT_THAT(owner->failed_elements, ElementsAre(std::optional<std::uint32_t>(3))) << "the notice gives it back";
        EXPECT_THAT(pool->take(), Not(Contains(::testing::HasSubstr("release")))) << "given back twice";
    } else {
        EXPECT_EQ(errors, 0) << ::testing::PrintToString(told);
        EXPECT_THAT(pool->take(), ElementsAre("release t0 t1"));
        EXPECT_THAT(pool->released_elements, ElementsAre(3U));
        EXPECT_THAT(cancelled_at_release, ElementsAre(Contains(capture))) << "given back before the cancel";
    }
}

INSTANTIATE_TEST_SUITE_P(withdrawals, withdrawn_capture,
                         ::testing::Values(withdrawal{false, false, false}, withdrawal{true, false, false},
                                           withdrawal{false, false, true}, withdrawal{true, false, true},
                                           withdrawal{false, true, false}, withdrawal{false, true, true},
                                           withdrawal{true, true, true}));

TEST_F(temp_files, a_pair_that_comes_for_a_file_no_longer_awaited_goes_back_to_the_pool)
{
    announce(3, "news/a.txt");
    fdm->cancel_capture(handle, false);
    pool->take();
    pool->answer(pair_one);
    loop->run();
    EXPECT_THAT(pool->take(), ElementsAre("release t0 t1"));
}

TEST_F(temp_files, a_file_stored_for_another_app_is_downloaded_again_into_the_apps_files)
{
    const auto other = another_app_stores(3, m1, "a", "hello");

    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_EQ(pool->requests.size(), 1U);
    EXPECT_THAT(owner->take(), IsEmpty());
}

/// What the capturing application hands the others when it has the file of `uri` in its `pair`.
fdCapturefromOtherAppParams finished_in(const TempFilePair& pair, const std::string& uri, const std::string& md5 = m1)
{
    fdCapturefromOtherAppParams finished;
    finished.serviceId = news;
    finished.fileUris = {uri};
    finished.sourceUri = "news";
    finished.md5 = md5;
    finished.fileSize = 5;
    finished.tempFileUri = pair.undecodedTempFile.fileUri;
    finished.tempFileDescriptor = pair.undecodedTempFile.fileDescriptor;
    finished.finalFileUri = pair.finalTempFile.fileUri;
    finished.finalFileDescriptor = pair.finalTempFile.fileDescriptor;
    return finished;
}

/// What the capturing application hands the riders of its download of the whole service.
fdCapturefromOtherAppParams finished_on_the_whole_service(const TempFilePair& pair)
{
    fdCapturefromOtherAppParams finished = finished_in(pair, "news/a.txt");
    finished.sourceUri.clear();
    return finished;
}

/// `finished_in` of news/a.txt with the capturing application's hold, which `held` watches once the offer has gone.
fdCapturefromOtherAppParams held_by_the_capturing_app(const TempFilePair& pair, std::weak_ptr<const void>& held)
{
    fdCapturefromOtherAppParams finished = finished_in(pair, "news/a.txt");
    finished.copy_hold = std::make_shared<int>(0);
    held = finished.copy_hold;
    return finished;
}

TEST_F(temp_files, an_app_with_its_own_copy_of_a_file_stored_on_a_path_is_told_of_its_own_copy)
{
    // Another app stores the file on a path; this one holds its copy, of the same bytes, in its own lent pair.
    const auto other = another_app_stores(3, m1, "a", "hello");
    const open_pair downloaded(storage, "x");
    write_file(storage.path("x.final"), "hello");
    // It lies where it can be looked at, so that a notice of it can be given.
    open_pair mine(storage, "b");
    mine.files.undecodedTempFile.fileUri = storage.path("b.tmp");
    mine.files.finalTempFile.fileUri = storage.path("b.final");
    element_info lent = object(3, m1);
    lent._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    ASSERT_EQ(store->storeFile("appA", news, "news/a.txt", m1, downloaded.files, mine.files, lent), STORE_DONE);

    owner->take();

    // Its FDT comes again before the app has answered.
    announce(3, "news/a.txt", m1);
    const auto calls = owner->take();
    EXPECT_THAT(calls, Contains("capture_complete 7 [news/a.txt] " + storage.path("b.tmp") + "/" +
                                storage.path("b.final") + " 5 news"));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("capture_complete", 0) == 0; }),
              1)
        << "told of nothing else, least of all the stored file";
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

// This app, on its own lent files, and another on a path capture one element each; the other's copy is stored before
// the delivery client gives this app's capture up as gone. A stored copy still whole is copied into the capture's
// pair, which stays lent while the copy runs, and the app is told of it once; one cut short is told as a file that did
// not come; a copy whose request goes while it runs is undone, and its pair given back once, untold. The copy leaves
// no descriptor open.
TEST_F(temp_files, a_capture_given_up_as_gone_takes_another_apps_whole_copy_into_its_pair)
{
    enum class ending
    {
        whole,
        cut_short,
        request_gone
    };
    struct case_
    {
        ending end;
        std::uint32_t element;
        std::string uri;
    };
    // The request goes last: the other cases need it.
    const std::vector<case_> cases = {{ending::cut_short, 4, "news/b.txt"},
                                      {ending::whole, 3, "news/a.txt"},
                                      {ending::request_gone, 5, "news/c.txt"}};
    std::vector<std::string> uris;
    for (const case_& each : cases)
        uris.push_back(each.uri);
    std::uint32_t other_monitor = 0;
    const auto other = another_app_capturing_news(uris, "", other_monitor);
    for (const case_& each : cases) {
        SCOPED_TRACE(each.uri);
        const std::string name = "p" + std::to_string(each.element);
        const open_pair& mine = lent.emplace_back(storage, name, true);
        announce(each.element, each.uri, m1);
        pool->answer(mine.files);
        loop->run();
        const std::uint32_t capture = capture_of(each.element);
        write_file(storage.path(name + ".final"), "he");
        client->announce(other_monitor, object(each.element, m1), each.uri, 5, "text/plain");
        loop->run();
        const std::uint32_t theirs = client->captures.rbegin()->first;
        ASSERT_NE(capture, theirs);
        const std::string stored = storage.path("s" + std::to_string(each.element));
        write_file(stored, "hello");
        client->complete(theirs, stored, 5, "text/plain");
        loop->run();
        if (each.end == ending::cut_short)
            write_file(csw::base::file::map_path("FDRoot/service_7/" + each.uri, csw::base::file::MOUNT_INTERNAL),
                       "hel");
        owner->take();
        pool->take();
        pool->released_elements.clear();
        const std::size_t descriptors = open_descriptor_count();

        client->fail(capture, fdc::error_code::file_gone);
        ASSERT_TRUE(loop->run_one());
        EXPECT_THAT(pool->take(), IsEmpty()) << "the pair stays lent while the copy runs";
        if (each.end == ending::request_gone) {
            fdm->cancel_capture(handle, false);
            fdm->undo_copies_of_gone_requests();
        }
        loop->run();
        const std::vector<std::string> told = owner->take();
        const std::vector<std::string> released = pool->take();
        switch (each.end) {
        case ending::whole:
            EXPECT_THAT(told,
                        ElementsAre(HasSubstr("capture_complete 7 [" + each.uri + "] " + storage.path(name + ".tmp") +
                                              "/" + storage.path(name + ".final") + " 5 news")));
            EXPECT_EQ(read_file(storage.path(name + ".final")), "hello");
            EXPECT_THAT(released, IsEmpty()) << "the app's answer gives the pair back";
            break;
        case ending::cut_short:
            EXPECT_THAT(told, ElementsAre("file_download_error 7 " + each.uri + " 0 10"));
            EXPECT_EQ(read_file(storage.path(name + ".final")), "he");
            break;
        case ending::request_gone:
            EXPECT_THAT(told, Not(Contains(HasSubstr(each.uri))));
            EXPECT_EQ(
                std::count_if(released.begin(), released.end(),
                              [&](const std::string& call) { return call.find(name + ".tmp") != std::string::npos; }),
                1)
                << ::testing::PrintToString(released);
            EXPECT_EQ(read_file(storage.path(name + ".final")), "he") << "nothing of the copy is left in the pair";
            break;
        }
        EXPECT_FALSE(fdm->is_file_pending(news, each.uri));
        EXPECT_EQ(open_descriptor_count(), descriptors);
    }
}

/// The app's capture of element 3 of news/a.txt runs on the pair "b" that a store of the pool lends, and another app
/// on a path has the file stored whole when the delivery client gives the capture up as gone.
class stored_copy_into_lent_pair : public temp_files, protected counting_lender
{
protected:
    stored_copy_into_lent_pair() : counting_lender(storage) { pool->lends = lends_as_the_store(); }
    ~stored_copy_into_lent_pair() override { pool->lends = {}; }

    /// Until the copy into the pair has written the file, off the manager's lock, and is not linked yet.
    void copy_begun()
    {
        if (second_scheduled)
            files(news).startFile(news, second_name, "");
        other = another_app_stores(3, m1, "s", "hello");
        announce(3, "news/a.txt", m1);
        element_info asked = object(3, m1);
        asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        ASSERT_TRUE(lender.allocateFileDescPair({asked, source, "news/a.txt", news, {}}, pair));
        pool->answer(pair, FreeFileDescRspParams::pair_allocated, std::make_shared<const held_lent_pair>(pair));
        loop->run();
        if (!second_name.empty()) {
            const std::size_t asked_before = pool->requests.size();
            announce(3, second_name, m1);
            ASSERT_EQ(pool->requests.size(), asked_before) << "not the same capture";
        }
        // The second name's schedule is the one left running.
        if (second_scheduled) {
            own_files().stopFile(news, "news/a.txt");
            loop->run();
        }
        write_file(storage.path("b.final"), "he");
        owner->take();
        descriptors = open_descriptor_count();
        capture = capture_of(3);
        if (keeps_late_words)
            late = client->captures.at(capture);
        if (before_given_up)
            before_given_up();
        client->fail(capture, fdc::error_code::file_gone);
        ASSERT_TRUE(loop->run_one());
        ASSERT_TRUE(loop->run_one());
        ASSERT_EQ(read_file(storage.path("b.final")), copied) << "the copy has run";
    }

    /// This app's file schedules, which the other app subscribes to after it.
    FileScheduleNotificationInterface& own_files() const
    {
        return *scheduler->file_subscribers.begin()->second.subscriber;
    }

    /// The pair's numbers were each closed once, nothing of the copy is left in it, the app was told nothing of the
    /// file, and no descriptor that the copy opened is left open.
    void pair_closed_once_untold()
    {
        for (const FileUriDescPair* file : {&pair.undecodedTempFile, &pair.finalTempFile})
            EXPECT_EQ(closes[file->fileDescriptor], 1) << file->fileUri;
        EXPECT_EQ(read_file(storage.path("b.final")), "he");
        EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("news/a.txt"))));
        EXPECT_EQ(open_descriptor_count(), descriptors - 2) << "only the pair's numbers went";
    }

    std::shared_ptr<mgmnt_pimpl> other;
    TempFilePair pair;
    std::size_t descriptors = 0;
    std::uint32_t capture = 0;
    /// The capture as the delivery client had it, for its late words, where the test keeps it: it holds the manager.
    bool keeps_late_words = false;
    std::optional<std::decay_t<decltype(client->captures.at(0))>> late;
    /// Another name of the file that the capture brings too, where the test gives one, and whether a schedule of its
    /// own runs.
    std::string second_name;
    bool second_scheduled = false;
    /// The source that the pair is lent under: the path of the app's request.
    std::string source = "news";
    /// Run just before the delivery client gives the capture up, where the test sets it.
    std::function<void()> before_given_up;
    /// The bytes that the copy writes into the pair.
    std::string copied = "hello";
};

// The app takes its files back while the copy runs, as when it leaves: the copy stops, and the pair is closed once.
TEST_F(stored_copy_into_lent_pair, ends_when_the_app_takes_its_pair_back)
{
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    lender.releaseUsedFileDescPair("news", "news/a.txt");
    loop->run();
    pair_closed_once_untold();
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

// The manager ends while the copy runs, as at the app's deregistration or the gateway's shutdown, and then the pool
// gives every pair up: the copy's duplicates and holds go with the manager, and the pair is closed once.
TEST_F(stored_copy_into_lent_pair, ends_with_the_manager)
{
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    fdm->shutdown();
    fdm.reset();
    lender.clearAll();
    loop->run();
    pair_closed_once_untold();
}

// Apps that ride on the capture hear through the gateway that it ended untold, as its end brings them no copy, and
// give their pairs back; the app itself is told once of the copy in its pair.
TEST_F(stored_copy_into_lent_pair, tells_the_riders_that_the_capture_ended)
{
    std::vector<std::uint32_t> relayed;
    owner->on_capture_ended_untold = [&](std::uint32_t service, const std::string& uri, std::uint64_t,
                                         std::uint32_t element) {
        EXPECT_EQ(service, news);
        EXPECT_EQ(uri, "news/a.txt");
        relayed.push_back(element);
    };
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    loop->run();
    EXPECT_THAT(relayed, ElementsAre(3U));
    EXPECT_THAT(owner->take(), Contains(HasSubstr("capture_complete 7 [news/a.txt]")).Times(1));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    owner->on_capture_ended_untold = {};
}

class stored_copy_into_lent_pair_under_two_names : public stored_copy_into_lent_pair,
                                                   public ::testing::WithParamInterface<bool>
{
protected:
    stored_copy_into_lent_pair_under_two_names()
    {
        second_name = "news/c.txt";
        second_scheduled = GetParam();
    }
};

// A capture under two names takes the stored copy into its pair under its first; its second name, whose record names
// no pair, comes with that copy, whether a schedule of its own runs or not. The app is told once and the riders hear
// once that the capture ended. The second name's schedule closes as a completed file's does: where it is the last that
// runs, the session stops for reception, and neither file withdrawn after its transmission is told as one that did
// not come.
TEST_P(stored_copy_into_lent_pair_under_two_names, tells_the_copy_once_and_closes_both_schedules)
{
    std::vector<std::uint32_t> relayed;
    owner->on_capture_ended_untold = [&](std::uint32_t, const std::string&, std::uint64_t, std::uint32_t element) {
        relayed.push_back(element);
    };
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    loop->run();
    owner->on_capture_ended_untold = {};
    const std::vector<std::string> told = owner->take();
    EXPECT_THAT(told, Contains(HasSubstr("capture_complete 7 [news/a.txt] b.tmp/b.final")).Times(1));
    EXPECT_THAT(told, Not(Contains(HasSubstr("file_download_error")))) << ::testing::PrintToString(told);
    EXPECT_THAT(relayed, ElementsAre(3U));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    if (GetParam()) {
        EXPECT_THAT(told, Contains("service_reception_stopped 7")) << "the last file that the session waited for is in";
    }
    for (const char* uri : {"news/a.txt", "news/c.txt"}) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(fdm->is_file_pending(news, uri));
        own_files().stopFile(news, uri);
        own_files().deleteFile(news, uri);
        loop->run();
        EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("file_download_error"))));
    }
    EXPECT_EQ(closes[pair.finalTempFile.fileDescriptor], 0) << "the pair stays lent to the app";
}

INSTANTIATE_TEST_SUITE_P(second_name, stored_copy_into_lent_pair_under_two_names, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? "scheduled" : "unscheduled";
                         });

// A third app's newer version moved into the stored copy's place while the other app is still linked to the older
// element: the copy into the pair reads the newer bytes, and tells and stores their digest with their size.
TEST_F(stored_copy_into_lent_pair, a_newer_version_in_the_stored_copys_place_is_told_with_its_own_digest)
{
    const std::string newer = "a newer version";
    const std::string m2 = ozu_utils::md5Hex(newer);
    copied = newer;
    auto third_owner = std::make_shared<recording_fdm_owner>("appC");
    std::shared_ptr<mgmnt_pimpl> third;
    before_given_up = [&] {
        third = std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store,
                                              consumption);
        third->init("appRoot", csw::base::file::MOUNT_INTERNAL, third_owner, false, {});
        std::uint64_t third_handle = 0;
        third->auto_capture(news, "news", third_handle, 0, {}, false, false, 0);
        client->announce(client->monitors.rbegin()->first, object(4, m2), "news/a.txt", newer.size(), "text/plain");
        loop->run();
        write_file(storage.path("c"), newer);
        client->complete(capture_of(4), storage.path("c"), newer.size(), "text/plain");
        loop->run();
        ASSERT_FALSE(third_owner->digests.empty());
        ASSERT_EQ(third_owner->digests.back(), m2);
        owner->take();
    };
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    loop->run();
    before_given_up = {};
    EXPECT_THAT(owner->take(), Contains("capture_complete 7 [news/a.txt] b.tmp/b.final 15 news").Times(1));
    EXPECT_EQ(read_file(storage.path("b.final")), newer);
    EXPECT_EQ(owner->lent_digests, std::vector<std::string>{m2}) << "the digest of the bytes copied";
    EXPECT_EQ(open_descriptor_count(), descriptors);
    // Linked to the version that it holds: that version's FDT asks for no pair and tells nothing again.
    pool->requests.clear();
    announce(4, "news/a.txt", m2);
    EXPECT_THAT(pool->requests, IsEmpty());
    EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("news/a.txt"))));
}

/// What takes the stored copy's place once it is found whole, before the copy into the pair reads it.
enum class swapped_in
{
    shorter_file,
    folder,
    link,
    fifo,
};

class stored_copy_into_lent_pair_swapped : public stored_copy_into_lent_pair,
                                           public ::testing::WithParamInterface<swapped_in>
{};

// The stored copy is opened before it is judged, and judged by what its descriptor has open: whatever is put in its
// place after that (here while the pool is asked whether it still lends the pair) is neither copied nor taken for it,
// and the app is told once of the whole copy that was judged.
TEST_P(stored_copy_into_lent_pair_swapped, copies_the_file_that_it_judged)
{
    const std::string place = csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    const std::string elsewhere = storage.path("elsewhere");
    const auto lends = lends_as_the_store();
    bool swapped = false;
    pool->lends = [&, lends](std::uint32_t service, const std::string& source, const std::string& file,
                             const TempFilePair& lent) {
        // Once the capture is given up: the first look at the pair is the one before the copy begins.
        if (!swapped && capture != 0 && client->captures.count(capture) == 0) {
            swapped = true;
            switch (GetParam()) {
            case swapped_in::shorter_file:
                write_file(elsewhere, "hel");
                EXPECT_EQ(::rename(elsewhere.c_str(), place.c_str()), 0);
                break;
            case swapped_in::folder:
                replace_with_folder(place, elsewhere);
                break;
            case swapped_in::link:
                replace_with_link(place, elsewhere);
                break;
            case swapped_in::fifo:
                replace_with_fifo(place, elsewhere);
                break;
            }
        }
        return lends(service, source, file, lent);
    };
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    loop->run();
    EXPECT_TRUE(swapped);
    const std::vector<std::string> told = owner->take();
    EXPECT_THAT(told, Contains("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news").Times(1))
        << ::testing::PrintToString(told);
    EXPECT_THAT(told, Not(Contains(HasSubstr("file_download_error"))));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    EXPECT_EQ(closes[pair.finalTempFile.fileDescriptor], 0) << "the pair stays lent to the app";
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(places, stored_copy_into_lent_pair_swapped,
                         ::testing::Values(swapped_in::shorter_file, swapped_in::folder, swapped_in::link,
                                           swapped_in::fifo));

/// How the copy into the pair of a capture by content type ends.
enum class typed_copy_end
{
    whole,
    another_request_stops,
    whole_service_ride_given_up,
    request_gone,
    pair_taken_back,
};

/// As `stored_copy_into_lent_pair`, where the app captures the service's files of type "text/plain" in place of its
/// path: the pair is lent under the request's empty path.
class stored_copy_into_lent_pair_by_content_type : public stored_copy_into_lent_pair,
                                                   public ::testing::WithParamInterface<typed_copy_end>
{
protected:
    stored_copy_into_lent_pair_by_content_type()
    {
        source.clear();
        std::uint64_t typed = 0;
        fdm->auto_capture_content_type(news, "text/plain", typed, 1);
        fdm->cancel_capture(handle, false);
        handle = typed;
    }
};

// A capture by content type given up as gone takes the stored copy into its pair as a capture of a path does, and is
// told of it once, under its own request. The stop of another request of the app, which undoes the copies of the
// requests gone, and the end of a ride of the whole service, whose path is empty too, leave it; the copy is undone, and
// its pair given back once, untold, where the request itself goes, or closed once where the pool takes the pair back.
TEST_P(stored_copy_into_lent_pair_by_content_type, is_served_as_a_capture_of_a_path)
{
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    pool->take();
    switch (GetParam()) {
    case typed_copy_end::whole:
        break;
    case typed_copy_end::another_request_stops:
        fdm->undo_copies_of_gone_requests();
        break;
    case typed_copy_end::whole_service_ride_given_up:
        fdm->ride_given_up(news, "", "news/a.txt", 3);
        break;
    case typed_copy_end::request_gone:
        fdm->cancel_capture(handle, false);
        fdm->undo_copies_of_gone_requests();
        break;
    case typed_copy_end::pair_taken_back:
        lender.releaseUsedFileDescPair("", "news/a.txt");
        break;
    }
    loop->run();
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    const std::vector<std::string> released = pool->take();
    switch (GetParam()) {
    case typed_copy_end::whole:
    case typed_copy_end::another_request_stops:
    case typed_copy_end::whole_service_ride_given_up: {
        const std::vector<std::string> told = owner->take();
        EXPECT_THAT(told, Contains("capture_complete 7 [news/a.txt] b.tmp/b.final 5 ").Times(1))
            << ::testing::PrintToString(told);
        EXPECT_THAT(told, Not(Contains(HasSubstr("file_download_error"))));
        ASSERT_FALSE(owner->origins.empty());
        EXPECT_EQ(owner->origins.back().request, std::optional<std::uint64_t>(handle));
        EXPECT_EQ(read_file(storage.path("b.final")), "hello");
        EXPECT_THAT(released, IsEmpty()) << "the app's answer gives the pair back";
        EXPECT_EQ(closes[pair.finalTempFile.fileDescriptor], 0) << "the pair stays lent to the app";
        EXPECT_EQ(open_descriptor_count(), descriptors);
        break;
    }
    case typed_copy_end::request_gone:
        EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("news/a.txt"))));
        EXPECT_EQ(read_file(storage.path("b.final")), "he") << "nothing of the copy is left in the pair";
        EXPECT_THAT(released, ElementsAre("release b.tmp b.final"));
        EXPECT_EQ(open_descriptor_count(), descriptors);
        break;
    case typed_copy_end::pair_taken_back:
        pair_closed_once_untold();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(endings, stored_copy_into_lent_pair_by_content_type,
                         ::testing::Values(typed_copy_end::whole, typed_copy_end::another_request_stops,
                                           typed_copy_end::whole_service_ride_given_up, typed_copy_end::request_gone,
                                           typed_copy_end::pair_taken_back));

/// What comes while the copy's bytes are written and it is not linked yet.
enum class while_copying
{
    gone_again,
    completed,
    fdt_again,
    stored_copy_removed,
    other_app_ends,
};

class stored_copy_into_lent_pair_meanwhile : public stored_copy_into_lent_pair,
                                             public ::testing::WithParamInterface<while_copying>
{
protected:
    stored_copy_into_lent_pair_meanwhile() { keeps_late_words = true; }
};

// A late word of the delivery client on the capture finds it ended, the file's FDT heard again waits for the copy, and
// the stored copy taken away, or its app gone, once the copy has its bytes changes nothing of them: the app is told
// once of the copy in its pair, and the copy leaves no descriptor open.
TEST_P(stored_copy_into_lent_pair_meanwhile, changes_nothing_of_the_copy)
{
    ASSERT_NO_FATAL_FAILURE(copy_begun());
    switch (GetParam()) {
    case while_copying::gone_again:
        late->callback->error(fdc::error_code::file_gone, capture, false, 0, 0);
        break;
    case while_copying::completed:
        late->callback->capture_complete("", 5, "text/plain", "", late->element._md5, late->element, capture, false, 0);
        break;
    case while_copying::fdt_again:
        client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
        break;
    case while_copying::stored_copy_removed:
        ASSERT_EQ(csw::base::file::remove(
                      csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL)),
                  0);
        break;
    case while_copying::other_app_ends:
        other->shutdown();
        other.reset();
        break;
    }
    loop->run();
    const std::vector<std::string> told = owner->take();
    EXPECT_THAT(told, Contains(HasSubstr("news/a.txt")).Times(1));
    EXPECT_THAT(told, Contains(HasSubstr("capture_complete 7 [news/a.txt] b.tmp/b.final")));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_EQ(closes[pair.finalTempFile.fileDescriptor], 0) << "the pair stays lent to the app";
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(endings, stored_copy_into_lent_pair_meanwhile,
                         ::testing::Values(while_copying::gone_again, while_copying::completed,
                                           while_copying::fdt_again, while_copying::stored_copy_removed,
                                           while_copying::other_app_ends));

/// A second application on its own files that rides on the first's downloads of the news service.
/// What a file holds, told briefly.
std::string zeros_in(const std::string& bytes)
{
    return std::to_string(bytes.size()) + " bytes, of which " +
           std::to_string(std::count(bytes.begin(), bytes.end(), '\0')) + " are zeros";
}

class riding_app : public temp_files
{
protected:
    riding_app()
    {
        other->set_file_desc_pool_mgr(other_pool);
        other->auto_capture(news, "news", riding_request, 0, {}, false, true, 0);
        other_monitor = client->monitors.rbegin()->first;
    }

    /// The app asks for news/x itself, and element 3 of news/x/a.txt is heard by its ride of news and by its own
    /// request, the ride first or last: heard by the ride first, the own download takes the ride over while both ask
    /// for a pair.
    void both_hear_news_x_a(bool ride_first)
    {
        std::uint64_t own = 0;
        ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
        const std::uint32_t own_monitor = client->monitors.rbegin()->first;
        for (const std::uint32_t monitor :
             ride_first ? std::vector{other_monitor, own_monitor} : std::vector{own_monitor, other_monitor})
            client->announce(monitor, object(3, m1), "news/x/a.txt", 5, "text/plain");
        loop->run();
    }

    /// Element 4 of news/a.txt, "world" of digest `md5`, that the first application downloads into `newer`, ends and
    /// is offered to the riding application.
    void newer_element_offered(const open_pair& newer, const std::string& md5)
    {
        write_file(storage.path(newer.files.finalTempFile.fileUri), "world");
        client->complete(capture_of(4), "", 5, "text/plain");
        loop->run();
        fdCapturefromOtherAppParams finished = finished_in(newer.files, "news/a.txt", md5);
        finished.element = 4;
        EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
        loop->run();
    }

    /// Both applications hear of news/a.txt: the first one's pool lends `mine`, and the riding one's `theirs`, if
    /// given.
    void both_hear_and_lend(const open_pair& mine, const open_pair* theirs)
    {
        client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
        client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        pool->answer(mine.files);
        if (theirs)
            other_pool->answer(theirs->files);
        loop->run();
    }

    /// Both applications hear of news/a.txt, and the first downloads "hello" into `mine`; the riding one's pool answers
    /// with `theirs`, if given, before the download ends.
    void first_app_downloads(const open_pair& mine, const open_pair* theirs)
    {
        both_hear_and_lend(mine, theirs);
        write_file(storage.path("a.final"), "hello");
        client->complete(capture_of(3), "", 5, "text/plain");
        loop->run();
    }

    /// What the riding application is told of its own copy of news/a.txt in the pair of files `name`.
    std::string own_copy_in(const std::string& name)
    {
        return "capture_complete 7 [news/a.txt] " + storage.path(name + ".tmp") + "/" + storage.path(name + ".final") +
               " 5 news";
    }

    std::string own_copy_in_b() { return own_copy_in("b"); }

    /// The riding application's pool lends `theirs`, the pair of files `name`, into which the riding application
    /// downloads "hello" as element `element` of news/a.txt: returns what it is told of that copy.
    std::string rider_downloads_into(const open_pair& theirs, const std::string& name, std::uint32_t element)
    {
        other_pool->answer(theirs.files);
        loop->run();
        write_file(storage.path(name + ".final"), "hello");
        client->complete(capture_of(element), "", 5, "text/plain");
        loop->run();
        return own_copy_in(name);
    }

    /// `first_app_downloads` with `theirs`, the pair of files b, and the download offered to the riding application,
    /// which is told of its copy in `theirs`: returns what it is told.
    std::string first_app_s_copy_told(const open_pair& mine, const open_pair& theirs)
    {
        first_app_downloads(mine, &theirs);
        other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
        loop->run();
        const std::string own_copy = own_copy_in_b();
        EXPECT_THAT(other_owner->take(), ElementsAre(own_copy));
        return own_copy;
    }

    /// Only the first application hears of version m1 of news/a.txt, and downloads "hello" into `mine`; the end of the
    /// download is not yet run.
    void first_app_downloads_alone(const open_pair& mine)
    {
        announce(3, "news/a.txt", m1);
        pool->answer(mine.files);
        loop->run();
        write_file(storage.path("a.final"), "hello");
        client->complete(capture_of(3), "", 5, "text/plain");
    }

    /// The riding application's latest request hears of version m1 of news/a.txt, and its pool lends `theirs`.
    void latest_request_hears_and_lends(const open_pair& theirs)
    {
        client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        other_owner->take();
        other_pool->answer(theirs.files);
        loop->run();
    }

    /// The riding application's pool answers whether it still lends a pair as the pool does: a give-back by the
    /// request takes the pair whatever element it is lent for since, one by the element only a pair still lent for
    /// that element.
    void riding_pool_lends_as_the_pool_does()
    {
        other_pool->lends = [this](std::uint32_t, const std::string&, const std::string&, const TempFilePair& pair) {
            const std::vector<std::uint32_t>& given_back = other_pool->released_elements;
            return other_pool->released_for.empty() &&
                   std::find(given_back.begin(), given_back.end(),
                             other_pool->lent_for[pair.undecodedTempFile.fileUri]) == given_back.end();
        };
    }

    /// A new life of both applications on the stored data: the element table read back from its file.
    void restart()
    {
        store = create_storage(STORAGE_KIND_FILE_DELIVERY);
        client = std::make_shared<fake_delivery_client>();
        start();
        other = another_app(csw::base::file::MOUNT_DESCRIPTOR);
        other->set_file_desc_pool_mgr(other_pool);
        std::uint64_t riding = 0;
        other->auto_capture(news, "news", riding, 0, {}, false, true, 0);
        other_monitor = client->monitors.rbegin()->first;
        other_owner->take();
    }

    /// A new life in which the riding application lists its files and hears element `element` of news/a.txt again.
    /// Returns what it is told.
    std::vector<std::string> riding_app_s_next_life(std::uint32_t element)
    {
        restart();
        other->get_captured_file_list();
        client->announce(other_monitor, object(element, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        return other_owner->take();
    }

    /// Both applications hear of news/a.txt of digest `sum`, and the first downloads `big` into `mine` and offers it
    /// before the riding one's pair has come: the ride keeps the copy until the pair comes. With `own_capture`, the
    /// riding app has taken the download over with a capture of its own, whose pair that is, and which still runs:
    /// the copy offered to it asks for a pair of its own.
    void first_app_keeps_a_copy_for_the_ride(const open_pair& mine, const std::string& big, const std::string& sum,
                                             const open_pair* own_capture = nullptr)
    {
        first_app_keeps_a_copy_for_the_ride(mine, big, sum, own_capture ? &own_capture->files : nullptr, nullptr);
    }
    /// The same with the pair of the riding app's own capture lent by its pool with the pool's `hold` on it.
    void first_app_keeps_a_copy_for_the_ride(const open_pair& mine, const std::string& big, const std::string& sum,
                                             const TempFilePair* own_capture,
                                             std::shared_ptr<const held_lent_pair> hold)
    {
        client->announce(monitor(), object(3, sum), "news/a.txt", big.size(), "text/plain");
        client->announce(own_capture ? client->monitors.rbegin()->first : other_monitor, object(3, sum), "news/a.txt",
                         big.size(), "text/plain");
        loop->run();
        pool->answer(mine.files);
        if (own_capture)
            other_pool->answer(*own_capture, FreeFileDescRspParams::pair_allocated, std::move(hold));
        loop->run();
        write_file(storage.path("a.final"), big);
        client->complete(capture_of(3), "", big.size(), "text/plain");
        loop->run();
        fdCapturefromOtherAppParams finished = finished_in(mine.files, "news/a.txt", sum);
        finished.fileSize = big.size();
        other->captureCompleteOtherApp(finished);
        loop->run();
        other_owner->take();
        other_pool->take();
    }

    /// The riding app stops its capture, as the gateway stops it before its pool takes the path's pairs back, asks
    /// again, and hears of the file again, up to its request of a pair.
    void riding_capture_asked_again(const std::string& sum, std::size_t size)
    {
        fdm_temp_file_map handed_back;
        other->cancel_capture(0, false, handed_back);
        other->undo_copies_of_gone_requests();
        std::uint64_t riding = 0;
        other->auto_capture(news, "news", riding, 0, {}, false, true, 0);
        client->announce(client->monitors.rbegin()->first, object(3, sum), "news/a.txt", size, "text/plain");
        while (other_pool->requests.empty() && loop->run_one()) {
        }
    }

    /// The riding app captures a content type, as the gateway does beside each own download, and then rides on the
    /// whole service in place of its ride of news: the capture by content type comes first of its requests whose path
    /// is empty.
    void rides_the_whole_service_beside_a_content_type()
    {
        other->cancel_capture(riding_request, false);
        std::uint64_t typed = 0;
        other->auto_capture_content_type(news, "application/mbms-envelope+xml", typed, 0);
        other->auto_capture(news, "", riding_request, 0, {}, false, true, 0);
        other_monitor = client->monitors.rbegin()->first;
        loop->run();
        other_owner->take();
    }

    std::shared_ptr<fake_pool> other_pool = std::make_shared<fake_pool>();
    std::shared_ptr<mgmnt_pimpl> other = another_app(csw::base::file::MOUNT_DESCRIPTOR);
    std::uint32_t other_monitor = 0;
    std::uint64_t riding_request = 0; ///< the riding app's request of the path
};

// The first app stored version 3 in its own pair a; the second downloads the same bytes as version 4 into its pair
// t, which is linked to version 3 and told by it. The pool lets go by itself of t: the let-go names t, which the
// notice of version 3 was told in, not a, where version 3 was first stored, and the copy is never told again.
TEST_F(riding_app, the_let_go_of_a_pair_whose_copy_is_linked_to_a_version_stored_in_another_pair_forgets_that_copy)
{
    capture_lent(3, m1, "a");
    owner->take();
    client->announce(other_monitor, object(4, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    const open_pair theirs(storage, "t", true);
    const std::string notice = rider_downloads_into(theirs, "t", 4);
    ASSERT_THAT(other_owner->take(), Contains(notice));
    ASSERT_EQ(other_owner->origins.back().element, std::optional<std::uint32_t>(3));
    other->lent_pair_let_go(news, "news/a.txt", 3, storage.path("t.final"),
                            lent_file_identity::of_path(storage.path("t.final")));
    other->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    other->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    EXPECT_THAT(other_owner->take(), Not(Contains(notice))) << "the copy whose pair went is told again";
}

// The pool lets go by itself of the riding app's own pair before it took its copy, while the first app keeps the
// element's files. The riding app, still asking, gets the file at its next pass as an app that captures it: it asks
// its pool for a new pair, and its copy there is told once, in this life and after a restart.
TEST_F(riding_app, a_rider_whose_pair_went_gets_the_file_again_into_a_new_pair_and_is_told_once)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const open_pair mine(storage, "a", true);
    const open_pair theirs(storage, "b", true);
    first_app_s_copy_told(mine, theirs);
    other->lent_pair_let_go(news, "news/a.txt", 3, storage.path("b.final"),
                            lent_file_identity::of_path(storage.path("b.final")));
    other_owner->take();
    const auto heard_again = [&] {
        client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
    };
    heard_again();
    ASSERT_EQ(other_pool->requests.size(), 1U) << "the riding app, still asking, never gets the file again";
    const open_pair again(storage, "c", true);
    const std::string notice = rider_downloads_into(again, "c", 3);
    EXPECT_THAT(other_owner->take(), ElementsAre(notice));
    heard_again();
    EXPECT_THAT(other_pool->requests, IsEmpty()) << "told more than once";
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_THAT(riding_app_s_next_life(3), Contains(notice)) << "the new copy is still taken for the one that went";
}

// The riding app hears element 3 under two names of its path, and its pool lends a pair for each. The capture fails,
// and the capturing app tells it once, under news/a.txt: the gateway lets that ride go and takes its pair back. The
// ride of news/c.txt ends with it and gives its pair back, whether that has come or comes later, and nothing is told
// of it.
TEST_F(riding_app, a_ride_of_an_element_under_two_names_ends_under_both_when_its_failure_is_told_under_one)
{
    for (const bool second_answered_first : {true, false}) {
        SCOPED_TRACE(second_answered_first ? "both pairs had come" : "the second pair comes after");
        std::uint64_t request = 0;
        if (!second_answered_first) {
            fdm_temp_file_map handed_back;
            other->cancel_capture(0, false, handed_back);
            other->undo_copies_of_gone_requests();
            other->auto_capture(news, "news", request, 0, {}, false, true, 0);
            other_monitor = client->monitors.rbegin()->first;
        }
        other_pool->take();
        other_pool->released_elements.clear();
        for (const char* name : {"news/a.txt", "news/c.txt"})
            client->announce(other_monitor, object(3, m1), name, 5, "text/plain");
        loop->run();
        ASSERT_EQ(other_pool->requests.size(), 2U);
        const open_pair first(storage, "b");
        const open_pair second(storage, "c");
        other_pool->answer(first.files);
        if (second_answered_first)
            other_pool->answer(second.files);
        loop->run();
        other->ride_given_up(news, "news", "news/a.txt", 3);
        if (!second_answered_first) {
            other_pool->answer(second.files);
            loop->run();
        }
        EXPECT_THAT(other_pool->take(), ElementsAre("release c.tmp c.final"))
            << "the second name's ride keeps its pair until the session ends";
        EXPECT_THAT(other_owner->take(), IsEmpty());
    }
}

// The same under the name told, whose pair comes only after the give-up: nothing brings the element now.
TEST_F(riding_app, a_ride_whose_failure_is_told_before_its_pair_came_gives_the_pair_back_as_it_comes)
{
    other_pool->take();
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    other->ride_given_up(news, "news", "news/a.txt", 3);
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();
    EXPECT_THAT(other_pool->take(), Contains("release b.tmp b.final")) << "the pair is kept until the session ends";
}

// The riding app also downloads news/x itself, and its own request hears element 3 of news/x/a.txt after its ride of
// news, whose pair came already, lent under news. Its own download takes the ride over in a pair of its own, lent under
// news/x, where its own notice and acknowledgement find it: the ride's pair goes back. The first app's capture of
// element 3 fails: the ride's notice is not told, and the own capture goes on in its own pair.
TEST_F(riding_app, a_ride_that_the_apps_own_download_takes_over_is_not_told_of_the_ridden_failure)
{
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
    const std::uint32_t own_monitor = client->monitors.rbegin()->first;
    // The element heard by `heard_by`, which asks a pair under `path`, and what the pool was told meanwhile; the pool
    // lends `pair`.
    std::vector<std::string> told;
    const auto heard_and_lent = [&](std::uint32_t heard_by, const char* path, const open_pair& pair) {
        client->announce(heard_by, object(3, m1), "news/x/a.txt", 5, "text/plain");
        loop->run();
        told = other_pool->take();
        ASSERT_EQ(other_pool->requests.size(), 1U);
        EXPECT_EQ(other_pool->requests.front().sourceUri, path);
        other_pool->answer(pair.files);
        loop->run();
    };
    const open_pair theirs(storage, "b", true);
    ASSERT_NO_FATAL_FAILURE(heard_and_lent(other_monitor, "news", theirs));
    other_pool->take();
    const open_pair own_pair(storage, "c", true);
    ASSERT_NO_FATAL_FAILURE(heard_and_lent(own_monitor, "news/x", own_pair));
    EXPECT_THAT(told, ElementsAre("release " + storage.path("b.tmp") + ' ' + storage.path("b.final")))
        << "the ride's pair, lent under news";
    other_owner->take();
    EXPECT_FALSE(other->ride_given_up(news, "news", "news/x/a.txt", 3));
    loop->run();
    EXPECT_THAT(other_pool->take(), IsEmpty());
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(),
                ElementsAre(::testing::AllOf(::testing::HasSubstr("capture_complete 7 [news/x/a.txt] "),
                                             ::testing::HasSubstr("c.final"))));
}

// The same where the own request hears the element first: the ride asks no pair, and its notice is not told either.
TEST_F(riding_app, a_ride_of_an_element_that_the_apps_own_download_captures_is_not_told_of_the_ridden_failure)
{
    ASSERT_NO_FATAL_FAILURE(both_hear_news_x_a(false));
    ASSERT_EQ(other_pool->requests.size(), 1U);
    EXPECT_EQ(other_pool->requests.front().sourceUri, "news/x");
    EXPECT_FALSE(other->ride_given_up(news, "news", "news/x/a.txt", 3)) << "waiting for its pair";
    const open_pair own_pair(storage, "c", true);
    other_pool->answer(own_pair.files);
    loop->run();
    EXPECT_FALSE(other->ride_given_up(news, "news", "news/x/a.txt", 3)) << "captured";
    EXPECT_TRUE(other->ride_given_up(news, "news", "news/x/a.txt", 4)) << "another version";
}

/// The riding app's pool lends each pair under the path and file name that it was asked for.
class lent_under_asked_paths : public riding_app
{
protected:
    lent_under_asked_paths()
    {
        other_pool->lends = [this](std::uint32_t, const std::string& source, const std::string& file,
                                   const TempFilePair& pair) {
            return lent_under[pair.undecodedTempFile.fileUri] == std::pair(source, file);
        };
    }

    /// The oldest request is answered with `pair`, lent under the path and file name it was asked for.
    void lend(const open_pair& pair)
    {
        const FreeFileDescReqParams& asked = other_pool->requests.front();
        lent_under[pair.files.undecodedTempFile.fileUri] = {asked.sourceUri, asked.fileUri};
        other_pool->answer(pair.files);
        loop->run();
    }

    /// The requests asked so far are answered in `order`, the i-th with the pair of files "pi": returns the pairs that
    /// are still lent, by their undecoded file.
    std::set<std::string> lend_in(const std::array<int, 3>& order)
    {
        other_pool->take();
        std::vector<FreeFileDescReqParams> asked;
        for (const int i : order)
            asked.push_back(other_pool->requests[i]);
        other_pool->requests = asked;
        std::set<std::string> lent;
        for (const int i : order) {
            const open_pair& pair = pairs.emplace_back(storage, "p" + std::to_string(i), true);
            lent.insert(pair.files.undecodedTempFile.fileUri);
            lend(pair);
        }
        for (const std::string& call : other_pool->take())
            if (call.rfind("release ", 0) == 0)
                lent.erase(call.substr(8, call.find(' ', 8) - 8));
        return lent;
    }

    std::map<std::string, std::pair<std::string, std::string>> lent_under;
    std::list<open_pair> pairs;
};

/// The riding app also downloads news/x itself, and its own request hears element 3 of news/x/a.txt after its ride of
/// news, whose pair has not come yet: its own download asks a pair under news/x, where its own notice and
/// acknowledgement find it. With the parameter, the own request's answer comes first.
class ride_taken_over_before_its_pair : public lent_under_asked_paths, public ::testing::WithParamInterface<bool>
{};

TEST_P(ride_taken_over_before_its_pair, captures_in_a_pair_of_its_own_path_and_gives_the_ride_s_pair_back)
{
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
    const std::uint32_t own_monitor = client->monitors.rbegin()->first;
    client->announce(other_monitor, object(3, m1), "news/x/a.txt", 5, "text/plain");
    client->announce(own_monitor, object(3, m1), "news/x/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 2U) << "no pair asked under the own path";
    EXPECT_EQ(other_pool->requests[0].sourceUri, "news");
    EXPECT_EQ(other_pool->requests[1].sourceUri, "news/x");
    if (GetParam())
        std::swap(other_pool->requests[0], other_pool->requests[1]);
    other_pool->take();
    const open_pair first(storage, "b", true);
    const open_pair second(storage, "c", true);
    lend(first);
    lend(second);
    const open_pair& own_pair = GetParam() ? first : second;
    const open_pair& rides = GetParam() ? second : first;
    EXPECT_THAT(other_pool->take(), ElementsAre("release " + rides.files.undecodedTempFile.fileUri + ' ' +
                                                rides.files.finalTempFile.fileUri))
        << "the ride's pair, lent under news, stays lent until the session ends";
    // The ridden download fails: the own capture goes on, and nothing is left lent under news.
    EXPECT_FALSE(other->ride_given_up(news, "news", "news/x/a.txt", 3));
    loop->run();
    EXPECT_THAT(other_pool->take(), IsEmpty());
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    EXPECT_EQ(client->captures.at(capture).element._final_uri, own_pair.files.finalTempFile.fileUri);
    write_file(own_pair.files.finalTempFile.fileUri, "hello");
    client->complete(capture, "", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(),
                ElementsAre("capture_complete 7 [news/x/a.txt] " + own_pair.files.undecodedTempFile.fileUri + "/" +
                            own_pair.files.finalTempFile.fileUri + " 5 news/x"));
}

INSTANTIATE_TEST_SUITE_P(answers, ride_taken_over_before_its_pair, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "own_answer_first" : "ride_s_answer_first");
});

// The own request that took the ride over is stopped and asked again, and its new capture of the element waits for a
// pair under news/x when the ride's pair comes: that pair, lent under news, goes back all the same.
TEST_F(ride_taken_over_before_its_pair, the_ride_s_pair_goes_back_also_while_a_later_own_capture_waits)
{
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
    client->announce(other_monitor, object(3, m1), "news/x/a.txt", 5, "text/plain");
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/x/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 2U);
    fdm_temp_file_map handed_back;
    other->cancel_capture(own, false, handed_back);
    ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/x/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 3U);
    EXPECT_EQ(other_pool->requests[2].sourceUri, "news/x");
    other_pool->requests.erase(other_pool->requests.begin() + 1); // the stopped request's ask, forgotten by the pool
    other_pool->take();
    const open_pair rides(storage, "b", true);
    lend(rides);
    EXPECT_THAT(other_pool->take(),
                Contains("release " + rides.files.undecodedTempFile.fileUri + ' ' + rides.files.finalTempFile.fileUri));
    const open_pair own_pair(storage, "c", true);
    lend(own_pair);
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    EXPECT_EQ(client->captures.at(capture).element._final_uri, own_pair.files.finalTempFile.fileUri);
}

/// The riding app's ride of news hears element 3 as news/x/a.txt and as news/x/b.txt before its own request of news/x
/// does: the own download takes over the ride of a.txt, whose pair goes back, and captures in the pair asked under
/// news/x; the ride of b.txt goes on and keeps the pair lent under its own name, into which the first app's download of
/// b.txt is copied and told. The parameter is the order of the three answers: 0 the ride of a.txt, 1 that of b.txt, 2
/// the own.
class ride_of_another_name_beside_the_own_capture : public lent_under_asked_paths,
                                                    public ::testing::WithParamInterface<std::array<int, 3>>
{};

TEST_P(ride_of_another_name_beside_the_own_capture, keeps_its_pair_and_the_capture_runs_in_the_own)
{
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
    const std::uint32_t own_monitor = client->monitors.rbegin()->first;
    for (const std::uint32_t heard_by : {other_monitor, own_monitor})
        for (const char* name : {"news/x/a.txt", "news/x/b.txt"})
            client->announce(heard_by, object(3, m1), name, 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 3U);
    ASSERT_EQ(other_pool->requests[2].sourceUri, "news/x");
    EXPECT_THAT(lend_in(GetParam()), ElementsAre(storage.path("p1.tmp"), storage.path("p2.tmp"))) << "left lent";
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    EXPECT_EQ(client->captures.at(capture).element._final_uri, storage.path("p2.final"));
    other_owner->take();
    // The first app downloads element 3 as news/x/b.txt and offers it to the rider.
    const open_pair mine(storage, "m", true);
    client->announce(monitor(), object(3, m1), "news/x/b.txt", 5, "text/plain");
    loop->run();
    pool->answer(mine.files);
    loop->run();
    write_file(storage.path("m.final"), "hello");
    std::uint32_t first = 0xFFFFFFFF;
    for (const auto& [handle, held] : client->captures)
        if (held.element._final_uri == mine.files.finalTempFile.fileUri)
            first = handle;
    ASSERT_NE(first, 0xFFFFFFFFU);
    client->complete(first, "", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/x/b.txt")), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/x/b.txt] " + storage.path("p1.tmp") + "/" +
                                                 storage.path("p1.final") + " 5 news"));
    EXPECT_EQ(read_file(storage.path("p1.final")), "hello");
}

INSTANTIATE_TEST_SUITE_P(orders, ride_of_another_name_beside_the_own_capture,
                         ::testing::Values(std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 1},
                                           std::array<int, 3>{1, 0, 2}, std::array<int, 3>{1, 2, 0},
                                           std::array<int, 3>{2, 0, 1}, std::array<int, 3>{2, 1, 0}));

/// The riding app rides on news and on the whole service, "", and both rides hear element 3 of news/x/a.txt before its
/// own request of news/x does: each ride's pair, lent under its own path, goes back as it comes, and the capture runs
/// in the pair asked under news/x. The parameter is the order of the three answers: 0 and 1 the rides', 2 the own.
class rides_of_two_paths_taken_over : public lent_under_asked_paths,
                                      public ::testing::WithParamInterface<std::array<int, 3>>
{};

TEST_P(rides_of_two_paths_taken_over, leave_the_own_pair_alone_lent)
{
    std::uint64_t whole = 0;
    ASSERT_EQ(other->auto_capture(news, "", whole, 0, {}, false, true, 0), fdm_result::success);
    const std::uint32_t whole_monitor = client->monitors.rbegin()->first;
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/x", own, 0, {}, false, false, 0), fdm_result::success);
    for (const std::uint32_t heard_by : {other_monitor, whole_monitor, client->monitors.rbegin()->first})
        client->announce(heard_by, object(3, m1), "news/x/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 3U);
    ASSERT_EQ(other_pool->requests[2].sourceUri, "news/x");
    EXPECT_THAT(lend_in(GetParam()), ElementsAre(storage.path("p2.tmp"))) << "left lent";
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU);
    EXPECT_EQ(client->captures.at(capture).element._final_uri, storage.path("p2.final"));
}

INSTANTIATE_TEST_SUITE_P(orders, rides_of_two_paths_taken_over,
                         ::testing::Values(std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 1},
                                           std::array<int, 3>{1, 0, 2}, std::array<int, 3>{1, 2, 0},
                                           std::array<int, 3>{2, 0, 1}, std::array<int, 3>{2, 1, 0}));

// The riding app rides on the first app's downloads of news and of the whole service, "", and hears element 3 of
// news/a.txt under both, in a pair of each, and under "" also as news/c.txt. Its ride of "" is told unavailable: that
// ride alone ends, with the ride of the element's other name under "", whose pair goes back. The ride of news keeps its
// pair and takes the first app's copy into it.
TEST_F(riding_app, a_ride_of_the_whole_service_given_up_leaves_the_ride_of_a_folder_with_its_pair)
{
    std::uint64_t whole = 0;
    ASSERT_EQ(other->auto_capture(news, "", whole, 0, {}, false, true, 0), fdm_result::success);
    const std::uint32_t whole_monitor = client->monitors.rbegin()->first;
    const open_pair mine(storage, "a", true);
    const open_pair theirs(storage, "b", true);
    const open_pair of_whole(storage, "c", true);
    const open_pair other_name(storage, "d");
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(whole_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(whole_monitor, object(3, m1), "news/c.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 3U);
    ASSERT_EQ(other_pool->requests.front().sourceUri, "news");
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    other_pool->answer(of_whole.files);
    other_pool->answer(other_name.files);
    loop->run();
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    other_owner->take();
    other_pool->take();
    other->ride_given_up(news, "", "news/a.txt", 3);
    EXPECT_THAT(other_pool->take(), ElementsAre("release d.tmp d.final"))
        << "the other name's ride keeps its pair until the session ends";
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(own_copy_in_b())) << "the ride of news ended with the ride of \"\"";
}

TEST_F(riding_app, a_second_app_riding_on_another_download_gets_the_bytes_in_its_own_pair)
{
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    loop->run();
    ASSERT_EQ(client->captures.size(), 1U); // the second application waits for the first's download

    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    const fdCapturefromOtherAppParams finished = finished_in(mine.files, "news/a.txt");
    EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    EXPECT_EQ(fdm->captureCompleteOtherApp(finished), fdm_result::nothing_to_do);
}

TEST_F(riding_app, a_rider_that_never_lends_files_keeps_open_no_more_than_a_bound_of_the_copies_offered_to_it)
{
    // The riding application's pool never answers: every file that the first application downloads is offered to a
    // ride that waits for a pair. The first application's pair of each file is closed once its copy is offered.
    const std::size_t before = ozu::test::open_descriptor_count();
    constexpr std::uint32_t files = 64;
    for (std::uint32_t file = 0; file < files; ++file) {
        const std::uint32_t element = 10 + file;
        const std::string uri = "news/f" + std::to_string(file) + ".txt";
        client->announce(monitor(), object(element, m1), uri, 5, "text/plain");
        client->announce(other_monitor, object(element, m1), uri, 5, "text/plain");
        loop->run();
        const open_pair mine(storage, "f" + std::to_string(file));
        pool->answer(mine.files);
        loop->run();
        write_file(storage.path("f" + std::to_string(file) + ".final"), "hello");
        client->complete(capture_of(element), "", 5, "text/plain");
        loop->run();
        other->captureCompleteOtherApp(finished_in(mine.files, uri));
        loop->run();
    }
    EXPECT_LE(ozu::test::open_descriptor_count(), before + 2 * 16);
}

// The riding app's pool answers every file with a real open pair, and the first app's capture of each ends unfinished
// as its file leaves the FDT. No file schedule is kept, so neither app is told of the failure: each ride ends as the
// capture did, and its pair goes back to the pool, which closes it. A file captured again since still reaches the
// rider, and the rider's own capture of it still works.
TEST_F(riding_app, rides_on_captures_that_end_as_their_files_leave_the_fdt_give_their_pairs_back)
{
    // As the gateway relays the end to the riders of the download of news.
    owner->on_capture_ended_untold = [&](std::uint32_t service, const std::string&, std::uint64_t,
                                         std::uint32_t element) { other->ride_ended_untold(service, "news", element); };
    const std::size_t before = ozu::test::open_descriptor_count();
    std::map<std::string, open_pair> rider_pairs; // by the undecoded file's URI, closed as the pool has each back
    const auto pool_takes_back = [&] {
        for (const std::string& told : other_pool->take())
            if (told.rfind("release ", 0) == 0)
                rider_pairs.erase(told.substr(8, told.find(' ', 8) - 8));
    };
    constexpr std::uint32_t files = 64;
    for (std::uint32_t file = 0; file < files; ++file) {
        const std::uint32_t element = 10 + file;
        const std::string name = "f" + std::to_string(file);
        const std::string uri = "news/" + name + ".txt";
        client->announce(monitor(), object(element, m1), uri, 5, "text/plain");
        client->announce(other_monitor, object(element, m1), uri, 5, "text/plain");
        loop->run();
        const open_pair mine(storage, name);
        pool->answer(mine.files);
        other_pool->answer(rider_pairs.try_emplace(name + "r.tmp", storage, name + "r").first->second.files);
        loop->run();
        client->fail(capture_of(element), fdc::error_code::file_gone);
        loop->run();
        pool_takes_back();
    }
    EXPECT_THAT(owner->take(), IsEmpty()) << "a file with no schedule is told to nobody";
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_LE(rider_pairs.size(), 1U) << "each ride keeps its pair after the capture that it rides on ended";
    EXPECT_LE(ozu::test::open_descriptor_count(), before + 2 * 2);

    // The first file captured again, under a new element: the ride of the new element gets the copy.
    client->announce(monitor(), object(200, m1), "news/f0.txt", 5, "text/plain");
    client->announce(other_monitor, object(200, m1), "news/f0.txt", 5, "text/plain");
    loop->run();
    const open_pair again(storage, "a");
    const open_pair theirs(storage, "b");
    pool->answer(again.files);
    other_pool->answer(theirs.files);
    loop->run();
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(200), "", 5, "text/plain");
    loop->run();
    fdCapturefromOtherAppParams finished = finished_in(again.files, "news/f0.txt");
    finished.element = 200;
    EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains("capture_complete 7 [news/f0.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");

    // The rider asks for the second file itself and captures it into a pair of its own.
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/f1.txt", own, 0, {}, false, false, 0), fdm_result::success);
    client->announce(client->monitors.rbegin()->first, object(201, m1), "news/f1.txt", 5, "text/plain");
    loop->run();
    const open_pair own_pair(storage, "c");
    other_pool->answer(own_pair.files);
    loop->run();
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(201), "", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("c.tmp/c.final")));
}

// The first app captures two elements of a file at once, and the riding app was lent a pair for each. One capture
// ends unfinished (its file leaves the FDT, its bytes miss their digest, or it waits for repair and the newer element
// is repaired in its place) while the other still brings the file, so nobody is told of it: no copy of that element
// comes, and its ride ends with it, giving its pair back, whether the element is the older or the newer and whatever
// the other capture comes to.
TEST_F(riding_app, a_ride_of_an_element_whose_capture_ends_behind_another_of_the_file_gives_its_pair_back)
{
    owner->on_capture_ended_untold = [&](std::uint32_t service, const std::string&, std::uint64_t,
                                         std::uint32_t element) { other->ride_ended_untold(service, "news", element); };
    const std::string m2 = ozu_utils::md5Hex("world");
    enum class ends
    {
        file_gone,
        digest_missed,
        repaired_behind,
    };
    const struct
    {
        const char* name;
        std::uint32_t older;
        bool older_first;
        ends how;
    } cases[] = {
        {"the older capture's file leaves the FDT first", 3, true, ends::file_gone},
        {"the newer capture's file leaves the FDT first", 13, false, ends::file_gone},
        {"the older capture's bytes miss their digest first", 23, true, ends::digest_missed},
        {"the older capture waits for repair, and the newer is repaired in its place", 33, true, ends::repaired_behind},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::uint32_t newer = each.older + 1;
        const std::string uri = "news/" + std::to_string(each.older) + ".txt";
        for (const std::uint32_t element : {each.older, newer}) {
            client->announce(monitor(), object(element, element == each.older ? m1 : m2), uri, 5, "text/plain");
            client->announce(other_monitor, object(element, element == each.older ? m1 : m2), uri, 5, "text/plain");
        }
        loop->run();
        const open_pair mine_older(storage, "a"), mine_newer(storage, "b");
        const open_pair theirs_older(storage, "c"), theirs_newer(storage, "d");
        pool->answer(mine_older.files);
        pool->answer(mine_newer.files);
        other_pool->answer(theirs_older.files);
        other_pool->answer(theirs_newer.files);
        loop->run();
        other_pool->released_elements.clear();
        const std::uint32_t first = each.older_first ? each.older : newer;
        switch (each.how) {
        case ends::file_gone:
            client->fail(capture_of(first), fdc::error_code::file_gone);
            break;
        case ends::digest_missed:
            client->complete_computed(capture_of(first), "", 5, "text/plain", ozu_utils::md5Hex("HELLO"));
            break;
        case ends::repaired_behind:
            client->fail(capture_of(first), fdc::error_code::repair_pending);
            loop->run();
            client->fail(capture_of(newer), fdc::error_code::repair_pending);
            break;
        }
        loop->run();
        EXPECT_THAT(owner->take(), Not(Contains(::testing::HasSubstr("file_download_error"))))
            << "the end is hidden behind the other capture";
        EXPECT_THAT(other_pool->released_elements, ElementsAre(first))
            << "the ride keeps the pair of an element whose capture has ended";
        client->fail(capture_of(first == each.older ? newer : each.older), fdc::error_code::file_gone);
        loop->run();
        owner->take();
        EXPECT_THAT(other_owner->take(), IsEmpty());
        other_pool->take();
    }
}

// The first app's capture of element 10 of news/b.txt, a file with no schedule, fails while its FDT entry stays, and
// both apps hear the entry again, so the first captures the element anew before the relay of the failed capture's
// end reaches the riding app: the ride that heard the entry again goes on, and the new capture's copy reaches it.
TEST_F(riding_app, a_ride_heard_again_before_the_relay_of_a_failed_capture_still_gets_the_copy)
{
    std::vector<std::uint32_t> relayed; // as the gateway's loop has them still to run
    owner->on_capture_ended_untold = [&](std::uint32_t, const std::string&, std::uint64_t, std::uint32_t element) {
        relayed.push_back(element);
    };
    const auto both_hear = [&] {
        client->announce(monitor(), object(10, m1), "news/b.txt", 5, "text/plain");
        client->announce(other_monitor, object(10, m1), "news/b.txt", 5, "text/plain");
        loop->run();
    };
    both_hear();
    const open_pair mine(storage, "a"), theirs(storage, "b");
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    loop->run();
    client->fail(capture_of(10), fdc::error_code::capture_failed);
    loop->run();
    ASSERT_THAT(relayed, ElementsAre(10U));
    both_hear();
    // As the gateway relays the end, once the first app's manager no longer captures the element.
    for (const std::uint32_t element : std::exchange(relayed, {}))
        if (!fdm->captures_element(news, element))
            other->ride_ended_untold(news, "news", element);
    loop->run();
    const open_pair again(storage, "c"), theirs_again(storage, "d");
    pool->answer(again.files);
    if (!other_pool->requests.empty())
        other_pool->answer(theirs_again.files);
    loop->run();
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(10), "", 5, "text/plain");
    loop->run();
    fdCapturefromOtherAppParams finished = finished_in(again.files, "news/b.txt");
    finished.element = 10;
    EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("capture_complete 7 [news/b.txt]")))
        << "the riding app loses the file captured again";
}

/// What runs while a ride's copy is made into its pair.
enum class during_the_copy
{
    nothing,
    the_app_cancels,
    the_file_is_offered_again,   ///< as when a third application's download of it ends too
    the_source_is_written_again, ///< to the same size, as when the other app's pool lends its files again at once
};

class ride_copy_in_stretches : public riding_app, public ::testing::WithParamInterface<during_the_copy>
{};

// A ride's copy is made into its pair off the manager's lock, a stretch a unit of the loop: the offer returns before a
// byte is written, and the manager answers between stretches. A stop while the copy runs undoes it before the pool
// takes the pair back: nothing of it is left in the pair, nothing is written after the pair goes back (once), and there
// is no notice, no link and no descriptor open. A second offer meanwhile keeps nothing; a source written again is not
// taken.
TEST_P(ride_copy_in_stretches, copies_off_the_lock_and_a_cancel_meanwhile_leaves_nothing)
{
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    const std::string bytes(3u << 20, 'x');
    write_file(storage.path("a.final"), bytes);
    const std::size_t descriptors = open_descriptor_count();

    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt")), fdm_result::success);
    EXPECT_EQ(read_file(storage.path("b.final")), "") << "the offer copied the file under the manager's lock";
    ASSERT_TRUE(loop->run_one());
    const std::size_t part = read_file(storage.path("b.final")).size();
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, bytes.size()) << "one unit of the loop copied the whole file";
    other_pool->take();
    std::size_t given_back = 0;
    if (GetParam() == during_the_copy::the_app_cancels) {
        fdm_temp_file_map handed_back;
        other->cancel_capture(0, false, handed_back);
        EXPECT_THAT(handed_back, IsEmpty()) << "the caller was handed a pair that a copy wrote into";
        EXPECT_THAT(other_pool->take(), IsEmpty()) << "the pair went back at the cancel, which a hand-over asks again";
        other->undo_copies_of_gone_requests(); // as the gateway's stop does before its pool takes the pairs back
        const std::vector<std::string> calls = other_pool->take();
        given_back = static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "release b.tmp b.final"));
        EXPECT_EQ(given_back, 1u) << "the pair was not given back with the cancel";
        EXPECT_THAT(other_pool->released_for, ::testing::ElementsAre(riding_request))
            << "a give-back at the copy's end may come after the app was lent the same files again";
        EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u) << "the pair went back before the copy was undone";
    }
    if (GetParam() == during_the_copy::the_file_is_offered_again)
        other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    if (GetParam() == during_the_copy::the_source_is_written_again) {
        const std::string again(bytes.size(), 'y');
        ASSERT_EQ(::pwrite(mine.files.finalTempFile.fileDescriptor, again.data(), again.size(), 0),
                  static_cast<ssize_t>(again.size()));
    }
    loop->run();

    const bool taken =
        GetParam() == during_the_copy::nothing || GetParam() == during_the_copy::the_file_is_offered_again;
    const std::vector<std::string> pool_calls = other_pool->take();
    given_back += static_cast<std::size_t>(std::count(pool_calls.begin(), pool_calls.end(), "release b.tmp b.final"));
    EXPECT_EQ(given_back, GetParam() == during_the_copy::the_app_cancels ? 1u : 0u);
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(std::count(told.begin(), told.end(), "capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"),
              taken ? 1 : 0);
    EXPECT_TRUE(read_file(storage.path("b.final")) == (taken ? bytes : ""))
        << zeros_in(read_file(storage.path("b.final")));
    EXPECT_EQ(store->get_met()->links_app_to_bytes("news/a.txt", m1, news, other_owner->get_app_instance_id()), taken);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a second offer keeps its duplicates";
}

INSTANTIATE_TEST_SUITE_P(crossings, ride_copy_in_stretches,
                         ::testing::Values(during_the_copy::nothing, during_the_copy::the_app_cancels,
                                           during_the_copy::the_file_is_offered_again,
                                           during_the_copy::the_source_is_written_again));

class whole_service_ride_beside_a_content_type : public riding_app
{
protected:
    whole_service_ride_beside_a_content_type() { rides_the_whole_service_beside_a_content_type(); }

    /// `first_app_downloads` of 3 MiB into `mine`, whose offer to the ride begins its copy into `theirs`.
    void ride_copy_begun()
    {
        first_app_downloads(mine, &theirs);
        write_file(storage.path("a.final"), std::string(3u << 20, 'x'));
        other_owner->take();
        other_pool->take();
        EXPECT_EQ(other->captureCompleteOtherApp(finished_on_the_whole_service(mine.files)), fdm_result::success);
        ASSERT_TRUE(loop->run_one());
    }

    const open_pair mine{storage, "a"};
    const open_pair theirs{storage, "b"};
};

// The ride asks for its pair as the ride's, and takes the ridden download's copy into it: the app is told of its copy
// once, for the ride.
TEST_F(whole_service_ride_beside_a_content_type, the_ride_takes_the_ridden_download_s_copy_for_itself)
{
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    EXPECT_EQ(other_pool->requests.front().request, std::optional<std::uint64_t>(riding_request));
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    loop->run();
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    other_owner->take();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_on_the_whole_service(mine.files)), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 "));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    ASSERT_FALSE(other_owner->origins.empty());
    EXPECT_EQ(other_owner->origins.back().request, std::optional<std::uint64_t>(riding_request));
}

class whole_service_ride_gone_during_its_copy : public whole_service_ride_beside_a_content_type,
                                                public ::testing::WithParamInterface<bool>
{};

// The ride goes while its copy is made, with or without the gateway's stop undoing the copies of gone requests: the
// copy is undone and its pair given back once, and the app hears nothing of the file.
TEST_P(whole_service_ride_gone_during_its_copy, leaves_nothing_of_the_copy)
{
    ASSERT_NO_FATAL_FAILURE(ride_copy_begun());
    fdm_temp_file_map handed_back;
    other->cancel_capture(riding_request, false, handed_back);
    if (GetParam()) {
        other->undo_copies_of_gone_requests();
        EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final")) << "the stop left the copy running";
    }
    loop->run();
    const std::vector<std::string> calls = other_pool->take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release b.tmp b.final"), GetParam() ? 0 : 1);
    EXPECT_THAT(other_owner->take(), Not(Contains(::testing::HasSubstr("news/a.txt"))));
    EXPECT_EQ(read_file(storage.path("b.final")), "") << "the copy was not undone";
}

INSTANTIATE_TEST_SUITE_P(undone_at_the_stop_or_at_the_copy_s_end, whole_service_ride_gone_during_its_copy,
                         ::testing::Bool());

class ride_gone_before_its_notice : public riding_app, public ::testing::WithParamInterface<bool>
{};

// The ride goes after its copy is linked and before its notice runs: the app is told nothing of the copy, and a late
// answer gives back nothing, whether it rides on a path or on the whole service beside a capture by content type.
TEST_P(ride_gone_before_its_notice, is_told_nothing_and_its_late_answer_gives_back_nothing)
{
    if (GetParam())
        rides_the_whole_service_beside_a_content_type();
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    fdCapturefromOtherAppParams finished = finished_in(mine.files, "news/a.txt");
    if (GetParam())
        finished.sourceUri.clear();
    ASSERT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
    while (!store->get_met()->links_app_to_bytes("news/a.txt", m1, news, other_owner->get_app_instance_id()))
        ASSERT_TRUE(loop->run_one()) << "the copy was never linked";
    fdm_temp_file_map handed_back;
    other->cancel_capture(riding_request, false, handed_back);
    loop->run();
    EXPECT_THAT(other_owner->take(), Not(Contains(::testing::HasSubstr("news/a.txt"))));
    EXPECT_THAT(other->file_acknowledged("news/a.txt", news, ""), IsEmpty())
        << "a late answer gives back a pair lent since";
}

INSTANTIATE_TEST_SUITE_P(on_a_path_or_the_whole_service, ride_gone_before_its_notice, ::testing::Bool());

class typed_capture_keeping_a_copy : public riding_app
{
protected:
    /// The riding app's capture by content type of "text/plain" waits for its pool's pair for news/a.txt while the
    /// first app's copy of it, downloaded into `mine`, is offered on the whole service and kept for it.
    void keeps_the_copy_offered_on_the_whole_service(const open_pair& mine)
    {
        other->cancel_capture(riding_request, false);
        other->auto_capture_content_type(news, "text/plain", typed, 0);
        const std::uint32_t typed_monitor = client->monitors.rbegin()->first;
        client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
        client->announce(typed_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        ASSERT_EQ(other_pool->requests.size(), 1U);
        pool->answer(mine.files);
        loop->run();
        write_file(storage.path("a.final"), "hello");
        client->complete(capture_of(3), "", 5, "text/plain");
        loop->run();
        EXPECT_EQ(other->captureCompleteOtherApp(finished_on_the_whole_service(mine.files)), fdm_result::success);
        loop->run();
    }

    std::uint64_t typed = 0;
};

// The riding app's capture by content type keeps the copy offered on the whole service for its file, and takes it into
// its pair once a ride of the whole service has begun beside it: the app is told of it for the capture that took it.
TEST_F(typed_capture_keeping_a_copy,
       a_copy_taken_by_a_capture_by_content_type_beside_a_ride_of_the_whole_service_is_told_for_the_capture)
{
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    ASSERT_NO_FATAL_FAILURE(keeps_the_copy_offered_on_the_whole_service(mine));
    other->auto_capture(news, "", riding_request, 0, {}, false, true, 0);
    loop->run();
    other_owner->take();
    other_pool->answer(theirs.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::StartsWith("capture_complete 7 [news/a.txt] b.tmp/b.final")));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    ASSERT_FALSE(other_owner->origins.empty());
    EXPECT_EQ(other_owner->origins.back().request, std::optional<std::uint64_t>(typed));
}

// The capture by content type that took a kept copy goes before the copy's notice runs: the app is told nothing of the
// copy, least of all for its capture of another content type, and a late answer gives back nothing.
TEST_F(typed_capture_keeping_a_copy,
       a_capture_by_content_type_gone_before_the_notice_of_the_copy_it_took_is_told_nothing)
{
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    ASSERT_NO_FATAL_FAILURE(keeps_the_copy_offered_on_the_whole_service(mine));
    std::uint64_t pictures = 0;
    other->auto_capture_content_type(news, "image/png", pictures, 0);
    loop->run();
    other_owner->take();
    other_pool->answer(theirs.files);
    while (!store->get_met()->links_app_to_bytes("news/a.txt", m1, news, other_owner->get_app_instance_id()))
        ASSERT_TRUE(loop->run_one()) << "the copy was never linked";
    fdm_temp_file_map handed_back;
    other->cancel_capture(typed, false, handed_back);
    loop->run();
    EXPECT_THAT(other_owner->take(), Not(Contains(::testing::HasSubstr("news/a.txt"))));
    EXPECT_THAT(other->file_acknowledged("news/a.txt", news, ""), IsEmpty())
        << "a late answer gives back a pair lent since";
}

// The pool has no pair for the ride's file: the app is told that the file is unavailable, for the ride.
TEST_F(whole_service_ride_beside_a_content_type, a_ride_refused_its_pair_is_told_of_the_file_for_the_ride)
{
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    other_pool->answer({}, FreeFileDescRspParams::service_failed);
    loop->run();
    EXPECT_THAT(other_owner->take(),
                ElementsAre("file_download_error 7 news/a.txt " + std::to_string(riding_request) + " 10"));
}

class whole_service_ride_handed_over_during_its_copy : public whole_service_ride_beside_a_content_type,
                                                       public ::testing::WithParamInterface<bool>
{};

// The ride is handed over while its copy is made: the copy's end waits for the request that takes the ride over, which
// is told of it once in the ride's pair; where none takes it over, the copy is undone at the hand-over's end and its
// pair given back, and the app hears nothing of the file.
TEST_P(whole_service_ride_handed_over_during_its_copy, waits_for_the_request_that_takes_it_over)
{
    ASSERT_NO_FATAL_FAILURE(ride_copy_begun());
    fdm_temp_file_map handed_back;
    other->hand_over_capture(riding_request, handed_back);
    loop->run(); // the end of the copy
    EXPECT_THAT(other_owner->take(), IsEmpty()) << "told before a request took the ride over";
    std::uint64_t taken_over = 0;
    if (GetParam())
        other->auto_capture(news, "", taken_over, 0, {}, false, false, 0);
    other->end_hand_over();
    loop->run();
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(std::count(told.begin(), told.end(), "capture_complete 7 [news/a.txt] b.tmp/b.final 5 "),
              GetParam() ? 1 : 0);
    if (GetParam()) {
        ASSERT_FALSE(other_owner->origins.empty());
        EXPECT_EQ(other_owner->origins.back().request, std::optional<std::uint64_t>(taken_over));
    }
    EXPECT_EQ(read_file(storage.path("b.final")).size(), GetParam() ? 3u << 20 : 0u);
    EXPECT_EQ(other_pool->take(),
              GetParam() ? std::vector<std::string>{} : std::vector<std::string>{"release b.tmp b.final"});
}

INSTANTIATE_TEST_SUITE_P(taken_over_or_not, whole_service_ride_handed_over_during_its_copy, ::testing::Bool());

// The capturing app's hold is kept until the ride's copy has ended, so that the app is not told of its file, and does
// not use its files again, while they are read.
TEST_F(riding_app, the_capturing_apps_hold_goes_once_the_ride_copy_has_ended)
{
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    write_file(storage.path("a.tmp"), std::string(3u << 20, 'u'));
    std::weak_ptr<const void> held;
    EXPECT_EQ(other->captureCompleteOtherApp(held_by_the_capturing_app(mine.files, held)), fdm_result::success);
    ASSERT_TRUE(loop->run_one());
    EXPECT_FALSE(held.expired()) << "the hold went before the copy ended";
    loop->run();
    EXPECT_TRUE(held.expired());
    EXPECT_THAT(other_owner->take(), Contains("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
}

// A waiting file's kept copy is being made into its pair when the app cancels, asks again and hears the FDT again: the
// pair of the file that went goes back to the pool once, when the copy has ended and been undone, never while the copy
// still writes into it.
TEST_F(riding_app, a_stale_copy_keeps_its_pair_until_it_has_ended_and_been_undone)
{
    const open_pair mine(storage, "a");
    first_app_downloads(mine, nullptr);
    const std::size_t big = 24u << 20;
    write_file(storage.path("a.tmp"), std::string(big, 'u'));
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other_owner->take();
    other_pool->take();
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    for (int i = 0; i < 100 && read_file(storage.path("b.tmp")).empty(); ++i)
        ASSERT_TRUE(loop->run_one());
    const std::size_t begun = read_file(storage.path("b.tmp")).size();
    ASSERT_GT(begun, 0u);
    ASSERT_LT(begun, big);
    fdm_temp_file_map handed_back;
    other->cancel_capture(0, false, handed_back);
    std::uint64_t again = 0;
    other->auto_capture(news, "news", again, 0, {}, false, true, 0);
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    for (int i = 0; i < 100 && other_pool->requests.empty(); ++i)
        ASSERT_TRUE(loop->run_one());
    ASSERT_FALSE(other_pool->requests.empty());
    const open_pair fresh(storage, "c");
    other_pool->answer(fresh.files);

    std::size_t given_back = 0;
    bool written_after = false;
    std::size_t last = begun;
    for (int i = 0; i < 1000 && loop->run_one(); ++i) {
        const std::size_t now = read_file(storage.path("b.tmp")).size();
        written_after = written_after || (given_back > 0 && now != last);
        const std::vector<std::string> calls = other_pool->take();
        given_back += static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "release b.tmp b.final"));
        last = now;
    }
    EXPECT_FALSE(loop->run_one());
    EXPECT_EQ(given_back, 1u);
    EXPECT_FALSE(written_after) << "the pair was given back while the copy still wrote into it";
    EXPECT_EQ(read_file(storage.path("b.tmp")), "") << "the copy into the pair that went was not undone";
}

/// When the riding app's own request of the file hears its FDT.
enum class own_request_heard
{
    after_the_ride_copy,
    during_the_ride_copy,
    during_a_ride_copy_that_fails,
};

class own_request_beside_a_ride_copy : public riding_app, public ::testing::WithParamInterface<own_request_heard>
{};

// The app asks for the file itself while, or after, its ride's copy is made: it is told of the file once. An FDT heard
// during the copy waits for the copy's end: the copy's link tells the file, or, when the copy fails, which is logged,
// the FDT is handled then and the app's own download tells it.
TEST_P(own_request_beside_a_ride_copy, the_file_is_told_once)
{
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    other_pool->take();
    write_file(storage.path("a.tmp"), std::string(8u << 20, 'u'));
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt")), fdm_result::success);
    if (GetParam() == own_request_heard::after_the_ride_copy) {
        loop->run();
    } else {
        ASSERT_TRUE(loop->run_one());
    }
    if (GetParam() == own_request_heard::during_a_ride_copy_that_fails)
        write_file(storage.path("a.final"), "next!"); // the source is written again: the copy cannot be taken
    std::uint64_t own = 0;
    other->auto_capture(news, "news/a.txt", own, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    const std::size_t captures = client->captures.size();
    const open_pair fresh(storage, "c");
    for (int i = 0; i < 100 && loop->run_one(); ++i)
        if (!other_pool->requests.empty())
            other_pool->answer(fresh.files);
    loop->run();
    const bool fails = GetParam() == own_request_heard::during_a_ride_copy_that_fails;
    ASSERT_EQ(client->captures.size(), captures + (fails ? 1 : 0));
    if (fails) {
        write_file(storage.path("c.final"), "hello");
        client->complete(client->captures.rbegin()->first, "", 5, "text/plain");
        loop->run();
    }
    const std::vector<std::string> told = other_owner->take();
    const auto completes = std::count_if(told.begin(), told.end(),
                                         [](const std::string& t) { return t.rfind("capture_complete", 0) == 0; });
    EXPECT_EQ(completes, 1) << ::testing::PrintToString(told);
    EXPECT_THAT(told, Contains(fails ? "capture_complete 7 [news/a.txt] c.tmp/c.final 5 news/a.txt"
                                     : "capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(log.count("[ERROR]  store failed"), fails ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(crossings, own_request_beside_a_ride_copy,
                         ::testing::Values(own_request_heard::after_the_ride_copy,
                                           own_request_heard::during_the_ride_copy,
                                           own_request_heard::during_a_ride_copy_that_fails));

/// The riding app's pool lends real files, answers the ride with its hold on the pair, and then gives the pair up (the
/// ride's file was told unavailable); it closes for real, each close counted.
class ride_pair_given_up : public riding_app, protected counting_lender
{
protected:
    ride_pair_given_up() : counting_lender(storage) { other_pool->lends = lends_as_the_store(); }

    ~ride_pair_given_up() override { other_pool->lends = {}; }

    /// The ride of `source` hears of news/a.txt and gets its pair.
    void ride_answered(const std::string& source = "news")
    {
        element_info asked;
        asked._handle = 3;
        asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        ASSERT_TRUE(lender.allocateFileDescPair({asked, source, "news/a.txt", news, {}}, theirs));
        client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated,
                           std::make_shared<const held_lent_pair>(theirs));
        loop->run();
    }

    /// The ride gets its pair and loses it to the pool's give-up, its manager told first when the ride's file was told
    /// unavailable (as the gateway does before it acknowledges for the app), or not at all when the pool gives the
    /// pair up by itself, as at a stop.
    void ride_answered_then_given_up(bool told)
    {
        ASSERT_NO_FATAL_FAILURE(ride_answered());
        if (told)
            other->ride_given_up(news, "news", "news/a.txt", 3);
        lender.releaseUsedFileDescPair("news", "news/a.txt");
    }

    /// The first app downloads news/a.txt into `mine`, with `undecoded` bytes in its undecoded file, and offers it to
    /// the ride, whose copy into its pair has begun; `held` watches the capturing app's hold.
    void ride_copy_begun(const open_pair& mine, std::size_t undecoded, std::weak_ptr<const void>& held)
    {
        announce(3, "news/a.txt", m1);
        pool->answer(mine.files);
        loop->run();
        ASSERT_NO_FATAL_FAILURE(ride_answered());
        other_owner->take();
        write_file(storage.path("a.tmp"), std::string(undecoded, 'u'));
        write_file(storage.path("a.final"), std::string(3u << 20, 'x'));
        client->complete(capture_of(3), "", 5, "text/plain");
        loop->run();
        descriptors = open_descriptor_count();
        EXPECT_EQ(other->captureCompleteOtherApp(held_by_the_capturing_app(mine.files, held)), fdm_result::success);
        ASSERT_TRUE(loop->run_one());
        ASSERT_GT(read_file(storage.path("b.tmp")).size(), 0u) << "the copy has begun";
    }

    /// Each application's manager hears of the service's sessions.
    void every_manager(const std::function<void(SessionScheduleNotificationInterface&)>& tell)
    {
        for (const auto& [handle, subscription] : scheduler->session_subscribers) {
            if (subscription.service == news)
                tell(*subscription.subscriber);
        }
        loop->run();
    }

    /// The riding application follows the service's sessions through a request of its own on another path, and the
    /// service's session 1 starts.
    void session_started()
    {
        std::uint64_t own = 0;
        other->auto_capture(news, "weather", own, 0, {}, false, false, 0);
        every_manager([](SessionScheduleNotificationInterface& sessions) { sessions.startSession(news, true, 1); });
    }

    /// The riding app takes the download over with a capture of its own, on the pair `theirs` of its pool, and the
    /// first app's download of news/a.txt into `mine` (`big`, of digest `sum`) is kept as a copy for that capture,
    /// which asks for a pair of its own; `hold` is the hold of `theirs`.
    void own_capture_offered_a_copy(const open_pair& mine)
    {
        other->cancel_capture(0, false);
        other->auto_capture(news, "news", taken_over, 0, {}, false, false, 0);
        element_info asked;
        asked._handle = 3;
        asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        ASSERT_TRUE(lender.allocateFileDescPair({asked, "news", "news/a.txt", news, {}}, theirs));
        hold = std::make_shared<const held_lent_pair>(theirs);
        first_app_keeps_a_copy_for_the_ride(mine, big, sum, &theirs, hold);
        ASSERT_EQ(other_pool->requests.size(), 1U) << "the copy asks for a pair of its own";
    }

    /// `own_capture_offered_a_copy`, and a third app's download of the file into `third` ends too: its copy is offered
    /// to the same running capture, which asks the pool again.
    void own_capture_offered_two_copies(const open_pair& mine, const open_pair& third)
    {
        ASSERT_NO_FATAL_FAILURE(own_capture_offered_a_copy(mine));
        write_file(storage.path("c.final"), big);
        fdCapturefromOtherAppParams finished = finished_in(third.files, "news/a.txt", sum);
        finished.fileSize = big.size();
        EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
        loop->run();
        ASSERT_EQ(client->captures.size(), 1U);
        ASSERT_EQ(other_pool->requests.size(), 2U) << "each copy asks for a pair of its own";
    }

    /// Each number of the ride's pair closed `count` times.
    void expect_closed(int count)
    {
        for (const FileUriDescPair* file : {&theirs.undecodedTempFile, &theirs.finalTempFile})
            EXPECT_EQ(closes[file->fileDescriptor], count) << file->fileUri;
    }

    std::size_t descriptors = 0; ///< open before the offer of `ride_copy_begun`
    TempFilePair theirs;
    std::uint64_t taken_over = 0; ///< the request of `own_capture_offered_a_copy`
    /// The download that `own_capture_offered_a_copy` keeps, larger than one step of a copy, and its digest.
    inline static const std::string big = std::string(3 * 1024 * 1024 + 7, 'x');
    inline static const std::string sum = ozu_utils::md5Hex(big);
    std::shared_ptr<const held_lent_pair> hold; ///< of `theirs`, once `own_capture_offered_a_copy` lent it
};

TEST_F(ride_pair_given_up, a_ride_told_unavailable_closes_its_pair_at_once_and_a_late_copy_goes_into_a_fresh_pair)
{
    const open_pair mine(storage, "a");
    announce(3, "news/a.txt", m1);
    pool->answer(mine.files);
    loop->run();
    ASSERT_NO_FATAL_FAILURE(ride_answered_then_given_up(true));
    // Nothing names the pair any more: its numbers close now, not when the request goes.
    expect_closed(1);
    const open_pair opened_since(storage, "since");
    write_file(storage.path("since.tmp"), "other bytes");
    write_file(storage.path("since.final"), "other bytes");

    // The download that it rode on ends after all, and its copy is offered: the app, told that its files were given
    // back, hears nothing of them again, and no file changes.
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt")), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), ::testing::Not(Contains(::testing::HasSubstr("b.final"))));
    EXPECT_EQ(read_file(storage.path("since.tmp")), "other bytes");
    EXPECT_EQ(read_file(storage.path("since.final")), "other bytes");
    EXPECT_EQ(read_file(storage.path("b.final")), "");
    expect_closed(1);

    // The file's FDT heard again asks for a fresh pair, which takes the kept copy, as for a download it missed.
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    const open_pair fresh(storage, "c");
    other_pool->answer(fresh.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains("capture_complete 7 [news/a.txt] c.tmp/c.final 5 news"));
    EXPECT_EQ(read_file(storage.path("c.final")), "hello");
}

// The ride's pair is given up while its copy is made into it, its manager told first when the ride's file was told
// unavailable, or by the pool alone, as with an acknowledgement: the copy stops and is undone at once, nothing is
// told or linked, the capturing app's hold goes, and each number closes once.
/// How the ride's ask, which the own download of news/x took over, is answered before the own ask is: lent and then
/// taken back by the pool before its answer runs (given back by its names, or at a clear of the pool), or refused.
enum class ride_answer
{
    lent_then_released,
    lent_then_cleared,
    refused,
};

class answer_of_the_ride_taken_over : public ride_pair_given_up, public ::testing::WithParamInterface<ride_answer>
{};

// The pool names the path that each answer was asked under: the ride's answer is not the own capture's, which goes
// on in its own pair when that comes, and the app is told nothing of the ride's.
TEST_P(answer_of_the_ride_taken_over, leaves_the_own_capture_waiting_for_its_own)
{
    other_pool->names_path = true;
    ASSERT_NO_FATAL_FAILURE(both_hear_news_x_a(true));
    ASSERT_EQ(other_pool->requests.size(), 2U);
    other_pool->take();
    if (GetParam() == ride_answer::refused) {
        other_pool->answer({}, FreeFileDescRspParams::pool_full);
    } else {
        element_info asked;
        asked._handle = 3;
        asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        ASSERT_TRUE(lender.allocateFileDescPair({asked, "news", "news/x/a.txt", news, {}}, theirs));
        other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated,
                           std::make_shared<const held_lent_pair>(theirs));
        if (GetParam() == ride_answer::lent_then_released)
            lender.releaseUsedFileDescPair("news", "news/x/a.txt");
        else
            lender.clearAll();
    }
    loop->run();
    const open_pair own_pair(storage, "c", true);
    other_pool->answer(own_pair.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty()) << "told nothing yet";
    const std::uint32_t capture = capture_of(3);
    ASSERT_NE(capture, 0xFFFFFFFFU) << "the own capture was given up";
    EXPECT_EQ(client->captures.at(capture).element._final_uri, own_pair.files.finalTempFile.fileUri);
}

INSTANTIATE_TEST_SUITE_P(ride_answers, answer_of_the_ride_taken_over,
                         ::testing::Values(ride_answer::lent_then_released, ride_answer::lent_then_cleared,
                                           ride_answer::refused));

class ride_pair_given_up_during_the_copy : public ride_pair_given_up, public ::testing::WithParamInterface<bool>
{};

TEST_P(ride_pair_given_up_during_the_copy, tells_nothing_of_the_pair_and_leaves_nothing_in_it)
{
    const open_pair mine(storage, "a");
    std::weak_ptr<const void> held;
    ASSERT_NO_FATAL_FAILURE(ride_copy_begun(mine, 8u << 20, held));
    if (GetParam())
        other->ride_given_up(news, "news", "news/a.txt", 3);
    lender.releaseUsedFileDescPair("news", "news/a.txt");
    loop->run();

    EXPECT_TRUE(held.expired());
    EXPECT_THAT(other_owner->take(), ::testing::Not(Contains(::testing::HasSubstr("b.final"))))
        << "the app is told of files it was told were given back";
    EXPECT_EQ(read_file(storage.path("b.tmp")).size(), 0u) << "the copy went on into a pair given back";
    EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u) << "the copy went on into a pair given back";
    EXPECT_FALSE(store->get_met()->links_app_to_bytes("news/a.txt", m1, news, other_owner->get_app_instance_id()));
    expect_closed(1);
    EXPECT_EQ(open_descriptor_count(), descriptors - 2) << "only the pair given back closes";
}

INSTANTIATE_TEST_SUITE_P(told_or_by_the_pool, ride_pair_given_up_during_the_copy, ::testing::Bool());

/// How the ride's pair goes back to its pool, without its manager, while the ride's copy is made into it.
enum class pair_taken_back
{
    at_the_acknowledgement, ///< the app asked for its files: it hears nothing more of them
    by_the_pool_alone,      ///< as when a pool file's bound leaves the pair out: the file is told unavailable
};

class ride_pair_taken_back_during_the_copy : public ride_pair_given_up,
                                             public ::testing::WithParamInterface<pair_taken_back>
{};

// The pool gives the ride's pair back by itself while the copy is made into it: the give-up cuts the copy back before
// it returns, nothing more is written into either file, and the ride ends at once, long before the copy would have:
// the capturing app's hold goes, nothing is linked, each number closes once, files that take the numbers again keep
// their bytes, and the app is told that the file is unavailable only where it did not ask for the give-up.
TEST_P(ride_pair_taken_back_during_the_copy, writes_nothing_more_into_the_pair_and_ends_the_ride_at_once)
{
    const open_pair mine(storage, "a");
    std::weak_ptr<const void> held;
    ASSERT_NO_FATAL_FAILURE(ride_copy_begun(mine, 24u << 20, held));
    if (GetParam() == pair_taken_back::at_the_acknowledgement)
        lender.releaseUsedFileDescPair("news", "news/a.txt");
    else
        ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    EXPECT_EQ(read_file(storage.path("b.tmp")).size(), 0u) << "the pair went back with the copy's bytes in it";

    // The copy of 24 MiB takes some 27 units of the loop; the ride ends within a few.
    for (int unit = 0; unit < 4 && !held.expired(); ++unit) {
        ASSERT_TRUE(loop->run_one());
        EXPECT_EQ(read_file(storage.path("b.tmp")).size(), 0u) << "the copy wrote into a pair given back";
        EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u) << "the copy wrote into a pair given back";
    }
    EXPECT_TRUE(held.expired()) << "the ride goes on after its pair went back";
    expect_closed(1);
    // Files opened now may take the numbers that closed.
    const open_pair next(storage, "next");
    for (const auto& file : {next.files.undecodedTempFile, next.files.finalTempFile})
        ASSERT_EQ(::pwrite(file.fileDescriptor, "others", 6, 0), 6);
    loop->run();

    EXPECT_EQ(read_file(storage.path("next.tmp")), "others");
    EXPECT_EQ(read_file(storage.path("next.final")), "others");
    EXPECT_EQ(read_file(storage.path("b.tmp")).size(), 0u);
    EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u);
    const std::vector<std::string> told = other_owner->take();
    EXPECT_THAT(told, ::testing::Not(Contains(::testing::HasSubstr("b.final"))));
    EXPECT_EQ(std::count(told.begin(), told.end(), "file_download_error 7 news/a.txt 0 10"),
              GetParam() == pair_taken_back::by_the_pool_alone ? 1 : 0)
        << ::testing::PrintToString(told);
    EXPECT_FALSE(store->get_met()->links_app_to_bytes("news/a.txt", m1, news, other_owner->get_app_instance_id()));
    expect_closed(1);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the pair given back closes, and the next one is open";
}

INSTANTIATE_TEST_SUITE_P(crossings, ride_pair_taken_back_during_the_copy,
                         ::testing::Values(pair_taken_back::at_the_acknowledgement,
                                           pair_taken_back::by_the_pool_alone));

// The ride of the whole service, beside a capture by content type, goes while its copy is made, and the pool then gives
// its pair up by itself: the app, which no longer asks for the file, hears nothing of it.
TEST_F(ride_pair_given_up, a_whole_service_ride_gone_before_the_pool_gives_up_its_pair_is_told_nothing)
{
    rides_the_whole_service_beside_a_content_type();
    const open_pair mine(storage, "a");
    announce(3, "news/a.txt", m1);
    pool->answer(mine.files);
    loop->run();
    ASSERT_NO_FATAL_FAILURE(ride_answered(""));
    write_file(storage.path("a.final"), std::string(3u << 20, 'x'));
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    other_owner->take();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_on_the_whole_service(mine.files)), fdm_result::success);
    ASSERT_TRUE(loop->run_one());
    fdm_temp_file_map handed_back;
    other->cancel_capture(riding_request, false, handed_back);
    ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    loop->run();
    EXPECT_THAT(other_owner->take(), Not(Contains(::testing::HasSubstr("news/a.txt"))));
}

// The pool gives the ride's pair back by itself while the copy is made into it, and that runs while the gateway hands
// the download over to the riding app, between the ride's cancel and the new request: the new request, which still
// asks for the file, is told that it is unavailable, as it would have been a moment before or after.
TEST_F(ride_pair_given_up, a_pair_taken_back_by_the_pool_while_its_ride_is_handed_over_is_told_to_the_new_request)
{
    const open_pair mine(storage, "a");
    std::weak_ptr<const void> held;
    ASSERT_NO_FATAL_FAILURE(ride_copy_begun(mine, 24u << 20, held));
    fdm_temp_file_map handed_back;
    other->hand_over_capture(riding_request, handed_back);
    ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    loop->run();
    std::uint64_t taken_over = 0;
    other->auto_capture(news, "news", taken_over, 0, {}, false, false, 0);
    other->end_hand_over();
    loop->run();
    EXPECT_TRUE(held.expired());
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(
        std::count(told.begin(), told.end(), "file_download_error 7 news/a.txt " + std::to_string(taken_over) + " 10"),
        1)
        << ::testing::PrintToString(told);
}

/// The same give-ups of the riding app's pair, without its manager.
class pair_given_back_alone : public ride_pair_given_up
{
protected:
    void take_back(pair_taken_back how)
    {
        if (how == pair_taken_back::at_the_acknowledgement)
            lender.releaseUsedFileDescPair("news", "news/a.txt");
        else
            ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    }

    /// What the riding app is told: that the file is unavailable once, for its request `asking`, where the pool let go
    /// by itself, and nothing of the pair.
    void expect_told_alike(pair_taken_back how, std::uint64_t asking = 0)
    {
        const std::vector<std::string> told = other_owner->take();
        EXPECT_THAT(told, ::testing::Not(Contains(::testing::HasSubstr("b.final"))));
        const std::string unavailable = "file_download_error 7 news/a.txt " + std::to_string(asking) + " 10";
        EXPECT_EQ(std::count(told.begin(), told.end(), unavailable), how == pair_taken_back::by_the_pool_alone ? 1 : 0)
            << ::testing::PrintToString(told);
    }

    /// The riding app's pool lends the pair of `lender` for the waiting file, with its hold on it.
    void lend_the_waiting_file_its_pair()
    {
        element_info asked;
        asked._handle = 3;
        asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        ASSERT_TRUE(lender.allocateFileDescPair({asked, "news", "news/a.txt", news, {}}, theirs));
        other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated,
                           std::make_shared<const held_lent_pair>(theirs));
    }
};

/// The same give-ups, before the ride's copy begins, during a copy kept for a waiting file, or before what the app does
/// next with the pair reaches the manager.
class pair_taken_back_beside_a_copy : public pair_given_back_alone,
                                      public ::testing::WithParamInterface<pair_taken_back>
{
protected:
    void take_back() { pair_given_back_alone::take_back(GetParam()); }
    void expect_told_alike() { pair_given_back_alone::expect_told_alike(GetParam()); }
};

// The pool lets go of the ride's pair before the download it rides on ends: the offer of that download copies
// nothing, and the app hears of it as it would had the give-up come during the copy.
TEST_P(pair_taken_back_beside_a_copy, a_ride_whose_pair_went_before_its_copy_is_told_as_during_the_copy)
{
    const open_pair mine(storage, "a");
    announce(3, "news/a.txt", m1);
    pool->answer(mine.files);
    loop->run();
    ASSERT_NO_FATAL_FAILURE(ride_answered());
    other_owner->take();
    ASSERT_NO_FATAL_FAILURE(take_back());
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt")), fdm_result::success);
    loop->run();

    expect_told_alike();
    EXPECT_EQ(read_file(storage.path("b.final")), "");
    expect_closed(1);
}

// The pool lets go of a waiting file's pair while the copy kept for it is made into it: the give-up cuts the copy
// back, nothing more goes into the files, which the app may fill again at once, nothing is linked or told complete,
// and the file, which waited for that pair alone, is told as a ride's is. Each number closes once.
TEST_P(pair_taken_back_beside_a_copy, a_kept_copy_writes_nothing_more_into_a_pair_given_back)
{
    const std::string big(8 * 1024 * 1024 + 7, 'x');
    const open_pair mine(storage, "a");
    first_app_keeps_a_copy_for_the_ride(mine, big, ""); // no digest: the copy is taken as offered, without a check
    descriptors = open_descriptor_count();
    ASSERT_NO_FATAL_FAILURE(lend_the_waiting_file_its_pair());
    while (read_file(storage.path("b.final")).empty() && loop->run_one()) {
    }
    ASSERT_FALSE(read_file(storage.path("b.final")).empty()) << "the copy never began";
    ASSERT_LT(read_file(storage.path("b.final")).size(), big.size()) << "the copy was made in one turn";
    ASSERT_NO_FATAL_FAILURE(take_back());
    EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u) << "the pair went back with the copy's bytes in it";
    write_file(storage.path("b.tmp"), "the app's own");
    write_file(storage.path("b.final"), "the app's own");
    loop->run();

    EXPECT_TRUE(read_file(storage.path("b.tmp")) == "the app's own") << "the copy wrote into a pair given back";
    EXPECT_TRUE(read_file(storage.path("b.final")) == "the app's own") << "the copy wrote into a pair given back";
    expect_told_alike();
    EXPECT_THAT(client->captures, IsEmpty()) << "the file was captured into a pair given back";
    expect_closed(1);
    EXPECT_EQ(open_descriptor_count(), descriptors - 4) << "the pair given back, and the kept copy's descriptors";
}

// The pool lets go of a waiting file's pair while its kept copy is made, and the app stops the file before the give-up
// reaches the manager's loop: the stop undoes the copy and gives nothing back, and nothing is told.
TEST_P(pair_taken_back_beside_a_copy, a_stop_after_the_pool_let_go_of_a_kept_copys_pair_gives_nothing_back)
{
    const std::string big(8 * 1024 * 1024 + 7, 'x');
    const open_pair mine(storage, "a");
    first_app_keeps_a_copy_for_the_ride(mine, big, "");
    ASSERT_NO_FATAL_FAILURE(lend_the_waiting_file_its_pair());
    while (read_file(storage.path("b.final")).empty() && loop->run_one()) {
    }
    ASSERT_FALSE(read_file(storage.path("b.final")).empty()) << "the copy never began";
    ASSERT_NO_FATAL_FAILURE(take_back());
    other->cancel_capture(riding_request, false);
    other->undo_copies_of_gone_requests();
    loop->run();

    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u);
    expect_closed(1);
}

// The pool lets go of a ride's pair while its copy is made, and the app's stop comes before that give-up is heard: the
// copy is undone and the pair, which the pool may have lent again since, is not given back again.
TEST_P(pair_taken_back_beside_a_copy, a_stop_after_the_pool_let_go_of_a_ride_copys_pair_gives_nothing_back)
{
    const open_pair mine(storage, "a");
    std::weak_ptr<const void> held;
    ASSERT_NO_FATAL_FAILURE(ride_copy_begun(mine, 24u << 20, held));
    other_pool->take();
    ASSERT_NO_FATAL_FAILURE(take_back());
    other->cancel_capture(riding_request, false);
    other->undo_copies_of_gone_requests();
    loop->run();

    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u);
    expect_closed(1);
}

// The pool lets go of a ride's pair, which has no copy to hear it, and then the ride's session is deleted: the ride
// ends without giving the pair back again.
TEST_P(pair_taken_back_beside_a_copy, a_deleted_session_gives_back_no_ride_pair_that_the_pool_has_back)
{
    session_started();
    ASSERT_NO_FATAL_FAILURE(ride_answered());
    other_pool->take();
    ASSERT_NO_FATAL_FAILURE(take_back());

    every_manager([](SessionScheduleNotificationInterface& sessions) { sessions.deleteSession(news, 1); });
    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    expect_closed(1);
}

// The pool lets go of a ride's pair, and the app then takes the download over by a request of its own: the download
// asks for a pair of its own, and captures nothing into the ride's, which is not given back again.
TEST_P(pair_taken_back_beside_a_copy, a_download_that_takes_over_a_ride_whose_pair_went_asks_for_a_pair_of_its_own)
{
    ASSERT_NO_FATAL_FAILURE(ride_answered());
    other_owner->take();
    other_pool->take();
    ASSERT_NO_FATAL_FAILURE(take_back());
    std::uint64_t own = 0;
    other->capture_once(news, "news/a.txt", own, 0);
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();

    EXPECT_THAT(client->captures, IsEmpty()) << "the download captures into a pair given back";
    EXPECT_EQ(other_pool->requests.size(), 1U) << "the download has no pair to capture into";
    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    EXPECT_THAT(other_owner->take(), IsEmpty());
    expect_closed(1);
}

// The app stops a file that waits for its pair while the pool's answer is on its way, and the pool lets go of the
// pair before the answer runs: the answer, which finds nothing waiting, gives nothing back.
TEST_P(pair_taken_back_beside_a_copy, an_answer_for_a_stopped_file_gives_back_no_pair_that_the_pool_has_back)
{
    std::uint64_t own = 0;
    other->capture_once(news, "news/a.txt", own, 0);
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    other->cancel_capture(own, false);
    other_owner->take();
    other_pool->take();
    ASSERT_NO_FATAL_FAILURE(lend_the_waiting_file_its_pair());
    ASSERT_NO_FATAL_FAILURE(take_back());
    loop->run();

    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    EXPECT_THAT(client->captures, IsEmpty());
    EXPECT_THAT(other_owner->take(), IsEmpty());
    expect_closed(1);
}

INSTANTIATE_TEST_SUITE_P(crossings, pair_taken_back_beside_a_copy,
                         ::testing::Values(pair_taken_back::at_the_acknowledgement,
                                           pair_taken_back::by_the_pool_alone));

/// Where the copy kept for the file stands when the pool lets go of the pair lent for it.
enum class kept_copy_at
{
    no_copy,                   ///< none is offered to the app's own download: the pair would be captured into
    the_answer,                ///< offered without a digest: the copy would begin as the answer runs
    its_digest,                ///< the copy's digest is being read, before the copy begins
    changed_during_its_digest, ///< the other app writes its file again meanwhile: the pair would be captured into
    stopped_during_its_digest, ///< the app stops the file's capture meanwhile, and its pool takes the pair back
    beside_its_own, ///< offered to the file's running capture, whose own pair is another; its digest is being read
    changed_beside_its_own ///< the same, and the other app writes its file again meanwhile
};

class pair_taken_back_before_a_kept_copy
    : public pair_given_back_alone,
      public ::testing::WithParamInterface<std::tuple<pair_taken_back, kept_copy_at>>
{};

// The pool lets go of the pair lent for a kept copy before the copy begins: nothing is copied or captured into the
// pair, which the app may fill again at once, and it is not given back again. A file that waited for that pair alone
// waits no more, and is told as it would be had the give-up come during the copy; a running capture goes on, untold.
// The pair's numbers close once, and the kept copy's duplicates with them.
TEST_P(pair_taken_back_before_a_kept_copy, captures_and_copies_nothing_into_it_and_tells_the_file_as_during_the_copy)
{
    const auto [how, at] = GetParam();
    const bool beside = at == kept_copy_at::beside_its_own || at == kept_copy_at::changed_beside_its_own;
    const bool own_download = beside || at == kept_copy_at::no_copy;
    const bool changed = at == kept_copy_at::changed_during_its_digest || at == kept_copy_at::changed_beside_its_own;
    const bool stopped = at == kept_copy_at::stopped_during_its_digest;
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    const std::string sum = at == kept_copy_at::the_answer ? std::string() : ozu_utils::md5Hex(big);
    const open_pair mine(storage, "a");
    const open_pair own(storage, "c");     // the pair of the riding app's own capture, where it took the download over
    std::uint64_t asking = riding_request; // the request told of the file
    if (own_download) {
        other->cancel_capture(riding_request, false);
        other->auto_capture(news, "news", asking, 0, {}, false, false, 0);
    }
    if (at == kept_copy_at::no_copy) {
        client->announce(client->monitors.rbegin()->first, object(3, sum), "news/a.txt", big.size(), "text/plain");
        loop->run();
    } else {
        first_app_keeps_a_copy_for_the_ride(mine, big, sum, beside ? &own : nullptr);
    }
    const std::size_t captures = client->captures.size();
    ASSERT_EQ(captures, beside ? 1U : 0U);
    ASSERT_EQ(other_pool->requests.size(), 1U);
    descriptors = open_descriptor_count();
    ASSERT_NO_FATAL_FAILURE(lend_the_waiting_file_its_pair());
    if (at != kept_copy_at::the_answer && at != kept_copy_at::no_copy) {
        ASSERT_TRUE(loop->run_one()); // the answer: the digest's first stretch waits on the loop
    }
    if (changed)
        write_file(storage.path("a.final"), "written again");
    if (stopped)
        other->cancel_capture(asking, false);
    ASSERT_NO_FATAL_FAILURE(take_back(how));
    write_file(storage.path("b.tmp"), "the app's own");
    write_file(storage.path("b.final"), "the app's own");
    loop->run();

    EXPECT_TRUE(read_file(storage.path("b.tmp")) == "the app's own") << "the copy wrote into a pair given back";
    EXPECT_TRUE(read_file(storage.path("b.final")) == "the app's own") << "the copy wrote into a pair given back";
    if (beside || stopped) {
        EXPECT_THAT(other_owner->take(), IsEmpty());
    } else {
        expect_told_alike(how, asking);
    }
    EXPECT_EQ(client->captures.size(), captures) << "the file was captured into a pair given back";
    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    EXPECT_FALSE(store->get_met()->links_app_to_bytes("news/a.txt", sum, news, other_owner->get_app_instance_id()));
    expect_closed(1);
    // A stopped file's copy is kept for the path, which the app may ask for again.
    const std::size_t kept_copy = at == kept_copy_at::no_copy || stopped ? 0 : 2;
    EXPECT_EQ(open_descriptor_count(), descriptors - 2 - kept_copy) << "the pair given back, and the kept copy's";
}

INSTANTIATE_TEST_SUITE_P(
    crossings, pair_taken_back_before_a_kept_copy,
    ::testing::Combine(::testing::Values(pair_taken_back::at_the_acknowledgement, pair_taken_back::by_the_pool_alone),
                       ::testing::Values(kept_copy_at::no_copy, kept_copy_at::the_answer, kept_copy_at::its_digest,
                                         kept_copy_at::changed_during_its_digest,
                                         kept_copy_at::stopped_during_its_digest, kept_copy_at::beside_its_own,
                                         kept_copy_at::changed_beside_its_own)));

// The pool lets go of a waiting file's pair by itself after it answered, its numbers held for the answer, and before
// the answer reaches the manager: the file is told unavailable, as when the give-up comes later, and nothing is
// captured into the pair or given back.
TEST_F(pair_given_back_alone, a_pair_that_the_pool_let_go_of_before_its_answer_ran_is_told_unavailable)
{
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    std::uint64_t asking = 0;
    other->cancel_capture(riding_request, false);
    other->auto_capture(news, "news", asking, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(3, ozu_utils::md5Hex(big)), "news/a.txt", big.size(),
                     "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    element_info asked;
    asked._handle = 3;
    asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    ASSERT_TRUE(lender.allocateFileDescPair({asked, "news", "news/a.txt", news, {}}, theirs));
    const auto held = std::make_shared<const held_lent_pair>(theirs);
    ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, held);
    loop->run();

    expect_told_alike(pair_taken_back::by_the_pool_alone, asking);
    EXPECT_TRUE(client->captures.empty()) << "the file was captured into a pair given back";
    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
}

TEST_F(ride_pair_given_up, a_deleted_session_ends_its_rides_and_gives_their_pairs_back)
{
    session_started();
    ASSERT_NO_FATAL_FAILURE(ride_answered());
    other_pool->take();

    every_manager([](SessionScheduleNotificationInterface& sessions) { sessions.deleteSession(news, 1); });
    EXPECT_THAT(other_pool->take(), Contains("release b.tmp b.final"));
    EXPECT_THAT(closes, IsEmpty()) << "the pool still lends the pair";
    lender.releaseUsedFileDescPair("news", "news/a.txt");
    expect_closed(1);
}

// Element 3 of news/a.txt rides in session 1 and element 4 in session 2, and the pool lends the used pair of the file's
// source, b, again for element 4: session 1's deletion ends the earlier ride and leaves b to the newer, whose copy goes
// into it.
TEST_F(ride_pair_given_up, a_deleted_session_leaves_its_ride_s_pair_lent_again_for_a_newer_element_to_that_ride)
{
    const std::string m2 = ozu_utils::md5Hex("world");
    const open_pair older(storage, "a");
    const open_pair newest(storage, "d");
    const open_pair lent(storage, "b");
    riding_pool_lends_as_the_pool_does();
    session_started();
    for (const auto& [element, md5, captured] : {std::tuple{3U, m1, &older}, std::tuple{4U, m2, &newest}}) {
        if (element == 4)
            every_manager([](SessionScheduleNotificationInterface& sessions) { sessions.startSession(news, true, 2); });
        client->announce(monitor(), object(element, md5), "news/a.txt", 5, "text/plain");
        client->announce(other_monitor, object(element, md5), "news/a.txt", 5, "text/plain");
        loop->run();
        pool->answer(captured->files);
        other_pool->answer(lent.files);
        loop->run();
    }
    other_owner->take();
    every_manager([](SessionScheduleNotificationInterface& sessions) { sessions.deleteSession(news, 1); });
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));

    write_file(storage.path("d.final"), "world");
    client->complete(capture_of(4), "", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(newest.files, "news/a.txt", m2)), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("b.tmp/b.final")));
    EXPECT_EQ(read_file(storage.path("b.final")), "world");
}

TEST_F(ride_pair_given_up, a_cancel_hands_the_pair_back_open_until_the_caller_lets_go)
{
    ASSERT_NO_FATAL_FAILURE(ride_answered_then_given_up(false));
    // The ride is cancelled, as when the app takes over the download it rode on and copies into the pair.
    auto handed_back = std::make_optional<fdm_temp_file_map>();
    other->cancel_capture(0, false, *handed_back);
    ASSERT_EQ(handed_back->count(3), 1U);
    EXPECT_EQ(handed_back->at(3).finalTempFile.fileDescriptor, theirs.finalTempFile.fileDescriptor);
    EXPECT_THAT(closes, IsEmpty()) << "the caller still copies into the pair";
    handed_back.reset();
    EXPECT_EQ(closes[theirs.undecodedTempFile.fileDescriptor], 1);
    EXPECT_EQ(closes[theirs.finalTempFile.fileDescriptor], 1);
}

/// How the pool has the pair of the app's own running capture back, and how that capture then fails.
struct running_pair_back
{
    enum how_t
    {
        by_the_pool_alone,      ///< a pool file's bound leaves the pair out: the file is unavailable
        at_the_acknowledgement, ///< the app asked for the files: it hears nothing more of them
        at_a_stop,              ///< the app stopped the capture, whose end reaches the client late
    } how;
    const char* file_uri; ///< news/a.txt is on the running file schedule, news/b.txt on none
    /// How the capture ends: a failure, its FEC writer's or that of the client's copy into the pair; a wait for repair,
    /// as at the broadcast's end (`repair_pending`); or, with none, a completion that came as the pool let go.
    std::optional<std::uint32_t> code;
    /// The pool lets go once the client's notice of that end is on its way to the manager's loop, not before it.
    bool while_told = false;
};

void PrintTo(const running_pair_back& row, std::ostream* out)
{
    *out << row.how << ' ' << row.file_uri << ' ' << (row.code ? std::to_string(*row.code) : "complete")
         << (row.while_told ? " while told" : "");
}

class running_capture_pair_taken_back : public ride_pair_given_up,
                                        public ::testing::WithParamInterface<running_pair_back>
{};

// The pool takes back the pair of the app's own capture while the download runs, and the capture then fails, as its
// next write into the pair is refused, or would wait for repair, or completes all the same: the file is told
// unavailable once where the pool let go by itself, whether its schedule runs or not, and nothing where the app
// asked, never as ready; a capture that would wait for repair is cancelled, so that no repair runs for it; the pool,
// which has the pair, is never handed it again, and each number closes once, when the capture's last notice has gone.
TEST_P(running_capture_pair_taken_back, is_told_as_a_file_whose_pair_went_back_and_is_not_given_back_again)
{
    const running_pair_back row = GetParam();
    element_info asked;
    asked._handle = 3;
    asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    ASSERT_TRUE(lender.allocateFileDescPair({asked, "news", row.file_uri, news, {}}, theirs));
    announce(3, row.file_uri, m1);
    pool->answer(theirs, FreeFileDescRspParams::pair_allocated, std::make_shared<const held_lent_pair>(theirs));
    loop->run();
    ASSERT_EQ(client->captures.count(capture_of(3)), 1U) << "the download never began";
    owner->take();
    pool->take();
    descriptors = open_descriptor_count();
    const std::uint32_t capture = capture_of(3);
    auto running = std::make_optional(client->captures.at(capture));
    const auto give_back = [&] {
        switch (row.how) {
        case running_pair_back::by_the_pool_alone:
            ASSERT_EQ(lender.leaveOutPast(0, 0), 1U);
            break;
        case running_pair_back::at_the_acknowledgement:
            lender.releaseUsedFileDescPair("news", row.file_uri);
            break;
        case running_pair_back::at_a_stop: {
            fdm_temp_file_map handed_back;
            fdm->cancel_capture(handle, false, handed_back);
            lender.removeUsedBySourceUri("news");
            break;
        }
        }
    };
    // The client ends the capture, or keeps it for repair, and lets go of what ended.
    const auto end_capture = [&] {
        if (row.code != fdc::error_code::repair_pending)
            client->captures.erase(capture);
        if (row.code)
            running->callback->error(*row.code, capture, false, 5, 3);
        else
            running->callback->capture_complete("", 5, "text/plain", "", running->element._md5, running->element,
                                                capture, false, 0);
        running.reset();
    };
    if (row.while_told) {
        end_capture();
        give_back();
    } else {
        give_back();
        EXPECT_THAT(closes, IsEmpty()) << "the capture still holds the pair";
        end_capture();
    }
    EXPECT_THAT(closes, IsEmpty()) << "the capture's notice still holds the pair";
    loop->run();

    const std::vector<std::string> told = owner->take();
    const auto errors = std::count_if(
        told.begin(), told.end(), [](const std::string& call) { return call.rfind("file_download_error", 0) == 0; });
    const std::string unavailable =
        "file_download_error 7 " + std::string(row.file_uri) + ' ' + std::to_string(handle) + " 10";
    if (row.how == running_pair_back::by_the_pool_alone) {
        EXPECT_EQ(errors, 1) << ::testing::PrintToString(told);
        EXPECT_THAT(told, Contains(unavailable));
    } else {
        EXPECT_EQ(errors, 0) << "the app is told of files it asked back: " << ::testing::PrintToString(told);
    }
    EXPECT_THAT(told, ::testing::Not(Contains(::testing::HasSubstr("capture_complete"))))
        << "the app is told of a file in a pair that it no longer lends";
    EXPECT_THAT(pool->take(), ::testing::Not(Contains(::testing::HasSubstr("release"))))
        << "a pair that the pool has back is given back again";
    EXPECT_EQ(client->captures.count(capture), 0U) << "a repair would run for a pair that the pool has back";
    expect_closed(1);
    EXPECT_EQ(open_descriptor_count(), descriptors - 2) << "only the pair taken back closes";
}

INSTANTIATE_TEST_SUITE_P(
    crossings, running_capture_pair_taken_back,
    ::testing::Values(
        running_pair_back{running_pair_back::by_the_pool_alone, "news/a.txt", 8},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/b.txt", fdc::error_code::capture_failed},
        running_pair_back{running_pair_back::at_the_acknowledgement, "news/a.txt", 8},
        running_pair_back{running_pair_back::at_a_stop, "news/a.txt", 8},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/a.txt", fdc::error_code::repair_pending},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/b.txt", fdc::error_code::repair_pending},
        running_pair_back{running_pair_back::at_the_acknowledgement, "news/a.txt", fdc::error_code::repair_pending},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/a.txt", {}},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/b.txt", {}},
        running_pair_back{running_pair_back::at_the_acknowledgement, "news/a.txt", {}},
        running_pair_back{running_pair_back::at_a_stop, "news/a.txt", {}},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/a.txt", 8, true},
        running_pair_back{running_pair_back::by_the_pool_alone, "news/a.txt", {}, true},
        running_pair_back{running_pair_back::at_the_acknowledgement, "news/a.txt", {}, true}));

// The riding app took the download over with a capture of its own, on a pair of its pool, and another app's copy is
// offered to that capture; the pool then lets go of the capture's pair by itself, and the capture fails: the file is
// the copy's, which waits for a pair of its own, so the app is told nothing, and the pool is not handed the capture's
// pair again.
TEST_F(ride_pair_given_up, a_running_capture_offered_a_copy_does_not_give_back_the_pair_that_the_pool_took_back)
{
    const open_pair mine(storage, "a");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_a_copy(mine));
    hold.reset(); // the pair's holds are the manager's alone
    ASSERT_EQ(client->captures.size(), 1U);
    const std::uint32_t own = client->captures.begin()->first;
    descriptors = open_descriptor_count();

    ASSERT_EQ(lender.leaveOutPast(0, 0), 1U);
    auto running = std::make_optional(client->captures.at(own));
    client->captures.erase(own);
    running->callback->error(8, own, false, 5, 3);
    running.reset();
    loop->run();

    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "a pair that the pool has back is given back again";
    EXPECT_THAT(other_owner->take(), IsEmpty());
    expect_closed(1);
    EXPECT_EQ(open_descriptor_count(), descriptors - 2) << "only the pair taken back closes";
}

// The same capture ends before the pool answers the copy's request, and the pool, which lends by the file, answers
// with the capture's own pair: that pair, in which the app is being told of the file, is not given back for the copy.
TEST_F(ride_pair_given_up,
       a_capture_that_ends_before_its_copys_pair_comes_keeps_its_own_pair_when_the_pool_answers_with_it)
{
    const open_pair mine(storage, "a");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_a_copy(mine));
    ASSERT_EQ(client->captures.size(), 1U);

    write_file(storage.path("b.final"), big);
    client->complete(client->captures.begin()->first, "", big.size(), "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("capture_complete")));
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, hold);
    loop->run();

    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "the pair of the file that the app is told of goes back to the pool";
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

// A third app's download of the file ends too, and its copy is offered to the same running capture, which asks the
// pool again: the capture ends before either answer, and the pool answers both with the capture's own pair, which
// goes back for neither.
TEST_F(ride_pair_given_up, a_capture_offered_two_copies_keeps_its_own_pair_when_the_pool_answers_both_with_it)
{
    const open_pair mine(storage, "a");
    const open_pair third(storage, "c");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_two_copies(mine, third));

    write_file(storage.path("b.final"), big);
    client->complete(client->captures.begin()->first, "", big.size(), "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("capture_complete")));
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, hold);
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, hold);
    loop->run();

    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "the pair of the file that the app is told of goes back to the pool";
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

// The same two copies, and the capture fails before the pool's answers, both with its pair, are taken: the copy asks
// again once, and the pair of its own, which the pool lends for the file again at a second ask, stays the file's.
TEST_F(ride_pair_given_up, a_capture_offered_two_copies_asks_again_once_when_it_fails_before_both_answers)
{
    const open_pair mine(storage, "a");
    const open_pair third(storage, "c");
    const open_pair fresh(storage, "e");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_two_copies(mine, third));

    const std::uint32_t own = client->captures.begin()->first;
    auto running = std::make_optional(client->captures.at(own));
    client->captures.erase(own);
    running->callback->error(8, own, false, 5, 3);
    running.reset();
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, hold);
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, hold);
    loop->run();
    EXPECT_EQ(other_pool->requests.size(), 1U) << "the copy asks again once";
    while (!other_pool->requests.empty()) {
        other_pool->answer(fresh.files);
        loop->run();
    }

    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& call) { return call.rfind("capture_complete", 0) == 0; }),
              1)
        << ::testing::PrintToString(told);
    EXPECT_EQ(read_file(storage.path("e.final")), big);
    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release e.tmp e.final")))
        << "the pair of the file that the app is told of goes back to the pool";
}

// The copy's ask is still queued in the pool when the app stops the path, and the pool drops it. The app asks for the
// path again and hears of the file again; the pool lends the stopped capture's files again for it, and that pair takes
// the copy kept at the stop, with no further ask.
TEST_F(ride_pair_given_up, a_copy_ask_dropped_at_a_stop_leaves_the_next_answer_for_the_element_to_the_new_capture)
{
    const open_pair mine(storage, "a");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_a_copy(mine));

    fdm_temp_file_map handed_back;
    other->cancel_capture(taken_over, false, handed_back);
    other_pool->requests.clear();
    lender.releaseUsedFileDescPair("news", "news/a.txt");
    hold.reset();
    // The app lends its released files again.
    lender.addFreeTempFiles({{"b.tmp", open_pair::open_file(storage.path("b.tmp"))},
                             {"b.final", open_pair::open_file(storage.path("b.final"))}});
    std::uint64_t again = 0;
    other->auto_capture(news, "news", again, 0, {}, false, false, 0);
    client->announce(client->monitors.rbegin()->first, object(3, sum), "news/a.txt", big.size(), "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    ASSERT_TRUE(lender.allocateFileDescPair(other_pool->requests.front(), theirs));
    ASSERT_EQ(theirs.finalTempFile.fileUri, "b.final");
    other_pool->answer(theirs, FreeFileDescRspParams::pair_allocated, std::make_shared<const held_lent_pair>(theirs));
    loop->run();

    EXPECT_EQ(other_pool->requests.size(), 0U) << "asked again for a pair of its own";
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("b.tmp/b.final")));
    EXPECT_TRUE(read_file(storage.path("b.final")) == big) << "the kept copy is in the pair";
}

/// A pool that lends by the file alone answers the copy's ask with the pair of the capture that still runs; the capture
/// then fails and its pair goes back, after the manager took that answer (the capture keeps the pair until it fails)
/// or before (the answer turns out to be a pair that went back): either way the copy asks again, and its own pair
/// takes it, so that the app is told of the file.
class copy_answered_with_the_captures_pair : public ride_pair_given_up, public ::testing::WithParamInterface<bool>
{};

TEST_P(copy_answered_with_the_captures_pair, asks_again_when_that_capture_fails)
{
    const bool answer_taken_first = GetParam();
    const open_pair mine(storage, "a");
    const open_pair fresh(storage, "c");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_a_copy(mine));
    const TempFilePair lent = theirs;
    if (answer_taken_first) {
        other_pool->answer(lent, FreeFileDescRspParams::pair_allocated, hold);
        loop->run();
        EXPECT_THAT(other_owner->take(), IsEmpty());
    }

    const std::uint32_t own = client->captures.begin()->first;
    auto running = std::make_optional(client->captures.at(own));
    client->captures.erase(own);
    running->callback->error(8, own, false, 5, 3);
    running.reset();
    if (!answer_taken_first)
        other_pool->answer(lent, FreeFileDescRspParams::pair_allocated, hold);
    loop->run();
    EXPECT_THAT(other_pool->take(), Contains("release b.tmp b.final"));
    ASSERT_EQ(other_pool->requests.size(), 1U) << "the copy asks again for a pair of its own";
    other_pool->answer(fresh.files);
    loop->run();

    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("capture_complete")));
    EXPECT_EQ(read_file(storage.path("c.final")), big);
}

INSTANTIATE_TEST_SUITE_P(answer, copy_answered_with_the_captures_pair, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "taken_before_the_failure" : "taken_after_the_failure";
                         });

// The pool lends the copy offered to the running capture a pair of its own, not the capture's pair again, which the
// file names there: the copy goes into it while the capture runs, and the app is told of the file in that pair.
TEST_F(ride_pair_given_up, a_copy_offered_to_a_running_capture_is_lent_a_pair_of_its_own)
{
    const open_pair mine(storage, "a");
    ASSERT_NO_FATAL_FAILURE(own_capture_offered_a_copy(mine));
    for (const char* name : {"c.tmp", "c.final"}) {
        write_file(storage.path(name), "");
        lender.addFreeTempFiles({{name, open_pair::open_file(storage.path(name))}});
    }
    TempFilePair lent;
    ASSERT_TRUE(lender.allocateFileDescPair(other_pool->requests.front(), lent));
    EXPECT_EQ(lent.finalTempFile.fileUri, "c.final") << "the copy is lent the running capture's pair again";
    other_pool->answer(lent, FreeFileDescRspParams::pair_allocated, std::make_shared<const held_lent_pair>(lent));
    loop->run();

    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("c.tmp/c.final")));
    EXPECT_TRUE(read_file(storage.path("c.final")) == big) << "the copy is not in its own pair";
}

/// Both applications hear of elements 3 ("hello") and 4 ("world") of news/a.txt, with their digests or without: the
/// first captures them into pairs a and d, and the riding one, which hears them in the same order or the newer first,
/// rides on them with pair b for the element that it hears first and, once `second_ride_answered`, c for the other
/// (or the pair given).
class rides_of_two_elements : public riding_app
{
protected:
    explicit rides_of_two_elements(bool digests = true, bool newer_heard_first = false) : digests(digests)
    {
        for (const std::uint32_t element : {3U, 4U})
            client->announce(monitor(), object(element, digest_of(element)), "news/a.txt", 5, "text/plain");
        for (const std::uint32_t element : newer_heard_first ? std::vector{4U, 3U} : std::vector{3U, 4U})
            client->announce(other_monitor, object(element, digest_of(element)), "news/a.txt", 5, "text/plain");
        loop->run();
        pool->answer(older.files);
        pool->answer(newest.files);
        other_pool->answer(earlier.files);
        loop->run();
        other_owner->take();
        other_pool->take();
    }

    void second_ride_answered(const open_pair* lent = nullptr)
    {
        other_pool->answer((lent ? *lent : newer).files);
        loop->run();
    }

    /// The first application completes element `element` and offers its copy to the riding one.
    void copy_offered(std::uint32_t element)
    {
        const open_pair& captured = element == 3 ? older : newest;
        write_file(storage.path(captured.files.finalTempFile.fileUri), element == 3 ? "hello" : "world");
        client->complete(capture_of(element), "", 5, "text/plain");
        loop->run();
        fdCapturefromOtherAppParams finished = finished_in(captured.files, "news/a.txt", digest_of(element));
        finished.element = element;
        EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
        loop->run();
    }

    /// The second ride answered, into `lent` or its own pair, and element 4's copy offered: the riding app is told of
    /// the copy in the pair named `filled` ("b" or "c"), which holds element 4's bytes.
    void newer_copy_fills(const std::string& filled, const open_pair* lent = nullptr)
    {
        second_ride_answered(lent);
        copy_offered(4);
        EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr(filled + ".tmp/" + filled + ".final")));
        EXPECT_EQ(read_file(storage.path(filled + ".final")), "world");
    }

    std::string digest_of(std::uint32_t element) const
    {
        if (!digests)
            return {};
        return element == 3 ? m1 : m2;
    }

    const bool digests;
    const std::string m2 = ozu_utils::md5Hex("world");
    const open_pair older{storage, "a"};
    const open_pair newest{storage, "d"};
    const open_pair earlier{storage, "b"};
    const open_pair newer{storage, "c"};
};

TEST_F(rides_of_two_elements, a_copy_of_the_newer_element_ends_the_earlier_ride_and_gives_its_pair_back)
{
    newer_copy_fills("c");
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

TEST_F(rides_of_two_elements, a_copy_into_the_pair_lent_again_for_the_newer_element_keeps_that_pair)
{
    riding_pool_lends_as_the_pool_does();
    // The pool lends the used pair of the file's source again for its newer element.
    newer_copy_fills("b", &earlier);
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

TEST_F(rides_of_two_elements, a_copy_of_the_earlier_element_keeps_the_newer_ride_for_its_own_copy)
{
    second_ride_answered();
    copy_offered(3);
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("b.tmp/b.final")));
    EXPECT_THAT(other_pool->take(), Not(Contains(::testing::HasSubstr("release")))) << "the newer ride ended";

    copy_offered(4);
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("c.tmp/c.final")));
    EXPECT_EQ(read_file(storage.path("c.final")), "world");
    EXPECT_THAT(other_pool->take(), Not(Contains(::testing::HasSubstr("release"))));
}

TEST_F(rides_of_two_elements, a_copy_kept_for_the_newer_element_s_pair_ends_the_earlier_ride_at_once)
{
    copy_offered(4);
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));

    second_ride_answered();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("c.tmp/c.final")));
    EXPECT_EQ(read_file(storage.path("c.final")), "world");
}

TEST_F(rides_of_two_elements, an_unanswered_rider_told_both_elements_in_one_pair_awaits_the_newer_alone)
{
    // The pool lends the ride's pair again for the newer element: the answer gives it back as that one's.
    second_ride_answered(&earlier);
    copy_offered(3);
    copy_offered(4);
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("b.tmp/b.final")));
    // The app answers once both reports are relayed, as their notices reach it.
    other->awaits_notice(news, "news/a.txt");
    other->awaits_notice(news, "news/a.txt");
    EXPECT_THAT(other->file_acknowledged("news/a.txt"), ElementsAre(4U));
}

// Element 3's capture fails while element 4 goes on, and the capturing app tells the riding one of element 3 alone:
// that ride ends, and element 4's ride keeps its pair and is filled by its copy.
TEST_F(rides_of_two_elements, a_failure_told_of_the_earlier_element_leaves_the_newer_ride_to_its_copy)
{
    second_ride_answered();
    other->ride_given_up(news, "news", "news/a.txt", 3);
    other_pool->take();
    copy_offered(4);
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("c.tmp/c.final")));
    EXPECT_EQ(read_file(storage.path("c.final")), "world");
    EXPECT_THAT(other_pool->take(), Not(Contains(::testing::HasSubstr("c.tmp"))));
}

// The same while element 4's copy into its ride's pair is still being made.
TEST_F(rides_of_two_elements, a_failure_told_of_the_earlier_element_leaves_the_newer_elements_copy_under_way)
{
    second_ride_answered();
    write_file(storage.path(newest.files.finalTempFile.fileUri), "world");
    client->complete(capture_of(4), "", 5, "text/plain");
    loop->run();
    fdCapturefromOtherAppParams finished = finished_in(newest.files, "news/a.txt", digest_of(4));
    finished.element = 4;
    ASSERT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
    other->ride_given_up(news, "news", "news/a.txt", 3);
    other_pool->take();
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains(::testing::HasSubstr("c.tmp/c.final")));
    EXPECT_EQ(read_file(storage.path("c.final")), "world");
    EXPECT_THAT(other_pool->take(), Not(Contains(::testing::HasSubstr("c.tmp"))));
}

/// The same, with FDTs and offers that give no digest: the offer's element alone tells the versions apart.
class rides_of_two_elements_without_digests : public rides_of_two_elements
{
protected:
    rides_of_two_elements_without_digests() : rides_of_two_elements(false) {}
};

TEST_F(rides_of_two_elements_without_digests, a_copy_fills_the_ride_of_its_own_element)
{
    newer_copy_fills("c");
    EXPECT_EQ(read_file(storage.path("b.final")), "");
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

TEST_F(rides_of_two_elements, an_fdt_of_the_earlier_element_heard_again_after_the_newer_filled_its_ride_makes_no_ride)
{
    second_ride_answered();
    copy_offered(4);
    other_pool->take();
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other_pool->requests.size(), 0U) << "a ride of element 3 asks for a pair";
}

// Another session of the service still carries the earlier version, as element 2, when element 4's FDT expires: its
// FDT heard again makes no ride until it has expired too.
TEST_F(rides_of_two_elements, the_mark_of_the_newer_element_stays_while_another_session_announces_an_earlier_one)
{
    element_info elsewhere = object(2, m1);
    elsewhere._tsi = 6;
    second_ride_answered();
    client->announce(other_monitor, elsewhere, "news/a.txt", 5, "text/plain");
    loop->run();
    copy_offered(4);
    const std::size_t asked = other_pool->requests.size();
    const auto callback = client->monitors.at(other_monitor).callback;
    callback->fdt_expired(other_monitor, object(4, m2));
    loop->run();
    client->announce(other_monitor, elsewhere, "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other_pool->requests.size(), asked) << "a ride of element 2 asks for a pair";
    EXPECT_EQ(other->ride_mark_count(), 1U);
    callback->fdt_expired(other_monitor, elsewhere);
    loop->run();
    EXPECT_EQ(other->ride_mark_count(), 0U);
}

// Element 3, which its session's FDTs name no more since element 4 took its place, holds no mark.
TEST_F(rides_of_two_elements, an_earlier_element_that_its_session_replaced_holds_no_mark)
{
    second_ride_answered();
    copy_offered(4);
    client->monitors.at(other_monitor).callback->fdt_expired(other_monitor, object(4, m2));
    loop->run();
    EXPECT_EQ(other->ride_mark_count(), 0U);
}

// The delivery client read its stored FDT table only after it had numbered elements 3 and 4: the stored session's
// element 9, of an earlier life, is older than both, and its FDT makes no ride once element 4 has filled one.
TEST_F(rides_of_two_elements, an_element_of_a_stored_table_read_late_counts_older_than_those_numbered_before)
{
    constexpr std::uint64_t numbered_before_the_read = std::uint64_t{1} << 32;
    client->ages = {{3, numbered_before_the_read + 3}, {4, numbered_before_the_read + 4}};
    element_info stored = object(9, ozu_utils::md5Hex("hi"));
    stored._tsi = 6;
    second_ride_answered();
    copy_offered(4);
    const std::size_t asked = other_pool->requests.size();
    client->announce(other_monitor, stored, "news/a.txt", 2, "text/plain");
    loop->run();
    EXPECT_EQ(other_pool->requests.size(), asked) << "a ride of element 9 asks for a pair";
}

// The file's schedule is withdrawn, and its FDTs' expiries are never heard: its marks go with it.
TEST_F(rides_of_two_elements, a_withdrawn_file_takes_its_marks_with_it)
{
    std::uint64_t own = 0;
    other->auto_capture(news, "sport", own, 0, {}, false, false, 0);
    second_ride_answered();
    copy_offered(4);
    ASSERT_EQ(other->ride_mark_count(), 1U);
    for (const auto& [handle, subscription] : scheduler->file_subscribers)
        subscription.subscriber->deleteFile(news, "news/a.txt");
    loop->run();
    EXPECT_EQ(other->ride_mark_count(), 0U);
}

/// What withdraws the file that the riding application rides on while the download that it rides on runs, whether
/// the riding application's pool lends its pair before that, whether the file's transmission has ended, and whether
/// the riding application hears of its session's start before its ride is made or only after.
using ride_withdrawal =
    std::tuple<bool /* the whole session */, bool /* lent before */, bool /* sent */, bool /* started first */>;

class withdrawn_ride : public riding_app, public ::testing::WithParamInterface<ride_withdrawal>
{};

// The riding application downloads nothing, but hears the withdrawals of the schedule that the download it rides on
// follows: its ride ends as that download does, and the pair lent for it goes back to its pool, also where the pool
// lends it only after the withdrawal. Its manager tells it nothing: a file withdrawn after its transmission is told
// to the capturing application, whose notice the gateway hands on to the riders. Nothing of the ride is left.
TEST_P(withdrawn_ride, ends_as_the_download_it_rides_on_and_gives_its_pair_back)
{
    const auto [whole_session, lent_before, sent, started_first] = GetParam();
    // The scheduler tells a new subscriber of the session that runs, a notice that may reach the riding application
    // only after the delivery client has told it of the file.
    if (started_first)
        sessions(news).startSession(news, false, 1);
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    both_hear_and_lend(mine, lent_before ? &theirs : nullptr);
    if (!started_first) {
        sessions(news).startSession(news, false, 1);
        loop->run();
    }
    ASSERT_EQ(other->on_air_count(), 1U);
    if (sent) {
        for (const auto& [handle, subscription] : scheduler->file_subscribers)
            subscription.subscriber->stopFile(news, "news/a.txt");
        loop->run();
        owner->take();
    }
    if (whole_session) {
        for (const auto& [handle, subscription] : scheduler->session_subscribers)
            subscription.subscriber->deleteSession(news, 1);
    } else {
        for (const auto& [handle, subscription] : scheduler->file_subscribers)
            subscription.subscriber->deleteFile(news, "news/a.txt");
    }
    loop->run();
    if (!lent_before) {
        other_pool->answer(theirs.files);
        loop->run();
    }
    EXPECT_TRUE(client->captures.empty());
    if (sent)
        EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/a.txt 0 10"));
    else
        EXPECT_THAT(owner->take(), IsEmpty());
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
    if (!whole_session) {
        EXPECT_EQ(other->on_air_count(), 0U);
    }
    fdm_temp_file_map handed_back;
    other->cancel_capture(riding_request, false, handed_back);
    EXPECT_THAT(handed_back, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(file_or_session, withdrawn_ride,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()));

// With a request of its own the riding application follows the whole schedule: a ride made before the start of its
// session reaches it ends with that session's deletion all the same.
TEST_F(riding_app, a_ride_made_before_a_whole_subscriber_hears_its_session_start_ends_with_the_session)
{
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/sport", own, 0, {}, false, false, 0), fdm_result::success);
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    both_hear_and_lend(mine, &theirs);
    sessions(news).startSession(news, false, 1);
    loop->run();
    for (const auto& [handle, subscription] : scheduler->session_subscribers)
        subscription.subscriber->deleteSession(news, 1);
    loop->run();
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

// The capturing app tells a failure of news/a.txt that names no element: its FDT never came to it, and the pool gives
// back no pair lent for a version that was heard. The ride of element 3, which only the riding app heard, keeps its
// pair, and gives it back as its session ends.
TEST_F(riding_app, a_failure_of_a_version_never_announced_leaves_the_ride_of_a_heard_one_with_its_pair)
{
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/sport", own, 0, {}, false, false, 0), fdm_result::success);
    const open_pair theirs(storage, "b");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    other_pool->answer(theirs.files);
    loop->run();
    sessions(news).startSession(news, false, 1);
    loop->run();
    other->ride_given_up(news, "news", "news/a.txt", std::nullopt);
    for (const auto& [handle, subscription] : scheduler->session_subscribers)
        subscription.subscriber->deleteSession(news, 1);
    loop->run();
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

// Between two sessions, the first ended and the next not started, neither a capture nor a ride is of the ended one:
// both are of the next to start, and end with its deletion.
TEST_F(riding_app, a_download_and_its_ride_made_between_two_sessions_end_with_the_deletion_of_the_next)
{
    const auto every_subscriber = [&](const std::function<void(SessionScheduleNotificationInterface&)>& tell) {
        for (const auto& [handle, subscription] : scheduler->session_subscribers)
            tell(*subscription.subscriber);
        loop->run();
    };
    // The capturing application runs session 1 already; the riding one hears of it on its subscription.
    sessions(news).startSession(news, false, 1);
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.stopSession(news); });
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    both_hear_and_lend(mine, &theirs);
    ASSERT_EQ(client->captures.size(), 1U);
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.startSession(news, false, 2); });
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.deleteSession(news, 2); });
    EXPECT_TRUE(client->captures.empty());
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

// Sessions that overlap need not stop in the order they started: once the later has stopped, a download and its ride
// are of the earlier, which still runs, and end with its deletion, not with the later's.
TEST_F(riding_app, a_download_and_its_ride_made_after_an_overlapping_session_stopped_are_of_the_one_still_running)
{
    const auto every_subscriber = [&](const std::function<void(SessionScheduleNotificationInterface&)>& tell) {
        for (const auto& [handle, subscription] : scheduler->session_subscribers)
            tell(*subscription.subscriber);
        loop->run();
    };
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.startSession(news, false, 1); });
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.startSession(news, false, 2); });
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.stopSessionOf(news, 2); });
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    both_hear_and_lend(mine, &theirs);
    ASSERT_EQ(client->captures.size(), 1U);
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.deleteSession(news, 2); });
    EXPECT_EQ(client->captures.size(), 1U) << "the stopped session's deletion ended the download";
    EXPECT_THAT(other_pool->released_elements, IsEmpty()) << "the stopped session's deletion ended the ride";
    every_subscriber([](SessionScheduleNotificationInterface& sessions) { sessions.deleteSession(news, 1); });
    EXPECT_TRUE(client->captures.empty());
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

// The riding application's subscription to the withdrawals alone gives way to a whole one when it asks for a download
// of its own, without a second subscription beside it, and its last request's stop withdraws that one.
TEST_F(riding_app, a_request_of_its_own_replaces_the_riders_subscription_and_its_last_stop_withdraws_it)
{
    const auto counts = [&] {
        return std::vector<std::size_t>{scheduler->session_subscribers.size(), scheduler->file_subscribers.size()};
    };
    const std::vector<std::size_t> riding = counts();
    std::uint64_t own = 0;
    ASSERT_EQ(other->auto_capture(news, "news/sport", own, 0, {}, false, false, 0), fdm_result::success);
    EXPECT_EQ(counts(), riding);
    fdm_temp_file_map handed_back;
    other->cancel_capture(own, false, handed_back);
    other->cancel_capture(riding_request, false, handed_back);
    EXPECT_EQ(counts(), (std::vector<std::size_t>{riding[0] - 1, riding[1] - 1}));
}

class ride_on_its_own : public riding_app, public ::testing::WithParamInterface<bool>
{};

// A ride that the download it rode on no longer serves takes up the service's session as a request of its own does:
// that download ends the session when it is done, which would leave the ride to hear nothing more. So where it finds
// the file stored as another app's copy and downloads it into its own files, and where it is offered the copy of a
// file whose FDT it has not heard yet, which it then keeps for that FDT.
TEST_P(ride_on_its_own, takes_up_the_services_session)
{
    const auto activations = [&] {
        const std::vector<std::string> asked = services->requests();
        return std::set<std::string>(asked.begin(), asked.end());
    };
    const auto session_starts = [&] {
        services->forget_requests();
        for (const auto& [handle, subscription] : scheduler->session_subscribers)
            subscription.subscriber->startSession(news, true, 1);
        loop->run();
        return activations();
    };
    // The capturing app's download has stored the file in its pair before the riding app hears of it.
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    loop->run();
    const std::set<std::string> before = session_starts();
    if (GetParam()) {
        client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        ASSERT_EQ(other_pool->requests.size(), 1U) << "the ride downloads the file itself";
    } else {
        other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
        loop->run();
        ASSERT_THAT(other_pool->requests, IsEmpty()) << "the copy waits for the file's FDT";
    }
    const std::set<std::string> after = session_starts();
    EXPECT_EQ(after.size(), before.size() + 1) << testing::PrintToString(after);
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()))
        << testing::PrintToString(after);
}

INSTANTIATE_TEST_SUITE_P(rides, ride_on_its_own, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "downloading_a_file_stored_for_another_app" : "keeping_a_copy_for_an_unheard_fdt");
});

// A ride that has taken up its service's session, and the other requests that download beside rides.
class session_taken_up : public riding_app
{
protected:
    /// How many of the lines begin with `prefix`.
    static std::size_t count_of(const std::vector<std::string>& lines, const std::string& prefix)
    {
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }
    /// One round of a file's notices whose FDT never came: the riding app's manager's answer to each of `paths`, in
    /// order, whether that notice is the first of the round.
    struct told_round
    {
        const char* order;
        std::initializer_list<const char*> paths;
        std::vector<bool> expected;
    };
    /// The file's transmission starts and ends, which begins a round of its notices: what the riding app is told.
    std::vector<std::string> transmission_of(const std::string& file)
    {
        every_file_subscriber_hears([&](auto& subscriber) { subscriber.startFile(news, file, ""); });
        every_file_subscriber_hears([&](auto& subscriber) { subscriber.stopFile(news, file); });
        return other_owner->take();
    }
    /// The riding app's manager's answers to the notices of `file` for each of `paths`, in order.
    std::vector<bool> first_told_of(std::initializer_list<const char*> paths, const std::string& file)
    {
        std::vector<bool> told;
        for (const char* path : paths)
            told.push_back(other->first_told_unavailable(news, path, file));
        return told;
    }
    /// The riding app's request of the path gives way to a ride of `ride` beside an own request of the path, whose
    /// handle it returns, and the session starts.
    std::uint64_t own_request_beside_a_ride_of(const std::string& ride)
    {
        other->cancel_capture(riding_request, false);
        loop->run();
        std::uint64_t own = 0;
        other->auto_capture(news, ride, riding_request, 0, {}, false, true, 0);
        other->auto_capture(news, "news", own, 0, {}, false, false, 0);
        session_starts();
        return own;
    }
    std::uint64_t own_request_beside_a_ride_of_news_c() { return own_request_beside_a_ride_of("news/c.txt"); }
    /// The riding app's request of the path gives way to two rides, of news/x and of `inner` within it, and the
    /// session starts; the inner ride's handle.
    std::uint64_t rides_on_news_x_and(const std::string& inner)
    {
        other->cancel_capture(riding_request, false);
        loop->run();
        std::uint64_t outer_ride = 0;
        std::uint64_t inner_ride = 0;
        other->auto_capture(news, "news/x", outer_ride, 0, {}, false, true, 0);
        other->auto_capture(news, inner, inner_ride, 0, {}, false, true, 0);
        session_starts();
        return inner_ride;
    }
    /// Every subscriber of the news service hears its session start: the activations asked for then.
    std::set<std::string> session_starts()
    {
        services->forget_requests();
        for (const auto& [h, subscription] : scheduler->session_subscribers)
            subscription.subscriber->startSession(news, true, 1);
        loop->run();
        const std::vector<std::string> asked = services->requests();
        return std::set<std::string>(asked.begin(), asked.end());
    }
    /// The riding application takes up the session with the first application's copy of news/a.txt.
    void rider_takes_up_the_session()
    {
        first_pair = std::make_unique<open_pair>(storage, "a");
        first_app_downloads_alone(*first_pair);
        loop->run();
        other->captureCompleteOtherApp(finished_in(first_pair->files, "news/a.txt"));
        loop->run();
        ASSERT_EQ(session_starts().size(), 2U) << "the rider took the session up";
    }
    /// `rider_takes_up_the_session`, and the schedule of news/c.txt, which it still only rides on, starts for every
    /// subscriber.
    void taken_up_as_news_c_starts()
    {
        rider_takes_up_the_session();
        for (const auto& [h, subscription] : scheduler->file_subscribers)
            subscription.subscriber->startFile(news, "news/c.txt", "");
        loop->run();
    }
    /// `taken_up_as_news_c_starts`, the riding request hears news/c.txt's FDT and its transmission ends; then the
    /// file is withdrawn by a delete of its own schedule or of its session: what the rider is told of that.
    std::vector<std::string> told_of_withdrawn_news_c(bool whole_session)
    {
        taken_up_as_news_c_starts();
        client->announce(other_monitor, object(9, m1), "news/c.txt", 5, "text/plain");
        loop->run();
        every_file_subscriber_hears([&](auto& subscriber) { subscriber.stopFile(news, "news/c.txt"); });
        other_owner->take();
        if (whole_session) {
            for (const auto& [h, subscription] : scheduler->session_subscribers)
                subscription.subscriber->deleteSession(news, 1);
            loop->run();
        } else {
            every_file_subscriber_hears([&](auto& subscriber) { subscriber.deleteFile(news, "news/c.txt"); });
        }
        return other_owner->take();
    }
    /// A ride of "news" of another app, which stores on a path, whose handle goes into `ride`; with `captures_news_b`,
    /// the ride hears element 8 of news/b.txt and captures it itself.
    std::shared_ptr<mgmnt_pimpl> path_ride(std::uint64_t& ride, bool captures_news_b)
    {
        auto path_rider = another_app(csw::base::file::MOUNT_INTERNAL);
        path_rider->auto_capture(news, "news", ride, 0, {}, false, true, 0);
        if (captures_news_b) {
            client->announce(client->monitors.rbegin()->first, object(8, m1), "news/b.txt", 5, "text/plain");
            loop->run();
        }
        return path_rider;
    }
    void every_file_subscriber_hears(const std::function<void(FileScheduleNotificationInterface&)>& event)
    {
        for (const auto& [h, subscription] : scheduler->file_subscribers)
            event(*subscription.subscriber);
        loop->run();
    }

    std::unique_ptr<open_pair> first_pair;
};

TEST_F(session_taken_up, a_cancel_after_the_take_up_deactivates_once_and_withdraws_the_subscription)
{
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    loop->run();
    const std::size_t subscriptions_before = scheduler->session_subscribers.size();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    const std::set<std::string> activations = session_starts();
    ASSERT_EQ(activations.size(), 2U);
    services->forget_requests();
    other->cancel_capture(riding_request, false);
    loop->run();
    EXPECT_EQ(count_of(services->requests(), "deactivate 7"), 1U) << testing::PrintToString(services->requests());
    EXPECT_EQ(scheduler->session_subscribers.size(), subscriptions_before - 1);
    EXPECT_EQ(session_starts().size(), 1U);
}

// A request of its own on a service whose record is a rider's downloads on its own: it needs a session of its own.
TEST_F(session_taken_up, a_capture_once_beside_a_ride_that_downloads_takes_up_the_session)
{
    const std::set<std::string> before = session_starts();
    std::uint64_t once = 0;
    other->capture_once(news, "news/b.txt", once, 0);
    client->announce(client->monitors.rbegin()->first, object(8, m1), "news/b.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U) << "the capture once downloads the file itself";
    EXPECT_EQ(session_starts().size(), before.size() + 1);
}

// A ride of an app that stores on a path downloads on its own at once.
TEST_F(session_taken_up, a_ride_on_a_path_that_downloads_takes_up_the_session)
{
    const std::set<std::string> before = session_starts();
    auto path_rider = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t ride = 0;
    path_rider->auto_capture(news, "news", ride, 0, {}, false, true, 0);
    const std::size_t captures = client->captures.size();
    client->announce(client->monitors.rbegin()->first, object(8, m1), "news/b.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(client->captures.size(), captures + 1) << "the path rider downloads the file itself";
    EXPECT_EQ(session_starts().size(), before.size() + 1);
}

// A path rider downloads what it hears on its own: a failure of that download is its own to tell, as the capturing
// app tells of its own.
TEST_F(session_taken_up, a_path_rider_tells_of_its_own_download_that_fails)
{
    std::uint64_t ride = 0;
    const auto path_rider = path_ride(ride, true);
    session_starts();
    every_file_subscriber_hears([&](auto& subscriber) { subscriber.startFile(news, "news/b.txt", ""); });
    other_owner->take();
    client->fail(capture_of(8), fdc::error_code::file_gone);
    loop->run();
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(count_of(told, "file_download_error 7 news/b.txt"), 1U) << testing::PrintToString(told);
}

// A ride of another file heard on the session that the rider rode on ends with that session's deletion, once the
// rider has taken the session up; two rides of one app give their session back with the last one's cancel.
TEST_F(session_taken_up, the_rides_of_a_session_taken_up_end_with_its_deletion_and_the_last_cancel_deactivates)
{
    std::uint64_t second_ride = 0;
    other->auto_capture(news, "news/c.txt", second_ride, 0, {}, false, true, 0);
    sessions(news).startSession(news, false, 1);
    loop->run();
    client->announce(other_monitor, object(9, m1), "news/c.txt", 5, "text/plain");
    loop->run();
    const open_pair theirs(storage, "c");
    other_pool->answer(theirs.files);
    loop->run();
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    loop->run();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    ASSERT_EQ(session_starts().size(), 2U) << "the rider took the session up";
    other_pool->released_elements.clear();
    for (const auto& [h, subscription] : scheduler->session_subscribers)
        subscription.subscriber->deleteSession(news, 1);
    loop->run();
    EXPECT_THAT(other_pool->released_elements, ElementsAre(9U)) << "the ride of news/c.txt ends with its session";
    services->forget_requests();
    other->cancel_capture(riding_request, false);
    loop->run();
    EXPECT_EQ(count_of(services->requests(), "deactivate 7"), 0U) << testing::PrintToString(services->requests());
    other->cancel_capture(second_ride, false);
    loop->run();
    EXPECT_EQ(count_of(services->requests(), "deactivate 7"), 1U) << testing::PrintToString(services->requests());
}

// A file that the rider still only rides on is reported by the download it rides on, which the rider hears of through
// that app: its own manager, which follows the session it took up, tells it nothing of its own.
TEST_F(session_taken_up, a_ridden_file_whose_fdt_never_comes_is_reported_by_the_capturing_app_alone)
{
    taken_up_as_news_c_starts();
    owner->take();
    other_owner->take();
    every_file_subscriber_hears([&](auto& subscriber) { subscriber.stopFile(news, "news/c.txt"); });
    EXPECT_EQ(count_of(owner->take(), "file_download_error 7 news/c.txt"), 1U);
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(count_of(told, "file_download_error 7 news/c.txt"), 0U) << testing::PrintToString(told);
}

// The same of its withdrawal after the transmission, by a delete of its own schedule or of its session.
TEST_F(session_taken_up, a_ridden_file_withdrawn_after_its_transmission_is_reported_by_the_capturing_app_alone)
{
    const std::vector<std::string> told = told_of_withdrawn_news_c(false);
    EXPECT_EQ(count_of(told, "file_download_error 7 news/c.txt"), 0U) << testing::PrintToString(told);
}

TEST_F(session_taken_up, a_ridden_file_whose_session_is_withdrawn_after_its_transmission_is_left_to_the_capturing_app)
{
    const std::vector<std::string> told = told_of_withdrawn_news_c(true);
    EXPECT_EQ(count_of(told, "file_download_error 7 news/c.txt"), 0U) << testing::PrintToString(told);
}

// An own request of the app covers the file beside a ride that covers it more closely: the own request asked for the
// file as well, and its app (and whoever rides on its download) hears of the file for it; the ride hears of it by the
// download that it rides on. So of a file whose FDT never comes, and of one withdrawn after its transmission whose FDT
// only the ride heard.
TEST_F(session_taken_up, a_file_that_no_capture_holds_is_told_for_an_own_request_beside_a_closer_ride)
{
    for (const bool withdrawn : {false, true}) {
        SCOPED_TRACE(withdrawn ? "withdrawn" : "FDT never comes");
        other->cancel_capture(riding_request, false);
        loop->run();
        std::uint64_t own = 0;
        other->auto_capture(news, "news/c.txt", riding_request, 0, {}, false, true, 0);
        const std::uint32_t ride_monitor = client->monitors.rbegin()->first;
        other->auto_capture(news, "news", own, 0, {}, false, false, 0);
        session_starts();
        every_file_subscriber_hears([&](auto& subscriber) { subscriber.startFile(news, "news/c.txt", ""); });
        if (withdrawn) {
            client->announce(ride_monitor, object(9, m1), "news/c.txt", 5, "text/plain");
            loop->run();
        }
        other_owner->take();
        every_file_subscriber_hears([&](auto& subscriber) { subscriber.stopFile(news, "news/c.txt"); });
        if (withdrawn)
            every_file_subscriber_hears([&](auto& subscriber) { subscriber.deleteFile(news, "news/c.txt"); });
        const std::vector<std::string> told = other_owner->take();
        EXPECT_EQ(count_of(told, "file_download_error 7 news/c.txt " + std::to_string(own) + " 10"), 1U)
            << testing::PrintToString(told);
        EXPECT_EQ(count_of(told, "file_download_error"), 1U) << testing::PrintToString(told);
        other->cancel_capture(own, false);
        loop->run();
    }
}

// Such a file reaches the app twice: by its manager's notice for the own request, and by the ridden download's, which
// the gateway hands on for the ride, in either order. The manager says which one is the second, which the app is not
// told, for each transmission of the file anew; with no ride beside the own request, every notice is the first.
TEST_F(session_taken_up, of_the_two_notices_of_a_file_told_for_an_own_request_and_a_ride_only_the_first_is_told)
{
    const std::uint64_t own = own_request_beside_a_ride_of_news_c();
    const auto transmission_ends = [&] {
        return count_of(transmission_of("news/c.txt"),
                        "file_download_error 7 news/c.txt " + std::to_string(own) + " 10");
    };
    using answers = std::vector<bool>;
    const auto first_of = [&](std::initializer_list<const char*> paths) { return first_told_of(paths, "news/c.txt"); };
    const told_round rounds[] = {
        {"the own notice first", {"news", "news/c.txt"}, {true, false}},
        {"the ride's first", {"news/c.txt", "news"}, {true, false}},
        {"the own notice never came", {"news/c.txt"}, {true}},
        {"after a round that had one", {"news", "news/c.txt"}, {true, false}},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.order);
        EXPECT_EQ(transmission_ends(), 1U);
        EXPECT_EQ(first_of(round.paths), round.expected);
    }
    other->cancel_capture(riding_request, false);
    loop->run();
    EXPECT_EQ(transmission_ends(), 1U);
    EXPECT_EQ(first_of({"news", "news"}), (answers{true, true})) << "an own request alone tells each notice";
}

// An app whose rides on two downloads, and its own request, all cover a file hears of it from each of them.
TEST_F(session_taken_up, a_file_that_more_than_two_requests_cover_is_told_once_a_round)
{
    rides_on_news_x_and("news/x/c.txt");
    const auto new_round = [&] { transmission_of("news/x/c.txt"); };
    using answers = std::vector<bool>;
    const auto first_of = [&](std::initializer_list<const char*> paths) {
        return first_told_of(paths, "news/x/c.txt");
    };
    new_round();
    EXPECT_EQ(first_of({"news/x", "news/x/c.txt"}), (answers{true, false})) << "two rides and no own request";
    std::uint64_t own = 0;
    other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    const told_round rounds[] = {
        {"the own notice first", {"news", "news/x", "news/x/c.txt"}, {true, false, false}},
        {"a ride's first", {"news/x/c.txt", "news", "news/x"}, {true, false, false}},
        {"a ride's notice never came", {"news/x", "news"}, {true, false}},
        {"the round after it", {"news/x/c.txt", "news/x", "news"}, {true, false, false}},
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.order);
        new_round();
        EXPECT_EQ(first_of(round.paths), round.expected);
    }
}

// The notices of a file's end are delayed by the repair back-off: a new schedule of the file that starts meanwhile
// leaves the late notice of the last end to its round. Without the back-off, the ridden download's notice of an end
// may come before this manager hears the end, which leaves its own notice to that round.
TEST_F(session_taken_up, a_late_notice_after_the_files_next_schedule_started_is_of_the_round_before)
{
    own_request_beside_a_ride_of_news_c();
    using answers = std::vector<bool>;
    const auto first_of = [&](std::initializer_list<const char*> paths) { return first_told_of(paths, "news/c.txt"); };
    const auto file_heard = [&](bool start) {
        every_file_subscriber_hears([&](auto& subscriber) {
            if (start)
                subscriber.startFile(news, "news/c.txt", "");
            else
                subscriber.stopFile(news, "news/c.txt");
        });
    };
    transmission_of("news/c.txt");
    EXPECT_EQ(first_of({"news"}), (answers{true}));
    file_heard(true);
    EXPECT_EQ(first_of({"news/c.txt"}), (answers{false})) << "the ride's notice of the first end";
    file_heard(false);
    EXPECT_EQ(first_of({"news/c.txt", "news"}), (answers{true, false})) << "the second end's";
    file_heard(true);
    EXPECT_EQ(first_of({"news/c.txt"}), (answers{true})) << "the ride's notice of the third end, heard here later";
    file_heard(false);
    EXPECT_EQ(first_of({"news"}), (answers{false}));
    EXPECT_EQ(other->unavailable_mark_count(), 0U);
}

// A round whose other notice never comes, as where the app whose download a ride rides on goes before it tells the
// file, stays open, one a file: a service of ever new files keeps no more than a bounded number of them.
TEST_F(session_taken_up, the_open_rounds_of_files_whose_other_notice_never_comes_are_bounded)
{
    rides_on_news_x_and("news/x/y");
    constexpr std::size_t files = unavailable_rounds::bound + 200;
    for (std::size_t n = 0; n < files; ++n)
        ASSERT_TRUE(other->first_told_unavailable(news, "news/x/y", "news/x/y/" + std::to_string(n) + ".txt"));
    EXPECT_LE(other->unavailable_mark_count(), unavailable_rounds::bound);
    EXPECT_GT(other->unavailable_mark_count(), 0U);
    EXPECT_FALSE(other->first_told_unavailable(news, "news/x", "news/x/y/" + std::to_string(files - 1) + ".txt"))
        << "the latest round still waits for the other notice";
}

// A session whose many files all fail at once, with the repair back-off delaying each notice: an app that asks for
// them by its own request and rides on another app's download of them hears of each twice, and is told each once.
// Past the most files that a service's schedule holds, the oldest round goes, and its late notice alone is told again.
TEST_F(session_taken_up, many_files_failing_at_once_are_each_told_once)
{
    own_request_beside_a_ride_of("news/x");
    const std::pair<std::size_t, std::size_t> bursts[] = {
        {64, 0}, {65, 0}, {100, 0}, {1000, 0}, {unavailable_rounds::bound + 1, 1}};
    for (const auto& [files, told_again] : bursts) {
        SCOPED_TRACE(files);
        const auto file = [&](std::size_t n) {
            return "news/x/" + std::to_string(files) + "/" + std::to_string(n) + ".txt";
        };
        for (std::size_t n = 0; n < files; ++n)
            ASSERT_TRUE(other->first_told_unavailable(news, "news", file(n)));
        std::size_t twice = 0;
        for (std::size_t n = 0; n < files; ++n)
            twice += other->first_told_unavailable(news, "news/x", file(n)) ? 1U : 0U;
        EXPECT_EQ(twice, told_again);
        EXPECT_EQ(other->unavailable_mark_count(), 0U);
    }
}

// A file that never came, told for an own request and for a ride beside many other requests of the service: each
// notice looks up what covers the file, and costs the same however many requests lie elsewhere.
TEST_F(session_taken_up, a_notice_of_a_file_that_never_came_costs_the_same_beside_many_requests)
{
    own_request_beside_a_ride_of("news/x");
    unsigned held = 0;
    unsigned round = 0;
    std::size_t told_twice = 0;
    const auto cost_beside = [&](unsigned requests) {
        for (; held < requests; ++held) {
            std::uint64_t handle = 0;
            other->auto_capture(news, "elsewhere/p-" + std::to_string(held), handle, 0, {}, false, false, 0);
        }
        return least_thread_seconds(5, [&] {
            for (int file = 0; file < 32; ++file, ++round) {
                const std::string uri = "news/x/" + std::to_string(round) + ".txt";
                const bool first = other->first_told_unavailable(news, "news", uri);
                told_twice += first && other->first_told_unavailable(news, "news/x", uri) ? 1U : 0U;
            }
        });
    };
    EXPECT_EQ(first_growing_size({2'048, 4'096, 8'192}, 0.0005, cost_beside), "");
    EXPECT_EQ(told_twice, 0U) << "each file is told once, for the own request";
}

// The rounds of a service at its bound, each waiting for a notice that never comes, and one more, which drops the
// oldest. Its file's schedule starts and ends again later: that end's notices are a round of their own, told once,
// which drops the next oldest. A request of that one told again begins a later round too.
TEST_F(session_taken_up, a_dropped_round_ends_as_an_open_one_would)
{
    own_request_beside_a_ride_of("news/x");
    const auto file = [](std::size_t n) { return "news/x/" + std::to_string(n) + ".txt"; };
    for (std::size_t n = 0; n <= unavailable_rounds::bound; ++n)
        ASSERT_TRUE(other->first_told_unavailable(news, "news", file(n)));
    transmission_of(file(0));
    EXPECT_EQ(first_told_of({"news", "news/x"}, file(0)), (std::vector<bool>{true, false})) << "its next schedule's";
    EXPECT_EQ(first_told_of({"news", "news/x"}, file(1)), (std::vector<bool>{true, false})) << "a later round";
}

// A burst past the bound of files that three requests cover, each notice of every file in turn: the dropped round's
// later notices are told, and begin no round that would drop another.
TEST_F(session_taken_up, a_dropped_round_of_three_notices_drops_no_other)
{
    rides_on_news_x_and("news/x/y");
    std::uint64_t own = 0;
    other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    const std::size_t files = unavailable_rounds::bound + 1;
    const auto file = [](std::size_t n) { return "news/x/y/" + std::to_string(n) + ".txt"; };
    std::set<std::size_t> told_again;
    for (const char* path : {"news", "news/x", "news/x/y"})
        for (std::size_t n = 0; n < files; ++n)
            if (other->first_told_unavailable(news, path, file(n)) && std::string(path) != "news")
                told_again.insert(n);
    EXPECT_EQ(told_again, (std::set<std::size_t>{0}));
    EXPECT_EQ(other->unavailable_mark_count(), 0U);
}

// The riding app rides on two of the first app's downloads, of news/x and of news/x/y, and asks for news itself: the
// first app's manager tells a file of news/x/y whose FDT never came once, for its closer request, and that notice is
// handed on to each ride that covers the file. With the riding app's own notice, the round has every notice that it
// expects: the app is told once, and no round is left open.
TEST_F(session_taken_up, the_notice_of_one_apps_downloads_for_two_rides_on_them_closes_the_round)
{
    ask_anew_for("news/x");
    std::uint64_t inner = 0;
    fdm->auto_capture(news, "news/x/y", inner, 1, {}, false, false, 0);
    rides_on_news_x_and("news/x/y");
    std::uint64_t own = 0;
    other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    loop->run();
    owner->take();
    const std::string file = "news/x/y/1.txt";
    const std::string unavailable = "file_download_error 7 " + file + " ";
    EXPECT_EQ(count_of(transmission_of(file), unavailable + std::to_string(own) + " 10"), 1U);
    const std::vector<std::string> ridden = owner->take();
    EXPECT_EQ(count_of(ridden, unavailable), 1U) << testing::PrintToString(ridden);
    EXPECT_EQ(count_of(ridden, unavailable + std::to_string(inner) + " 10"), 1U) << testing::PrintToString(ridden);
    EXPECT_EQ(first_told_of({"news/x/y", "news", "news/x"}, file), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(other->unavailable_mark_count(), 0U);
}

// A service's rounds and marks both at their bound, of files of long names, as a service of ever new files leaves them
// where a notice of each never comes: each name is held once, whether of a round or of a mark.
TEST(unavailable_rounds_held, each_file_name_is_held_once_at_the_bound)
{
    constexpr std::size_t name = 1000;
    const auto file = [](std::size_t n) { return std::to_string(n) + std::string(name, 'f'); };
    const std::size_t before = bytes_in_use();
    {
        unavailable_rounds rounds;
        for (std::size_t n = 0; n < 2 * unavailable_rounds::bound; ++n)
            ASSERT_TRUE(rounds.told(1, file(n), "news", 2).first);
        ASSERT_EQ(rounds.size(), unavailable_rounds::bound);
        EXPECT_TRUE(rounds.told(1, file(0), "news/x", 2).of_dropped) << "the oldest mark is still held";
        const std::size_t held = bytes_in_use() - before;
        EXPECT_LT(held, 2 * unavailable_rounds::bound * (name + name / 2)) << held / (2 * unavailable_rounds::bound);
    }
}

// A service's rounds past the bound, with marks, of files within news/x, of a file named as that folder's parent, and
// of a file of news/xy: a request's end looks at the rounds and marks of the files that its path covers alone.
TEST(unavailable_rounds_held, a_request_s_end_looks_at_the_rounds_and_marks_of_the_files_it_covers_alone)
{
    unavailable_rounds rounds;
    const auto file = [](std::size_t n) { return "news/x/" + std::to_string(n) + ".txt"; };
    for (std::size_t n = 0; n <= unavailable_rounds::bound; ++n)
        ASSERT_TRUE(rounds.told(1, file(n), "news", 2).first);
    for (const char* other : {"news", "news/xy/1.txt"})
        ASSERT_TRUE(rounds.told(1, other, "news", 2).first);
    std::set<std::string> looked_at;
    const auto only_one_left = [&](const std::string& each) {
        looked_at.insert(each);
        return unavailable_rounds::expected{1, false};
    };
    rounds.forget(1, "sports", only_one_left);
    EXPECT_TRUE(looked_at.empty());
    EXPECT_EQ(rounds.size(), unavailable_rounds::bound);
    rounds.forget(1, "news/x", only_one_left);
    EXPECT_EQ(looked_at.size(), unavailable_rounds::bound + 2) << "the rounds and marks of news/x, and news";
    EXPECT_EQ(looked_at.count("news/xy/1.txt"), 0U);
    EXPECT_EQ(rounds.size(), 1U);
    EXPECT_FALSE(rounds.told(1, file(0), "news/x", 2).of_dropped) << "its mark went";
}

// The capturing app's offer of a file comes after the ride has begun to download the stored file itself.
// A path rider whose ride began after the file's last FDT captures nothing of the file, and is told of the failure of
// the version that it never heard by the download that it rides on. So where its ride has captured nothing at all, and
// follows no schedule; and, once, where it captured another file, which made it follow the file's schedule, whether
// that failure comes after the schedule ended or while it still ran, which this manager then tells at the schedule's
// end. One that heard the FDT, before the schedule or in it, captures the file itself, and is told of that capture
// alone.
TEST_F(session_taken_up, a_path_rider_that_heard_no_fdt_of_a_failed_file_is_told_of_it_once)
{
    other->cancel_capture(riding_request, false);
    announce(3, "news/a.txt", m1);
    const struct
    {
        const char* order;
        bool captured_another; ///< whether the ride captured news/b.txt first
        bool ride_hears;
        bool before_the_schedule; ///< whether it hears the FDT before the file's schedule starts
        bool failed_before_the_end;
        std::vector<bool> answers; ///< to the failure before the end, if it comes then, and to two after it
        std::size_t told_at_the_end;
    } cases[] = {
        {"captured nothing", false, false, false, false, {true, true}, 0},
        {"failed after the end", true, false, false, false, {true, false}, 0},
        {"failed before the end", true, false, false, true, {false, false, false}, 1},
        {"heard by the ride", false, true, false, false, {false, false}, 0},
        {"heard by the ride, failed before the end", true, true, false, true, {false, false, false}, 0},
        {"heard before the schedule", true, true, true, false, {false, false}, 0},
        {"heard before the schedule, failed before the end", true, true, true, true, {false, false, false}, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.order);
        std::uint64_t ride = 0;
        const auto path_rider = path_ride(ride, each.captured_another);
        const auto schedule = [&]() -> FileScheduleNotificationInterface& {
            return *scheduler->file_subscribers.rbegin()->second.subscriber;
        };
        const auto ride_hears_news_a = [&] {
            client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
            loop->run();
        };
        if (each.ride_hears && each.before_the_schedule)
            ride_hears_news_a();
        schedule().startFile(news, "news/a.txt", "");
        loop->run();
        if (each.ride_hears && !each.before_the_schedule)
            ride_hears_news_a();
        const auto answer = [&] { return path_rider->told_by_the_ridden_download(news, "news", "news/a.txt"); };
        std::vector<bool> answers;
        if (each.failed_before_the_end)
            answers.push_back(answer());
        other_owner->take();
        schedule().stopFile(news, "news/a.txt");
        loop->run();
        const std::vector<std::string> told = other_owner->take();
        answers.push_back(answer());
        answers.push_back(answer());
        EXPECT_EQ(answers, each.answers);
        EXPECT_EQ(count_of(told, "file_download_error 7 news/a.txt"), each.told_at_the_end)
            << testing::PrintToString(told);
        path_rider->cancel_capture(ride, false);
        loop->run();
    }
}

// What a path ride leaves unheard waits for the ridden download's notice no longer than the file's next schedule or a
// notice of the file that names no version, and no more files of a service wait than its schedule holds. That
// download's copy of the file, which the ride only keeps for the file's FDT, does not end the wait.
TEST_F(session_taken_up, the_files_that_a_path_ride_left_unheard_are_bounded_and_go_when_no_notice_can_come)
{
    std::uint64_t ride = 0;
    const auto path_rider = path_ride(ride, true);
    FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
    constexpr std::size_t files = left_unheard_files::bound + 200;
    for (std::size_t i = 0; i < files; ++i) {
        const std::string file = "news/" + std::to_string(i) + ".txt";
        schedule.startFile(news, file, "");
        schedule.stopFile(news, file);
        loop->run();
    }
    EXPECT_EQ(path_rider->unheard_ride_count(), left_unheard_files::bound);
    const auto last = [&](std::size_t back) { return "news/" + std::to_string(files - back) + ".txt"; };
    schedule.startFile(news, last(2), "");
    loop->run();
    EXPECT_FALSE(path_rider->told_by_the_ridden_download(news, "news", last(2))) << "its next schedule started";
    EXPECT_TRUE(path_rider->told_by_the_ridden_download(news, "news", last(1)));
    EXPECT_FALSE(path_rider->told_by_the_ridden_download(news, "news", "news/199.txt")) << "the oldest went";
    EXPECT_TRUE(path_rider->told_by_the_ridden_download(news, "news", "news/200.txt")) << "the oldest kept";
    EXPECT_TRUE(path_rider->first_told_unavailable(news, "news", last(3)));
    EXPECT_FALSE(path_rider->told_by_the_ridden_download(news, "news", last(3)))
        << "told already by a notice that names no version";
    const open_pair whole(storage, "w");
    path_rider->captureCompleteOtherApp(finished_in(whole.files, last(4)));
    loop->run();
    EXPECT_TRUE(path_rider->told_by_the_ridden_download(news, "news", last(4)))
        << "the copy only waits for the file's FDT: the app holds nothing of it";
    EXPECT_EQ(path_rider->unheard_ride_count(), left_unheard_files::bound - 5);
}

// A path ride that heard no FDT of a file keeps the ridden download's copy of it for that FDT, and the app is told
// nothing of it until then: that download's later failure of the file is the ride's still, whether the copy came
// while the file's schedule still ran or after it ended or the file was withdrawn, and a failure in the schedule,
// before or after the copy, is told once at its end, as without a copy.
TEST_F(session_taken_up, a_path_ride_that_keeps_its_copy_for_an_unheard_fdt_is_told_of_a_failure_as_without_it)
{
    enum class when
    {
        in_the_schedule,
        after_it
    };
    const struct
    {
        const char* order;
        when copied;
        bool failed_before_the_copy; ///< in the schedule, before the copy
        bool failed_after_the_copy;  ///< in the schedule, after the copy
        std::size_t told_at_the_end;
        bool told_after; ///< the answer to a failure after the end and the copy
    } cases[] = {
        {"copied after the end", when::after_it, false, false, 0, true},
        {"copied in the schedule", when::in_the_schedule, false, false, 0, true},
        {"copied, then failed in the schedule", when::in_the_schedule, false, true, 1, false},
        {"failed, then copied in the schedule", when::in_the_schedule, true, false, 1, false},
    };
    for (const auto& each : cases)
        for (const bool withdrawn : {false, true}) {
            SCOPED_TRACE(testing::Message() << each.order << (withdrawn ? ", withdrawn" : ""));
            std::uint64_t ride = 0;
            const auto path_rider = path_ride(ride, true);
            FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
            SessionScheduleNotificationInterface& session = *scheduler->session_subscribers.rbegin()->second.subscriber;
            if (withdrawn)
                session.startSession(news, false, 1);
            schedule.startFile(news, "news/a.txt", "");
            loop->run();
            const open_pair whole(storage, "w" + std::to_string(&each - cases));
            const auto copy = [&] {
                other_owner->take();
                path_rider->captureCompleteOtherApp(finished_in(whole.files, "news/a.txt"));
                loop->run();
                EXPECT_THAT(other_owner->take(), IsEmpty()) << "the copy waits for the file's FDT";
            };
            if (each.failed_before_the_copy) {
                EXPECT_FALSE(path_rider->told_by_the_ridden_download(news, "news", "news/a.txt"));
            }
            if (each.copied == when::in_the_schedule)
                copy();
            if (each.failed_after_the_copy) {
                EXPECT_FALSE(path_rider->told_by_the_ridden_download(news, "news", "news/a.txt"));
            }
            if (withdrawn) {
                session.stopSession(news);
                loop->run();
            }
            other_owner->take();
            if (withdrawn)
                session.deleteSession(news, 1);
            else
                schedule.stopFile(news, "news/a.txt");
            loop->run();
            EXPECT_EQ(count_of(other_owner->take(), "file_download_error 7 news/a.txt"), each.told_at_the_end);
            if (each.copied == when::after_it)
                copy();
            EXPECT_EQ(path_rider->unheard_ride_count(), each.told_after ? 1U : 0U);
            EXPECT_EQ(path_rider->told_by_the_ridden_download(news, "news", "news/a.txt"), each.told_after);
            path_rider->cancel_capture(ride, false);
            loop->run();
        }
}

// A change of a request's progress notices moves the request in the table, and keeps what its notices wait for: the
// file that its ride left unheard is told by the ridden download's failure still, and a file told once through the
// request beside it is not told again through it.
TEST_F(session_taken_up, a_progress_change_keeps_what_the_notices_of_its_request_wait_for)
{
    std::uint64_t ride = 0;
    const auto path_rider = path_ride(ride, true);
    FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
    schedule.startFile(news, "news/a.txt", "");
    schedule.stopFile(news, "news/a.txt");
    loop->run();
    path_rider->update_download_progress_notification(ride, true);
    EXPECT_TRUE(path_rider->told_by_the_ridden_download(news, "news", "news/a.txt")) << "left unheard";
    path_rider->cancel_capture(ride, false);
    loop->run();

    const std::uint64_t own = own_request_beside_a_ride_of("news/x");
    ASSERT_TRUE(other->first_told_unavailable(news, "news", "news/x/1.txt"));
    other->update_download_progress_notification(own, true);
    EXPECT_FALSE(other->first_told_unavailable(news, "news/x", "news/x/1.txt")) << "told through the own request";
}

// An app with its own requests of news and of sports, and rides of news/x and news/x/y, hears of a file of news/x/y
// from each request that covers it. A request that goes ends its own part in the file's round: a notice that came for
// it counts no more, the round closes once it has every other, and a request of another path changes nothing.
TEST_F(session_taken_up, a_request_that_goes_leaves_the_rounds_of_the_files_it_covers_waiting_for_the_rest)
{
    std::map<std::string, std::pair<std::uint64_t, bool>> requests{
        {"news/x/y", {rides_on_news_x_and("news/x/y"), true}}, {"news", {0, false}}, {"sports", {0, false}}};
    for (const char* own : {"news", "sports"})
        other->auto_capture(news, own, requests[own].first, 0, {}, false, false, 0);
    loop->run();
    struct request_goes
    {
        const char* gone;
        std::initializer_list<const char*> before;
        std::initializer_list<const char*> after;
    };
    const request_goes cases[] = {
        {"sports", {"news"}, {"news/x", "news/x/y"}},
        {"news/x/y", {"news"}, {"news/x"}},
        {"news/x/y", {"news", "news/x/y"}, {"news/x"}},
        {"news/x/y", {"news", "news/x"}, {}},
        {"news", {"news/x"}, {"news/x/y"}},
        {"news", {"news", "news/x"}, {"news/x/y"}},
    };
    std::size_t row = 0;
    for (const auto& [gone, before, after] : cases) {
        SCOPED_TRACE(testing::Message() << gone << " goes, in row " << row);
        const std::string file = "news/x/y/" + std::to_string(row++) + ".txt";
        EXPECT_EQ(first_told_of(before, file).front(), true);
        auto& [handle, ride] = requests.at(gone);
        other->cancel_capture(handle, false);
        loop->run();
        EXPECT_EQ(first_told_of(after, file), std::vector<bool>(after.size(), false)) << "told again";
        EXPECT_EQ(other->unavailable_mark_count(), 0U);
        other->auto_capture(news, gone, handle, 0, {}, false, ride, 0);
        loop->run();
    }
}

// The own requests' notice is told and they go one after the other: the first leaves another own request to stand for
// the notice, the last leaves it to none. The file's round keeps what was told until the rides' notices have come.
TEST_F(session_taken_up, the_own_notice_told_stays_told_when_the_own_requests_go_one_after_the_other)
{
    rides_on_news_x_and("news/x/y");
    const std::string file = "news/x/y/9.txt";
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    other->auto_capture(news, "news", first, 0, {}, false, false, 0);
    other->auto_capture(news, file, second, 0, {}, false, false, 0);
    loop->run();
    EXPECT_EQ(first_told_of({"news"}, file), std::vector<bool>{true});
    for (const std::uint64_t own : {first, second}) {
        other->cancel_capture(own, false);
        loop->run();
    }
    EXPECT_EQ(first_told_of({"news/x", "news/x/y"}, file), std::vector<bool>(2, false)) << "told again";
    EXPECT_EQ(other->unavailable_mark_count(), 0U);
}

// The same where the own request goes and leaves one ride, whose notice alone the round still expects.
TEST_F(session_taken_up, the_own_notice_told_stays_told_when_the_own_request_goes_and_leaves_one_ride)
{
    const std::uint64_t own = own_request_beside_a_ride_of("news/x");
    const std::string file = "news/x/1.txt";
    EXPECT_EQ(first_told_of({"news"}, file), std::vector<bool>{true});
    other->cancel_capture(own, false);
    loop->run();
    EXPECT_EQ(first_told_of({"news/x"}, file), std::vector<bool>{false}) << "told again";
    EXPECT_EQ(other->unavailable_mark_count(), 0U);
    EXPECT_EQ(first_told_of({"news/x"}, file), std::vector<bool>{true}) << "the next round's";
}

// The app rides on news/x and news/x/y and downloads news itself, and the download that its ride of news/x rides on
// goes before or after that ride's notice of a file came: the file's round waits for the other notices alone, and a
// later notice through the ride begins a later round, which is told. An own request is no ride whose download goes.
TEST_F(session_taken_up, a_round_waits_no_more_for_the_notice_of_a_ride_whose_ridden_download_goes)
{
    rides_on_news_x_and("news/x/y");
    std::uint64_t own = 0;
    other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    loop->run();
    const struct
    {
        const char* gone;
        std::initializer_list<const char*> before;
        std::size_t open;
        std::initializer_list<const char*> after;
        std::vector<bool> expected;
    } cases[] = {
        {"news/x", {"news/x/y"}, 1, {"news", "news/x"}, {false, true}},
        {"news/x", {"news/x/y", "news"}, 0, {"news/x"}, {true}},
        {"news/x", {"news/x"}, 1, {"news/x/y", "news"}, {false, false}},
        {"news", {"news/x/y"}, 1, {"news", "news/x"}, {false, false}},
    };
    std::size_t row = 0;
    for (const auto& [gone, before, open, after, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "the download of " << gone << " goes, in row " << row);
        const std::string file = "news/x/y/" + std::to_string(row++) + ".txt";
        const std::size_t open_before = other->unavailable_mark_count();
        EXPECT_EQ(first_told_of(before, file).front(), true);
        other->ridden_download_gone(news, gone);
        EXPECT_EQ(other->unavailable_mark_count(), open_before + open);
        EXPECT_EQ(first_told_of(after, file), expected);
    }
}

// The app captures a content type before it rides on the whole service, beside an own request: the ride's notice,
// told first, is the ride's, not the own requests', and stays told when the own request goes.
TEST_F(session_taken_up, a_ride_of_the_whole_service_after_a_capture_by_content_type_is_told_as_a_ride)
{
    other->cancel_capture(riding_request, false);
    loop->run();
    std::uint64_t typed = 0;
    std::uint64_t ride = 0;
    std::uint64_t own = 0;
    other->auto_capture_content_type(news, "text/plain", typed, 0);
    other->auto_capture(news, "", ride, 0, {}, false, true, 0);
    other->auto_capture(news, "news/x", own, 0, {}, false, false, 0);
    session_starts();
    const std::string file = "news/x/1.txt";
    EXPECT_EQ(first_told_of({""}, file), std::vector<bool>{true});
    other->cancel_capture(own, false);
    loop->run();
    EXPECT_EQ(other->unavailable_mark_count(), 0U) << "the ride's notice came: the round has all it expects";
    EXPECT_EQ(first_told_of({""}, file), std::vector<bool>{true}) << "the next round's";
}

// A path app rides on the whole service beside a capture by content type, made before or after the ride: the ridden
// download's failure of a file whose FDT the ride has not heard, while the file's schedule runs, is told to the app
// once, then or at the schedule's end, and leaves nothing waiting.
TEST_F(session_taken_up, a_ride_of_the_whole_service_beside_a_capture_by_content_type_hears_of_a_failure_once)
{
    for (const bool typed_first : {false, true}) {
        SCOPED_TRACE(typed_first ? "the content type first" : "the ride first");
        auto path_rider = another_app(csw::base::file::MOUNT_INTERNAL);
        std::uint64_t typed = 0;
        std::uint64_t ride = 0;
        if (typed_first)
            path_rider->auto_capture_content_type(news, "text/plain", typed, 0);
        path_rider->auto_capture(news, "", ride, 0, {}, false, true, 0);
        if (!typed_first)
            path_rider->auto_capture_content_type(news, "text/plain", typed, 0);
        loop->run();
        FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
        schedule.startFile(news, "news/q.txt", "");
        loop->run();
        other_owner->take();
        const bool told_now = path_rider->told_by_the_ridden_download(news, "", "news/q.txt");
        schedule.stopFile(news, "news/q.txt");
        loop->run();
        EXPECT_EQ(count_of(other_owner->take(), "file_download_error 7 news/q.txt") + (told_now ? 1U : 0U), 1U);
        EXPECT_EQ(path_rider->unheard_ride_count(), 0U) << "waits for a notice that came";
        path_rider->cancel_capture(ride, false);
        path_rider->cancel_capture(typed, false);
        loop->run();
    }
}

// The app rides twice on the whole service beside a capture by content type, made before or after the rides. One ride
// goes after the first notice of a file: the notice, of the path that the other ride still has, counts for it, and the
// round has all it expects, whatever the order; the next notice begins the next round.
TEST_F(session_taken_up, a_ride_of_the_whole_service_that_goes_leaves_its_notice_to_the_other_ride_of_the_path)
{
    other->cancel_capture(riding_request, false);
    loop->run();
    for (const bool typed_first : {true, false}) {
        SCOPED_TRACE(typed_first ? "the content type first" : "the rides first");
        std::uint64_t typed = 0;
        std::uint64_t rides[2] = {};
        if (typed_first)
            other->auto_capture_content_type(news, "text/plain", typed, 0);
        for (std::uint64_t& ride : rides)
            other->auto_capture(news, "", ride, 0, {}, false, true, 0);
        if (!typed_first)
            other->auto_capture_content_type(news, "text/plain", typed, 0);
        session_starts();
        const std::string file = typed_first ? "news/x/1.txt" : "news/x/2.txt";
        EXPECT_EQ(first_told_of({""}, file), std::vector<bool>{true});
        other->cancel_capture(rides[0], false);
        loop->run();
        EXPECT_EQ(other->unavailable_mark_count(), 0U) << "the round waits for the notice that it has";
        EXPECT_EQ(first_told_of({""}, file), std::vector<bool>{true}) << "the next round's";
        for (const std::uint64_t each : {rides[1], typed})
            other->cancel_capture(each, false);
        loop->run();
    }
}

// A path app rides on the whole service after two captures by content type: the file that its ride left unheard waits
// for the ridden download's notice while the ride stays, also when a capture by content type goes.
TEST_F(session_taken_up, the_files_a_ride_of_the_whole_service_left_unheard_wait_when_a_capture_by_content_type_goes)
{
    auto path_rider = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t typed[2] = {};
    std::uint64_t ride = 0;
    for (std::uint64_t& each : typed)
        path_rider->auto_capture_content_type(news, "text/plain", each, 0);
    path_rider->auto_capture(news, "", ride, 0, {}, false, true, 0);
    loop->run();
    FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
    schedule.startFile(news, "news/a.txt", "");
    schedule.stopFile(news, "news/a.txt");
    loop->run();
    ASSERT_EQ(path_rider->unheard_ride_count(), 1U);
    path_rider->cancel_capture(typed[1], false);
    loop->run();
    EXPECT_TRUE(path_rider->told_by_the_ridden_download(news, "", "news/a.txt")) << "the ride stays";
}

// The app rides on one path twice: the file that its rides left unheard waits while one of them stays, and goes with
// the last.
TEST_F(session_taken_up, the_files_a_path_ride_left_unheard_wait_while_a_ride_of_the_path_stays)
{
    std::uint64_t ride = 0;
    const auto path_rider = path_ride(ride, true);
    std::uint64_t second = 0;
    path_rider->auto_capture(news, "news", second, 0, {}, false, true, 0);
    loop->run();
    FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
    for (const char* file : {"news/a.txt", "news/c.txt"}) {
        schedule.startFile(news, file, "");
        schedule.stopFile(news, file);
    }
    loop->run();
    path_rider->cancel_capture(second, false);
    loop->run();
    EXPECT_TRUE(path_rider->told_by_the_ridden_download(news, "news", "news/a.txt")) << "one ride of the path stays";
    ASSERT_EQ(path_rider->unheard_ride_count(), 1U);
    path_rider->cancel_capture(ride, false);
    loop->run();
    EXPECT_EQ(path_rider->unheard_ride_count(), 0U) << "the last ride of the path went";
}

// A ride that heard a file's FDT before the file's schedule started takes the ridden download's copy into its own
// download: the app has the file, and a failure of the file that the ridden download tells, or the end of the file's
// schedule, before the copy's outcome is handled, tells the app nothing of the file, then or later.
TEST_F(session_taken_up, a_copy_taken_by_the_ride_s_download_in_the_schedule_ends_what_a_failure_would_tell)
{
    rider_takes_up_the_session();
    client->announce(other_monitor, object(9, m1), "news/c.txt", 5, "text/plain");
    loop->run();
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();
    every_file_subscriber_hears([&](auto& subscriber) { subscriber.startFile(news, "news/c.txt", ""); });
    other_owner->take();
    const open_pair ridden(storage, "c");
    announce(9, "news/c.txt", m1);
    pool->answer(ridden.files);
    loop->run();
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(9), "", 5, "text/plain");
    loop->run();
    other_owner->take();
    fdCapturefromOtherAppParams finished = finished_in(ridden.files, "news/c.txt");
    finished.element = 9;
    EXPECT_EQ(other->captureCompleteOtherApp(finished), fdm_result::success);
    // Before the copy's outcome reaches the rider's loop, the ridden download tells a failure and the schedule ends.
    EXPECT_FALSE(other->told_by_the_ridden_download(news, "news", "news/c.txt"));
    every_file_subscriber_hears([&](auto& subscriber) { subscriber.stopFile(news, "news/c.txt"); });
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(count_of(told, "capture_complete 7 [news/c.txt]"), 1U) << testing::PrintToString(told);
    EXPECT_EQ(count_of(told, "file_download_error 7 news/c.txt"), 0U) << testing::PrintToString(told);
    EXPECT_EQ(other->unheard_ride_count(), 0U);
    EXPECT_FALSE(other->told_by_the_ridden_download(news, "news", "news/c.txt"));
}

// A burst of files that a path ride left unheard, whose ridden failures all come after their schedules ended, tells
// the ride of each once.
TEST_F(session_taken_up, a_burst_of_unheard_files_failing_after_their_schedules_is_told_each_once)
{
    std::uint64_t ride = 0;
    const auto path_rider = path_ride(ride, true);
    FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
    for (const std::size_t files : {64U, 65U, 100U, 1000U}) {
        SCOPED_TRACE(files);
        const auto file = [&](std::size_t n) {
            return "news/" + std::to_string(files) + "/" + std::to_string(n) + ".txt";
        };
        for (std::size_t n = 0; n < files; ++n) {
            schedule.startFile(news, file(n), "");
            schedule.stopFile(news, file(n));
            loop->run();
        }
        std::size_t told = 0;
        for (std::size_t n = 0; n < files; ++n)
            told += path_rider->told_by_the_ridden_download(news, "news", file(n)) ? 1U : 0U;
        EXPECT_EQ(told, files);
        EXPECT_EQ(path_rider->unheard_ride_count(), 0U);
    }
}

// A file whose session stopped before its own schedule did ends when it is withdrawn, by a delete of its schedule or of
// its session: a path ride that heard no FDT of it is told of the ridden download's failure once, then or by that
// download's notice, as at the end of the file's schedule.
TEST_F(session_taken_up, a_path_rider_that_heard_no_fdt_of_a_file_withdrawn_after_its_transmission_is_told_once)
{
    for (const bool whole_session : {false, true}) {
        for (const bool failed_before_the_withdrawal : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "whole session " << whole_session << ", failed before " << failed_before_the_withdrawal);
            std::uint64_t ride = 0;
            const auto path_rider = path_ride(ride, true);
            FileScheduleNotificationInterface& schedule = *scheduler->file_subscribers.rbegin()->second.subscriber;
            SessionScheduleNotificationInterface& session = *scheduler->session_subscribers.rbegin()->second.subscriber;
            session.startSession(news, false, 1);
            schedule.startFile(news, "news/a.txt", "");
            loop->run();
            const auto answer = [&] { return path_rider->told_by_the_ridden_download(news, "news", "news/a.txt"); };
            std::vector<bool> answers;
            if (failed_before_the_withdrawal)
                answers.push_back(answer());
            session.stopSession(news);
            loop->run();
            other_owner->take();
            if (whole_session)
                session.deleteSession(news, 1);
            else
                schedule.deleteFile(news, "news/a.txt");
            loop->run();
            const std::vector<std::string> told = other_owner->take();
            answers.push_back(answer());
            answers.push_back(answer());
            const std::vector<bool> expected =
                failed_before_the_withdrawal ? std::vector<bool>{false, false, false} : std::vector<bool>{true, false};
            EXPECT_EQ(answers, expected);
            EXPECT_EQ(count_of(told, "file_download_error 7 news/a.txt"), failed_before_the_withdrawal ? 1U : 0U)
                << testing::PrintToString(told);
            path_rider->cancel_capture(ride, false);
            loop->run();
        }
    }
}

TEST_F(session_taken_up, a_ride_that_took_up_its_session_is_told_of_a_late_offer_once)
{
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    loop->run();
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other_owner->take();
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();
    // The copy goes into the pair that the ride's own download was lent.
    const std::vector<std::string> told = other_owner->take();
    EXPECT_EQ(count_of(told, "capture_complete 7 [news/a.txt] b.tmp/b.final"), 1U) << testing::PrintToString(told);
}

// What the riding request's FDTs noted as on the air goes with the request, whose monitor goes before the FDT
// expires and so never hears the expiry: by a stop of its path, or by a hand-over of the download to it.
TEST_F(riding_app, the_elements_a_request_heard_on_the_air_go_with_its_monitor)
{
    for (const bool handing_over : {false, true}) {
        SCOPED_TRACE(handing_over ? "hand-over" : "stop");
        client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        ASSERT_EQ(other->on_air_count(), 1U);
        fdm_temp_file_map handed_back;
        if (handing_over)
            other->hand_over_capture(riding_request, handed_back);
        else
            other->cancel_capture(riding_request, false, handed_back);
        loop->run();
        EXPECT_EQ(other->on_air_count(), 0U);
        other->auto_capture(news, "news", riding_request, 0, {}, false, true, 0);
    }
}

// The first application captures two elements of news/a.txt, of which the riding one has heard only the first. The
// first element fails while the second is captured, so the first application tells of the second alone: the ride on
// the first ends untold and gives its pair back, and the rider is told of the second element's copy once it hears that
// element's FDT, as it does on the same air. It is not left waiting for a failure that is never told.
TEST_F(riding_app, a_ride_whose_elements_failure_is_hidden_behind_a_newer_capture_is_told_of_the_newer_copy)
{
    const open_pair older(storage, "a");
    const open_pair newest(storage, "d");
    const open_pair earlier(storage, "b");
    const open_pair newer(storage, "c");
    const std::string m2 = ozu_utils::md5Hex("world");
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(monitor(), object(4, m2), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    pool->answer(older.files);
    pool->answer(newest.files);
    other_pool->answer(earlier.files);
    loop->run();
    owner->take();
    other_owner->take();
    other_pool->take();
    client->fail(capture_of(3), fdc::error_code::file_gone);
    loop->run();
    EXPECT_THAT(owner->take(), IsEmpty()) << "the failure is hidden behind the newer capture";
    newer_element_offered(newest, m2);
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final")) << "the ride on the failed element ends";
    client->announce(other_monitor, object(4, m2), "news/a.txt", 5, "text/plain");
    loop->run();
    other_pool->answer(newer.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] c.tmp/c.final 5 news"));
    EXPECT_EQ(read_file(storage.path("c.final")), "world");
}

/// The riding app was told of its copy for its ride when the gateway hands the download over to it.
class ride_told_and_handed_over : public riding_app
{
protected:
    ride_told_and_handed_over()
    {
        first_app_s_copy_told(mine, theirs);
        fdm_temp_file_map handed_back;
        other->hand_over_capture(riding_request, handed_back);
    }

    /// The app asks for the path again, and answers for the ride's notice: returns what the answer gives back.
    std::vector<std::uint32_t> answer_after_asking_again()
    {
        std::uint64_t again = 0;
        other->auto_capture(news, "news", again, 0, {}, false, false, 0);
        loop->run();
        return other->file_acknowledged("news/a.txt", news, "news");
    }

    const open_pair mine{storage, "a", true};
    const open_pair theirs{storage, "b", true};
};

// The new request that took the ride over goes on with the ride's notices awaiting their answers. Once that request is
// stopped, as the ride would have been, the pool takes the path's pairs back, and an answer for the notice, after the
// app asks for the path again, gives nothing back: the pair of the element may be lent again since, to the new request.
TEST_F(ride_told_and_handed_over, its_notices_go_with_the_request_that_took_it_over)
{
    std::uint64_t taken_over = 0;
    other->auto_capture(news, "news", taken_over, 0, {}, false, false, 0);
    other->end_hand_over();
    other->cancel_capture(taken_over, false);
    EXPECT_THAT(answer_after_asking_again(), IsEmpty());
}

// A hand-over that ends without a new request of the path ends the ride's request as a stop does.
TEST_F(ride_told_and_handed_over, its_notices_go_when_no_new_request_takes_it_over)
{
    other->end_hand_over();
    EXPECT_THAT(answer_after_asking_again(), IsEmpty());
}

// The ride's copy has ended and its notice is on the way when the gateway hands the download over to the riding app:
// the notice runs between the ride's cancel and the new request, and the new request, which takes over the copy's mark
// of a notice sent, is told of the copy once, as it would have been a moment before or after.
TEST_F(riding_app, a_copy_told_while_its_ride_is_handed_over_is_told_to_the_request_that_took_it_over)
{
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    ASSERT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt")), fdm_result::success);
    ASSERT_TRUE(loop->run_one()); // the copy
    ASSERT_TRUE(loop->run_one()); // its end, which links the app to the file and posts the notice
    EXPECT_THAT(other_owner->take(), IsEmpty());
    fdm_temp_file_map handed_back;
    other->hand_over_capture(riding_request, handed_back);
    loop->run();
    std::uint64_t taken_over = 0;
    other->auto_capture(news, "news", taken_over, 0, {}, false, false, 0);
    other->end_hand_over();
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    // Its FDT heard again by the new request tells nothing more.
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

/// The ride's copy is still being made when the gateway hands the download over to the riding app, and its end runs
/// between the ride's cancel and the new request.
class copy_ending_in_hand_over : public riding_app
{
protected:
    copy_ending_in_hand_over()
    {
        first_app_downloads(mine, &theirs);
        other_owner->take();
        other_pool->take();
        EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt")), fdm_result::success);
        EXPECT_TRUE(loop->run_one()); // the copy, which posts its end
        fdm_temp_file_map handed_back;
        other->hand_over_capture(riding_request, handed_back);
        loop->run(); // the end of the copy
    }

    const open_pair mine{storage, "a"};
    const open_pair theirs{storage, "b"};
};

// The copy is not undone for that: the new request, which takes the ride's place, is told of it once in the ride's
// pair, as it would have been a moment before or after, and the pair stays lent for it.
TEST_F(copy_ending_in_hand_over, waits_for_the_request_that_takes_the_ride_over)
{
    std::uint64_t taken_over = 0;
    other->auto_capture(news, "news", taken_over, 0, {}, false, false, 0);
    other->end_hand_over();
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
    EXPECT_THAT(other_pool->take(), IsEmpty());
    // Its FDT heard again by the new request tells nothing more, nor asks for another pair.
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_THAT(other_pool->requests, IsEmpty());
}

// A hand-over that ends without a new request of the path undoes the copy and gives its pair back, as a stop does.
TEST_F(copy_ending_in_hand_over, is_undone_when_no_request_takes_the_ride_over)
{
    other->end_hand_over();
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_EQ(read_file(storage.path("b.final")), "");
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));
    EXPECT_THAT(other_pool->released_for, ElementsAre(riding_request));
}

/// The riding application hears element 4's FDT before element 3's, as when its request starts while both are on the
/// air: b is lent for element 4 and c for 3.
class rides_of_two_elements_heard_newer_first : public rides_of_two_elements
{
protected:
    rides_of_two_elements_heard_newer_first() : rides_of_two_elements(true, true) {}
};

TEST_F(rides_of_two_elements_heard_newer_first, a_copy_of_the_newer_element_ends_the_ride_of_the_earlier_heard_after_it)
{
    newer_copy_fills("b");
    EXPECT_THAT(other_pool->take(), ElementsAre("release c.tmp c.final"));
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
}

TEST_F(riding_app, a_ride_of_the_older_element_alone_gives_its_pair_back_when_the_newer_copy_is_offered)
{
    // Both applications hear element 3 of news/a.txt, the riding one's pool lends b for it; only the first hears
    // element 4, whose download it offers: it tells no rider of element 3 again.
    const std::string m2 = ozu_utils::md5Hex("world");
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(monitor(), object(4, m2), "news/a.txt", 5, "text/plain");
    loop->run();
    const open_pair older(storage, "a");
    const open_pair newer(storage, "d");
    const open_pair earlier(storage, "b");
    pool->answer(older.files);
    pool->answer(newer.files);
    other_pool->answer(earlier.files);
    loop->run();
    other_pool->take();
    newer_element_offered(newer, m2);
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U));
    EXPECT_THAT(other_owner->take(), IsEmpty());

    // Element 3's FDT heard again makes no ride; element 4's takes the copy kept for it.
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_pool->requests, IsEmpty());
    client->announce(other_monitor, object(4, m2), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    const open_pair own(storage, "c");
    other_pool->answer(own.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] c.tmp/c.final 5 news"));
    EXPECT_EQ(read_file(storage.path("c.final")), "world");
}

// A rider on a folder for a day: each file's newest element whose copy came is noted, so that the FDTs of its older
// elements make no ride again, only while that element is on the air.
TEST_F(riding_app, a_ridden_files_newest_element_is_noted_only_while_it_is_on_the_air)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    constexpr std::uint32_t files = 512;
    const open_pair mine(storage, "a");
    write_file(storage.path("a.final"), "hello");
    for (std::uint32_t i = 0; i < files; ++i) {
        fdCapturefromOtherAppParams finished = finished_in(mine.files, "news/f" + std::to_string(i) + ".txt");
        finished.element = 100 + i;
        other->captureCompleteOtherApp(finished);
    }
    // A newer element of the first file takes the place of its older one.
    fdCapturefromOtherAppParams newer = finished_in(mine.files, "news/f0.txt");
    newer.element = 100 + files;
    other->captureCompleteOtherApp(newer);
    loop->run();
    EXPECT_EQ(other->ride_mark_count(), files);
    const auto callback = client->monitors.at(other_monitor).callback;
    for (std::uint32_t i = 0; i < files; ++i)
        callback->fdt_expired(other_monitor, object(100 + i));
    loop->run();
    EXPECT_EQ(other->ride_mark_count(), 1U) << "the newer element of the first file is on the air";
    callback->fdt_expired(other_monitor, object(100 + files));
    loop->run();
    EXPECT_EQ(other->ride_mark_count(), 0U);
}

TEST_F(riding_app, a_download_finished_before_the_riding_apps_pair_came_is_copied_into_that_pair)
{
    auto mine = std::make_optional<open_pair>(storage, "a");
    first_app_downloads(*mine, nullptr);

    // The riding application's pool has not answered: nothing can be stored for it, and it is not told of a failure.
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine->files, "news/a.txt")), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_EQ(client->captures.size(), 0U);

    // The pair that comes later takes the copy on the device, although the first application's pair has gone back
    // meanwhile: the air need not send the file again, and the FDT's repeat asks the pool for nothing.
    mine.reset();
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_pool->requests, IsEmpty());
    EXPECT_TRUE(client->captures.empty());
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

/// What the first application writes into its lent final file after its download was offered: it may lend its files
/// again, or write them, meanwhile.
class rewritten_copy : public riding_app, public ::testing::WithParamInterface<const char*>
{};

TEST_P(rewritten_copy, a_kept_copy_that_its_app_wrote_again_before_the_pair_came_is_captured_from_the_air)
{
    const open_pair mine(storage, "a");
    first_app_downloads(mine, nullptr);
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    write_file(storage.path("a.final"), GetParam());
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();
    EXPECT_EQ(client->captures.size(), 1U);
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(other_bytes_of_its_size_or_truncated, rewritten_copy, ::testing::Values("hallo", ""));

/// What runs between the answer of a kept copy's pair and the end of the copy's digest.
enum class before_the_digest_ends
{
    nothing,
    the_app_cancels,
    the_other_app_writes_again,
};

class kept_copy_crossing : public riding_app, public ::testing::WithParamInterface<before_the_digest_ends>
{};

// The digest of a kept copy is read off the manager's lock, in work of its own on the loop: what runs between the
// pair's answer and the digest's end is looked at before the copy is taken, which then takes it only as it stands.
TEST_P(kept_copy_crossing, takes_the_copy_only_as_it_stands_once_its_digest_is_read)
{
    const open_pair mine(storage, "a");
    first_app_downloads(mine, nullptr);
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other_owner->take();
    other_pool->take();
    const std::size_t captures = client->captures.size();
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    ASSERT_TRUE(loop->run_one());
    // The answer has run, and the digest waits on the loop: nothing is written into the pair yet.
    EXPECT_EQ(read_file(storage.path("b.final")), "");
    EXPECT_THAT(other_owner->take(), IsEmpty());
    switch (GetParam()) {
    case before_the_digest_ends::nothing:
        break;
    case before_the_digest_ends::the_app_cancels: {
        fdm_temp_file_map handed_back;
        other->cancel_capture(0, false, handed_back);
        break;
    }
    case before_the_digest_ends::the_other_app_writes_again:
        write_file(storage.path("a.final"), "hallo");
        break;
    }
    loop->run();
    const bool taken = GetParam() == before_the_digest_ends::nothing;
    EXPECT_EQ(read_file(storage.path("b.final")), taken ? "hello" : "");
    EXPECT_EQ(other_owner->take(),
              taken ? std::vector<std::string>{"capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"}
                    : std::vector<std::string>{});
    // A cancelled file's pair goes back; a written copy leaves the pair to capture the file from the air.
    const std::vector<std::string> pool_calls = other_pool->take();
    EXPECT_EQ(std::count(pool_calls.begin(), pool_calls.end(), "release b.tmp b.final"),
              GetParam() == before_the_digest_ends::the_app_cancels ? 1 : 0);
    EXPECT_EQ(client->captures.size(),
              captures + (GetParam() == before_the_digest_ends::the_other_app_writes_again ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(crossings, kept_copy_crossing,
                         ::testing::Values(before_the_digest_ends::nothing, before_the_digest_ends::the_app_cancels,
                                           before_the_digest_ends::the_other_app_writes_again));

TEST_F(riding_app, another_apps_download_of_one_service_fills_no_file_of_another_service_under_the_same_name)
{
    // Service 8 carries a file of the same name, which waits for the riding application's pair; the ride on service 7
    // has not heard of the file when the first application's download of it ends.
    std::uint64_t other_service = 0;
    other->auto_capture(8, "news", other_service, 0, {}, false, false, 0);
    const std::uint32_t eights_monitor = client->monitors.rbegin()->first;
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    loop->run();
    client->announce(eights_monitor, object(9, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    other_owner->take();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    const open_pair eights(storage, "b");
    other_pool->answer(eights.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_EQ(client->captures.size(), 1U) << "service 8's file is captured from the air";

    // Service 7's copy waited for the ride's own file.
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    const open_pair sevens(storage, "c");
    other_pool->answer(sevens.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] c.tmp/c.final 5 news"));
    EXPECT_EQ(client->captures.size(), 1U);
    EXPECT_EQ(read_file(storage.path("c.final")), "hello");
}

/// Two versions of news/a.txt, elements 3 and 4, that the FDTs cannot tell apart: of the same digest, or of none.
class versions_alike : public riding_app, public ::testing::WithParamInterface<bool>
{
protected:
    std::string digest() const { return GetParam() ? m1 : std::string(); }

    /// The bytes of `element` in `pair`, offered with the element that they were downloaded for.
    fdCapturefromOtherAppParams offered(const TempFilePair& pair, std::uint32_t element) const
    {
        fdCapturefromOtherAppParams finished = finished_in(pair, "news/a.txt", digest());
        finished.element = element;
        return finished;
    }
};

TEST_P(versions_alike, a_kept_copy_fills_only_the_element_it_was_downloaded_for)
{
    // The riding app has heard of neither version when the first app's download of element 3 ends: its copy is kept.
    const open_pair mine(storage, "a");
    announce(3, "news/a.txt", digest());
    pool->answer(mine.files);
    loop->run();
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other->captureCompleteOtherApp(offered(mine.files, 3)), fdm_result::success);
    loop->run();

    // Element 4's FDT comes first: it rides, and the kept copy waits for its own element.
    client->announce(other_monitor, object(4, digest()), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U) << "element 4 asks for a pair";
    const open_pair newer(storage, "b");
    other_pool->answer(newer.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
    EXPECT_EQ(read_file(storage.path("b.final")), "");

    client->announce(other_monitor, object(3, digest()), "news/a.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U) << "element 3 asks for a pair";
    const open_pair earlier(storage, "c");
    other_pool->answer(earlier.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] c.tmp/c.final 5 news"));
    EXPECT_EQ(read_file(storage.path("c.final")), "hello");
}

TEST_P(versions_alike, a_copy_offered_to_the_own_download_fills_the_waiting_element_it_was_downloaded_for)
{
    // The app's own download waits for the pairs of both versions.
    announce(3, "news/a.txt", digest());
    announce(4, "news/a.txt", digest());
    ASSERT_EQ(pool->requests.size(), 2U);
    const auto third = another_app_stores(4, digest(), "v2", "hello");
    const open_pair giver(storage, "g");
    write_file(storage.path("g.final"), "hello");
    EXPECT_EQ(fdm->captureCompleteOtherApp(offered(giver.files, 4)), fdm_result::success);
    loop->run();
    const open_pair first(storage, "p");
    const open_pair second(storage, "q");
    pool->answer(first.files);
    pool->answer(second.files);
    loop->run();
    EXPECT_NE(capture_of(3), 0xFFFFFFFFU) << "element 3 is captured from the air";
    EXPECT_EQ(capture_of(4), 0xFFFFFFFFU);
    EXPECT_THAT(owner->take(), Contains("capture_complete 7 [news/a.txt] q.tmp/q.final 5 news"));
    EXPECT_EQ(read_file(storage.path("p.final")), "");
    EXPECT_EQ(read_file(storage.path("q.final")), "hello");
}

INSTANTIATE_TEST_SUITE_P(digests, versions_alike, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "of_one_digest" : "without_digests";
});

TEST_F(riding_app, a_ride_that_awaits_the_next_version_takes_no_bytes_of_the_one_before)
{
    // The first application downloads the file; the riding one hears only of its next version, and lends its pair.
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    client->announce(other_monitor, object(4, "m2"), "news/a.txt", 5, "text/plain");
    loop->run();
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();

    // The earlier version ends: the ride keeps its pair for the version it awaits, which the next offer fills.
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt", m1)), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
    const open_pair next(storage, "c");
    client->announce(monitor(), object(4, "m2"), "news/a.txt", 5, "text/plain");
    loop->run();
    pool->answer(next.files);
    loop->run();
    write_file(storage.path("c.final"), "hello");
    client->complete(capture_of(4), "", 5, "text/plain");
    loop->run();
    EXPECT_EQ(other->captureCompleteOtherApp(finished_in(next.files, "news/a.txt", "m2")), fdm_result::success);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

TEST_F(riding_app, an_offer_of_the_newer_version_fills_it_while_two_versions_of_the_own_download_wait_for_pairs)
{
    // The app's own download hears version 1, then version 2, and its pool has answered neither. A third app downloads
    // version 2 into its own storage, and a copy of it is offered, as to a taker: it belongs to the waiting version 2.
    const std::string m2 = ozu_utils::md5Hex("world");
    announce(3, "news/a.txt", m1);
    announce(4, "news/a.txt", m2);
    ASSERT_EQ(pool->requests.size(), 2U);
    const auto third = another_app_stores(4, m2, "v2", "world");
    other_owner->take();

    const open_pair giver(storage, "g");
    write_file(storage.path("g.final"), "world");
    EXPECT_EQ(fdm->captureCompleteOtherApp(finished_in(giver.files, "news/a.txt", m2)), fdm_result::success);
    loop->run();
    const open_pair first(storage, "p");
    const open_pair second(storage, "q");
    pool->answer(first.files);
    pool->answer(second.files);
    loop->run();
    EXPECT_EQ(capture_of(4), 0xFFFFFFFFU) << "version 2 is captured from the air";
    EXPECT_THAT(owner->take(), Contains("capture_complete 7 [news/a.txt] q.tmp/q.final 5 news"));
    EXPECT_EQ(read_file(storage.path("q.final")), "world");
}

TEST_F(riding_app, a_ride_without_a_digest_is_told_once_of_the_version_it_took)
{
    // The riding application's FDT gave no digest: the earlier version that the first application downloads fills it.
    const open_pair mine(storage, "a");
    first_app_downloads_alone(mine);
    client->announce(other_monitor, object(4), "news/a.txt", 5, "text/plain");
    loop->run();
    // Named where they lie, so that a later check finds the copy whole.
    const open_pair theirs(storage, "b");
    TempFilePair located = theirs.files;
    located.undecodedTempFile.fileUri = storage.path("b.tmp");
    located.finalTempFile.fileUri = storage.path("b.final");
    other_pool->answer(located);
    loop->run();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt", m1));
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] " + storage.path("b.tmp") + "/" +
                                                 storage.path("b.final") + " 5 news"));
    // That version's FDT heard since finds the file told.
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

TEST_F(riding_app, a_cancel_before_the_pair_of_a_missed_download_came_starts_nothing_and_hands_the_pair_back)
{
    const open_pair mine(storage, "a");
    first_app_downloads(mine, nullptr);
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other->cancel_capture(0, false);
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    loop->run();
    EXPECT_EQ(client->captures.size(), 0U);
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));
    EXPECT_THAT(other_pool->released_elements, ElementsAre(3U)) << "the same files lent since for another stay";
}

TEST_F(riding_app, a_copy_kept_at_the_cancel_of_a_ride_is_told_to_the_request_of_another_path_that_takes_it)
{
    // The ride's pair is late; the app cancels the ride and asks for the file alone.
    const open_pair mine(storage, "a");
    first_app_downloads(mine, nullptr);
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other->cancel_capture(0, false);
    other_pool->requests.clear();
    std::uint64_t own = 0;
    other->auto_capture(news, "news/a.txt", own, 0, {}, false, false, 0);
    const open_pair theirs(storage, "b");
    latest_request_hears_and_lends(theirs);
    EXPECT_TRUE(client->captures.empty());
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news/a.txt"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

/// Whether the riding application asks for the ride's path again, as it does when it takes a download over, before the
/// copies kept at its cancel are weighed.
class copy_kept_at_a_cancel : public riding_app, public ::testing::WithParamInterface<bool>
{};

TEST_P(copy_kept_at_a_cancel, goes_with_its_descriptors_once_no_request_of_its_path_is_left)
{
    const bool asked_again = GetParam();
    const open_pair mine(storage, "a");
    first_app_downloads(mine, nullptr);
    const std::size_t open = open_descriptor_count();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other->cancel_capture(0, false);
    other_pool->requests.clear();
    std::uint64_t own = 0;
    if (asked_again)
        other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    other->drop_unasked_copies();
    EXPECT_EQ(open_descriptor_count(), open + (asked_again ? 2 : 0)) << "the copy holds both of the other app's files";

    // The path asked for later is downloaded from the air, unless the copy stayed for it.
    if (!asked_again)
        other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    const open_pair theirs(storage, "b");
    latest_request_hears_and_lends(theirs);
    EXPECT_EQ(client->captures.size(), asked_again ? 0U : 1U);
    EXPECT_EQ(other_owner->take(),
              asked_again ? std::vector<std::string>{"capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"}
                          : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(path_left_or_asked_again, copy_kept_at_a_cancel, ::testing::Bool());

TEST_F(riding_app, a_file_taken_from_another_apps_download_ends_its_own_schedule_not_that_of_the_requested_path)
{
    // The riding application follows the news schedule for a request of its own; its riding request names the
    // folder, and the file lies in it.
    other->cancel_capture(0, false);
    std::uint64_t riding = 0;
    other->capture_once(news, "news/z.txt", riding, 0);
    other->auto_capture(news, "news", riding, 0, {}, false, true, 0);
    other_monitor = client->monitors.rbegin()->first;
    sessions(news).startSession(news, false, 1);
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    // It was the file of the session: the session's reception stops with it.
    EXPECT_THAT(other_owner->take(),
                ElementsAre("service_reception_stopped 7", "capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));

    // Its schedule's end and withdrawal find nothing missing.
    sessions(news).stopSession(news);
    files(news).deleteFile(news, "news/a.txt");
    loop->run();
    for (const std::string& call : other_owner->take())
        EXPECT_THAT(call, ::testing::Not(::testing::StartsWith("file_download_error"))) << call;
}

TEST_F(riding_app, a_riding_app_is_told_once_of_its_own_copy_and_never_of_the_lent_file_it_was_copied_from)
{
    // The first application's lent files lie where they can be looked at, so that a notice of them could be given.
    open_pair mine(storage, "a");
    mine.files.undecodedTempFile.fileUri = storage.path("a.tmp");
    mine.files.finalTempFile.fileUri = storage.path("a.final");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();

    // The FDT comes to the riding application again while the notice of its copy waits, and it lists its files.
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    other->get_captured_file_list();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

TEST_F(riding_app, a_ride_is_linked_to_and_marked_by_its_own_services_element_where_another_carries_the_file)
{
    // The first application's download runs; the riding application lends its pair. Both lie where a notice of
    // either could be given.
    open_pair mine(storage, "a");
    open_pair theirs(storage, "b");
    for (auto [pair, name] : {std::pair{&mine, "a"}, std::pair{&theirs, "b"}}) {
        pair->files.undecodedTempFile.fileUri = storage.path(std::string(name) + ".tmp");
        pair->files.finalTempFile.fileUri = storage.path(std::string(name) + ".final");
    }
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    loop->run();
    // The table holds the same file and bytes on another service, stored first, beside the download's own element.
    write_file(storage.path("a.final"), "hello");
    const auto holds = [&](std::int32_t service, std::uint32_t handle, const std::string& app) {
        store_in_lent_pair(app, service, "news/a.txt", object(handle, m1), mine.files.undecodedTempFile.fileUri,
                           mine.files.finalTempFile.fileUri, DOWNLOAD_MODE_FOREGROUND);
    };
    holds(8, 40, "appC");
    holds(news, 3, owner->get_app_instance_id());

    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] " + storage.path("b.tmp") + "/" +
                                                 storage.path("b.final") + " 5 news"));
    for (const std::int32_t service : {8, 7}) {
        const auto elements = store->get_met()->getListOfElementsWhichWildCardMatchTheGivenPath("", service);
        ASSERT_EQ(elements.size(), 1U);
        EXPECT_EQ(elements.front().apps.count("appB"), service == news ? 1U : 0U) << "service " << service;
    }

    // The FDT comes to the riding application again, and it lists its files: it is told of nothing again.
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    other->get_captured_file_list();
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

TEST_F(riding_app, after_a_restart_a_riding_app_that_has_not_answered_is_told_once_of_its_own_copy)
{
    // The versions that the middleware stamps on its files, so that a restart reads them back.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    // Both applications' lent files lie where they can be looked at, so that a notice of either could be given.
    const auto in_storage = [&](open_pair& pair, const std::string& name) {
        pair.files.undecodedTempFile.fileUri = storage.path(name + ".tmp");
        pair.files.finalTempFile.fileUri = storage.path(name + ".final");
    };
    open_pair mine(storage, "a");
    open_pair theirs(storage, "b");
    in_storage(mine, "a");
    in_storage(theirs, "b");
    const std::string own_copy = first_app_s_copy_told(mine, theirs);

    // The middleware stops before the riding application answers. The first life after it reads the change from the
    // table's log, the second from the table written whole; each tells it once, as it lists its files and as the FDT
    // comes again.
    for (int life = 1; life <= 2; ++life)
        EXPECT_THAT(riding_app_s_next_life(3), ElementsAre(own_copy)) << "life " << life;
}

// A copy taken from a file stored before is linked to the stored element, not to the one that its pair was lent for:
// that pair counts as lent for the stored one, so a later life does not take it for a pair lent since for another
// version, and tells the unanswered copy again.
TEST_F(riding_app, after_a_restart_an_unanswered_copy_of_a_file_stored_before_is_told_once)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    // The riding application hears of the file under an element of its own; the first application's download ends and
    // is offered before the riding one's pair has come.
    auto mine = std::make_optional<open_pair>(storage, "a");
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(4, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    pool->answer(mine->files);
    loop->run();
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    other->captureCompleteOtherApp(finished_in(mine->files, "news/a.txt"));
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 1U);
    EXPECT_EQ(other_pool->requests.front().elementInfo._handle, 4U);
    mine.reset();
    open_pair theirs(storage, "b");
    theirs.files.undecodedTempFile.fileUri = storage.path("b.tmp");
    theirs.files.finalTempFile.fileUri = storage.path("b.final");
    other_pool->answer(theirs.files);
    loop->run();
    const std::string own_copy = own_copy_in_b();
    EXPECT_THAT(other_owner->take(), ElementsAre(own_copy));
    EXPECT_EQ(other_pool->lent_for.at(storage.path("b.tmp")), 3U) << "the pair holds the stored element";

    for (int life = 1; life <= 2; ++life)
        EXPECT_THAT(riding_app_s_next_life(4), ElementsAre(own_copy)) << "life " << life;
}

// The first application's download of a file stored before under another element is linked to that element, which
// its offer names: the rider of the element downloaded still takes the copy.
TEST_F(riding_app, a_rider_takes_the_copy_of_a_download_linked_to_a_file_stored_before_under_another_element)
{
    client->announce(monitor(), object(4, m1), "news/a.txt", 5, "text/plain");
    client->announce(other_monitor, object(4, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    const open_pair mine(storage, "a", true);
    const open_pair theirs(storage, "b");
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    loop->run();
    // A third application holds the same bytes of the file, stored before under element 3.
    const open_pair third(storage, "c", true);
    write_file(storage.path("c.final"), "hello");
    store_in_lent_pair("appC", news, "news/a.txt", object(3, m1), third.files.undecodedTempFile.fileUri,
                       third.files.finalTempFile.fileUri, DOWNLOAD_MODE_FOREGROUND);
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(4), "", 5, "text/plain");
    loop->run();
    ASSERT_FALSE(owner->origins.empty());
    EXPECT_EQ(owner->origins.back().element, 3U) << "the download is linked to the stored element";
    ASSERT_EQ(owner->origins.back().downloaded, 4U);

    // Offered as the gateway offers it, naming the element that the notice says was downloaded.
    fdCapturefromOtherAppParams finished = finished_in(mine.files, "news/a.txt");
    finished.element = owner->origins.back().downloaded;
    other->captureCompleteOtherApp(finished);
    loop->run();
    EXPECT_THAT(other_owner->take(), Contains("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

// The element table that named the riding application's unanswered copy is dropped as damaged at the next start: the
// pool still holds the copy's pair, which it lends again for the file, and the copy made into it anew is told once.
TEST_F(riding_app, a_copy_whose_link_went_with_a_dropped_element_table_is_told_once_in_its_restored_pair)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    open_pair mine(storage, "a", true);
    open_pair theirs(storage, "b", true);
    const std::string own_copy = first_app_s_copy_told(mine, theirs);

    // A table of another layout is dropped, with the links that it held, by the start that reads it.
    auto& stored = csw::base::reliable_data_storage::get_instance();
    stored.set_versions("2", "3");
    ASSERT_TRUE(stored.store("FDRoot/ovhd/met.dat", "of another layout"));
    stored.set_versions("2", "2");
    restart();
    other->get_captured_file_list();
    client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(other_owner->take(), IsEmpty()) << "nothing names the copy until it is made again";
    ASSERT_EQ(other_pool->requests.size(), 1U);
    other_pool->answer(theirs.files);
    pool->answer(mine.files);
    loop->run();
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre(own_copy));
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

TEST_F(riding_app, after_a_restart_a_riding_apps_copy_that_is_no_longer_whole_is_not_told)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    open_pair mine(storage, "a");
    open_pair theirs(storage, "b");
    for (open_pair* pair : {&mine, &theirs}) {
        const std::string name = pair == &mine ? "a" : "b";
        pair->files.undecodedTempFile.fileUri = storage.path(name + ".tmp");
        pair->files.finalTempFile.fileUri = storage.path(name + ".final");
    }
    first_app_downloads(mine, &theirs);
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    loop->run();
    EXPECT_THAT(other_owner->take(), ::testing::SizeIs(1));

    // A second copy into the same pair was stopped in the middle, before the app answered: the file holds a part.
    ASSERT_EQ(::truncate(storage.path("b.final").c_str(), 3), 0);
    for (int life = 1; life <= 2; ++life)
        EXPECT_THAT(riding_app_s_next_life(3), ::testing::Not(Contains(::testing::HasSubstr(storage.path("b.final")))))
            << "life " << life;
}

TEST_F(riding_app, an_app_that_takes_over_the_download_it_rode_on_before_the_notice_of_its_copy_ran_is_told_once)
{
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    first_app_downloads(mine, &theirs);
    other_owner->take();
    // The ended download is stored into the riding application's pair; before the notice of that copy runs, the first
    // application stops, and the riding one takes the download over with a capture of its own.
    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    fdm_temp_file_map handed_back;
    other->cancel_capture(0, false, handed_back);
    std::uint64_t own = 0;
    other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    loop->run();
    EXPECT_THAT(handed_back, IsEmpty()) << "the pair holds the stored copy, not symbols of a stopped download";

    // The FDT comes again to its own capture, and it lists its files.
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    other->get_captured_file_list();
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_THAT(other_pool->requests, IsEmpty());
    EXPECT_EQ(read_file(storage.path("b.final")), "hello");
}

/// The riding application hears of the file, and its pool has not answered yet when it takes the download over with
/// a capture of its own, which hears of the file again and asks the pool once more.
class taken_over_ride : public riding_app
{
protected:
    taken_over_ride()
    {
        client->announce(other_monitor, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        other->cancel_capture(0, false);
        std::uint64_t own = 0;
        other->auto_capture(news, "news", own, 0, {}, false, false, 0);
        client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
    }

    /// The pool answers the two requests with `theirs` and then `second`; the file is downloaded, and the FDT repeats
    /// in between. What the app is told.
    std::vector<std::string> told_after(const TempFilePair& second)
    {
        EXPECT_EQ(other_pool->requests.size(), 2U);
        other_pool->answer(theirs.files);
        other_pool->answer(second);
        loop->run();
        client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        EXPECT_EQ(client->captures.size(), 1U);
        write_file(storage.path("b.final"), "hello");
        client->complete(client->captures.begin()->first, "", 5, "text/plain");
        loop->run();
        return other_owner->take();
    }

    const open_pair theirs{storage, "b"};
};

TEST_F(taken_over_ride, a_second_answer_with_the_same_pair_starts_no_second_capture)
{
    // The pool finds the pair that it lent for the file already, and gives it again.
    EXPECT_THAT(told_after(theirs.files), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_THAT(other_pool->take(), IsEmpty());
}

TEST_F(taken_over_ride, a_second_answer_with_another_pair_gives_that_pair_back)
{
    const open_pair spare(storage, "c");
    EXPECT_THAT(told_after(spare.files), ElementsAre("capture_complete 7 [news/a.txt] b.tmp/b.final 5 news"));
    EXPECT_THAT(other_pool->take(), ElementsAre("release c.tmp c.final"));
}

/// The riding application also captures the file by a request of its own, which downloads it.
class riding_and_own_capture : public riding_app
{
protected:
    /// The times that the riding application is told of its copy once both downloads could have run, with the FDT
    /// heard first by its ride or by its own capture.
    std::ptrdiff_t told_of_its_copy(bool ride_first)
    {
        std::uint64_t own = 0;
        other->capture_once(news, "news/a.txt", own, 0);
        const std::uint32_t own_monitor = client->monitors.rbegin()->first;
        const open_pair mine(storage, "a");
        const open_pair theirs(storage, "b");
        client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
        for (const std::uint32_t heard :
             ride_first ? std::vector{other_monitor, own_monitor} : std::vector{own_monitor, other_monitor})
            client->announce(heard, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        while (!pool->requests.empty())
            pool->answer(mine.files);
        while (!other_pool->requests.empty())
            other_pool->answer(theirs.files);
        loop->run();
        write_file(storage.path("a.final"), "hello");
        client->complete(capture_of(3), "", 5, "text/plain");
        loop->run();
        other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
        loop->run();
        // A capture that runs takes the copy into a pair lent for it.
        const open_pair spare(storage, "c");
        while (!other_pool->requests.empty())
            other_pool->answer(spare.files);
        loop->run();
        while (!client->captures.empty()) {
            write_file(storage.path("b.final"), "hello");
            client->complete(client->captures.begin()->first, "", 5, "text/plain");
            loop->run();
        }
        const auto told = other_owner->take();
        return std::count_if(told.begin(), told.end(), [](const std::string& line) {
            return line.rfind("capture_complete 7 [news/a.txt] ", 0) == 0;
        });
    }
};

TEST_F(riding_and_own_capture, a_file_heard_first_by_the_ride_is_told_once)
{
    EXPECT_EQ(told_of_its_copy(true), 1);
    EXPECT_THAT(other_pool->requests, IsEmpty()) << "the ride's pair is the download's";
}

TEST_F(riding_and_own_capture, a_file_heard_first_by_the_own_capture_is_told_once)
{
    EXPECT_EQ(told_of_its_copy(false), 1);
}

/// What befalls the capture that a copy is offered to before the pair asked for the copy comes.
enum class offered_capture
{
    goes_on,
    fails,
    fails_once_the_pool_refuses_the_pair,
};

class copy_offered_to_a_running_capture : public riding_app, public ::testing::WithParamInterface<offered_capture>
{};

TEST_P(copy_offered_to_a_running_capture, goes_into_a_pair_that_the_capture_never_had)
{
    // The riding application has taken the download over with a capture of its own into its pair, which still runs
    // when the first application's download ends. The delivery client may write into the capture's pair until the
    // capture's cancel has run there: the copy goes into a pair lent for it, and the capture's pair goes back. A
    // failure of the capture meanwhile is no failure of the file.
    other->cancel_capture(0, false);
    std::uint64_t own = 0;
    other->auto_capture(news, "news", own, 0, {}, false, false, 0);
    const open_pair mine(storage, "a");
    const open_pair theirs(storage, "b");
    announce(3, "news/a.txt", m1);
    client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    pool->answer(mine.files);
    other_pool->answer(theirs.files);
    loop->run();
    const auto capture_into = [this](const std::string& final_uri) {
        for (const auto& [capture, active] : client->captures) {
            if (active.element._final_uri == final_uri)
                return capture;
        }
        return 0xFFFFFFFFU;
    };
    ASSERT_EQ(client->captures.size(), 2U);
    write_file(storage.path("a.final"), "hello");
    client->complete(capture_into("a.final"), "", 5, "text/plain");
    loop->run();
    other_owner->take();
    other_pool->take();

    other->captureCompleteOtherApp(finished_in(mine.files, "news/a.txt"));
    write_file(storage.path("b.final"), "hallo"); // the capture's writer, before its cancel has run
    loop->run();
    if (GetParam() == offered_capture::fails_once_the_pool_refuses_the_pair) {
        // The copy has no pair to go into: the capture's failure is the file's, as that of any file of the carousel
        // (which no schedule lists, and so is not told), its pair goes back once, and nothing waits for a pair.
        other_pool->answer({}, FreeFileDescRspParams::application_failed);
        loop->run();
        client->fail(capture_into("b.final"), fdc::error_code::capture_failed);
        loop->run();
        EXPECT_THAT(other_owner->take(), IsEmpty());
        EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));
        EXPECT_TRUE(client->captures.empty());
        // A later FDT of the file asks for a pair again: the file no longer waits for one.
        client->announce(client->monitors.rbegin()->first, object(3, m1), "news/a.txt", 5, "text/plain");
        loop->run();
        EXPECT_EQ(other_pool->requests.size(), 1U);
        return;
    }
    if (GetParam() == offered_capture::fails)
        client->fail(capture_into("b.final"), fdc::error_code::capture_failed);
    loop->run();
    const open_pair lent(storage, "c");
    while (!other_pool->requests.empty())
        other_pool->answer(lent.files);
    loop->run();
    EXPECT_THAT(other_owner->take(), ElementsAre("capture_complete 7 [news/a.txt] c.tmp/c.final 5 news"));
    EXPECT_EQ(read_file(storage.path("c.final")), "hello");
    EXPECT_THAT(other_pool->take(), ElementsAre("release b.tmp b.final"));
    EXPECT_TRUE(client->captures.empty());
}

INSTANTIATE_TEST_SUITE_P(going_on_or_failed, copy_offered_to_a_running_capture,
                         ::testing::Values(offered_capture::goes_on, offered_capture::fails,
                                           offered_capture::fails_once_the_pool_refuses_the_pair));

TEST_F(riding_app, each_pool_answer_for_a_file_announced_under_two_names_fills_the_first_record_still_waiting)
{
    // One element under two file URIs: the riding application asks the pool twice.
    const open_pair mine(storage, "a");
    client->announce(monitor(), object(3, m1), "news/a.txt", 5, "text/plain");
    loop->run();
    pool->answer(mine.files);
    loop->run();
    for (const char* uri : {"news/a.txt", "news/b.txt"}) {
        client->announce(monitor(), object(3, m1), uri, 5, "text/plain");
        client->announce(other_monitor, object(3, m1), uri, 5, "text/plain");
    }
    loop->run();
    ASSERT_EQ(other_pool->requests.size(), 2U);
    const open_pair first(storage, "b");
    const open_pair second(storage, "c");
    other_pool->answer(first.files);
    other_pool->answer(second.files);
    loop->run();

    write_file(storage.path("a.final"), "hello");
    client->complete(capture_of(3), "", 5, "text/plain");
    loop->run();
    for (const auto& [uri, pair] : {std::pair{"news/a.txt", "b"}, std::pair{"news/b.txt", "c"}}) {
        EXPECT_EQ(other->captureCompleteOtherApp(finished_in(mine.files, uri)), fdm_result::success);
        loop->run();
        const std::string name = pair;
        EXPECT_THAT(other_owner->take(), Contains("capture_complete 7 [" + std::string(uri) + "] " + name + ".tmp/" +
                                                  name + ".final 5 news"));
        EXPECT_EQ(read_file(storage.path(name + ".final")), "hello");
    }
}

/// One file of the news service wanted by two applications on their own files: "appA" asks first and downloads it,
/// "appB" rides on that download. Each step that finds nothing to do yet does nothing; the air repeats the FDT.
class shared_download : public fdm_test
{
protected:
    struct world
    {
        /// With `three`, a third application asks, hears and lends with the second, and rides on to the end.
        explicit world(shared_download& test, bool three = false) : test(test), three(three)
        {
            first = make_app(owner, first_pool);
            first->auto_capture(news, "news", handle, 1, {}, false, false, 0);
            first_monitor = client->monitors.rbegin()->first;
            test.sessions(news).startSession(news, false, 1);
            test.files(news).startFile(news, "news/a.txt", "");
            loop->run();
        }

        std::shared_ptr<mgmnt_pimpl> make_app(const std::shared_ptr<recording_fdm_owner>& app,
                                              const std::shared_ptr<fake_pool>& its_pool)
        {
            auto made = std::make_shared<mgmnt_pimpl>(test.services, test.scheduler, client, loop, test.reception,
                                                      "FD_Gateway", store, test.consumption);
            made->init("appRoot", csw::base::file::MOUNT_DESCRIPTOR, app, false, {});
            made->set_file_desc_pool_mgr(its_pool);
            return made;
        }

        /// The capture at the client into the pair whose final file is `final_uri`.
        std::optional<std::uint32_t> capture_into(const std::string& final_uri) const
        {
            for (const auto& [capture, active] : client->captures) {
                if (active.element._final_uri == final_uri)
                    return capture;
            }
            return std::nullopt;
        }

        void play(char step)
        {
            switch (step) {
            case 'r': // the second application asks, while the first's path is there
                if (!second) {
                    second = make_app(second_owner, second_pool);
                    second->auto_capture(news, "news", ride, 0, {}, false, true, 0);
                    second_monitor = client->monitors.rbegin()->first;
                    if (three) {
                        third = make_app(third_owner, third_pool);
                        third->auto_capture(news, "news", handle, 0, {}, false, true, 0);
                        third_monitor = client->monitors.rbegin()->first;
                    }
                    // A request made after the bytes went is served by the carousel's next round, which one made
                    // before them never hears.
                    sent[0] = sent[1] = false;
                }
                break;
            case 'f': // the FDT reaches the first application
                client->announce(first_monitor, object(3 + version, md5_of(version)), "news/a.txt", 5, "text/plain");
                break;
            case 'g': // and the second (and third)
                for (const std::uint32_t heard : {second_monitor, third_monitor}) {
                    if (heard != 0)
                        client->announce(heard, object(3 + version, md5_of(version)), "news/a.txt", 5, "text/plain");
                }
                break;
            case 'p': // the first application lends its files, a pair of its own for each version
                while (!first_pool->requests.empty())
                    first_pool->answer(mine[first_pool->requests.front().elementInfo._handle - 3].files);
                break;
            case 'q': // the second lends its own, and another pair for a copy in place of its running capture (and the
                      // third lends its own)
                while (!second_pool->requests.empty()) {
                    const std::uint32_t v = second_pool->requests.front().elementInfo._handle - 3;
                    const bool running = capture_into(theirs[v].files.finalTempFile.fileUri).has_value();
                    second_pool->answer((running ? spares[v] : theirs[v]).files);
                }
                while (!third_pool->requests.empty()) {
                    const std::uint32_t v = third_pool->requests.front().elementInfo._handle - 3;
                    const bool running = capture_into(thirds[v].files.finalTempFile.fileUri).has_value();
                    third_pool->answer((running ? third_spares[v] : thirds[v]).files);
                }
                break;
            case 'c': // a download of the first application ends
                for (std::uint32_t v = 0; v < 2; ++v) {
                    if (const auto capture = capture_into(mine[v].files.finalTempFile.fileUri);
                        capture && has_the_bytes(*capture, v)) {
                        write_file(test.storage.path(mine[v].files.finalTempFile.fileUri), bytes_of(v));
                        client->complete(*capture, "", 5, "text/plain");
                        offer_due[v] = true;
                    }
                }
                break;
            case 'o': // the gateway, on its own loop, offers each ended download to the applications riding on it, or
                      // that took it over; and the taker's own, once it has taken the download over, to the third
                for (std::uint32_t v = 0; v < 2; ++v) {
                    for (const auto& app : {second, third}) {
                        if (offer_due[v] && app)
                            app->captureCompleteOtherApp(finished_in(mine[v].files, "news/a.txt", md5_of(v)));
                    }
                    if (taker_offer_due[v] && third)
                        third->captureCompleteOtherApp(finished_in(theirs[v].files, "news/a.txt", md5_of(v)));
                    offer_due[v] = taker_offer_due[v] = false;
                }
                break;
            case 'd': // a download of the second (or third) application's own ends
                for (std::uint32_t v = 0; v < 2; ++v) {
                    if (const auto capture = capture_into(theirs[v].files.finalTempFile.fileUri);
                        capture && has_the_bytes(*capture, v)) {
                        write_file(test.storage.path(theirs[v].files.finalTempFile.fileUri), bytes_of(v));
                        client->complete(*capture, "", 5, "text/plain");
                        taker_offer_due[v] = taken_over;
                    }
                    if (const auto capture = capture_into(thirds[v].files.finalTempFile.fileUri);
                        capture && has_the_bytes(*capture, v)) {
                        write_file(test.storage.path(thirds[v].files.finalTempFile.fileUri), bytes_of(v));
                        client->complete(*capture, "", 5, "text/plain");
                    }
                }
                break;
            case 'h': // the first application leaves, its download going on: the second takes the download over,
                      // cancelling its ride and capturing the path itself; the air may be sending the file meanwhile
                if (second && !taken_over) {
                    second->cancel_capture(ride, false);
                    second->auto_capture(news, "news", ride, 0, {}, false, false, 0);
                    second_monitor = client->monitors.rbegin()->first;
                    taken_over = true;
                    for (std::uint32_t v = 0; v < 2; ++v) {
                        if (const auto capture = capture_into(mine[v].files.finalTempFile.fileUri))
                            has_the_bytes(*capture, v);
                    }
                }
                break;
            case 'v': // the file's next version replaces it on the air
                version = 1;
                break;
            case 'j': // each application joins the path; the gateway can copy no lent file and hands each back
                for (const auto& app : {first, second}) {
                    if (app)
                        app->return_captured_files(news, app->get_captured_files_on_path(news, "news"));
                }
                break;
            case 'k': // each application told of the file answers
                if (told_of_file(first_told))
                    first->file_acknowledged("news/a.txt");
                if (second && told_of_file(second_told))
                    second->file_acknowledged("news/a.txt");
                break;
            }
            loop->run();
            for (std::string& line : owner->take())
                first_told.push_back(std::move(line));
            for (std::string& line : second_owner->take())
                second_told.push_back(std::move(line));
            for (std::string& line : third_owner->take())
                third_told.push_back(std::move(line));
        }

        /// The air sends the bytes of each version once, to the captures that run then: a capture that starts later
        /// never ends from the air, but for the second application's request made after them.
        bool has_the_bytes(std::uint32_t capture, std::uint32_t version_sent)
        {
            if (!sent[version_sent]) {
                sent[version_sent] = true;
                for (const auto& [running, active] : client->captures) {
                    if (active.element._handle == 3 + version_sent)
                        heard.insert(running);
                }
            }
            return heard.count(capture) != 0;
        }

        /// Plays `steps`, then `air` three times over: the FDT repeats, pools answer and downloads end.
        void play_then_settle(const std::string& steps, const std::string& air)
        {
            for (const char step : steps)
                play(step);
            for (int repeat = 0; repeat < 3; ++repeat) {
                for (const char step : air)
                    play(step);
            }
        }

        /// Each version's own bytes, of one size.
        static std::string bytes_of(std::uint32_t version) { return version == 0 ? "hello" : "hallo"; }
        static std::string md5_of(std::uint32_t version) { return ozu_utils::md5Hex(bytes_of(version)); }

        static bool told_of_file(const std::vector<std::string>& lines)
        {
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("capture_complete", 0) == 0; });
        }

        static std::size_t count(const std::vector<std::string>& lines, const std::string& line)
        {
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
        }

        /// The times the second application is told of the version, in its own pair or in the one lent for the copy.
        std::size_t second_told_of(std::uint32_t v) const { return told_of(second_told, theirs[v], spares[v]); }
        std::size_t third_told_of(std::uint32_t v) const { return told_of(third_told, thirds[v], third_spares[v]); }
        /// Whether each pair that the second (or third) application was told of holds the version's bytes.
        bool second_holds(std::uint32_t v) const { return holds(second_told, theirs[v], spares[v], v); }
        bool third_holds(std::uint32_t v) const { return holds(third_told, thirds[v], third_spares[v], v); }
        static std::size_t told_of(const std::vector<std::string>& lines, const open_pair& own, const open_pair& spare)
        {
            return count(lines, notice_of(own)) + count(lines, notice_of(spare));
        }
        bool holds(const std::vector<std::string>& lines, const open_pair& own, const open_pair& spare,
                   std::uint32_t v) const
        {
            for (const open_pair* told : {&own, &spare}) {
                if (count(lines, notice_of(*told)) != 0 &&
                    read_file(test.storage.path(told->files.finalTempFile.fileUri)) != bytes_of(v))
                    return false;
            }
            return true;
        }
        static std::string notice_of(const open_pair& pair)
        {
            return "capture_complete 7 [news/a.txt] " + pair.files.undecodedTempFile.fileUri + "/" +
                   pair.files.finalTempFile.fileUri + " 5 news";
        }

        shared_download& test;
        temp_storage storage;
        std::shared_ptr<manual_loop> loop = manual_loop::create();
        std::shared_ptr<fake_delivery_client> client = std::make_shared<fake_delivery_client>();
        std::shared_ptr<storage_manager> store = create_storage(STORAGE_KIND_FILE_DELIVERY);
        std::shared_ptr<fake_pool> first_pool = std::make_shared<fake_pool>();
        std::shared_ptr<fake_pool> second_pool = std::make_shared<fake_pool>();
        std::shared_ptr<fake_pool> third_pool = std::make_shared<fake_pool>();
        std::shared_ptr<recording_fdm_owner> owner = std::make_shared<recording_fdm_owner>();
        std::shared_ptr<recording_fdm_owner> second_owner = std::make_shared<recording_fdm_owner>("appB");
        std::shared_ptr<recording_fdm_owner> third_owner = std::make_shared<recording_fdm_owner>("appC");
        const open_pair mine[2]{{test.storage, "a"}, {test.storage, "c"}};         ///< of each version
        const open_pair theirs[2]{{test.storage, "b"}, {test.storage, "d"}};       ///< of each version
        const open_pair thirds[2]{{test.storage, "e"}, {test.storage, "f"}};       ///< of each version
        const open_pair spares[2]{{test.storage, "g"}, {test.storage, "h"}};       ///< the second's, for a copy
        const open_pair third_spares[2]{{test.storage, "i"}, {test.storage, "j"}}; ///< the third's, for a copy
        std::uint32_t version = 0;                                                 ///< of the file on the air
        std::shared_ptr<mgmnt_pimpl> first;
        std::shared_ptr<mgmnt_pimpl> second;
        std::shared_ptr<mgmnt_pimpl> third;
        const bool three;
        std::uint32_t first_monitor = 0;
        std::uint32_t second_monitor = 0;
        std::uint32_t third_monitor = 0;
        std::uint64_t handle = 0;
        std::uint64_t ride = 0; ///< the second application's request
        bool taken_over = false;
        bool offer_due[2] = {false, false};
        bool taker_offer_due[2] = {false, false};
        bool sent[2] = {false, false}; ///< the air has sent the version's bytes
        std::set<std::uint32_t> heard; ///< the captures that ran as the air sent their version's bytes
        std::vector<std::string> first_told;
        std::vector<std::string> second_told;
        std::vector<std::string> third_told;
    };
};

/// The orders of the shared download's steps, in slices by the step that comes first, each slice a test of its own.
class shared_download_orders : public shared_download, public ::testing::WithParamInterface<char>
{};

TEST_P(shared_download_orders, each_application_gets_the_file_once_in_every_order_of_requests_lendings_and_downloads)
{
    // The second application's request, the FDT reaching each, each lending, the end of the first download and the
    // gateway's offer of it to the second, in every order; then the air goes on: the FDT repeats, the pools answer and
    // downloads end, until neither changes. This slice plays the orders that begin with its own step.
    const char first = GetParam();
    std::string steps = "cfgopqr";
    steps.erase(steps.find(first), 1);
    steps.insert(steps.begin(), first);
    do {
        if (steps.find('o') < steps.find('c') && steps.front() != 'o')
            continue; // an offer before the download ends does nothing wherever it stands: it stands first
        SCOPED_TRACE(steps);
        world run(*this);
        run.play_then_settle(steps, "rfgpqcod");
        EXPECT_EQ(world::count(run.first_told, "capture_complete 7 [news/a.txt] a.tmp/a.final 5 news"), 1U);
        EXPECT_EQ(run.second_told_of(0), 1U) << testing::PrintToString(run.second_told);
        EXPECT_TRUE(run.second_holds(0));
        EXPECT_TRUE(run.client->captures.empty());
        EXPECT_THAT(run.second_pool->requests, IsEmpty());
        for (const std::string& line : run.second_told)
            EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("file_download_error"))) << line;
    } while (std::next_permutation(steps.begin() + 1, steps.end()));
}

INSTANTIATE_TEST_SUITE_P(first_steps, shared_download_orders, ::testing::Values('c', 'f', 'g', 'o', 'p', 'q', 'r'),
                         [](const ::testing::TestParamInfo<char>& step) { return std::string(1, step.param); });

TEST_F(shared_download, each_application_gets_each_version_once_whenever_they_join_and_answer)
{
    // Seeded runs of the requests, FDTs, lendings, downloads and offers, with joins of both applications, their
    // answers and the file's next version at random places; then the air goes on until nothing changes.
    const auto notice = [](const char* name) {
        return "capture_complete 7 [news/a.txt] " + std::string(name) + ".tmp/" + name + ".final 5 news";
    };
    std::mt19937 random(48);
    for (int played = 0; played < 400; ++played) {
        std::string steps;
        for (int i = 0; i < 16; ++i)
            steps += "rfgpqcodjkv"[random() % 11];
        SCOPED_TRACE(steps);
        world run(*this);
        run.play_then_settle(steps, "rfgpqcodjk");
        // The first version may have left the air before it was downloaded; the one on the air is told to each.
        const bool next = steps.find('v') != std::string::npos;
        EXPECT_LE(world::count(run.first_told, notice("a")), 1U) << testing::PrintToString(run.first_told);
        EXPECT_LE(run.second_told_of(0), 1U) << testing::PrintToString(run.second_told);
        EXPECT_EQ(world::count(run.first_told, notice(next ? "c" : "a")), 1U) << testing::PrintToString(run.first_told);
        EXPECT_EQ(run.second_told_of(next ? 1 : 0), 1U) << testing::PrintToString(run.second_told);
        EXPECT_TRUE(run.second_holds(0) && run.second_holds(1));
        EXPECT_TRUE(run.client->captures.empty());
        for (const std::string& line : run.second_told)
            EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("file_download_error"))) << line;
    }
}

TEST_F(shared_download, what_the_owner_finishes_after_leaving_reaches_the_taker_and_the_riders_once)
{
    // The first application leaves while the air sends the file, its download going on, and the second takes the
    // download over with a capture that missed what was sent so far; a third rides on to the end. In every order of
    // the hand-over, the taker's hearing and lending, the end of the first download and the gateway's offers, each
    // gets the file once, from the copy on the device: none waits for the air to send it again.
    for (const bool three : {false, true}) {
        std::string steps = "cghoq";
        do {
            if (steps.find('o') < steps.find('c') && steps.front() != 'o')
                continue; // an offer before the download ends does nothing wherever it stands: it stands first
            SCOPED_TRACE(std::string(three ? "three apps: " : "two apps: ") + steps);
            world run(*this, three);
            run.play_then_settle("rfgp" + steps, "rfgpqcod");
            EXPECT_EQ(world::count(run.first_told, "capture_complete 7 [news/a.txt] a.tmp/a.final 5 news"), 1U);
            EXPECT_EQ(run.second_told_of(0), 1U) << testing::PrintToString(run.second_told);
            EXPECT_TRUE(run.second_holds(0));
            if (three) {
                EXPECT_EQ(run.third_told_of(0), 1U) << testing::PrintToString(run.third_told);
                EXPECT_TRUE(run.third_holds(0));
            }
            EXPECT_TRUE(run.client->captures.empty()) << "a capture waits for the air";
            EXPECT_THAT(run.second_pool->requests, IsEmpty());
            EXPECT_THAT(run.third_pool->requests, IsEmpty());
        } while (std::next_permutation(steps.begin(), steps.end()));
    }
}

// The riding app's capture is cancelled and asked again for the same file while its kept copy's digest is read: the
// check belongs to the file that went, and the new file's own pair takes the copy.
TEST_F(riding_app, a_capture_asked_again_while_its_copy_is_checked_gets_its_pair)
{
    const std::string big(3 * 1024 * 1024 + 7, 'x');
    const std::string sum = ozu_utils::md5Hex(big);
    const open_pair mine(storage, "a");
    first_app_keeps_a_copy_for_the_ride(mine, big, sum);
    const open_pair theirs(storage, "b");
    other_pool->answer(theirs.files);
    ASSERT_TRUE(loop->run_one()); // the answer: the digest's first stretch waits on the loop
    riding_capture_asked_again(sum, big.size());
    ASSERT_FALSE(other_pool->requests.empty()) << "the file asked again asks for no pair";
    const open_pair fresh(storage, "c");
    other_pool->answer(fresh.files);
    loop->run();
    const std::vector<std::string> calls = other_pool->take();
    EXPECT_THAT(calls, Contains("release b.tmp b.final")) << "the check's pair goes back";
    EXPECT_THAT(calls, ::testing::Not(Contains("release c.tmp c.final"))) << "the new file's pair is given back unused";
    EXPECT_EQ(read_file(storage.path("c.final")).size(), big.size()) << "nor is the copy taken into it";
}

// The riding app's capture is cancelled and asked again while its kept copy is being made into its pair: the pair
// goes back, and the app lends the same two files again for the new request. The copy of the file that went writes
// nothing more into them, nor cuts them when it ends, and the new lending is not given back for it.
TEST_F(riding_app, a_pair_given_back_while_its_copy_is_made_and_lent_again_is_not_cut_by_the_old_copy)
{
    const std::string big(8 * 1024 * 1024 + 7, 'x');
    const std::string sum; // no digest in the FDT: the copy is taken as offered, without a check
    const open_pair mine(storage, "a");
    first_app_keeps_a_copy_for_the_ride(mine, big, sum);
    const std::size_t descriptors = open_descriptor_count();
    auto theirs = std::make_optional<open_pair>(storage, "b");
    other_pool->answer(theirs->files);
    while (read_file(storage.path("b.final")).empty() && loop->run_one()) {
    }
    ASSERT_FALSE(read_file(storage.path("b.final")).empty()) << "the copy never began";
    ASSERT_LT(read_file(storage.path("b.final")).size(), big.size()) << "the copy was made in one turn";
    riding_capture_asked_again(sum, big.size());
    ASSERT_FALSE(other_pool->requests.empty()) << "the file asked again asks for no pair";
    EXPECT_EQ(read_file(storage.path("b.final")).size(), 0u)
        << "the copy of the file that went was not undone at the cancel";
    // The app lends the two files that it was given back, anew.
    theirs.reset();
    const open_pair lent_again(storage, "b");
    other_pool->take();
    other_pool->answer(lent_again.files);
    loop->run();
    EXPECT_THAT(other_pool->take(), ::testing::Not(Contains("release b.tmp b.final")))
        << "the new lending of the same files was given back";
    const std::vector<std::string> told = other_owner->take();
    EXPECT_THAT(told, Contains(::testing::StartsWith("capture_complete 7 [news/a.txt] b.tmp/b.final")));
    EXPECT_TRUE(read_file(storage.path("b.final")) == big)
        << "the app is told of a file that the copy of the capture that went cut, "
        << zeros_in(read_file(storage.path("b.final")));
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the pair lent again is open, and no duplicate of the copies";
}

/// What came off the air for the app's own capture on a lent pair.
enum class off_the_air
{
    whole_file,  ///< the capture completes, its MD5 checked
    repair_wait, ///< the capture waits for repair
};

struct taken_back_capture
{
    const char* name;
    off_the_air came;
    bool asked;                       ///< the app asked for the give-up, at its answer; else the pool let go by itself
    bool in_a_file_window;            ///< the file's schedule still runs
    bool fdt_valid;                   ///< the file's FDT entry has not expired
    std::vector<std::string> reports; ///< what reception reporting hears, as from a pair still lent
};

void PrintTo(const taken_back_capture& crossing, std::ostream* out)
{
    *out << crossing.name;
}

const char* const received = "fileReceived 7 news/a.txt 1 0 1";
const char* const lost = "fileReceived 7 news/a.txt 0 0 0";

/// The app's own capture of news/a.txt on a pair that a store of the pool lends, so that the capture's guard hears the
/// store give the pair up.
class own_pair_taken_back : public temp_files,
                            protected counting_lender,
                            public ::testing::WithParamInterface<taken_back_capture>
{
protected:
    own_pair_taken_back() : counting_lender(storage) {}

    /// The capture of element 3 of news/a.txt, "hello", runs on the pair that `lender` lends.
    void capture_begun()
    {
        if (!GetParam().in_a_file_window)
            files(news).stopFile(news, "news/a.txt");
        element_info announced = object(3, m1);
        announced._expiry_time.seconds = GetParam().fdt_valid ? CoordinatedTimeService::now().seconds + 60 : 1;
        client->announce(monitor(), announced, "news/a.txt", 5, "text/plain");
        loop->run();
        element_info asked = announced;
        asked._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        ASSERT_TRUE(lender.allocateFileDescPair({asked, "news", "news/a.txt", news, {}}, lent));
        pool->answer(lent, FreeFileDescRspParams::pair_allocated, std::make_shared<const held_lent_pair>(lent));
        loop->run();
        ASSERT_NE(capture_of(3), 0xFFFFFFFFU);
        write_file(storage.path("b.final"), "hello");
        reception->take();
        owner->take();
    }

    /// What came off the air reaches the manager.
    void comes_off_the_air(off_the_air came)
    {
        if (came == off_the_air::whole_file)
            client->complete(capture_of(3), "", 5, "text/plain");
        else
            client->fail(capture_of(3), fdc::error_code::repair_pending);
        loop->run();
    }

    TempFilePair lent;
};

// The pool takes the capture's pair back before what came off the air reaches the manager: the capture ends, and the
// app is told nothing of the pair, but reception reporting hears what came as from a pair still lent: the file
// received, with its MD5 checked, or the reports of a file that waits for repair, and then of no failure besides; a
// wait that it hears nothing of, past the file's FDT entry, ends as a failed file.
TEST_P(own_pair_taken_back, ends_the_capture_and_tells_reception_reporting_what_came_off_the_air)
{
    const taken_back_capture& crossing = GetParam();
    ASSERT_NO_FATAL_FAILURE(capture_begun());
    if (crossing.asked)
        lender.releaseUsedFileDescPair("news", "news/a.txt");
    else
        ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    comes_off_the_air(crossing.came);

    EXPECT_EQ(reception->take(), crossing.reports);
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt")) << "the capture goes on without its pair";
    EXPECT_THAT(owner->take(), Not(Contains(::testing::HasSubstr("b.final"))));
    for (const FileUriDescPair* file : {&lent.undecodedTempFile, &lent.finalTempFile})
        EXPECT_EQ(closes[file->fileDescriptor], 1) << file->fileUri;
}

// Another app rides on the capture, on a pair its own pool lent for element 3 as the FDT came. The app asks its pair
// back, so the capture ends and the app hears nothing more of it: no copy of element 3 comes to the rider either, and
// its ride ends with the capture, giving its pair back. A pair that the pool lets go by itself is told as unavailable,
// and the rides end as that notice is relayed.
class ride_on_own_pair_taken_back : public own_pair_taken_back
{
protected:
    /// The rider, lent its pair for element 3 as the FDT came, then the app asks its own pair back and what came off
    /// the air reaches the manager.
    void ride_then_taken_back()
    {
        rider = another_app(csw::base::file::MOUNT_DESCRIPTOR);
        rider->set_file_desc_pool_mgr(rider_pool);
        std::uint64_t riding = 0;
        ASSERT_EQ(rider->auto_capture(news, "news", riding, 0, {}, false, true, 0), fdm_result::success);
        rider_monitor = client->monitors.rbegin()->first;
        // As the gateway relays an untold end to the riders of the download of news.
        owner->on_capture_ended_untold = [this](std::uint32_t service, const std::string&, std::uint64_t,
                                                std::uint32_t element) {
            rider->ride_ended_untold(service, "news", element);
        };
        ASSERT_NO_FATAL_FAILURE(capture_begun());
        heard._expiry_time.seconds = GetParam().fdt_valid ? CoordinatedTimeService::now().seconds + 60 : 1;
        client->announce(rider_monitor, heard, "news/a.txt", 5, "text/plain");
        loop->run();
        theirs.emplace(storage, "r");
        rider_pool->answer(theirs->files);
        loop->run();
        rider_pool->released_elements.clear();
        lender.releaseUsedFileDescPair("news", "news/a.txt");
        comes_off_the_air(GetParam().came);
    }

    const std::shared_ptr<fake_pool> rider_pool = std::make_shared<fake_pool>();
    std::shared_ptr<mgmnt_pimpl> rider;
    std::uint32_t rider_monitor = 0;
    element_info heard = object(3, m1);
    std::optional<open_pair> theirs;
};

TEST_P(ride_on_own_pair_taken_back, gives_its_pair_back_when_the_app_asks_for_its_own)
{
    ASSERT_NO_FATAL_FAILURE(ride_then_taken_back());
    EXPECT_THAT(rider_pool->released_elements, ElementsAre(3U))
        << "the ride keeps its pair after the capture it rides on has ended";
    EXPECT_THAT(other_owner->take(), IsEmpty());
}

// No copy of element 3 came, but the rider still asks for it: heard again, it is lent a pair for it anew.
TEST_P(ride_on_own_pair_taken_back, asks_a_pair_for_the_element_when_it_hears_it_again)
{
    ASSERT_NO_FATAL_FAILURE(ride_then_taken_back());
    const std::size_t asked = rider_pool->requests.size();
    heard._expiry_time.seconds = CoordinatedTimeService::now().seconds + 60;
    client->announce(monitor(), heard, "news/a.txt", 5, "text/plain");
    client->announce(rider_monitor, heard, "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_GT(rider_pool->requests.size(), asked) << "the rider gets no copy of the element";
}

const taken_back_capture taken_back_crossings[] = {
    taken_back_capture{"whole_file_at_the_answer", off_the_air::whole_file, true, true, true, {received}},
    taken_back_capture{"whole_file_by_the_pool", off_the_air::whole_file, false, true, true, {received}},
    taken_back_capture{"repair_wait_at_the_answer", off_the_air::repair_wait, true, true, true, {lost}},
    taken_back_capture{"repair_wait_by_the_pool", off_the_air::repair_wait, false, true, true, {lost}},
    taken_back_capture{
        "repair_wait_after_the_files_window", off_the_air::repair_wait, true, false, true, {lost, "stopSession 7 1"}},
    taken_back_capture{"repair_wait_past_its_fdt_entry", off_the_air::repair_wait, true, true, false, {lost}}};

/// The crossings where the app asks for its pair back.
std::vector<taken_back_capture> asked_back()
{
    std::vector<taken_back_capture> asked;
    for (const auto& crossing : taken_back_crossings)
        if (crossing.asked)
            asked.push_back(crossing);
    return asked;
}

INSTANTIATE_TEST_SUITE_P(crossings, own_pair_taken_back, ::testing::ValuesIn(taken_back_crossings),
                         [](const auto& test) { return std::string(test.param.name); });
// A pair that the pool lets go by itself is told as unavailable, which ends the rides as it is relayed: the rides are
// played where the app asks for its own pair back.
INSTANTIATE_TEST_SUITE_P(crossings, ride_on_own_pair_taken_back, ::testing::ValuesIn(asked_back()),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test

// A join of one service and path: the manager lists and marks the app's captured files there alone.

#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint32_t sport = 8; ///< another file-delivery service of the same app

class captured_files_on_path : public fdm_test
{
protected:
    captured_files_on_path()
    {
        make();
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        loop->run();
        owner->take();
    }

    /// One file captured for the app while it was away, or one that awaits its acknowledgement; `again` names an
    /// object held before, captured anew, and `app` another app that keeps it.
    void hold(std::uint32_t service, const std::string& uri, std::uint32_t mode = DOWNLOAD_MODE_BACKGROUND,
              std::uint32_t again = 0, const std::string& app = {})
    {
        add_element_params params;
        params.path = uri;
        const std::uint32_t number = again != 0 ? again : ++elements;
        params.eid = object(number, "md5-" + std::to_string(number));
        params.storage_location = "FDRoot/service_" + std::to_string(service) + "/" + uri;
        params.file_size = 1;
        params.download_mode = mode;
        params.service_id = static_cast<std::int32_t>(service);
        params.app_instance_id = app.empty() ? owner->get_app_instance_id() : app;
        table->add_element(params);
    }

    /// A lent file stored while the app was away: the pool's pair is where its bytes are. The app lent the file at
    /// `lent`, or at `decoded` where `lent` is empty.
    void hold_lent(const std::string& uri, const std::string& decoded, std::uint32_t service = news,
                   const std::string& lent = {})
    {
        add_element_params params;
        params.path = uri;
        ++elements;
        params.eid = object(elements, "md5-lent-" + std::to_string(elements));
        params.eid._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        params.eid._temp_uri = storage.path("t0");
        params.eid._final_uri = decoded;
        params.download_mode = DOWNLOAD_MODE_BACKGROUND;
        params.service_id = static_cast<std::int32_t>(service);
        params.app_instance_id = owner->get_app_instance_id();
        params.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
        // The app lent the file that lies there, if one does.
        const int descriptor = ::open((lent.empty() ? decoded : lent).c_str(), O_RDONLY);
        params.lent_file = lent_file_identity::of_descriptor(descriptor);
        if (descriptor >= 0)
            ::close(descriptor);
        table->add_element(params);
    }

    static constexpr std::size_t joins = 8;
    static constexpr std::size_t rounds = 3;

    /// The times that expect_flat_joins may time joins: once at the first size, thrice at most at each of the two
    /// others, and twice more at the last.
    static constexpr std::size_t timed = 1 + 3 + 3 + 2;

    /// The folders of the service that the joins take, each with one file of its own.
    void hold_joined_folders()
    {
        const met_batch batch(table.get());
        for (std::size_t i = 0; i < timed * rounds * joins; ++i)
            hold(news, "news/" + std::to_string(i) + "/a.txt");
    }

    /// The processor time of the cheapest of three rounds of joins, each on a folder not joined before.
    double per_join(const std::string& beside)
    {
        double best = 1e9;
        for (std::size_t round = 0; round < rounds; ++round) {
            const std::size_t first = folder;
            folder += joins;
            const double began = thread_processor_seconds();
            for (std::size_t i = 0; i < joins; ++i)
                EXPECT_EQ(fdm->get_captured_files_on_path(news, "news/" + std::to_string(first + i)).size(), 1U);
            best = std::min(best, (thread_processor_seconds() - began) / joins);
        }
        RecordProperty("join_seconds_beside_" + beside, std::to_string(best));
        return best;
    }

    /// A join beside 1k, 2k and 4k files that `fill` holds grows at most by half at each doubling, with a floor, and
    /// stays well under a walk of those files even in the sanitizers' builds beside a busy machine. What is held only
    /// grows, so each size is timed after the one before: again, twice at most, if it seems to grow or passes the
    /// most, with its files held already.
    template <typename Fill>
    void expect_flat_joins(const std::string& kind, Fill fill)
    {
        constexpr double floor = 0.0001;
        constexpr double most = 0.002;
        constexpr unsigned last = 4096;
        double at_last = 1e9;
        EXPECT_EQ(first_growing_size({1024, 2048, last}, floor,
                                     [&](unsigned beside) {
                                         fill(beside);
                                         const double seconds = per_join(kind + std::to_string(beside));
                                         if (beside == last)
                                             at_last = std::min(at_last, seconds);
                                         return seconds;
                                     }),
                  "");
        EXPECT_TRUE(holds_at_one_of(3,
                                    [&, tried = 0]() mutable {
                                        if (tried++ > 0)
                                            at_last = std::min(at_last, per_join(kind + std::to_string(last)));
                                        return at_last < most;
                                    }))
            << at_last << " s a join beside 4k";
    }

    static std::vector<std::string> uris(const std::vector<captured_file_entry>& files)
    {
        std::vector<std::string> found;
        for (const captured_file_entry& file : files)
            found.push_back(std::to_string(file.service_id) + ' ' + file.uri);
        return found;
    }

    csw::base::shared_ptr<met_interface> table = store->get_met();
    std::uint32_t elements = 0;
    std::uint64_t handle = 0;
    std::size_t folder = 0; ///< the next folder that a join takes
};

TEST_F(captured_files_on_path, a_join_takes_its_service_s_files_on_its_path_and_leaves_the_others_to_their_own_join)
{
    hold(news, "news/a.txt");
    hold(news, "news/b/c.txt");
    hold(news, "weather/d.txt");
    hold(sport, "news/a.txt");
    hold(sport, "news/e.txt");

    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), ElementsAre("7 news/a.txt", "7 news/b/c.txt"));
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), IsEmpty()) << "listed once";
    // The other service's files, and the service's files elsewhere, are still in the background.
    EXPECT_EQ(
        table->get_background_downloaded_file(static_cast<std::int32_t>(sport), owner->get_app_instance_id()).size(),
        2U);
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(sport, "news/e.txt")), ElementsAre("8 news/e.txt"));
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(sport, "news")), ElementsAre("8 news/a.txt"));
    // The whole list has the one file that no join named.
    EXPECT_THAT(uris(fdm->get_captured_file_list()), ElementsAre("7 weather/d.txt"));
}

TEST_F(captured_files_on_path, a_file_that_the_join_could_not_tell_of_goes_back_for_the_next_join)
{
    hold(news, "news/a.txt");
    hold(news, "news/b.txt");
    hold(sport, "news/b.txt");
    const std::vector<captured_file_entry> taken = fdm->get_captured_files_on_path(news, "news");
    ASSERT_THAT(uris(taken), ElementsAre("7 news/a.txt", "7 news/b.txt"));
    // The caller told its app of a.txt alone; b.txt of the other service is no part of this join.
    fdm->return_captured_files(news, {taken[1]});
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), ElementsAre("7 news/b.txt"));
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(sport, "news")), ElementsAre("8 news/b.txt"));
}

TEST_F(captured_files_on_path, a_lent_file_that_the_join_told_of_stays_awaiting_the_app_s_acknowledgement)
{
    const std::string undecoded = storage.path("t0");
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/a.txt", decoded);

    const std::vector<captured_file_entry> taken = fdm->get_captured_files_on_path(news, "news");
    ASSERT_THAT(uris(taken), ElementsAre("7 news/a.txt"));
    EXPECT_THAT(owner->take(), ElementsAre("capture_complete 7 [news/a.txt] " + undecoded + "/" + decoded + " 5 news"));
    // The join could make no copy of a file it lists without a location, and hands it back: told already, it stays
    // awaiting the app's acknowledgement, which then lets it go for good.
    fdm->return_captured_files(news, taken);
    element_info_entry element;
    ASSERT_TRUE(table->get_element("news/a.txt", element));
    EXPECT_EQ(element.apps.at(owner->get_app_instance_id())._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    fdm->file_acknowledged("news/a.txt");
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), IsEmpty());
    EXPECT_THAT(owner->take(), IsEmpty()) << "the released pair is never told again";
}

TEST_F(captured_files_on_path, a_lent_file_handed_back_is_told_once_and_one_whose_notice_did_not_go_out_stays_untold)
{
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/a.txt", decoded);
    hold_lent("news/b.txt", decoded, sport);
    const std::string notice = "capture_complete 7 [news/a.txt] " + storage.path("t0") + "/" + decoded + " 5 news";

    // The join takes the file and its notice goes out; the caller, which can copy no lent file, hands it back before
    // the app's answer: no later join lists it again, and the app is told once.
    const std::vector<captured_file_entry> taken = fdm->get_captured_files_on_path(news, "news");
    ASSERT_THAT(uris(taken), ElementsAre("7 news/a.txt"));
    EXPECT_THAT(owner->take(), ElementsAre(notice));
    fdm->return_captured_files(news, taken);
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), IsEmpty());
    EXPECT_THAT(owner->take(), IsEmpty()) << "told once";

    // No request of the app carries the other service's notice: handed back untold, the file is a later join's again.
    const std::vector<captured_file_entry> untold = fdm->get_captured_files_on_path(sport, "news");
    ASSERT_THAT(uris(untold), ElementsAre("8 news/b.txt"));
    EXPECT_THAT(owner->take(), IsEmpty());
    fdm->return_captured_files(sport, untold);
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(sport, "news")), ElementsAre("8 news/b.txt"));

    // A file found gone when its notice was due was told nothing: handed back, it is a later join's again.
    hold_lent("news/c.txt", storage.path("removed"));
    const std::vector<captured_file_entry> gone = fdm->get_captured_files_on_path(news, "news");
    ASSERT_THAT(uris(gone), ElementsAre("7 news/c.txt"));
    EXPECT_THAT(owner->take(), IsEmpty());
    fdm->return_captured_files(news, gone);
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), ElementsAre("7 news/c.txt"));
}

// The whole list that its caller could not serve goes back as a join's does, service by service: a lent file whose
// notice went out stays awaiting the app's answer, and the others are the next list's again.
TEST_F(captured_files_on_path, the_whole_list_handed_back_is_listed_again_and_a_lent_file_told_of_it_stays_told_once)
{
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/a.txt", decoded);
    hold_lent("news/b.txt", decoded, sport);
    hold(news, "weather/c.txt");
    hold(sport, "news/d.txt");

    const std::vector<captured_file_entry> listed = fdm->get_captured_file_list();
    ASSERT_THAT(uris(listed), ElementsAre("7 news/a.txt", "8 news/b.txt", "7 weather/c.txt", "8 news/d.txt"));
    EXPECT_THAT(owner->take(),
                ElementsAre("capture_complete 7 [news/a.txt] " + storage.path("t0") + "/" + decoded + " 5 news"));
    EXPECT_TRUE(listed[0].told);
    EXPECT_FALSE(listed[1].told) << "no request of the app carries the other service's notice";
    for (const std::uint32_t service : {news, sport}) {
        std::vector<captured_file_entry> of_service;
        std::copy_if(
            listed.begin(), listed.end(), std::back_inserter(of_service),
            [&](const captured_file_entry& file) { return file.service_id == static_cast<std::int32_t>(service); });
        fdm->return_captured_files(service, of_service);
    }
    EXPECT_THAT(uris(fdm->get_captured_file_list()), ElementsAre("8 news/b.txt", "7 weather/c.txt", "8 news/d.txt"));
    EXPECT_THAT(owner->take(), IsEmpty()) << "told once";
}

// A list whose caller meets a deletion of all of the service's files hands the service's files back: the manager
// deleted them before or after it listed them, and takes back only a file that the app has again, of a capture of the
// service started anew meanwhile, for a later list; one deleted since, or told since, stays as it is.
TEST_F(captured_files_on_path, a_list_handed_back_after_its_service_s_files_went_gives_back_only_what_the_app_has_again)
{
    enum class again
    {
        no,
        captured,
        linked_and_told
    };
    struct deletion_case
    {
        const char* name;
        bool before_the_list;
        again after_the_deletion;
        std::vector<std::string> listed_later;
    };
    const std::vector<deletion_case> cases = {
        {"deleted after the list", false, again::no, {}},
        {"deleted before the list, captured again", true, again::captured, {"7 news/a.txt"}},
        {"deleted after the list, captured again", false, again::captured, {"7 news/a.txt"}},
        // A capture started anew links the file that another app keeps, and tells it.
        {"deleted after the list, linked again by a new capture", false, again::linked_and_told, {}},
    };
    for (const deletion_case& deletion : cases) {
        for (const bool on_path : {false, true}) {
            SCOPED_TRACE(std::string(deletion.name) + (on_path ? ", on a path" : ""));
            hold(news, "news/a.txt");
            const std::uint32_t object_number = elements;
            hold(news, "news/a.txt", DOWNLOAD_MODE_FOREGROUND, object_number, "appB");
            const auto deletes = [&] {
                fdm->cleanup_met(news);
                if (deletion.after_the_deletion == again::captured) {
                    hold(news, "news/a.txt", DOWNLOAD_MODE_BACKGROUND, object_number);
                } else if (deletion.after_the_deletion == again::linked_and_told) {
                    // The other app's copy, whole in its place, as only such a copy is linked.
                    write_file(
                        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL), "x");
                    std::uint64_t anew = 0;
                    fdm->auto_capture(news, "news", anew, 1, {}, false, false, 0);
                    loop->run();
                    EXPECT_EQ(owner->take().size(), 1U) << "told";
                }
            };
            if (deletion.before_the_list)
                deletes();
            const std::vector<captured_file_entry> listed =
                on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list();
            ASSERT_THAT(uris(listed), ElementsAre("7 news/a.txt"));
            if (!deletion.before_the_list)
                deletes();
            fdm->return_captured_files(news, listed);
            EXPECT_EQ(uris(on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list()),
                      deletion.listed_later);
            fdm->cleanup_met(news);
            table->delete_met_table(static_cast<std::int32_t>(news), "appB");
            owner->take();
        }
    }
}

// A list whose caller meets a deletion of one file hands it back behind the deletion: the manager deleted it before the
// list, and the file listed is one captured again since, which a later list lists; or after, and it stays deleted,
// never listed again, not even by a list that runs before the deletion is done.
TEST_F(captured_files_on_path, a_list_handed_back_behind_a_deletion_of_its_file_gives_back_only_what_the_app_has_again)
{
    struct deletion_case
    {
        const char* name;
        bool before_the_list;
        std::vector<std::string> listed_later;
    };
    const std::vector<deletion_case> cases = {
        {"deleted before the list, captured again", true, {"7 news/a.txt"}},
        {"deleted after the list", false, {}},
    };
    for (const deletion_case& deletion : cases) {
        for (const bool on_path : {false, true}) {
            SCOPED_TRACE(std::string(deletion.name) + (on_path ? ", on a path" : ""));
            const auto list = [&] {
                return on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list();
            };
            hold(news, "news/a.txt");
            const std::uint32_t object_number = elements;
            const auto deletes = [&] { fdm->delete_paths({{"news/a.txt", {}}}, news, false); };
            if (deletion.before_the_list) {
                deletes();
                loop->run();
                hold(news, "news/a.txt", DOWNLOAD_MODE_BACKGROUND, object_number);
            }
            const std::vector<captured_file_entry> listed = list();
            ASSERT_THAT(uris(listed), ElementsAre("7 news/a.txt"));
            if (!deletion.before_the_list)
                deletes();
            fdm->return_captured_files_once_deleted(news, listed);
            if (!deletion.before_the_list) {
                EXPECT_THAT(uris(list()), IsEmpty()) << "a list before the deletion";
            }
            loop->run();
            EXPECT_EQ(uris(list()), deletion.listed_later);
            fdm->cleanup_met(news);
            owner->take();
        }
    }
}

// A file whose deletion the app asked for before its list, and which the manager has not deleted yet, is not listed,
// also where the deletion names it by another of its paths than the one that the list names it by, or where it took
// another path since, by which the list names it: the deletion leaves nothing of it for a later list. A deletion of the
// same URI of another service leaves it listed.
TEST_F(captured_files_on_path, a_file_whose_deletion_is_due_when_its_list_runs_is_not_listed)
{
    struct due_case
    {
        const char* name;
        std::uint32_t service;
        bool file_system_only;
        bool another_path;
        bool path_since;
        std::vector<std::string> listed;
    };
    const std::vector<due_case> cases = {
        {"the file", news, false, false, false, {}},
        {"the file, from the file system alone", news, true, false, false, {}},
        {"the file by another of its paths", news, false, true, false, {}},
        {"the file, which took another path since", news, false, false, true, {}},
        {"the same URI of another service", sport, false, false, false, {"7 news/a.txt"}},
    };
    for (const due_case& due : cases) {
        for (const bool on_path : {false, true}) {
            SCOPED_TRACE(std::string(due.name) + (on_path ? ", on a path" : ""));
            const auto list = [&] {
                return uris(on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list());
            };
            std::string deleted = "news/a.txt";
            if (due.another_path) {
                hold(news, "news/first.txt");
                hold(news, "news/a.txt", DOWNLOAD_MODE_BACKGROUND, elements);
                EXPECT_EQ(fdm->listed_uri(news, "news/first.txt"), "news/a.txt");
                deleted = "news/first.txt";
            } else {
                hold(news, "news/a.txt");
            }
            fdm->delete_paths({{deleted, {}}}, due.service, due.file_system_only);
            if (due.path_since)
                hold(news, "news/b.txt", DOWNLOAD_MODE_BACKGROUND, elements);
            EXPECT_EQ(list(), due.listed);
            loop->run();
            EXPECT_THAT(list(), IsEmpty()) << "nothing is left for a later list";
            fdm->cleanup_met(news);
            owner->take();
        }
    }
}

// A list tells the app's unacknowledged files of its requests, and a lent file that it lists, by their notices; a file
// whose deletion the app asked for and the loop has not run yet is told of by none, neither by that list nor once the
// deletion has run.
TEST_F(captured_files_on_path, a_file_whose_deletion_is_due_when_its_list_runs_is_not_told)
{
    struct told_case
    {
        const char* name;
        bool lent;
        std::uint32_t mode;
        bool file_system_only = false;
    };
    const std::vector<told_case> cases = {
        {"a lent file stored while the app was away", true, DOWNLOAD_MODE_BACKGROUND},
        {"a lent file stored while the app was away, deleted from the file system alone", true,
         DOWNLOAD_MODE_BACKGROUND, true},
        {"a lent file that awaits the app's answer", true, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED},
        {"a stored file that awaits the app's answer", false, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED},
    };
    const std::string decoded = storage.path("t1");
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_7/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    for (const told_case& file : cases) {
        for (const bool on_path : {false, true}) {
            SCOPED_TRACE(std::string(file.name) + (on_path ? ", on a path" : ""));
            const auto list = [&] {
                return uris(on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list());
            };
            if (file.lent) {
                write_file(decoded, "hello");
                hold_lent("news/a.txt", decoded);
                if (file.mode != DOWNLOAD_MODE_BACKGROUND)
                    table->set_file_download_mode(file.mode, owner->get_app_instance_id());
            } else {
                write_file(stored, "h");
                hold(news, "news/a.txt", file.mode);
            }
            fdm->delete_paths({{"news/a.txt", {}}}, news, file.file_system_only);
            EXPECT_THAT(list(), IsEmpty());
            EXPECT_THAT(owner->take(), IsEmpty()) << "told by the list";
            loop->run();
            EXPECT_THAT(list(), IsEmpty()) << "nothing is left for a later list";
            EXPECT_THAT(owner->take(), ElementsAre("paths_deleted 1")) << "told of the deletion alone";
            if (!file.file_system_only) {
                EXPECT_FALSE(table->find_element("news/a.txt", owner->get_app_instance_id()));
            }
            fdm->cleanup_met(news);
            fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
            fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
            owner->take();
        }
    }
}

// A deletion from the file system alone keeps the app's link to the version of the path that it deletes, whose file is
// gone: that one is never listed again, whether the list took it before the deletion or after, while another version
// of the path, captured since and left in the background, is listed once.
TEST_F(captured_files_on_path, a_deletion_from_the_file_system_alone_leaves_another_version_of_its_path_listed_once)
{
    struct deletion_case
    {
        const char* name;
        bool before_the_list;
        bool newer_version;
        std::vector<std::string> listed;
    };
    const std::vector<deletion_case> cases = {
        {"the only version, asked before the list", true, false, {}},
        {"the only version, asked after the list", false, false, {}},
        {"the app's version, asked before the list", true, true, {"7 news/a.txt"}},
        {"the app's version, asked after the list", false, true, {"7 news/a.txt"}},
    };
    for (const deletion_case& deletion : cases) {
        for (const bool on_path : {false, true}) {
            SCOPED_TRACE(std::string(deletion.name) + (on_path ? ", on a path" : ""));
            const auto list = [&] {
                return on_path ? fdm->get_captured_files_on_path(news, "news") : fdm->get_captured_file_list();
            };
            hold(news, "news/a.txt", deletion.newer_version ? DOWNLOAD_MODE_FOREGROUND : DOWNLOAD_MODE_BACKGROUND);
            if (deletion.newer_version)
                hold(news, "news/a.txt");
            const auto deletes = [&] { fdm->delete_paths({{"news/a.txt", {}}}, news, true); };
            if (deletion.before_the_list)
                deletes();
            std::vector<captured_file_entry> listed = list();
            // A list that met the deletion hands back what it took behind it, as the gateway does.
            if (!deletion.before_the_list) {
                deletes();
                fdm->return_captured_files_once_deleted(news, std::exchange(listed, {}));
            }
            loop->run();
            std::vector<std::string> all = uris(listed);
            const std::vector<std::string> later = uris(list());
            all.insert(all.end(), later.begin(), later.end());
            EXPECT_EQ(all, deletion.listed);
            EXPECT_THAT(uris(list()), IsEmpty()) << "listed once";
            fdm->cleanup_met(news);
            owner->take();
        }
    }
}

// A manager that goes before its loop runs a deletion that the app asked for, or a list's hand-back posted behind it,
// runs both at its end, in that order and without a word to the app: a new manager over the same table lists what the
// app still has, and the deleted file is gone from the table.
TEST_F(captured_files_on_path, a_deletion_and_the_hand_back_behind_it_still_run_when_the_manager_goes_first)
{
    struct end_case
    {
        const char* name;
        bool newer_version;   ///< the app holds the path's older version, listed, and a newer one is captured
        bool before_the_list; ///< the deletion is asked before the list, else after it with the gateway's hand-back
        bool captured_again;  ///< the deletion ran before the list and the path was captured again since
        std::vector<std::string> listed_by_the_next_manager;
    };
    const std::vector<end_case> cases = {
        {"asked before the list", false, true, false, {}},
        {"asked after the list", false, false, false, {}},
        {"ran before the list, captured again", false, true, true, {"7 news/a.txt"}},
        {"the app's version from the file system alone, asked before the list", true, true, false, {"7 news/a.txt"}},
        {"the app's version from the file system alone, asked after the list", true, false, false, {"7 news/a.txt"}},
    };
    for (const end_case& end : cases) {
        SCOPED_TRACE(end.name);
        hold(news, "news/a.txt", end.newer_version ? DOWNLOAD_MODE_FOREGROUND : DOWNLOAD_MODE_BACKGROUND);
        const std::uint32_t object_number = elements;
        if (end.newer_version)
            hold(news, "news/a.txt");
        const auto deletes = [&] { fdm->delete_paths({{"news/a.txt", {}}}, news, end.newer_version); };
        if (end.before_the_list)
            deletes();
        if (end.captured_again) {
            loop->run();
            hold(news, "news/a.txt", DOWNLOAD_MODE_BACKGROUND, object_number);
        }
        std::vector<captured_file_entry> listed = fdm->get_captured_file_list();
        if (end.captured_again || !end.before_the_list) {
            ASSERT_THAT(uris(listed), ElementsAre("7 news/a.txt"));
            if (!end.before_the_list)
                deletes();
            fdm->return_captured_files_once_deleted(news, std::exchange(listed, {}));
        }
        EXPECT_THAT(uris(listed), IsEmpty());
        owner->take();
        fdm.reset(); // a stop, or the app going, before the loop runs what was posted
        EXPECT_THAT(owner->take(), IsEmpty()) << "the end tells the app nothing";
        make();
        loop->run();
        EXPECT_EQ(uris(fdm->get_captured_file_list()), end.listed_by_the_next_manager);
        EXPECT_EQ(table->find_element("news/a.txt", owner->get_app_instance_id()),
                  !end.listed_by_the_next_manager.empty())
            << "the app has only what it is listed";
        fdm->cleanup_met(news);
        owner->take();
    }
}

// Deletions, lists served or handed back, captures onto the deleted paths and the manager's end, in random order: once
// the loop has run what was asked, no deletion is due any more, by path or by element, and a list while another is
// due names every file that the app holds in the background, under whichever path it took since, once.
TEST_F(captured_files_on_path, no_deletion_stays_due_once_the_loop_has_run_what_was_asked)
{
    const auto path = [](std::uint32_t index) { return "news/" + std::to_string(index) + ".txt"; };
    std::mt19937 random(45);
    const auto pick = [&](std::uint32_t count) {
        return std::uniform_int_distribution<std::uint32_t>(0, count - 1)(random);
    };
    for (std::uint32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (std::uint32_t step = 0; step < 40; ++step) {
            switch (pick(7)) {
            case 0: // a new file, or a newer version of one
                hold(news, path(pick(5)));
                break;
            case 1: // a file held before takes another path
                if (elements != 0)
                    hold(news, path(pick(5)), DOWNLOAD_MODE_BACKGROUND, 1 + pick(elements));
                break;
            case 2: { // paths that may name nothing, the same one twice among them
                std::vector<fdm_path_pair> asked(1 + pick(2), {path(pick(7)), {}});
                asked.back().first = path(pick(7));
                fdm->delete_paths(asked, news, pick(4) == 0);
                break;
            }
            case 3: { // a list that the gateway serves, or hands back as it does one that it cannot give
                std::vector<captured_file_entry> listed =
                    pick(2) == 0 ? fdm->get_captured_file_list() : fdm->get_captured_files_on_path(news, "news");
                if (pick(2) == 0)
                    fdm->return_captured_files(news, listed);
                break;
            }
            case 4:
            case 5:
                loop->run();
                break;
            default: // the manager goes before its loop runs what it posted
                if (pick(3) == 0) {
                    fdm.reset();
                    make();
                }
                break;
            }
        }
        loop->run();
        std::multiset<std::string> held;
        for (const element_info_entry& element : table->getListOfElementsWhichWildCardMatchTheGivenPath("news", news)) {
            const auto link = element.apps.find(owner->get_app_instance_id());
            if (link != element.apps.end() && link->second._download_mode == DOWNLOAD_MODE_BACKGROUND &&
                link->second._file_status == FILE_STATUS_IN_USE)
                held.insert("7 " + element.paths.back());
        }
        // Another deletion due meanwhile, of a path that names nothing, has the list look at what is due.
        fdm->delete_paths({{path(9), {}}}, news, false);
        const std::vector<std::string> listed = uris(fdm->get_captured_file_list());
        EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()), held);
        loop->run();
        fdm->cleanup_met(news);
        owner->take();
    }
}

// A lent file that its list could not tell of, told since by a later list once a request of its service came, stays
// awaiting the app's answer when the first list is handed back: the app is given it once.
TEST_F(captured_files_on_path, a_lent_file_told_since_its_list_stays_told_once_when_the_list_is_handed_back)
{
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/b.txt", decoded, sport);
    const std::vector<captured_file_entry> listed = fdm->get_captured_files_on_path(sport, "news");
    ASSERT_THAT(uris(listed), ElementsAre("8 news/b.txt"));
    EXPECT_FALSE(listed[0].told) << "no request of the app carries the service's notice";
    std::uint64_t request = 0;
    fdm->auto_capture(sport, "news", request, 1, {}, false, false, 0);
    loop->run();
    EXPECT_THAT(uris(fdm->get_captured_file_list()), IsEmpty());
    EXPECT_THAT(owner->take(),
                ElementsAre("capture_complete 8 [news/b.txt] " + storage.path("t0") + "/" + decoded + " 5 news"))
        << "told by the later list";
    fdm->return_captured_files(sport, listed);
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(sport, "news")), IsEmpty()) << "listed once";
    EXPECT_THAT(owner->take(), IsEmpty());
}

TEST_F(captured_files_on_path, the_whole_list_names_a_lent_file_where_its_bytes_are_and_leaves_out_one_that_is_gone)
{
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/a.txt", decoded);
    hold_lent("news/c.txt", storage.path("removed"));

    const std::vector<captured_file_entry> listed = fdm->get_captured_file_list();
    ASSERT_THAT(uris(listed), ElementsAre("7 news/a.txt"));
    EXPECT_EQ(listed[0].storage_location, decoded);
    EXPECT_EQ(listed[0].file_size, 5U) << "the table counts a lent file as empty";
}

TEST_F(captured_files_on_path, a_lent_file_whose_path_names_another_file_than_the_one_lent_is_neither_listed_nor_told)
{
    // One pair was lent with the path of another file beside its descriptor; the other's path names another file since.
    write_file(storage.path("lent"), "hello");
    write_file(storage.path("private"), "another app's bytes");
    hold_lent("news/a.txt", storage.path("private"), news, storage.path("lent"));
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/b.txt", decoded);
    write_file(storage.path("moved"), "other bytes");
    ASSERT_EQ(::rename(storage.path("moved").c_str(), decoded.c_str()), 0);

    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    EXPECT_THAT(uris(fdm->get_captured_files_on_path(news, "news")), IsEmpty());
    EXPECT_EQ(log.count("the path that it was lent with names another file now"), 2U) << "one line a file";
    EXPECT_THAT(uris(fdm->get_captured_file_list()), IsEmpty());
    EXPECT_THAT(owner->take(), IsEmpty()) << "no notice names either path";
}

TEST_F(captured_files_on_path, a_version_found_gone_leaves_the_newer_one_on_its_path_to_be_told_once)
{
    // Two versions of one file stored while the app was away: the older one's bytes are gone.
    hold_lent("news/a.txt", storage.path("removed"));
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("news/a.txt", decoded);

    const std::vector<captured_file_entry> taken = fdm->get_captured_files_on_path(news, "news");
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_THAT(owner->take(),
                ElementsAre("capture_complete 7 [news/a.txt] " + storage.path("t0") + "/" + decoded + " 5 news"));
    for (const captured_file_entry& file : taken)
        EXPECT_EQ(file.told, file.element._handle == elements) << file.element._handle;
    // Handed back, the gone one alone is a later join's again, and nothing is told twice.
    fdm->return_captured_files(news, taken);
    const std::vector<captured_file_entry> again = fdm->get_captured_files_on_path(news, "news");
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0].element._handle, 1U);
    EXPECT_FALSE(again[0].told);
    EXPECT_THAT(owner->take(), IsEmpty());
}

TEST_F(captured_files_on_path, a_join_tells_a_file_with_the_first_request_it_falls_under_even_off_the_joined_path)
{
    // The requests in table order: "weather", then the joined folder.
    fdm->cancel_capture(handle, false);
    std::uint64_t weather = 0;
    std::uint64_t folder = 0;
    fdm->auto_capture(news, "weather", weather, 1, {}, false, false, 0);
    fdm->auto_capture(news, "news/f", folder, 1, {}, false, false, 0);
    loop->run();
    owner->take();
    // One lent file stored while the app was away, known by a path under each.
    const std::string decoded = storage.path("t1");
    write_file(decoded, "hello");
    hold_lent("weather/a.txt", decoded);
    element_info_entry element;
    ASSERT_TRUE(table->get_element("weather/a.txt", element));
    add_element_params other;
    other.path = "news/f/a.txt";
    other.eid = element.eid;
    other.service_id = static_cast<std::int32_t>(news);
    other.app_instance_id = owner->get_app_instance_id();
    other.download_mode = DOWNLOAD_MODE_BACKGROUND;
    other.mount_point_info = csw::base::file::MOUNT_DESCRIPTOR;
    table->add_element(other);

    fdm->get_captured_files_on_path(news, "news/f");
    EXPECT_THAT(owner->take(), ElementsAre("capture_complete 7 [weather/a.txt news/f/a.txt] " + storage.path("t0") +
                                           "/" + decoded + " 5 weather"));
}

TEST_F(captured_files_on_path, a_join_costs_the_same_beside_thousands_of_the_app_s_files_on_other_services)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    // The service holds the joins' folders from the start, so that only the files of the other service grow.
    hold_joined_folders();
    std::size_t held = 0;
    // A walk of the app's files cost about 4 ms a join beside 4k in the debug build; an index finds the service's few
    // in microseconds.
    expect_flat_joins("", [&](std::size_t beside) {
        const met_batch batch(table.get());
        for (; held < beside; ++held)
            hold(sport, "sport/" + std::to_string(held) + ".txt");
    });
    // The other service's files are all still in the background.
    EXPECT_EQ(
        table->get_background_downloaded_file(static_cast<std::int32_t>(sport), owner->get_app_instance_id()).size(),
        held);
}

TEST_F(captured_files_on_path, a_join_costs_the_same_beside_thousands_of_files_elsewhere_that_await_the_acknowledgement)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    // Another request of the service covers the files that await the app's acknowledgement: a join tells of those on
    // its path alone, so it looks at no other.
    std::uint64_t weather = 0;
    fdm->auto_capture(news, "weather", weather, 1, {}, false, false, 0);
    loop->run();
    hold_joined_folders();
    std::size_t held = 0;
    // Beside 4k the search of the other request's files cost about 47 ms a join in the debug build; the join's path
    // alone costs some 45 us whatever their number.
    expect_flat_joins("unacknowledged_", [&](std::size_t beside) {
        const met_batch batch(table.get());
        for (; held < beside; ++held)
            hold(news, "weather/" + std::to_string(held) + ".txt", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    });
    EXPECT_THAT(owner->take(), IsEmpty()) << "no file off the joins' paths is told";
}

TEST_F(captured_files_on_path, a_join_costs_the_same_beside_hundreds_of_the_app_s_requests_on_its_service)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    // Each request names a folder of its own, where one file awaits the app's acknowledgement; the joins take a folder
    // whose file they told already, and find nothing.
    std::size_t requests = 0;
    const auto folder_of = [](std::size_t n) { return "news/provider/daily/folder-" + std::to_string(n) + "/"; };
    const auto join_beside = [&](unsigned beside) {
        for (; requests < beside; ++requests) {
            std::uint64_t request = 0;
            fdm->auto_capture(news, folder_of(requests), request, 1, {}, false, false, 0);
            hold(news, folder_of(requests) + "a.bin", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
        }
        loop->run();
        const std::string joined = folder_of(beside / 2);
        fdm->get_captured_files_on_path(news, joined);
        const double least = least_thread_seconds(5, [&] {
            for (std::size_t i = 0; i < joins; ++i)
                EXPECT_THAT(fdm->get_captured_files_on_path(news, joined), IsEmpty());
        });
        RecordProperty("join_seconds_beside_requests_" + std::to_string(beside), std::to_string(least / joins));
        return least / joins;
    };
    // A copy and a search of every request of the service cost about 0.16 ms a join beside 384 and 0.58 ms beside
    // 1,536 in the debug build; the requests on the joined path alone cost some 30 us whatever their number.
    // The requests only grow, so the larger count is timed after the smaller: again, twice at most, if it seems to
    // grow, with its requests made already.
    constexpr double floor = 0.0001;
    EXPECT_EQ(first_growing_size({384, 1536}, floor, join_beside), "");
}

// The report of a file stored in the middleware's storage may reach the app after it came back: its notice goes out
// only while the file's link awaits it, so that a file stored while the app was away is given by its list alone, and
// one that a list took is not told again.
TEST_F(captured_files_on_path, a_stored_file_awaits_its_notice_only_where_its_link_was_made_in_the_foreground)
{
    struct link_case
    {
        const char* name;
        std::uint32_t mode;
        bool listed;
        bool awaits;
    };
    const std::vector<link_case> cases = {
        {"stored while the app was away", DOWNLOAD_MODE_BACKGROUND, false, false},
        {"stored while away, then listed", DOWNLOAD_MODE_BACKGROUND, true, false},
        {"stored while the app was there", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, false, true},
        {"answered", DOWNLOAD_MODE_FOREGROUND, false, false},
    };
    for (const link_case& link : cases) {
        SCOPED_TRACE(link.name);
        hold(news, "news/a.txt", link.mode);
        if (link.listed) {
            EXPECT_EQ(fdm->get_captured_file_list().size(), 1u);
        }
        EXPECT_EQ(fdm->awaits_notice(news, "news/a.txt"), link.awaits);
        fdm->cleanup_met(news);
        owner->take();
    }
    // No link of the path, or only another app's: nothing says that a list gives it.
    EXPECT_TRUE(fdm->awaits_notice(news, "news/b.txt"));
    hold(news, "news/b.txt", DOWNLOAD_MODE_BACKGROUND, 0, "another");
    EXPECT_TRUE(fdm->awaits_notice(news, "news/b.txt"));
}

} // namespace
} // namespace ozu::test

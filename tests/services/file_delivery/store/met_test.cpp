#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/vkosal/error.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/file_delivery/lent_identity.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/file_opens.h"
#include "tests/support/foundation/flapping_mounts.h"
#include "tests/support/foundation/log_gate.h"
#include "tests/support/foundation/process_resources.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

namespace ozu::test {
namespace {

using csw::base::file::MOUNT_EXTERNAL;

TEST_F(table_test, AddsAnElementOnceAndFindsItByPathMd5ServiceAndApp)
{
    table->add_element(file_of("appA", "news/a.txt", object(1, "m1"), 100));
    EXPECT_EQ(table->getStorageUsage(), 100u);
    table->add_element(file_of("appA", "news/b.txt", object(1, "m1"), 100));

    element_info_entry found;
    ASSERT_TRUE(table->get_element("news/b.txt", found));
    EXPECT_EQ(found.refCount, 2);
    EXPECT_EQ(found.paths, (std::vector<std::string>{"news/a.txt", "news/b.txt"}));
    EXPECT_EQ(table->getStorageUsage(), 100u);
    EXPECT_EQ(table->elements().size(), 1u);

    EXPECT_TRUE(table->get_element("news/a.txt", "m1", found));
    EXPECT_FALSE(table->get_element("news/a.txt", "m2", found));
    // The same bytes on the same path of another service: each service finds its own, one without finds the first.
    table->add_element(file_of("appB", "news/a.txt", object(2, "m1"), 100, DOWNLOAD_MODE_BACKGROUND, 2));
    for (const auto& [service, handle] : {std::pair{2, 2u}, std::pair{1, 1u}, std::pair{3, 1u}}) {
        ASSERT_TRUE(table->get_element("news/a.txt", "m1", service, found)) << service;
        EXPECT_EQ(found.eid._handle, handle) << service;
    }
    EXPECT_FALSE(table->get_element("news/a.txt", "m2", 2, found));
    table->delete_element("news/a.txt", 2, found.storage_location, "appB", true);
    EXPECT_TRUE(table->links_app_to_bytes("news/a.txt", "m1", 1, "appA"));
    EXPECT_TRUE(table->links_app_to_bytes("news/a.txt", "m1", 2, "appA")) << "a service without them takes another's";
    EXPECT_FALSE(table->links_app_to_bytes("news/a.txt", "m2", 1, "appA"));
    EXPECT_FALSE(table->links_app_to_bytes("news/a.txt", "m1", 1, "appB"));
    EXPECT_TRUE(table->find_element(object(1, "m1"), "appA"));
    EXPECT_FALSE(table->find_element(object(1, "m1"), "appB"));
    EXPECT_EQ(table->get_num_files("appA"), 1u);
    EXPECT_EQ(table->get_max_element_handle(), 1u);

    EXPECT_EQ(table->getListOfElementsWhichWildCardMatchTheGivenPath("news", 1).size(), 1u);
    EXPECT_TRUE(table->getListOfElementsWhichWildCardMatchTheGivenPath("news/a", 1).empty());
    EXPECT_TRUE(table->getListOfElementsWhichWildCardMatchTheGivenPath("news", 2).empty());
}

TEST_F(table_test, AnElementTakesNoMorePathsThanItsReferenceCountNumbers)
{
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    for (int index = 0; index < 257; ++index)
        table->add_element(file_of("appA", "news/" + std::to_string(index), object(1, "m1"), 100));

    element_info_entry found;
    ASSERT_TRUE(table->get_element("news/254", found));
    EXPECT_EQ(found.paths.size(), 255u);
    EXPECT_EQ(found.refCount, 255);
    EXPECT_FALSE(table->get_element("news/255", found));
    EXPECT_EQ(log.count("paths its reference count numbers: path news/25"), 2u);
    ASSERT_TRUE(restart()->get_element("news/254", found));
    EXPECT_EQ(found.paths.size(), 255u);
    EXPECT_EQ(found.refCount, 255);
}

TEST_F(table_test, AnAppLinkedToAnyCopyOfTheBytesHoldsThem)
{
    // The same bytes of one service on two storages: appC is linked to the second copy alone, on its card.
    storage.add_mount("sdcard");
    table->add_element(file_of("appI", "news/a.txt", object(1, "m1")));
    table->add_element(file_of("appC", "news/a.txt", object(1, "m1", MOUNT_EXTERNAL, "sdcard")));
    ASSERT_EQ(table->elements().size(), 2u);
    EXPECT_TRUE(table->links_app_to_bytes("news/a.txt", "m1", 1, "appC"));
    EXPECT_TRUE(table->links_app_to_bytes("news/a.txt", "m1", 1, "appI"));
    EXPECT_FALSE(table->links_app_to_bytes("news/a.txt", "m1", 1, "appX"));
    // Bytes that only another service holds there count for the app linked to them.
    table->add_element(file_of("appX", "news/a.txt", object(2, "m2"), 100, DOWNLOAD_MODE_BACKGROUND, 2));
    EXPECT_TRUE(table->links_app_to_bytes("news/a.txt", "m2", 1, "appX"));
    EXPECT_FALSE(table->links_app_to_bytes("news/a.txt", "m2", 1, "appC"));
}

TEST(met_without_parameters, AddsElementsAndEvictsNone)
{
    temp_storage storage;
    met table(false);
    for (std::uint32_t handle = 1; handle <= 3; ++handle)
        table.add_element(file_of("appA", "news/" + std::to_string(handle), object(handle, "m"), 1));
    EXPECT_EQ(table.elements().size(), 3u);
}

TEST_F(table_test, AnswersTheQueriesOfOnePathForItsApps)
{
    table->add_element(file_of("appA", "news/a.txt", object(1, "m1", MOUNT_EXTERNAL, "card")));
    table->add_element(file_of("appB", "news/a.txt", object(1, "m1", MOUNT_EXTERNAL, "card")));

    std::string location;
    EXPECT_TRUE(table->getStorageLocation_ofElement_whichMatches_GivenPath("news/a.txt", 1, location, "appA"));
    EXPECT_EQ(location, "FDRoot/news/a.txt");
    EXPECT_FALSE(table->getStorageLocation_ofElement_whichMatches_GivenPath("news/a.txt", 2, location, "appA"));
    EXPECT_FALSE(table->getStorageLocation_ofElement_whichMatches_GivenPath("news/a.txt", 1, location, "appC"));

    element_info eid;
    ASSERT_TRUE(table->get_element_id("news/a.txt", eid, "appB"));
    EXPECT_EQ(eid._handle, 1u);
    EXPECT_FALSE(table->get_element_id("news/b.txt", eid, "appB"));

    std::uint32_t mount_type = 0;
    std::string mount_point;
    ASSERT_TRUE(table->get_mount_point("news/a.txt", mount_type, mount_point));
    EXPECT_EQ(mount_type, static_cast<std::uint32_t>(MOUNT_EXTERNAL));
    EXPECT_EQ(mount_point, "card");
    EXPECT_FALSE(table->get_mount_point("news/b.txt", mount_type, mount_point));

    EXPECT_EQ(table->getTheNumberOfAppsCurrentlyUsingGivenFile("news/a.txt"), 2u);
    table->removeGivenAppInstanceAssociationFromAllMETElements("appA");
    EXPECT_EQ(table->getTheNumberOfAppsCurrentlyUsingGivenFile("news/a.txt"), 1u);
    EXPECT_FALSE(table->get_element_id("news/a.txt", eid, "appA"));
    EXPECT_EQ(table->getTheNumberOfAppsCurrentlyUsingGivenFile("news/b.txt"), 0u);
}

TEST_F(table_test, LinkingAnotherAppToAKnownPathIsStoredAtOnce)
{
    table->add_element(file_of("appA", "news/a.txt", object(1)));
    table->add_element(file_of("appB", "news/a.txt", object(1), 100, DOWNLOAD_MODE_FOREGROUND));

    element_info_entry restored;
    ASSERT_TRUE(restart()->get_element("news/a.txt", restored));
    ASSERT_EQ(restored.apps.count("appB"), 1u);
    EXPECT_EQ(restored.apps["appB"]._download_mode, DOWNLOAD_MODE_FOREGROUND);
}

struct removal_case
{
    const char* name;
    bool remove_flag;
    std::uint32_t mode;
    int other_app; ///< -1 none, 0 in use, 1 deleted
    bool second_path;
    bool result;
    bool file_kept;
    std::size_t elements_left;
};

class removal_test : public table_test, public ::testing::WithParamInterface<removal_case>
{};

TEST_P(removal_test, FollowsTheRowsOfOneAppGivingUpAPath)
{
    const removal_case& row = GetParam();
    add_with_file(file_of("appA", "a.txt", object(1), 100, row.mode));
    if (row.second_path)
        table->add_element(file_of("appA", "alias.txt", object(1)));
    if (row.other_app >= 0) {
        table->associateTheGivenAPPWithGivenElement("a.txt", "appB", DOWNLOAD_MODE_FOREGROUND);
        if (row.other_app == 1)
            table->updateFileStatusForGivenFile("a.txt", "appB", FILE_STATUS_DELETE);
    }

    std::string location;
    EXPECT_EQ(table->delete_element("a.txt", location, "appA", row.remove_flag), row.result);
    EXPECT_EQ(path_exists(stored("FDRoot/a.txt")), row.file_kept);
    EXPECT_EQ(table->getStorageUsage(), row.file_kept ? 100u : 0u);
    EXPECT_EQ(location, row.result ? "FDRoot/a.txt" : "");
    EXPECT_EQ(table->elements().size(), row.elements_left);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(rows, removal_test, ::testing::Values(
    removal_case{"LastUserLastPath",        true,  DOWNLOAD_MODE_FOREGROUND, -1, false, true,  false, 0},
    removal_case{"LastUserOfAnAlias",       false, DOWNLOAD_MODE_BACKGROUND, -1, true,  false, true,  1},
    removal_case{"OthersAllDeleted",        false, DOWNLOAD_MODE_BACKGROUND,  1, false, true,  false, 1},
    removal_case{"OtherInUse",              true,  DOWNLOAD_MODE_BACKGROUND,  0, false, false, true,  1},
    removal_case{"ForegroundIsMarked",      false, DOWNLOAD_MODE_FOREGROUND, -1, false, true,  false, 1},
    removal_case{"ForegroundWithOtherUser", false, DOWNLOAD_MODE_FOREGROUND,  0, false, false, true,  1}),
    [](const auto& test) { return test.param.name; });
// clang-format on

TEST_F(table_test, AForegroundAppStaysMarkedDeletedAfterItsFileIsGone)
{
    add_with_file(file_of("appA", "a.txt", object(1), 100, DOWNLOAD_MODE_FOREGROUND));
    std::string location;
    ASSERT_TRUE(table->delete_element("a.txt", location, "appA", false));
    table->add_element(file_of("appA", "a.txt", object(1), 100, DOWNLOAD_MODE_FOREGROUND));

    element_info_entry element;
    ASSERT_TRUE(table->get_element("a.txt", element));
    EXPECT_EQ(element.apps["appA"]._file_status, FILE_STATUS_DELETE);
}

/// How an app's link to a lent element comes to be linked again.
enum class relinked
{
    by_a_new_copy,           ///< the store records the element's own pair again for the app
    by_a_copy_in_a_new_pair, ///< the store links the app's copy in a new pair of its own
    by_its_lent_files,       ///< the store links the element's lent files to the app
    by_a_request_alone,      ///< a request links the app, no copy stored with it
};

// The app's lent copy that went with its pair is taken again at the element's next pass, and the new copy that the
// store links is the app's, in use; a request that links no copy leaves the link as it is, and a copy that the app
// deleted itself stays deleted, as does the mark of either across a restart. A copy that the app took from another
// app's download, whose pair went, is taken again as well.
TEST_F(table_test, ACopyThatWentWithItsPairIsTheAppsAgainOnceANewCopyIsLinked)
{
    const element_info lent = object(1, "md5", csw::base::file::MOUNT_DESCRIPTOR);
    add_element_params params = file_of("appA", "a.txt", lent, 0, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    params.storage_location.clear();
    const auto link_of = [](const csw::base::shared_ptr<met>& in) {
        element_info_entry element;
        EXPECT_TRUE(in->get_element("a.txt", element));
        return element.apps.at("appA");
    };
    for (const bool deleted_by_the_app : {false, true}) {
        for (const relinked how : {relinked::by_a_new_copy, relinked::by_a_copy_in_a_new_pair,
                                   relinked::by_its_lent_files, relinked::by_a_request_alone}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(how)) + (deleted_by_the_app ? " deleted" : " pair gone"));
            table->removeGivenAppInstanceAssociationFromAllMETElements("appA");
            table->deleteElementsIfNotUsedByApp();
            table->add_element(params);
            if (deleted_by_the_app)
                table->updateFileStatusForGivenFile("a.txt", "appA", FILE_STATUS_DELETE);
            else
                EXPECT_TRUE(table->lent_copy_gone("a.txt", 1, 1, "appA", {}));
            element_info_entry element;
            ASSERT_TRUE(table->get_element("a.txt", element));
            EXPECT_EQ(element.copy_to_capture_again("appA"), !deleted_by_the_app);
            EXPECT_EQ(link_of(restart())._file_status, deleted_by_the_app ? FILE_STATUS_DELETE : FILE_STATUS_PAIR_GONE)
                << "the mark is lost at a restart";

            switch (how) {
            case relinked::by_a_new_copy:
                table->add_element(params);
                break;
            case relinked::by_a_copy_in_a_new_pair:
                table->link_with_own_files(element, "appA", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, "c.tmp",
                                           "c.final");
                break;
            case relinked::by_its_lent_files:
                table->link_lent_files(element, "appA", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, {});
                break;
            case relinked::by_a_request_alone:
                table->associateTheGivenAPPWithGivenElement(element, "appA", DOWNLOAD_MODE_FOREGROUND);
                break;
            }
            const bool taken = !deleted_by_the_app && how != relinked::by_a_request_alone;
            const app_info_for_element_entry link = link_of(table);
            const std::uint32_t marked = deleted_by_the_app ? FILE_STATUS_DELETE : FILE_STATUS_PAIR_GONE;
            EXPECT_EQ(link._file_status, taken ? FILE_STATUS_IN_USE : marked);
            EXPECT_EQ(link._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
            EXPECT_EQ(table->getTheNumberOfAppsCurrentlyUsingGivenFile("a.txt"), taken ? 1U : 0U);
        }
    }

    // appB rides appA's download in a pair of its own, which goes while appA's files, the element's, stay: appB
    // captures the file again as an app without a copy does, and its copy in a new pair is its own again.
    table->removeGivenAppInstanceAssociationFromAllMETElements("appA");
    table->deleteElementsIfNotUsedByApp();
    table->add_element(params);
    element_info_entry element;
    ASSERT_TRUE(table->get_element("a.txt", element));
    table->link_with_own_files(element, "appB", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, "b.tmp", "b.final");
    EXPECT_TRUE(table->lent_copy_gone("a.txt", 1, 1, "appB", {}));
    ASSERT_TRUE(table->get_element("a.txt", element));
    EXPECT_TRUE(element.copy_to_capture_again("appB"));
    EXPECT_FALSE(element.copy_to_capture_again("appA"));
    table->link_with_own_files(element, "appB", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, "c.tmp", "c.final");
    ASSERT_TRUE(table->get_element("a.txt", element));
    EXPECT_EQ(element.apps.at("appB")._file_status, FILE_STATUS_IN_USE);
    EXPECT_EQ(element.apps.at("appB")._final_uri, "c.final");
}

// The pool's word that a pair went names that pair's final file: it marks the app's copy only where the copy lies
// there, or lies in a file that the link does not know; a word that names no file marks the copy as the table
// cannot tell.
TEST_F(table_test, APairThatWentMarksOnlyTheCopyThatItHeld)
{
    const lent_file_identity held{1, 101, 0};
    const lent_file_identity newer{1, 102, 0};
    struct case_row
    {
        const char* name;
        lent_file_identity linked; ///< the file of the app's copy, as its link records it
        lent_file_identity gone;   ///< the final file of the pair that went
        bool marked;
    };
    const case_row rows[] = {
        {"the copy's own pair", held, held, true},
        {"an older pair than the copy's", newer, held, false},
        {"a pair named by no file", held, {}, true},
        {"a copy of no known file", {}, held, true},
    };
    for (const case_row& row : rows) {
        SCOPED_TRACE(row.name);
        table->removeGivenAppInstanceAssociationFromAllMETElements("appA");
        table->deleteElementsIfNotUsedByApp();
        add_element_params params = file_of("appA", "a.txt", object(1, "md5", csw::base::file::MOUNT_DESCRIPTOR), 0,
                                            DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
        params.lent_file = row.linked;
        table->add_element(params);
        EXPECT_EQ(table->lent_copy_gone("a.txt", 1, 1, "appA", row.gone), row.marked);
        element_info_entry element;
        ASSERT_TRUE(table->get_element("a.txt", element));
        EXPECT_EQ(element.apps.at("appA")._file_status, row.marked ? FILE_STATUS_PAIR_GONE : FILE_STATUS_IN_USE);
    }
}

// An app that lends one final path for two versions of a file: it keeps the first version's copy aside and lends a new
// file at the same path for the second, which replaces the first version's element. The end of the first copy's entry,
// which names its file by its identity as well as by its path, leaves the second version, told and not listed yet.
TEST_F(table_test, ALentCopysEndLeavesTheNewVersionThatTheAppLentTheSameFinalPathFor)
{
    const std::string final_path = storage.path("same.final");
    const auto lend = [&](std::uint32_t handle, const std::string& content) {
        write_file(final_path, content);
        element_info eid = object(handle, "m" + std::to_string(handle), csw::base::file::MOUNT_DESCRIPTOR);
        eid._final_uri = final_path;
        add_element_params element = file_of("appA", "news/a.txt", eid, 0);
        element.lent_file = lent_file_identity::of_path(final_path);
        table->add_element(element);
        return element.lent_file;
    };
    const lent_file_identity first = lend(1, "hello");
    ASSERT_EQ(::rename(final_path.c_str(), storage.path("kept.v1").c_str()), 0);
    element_info_entry replaced;
    ASSERT_EQ(table->let_go_of_older_version("news/a.txt", 1, "appA", object(2, "m2"), replaced),
              met::older_version::erased);
    const lent_file_identity second = lend(2, "world");
    ASSERT_FALSE(first == second);

    EXPECT_FALSE(table->delete_element_at("news/a.txt", 1, final_path, "appA", true, first));
    ASSERT_EQ(table->elements().size(), 1u) << "the first copy's end took the new version's element";
    EXPECT_EQ(table->elements().front().eid._handle, 2u);
    EXPECT_TRUE(table->delete_element_at("news/a.txt", 1, final_path, "appA", true, second));
    EXPECT_TRUE(table->elements().empty());
}

// A copy whose pair went keeps the mark and the pair that it names across a restart, and resolves to no location,
// while its link is still the app's to delete. The app's new copy in a new pair is its own: a late word of the
// pair that went leaves it, and the word of its own pair marks it.
TEST_F(table_test, TheAppsNewCopyOutlivesALateWordOfThePairThatWent)
{
    const lent_file_identity first{1, 101, 0};
    const lent_file_identity second{1, 102, 0};
    add_element_params params = file_of("appA", "a.txt", object(1, "md5", csw::base::file::MOUNT_DESCRIPTOR), 0,
                                        DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    params.lent_file = first;
    table->add_element(params);
    ASSERT_TRUE(table->lent_copy_gone("a.txt", 1, 1, "appA", first));
    const auto link = [&] {
        element_info_entry element;
        EXPECT_TRUE(table->get_element("a.txt", element));
        return element.apps.at("appA");
    };
    table = restart();
    EXPECT_EQ(link()._file_status, FILE_STATUS_PAIR_GONE);
    EXPECT_EQ(link()._lent_file, first) << "the mark no longer names its pair";
    std::string location;
    EXPECT_FALSE(table->resolve_copy("a.txt", location, "appA")) << "a copy that went is resolved";
    EXPECT_TRUE(table->resolve_path("a.txt", location, "appA")) << "the link is no longer the app's to delete";

    params.lent_file = second;
    table->add_element(params);
    EXPECT_FALSE(table->lent_copy_gone("a.txt", 1, 1, "appA", first));
    EXPECT_EQ(link()._file_status, FILE_STATUS_IN_USE) << "the late word marks the new copy";
    EXPECT_TRUE(table->resolve_copy("a.txt", location, "appA"));
    EXPECT_TRUE(table->lent_copy_gone("a.txt", 1, 1, "appA", second));
    EXPECT_EQ(link()._file_status, FILE_STATUS_PAIR_GONE);
}

// A file system may give a deleted file's inode number at once to the next file made: the link knows its copy's
// file by the generation of the inode too, in every life, whether a start read the link from the log of changes or
// from the table written whole, and after a kill after any record. The two identities are built as such a file
// system gives them: one device and inode, two generations.
TEST_F(table_test, ALinkTellsItsLentFileFromANewFileUnderTheOldNumberInEveryLife)
{
    const std::string final_uri = storage.path("a.final");
    write_file(final_uri, "copy");
    const lent_file_identity copy = lent_identity_at(final_uri);
    ASSERT_TRUE(copy.known());
    lent_file_identity older = copy;
    older.generation = copy.generation + 1;

    table->store_whole();
    add_element_params params = file_of("appA", "a.txt", object(1, "md5", csw::base::file::MOUNT_DESCRIPTOR), 0,
                                        DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    params.eid._final_uri = final_uri;
    params.lent_file = copy;
    table->add_element(params);
    const auto link = [&] {
        element_info_entry element;
        EXPECT_TRUE(table->get_element("a.txt", element));
        return element.apps.at("appA");
    };
    for (const char* life : {"this life", "read from the log of changes", "read from the table written whole"}) {
        SCOPED_TRACE(life);
        if (std::string(life) != "this life")
            table = restart();
        EXPECT_EQ(link()._lent_file.generation, copy.generation);
        EXPECT_FALSE(table->lent_copy_gone("a.txt", 1, 1, "appA", older)) << "the copy went with an older pair";
        EXPECT_EQ(link()._file_status, FILE_STATUS_IN_USE);
    }
    ASSERT_TRUE(table->lent_copy_gone("a.txt", 1, 1, "appA", copy));
    table = restart();
    EXPECT_EQ(link()._file_status, FILE_STATUS_PAIR_GONE);
    EXPECT_EQ(link()._lent_file.generation, copy.generation) << "the mark no longer names its pair";
}

/// appA's untaken lent copy of "a.txt", and the table and the log of changes on file that a start reads it from.
class lent_identities_test : public table_test
{
protected:
    lent_identities_test() { _log.set_table_name(met_file); }

    /// appA's copy in the file of `identity`.
    static add_element_params lent_copy(const lent_file_identity& identity)
    {
        add_element_params params = file_of("appA", "a.txt", object(1, "md5", csw::base::file::MOUNT_DESCRIPTOR), 0,
                                            DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
        params.lent_file = identity;
        return params;
    }

    /// The element of "a.txt" as the next start reads it.
    element_info_entry element_at_restart()
    {
        table = restart();
        element_info_entry element;
        EXPECT_TRUE(table->get_element("a.txt", element));
        return element;
    }

    static std::string stored_table()
    {
        std::string data;
        EXPECT_EQ(items().retrieve(met_file, data, UINT64_MAX), csw::base::retrieve_result::ok);
        return data;
    }

    static bool store_table(const std::string& data) { return items().store(met_file, data); }

    /// The records of the log of changes that follows the table on file.
    std::vector<std::string> log_records()
    {
        bool damaged = false;
        return _log.read(csw::base::reliable_data_storage::compute_md5(stored_table()), damaged);
    }

    /// The log of changes begun anew after the table on file, with `records`.
    void write_log(const std::vector<std::string>& records)
    {
        ASSERT_TRUE(_log.restart(csw::base::reliable_data_storage::compute_md5(stored_table())));
        for (const std::string& record : records)
            ASSERT_TRUE(_log.append(record));
    }

    /// `bytes`, which end with the identities' section of the table's one element as this version writes it, with
    /// that section as the version before wrote it, without the generation of appA's file of `identity`.
    std::string without_generations(const std::string& bytes, const lent_file_identity& identity) const
    {
        std::string section;
        csw::base::record_writer(section).u64(4).u64(1).u64(0);
        table->elements().at(0).pack_lent_files(section);
        std::string earlier;
        csw::base::record_writer(earlier)
            .u64(2)
            .u64(1)
            .u64(0)
            .u64(1)
            .text("appA")
            .u64(identity.device)
            .u64(identity.inode);
        EXPECT_GT(bytes.size(), section.size());
        EXPECT_EQ(bytes.substr(bytes.size() - std::min(bytes.size(), section.size())), section);
        return bytes.substr(0, bytes.size() - std::min(bytes.size(), section.size())) + earlier;
    }

    static constexpr char met_file[] = "FDRoot/ovhd/met.dat";
    const lent_file_identity copy{1, 101, 7};

private:
    static csw::base::reliable_data_storage& items() { return csw::base::reliable_data_storage::get_instance(); }

    change_log _log{csw::logging::get_logger(log_tag::ozu_fdm)};
};

/// With the link stored in a record of the log of changes, or else in the table written whole.
class stored_without_generations_test : public lent_identities_test, public testing::WithParamInterface<bool>
{};

// A table, or a record of its log of changes, stored before the generations were kept holds each lent file by its
// device and inode alone: its link matches a pair of either generation, as it did, until the app's next copy records
// one.
TEST_P(stored_without_generations_test, ALinkMatchesItsFileByDeviceAndInode)
{
    const bool in_the_log = GetParam();
    if (in_the_log)
        table->store_whole();
    table->add_element(lent_copy(copy));
    if (in_the_log) {
        std::vector<std::string> records = log_records();
        ASSERT_EQ(records.size(), 1u);
        records.front() = without_generations(records.front(), copy);
        write_log(records);
    } else {
        table->store_whole();
        ASSERT_TRUE(store_table(without_generations(stored_table(), copy)));
    }

    const lent_file_identity read = element_at_restart().apps.at("appA")._lent_file;
    EXPECT_EQ(std::make_tuple(read.device, read.inode, read.generation), std::make_tuple(copy.device, copy.inode, 0u));
    lent_file_identity older = copy;
    older.generation = 8;
    EXPECT_TRUE(table->lent_copy_gone("a.txt", 1, 1, "appA", older));
}

INSTANTIATE_TEST_SUITE_P(stored, stored_without_generations_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& stored_in) {
                             return stored_in.param ? "in_a_record_of_the_log" : "in_the_table_written_whole";
                         });

// A kill after any record of the log of changes that touches an element leaves its links' generations as they were:
// each record carries every link of the elements that it changed whole, and each link that changed alone whole.
TEST_F(lent_identities_test, EveryRecordOfALentElementKeepsItsLinksGenerations)
{
    table->store_whole();
    const std::function<void()> changes[] = {
        [&] { table->add_element(lent_copy(copy)); },
        [&] {
            add_element_params other = lent_copy({1, 202, 9});
            other.app_instance_id = "appB";
            table->add_element(other);
        },
        [&] { table->acknowledge_file("a.txt", "appB"); },
        [&] { table->updateFileStatusForGivenFile("a.txt", "appB", FILE_STATUS_DELETE); },
    };
    for (std::size_t change = 0; change < std::size(changes); ++change) {
        SCOPED_TRACE(change);
        changes[change]();
        const element_info_entry element = element_at_restart();
        EXPECT_EQ(element.apps.at("appA")._lent_file.generation, copy.generation);
        if (const auto other = element.apps.find("appB"); other != element.apps.end()) {
            EXPECT_EQ(other->second._lent_file.generation, 9u);
        }
    }
}

// A table whose identities' section is cut short within a link, its MD5 whole, is damaged: the elements before the
// damage are kept, and the link whose identity did not read holds none, so that its copy is neither told nor served.
TEST_F(lent_identities_test, AnIdentitiesSectionCutShortLeavesItsLinkWithoutAnIdentity)
{
    table->add_element(lent_copy(copy));
    table->store_whole();
    const std::string data = stored_table();
    ASSERT_TRUE(store_table(data.substr(0, data.size() - sizeof(std::uint64_t))));
    const element_info_entry element = element_at_restart();
    EXPECT_FALSE(element.apps.at("appA")._lent_file.known());
    EXPECT_TRUE(element.lent_copy_of("appA").identity_unknown);
}

// A record of the log of changes whose identities' section does not read, its frame whole, is dropped with those after
// it: the table takes none of it, neither the change of its element nor a link without its identity.
TEST_F(lent_identities_test, ARecordWhoseIdentitiesDoNotReadChangesNothing)
{
    table->add_element(lent_copy(copy));
    table->store_whole();
    table->updateFileStatusForGivenFile("a.txt", "appA", FILE_STATUS_DELETE);
    std::vector<std::string> records = log_records();
    ASSERT_EQ(records.size(), 1u);
    records.front().resize(records.front().size() - sizeof(std::uint64_t)); // within the link's generation
    write_log(records);
    const app_info_for_element_entry link = element_at_restart().apps.at("appA");
    EXPECT_TRUE(link._lent_file.known());
    EXPECT_EQ(link._file_status, FILE_STATUS_IN_USE) << "the record dropped was applied";
}

/// Versions of one file moved into one place for apps, through the store, with the table and its log on file.
class placement_test : public lent_identities_test
{
protected:
    /// `app` stores the version `eid` of `path`, of `content`, from the scratch space.
    void store(const std::string& app, const element_info& eid, const std::string& content,
               const std::string& path = "news/a.txt")
    {
        const std::string scratch = storage.path("scratch/" + app);
        write_file(scratch, content);
        std::string stored_path;
        std::uint64_t excess = 0;
        std::uint64_t size = 0;
        ASSERT_EQ(manager->store_file({{path, path, eid}}, scratch, stored_path, excess, size, DOWNLOAD_MODE_BACKGROUND,
                                      1, "text/plain", eid._md5, nullptr, app),
                  STORE_DONE);
    }

    /// The next start, whose store then serves.
    void restart_store()
    {
        manager = create_storage(STORAGE_KIND_FILE_DELIVERY);
        table = manager->table();
    }

    /// `first` stored for appA, then `second` over it for appB, after the table was written whole: their changes are
    /// in the log.
    void two_versions()
    {
        table->store_whole();
        store("appA", first, "hello");
        store("appB", second, "world");
    }

    const element_info first = object(1, "m1");
    const element_info second = object(2, "m2");

    /// The bytes that the places' records take in a table of one place, "news/a.txt", of the digest `md5`.
    static std::size_t places_bytes(const std::string& md5)
    {
        const std::size_t texts = table_test::stored("FDRoot/news/a.txt").size() + md5.size();
        return 4 * sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t) + texts;
    }

    /// `bytes`, which end with the places' records of a table of one place of the digest `md5`, with their section
    /// named as a reader that knows nothing of them sees it: by a version that it does not know.
    static std::string places_unknown(std::string bytes, const std::string& md5)
    {
        std::string unknown;
        csw::base::record_writer(unknown).u64(99);
        return bytes.replace(bytes.size() - places_bytes(md5), unknown.size(), unknown);
    }

    /// The handle of the element that the table names as the file of the place of `eid`, 0 where it knows none.
    std::uint32_t last_at(const element_info& eid)
    {
        element_info_entry last;
        return table->last_at_place(eid, last) ? last.eid._handle : 0;
    }
};

// The table tells which element's file a place holds: the one moved there last, as a new element or as a copy over an
// element stored before, and the same after a restart, from a record of its log or from the table written whole. The
// elements of a table written before the moves were counted tell none, and are judged as before.
TEST_F(placement_test, APlaceHoldsTheElementMovedThereLastAlsoAfterARestart)
{
    two_versions();
    EXPECT_EQ(last_at(first), 2u);
    restart_store();
    EXPECT_EQ(last_at(first), 2u) << "from the log";
    store("appC", first, "hello");
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/a.txt")), "hello");
    EXPECT_EQ(last_at(second), 1u) << "a copy over the older element";
    restart_store();
    EXPECT_EQ(last_at(second), 1u) << "from the log";
    table->store_whole();
    restart_store();
    EXPECT_EQ(last_at(second), 1u) << "from the table written whole";

    // The places' records end the table: a table written before them is read, its places counted by its elements.
    // Before them come the counts' section: its version and count, then each element's place and count.
    const std::string data = stored_table();
    const std::size_t places = places_bytes("m1");
    ASSERT_TRUE(store_table(data.substr(0, data.size() - places)));
    restart_store();
    ASSERT_EQ(table->elements().size(), 2u);
    EXPECT_EQ(last_at(second), 1u) << "from the table written before the places' records";
    ASSERT_TRUE(store_table(data.substr(0, data.size() - places - 6 * sizeof(std::uint64_t))));
    restart_store();
    ASSERT_EQ(table->elements().size(), 2u);
    EXPECT_EQ(last_at(second), 0u);
}

// A reader that knows nothing of the places' records, as the build before them, stops before them, in the table and in
// each record of its log: it reads every element and change before them, and counts each place by its elements.
TEST_F(placement_test, AReaderThatKnowsNothingOfThePlacesRecordsReadsWhatComesBeforeThem)
{
    two_versions();
    std::vector<std::string> records = log_records();
    ASSERT_EQ(records.size(), 2u);
    records[0] = places_unknown(records[0], "m1");
    records[1] = places_unknown(records[1], "m2");
    write_log(records);
    restart_store();
    ASSERT_EQ(table->elements().size(), 2u) << "every change of the log";
    EXPECT_EQ(last_at(first), 2u) << "counted by its elements";
    ASSERT_TRUE(store_table(places_unknown(stored_table(), "m2")));
    restart_store();
    ASSERT_EQ(table->elements().size(), 2u) << "every element of the table";
    EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().exists(met_file))
        << "the table is not taken as damaged";
    EXPECT_TRUE(table->find_element(first, "appA"));
    EXPECT_TRUE(table->find_element(second, "appB"));
    EXPECT_EQ(last_at(first), 2u) << "counted by its elements";
}

// Past its bound the table written whole leaves out its oldest elements, and with them the records of their places,
// which no element that it keeps names: the room that those would take goes to the elements kept.
TEST_F(placement_test, ATableWrittenPastItsBoundKeepsTheRecordsOfTheKeptElementsPlacesAlone)
{
    params.setMetEntriesSizeCleanUpThreshold(100000);
    const std::string name(4000, 'p');
    constexpr std::uint32_t first_handle = 1000;
    constexpr std::uint32_t elements = 3000;
    {
        const met_batch batch(table.get());
        for (std::uint32_t handle = first_handle; handle < first_handle + elements; ++handle) {
            add_element_params file = file_of("appA", name + std::to_string(handle), object(handle), 1);
            file.placed = handle;
            table->add_element(file);
        }
    }
    ASSERT_TRUE(table->store_whole());
    // The table's head tells its version, its usage and the count of the elements that it keeps; the section of the
    // places' records ends it: its version and count, then each record.
    const std::string data = stored_table();
    std::uint64_t kept = 0;
    std::uint64_t ignored = 0;
    csw::base::byte_stream_reader head(data);
    ASSERT_TRUE(csw::base::record_reader(head).u64(ignored).u64(ignored).u64(kept).ok());
    ASSERT_LT(kept, elements) << "elements were left out";
    const std::size_t record = 2 * sizeof(std::uint32_t) + 2 * sizeof(std::uint64_t) +
                               table_test::stored("FDRoot/" + name + "1000").size() + std::string("md5").size();
    csw::base::byte_stream_reader places(data.substr(data.size() - 2 * sizeof(std::uint64_t) - kept * record));
    std::uint64_t version = 0;
    std::uint64_t count = 0;
    ASSERT_TRUE(csw::base::record_reader(places).u64(version).u64(count).ok());
    EXPECT_EQ(version, 6u);
    EXPECT_EQ(count, kept) << "a record of each kept element's place alone";
    restart_store();
    EXPECT_EQ(table->elements().size(), kept);
}

// The version moved into the place last goes while an older one in use keeps the file: the place still holds the gone
// version's bytes, which the older element is not, also after a restart from the log or from the table written whole.
TEST_F(placement_test, APlaceWhoseLastVersionWentHoldsItsBytesAndNoneOfTheElementsLeft)
{
    two_versions();
    ASSERT_TRUE(manager->deleteTheGivenFile("news/a.txt", "appB", true));
    ASSERT_EQ(read_file(table_test::stored("FDRoot/news/a.txt")), "world") << "kept for appA's element";
    const auto expect_gone_version = [&](const char* when) {
        element_info_entry last;
        ASSERT_TRUE(table->last_at_place(first, last)) << when;
        EXPECT_FALSE(last.eid == first) << when;
        EXPECT_EQ(last.calculated_md5, "m2") << when;
        EXPECT_EQ(last.file_size, 5u) << when;
    };
    expect_gone_version("in this life");
    restart_store();
    expect_gone_version("from the log");
    table->store_whole();
    restart_store();
    expect_gone_version("from the table written whole");
}

// A start that reads the table written whole, with no log after it, holds the places' records as they were stored:
// the first change after it writes its own place alone, as the next one does, whatever the number of places held.
TEST_F(placement_test, TheFirstChangeAfterAStartWritesTheRecordsOfItsOwnPlacesAlone)
{
    for (std::uint32_t handle = 1; handle <= 64; ++handle)
        store("appA", object(handle, "m" + std::to_string(100 + handle)), "hello",
              "news/" + std::to_string(100 + handle) + ".txt");
    table->store_whole();
    restart_store();
    store("appB", object(201, "m201"), "world", "news/b.txt");
    store("appB", object(202, "m202"), "world", "news/c.txt");
    const std::vector<std::string> records = log_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].size(), records[1].size()) << "the first change wrote the places that it did not change";
}

// A start that reads the table written whole, with no log after it, counts the next move above every stored count:
// a copy over the older element makes it the file of its place again, as before the restart.
TEST_F(placement_test, AMoveAfterARestartFromTheWholeTableCountsAboveTheStoredOnes)
{
    const element_info first = object(1, "m1");
    const element_info second = object(2, "m2");
    store("appA", first, "hello");
    store("appB", second, "world");
    table->store_whole();
    restart_store();
    ASSERT_EQ(last_at(first), 2u);
    store("appC", first, "hello");
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/a.txt")), "hello");
    EXPECT_EQ(last_at(second), 1u) << "the copy over the older element counted below the stored counts";
}

// A start that cannot read the table counts this life's moves from nothing; once the table reads, the elements taken
// back stay below them: the version this life moved into the place is its file.
TEST_F(placement_test, AMoveWhileTheTableCannotBeReadStaysTheFileOfItsPlaceOnceItReads)
{
    store("appA", object(1, "m1"), "hello");
    store("appB", object(2, "m2"), "world");
    csw::base::file::set_read_fault(VKOSAL_EIO);
    restart_store();
    const element_info third = object(3, "m3");
    store("appC", third, "third");
    csw::base::file::set_read_fault(0);
    table->add_element(file_of("appD", "b.txt", object(4), 5));
    ASSERT_EQ(table->elements().size(), 4u) << "the stored elements were taken back";
    EXPECT_EQ(read_file(table_test::stored("FDRoot/news/a.txt")), "third");
    EXPECT_EQ(last_at(third), 3u);
    restart_store();
    EXPECT_EQ(last_at(third), 3u) << "after the next start";
}

TEST_F(table_test, TheSizeOfAFileLeavesTheUsageOnce)
{
    add_with_file(file_of("appA", "a.txt", object(1), 100, DOWNLOAD_MODE_FOREGROUND));
    add_with_file(file_of("appA", "b.txt", object(2), 50));
    std::string location;
    ASSERT_TRUE(table->delete_element("a.txt", location, "appA", false));
    EXPECT_EQ(table->getStorageUsage(), 50u);
    ASSERT_TRUE(table->delete_element("a.txt", location, "appA", false)) << "the marked app asks again";
    table->deleteElementsIfNotUsedByApp();
    EXPECT_EQ(table->getStorageUsage(), 50u);

    // A new version replaces the element and keeps the file where the new copy has just been moved.
    EXPECT_TRUE(table->force_delete_of_element_whichMatches_GivenPath("b.txt", 1, "appA"));
    EXPECT_EQ(table->getStorageUsage(), 0u);
    EXPECT_TRUE(path_exists(stored("FDRoot/b.txt")));
    EXPECT_TRUE(table->elements().empty());
}

TEST_F(table_test, AFileThatAnotherElementStillUsesStays)
{
    // Another app's newer version was stored in the same place.
    add_with_file(file_of("appA", "a.txt", object(1, "old")));
    table->add_element(file_of("appB", "a.txt", object(2, "new")));

    std::string location;
    EXPECT_TRUE(table->delete_element("a.txt", location, "appA", true));
    EXPECT_TRUE(path_exists(stored("FDRoot/a.txt")));
    EXPECT_TRUE(table->delete_met_table("appA"));
    EXPECT_TRUE(path_exists(stored("FDRoot/a.txt")));

    EXPECT_TRUE(table->delete_element("a.txt", location, "appB", true));
    EXPECT_FALSE(path_exists(stored("FDRoot/a.txt")));
}

TEST_F(table_test, AnAppsStopTakesTooTheElementsThatOthersLeftUnusedBeforeAndAfterARestart)
{
    // The stop of one app takes every element that nobody uses, its own and those that another app gave up.
    add_with_file(file_of("appA", "kept.txt", object(1)));
    add_with_file(file_of("appB", "given_up.txt", object(2)));
    add_with_file(file_of("appC", "c.txt", object(3)));
    table->updateFileStatusForGivenFile("given_up.txt", "appB", FILE_STATUS_DELETE);
    EXPECT_TRUE(table->delete_met_table("appC"));
    EXPECT_FALSE(path_exists(stored("FDRoot/given_up.txt")));
    EXPECT_FALSE(path_exists(stored("FDRoot/c.txt")));
    ASSERT_EQ(table->elements().size(), 1u);

    // An element stored unused is taken at the first stop after a start.
    add_with_file(file_of("appB", "later.txt", object(4)));
    table->updateFileStatusForGivenFile("later.txt", "appB", FILE_STATUS_DELETE);
    table = restart();
    EXPECT_EQ(table->elements().size(), 2u);
    EXPECT_TRUE(table->delete_met_table("appD"));
    EXPECT_FALSE(path_exists(stored("FDRoot/later.txt")));
    ASSERT_EQ(table->elements().size(), 1u);
    EXPECT_EQ(table->elements().front().paths, std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(table->get_max_element_handle(), 1u);
}

TEST_F(table_test, CleaningUpAnAppOrAServiceRemovesTheFilesThatNobodyUses)
{
    add_with_file(file_of("appA", "s1.txt", object(1), 10, DOWNLOAD_MODE_BACKGROUND, 1));
    add_with_file(file_of("appA", "s2.txt", object(2), 10, DOWNLOAD_MODE_BACKGROUND, 2));
    add_with_file(file_of("appB", "shared.txt", object(3), 10, DOWNLOAD_MODE_BACKGROUND, 1));
    table->associateTheGivenAPPWithGivenElement("shared.txt", "appA", DOWNLOAD_MODE_BACKGROUND);

    EXPECT_TRUE(table->delete_met_table(1, "appA"));
    EXPECT_FALSE(path_exists(stored("FDRoot/s1.txt")));
    EXPECT_TRUE(path_exists(stored("FDRoot/s2.txt")));
    EXPECT_TRUE(path_exists(stored("FDRoot/shared.txt")));

    EXPECT_TRUE(table->delete_met_table("appB"));
    EXPECT_FALSE(path_exists(stored("FDRoot/shared.txt")));
    EXPECT_TRUE(path_exists(stored("FDRoot/s2.txt")));
    EXPECT_EQ(table->getStorageUsage(), 10u);
    EXPECT_EQ(table->elements().size(), 1u);
}

TEST_F(table_test, AFullTableEvictsItsOldestElementForEachNewOne)
{
    params.setMetEntriesSizeCleanUpThreshold(100);
    for (std::uint32_t handle = 1; handle <= 100; ++handle)
        add_with_file(file_of("appA", "f" + std::to_string(handle), object(handle), 1));
    add_with_file(file_of("appA", "f101", object(101), 1));
    add_with_file(file_of("appA", "f102", object(102), 1));

    const auto elements = table->elements();
    ASSERT_EQ(elements.size(), 100u);
    EXPECT_EQ(elements.front().eid._handle, 3u);
    EXPECT_EQ(elements.back().eid._handle, 102u);
    EXPECT_FALSE(path_exists(stored("FDRoot/f1")));
    EXPECT_FALSE(path_exists(stored("FDRoot/f2")));
    EXPECT_TRUE(path_exists(stored("FDRoot/f3")));
    EXPECT_EQ(table->getStorageUsage(), 100u);
}

// A lent copy is listed while its path names the file that the app lent, by the generation of its inode too: the list
// opens each lent file once to read it. Where no descriptor is free, the file is judged by its device and inode alone,
// as a file system without generations has it judged.
TEST_F(table_test, AListOfLentCopiesOpensEachOnceAndJudgesByTheNumberWhereNoneOpens)
{
    const std::string folder = storage.path("lent");
    ASSERT_TRUE(csw::base::file::ensure_directory(folder));
    // The identity that each link records: the file's own, or an older file's under the same number.
    const std::vector<std::pair<std::string, bool>> copies{{"same.final", true}, {"older.final", false}};
    std::uint32_t handle = 0;
    for (const auto& [name, same] : copies) {
        const std::string final_uri = folder + "/" + name;
        write_file(final_uri, "copy of " + name);
        lent_file_identity lent = lent_identity_at(final_uri);
        ASSERT_TRUE(lent.known());
        if (!same)
            lent.generation += 1;
        ++handle;
        add_element_params params =
            file_of("appA", name, object(handle, "m" + name, csw::base::file::MOUNT_DESCRIPTOR), 0);
        params.eid._final_uri = final_uri;
        params.lent_file = lent;
        table->add_element(params);
    }
    const auto listed = [&] {
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (const captured_file_entry& file : table->get_captured_file_list("appA"))
            files.emplace_back(file.uri, file.file_size);
        return files;
    };
    file_opens opens(folder);
    ASSERT_TRUE(opens.watched());
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::uint64_t>>{{"same.final", 18}}));
    EXPECT_EQ(opens.take(), copies.size());

    // A sanitizer's runtime needs descriptors of its own to check and print.
    if (sanitized)
        return;
    std::vector<std::pair<std::string, std::uint64_t>> unopened;
    {
        const descriptors_taken taken;
        ASSERT_TRUE(taken.taken());
        unopened = listed();
    }
    EXPECT_EQ(unopened, (std::vector<std::pair<std::string, std::uint64_t>>{{"same.final", 18}, {"older.final", 19}}));
}

// The list opens only the file that stands at a lent copy's path: a link put there in its place, here to a FIFO that
// stands for a device whose open does something, is neither followed nor listed.
TEST_F(table_test, AListOpensNoFileThatALinkAtALentCopysPathLeadsTo)
{
    const std::string folder = storage.path("lent");
    const std::string elsewhere = storage.path("elsewhere");
    ASSERT_TRUE(csw::base::file::ensure_directory(folder));
    ASSERT_TRUE(csw::base::file::ensure_directory(elsewhere));
    const std::string final_uri = folder + "/copy.final";
    write_file(final_uri, "copy");
    add_element_params params = file_of("appA", "copy.final", object(1, "m1", csw::base::file::MOUNT_DESCRIPTOR), 0);
    params.eid._final_uri = final_uri;
    params.lent_file = lent_identity_at(final_uri);
    table->add_element(params);
    ASSERT_EQ(::unlink(final_uri.c_str()), 0);
    ASSERT_EQ(::mkfifo((elsewhere + "/device").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((elsewhere + "/device").c_str(), final_uri.c_str()), 0);

    file_opens opens(elsewhere);
    ASSERT_TRUE(opens.watched());
    EXPECT_TRUE(table->get_captured_file_list("appA").empty());
    EXPECT_EQ(opens.take(), 0U);
}

TEST_F(table_test, ListsAnAppsBackgroundFilesWithTheirCompletePaths)
{
    table->add_element(file_of("appA", "news/a.txt", object(1), 10, DOWNLOAD_MODE_BACKGROUND, 1));
    // A same-named file of another service lies elsewhere.
    add_element_params other = file_of("appA", "news/a.txt", object(2, "m2"), 20, DOWNLOAD_MODE_BACKGROUND, 2);
    other.storage_location = "FDRoot/2/news/a.txt";
    table->add_element(other);
    add_element_params envelope = file_of("appA", "envelope.xml", object(3));
    envelope.content_type = envelope_content_type;
    table->add_element(envelope);
    table->add_element(file_of("appA", "fore.txt", object(4), 10, DOWNLOAD_MODE_FOREGROUND));

    const auto captured = table->get_captured_file_list("appA");
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].storage_location, stored("FDRoot/news/a.txt"));
    EXPECT_EQ(captured[1].storage_location, stored("FDRoot/2/news/a.txt"));
    EXPECT_EQ(captured[1].service_id, 2);
    EXPECT_EQ(captured[1].file_size, 20u);
    EXPECT_EQ(table->get_background_downloaded_file("appA").size(), 3u);
    EXPECT_EQ(table->get_background_downloaded_file(2, "appA").size(), 1u);

    table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appA");
    EXPECT_TRUE(table->get_captured_file_list("appA").empty());
    const auto all = table->get_all_downloaded_files("appA");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].uri, "envelope.xml");
    EXPECT_EQ(all[2].mode, DOWNLOAD_MODE_FOREGROUND);
    EXPECT_TRUE(table->get_all_downloaded_files("appB").empty());
}

TEST_F(table_test, AMountPointUpdateDeletesOnlyTheUnlistedFiles)
{
    const std::string sd_root = storage.add_mount("sdcard");
    add_with_file(file_of("appA", "kept.txt", object(1, "md5", MOUNT_EXTERNAL, "sdcard")));
    add_element_params doubled = file_of("appA", "x", object(2, "md5", MOUNT_EXTERNAL, "sdcard"));
    doubled.storage_location = "FDRoot//sub//y.txt";
    table->add_element(doubled);
    write_file(csw::base::file::map_path("FDRoot/sub/y.txt", MOUNT_EXTERNAL, "sdcard"), "y");
    write_file(csw::base::file::map_path("FDRoot/stray.txt", MOUNT_EXTERNAL, "sdcard"), "stray");
    write_file(csw::base::file::map_path("FDRoot/deep/stray.txt", MOUNT_EXTERNAL), "stray");

    table->update_mount_point();

    EXPECT_EQ(files_below(csw::base::file::map_path("FDRoot", MOUNT_EXTERNAL, "sdcard")),
              (std::vector<std::string>{"kept.txt", "sub/y.txt"}));
    EXPECT_TRUE(files_below(csw::base::file::map_path("FDRoot", MOUNT_EXTERNAL)).empty());
}

// A sweep of unlisted files judges them under the table's lock and deletes them once it has let go: a look-up goes on
// while the sweep waits to delete, and a store that marks a name that the sweep judged unlisted keeps its file, though
// it ends before the sweep reaches it.
TEST_F(table_test, ASweepDeletesUnlistedFilesOutsideTheTablesLock)
{
    storage.add_mount("sdcard");
    add_with_file(file_of("appA", "kept.txt", object(1, "md5", MOUNT_EXTERNAL, "sdcard")));
    const std::string stray = csw::base::file::map_path("FDRoot/stray.txt", MOUNT_EXTERNAL, "sdcard");
    const std::string claimed = csw::base::file::map_path("FDRoot/news/b.txt", MOUNT_EXTERNAL, "sdcard");
    write_file(stray, "stray");
    write_file(claimed, "an earlier life's");
    const bool answered_while_held = answered_while_a_sweep_deletes(
        *table, "the sweep of unlisted files deletes", [&] { table->update_mount_point(); }, "kept.txt",
        "FDRoot/news/b.txt");
    EXPECT_TRUE(answered_while_held) << "the look-up waited for the sweep's deletions";
    EXPECT_FALSE(path_exists(stray));
    ASSERT_TRUE(path_exists(claimed));
    EXPECT_EQ(read_file(claimed), "moved into place");
    EXPECT_EQ(read_file(csw::base::file::map_path("FDRoot/kept.txt", MOUNT_EXTERNAL, "sdcard")), "content of kept.txt");
}

// A sweep names what it keeps and walks the mounts of one snapshot of the registry: a card that goes and comes back
// between the two is not walked with its files unlisted, and its own notice's sweep keeps them too.
TEST_F(table_test, ACardThatComesBackDuringASweepKeepsItsFiles)
{
    const std::string card = storage.add_mount("sdcard");
    std::vector<std::string> files;
    for (std::uint32_t handle = 1; handle <= 3; ++handle) {
        const add_element_params params =
            file_of("appA", std::to_string(handle) + ".txt", object(handle, "md5", MOUNT_EXTERNAL, "sdcard"));
        add_with_file(params);
        files.push_back(params.path);
    }
    csw::base::file::mount_map registered;
    csw::base::file::get_mount_points(registered);

    csw::base::file::update_mount_points({}); // the card goes: its elements map to nothing
    csw::base::file::mount_map without_card;
    csw::base::file::get_mount_points(without_card);
    const std::vector<std::string> listed = table->listed_files(without_card);
    csw::base::file::update_mount_points(registered); // and is back before the walk
    csw::base::file::remove_unlisted_files("FDRoot", listed, without_card);
    EXPECT_EQ(files_below(card + "/drv/FDRoot"), files);

    write_file(card + "/drv/FDRoot/stray.txt", "stray");
    table->update_mount_point(); // the card's own notice
    EXPECT_EQ(files_below(card + "/drv/FDRoot"), files);
}

// The same while the platform takes the card away and gives it back as fast as it can during every sweep.
TEST_F(table_test, NoSweepLosesACardsFilesWhileTheCardComesAndGoes)
{
    const std::string card = storage.add_mount("sdcard");
    constexpr std::uint32_t elements = 300;
    for (std::uint32_t handle = 1; handle <= elements; ++handle)
        add_with_file(file_of("appA", std::to_string(handle), object(handle, "md5", MOUNT_EXTERNAL, "sdcard")));

    std::uint32_t flaps = 0;
    {
        const flapping_mounts platform;
        // The card comes and goes at least as often as it is swept.
        for (std::uint32_t sweep = 0; sweep < 20 || platform.flaps() < 20; ++sweep)
            table->update_mount_point();
        flaps = platform.flaps();
    }
    EXPECT_EQ(files_below(card + "/drv/FDRoot").size(), elements) << "after " << flaps << " comings and goings";
}

TEST_F(table_test, DumpsItsElements)
{
    std::ostringstream empty;
    table->print(empty);
    EXPECT_EQ(empty.str(), "\n---- MET CONTENTS ----\n\n_storage_usage :0\n");

    table->add_element(file_of("appA", "a.txt", object(3), 9, DOWNLOAD_MODE_FOREGROUND));
    std::ostringstream dump;
    table->print(dump);
    EXPECT_NE(dump.str().find("\nelement id:\n\t3\n"), std::string::npos);
    EXPECT_NE(dump.str().find("\nFile path: \na.txt\n"), std::string::npos);
    EXPECT_NE(dump.str().find("APP Instance ID: \n\tappA\nDownload Mode: \n\tforeground\nFile Status: \n\tInUse\n"),
              std::string::npos);
    EXPECT_NE(dump.str().find("-----ELEMENT INFO END   ----\n\n_storage_usage :9\n"), std::string::npos);
}

TEST_F(table_test, StaysConsistentUnderCallsFromSeveralThreads)
{
    constexpr std::uint32_t per_thread = 50;
    std::vector<std::thread> threads;
    for (std::uint32_t thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&, thread] {
            const std::string app = "app" + std::to_string(thread);
            for (std::uint32_t i = 0; i < per_thread; ++i) {
                const std::uint32_t handle = thread * per_thread + i + 1;
                const std::string path = app + "/" + std::to_string(i);
                table->add_element(file_of(app, path, object(handle), 1));
                element_info_entry found;
                EXPECT_TRUE(table->get_element(path, found));
                table->get_all_paths(app);
                manager->has_room_for_file(1); // reads the usage without the lock
                if (i % 2 == 0) {
                    std::string location;
                    EXPECT_TRUE(table->delete_element(path, location, app, true));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(table->elements().size(), 4 * per_thread / 2);
    EXPECT_EQ(table->getStorageUsage(), 4 * per_thread / 2);
    const auto restored = restart();
    EXPECT_EQ(restored->elements().size(), 4 * per_thread / 2);
    EXPECT_EQ(restored->getStorageUsage(), 4 * per_thread / 2);
}

/// A table of two apps and two services, whose links to appA differ in mode and status, some shared with appB.
void fill_mixed_table(met& table)
{
    const std::vector<std::pair<std::string, std::int32_t>> files{
        {"news/a.txt", 1},      {"news/deep/b.txt", 1}, {"newsroom/c.txt", 1}, {"sport/d.txt", 1},
        {"news/e.txt", 2},      {"news/deep/f.txt", 1}, {"sport/g.txt", 2},    {"news/h.txt", 1},
        {"news/deep/i.txt", 1}, {"weather/j.txt", 1},
    };
    const std::uint32_t modes[] = {DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, DOWNLOAD_MODE_FOREGROUND,
                                   DOWNLOAD_MODE_BACKGROUND};
    for (std::uint32_t n = 0; n < files.size(); ++n) {
        const auto& [path, service] = files[n];
        const std::string first = n % 4 == 1 ? "appB" : "appA";
        table.add_element(file_of(first, path, object(n + 1, "m" + std::to_string(n)), 10, modes[n % 3], service));
        if (n % 3 == 0)
            table.add_element(file_of(first == "appA" ? "appB" : "appA", path, object(n + 1, "m" + std::to_string(n)),
                                      10, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, service));
    }
    // A second path for one element, and appA's copy of another gone.
    table.add_element(file_of("appA", "news/deep/again.txt", object(1, "m0"), 10, DOWNLOAD_MODE_BACKGROUND, 1));
    table.updateFileStatusForGivenFile("news/h.txt", "appA", FILE_STATUS_DELETE);
}

/// The elements of the service with a path that overlaps the search's, found by walking every element.
std::vector<std::uint32_t> every_match(met& table, const element_search& search)
{
    std::vector<std::uint32_t> handles;
    for (const element_info_entry& element : table.elements()) {
        const bool overlaps =
            search.path.empty() || std::any_of(element.paths.begin(), element.paths.end(), [&](const auto& path) {
                return fdc::utils::paths_overlap(path, search.path);
            });
        if (element.service_id == search.service_id && overlaps)
            handles.push_back(element.eid._handle);
    }
    return handles;
}

/// The rule of an app's unacknowledged files over `searches`, by a walk of every element, after checking the lists of
/// elements of a path, and of those to link to appC, against the walk.
std::vector<std::pair<std::size_t, std::uint32_t>> expected_unacknowledged(met& table,
                                                                           const std::vector<element_search>& searches)
{
    std::vector<std::pair<std::size_t, std::uint32_t>> expected;
    for (std::size_t s = 0; s < searches.size(); ++s) {
        std::vector<std::uint32_t> listed;
        for (const element_info_entry& element :
             table.getListOfElementsWhichWildCardMatchTheGivenPath(searches[s].path, searches[s].service_id))
            listed.push_back(element.eid._handle);
        EXPECT_EQ(listed, every_match(table, searches[s])) << searches[s].path;
        std::vector<std::uint32_t> to_link;
        for (const element_info_entry& element :
             table.elements_to_link(searches[s].path, searches[s].service_id, "appC"))
            to_link.push_back(element.eid._handle);
        std::vector<std::uint32_t> unlinked;
        for (const std::uint32_t handle : every_match(table, searches[s])) {
            if (handle != 2)
                unlinked.push_back(handle);
        }
        EXPECT_EQ(to_link, unlinked) << searches[s].path << ": appC holds the element of handle 2";
        // The rule of the app's unacknowledged files: each element once, with the first search that finds it.
        for (const std::uint32_t handle : every_match(table, searches[s])) {
            const auto elements = table.elements();
            const element_info_entry& element = *std::find_if(
                elements.begin(), elements.end(), [&](const auto& stored) { return stored.eid._handle == handle; });
            const auto link = element.apps.find("appA");
            const bool waiting = link != element.apps.end() &&
                                 link->second._download_mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED &&
                                 link->second._file_status == FILE_STATUS_IN_USE;
            const bool told = std::any_of(expected.begin(), expected.end(),
                                          [&](const auto& found) { return found.second == handle; });
            if (waiting && !told)
                expected.emplace_back(s, handle);
        }
    }
    return expected;
}

TEST_F(table_test, FindsOfOneServiceOrOfOneAppWhatAWalkOfEveryElementFinds)
{
    fill_mixed_table(*table);
    // Paths that name a folder, a file, a folder with its final '/', and nothing; a file named as a folder is.
    table->add_element(file_of("appA", "news", object(20, "m20"), 10, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, 1));
    table->add_element(file_of("appA", "news/deep", object(21, "m21"), 10, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, 1));
    table->add_element(file_of("appA", "", object(22, "m22"), 10, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, 1));
    table->add_element(file_of("appC", "news/deep/b.txt", object(2, "m1"), 10, DOWNLOAD_MODE_FOREGROUND, 1));
    const std::vector<std::vector<element_search>> cases{
        {{"news/deep", 1}, {"news", 1}, {"", 2}, {"sport", 1}, {"news/deep/b.txt", 1}, {"nowhere", 1}, {"", 3}},
        // Of one service, as a broadcast join asks.
        {{"news/deep/", 1}, {"news/deep/b.txt", 1}, {"newsroom", 1}, {"news/", 1}},
        {{"news", 1}},
        {{"", 1}},
        {{"sport/d.txt/more", 1}},
    };
    for (const std::vector<element_search>& searches : cases) {
        const std::vector<std::pair<std::size_t, std::uint32_t>> expected = expected_unacknowledged(*table, searches);
        std::vector<std::pair<std::size_t, std::uint32_t>> found;
        for (const auto& [search, element] : table->unacknowledged_elements("appA", searches))
            found.emplace_back(search, element.eid._handle);
        EXPECT_EQ(found, expected) << searches.front().path;
        EXPECT_TRUE(table->unacknowledged_elements("appD", searches).empty());
    }
    EXPECT_GE(expected_unacknowledged(*table, cases.front()).size(), 3u)
        << "the table holds files of appA to tell, of several searches";
}

/// An app's list of its captured files, its background files and its unacknowledged files over `searches`, by a walk
/// of every element in table order.
struct walked_lists
{
    std::vector<std::string> captured; ///< "service uri location md5 size"
    std::map<std::string, std::uint32_t> background;
    std::map<std::string, std::uint32_t> background_of_service_1;
    std::vector<std::pair<std::size_t, std::uint32_t>> unacknowledged;
    std::vector<std::uint32_t> to_link_of_service_1; ///< what a capture on the whole of service 1 links
};

std::string captured_line(std::int32_t service, const std::string& uri, const std::string& location,
                          const std::string& md5, std::uint64_t size)
{
    return std::to_string(service) + " " + uri + " " + location + " " + md5 + " " + std::to_string(size);
}

walked_lists walk_lists(met& table, const std::string& app, const std::vector<element_search>& searches)
{
    walked_lists lists;
    const std::vector<element_info_entry> elements = table.elements();
    for (const element_info_entry& element : elements) {
        const auto link = element.apps.find(app);
        if (link == element.apps.end() && element.service_id == 1)
            lists.to_link_of_service_1.push_back(element.eid._handle);
        if (link == element.apps.end() || link->second._download_mode != DOWNLOAD_MODE_BACKGROUND)
            continue;
        lists.background.emplace(element.storage_location, element._mount_point_info);
        if (element.service_id == 1)
            lists.background_of_service_1.emplace(element.storage_location, element._mount_point_info);
        if (element.content_type != envelope_content_type)
            lists.captured.push_back(
                captured_line(element.service_id, element.paths.empty() ? "" : element.paths.back(),
                              csw::base::file::map_path(element.storage_location, element.eid._mount_point_type),
                              element.calculated_md5, element.file_size));
    }
    for (std::size_t s = 0; s < searches.size(); ++s) {
        for (const std::uint32_t handle : every_match(table, searches[s])) {
            const element_info_entry& element = *std::find_if(
                elements.begin(), elements.end(), [&](const auto& stored) { return stored.eid._handle == handle; });
            const auto link = element.apps.find(app);
            const bool waiting = !element.paths.empty() && link != element.apps.end() &&
                                 link->second._download_mode == DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED &&
                                 link->second._file_status == FILE_STATUS_IN_USE;
            const bool told = std::any_of(lists.unacknowledged.begin(), lists.unacknowledged.end(),
                                          [&](const auto& found) { return found.second == handle; });
            if (waiting && !told)
                lists.unacknowledged.emplace_back(s, handle);
        }
    }
    return lists;
}

walked_lists listed_lists(met& table, const std::string& app, const std::vector<element_search>& searches)
{
    walked_lists lists;
    for (const captured_file_entry& entry : table.get_captured_file_list(app))
        lists.captured.push_back(
            captured_line(entry.service_id, entry.uri, entry.storage_location, entry.md5, entry.file_size));
    lists.background = table.get_background_downloaded_file(app);
    lists.background_of_service_1 = table.get_background_downloaded_file(1, app);
    for (const auto& [search, element] : table.unacknowledged_elements(app, searches))
        lists.unacknowledged.emplace_back(search, element.eid._handle);
    for (const element_info_entry& element : table.elements_to_link("", 1, app))
        lists.to_link_of_service_1.push_back(element.eid._handle);
    return lists;
}

TEST_F(table_test, AnAppsListsFollowEveryChangeOfItsLinksAsAWalkOfEveryElementFinds)
{
    // Random changes of the links of two apps on the mixed table, a restart among them; after each, the lists that the
    // table keeps by app, and the elements that a capture on the whole of a service links, are what a walk of every
    // element finds.
    fill_mixed_table(*table);
    const std::vector<std::string> paths{
        "news/a.txt", "news/deep/b.txt", "newsroom/c.txt", "sport/d.txt", "news/e.txt", "news/deep/f.txt", ""};
    const std::vector<std::string> apps{"appA", "appB"};
    const std::uint32_t modes[] = {DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, DOWNLOAD_MODE_FOREGROUND,
                                   DOWNLOAD_MODE_BACKGROUND};
    const std::vector<std::vector<element_search>> searches{
        {{"", 1}}, {{"news", 1}, {"sport", 1}}, {{"news/deep", 1}, {"", 2}}};
    std::size_t captured = 0;
    std::size_t unacknowledged = 0;
    std::mt19937 draw(45);
    const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(draw); };
    for (int step = 0; step < 300; ++step) {
        const std::string& app = apps[pick(apps.size())];
        const std::string& path = paths[pick(paths.size())];
        const auto service = static_cast<std::int32_t>(1 + pick(2));
        const std::size_t kind = pick(10);
        std::string location;
        if (kind == 0) {
            const auto handle = static_cast<std::uint32_t>(1 + pick(14));
            add_element_params file =
                file_of(app, path, object(handle, "m" + std::to_string(handle - 1)), 10, modes[pick(3)], service);
            if (pick(4) == 0)
                file.content_type = envelope_content_type;
            table->add_element(file);
        } else if (kind == 1) {
            table->acknowledge_file(path, app);
        } else if (kind == 2) {
            table->updateFileStatusForGivenFile(path, app, pick(2) == 0 ? FILE_STATUS_IN_USE : FILE_STATUS_DELETE);
        } else if (kind == 3) {
            table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, app);
        } else if (kind == 4) {
            table->delete_element(path, location, app, pick(2) == 0);
        } else if (kind == 5) {
            table->take_captured_files_on_path(app, service, path);
        } else if (kind == 6) {
            element_info_entry element;
            if (table->get_element(path, element))
                table->link_with_own_files(element, app, modes[pick(3)], "temp", "final");
        } else if (kind == 7) {
            element_info_entry element;
            if (table->get_element(path, element))
                table->associateTheGivenAPPWithGivenElement(element, app, modes[pick(3)]);
        } else if (kind == 8) {
            if (pick(8) == 0)
                table->delete_met_table(service, app);
            else
                table->updateFileStatusForGivenFile(path, app, FILE_STATUS_IN_USE);
        } else if (pick(3) == 0) {
            table = restart();
        }
        for (const std::string& each : apps) {
            for (const std::vector<element_search>& search : searches) {
                const walked_lists listed = listed_lists(*table, each, search);
                const walked_lists walked = walk_lists(*table, each, search);
                ASSERT_EQ(listed.captured, walked.captured)
                    << "step " << step << " of kind " << kind << " for " << each;
                ASSERT_EQ(listed.background, walked.background) << "step " << step << " of kind " << kind;
                ASSERT_EQ(listed.background_of_service_1, walked.background_of_service_1) << "step " << step;
                ASSERT_EQ(listed.unacknowledged, walked.unacknowledged) << "step " << step << " of kind " << kind;
                ASSERT_EQ(listed.to_link_of_service_1, walked.to_link_of_service_1)
                    << "step " << step << " of kind " << kind << " for " << each;
                captured += walked.captured.size();
                unacknowledged += walked.unacknowledged.size();
            }
        }
    }
    EXPECT_GT(captured, 300u) << "the apps had files in the background to list";
    EXPECT_GT(unacknowledged, 300u) << "the apps had files to be told again";
}

TEST_F(table_test, AJoinHandsBackOnlyTheElementsItTookWhileTheirLinksAreAsItLeftThem)
{
    using csw::base::file::MOUNT_DESCRIPTOR;
    table->add_element(file_of("appA", "news/a.txt", object(1, "m1")));
    table->add_element(file_of("appA", "news/b.txt", object(2, "m2", MOUNT_DESCRIPTOR)));
    table->add_element(file_of("appA", "news/c.txt", object(3, "m3", MOUNT_DESCRIPTOR)));
    table->add_element(file_of("appA", "news/d.txt", object(5, "m5")));
    std::vector<captured_file_entry> taken = table->take_captured_files_on_path("appA", 1, "news");
    ASSERT_EQ(taken.size(), 4u);
    // The join's call has posted the notices of the lent files.
    taken[1].told = taken[2].told = true;
    // Before the join hands back what it could not tell: a newer version of a.txt is captured at the same location
    // and told, replacing the old element as a capture does, and the app acknowledges the notice of c.txt.
    ASSERT_TRUE(table->force_delete_of_element_whichMatches_GivenPath("news/a.txt", 1, "appA"));
    table->add_element(file_of("appA", "news/a.txt", object(4, "m4"), 100, DOWNLOAD_MODE_FOREGROUND));
    ASSERT_TRUE(table->acknowledge_file("news/c.txt", "appA"));
    table->return_captured_files("appA", 1, taken);

    // Only d.txt, untold and in plain foreground as the take left it, goes back. The lent b.txt stays awaiting the
    // app's acknowledgement, as the join's call has told the app of it; the told files stay in the foreground.
    std::vector<std::string> again;
    for (const captured_file_entry& file : restart()->take_captured_files_on_path("appA", 1, "news"))
        again.push_back(file.uri);
    EXPECT_EQ(again, std::vector<std::string>{"news/d.txt"});
    element_info_entry lent;
    ASSERT_TRUE(table->get_element("news/b.txt", lent));
    EXPECT_EQ(lent.apps.at("appA")._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
    element_info_entry newer;
    ASSERT_TRUE(table->get_element("news/a.txt", newer));
    EXPECT_EQ(newer.eid._handle, 4u);
    EXPECT_EQ(newer.apps.at("appA")._download_mode, DOWNLOAD_MODE_FOREGROUND);
}

TEST_F(table_test, AListOfAnAppWhoseFilesAreAllInTheForegroundWritesNothing)
{
    table->add_element(file_of("appA", "news/a.txt", object(1, "m1")));
    table->add_element(file_of("appA", "news/b.txt", object(2, "m2", csw::base::file::MOUNT_DESCRIPTOR)));
    const std::size_t before = table->writes();
    table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appA");
    EXPECT_EQ(table->writes(), before + 1) << "the first list makes both files foreground";
    table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appA");
    table->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND, "appB");
    EXPECT_EQ(table->writes(), before + 1);
    EXPECT_EQ(restart()->get_background_downloaded_file("appA").size(), 0u);
}

// A join takes an untold lent file, its pair goes before the join hands it back, and the hand-back must leave the
// link as the pair's going left it: counted as listed, its copy captured again at the element's next pass.
TEST_F(table_test, AJoinsHandBackLeavesALentCopyThatWentWithItsPair)
{
    add_element_params params =
        file_of("appA", "news/b.txt", object(2, "m2", csw::base::file::MOUNT_DESCRIPTOR), 0, DOWNLOAD_MODE_BACKGROUND);
    table->add_element(params);
    std::vector<captured_file_entry> taken = table->take_captured_files_on_path("appA", 1, "news");
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_TRUE(table->lent_copy_gone("news/b.txt", 1, 2, "appA", {}));
    table->return_captured_files("appA", 1, taken);
    element_info_entry element;
    ASSERT_TRUE(table->get_element("news/b.txt", element));
    EXPECT_EQ(element.apps.at("appA")._file_status, FILE_STATUS_PAIR_GONE);
    EXPECT_EQ(element.apps.at("appA")._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED)
        << "a copy that went is put back in the background";
    EXPECT_TRUE(table->take_captured_files_on_path("appA", 1, "news").empty());
}

// A table stored by a build whose hand-back put a lent copy that went with its pair back in the background: neither
// list names that copy, whether its file is gone or lies there still, and the join counts it as listed, as the pair's
// going does now, so that its next pass captures it again.
TEST_F(table_test, AStoredLentCopyThatWentWithItsPairInTheBackgroundIsListedByNeitherList)
{
    const std::string final_uri = storage.path("b.final");
    for (const bool file_stays : {false, true}) {
        for (const bool joined : {false, true}) {
            SCOPED_TRACE(std::string(joined ? "a join" : "the whole list") + (file_stays ? ", its file there" : ""));
            table->removeGivenAppInstanceAssociationFromAllMETElements("appA");
            table->deleteElementsIfNotUsedByApp();
            add_element_params params = file_of(
                "appA", "news/b.txt", object(2, "m2", csw::base::file::MOUNT_DESCRIPTOR), 0, DOWNLOAD_MODE_BACKGROUND);
            if (file_stays) {
                write_file(final_uri, "copy");
                params.eid._final_uri = final_uri;
                params.lent_file = lent_identity_at(final_uri);
            }
            table->add_element(params);
            table->updateFileStatusForGivenFile("news/b.txt", "appA", FILE_STATUS_PAIR_GONE);
            table = restart();
            const std::vector<captured_file_entry> listed =
                joined ? table->take_captured_files_on_path("appA", 1, "news") : table->get_captured_file_list("appA");
            EXPECT_TRUE(listed.empty()) << listed.front().uri << " at \"" << listed.front().storage_location << "\"";
            if (joined) {
                element_info_entry element;
                ASSERT_TRUE(table->get_element("news/b.txt", element));
                EXPECT_EQ(element.apps.at("appA")._download_mode, DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED);
                EXPECT_EQ(element.apps.at("appA")._file_status, FILE_STATUS_PAIR_GONE);
            }
        }
    }
}

} // namespace
} // namespace ozu::test

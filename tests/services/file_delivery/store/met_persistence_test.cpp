#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "tests/services/file_delivery/store/store_fixture.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/copy_of_the_stores.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using csw::base::reliable_data_storage;
using csw::base::file::MOUNT_EXTERNAL;

constexpr char met_file[] = "FDRoot/ovhd/met.dat";
/// The one line, at the default level of errors, that tells of a damaged table.
constexpr char told_damaged[] = "The stored file element table FDRoot/ovhd/met.dat is damaged";

std::string stored_payload()
{
    std::string payload;
    EXPECT_EQ(reliable_data_storage::get_instance().retrieve(met_file, payload, UINT64_MAX),
              csw::base::retrieve_result::ok);
    return payload;
}

/// Stores `payload` as the table's file under the given versions.
void store_payload(const std::string& payload, const std::string& minor = "2", const std::string& major = "2")
{
    reliable_data_storage::get_instance().set_versions(minor, major);
    ASSERT_TRUE(reliable_data_storage::get_instance().store(met_file, payload));
    reliable_data_storage::get_instance().set_versions("2", "2");
}

using met_persistence_test = table_test;

TEST_F(met_persistence_test, AnEmptyTableIsTwentyFourBytes)
{
    table->setStorageUsage(5);
    table->persist_data();
    EXPECT_EQ(hex_of(stored_payload()), "01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(restart()->getStorageUsage(), 5u);
}

TEST_F(met_persistence_test, AnElementIsWrittenFieldByField)
{
    add_element_params params = file_of("ab", "p", object(9), 3, DOWNLOAD_MODE_FOREGROUND, -1);
    params.storage_location = "L";
    params.content_type = "t";
    params.calculated_md5 = "m";
    params.cache_control.expires = 0x01020304;
    params.cache_control.max_stale = true;
    table->add_element(params);

    std::string eid;
    object(9).pack(eid);
    std::string expected;
    csw::base::record_writer(expected).u64(1).u64(3).u64(1).bytes(eid).u8(1).u8(0);
    csw::base::record_writer(expected).u64(1).bytes("L").u64(3).u16(1).u64(1).bytes("p");
    csw::base::record_writer(expected).i64(-1).u64(1).bytes("t").u64(1).bytes("m").u8(0).u8(1).u64(0x01020304);
    csw::base::record_writer(expected).u64(1).u32(2).bytes("ab").u16(1).u16(0);
    EXPECT_EQ(hex_of(stored_payload()), hex_of(expected));
}

TEST_F(met_persistence_test, ARestartRestoresTheTableAndItsMounts)
{
    const std::string sd_root = storage.add_mount("sdcard");
    add_with_file(file_of("appA", "a.txt", object(4, "m1", MOUNT_EXTERNAL, "sdcard"), 10));
    add_with_file(file_of("appB", "b.txt", object(7, "m2"), 20, DOWNLOAD_MODE_FOREGROUND, -1));
    table->associateTheGivenAPPWithGivenElement("b.txt", "appC", DOWNLOAD_MODE_BACKGROUND);
    table->updateFileStatusForGivenFile("b.txt", "appC", FILE_STATUS_DELETE);

    const auto restored = restart();
    const auto before = table->elements();
    const auto after = restored->elements();
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].eid, before[i].eid);
        EXPECT_EQ(after[i].paths, before[i].paths);
        EXPECT_EQ(after[i].apps, before[i].apps);
        EXPECT_EQ(after[i].service_id, before[i].service_id);
        EXPECT_EQ(after[i]._mount_point, before[i]._mount_point);
        EXPECT_EQ(after[i]._mount_point_info, before[i]._mount_point_info);
    }
    EXPECT_EQ(restored->getStorageUsage(), 30u);
    EXPECT_EQ(restored->get_max_element_handle(), 7u);

    std::string location;
    EXPECT_TRUE(restored->delete_element("a.txt", location, "appA", true));
    EXPECT_FALSE(path_exists(csw::base::file::map_path("FDRoot/a.txt", MOUNT_EXTERNAL, "sdcard")));
}

TEST_F(met_persistence_test, AnAppsOwnFilesComeBackAfterTheElementsThatAReaderOfTheElementsAloneReadsWhole)
{
    // An app that took its copy from another's download holds it in files of its own.
    add_with_file(file_of("appA", "a.txt", object(4, "m1"), 10));
    table->add_element(file_of("appA", "b.txt", object(5, "m2"), 20));
    const element_info_entry shared = table->elements().back();
    ASSERT_TRUE(
        table->link_with_own_files(shared, "appB", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED, "b.tmp", "b.final"));
    const auto linked = table->elements();

    // The first start reads the link from the log of changes and writes the table whole; the second reads that.
    for (int start = 1; start <= 2; ++start) {
        const auto restored = restart()->elements();
        ASSERT_EQ(restored.size(), 2u);
        EXPECT_EQ(restored[0].apps, linked[0].apps) << start;
        EXPECT_EQ(restored[1].apps, linked[1].apps) << start;
        EXPECT_EQ(restored[1].apps.at("appB")._final_uri, "b.final") << start;
    }

    // The elements' own form is as it was: a reader of it alone reads both and stops before the apps' own files.
    csw::base::byte_stream_reader stream(stored_payload());
    std::uint64_t head = 0;
    ASSERT_TRUE(csw::base::record_reader(stream).u64(head).u64(head).u64(head).ok());
    EXPECT_EQ(head, 2u);
    for (element_info_entry element; head-- > 0; element = {}) {
        ASSERT_TRUE(element.unpack(stream));
        for (const auto& [app, info] : element.apps)
            EXPECT_FALSE(info.has_own_files()) << app;
    }
    EXPECT_GT(stream.remaining(), 0u);
}

TEST_F(met_persistence_test, TheDashTableWritesNothing)
{
    const auto dash = create_storage(STORAGE_KIND_DASH)->table();
    dash->add_element(file_of("appA", "a.txt", object(1)));
    EXPECT_FALSE(reliable_data_storage::get_instance().exists("DashRoot/ovhd/met.dat"));
    EXPECT_FALSE(dash->isFileDeliveryStorage());
}

struct damaged_file
{
    const char* name;
    std::string payload;
    const char* minor;
    const char* major;
};

class damaged_file_test : public met_persistence_test, public ::testing::WithParamInterface<damaged_file>
{};

TEST_P(damaged_file_test, IsDeletedAndTheTableStartsEmpty)
{
    table->add_element(file_of("appA", "a.txt", object(1)));
    std::string payload = stored_payload();
    const damaged_file& damage = GetParam();
    store_payload(damage.payload.empty() ? payload : damage.payload, damage.minor, damage.major);

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    EXPECT_TRUE(restart()->elements().empty());
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
    EXPECT_EQ(log.count(told_damaged), 1u);
}

std::string payload_version_2()
{
    std::string payload;
    csw::base::record_writer(payload).u64(2).u64(0).u64(0);
    return payload;
}

/// An empty table followed by bytes that the load never comes to, one past the table's bound of 16 MiB.
std::string one_byte_past_the_bound()
{
    std::string payload;
    csw::base::record_writer(payload).u64(1).u64(0).u64(0);
    payload.resize((std::size_t{16} << 20) + 1, '\0');
    return payload;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(files, damaged_file_test, ::testing::Values(
    damaged_file{"MajorVersion3", {}, "2", "3"},
    damaged_file{"MinorVersion1", {}, "1", "2"},
    damaged_file{"MinorVersionNotANumber", {}, "x", "2"},
    damaged_file{"PayloadVersion2", payload_version_2(), "2", "2"},
    damaged_file{"OneBytePastItsBound", one_byte_past_the_bound(), "2", "2"}),
    [](const auto& test) { return test.param.name; });
// clang-format on

TEST_F(met_persistence_test, AFileWithAWrongMd5IsDeleted)
{
    table->add_element(file_of("appA", "a.txt", object(1)));
    const std::string path = reliable_data_storage::path_of(met_file);
    std::string bytes = read_file(path);
    bytes.back() ^= 1;
    write_file(path, bytes);

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    EXPECT_TRUE(restart()->elements().empty());
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
    EXPECT_EQ(log.count(told_damaged), 1u);
}

TEST_F(met_persistence_test, AFolderInTheFilesPlaceIsSaidToBeNoFileAndMovedAside)
{
    table->add_element(file_of("appA", "a.txt", object(1)));
    const std::string path = reliable_data_storage::path_of(met_file);
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/inside");

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    csw::base::shared_ptr<met> restarted = restart();
    EXPECT_TRUE(restarted->elements().empty());
    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat cannot be read: what stands in its place "
                        "is no file"),
              1u);
    EXPECT_FALSE(log.contains("MD5"));
    EXPECT_FALSE(std::filesystem::is_directory(path));
    restarted->add_element(file_of("appA", "b.txt", object(2)));
    EXPECT_EQ(restart()->elements().size(), 1u);
}

/// A table whose start could not read the stored one: it held a file delivered to "sdcard" and one changed since it
/// was written whole, in its log.
class kept_unread_test : public met_persistence_test
{
protected:
    kept_unread_test()
    {
        storage.add_mount("sdcard");
        add_with_file(delivered);
        table->add_element(file_of("appA", "c.txt", object(5), 30));
        table->associateTheGivenAPPWithGivenElement("c.txt", "appC", DOWNLOAD_MODE_BACKGROUND);
        stored = read_file(path);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        kept = restart();
    }
    ~kept_unread_test() override { csw::base::file::set_read_fault(0); }

    bool delivered_file_is_there() const
    {
        return std::filesystem::exists(
            csw::base::file::map_path(delivered.storage_location, MOUNT_EXTERNAL, delivered.mount_point));
    }

    const add_element_params delivered = file_of("appA", "a.txt", object(4, "m1", MOUNT_EXTERNAL, "sdcard"), 10);
    const std::string path = reliable_data_storage::path_of(met_file);
    std::string stored;
    capturing_log log{log_tag::ozu_fdm, csw::logging::level::error};
    csw::base::shared_ptr<met> kept;
};

// Elements forgotten while the stored table could not be read yet stay forgotten: the first change that can read it,
// and a restart, find only what came after the forget.
TEST_F(kept_unread_test, ElementsForgottenBeforeTheStoredTableReadsStayForgotten)
{
    kept->forget_every_element();
    csw::base::file::set_read_fault(0);
    kept->add_element(file_of("appB", "b.txt", object(2), 20));
    for (const csw::base::shared_ptr<met>& table_now : {kept, restart()}) {
        const auto elements = table_now->elements();
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(elements.front().storage_location, "FDRoot/b.txt");
    }
}

// Where the forget cannot write the empty table, a restart does not read the forgotten elements back from the table
// left on file.
TEST_F(kept_unread_test, ElementsForgottenBeforeTheStoredTableReadsStayForgottenWhereTheForgetCannotWrite)
{
    csw::base::file::set_read_fault(0);
    csw::base::file::set_write_fault(VKOSAL_EIO);
    kept->forget_every_element();
    csw::base::file::set_write_fault(0);
    EXPECT_TRUE(restart()->elements().empty());
}

TEST_F(kept_unread_test, ItsFilesStayAndTheFirstChangeThatCanWriteTakesItsElementsBack)
{
    // A passing cause (an I/O error, no memory) says nothing of the file: neither it nor the files that it lists go
    // while it cannot be read. The first change that can write reads it again as a start would, log and all: its
    // elements stay before this life's, and this life's win on one identifier.
    EXPECT_TRUE(kept->elements().empty());
    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat cannot be read now (error 5): it is kept, "
                        "no element is restored, and the first change reads it again"),
              1u);
    kept->update_mount_point();
    EXPECT_TRUE(delivered_file_is_there());
    kept->add_element(file_of("appB", "b.txt", object(2), 20));
    kept->add_element(file_of("appB", "c2.txt", object(5), 40)); // the stored "c.txt"'s object
    EXPECT_EQ(read_file(path), stored);
    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat still cannot be read (error 5): it stays as "
                        "it is, unwritten, and each change reads it again"),
              1u);
    csw::base::file::set_read_fault(0);
    kept->add_element(file_of("appB", "d.txt", object(3), 5));
    EXPECT_FALSE(log.contains(told_damaged));
    EXPECT_EQ(kept->getStorageUsage(), 10u + 20u + 40u + 5u);
    kept->update_mount_point();
    EXPECT_TRUE(delivered_file_is_there());

    const auto restored = restart();
    const auto later = restored->elements();
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(later[0].eid, delivered.eid);
    EXPECT_EQ(later[1].paths, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(later[2].paths, std::vector<std::string>{"c2.txt"});
    EXPECT_FALSE(restored->isAppAssociatedWithElement(later[2], "appC"));
    EXPECT_EQ(later[3].paths, std::vector<std::string>{"d.txt"});
    EXPECT_EQ(restored->getStorageUsage(), 75u);
}

TEST_F(kept_unread_test, OneDamagedByTheFirstChangeIsDroppedWithItsLineAndThisLifesElementsAreWritten)
{
    kept->add_element(file_of("appB", "b.txt", object(2), 20));
    csw::base::file::set_read_fault(0);
    ASSERT_EQ(csw::base::file::write_whole_file(path, "0123456789abcdef0123456789abcdef\n2\n2\n" + stored_payload()),
              0);
    kept->add_element(file_of("appB", "d.txt", object(3), 5));
    EXPECT_EQ(log.count(told_damaged), 1u);
    const auto later = restart()->elements();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].paths, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(later[1].paths, std::vector<std::string>{"d.txt"});
}

// Elements forgotten from a table that was read, by a forget whose own write of the empty table fails, stay forgotten
// at a restart before a whole write works: no record of the log can take them out, and the table goes from the file
// with its log first.
TEST_F(met_persistence_test, ElementsForgottenFromATableReadWhereTheForgetCannotWriteStayForgottenAtARestart)
{
    add_with_file(file_of("appA", "a.txt", object(1), 10));
    ASSERT_TRUE(table->store_whole());
    add_with_file(file_of("appA", "b.txt", object(2), 20)); // in the log
    const csw::base::shared_ptr<met> read = restart();
    ASSERT_EQ(read->elements().size(), 2u);
    csw::base::file::set_write_fault(VKOSAL_EIO);
    read->forget_every_element();
    csw::base::file::set_write_fault(0);
    EXPECT_TRUE(restart()->elements().empty());
}

// A forget on a storage that cannot take the table out of its place but can remove its log, and that cannot write the
// empty table, whether the table was read or not yet: the table, its log and its files stay together, so that a restart
// before a whole write finds the table as it was before the forget, and the log takes no change after the forget, whose
// orders begin again at nothing.
TEST_F(met_persistence_test, ATableThatTheForgetCannotRemoveKeepsItsLog)
{
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    const auto restarted_paths = [this] {
        std::vector<std::string> paths;
        for (const element_info_entry& element : restart()->elements())
            paths.push_back(element.storage_location);
        return paths;
    };
    // A file on a card, which a sweep of this life walks, as the update of the mounts that follows a start runs.
    storage.add_mount("sdcard");
    const add_element_params on_card = file_of("appA", "b.txt", object(2, "md5", MOUNT_EXTERNAL, "sdcard"), 20);
    const auto card_file_is_there = [&] {
        return std::filesystem::exists(
            csw::base::file::map_path(on_card.storage_location, MOUNT_EXTERNAL, on_card.mount_point));
    };
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "not read yet");
        table = restart();
        table->forget_every_element();
        add_with_file(file_of("appA", "a.txt", object(1), 10));
        ASSERT_TRUE(table->store_whole());
        // In the log.
        add_with_file(on_card);
        ASSERT_TRUE(table->force_delete_of_element_whichMatches_GivenPath("a.txt", 1, "appA"));
        if (!read)
            csw::base::file::set_read_fault(VKOSAL_EIO);
        const csw::base::shared_ptr<met> forgetting = restart();
        csw::base::file::set_read_fault(0);
        const std::vector<std::string> before_the_forget =
            read ? std::vector<std::string>{"FDRoot/b.txt", "FDRoot/d.txt"} : std::vector<std::string>{"FDRoot/b.txt"};
        // A change that the log takes, after the whole write that the read table's start made.
        if (read)
            forgetting->add_element(file_of("appB", "d.txt", object(4), 5));
        csw::base::file::set_write_fault(VKOSAL_EIO);
        csw::base::file::set_remove_fault(VKOSAL_EROFS, {"reliable_data_storage/"});
        forgetting->forget_every_element();
        csw::base::file::set_write_fault(0);
        {
            const copy_of_the_stores copy;
            EXPECT_EQ(restarted_paths(), before_the_forget);
        }
        // The files that the old table lists stay with it, through a sweep of this life too, or a restart would take
        // them for delivered.
        forgetting->update_mount_point();
        EXPECT_TRUE(card_file_is_there());
        // Its files are known, not those of a table unread: an app's deletion of a file goes on meanwhile.
        EXPECT_FALSE(forgetting->holds_unread_table());
        EXPECT_TRUE(forgetting->sweeps_held());
        // A change after the forget goes on to no log of the old table: it stores the table whole, which lists the old
        // table's files no longer, and a sweep takes them.
        forgetting->add_element(file_of("appB", "c.txt", object(3), 5));
        csw::base::file::set_remove_fault(0);
        forgetting->update_mount_point();
        EXPECT_FALSE(card_file_is_there());
        EXPECT_EQ(restarted_paths(), std::vector<std::string>{"FDRoot/c.txt"});
    }
}

// A stored table cut short or malformed keeps the elements before the damage, with the usage that they count, whether
// the start reads it or a late read does, told in the same line.
TEST_F(met_persistence_test, ATableDamagedKeepsTheSameElementsWhetherTheStartReadsItOrALateRead)
{
    add_with_file(file_of("appA", "a.txt", object(1), 10));
    add_with_file(file_of("appA", "b.txt", object(2), 20));
    ASSERT_TRUE(table->link_with_own_files(table->elements().back(), "appB", DOWNLOAD_MODE_FOREGROUND_UNACKNOWLEDGED,
                                           "b.tmp", "b.final"));
    ASSERT_TRUE(table->store_whole());
    const std::string whole = stored_payload();
    // Where the elements end and the apps' own files begin.
    csw::base::byte_stream_reader stream(whole);
    std::uint64_t head = 0;
    ASSERT_TRUE(csw::base::record_reader(stream).u64(head).u64(head).u64(head).ok());
    for (element_info_entry element; head-- > 0; element = {})
        ASSERT_TRUE(element.unpack(stream));
    const std::size_t elements_end = whole.size() - stream.remaining();
    struct damage
    {
        const char* what;
        std::string payload;
        std::size_t kept;
    };
    for (const auto& [what, payload, kept] :
         {damage{"an element cut short", whole.substr(0, elements_end - 3), 1},
          damage{"the apps' own files cut short", whole.substr(0, whole.size() - 3), 2}}) {
        SCOPED_TRACE(what);
        const auto elements_read = [&, payload = payload](bool late) {
            store_payload(payload);
            const capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
            csw::base::file::set_read_fault(late ? std::uint32_t{VKOSAL_EIO} : 0);
            const csw::base::shared_ptr<met> started = restart();
            csw::base::file::set_read_fault(0);
            std::uint64_t usage = started->getStorageUsage();
            if (late) {
                EXPECT_TRUE(started->elements().empty());
                started->add_element(file_of("appC", "c.txt", object(9), 5));
                usage = started->getStorageUsage() - 5;
            }
            std::vector<std::pair<std::vector<std::string>, std::map<std::string, app_info_for_element_entry>>> read;
            for (const element_info_entry& element : started->elements()) {
                if (element.eid != object(9))
                    read.emplace_back(element.paths, element.apps);
            }
            EXPECT_EQ(log.count(told_damaged), 1u);
            return std::make_pair(read, usage);
        };
        const auto at_the_start = elements_read(false);
        EXPECT_EQ(at_the_start.first.size(), kept);
        EXPECT_EQ(elements_read(true), at_the_start);
    }
}

TEST_F(met_persistence_test, AStartThatCannotReadTheLogNowSweepsNoneOfTheFilesThatItsRecordsName)
{
    storage.add_mount("sdcard");
    add_with_file(file_of("appA", "a.txt", object(1, "m1", MOUNT_EXTERNAL, "sdcard")));
    ASSERT_TRUE(table->store_whole());
    const add_element_params logged = file_of("appA", "b.txt", object(2, "m2", MOUNT_EXTERNAL, "sdcard"));
    add_with_file(logged); // in the log alone
    const std::string file = csw::base::file::map_path(logged.storage_location, MOUNT_EXTERNAL, "sdcard");

    csw::base::file::set_open_fault(VKOSAL_EMFILE, {".log"});
    const csw::base::shared_ptr<met> kept = restart();
    csw::base::file::set_open_fault(0);
    EXPECT_EQ(kept->elements().size(), 1u);
    EXPECT_TRUE(kept->holds_unread_table());
    kept->update_mount_point();
    EXPECT_TRUE(std::filesystem::exists(file)) << "a file that only the kept log names stays";

    // The next life reads the log, and its element with its file.
    reliable_data_storage::get_instance().end_holds();
    const csw::base::shared_ptr<met> later = restart();
    EXPECT_EQ(later->elements().size(), 2u);
    EXPECT_FALSE(later->holds_unread_table());
}

// A start that cannot read the table lets the sync engine number files from where this life's table leaves off, so
// that the stored elements' handles come again: a stored element of a handle that this life gave out is dropped with
// one line, and its file with it unless an element of the table names it; so is one taken back whose handle names a
// file of this life completed later. One handle names one element, also after the next start.
TEST_F(met_persistence_test, AStoredElementWhoseHandleThisLifeGaveOutIsNotTakenBack)
{
    add_with_file(file_of("appA", "old.txt", object(1, "m-old")));
    add_with_file(file_of("appA", "shared.txt", object(2, "m-shared")));
    add_with_file(file_of("appA", "kept.txt", object(3, "m-kept")));
    add_with_file(file_of("appA", "four.txt", object(4, "m-four")));
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const csw::base::shared_ptr<met> kept = restart();
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    table = kept;
    add_with_file(file_of("appB", "new.txt", object(1, "m-new")));
    add_with_file(file_of("appB", "shared.txt", object(2, "m-two"))); // delivered where the stored one lay
    csw::base::file::set_read_fault(0);
    add_with_file(file_of("appB", "late.txt", object(9, "m-late")));

    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat reads now: 2 of its elements are dropped, "
                        "their handles given to files of this life, and 1 of their files deleted; an FDT that names "
                        "their files again delivers them anew"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(stored("FDRoot/old.txt")));
    EXPECT_TRUE(std::filesystem::exists(stored("FDRoot/four.txt")));
    add_with_file(file_of("appB", "next.txt", object(4, "m-next"))); // given out while the table was unread
    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat read again: 1 of its elements are dropped, "
                        "their handles given to files of this life, and 1 of their files deleted; an FDT that names "
                        "their files again delivers them anew"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(stored("FDRoot/four.txt")));
    for (const std::string path : {"shared.txt", "kept.txt", "new.txt", "late.txt", "next.txt"})
        EXPECT_TRUE(std::filesystem::exists(stored("FDRoot/" + path))) << path;
    const auto by_handle = [](met& of) {
        std::multimap<std::uint32_t, std::string> found;
        for (const auto& element : of.elements())
            found.emplace(element.eid._handle, element.paths.front());
        return found;
    };
    const std::multimap<std::uint32_t, std::string> expected{
        {1, "new.txt"}, {2, "shared.txt"}, {3, "kept.txt"}, {4, "next.txt"}, {9, "late.txt"}};
    EXPECT_EQ(by_handle(*kept), expected);
    EXPECT_EQ(by_handle(*restart()), expected);
}

TEST_F(met_persistence_test, AStoredCopyOfAnObjectThisLifeStoredOnAnotherStorageIsTakenBackWithItsFile)
{
    // The card's copy was stored in the last life; this life, with the table unread, stored the same object inside.
    storage.add_mount("sdcard");
    const add_element_params on_card = file_of("appC", "a.txt", object(1, "m1", MOUNT_EXTERNAL, "sdcard"), 10);
    add_with_file(on_card);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    table = restart();
    add_with_file(file_of("appI", "a.txt", object(1, "m1"), 10));
    csw::base::file::set_read_fault(0);
    table->add_element(file_of("appI", "b.txt", object(2, "m2"), 5)); // reads the stored table again

    const std::string card_file = csw::base::file::map_path(on_card.storage_location, MOUNT_EXTERNAL, "sdcard");
    EXPECT_TRUE(path_exists(card_file));
    EXPECT_TRUE(path_exists(stored("FDRoot/a.txt")));
    for (const auto& listed : {table, restart()}) {
        std::map<std::string, std::uint32_t> mounts;
        for (const element_info_entry& element : listed->elements())
            for (const auto& [app, info] : element.apps)
                mounts[app + " " + element.paths.front()] = element._mount_point_info;
        EXPECT_EQ(mounts, (std::map<std::string, std::uint32_t>{{"appC a.txt", MOUNT_EXTERNAL},
                                                                {"appI a.txt", csw::base::file::MOUNT_INTERNAL},
                                                                {"appI b.txt", csw::base::file::MOUNT_INTERNAL}}));
        EXPECT_EQ(listed->getStorageUsage(), 25u);
    }
}

/// A table as an older build stored it, when one element held a file for apps on every storage: the card's copy of
/// "a.txt" links the card's app, an app that stores inside and one that lends its files; "b.txt", on the card, links
/// the inside app alone, whose own download joined that element; "c.txt" lies inside, for the inside app.
class cross_storage_links_test : public met_persistence_test
{
protected:
    cross_storage_links_test()
    {
        storage.add_mount("sdcard");
        add_with_file(file_of("appC", "a.txt", object(1, "m1", MOUNT_EXTERNAL, "sdcard"), 10));
        table->associateTheGivenAPPWithGivenElement("a.txt", "appI", DOWNLOAD_MODE_BACKGROUND);
        table->associateTheGivenAPPWithGivenElement("a.txt", "appL", DOWNLOAD_MODE_BACKGROUND);
        add_with_file(file_of("appI", "b.txt", object(2, "m2", MOUNT_EXTERNAL, "sdcard"), 20));
        add_with_file(file_of("appI", "c.txt", object(3, "m3"), 30));
    }

    static std::string on_card(const std::string& path)
    {
        return csw::base::file::map_path("FDRoot/" + path, MOUNT_EXTERNAL, "sdcard");
    }

    /// Each link of the table as "<app> <path>".
    static std::set<std::string> links_of(met& of)
    {
        std::set<std::string> links;
        for (const element_info_entry& element : of.elements())
            for (const auto& [app, info] : element.apps)
                links.insert(app + " " + element.paths.front());
        return links;
    }

    /// The links to another storage than their apps' are gone, with the card's "b.txt" that no app holds any more,
    /// in this life and the next.
    void expect_own_storages_alone(met& now, std::uint64_t usage_beside)
    {
        const std::set<std::string> kept{"appC a.txt", "appL a.txt", "appI c.txt"};
        const auto next = restart();
        for (met* const life : {&now, next.get()}) {
            std::set<std::string> links = links_of(*life);
            links.erase("appC d.txt"); // this life's own, in the late read
            EXPECT_EQ(links, kept);
            EXPECT_EQ(life->getStorageUsage(), 10u + 30u + usage_beside);
        }
        EXPECT_TRUE(path_exists(on_card("a.txt")));
        EXPECT_FALSE(path_exists(on_card("b.txt")));
        std::vector<std::string> listed;
        for (const captured_file_entry& file : now.get_captured_file_list("appI"))
            listed.push_back(file.uri);
        EXPECT_EQ(listed, std::vector<std::string>{"c.txt"}) << "the card's copies are no longer the app's";
    }

    const std::map<std::string, app_storage> storages{{"appC", {MOUNT_EXTERNAL, "sdcard"}},
                                                      {"appI", {csw::base::file::MOUNT_INTERNAL, ""}},
                                                      {"appL", {csw::base::file::MOUNT_DESCRIPTOR, ""}}};
    const capturing_log log{log_tag::ozu_fdm, csw::logging::level::warn};
};

TEST_F(cross_storage_links_test, TheStartDropsThemOnceItKnowsTheAppsStorages)
{
    const auto restored = restart();
    EXPECT_EQ(links_of(*restored).size(), 5u) << "read as stored";
    const std::vector<dropped_link> dropped = restored->keep_links_on_app_storages(storages);
    EXPECT_EQ(
        log.count("The stored file element table FDRoot/ovhd/met.dat is read: 2 links of apps to files on another "
                  "storage than their own are dropped; 1 elements left without apps are erased, 1 of their files "
                  "deleted; those apps capture their files anew"),
        1u);
    // What the served files need to follow: the dropped copies, and the paths of the app's own copies, which stay.
    std::vector<std::string> told;
    for (const dropped_link& link : dropped)
        told.push_back(link.app + " " + link.location + " " + link.path + " " + link.own_path);
    const std::string inside = csw::base::file::map_path("FDRoot/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_THAT(told,
                testing::ElementsAre("appI FDRoot/a.txt " + on_card("a.txt") + " " + inside,
                                     "appI FDRoot/b.txt " + on_card("b.txt") + " " +
                                         csw::base::file::map_path("FDRoot/b.txt", csw::base::file::MOUNT_INTERNAL)));
    expect_own_storages_alone(*restored, 0);
    restart()->keep_links_on_app_storages(storages);
    EXPECT_EQ(log.count("links of apps to files on another storage"), 1u) << "nothing more to drop";
}

TEST_F(cross_storage_links_test, ATableReadLateDropsThemAsItReads)
{
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto kept = restart();
    std::vector<dropped_link> told;
    kept->on_links_dropped([&](std::vector<dropped_link> links) { told = std::move(links); });
    EXPECT_TRUE(kept->keep_links_on_app_storages(storages).empty());
    csw::base::file::set_read_fault(0);
    kept->add_element(file_of("appC", "d.txt", object(4, "m4", MOUNT_EXTERNAL, "sdcard"), 5)); // reads it again
    EXPECT_EQ(log.count("The stored file element table FDRoot/ovhd/met.dat reads now: 2 links of apps to files on "
                        "another storage than their own are dropped; 1 elements left without apps are erased, 1 of "
                        "their files deleted; those apps capture their files anew"),
              1u);
    std::vector<std::string> apps;
    for (const dropped_link& link : told)
        apps.push_back(link.app + " " + link.location);
    EXPECT_THAT(apps, testing::ElementsAre("appI FDRoot/a.txt", "appI FDRoot/b.txt")) << "told to the served files";
    expect_own_storages_alone(*kept, 5);
}

// An app's storage given in this life, as at its registration or a new storage location, is the one that a table read
// late judges its stored links by: the inside app now stores on the card, so its inside copy goes and the card's stay.
TEST_F(cross_storage_links_test, ATableReadLateJudgesAnAppByTheStorageItHasNow)
{
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const auto kept = restart();
    kept->keep_links_on_app_storages(storages);
    kept->note_app_storage("appI", {MOUNT_EXTERNAL, "sdcard"});
    csw::base::file::set_read_fault(0);
    kept->add_element(file_of("appC", "d.txt", object(4, "m4", MOUNT_EXTERNAL, "sdcard"), 5));
    std::set<std::string> links = links_of(*kept);
    EXPECT_EQ(links, (std::set<std::string>{"appC a.txt", "appI a.txt", "appL a.txt", "appI b.txt", "appC d.txt"}));
    EXPECT_FALSE(path_exists(csw::base::file::map_path("FDRoot/c.txt", csw::base::file::MOUNT_INTERNAL)));
    EXPECT_TRUE(path_exists(on_card("b.txt")));
}

// The start runs before the card is mounted: the card's copy that no app holds any more cannot be deleted then, and
// the line says so; it goes when the card is mounted, and the copy that an app still holds stays.
TEST_F(cross_storage_links_test, ACopyOnACardNotMountedYetGoesWhenTheCardIs)
{
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    const std::string b_file = on_card("b.txt");
    const std::string a_file = on_card("a.txt");
    csw::base::file::forget_mount_points();
    const auto restored = restart();
    const std::vector<dropped_link> dropped = restored->keep_links_on_app_storages(storages);
    EXPECT_EQ(
        log.count("The stored file element table FDRoot/ovhd/met.dat is read: 2 links of apps to files on another "
                  "storage than their own are dropped; 1 elements left without apps are erased, 0 of their files "
                  "deleted, 1 when their card is mounted; those apps capture their files anew"),
        1u);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped.front().path, "") << "the card's path is not known yet";
    EXPECT_TRUE(path_exists(b_file));

    restored->remove_files_left_on_mounts(); // still without the card: nothing to do yet
    EXPECT_TRUE(path_exists(b_file));
    csw::base::file::update_mount_points(mounts);
    restored->update_mount_point();
    EXPECT_FALSE(path_exists(b_file));
    EXPECT_TRUE(path_exists(a_file));
    EXPECT_EQ(restored->getStorageUsage(), 10u + 30u);
}

// The files left for their card are judged under the table's lock and deleted once it has been let go: a look-up
// answers while the deletions wait, and a file that a store takes meanwhile stays.
TEST_F(cross_storage_links_test, FilesLeftForTheirCardGoOutsideTheTablesLockAndSpareAStoresFile)
{
    csw::base::file::mount_map mounts;
    csw::base::file::get_mount_points(mounts);
    const std::string b_file = on_card("b.txt");
    csw::base::file::forget_mount_points();
    const auto restored = restart();
    restored->keep_links_on_app_storages(storages);
    csw::base::file::update_mount_points(mounts);

    const bool answered_while_held = answered_while_a_sweep_deletes(
        *restored, "the files of elements erased before their mount was known are deleted",
        [&] { restored->remove_files_left_on_mounts(); }, "a.txt", "FDRoot/b.txt");
    EXPECT_TRUE(answered_while_held) << "the look-up waited for the deletions";
    ASSERT_TRUE(path_exists(b_file));
    EXPECT_EQ(read_file(b_file), "moved into place");
    EXPECT_TRUE(path_exists(on_card("a.txt")));
}

TEST_F(met_persistence_test, ATableReadAgainAfterARenumberingMovesItsElementsAsTheStartMovedThoseItRead)
{
    // The start numbered the services anew while the stored table could not be read: 7 and 8 swapped, 6 holds no
    // handle yet and waits under the key -2, and 9 kept no id. The elements taken back later follow the same map.
    for (const auto& [path, service] :
         std::vector<std::pair<std::string, std::int32_t>>{{"seven", 7}, {"eight", 8}, {"six", 6}, {"nine", 9}})
        table->add_element(
            file_of("appA", path, object(static_cast<std::uint32_t>(service)), 10, DOWNLOAD_MODE_BACKGROUND, service));
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const csw::base::shared_ptr<met> kept = restart();
    constexpr std::int32_t key = -2;
    kept->renumber_services({{7, 8}, {8, 7}, {6, key}, {9, met_interface::no_service}});
    csw::base::file::set_read_fault(0);
    kept->add_element(file_of("appB", "new", object(1), 10, DOWNLOAD_MODE_BACKGROUND, 7));
    const auto services = [](met& of) {
        std::map<std::string, std::int32_t> found;
        for (const auto& element : of.elements())
            found[element.paths.front()] = element.service_id;
        return found;
    };
    const std::int32_t none = met_interface::no_service;
    EXPECT_EQ(services(*kept), (std::map<std::string, std::int32_t>{
                                   {"eight", 7}, {"new", 7}, {"nine", none}, {"seven", 8}, {"six", key}}));
    EXPECT_TRUE(kept->elements_to_link("", 9, "appC").empty());
    kept->rebind_waiting(key, 5);
    EXPECT_EQ(kept->elements_to_link("", 5, "appC").size(), 1u) << "the waiting one follows its service";
    EXPECT_EQ(services(*restart()), (std::map<std::string, std::int32_t>{
                                        {"eight", 7}, {"new", 7}, {"nine", none}, {"seven", 8}, {"six", 5}}));
}

// A renumbering stores the service ids of the handles that the elements carry after its moves, in the same write, so
// that a start after a stop before the stored service ids were written knows the numbering that the table holds. They
// come back from the log and from the table written whole, and follow a waiting service to its handle. A table that
// cannot be read at a start that numbers the services anew by stored ids one numbering behind it moves its elements
// from its own ids when it reads.
TEST_F(met_persistence_test, TheIdsOfARenumberingComeBackBesideTheElementsItMoved)
{
    constexpr std::int32_t key = -2;
    table->add_element(file_of("appA", "seven", object(7), 10, DOWNLOAD_MODE_BACKGROUND, 7));
    table->add_element(file_of("appA", "eight", object(8), 10, DOWNLOAD_MODE_BACKGROUND, 8));
    EXPECT_TRUE(table->stored_service_ids().empty()) << "a table never numbered anew keeps no ids";
    // urn:gone's handle carries no element: its id is not kept.
    table->renumber_services({{7, 8}, {8, key}, {3, 4}}, {{8, "urn:7"}, {key, "urn:8"}, {4, "urn:gone"}});
    const std::map<std::int32_t, std::string> given{{8, "urn:7"}, {key, "urn:8"}};
    EXPECT_EQ(table->stored_service_ids(), given);
    csw::base::shared_ptr<met> restarted = restart();
    EXPECT_EQ(restarted->stored_service_ids(), given) << "from the log";
    restarted->store_whole();
    restarted = restart();
    EXPECT_EQ(restarted->stored_service_ids(), given) << "from the table written whole";
    restarted->rebind_waiting(key, 9);
    restarted = restart();
    const std::map<std::int32_t, std::string> rebound{{8, "urn:7"}, {9, "urn:8"}};
    EXPECT_EQ(restarted->stored_service_ids(), rebound);

    // The stored service ids still say urn:7 on 7 and urn:8 on 8; this life numbers them 8 and 9 again.
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const csw::base::shared_ptr<met> kept = restart();
    kept->renumber_services({{7, 8}, {8, 9}}, {{8, "urn:7"}, {9, "urn:8"}});
    csw::base::file::set_read_fault(0);
    kept->add_element(file_of("appB", "new", object(1), 10, DOWNLOAD_MODE_BACKGROUND, 8));
    std::map<std::string, std::int32_t> services;
    for (const auto& element : kept->elements())
        services[element.paths.front()] = element.service_id;
    EXPECT_EQ(services, (std::map<std::string, std::int32_t>{{"eight", 9}, {"new", 8}, {"seven", 8}}))
        << "an element moved twice is offered to another service's captures";
    EXPECT_EQ(kept->stored_service_ids(), rebound);
}

// A renumbering leaves an element that waits under a key where it is, to follow its service when the gateway rebinds
// the key; where it gives the key's service a handle meanwhile, the table still keeps the id under the key, so that a
// stop before that rebinding leaves a table that says which service its element waits for.
TEST_F(met_persistence_test, AnElementLeftUnderItsKeyKeepsItsIdThere)
{
    constexpr std::int32_t key = -2;
    table->add_element(file_of("appA", "seven", object(7), 10, DOWNLOAD_MODE_BACKGROUND, 7));
    table->renumber_services({{7, key}}, {{key, "urn:7"}});
    ASSERT_EQ(table->stored_service_ids(), (std::map<std::int32_t, std::string>{{key, "urn:7"}}));
    // The next start finds urn:7 described on 12.
    csw::base::shared_ptr<met> restarted = restart();
    restarted->renumber_services({{key, 12}}, {{12, "urn:7"}});
    ASSERT_EQ(restarted->elements().front().service_id, key);
    const std::map<std::int32_t, std::string> waiting{{key, "urn:7"}};
    EXPECT_EQ(restarted->stored_service_ids(), waiting);
    EXPECT_EQ(restart()->stored_service_ids(), waiting) << "a stop before the rebinding leaves no id for the key";
}

TEST_F(met_persistence_test, ATableWhoseReadIsRefusedIsDroppedAndWrittenAgain)
{
    // A refused right lasts: a table kept for it would stay unwritten in every life.
    table->add_element(file_of("appA", "a.txt", object(1)));
    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    csw::base::file::set_read_fault(VKOSAL_EACCES);
    const csw::base::shared_ptr<met> restarted = restart();
    csw::base::file::set_read_fault(0);
    EXPECT_TRUE(restarted->elements().empty());
    EXPECT_EQ(log.count(told_damaged), 1u);
    EXPECT_FALSE(log.contains("cannot be read now"));
    restarted->add_element(file_of("appA", "b.txt", object(2)));
    const auto later = restart()->elements();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later.front().paths, std::vector<std::string>{"b.txt"});
}

TEST_F(met_persistence_test, ACutPayloadKeepsTheWholeElementsAndTheirUsage)
{
    table->add_element(file_of("appA", "a.txt", object(1), 10));
    table->add_element(file_of("appA", "b.txt", object(2), 20));
    table->store_whole();
    std::string payload = stored_payload();
    store_payload(payload.substr(0, payload.size() - 3));

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    const auto restored = restart();
    EXPECT_EQ(log.count(told_damaged), 1u);
    ASSERT_EQ(restored->elements().size(), 1u);
    EXPECT_EQ(restored->getStorageUsage(), 10u);
    EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
}

TEST_F(met_persistence_test, AnElementWhoseFileLiesOutsideItsStorageEndsTheLoad)
{
    const std::string victim = storage.path("victim.txt");
    const add_element_params escaping = [] {
        add_element_params params = file_of("appA", "b.txt", object(2), 20);
        params.storage_location = "FDRoot/../../../victim.txt";
        return params;
    }();
    const add_element_params unknown_mount =
        file_of("appA", "c.txt", object(3, "md5", static_cast<csw::base::file::mount_type>(9)), 30);
    for (const add_element_params& bad : {escaping, unknown_mount}) {
        SCOPED_TRACE(bad.path);
        write_file(victim, "not ours");
        table->add_element(file_of("appA", "a.txt", object(1), 10));
        table->add_element(bad);
        table->store_whole();

        {
            // The start reads a copy in the storage's place, since the table goes on into the next case.
            const copy_of_the_stores copy;
            capturing_log log(log_tag::ozu_fdm);
            const auto restored = restart();
            ASSERT_EQ(restored->elements().size(), 1u);
            EXPECT_EQ(restored->getStorageUsage(), 10u);
            EXPECT_EQ(log.count("Failed to read an met table element") + log.count("lies outside its storage"), 1u);
            EXPECT_FALSE(reliable_data_storage::get_instance().exists(met_file));
            restored->delete_met_table("appA");
            EXPECT_TRUE(path_exists(victim));
        }

        table->force_delete_of_element_whichMatches_GivenPath("a.txt", 1, "appA");
        table->force_delete_of_element_whichMatches_GivenPath(bad.path, 1, "appA");
    }
}

TEST_F(met_persistence_test, AHugeCountAllocatesNothingLarge)
{
    std::string payload;
    csw::base::record_writer(payload).u64(1).u64(0).u64(UINT64_MAX).u64(UINT64_MAX);
    store_payload(payload);
    EXPECT_TRUE(restart()->elements().empty());
}

TEST_F(met_persistence_test, AUsageGivenUpBeforeARestartIsNotGivenUpAgain)
{
    add_with_file(file_of("appA", "a.txt", object(1), 100, DOWNLOAD_MODE_FOREGROUND));
    add_with_file(file_of("appA", "b.txt", object(2), 50));
    std::string location;
    ASSERT_TRUE(table->delete_element("a.txt", location, "appA", false));

    const auto restored = restart();
    EXPECT_EQ(restored->getStorageUsage(), 50u);
    restored->deleteElementsIfNotUsedByApp();
    EXPECT_EQ(restored->getStorageUsage(), 50u);
}

/// A table filled past the 16 MiB that its stored file may take, in one of the shapes that reach it: `small` ordinary
/// elements, then those of the shape, of which the oldest `left_out` are not found by the next start.
struct overfull_table
{
    const char* name;
    std::size_t small;
    std::size_t elements;
    std::size_t paths_an_element;
    std::size_t apps_an_element;
    std::size_t name_length;
    std::size_t left_out;
};

std::ostream& operator<<(std::ostream& out, const overfull_table& shape)
{
    return out << shape.name;
}

class overfull_table_test : public table_test, public ::testing::WithParamInterface<overfull_table>
{
protected:
    /// A text of `length` bytes that begins with `start`.
    static std::string named(std::string start, std::size_t length)
    {
        start.resize(std::max(length, start.size()), 'n');
        return start;
    }
};

TEST_P(overfull_table_test, LeavesOutItsOldestElementsOnceAndTheRestLoads)
{
    const overfull_table& shape = GetParam();
    // Filled as the store fills it, without a write for each change; the writes after it are what is tested.
    table->setPersistenceEnabled(false);
    for (std::size_t element = 0; element < shape.small; ++element)
        table->add_element(file_of("app", "small" + std::to_string(element), object(50'000 + element), 10));
    for (std::size_t element = 0; element < shape.elements; ++element) {
        const std::string first = named("p" + std::to_string(element) + "/", shape.name_length);
        table->add_element(file_of("app", first, object(static_cast<std::uint32_t>(element + 1)), 10));
        for (std::size_t path = 1; path < shape.paths_an_element; ++path)
            table->add_element(file_of("app", named(first + std::to_string(path), shape.name_length),
                                       object(static_cast<std::uint32_t>(element + 1)), 10));
        for (std::size_t app = 1; app < shape.apps_an_element; ++app)
            table->associateTheGivenAPPWithGivenElement(first, named("app" + std::to_string(app), shape.name_length),
                                                        DOWNLOAD_MODE_BACKGROUND);
    }
    table->setPersistenceEnabled(true);

    capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
    table->add_element(file_of("app", "newest", object(100'000), 10));
    // Past its bound, the table writes its changes as it does within it.
    const std::uint64_t whole = table->bytes_written();
    table->acknowledge_file("newest", "app");
    table->updateFileStatusForGivenFile("newest", "app", FILE_STATUS_DELETE);
    EXPECT_LT(table->bytes_written() - whole, 4096u) << shape.name;
    EXPECT_EQ(log.count("leaves out"), 1u) << shape.name;
    EXPECT_LE(stored_payload().size(), std::size_t{16} << 20);

    const auto before = table->elements();
    const auto after = restart()->elements();
    EXPECT_EQ(log.count(told_damaged), 0u);
    ASSERT_EQ(after.size(), before.size() - shape.left_out) << shape.name;
    for (std::size_t index = 0; index < after.size(); ++index) {
        const std::size_t kept = index < shape.small ? index : index + shape.left_out;
        EXPECT_EQ(after[index].eid, before[kept].eid);
        EXPECT_EQ(after[index].paths, before[kept].paths);
        EXPECT_EQ(after[index].apps, before[kept].apps);
    }
    EXPECT_EQ(after.back().paths, std::vector<std::string>{"newest"});
}

// Each element of the long names takes some 128 KiB (its path and its location), and so the 16 MiB keep 127 of them
// beside the newest; an element of 255 paths of 64 KiB is larger than the table may be, and is left out alone, before
// any older one; an element of 3,000 apps of 1 KiB takes some 3 MiB.
// clang-format off
INSTANTIATE_TEST_SUITE_P(shapes, overfull_table_test, ::testing::Values(
    overfull_table{"long_names", 0, 300, 1, 1, 65'536, 173},
    overfull_table{"many_paths_an_element", 2, 3, 255, 1, 65'536, 3},
    overfull_table{"many_apps_an_element", 0, 10, 1, 3'000, 1'024, 5}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A stored table says which of its files of no service wait apart for urn:service:7; one of them is deleted before the
// gateway binds the id.
class deleted_apart_test : public met_persistence_test
{
protected:
    static constexpr std::int32_t none = met_interface::no_service;

    void SetUp() override
    {
        met_persistence_test::SetUp();
        table->add_element(file_of("appA", "kept", object(3), 10, DOWNLOAD_MODE_BACKGROUND, 7));
        table->add_element(file_of("appA", "apart", object(4), 10, DOWNLOAD_MODE_BACKGROUND, none));
        table->store_whole();
        std::string payload = stored_payload();
        csw::base::record_writer(payload).u64(9).u64(1).text("urn:service:7").u64(1).u64(1);
        store_payload(payload);
    }

    /// Writes the table whole, numbering it from 0 again, adds a file of no service, which may take the number that
    /// the deleted file had, and binds the id: what service each file is stored under then.
    static std::map<std::string, std::int32_t> services_after_the_bind(met& restored)
    {
        restored.store_whole();
        restored.add_element(file_of("appB", "unicast", object(5), 10, DOWNLOAD_MODE_BACKGROUND, none));
        restored.bind_apart("urn:service:7", 5);
        std::map<std::string, std::int32_t> services;
        for (const auto& element : restored.elements())
            services[element.paths.front()] = element.service_id;
        return services;
    }
};

// The bind leaves the file that took the deleted one's number where it is.
TEST_F(deleted_apart_test, ABindOfFilesSetApartLeavesAFileThatTookTheNumberOfOneDeleted)
{
    const csw::base::shared_ptr<met> restored = restart();
    std::set<std::string> told;
    restored->on_ids_apart([&](std::set<std::string> ids) { told = std::move(ids); });
    ASSERT_EQ(told, std::set<std::string>{"urn:service:7"});
    std::string location;
    ASSERT_TRUE(restored->delete_element("apart", location, "appA", true));
    EXPECT_EQ(services_after_the_bind(*restored),
              (std::map<std::string, std::int32_t>{{"kept", 7}, {"unicast", none}}));
}

// The middleware is killed once the deletion is in the log, before a whole write: the next start reads the stored
// section that still names the deleted file's number and the log that deletes it, and nothing waits apart.
TEST_F(deleted_apart_test, AFileSetApartAndDeletedBeforeAKillWaitsApartNoLonger)
{
    std::string location;
    ASSERT_TRUE(restart()->delete_element("apart", location, "appA", true));
    const csw::base::shared_ptr<met> restored = restart();
    std::set<std::string> told;
    restored->on_ids_apart([&](std::set<std::string> ids) { told = std::move(ids); });
    EXPECT_THAT(told, ::testing::IsEmpty());
    EXPECT_EQ(services_after_the_bind(*restored),
              (std::map<std::string, std::int32_t>{{"kept", 7}, {"unicast", none}}));
}

// A late read sets "seven" apart for urn:service:7, which the start numbered none of and the descriptions give no
// handle, and its own whole write fails; no change comes after it. The table's loop writes it once the disk works
// again, and a kill after that leaves "seven" apart for the next start.
TEST_F(met_persistence_test, ALateReadWhoseWriteFailsIsStoredByTheLoopWithWhatItSetApart)
{
    manual_clock clock;
    const auto loop = manual_loop::create();
    table->add_element(file_of("appA", "seven", object(7), 10, DOWNLOAD_MODE_BACKGROUND, 7));
    table->renumber_services({{7, 7}}, {{7, "urn:service:7"}});
    table->store_whole();
    csw::base::file::set_read_fault(VKOSAL_EIO);
    const csw::base::shared_ptr<met> kept = restart();
    kept->set_retry_loop(loop);
    kept->set_service_lookup([](const std::string&) { return std::optional<std::int32_t>(); });
    kept->renumber_services({{9, 9}}, {{9, "urn:service:9"}});
    csw::base::file::set_read_fault(0);
    const capturing_log quiet(log_tag::ozu_fdm, csw::logging::level::none);
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    kept->add_element(file_of("appB", "nine", object(1), 10, DOWNLOAD_MODE_BACKGROUND, 9));
    csw::base::file::set_rename_fault(0);
    const auto next_start = [this] {
        const copy_of_the_stores copy;
        const csw::base::shared_ptr<met> next = restart();
        std::set<std::string> told;
        next->on_ids_apart([&](std::set<std::string> ids) { told = std::move(ids); });
        std::map<std::string, std::int32_t> services;
        for (const auto& element : next->elements())
            services[element.paths.front()] = element.service_id;
        return std::pair{services, told};
    };
    ASSERT_EQ(next_start().first, (std::map<std::string, std::int32_t>{{"seven", 7}})) << "the write did not fail";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    const auto [services, told] = next_start();
    EXPECT_EQ(services, (std::map<std::string, std::int32_t>{{"nine", 9}, {"seven", met_interface::no_service}}));
    EXPECT_EQ(told, std::set<std::string>{"urn:service:7"});
}

// The section of the ids set apart, damaged or written to cost: a place past the stored elements, or a count of ids or
// of places beyond the bytes left. The table is taken for damaged, with its elements kept and no id set apart.
TEST_F(met_persistence_test, ADamagedSectionOfIdsSetApartSetsNothingApart)
{
    const std::int32_t none = met_interface::no_service;
    table->add_element(file_of("appA", "apart", object(4), 10, DOWNLOAD_MODE_BACKGROUND, none));
    table->store_whole();
    const std::string sound = stored_payload();
    const auto section = [](std::uint64_t ids, std::uint64_t places, std::uint64_t place) {
        std::string out;
        csw::base::record_writer(out).u64(9).u64(ids).text("urn:service:7").u64(places).u64(place);
        return out;
    };
    for (const std::string& damage : {section(1, 1, 1), section(UINT64_MAX, 1, 0), section(1, UINT64_MAX, 0),
                                      section(1, std::uint64_t{1} << 61, 0)}) {
        store_payload(sound + damage);
        capturing_log log(log_tag::ozu_fdm, csw::logging::level::error);
        const csw::base::shared_ptr<met> restored = restart();
        std::set<std::string> told;
        restored->on_ids_apart([&](std::set<std::string> ids) { told = std::move(ids); });
        EXPECT_EQ(restored->elements().size(), 1u);
        EXPECT_TRUE(told.empty()) << hex_of(damage);
        EXPECT_EQ(log.count(told_damaged), 1u);
    }
}

} // namespace
} // namespace ozu::test

#include "foundation/common/csw/record.h"
#include "services/file_delivery/temp_files/file_desc_pool_map.h"
#include "tests/services/file_delivery/temp_files/pool_fixture.h"
#include "tests/support/foundation/thread_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace ozu::test {
namespace {

std::string text_of(const TempFilePair& pair)
{
    return csw::base::concat(pair.undecodedTempFile.fileUri, '/', pair.undecodedTempFile.fileDescriptor, ' ',
                             pair.finalTempFile.fileUri, '/', pair.finalTempFile.fileDescriptor);
}

/// A request that names the pair its download holds already.
FreeFileDescReqParams holding(const std::string& source, const FileUriDescPair& undecoded, const FileUriDescPair& final)
{
    FreeFileDescReqParams request = pair_request(7, 9, source);
    request.elementInfo._temp_uri = undecoded.fileUri;
    request.elementInfo._temp_fd = static_cast<std::int32_t>(undecoded.fileDescriptor);
    request.elementInfo._final_uri = final.fileUri;
    request.elementInfo._final_fd = static_cast<std::int32_t>(final.fileDescriptor);
    return request;
}

/// Why the pool let go of the guard's pair, as a writer reads it under the guard.
const char* cause_of(const lent_pair_writes& guard)
{
    const auto held = guard.hold();
    return !guard.gone() ? "lent" : guard.taken_back_by_the_pool() ? "by the pool" : "asked";
}

/// The descriptors that the process has open.
std::ptrdiff_t open_descriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

/// Opens an undecoded and a final file in `folder` and hands them to `store` as its free files; empty where one does
/// not open.
std::vector<FileUriDescPair> lend_open_pair(const temp_directory& folder, TempFilesStore& store)
{
    std::vector<FileUriDescPair> lent;
    for (const char* name : {"undecoded", "final"}) {
        const int descriptor = ::open(folder.path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (descriptor <= 0)
            return {};
        lent.push_back({folder.path(name), descriptor});
    }
    store.addFreeTempFiles(lent);
    return lent;
}

class store_test : public testing::Test
{
protected:
    /// The pair, or "refused".
    std::string allocate(const FreeFileDescReqParams& request) { return allocate(store, request); }

    static std::string allocate(TempFilesStore& from, const FreeFileDescReqParams& request)
    {
        TempFilePair pair;
        return from.allocateFileDescPair(request, pair) ? text_of(pair) : "refused";
    }

    lines used() const { return used(store); }

    static lines used(const TempFilesStore& of)
    {
        lines uris;
        of.getUsedTempFileUris(uris);
        return uris;
    }

    /// Fills `later` as a restart finds the store: its used pairs, without their descriptors.
    void restore_into(TempFilesStore& later)
    {
        std::string data;
        store.packUsedFileDescData(data);
        csw::base::byte_stream_reader reader(data);
        ASSERT_TRUE(later.unpackUsedFileDescData(reader));
    }

    closed_descriptors closed;
    TempFilesStore store;
};

TEST_F(store_test, a_new_pair_takes_the_two_oldest_free_files)
{
    store.addFreeTempFiles(files("t", 1));
    EXPECT_EQ(allocate(pair_request(7, 1, "a")), "refused");
    EXPECT_EQ(store.getFreeTempFileCount(), 1U);

    store.addFreeTempFiles(files("u", 2, 200));
    EXPECT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 u0/200");
    EXPECT_EQ(allocate(pair_request(7, 2, "b")), "refused");
    EXPECT_EQ(store.getFreeTempFileCount(), 1U);
    EXPECT_EQ(store.getUsedTempFileCount(), 2U);
}

TEST_F(store_test, a_pair_lent_again_for_a_newer_version_is_lent_for_another_than_the_older_in_this_life_and_the_next)
{
    store.addFreeTempFiles(files("t", 2));
    EXPECT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 t1/101");
    const TempFilePair pair{{"t0", 0}, {"t1", 0}};
    EXPECT_FALSE(store.lentForAnother(pair, 1));
    {
        TempFilesStore restored;
        restore_into(restored);
        EXPECT_FALSE(restored.lentForAnother(pair, 1)) << "a restored pair holds what it held";
        EXPECT_TRUE(restored.lentForAnother(pair, 2));
    }
    EXPECT_EQ(allocate(pair_request(7, 2, "a")), "t0/100 t1/101");
    EXPECT_TRUE(store.lentForAnother(pair, 1));
    EXPECT_TRUE(store.lentForAnother({{"x", 0}, {"t1", 0}}, 1)) << "either file counts";
    EXPECT_FALSE(store.lentForAnother(pair, 2));
    EXPECT_FALSE(store.lentForAnother({{"x", 0}, {"y", 0}}, 1));
    TempFilesStore later;
    restore_into(later);
    EXPECT_TRUE(later.lentForAnother(pair, 1)) << "the next life would tell the older version over the newer";
    EXPECT_FALSE(later.lentForAnother(pair, 2));
}

TEST_F(store_test, a_pair_that_holds_a_copy_of_another_element_is_lent_for_that_one_in_this_life_and_the_next)
{
    store.addFreeTempFiles(files("t", 2));
    EXPECT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 t1/101");
    const TempFilePair pair{{"t0", 0}, {"t1", 0}};
    EXPECT_FALSE(store.holdElement(pair, 2, 3)) << "a pair lent for another element stays";
    EXPECT_FALSE(store.holdElement({{"t0", 0}, {"x", 0}}, 1, 3)) << "only both files name the pair";
    std::string ignored;
    store.takeUsedChanges(ignored);
    TempFilesStore logged;
    restore_into(logged);

    ASSERT_TRUE(store.holdElement(pair, 1, 3));
    EXPECT_FALSE(store.lentForAnother(pair, 3));
    EXPECT_TRUE(store.lentForAnother(pair, 1));
    // The next life reads it from the pool file written whole, or from the log of changes after the older file.
    TempFilesStore whole;
    restore_into(whole);
    std::string changes;
    ASSERT_EQ(store.takeUsedChanges(changes), 1U);
    csw::base::byte_stream_reader reader(changes);
    ASSERT_TRUE(logged.replayUsedChanges(reader));
    for (const TempFilesStore* later : {&whole, &logged}) {
        EXPECT_FALSE(later->lentForAnother(pair, 3)) << "its unanswered notice is told again";
        EXPECT_TRUE(later->lentForAnother(pair, 1));
    }
    // The answer for the element told gives the pair back.
    store.releaseUsedFileDescPair("a", "f", std::vector<std::uint32_t>{3});
    EXPECT_THAT(used(), IsEmpty());
}

// After a restart, a newer version of a file whose older version's pair was restored fails before its own pair came:
// its give-back, and the files that its notice names, are of that version alone, and the older version's files stay
// lent; so do they at a give-back that names no element, as of a version whose FDT never came. One that names the
// older version, or the app's answer that names no version, takes the restored pair, as does any give-back of a pair
// stored as lent for no element.
TEST_F(store_test, a_give_back_for_a_version_never_lent_a_pair_leaves_the_pair_restored_for_an_older_one)
{
    using elements = std::vector<std::uint32_t>;
    const struct
    {
        std::uint32_t stored_for;
        std::optional<elements> given_back_for;
        bool released;
    } cases[] = {
        {1, elements{2}, false}, {1, elements{1}, true}, {1, elements{2, 1}, true}, {1, elements{}, false},
        {1, std::nullopt, true}, {0, elements{2}, true}, {0, elements{}, true},
    };
    for (const auto& each : cases) {
        std::string given_back_for = each.given_back_for ? "{" : "any";
        for (const std::uint32_t element : each.given_back_for.value_or(elements{}))
            given_back_for += csw::base::concat(' ', element);
        SCOPED_TRACE(csw::base::concat("stored for ", each.stored_for, ", given back for ", given_back_for));
        TempFilesStore life_one;
        life_one.addFreeTempFiles(files("t", 2));
        ASSERT_EQ(allocate(life_one, pair_request(7, each.stored_for, "a")), "t0/100 t1/101");
        std::string data;
        life_one.packUsedFileDescData(data);
        csw::base::byte_stream_reader reader(data);
        TempFilesStore restored;
        ASSERT_TRUE(restored.unpackUsedFileDescData(reader));

        const std::string named = text_of(restored.getPairLentFor("a", "f", each.given_back_for.value_or(elements{})));
        if (each.given_back_for) {
            EXPECT_EQ(named, each.released ? "t0/0 t1/0" : "/0 /0") << "the files that the notice names";
        }
        restored.releaseUsedFileDescPair("a", "f", each.given_back_for);
        const lines kept = each.released ? lines() : lines{"t0", "t1"};
        EXPECT_EQ(used(restored), kept);
        closed.take();
    }
}

TEST_F(store_test, a_download_keeps_the_half_it_holds_and_completes_the_other)
{
    store.addFreeTempFiles(files("t", 2));
    ASSERT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 t1/101");

    EXPECT_EQ(allocate(holding("x", {"t0", 100}, {"t1", 101})), "t0/100 t1/101");
    EXPECT_EQ(allocate(holding("x", {"t0", 100}, {"other", 5})), "refused"); // nothing free for the final half
    EXPECT_THAT(used(), ElementsAre("t0", "t1"));

    EXPECT_THAT(closed.take(), IsEmpty());

    // The half replaced is given up: closed once, and no longer kept, so that its number may be lent anew.
    store.addFreeTempFiles(files("u", 2, 200));
    EXPECT_EQ(allocate(holding("x", {"t0", 100}, {"other", 5})), "t0/100 u0/200");
    EXPECT_THAT(closed.take(), ElementsAre(101));
    EXPECT_EQ(allocate(holding("x", {"other", 5}, {"u0", 200})), "u1/201 u0/200");
    EXPECT_THAT(closed.take(), ElementsAre(100));
    EXPECT_THAT(used(), ElementsAre("u1", "u0"));
    store.addFreeTempFiles({{"v", 100}, {"w", 101}});
    EXPECT_EQ(store.getFreeTempFileCount(), 2U);
    store.clearAll();
    EXPECT_THAT(closed.take(), ElementsAre(100, 101, 200, 201));
}

TEST_F(store_test, the_pair_of_a_source_is_handed_out_again_only_where_it_can_be_written)
{
    store.addFreeTempFiles(files("t", 2));
    ASSERT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 t1/101");
    EXPECT_EQ(allocate(pair_request(7, 2, "a")), "t0/100 t1/101");

    TempFilesStore later;
    restore_into(later);
    later.mergeTempFilesResponse({{"t0", 200}}); // the final file has gone
    EXPECT_EQ(allocate(later, pair_request(7, 3, "a")), "refused");
    EXPECT_THAT(used(later), ElementsAre("t0", ""));

    later.addFreeTempFiles(files("u", 1, 300));
    EXPECT_EQ(allocate(later, pair_request(7, 4, "a")), "t0/200 u0/300");
    EXPECT_EQ(later.getFreeTempFileCount(), 0U);
}

TEST_F(store_test, a_pair_restored_without_descriptors_is_not_handed_out_until_the_application_names_them)
{
    store.addFreeTempFiles(files("t", 2));
    ASSERT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 t1/101");
    TempFilesStore restored;
    restore_into(restored);

    TempFilePair pair;
    restored.addFreeTempFiles(files("u", 1, 200));
    EXPECT_FALSE(restored.allocateFileDescPair(pair_request(7, 2, "a"), pair));
    EXPECT_EQ(restored.getFreeTempFileCount(), 1U);
    restored.addFreeTempFiles(files("v", 1, 201));
    ASSERT_TRUE(restored.allocateFileDescPair(pair_request(7, 2, "a"), pair));
    EXPECT_EQ(text_of(pair), "u0/200 v0/201");
    EXPECT_EQ(text_of(restored.getUsedFileDescPair("a", "f")), "u0/200 v0/201");
}

TEST_F(store_test, a_response_gives_descriptors_to_the_files_that_the_application_still_holds)
{
    store.addFreeTempFiles(files("t", 8));
    for (const char* source : {"both", "undecoded only", "final only", "neither"})
        ASSERT_NE(allocate(pair_request(7, 1, source)), "refused");

    TempFilesStore later;
    restore_into(later);
    later.mergeTempFilesResponse({{"t0", 10}, {"t1", 11}, {"t2", 12}, {"t5", 15}, {"t9", 19}});
    EXPECT_THAT(used(later), ElementsAre("t0", "t1", "t2", "", "t6", ""));
    EXPECT_EQ(text_of(later.getUsedFileDescPair("both", "f")), "t0/10 t1/11");
    EXPECT_EQ(text_of(later.getUsedFileDescPair("undecoded only", "f")), "t2/12 /0");
    EXPECT_EQ(text_of(later.getUsedFileDescPair("neither", "f")), "t6/0 /0");
    EXPECT_EQ(text_of(later.getUsedFileDescPair("final only", "f")), "/0 /0");
    // The held file of the dropped pair, and one that no pair names, are not the store's to keep.
    EXPECT_THAT(closed.take(), ElementsAre(15, 19));
}

TEST_F(store_test, a_response_leaves_the_pairs_of_running_downloads_with_the_descriptors_they_write_through)
{
    store.addFreeTempFiles(files("t", 4));
    ASSERT_EQ(allocate(pair_request(7, 1, "a")), "t0/100 t1/101");
    ASSERT_EQ(allocate(pair_request(7, 1, "b")), "t2/102 t3/103");

    store.mergeTempFilesResponse({{"t0", 10}, {"t1", 11}, {"t3", 13}});
    EXPECT_EQ(text_of(store.getUsedFileDescPair("a", "f")), "t0/100 t1/101");
    EXPECT_EQ(text_of(store.getUsedFileDescPair("b", "f")), "t2/102 t3/103");
    EXPECT_THAT(closed.take(), ElementsAre(10, 11, 13));
}

TEST_F(store_test, a_response_naming_every_held_file_costs_what_it_names)
{
    // Each file of the response was looked for among those named before it, and each pair's two files among all.
    const auto cost = [](unsigned pairs) {
        double least = 1e9;
        for (int round = 0; round < 3; ++round) {
            TempFilesStore lent;
            lent.addFreeTempFiles(files("t", 2 * pairs));
            TempFilePair pair;
            for (unsigned each = 0; each < pairs; ++each)
                lent.allocateFileDescPair(pair_request(7, each + 1, "s" + std::to_string(each)), pair);
            std::string data;
            lent.packUsedFileDescData(data);
            csw::base::byte_stream_reader reader(data);
            TempFilesStore later;
            EXPECT_TRUE(later.unpackUsedFileDescData(reader));
            const std::vector<FileUriDescPair> held = files("t", 2 * pairs, 100'000);

            const double begin = thread_processor_seconds();
            later.mergeTempFilesResponse(held);
            least = std::min(least, thread_processor_seconds() - begin);

            EXPECT_EQ(text_of(later.getUsedFileDescPair("s" + std::to_string(pairs - 1), "f")),
                      csw::base::concat('t', 2 * pairs - 2, '/', 100'000 + 2 * pairs - 2, " t", 2 * pairs - 1, '/',
                                        100'000 + 2 * pairs - 1));
            lent.clearAll();
            later.clearAll();
        }
        return least;
    };
    // A quarter of the pool's bound, then all of it: what grows with the response alone costs four times as much, a
    // walk of the response for each file sixteen. A busy machine's caches may add up to 5 ms.
    EXPECT_EQ(first_growing_size({1'024, 4'096}, 0.005, cost, 8.0), "");
    closed.take();
}

TEST_F(store_test, every_file_that_the_store_gives_up_has_its_descriptor_closed_once)
{
    store.addFreeTempFiles(files("t", 8));
    for (const char* source : {"a", "b", "c"})
        ASSERT_NE(allocate(pair_request(7, 1, source)), "refused");
    EXPECT_THAT(closed.take(), IsEmpty());

    store.releaseUsedFileDescPair("a", "f"); // acknowledged: the files are the application's
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
    store.releaseUsedFileDescPair("a", "f");
    EXPECT_THAT(closed.take(), IsEmpty());

    store.removeUsedBySourceUri("b"); // cancelled
    EXPECT_THAT(closed.take(), ElementsAre(102, 103));
    store.clearFreeTempFiles(); // the application cleans them up
    EXPECT_THAT(closed.take(), ElementsAre(106, 107));
    store.clearAll();
    EXPECT_THAT(closed.take(), ElementsAre(104, 105));
    EXPECT_THAT(used(), IsEmpty());
    store.clearAll();
    EXPECT_THAT(closed.take(), IsEmpty());
}

TEST_F(store_test, a_number_lent_twice_is_kept_once_and_closed_once)
{
    // Twice in one list: the pool keeps the first and lends 41 as one half only.
    store.addFreeTempFiles({{"a", 41}, {"b", 41}, {"c", 42}});
    EXPECT_EQ(store.getFreeTempFileCount(), 2U);
    ASSERT_EQ(allocate(pair_request(7, 1, "x")), "a/41 c/42");

    // Again, as a free file of another service's pool and as a held file of a restored pair.
    TempFilesStore other;
    other.addFreeTempFiles({{"d", 41}, {"e", 43}, {"f", 42}});
    EXPECT_EQ(other.getFreeTempFileCount(), 1U);
    TempFilesStore restored;
    restore_into(restored);
    restored.mergeTempFilesResponse({{"a", 44}, {"c", 41}}); // a final file that is not held is let go
    EXPECT_EQ(text_of(restored.getUsedFileDescPair("x", "f")), "a/44 /0");
    // Twice in one used list: the first half takes it.
    TempFilesStore twice;
    restore_into(twice);
    twice.mergeTempFilesResponse({{"a", 45}, {"c", 45}});
    EXPECT_EQ(text_of(twice.getUsedFileDescPair("x", "f")), "a/45 /0");
    // Named by a message or a pool that refuses its files, a number held is not closed either.
    std::vector<FileUriDescPair> refused{{"h", 41}, {"i", 46}};
    giveUpDescriptors(refused);
    EXPECT_THAT(closed.take(), ElementsAre(46)) << "a refused number is held once already";

    for (TempFilesStore* each : {&store, &other, &restored, &twice})
        each->clearAll();
    EXPECT_THAT(closed.take(), ElementsAre(41, 42, 43, 44, 45));

    // Once closed, the number may be lent anew.
    store.addFreeTempFiles({{"g", 41}});
    EXPECT_EQ(store.getFreeTempFileCount(), 1U);
    store.clearAll();
    EXPECT_THAT(closed.take(), ElementsAre(41));
}

TEST_F(store_test, the_bytes_counted_for_the_used_pairs_are_those_that_a_whole_write_packs)
{
    const auto counted_as_packed = [](const TempFilesStore& of) {
        std::string data;
        of.packUsedFileDescData(data);
        return data.size() == sizeof(std::uint64_t) + of.usedPairBytes();
    };
    store.addFreeTempFiles(files("t", 8));
    allocate(pair_request(7, 1, "a", std::string(300, 'f')));
    allocate(pair_request(7, 2, "b"));
    EXPECT_TRUE(counted_as_packed(store));
    // A half replaced, and a pair taken again by another element for its source and file.
    allocate(holding("x", {"t0", 100}, {"other", 5}));
    FreeFileDescReqParams again = pair_request(7, 3, "b");
    again.elementInfo._md5 = std::string(64, 'm');
    allocate(again);
    EXPECT_TRUE(counted_as_packed(store));

    TempFilesStore later;
    restore_into(later);
    EXPECT_TRUE(counted_as_packed(later));
    later.mergeTempFilesResponse({{"t4", 300}}); // the final half of "a" is not held any more: it is cleared
    EXPECT_TRUE(counted_as_packed(later));
    later.removeUsedBySourceUri("a");
    EXPECT_TRUE(counted_as_packed(later));
    later.clearAll();
    EXPECT_EQ(later.usedPairBytes(), 0U);
}

/// A store that carries the pair of source "a" and file "f" that a former pool lent for `carried_for` (0: for none),
/// with free files for `versions` pairs of its own.
void carry_pair_of_a(TempFilesStore& store, std::uint32_t carried_for, std::uint32_t versions)
{
    TempFilesStore former;
    former.addFreeTempFiles(files("t", 2, 100));
    TempFilePair pair;
    ASSERT_TRUE(former.allocateFileDescPair(pair_request(7, carried_for, "a"), pair));
    std::string data;
    former.packUsedFileDescData(data);
    former.clearAll();
    csw::base::byte_stream_reader reader(data);
    ASSERT_TRUE(store.carryUsedFileDescData(reader));
    store.addFreeTempFiles(files("u", 2 * versions, 1'000));
}

// Each newer version of a carried pair's file is lent a pair of its own and answered. A repeat of such an answer must
// not take the carried copy, so it is remembered, but only while a carried pair could be taken by it: one of its
// version or of none. Over many versions the store keeps no answer for a copy carried for another version, and one
// carried for none keeps them until it goes; a repeat takes the carried copy in neither case, its own answer does.
TEST_F(store_test, the_answers_remembered_for_a_carried_pair_are_those_that_a_repeat_could_let_it_go_by)
{
    constexpr std::uint32_t versions = 1'000;
    for (const std::uint32_t carried_for : {1u, 0u}) {
        SCOPED_TRACE(carried_for);
        TempFilesStore carrying;
        carry_pair_of_a(carrying, carried_for, versions);
        for (std::uint32_t version = 2; version < versions + 2; ++version) {
            TempFilePair pair;
            ASSERT_TRUE(carrying.allocateFileDescPair(pair_request(7, version, "a"), pair));
            carrying.releaseUsedFileDescPair("a", "f", std::vector<std::uint32_t>{version});
        }
        EXPECT_EQ(carrying.rememberedAnswerCount(), carried_for == 0 ? versions : 0);
        carrying.releaseUsedFileDescPair("a", "f", std::vector<std::uint32_t>{2});
        EXPECT_TRUE(carrying.hasCarriedPairs()) << "an answer sent again takes no carried copy";
        carrying.releaseUsedFileDescPair("a", "f", std::vector<std::uint32_t>{1});
        EXPECT_FALSE(carrying.hasCarriedPairs()) << "the carried copy's own answer lets it go";
        EXPECT_EQ(carrying.rememberedAnswerCount(), 0u);
    }
}

TEST(lent_descriptor_test, a_released_pair_leaves_the_process_with_the_descriptors_it_had)
{
    temp_directory folder;
    const auto before = open_descriptors();
    TempFilesStore store;
    const std::vector<FileUriDescPair> lent = lend_open_pair(folder, store);
    ASSERT_EQ(lent.size(), 2U);
    TempFilePair pair;
    ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 1, "a"), pair));
    EXPECT_EQ(open_descriptors(), before + 2);

    store.releaseUsedFileDescPair("a", "f");
    EXPECT_EQ(open_descriptors(), before);
    for (const FileUriDescPair& file : lent)
        EXPECT_EQ(::fcntl(static_cast<int>(file.fileDescriptor), F_GETFD), -1) << file.fileUri;
    EXPECT_TRUE(std::filesystem::exists(folder.path("final"))); // closed, not deleted
}

TEST_F(store_test, a_pair_given_up_while_another_component_holds_it_closes_when_the_last_hold_goes)
{
    store.addFreeTempFiles(files("t", 4));
    TempFilePair pair;
    ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 1, "a"), pair));
    // A repair writes into the final file on its own thread, twice over; the undecoded one it never holds.
    EXPECT_TRUE(holdLentDescriptor(pair.finalTempFile.fileDescriptor));
    EXPECT_TRUE(holdLentDescriptor(pair.finalTempFile.fileDescriptor));
    EXPECT_FALSE(holdLentDescriptor(0));
    EXPECT_FALSE(holdLentDescriptor(-1));

    store.removeUsedBySourceUri("a"); // the capture is cancelled
    EXPECT_THAT(closed.take(), ElementsAre(100));
    letGoOfLentDescriptor(pair.finalTempFile.fileDescriptor);
    EXPECT_THAT(closed.take(), IsEmpty());
    letGoOfLentDescriptor(pair.finalTempFile.fileDescriptor);
    EXPECT_THAT(closed.take(), ElementsAre(101));
    letGoOfLentDescriptor(pair.finalTempFile.fileDescriptor); // one too many changes nothing
    EXPECT_THAT(closed.take(), IsEmpty());

    // Let go before the pool gives it up: the pool closes it then, once.
    TempFilePair next;
    ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 2, "b"), next));
    EXPECT_TRUE(holdLentDescriptor(next.undecodedTempFile.fileDescriptor));
    letGoOfLentDescriptor(next.undecodedTempFile.fileDescriptor);
    EXPECT_THAT(closed.take(), IsEmpty());
    store.clearAll();
    EXPECT_THAT(closed.take(), ElementsAre(102, 103));
}

// A guard on a held pair tells why the pool let go of it, by itself or at the application's asking, whether it was
// made before the give-up or after it, gone from the start; a lent pair is not taken back.
TEST_F(store_test, a_pair_guard_tells_whether_the_pool_let_go_by_itself_also_when_made_after_the_give_up)
{
    const auto guarded = [](const TempFilePair& pair) {
        return std::make_shared<const lent_pair_writes>(pair, nullptr);
    };
    const std::pair<const char*, std::function<void(TempFilesStore&)>> give_ups[] = {
        {"by the pool", [](TempFilesStore& of) { ASSERT_EQ(of.leaveOutPast(0, 0), 1U); }},
        {"asked", [](TempFilesStore& of) { of.releaseUsedFileDescPair("a", "f1"); }},
        {"asked", [](TempFilesStore& of) { of.removeUsedBySourceUri("a"); }},
    };
    for (const auto& [told, give_up] : give_ups) {
        store.addFreeTempFiles(files("t", 2));
        TempFilePair pair;
        ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 1, "a", "f1"), pair));
        const held_lent_pair hold(pair);
        const auto before = guarded(pair);
        EXPECT_STREQ(cause_of(*before), "lent");
        give_up(store);
        EXPECT_STREQ(cause_of(*before), told);
        EXPECT_STREQ(cause_of(*guarded(pair)), told) << "made after the give-up";
        store.clearAll();
        closed.take();
    }
}

// Work on a pair outside the pool hears its give-up through the guard, once, while it keeps its hearing: a hearing let
// go before hears nothing, and none is given once the pair has gone.
TEST_F(store_test, a_hearing_of_a_guard_hears_the_give_up_once_while_it_is_kept)
{
    store.addFreeTempFiles(files("t", 2));
    TempFilePair pair;
    ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 1, "a", "f1"), pair));
    const held_lent_pair hold(pair);
    const lent_pair_writes guard(pair, nullptr);
    int kept = 0;
    int dropped = 0;
    const auto hearing = guard.hear_take_back([&] { ++kept; });
    ASSERT_NE(hearing, nullptr);
    guard.hear_take_back([&] { ++dropped; }).reset();
    store.releaseUsedFileDescPair("a", "f1");
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(guard.hear_take_back([&] { ++kept; }), nullptr) << "the pair has gone";
    store.clearAll();
    EXPECT_EQ(kept, 1);
    closed.take();
}

// Other threads make guards while the pool gives up the last number of a pair, once that give-up has taken the guards
// already on it (as their writes end): a guard of the pair and one of its final file alone, such as a copy into it.
// Each is gone from the start, with the give-up's cause, whether another component holds the pair or not, and each
// number closes once, after the writes have ended.
TEST(lent_descriptor_test, a_guard_made_while_the_pool_gives_the_pair_up_is_gone_from_the_start_with_the_cause)
{
    temp_directory folder;
    std::map<std::int32_t, int> closes;
    setLentDescriptorCloser([&closes](std::int32_t descriptor) {
        ++closes[descriptor];
        ::close(descriptor);
    });
    const std::shared_ptr<void> closing_again(nullptr, [](void*) { setLentDescriptorCloser({}); });
    const auto before = open_descriptors();
    struct give_up_row
    {
        const char* cause;
        bool held; ///< another component holds the pair, as a running capture's manager does
        std::function<void(TempFilesStore&)> give_up;
    };
    const give_up_row rows[] = {
        {"by the pool", false, [](TempFilesStore& of) { ASSERT_EQ(of.leaveOutPast(0, 0), 1U); }},
        {"by the pool", true, [](TempFilesStore& of) { ASSERT_EQ(of.leaveOutPast(0, 0), 1U); }},
        {"asked", false, [](TempFilesStore& of) { of.releaseUsedFileDescPair("a", "f1"); }},
        {"asked", true, [](TempFilesStore& of) { of.removeUsedBySourceUri("a"); }},
    };
    for (const give_up_row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cause << (row.held ? ", held" : ", not held"));
        TempFilesStore store;
        const std::vector<FileUriDescPair> lent = lend_open_pair(folder, store);
        ASSERT_EQ(lent.size(), 2U);
        TempFilePair pair;
        ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 1, "a", "f1"), pair));
        std::optional<held_lent_pair> hold;
        if (row.held)
            hold.emplace(pair);
        const TempFilePair final_alone{{}, pair.finalTempFile};
        std::vector<std::shared_ptr<const lent_pair_writes>> made_meanwhile;
        {
            const lent_pair_writes writing(final_alone, [&](bool) {
                for (const TempFilePair& of : {pair, final_alone})
                    std::thread([&] {
                        made_meanwhile.push_back(std::make_shared<const lent_pair_writes>(of, nullptr));
                    }).join();
            });
            row.give_up(store);
            EXPECT_STREQ(cause_of(writing), row.cause);
        }
        ASSERT_EQ(made_meanwhile.size(), 2U) << "the give-up ended no write";
        EXPECT_STREQ(cause_of(*made_meanwhile[0]), row.cause) << "a guard of the pair lets writes in";
        EXPECT_STREQ(cause_of(*made_meanwhile[1]), row.cause) << "a guard of the final file lets writes in";
        made_meanwhile.clear();
        EXPECT_EQ(closes.size(), row.held ? 0U : 2U);
        hold.reset();
        for (const FileUriDescPair& file : lent)
            EXPECT_EQ(closes[file.fileDescriptor], 1) << file.fileUri;
        closes.clear();
        EXPECT_EQ(open_descriptors(), before);
    }
}

// A hold on a pair names the final file that the pair's number has open, also once the pool has given the pair up
// by itself: the word of that give-up names the pair that went, not a newer one of the same element.
TEST(lent_descriptor_test, a_hold_names_the_final_file_of_its_pair_after_the_pool_gave_it_up)
{
    temp_directory folder;
    TempFilesStore store;
    ASSERT_EQ(lend_open_pair(folder, store).size(), 2U);
    TempFilePair pair;
    ASSERT_TRUE(store.allocateFileDescPair(pair_request(7, 1, "a", "f1"), pair));
    const lent_file_identity final_file = lent_file_identity::of_descriptor(pair.finalTempFile.fileDescriptor);
    ASSERT_TRUE(final_file.known());
    const held_lent_pair hold(pair);
    ASSERT_EQ(store.leaveOutPast(0, 0), 1U);
    EXPECT_EQ(hold.final_file(), final_file);
}

TEST(pool_map_test, a_service_comes_back_from_its_pool_file_without_descriptors)
{
    closed_descriptors closed;
    FileDescPoolMap pool;
    pool.addFreeTempFiles(7, files("t", 4));
    TempFilePair pair;
    ASSERT_TRUE(pool.allocateFileDescPair(7, pair, pair_request(7, 1, "a")));
    ASSERT_TRUE(pool.allocateFileDescPair(7, pair, pair_request(7, 2, "b")));
    std::string data;
    ASSERT_TRUE(pool.packUsedFileDescData(7, data));
    EXPECT_FALSE(pool.packUsedFileDescData(8, data));

    FileDescPoolMap restored;
    restored.addFreeTempFiles(7, files("u", 2, 200));
    ASSERT_TRUE(restored.allocateFileDescPair(7, pair, pair_request(7, 3, "c")));
    csw::base::byte_stream_reader reader(data + "trailing");
    ASSERT_TRUE(restored.unpackServiceData(reader));
    FileDescPoolMap::uris_per_service uris{{9, {"kept"}}};
    restored.getUsedTempFileUrisPerService(uris);
    EXPECT_THAT(uris[7], ElementsAre("u0", "u1", "t0", "t1", "t2", "t3"));
    EXPECT_THAT(uris[9], ElementsAre("kept"));
    restored.getUsedFileDescPair(7, "b", "f", pair);
    EXPECT_EQ(text_of(pair), "t2/0 t3/0");
}

/// Lends the pair of source "a" of service 7 from files t0 and t1, open on `first` and the number after it.
TempFilePair lend_pair_of_a(FileDescPoolMap& pool, std::int32_t first = 100)
{
    pool.addFreeTempFiles(7, files("t", 2, first));
    TempFilePair pair;
    EXPECT_TRUE(pool.allocateFileDescPair(7, pair, pair_request(7, 1, "a")));
    return pair;
}

/// What a pool stores of service 7 with one pair, of source "a", lent from descriptors 100 and 101, which it closes.
std::string pool_file_of_one_pair()
{
    FileDescPoolMap pool;
    lend_pair_of_a(pool);
    std::string data;
    pool.packUsedFileDescData(7, data);
    pool.clear();
    return data;
}

TEST(pool_map_test, a_cut_or_inflated_service_restores_no_pair)
{
    closed_descriptors closed;
    const std::string data = pool_file_of_one_pair();
    std::string huge_count = data;
    huge_count.replace(4, 8, std::string(8, '\xff'));
    for (const std::string& damaged : {data.substr(0, data.size() - 1), data.substr(0, 6), huge_count}) {
        FileDescPoolMap restored;
        csw::base::byte_stream_reader reader(damaged);
        EXPECT_FALSE(restored.unpackServiceData(reader));
        EXPECT_TRUE(restored.hasPool(7));
        EXPECT_FALSE(restored.hasUsedTempFiles());
    }
    FileDescPoolMap empty;
    csw::base::byte_stream_reader handle_only(data.substr(0, 3));
    EXPECT_FALSE(empty.unpackServiceData(handle_only));
    EXPECT_FALSE(empty.hasPool(7));
}

TEST(pool_map_test, a_cut_pool_file_leaves_the_pairs_already_lent_with_their_descriptors_to_close_once)
{
    closed_descriptors closed;
    const std::string data = pool_file_of_one_pair();
    ASSERT_THAT(closed.take(), ElementsAre(100, 101));

    // A running download writes through the pair lent here when the cut file of the same service is read.
    FileDescPoolMap pool;
    pool.addFreeTempFiles(7, files("u", 2, 200));
    TempFilePair pair;
    ASSERT_TRUE(pool.allocateFileDescPair(7, pair, pair_request(7, 2, "b")));
    csw::base::byte_stream_reader reader(data.substr(0, data.size() - 1));
    EXPECT_FALSE(pool.unpackServiceData(reader));
    pool.getUsedFileDescPair(7, "b", "f", pair);
    EXPECT_EQ(text_of(pair), "u0/200 u1/201");
    EXPECT_THAT(closed.take(), IsEmpty());
    pool.clear();
    EXPECT_THAT(closed.take(), ElementsAre(200, 201));
}

TEST(pool_map_test, a_log_of_changes_leaves_the_pairs_already_lent_with_their_descriptors_to_close_once)
{
    closed_descriptors closed;
    // A log that lends the pair of source "a" from files t0 and t1, then gives it up, and whose next record is cut.
    FileDescPoolMap logged;
    ASSERT_TRUE(logged.releaseUsedPair(lend_pair_of_a(logged)));
    std::string changes;
    ASSERT_TRUE(logged.takeUsedChanges(7, changes));
    logged.clear();
    closed.take();

    // A running download writes through the same files, lent here on other numbers, when the log is read.
    FileDescPoolMap pool;
    TempFilePair pair = lend_pair_of_a(pool, 200);
    for (const std::string& log : {changes, changes.substr(0, changes.size() - 1)}) {
        csw::base::byte_stream_reader reader(log);
        pool.replayUsedChanges(7, reader);
        pool.getUsedFileDescPair(7, "a", "f", pair);
        EXPECT_EQ(text_of(pair), "t0/200 t1/201");
        EXPECT_THAT(closed.take(), IsEmpty());
    }
    pool.clear();
    EXPECT_THAT(closed.take(), ElementsAre(200, 201));
}

TEST(pool_map_test, a_change_of_the_root_forgets_every_service)
{
    closed_descriptors closed;
    FileDescPoolMap pool;
    pool.addFreeTempFiles(7, files("t", 2));
    pool.addFreeTempFiles(8, {});
    EXPECT_TRUE(pool.hasPool(8));
    pool.onTempFileRootDirChange();
    EXPECT_FALSE(pool.hasPool(7));
    EXPECT_FALSE(pool.hasPool(8));
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
    std::string data;
    EXPECT_FALSE(pool.packUsedFileDescData(7, data));
    EXPECT_EQ(data, "");
}

} // namespace
} // namespace ozu::test

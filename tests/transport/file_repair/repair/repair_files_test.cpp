#include "tests/support/flute_client/noting_guard.h"
#include "tests/support/foundation/temp_storage.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace ozu::repair_files {
namespace {

using test::noting_guard;
using test::read_file;
using test::write_file;

constexpr std::uint64_t piece = 64 * 1024;

// A repair's copy of its answer into a lent pair goes in 64 KiB at a time under the guard, so that the pool's give-up,
// which waits for the hold, waits for one such piece, not for a chunk of a MiB; a give-up between two pieces stops the
// copy there. Both copies, with and without a digest.
TEST(repair_files, a_copy_into_a_lent_pair_holds_the_guard_for_a_piece_at_a_time_and_stops_at_the_give_up)
{
    const test::temp_directory folder;
    std::string content(std::size_t{3} << 20 | 123, '\0');
    for (std::size_t at = 0; at < content.size(); ++at)
        content[at] = static_cast<char>(at * 7 % 251);
    write_file(folder.path("answer"), content);
    const std::function<bool(const std::string&, const fdc::pair_writes&)> copies[] = {
        [&](const std::string& target, const fdc::pair_writes& guard) {
            const csw::base::scoped_file from(csw::base::file::open(folder.path("answer"), "rb"));
            const csw::base::scoped_file to(csw::base::file::open(target, "wb"));
            return copy_content(from, to, &guard);
        },
        [&](const std::string& target, const fdc::pair_writes& guard) {
            const csw::base::scoped_file to(csw::base::file::open(target, "wb"));
            std::string md5;
            return copy_file_digested(folder.path("answer"), to, md5, &guard);
        },
    };
    for (std::size_t copy = 0; copy < std::size(copies); ++copy) {
        SCOPED_TRACE(copy == 0 ? "copy_content" : "copy_file_digested");
        const std::string target = folder.path("pair");
        const noting_guard lent(target, std::numeric_limits<std::size_t>::max());
        ASSERT_TRUE(copies[copy](target, lent));
        EXPECT_EQ(read_file(target), content);
        ASSERT_GE(lent.sizes.size(), content.size() / piece);
        for (std::size_t hold = 1; hold < lent.sizes.size(); ++hold)
            ASSERT_LE(lent.sizes[hold] - lent.sizes[hold - 1], piece) << "at hold " << hold;

        const noting_guard taken_back(target, 5);
        EXPECT_FALSE(copies[copy](target, taken_back));
        EXPECT_EQ(read_file(target).size(), 5 * piece) << "written past the give-up";
    }
}

} // namespace
} // namespace ozu::repair_files

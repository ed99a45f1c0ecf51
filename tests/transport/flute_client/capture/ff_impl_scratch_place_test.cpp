#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/flute_client/capture/resource_manager.h"

#include <gmock/gmock.h>

#include <filesystem>

// The capture layer over real FEC agents, downloading into the scratch folder, where something that is no file stands
// at the element's own name: a folder left from an earlier start, whose handles repeat, or a link.

namespace fdc::ff {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

enum class standing
{
    folder,           ///< holding a file of its own
    link_to_a_file,   ///< outside the scratch folder
    link_to_a_folder, ///< likewise
    dangling_link,    ///< to a name outside that nothing holds
};

void PrintTo(standing each, std::ostream* out)
{
    constexpr const char* names[] = {"a folder", "a link to a file", "a link to a folder", "a dangling link"};
    *out << names[static_cast<int>(each)];
}

class scratch_place : public testing::TestWithParam<standing>,
                      protected ozu::test::capture_layer_rig<recording_receiver>
{
protected:
    scratch_place() : capture_layer_rig(4) { resource_manager::set_max_data_rate(100'000'000); }

    /// Puts what the parameter names at `path`.
    void stand_at(const std::string& path) const
    {
        switch (GetParam()) {
        case standing::folder:
            fs::create_directories(path);
            ozu::test::write_file(path + "/left", "left");
            break;
        case standing::link_to_a_file:
            ozu::test::write_file(outside.path("file"), "outside");
            fs::create_symlink(outside.path("file"), path);
            break;
        case standing::link_to_a_folder:
            fs::create_symlink(outside.root(), path);
            break;
        case standing::dangling_link:
            fs::create_symlink(outside.path("nothing"), path);
            break;
        }
    }

    /// Every entry below the folder outside, with what each file holds.
    std::vector<std::string> outside_entries() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(outside.root()))
            found.push_back(entry.path().string() + " " +
                            (entry.is_regular_file() ? ozu::test::read_file(entry.path().string()) : ""));
        return found;
    }

    const ozu::test::temp_directory outside;
    const el_id element = ozu::test::element_of(1, {ozu::test::address_of("239.0.0.1", 4000), 3}, {5});
};

// What stands at the name is moved aside, with one line, whatever a link leads to and without going through it, and
// the download writes a file of its own there and completes; what lay outside stays as it was.
TEST_P(scratch_place, something_that_is_no_file_at_the_element_s_name_is_moved_aside_and_the_download_completes)
{
    const std::string own_name = scratch + std::to_string(element._handle);
    stand_at(own_name);
    const std::vector<std::string> before = outside_entries();
    const ozu::test::capturing_log lines;
    capture(element);
    hand_over(element, packets.size());
    loop->run();

    const std::vector<std::string> told = std::exchange(receiver->lines, {});
    EXPECT_THAT(told, Contains(HasSubstr("complete 1 " + own_name + " 10000 "))) << testing::PrintToString(told);
    EXPECT_THAT(told, Not(Contains(HasSubstr("error ")))) << testing::PrintToString(told);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own_name)));
    EXPECT_TRUE(ozu::test::read_file(own_name) == sent.content);
    EXPECT_EQ(lines.count("is moved aside to " + own_name + ".aside"), 1U);
    EXPECT_EQ(outside_entries(), before) << "written through the link";
    if (GetParam() == standing::folder)
        EXPECT_EQ(ozu::test::read_file(own_name + ".aside/left"), "left") << "what the folder held is kept";
    else
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(own_name + ".aside")));
}

INSTANTIATE_TEST_SUITE_P(standing_there, scratch_place,
                         testing::Values(standing::folder, standing::link_to_a_file, standing::link_to_a_folder,
                                         standing::dangling_link));

} // namespace
} // namespace fdc::ff

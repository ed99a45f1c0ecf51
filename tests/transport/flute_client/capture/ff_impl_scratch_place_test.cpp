#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/fdc_utils.h"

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

/// Puts `each` at `path`, a link leading into `outside`; `folder` is a file where a folder belongs.
void stand(standing each, const std::string& path, const ozu::test::temp_directory& outside,
           bool folder_belongs = false)
{
    switch (each) {
    case standing::folder:
        if (folder_belongs) {
            ozu::test::write_file(path, "left");
            break;
        }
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

class scratch_place : public testing::TestWithParam<standing>,
                      protected ozu::test::capture_layer_rig<recording_receiver>
{
protected:
    scratch_place() : capture_layer_rig(4) { resource_manager::set_max_data_rate(100'000'000); }

    /// Puts what the parameter names at `path`.
    void stand_at(const std::string& path) const { stand(GetParam(), path, outside); }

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

/// Where a download's symbols go, what is of another kind: in the place of the session's folder of symbols a file or
/// a link, in the place of the element's symbol file a folder or a link.
struct symbol_place_case
{
    const char* name;
    bool session_folder; ///< else the symbol file
    standing there;      ///< `folder` stands for a file in the session folder's place
};

void PrintTo(const symbol_place_case& each, std::ostream* out)
{
    *out << each.name;
}

class symbol_place : public testing::TestWithParam<symbol_place_case>,
                     protected ozu::test::capture_layer_rig<recording_receiver>
{
protected:
    symbol_place() : capture_layer_rig(4) { resource_manager::set_max_data_rate(100'000'000); }

    const ozu::test::temp_directory outside;
    const el_id element = ozu::test::element_of(1, {ozu::test::address_of("239.0.0.1", 4000), 3}, {5});
};

// What stands there is moved aside, with one line, and the download keeps its symbols in the scratch folder and
// completes; what lay outside stays as it was.
TEST_P(symbol_place, something_of_another_kind_where_the_symbols_go_is_moved_aside_and_the_download_completes)
{
    const std::string symbols = utils::symbol_file_path(element, scratch);
    const std::string session_folder = symbols.substr(0, symbols.rfind('/'));
    const std::string place = GetParam().session_folder ? session_folder : symbols;
    if (!GetParam().session_folder)
        fs::create_directories(session_folder);
    ozu::test::write_file(outside.path("file"), "outside");
    stand(GetParam().there, place, outside, GetParam().session_folder);
    const ozu::test::capturing_log lines;
    capture(element);
    hand_over(element, packets.size() / 2);
    loop->run();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(symbols))) << "no symbols kept in the scratch folder";
    std::vector<std::string> outside_entries;
    for (const auto& entry : fs::recursive_directory_iterator(outside.root()))
        outside_entries.push_back(entry.path().filename().string());
    EXPECT_THAT(outside_entries, testing::ElementsAre("file")) << "written through the link";
    EXPECT_EQ(ozu::test::read_file(outside.path("file")), "outside");
    hand_over(element, packets.size());
    loop->run();

    const std::vector<std::string> told = std::exchange(receiver->lines, {});
    EXPECT_THAT(told, Contains(HasSubstr("complete 1 " + scratch + "1 10000 "))) << testing::PrintToString(told);
    EXPECT_THAT(told, Not(Contains(HasSubstr("error ")))) << testing::PrintToString(told);
    EXPECT_EQ(lines.count("is moved aside to " + place + ".aside"), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    where_the_symbols_go, symbol_place,
    testing::Values(symbol_place_case{"a file at the session folder", true, standing::folder},
                    symbol_place_case{"a link to a folder at the session folder", true, standing::link_to_a_folder},
                    symbol_place_case{"a dangling link at the session folder", true, standing::dangling_link},
                    symbol_place_case{"a folder at the symbol file", false, standing::folder},
                    symbol_place_case{"a link to a file at the symbol file", false, standing::link_to_a_file}));

} // namespace
} // namespace fdc::ff

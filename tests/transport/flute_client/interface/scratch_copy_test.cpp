#include "transport/flute_client/interface/scratch_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fdc {
namespace {

// The copy's one receiver is asked before its last stretch and again at its end. One cancelled while that stretch ran
// is not told, and the whole copy that nobody wants any more is removed; one still there is told, and keeps it.
TEST(scratch_copy, a_receiver_gone_during_the_last_stretch_leaves_no_file)
{
    for (const bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "gone" : "still there");
        const auto dir = std::filesystem::temp_directory_path() / ("scratch_copy_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto source = (dir / "src").string();
        {
            std::ofstream(source) << std::string(1000, 'x');
        }
        const auto path = (dir / "copy").string();
        std::deque<std::function<void()>> loop;
        int asked = 0;
        int told = 0;
        {
            auto copy = make_scratch_copy(::open(source.c_str(), O_RDONLY | O_CLOEXEC), 1000, path);
            ASSERT_TRUE(copy);
            copy->run_with([&](std::function<void()> work) { loop.push_back(std::move(work)); });
            copy->wait([&] { return ++asked == 1 || !gone; }, [&](bool whole) { told += whole ? 1 : 100; });
            copy->start();
            while (!loop.empty()) {
                auto work = std::move(loop.front());
                loop.pop_front();
                work();
            }
        }
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(told, gone ? 0 : 1);
        EXPECT_EQ(std::filesystem::exists(path), !gone) << "a whole copy is left to its receivers alone";
        std::filesystem::remove_all(dir);
    }
}

} // namespace
} // namespace fdc

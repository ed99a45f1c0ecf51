#include "foundation/platform/android_log.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(android_log, writes_whole_lines_to_standard_error_unless_a_sink_takes_them)
{
    const std::string long_text(5000, 'x');
    std::string taken;
    testing::internal::CaptureStderr();

    auto former = ozu::platform::set_log_sink([&](int, std::string_view, std::string_view text) {
        taken = text;
        errno = EBADF;
    });
    errno = ENOENT;
    __android_log_write(ANDROID_LOG_DEBUG, "tag", "100%s");
    EXPECT_EQ(errno, ENOENT);
    ozu::platform::set_log_sink(std::move(former));
    __android_log_print(ANDROID_LOG_ERROR, "tag", "%d %s", 7, long_text.c_str());

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/tag: 7 " + long_text + "\n");
    EXPECT_EQ(taken, "100%s");
}

} // namespace

/*
 * Pins the numbers that the layer uses for errors, open flags and file modes against those of the
 * platform. Each pair gives the layer's value first and the native one second, and most are
 * checked both ways. The last test covers the random bytes.
 */
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/utilities.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

namespace {

using pairs = std::initializer_list<std::pair<uint32_t, uint32_t>>;

TEST(error_codes, map_to_and_from_errno)
{
    // Codes 11 and 35 map crosswise to 35 and 11, so a conversion left out or done twice shows up.
    for (const auto& [code, value] :
         pairs{{0, 0}, {2, 2}, {11, 35}, {15, 125}, {35, 11}, {36, 115}, {42, 92}, {58, 108}, {61, 111}, {67, 75}}) {
        vkosal_set_errno(code);
        EXPECT_EQ(errno, static_cast<int>(value));
        EXPECT_EQ(vkosal_get_errno(), code);
    }
    // Codes without a native counterpart give -2, which is no errno.
    for (const uint32_t absent : {26, 41, 59, 69, 1000}) {
        EXPECT_EQ(vkosal_error_to_errno(absent), -2);
    }
    // The reverse yields 69, one of the codes that have no way back above.
    EXPECT_EQ(vkosal_errno_to_error(EDOM), 69U);
}

TEST(conversions, open_flags)
{
    // 8 and 16 go together as 0xC0, which shows that flags are converted bit by bit.
    for (const auto& [layer, native] : pairs{{0, 0}, {2, 0x1}, {4, 0x2}, {8 | 16, 0xC0}, {32, 0x800}}) {
        EXPECT_EQ(vkosal_open_flags_to_native(layer), static_cast<int>(native));
        EXPECT_EQ(vkosal_open_flags_from_native(native), layer);
    }
}

TEST(conversions, modes)
{
    // Permission bits and 0x200 convert both ways.
    for (const auto& [layer, native] :
         pairs{{0x40, 0400}, {0x180, 0300}, {0x8, 040}, {0x30, 030}, {0x1, 04}, {0x4, 01}, {0x200, 0x4000}}) {
        EXPECT_EQ(vkosal_mode_to_native(layer), native);
        EXPECT_EQ(vkosal_mode_from_native(native), layer);
    }
    // File types are checked for each direction apart: 0x800 and 0xC00 both become 0xA000, so one
    // table cannot be the other reversed.
    for (const auto& [layer, native] :
         pairs{{0x400, 0x8000}, {0x600, 0xC000}, {0x800, 0xA000}, {0xC00, 0xA000}, {0xA00, 0xE000}}) {
        EXPECT_EQ(vkosal_mode_to_native(layer), native);
    }
    for (const auto& [layer, native] : pairs{{0xC00, 0x8000}, {0x800, 0x2000}, {0xE00, 0xC000}, {0, 0x1000}}) {
        EXPECT_EQ(vkosal_mode_from_native(native), layer);
    }
}

TEST(random_bytes, fill_the_buffer)
{
    std::array<char, 32> first{};
    std::array<char, 32> second{};
    ASSERT_EQ(vkosal_random_bytes(first.data(), first.size()), 0);
    ASSERT_EQ(vkosal_random_bytes(second.data(), second.size()), 0);
    // Two fills of 32 random bytes are equal with a chance of 1 in 2 to the 256th, so equal arrays
    // mean that nothing was filled in.
    EXPECT_NE(first, second);
    EXPECT_EQ(vkosal_random_bytes(nullptr, 1), -1);
}

} // namespace

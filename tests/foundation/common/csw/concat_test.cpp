/*
 * Checks the text that `concat` makes of strings, characters, numbers, enums, pointers and
 * streamable types, and that the global locale does not change it.
 */
#include "foundation/common/csw/concat.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>

namespace csw::base {
namespace {

enum class colour : std::uint8_t
{
    // The value is the code of 'A', so printing it as a character instead of a number would show.
    red = 65
};

struct point
{
    int x;
    double y;
};

std::ostream& operator<<(std::ostream& out, const point& p)
{
    return out << p.x << '/' << p.y;
}

struct german_numbers : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(concat, prints_each_kind_of_value)
{
    char buffer[8] = "buf";
    const char* const none = nullptr;
    // Strings and views go by their length, so the inner null stays and "de" is cut to "d". The
    // array ends at its first null, and a null pointer prints "(null)".
    EXPECT_EQ(concat("a", std::string("b\0c", 3), std::string_view("de", 1), 'f', buffer, none),
              std::string("ab\0cdfbuf(null)", 15));
    EXPECT_EQ(concat(true, false, ' ', std::uint8_t{65}, ' ', std::int8_t{-3}, ' ', colour::red), "10 65 -3 65");
    EXPECT_EQ(concat(std::numeric_limits<std::int64_t>::min(), ' ', std::numeric_limits<std::uint64_t>::max()),
              "-9223372036854775808 18446744073709551615");
    EXPECT_EQ(concat(0.5F, ' ', 2.0, ' ', 3.14159265, ' ', 1234567.0, ' ', -1e-7), "0.5 2 3.14159 1.23457e+06 -1e-07");
    EXPECT_EQ(concat(hex(0xAB), ' ', hex(5, 4), ' ', reinterpret_cast<point*>(0x10)), "ab 0005 0x10");
}

TEST(concat, ignores_the_global_locale)
{
    // The locale owns the new facet. The former locale is restored before the check, so that later
    // tests do not inherit this one.
    const std::locale former = std::locale::global(std::locale(std::locale::classic(), new german_numbers));
    // Under the German facet the first number would read 1.234.567, also inside the streamed
    // `point`.
    const std::string text = concat(1234567, ' ', 1234.5, ' ', point{1234567, 0.5});
    std::locale::global(former);
    EXPECT_EQ(text, "1234567 1234.5 1234567/0.5");
}

} // namespace
} // namespace csw::base

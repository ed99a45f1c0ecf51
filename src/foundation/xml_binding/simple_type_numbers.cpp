/*
 * Converts booleans, integers, floating-point numbers and decimals to and from XML text, and pairs
 * the functions with their errors in the xs_ constants at the end. The floating and decimal
 * readers check the form of the text before they convert it, because strtod also takes forms that
 * XML Schema does not, such as hexadecimal. A refusal is a return of false, by which time `value`
 * may already have changed. strtod and snprintf follow the thread's locale, so each call to them
 * stands inside a classic_locale_scope. The date and duration conversions use to_double and
 * append_fixed too.
 */
#include "foundation/xml_binding/lexical.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>

namespace xml {

using namespace lexical;

namespace {

// Sizes number_text as well. The largest double takes 309 digits, and a sign, a point, 15 decimals
// and the terminator make 327 of its 331 characters, so more decimals need a larger constant here.
constexpr int decimal_places = 15;

/// Makes the calling thread use the "C" locale for a while, whatever the process has set.
class classic_locale_scope
{
public:
    classic_locale_scope() : _previous(uselocale(classic())) {}
    ~classic_locale_scope() { uselocale(_previous); }
    classic_locale_scope(const classic_locale_scope&) = delete;
    classic_locale_scope& operator=(const classic_locale_scope&) = delete;

private:
    static locale_t classic()
    {
        // Made once, on first use, and kept for the life of the process. A null locale must not
        // get through: uselocale would take it as a mere query and leave the thread's locale as it
        // was.
        static const locale_t locale = [] {
            const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t());
            return made ? made : throw std::bad_alloc();
        }();
        return locale;
    }

    // May be the special handle that stands for the global locale, if the thread had none of its
    // own; handing it back restores just that.
    locale_t _previous;
};

/// Room for the largest double in fixed notation.
using number_text = char[std::numeric_limits<double>::max_exponent10 + decimal_places + 8];

bool read_boolean(std::string_view text, bool& value)
{
    text = trimmed(text);
    // Text that is none of the four words leaves `value` false and is refused by the next line.
    value = text == "true" || text == "1";
    return value || text == "false" || text == "0";
}

bool write_boolean(const bool& value, std::string& text)
{
    text += value ? "true" : "false";
    return true;
}

template <class Integer>
bool read_integer(std::string_view text, Integer& value)
{
    // Only one sign may stand in front: without this test "+-5" would lose its plus and go on as
    // "-5".
    text = trimmed(text);
    if (take(text, '+') && take(text, '-'))
        return false;
    return to_integer(text, value);
}

/// In place, without a text of its own: a stored table writes millions of them.
template <class Integer>
bool write_integer(const Integer& value, std::string& text)
{
    using widest = std::conditional_t<std::is_signed_v<Integer>, long long, unsigned long long>;
    // The longest signed value has 19 digits and a sign, 20 of the 21 characters here, and the
    // longest unsigned one 20 of 22, so to_chars cannot run out of room and its error needs no
    // check.
    char digits[std::numeric_limits<widest>::digits10 + 3];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), static_cast<widest>(value));
    text.append(digits, written.ptr);
    return true;
}

bool read_positive(std::string_view text, std::uint64_t& value)
{
    return read_integer(text, value) && value != 0;
}

bool write_positive(const std::uint64_t& value, std::string& text)
{
    return value != 0 && write_integer(value, text);
}

void skip_sign(std::string_view& text)
{
    if (!take(text, '+'))
        take(text, '-');
}

// Takes "12", "12.", ".5" or "-1.5" off the front. A lone "." fails, as digits must stand on at
// least one side of the point.
bool take_decimal(std::string_view& text)
{
    skip_sign(text);
    const bool has_whole = !take_digits(text).empty();
    const bool has_fraction = take(text, '.') && !take_digits(text).empty();
    return has_whole || has_fraction;
}

bool is_floating_number(std::string_view text)
{
    if (!take_decimal(text))
        return false;
    // Without an exponent nothing may follow the number; with one, at least one digit must, so
    // "1e" is refused.
    if (!take(text, 'e') && !take(text, 'E'))
        return text.empty();
    skip_sign(text);
    return !take_digits(text).empty() && text.empty();
}

template <class Floating>
bool read_floating(std::string_view text, Floating& value)
{
    using limits = std::numeric_limits<Floating>;
    text = trimmed(text);
    if (is_floating_number(text)) {
        // A number too large for a double, such as "1e400", becomes infinite and is refused.
        // Infinity can only be read from its own word.
        value = static_cast<Floating>(to_double(text));
        return std::isfinite(value);
    }
    // Any other text becomes NaN for the moment, and the next line accepts that only if the text
    // really was "NaN".
    value = text == "INF" ? limits::infinity() : text == "-INF" ? -limits::infinity() : limits::quiet_NaN();
    return std::isinf(value) || text == "NaN";
}

template <class Floating>
bool write_floating(const Floating& value, std::string& text)
{
    if (!std::isfinite(value)) {
        text += std::isnan(value) ? "NaN" : value > 0 ? "INF" : "-INF";
        return true;
    }
    const classic_locale_scope classic;
    number_text number;
    // digits10 is the number of decimal digits the type is sure to keep, so 0.1f gives "0.1" and
    // not "0.100000001".
    std::snprintf(number, sizeof number, "%.*g", std::numeric_limits<Floating>::digits10, static_cast<double>(value));
    text += number;
    return true;
}

bool read_decimal(std::string_view text, double& value)
{
    text = trimmed(text);
    // Checks a copy, since the check consumes what it reads and the conversion needs the whole
    // text. An exponent is left over in `rest`, so "1e3" is refused.
    if (std::string_view rest = text; !take_decimal(rest) || !rest.empty())
        return false;
    value = to_double(text);
    return std::isfinite(value);
}

bool write_decimal(const double& value, std::string& text)
{
    if (!std::isfinite(value))
        return false;
    append_fixed(text, value, decimal_places);
    return true;
}

// Types that share an Integer convert alike and differ only in the error they report, as
// xs_unsignedLong and xs_nonNegativeInteger do.
template <class Integer, schema_error Invalid>
constexpr auto integer_type = make_simple_type<Integer, read_integer, write_integer, Invalid>();

} // namespace

// The caller must have checked the form: strtod stops quietly at the first character it cannot
// use. Short whole numbers, such as "42", avoid both the change of locale and the string, which is
// there to give strtod its terminator.
double lexical::to_double(std::string_view number)
{
    if (std::uint32_t whole = 0; to_integer(number, whole))
        return whole;
    const classic_locale_scope classic;
    return std::strtod(std::string(number).c_str(), nullptr);
}

// Needs a finite value and at least one decimal. The point stops the removal of zeros, so
// "100.000000" shrinks to "100." and then "100"; without a point the zeros of 100 itself would go.
void lexical::append_fixed(std::string& text, double value, int decimals)
{
    const classic_locale_scope classic;
    number_text number;
    std::snprintf(number, sizeof number, "%.*f", decimals, value);
    text += number;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
}

constexpr simple_type_of<bool> xs_boolean =
    make_simple_type<bool, read_boolean, write_boolean, schema_error::invalid_boolean_value>();
constexpr simple_type_of<std::int8_t> xs_byte = integer_type<std::int8_t, schema_error::invalid_byte_value>;
constexpr simple_type_of<std::int32_t> xs_int = integer_type<std::int32_t, schema_error::invalid_int_value>;
constexpr simple_type_of<std::int64_t> xs_integer = integer_type<std::int64_t, schema_error::invalid_integer_value>;
constexpr simple_type_of<std::uint8_t> xs_unsignedByte =
    integer_type<std::uint8_t, schema_error::invalid_unsigned_byte_value>;
constexpr simple_type_of<std::uint16_t> xs_unsignedShort =
    integer_type<std::uint16_t, schema_error::invalid_unsigned_short_value>;
constexpr simple_type_of<std::uint32_t> xs_unsignedInt =
    integer_type<std::uint32_t, schema_error::invalid_unsigned_int_value>;
constexpr simple_type_of<std::uint64_t> xs_unsignedLong =
    integer_type<std::uint64_t, schema_error::invalid_unsigned_long_value>;
constexpr simple_type_of<std::uint64_t> xs_nonNegativeInteger =
    integer_type<std::uint64_t, schema_error::invalid_non_negative_integer_value>;
constexpr simple_type_of<std::uint64_t> xs_positiveInteger =
    make_simple_type<std::uint64_t, read_positive, write_positive, schema_error::invalid_positive_integer_value>();
constexpr simple_type_of<float> xs_float =
    make_simple_type<float, read_floating, write_floating, schema_error::invalid_float_value>();
constexpr simple_type_of<double> xs_double =
    make_simple_type<double, read_floating, write_floating, schema_error::invalid_double_value>();
constexpr simple_type_of<double> xs_decimal =
    make_simple_type<double, read_decimal, write_decimal, schema_error::invalid_decimal_value>();

} // namespace xml

/*
 * Byte-wise text helpers and a little integer arithmetic. The functions keep no state between
 * calls, and those that change a text do it in place through a reference. Two of them log their
 * failures: the number reader returns false, and the joiner gives back its first argument.
 */
#include "foundation/common/utils/text_utils.h"

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ozu::ozu_utils {
namespace {

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

char to_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool convertStringToLong(const std::string& text, std::uint64_t& value)
{
    OZU_DEBUG(_logger, "convertStringToLong() - Invoked for String ", text);
    char* end = nullptr;
    // The signed result is stored as its bit pattern, so "-1" becomes 18446744073709551615.
    value = static_cast<std::uint64_t>(std::strtoll(text.c_str(), &end, 10));
    // strtoll skips leading white space but stops at a trailing blank, so " 12" passes and "12 "
    // fails. Comparing with the size makes a NUL inside the text fail as well.
    if (end == text.c_str() + text.size())
        return true;
    OZU_ERROR(_logger, "convertStringToLong() - The  string has non numeric characters ");
    return false;
}

void trim(std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos)
        text = text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void removeWhitespace(std::string& text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' ' || c == '\t'; }),
               text.end());
}

void skipWhitespace(std::string_view text, std::size_t& position)
{
    // When nothing but white space is left, the search gives npos, the largest size, and the
    // minimum turns it into the end of the text. A position already at or past the end is left
    // alone.
    if (position < text.size())
        position = std::min(text.find_first_not_of(" \t\n\r", position), text.size());
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // The form with both ends given compares lengths too, so neither text is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return to_lower(x) == to_lower(y); });
}

std::string concatenateStrings(const std::string& first, const std::string& second)
{
    try {
        return first + second;
    } catch (const std::length_error& failure) {
        OZU_ERROR(_logger, "exception When adding SecondString ", second, " Exception reason ", failure.what());
        return first;
    }
}

std::uint32_t generateEsn(std::string_view text)
{
    std::uint32_t esn = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += sizeof esn) {
        std::uint32_t group = 0;
        // A last group of fewer than four bytes is not padded: "abcde" gives 0x61626364 xor 0x65,
        // which is 0x61626301.
        for (const char byte : text.substr(offset, sizeof esn))
            group = group << 8 | static_cast<std::uint8_t>(byte);
        esn ^= group;
    }
    return esn;
}

std::uint32_t divideRoundUp(std::uint32_t dividend, std::uint32_t divisor)
{
    if (divisor == 0)
        return dividend != 0 ? 1 : 0;
    // Adding the divisor before dividing could wrap near the 32-bit limit; the remainder test
    // cannot. 7 by 3 gives 2 + 1 = 3.
    return dividend / divisor + (dividend % divisor != 0 ? 1 : 0);
}

void copyStringSet(const std::set<std::string>& source, std::set<std::string>& target)
{
    target = source;
}

} // namespace ozu::ozu_utils

#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ozu::ozu_utils {

struct utf8_character
{
    char32_t code;
    std::size_t size; ///< in bytes
};

/// The character that `text`, which is not empty, begins with. Nothing for a sequence that is cut short or too long,
/// or that stands for a surrogate or a number above U+10FFFF.
inline std::optional<utf8_character> first_utf8_character(std::string_view text)
{
    constexpr char32_t lowest_of_size[] = {0, 0, 0x80, 0x800, 0x10000};

    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t size = lead < 0x80   ? 1
                             : lead < 0xC0 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF8 ? 4
                                           : 0;
    if (size == 0 || size > text.size())
        return std::nullopt;

    char32_t code = size == 1 ? lead : lead & (0x7Fu >> size);
    for (const char byte : text.substr(1, size - 1)) {
        if ((byte & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (byte & 0x3F);
    }
    if (code < lowest_of_size[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return utf8_character{code, size};
}

} // namespace ozu::ozu_utils

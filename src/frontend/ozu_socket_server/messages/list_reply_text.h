#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The small steps of the list replies, which are written piece by piece into one growing text.

namespace adp::list_text {

/// `text` as one JSON string, quotes included, whatever bytes it holds.
void append_quoted(std::string& out, std::string_view text);

/// The low 32 bits of `value` as a signed decimal, as the apps have always read handles and times.
void append_signed(std::string& out, std::uint64_t value);

/// "key":"text"
void append_member(std::string& out, const char* key, std::string_view text);

/// "key":value, the value as `append_signed` writes it.
void append_number_member(std::string& out, const char* key, std::uint64_t value);

/// {"message":{"appInstanceId","header":{"version","typeId","type"},"body":{"<list>":[ with the texts escaped.
void append_head(std::string& out, const std::string& appInstanceId, const std::string& version, int typeId,
                 const char* type, const char* list);

/// Writes the comma that separates the elements of a list: none before the first.
class separator
{
public:
    void append_to(std::string& out)
    {
        if (!_first)
            out += ',';
        _first = false;
    }

private:
    bool _first = true;
};

} // namespace adp::list_text

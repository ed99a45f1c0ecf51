#include "frontend/ozu_socket_server/messages/list_reply_text.h"

namespace adp::list_text {

// Stand-in until the shared escaping writer exists.
void append_quoted(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20)
            {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
            else
                out += c;
        }
    }
    out += '"';
}

void append_signed(std::string& out, std::uint64_t value)
{
    out += std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

void append_member(std::string& out, const char* key, std::string_view text)
{
    out += '"';
    out += key;
    out += "\":";
    append_quoted(out, text);
}

void append_number_member(std::string& out, const char* key, std::uint64_t value)
{
    out += '"';
    out += key;
    out += "\":";
    append_signed(out, value);
}

void append_head(std::string& out, const std::string& appInstanceId, const std::string& version, int typeId,
                 const char* type, const char* list)
{
    out += "{\"message\":{";
    append_member(out, "appInstanceId", appInstanceId);
    out += ",\"header\":{";
    append_member(out, "version", version);
    out += ",\"typeId\":";
    out += std::to_string(typeId);
    out += ",\"type\":\"";
    out += type;
    out += "\"},\"body\":{\"";
    out += list;
    out += "\":[";
}

} // namespace adp::list_text

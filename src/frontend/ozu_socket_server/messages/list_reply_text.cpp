#include "frontend/ozu_socket_server/messages/list_reply_text.h"

#include "frontend/ozu_socket_server/messages/message_template.h"

namespace adp::list_text {

void append_quoted(std::string& out, std::string_view text)
{
    out += '"';
    append_json_escaped(out, text);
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

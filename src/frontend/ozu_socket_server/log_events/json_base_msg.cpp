#include "frontend/ozu_socket_server/log_events/json_base_msg.h"

#include <json/json.h>

#include <ostream>
#include <sstream>

namespace adp {

JsonBaseMsg::JsonBaseMsg(std::pair<std::string, std::string> ids, std::uint32_t typeId, std::string type)
    : _appInstanceId(std::move(ids.first)), _version(std::move(ids.second)), _typeId(typeId), _type(std::move(type))
{}

void JsonBaseMsg::toJsonHeader(Json::Value& header) const
{
    header[json_names::version] = _version;
    header[json_names::typeId] = static_cast<Json::Int>(_typeId);
    header[json_names::type] = _type;
}

void JsonBaseMsg::toJsonString(std::ostream& out) const
{
    Json::Value header;
    Json::Value body;
    Json::Value message;
    Json::Value root;
    toJsonHeader(header);
    toJsonBody(body);
    message[json_names::header] = header;
    message[json_names::body] = body;
    message[json_names::appInstanceId] = _appInstanceId;
    root[json_names::message] = message;

    std::ostringstream styled;
    Json::StyledStreamWriter("\t").write(styled, root);
    const std::string text = styled.str();
    // Readers expect the form that opens with a line end; some writers leave it out.
    if (text.empty() || text.front() != '\n')
        out << '\n';
    out << text;
}

} // namespace adp

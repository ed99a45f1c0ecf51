/*
 * Builds the message as a JSON tree and writes it as text only once the tree is complete. A
 * subclass supplies the body through `toJsonBody`; the base adds the header and the app instance
 * id. The styled text goes through a string first, so that its opening character can be checked
 * before anything reaches `out`.
 */
#include "frontend/ozu_socket_server/log_events/json_base_msg.h"

#include "foundation/common/utils/json_constants.h"

#include <json/json.h>

#include <ostream>
#include <sstream>

namespace adp {

JsonBaseMsg::JsonBaseMsg(std::pair<std::string, std::string> ids, std::uint32_t typeId, std::string type)
    : _appInstanceId(std::move(ids.first)), _version(std::move(ids.second)), _typeId(typeId), _type(std::move(type))
{}

void JsonBaseMsg::toJsonHeader(Json::Value& header) const
{
    header[ozu::json_key::version] = _version;
    // An id above 2147483647 comes out negative: 4294967295 is written as -1.
    header[ozu::json_key::type_id] = static_cast<Json::Int>(_typeId);
    header[ozu::json_key::type] = _type;
}

void JsonBaseMsg::toJsonString(std::ostream& out) const
{
    Json::Value header;
    Json::Value body;
    Json::Value message;
    Json::Value root;
    toJsonHeader(header);
    toJsonBody(body);
    message[ozu::json_key::header] = header;
    message[ozu::json_key::body] = body;
    message[ozu::json_key::app_instance_id] = _appInstanceId;
    root[ozu::json_key::message] = message;

    std::ostringstream styled;
    Json::StyledStreamWriter("\t").write(styled, root);
    const std::string text = styled.str();
    // Readers expect the form that opens with a line end; some writers leave it out.
    if (text.empty() || text.front() != '\n')
        out << '\n';
    out << text;
}

} // namespace adp

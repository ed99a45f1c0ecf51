#include "frontend/ozu_socket_server/messages/sai_notification_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_read.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t sai_list_update = 62;
constexpr char group_name[] = "RELEASE_9";

constexpr char head[] =
    R"({"message":{"appInstanceId":"%s","header":{"version":"%s","typeId":%d,"type":"saiListUpdate"},"body":{)";
constexpr char current_group_head[] = R"("groupInfo":{"currentGroup": {"groupName" : "%s","serviceAreaIdList" : [)";
constexpr char group_head[] = R"({"groupName" : "%s","serviceAreaIdList" : [)";

/// SAIs are written as the signed numbers that the app reads.
void append_sais(std::string& out, const ozu::SaiList& sais)
{
    const char* separator = "";
    for (const std::uint32_t sai : sais) {
        out += separator;
        out += std::to_string(static_cast<std::int32_t>(sai));
        separator = ",";
    }
    out += ']';
}

} // namespace

SaiNotificationMsg::SaiNotificationMsg()
{
    OZU_SCOPE_TRACE(_logger, "SaiNotificationMsg");
}

bool SaiNotificationMsg::unpack(const Json::Value& root)
{
    return read_own_envelope(root, sai_list_update);
}

bool SaiNotificationMsg::process(ozu_interface&)
{
    return true;
}

csw::base::shared_ptr<std::string> SaiNotificationMsg::pack_response(std::int32_t)
{
    _typeId = sai_list_update;
    _version = "123";
    std::string out = fill_template(head, {_appInstanceId, _version, _typeId});
    out += fill_template(current_group_head, {group_name});
    append_sais(out, _currentSAIGroup);
    out += R"(},"groupList": [)";
    const char* separator = "";
    for (const ozu::SaiList& group : _allSAIGroups) {
        out += separator;
        out += fill_template(group_head, {group_name});
        append_sais(out, group);
        out += '}';
        separator = ",";
    }
    out += "]}}}}";
    OZU_DEBUG(_logger, "current group size: ", _currentSAIGroup.size(), " groups: ", _allSAIGroups.size());
    return csw::base::make_shared<std::string>(std::move(out));
}

} // namespace adp

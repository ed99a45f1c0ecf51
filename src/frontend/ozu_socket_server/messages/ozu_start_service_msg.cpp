#include "frontend/ozu_socket_server/messages/ozu_start_service_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

#include <cmath>

namespace adp {

namespace {

constexpr std::int32_t start_group_call = 58;
constexpr std::int32_t update_group_call = 60;

/// Appends the number member `key` of each element of `list`, when `list` is an array.
bool read_numbers(const Json::Value& list, const char* key, std::vector<std::uint32_t>& out,
                  const csw::logging::logger_iface* logger, const char* size_line)
{
    if (!list.isArray())
        return true;
    OZU_DEBUG(logger, size_line, list.size());
    for (const Json::Value& element : list) {
        std::int32_t number = 0;
        if (!field_reader(element)(key, number).ok())
            return false;
        out.push_back(static_cast<std::uint32_t>(number));
    }
    return true;
}

} // namespace

bool read_tmgi(const Json::Value& value, std::uint64_t& tmgi)
{
    constexpr double beyond_64_bits = 18446744073709551616.0;
    const std::optional<double> number = json_read::to_double(value);
    if (!number || !(*number >= 0.0 && *number < beyond_64_bits))
        return false;
    tmgi = static_cast<std::uint64_t>(std::trunc(*number));
    return true;
}

OzuStartServiceMsg::OzuStartServiceMsg()
{
    OZU_SCOPE_TRACE(_logger, "OzuStartServiceMsg");
    OZU_DEBUG(_logger, "OzuStartServiceMsg constructor has been initialised\n");
}

bool OzuStartServiceMsg::unpack(const Json::Value& root)
{
    const envelope received(root);
    if (!read_envelope(received))
        return false;
    bool result = true;
    if (_typeId == start_group_call || _typeId == update_group_call) {
        result = field_reader(received.header)("serviceType", _serviceType).ok();
        OZU_DEBUG(_logger, "version : ", excerpt(_version), "app_id : ", excerpt(_appInstanceId));
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
        } else {
            if (_typeId == start_group_call)
                result = result && read_tmgi(json_read::member(received.body, "tmgi"), _tmgi);
            else
                result = result && field_reader(received.body)(ozu::json_key::service_handle, _serviceHandle).ok();
            result = result &&
                     read_numbers(json_read::member(received.body, "saiList"), "saiNumber", _sais, _logger,
                                  "size of the array saiList: ") &&
                     read_numbers(json_read::member(received.body, "freqList"), "freqNumber", _frequencies, _logger,
                                  "size of the array freqList: ");
        }
    }
    OZU_INFO(_logger, " Message ", _typeId, " has been handled\n");
    return result;
}

bool OzuStartServiceMsg::process(ozu_interface& gateway)
{
    if (_typeId == start_group_call) {
        if (_serviceType != group_call_service_type ||
            !gateway.start_group_call_service(_appInstanceId, _tmgi, _sais, _frequencies)) {
            OZU_DEBUG(_logger, "group Call service start message fail to process ", _tmgi);
            return false;
        }
        OZU_INFO(_logger, "Group Call service start message has processed ", _tmgi);
        return true;
    }
    if (_typeId == update_group_call) {
        if (_serviceType != group_call_service_type ||
            !gateway.update_group_call_service(_appInstanceId, static_cast<std::uint32_t>(_serviceHandle), _sais,
                                               _frequencies)) {
            OZU_DEBUG(_logger, "Group Call service Update message fail to process for service handle", _serviceHandle);
            return false;
        }
        OZU_INFO(_logger, "Group Call service Update message has processed service handle : ", _serviceHandle);
        return true;
    }
    return false;
}

csw::base::shared_ptr<std::string> OzuStartServiceMsg::pack_response(std::int32_t code)
{
    return standard_reply(code, _serviceHandle);
}

} // namespace adp

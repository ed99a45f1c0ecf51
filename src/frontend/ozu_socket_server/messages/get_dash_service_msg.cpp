#include "frontend/ozu_socket_server/messages/get_dash_service_msg.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_log_event.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "frontend/ozu_socket_server/log_events/service_group_info_log_event.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"
#include "frontend/ozu_socket_server/messages/service_list_writer.h"

namespace adp {
namespace {

constexpr std::int32_t streaming_services = 5;
constexpr std::int32_t fd_services = 8;
constexpr std::uint32_t service_list_request = 2; ///< the request type of the receive events

// The service group event of each family.
constexpr std::uint8_t group_sub_packet = 3;
constexpr std::uint8_t group_event_version = 1;

bool release9_group_name()
{
    const ozu::OzuParamsManager* const params = ozu::OzuParamsManager::getInstance();
    return params && params->getsendGroupInfoForRel9InJSONResponse();
}

} // namespace

get_dash_services_msg::get_dash_services_msg() : request_message("get_dash_services_msg")
{
    _typeId = streaming_services;
    OZU_DEBUG(_logger, "Get dash service constructor has been Initialised\n");
}

get_dash_services_msg::~get_dash_services_msg() = default;

bool get_dash_services_msg::unpack(const Json::Value& root)
{
    if (!read_envelope(envelope(root)) || (_typeId != streaming_services && _typeId != fd_services))
        return false;
    OZU_ERROR(_logger, "get service list message has been handled\n");
    if (_typeId == streaming_services)
        record<StreamingRequestLogEvent>(service_list_request, 0);
    else
        record<CommonFDReceiveRequestLogEvent>(service_list_request, 0, _wakeupNotificationDestinationId, "");
    return true;
}

bool get_dash_services_msg::process(ozu_interface& gateway)
{
    if (_typeId == streaming_services) {
        if (!gateway.get_dash_service(_appInstanceId, _result))
            return false;
        _supportR12 = gateway.get_app_version_info(_appInstanceId);
        OZU_INFO(_logger, "Get Dash service message has processed. supportR12: ", _supportR12);
        return true;
    }
    if (!gateway.get_fd_service(_appInstanceId, _result))
        return false;
    OZU_INFO(_logger, "Get fd service message has processed");
    return true;
}

csw::base::shared_ptr<std::string> get_dash_services_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success)
        return logged(standard_reply(code, _serviceHandle));
    const ozu::ServiceListInfo none;
    const ozu::ServiceListInfo& services = _result ? *_result : none;
    if (_typeId == streaming_services)
        return pack_request_success_for_streaming_services(services);
    if (_typeId == fd_services)
        return pack_request_success_for_fd_services(services);
    return {};
}

void get_dash_services_msg::log_sizes(const ozu::ServiceListInfo& services, const char* sai_count_text) const
{
    OZU_DEBUG(_logger, "message_id : ", _typeId);
    OZU_DEBUG(_logger, sai_count_text, services.currentGroup.serviceAreaIds.size());
    OZU_DEBUG(_logger, " service handle list size : ", services.currentGroup.serviceIds.size());
    OZU_DEBUG(_logger, "allGroups: ", services.groups.size());
}

csw::base::shared_ptr<std::string>
get_dash_services_msg::pack_request_success_for_streaming_services(const ozu::ServiceListInfo& services) const
{
    log_sizes(services, " service Area list size : ");
    service_list::streaming_reply reply =
        service_list::write_streaming_services(_appInstanceId, _version, services, _supportR12, release9_group_name());

    const event_time time = now();
    const ipaddress source = getClientIpAddress();
    const auto total = static_cast<std::uint32_t>(reply.services.size());
    for (std::size_t index = 0; index < reply.services.size(); ++index)
        csw::logging::log_event(StreamingServiceListLogEvent(
            time.seconds, time.microseconds, source, _appInstanceId, total, reply.services[index],
            static_cast<std::uint16_t>(index + 1), reply.groups.current.sais));
    csw::logging::log_event(ServiceGroupInfoLogEvent(streaming_packet, group_sub_packet, group_event_version,
                                                     time.seconds, time.microseconds, source, _appInstanceId,
                                                     reply.groups.current, reply.groups.all));
    OZU_DEBUG(_logger, "message size : ", reply.text.size());
    OZU_DEBUG(_logger, "Message ", excerpt(reply.text));
    return csw::base::make_shared<std::string>(std::move(reply.text));
}

csw::base::shared_ptr<std::string>
get_dash_services_msg::pack_request_success_for_fd_services(const ozu::ServiceListInfo& services) const
{
    log_sizes(services, " service Aea list size : ");
    service_list::fd_reply reply =
        service_list::write_fd_services(_appInstanceId, _version, services, release9_group_name());

    const event_time time = now();
    const ipaddress source = getClientIpAddress();
    const auto total = static_cast<std::uint32_t>(reply.services.size());
    for (std::size_t index = 0; index < reply.services.size(); ++index)
        csw::logging::log_event(FDServiceListLogEvent(time.seconds, time.microseconds, source, _appInstanceId, total,
                                                      reply.services[index], static_cast<std::uint16_t>(index + 1)));
    csw::logging::log_event(ServiceGroupInfoLogEvent(fd_packet, group_sub_packet, group_event_version, time.seconds,
                                                     time.microseconds, source, _appInstanceId, reply.groups.current,
                                                     reply.groups.all));
    OZU_DEBUG(_logger, "message size : ", reply.text.size());
    OZU_DEBUG(_logger, "Message ", excerpt(reply.text));
    return csw::base::make_shared<std::string>(std::move(reply.text));
}

} // namespace adp

#include "frontend/ozu_socket_server/messages/get_fd_running_service_list.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

namespace adp {
namespace {

constexpr std::int32_t running_services = 32;
constexpr std::int32_t pending_downloads = 68;
constexpr std::uint32_t running_services_request = 5; ///< the request type of the receive event
constexpr std::size_t max_template_length = 1999;

} // namespace

get_fd_running_services_msg::get_fd_running_services_msg() : request_message("get_fd_running_services_msg")
{
    OZU_DEBUG(_logger, "get_fd_running_services_msg constructor has been initialised\n");
}

bool get_fd_running_services_msg::unpack(const Json::Value& root)
{
    if (!read_request(envelope(root), running_services, pending_downloads))
        return false;
    OZU_ERROR(_logger, "get_fd_running_services_msg message has been handled\n");
    record<CommonFDReceiveRequestLogEvent>(running_services_request, 0, _wakeupNotificationDestinationId, "");
    return true;
}

bool get_fd_running_services_msg::process(ozu_interface& gateway)
{
    bool done = false;
    if (_typeId == running_services) {
        std::vector<ozu::fd_running_service> services;
        done = gateway.fd_get_running_service_list(_appInstanceId, services);
        if (done)
            _runningServiceList = std::move(services);
    } else if (_typeId == pending_downloads) {
        std::vector<ozu::PendingDownload> downloads;
        done = gateway.fd_get_running_service_list_json(_appInstanceId, downloads);
        if (done)
            _pendingDownloadList = std::move(downloads);
    } else
        return false;

    if (!done) {
        OZU_DEBUG(_logger, "get GET_FD_RUNNING_SERVICES fail to process ", excerpt(_appInstanceId));
        return false;
    }
    OZU_INFO(_logger, " get GET_FD_RUNNING_SERVICES has processed ", excerpt(_appInstanceId));
    return true;
}

bool get_fd_running_services_msg::response_is_styled(std::int32_t code) const
{
    return code == response_code::success && (_typeId == running_services || _typeId == pending_downloads);
}

csw::base::shared_ptr<std::string> get_fd_running_services_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success)
        return error_reply_without_body(code);
    if (_typeId == running_services)
        return pack_request_success_for_running_fd_services();
    if (_typeId == pending_downloads)
        return pack_pending_downloads();
    return {};
}

csw::base::shared_ptr<std::string> get_fd_running_services_msg::pack_request_success_for_running_fd_services() const
{
    OZU_ERROR(_logger, "pack_request_success_for_running_fd_services \n");
    const event_time time = now();
    OZU_DEBUG(_logger, "message_id : ", _typeId);
    file_list::running_services_reply reply =
        file_list::write_running_services(_appInstanceId, _version, _runningServiceList);
    csw::logging::log_event(RunningFDFileListLogEvent(time.seconds, time.microseconds, getClientIpAddress(),
                                                      _appInstanceId, reply.services));
    // The line that a long list has always logged; the reply stays whole.
    if (reply.text.size() > max_template_length)
        OZU_INFO(_logger, "Buffer overflow: will be truncated");
    OZU_DEBUG(_logger, "Message", excerpt(reply.text));
    return csw::base::make_shared<std::string>(std::move(reply.text));
}

csw::base::shared_ptr<std::string> get_fd_running_services_msg::pack_pending_downloads() const
{
    return csw::base::make_shared<std::string>(
        file_list::write_pending_downloads(_appInstanceId, _version, _pendingDownloadList));
}

} // namespace adp

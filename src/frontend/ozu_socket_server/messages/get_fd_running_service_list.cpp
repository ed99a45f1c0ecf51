#include "frontend/ozu_socket_server/messages/get_fd_running_service_list.h"

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/json_constants.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/json_base_msg.h"
#include "frontend/ozu_socket_server/messages/file_list_writer.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/list_reply_text.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"

#include <json/value.h>

namespace adp {
namespace {

constexpr std::int32_t running_services = 32;
constexpr std::int32_t pending_downloads = 68;
constexpr std::uint32_t list_pending_downloads_response = 69;
constexpr std::uint32_t running_services_request = 5; ///< the request type of the receive event

class ListPendingDownloadsRspJsonMsg : public JsonBaseMsg
{
public:
    ListPendingDownloadsRspJsonMsg(std::pair<std::string, std::string> ids,
                                   const std::vector<ozu::PendingDownload>& downloads)
        : JsonBaseMsg(std::move(ids), list_pending_downloads_response,
                      ozu::message_type_name::list_pending_downloads_response),
          _downloads(downloads)
    {}

private:
    void toJsonBody(Json::Value& body) const override
    {
        Json::Value list(Json::arrayValue);
        for (const ozu::PendingDownload& download : _downloads) {
            Json::Value entry;
            entry[ozu::json_key::service_handle] = static_cast<Json::UInt>(download.service_handle);
            entry[ozu::json_key::source_uri] = download.source_uri;
            entry[ozu::json_key::opaque_data] = download.opaque_data;
            entry[ozu::json_key::subscription_id] =
                static_cast<Json::UInt>(static_cast<std::uint32_t>(download.subscription_id));
            list.append(entry);
        }
        body[ozu::json_key::pending_downloads_list] = list;
    }

    const std::vector<ozu::PendingDownload>& _downloads;
};

} // namespace

get_fd_running_services_msg::get_fd_running_services_msg()
{
    OZU_SCOPE_TRACE(_logger, "get_fd_running_services_msg");
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
    OZU_DEBUG(_logger, "get_fd_running_services_msg constructor has been initialised\n");
}

bool get_fd_running_services_msg::unpack(const Json::Value& root)
{
    if (!read_request(envelope(root), running_services, pending_downloads))
        return false;
    OZU_ERROR(_logger, "get_fd_running_services_msg message has been handled\n");
    const event_time time = now();
    csw::logging::log_event(CommonFDReceiveRequestLogEvent(time.seconds, time.microseconds, getClientIpAddress(),
                                                           _appInstanceId, running_services_request, 0,
                                                           _wakeupNotificationDestinationId, ""));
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
        OZU_DEBUG(_logger, "get GET_FD_RUNNING_SERVICES fail to process ", _appInstanceId);
        return false;
    }
    OZU_INFO(_logger, " get GET_FD_RUNNING_SERVICES has processed ", _appInstanceId);
    return true;
}

csw::base::shared_ptr<std::string> get_fd_running_services_msg::pack_response(std::int32_t code)
{
    if (code != response_code::success)
        return error_reply(code);
    if (_typeId == running_services)
        return pack_request_success_for_running_fd_services();
    if (_typeId == pending_downloads)
        return pack_pending_downloads();
    return {};
}

csw::base::shared_ptr<std::string> get_fd_running_services_msg::pack_request_success_for_running_fd_services() const
{
    const event_time time = now();
    file_list::running_services_reply reply =
        file_list::write_running_services(_appInstanceId, _version, _runningServiceList);
    csw::logging::log_event(RunningFDFileListLogEvent(time.seconds, time.microseconds, getClientIpAddress(),
                                                      _appInstanceId, reply.services));
    OZU_DEBUG(_logger, "Message", reply.text);
    return csw::base::make_shared<std::string>(std::move(reply.text));
}

csw::base::shared_ptr<std::string> get_fd_running_services_msg::pack_pending_downloads() const
{
    return list_text::text_of(ListPendingDownloadsRspJsonMsg({_appInstanceId, _version}, _pendingDownloadList));
}

} // namespace adp

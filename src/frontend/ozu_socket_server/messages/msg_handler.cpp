#include "frontend/ozu_socket_server/messages/msg_handler.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/deregister_msg.h"
#include "frontend/ozu_socket_server/messages/download_progress_request.h"
#include "frontend/ozu_socket_server/messages/fd_failure_notifications.h"
#include "frontend/ozu_socket_server/messages/file_available_rsp.h"
#include "frontend/ozu_socket_server/messages/file_delete_msg.h"
#include "frontend/ozu_socket_server/messages/get_captured_file_list.h"
#include "frontend/ozu_socket_server/messages/get_dash_service_msg.h"
#include "frontend/ozu_socket_server/messages/get_fd_running_service_list.h"
#include "frontend/ozu_socket_server/messages/get_file_download_state.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/network_service_msg.h"
#include "frontend/ozu_socket_server/messages/notify_file_available_msg.h"
#include "frontend/ozu_socket_server/messages/notify_msg.h"
#include "frontend/ozu_socket_server/messages/opt_in_out_msg.h"
#include "frontend/ozu_socket_server/messages/ozu_start_service_msg.h"
#include "frontend/ozu_socket_server/messages/pryl_info_msg.h"
#include "frontend/ozu_socket_server/messages/register_msg.h"
#include "frontend/ozu_socket_server/messages/service_class_msg.h"
#include "frontend/ozu_socket_server/messages/service_start_msg.h"
#include "frontend/ozu_socket_server/messages/set_storage_location_msg.h"
#include "frontend/ozu_socket_server/messages/stop_service_msg.h"
#include "frontend/ozu_socket_server/messages/temp_file_response_msg.h"

#include <json/value.h>

#include <array>
#include <exception>
#include <initializer_list>

namespace adp {

namespace {

using factory = csw::base::shared_ptr<base_message> (*)();

template <typename Message>
csw::base::shared_ptr<base_message> make()
{
    return csw::base::make_shared<Message>();
}

struct row
{
    std::initializer_list<std::int32_t> type_ids;
    factory create;
    const char* trace;
    /// A second trace, with the typeId, after the object has read the message; the first then has none.
    const char* trace_after = nullptr;
    /// For the notices of a file, a line before the object reads the message.
    bool announce_unpack = false;
    /// The trace names the header's "type" in place of the typeId.
    bool trace_names_type = false;
};

// Every typeId that a client, the Java side or the server's own notification roads may send; any other is refused.
const row rows[] = {
    {{1, 3, 37, 56}, make<register_msg>, "Register message received "},
    {{2, 4, 38, 57}, make<deregister_msg>, "De-register message received "},
    {{5, 8}, make<get_dash_services_msg>, "Get service list message received", "Get dash service message received "},
    {{6, 9}, make<start_service_msg>, "Start service message received "},
    {{7, 10, 59}, make<stop_service_msg>, "Stop service message received "},
    {{11}, make<get_captured_file_msg>, "GET_CAP_FILE_LIST message received "},
    {{12, 13, 73}, make<file_delete_msg>, "Delete file message received "},
    {{15}, make<service_class_msg>, "set filter message received "},
    {{19, 20, 21, 23, 24, 25, 26, 28, 49}, make<notify_msg>, "Notify message received "},
    {{22},
     make<notify_file_available_msg>,
     "File available message received",
     "File avaialble message received ",
     true},
    {{31}, make<opt_in_out_msg>, "set opt in out message received "},
    {{32, 68}, make<get_fd_running_services_msg>, "FD_RUNNING_SERVICES message received "},
    {{34, 35, 36}, make<network_service_msg>, "network service message received: "},
    {{39},
     make<notify_file_unavailable_msg>,
     "File unavailable message received",
     "File unavailable message received ",
     true},
    {{44, 66}, make<set_storage_location_msg>, "set storage location message received "},
    {{45},
     make<notify_insufficient_storage_msg>,
     "notify insufficient storage received",
     "notify insufficient storage message received ",
     true},
    {{46},
     make<notify_inaccessible_location_msg>,
     "notify inaccessible location received",
     "notify inaccessible location message received ",
     true},
    {{47, 70}, make<get_file_download_state_msg>, "get file download state message received "},
    {{51}, make<pong_msg>, "pong message received "},
    {{52}, make<get_pryl_info_msg>, "GET_PRYL_INFO message received "},
    {{58, 60}, make<OzuStartServiceMsg>, "Start OZU_START_SERVICE/UPDATE message received : ", nullptr, false, true},
    {{65}, make<tempFileResponseMsg>, "TEMP_FILE_RESPONSE message received "},
    {{75}, make<file_available_rsp>, "FILE_AVAILABLE_RESPONSE message received "},
    {{77}, make<download_progress_request>, "DOWNLOAD_PROGRESS_REQUEST message received "},
};

constexpr std::int32_t highest_type_id = 77;

/// The row of each typeId, by typeId.
const std::array<const row*, highest_type_id + 1>& rows_by_type_id()
{
    static const auto table = [] {
        std::array<const row*, highest_type_id + 1> out{};
        for (const row& r : rows)
            for (const std::int32_t typeId : r.type_ids)
                out[static_cast<std::size_t>(typeId)] = &r;
        return out;
    }();
    return table;
}

const row* find_row(std::int32_t typeId)
{
    if (typeId < 1 || typeId > highest_type_id)
        return nullptr;
    return rows_by_type_id()[static_cast<std::size_t>(typeId)];
}

} // namespace

msg_handler::msg_handler() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_mgr))
{
    OZU_SCOPE_TRACE(_logger, "msg_handler");
    OZU_DEBUG(_logger, "msg_handler constructor has been initialised\n");
}

csw::base::shared_ptr<base_message> msg_handler::create(std::int32_t typeId)
{
    const row* const found = find_row(typeId);
    return found ? found->create() : nullptr;
}

bool msg_handler::handle_message(const Json::Value& root, csw::base::shared_ptr<base_message>& out) const
{
    OZU_DEBUG(_logger, "msg_handler: handle_message has been called\n");
    const envelope received(root);
    const Json::Value& type_id = json_read::member(received.header, ozu::json_key::type_id);
    const std::optional<std::int32_t> typeId = json_read::to_int(type_id);
    if (typeId)
        OZU_DEBUG(_logger, "Parsing is successfull ", *typeId);
    const row* const found = typeId ? find_row(*typeId) : nullptr;
    if (!found) {
        OZU_ERROR(_logger, "Message id ", excerpt(typeId ? std::to_string(*typeId) : type_id.toStyledString()),
                  " not supported");
        return false;
    }
    if (found->trace_after)
        OZU_DEBUG(_logger, found->trace);
    else if (found->trace_names_type)
        OZU_DEBUG(_logger, found->trace,
                  json_read::to_string(json_read::member(received.header, ozu::json_key::type)).value_or(""));
    else
        OZU_DEBUG(_logger, found->trace, *typeId);
    out = found->create();
    if (found->announce_unpack)
        OZU_DEBUG(_logger, "unpack the json message");
    try {
        const bool read = out->unpack(root);
        if (found->trace_after)
            OZU_DEBUG(_logger, found->trace_after, *typeId);
        return read;
    } catch (const std::exception& error) {
        OZU_ERROR(_logger, "Message id ", *typeId, " unreadable: ", error.what());
        return false;
    }
}

} // namespace adp

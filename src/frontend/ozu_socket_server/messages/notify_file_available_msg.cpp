#include "frontend/ozu_socket_server/messages/notify_file_available_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr std::int32_t file_available = 22;
constexpr char mode[] = "string";

constexpr char notice[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"fileAvailable" },"body":{"serviceHandle":%d,"uri":"%s","downloadLocation":"%s","downloadHttpUrl":"%s","mode":"%s", "contentType":"%s", "fileSize":%d,"fileDeleteTime":%d,"cacheControl": {"expires":%u, "maxStale":%d, "noCache":%d},"md5":"%s"}}})";

} // namespace

notify_file_available_msg::notify_file_available_msg()
{
    OZU_SCOPE_TRACE(_logger, "notify_file_available_msg");
    OZU_DEBUG(_logger, "notify file available msg constructor has been called\n");
}

bool notify_file_available_msg::unpack(const Json::Value& root)
{
    OZU_DEBUG(_logger, "unpack the json message");
    const envelope received(root);
    if (received.header.isNull() || !read_envelope(received))
        return false;
    std::string type;
    field_reader(received.header)(ozu::json_key::type, type);
    if (type == "startStreamingService" || type == "startCapture") {
        _serviceType = type == "startCapture" ? 1 : 0;
        OZU_DEBUG(_logger, "service_type : ", _serviceType);
    }
    if (!received.has_body()) {
        OZU_DEBUG(_logger, "body is not found in JSON message");
        OZU_ERROR(_logger, "Unpack the message service_id", _handle);
        return false;
    }
    field_reader body(received.body);
    body(ozu::json_key::download_location, _downloadLocation)("downloadHttpUrl", _downloadHttpUrl)(
        ozu::json_key::uri, _fileUri)(ozu::json_key::service_handle, _handle)(
        ozu::json_key::content_type, _contentType)("fileSize", _fileSize)("fileDeleteTime", _fileDeleteTime)("md5",
                                                                                                             _md5);
    const Json::Value& cache_control = body["cacheControl"];
    if (!cache_control.isNull()) {
        if (!field_reader(cache_control)("expires", _expires)("maxStale", _maxStale)("noCache", _noCache).ok())
            body.fail();
        OZU_ERROR(_logger, "expires : ", _expires);
    } else {
        OZU_ERROR(_logger, "cachce control is not found");
    }
    OZU_ERROR(_logger, "Unpack the message service_id", _handle);
    return body.ok();
}

bool notify_file_available_msg::process(ozu_interface&)
{
    return false;
}

csw::base::shared_ptr<std::string> notify_file_available_msg::pack_response(std::int32_t code)
{
    if (code == response_code::not_registered) {
        auto text = standard_reply(code, _handle);
        if (text)
            OZU_DEBUG(_logger, "Message: ", excerpt(*text));
        return text;
    }
    if (code != response_code::success)
        return standard_reply(code, _handle);
    auto text = reply(notice, {_appInstanceId, _version, file_available, _handle, _fileUri, _downloadLocation,
                               _downloadHttpUrl, mode, _contentType, _fileSize, _fileDeleteTime, _expires,
                               static_cast<int>(_maxStale), static_cast<int>(_noCache), _md5});
    OZU_DEBUG(_logger, "location : ", excerpt(_downloadLocation), "downloadHttpUrl : ", excerpt(_downloadHttpUrl),
              "path : ", excerpt(_fileUri), " md5: ", _md5);
    OZU_ERROR(_logger, "@@@ Buffer created : ", excerpt(*text));
    record<FDFileAvailableLogEvent>(static_cast<std::uint32_t>(_handle), _fileUri, _downloadLocation, _downloadHttpUrl,
                                    std::string(mode), _contentType, std::uint64_t{_expires},
                                    static_cast<std::uint8_t>(_maxStale), static_cast<std::uint8_t>(_noCache),
                                    static_cast<std::uint64_t>(_fileSize),
                                    static_cast<std::uint64_t>(static_cast<std::int64_t>(_fileDeleteTime)), _md5);
    return text;
}

} // namespace adp

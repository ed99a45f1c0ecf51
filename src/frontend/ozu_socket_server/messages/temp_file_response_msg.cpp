#include "frontend/ozu_socket_server/messages/temp_file_response_msg.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/interface/untaken_loan.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/json_read.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/messages/message_texts.h"
#include "frontend/ozu_socket_server/messages/ozu_interface.h"
#include "services/file_delivery/interface/lent_descriptors.h"

#include <json/value.h>

namespace adp {

namespace {

constexpr char success[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceSuccess" },"body":{"serviceHandle":"%s"}}})";
constexpr char request_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":"%s","errorId":1,"errorMsg":"request error"}}})";
constexpr char parse_error[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"parseError" },"body":{"serviceHandle":"%s","errorId":%d,"errorMsg":"parsing error"}}})";
constexpr char not_registered[] =
    R"({"message":{"appInstanceId":"%s", "header":{"version":"%s","typeId":%d,"type":"serviceError" },"body":{"serviceHandle":"%s","errorId":%d,"errorMsg":"client not registered"}}})";

/// Appends one file per element of `list`, when it is an array. An element that cannot be read fails the list, and
/// is appended all the same with what of it can be read, its descriptor above all, so that it can be given up.
bool read_files(const Json::Value& list, std::vector<ozu::FileUriDescPair>& out,
                const csw::logging::logger_iface* logger, const char* name)
{
    if (!list.isArray())
        return true;
    OZU_DEBUG(logger, "size of the array ", name, ": ", list.size());
    if (!json_read::within_list_bound(list, name)) {
        // Refused whole without a line an entry: only the descriptors are taken, so that they can be given up.
        for (const Json::Value& element : list)
            if (const auto descriptor = json_read::to_int(json_read::member(element, "fileDescriptor")))
                out.push_back({{}, *descriptor});
        return false;
    }
    bool read = true;
    for (const Json::Value& element : list) {
        ozu::FileUriDescPair file;
        const bool uri_read = field_reader(element)(ozu::json_key::file_uri, file.fileUri).ok();
        const bool descriptor_read = field_reader(element)("fileDescriptor", file.fileDescriptor).ok();
        read = read && uri_read && descriptor_read; // the reader logged what it could not read
        OZU_DEBUG(logger, "fileUri: ", excerpt(file.fileUri), " fileDescriptor: ", file.fileDescriptor);
        out.push_back(std::move(file));
    }
    return read;
}

} // namespace

tempFileResponseMsg::tempFileResponseMsg()
{
    OZU_SCOPE_TRACE(_logger, "tempFileResponseMsg");
    if (!_coordinatedTimeService)
        OZU_ERROR(_logger, "Failed to get _coordinatedTimeService instance");
}

bool tempFileResponseMsg::unpack(const Json::Value& root)
{
    const envelope received(root);
    // An envelope that fails past its typeId still names the lists of a 65: they are read all the same, so that
    // every descriptor that they lend is known and can be given up.
    const bool envelope_read = read_envelope(received);
    if (!envelope_read && _typeId != type_id)
        return false;
    bool result = envelope_read;
    if (_typeId == type_id) {
        OZU_DEBUG(_logger, "version : ", excerpt(_version), "app_id : ", excerpt(_appInstanceId));
        if (!received.has_body()) {
            OZU_DEBUG(_logger, "body is not found in JSON message");
        } else {
            // Both lists are read whatever fails, so that every descriptor that they name is known.
            const bool id_read = field_reader(received.body)(ozu::json_key::service_id, _response.serviceId).ok();
            const bool free_read =
                read_files(json_read::member(received.body, "freeList"), _response.freeList, _logger, "freeList");
            const bool used_read =
                read_files(json_read::member(received.body, "usedList"), _response.usedList, _logger, "usedList");
            result = result && id_read && free_read && used_read;
        }
    }
    OZU_INFO(_logger, " Message ", _typeId, " has been handled");
    return result;
}

bool tempFileResponseMsg::process(ozu_interface& gateway)
{
    if (_typeId != type_id)
        return false;
    return gateway.temp_file_response(_appInstanceId, _response);
}

void tempFileResponseMsg::give_up_lent_descriptors()
{
    const auto count = _response.freeList.size() + _response.usedList.size();
    if (count == 0)
        return;
    OZU_ERROR(_logger, "temporary-file response not carried out: its ", count, " files are given up");
    ozu::giveUpDescriptors(_response.freeList);
    ozu::giveUpDescriptors(_response.usedList);
}

void give_up_untaken_loan(const std::string& json)
{
    Json::Value value;
    if (!json_parse_mgr().parse(std::make_shared<std::string>(json), value))
        return;
    tempFileResponseMsg response;
    response.unpack(value);
    if (response.getTypeId() == tempFileResponseMsg::type_id)
        response.give_up_lent_descriptors();
}

bool readable_message(const std::string& json)
{
    Json::Value value;
    return json_parse_mgr().parse(std::make_shared<std::string>(json), value);
}

csw::base::shared_ptr<std::string> tempFileResponseMsg::pack_response(std::int32_t code)
{
    switch (code) {
    case response_code::success:
        return reply(success, {_appInstanceId, _version, code, _response.serviceId});
    case response_code::request_error:
        return reply(request_error, {_appInstanceId, _version, code, _response.serviceId});
    case response_code::parse_error:
        return reply(parse_error, {_appInstanceId, _version, code, _response.serviceId, code});
    case response_code::not_registered:
        return reply(not_registered, {_appInstanceId, _version, code, _response.serviceId, code});
    default:
        return {};
    }
}

} // namespace adp

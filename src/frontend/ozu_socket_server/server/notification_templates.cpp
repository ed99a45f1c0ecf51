#include "frontend/ozu_socket_server/server/notification_templates.h"

#include <array>
#include <charconv>

namespace adp {
namespace {

/// Builds one message of the envelope: the header of "string" version, then the body members as they are added.
class request_writer
{
public:
    request_writer(const std::string& appInstanceId, std::int32_t typeId, std::string_view type)
    {
        _text = R"({"message":{"appInstanceId":)";
        append_json_string(_text, appInstanceId);
        _text += R"(, "header":{"version":"string","typeId":)";
        _text += std::to_string(typeId);
        _text += R"(,"type":")";
        _text += type;
        _text += R"(" })";
    }

    request_writer& text(std::string_view key, std::string_view value)
    {
        member(key);
        append_json_string(_text, value);
        return *this;
    }

    template <typename Number>
    request_writer& number(std::string_view key, Number value)
    {
        member(key);
        _text += std::to_string(value);
        return *this;
    }

    /// Six decimals, whatever the process locale.
    request_writer& fixed(std::string_view key, float value)
    {
        member(key);
        std::array<char, 64> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<double>(value),
                                           std::chars_format::fixed, 6);
        _text.append(digits.data(), written.ptr);
        return *this;
    }

    /// An empty body object, for a message class that fills it itself.
    request_writer& empty_body()
    {
        _text += R"(,"body":{)";
        _body_open = true;
        return *this;
    }

    std::string finish()
    {
        if (_body_open)
            _text += '}';
        _text += "}}";
        return std::move(_text);
    }

private:
    void member(std::string_view key)
    {
        _text += _body_open ? "," : R"(,"body":{)";
        _body_open = true;
        _text += '"';
        _text += key;
        _text += "\":";
    }

    std::string _text;
    bool _body_open = false;
};

constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex_digits[byte >> 4];
                out += hex_digits[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::string notification_request_text(const notification_params& params)
{
    const auto& app = params.appInstanceId;
    const auto id = params.typeId;
    switch (id) {
    case 19:
        return request_writer(app, id, "serviceStarted").number("serviceHandle", params.serviceHandle).finish();
    case 20:
        return request_writer(app, id, "serviceStopped").number("serviceHandle", params.serviceHandle).finish();
    case 21:
        return request_writer(app, id, "mpdUpdated").number("serviceHandle", params.serviceHandle).finish();
    case 23:
        return request_writer(app, id, "serviceUpdatesAvailable").finish();
    case 24:
        return request_writer(app, id, "broadcastCoverage")
            .number("state", params.state)
            .text("msg", params.msg)
            .finish();
    case 25:
    case 26:
        return request_writer(app, id, id == 25 ? "serviceStalled" : "serviceError")
            .number("serviceHandle", params.serviceHandle)
            .number("errorId", params.errorId)
            .text("errorMsg", params.errorMsg)
            .finish();
    case 28:
        return request_writer(app, id, "serviceInitiated")
            .number("serviceHandle", params.serviceHandle)
            .number("errorId", 1)
            .text("errorMsg", "string")
            .finish();
    case 36:
        return request_writer(app, id, "signalLevelNotification")
            .number("serviceHandle", params.serviceHandle)
            .number("signalLevel", params.signalLevel)
            .fixed("excessSNR", params.excessSNR)
            .finish();
    case 45:
        return request_writer(app, id, "insufficientStorage")
            .number("serviceHandle", params.serviceHandle)
            .text("uri", params.uri)
            .number("reasonID", params.reasonID)
            .text("mountPoint", params.mountPoint)
            .number("totalStorageNeeded", params.totalStorageNeeded)
            .finish();
    case 46:
        return request_writer(app, id, "inaccessibleLocation")
            .text("warningMsg", params.warningMsg)
            .text("mountPoint", params.mountPoint)
            .finish();
    case 49:
        return request_writer(app, id, "fileDownloadStateUpdatesAvailable").finish();
    default:
        return {};
    }
}

std::string unsupported_notification_text(const std::string& appInstanceId, std::int32_t serviceHandle)
{
    return request_writer(appInstanceId, 27, "serviceError")
        .number("serviceHandle", serviceHandle)
        .number("errorId", 1)
        .text("errorMsg", "message not supported")
        .finish();
}

std::string file_failure_request_text(const std::string& appInstanceId, std::int32_t serviceHandle,
                                      const std::string& uri)
{
    return request_writer(appInstanceId, 39, "fileDownloadFailure")
        .number("serviceHandle", serviceHandle)
        .text("uri", uri)
        .finish();
}

std::string interface_indication_text(const std::string& appInstanceId, const std::string& interfaceName,
                                      std::uint32_t interfaceIndex)
{
    return request_writer(appInstanceId, 61, "interfaceIndication")
        .text("interfaceName", interfaceName)
        .number("interfaceIndex", interfaceIndex)
        .finish();
}

std::string update_service_handle_text(const std::string& appInstanceId, std::uint64_t tmgi,
                                       std::uint32_t serviceHandle)
{
    return request_writer(appInstanceId, 63, "updateServiceHandle")
        .number("tmgi", tmgi)
        .number("serviceHandle", serviceHandle)
        .finish();
}

std::string sai_list_seed_text(const std::string& appInstanceId)
{
    return request_writer(appInstanceId, 62, "saiListUpdate").empty_body().finish();
}

} // namespace adp

/*
 * Builds the JSON texts of notifications by filling constant templates, and keeps no state between
 * calls. notification_request_text chooses a template by the record's type id, while the other
 * functions each fill one fixed template. The values passed to fill_template stand in the order of
 * the placeholders, so a change to a template's fields needs the same change in its value list.
 * Each text begins with the marker at which msg_splitter cuts a stream, so that opening has to
 * stay exactly as it is, without added blanks.
 */
#include "frontend/ozu_socket_server/server/notification_templates.h"

#include "frontend/ozu_socket_server/messages/message_template.h"

namespace adp {
namespace {

// clang-format off
constexpr char service_started[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"serviceStarted" },"body":{"serviceHandle":%d}}})";
constexpr char service_stopped[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"serviceStopped" },"body":{"serviceHandle":%d}}})";
constexpr char mpd_updated[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"mpdUpdated" },"body":{"serviceHandle":%d}}})";
// Has no body object at all, unlike most of its neighbours, so a receiver cannot count on finding
// one.
constexpr char updates_available[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"serviceUpdatesAvailable"}}})";
constexpr char service_error[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"serviceError"},"body":{"serviceHandle":%d, "errorId":%d,"errorMsg":"%s"}}})";
constexpr char service_stalled[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"serviceStalled"},"body":{"serviceHandle":%d, "errorId":%d,"errorMsg":"%s"}}})";
// The error id 1 and the message are fixed text here, not placeholders; the record's own error
// fields never reach this notification.
constexpr char service_initiated[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"serviceInitiated"},"body":{"serviceHandle":%d, "errorId":1,"errorMsg":"string"}}})";
constexpr char coverage[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"broadcastCoverage"},"body":{"state":%d,"msg":"%s"}}})";
constexpr char signal_level[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"signalLevelNotification" },"body":{"serviceHandle":%d,"signalLevel":%d,"excessSNR":%f}}})";
constexpr char inaccessible_location[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"inaccessibleLocation" },"body":{"warningMsg":"%s","mountPoint":"%s"}}})";
constexpr char insufficient_storage[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"insufficientStorage"},"body":{"serviceHandle":%d, "uri":"%s","reasonID":%d,"mountPoint":"%s", "totalStorageNeeded":%llu }}})";
constexpr char state_updates_available[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"fileDownloadStateUpdatesAvailable"}}})";
// The type id 27 is part of the text, so only the app and the handle are filled in. Its type name
// is the same as that of id 26, which leaves the id to tell the two apart.
constexpr char not_supported[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":27,"type":"serviceError" },"body":{"serviceHandle":%d,"errorId":1,"errorMsg":"message not supported"}}})";
constexpr char file_failure[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"fileDownloadFailure" },"body":{"serviceHandle":%d,"uri":"%s"}}})";
constexpr char interface_indication[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"interfaceIndication" },"body":{"interfaceName":"%s","interfaceIndex":%d}}})";
// The tmgi is written as a bare 64-bit number. A JSON reader that keeps numbers as doubles loses
// exactness above 9007199254740992.
constexpr char update_service_handle[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"updateServiceHandle" },"body":{"tmgi":%llu,"serviceHandle":%u}}})";
// The body is an empty object without placeholders; any list content has to be added after the
// template is filled.
constexpr char sai_list_update[] = R"({"message":{"appInstanceId":"%s", "header":{"version":"string","typeId":%d,"type":"saiListUpdate" },"body":{}}})";
// clang-format on

} // namespace

// Returns an empty string for a type id without a case, so a caller has to check for that before
// sending. A record with type 19, app a and handle 7 takes the first case and yields a
// serviceStarted text with typeId 19 and serviceHandle 7. A new type needs both a template and a
// case here.
std::string notification_request_text(const notification_params& params)
{
    const auto& app = params.appInstanceId;
    const auto id = params.typeId;
    const auto handle = params.serviceHandle;
    switch (id) {
    case 19:
        return fill_template(service_started, {app, id, handle});
    case 20:
        return fill_template(service_stopped, {app, id, handle});
    case 21:
        return fill_template(mpd_updated, {app, id, handle});
    case 23:
        return fill_template(updates_available, {app, id});
    case 24:
        return fill_template(coverage, {app, id, params.state, params.msg});
    case 25:
        return fill_template(service_stalled, {app, id, handle, params.errorId, params.errorMsg});
    case 26:
        return fill_template(service_error, {app, id, handle, params.errorId, params.errorMsg});
    case 28:
        return fill_template(service_initiated, {app, id, handle});
    case 36:
        return fill_template(signal_level, {app, id, handle, params.signalLevel, params.excessSNR});
    case 45:
        return fill_template(insufficient_storage, {app, id, handle, params.uri, params.reasonID, params.mountPoint,
                                                    params.totalStorageNeeded});
    case 46:
        return fill_template(inaccessible_location, {app, id, params.warningMsg, params.mountPoint});
    case 49:
        return fill_template(state_updates_available, {app, id});
    // Reached by the gaps in the numbering, such as 22, and by ids that have a function of their
    // own: 27, 39, 61, 62 and 63.
    default:
        return {};
    }
}

std::string unsupported_notification_text(const std::string& appInstanceId, std::int32_t serviceHandle)
{
    return fill_template(not_supported, {appInstanceId, serviceHandle});
}

// Supplies type id 39 itself, since no record passes through the switch for this text.
std::string file_failure_request_text(const std::string& appInstanceId, std::int32_t serviceHandle,
                                      const std::string& uri)
{
    return fill_template(file_failure, {appInstanceId, 39, serviceHandle, uri});
}

std::string interface_indication_text(const std::string& appInstanceId, const std::string& interfaceName,
                                      std::uint32_t interfaceIndex)
{
    return fill_template(interface_indication, {appInstanceId, 61, interfaceName, interfaceIndex});
}

std::string update_service_handle_text(const std::string& appInstanceId, std::uint64_t tmgi,
                                       std::uint32_t serviceHandle)
{
    // The wide tmgi comes before the 32-bit handle, matching %llu and then %u in the template;
    // swapping them would pair each value with the wrong conversion.
    return fill_template(update_service_handle, {appInstanceId, 63, tmgi, serviceHandle});
}

// Needs only the app, because the type id 62 is fixed and the template's body starts out empty.
std::string sai_list_seed_text(const std::string& appInstanceId)
{
    return fill_template(sai_list_update, {appInstanceId, 62});
}

} // namespace adp

#pragma once

#include <cstdint>
#include <string>

namespace adp {

/// One notification for an app instance, as the event sink fills it. Every text is inserted JSON-escaped, so no
/// value can change the structure of the text that it is written into.
struct notification_params
{
    std::string appInstanceId;
    std::string msg;      ///< 24
    std::string errorMsg; ///< 25, 26
    std::int32_t serviceHandle = 0;
    std::int32_t state = 0; ///< 24
    std::int32_t typeId = 0;
    std::int32_t errorId = 0;     ///< 25, 26
    std::int32_t signalLevel = 0; ///< 36
    float excessSNR = 0;          ///< 36, written with six decimals
    std::string streamingMethod;  ///< 80, which has no template
    std::uint32_t serviceType = 0;
    std::string warningMsg;               ///< 46
    std::string mountPoint;               ///< 45, 46
    std::string uri;                      ///< 45
    std::int32_t reasonID = 0;            ///< 45
    std::uint64_t totalStorageNeeded = 0; ///< 45, a count of bytes
};

/// The request text from which the message class of `params.typeId` writes the notification; empty for a typeId that
/// has no template. Written whole, however long its texts.
std::string notification_request_text(const notification_params& params);

/// The "message not supported" error (27) for a notification whose class is missing.
std::string unsupported_notification_text(const std::string& appInstanceId, std::int32_t serviceHandle);

/// The fileDownloadFailure request (39) for one file of a service.
std::string file_failure_request_text(const std::string& appInstanceId, std::int32_t serviceHandle,
                                      const std::string& uri);

/// The interfaceIndication notification (61).
std::string interface_indication_text(const std::string& appInstanceId, const std::string& interfaceName,
                                      std::uint32_t interfaceIndex);

/// The updateServiceHandle notification (63), with all 64 bits of the TMGI.
std::string update_service_handle_text(const std::string& appInstanceId, std::uint64_t tmgi,
                                       std::uint32_t serviceHandle);

/// The seed of the saiListUpdate notification (62), from which its message class writes the lists.
std::string sai_list_seed_text(const std::string& appInstanceId);

} // namespace adp

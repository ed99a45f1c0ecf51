#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"

namespace adp {
namespace {

constexpr std::uint32_t md5_field_bytes = 26;

/// A flag prints as 1 or 0 but packs as the byte it is.
void add_flag(csw::logging::event_fields& fields, std::string_view open, std::uint8_t flag, std::string_view close)
{
    fields.print({open, flag ? "1" : "0", close}).payload().u8(flag);
}
} // namespace

CommonFDReceiveRequestLogEvent::CommonFDReceiveRequestLogEvent(
    std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId,
    std::uint32_t type, std::int32_t timeToLive, const std::string& wakeUpDestinationId, const std::string& mountPoint)
    : I1FDLogEvent(nullptr, "[ I1_COMMON_FD_REQUEST_RECEIVE_EVENT ]", 0, seconds, microseconds, source, appInstanceId)
{
    _fields.u8("Type: <", type)
        .u64("Time to live: <", timeToLive)
        .sized_text("Wake up Notification Destination ID length: <", "Wake up Notification Destination ID: <",
                    wakeUpDestinationId)
        .sized_text("Mount Point location length:  < ", "Mount Point location: < ", mountPoint, " > ");
}

std::string CommonFDReceiveRequestLogEvent::pack() const
{
    static const auto* const logger = csw::logging::get_logger(ozu::log_tag::ozu_kordi);
    OZU_DEBUG(logger, " CommonFDReceiveRequestLogEvent::pack() ");
    OZU_DEBUG(logger, " CommonFDReceiveRequestLogEvent:: binary blob length ", _fields.packed().size());
    return I1FDLogEvent::pack();
}

FDCaptureLogEvent::FDCaptureLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                     const std::string& appInstanceId, std::uint32_t type, std::uint32_t serviceHandle,
                                     const std::string& uri, const std::string& mode)
    : I1FDLogEvent("FDCaptureLogEvent", "[ I1_FD_CAPTURE_RECEIVE_EVENT ]", 1, seconds, microseconds, source,
                   appInstanceId)
{
    _fields.u8("Type: <", type)
        .u64("Service ID: <", serviceHandle)
        .sized_text("URI length: <", "URI: <", uri)
        .sized_text("Mode length: <", "Mode: <", mode);
}

FDServiceListLogEvent::FDServiceListLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                             const std::string& appInstanceId, std::uint32_t totalServices,
                                             const fd_service_list_entry& service, std::uint16_t index)
    : I1FDLogEvent("FDServiceListLogEvent", "[ I1_FD_SERVICE_LIST_EVENT ]", 2, seconds, microseconds, source,
                   appInstanceId)
{
    const auto uris = csw::logging::fitting<std::uint16_t>(service.fileUris, "file URIs of a service");
    _fields.u16("Total no of services: <", totalServices)
        .u16("Index of service: <", index)
        .sized_text("Service ID length: <", "> Service ID: <", service.serviceId, "")
        .u64("> Service Handle: <", service.serviceHandle, "")
        .u8("> Service Availability: <", service.serviceAvailability)
        .u16("Number of files: <", uris.size())
        .items("File URIs: <", uris, &I1LogEvent::pack_capped, "")
        .u64("> Session start time: <", service.sessionStartTime, "")
        .u64("> Session end time: <", service.sessionEndTime, ">");
}

FDFileAvailableLogEvent::FDFileAvailableLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                 const ipaddress& source, const std::string& appInstanceId,
                                                 std::uint32_t serviceHandle, const std::string& uri,
                                                 const std::string& location, const std::string& downloadHttpUrl,
                                                 const std::string& mode, const std::string& contentType,
                                                 std::uint64_t cacheControlExpires, std::uint8_t maxStale,
                                                 std::uint8_t noCache, std::uint64_t fileSize,
                                                 std::uint64_t fileDeleteTime, const std::string& md5)
    : I1FDLogEvent("FDFileAvailableLogEvent", "[ I1_FD_FILE_AVAILABLE_EVENT ]", 4, seconds, microseconds, source,
                   appInstanceId)
{
    _fields.u64("Service ID: <", serviceHandle)
        .sized_text("URI length: <", "URI: <", uri)
        .sized_text("Location length: <", "Location: <", location)
        .sized_text("Download httpurl length: <", "Download httpurl: <", downloadHttpUrl)
        .sized_text("Mode length: <", "Mode: <", mode)
        .sized_text("Content type length: <", "Content type: <", contentType)
        .u64("Cache control expires: <", cacheControlExpires);
    add_flag(_fields, "Max stale: <", maxStale, "> ");
    add_flag(_fields, "No cache: <", noCache, "> ");
    _fields.u64("File size: <", fileSize).u64("File Delete time: <", fileDeleteTime).print({"MD5: <", md5, "> "});
    _fields.payload().padded(md5, md5_field_bytes);
}

FDFileListLogEvent::FDFileListLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                       const std::string& appInstanceId, const std::vector<fd_file_list_entry>& files)
    : I1FDLogEvent("FDFileListLogEvent", "[ I1_FILE_LIST_EVENT ]", 5, seconds, microseconds, source, appInstanceId)
{
    const auto kept = csw::logging::fitting<std::uint16_t>(files, "files");
    _fields.u16("No of services: <", kept.size()).print({"Service meta data: <"});
    for (const fd_file_list_entry& file : kept) {
        _fields.print({"["})
            .u64("Service Handle: <", file.serviceHandle)
            .u8("No of files per service: <", file.numberOfFiles, "> [")
            .print({"URI length: <", file.uri.size(), "> URI: <", file.uri});
        pack_capped(_fields.payload(), file.uri);
        _fields.sized_text("> Location length: <", "> Location: <", file.location, "")
            .sized_text("> Mode length: <", "> Mode: <", file.mode, "")
            .sized_text("> Content type length: <", "> Content type: <", file.contentType, "")
            .u64("> Cache control expires: <", file.cacheControlExpires, "");
        add_flag(_fields, "> Max stale: <", file.maxStale, "");
        add_flag(_fields, "> No cache: <", file.noCache, "");
        _fields.u64("> File size: <", file.fileSize, ">]]");
    }
    _fields.print({"> "});
}

RunningFDFileListLogEvent::RunningFDFileListLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                     const ipaddress& source, const std::string& appInstanceId,
                                                     const std::vector<std::pair<std::uint32_t, std::string>>& services)
    : I1FDLogEvent("RunningFDFileListLogEvent", "[ I1_RUNNING_FD_SERVICES_EVENT ]", 6, seconds, microseconds, source,
                   appInstanceId)
{
    const auto kept = csw::logging::fitting<std::uint16_t>(services, "running services");
    _fields.u16("No of services: <", kept.size()).print({"Service meta data: <"});
    for (const auto& [handle, uri] : kept) {
        _fields.print({"["})
            .u64("Service Handle: <", handle, "")
            .print({"> URI length: <", uri.size(), "> URI: <", uri, ">]"});
        pack_capped(_fields.payload(), uri);
    }
    _fields.print({"> "});
}

FDFailureNotificationLogEvent::FDFailureNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                             const ipaddress& source, const std::string& appInstanceId,
                                                             std::uint32_t serviceHandle, const std::string& uri)
    : I1FDLogEvent("FDFailureNotificationLogEvent", "[ I1_FD_FAILURE_NOTIFICATION_EVENT ]", 7, seconds, microseconds,
                   source, appInstanceId)
{
    _fields.u64("Service handle: <", serviceHandle).sized_text("URI length: <", "URI: <", uri);
}

FDInsufficientStorageLogEvent::FDInsufficientStorageLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                             const ipaddress& source, const std::string& appInstanceId,
                                                             std::uint32_t serviceHandle, const std::string& uri,
                                                             std::uint8_t warningId, const std::string& mountPoint,
                                                             std::uint64_t totalStorageNeeded)
    : I1FDLogEvent("FDInsufficientStorageLogEvent", "[ I1_FD_INSUFFICIENT_STORAGE_NOTIFICATION_EVENT ]", 8, seconds,
                   microseconds, source, appInstanceId)
{
    _fields.u64("Service handle: <", serviceHandle)
        .sized_text("URI length: <", "URI: <", uri)
        .u8("warning id: <", warningId)
        .print(
            {"Mount Point Location Length: <", mountPoint.size(), ">", "Mount Point Location: <", mountPoint, " > "});
    _fields.payload().text16(mountPoint);
    _fields.u64("total storage needed: <", totalStorageNeeded, " > ");
}

FDInaccessibleLocationLogEvent::FDInaccessibleLocationLogEvent(
    std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId,
    std::uint32_t /*serviceHandle*/, const std::string& warningMessage, const std::string& mountPoint)
    : I1FDLogEvent("FDInaccessibleLocationLogEvent", "[ I1_FD_INACCESSIBLE_LOCATION_NOTIFICATION_EVENT ]", 9, seconds,
                   microseconds, source, appInstanceId)
{
    _fields.print({"warning message Length: <", warningMessage.size(), ">warning message: <", warningMessage,
                   ">Mount Point Location Length: <", mountPoint.size(), " >Mount Point Location: <", mountPoint,
                   " > "});
    _fields.payload().text16(warningMessage).text16(mountPoint);
}

FDProgressIndicationLogEvent::FDProgressIndicationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                           const ipaddress& source, const std::string& appInstanceId,
                                                           const std::string& uri, const std::string& md5,
                                                           std::uint32_t fileDownloadType, std::uint64_t bytesReceived,
                                                           std::uint64_t bytesNeeded, std::uint64_t bytesDecoded,
                                                           std::uint64_t fileSize, std::uint32_t currentReceptionMethod)
    : I1FDLogEvent("FDProgressIndicationLogEvent", "[ I1_FD_PROGRESS_INDICATION_EVENT ]", 10, seconds, microseconds,
                   source, appInstanceId)
{
    _fields.sized_text("URI length: <", "URI: <", uri)
        .u16("MD5 length : <", md5.size())
        .print({"MD5: <", md5, "> "})
        .payload()
        .padded(md5, md5_field_bytes);
    _fields.u8("File download type: <", fileDownloadType).u64("Bytes received: <", bytesReceived);
    if (fileDownloadType != 0)
        return;
    _fields.u64("Bytes needed: <", bytesNeeded)
        .u64("Bytes decoded: <", bytesDecoded)
        .u64("File size: <", fileSize)
        .u64("Current reception method: <", currentReceptionMethod);
}

} // namespace adp

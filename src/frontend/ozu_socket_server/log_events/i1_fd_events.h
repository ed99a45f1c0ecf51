#pragma once

#include "frontend/ozu_socket_server/log_events/i1_log_event.h"

#include <utility>
#include <vector>

// Packet 9. Each constructor takes the time, the source and the app instance id first. The URIs of the three list
// events are packed as at most 256 bytes, but printed whole.

namespace adp {

/// Sub packet 0. `type`: 0 registration, 1 deregistration, 2 service list, 3 captured-file list or download state,
/// 5 running services, 6 storage location.
class CommonFDReceiveRequestLogEvent : public I1FDLogEvent
{
public:
    CommonFDReceiveRequestLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                   const std::string& appInstanceId, std::uint32_t type, std::int32_t timeToLive,
                                   const std::string& wakeUpDestinationId, const std::string& mountPoint);

    std::string pack() const override;
};

/// Sub packet 1. `type`: 0 start, 1 stop, 2 deletion of one file, 3 deletion of a service's files.
class FDCaptureLogEvent : public I1FDLogEvent
{
public:
    FDCaptureLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                      const std::string& appInstanceId, std::uint32_t type, std::uint32_t serviceHandle,
                      const std::string& uri, const std::string& mode);
};

/// One service of a file-delivery service list.
struct fd_service_list_entry
{
    std::uint32_t serviceHandle = 0;
    std::string serviceId;
    std::uint32_t serviceAvailability = 0;
    std::vector<std::string> fileUris;
    std::uint64_t sessionStartTime = 0;
    std::uint64_t sessionEndTime = 0;
};

/// Sub packet 2: one service of a list reply, `index` counting from 1. The availability is recorded as given.
class FDServiceListLogEvent : public I1FDLogEvent
{
public:
    FDServiceListLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                          const std::string& appInstanceId, std::uint32_t totalServices,
                          const fd_service_list_entry& service, std::uint16_t index);
};

/// Sub packet 4. The MD5 text takes exactly 26 bytes, cut or followed by zeros.
class FDFileAvailableLogEvent : public I1FDLogEvent
{
public:
    FDFileAvailableLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                            const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                            const std::string& location, const std::string& downloadHttpUrl, const std::string& mode,
                            const std::string& contentType, std::uint64_t cacheControlExpires, std::uint8_t maxStale,
                            std::uint8_t noCache, std::uint64_t fileSize, std::uint64_t fileDeleteTime,
                            const std::string& md5);
};

/// One file of a file list reply.
struct fd_file_list_entry
{
    std::uint32_t serviceHandle = 0;
    std::uint8_t numberOfFiles = 0;
    std::string uri;
    std::string location;
    std::string mode;
    std::string contentType;
    std::uint64_t cacheControlExpires = 0;
    std::uint8_t maxStale = 0;
    std::uint8_t noCache = 0;
    std::uint64_t fileSize = 0;
};

/// Sub packet 5: the files of a captured-file list or download state reply.
class FDFileListLogEvent : public I1FDLogEvent
{
public:
    FDFileListLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                       const std::string& appInstanceId, const std::vector<fd_file_list_entry>& files);
};

/// Sub packet 6: the running services, each a service handle and a URI.
class RunningFDFileListLogEvent : public I1FDLogEvent
{
public:
    RunningFDFileListLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                              const std::string& appInstanceId,
                              const std::vector<std::pair<std::uint32_t, std::string>>& services);
};

/// Sub packet 7.
class FDFailureNotificationLogEvent : public I1FDLogEvent
{
public:
    FDFailureNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                  const std::string& appInstanceId, std::uint32_t serviceHandle,
                                  const std::string& uri);
};

/// Sub packet 8.
class FDInsufficientStorageLogEvent : public I1FDLogEvent
{
public:
    FDInsufficientStorageLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                  const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                                  std::uint8_t warningId, const std::string& mountPoint,
                                  std::uint64_t totalStorageNeeded);
};

/// Sub packet 9. The service handle is not recorded.
class FDInaccessibleLocationLogEvent : public I1FDLogEvent
{
public:
    FDInaccessibleLocationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                   const std::string& appInstanceId, std::uint32_t serviceHandle,
                                   const std::string& warningMessage, const std::string& mountPoint);
};

/// Sub packet 10. `fileDownloadType` 0 is progress; with any other, a suspension, nothing after the received bytes
/// is recorded. The MD5 text takes exactly 26 bytes, after its own whole length.
class FDProgressIndicationLogEvent : public I1FDLogEvent
{
public:
    FDProgressIndicationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                 const std::string& appInstanceId, const std::string& uri, const std::string& md5,
                                 std::uint32_t fileDownloadType, std::uint64_t bytesReceived, std::uint64_t bytesNeeded,
                                 std::uint64_t bytesDecoded, std::uint64_t fileSize,
                                 std::uint32_t currentReceptionMethod);
};

} // namespace adp

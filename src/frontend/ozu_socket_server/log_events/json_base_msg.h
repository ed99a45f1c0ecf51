#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace Json {
class Value;
}

// The JSON messages that the middleware sends to the Java side of the application, and the names they share.

namespace adp::json_names {

inline constexpr char message[] = "message";
inline constexpr char header[] = "header";
inline constexpr char appInstanceId[] = "appInstanceId";
inline constexpr char version[] = "version";
inline constexpr char typeId[] = "typeId";
inline constexpr char type[] = "type";
inline constexpr char body[] = "body";

inline constexpr char tempFileRequest[] = "tempFileRequest";
inline constexpr char fileAvailable[] = "fileAvailable";
inline constexpr char listPendingDownloadsResponse[] = "listPendingDownloadsResponse";
inline constexpr char getDownloadStatusResponse[] = "getDownloadStatusResponse";
inline constexpr char resetDownloadKnowledgeResponse[] = "resetDownloadKnowledgeResponse";
inline constexpr char cleanup[] = "cleanup";
inline constexpr char fileDownloadFailure[] = "fileDownloadFailure";
inline constexpr char setTempFileRootDirectoryResponse[] = "setTempFileRootDirectoryResponse";
inline constexpr char stopCaptureResponse[] = "stopCaptureResponse";
inline constexpr char reportDownloadProgressResponse[] = "reportDownloadProgressResponse";
inline constexpr char streamingMethodNotification[] = "streamingMethodNotification";
inline constexpr char getDownloadStatusNotification[] = "getDownloadStatusNotification";

inline constexpr char serviceHandle[] = "serviceHandle";
inline constexpr char serviceId[] = "serviceId";
inline constexpr char tempFileRoot[] = "tempFileRoot";
inline constexpr char count[] = "count";
inline constexpr char usedTempFileUriList[] = "usedTempFileUriList";
inline constexpr char fileUri[] = "fileUri";
inline constexpr char uri[] = "uri";
inline constexpr char sourceUri[] = "sourceUri";
inline constexpr char contentType[] = "contentType";
inline constexpr char opaqueData[] = "opaqueData";
inline constexpr char finalDecodedFileUri[] = "finalDecodedFileUri";
inline constexpr char undecodedFileUri[] = "undecodedFileUri";
inline constexpr char pendingDownloadsList[] = "pendingDownloadsList";
inline constexpr char downloadStatus[] = "downloadStatus";
inline constexpr char status[] = "status";
inline constexpr char downloadLocation[] = "downloadLocation";
inline constexpr char failureReason[] = "failureReason";
inline constexpr char subscriptionId[] = "subscriptionId";
inline constexpr char undecodedFileUriList[] = "undecodedFileUriList";

/// The version that the notifications originated by the middleware carry.
inline constexpr char notification_version[] = "string";

} // namespace adp::json_names

namespace adp {

/// A message to the Java side, or a reply written the same way. The base writes the envelope; a subclass fills
/// the body. Every text is escaped by the JSON writer, so any bytes of an id or a body arrive as they were given.
class JsonBaseMsg
{
public:
    /// `ids` holds the app instance id and the version.
    JsonBaseMsg(std::pair<std::string, std::string> ids, std::uint32_t typeId, std::string type);
    virtual ~JsonBaseMsg() = default;

    /// Sets "version", "typeId" (as a signed number) and "type" of `header`.
    void toJsonHeader(Json::Value& header) const;

    /// Writes {"message": {"appInstanceId", "body", "header"}}, keys in order and indented by tabs, beginning and
    /// ending with a line end. A body that the subclass leaves unset is null.
    void toJsonString(std::ostream& out) const;

    std::string getAppInstanceId() const { return _appInstanceId; }

protected:
    /// Fills the body from the subclass's fields.
    virtual void toJsonBody(Json::Value& body) const = 0;

private:
    std::string _appInstanceId;
    std::string _version;
    std::uint32_t _typeId;
    std::string _type;
};

} // namespace adp

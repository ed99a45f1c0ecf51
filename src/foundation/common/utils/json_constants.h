/*
 * Holds the member names and message type values of the JSON exchanged with applications, so that
 * code building or reading a message can share one spelling. The quoted texts are the contract
 * with the other side: an identifier can be renamed within the program, but a changed text changes
 * the message itself. As inline constexpr arrays, they can be included in many source files and
 * still be one object each.
 */
#pragma once

// The fixed texts of the JSON messages exchanged with applications.

namespace ozu {

/// The members of the envelope, then those of the bodies.
namespace json_key {
// JSON member names are case-sensitive, so the camel case must be kept exactly.
inline constexpr char message[] = "message";
inline constexpr char header[] = "header";
inline constexpr char app_instance_id[] = "appInstanceId";
inline constexpr char version[] = "version";
// Distinct from "type" below, whose values are in message_type_name.
inline constexpr char type_id[] = "typeId";
inline constexpr char type[] = "type";
inline constexpr char body[] = "body";

inline constexpr char service_handle[] = "serviceHandle";
inline constexpr char service_id[] = "serviceId";
inline constexpr char temp_file_root[] = "tempFileRoot";
inline constexpr char count[] = "count";
inline constexpr char used_temp_file_uri_list[] = "usedTempFileUriList";
inline constexpr char file_uri[] = "fileUri";
inline constexpr char uri[] = "uri";
inline constexpr char source_uri[] = "sourceUri";
inline constexpr char content_type[] = "contentType";
inline constexpr char opaque_data[] = "opaqueData";
inline constexpr char final_decoded_file_uri[] = "finalDecodedFileUri";
inline constexpr char undecoded_file_uri[] = "undecodedFileUri";
inline constexpr char pending_downloads_list[] = "pendingDownloadsList";
inline constexpr char download_status[] = "downloadStatus";
// A separate member from "downloadStatus"; the two names are not interchangeable.
inline constexpr char status[] = "status";
inline constexpr char download_location[] = "downloadLocation";
inline constexpr char failure_reason[] = "failureReason";
inline constexpr char subscription_id[] = "subscriptionId";
// Differs from "undecodedFileUri" only by its ending, so a mix-up still compiles and names another
// member.
inline constexpr char undecoded_file_uri_list[] = "undecodedFileUriList";
inline constexpr char report_download_progress[] = "reportDownloadProgress";
} // namespace json_key

/// Values of the header's "type" in the messages that the middleware writes.
namespace message_type_name {
// These are values, not member names, though some resemble a key: "reportDownloadProgress" is a
// key, "reportDownloadProgressResponse" a type.
inline constexpr char temp_file_request[] = "tempFileRequest";
inline constexpr char file_available[] = "fileAvailable";
inline constexpr char list_pending_downloads_response[] = "listPendingDownloadsResponse";
inline constexpr char get_download_status_response[] = "getDownloadStatusResponse";
inline constexpr char reset_download_knowledge_response[] = "resetDownloadKnowledgeResponse";
inline constexpr char cleanup[] = "cleanup";
inline constexpr char file_download_failure[] = "fileDownloadFailure";
inline constexpr char set_temp_file_root_directory_response[] = "setTempFileRootDirectoryResponse";
inline constexpr char stop_capture_response[] = "stopCaptureResponse";
inline constexpr char report_download_progress_response[] = "reportDownloadProgressResponse";
inline constexpr char streaming_method_notification[] = "streamingMethodNotification";
// Shares its stem with "getDownloadStatusResponse"; only the whole text tells the two apart.
inline constexpr char get_download_status_notification[] = "getDownloadStatusNotification";
} // namespace message_type_name

} // namespace ozu

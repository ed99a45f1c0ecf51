#pragma once

// The fixed texts that components share. They are stored on disk or sent to peers, so no value may change.
// See also parameter_constants.h, json_constants.h and, for the loggers, log_tags.h.

namespace ozu {

/// The download status of a file.
namespace status_name {
inline constexpr char unknown[] = "STATUS_UNKNOWN";
inline constexpr char actively_downloading[] = "STATUS_ACTIVELY_DOWNLOADING";
inline constexpr char pending_download[] = "STATUS_PENDING_DOWNLOAD";
inline constexpr char pending_repair[] = "STATUS_PENDING_REPAIR";
inline constexpr char pending_download_window[] = "STATUS_PENDING_DOWNLOAD_WINDOW";
} // namespace status_name

/// The states in the list of download states.
namespace download_state_name {
inline constexpr char pending[] = "PENDING";
inline constexpr char in_progress[] = "IN_PROGRESS";
} // namespace download_state_name

/// The outcome of checking a request, and of carrying it out.
namespace result_name {
inline constexpr char request_valid[] = "REQUEST_VALID";
inline constexpr char request_invalid[] = "REQUEST_INVALID_STR";
inline constexpr char uri_invalid[] = "URI_INVALID";
inline constexpr char success[] = "SUCCESS";
inline constexpr char not_ready[] = "NOT_READY";
inline constexpr char cannot_change[] = "CANNOT_CHANGE";
inline constexpr char failure[] = "FAILURE";
inline constexpr char io_error[] = "IO_ERROR";
inline constexpr char cancelled[] = "CANCELLED";
inline constexpr char expired[] = "EXPIRED";
inline constexpr char already_done[] = "ALREADY_DONE";
} // namespace result_name

/// The application identities under which the middleware's own clients register.
namespace internal_app {
inline constexpr char bootstrap[] = "BOOTSTRAP_BROADCAST_APP";
inline constexpr char bootstrap_wakeup[] = "BOOTSTRAP_BROADCAST_APP_WAKEUP";
inline constexpr char unicast_broadcast[] = "unicast_broadcast_client";
inline constexpr char unicast_broadcast_wakeup[] = "wakeup_unicast_broadcast_client";
} // namespace internal_app

/// Versions of the middleware and of what it talks to.
namespace version_text {
/// In the start-up banner and in reports.
inline constexpr char middleware[] = "PRYL_5.2.1";
/// In the middleware-info reply to applications.
inline constexpr char middleware_info[] = "20.08.02";
} // namespace version_text

/// What is kept in the reliable data storage.
namespace persisted {
inline constexpr char minor_version[] = "2";
inline constexpr char major_version[] = "2";
inline constexpr char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

inline constexpr char service_discovery_folder[] = "service_discovery/";
inline constexpr char announcement_path[] = "service_discovery/sa_ota.txt";
inline constexpr char announcement_temp_path[] = "service_discovery/sa_ota_temp.txt";
inline constexpr char bootstrap_path[] = "service_discovery/sa_bootstrap.txt";
inline constexpr char bootstrap_temp_path[] = "service_discovery/sa_bootstrap_temp.txt";
inline constexpr char announcement_file[] = "sa_ota.txt";
inline constexpr char service_database_file[] = "service_discovery_persist.xml";
inline constexpr char service_database_version[] = "1.0";
/// Stands while a life that could not read the service database has not stored what it took in.
inline constexpr char unstored_life_note[] = "service_discovery_unstored_life.txt";
/// The stored MPDs and init segments that the last start could not read for a passing cause, one a line, each with
/// what identifies its stored item.
inline constexpr char unreadable_files_note[] = "service_discovery_unreadable_files.txt";
inline constexpr char timeout_counter_file[] = "timeout_counter.txt";

inline constexpr char lifecycle_folder[] = "LifecyclePersistDir";
inline constexpr char lifecycle_file[] = "LifecyclePersist.data";
inline constexpr char unicast_cache_file[] = "UnicastResponse_persist.xml";
inline constexpr char unicast_cache_folder[] = "unicastfilecache/";
inline constexpr char consumption_report_folder[] = "consumption_report/";
inline constexpr char used_temp_files_folder[] = "UsedFdPersistDir";
} // namespace persisted

/// The content type of a captured metadata envelope, which no app's file list shows.
inline constexpr char envelope_content_type[] = "application/mbms-envelope+xml";
inline constexpr char base64_encoding[] = "base64";
inline constexpr char location_header[] = "Location";
inline constexpr char carrier_configuration_text[] = "carrier-specific configuration";
inline constexpr char default_name[] = "default";

} // namespace ozu

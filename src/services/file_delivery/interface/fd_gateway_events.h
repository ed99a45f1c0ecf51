#pragma once

#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What other components report to the file-delivery gateway, copied and posted to its loop.

namespace ozu {

class FileDescPoolMgrInterface;
class held_lent_pair;

/// Which manager of an application a report comes from: the number that the gateway gave its manager when it made
/// the application's entry (`fd_app_params_type::manager`). An entry made again, after the application left, has a
/// new manager, whose requests count from 0 again: a report that bears the number of the one before is of requests
/// that went with it.
using fd_manager_number = std::uint64_t;

/// A capture complete, an inaccessible location or too little storage, as a manager reported it.
struct fd_capture_complete_params
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    std::vector<std::string> file_uris; ///< the first names the file
    std::string download_location;      ///< also the mount point of a warning
    std::string undecoded_file_uri;
    std::string content_type;
    cache_control_t cache_control;
    std::string md5;
    std::uint64_t file_size = 0;
    std::uint64_t store_sequence = 0; ///< the store's count of the file's move into `download_location`; 0 unknown
    std::string source_uri;
    TempFilePair temp_files;
    std::shared_ptr<const held_lent_pair> held_pair; ///< on `temp_files`, until the report has been handled
    fdm_capture_origin origin;                       ///< of a file in `temp_files`
    std::string warning;
    std::uint32_t warning_id = 0;
    std::uint32_t storage_needed = 0;
    fd_manager_number manager = 0;
    /// The pool that lent `temp_files`, the one of the reporting manager's life, which a dropped file gives it back to.
    std::weak_ptr<FileDescPoolMgrInterface> lender;
};

struct file_previously_downloaded_params
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    std::vector<std::string> file_uris;
    fd_manager_number manager = 0;
};

enum class session_event_kind
{
    session_started,
    session_ended,
    file_started,
    file_ended
};

struct session_params
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    fd_manager_number manager = 0;
};

/// A manager's report that a file began, or ended, to decode.
struct decoding_params
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    std::uint64_t request_handle = 0; ///< the manager's handle of the file's request; read only at a start
    std::string file_uri;
    fd_manager_number manager = 0;
};

struct file_unavailable_parameters
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    std::string file_uri;
    std::uint64_t handle = 0;
    std::uint32_t reason = 0;
    std::optional<std::uint32_t> element; ///< the version that failed, if one was announced
    fd_manager_number manager = 0;        ///< whose request `handle` names
};

struct file_download_progress_params
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    std::string path;
    std::uint32_t handle = 0;
    std::string md5;
    std::uint32_t received_bytes = 0;
    std::uint32_t needed_bytes = 0;
    std::uint32_t decoded_bytes = 0;
    std::uint32_t total_bytes = 0;
    bool unicast_symbol_collection = false;
    fd_manager_number manager = 0;
};

struct file_download_progress_suspended_params
{
    std::string app_instance_id;
    std::uint32_t service_id = 0;
    std::string path;
    std::string md5;
    fd_manager_number manager = 0;
};

struct fd_stalled_notification_params
{
    std::uint32_t service_id = 0;
    bool stalled = false;
    std::uint32_t error_code = 0;
};

struct ActivationFailureData
{
    std::uint32_t service_id = 0;
    std::uint32_t reason = 0;
};

struct DwnldStatusNotifParams
{
    std::string app_instance_id;
    std::uint32_t service_handle = 0;
    std::string file_uri;
    std::string source_uri;
    std::string opaque_data;
    std::int32_t subscription_id = 0;
    std::string status; ///< "PENDING" or "IN_PROGRESS"
};

/// The download of an application that stopped, for the first application that shared it to take over.
struct capture_handover_params
{
    std::string app_instance_id; ///< of the application that takes over
    std::uint32_t service_id = 0;
    std::map<std::uint64_t, HandedBackPair> captured_files; ///< what the stopped download holds, by element id
    std::string path;
    /// The applications whose downloads go on after they handed them over, as one that has left does, down the line of
    /// hand-overs that led here: the files that they finish are still offered to the taker. Without the giver when its
    /// download stopped.
    std::vector<std::string> givers = {};
};

} // namespace ozu

#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/file_download_progress_monitor_interface.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// The request kinds as a request is made, and as a resume leaves them.
namespace request_kind {
inline constexpr std::uint32_t resumed_once = 0; ///< a capture-once request after a resume
inline constexpr std::uint32_t resumed_automatic = 1;
inline constexpr std::uint32_t capture_once = 2;
inline constexpr std::uint32_t automatic = 3;
} // namespace request_kind

/// One capture request of the owner.
struct request_type
{
    std::uint32_t service_id = 0;
    std::uint32_t request_state = request_kind::automatic;
    std::string path;                 ///< empty for a capture by content type
    std::string content_type;         ///< empty for a capture by path
    std::uint64_t request_id = 0;     ///< the manager handle that the owner holds
    std::uint32_t capture_handle = 0; ///< the monitor's handle at the delivery client
    std::uint32_t session_schedule_handle = 0;
    std::uint32_t file_schedule_handle = 0;
    std::uint32_t carousel_interval_handle = 0;
    bool progress_enabled = false;
    bool second_flag = false; ///< the request waits for another application's download
};

/// The owner's requests, in the order in which they were made. Lookups give copies; a change is a removal and an
/// addition, which moves the request to the end. Used under the manager's lock only.
class request_table
{
public:
    void addRequest(const request_type& request) { _requests.push_back(request); }
    bool findByRequestId(std::uint64_t request_id, request_type& request) const;
    bool findByCaptureHandle(std::uint32_t capture_handle, request_type& request) const;
    bool findByServiceId(std::uint32_t service_id, request_type& request) const;
    bool findByServiceAndPath(std::uint32_t service_id, const std::string& path, request_type& request) const;
    /// Appends, in table order; true when the service has a request.
    bool getCaptureHandlesOfService(std::uint32_t service_id, std::vector<std::uint32_t>& handles) const;
    /// Whether a path request of the service overlaps `path` as directories do. Requests by content type never count.
    bool hasPathRequestCovering(std::uint32_t service_id, const std::string& path) const;
    /// After a resume: a capture-once request stays one (0), every other becomes 1.
    void resetStatesOfService(std::uint32_t service_id);
    void removeByRequestId(std::uint64_t request_id);
    const std::vector<request_type>& requests() const { return _requests; }

private:
    std::vector<request_type> _requests;
};

/// One file asked of the delivery client and not yet completed, failed or cancelled.
struct pending_file_entry
{
    std::string file_uri;
    std::string second_uri; ///< the storage path, on the completion's copies only
    element_info element;
    std::uint32_t state = 1;
    std::uint32_t fdt_value = 0;
    std::vector<std::uint64_t> request_ids; ///< the requests that wait for the file; the first stands for them
    std::uint32_t capture_handle = 0;
    std::uint64_t request_time_seconds = 0;
    std::uint64_t request_time_fraction = 0; ///< microseconds
    std::uint32_t service_id = 0;
    std::uint32_t session_index = 0;
    std::string content_type;
    csw::base::shared_ptr<file_download_progress_monitor_interface> progress_monitor;
};

/// The files in download, in the order of their requests. Several entries may share a capture handle. Used under the
/// manager's lock only.
class pending_file_list
{
public:
    using monitor_ptr = csw::base::shared_ptr<file_download_progress_monitor_interface>;

    void addFile(const pending_file_entry& entry) { _entries.push_back(entry); }
    bool getFilesByCaptureHandle(std::uint32_t capture_handle, std::vector<pending_file_entry>& out) const;
    bool getFilesOfSession(std::uint32_t service_id, std::uint32_t session_index,
                           std::vector<pending_file_entry>& out) const;
    /// The first with an equal element record.
    bool findByElementId(const element_info& element, pending_file_entry& out) const;
    bool findByFileUri(const std::string& uri, pending_file_entry& out) const;
    /// The first of that service with that URI.
    bool findByServiceAndUri(std::uint32_t service_id, const std::string& uri, pending_file_entry& out) const;
    bool containsFileUri(const std::string& uri) const;
    std::size_t size() const { return _entries.size(); }
    void removeByCaptureHandle(std::uint32_t capture_handle);
    /// Every entry of the capture.
    void removeAllByCaptureHandle(std::uint32_t capture_handle);
    /// Drops the request from the first entry of the capture; the entry goes with its last request.
    void removeRequest(std::uint32_t capture_handle, std::uint64_t request_id);
    std::vector<std::uint32_t> getCaptureHandlesOfRequest(std::uint64_t request_id) const;
    std::set<std::uint64_t> getFdtExpiryTimesOfRequest(std::uint32_t service_id, std::uint64_t request_id) const;
    /// Each entry but metadata envelopes, with its service and URI only.
    void getCapturedFileList(std::vector<captured_file_entry>& out) const;
    std::vector<monitor_ptr> getMonitorsOfService(std::uint32_t service_id) const;
    std::vector<monitor_ptr> getMonitorsOfFile(std::uint32_t service_id, const std::string& uri) const;

private:
    std::vector<pending_file_entry> _entries;
};

/// A service whose session schedule runs.
struct active_service_entry
{
    std::uint32_t session_count = 0; ///< overlapping sessions
    std::uint32_t active_file_count = 0;
    std::uint32_t session_index = 0;
    std::list<std::string> active_files;
    bool hint_pending = false;
    std::string hinted_file_uri;
    bool service_schedule_active = false; ///< the session runs without file schedules
};

/// A file whose file schedule started and whose outcome has not been reported.
struct file_schedule_entry
{
    std::string file_uri;
    bool transmission_ended = false;
    bool fdt_marked = false;
};

/// What this manager holds for one service that it has requests on.
struct pending_service_record
{
    std::uint32_t session_handle = 0;
    std::uint32_t file_handle = 0;
    std::uint32_t carousel_handle = 0; ///< 0: the service has no carousel intervals
    std::uint32_t request_count = 0;
    std::uint32_t reporting_opt_in = 0; ///< its low 8 bits are the flag
    std::string path;
    double segment_duration = 0;
    std::list<std::uint32_t> data_rates;
    bool paused = false;
    bool download_started_by_other_app = false;
    /// The scheduler's notices for this subscription; cleared at its withdrawal, so queued ones are dropped.
    csw::base::shared_ptr<bool> subscription;

    bool opted_in() const { return (reporting_opt_in & 0xFF) != 0; }
};

/// A running or hinted carousel interval.
struct carousel_interval_entry
{
    bool interval_timer_set = false;
    bool new_file_timer_set = false;
    std::uint32_t session_index = 0;
};

/// An FDT-announced file that waits for, or holds, the application's temporary files.
struct pending_download
{
    std::uint32_t service_id = 0;
    std::string source_uri; ///< the path of the request that asked for it
    std::string file_uri;
    element_info element;
    TempFilePair pair;
};

/// A file that the delivery client found announced in the FDT of a monitored session.
struct monitor_callback_data
{
    std::string file_uri;
    std::uint64_t file_size = 0;
    std::uint32_t fdt_value = 0;
    std::string content_type;
    element_info element;
    std::uint32_t capture_handle = 0; ///< of the monitor
};

/// A capture that the delivery client has ended with a file.
struct capture_callback_data
{
    std::string file_location;
    std::uint64_t file_size = 0;
    std::string content_type;
    std::string aux_text;
    std::string calculated_md5;
    element_info element;
    std::uint32_t capture_handle = 0;
    bool is_repaired = false;
};

/// The report kinds of a content description.
namespace report_kind {
inline constexpr std::uint32_t per_session = 0;
inline constexpr std::uint32_t per_object = 1;
inline constexpr std::uint32_t per_object_status = 2;
} // namespace report_kind

/// The statuses of a per-object status report.
namespace object_status {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t generic_failure = 1;
inline constexpr std::uint32_t missing_fdt = 2;
inline constexpr std::uint32_t reported = 3;
} // namespace object_status

/// One content description for the modem side.
struct content_description_callback_data
{
    element_info element;
    std::uint32_t object_size = 0;
    std::uint32_t symbol_size = 0;
    std::uint32_t capture_handle = 0;
    std::int32_t segment_duration = 0; ///< the object delivery duration
    std::int32_t fec_redundancy_level = -1;
    std::uint32_t service_type = 0;
    std::uint32_t priority = 3;
    std::vector<std::uint32_t> data_rates;
    std::uint32_t status = object_status::success;
    std::uint32_t last_esi = 0;
    std::uint32_t tsi = 0; ///< of a failed object
    std::uint32_t toi = 0;
    std::uint64_t tmgi = 0;
    std::uint32_t kind = report_kind::per_session;
};

} // namespace ozu

#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/file_download_progress_monitor_interface.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ozu {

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

} // namespace ozu

#pragma once

#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The file-delivery list replies, written whole whatever their length, in one pass and already in the styled form
// that the socket sends (styled_json.h), every text escaped. Handles and times are written as the apps have always
// read them, signed 32-bit decimals; a size is written whole.

namespace adp::file_list {

/// A reply and the records of its diagnostic event.
struct file_list_reply
{
    std::string text;
    std::vector<fd_file_list_entry> files;
};

/// "fileList" (29): the files grouped by service handle, the groups in ascending order of the handle read unsigned,
/// the files of a group in list order. Sizes, times, mode and cache-control values are quoted.
file_list_reply write_captured_files(const std::string& appInstanceId, const std::string& version,
                                     const std::vector<ozu::captured_file_entry>& files);

/// "fileDownloadState" (48): each file with its handle, its URI and "state" 1, in list order.
file_list_reply write_file_download_state(const std::string& appInstanceId, const std::string& version,
                                          const std::vector<ozu::captured_file_entry>& files);

/// "runningFdServices" (33), with the (handle, URI) pairs of its diagnostic event.
struct running_services_reply
{
    std::string text;
    std::vector<std::pair<std::uint32_t, std::string>> services;
};

running_services_reply write_running_services(const std::string& appInstanceId, const std::string& version,
                                              const std::vector<ozu::fd_running_service>& services);

/// "listPendingDownloadsResponse" (69): each download with its handle, source URI, opaque data and subscription id,
/// the numbers unsigned, in list order. The same body as the Java side's message, in the styled form an app is sent.
std::string write_pending_downloads(const std::string& appInstanceId, const std::string& version,
                                    const std::vector<ozu::PendingDownload>& downloads);

} // namespace adp::file_list

#pragma once

#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// One file of a capture-complete or file-previously-downloaded notice, with the time at which it was asked for.
struct fdm_path_time_type
{
    std::string path;
    std::uint64_t seconds = 0;
    std::uint64_t fraction = 0; ///< microseconds
};

/// What a delivered file was captured for: the manager's request, by the handle that its capture call gave, and the
/// element whose version the file is. Either is unknown where it is empty.
struct fdm_capture_origin
{
    std::optional<std::uint64_t> request;
    std::optional<std::uint32_t> element;
    /// The element that the capture downloaded, which the riders heard of. `element` may name another: an element
    /// stored before with the same bytes, which the file is linked to and its pair is lent for since.
    std::optional<std::uint32_t> downloaded = std::nullopt;
};

/// A file's path as the element table knows it, and its path in the file system.
using fdm_path_pair = std::pair<std::string, std::string>;

/// The reason of a `file_download_error` that tells the applications that a file is not coming.
inline constexpr std::uint32_t fdm_reason_file_unavailable = 10;
/// The reason of a `file_download_error` for a file that could not be deleted.
inline constexpr std::uint32_t fdm_reason_not_deleted = 5;

/// What a file delivery manager tells its owner, the gateway of its applications. Any thread may call, with the
/// manager's lock held; the owner copies the values and posts them to its own loop. An owner overrides what it
/// cares for; nothing that it answers is read but `get_app_instance_id`.
class callback_interface
{
public:
    virtual ~callback_interface() = default;

    /// A file is stored for the application at `location`. `sequence` is the store's count of that move of the file
    /// into `location` (`storage_manager_interface::stored_sequence`), 0 when unknown: a deletion that names it
    /// (`mgmnt_interface::delete_stored_path`) leaves a file captured there again since.
    virtual void capture_complete(std::uint32_t /*serviceId*/, const std::vector<fdm_path_time_type>& /*files*/,
                                  const std::string& /*location*/, const std::string& /*contentType*/,
                                  const cache_control_t& /*cacheControl*/, const std::string& /*md5*/,
                                  std::uint64_t /*fileSize*/, std::uint64_t /*sequence*/ = 0)
    {}
    /// The same for storage that belongs to the application: the file is in its own pair of temporary files, lent
    /// for the request and element of `origin`. The owner tells it only to that request, while the pair is lent, and
    /// gives back only the pair lent for that element.
    virtual void capture_complete(std::uint32_t /*serviceId*/, const std::vector<fdm_path_time_type>& /*files*/,
                                  const TempFilePair& /*pair*/, const std::string& /*contentType*/,
                                  const cache_control_t& /*cacheControl*/, const std::string& /*md5*/,
                                  std::uint64_t /*fileSize*/, const std::string& /*sourceUri*/,
                                  const fdm_capture_origin& /*origin*/ = {})
    {}

    virtual void inaccessible_location(std::uint32_t /*serviceId*/, const std::string& /*warning*/,
                                       const std::string& /*mountPoint*/)
    {}
    /// `fileSize` saturates at 2^32 - 1.
    virtual void insufficient_storage(std::uint32_t /*serviceId*/, const std::string& /*fileUri*/,
                                      std::uint32_t /*reason*/, const std::string& /*mountPoint*/,
                                      std::uint32_t /*fileSize*/)
    {}
    /// The number of files in download has changed.
    virtual void download_state_update() {}
    virtual void file_previously_downloaded(std::uint32_t /*serviceId*/,
                                            const std::vector<fdm_path_time_type>& /*files*/)
    {}
    /// `requestHandle` is the manager handle of the request, or 0. With `randomise` the owner spreads the notice
    /// over the service's file-repair back-off. `element`: the version of the file that failed, where one was
    /// announced; the give-back of a lent pair that the notice lets the pool make takes only a pair lent for it, and
    /// none lent for a version where it is empty.
    virtual void file_download_error(std::uint32_t /*serviceId*/, const std::string& /*fileUri*/,
                                     std::uint64_t /*requestHandle*/, std::uint32_t /*reason*/, bool /*randomise*/,
                                     std::optional<std::uint32_t> /*element*/ = std::nullopt)
    {}
    /// The capture of `element` of the file, for the request `requestHandle`, ended unfinished, and no notice of it is
    /// told: the other applications that ride on the download let their rides of that element go.
    virtual void capture_ended_untold(std::uint32_t /*serviceId*/, const std::string& /*fileUri*/,
                                      std::uint64_t /*requestHandle*/, std::uint32_t /*element*/)
    {}
    /// The service manager's arguments, unchanged.
    virtual void activation_failure(std::uint32_t /*serviceId*/, std::uint32_t /*reason*/) {}
    virtual void service_reception_stopped(std::uint32_t /*serviceId*/) {}
    virtual void session_started(std::uint32_t /*serviceId*/) {}
    virtual void session_ended(std::uint32_t /*serviceId*/) {}
    /// A file of the request `requestHandle` (the manager's handle, as its capture call gave it) began to decode. It
    /// ends with `decoding_ended` of the same file, or is delivered through `capture_complete`.
    virtual void decoding_started(std::uint32_t /*serviceId*/, std::uint64_t /*requestHandle*/,
                                  const std::string& /*fileUri*/)
    {}
    /// A file that began to decode will not be delivered.
    virtual void decoding_ended(std::uint32_t /*serviceId*/, const std::string& /*fileUri*/) {}
    virtual void file_started(std::uint32_t /*serviceId*/) {}
    virtual void file_ended(std::uint32_t /*serviceId*/) {}
    virtual void paths_deleted(const std::vector<fdm_path_pair>& /*paths*/) {}
    /// The FDT of a file of a streaming session has arrived, for the availability start time.
    virtual void dsync_fdt_received(std::uint32_t /*serviceId*/, const std::string& /*fileUri*/,
                                    const element_info& /*element*/)
    {}
    /// Asked once, by the manager's `init`.
    virtual std::string get_app_instance_id() { return {}; }

    /// Byte counts are modulo 2^32. `unicastSymbolCollection` while the file is being repaired.
    virtual void fileDownloadProgressNotification(const std::uint32_t& serviceHandle, const std::string& filePath,
                                                  const std::string& md5, const std::uint32_t& collectedBytes,
                                                  const std::uint32_t& neededBytes, const std::uint32_t& decodedBytes,
                                                  const std::uint32_t& fileSize, const bool& unicastSymbolCollection,
                                                  const std::uint32_t& requestHandle) = 0;

    /// The download stopped short: it failed, waits for repair, or its schedule ended.
    virtual void fileDownloadProgressSuspendedNotification(const std::uint32_t& serviceHandle,
                                                           const std::string& filePath, const std::string& md5) = 0;
};

} // namespace ozu

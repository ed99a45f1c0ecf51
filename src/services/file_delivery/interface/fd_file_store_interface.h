#pragma once

#include "services/file_delivery/interface/fd_file_info.h"

#include <cstdint>
#include <string>

namespace ozu {

/// What the file-delivery gateway asks of the file-delivery file store, on the store's loop. One quota
/// (MaxUnnotifiedFileDownloadQuota) covers the files of both modes; a file that does not fit is refused, and nothing
/// is evicted for it. A quota of 0 leaves no room.
class fd_file_store_interface
{
public:
    virtual ~fd_file_store_interface() = default;

    /// A file kept in the app's storage, under its `location`. True when added or known already.
    virtual bool addToFileStore(fd_file_info info) = 0;
    /// A file served over HTTP under `http_uri`, the URL without "http://host:port/". True when added or known
    /// already; false for an empty key or no room.
    virtual bool addToFileStore(const std::string& http_uri, fd_file_info info) = 0;
    /// Forgets an older URL; its file stays.
    virtual void removeDuplicateHTTPURL(const std::string& http_uri) = 0;
    /// Forgets the app-storage entry whose location is `path` or ends with "/" and `path`. Its file stays, for the
    /// gateway to delete. 1 when an entry was found; 0 for an empty path.
    virtual std::uint32_t DDF_deleteFileFromLocation(const std::string& path) = 0;
    /// Bytes.
    virtual double getRemainingFileSizeQuota() = 0;
};

} // namespace ozu

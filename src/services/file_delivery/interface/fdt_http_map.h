#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fd_file_info.h"

#include <map>
#include <string>

namespace ozu {

/// The process-wide map from a delivered file to its HTTP URI mapping, so that a new version of the file replaces the
/// entry of the old one. A file is keyed by its app, its service and its FDT URI: the same URI of another app or
/// service is another file. The gateway fills it; whoever touches it holds `mutex`, a leaf lock.
struct fdt_http_map_t
{
    csw::base::mutex mutex;
    std::map<std::string, std::string> map;

    static std::string key_of(const std::string& app, std::int32_t service_id, const std::string& fdt_uri);
    static std::string key_of(const fd_file_info& info)
    {
        return key_of(info.theAPPInstanceID, info.serviceId, info.fdt_uri);
    }

    /// Gives the key the mapping under the lock, and returns the one it had, empty if none.
    std::string exchange(const std::string& key, const std::string& mapping);
    /// Erases the file's key under the lock, unless it names another mapping by now: then false, as the file was
    /// listed anew under that one.
    bool erase(const fd_file_info& info, const std::string& mapping);
    /// Moves the file's URL from the key `from` to `to` under the lock, where `from` still names it; `to` keeps a URL
    /// that it has already.
    void rekey(const std::string& from, const std::string& to, const std::string& mapping);
    /// Forgets every file under the lock.
    void clear();
};

fdt_http_map_t& fdt_http_map();

} // namespace ozu

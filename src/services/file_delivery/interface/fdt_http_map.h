#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fd_file_info.h"

#include <map>
#include <string>
#include <vector>

namespace ozu {

/// The process-wide map from a delivered file to its HTTP URI mapping, so that a new version of the file replaces the
/// entry of the old one. A file is keyed by its app, its service and its FDT URI: the same URI of another app or
/// service is another file. A file of no service (`met_interface::no_service`, where a start left its service none)
/// is keyed by its mapping as well: the files of several services gone at one start share that service, and each
/// keeps its own key, which no new version reaches. The gateway fills it; whoever touches it holds `mutex`, under which
/// only the file store's maps' own leaf locks are taken, by the store's taking back of a kept map, its moves of
/// entries to their services' new handles, its taking out of one entry with its URL and its clean-up's letting go of
/// an expired entry's URL.
struct fdt_http_map_t
{
    csw::base::mutex mutex;
    std::map<std::string, std::string> map;

    /// `mapping` is the file's URL, which only a file of no service is keyed by.
    static std::string key_of(const std::string& app, std::int32_t service_id, const std::string& fdt_uri,
                              const std::string& mapping);
    static std::string key_of(const fd_file_info& info, const std::string& mapping)
    {
        return key_of(info.theAPPInstanceID, info.serviceId, info.fdt_uri, mapping);
    }

    /// Gives the key the mapping under the lock, and returns the one it had, empty if none.
    std::string exchange(const std::string& key, const std::string& mapping);
    /// Erases the file's key under the lock, unless it names another mapping by now: then false, as the file was
    /// listed anew under that one.
    bool erase(const fd_file_info& info, const std::string& mapping);
    /// A file's URL that moves from the key `from` to `to`.
    struct move
    {
        std::string from;
        std::string to;
        std::string mapping;
    };
    /// Moves each file's URL to its new key under the lock, where its old key still names it. Every old key is let go
    /// of before any new one is taken, so that two files may swap their keys; a new key keeps a URL that it has
    /// already.
    void rekey(const std::vector<move>& moves);
    /// Forgets every file under the lock.
    void clear();
};

fdt_http_map_t& fdt_http_map();

} // namespace ozu

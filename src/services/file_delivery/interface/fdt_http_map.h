#pragma once

#include "foundation/common/csw/mutex.h"

#include <map>
#include <string>

namespace ozu {

/// The process-wide map from a file's FDT URI to its HTTP URI mapping. The gateway fills it; whoever touches it holds
/// `mutex`, a leaf lock.
struct fdt_http_map_t
{
    csw::base::mutex mutex;
    std::map<std::string, std::string> map;

    /// Erases `fdt_uri` under the lock.
    void erase(const std::string& fdt_uri);
};

fdt_http_map_t& fdt_http_map();

} // namespace ozu

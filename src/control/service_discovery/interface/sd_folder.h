#pragma once

#include "foundation/common/csw/file.h"

#include <string>

namespace ozu {

/// The mapped path of "service_discovery/", ending in "/". It need not exist.
inline std::string getServiceDiscoveryFolderPath()
{
    return csw::base::file::map_path("service_discovery/", csw::base::file::mount_type::MOUNT_INTERNAL);
}

/// Whether `path` names a file that service discovery stored: one below its folder, with no ".." segment or NUL
/// byte. Paths read back from a stored database pass here before anything deletes them.
inline bool isServiceDiscoveryFile(const std::string& path)
{
    const std::string folder = getServiceDiscoveryFolderPath();
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    if (path.find('\0') != std::string::npos)
        return false;
    const std::string rest = "/" + path.substr(folder.size()) + "/";
    return rest.find("/../") == std::string::npos;
}

} // namespace ozu

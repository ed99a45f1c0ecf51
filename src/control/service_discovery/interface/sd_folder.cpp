/*
 * Locates the service discovery folder and decides, from the text of a path alone, whether the
 * path lies below it.
 */
#include "control/service_discovery/interface/sd_folder.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/string_constants.h"

namespace ozu {

std::string getServiceDiscoveryFolderPath()
{
    return csw::base::file::map_path(persisted::service_discovery_folder, csw::base::file::mount_type::MOUNT_INTERNAL);
}

bool isServiceDiscoveryFile(const std::string& path)
{
    const std::string folder = getServiceDiscoveryFolderPath();
    // An empty folder would be a prefix of every path, so it matches nothing; the folder itself,
    // being no longer than the prefix, is refused too.
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    if (path.find('\0') != std::string::npos)
        return false;
    // The added slashes let one search find ".." at the start, middle or end: "a/.." becomes
    // "/a/../" and is refused, while "..a" becomes "/..a/" and passes.
    const std::string rest = "/" + path.substr(folder.size()) + "/";
    return rest.find("/../") == std::string::npos;
}

} // namespace ozu

#pragma once

#include "foundation/common/csw/file.h"

#include <string>

namespace ozu {

/// The mapped path of "service_discovery/", ending in "/". It need not exist.
inline std::string getServiceDiscoveryFolderPath()
{
    return csw::base::file::map_path("service_discovery/", csw::base::file::mount_type::MOUNT_INTERNAL);
}

} // namespace ozu

#pragma once

#include <string>

namespace ozu {

/// The mapped path of "service_discovery/", ending in "/". It need not exist.
std::string getServiceDiscoveryFolderPath();

/// Whether `path` names a file that service discovery stored: one below its folder, with no ".." segment or NUL
/// byte. Paths read back from a stored database pass here before anything deletes them.
bool isServiceDiscoveryFile(const std::string& path);

} // namespace ozu

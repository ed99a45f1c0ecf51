#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// The most bytes of one announcement container, which holds the fragments of many services, and so of any one file
/// that service discovery keeps of it: the bound of a fetched and inflated bootstrap file.
inline constexpr std::uint64_t largest_announcement = std::uint64_t{64} << 20;

/// The mapped path of "service_discovery/", ending in "/". It need not exist.
std::string getServiceDiscoveryFolderPath();

/// Whether `path` names a file that service discovery stored: one below its folder, with no ".." segment or NUL
/// byte. Paths read back from a stored database pass here before anything deletes them.
bool isServiceDiscoveryFile(const std::string& path);

} // namespace ozu

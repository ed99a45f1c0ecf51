#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// What a file delivery manager tells its owner, the gateway of its applications. Any thread may call; the owner copies
/// the values and posts them to its own loop.
class callback_interface
{
public:
    virtual ~callback_interface() = default;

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

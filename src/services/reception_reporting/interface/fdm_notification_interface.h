#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// How a file delivery manager tells reporting about the sessions and files of its services. Reception reporting and
/// consumption reporting each implement it. Any thread may call, under the manager's lock. An implementation posts
/// the notice to its own loop, or handles it at once under a lock of its own that it never holds while it calls a
/// file delivery manager.
class FDMNotificationInterface
{
public:
    virtual ~FDMNotificationInterface() = default;

    /// A second start of a running session is ignored.
    virtual void startSession(std::uint32_t serviceId, std::uint32_t sessionIndex) = 0;
    /// `optIn`: the application agreed to be reported for the service.
    virtual void stopSession(std::uint32_t serviceId, bool optIn) = 0;
    /// One file of the session has arrived, or has been given up (`received` false).
    virtual void fileReceivedEvent(std::uint32_t serviceId, const std::string& fileUri, bool received, bool repaired,
                                   bool md5Verified, const std::string& md5, std::uint32_t sessionIndex) = 0;
};

} // namespace ozu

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
    /// A manager ends its reception of the service. `requester` is its listener handle at the service manager, or
    /// `no_requester`. The reports are the service's: they end only when the service manager counts no requester of
    /// the service other than `requester`, asked in one step with the stop, so that a manager whose request comes
    /// after the question opens reports of its own with its start. `optIn`: the application agreed to be reported for
    /// the service; a stop that leaves the reports going keeps its agreement for the stop that ends them, so the
    /// reports follow every application that opted in while it received the service.
    virtual void stopSession(std::uint32_t serviceId, bool optIn, std::uint32_t requester) = 0;

    /// A stop that no manager's request stands behind: it ends the reports whoever else requests the service.
    static constexpr std::uint32_t no_requester = 0;
    /// One file of the session has arrived, or has been given up (`received` false).
    virtual void fileReceivedEvent(std::uint32_t serviceId, const std::string& fileUri, bool received, bool repaired,
                                   bool md5Verified, const std::string& md5, std::uint32_t sessionIndex) = 0;
};

} // namespace ozu

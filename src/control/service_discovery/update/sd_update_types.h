#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace ozu {

/// Runs work on the announcement update manager's loop, later, and only while the manager lives. The manager hands
/// one to each of its helpers; any thread may call it.
using loop_runner = std::function<void(std::function<void()>)>;

/// One way of capturing the service announcement: over broadcast ("BC"), over unicast ("UC") or not at all ("NULL").
/// Called on the update manager's loop.
class sd_announcementFileCapture_interface
{
public:
    virtual ~sd_announcementFileCapture_interface() = default;

    /// Starts one capture later, on the loop, and returns at once.
    virtual void initiateCaptureOfAnnouncementFile() = 0;
    virtual void stopCaptureOfAnnouncementFile() = 0;
    /// Seconds from one capture to the next; 0 plans none.
    virtual std::uint32_t getWakeupDuration() = 0;
    virtual const std::string& getName() const = 0;
};

/// The outcome of one unicast request of service discovery, as it reaches the update manager's loop.
struct HttpClientCallbackData
{
    std::uint32_t theStatusCode = 0; ///< 0 when the request was not sent
    std::string theResponseBody;     ///< as received
    std::uint32_t theNumberOfRequestTrials = 0;
    std::uint32_t theRequestNotInitiated = 0;              ///< 1 when the request was not sent
    std::map<std::string, std::string> theResponseHeaders; ///< the first value of each name
    std::uint32_t theMessageId = 0;                        ///< of the request that this answers
};

} // namespace ozu

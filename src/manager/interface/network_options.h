#pragma once

#include <cstdint>

// What the state monitor publishes as the network changes. Each type is the value of a `csw::patterns::Observer`,
// whose `update` may run on any thread, with the monitor's lock held: post the work and return.

namespace ozu {

/// Whether HTTP requests may be made.
enum class unicastRequestOption : std::uint32_t
{
    none = 0, ///< never published
    enabled = 1,
    disabled = 2,
};

/// How the service announcement is obtained.
enum class announcementFileCaptureOption : std::uint32_t
{
    none = 0, ///< never published
    off = 1,
    broadcast = 2,
    unicast = 3,
};

/// The device has moved into another network, whose announcement may differ.
struct recaptureAnnouncementFile
{
    std::uint64_t time = 0; ///< when to capture it, in seconds of coordinated time since the Unix epoch
};

} // namespace ozu

#pragma once

#include "foundation/common/csw/file.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace ozu::test {

/// While it lives, a thread of its own takes every registered mount point away and gives them back, as fast as it can,
/// as the platform does with a card that goes and comes back. Its end leaves them registered as it found them. Neither
/// copied nor moved.
class flapping_mounts
{
public:
    flapping_mounts();
    ~flapping_mounts();

    /// How many times the mounts have gone and come back.
    std::uint32_t flaps() const { return _flaps; }

private:
    const csw::base::file::mount_map _registered;
    std::atomic<bool> _flapping{true};
    std::atomic<std::uint32_t> _flaps{0};
    std::thread _platform;
};

} // namespace ozu::test

// A power loss, which keeps of each file only what its syncs took to the device.
#pragma once

#include "foundation/common/csw/file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ozu::test {

/// From its construction on, notes the bytes that each sync of an OS file took to the device; `cut` ends that and
/// cuts files to those bytes, as a power loss then would: one that no sync took is cut to nothing.
class power_loss
{
public:
    power_loss()
    {
        // Shared with the hook, which a sync on another thread may still be calling as this goes.
        csw::base::file::set_sync_hook([noted = _noted](csw::base::file_handle handle) {
            const csw::base::file::file_state state = csw::base::file::look_at(handle);
            const std::lock_guard lock(noted->mutex);
            noted->synced[state.inode] = state.size;
        });
    }
    ~power_loss() { csw::base::file::set_sync_hook({}); }
    power_loss(const power_loss&) = delete;
    power_loss& operator=(const power_loss&) = delete;

    /// Whether every one of `paths` could be cut.
    bool cut(const std::vector<std::string>& paths)
    {
        csw::base::file::set_sync_hook({});
        const std::lock_guard lock(_noted->mutex);
        bool cut = true;
        for (const std::string& path : paths) {
            const auto synced = static_cast<std::int64_t>(_noted->synced[csw::base::file::look_at(path).inode]);
            cut = csw::base::file::truncate_file(path, synced) == 0 && cut;
        }
        return cut;
    }

private:
    struct noted
    {
        std::mutex mutex;
        std::map<std::uint64_t, std::uint64_t> synced; ///< The bytes that a sync took, by inode; under `mutex`.
    };
    const std::shared_ptr<noted> _noted = std::make_shared<noted>();
};

} // namespace ozu::test

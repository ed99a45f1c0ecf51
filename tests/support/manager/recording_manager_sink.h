/*
 * Records the manager's notifications in two lists, states as values and everything else as text.
 * Each callback appends under `_mutex`, and the getters return copies taken under it, so a test
 * can look while notifications still arrive. Order is kept within each list but not between them.
 */
#pragma once

#include "foundation/common/csw/concat.h"
#include "manager/interface/ozu_manager_notification_interface.h"

#include <mutex>
#include <string>
#include <vector>

namespace ozu::test {

/// Keeps what the manager tells the application. Any thread may call.
class recording_manager_sink : public ozu_manager_Notification_interface
{
public:
    std::vector<OzuStateEnum> states() const
    {
        // Held until the returned copy is made; a reference would let the test read the vector
        // while a callback grows it.
        const std::lock_guard lock(_mutex);
        return _states;
    }

    /// All but the states, as "warning 70001", "active", "idle 4570000 0", "foreground 1" and "message {}".
    std::vector<std::string> notices() const
    {
        const std::lock_guard lock(_mutex);
        return _notices;
    }

    void stateChangeNotification(OzuStateEnum state) override
    {
        const std::lock_guard lock(_mutex);
        _states.push_back(state);
    }

    void warningNotification(std::uint32_t code) override { note("warning ", code); }
    void activeNotification() override { note("active"); }
    void idleNotification(std::uint64_t time, bool foreground) override { note("idle ", time, " ", foreground); }
    void switchToForeground(bool forFileEvent) override { note("foreground ", forFileEvent); }
    void messageToApplication(const std::string& json) override { note("message ", json); }

private:
    // Joins the pieces into one entry: `idleNotification(5, true)` becomes "idle 5 1".
    template <typename... Pieces>
    void note(const Pieces&... pieces)
    {
        const std::lock_guard lock(_mutex);
        _notices.push_back(csw::base::concat(pieces...));
    }

    // Mutable because the const getters lock it too.
    mutable std::mutex _mutex;
    std::vector<OzuStateEnum> _states;
    std::vector<std::string> _notices;
};

} // namespace ozu::test

#pragma once

#include "foundation/component/component_notification_callback_interface.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ozu::test {

/// Stands for the manager: keeps what components report, from any thread.
class recording_component_callback : public ComponentNotificationCallbackInterface
{
public:
    void componentStateNotification(std::uint32_t componentId, ComponentState state) override;
    void warningNotification(std::uint32_t componentId, std::uint32_t warning) override;
    void activeNotification(std::uint32_t componentId) override;
    void idleNotification(std::uint32_t componentId) override;

    /// Every report in order, after its component's id: "7 state 1", "7 warning 42", "7 active", "7 idle".
    std::vector<std::string> reports() const;

    std::vector<ComponentState> states() const;
    std::vector<std::uint32_t> warnings() const;

    /// The active (true) and idle (false) notices in order.
    std::vector<bool> activity() const;

    /// Waits until the state has been reported; false when that takes too long.
    bool wait_for(ComponentState state) const;

    void clear();

private:
    template <typename T>
    void record(std::vector<T>& values, T value, std::string report);

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _reports;
    std::vector<ComponentState> _states;
    std::vector<std::uint32_t> _warnings;
    std::vector<bool> _activity;
};

} // namespace ozu::test

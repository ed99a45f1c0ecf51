#pragma once

#include "foundation/component/component_notification_callback_interface.h"
#include "foundation/component/pryl_common_interface.h"

#include <atomic>
#include <cstdint>

namespace ozu {

/// The base of every component. By default each lifecycle step completes at once; a component overrides those it has
/// work for, and calls the matching state setter when that work is done.
///
/// The setters and notices take no lock and may be called on any thread. They check no transition and report on
/// every call.
class OZUComponent : public PrylCommonInterface
{
public:
    /// `callback` is not owned and must outlive the component's reports. With null, nothing is reported.
    explicit OZUComponent(ComponentNotificationCallbackInterface* callback) : _notification_callback(callback) {}

    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;

    ComponentState getState() const override { return _component_state; }
    std::uint32_t getComponentId() const override { return _component_id; }
    void setComponentId(std::uint32_t id) override { _component_id = id; }
    corruptionDetectionEnum getInitializedValue() const override { return _initialized_value; }
    std::uint32_t getFailedReason() const override { return _failed_reason; }

    void OZUInActiveState() override {}
    void OZUInIdleState() override {}

    /// Sets `eventTime` to 0 and leaves the rest.
    void getNextScheduledEvent(NextScheduledEvent& event) override;

    virtual void notifyWarning(std::uint32_t warning);
    virtual void setStateInitialized(corruptionDetectionEnum value = corruptionDetectionEnum::none);
    virtual void setStateStarted();
    virtual void setStateShut();
    virtual void setStateFailed(std::uint32_t reason);

    void sendActiveNotification();
    void sendIdleNotification();

private:
    void enter_state(ComponentState state);

    ComponentNotificationCallbackInterface* const _notification_callback;
    std::atomic<ComponentState> _component_state{COMPONENT_BEGIN};
    std::atomic<corruptionDetectionEnum> _initialized_value{corruptionDetectionEnum::none};
    std::atomic<std::uint32_t> _failed_reason{OZU_NO_FAILEDSTATE_ERROR};
    std::atomic<std::uint32_t> _component_id{0};
};

} // namespace ozu

#pragma once

#include "control/ozu_params/interface/carrier_config_update_agent_interface.h"
#include "foundation/component/ozu_component.h"

#include <memory>

namespace ozu {

/// The component through which a carrier's update agent takes part in the lifecycle. It has two delegates, both set
/// before it is handed out: the agent, and a component that takes over the lifecycle. Without the latter it does no
/// work and reports each step as done.
class ozu_carrierconfig_update_agent_impl : public OzuCarrierConfigUpdateAgentInterface, public OZUComponent
{
public:
    explicit ozu_carrierconfig_update_agent_impl(ComponentNotificationCallbackInterface* callback);

    std::shared_ptr<OzuCarrierConfigUpdateAgentInterface> getCarrierConfigUpdateAgent() const;
    void setCarrierConfigUpdateAgent(std::shared_ptr<OzuCarrierConfigUpdateAgentInterface> agent);
    void setComponentImpl(std::shared_ptr<OZUComponent> component);

    // Without an agent these do nothing, and no file is taken.
    void startUpdate() override;
    bool handleReceivedFile(const std::string& path) override;
    void requestFile(bool freshDownload) override;
    void stopUpdate() override;

    void init() override;
    void start(const corruption_set& corruptions) override;
    void shutdown() override;
    void reset() override;
    void setComponentId(uint32_t id) override;
    ComponentState getState() const override;
    corruptionDetectionEnum getInitializedValue() const override;
    uint32_t getFailedReason() const override;
    void OZUInActiveState() override;
    void OZUInIdleState() override;

private:
    std::shared_ptr<OzuCarrierConfigUpdateAgentInterface> _carrierConfigUpdateAgent;
    std::shared_ptr<OZUComponent> _componentImpl;
};

} // namespace ozu

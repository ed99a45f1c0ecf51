#pragma once

#include "transport/fec/interface/agent_interface.h"

#include <mutex>

namespace fdc::fec {

/// Makes the delivery client's FEC agents. The settings are process-wide; the handles are this factory's.
class AgentFactory final : public AgentFactoryInterface
{
public:
    void set_handles(agent_handles handles) override;
    void set_resolve_step_per_mille(std::int32_t type, std::uint32_t step) override;
    void set_decode_step_per_mille(std::int32_t type, std::uint32_t step) override;
    void set_max_write_block(std::uint32_t bytes) override;
    void set_max_read_block(std::uint32_t bytes) override;
    csw::base::shared_ptr<AgentInterface> create(const el_id& element, std::uint32_t mount_type,
                                                 const std::string& directory,
                                                 AgentNotificationInterface* owner) override;

private:
    std::mutex _mutex;
    agent_handles _handles;
};

} // namespace fdc::fec

#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace fdc::common {

namespace resource_kind {
inline constexpr std::uint32_t cpu = 0;
inline constexpr std::uint32_t memory = 1;
inline constexpr std::uint32_t bandwidth = 2;
} // namespace resource_kind

/// One thing that a download needs.
class resource_description_interface
{
public:
    virtual ~resource_description_interface() = default;

    /// Each `resource_kind` belongs to one of the three classes below.
    virtual std::uint32_t type() const = 0;
};

/// One download slot.
struct cpu_resource_description final : resource_description_interface
{
    cpu_resource_description() = default;
    explicit cpu_resource_description(bool refused_before) : waiting(refused_before) {}

    std::uint32_t type() const override { return resource_kind::cpu; }

    /// Asked for again by a download that was refused and has waited since: its refusal was told already.
    bool waiting = false;
};

struct memory_resource_description final : resource_description_interface
{
    explicit memory_resource_description(std::uint32_t bytes) : amount(bytes) {}

    std::uint32_t type() const override { return resource_kind::memory; }

    std::uint32_t amount;
};

/// The multicast flow that carries an object.
struct bandwidth_resource_description final : resource_description_interface
{
    bandwidth_resource_description(ipaddressport flow, std::uint32_t bits_per_second)
        : channel(std::move(flow)), rate(bits_per_second)
    {}

    std::uint32_t type() const override { return resource_kind::bandwidth; }

    ipaddressport channel;
    std::uint32_t rate;
};

/// Any mix of kinds. Null entries are skipped.
using resource_list = std::vector<csw::base::shared_ptr<resource_description_interface>>;

/// Admission control. Only the delivery client's loop may use it.
class resource_manager_interface
{
public:
    virtual ~resource_manager_interface() = default;

    /// Grants all or nothing. `allocation_id` is 0 after a refusal, and never after a grant. A refusal is logged,
    /// except to a download that asks again while it waits.
    virtual bool request(const resource_list& resources, std::uint32_t& allocation_id) = 0;

    /// Takes the list and the id of a grant, once: which list an id stands for is not recorded. Id 0 releases nothing.
    virtual void release(const resource_list& resources, std::uint32_t allocation_id) = 0;
};

} // namespace fdc::common

#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/interface/resource_manager_interface.h"

#include <atomic>
#include <map>

namespace fdc::ff {

/// Admits downloads under a limit on their number and one on the data rate of their flows. A flow counts once, however
/// many objects it carries. Memory is counted, but never refused.
class resource_manager final : public common::resource_manager_interface
{
public:
    static void set_max_downloads(std::uint32_t count) { _max_downloads = count; }
    static void set_max_data_rate(std::uint32_t bits_per_second) { _max_data_rate = bits_per_second; }

    bool request(const common::resource_list& resources, std::uint32_t& allocation_id) override;
    void release(const common::resource_list& resources, std::uint32_t allocation_id) override;

private:
    /// Logs a refusal unless `quiet`.
    bool is_available(const common::resource_description_interface& resource, bool quiet) const;
    void take(const common::resource_description_interface& resource);
    void take_flow(const common::bandwidth_resource_description& flow);
    void give_back(const common::resource_description_interface& resource);
    void give_back_flow(const common::bandwidth_resource_description& flow);

    struct channel_use
    {
        std::uint32_t rate;   ///< of the first object, which is the channel's share of the data rate in use
        std::uint32_t grants; ///< never 0
    };

    static inline std::atomic<std::uint32_t> _max_downloads = 20;
    static inline std::atomic<std::uint32_t> _max_data_rate = 10000000;

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ff);
    std::uint32_t _last_allocation_id = 0;
    std::uint32_t _downloads_in_use = 0;
    std::uint32_t _memory_in_use = 0;
    std::uint32_t _data_rate_in_use = 0;
    std::map<ipaddressport, channel_use> _channels;
};

} // namespace fdc::ff

#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/time_value.h"
#include "transport/flute_client/receiver/fdc_flute_extensions.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace fdc::flute {

/// Takes each FDT instance that the defragmenter has completed, on the delivery client's loop.
class fdt_fragment_callback_interface
{
public:
    virtual ~fdt_fragment_callback_interface() = default;

    /// `instance` is the header of the packet that completed an FDT instance, with exactly the whole instance as its
    /// payload. Those bytes are gone after the call.
    virtual void process_fdt_fragments(const alc_header& instance) = 0;
};

/// Collects the symbols of FDT instances until each is whole. Runs on the delivery client's loop.
///
/// An instance of several symbols must come as one source block of Compact No-Code FEC. At most three are open at a
/// time; a fourth evicts the oldest. Nothing is remembered of a delivered one, so each repeat is delivered again.
class fdt_defragmenter
{
public:
    static constexpr std::uint64_t max_instance_size = 16 * 1024 * 1024;

    /// Every refusal is logged.
    enum result
    {
        taken = 0,
        bad_header = -1, ///< the extensions are unusable, or contradict those of the open instance
        bad_symbols = 1
    };

    explicit fdt_defragmenter(fdt_fragment_callback_interface& owner) : _owner(owner) {}

    /// Takes a packet of TOI 0, which is not kept, and calls the owner if it completes an instance.
    result collect_fdt_fragments(const alc_header& packet);

private:
    /// What a packet says about its instance.
    struct layout : ext_fti
    {
        std::uint64_t fragment_count = 0;
        std::uint32_t fec_encoding_id = 0;
    };

    struct fdt_instance_buffer : layout
    {
        std::set<std::uint64_t> received_esis;
        std::vector<std::uint8_t> buffer;
        csw::base::time_spec created_at;
    };

    std::optional<layout> parse_fdt_ext_fti(const alc_header& packet) const;
    result collect_symbols(const alc_header& packet, const layout& announced);
    fdt_instance_buffer* find_fdt_instance(std::uint32_t id, const layout& announced);
    fdt_instance_buffer& add_fdt_instance(std::uint32_t id, const layout& announced);
    void evict_oldest_instance();
    bool copy_fdt_fragment(const alc_header& packet, fdt_instance_buffer& instance) const;
    void deliver(alc_header packet, const std::uint8_t* begin, const std::uint8_t* end);

    fdt_fragment_callback_interface& _owner;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    std::map<std::uint32_t, fdt_instance_buffer> _instances; ///< by FDT Instance ID
};

} // namespace fdc::flute

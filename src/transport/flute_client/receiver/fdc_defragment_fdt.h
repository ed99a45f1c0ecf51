#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/xml_binding/bounds.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"
#include "transport/flute_client/receiver/fdc_flute_extensions.h"

#include <array>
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

    /// Whether an instance completed by a packet that came at `came` (an `alc_header::arrived`) would be parsed. While
    /// not, no instance is opened, so that one which would be dropped once whole costs no reassembly.
    virtual bool admits_new_instance(csw::base::time_spec came) = 0;
};

/// Collects the symbols of FDT instances until each is whole. Runs on the delivery client's loop.
///
/// An instance of several symbols must come as one source block of Compact No-Code FEC. At most three are open at a
/// time; a fourth evicts the one opened first. Nothing is remembered of a delivered one, so each repeat is delivered
/// again. While the owner admits no new instance, the packets that would open one are dropped. Memory is taken as
/// symbols arrive, never as an instance announces its length, and only once a packet's FEC parameters and its first
/// symbol have been found good.
class fdt_defragmenter
{
public:
    /// A longer instance could never be read: the parser takes no longer document, and is handed a line end beside it.
    static constexpr std::uint64_t max_instance_size = xml::bounds::size - 1;
    /// The ESI has 16 bits: an instance of more symbols could never be whole.
    static constexpr std::uint64_t max_symbols = 65536;
    /// What a held symbol costs beside its bytes, in the bound below.
    static constexpr std::size_t symbol_overhead = 64;
    /// The bytes that the open instances of a session may hold, their symbols' overhead counted: one instance of the
    /// greatest size. Past it the instances opened first are evicted.
    static constexpr std::size_t max_held_bytes = max_instance_size + max_symbols * symbol_overhead;

    /// Every refusal is logged, at most `line_budget`'s lines a second of each kind.
    enum result
    {
        taken = 0,
        bad_header = -1, ///< the extensions are unusable, or contradict those of the open instance
        bad_symbols = 1,
        not_admitted = 2 ///< it would have opened an instance while the owner admits none
    };

    explicit fdt_defragmenter(fdt_fragment_callback_interface& owner) : _owner(owner) {}

    /// Takes a packet of TOI 0, which is not kept, and calls the owner if it completes an instance.
    result collect_fdt_fragments(const alc_header& packet);

    /// The bytes that count against `max_held_bytes`.
    std::size_t held_bytes() const { return _held_bytes; }

private:
    /// What a packet says about its instance.
    struct layout : ext_fti
    {
        std::uint64_t fragment_count = 0;
        std::uint32_t fec_encoding_id = 0;
    };

    /// One symbol of a packet, within the packet.
    struct symbol
    {
        std::uint64_t esi = 0;
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
    };

    /// The kinds of refusal, each with lines of its own.
    enum refusal
    {
        fti_length,
        too_large,
        short_payload,
        fec_scheme,
        too_many_symbols,
        other_length,
        bad_symbols_of_packet,
        refusal_kinds
    };

    struct fdt_instance_buffer : layout
    {
        std::map<std::uint64_t, std::vector<std::uint8_t>> symbols; ///< by ESI; the last one cut to the length
        std::uint64_t opened = 0;                                   ///< the order of opening
    };

    std::optional<layout> parse_fdt_ext_fti(const alc_header& packet);
    result collect_symbols(const alc_header& packet, const layout& announced);
    /// Why a symbol is bad, and the number that shows it.
    struct fault
    {
        const char* reason = nullptr; ///< null while none is
        std::uint64_t value = 0;
    };

    /// The symbols of the packet up to the first bad one, which `bad` tells of.
    std::vector<symbol> read_symbols(const alc_header& packet, const layout& instance, fault& bad) const;
    fdt_instance_buffer& open_fdt_instance(std::uint32_t id, const layout& announced);
    void close_fdt_instance(std::map<std::uint32_t, fdt_instance_buffer>::iterator instance);
    bool evict_oldest_instance(std::uint32_t kept);
    void deliver(alc_header packet, const std::uint8_t* begin, const std::uint8_t* end);

    fdt_fragment_callback_interface& _owner;
    csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    std::map<std::uint32_t, fdt_instance_buffer> _instances; ///< by FDT Instance ID
    std::uint64_t _opened = 0;
    std::size_t _held_bytes = 0;
    std::array<line_budget, refusal_kinds> _lines;
};

} // namespace fdc::flute

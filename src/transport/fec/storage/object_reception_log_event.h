#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"
#include "transport/fec/interface/decoder_interface.h"

namespace fdc::fec {

/// How the reception of one object went.
struct object_reception
{
    std::string url;
    std::string md5;
    std::uint32_t size = 0;
    std::uint32_t fec_encoding_id = 0;
    std::uint8_t alignment = 0;
    std::uint16_t symbol_size = 0;
    std::uint32_t source_blocks = 0;
    std::uint16_t sub_blocks = 0;
    std::uint32_t max_symbols_per_packet = 0;
    std::uint16_t successful_blocks = 0;
    csw::base::time_spec reception_start{};
    csw::base::time_spec reception_end{};
    csw::base::time_spec decoding_start{};
    csw::base::time_spec decoding_end{};
    std::uint8_t failure_code = 0;
    std::string mount_point;
};

/// The record that each completed or failed object leaves on the diagnostic channel. It keeps none of its arguments.
class fec_agent_object_reception_log_event final : public csw::logging::base_event
{
public:
    /// Without a decoder the symbol statistics are zeros.
    fec_agent_object_reception_log_event(csw::base::time_spec now, const el_id& element, const object_reception& object,
                                         const DecoderInterface* decoder);

    std::ostream& to_string(std::ostream& out) const override;
    std::string pack() const override;
    std::string label() const override;

private:
    void add_source(const el_id& element);
    void add_object(const el_id& element, const object_reception& object);
    void add_statistics(const DecoderInterface* decoder);
    void add_time(std::string_view name, csw::base::time_spec time);

    const csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::ozu_kordi);
    const std::uint32_t _handle;
    const bool _has_decoder;
    csw::logging::event_fields _fields;
};

} // namespace fdc::fec

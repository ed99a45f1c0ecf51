/*
 * Gives each main action of the delivery client a type of its own, whose constructor takes the
 * values to report and forms the whole line at once. A caller builds the event as a temporary and
 * passes it to the logger, which needs to know just the common base. The types add no fields, so
 * nothing is lost when one is handled as that base, and later changes to the element or session do
 * not reach the line. They are grouped by the part of the client that reports them.
 */
#pragma once

// The delivery client's main actions, for the text log: `csw::logging::log_event(create_session_event(session))`.

#include "foundation/common/csw/logging/events.h"
#include "transport/flute_client/interface/element_id.h"

#include <cstdint>
#include <string>

namespace fdc::common {

/// "RESET" to "REPAIRING" for the states of an FEC agent, and "UNKNOWN" for any other number.
const char* fec_state_name(std::uint32_t state);

// The client's API.

struct capture_event : csw::logging::text_event
{
    // The mount is a plain number here, not the mount type's enumeration, so a caller that holds
    // the enumerator may have to convert it.
    capture_event(const el_id& element, std::int32_t mount);
};

struct cancel_capture_event : csw::logging::text_event
{
    // Explicit, as are the other constructors of one argument: several events can be made from an
    // element alone, and none should arise from it unasked.
    explicit cancel_capture_event(const el_id& element);
};

struct capture_complete_event : csw::logging::text_event
{
    explicit capture_complete_event(const el_id& element);
};

struct capture_error_event : csw::logging::text_event
{
    // Error first, element second, the reverse of the capture event's order; the differing types
    // let the compiler catch a swap.
    capture_error_event(std::int32_t error, const el_id& element);
};

struct file_available_event : csw::logging::text_event
{
    // The node leads here but follows the session in the monitor events.
    file_available_event(const std::string& node, const el_id& element);
};

struct monitor_event : csw::logging::text_event
{
    monitor_event(const session_id& session, const std::string& node);
};

struct cancel_monitor_event : csw::logging::text_event
{
    cancel_monitor_event(const session_id& session, const std::string& node);
};

// The sync engine.

struct broadcast_window_start_event : csw::logging::text_event
{
    // Names the session alone; the interface of a window's start is not part of this line.
    explicit broadcast_window_start_event(const session_id& session);
};

struct broadcast_window_end_event : csw::logging::text_event
{
    explicit broadcast_window_end_event(const session_id& session);
};

// The FLUTE manager.

struct create_session_event : csw::logging::text_event
{
    explicit create_session_event(const session_id& session);
};

struct destroy_session_event : csw::logging::text_event
{
    explicit destroy_session_event(const session_id& session);
};

struct add_channels_event : csw::logging::text_event
{
    explicit add_channels_event(const session_id& session);
};

struct remove_channels_event : csw::logging::text_event
{
    explicit remove_channels_event(const session_id& session);
};

struct session_transmission_start_event : csw::logging::text_event
{
    // The one session event here that also names the network interface.
    session_transmission_start_event(const session_id& session, const std::string& interface_name,
                                     std::int32_t interface_index);
};

struct session_transmission_stop_event : csw::logging::text_event
{
    explicit session_transmission_stop_event(const session_id& session);
};

struct start_object_download_event : csw::logging::text_event
{
    explicit start_object_download_event(const el_id& element);
};

struct stop_object_download_event : csw::logging::text_event
{
    explicit stop_object_download_event(const el_id& element);
};

// The FEC agent. A state is its number, from 0 for RESET to 11 for UNKNOWN.

struct fec_decoder_enter_event : csw::logging::text_event
{
    // Takes the state as a bare number, so any value compiles; one that has no name is logged as
    // UNKNOWN.
    fec_decoder_enter_event(const el_id& element, std::uint32_t state);
};

struct fec_decoder_exit_event : csw::logging::text_event
{
    fec_decoder_exit_event(const el_id& element, std::uint32_t state);
};

struct fec_decode_param_no_code_event : csw::logging::text_event
{
    // The two lengths share a type, so a swap compiles and merely logs wrong figures: symbol
    // length first, then block length.
    fec_decode_param_no_code_event(const el_id& element, std::uint64_t transfer_length, std::uint16_t symbol_length,
                                   std::uint16_t block_length);
};

struct fec_decode_param_raptor_event : csw::logging::text_event
{
    // Three 16-bit numbers stand in a row: symbol length, source blocks, sub-blocks.
    fec_decode_param_raptor_event(const el_id& element, std::uint64_t transfer_length, std::uint16_t symbol_length,
                                  std::uint16_t source_blocks, std::uint16_t sub_blocks, std::uint8_t alignment);
};

// The block decoders.

struct fec_decoder_no_code_block_ready_event : csw::logging::text_event
{
    // Received comes before duplicates, both of one type.
    fec_decoder_no_code_block_ready_event(const el_id& element, std::uint16_t block, std::uint32_t received,
                                          std::uint32_t duplicates);
};

struct fec_no_code_progress_event : csw::logging::text_event
{
    // The counts are 64 bits wide here and 32 in the event for a ready block. Their order is
    // source, duplicates, maximum.
    fec_no_code_progress_event(const el_id& element, std::uint16_t block, std::uint64_t source,
                               std::uint64_t duplicates, std::uint64_t maximum);
};

struct fec_decoder_raptor_block_ready_event : csw::logging::text_event
{
    // The source count precedes the received count, and the maximum follows both.
    fec_decoder_raptor_block_ready_event(const el_id& element, std::uint16_t block, std::uint32_t source,
                                         std::uint32_t received, std::uint32_t maximum, bool repair_used);
};

struct fec_raptor_progress_event : csw::logging::text_event
{
    // Five counts of one type follow the block, in the order in which the line shows them; the
    // compiler notices no mix-up.
    fec_raptor_progress_event(const el_id& element, std::uint16_t block, std::uint64_t k, std::uint64_t systematic,
                              std::uint64_t repair, std::uint64_t duplicates, std::uint64_t maximum);
};

} // namespace fdc::common

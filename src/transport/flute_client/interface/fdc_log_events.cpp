/*
 * Builds the text of the delivery client's log lines. Each constructor hands its base one list of
 * pieces: a tag in square brackets, then labels, each followed by its value. An element goes in
 * through its stream operator and so shows as its bare handle; the two lines that report the
 * coding parameters add its channel, TSI and TOI, by which the handle on the other lines can be
 * traced to the broadcast. Nothing is kept here beyond the base's text, and no line depends on an
 * earlier one.
 */
#include "transport/flute_client/interface/fdc_log_events.h"

#include <algorithm>
#include <iterator>

namespace fdc::common {
namespace {

// The element label ends in a space and the session label does not, so a search through the log
// has to match each as it stands.
constexpr char element_label[] = " el_id: ";
constexpr char session_label[] = " session:";

// Where the object comes from on the air. The address is that of the channel, not of the session,
// and one TOI stands for the whole list: with TSI 5 and no TOIs the text ends in "tsi: 5 toi: 0".
std::string origin_of(const el_id& element)
{
    return csw::base::concat(" ipport:", element._channel.to_string(), " tsi: ", element._tsi,
                             " toi: ", element.first_toi());
}

} // namespace

// Gives a pointer to a string literal, which stays valid for the whole run and is not the caller's
// to free.
const char* fec_state_name(std::uint32_t state)
{
    // A name's place is its state's number, so a new state has to be put in at its own number, and
    // UNKNOWN has to stay last for the clamp below.
    static constexpr const char* names[] = {"RESET",   "LOADING",    "LOADED",    "WAITING_FOR_FDCP",
                                            "COLLECT", "RESOLVE",    "DECODE",    "COMPLETED",
                                            "FAILED",  "REPAIRABLE", "REPAIRING", "UNKNOWN"};
    // Numbers past the end fall on the last name: with twelve names, state 3 gives
    // WAITING_FOR_FDCP, while 11 and 40 both give UNKNOWN. The type is spelled out because the two
    // arguments differ in theirs.
    return names[std::min<std::size_t>(state, std::size(names) - 1)];
}

// The mount is written as the number it was given, with no name looked up for it.
capture_event::capture_event(const el_id& element, std::int32_t mount)
    : text_event({"[CAPTURE]", element_label, element, " mount: ", mount})
{}

cancel_capture_event::cancel_capture_event(const el_id& element)
    : text_event({"[CANCEL_CAPTURE]", element_label, element})
{}

capture_complete_event::capture_complete_event(const el_id& element)
    : text_event({"[CAPTURE_COMPLETE]", element_label, element})
{}

// The error is the first argument but the last piece of the line, so the element stands right
// after the tag, as in the other capture lines.
capture_error_event::capture_error_event(std::int32_t error, const el_id& element)
    : text_event({"[CAPTURE_ERROR]", element_label, element, " err: ", error})
{}

// The node comes last here, whereas the two monitor lines put it before the session.
file_available_event::file_available_event(const std::string& node, const el_id& element)
    : text_event({"[FILE_AVAILABLE]", element_label, element, " node: ", node})
{}

// An empty node, which stands for all files of the session, leaves nothing between its label and
// the session's.
monitor_event::monitor_event(const session_id& session, const std::string& node)
    : text_event({"[MONITOR]", " node:", node, session_label, session})
{}

cancel_monitor_event::cancel_monitor_event(const session_id& session, const std::string& node)
    : text_event({"[CANCEL_MONITOR]", " node:", node, session_label, session})
{}

broadcast_window_start_event::broadcast_window_start_event(const session_id& session)
    : text_event({"[BROADCAST_WINDOW_START]", session_label, session})
{}

broadcast_window_end_event::broadcast_window_end_event(const session_id& session)
    : text_event({"[BROADCAST_WINDOW_END]", session_label, session})
{}

create_session_event::create_session_event(const session_id& session)
    : text_event({"[CREATE_SESSION]", session_label, session})
{}

destroy_session_event::destroy_session_event(const session_id& session)
    : text_event({"[DESTROY_SESSION]", session_label, session})
{}

add_channels_event::add_channels_event(const session_id& session)
    : text_event({"[ADD_CHANNELS]", session_label, session})
{}

remove_channels_event::remove_channels_event(const session_id& session)
    : text_event({"[REMOVE_CHANNELS]", session_label, session})
{}

// Both the name and the index of the interface are written, the index as a signed number.
session_transmission_start_event::session_transmission_start_event(const session_id& session,
                                                                   const std::string& interface_name,
                                                                   std::int32_t interface_index)
    : text_event({"[SESSION_TRANSMISSION_START]", session_label, session, " nwif: ", interface_name,
                  " ifindex: ", interface_index})
{}

session_transmission_stop_event::session_transmission_stop_event(const session_id& session)
    : text_event({"[SESSION_TRANSMISSION_STOP]", session_label, session})
{}

start_object_download_event::start_object_download_event(const el_id& element)
    : text_event({"[START_OBJECT_DOWNLOAD]", element_label, element})
{}

stop_object_download_event::stop_object_download_event(const el_id& element)
    : text_event({"[STOP_OBJECT_DOWNLOAD]", element_label, element})
{}

// The state's name becomes part of the tag: state 5 gives "[FEC_ENTER_RESOLVE]", and a number out
// of range still gives a well-formed tag, "[FEC_ENTER_UNKNOWN]".
fec_decoder_enter_event::fec_decoder_enter_event(const el_id& element, std::uint32_t state)
    : text_event({"[FEC_ENTER_", fec_state_name(state), "]", element_label, element})
{}

fec_decoder_exit_event::fec_decoder_exit_event(const el_id& element, std::uint32_t state)
    : text_event({"[FEC_EXIT_", fec_state_name(state), "]", element_label, element})
{}

// This tag also opens the line for a finished block of the same code; the origin and " size:" mark
// the parameters, " blk: " the block.
fec_decode_param_no_code_event::fec_decode_param_no_code_event(const el_id& element, std::uint64_t transfer_length,
                                                               std::uint16_t symbol_length, std::uint16_t block_length)
    : text_event({"[FEC_NO_CODE]", element_label, element, origin_of(element), " size:", transfer_length,
                  " smblen:", symbol_length, " blklen:", block_length})
{}

// As with the other code, the tag is shared with the block line. Here the symbol length has a
// space after its label, which the line without a code lacks, so one search pattern for both must
// allow for it.
fec_decode_param_raptor_event::fec_decode_param_raptor_event(const el_id& element, std::uint64_t transfer_length,
                                                             std::uint16_t symbol_length, std::uint16_t source_blocks,
                                                             std::uint16_t sub_blocks, std::uint8_t alignment)
    : text_event({"[FEC_RAPTOR]", element_label, element, origin_of(element), " size:", transfer_length, " smblen: ",
                  symbol_length, " blks:", source_blocks, " subblks: ", sub_blocks, " algnmnt: ", alignment})
{}

fec_decoder_no_code_block_ready_event::fec_decoder_no_code_block_ready_event(const el_id& element, std::uint16_t block,
                                                                             std::uint32_t received,
                                                                             std::uint32_t duplicates)
    : text_event({"[FEC_NO_CODE]", element_label, element, " blk: ", block, " num received: ", received,
                  " num duplicates: ", duplicates})
{}

// The block is labelled " srcblk: " in the progress lines and " blk: " in the lines for a ready
// block.
fec_no_code_progress_event::fec_no_code_progress_event(const el_id& element, std::uint16_t block, std::uint64_t source,
                                                       std::uint64_t duplicates, std::uint64_t maximum)
    : text_event({"[FEC_NO_CODE_PROGRESS]", element_label, element, " srcblk: ", block, " src_pkts:", source,
                  " dup_pkts:", duplicates, " max_pkts: ", maximum})
{}

// The flag is turned into a word here, so the line does not depend on how the base would write a
// bool.
fec_decoder_raptor_block_ready_event::fec_decoder_raptor_block_ready_event(const el_id& element, std::uint16_t block,
                                                                           std::uint32_t source, std::uint32_t received,
                                                                           std::uint32_t maximum, bool repair_used)
    : text_event({"[FEC_RAPTOR]", element_label, element, " blk: ", block, " num src: ", source, " num received: ",
                  received, " max symbols:", maximum, " repair used:", repair_used ? "TRUE" : "FALSE"})
{}

// Source and repair packets are counted apart here, while the line for a ready block gives the
// number received and whether repair was used.
fec_raptor_progress_event::fec_raptor_progress_event(const el_id& element, std::uint16_t block, std::uint64_t k,
                                                     std::uint64_t systematic, std::uint64_t repair,
                                                     std::uint64_t duplicates, std::uint64_t maximum)
    : text_event({"[FEC_RAPTOR_PROGRESS]", element_label, element, " srcblk: ", block, " K: ", k, " sys_pkts: ",
                  systematic, " repair_pkts: ", repair, " dup_pkts: ", duplicates, " max_pkts: ", maximum})
{}

} // namespace fdc::common

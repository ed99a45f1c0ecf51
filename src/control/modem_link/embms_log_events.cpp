/*
 * Builds the diagnostic events for exchanges with the modem, as readable text and a packed payload
 * side by side. A constructor hands its tag and sub packet number to EMBMSLogEvent, which writes
 * the time stamp first; the constructor's body then appends its own fields. The order of those
 * calls is therefore the order of the payload, and moving one changes what a reader of the packet
 * sees. Tags that depend on a value are chosen by name_for, and a value outside the pair is
 * reported by or_complain while the event is still built.
 */
#include "control/modem_link/embms_log_events.h"

#include "foundation/common/utils/packet_fields.h"

namespace ozu {
namespace {

using csw::base::record_writer;
using csw::base::time_spec;

// Shared by all the events here; the sub packet number, 0 to 22, tells them apart.
constexpr std::uint16_t embms_packet_id = 5;
constexpr std::uint8_t embms_packet_version = 0;

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_kordi);

/// The name of an event that has two, for the value `first` and the one after it; null for any other value.
template <typename Value>
const char* name_for(Value value, Value first, const char* first_name, const char* second_name)
{
    // The subtraction is unsigned, so a value below `first` wraps round and reaches the default
    // case. With `first` at enable (6), disable (7) gives 1 and the second name, while time (5)
    // gives 4294967295 and null.
    switch (static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(first)) {
    case 0:
        return first_name;
    case 1:
        return second_name;
    default:
        return nullptr;
    }
}

/// `name`, or, when there is none, nothing and the ERROR line of `complaint` and `value`.
template <typename... Value>
const char* or_complain(const char* name, const char* complaint, const Value&... value)
{
    // The fallback is an empty string and not null, because the result goes straight into a
    // concatenation. An unknown value thus gives the tag "[]".
    if (name)
        return name;
    OZU_ERROR(_logger, complaint, value...);
    return "";
}

std::string bracketed(const char* name)
{
    return csw::base::concat('[', name, ']');
}

// Serves both the request and the response event, which differ just in the two names. A type other
// than enable or disable gets the ERROR line and an empty tag.
std::string enable_disable_tag(embms_request_type type, const char* enable_name, const char* disable_name)
{
    return bracketed(or_complain(name_for(type, embms_request_type::enable, enable_name, disable_name),
                                 "Invalid value received for enable-disable type."));
}

} // namespace

EMBMSLogEvent::EMBMSLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, time_spec when)
    : packet_event(class_name, tag, {embms_packet_id, sub_packet, embms_packet_version})
{
    // The base constructor runs before the body of any derived one, which puts the seconds ahead
    // of the other fields in each event.
    _fields.u64("Time stamp: <", when.seconds, " seconds > ");
}

void EMBMSLogEvent::add_code(std::string_view open, csw::base::field_integer code, std::string_view close)
{
    // The cast sets what the text shows: a code of 300 reads 300 there but is packed as 44, and -1
    // reads 65535 and is packed as 255.
    _fields.u8(open, static_cast<std::uint16_t>(code.bits), close);
}

void EMBMSLogEvent::add_tmgi(std::uint64_t tmgi)
{
    // The text gets the TMGI as one plain number, while the payload gets the form that pack_tmgi
    // writes. Lists of TMGIs use the same function, so a TMGI is packed alike in both places.
    record_writer out = _fields.print({"TMGI: <", tmgi, "> "}).payload();
    pack_tmgi(out, tmgi);
}

void EMBMSLogEvent::add_count(std::string_view open, std::size_t full, std::size_t kept)
{
    // `kept` has to fit one byte, and has to equal the number of items packed after it, as that
    // byte is what tells a reader where the list stops. `full` reaches the text alone.
    _fields.print({open, full, csw::logging::event_fields::usual_close}).payload().u8(kept);
}

EnableDisableLogEvent::EnableDisableLogEvent(time_spec when, embms_request_type type)
    : EMBMSLogEvent("EnableDisableLogEvent", enable_disable_tag(type, "EMBMS_ENABLE_EVENT", "EMBMS_DISABLE_EVENT"), 0,
                    when)
{
    add_code("Type: <", type);
}

EnableDisableResponseLogEvent::EnableDisableResponseLogEvent(time_spec when, embms_request_type type,
                                                             std::int32_t responseCode,
                                                             const std::string& interfaceName,
                                                             std::int64_t interfaceIndex)
    : EMBMSLogEvent("EnableResponseLogEvent",
                    enable_disable_tag(type, "EMBMS_ENABLE_RESPONSE_EVENT", "EMBMS_DISABLE_RESPONSE_EVENT"), 1, when)
{
    add_code("Type: <", type);
    add_code("Response code: <", responseCode);
    // The payload of a disable answer ends after the response code, so a reader must look at the
    // type before it expects the interface fields.
    if (type != embms_request_type::enable)
        return;
    // The length goes ahead of the name so that the index after it can be found. The cast extends
    // the sign: an index of -1 is recorded as 18446744073709551615.
    _fields.sized_text("Interface name length: <", "Interface name: <", interfaceName)
        .u64("Interface index: <", static_cast<std::uint64_t>(interfaceIndex));
}

ActivateTMGILogEvent::ActivateTMGILogEvent(time_spec when, std::uint64_t tmgi, const SaiList& sais,
                                           const FrequencyList& earfcns, std::uint32_t serviceHandle)
    : EMBMSLogEvent("ActivateTMGILogEvent", "[ACTIVATE_TMGI_EVENT]", 2, when)
{
    add_tmgi(tmgi);
    // A constant, as the constructor is given no priority. It holds the field's place ahead of the
    // SAI count.
    _fields.u64("Preemption priority: <", 0);
    // Both lists are packed as a one-byte count followed by 64-bit items, whatever the width of
    // the element type.
    add_list("Number of SAIs: <", "SAIs: <", sais, &record_writer::u64);
    add_list("Number of earFcns: <", "earFcns: <", earfcns, &record_writer::u64);
    // EmbmsManagerImpl passes the service id of the activation as this handle.
    _fields.u64("Service handle: <", serviceHandle);
}

// The manager builds this after the modem's call has returned, whereas it builds
// ActivateTMGILogEvent before making the call.
DeactivateTMGILogEvent::DeactivateTMGILogEvent(time_spec when, std::uint64_t tmgi, std::uint32_t serviceHandle)
    : EMBMSLogEvent("DeactivateTMGILogEvent", "[DEACTIVATE_TMGI_EVENT]", 3, when)
{
    add_tmgi(tmgi);
    _fields.u64("Service handle: <", serviceHandle);
}

// Both answers share this sub packet, so the type field is what separates them in the payload. The
// manager passes a service handle of 0 when it does not know the TMGI.
ActivateDeactivateTMGIResponseLogEvent::ActivateDeactivateTMGIResponseLogEvent(time_spec when, embms_request_type type,
                                                                               std::int32_t responseCode,
                                                                               std::uint64_t tmgi,
                                                                               std::uint32_t serviceHandle)
    : EMBMSLogEvent("ActivateDeactivateTMGIResponseLogEvent",
                    bracketed(or_complain(name_for(type, embms_request_type::activate, "EMBMS_ACTIVATE_RESPONSE_EVENT",
                                                   "EMBMS_DEACTIVATE_RESPONSE_EVENT"),
                                          "Invalid value received for activate-deactivate type: ", type)),
                    4, when)
{
    add_code("Type: <", type);
    // Cut to 8 bits before add_code sees it, so here the text loses the upper bits too: -1 reads
    // 255, where the enable answer would read 65535.
    add_code("Response code: <", static_cast<std::uint8_t>(responseCode));
    add_tmgi(tmgi);
    _fields.u64("Service handle: <", serviceHandle);
}

EMBMSRequestInfoLogEvent::EMBMSRequestInfoLogEvent(time_spec when, embms_request_type type)
    : EMBMSLogEvent("EMBMSRequestInfoLogEvent", "[REQUEST_INFORMATION_EVENT]", 5, when)
{
    add_code("Type: <", type);
}

EMBMSSyncErrorLogEvent::EMBMSSyncErrorLogEvent(time_spec when, embms_request_type type, std::int32_t errorCode)
    : EMBMSLogEvent("EMBMSSyncErrorLogEvent", "[SYNCHRONOUS_ERROR_EVENT]", 6, when)
{
    add_code("Type: <", type);
    // Recorded in 32 bits, unlike the response codes, which have one byte in the payload.
    _fields.u32("Error code: <", errorCode);
}

EMBMSGetVersionResponseLogEvent::EMBMSGetVersionResponseLogEvent(time_spec when, const std::string& version)
    : EMBMSLogEvent("EMBMSGetVersionResponseLogEvent", "[GET_VERSION_RESPONSE_EVENT]", 7, when)
{
    _fields.sized_text("Version number length: <", "Version number: <", version);
}

EMBMSBroadcastCoverageLogEvent::EMBMSBroadcastCoverageLogEvent(time_spec when, std::uint32_t state)
    : EMBMSLogEvent("EMBMSBroadcastCoverageLogEvent", "[BROADCAST_COVERAGE_EVENT]", 8, when)
{
    // The closing text differs from the default of add_code; this affects the text and not the
    // payload.
    add_code("Broadcast coverage state: < ", state, " > ");
}

// The kind picks the tag and is also recorded as a field: 0 for available, 1 for active. Another
// value leaves the tag empty but the list is still recorded.
EMBMSActiveAvailableTMGIListLogEvent::EMBMSActiveAvailableTMGIListLogEvent(time_spec when, list_kind kind,
                                                                           const TmgiList& tmgis)
    : EMBMSLogEvent("EMBMSActiveAvailableTMGIListLogEvent",
                    bracketed(or_complain(name_for(kind, available, "EMBMS_AVAILABLE_TMGI_LIST_NOTIFICATION_EVENT",
                                                   "EMBMS_ACTIVE_TMGI_LIST_NOTIFICATION_EVENT"),
                                          "Invalid value received for TMGI list kind: ", kind)),
                    9, when)
{
    add_code("Type: <", kind);
    add_list("Number of TMGIs: <", "TMGIs: <", tmgis, pack_tmgi);
}

EMBMSSignalStrengthLogEvent::EMBMSSignalStrengthLogEvent(time_spec when, const SignalStrengthResponseParams& response)
    : EMBMSLogEvent("EMBMSSignalStrengthLogEvent", "[SIGNAL_STRENGTH_RESPONSE_EVENT]", 10, when)
{
    // The five lists are cut to size separately and have a count byte each. Their lengths are not
    // compared, so a reader must go by each count in turn.
    add_list("Number of MBSFN_Area_IDs: <", "MBSFN_Area_IDs: <", response.MBSFN_Area_IDs, &record_writer::i64);
    add_list("Number of SNRs: <", "SNRs: <", response.SNRs, &record_writer::f32);
    add_list("Number of excess SNRs: <", "excess SNRs: <", response.excessSNRs, &record_writer::f32);
    add_list("Number of Number of TMGIs per MBSFN: <", "Number of TMGIs per MBSFN: <", response.numberOfTMGIperMBSFN,
             &record_writer::i64);
    add_list("Number of TMGIs: <", "TMGIs: <", response.tmgiList, pack_tmgi);
}

EMBMSTimeNotificationLogEvent::EMBMSTimeNotificationLogEvent(time_spec when, const TimeResponseParams& response)
    : EMBMSLogEvent("EMBMSTimeNotificationLogEvent", "[TIME_NOTIFICATION_EVENT]", 11, when)
{
    // The casts to unsigned extend the sign, so a negative time would be recorded as a very large
    // number.
    _fields.u64("Milliseconds: <", static_cast<std::uint64_t>(response.milliseconds))
        .u8("Additional info: <", response.additionalInfo)
        .u8("Day light saving: <", response.dayLightSaving)
        .u64("Leap seconds: <", static_cast<std::uint64_t>(response.leapSeconds))
        .u64("Local time offset: <", response.localTimeOffset);
}

EMBMSCellGlobalIdLogEvent::EMBMSCellGlobalIdLogEvent(time_spec when, const std::string& mcc, const std::string& mnc,
                                                     const std::string& cellId)
    : EMBMSLogEvent("EMBMSCellGlobalIdLogEvent", "[CELL_GLOBAL_ID_NOTIFICATION_EVENT]", 12, when)
{
    // Each text follows its own length, which lets a reader split the three although none has a
    // fixed size.
    _fields.sized_text("MCC length: <", "MCC: <", mcc)
        .sized_text("MNC length: <", "MNC: <", mnc)
        .sized_text("Cell ID length: <", "Cell ID: <", cellId);
}

EMBMSRadioStateNotificationLogEvent::EMBMSRadioStateNotificationLogEvent(time_spec when, std::int32_t state)
    : EMBMSLogEvent("EMBMSRadioStateNotificationLogEvent", "[RADIO_STATE_NOTIFICATION_EVENT]", 13, when)
{
    add_code("Radio state: < ", state, " > ");
}

EMBMSSAINotificationLogEvent::EMBMSSAINotificationLogEvent(time_spec when, const SaiList& camped,
                                                           const std::vector<std::uint32_t>& numberPerGroup,
                                                           const SaiList& available)
    : EMBMSLogEvent("EMBMSSAINotificationLogEvent", "[SAI_NOTIFICATION_EVENT]", 14, when)
{
    // Three independent lists, each with its own count byte; nothing here checks that the group
    // sizes add up to the number of available SAIs.
    add_list("Number of camped SAI list: <", "Camped SAI list: <", camped, &record_writer::u64);
    add_list("Number of number of SAI per group: <", "Number of SAI per group: <", numberPerGroup, &record_writer::u64);
    add_list("Number of available SAI list: <", "Available SAI list: <", available, &record_writer::u64);
}

// The direction doubles as the sub packet number: request is 15 and response 16. Renumbering the
// enumerators would therefore change the packets, and name_for relies on the two being adjacent.
EMBMSActiveLogPacketIDsLogEvent::EMBMSActiveLogPacketIDsLogEvent(time_spec when, direction sub_packet,
                                                                 const std::vector<std::int32_t>& packetIds)
    : EMBMSLogEvent(
          "EMBMSActiveLogPacketIDsLogEvent",
          csw::base::concat("[ ",
                            or_complain(name_for(sub_packet, request, "EMBMS_GET_ACTIVE_LOG_PACKET_IDS_REQUEST_EVENT",
                                                 "EMBMS_GET_ACTIVE_LOG_PACKET_IDS_RESPONSE_EVENT"),
                                        "Invalid value received for sub packet ID: ", sub_packet),
                            " ]"),
          sub_packet, when)
{
    add_list("Number of packetIDs: <", "packetIDs: <", packetIds, &record_writer::i64);
}

EMBMSContentDescriptionUpdateLogEvent::EMBMSContentDescriptionUpdateLogEvent(
    time_spec when, std::uint64_t tmgi, const ContentDescriptionParameters& parameters)
    : EMBMSLogEvent("EMBMSContentDescriptionUpdateLogEvent", "[ I2_CONTENT_DESCRIPTION_UPDATE_EVENT ]", 17, when)
{
    add_tmgi(tmgi);
    // Just the size of the cut list is needed, since the loop below walks the whole map to show
    // every entry in the text.
    const std::size_t kept = csw::logging::fitting<std::uint8_t>(parameters, "content description parameters").size();
    add_count("Number of parameters: <", parameters.size(), kept);
    _fields.print({"Parameters: <"});
    std::size_t index = 0;
    for (const auto& [key, value] : parameters) {
        // The first `kept` entries go to text and payload as two 64-bit numbers, the rest to the
        // text alone. With 300 entries and `kept` at 255, indexes 0 to 254 are packed and 255 to
        // 299 are just printed, so the count byte matches the pairs that follow.
        if (index++ < kept)
            _fields.u64("[", key, ",").u64("", value, "]");
        else
            _fields.print({"[", key, ",", value, "]"});
    }
    _fields.print({"> "});
}

EMBMSContentDescriptionUpdatePerObjectControlLogEvent::EMBMSContentDescriptionUpdatePerObjectControlLogEvent(
    time_spec when, std::uint64_t tmgi, std::int32_t contentControl, std::int32_t statusControl)
    : EMBMSLogEvent("EMBMSContentDescriptionUpdatePerObjectControlLogEvent",
                    "[ I2_CONTENT_DESCRIPTION_UPDATE_PER_OBJECT_CONTROL_EVENT ]", 18, when)
{
    add_tmgi(tmgi);
    // Both values are signed, and widening extends the sign: -1 is recorded as
    // 18446744073709551615.
    _fields.u64("Per-Object content control: <", static_cast<std::uint64_t>(contentControl))
        .u64("Per-Object status control: <", static_cast<std::uint64_t>(statusControl));
}

// The request has no parameters, so the time stamp from the base is its whole content.
EMBMSGetPLMNListRequestLogEvent::EMBMSGetPLMNListRequestLogEvent(time_spec when)
    : EMBMSLogEvent("EMBMSGetPLMNListRequestLogEvent", "[ I2_GET_PLMN_LIST_REQUEST_EVENT ]", 19, when)
{}

EMBMSGetPLMNListResponseLogEvent::EMBMSGetPLMNListResponseLogEvent(time_spec when,
                                                                   const std::vector<std::string>& plmns)
    : EMBMSLogEvent("EMBMSGetPLMNListResponseLogEvent", "[ I2_GET_PLMN_LIST_RESPONSE_EVENT ]", 20, when)
{
    // The count gives the number of texts but not where one ends, so a reader needs to know their
    // width by other means. The last argument closes the text without the usual trailing space.
    add_list("No. of PLMNs: <", "PLMNs: <", plmns, &record_writer::bytes, ">");
}

EMBMSGetInterestedTMGIListRequestLogEvent::EMBMSGetInterestedTMGIListRequestLogEvent(time_spec when)
    : EMBMSLogEvent("EMBMSGetInterestedTMGIListRequestLogEvent", "[ I2_GET_INTERESTED_TMGI_LIST_REQUEST_EVENT ]", 21,
                    when)
{}

EMBMSGetInterestedTMGIListResponseLogEvent::EMBMSGetInterestedTMGIListResponseLogEvent(time_spec when,
                                                                                       const TmgiList& tmgis)
    : EMBMSLogEvent("EMBMSGetInterestedTMGIListResponseLogEvent", "[ I2_GET_INTERESTED_TMGI_LIST_RESPONSE_EVENT ]", 22,
                    when)
{
    // Packed like the available and active lists, but with no kind field before the count.
    add_list("No. of TMGIs: <", "TMGIs: <", tmgis, pack_tmgi, ">");
}

} // namespace ozu

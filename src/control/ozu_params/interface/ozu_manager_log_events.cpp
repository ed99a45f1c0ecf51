#include "control/ozu_params/interface/ozu_manager_log_events.h"

#include "foundation/common/utils/ozu_plmn_data_utility.h"

namespace ozu {
namespace {

using csw::base::time_spec;
using csw::logging::event_fields;
using csw::logging::fitting;

constexpr uint16_t packet = 13;
constexpr uint8_t version = 1;

enum sub_packet_id : uint8_t
{
    INITIALIZATION = 0,
    SHUTDOWN = 1,
    SIDELOADING = 2,
    ROAMING_STATE = 3,
    SIM_STATUS = 4,
    MOUNT_POINTS = 5,
};

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_kordi);

void add_plmn(event_fields& fields, const PLMNData& plmn, std::string_view separator)
{
    fields.u64("[", plmn.mcc, separator).u64("", plmn.mnc, "]");
}

/// {0, 0} for a text that is no PLMN.
PLMNData to_plmn(const std::string& text)
{
    PLMNData plmn;
    convertGivenPLMNStringtoMCCandMNCValues(text, plmn.mcc, plmn.mnc);
    return plmn;
}

} // namespace

OZUCommonLogEvent::OZUCommonLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet, time_spec when)
    : packet_event(class_name, tag, {packet, sub_packet, version})
{
    _fields.u64("Time stamp: <", when.seconds, " seconds > ");
}

OZUCommonSuccessfulInitialization::OZUCommonSuccessfulInitialization(time_spec when, time_spec startup_time)
    : OZUCommonLogEvent("OZUCommonSuccessfulInitialization", "[ OZU_COMMON_INITIALIZATION_EVENT ]", INITIALIZATION,
                        when)
{
    _fields.u64("Startup Time stamp: <", startup_time.seconds, " seconds > ");
}

OZUCommonShutdown::OZUCommonShutdown(time_spec when, uint32_t status)
    : OZUCommonLogEvent("OZUCommonShutdown", "[ OZU_COMMON_SHUTDOWN_EVENT ]", SHUTDOWN, when)
{
    _fields.u8("Status: <", status, " > ");
}

OZUCommonSideloading::OZUCommonSideloading(time_spec when, uint32_t type, const std::string& location)
    : OZUCommonLogEvent("OZUCommonSideloading", "[ OZU_COMMON_SIDELOADING_EVENT ]", SIDELOADING, when)
{
    _fields.u8("File type: <", type, " > ").text("File location: <", location, " >");
}

OZUCommonRoamingStateNotification::OZUCommonRoamingStateNotification(uint32_t state, uint32_t platform_state,
                                                                     const PLMNData& cell,
                                                                     const std::list<PLMNData>& operational_plmns,
                                                                     time_spec when)
    : OZUCommonLogEvent(nullptr, "[OZU_COMMON_ROAMING_STATE_NOTIFICATION_EVENT]", ROAMING_STATE, when)
{
    _fields.u8("OZURoamingState: <", state).u8("PlatformRoamingState Type: <", platform_state).print({"CELLPLMN : <"});
    add_plmn(_fields, cell, ", ");
    const auto kept = fitting<uint16_t>(operational_plmns, "operational PLMNs");
    _fields.print({"> ", "Operational PLMN list: <"}).payload().u16(kept.size());
    for (const PLMNData& plmn : kept)
        add_plmn(_fields, plmn, ", ");
    _fields.print({"> "});
}

OZUCommonMountPointListUpdateNotification::OZUCommonMountPointListUpdateNotification(
    time_spec when, uint32_t reason, const std::vector<std::string>& mount_points)
    : OZUCommonLogEvent("OZUCommonMountPointListUpdateNotification", "[ OZU_COMMON_MOUNT_POINT_LIST_UPDATE_EVENT ]",
                        MOUNT_POINTS, when)
{
    const auto kept = fitting<uint16_t>(mount_points, "mount points");
    _fields.u8("Reason for update: <", reason, " > ")
        .u16("Number of mount points: <", kept.size(), " >")
        .items("Mount points: ", kept, &csw::base::record_writer::text16, "");
}

/// What a report tells only of a SIM that was read.
struct SingleSIMStatusReportLogEvent::read_sim_details
{
    int32_t swap = NO_SIM_SWAP;
    PLMNData default_voice;
    PLMNData default_data;
    std::list<PLMNData> previous_plmns;
};

SingleSIMStatusReportLogEvent::SingleSIMStatusReportLogEvent(time_spec when, int32_t status,
                                                             const DeviceSIMInformation& device)
    : SingleSIMStatusReportLogEvent(when, status, device, {})
{}

SingleSIMStatusReportLogEvent::SingleSIMStatusReportLogEvent(time_spec when, int32_t status, const PLMNData&,
                                                             int32_t swap, const std::list<PLMNData>& previous_plmns,
                                                             const DeviceSIMInformation& device)
    : SingleSIMStatusReportLogEvent(when, status, device,
                                    {swap, to_plmn(device.theDefaultVoiceCarrierSIMPLMN),
                                     to_plmn(device.theDefaultDataCarrierSIMPLMN), previous_plmns})
{}

SingleSIMStatusReportLogEvent::SingleSIMStatusReportLogEvent(time_spec when, int32_t status,
                                                             const DeviceSIMInformation& device,
                                                             const read_sim_details& details)
    : OZUCommonLogEvent(nullptr, "[OZU_COMMON_SINGLE_SIM_STATUS_REPORT_EVENT]", SIM_STATUS, when)
{
    std::list<std::string> invalid;
    extractValidAndInvalidSIMPLMN(device.theListOfReadableSIMPLMN, _validPLMNs, invalid);

    const auto kept = fitting<uint8_t>(_validPLMNs, "read SIM PLMNs");
    _fields.u8("SIM reading status: <", status)
        .u8("Number of SIMs: <", device.theNumberOfSIMsInDevice, ">")
        .u8("Number of read SIMs: <", kept.size(), ">")
        .print({"All SIM carrier PLMN : <"});
    for (const std::string& text : kept)
        add_plmn(_fields, to_plmn(text), ",");
    _fields.print({">"});

    if (status == SIM_READ)
        add_details(details);
    else
        add_invalid_sims(invalid);
}

void SingleSIMStatusReportLogEvent::extractValidAndInvalidSIMPLMN(const std::list<std::string>& plmns,
                                                                  std::list<std::string>& valid,
                                                                  std::list<std::string>& invalid)
{
    logger->set_level(csw::logging::level::debug);
    if (plmns.empty())
        OZU_ERROR(logger, "extractValidAndInvalidSIMPLMN: Input PLMN list is empty");
    for (const std::string& text : plmns) {
        OZU_ERROR(logger, "extractValidAndInvalidSIMPLMN: PLMN: ", text);
        const bool is_valid = isGivenPLMNStringValid(text);
        OZU_ERROR(logger, "extractValidAndInvalidSIMPLMN: PLMN: ", text, is_valid ? " is valid" : " is invalid");
        (is_valid ? valid : invalid).push_back(text);
    }
}

void SingleSIMStatusReportLogEvent::add_invalid_sims(const std::list<std::string>& invalid)
{
    const auto kept = fitting<uint16_t>(invalid, "SIM PLMNs in error");
    _fields.u16("Number of Error SIMs: < ", kept.size()).print({"Error SIMs:<"});
    for (const std::string& text : kept)
        _fields.print({"[", text.size()}).text(",", text, "]");
    _fields.print({"> "});
}

void SingleSIMStatusReportLogEvent::add_details(const read_sim_details& details)
{
    constexpr uint64_t operating_mode = 0;
    const auto previous = fitting<uint16_t>(details.previous_plmns, "previous operational PLMNs");

    _fields.u8("SimSwapDetected: <", details.swap).print({"Default Voice SIM PLMN: <"});
    add_plmn(_fields, details.default_voice, ",");
    _fields.print({"> ", "Default Data  SIM PLMN MCC: <"});
    add_plmn(_fields, details.default_data, ",");
    _fields.print({"> "})
        .u64("Operating Mode: <", operating_mode)
        .u16("Number of previous operational PLMNs: <", previous.size())
        .print({"Previous operational PLMNs: < "});
    for (const PLMNData& plmn : previous)
        add_plmn(_fields, plmn, ",");
    _fields.print({"> "});
}

std::ostream& SingleSIMStatusReportLogEvent::to_string(std::ostream& out) const
{
    logger->set_level(csw::logging::level::debug);
    for (const std::string& text : _validPLMNs)
        OZU_ERROR(logger, "PLMN_DEBUG: PLMN: ", text);
    return OZUCommonLogEvent::to_string(out);
}

std::string SingleSIMStatusReportLogEvent::pack() const
{
    OZU_DEBUG(logger, " SingleSIMStatusReportLogEvent::pack() ");
    for (const std::string& text : _validPLMNs) {
        const PLMNData plmn = to_plmn(text);
        OZU_DEBUG(logger, " SingleSIMStatusReportLogEvent::pack() MCC = ", plmn.mcc, " MNC = ", plmn.mnc);
    }
    OZU_DEBUG(logger, " SingleSIMStatusReportLogEvent:: binary blob length", _fields.packed().size());
    return _fields.packed();
}

} // namespace ozu

#include "control/ozu_params/config/config_log_events.h"

namespace ozu {
namespace {

using csw::logging::event_fields;

constexpr uint16_t config_packet_id = 15;
constexpr std::size_t max_parsing_message_length = 500;

std::string_view tag_for(ConfigRequestType type, std::string_view config_tag, std::string_view carrier_tag)
{
    if (type == CONFIG_REQUEST)
        return config_tag;
    if (type == CONFIG_CARRIER_REQUEST)
        return carrier_tag;
    OZU_ERROR(csw::logging::get_logger(log_tag::ozu_kordi), "Invalid value received for ConfigRequestType.");
    return "[]";
}

void add_file_uri(event_fields& fields, std::string_view uri)
{
    fields.sized_text("File URI length: <", "File URI: <", uri);
}

void add_parsed_file(event_fields& fields, ConfigRequestType type, float schema_version, std::string_view uri)
{
    fields.u8("Type: <", type).print({"Schema version: <", schema_version, "> "}).payload().f32(schema_version);
    add_file_uri(fields, uri);
}

void add_file_name(event_fields& fields, std::string_view name)
{
    fields.sized_text("Full filename length: <", "Full filename: <", name);
}

void add_parsing_message(event_fields& fields, std::string_view message)
{
    fields.sized_text("Parsing message length: <", "Parsing message: <", message.substr(0, max_parsing_message_length));
}

void add_plmn(event_fields& fields, const PLMNData& plmn)
{
    fields.u64("[", plmn.mcc, ", ").u64("", plmn.mnc, "]");
}

void add_update_report(event_fields& fields, uint32_t status, std::string_view open_count, std::string_view open_list,
                       const std::list<PLMNData>& plmns, const PLMNData& sim)
{
    const auto kept = csw::logging::fitting<uint16_t>(plmns, "PLMNs of the file");
    fields.u8("Status: <", status).u16(open_count, kept.size()).print({open_list});
    for (const PLMNData& plmn : kept)
        add_plmn(fields, plmn);
    add_plmn(fields.print({"> ", "simPLMN: <"}), sim);
    fields.print({"> "});
}

} // namespace

ConfigLogEvent::ConfigLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, int64_t seconds)
    : packet_event(class_name, tag, {config_packet_id, sub_packet_id, 0})
{
    _fields.u64("Time stamp: <", seconds, " seconds > ");
}

ConfigReceiveLogEvent::ConfigReceiveLogEvent(int64_t seconds, int64_t, ConfigRequestType type, std::string_view fileURI)
    : ConfigLogEvent("ConfigReceiveLogEvent",
                     tag_for(type, "[CONFIG_RECEPTION_EVENT]", "[CONFIG_CARRIER_RECEPTION_EVENT]"), 0, seconds)
{
    add_file_uri(_fields.u8("Type: <", type), fileURI);
}

ConfigSuccessfulParsingLogEvent::ConfigSuccessfulParsingLogEvent(int64_t seconds, int64_t, ConfigRequestType type,
                                                                 std::string_view fileURI, float schemaVersion)
    : ConfigLogEvent("ConfigSuccessfulParsingLogEvent",
                     tag_for(type, "[CONFIG_SUCCESSFUL_PARSING_EVENT]", "[CONFIG_CARRIER_SUCCESSFUL_PARSING_EVENT]"), 1,
                     seconds)
{
    add_parsed_file(_fields, type, schemaVersion, fileURI);
}

ConfigFailedParsingLogEvent::ConfigFailedParsingLogEvent(int64_t seconds, int64_t, ConfigRequestType type,
                                                         std::string_view fileURI, std::string_view parsingMessage,
                                                         float schemaVersion)
    : ConfigLogEvent("ConfigFailedParsingLogEvent",
                     tag_for(type, "[CONFIG_FAILED_PARSING_EVENT]", "[CONFIG_CARRIER_FAILED_PARSING_EVENT]"), 2,
                     seconds)
{
    add_parsed_file(_fields, type, schemaVersion, fileURI);
    add_parsing_message(_fields, parsingMessage);
}

ProvisioningSuccessfulParsingLogEvent::ProvisioningSuccessfulParsingLogEvent(int64_t seconds, int64_t,
                                                                             std::string_view fullFileName)
    : ConfigLogEvent("ProvisioningSuccessfulParsingLogEvent", "[ CONFIG_PROVISIONING_SUCCESSFUL_PARSING_EVENT ]", 3,
                     seconds)
{
    add_file_name(_fields, fullFileName);
}

ProvisioningFailedParsingLogEvent::ProvisioningFailedParsingLogEvent(int64_t seconds, int64_t,
                                                                     std::string_view fullFileName,
                                                                     std::string_view parsingMessage)
    : ConfigLogEvent("ProvisioningFailedParsingLogEvent", "[ CONFIG_PROVISIONING_FAILED_PARSING_EVENT ]", 4, seconds)
{
    add_file_name(_fields, fullFileName);
    add_parsing_message(_fields, parsingMessage);
}

ProvisioningUpdateReportLogEvent::ProvisioningUpdateReportLogEvent(int64_t seconds, int64_t, uint32_t status,
                                                                   const std::list<PLMNData>& plmnList, uint64_t simMCC,
                                                                   uint64_t simMNC)
    : ConfigLogEvent("ProvisioningUpdateReportLogEvent", "[ CONFIG_PROVISIONING_UPDATE_REPORT_EVENT ]", 5, seconds)
{
    add_update_report(_fields, status, "Number of ProvPLMN: <", "ProvPLMN: <", plmnList, {simMCC, simMNC});
}

ConfigUpdateReportLogEvent::ConfigUpdateReportLogEvent(int64_t seconds, int64_t, uint32_t status,
                                                       const std::list<PLMNData>& plmnList, uint64_t simMCC,
                                                       uint64_t simMNC)
    : ConfigLogEvent("ConfigUpdateReportLogEvent", "[ CONFIG_UPDATE_REPORT_EVENT ]", 6, seconds)
{
    add_update_report(_fields, status, "Number of ConfigPLMN: <", "ConfigPLMN: <", plmnList, {simMCC, simMNC});
}

} // namespace ozu

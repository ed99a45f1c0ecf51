#include "control/service_discovery/manager/sd_parser_inband.h"

#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/interface/sd_parsedEnvelope.h"
#include "control/service_discovery/interface/sd_usd_dump_log_event.h"
#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/text_utils.h"

namespace ozu {
namespace {

csw::base::shared_ptr<sd_parser_interface> parser_for(const std::string& content_type)
{
    CONTENT_TYPE_ENUM type = MBMS_UNKNOWN;
    sd_parser_factory::getParserType(content_type, type);
    return sd_parser_factory::createParser(type);
}

sd_inband_content content_code_of(const std::string& content_type)
{
    constexpr std::pair<const char*, sd_inband_content> codes[] = {
        {sd_content_type::schedule, INBAND_SCHEDULE},
        {sd_content_type::mpd, INBAND_MPD},
        {sd_content_type::adp, INBAND_ADP},
    };
    for (const auto& [name, code] : codes) {
        if (content_type.find(name) != std::string::npos)
            return code;
    }
    return INBAND_OTHER;
}

sd_mimeEntity entity_of(const sd_envelopeItem& item)
{
    std::size_t start = 0;
    ozu_utils::skipWhitespace(item._metadataFragment, start);
    sd_mimeEntity entity{item._content_type, item._metadata_uri, {}, item._metadataFragment.substr(start)};
    ozu_utils::trim(entity._body);
    return entity;
}

/// An empty pointer, after a report, if the fragment cannot be used.
sd_parsed_ptr parse_item(const sd_envelopeItem& item)
{
    const auto parser = parser_for(item._content_type);
    if (sd_parsed_ptr parsed = parser ? parser->parse(entity_of(item)) : nullptr) {
        OZU_INFO(sd_logger(), "process_Inband: Parsed inband update file successfully.");
        return parsed;
    }
    csw::logging::log_event(SDFailedParsingInbandLogEvent(
        getCurrentTimeInUnixFormatSeconds(), 0, content_code_of(item._content_type), item._metadata_uri, item._version,
        parser ? "The fragment could not be parsed" : "There is no parser for the content type"));
    if (may_tell_fault())
        OZU_ERROR(sd_logger(), "process_Inband: Failed to parse inband update file.");
    return nullptr;
}

} // namespace

bool sd_parser_inband::process_Inband(const std::string& content, std::vector<embedded_fragment>& fragments)
{
    const fault_budget budget("an inband envelope");
    const auto envelope = std::dynamic_pointer_cast<sd_parsedEnvelope>(
        parser_for(envelope_content_type)->parse({envelope_content_type, {}, {}, content}));
    if (!envelope) {
        OZU_ERROR(sd_logger(), "process_Inband: Failed to parse Inband envelope.");
        return false;
    }
    const sd_parsedEnvelope::item_list& items = envelope->getEnvelopeItemList();
    if (items.empty()) {
        OZU_INFO(sd_logger(), "process_Inband: Empty envelop list.");
        return false;
    }

    std::size_t parsed_count = 0;
    for (const auto& item : items) {
        if (sd_parsed_ptr parsed = parse_item(*item)) {
            // The whole file, once for each fragment that it has given: past a few, that would cost the fragments
            // times the file.
            if (parsed_count < dumps_per_envelope)
                log_usd_dump(sd_logger(), getCurrentTimeInUnixFormatSeconds(), content);
            fragments.push_back({item, std::move(parsed)});
            ++parsed_count;
        }
    }
    if (parsed_count > dumps_per_envelope)
        OZU_ERROR(sd_logger(), "process_Inband: the envelope gave ", parsed_count,
                  " fragments; its text goes to the diagnostic channel for the first ", dumps_per_envelope, " only");
    return parsed_count == items.size();
}

} // namespace ozu

/*
 * Keeps the parsers of the process in two maps, one from type to parser and one from content type
 * to type. A caller with a content type gets the type from getParserType and then the parser from
 * createParser. As the maps are separate, several content types can lead to one parser.
 */
#include "control/service_discovery/parsers/sd_parser_factory.h"

#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/parsers/sd_parsers.h"

#include <map>

namespace ozu {
namespace {

struct registry
{
    registry()
    {
        add<sd_parser_metadataEnvelopeXml>();
        add<sd_parser_mpdXml>();
        add<sd_parser_base64>();
        add<sd_parser_usdXml>();
        add<sd_parser_sdp>();
        add<sd_parser_adpXml>();
        add<sd_parser_scheduleXml>();
    }

    // Each parser names its own type and content type, so a new one needs only a line in the
    // constructor. emplace keeps an existing entry, so the first parser added for a key wins.
    template <typename Parser>
    void add()
    {
        const auto parser = csw::base::make_shared<Parser>();
        parsers.emplace(parser->getType(), parser);
        types.emplace(parser->getContentType(), parser->getType());
    }

    std::map<CONTENT_TYPE_ENUM, csw::base::shared_ptr<sd_parser_interface>> parsers;
    std::map<std::string, CONTENT_TYPE_ENUM> types;
};

/// Never destroyed, as a loop may still be parsing when the process exits.
registry& the_registry()
{
    // The language runs this initialisation once, even if several threads arrive together. It does
    // not guard later changes to the maps.
    static registry* const instance = new registry;
    return *instance;
}

} // namespace

csw::base::shared_ptr<sd_parser_interface> sd_parser_factory::createParser(CONTENT_TYPE_ENUM type)
{
    const auto& parsers = the_registry().parsers;
    if (const auto entry = parsers.find(type); entry != parsers.end())
        return entry->second;
    OZU_ERROR(sd_logger(), "Could not find parser for type: ", type);
    return nullptr;
}

bool sd_parser_factory::getParserType(const std::string& content_type, CONTENT_TYPE_ENUM& type)
{
    const auto& types = the_registry().types;
    const auto entry = types.find(content_type);
    if (entry == types.end())
        return false;
    type = entry->second;
    return true;
}

void sd_parser_factory::registerParser(CONTENT_TYPE_ENUM type, const csw::base::shared_ptr<sd_parser_interface>& parser)
{
    // the_registry() adds the built-in parsers first, so a call for one of their types changes
    // nothing.
    the_registry().parsers.emplace(type, parser);
}

void sd_parser_factory::registerContentType(CONTENT_TYPE_ENUM type, const std::string& content_type)
{
    the_registry().types.emplace(content_type, type);
}

} // namespace ozu

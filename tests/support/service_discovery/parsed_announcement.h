#pragma once

#include "control/service_discovery/database/content/sd_database_content.h"
#include "control/service_discovery/parsers/sd_parser_factory.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <stdexcept>

// Takes the broadcaster's fragments through the real parsers, which store MPDs and init segments: declare a
// `temp_storage`. A fragment that does not parse throws.

namespace ozu::test {

inline sd_parsed_ptr parsed(const broadcaster::fragment& fragment)
{
    CONTENT_TYPE_ENUM type = MBMS_BASE64;
    if (fragment.transfer_encoding.empty())
        sd_parser_factory::getParserType(fragment.content_type, type);
    sd_parsed_ptr object = sd_parser_factory::createParser(type)->parse(
        {fragment.content_type, fragment.uri, fragment.transfer_encoding, fragment.body});
    if (!object)
        throw std::invalid_argument(fragment.uri + " does not parse");
    object->set_source_bytes(fragment.body.size());
    return object;
}

/// The fragments after their envelope, as the database takes them.
inline sd_fragment_list parsed_announcement(const std::vector<broadcaster::fragment>& fragments)
{
    sd_fragment_list objects = {parsed(broadcaster::envelope_of(fragments))};
    for (const broadcaster::fragment& fragment : fragments)
        objects.push_back(parsed(fragment));
    return objects;
}

} // namespace ozu::test

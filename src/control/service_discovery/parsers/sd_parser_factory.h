#pragma once

#include "control/service_discovery/parsers/sd_parser_interface.h"

namespace ozu {

/// The process-wide registry of parsers. It has one for every type but `MBMS_UNKNOWN` from its first use on.
class sd_parser_factory
{
public:
    /// The one parser of that type; an empty pointer, and an ERROR line, if there is none.
    static csw::base::shared_ptr<sd_parser_interface> createParser(CONTENT_TYPE_ENUM type);

    /// Looks a content type up byte for byte: no other letter case, no parameters. A miss leaves `type` alone.
    /// The content type of `MBMS_BASE64` is "base64".
    static bool getParserType(const std::string& content_type, CONTENT_TYPE_ENUM& type);

    // The first registration of a type, or of a content type, stays. Not while another thread uses the registry.
    static void registerParser(CONTENT_TYPE_ENUM type, const csw::base::shared_ptr<sd_parser_interface>& parser);
    static void registerContentType(CONTENT_TYPE_ENUM type, const std::string& content_type);
};

} // namespace ozu

#pragma once

#include "control/service_discovery/interface/sd_envelopeItem.h"
#include "control/service_discovery/parsers/sd_parser_interface.h"

#include <vector>

namespace ozu {

/// Reads an in-band metadata file: an envelope whose items embed their fragments.
class sd_parser_inband
{
public:
    struct embedded_fragment
    {
        csw::base::shared_ptr<sd_envelopeItem> item;
        sd_parsed_ptr parsed;
    };

    /// Appends the fragments that can be parsed, in the envelope's order, and reports the others to the diagnostic log.
    /// True if the file is an envelope and all its fragments are among them.
    /// The whole file goes to the diagnostic channel once for each of its first `dumps_per_envelope` fragments.
    static bool process_Inband(const std::string& content, std::vector<embedded_fragment>& fragments);
    static constexpr std::size_t dumps_per_envelope = 8;
};

} // namespace ozu

#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// What a metadata envelope says of one fragment. Times are seconds since 1970.
struct sd_envelopeItem
{
    bool operator==(const sd_envelopeItem& other) const;
    bool operator!=(const sd_envelopeItem& other) const;

    std::string _content_type;
    std::string _metadata_uri;
    std::uint64_t _validFrom = 0;
    std::uint64_t _validUntil = 0; ///< The parser gives `sd_end_of_time` to an item that names no end.
    std::uint64_t _version = 0;
    std::string _metadataFragment; ///< The fragment's own text, if the envelope embeds it.
};

} // namespace ozu

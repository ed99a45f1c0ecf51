#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

/// The metadata envelope, which lists the other fragments of an announcement.
namespace envelope {

struct metadataEnvelopeItemType
{
    XML_REQUIRED(std::string, metadataURI);
    XML_REQUIRED(std::uint64_t, version);
    XML_OPTIONAL(xml::date_time, validFrom);
    XML_OPTIONAL(xml::date_time, validUntil);
    XML_OPTIONAL(std::string, contentType);
    /// The fragment's own text, exactly as it is embedded.
    XML_OPTIONAL(std::string, metadataFragment);
};

struct metadataEnvelopeType
{
    XML_SEQUENCE(metadataEnvelopeItemType, item);
};

extern const xml::document<metadataEnvelopeType> metadataEnvelope_paggr;

} // namespace envelope

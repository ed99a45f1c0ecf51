/*
 * Binds the metadata envelope to XML: it must list at least one `item`, and an item, unlike the
 * envelope itself, has rows for other elements and any attributes.
 */
#include "control/service_discovery/schema/metadata_envelope.h"

#include "foundation/xml_binding/table.h"

namespace envelope {

// Shared by both tables and the root, so envelope, items and `metadataFragment` are all matched in
// it.
constexpr std::string_view ns = "urn:3gpp:metadata:2005:MBMS:envelope";

// clang-format off
XML_TYPE(metadataEnvelopeItemType, ns,
         XML_ATTRIBUTE(metadataURI).as(xml::xs_anyURI),
         XML_ATTRIBUTE(version).as(xml::xs_positiveInteger),
         XML_ATTRIBUTE(validFrom),
         XML_ATTRIBUTE(validUntil),
         XML_ATTRIBUTE(contentType),
         XML_ELEMENT(metadataFragment),
         xml::other_elements, xml::any_attributes)

XML_TYPE(metadataEnvelopeType, ns, XML_ELEMENT(item).required())
// clang-format on

constexpr xml::document<metadataEnvelopeType> metadataEnvelope_paggr =
    xml::root<metadataEnvelopeType>(ns, "metadataEnvelope");

} // namespace envelope

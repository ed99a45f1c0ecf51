/*
 * Maps the SAND structures onto XML and writes an envelope as text. Each table ties the fields of
 * one structure to attributes, elements or a choice between elements, and the root binding names
 * the outermost element. serialize() runs an envelope through that binding with the namespace and
 * schema location of the header.
 */
#include "services/bc_dash_gateway/sand/sand_message_document.h"

#include "foundation/xml_binding/table.h"

namespace sandmessage_2016 {

// clang-format off
XML_ENUMERATION(ResourceStatusTypeStatusType, "available", "cached", "unavailable")

XML_TYPE(ResourceURLInfoType, sand_namespace,
         XML_ATTRIBUTE(baseUrl).as(xml::xs_anyURI),
         XML_ATTRIBUTE(status),
         XML_ATTRIBUTE(reason))

XML_TYPE(ResourceRepresentationInfoType, sand_namespace,
         XML_ATTRIBUTE(repId),
         XML_ATTRIBUTE(status),
         XML_ATTRIBUTE(reason))

XML_TYPE(ResourceStatusEntry, sand_namespace,
         XML_ONE_OF(XML_ELEMENT(ResourceURLInfo),
                    XML_ELEMENT(ResourceRepresentationInfo)))

XML_TYPE(ResourceStatusType, sand_namespace,
         XML_ATTRIBUTE(messageId),
         XML_ATTRIBUTE(validityTime),
         XML_GROUP(entry).required())

XML_TYPE(SANDMessageItem, sand_namespace,
         XML_ONE_OF(XML_ELEMENT(ResourceStatus),
                    xml::other_elements))

XML_TYPE(SANDEnvelopeType, sand_namespace,
         XML_ATTRIBUTE(senderId).as(xml::xs_token),
         XML_ATTRIBUTE(generationTime),
         XML_GROUP(message).required(),
         xml::any_attributes)
// clang-format on

constexpr xml::document<SANDEnvelopeType> SANDMessage_saggr =
    xml::root<SANDEnvelopeType>(sand_namespace, "SANDMessage");

// The exception for a refused value passes through to the caller; SandMsg::generateSandMsg() turns
// it into a failed result. The text has no XML declaration, so the writer of the file must put one
// in front.
std::string serialize(const SANDEnvelopeType& envelope)
{
    xml::write_options options;
    options.default_namespace = std::string(sand_namespace);
    options.schema_location = std::string(sand_schema_location);
    return SANDMessage_saggr.serialize(envelope, options);
}

} // namespace sandmessage_2016

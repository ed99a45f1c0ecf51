#pragma once

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

#include <cstdint>
#include <string>
#include <string_view>

/// The SAND message document, as far as the middleware writes it: one envelope of status messages, each telling
/// which base URLs of a service a player can use now.
namespace sandmessage_2016 {

inline constexpr std::string_view sand_namespace = "urn:mpeg:dash:schema:sandmessage:2016";
inline constexpr std::string_view sand_schema_location = "SAND%20Message-Restricted.xsd";

enum class ResourceStatusTypeStatusType : std::uint32_t
{
    available = 0,
    cached = 1,
    unavailable = 2
};

using StringNoWhitespaceType = std::string;

struct ResourceURLInfoType
{
    XML_OPTIONAL(std::string, baseUrl);
    XML_REQUIRED(ResourceStatusTypeStatusType, status);
    XML_OPTIONAL(std::string, reason);
};

struct ResourceRepresentationInfoType
{
    XML_OPTIONAL(StringNoWhitespaceType, repId);
    XML_REQUIRED(ResourceStatusTypeStatusType, status);
    XML_OPTIONAL(std::string, reason);
};

/// One entry of a status message.
struct ResourceStatusEntry
{
    XML_CHOICE(ResourceURLInfo_tag, ResourceRepresentationInfo_tag);
    XML_ARM(ResourceURLInfoType, ResourceURLInfo);
    XML_ARM(ResourceRepresentationInfoType, ResourceRepresentationInfo);
};

struct SANDMessageType
{
    XML_REQUIRED(std::uint32_t, messageId);
    XML_OPTIONAL(xml::date_time, validityTime);
};

struct ResourceStatusType : SANDMessageType
{
    XML_SEQUENCE(ResourceStatusEntry, entry); ///< at least one
};

/// One message of an envelope. The arm of another namespace carries nothing and writes nothing.
struct SANDMessageItem
{
    XML_CHOICE(ResourceStatus_tag, other_namespace_tag);
    XML_ARM(ResourceStatusType, ResourceStatus);
};

struct SANDEnvelopeType
{
    XML_OPTIONAL(std::string, senderId);
    XML_OPTIONAL(xml::date_time, generationTime);
    XML_SEQUENCE(SANDMessageItem, message); ///< at least one
};

extern const xml::document<SANDEnvelopeType> SANDMessage_saggr;

/// The document of `envelope` without the XML declaration: the namespace as default, its schema location, two
/// blanks of indentation a level. Throws `xml::serializer::exception` at the first value that breaks the schema or
/// that XML cannot carry.
std::string serialize(const SANDEnvelopeType& envelope);

} // namespace sandmessage_2016

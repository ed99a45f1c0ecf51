#pragma once

// What the three generations of the FDT schema share: the attributes of RFC 3926 and the types of the 3GPP extensions.

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace FDT {

/// The namespace of every FDT instance on the air.
inline constexpr std::string_view fdt_namespace = "urn:IETF:metadata:2005:FLUTE:FDT";

/// What a File inherits from its instance, unless it has a value of its own.
struct inherited_attributes
{
    XML_OPTIONAL(std::string, Content_Type);
    XML_OPTIONAL(std::string, Content_Encoding);
    XML_OPTIONAL(std::uint64_t, FEC_OTI_FEC_Encoding_ID);
    XML_OPTIONAL(std::uint64_t, FEC_OTI_FEC_Instance_ID);
    XML_OPTIONAL(std::uint64_t, FEC_OTI_Maximum_Source_Block_Length);
    XML_OPTIONAL(std::uint64_t, FEC_OTI_Encoding_Symbol_Length);
    XML_OPTIONAL(std::uint64_t, FEC_OTI_Max_Number_of_Encoding_Symbols);
    XML_OWNED(xml::buffer, FEC_OTI_Scheme_Specific_Info);
};

struct instance_attributes : inherited_attributes
{
    XML_REQUIRED(std::string, Expires); ///< NTP seconds, as written
    XML_OPTIONAL(bool, Complete);
};

struct file_attributes : inherited_attributes
{
    XML_REQUIRED(std::string, Content_Location);
    XML_REQUIRED(std::uint64_t, TOI);
    XML_OPTIONAL(std::uint64_t, Content_Length);
    XML_OPTIONAL(std::uint64_t, Transfer_Length);
    XML_OWNED(xml::buffer, Content_MD5); ///< of any length
};

struct Cache_Control
{
    XML_CHOICE(no_cache_tag, max_stale_tag, Expires_tag);
    XML_ARM(bool, no_cache);
    XML_ARM(bool, max_stale);
    XML_ARM(std::uint32_t, Expires);
};

struct Alternative_Content_LocationType
{
    XML_OPTIONAL(xml::date_time, Availability_Time);
    XML_SEQUENCE(std::string, Alternate_Content_Location);
};

using groupIdType = std::string;
using MBMS_Session_Identity_Type = std::uint8_t;

struct MBMS_Session_Identity_Expiry_Type : xml::simple_content<MBMS_Session_Identity_Type>
{
    XML_REQUIRED(std::uint32_t, value);
};

/// What both 3GPP generations have in an instance, beside its Files.
struct mbms_instance : instance_attributes
{
    XML_DEFAULTED(bool, FullFDT, false);
    XML_REQUIRED(std::uint32_t, schemaVersion);
    XML_SEQUENCE(groupIdType, Group);
    XML_SEQUENCE(MBMS_Session_Identity_Expiry_Type, MBMS_Session_Identity_Expiry);
};

/// What both 3GPP generations have in a File.
struct mbms_file : file_attributes
{
    XML_OPTIONAL(std::string, Decryption_KEY_URI);
    XML_OPTIONAL(struct Cache_Control, Cache_Control);
    XML_REQUIRED(std::int8_t, delimiter);
    XML_SEQUENCE(groupIdType, Group);
    XML_SEQUENCE(MBMS_Session_Identity_Type, MBMS_Session_Identity);
};

} // namespace FDT

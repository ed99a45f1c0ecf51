// The receiver tells the generations apart by which of them refuses a document, so the order of the elements and the
// required delimiters must stay strict.

#include "control/service_discovery/interface/schema_version.h"
#include "foundation/xml_binding/table.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_main.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_r12.h"
#include "transport/flute_client/FDT_schema/fdt_rfc3926.h"

namespace {

// All three documents share this root name, and the main and Rel-12 ones share the namespace too.
// For those two the root element decides nothing: what makes one refuse a document the other takes
// is the content below it, above all the delimiters.
constexpr std::string_view root_name = "FDT-Instance";

// Namespaces of what the 3GPP extensions add to the base schema, given to a row with .in(). XML
// compares a qualified name by namespace and local name together, so an element with the right
// name under another year's namespace is a different element.
constexpr std::string_view mbms2007 = "urn:3GPP:metadata:2007:MBMS:FLUTE:FDT";
constexpr std::string_view ext2008 = "urn:3GPP:metadata:2008:MBMS:FLUTE:FDT_ext";
constexpr std::string_view ext2009 = "urn:3GPP:metadata:2009:MBMS:FLUTE:FDT_ext";
constexpr std::string_view mbms2012 = "urn:3GPP:metadata:2012:MBMS:FLUTE:FDT";
// Qualifies schemaVersion and the delimiters in both 3GPP generations. The value comes from
// service discovery's header, so a change there also changes which FDT documents these tables
// accept.
constexpr std::string_view sv = ozu::schema_version_namespace;

} // namespace

// clang-format off
#define INHERITED_ATTRIBUTES                                                                                           \
    XML_ATTRIBUTE(Content_Type).named("Content-Type"),                                                                 \
    XML_ATTRIBUTE(Content_Encoding).named("Content-Encoding"),                                                         \
    XML_ATTRIBUTE(FEC_OTI_FEC_Encoding_ID).named("FEC-OTI-FEC-Encoding-ID"),                                           \
    XML_ATTRIBUTE(FEC_OTI_FEC_Instance_ID).named("FEC-OTI-FEC-Instance-ID"),                                           \
    XML_ATTRIBUTE(FEC_OTI_Maximum_Source_Block_Length).named("FEC-OTI-Maximum-Source-Block-Length"),                   \
    XML_ATTRIBUTE(FEC_OTI_Encoding_Symbol_Length).named("FEC-OTI-Encoding-Symbol-Length"),                             \
    XML_ATTRIBUTE(FEC_OTI_Max_Number_of_Encoding_Symbols).named("FEC-OTI-Max-Number-of-Encoding-Symbols"),             \
    XML_ATTRIBUTE(FEC_OTI_Scheme_Specific_Info).named("FEC-OTI-Scheme-Specific-Info"),                                 \
    xml::any_attributes

// Binds Expires and Complete of the instance, then the defaults that its Files inherit. The list
// ends in the wildcard for foreign attributes and has no trailing comma, so whatever follows the
// macro in a table must supply the comma.
#define INSTANCE_ATTRIBUTES                                                                                            \
    XML_ATTRIBUTE(Expires),                                                                                            \
    XML_ATTRIBUTE(Complete),                                                                                           \
    INHERITED_ATTRIBUTES

// TOI is read as xs:positiveInteger although its field is a plain unsigned number: 0 is refused,
// and 1 is the lowest value that passes. In FLUTE, TOI 0 carries the FDT itself, so no File may
// describe it.
#define FILE_ATTRIBUTES                                                                                                \
    XML_ATTRIBUTE(Content_Location).named("Content-Location").as(xml::xs_anyURI),                                      \
    XML_ATTRIBUTE(TOI).as(xml::xs_positiveInteger),                                                                    \
    XML_ATTRIBUTE(Content_Length).named("Content-Length"),                                                             \
    XML_ATTRIBUTE(Transfer_Length).named("Transfer-Length"),                                                           \
    XML_ATTRIBUTE(Content_MD5).named("Content-MD5"),                                                                   \
    INHERITED_ATTRIBUTES

// One list for two types in different namespaces, FDT::Cache_Control and FDT3926::Cache_Control.
// The three elements are alternatives: an element with no-cache has neither max-stale nor Expires
// beside it.
#define CACHE_CONTROL_ROWS                                                                                             \
    XML_ONE_OF(XML_ELEMENT(no_cache).named("no-cache"),                                                                \
               XML_ELEMENT(max_stale).named("max-stale"),                                                              \
               XML_ELEMENT(Expires)),                                                                                  \
    xml::any_attributes

// Rel-12 puts its additions between the head and the tail of the main schema.

#define MBMS_FILE_HEAD                                                                                                 \
    FILE_ATTRIBUTES,                                                                                                   \
    XML_ATTRIBUTE(Decryption_KEY_URI).named("Decryption-KEY-URI").in(ext2009).as(xml::xs_anyURI),                      \
    XML_ELEMENT(Cache_Control).named("Cache-Control").in(mbms2007),                                                    \
    XML_ELEMENT(delimiter).in(sv)

// The wildcard for foreign elements stands before Group, so an extension element is expected
// between the last delimiter and the first Group. Moving it would change which documents are
// refused.
#define MBMS_FILE_TAIL                                                                                                 \
    xml::other_elements,                                                                                               \
    XML_ELEMENT(Group),                                                                                                \
    XML_ELEMENT(MBMS_Session_Identity).named("MBMS-Session-Identity")

// File is a sequence field, which by itself may be empty; required() makes an instance without a
// File fail. schemaVersion follows the Files, so a document that puts it ahead of them breaks the
// order.
#define MBMS_INSTANCE_HEAD                                                                                             \
    INSTANCE_ATTRIBUTES,                                                                                               \
    XML_ATTRIBUTE(FullFDT).in(ext2008),                                                                                \
    XML_ELEMENT(File).required(),                                                                                      \
    XML_ELEMENT(schemaVersion).in(sv)

// Follows schemaVersion directly in the main schema, but follows the Base-URL rows and the
// instance delimiter in Rel-12. A row added here reaches both generations.
#define MBMS_INSTANCE_TAIL                                                                                             \
    xml::other_elements,                                                                                               \
    XML_ELEMENT(Group),                                                                                                \
    XML_ELEMENT(MBMS_Session_Identity_Expiry).named("MBMS-Session-Identity-Expiry")

namespace FDT {

// Serves Rel-12 as well, since its FileType derives from the same mbms_file and so has the same
// Cache_Control field.
XML_TYPE(Cache_Control, mbms2007, CACHE_CONTROL_ROWS)

XML_TYPE(Alternative_Content_LocationType, mbms2012,
         XML_ATTRIBUTE(Availability_Time).named("Availability-Time"),
         XML_ELEMENT(Alternate_Content_Location).named("Alternate-Content-Location").as(xml::xs_anyURI))

XML_TYPE(MBMS_Session_Identity_Expiry_Type, fdt_namespace, XML_ATTRIBUTE(value), XML_TEXT())

XML_TYPE(FileType, fdt_namespace, MBMS_FILE_HEAD, MBMS_FILE_TAIL)

XML_TYPE(FDT_InstanceType, fdt_namespace, MBMS_INSTANCE_HEAD, MBMS_INSTANCE_TAIL)

constexpr xml::document<FDT_InstanceType> FDT_Instance_paggr = xml::root<FDT_InstanceType>(fdt_namespace, root_name);

} // namespace FDT

namespace FDT_R12 {

using FDT::fdt_namespace;

// Two rows here bind the same qualified name, delimiter in sv, and just their position tells them
// apart. In a File with delimiter, Alternate-Content-Location-1, delimiter, Group, the first goes
// to the field delimiter and the one after the alternate locations to second_delimiter. Both are
// required, so a main-schema File with a single delimiter is refused, which is how the generations
// are told apart.
XML_TYPE(FileType, fdt_namespace,
         MBMS_FILE_HEAD,
         XML_ATTRIBUTE(FEC_Redundancy_Level).named("FEC-Redundancy-Level").in(mbms2012),
         XML_ATTRIBUTE(File_ETag).named("File-ETag").in(mbms2012),
         XML_ELEMENT(Alternate_Content_Location_1).named("Alternate-Content-Location-1").in(mbms2012),
         XML_ELEMENT(Alternate_Content_Location_2).named("Alternate-Content-Location-2").in(mbms2012),
         XML_ELEMENT(second_delimiter).named("delimiter").in(sv),
         MBMS_FILE_TAIL)

XML_TYPE(FDT_InstanceType, fdt_namespace,
         MBMS_INSTANCE_HEAD,
         XML_ELEMENT(Base_URL_1).named("Base-URL-1").in(mbms2012).as(xml::xs_anyURI),
         XML_ELEMENT(Base_URL_2).named("Base-URL-2").in(mbms2012).as(xml::xs_anyURI),
         XML_ELEMENT(delimiter).in(sv),
         MBMS_INSTANCE_TAIL)

constexpr xml::document<FDT_InstanceType> FDT_Instance_paggr = xml::root<FDT_InstanceType>(fdt_namespace, root_name);

} // namespace FDT_R12

namespace FDT3926 {

// Has the fields of FDT::Cache_Control under another namespace, which takes a type of its own
// since a table is tied to its type. A Cache-Control from the 2007 namespace does not match it and
// falls to the wildcard at the end of File.
XML_TYPE(Cache_Control, rfc3926_namespace, CACHE_CONTROL_ROWS)

XML_TYPE(File, rfc3926_namespace,
         FILE_ATTRIBUTES,
         XML_ELEMENT(Cache_Control).named("Cache-Control"),
         xml::other_elements)

XML_TYPE(FDT_Instance, rfc3926_namespace,
         INSTANCE_ATTRIBUTES,
         XML_ELEMENT(File).required(),
         xml::other_elements)

constexpr xml::document<FDT_Instance> FDT_Instance_paggr = xml::root<FDT_Instance>(rfc3926_namespace, root_name);

} // namespace FDT3926
// clang-format on

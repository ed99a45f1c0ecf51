#pragma once

// The plain FDT of RFC 3926.

#include "transport/flute_client/FDT_schema/fdt_common.h"

namespace FDT3926 {

/// No sender uses it: the receiver rewrites a document's namespace to this one before it tries this schema.
inline constexpr std::string_view rfc3926_namespace = "urn:IETF:metadata:2005:FLUTE:FDT3926";

/// In this schema's own namespace. A 3GPP Cache-Control is a foreign element here.
struct Cache_Control : FDT::Cache_Control
{};

struct File : FDT::file_attributes
{
    XML_OPTIONAL(FDT3926::Cache_Control, Cache_Control);
};

struct FDT_Instance : FDT::instance_attributes
{
    XML_SEQUENCE(FDT3926::File, File);
};

extern const xml::document<FDT_Instance> FDT_Instance_paggr;

} // namespace FDT3926

#pragma once

// The Rel-12 FDT schema of 3GPP TS 26.346: the main schema and what byte-range repair needs.

#include "transport/flute_client/FDT_schema/fdt_common.h"

namespace FDT_R12 {

struct FileType : FDT::mbms_file
{
    XML_OPTIONAL(std::uint32_t, FEC_Redundancy_Level);
    XML_OPTIONAL(std::string, File_ETag);
    XML_SEQUENCE(FDT::Alternative_Content_LocationType, Alternate_Content_Location_1);
    XML_SEQUENCE(FDT::Alternative_Content_LocationType, Alternate_Content_Location_2);
    XML_REQUIRED(std::int8_t, second_delimiter);
};

struct FDT_InstanceType : FDT::mbms_instance
{
    XML_SEQUENCE(FileType, File);
    XML_SEQUENCE(std::string, Base_URL_1);
    XML_SEQUENCE(std::string, Base_URL_2);
    XML_REQUIRED(std::int8_t, delimiter);
};

extern const xml::document<FDT_InstanceType> FDT_Instance_paggr;

} // namespace FDT_R12

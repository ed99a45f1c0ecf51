#pragma once

// The main FDT schema of 3GPP TS 26.346, with its extensions up to 2009.

#include "transport/flute_client/FDT_schema/fdt_common.h"

namespace FDT {

struct FileType : mbms_file
{};

struct FDT_InstanceType : mbms_instance
{
    XML_SEQUENCE(FileType, File);
};

extern const xml::document<FDT_InstanceType> FDT_Instance_paggr;

} // namespace FDT

#pragma once

// The object model of "ozu_plmn.xml".

#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/model.h"

namespace OperatingPLMN {

struct PLMNType
{
    XML_REQUIRED(std::uint64_t, MCC);
    XML_REQUIRED(std::uint64_t, MNC);
};

struct PLMNListType
{
    XML_SEQUENCE(PLMNType, PLMN);
};

struct PLMNList
{
    XML_OPTIONAL(PLMNType, CellPLMN);
    XML_OWNED(PLMNListType, OperatingPLMNList);
};

/// Is both read and written. Unlike in the other parameter files, only the root element is in the namespace.
extern const xml::document<PLMNList> PLMNList_paggr;

} // namespace OperatingPLMN

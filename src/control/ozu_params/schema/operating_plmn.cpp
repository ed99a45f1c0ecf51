#include "control/ozu_params/schema/operating_plmn.h"

#include "foundation/xml_binding/table.h"

namespace OperatingPLMN {

XML_TYPE(PLMNType, "", XML_ELEMENT(MCC), XML_ELEMENT(MNC))
XML_TYPE(PLMNListType, "", XML_ELEMENT(PLMN))
XML_TYPE(PLMNList, "", XML_ELEMENT(CellPLMN), XML_ELEMENT(OperatingPLMNList))

constexpr xml::document<PLMNList> PLMNList_paggr = xml::root<PLMNList>("urn:norvane:PRYL:OperatingPLMN", "PLMNList");

} // namespace OperatingPLMN

#include "control/ozu_params/plmn/ozu_plmn_data_packer_unpacker.h"

#include "control/ozu_params/schema/operating_plmn.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/parameter_constants.h"

#include <cstdint>
#include <set>
#include <utility>

namespace ozu {
namespace {

using OperatingPLMN::PLMNList;
using OperatingPLMN::PLMNList_paggr;
using OperatingPLMN::PLMNListType;
using OperatingPLMN::PLMNType;

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

PLMNType to_element(const PLMNData& plmn)
{
    PLMNType element;
    element.MCC(plmn.mcc);
    element.MNC(plmn.mnc);
    return element;
}

PLMNList packToXSDEObject(const ozu_plmn_data& data)
{
    PLMNList document;
    document.CellPLMN(to_element(data._cell_plmn));
    document.OperatingPLMNList(std::make_unique<PLMNListType>());
    for (const PLMNData& plmn : data._operating_plmn_list)
        document.OperatingPLMNList()->PLMN().push_back(to_element(plmn));
    return document;
}

bool convertXSDEObjectToString(const PLMNList& document, std::string& text)
{
    xml::write_options options;
    options.default_namespace = PLMNList_paggr.root_namespace();
    options.schema_location = parameter_file::plmn_list_schema;
    try {
        text = PLMNList_paggr.serialize(document, options);
        return true;
    } catch (const xml::serializer::exception& failure) {
        OZU_ERROR(logger, "Error in packing XSDE data ", failure.text());
        return false;
    }
}

/// Null unless the text is a whole, valid document.
std::unique_ptr<PLMNList> convertStringToXSDEObject(const std::string& text)
{
    try {
        return PLMNList_paggr.parse(text);
    } catch (const xml::parser::exception& failure) {
        OZU_ERROR(logger, "exception in parsing string  line - ", failure.line(), " column - ", failure.column(),
                  " error text - ", failure.text());
        return nullptr;
    }
}

/// Appends the listed PLMNs that `plmns` lacks, in their order. The PLMNs seen are kept in an index, so that a list of
/// any length costs one pass over it.
void unpackFromXSDEObject(const PLMNListType& listed, std::list<PLMNData>& plmns)
{
    OZU_DEBUG(logger, "unpackFromXSDEObject() for PLMNListType is invoked");
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const PLMNData& plmn : plmns)
        seen.emplace(plmn.mcc, plmn.mnc);
    for (const PLMNType& element : listed.PLMN()) {
        const PLMNData plmn{element.MCC(), element.MNC()};
        OZU_DEBUG(logger, "unpackFromXSDEObject() PLMNData object created for mcc ", plmn.mcc, " mnc ", plmn.mnc);
        if (!seen.emplace(plmn.mcc, plmn.mnc).second) {
            OZU_DEBUG(logger, "unpackFromXSDEObject() PLMNData object already present in the list");
            continue;
        }
        OZU_DEBUG(logger,
                  "unpackFromXSDEObject() PLMNData object not present in the list. Hence inserting into the list");
        plmns.push_back(plmn);
    }
    OZU_DEBUG(logger, "unpackFromXSDEObject() for PLMNListType leaving");
}

void unpackFromXSDEObject(const PLMNList& document, ozu_plmn_data& data)
{
    if (document.OperatingPLMNList_present()) {
        OZU_DEBUG(logger, "unpackFromXSDEObject() Operating PLMN list is present");
        unpackFromXSDEObject(*document.OperatingPLMNList(), data._operating_plmn_list);
    } else {
        OZU_DEBUG(logger, "unpackFromXSDEObject() Operating PLMN list not present");
    }

    if (document.CellPLMN_present()) {
        OZU_DEBUG(logger, "unpackFromXSDEObject() CELLPLMN is present");
        data._cell_plmn = {document.CellPLMN().MCC(), document.CellPLMN().MNC()};
    } else {
        OZU_DEBUG(logger, "unpackFromXSDEObject() CELLPLMN not present");
    }
}

} // namespace

bool ozu_plmn_data_xsde_packer_unpacker::pack(const ozu_plmn_data& data, std::string& text)
{
    return convertXSDEObjectToString(packToXSDEObject(data), text);
}

bool ozu_plmn_data_xsde_packer_unpacker::unpack(const std::string& text, ozu_plmn_data& data)
{
    OZU_DEBUG(logger, "unpack() invoked");
    const auto document = convertStringToXSDEObject(text);
    const bool valid = document != nullptr;
    if (valid) {
        OZU_DEBUG(logger, "unpack() conversion from string to XSDE object successful");
        unpackFromXSDEObject(*document, data);
    } else {
        OZU_ERROR(logger, "unpack() conversion from string to XSDE object failed");
    }
    OZU_DEBUG(logger, "unpack() leaving with value ", valid);
    return valid;
}

} // namespace ozu

#pragma once

#include "control/ozu_params/interface/plmn_data.h"

#include <list>
#include <string>

// The texts of parameter files.

namespace ozu::test {

using plmn_list = std::list<PLMNData>;

inline std::string element(const std::string& name, const std::string& content)
{
    return '<' + name + '>' + content + "</" + name + '>';
}

/// A `CarrierNetworkParams` section that lists the networks, with `rest` after them.
inline std::string carrier_section(const plmn_list& plmns, const std::string& rest = "")
{
    std::string content;
    for (const PLMNData& plmn : plmns)
        content += element("PLMN", element("MCC", std::to_string(plmn.mcc)) + element("MNC", std::to_string(plmn.mnc)));
    return element("CarrierNetworkParams", content + rest);
}

inline std::string provisioning_document(const std::string& body)
{
    return "<PRYLProvisioningParams xmlns='urn:3gpp:norvane:PRYL:ProvisioningFile-1' Version='2.5'>" + body +
           "</PRYLProvisioningParams>";
}

inline std::string config_document(const std::string& body)
{
    return "<PRYLConfigParams xmlns='urn:3gpp:norvane:PRYL:ConfigFile' Version='1'>" + body + "</PRYLConfigParams>";
}

inline std::string debug_document(const std::string& body)
{
    return "<PRYLDebugParams xmlns='urn:3gpp:norvane:PRYL:DebugFile'>" + body + "</PRYLDebugParams>";
}

} // namespace ozu::test

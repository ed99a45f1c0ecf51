#pragma once

#include "control/ozu_params/interface/plmn_data.h"

#include <list>
#include <string>

namespace ozu {

/// What the PLMN manager keeps across restarts.
struct ozu_plmn_data
{
    std::list<PLMNData> _operating_plmn_list; ///< Without duplicates.
    PLMNData _cell_plmn;
};

/// Turns that record into a text and back. Neither operation throws, and a failure leaves its output as it was.
class ozu_plmn_data_packer_unpacker_interface
{
public:
    virtual ~ozu_plmn_data_packer_unpacker_interface() = default;

    virtual bool pack(const ozu_plmn_data& data, std::string& text) = 0;

    /// Appends the text's PLMNs that `data` does not list yet, and replaces the cell PLMN if the text has one.
    virtual bool unpack(const std::string& text, ozu_plmn_data& data) = 0;
};

/// The XML form of "ozu_plmn.xml". Holds no state.
class ozu_plmn_data_xsde_packer_unpacker final : public ozu_plmn_data_packer_unpacker_interface
{
public:
    bool pack(const ozu_plmn_data& data, std::string& text) override;
    bool unpack(const std::string& text, ozu_plmn_data& data) override;
};

} // namespace ozu

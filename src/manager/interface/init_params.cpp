/*
 * Joins the start-up settings into one line of text, meant for reading rather than parsing.
 */
#include "manager/interface/init_params.h"

#include "foundation/common/csw/concat.h"

namespace ozu {

std::string init_params::toString() const
{
    // The unit follows the number directly, so the defaults give "cleanup_period:30s ttl:180s".
    // startValue, transport, lteConnState, wakeupMode and whitelistStatus do not appear.
    return csw::base::concat(" config_file:", config_file, " log_lvl:", log_lvl, " cleanup_period:", cleanup_period,
                             "s ttl:", ttl, "s max_memory:", max_memory, "B max_data_rate:", max_data_rate,
                             "bps max_write_block:", max_write_block, "B max_read_block:", max_read_block, " B",
                             " externalStoragePath:", externalStoragePath, " internalDataPath:", internalDataPath,
                             " SIM PLMN :", simPLMN, " CELL PLMN :", cellPLMN, " Roaming State :", roamingState,
                             " WiFi Conn State :", wifiConnState);
}

} // namespace ozu

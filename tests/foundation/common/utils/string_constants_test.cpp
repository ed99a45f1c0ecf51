/*
 * Splits the default log level setting into tag=level pairs and checks that each pair sets level 0
 * and that the listed tags are all present.
 */
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/common/utils/text_utils.h"

#include <gmock/gmock.h>

#include <set>
#include <vector>

namespace ozu {
namespace {

TEST(string_constants, default_log_levels_silence_every_logger_that_has_a_tag)
{
    std::vector<std::string> pairs;
    ozu_utils::tokenize(parameter_default::log_levels, ";", pairs);
    std::set<std::string> tags;
    for (const std::string& pair : pairs) {
        EXPECT_EQ(pair.substr(pair.find('=')), "=0") << pair;
        tags.insert(pair.substr(0, pair.find('=')));
    }
    // Counts the pairs before the set drops duplicates, and matches the 34 tags listed below. A
    // new tag therefore needs an entry in the default setting, a place in the list and a higher
    // count here.
    EXPECT_EQ(pairs.size(), 34u);
    using namespace log_tag;
    for (const char* tag :
         {ozu_rr,     ozu_sd,           ozu_mgr,    ozu_embms,      ozu_bcdgw, ozu_netgw,       ozu_fss,
          ozu_fr,     ozu_mcast,        ozu_fdm,    ozu_ddf,        ozu_http,  ozu_http_client, ozu_service_mgr,
          log_events, kordi_log_events, ozu_kordi,  ozu_time,       ozu_fdprg, ozu_logging,     fdc_ff,
          fdc_fec,    fdc_se,           fdc_sm,     fdc_mc,         fdc_ddf,   fdc_bsm,         fdc_events,
          ozi_tm,     ozi_pm,           ozi_intmgr, ozi_cltconnmgr, ozi_mgr,   ozu_vkosal})
        EXPECT_EQ(tags.count(tag), 1u) << tag;
}

} // namespace
} // namespace ozu

#include "control/service_manager/tmgi_selection.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

constexpr std::uint64_t lowest_splittable_tmgi = 0x1000;
constexpr std::uint64_t highest_tmgi = 0xFFFF'FFFF'FFFF;

const auto* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);

/// `places` count the last six nibbles from the left. The number ends at the first that is no digit.
std::uint64_t readDigits(std::uint64_t tmgi, std::initializer_list<unsigned> places, bool skipFiller)
{
    constexpr unsigned filler = 0xF;
    std::uint64_t number = 0;
    for (const unsigned place : places) {
        const unsigned digit = (tmgi >> (4 * (5 - place))) & 0xF;
        if (digit == filler && skipFiller)
            continue;
        if (digit > 9)
            break;
        number = number * 10 + digit;
    }
    return number;
}

plmn_tmgi_map mapByPlmn(const tmgi_set& tmgis)
{
    plmn_tmgi_map plmnMap;
    for (const std::uint64_t tmgi : tmgis) {
        if (tmgi > highest_tmgi) {
            OZU_ERROR(logger, "invalid TMGI value ignore it", tmgi);
            continue;
        }
        PLMNData plmn;
        if (!convertTMGIIntoMCCAndMNC(plmn, tmgi))
            OZU_ERROR(logger, "not able to convert given TMGI into MCC and MNC ", tmgi);
        plmnMap.emplace(plmn, tmgi);
    }
    return plmnMap;
}

} // namespace

bool convertTMGIIntoMCCAndMNC(PLMNData& plmn, std::uint64_t tmgi)
{
    if (tmgi < lowest_splittable_tmgi || tmgi > highest_tmgi)
        return false;
    plmn = {readDigits(tmgi, {1, 0, 3}, false), readDigits(tmgi, {5, 4, 2}, true)};
    return true;
}

std::uint64_t selectTMGIForCurrentCellPLMN(const tmgi_set& tmgis, const PLMNData& cell, plmn_tmgi_map& plmnMap)
{
    if (tmgis.size() < 2)
        return tmgis.empty() ? 0 : *tmgis.begin();

    plmnMap = mapByPlmn(tmgis);
    const auto found = plmnMap.find(cell);
    if (found == plmnMap.end()) {
        OZU_DEBUG(logger, "unable to find TMGI for current cell PLMN ", cell.mcc, " ", cell.mnc);
        return 0;
    }
    OZU_DEBUG(logger, "able to find TMGI for current cell PLMN ", found->second);
    return found->second;
}

} // namespace ozu

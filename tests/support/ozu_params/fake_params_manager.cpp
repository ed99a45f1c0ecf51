#include "tests/support/ozu_params/fake_params_manager.h"

#include "foundation/common/utils/ozu_plmn_data_utility.h"

#include <algorithm>

namespace ozu::test {

fake_params_manager::fake_params_manager() : _operating_plmns{{1, 1}}
{
    setSIMPLMN(_operating_plmns.front());
    setConfiguredPLMNList(_operating_plmns);
    becomeInstance();
}

void fake_params_manager::setOperatingPLMNList(std::list<PLMNData> plmns)
{
    const std::lock_guard lock(_mutex);
    _operating_plmns = std::move(plmns);
}

void fake_params_manager::getOperatingPLMNList(std::list<PLMNData>& plmns) const
{
    const std::lock_guard lock(_mutex);
    plmns = _operating_plmns;
}

bool fake_params_manager::isOperatingPLMN(const PLMNData& plmn) const
{
    const std::lock_guard lock(_mutex);
    return std::find(_operating_plmns.begin(), _operating_plmns.end(), plmn) != _operating_plmns.end();
}

PLMNData fake_params_manager::getCurrentCellPLMN() const
{
    const std::lock_guard lock(_mutex);
    return _cell;
}

void fake_params_manager::setCurrentCellPLMN(const std::string& cellPLMN)
{
    const std::lock_guard lock(_mutex);
    convertGivenPLMNStringtoMCCandMNCValues(cellPLMN, _cell.mcc, _cell.mnc);
}

bool fake_params_manager::updateSIMPLMNIfConfigured(const std::string& simPLMN)
{
    const std::lock_guard lock(_mutex);
    PLMNData sim;
    if (!convertGivenPLMNStringtoMCCandMNCValues(simPLMN, sim.mcc, sim.mnc) ||
        std::count(_operating_plmns.begin(), _operating_plmns.end(), sim) == 0)
        return false;
    setSIMPLMN(sim);
    return true;
}

bool fake_params_manager::startManager(const std::string& simPLMN, const std::string& cellPLMN)
{
    setCurrentCellPLMN(cellPLMN);
    return updateSIMPLMNIfConfigured(simPLMN);
}

} // namespace ozu::test

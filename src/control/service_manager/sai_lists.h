#pragma once

#include "control/modem_link/interface/embms_types.h"

#include <cstddef>
#include <map>
#include <set>
#include <vector>

namespace ozu {

/// True when the two differ as sets. Lists in ascending order without repeats cost a pass over each; others are sorted
/// into sets first.
bool compareSAIGroups(const SaiList& list1, const SaiList& list2);

/// True when the two differ. Groups are compared by position.
bool compareAllGroups(const SaiGroups& groups1, const SaiGroups& groups2);

/// A service's areas in the order in which the modem should try them: those of the current group, those of the other
/// groups, then the rest. A service without areas of its own gets all that were reported.
SaiList orderSaisForActivation(const std::set<std::uint32_t>& serviceSais, const SaiList& currentGroup,
                               const SaiGroups& allGroups);

/// Every area of the groups, ascending and without repeats.
SaiList areasOfGroups(const SaiGroups& groups);

/// For each area of the groups, the places in `groups` of those that hold it, ascending without repeats.
using groups_by_area = std::map<std::uint32_t, std::vector<std::size_t>>;
groups_by_area groupsByArea(const SaiGroups& groups);

/// The places of the groups that hold any of `areas`, ascending without repeats: a logarithm of the groups' areas for
/// each of `areas`, and the groups found.
std::vector<std::size_t> groupsHoldingAny(const std::set<std::uint32_t>& areas, const groups_by_area& index);

/// Puts in `common`, in place of what it held, those of a service's areas that lie in `groupAreas` (as `areasOfGroups`
/// gives them), in ascending order: a logarithm of the group areas for each of the service's. Allocates only where
/// `common` has too little room.
void intersectWithAreas(const std::set<std::uint32_t>& serviceSais, const SaiList& groupAreas, SaiList& common);

} // namespace ozu

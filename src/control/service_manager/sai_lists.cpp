/*
 * Compares, orders, merges and searches lists of area numbers, keeping nothing between calls but
 * the logger. Both compare functions answer true for a difference, not for a match. areasOfGroups
 * and groupsByArea prepare an ascending list and an index from the groups, which
 * intersectWithAreas and groupsHoldingAny then search. Those searches count on the order that the
 * first two give, so a list or index built in another way must keep it: ascending, without
 * repeats.
 */
#include "control/service_manager/sai_lists.h"

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>
#include <functional>

namespace ozu {
namespace {

using sai_set = std::set<std::uint32_t>;

const auto* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);

/// Whether `sai` was placed before, and places it if not: a look-up at a logarithm of the areas placed.
bool isDuplicateSai(sai_set& placed, std::uint32_t sai)
{
    // One insertion both tests and records: `second` is false when the area was there already.
    const bool duplicate = !placed.insert(sai).second;
    if (duplicate)
        OZU_DEBUG(logger, "Found a duplicate: ", sai);
    return duplicate;
}

/// An empty `wanted` takes every area.
void appendFromGroup(SaiList& ordered, sai_set& placed, const SaiList& group, const sai_set& wanted, const char* origin)
{
    for (const std::uint32_t sai : group) {
        // The filter comes before the placing, so an unwanted area never enters `placed`. With
        // `wanted` {5, 7} and the group 7, 9, 7, 5, the 9 is skipped here, the second 7 is a
        // duplicate, and `ordered` gains 7, 5.
        if (!wanted.empty() && wanted.count(sai) == 0)
            continue;
        const bool duplicate = isDuplicateSai(placed, sai);
        if (!duplicate)
            ordered.push_back(sai);
        OZU_DEBUG(logger, duplicate ? "Did not insert " : "Inserted ", sai, origin);
    }
}

bool isAscendingSet(const SaiList& list)
{
    // Looks for a neighbour pair whose left value is not below the right one: 3, 5, 5 has one and
    // fails, 3, 5, 9 has none and passes. A list of no or one area has no pair and passes too.
    return std::adjacent_find(list.begin(), list.end(), std::greater_equal<std::uint32_t>()) == list.end();
}

/// At a logarithm of the areas held, in either form.
bool holdsArea(const sai_set& areas, std::uint32_t sai)
{
    return areas.count(sai) != 0;
}

bool holdsArea(const SaiList& ascending, std::uint32_t sai)
{
    // Needs ascending order; in an unsorted list it could miss an area that is there.
    return std::binary_search(ascending.begin(), ascending.end(), sai);
}

/// For sets of one size, as `sai_set` or as ascending lists without repeats.
template <class Areas>
bool haveSameAreas(const Areas& first, const Areas& second)
{
    // This walk serves the log alone and is skipped below debug level; the answer comes from the
    // comparison after it.
    if (csw::logging::is_enabled(logger, csw::logging::level::debug)) {
        for (const std::uint32_t sai : first) {
            OZU_DEBUG(logger, "Finding ", sai);
            if (holdsArea(second, sai))
                OZU_DEBUG(logger, "compareSAIGroups found ", sai, " in both lists and removed it");
            else
                OZU_DEBUG(logger, "compareSAIGroups did not find ", sai);
        }
    }
    // Compares element by element in order, which amounts to set equality because both sides are
    // ascending without repeats.
    return first == second;
}

} // namespace

bool compareSAIGroups(const SaiList& list1, const SaiList& list2)
{
    OZU_DEBUG(logger, "compareSAIGroups");
    // Lists in ascending order without repeats are the sets already, and are compared as they stand.
    if (isAscendingSet(list1) && isAscendingSet(list2)) {
        OZU_DEBUG(logger, "compareSAIGroups list1.size = ", list1.size(), " list2.size = ", list2.size());
        const bool differ = list1.size() != list2.size() || !haveSameAreas(list1, list2);
        OZU_DEBUG(logger,
                  differ ? "compareSAIGroups lists are not equivalent" : "compareSAIGroups lists are equivalent");
        return differ;
    }
    // The sets drop order and repeats, so 5, 3, 5 and 3, 5 both become {3, 5} and do not differ.
    // Sizes are therefore taken from the sets, not from the lists.
    const sai_set first(list1.begin(), list1.end());
    const sai_set second(list2.begin(), list2.end());
    OZU_DEBUG(logger, "compareSAIGroups list1.size = ", first.size(), " list2.size = ", second.size());
    const bool differ = first.size() != second.size() || !haveSameAreas(first, second);
    OZU_DEBUG(logger, differ ? "compareSAIGroups lists are not equivalent" : "compareSAIGroups lists are equivalent");
    return differ;
}

bool compareAllGroups(const SaiGroups& groups1, const SaiGroups& groups2)
{
    OZU_DEBUG(logger, "compareAllGroups");
    // Also keeps `groups2[i]` in range below. As position counts, the groups {1}, {2} differ from
    // {2}, {1}.
    if (groups1.size() != groups2.size())
        return true;
    for (std::size_t i = 0; i < groups1.size(); ++i) {
        if (compareSAIGroups(groups1[i], groups2[i])) {
            OZU_DEBUG(logger, "compareAllGroups lists are not equivalent");
            return true;
        }
    }
    return false;
}

// `placed` is shared by all the steps, so an area keeps its earliest place. With the service's
// areas {1, 2, 3, 4}, the current group 3 and the groups 3, 2 and 2, 9, the result is 3, 2, 1, 4;
// the 9 is not the service's and is left out.
SaiList orderSaisForActivation(const sai_set& serviceSais, const SaiList& currentGroup, const SaiGroups& allGroups)
{
    SaiList ordered;
    sai_set placed; // those of `ordered`
    if (currentGroup.empty())
        OZU_DEBUG(logger, "current SAI group is empty");
    appendFromGroup(ordered, placed, currentGroup, serviceSais, " into SAI set from current group");
    for (const SaiList& group : allGroups)
        appendFromGroup(ordered, placed, group, serviceSais, " into SAI set from available groups");
    // What no group named follows in ascending order, the order of the set. For a service without
    // areas this adds nothing.
    for (const std::uint32_t sai : serviceSais) {
        if (placed.insert(sai).second)
            ordered.push_back(sai);
    }
    return ordered;
}

SaiList areasOfGroups(const SaiGroups& groups)
{
    SaiList areas;
    for (const SaiList& group : groups)
        areas.insert(areas.end(), group.begin(), group.end());
    // Sorting comes first because `unique` drops only neighbouring repeats: 4, 2, 2, 7 becomes 2,
    // 2, 4, 7 and then 2, 4, 7.
    std::sort(areas.begin(), areas.end());
    areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
    return areas;
}

groups_by_area groupsByArea(const SaiGroups& groups)
{
    groups_by_area index;
    for (std::size_t place = 0; place < groups.size(); ++place) {
        for (const std::uint32_t sai : groups[place]) {
            std::vector<std::size_t>& holding = index[sai];
            // Places are visited in ascending order, so this one, if present, can only be the last
            // entry. Groups 5, 5 and 5 give area 5 the places 0, 1.
            if (holding.empty() || holding.back() != place) // a group may name an area twice
                holding.push_back(place);
        }
    }
    return index;
}

std::vector<std::size_t> groupsHoldingAny(const sai_set& areas, const groups_by_area& index)
{
    std::vector<std::size_t> places;
    for (const std::uint32_t sai : areas) {
        if (const auto found = index.find(sai); found != index.end())
            places.insert(places.end(), found->second.begin(), found->second.end());
    }
    // A group that holds several of the areas was gathered once for each: places 0, 1 for one area
    // and 0 for another make 0, 1, 0, and end as 0, 1.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

void intersectWithAreas(const sai_set& serviceSais, const SaiList& groupAreas, SaiList& common)
{
    // Keeps the capacity, so a list reused from service to service seldom allocates. `common` must
    // not be the same object as `groupAreas`, which would be emptied here before it is searched.
    common.clear();
    for (const std::uint32_t sai : serviceSais) {
        if (holdsArea(groupAreas, sai))
            common.push_back(sai);
    }
}

} // namespace ozu

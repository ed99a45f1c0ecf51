#pragma once

#include "control/service_manager/interface/service_manager_types.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace ozu {

/// The kinds of consumption report, as the document's `consumptionType` carries them.
enum cr_type : std::int32_t
{
    START_BC = 1,
    UC_TO_BC = 2,
    STOP_BC = 3,
    BC_TO_UC = 4,
    CONTINUE_BC = 5,
    SAI_CHANGE_BC = 6,
    START_UC = 7,
    STOP_UC = 8,
    CONTINUE_UC = 9,
    SAI_CHANGE_UC = 10,
};

bool is_broadcast_family(std::int32_t type);
bool is_unicast_family(std::int32_t type);
/// Neither family: a stop, or a record whose first report is still to come.
inline bool is_stopped_type(std::int32_t type)
{
    return !is_broadcast_family(type) && !is_unicast_family(type);
}

/// What consumption reporting keeps of one service while it reports, and one queued report. A plain value: queued
/// reports are copies, which take the servers that their service's queue was given since they were queued when they
/// go out.
struct ConsumptionReportManagement
{
    // What the document tells.
    std::string serviceId;
    std::string clientId; ///< empty unless the service's procedure asks for it
    std::int32_t crType = 0;
    std::uint64_t reportTime = 0; ///< seconds since 1970, UTC
    SaiList intersectionSaiList;
    SaiGroups allSaiGroups;
    SaiList campedSaiList;

    // How it is reported.
    bool firstReportSent = false;
    std::uint64_t timerId = 0; ///< of the report timer's pending expiry; 0 for none
    std::list<std::string> serviceUriList;
    std::string selectedUri;
    std::string redirectedUri; ///< posted to instead of `selectedUri` while not empty
    /// A queued report: the component's count of the reports it had queued, this one included, when it was queued.
    std::uint64_t queuedAs = 0;
};

/// Sorts the camped list and every group, removes each group equal to the camped list and returns how many went.
std::int32_t removeCampedListFromAllAvailable(SaiListsData& areas);

/// One element of the list, chosen by `rand`; empty text for an empty list.
std::string selectRandomUri(const std::list<std::string>& uris);

} // namespace ozu

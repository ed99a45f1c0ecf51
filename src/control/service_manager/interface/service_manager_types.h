#pragma once

#include "control/modem_link/interface/embms_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace ozu {

enum class ServiceTypeEnum : std::uint32_t
{
    streaming = 0,
    file_delivery = 1,
    all = 2, ///< both of the above
    group_call = 3,
};

/// Why the service lists were rebuilt.
enum class service_list_update_state : std::uint32_t
{
    descriptions_changed = 0,
    availability_changed = 1,
    unspecified = 2, ///< all that the hysteresis filter tells
};

/// The services that a service-list update is about; null when it may be about any of them.
using named_service_ids = std::shared_ptr<const std::set<std::uint32_t>>;

/// Where a changed MPD came from.
enum class mpd_update_enum : std::uint32_t
{
    announcement = 0,
    inband = 1,
};

enum ServiceAvailabilityState : std::uint32_t
{
    AVAILABLE = 0,    ///< receivable over broadcast
    VALID = 1,        ///< known, but not receivable
    AVAILABLE_UC = 2, ///< receivable over unicast
};

struct SaiListsData
{
    SaiList currentSAIGroup; ///< the group that the device is camped on
    SaiGroups allSAIGroups;
    std::map<std::uint32_t, SaiList> serviceSaiMap; ///< by MooD service: those of its areas that lie in the groups
};

/// By service id: 0 to 4 from the weakest, or -1 out of coverage.
using signal_level_map = std::map<std::uint32_t, std::int32_t>;

/// What registering a null listener gives. Real handles count from 1 and are never given twice.
inline constexpr std::uint32_t invalid_listener_handle = 0xFFFFFFFF;

/// The reasons of a stall.
namespace stall_reason {
inline constexpr std::uint32_t bearer_unavailable = 1004; ///< all that the hysteresis filter tells
inline constexpr std::uint32_t unspecified = 0xFFFFFFFF;  ///< all that the service manager tells
} // namespace stall_reason

} // namespace ozu

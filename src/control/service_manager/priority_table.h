#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "control/service_manager/tmgi_selection.h"
#include "foundation/common/csw/shared_ptr.h"

namespace ozu {

/// A started service. It lasts from the first request until its last requester has gone, whatever becomes of its
/// bearer meanwhile.
struct record_type
{
    enum record_state : std::uint32_t
    {
        activated = 0,
        pending = 1,
        suspended = 2, ///< without a bearer until the next confirmation of any other
        no_tmgi = 3    ///< for the current cell's network
    };

    /// Group calls have the ids above this one.
    static constexpr std::uint32_t last_announced_service_id = 0xF000;

    bool isGroupCall() const { return serviceId > last_announced_service_id; }

    std::uint32_t serviceId = 0;
    std::int32_t priority = 0;
    record_state state = pending;
    std::uint64_t tmgi = 0;
    plmn_tmgi_map _plmnTmgiMap;            ///< empty for a service with fewer than two TMGIs
    std::vector<std::uint32_t> requesters; ///< listener handles, each once, in the order of their requests
    bool failureReported = false;          ///< a radio conflict could not be resolved
    bool restartedForConflict = false;     ///< and not confirmed since
};

using record_ptr = csw::base::shared_ptr<record_type>;
using record_list = std::vector<record_ptr>;

/// The started services, and which of them give way in a radio conflict. Its owner does the locking.
class PriorityTable
{
public:
    /// Group calls 2, streaming 1, all else 0.
    static std::int32_t getPriorityForServiceType(std::uint32_t serviceType);

    // These two return the new size; a null record is refused with 0.
    std::size_t add_to_priority_table(record_ptr record);
    std::size_t removeFromPriorityTable(std::uint32_t serviceId);

    record_ptr findRecordByServiceId(std::uint32_t serviceId) const;

    /// Of several services on the bearer, the most important one that is waiting for it.
    record_ptr findRecordByTmgi(std::uint64_t tmgi) const;

    /// A copy, to walk while services come and go.
    record_list records() const { return _entries; }
    std::size_t size() const { return _entries.size(); }

    /// Marks the services that waited for the bearer as activated. Returns the suspended ones, now pending again.
    record_list markActivationConfirmed(std::uint64_t tmgi);

    /// An activated service whose bearer is not in the list is pending again.
    void markTmgisNotActive(const TmgiList& activeTmgis);

    /// Marks every service below that priority as suspended, and returns their ids.
    std::vector<std::uint32_t> suspendLowerPriority(std::int32_t priority);

    std::set<std::uint64_t> getActivatedTmgisAtOrAbove(std::int32_t priority) const;

private:
    void reorder();

    record_list _entries; ///< a heap in which only activated services rise; walks take it in storage order
};

} // namespace ozu

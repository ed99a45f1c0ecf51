#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "control/service_manager/tmgi_selection.h"
#include "foundation/common/csw/shared_ptr.h"

#include <map>
#include <set>

namespace ozu {

class PriorityTable;

/// A started service. It lasts from the first request until its last requester has gone, whatever becomes of its
/// bearer meanwhile. Its state and its TMGI are the table's keys: they are changed through the table alone.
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

    record_type(std::uint32_t id, std::int32_t rank, std::uint64_t bearer)
        : serviceId(id), priority(rank), _tmgi(bearer)
    {}

    bool isGroupCall() const { return serviceId > last_announced_service_id; }
    record_state state() const { return _state; }
    std::uint64_t tmgi() const { return _tmgi; }

    std::uint32_t serviceId = 0;           ///< fixed at creation
    std::int32_t priority = 0;             ///< fixed at creation
    plmn_tmgi_map _plmnTmgiMap;            ///< empty for a service with fewer than two TMGIs
    std::vector<std::uint32_t> requesters; ///< listener handles, each once, in the order of their requests
    bool failureReported = false;          ///< a radio conflict could not be resolved
    bool restartedForConflict = false;     ///< and not confirmed since

private:
    friend class PriorityTable;

    record_state _state = pending;
    std::uint64_t _tmgi = 0;
    std::size_t _slot = 0; ///< its place in the table's heap, while it is held
};

using record_ptr = csw::base::shared_ptr<record_type>;
using record_list = std::vector<record_ptr>;

/// The started services, and which of them give way in a radio conflict. Its owner does the locking.
///
/// One service's event costs a logarithm of the services held, however many share its TMGI: a look-up by service id
/// or TMGI, an add, a removal and a change of one record's state or TMGI. The walks that name many (the services below
/// a priority, the activated ones, every record) take the heap in storage order. A record is sifted into its place,
/// the heap never rebuilt, so records alike stay in the order they started in, except where an activated one rose
/// past them (each parent it passes takes its place) or the last record took the place of one that left.
class PriorityTable
{
public:
    /// Group calls 2, streaming 1, all else 0.
    static std::int32_t getPriorityForServiceType(std::uint32_t serviceType);

    // These two return the new size. A null record, or one of a service id that is held, is refused with 0.
    std::size_t add_to_priority_table(record_ptr record);
    std::size_t removeFromPriorityTable(std::uint32_t serviceId);

    record_ptr findRecordByServiceId(std::uint32_t serviceId) const;

    /// Of several services on the bearer, the most important one that is waiting for it; the first in storage order
    /// of those alike. Costs a logarithm of the TMGIs held, however many services share this one.
    record_ptr findRecordByTmgi(std::uint64_t tmgi) const;

    // A record that the table does not hold is written as it stands.
    void setState(const record_ptr& record, record_type::record_state state);
    void setTmgi(const record_ptr& record, std::uint64_t tmgi);
    /// Puts back all that an unsuccessful request changed.
    void restore(const record_ptr& record, const record_type& before);

    /// A copy, to walk while services come and go.
    record_list records() const { return _entries; }
    std::size_t size() const { return _entries.size(); }

    /// Marks the services that waited for the bearer as activated. Returns the suspended ones, now pending again, in
    /// storage order. Costs what it changes.
    record_list markActivationConfirmed(std::uint64_t tmgi);

    /// An activated service whose bearer is not in the list is pending again.
    void markTmgisNotActive(const TmgiList& activeTmgis);

    /// Marks every service below that priority as suspended, and returns their ids.
    std::vector<std::uint32_t> suspendLowerPriority(std::int32_t priority);

    std::set<std::uint64_t> getActivatedTmgisAtOrAbove(std::int32_t priority) const;

private:
    bool holds(const record_ptr& record) const;
    void place(std::size_t slot, record_ptr record);
    void swapSlots(std::size_t a, std::size_t b);
    void siftUp(std::size_t slot);
    void siftDown(std::size_t slot);
    void listTmgi(record_type& record);
    void forgetTmgi(record_type& record);

    /// Of the services on one TMGI, the pending before the others, then the higher priority, then storage order: the
    /// first is the one that `findRecordByTmgi` gives. A record leaves its bucket while its state or its slot changes.
    struct claim_order
    {
        bool operator()(const record_type* a, const record_type* b) const;
    };

    record_list _entries; ///< a heap in which only activated services rise; walks take it in storage order
    std::map<std::uint32_t, record_ptr> _byServiceId;
    std::map<std::uint64_t, std::set<record_type*, claim_order>> _byTmgi; ///< TMGI 0 holds those without one
    std::set<record_type*> _suspended;
};

} // namespace ozu
